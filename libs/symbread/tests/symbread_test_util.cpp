/* Private library folders for the dispatcher tests. */
#include "symbread_test_util.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace symtest {

namespace {
// Folders made by a test program go when it ends (loaded copies stay mapped).
struct TempDirs {
    std::vector<std::string> dirs;
    // Uses the error-code form of remove_all, since an exception leaving a destructor would end
    // the program.
    ~TempDirs() {
        std::error_code ec;
        for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
};
// A local static is built on first use and destroyed at program exit, which is when the folders
// are removed.
TempDirs& Dirs() {
    static TempDirs dirs;
    return dirs;
}
} // namespace

std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/symbread-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with a
    // terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    Dirs().dirs.push_back(buf.data());
    return buf.data();
}

void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !out) throw std::runtime_error("cannot copy " + from + " to " + to);
    out << in.rdbuf();
}

// Replaces what the file held; ClearLog relies on this to empty the log.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

// The status is the raw value of pclose, to be taken apart with WIFEXITED and WEXITSTATUS. It is
// left untouched when the command cannot be started, and the output is then empty.
std::string RunCommand(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

// Looks the export up through this copy's handle, so it reaches the decoder of this folder and not
// that of another loaded copy. The engines are loaded in this call, not in MakeFolder.
IZEQBarcode* LibFolder::Instance() {
    using Fn = IZEQBarcode* (*)();
    auto fn = reinterpret_cast<Fn>(dlsym(handle, "ZEQBARCODEGetInstance"));
    if (!fn) throw std::runtime_error("no ZEQBARCODEGetInstance");
    decoder = fn();
    return decoder;
}

std::vector<std::string> LibFolder::Log() { return ReadLines(dir + "/calls.log"); }
void LibFolder::ClearLog() { WriteText(dir + "/calls.log", ""); }

// Each copy of the library is a file of its own, so the loader maps it separately with its own
// globals and its own engine slots. Engines and script are in place before dlopen, and a later
// Instance call finds them beside the copy.
LibFolder MakeFolder(const std::vector<std::pair<std::string, std::string>>& engines, const std::string& script,
                     const std::string& dir) {
    LibFolder f;
    f.dir = dir.empty() ? MakeTempDir() : dir;
    CopyFile(SYMBREAD_LIB, f.dir + "/libsymbread.so");
    for (const auto& [src, name] : engines) CopyFile(src, f.dir + "/" + name);
    if (!script.empty()) WriteText(f.dir + "/script.txt", script);
    // RTLD_LOCAL keeps the equal symbol names of several loaded copies apart.
    f.handle = dlopen((f.dir + "/libsymbread.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!f.handle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    return f;
}

} // namespace symtest
