// Registration: accepted versions, counting, the engines loaded at the first
// registration and released at the last, where the configuration is read
// from, and the function tables. Each test places its own copy of the image
// library in a private folder, so its own folder and install tree are the test's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "file_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kFix = std::string(QVX_BINARY_DIR) + "/tests/regfix";

struct Probe {
    void *lib = nullptr;
    int (*reg)(const IL_VERSION *) = nullptr;
    void (*unreg)() = nullptr;
    void *const *(*table)() = nullptr;

    explicit Probe(const std::string &folder) {
        fs::create_directories(folder);
        const std::string copy = folder + "/libzuvedezo_regprobe.so";
        fs::copy_file(kFix + "/libzuvedezo_regprobe.so", copy, fs::copy_options::overwrite_existing);
        lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        reg = reinterpret_cast<int (*)(const IL_VERSION *)>(dlsym(lib, "IL_Register"));
        unreg = reinterpret_cast<void (*)()>(dlsym(lib, "IL_Unregister"));
        table = reinterpret_cast<void *const *(*)()>(dlsym(lib, "IL_GetFunctionTable"));
    }
    ~Probe() {
        if (lib) dlclose(lib);
    }
    int Register(uint16_t major = 1, uint16_t minor = 112) {
        IL_VERSION v = {major, minor, {0, 0, 0, 0}};
        return reg(&v);
    }
};

class Registration : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = dir_.file("engines.log");
        setenv("QVX_FIXTURE_LOG", log_.c_str(), 1);
    }
    void TearDown() override { unsetenv("QVX_FIXTURE_LOG"); }
    // Lines logged by the fixture engines since the last call.
    std::string Log() {
        std::vector<uint8_t> b = ReadBytes(log_);
        std::string all(b.begin(), b.end());
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }
    void Place(const std::string &kind, const std::string &folder, const std::string &file) {
        fs::create_directories(folder);
        fs::copy_file(kFix + "/" + kind + "/" + file, folder + "/" + file, fs::copy_options::overwrite_existing);
    }
    TempDir dir_;
    std::string log_;
    size_t seen_ = 0;
};

TEST_F(Registration, VersionsAcceptedAndRefused) {
    Probe p(dir_.file("lib"));
    ASSERT_TRUE(p.lib) << dlerror();
    const struct {
        uint16_t major, minor;
        int result;
    } cases[] = {{1, 112, 0}, {1, 113, -32766}, {2, 0, -32766}, {0, 500, 0}, {1, 0, 0}, {0xFFFF, 112, -32766}};
    int accepted = 0;
    for (auto &c : cases) {
        EXPECT_EQ(p.Register(c.major, c.minor), c.result) << c.major << "." << c.minor;
        accepted += c.result == 0;
    }
    EXPECT_EQ(p.reg(nullptr), -32765);
    for (int i = 0; i < accepted; ++i) p.unreg();
}

TEST_F(Registration, EnginesBesideTheLibraryLoadAtTheFirstAndLeaveAtTheLast) {
    const std::string lib = dir_.file("lib");
    Place("good", lib, "libsymbread.so");
    Place("good", lib, "rozAZOVA.so");
    Probe p(lib);
    ASSERT_TRUE(p.lib) << dlerror();
    EXPECT_EQ(Log(), "");
    ASSERT_EQ(p.Register(), 0);
    EXPECT_EQ(Log(), "load symbread good\nload nn good\nnn create 56\n");
    ASSERT_EQ(p.Register(1, 50), 0);
    p.unreg();
    EXPECT_EQ(Log(), "");  // one registration still open
    p.unreg();
    EXPECT_EQ(Log(), "nn release\nunload nn good\nunload symbread good\n");
    // Unmatched unregistrations do nothing, and the next registration is a first one again.
    p.unreg();
    p.unreg();
    ASSERT_EQ(p.Register(), 0);
    EXPECT_EQ(Log(), "load symbread good\nload nn good\nnn create 56\n");
    p.unreg();
    EXPECT_EQ(Log(), "nn release\nunload nn good\nunload symbread good\n");
    // A refused registration loads nothing.
    EXPECT_EQ(p.Register(3, 0), -32766);
    EXPECT_EQ(Log(), "");
}

TEST_F(Registration, ConfiguredPathsAreTheOnlyOnesTried) {
    const std::string lib = dir_.file("lib");
    Place("good", lib, "libsymbread.so");
    Place("good", lib, "rozAZOVA.so");
    WriteText(lib + "/ZuvedEzo.ini", "[DLL_PATH]\nZEQNN = " + kFix + "/configured/rozAZOVA.so ; engine\nZEQBARCODE_LIBRARY=\"" +
                                         kFix + "/configured/libsymbread.so\"\n");
    {
        Probe p(lib);
        ASSERT_EQ(p.Register(), 0);
        EXPECT_EQ(Log(), "load symbread configured\nload nn configured\nnn create 56\n");
        p.unreg();
        EXPECT_EQ(Log(), "nn release\nunload nn configured\nunload symbread configured\n");
    }
    // A configured path that does not exist: the copies beside the library are not tried.
    WriteText(lib + "/ZuvedEzo.ini", "[DLL_PATH]\nZEQNN=" + dir_.file("none/rozAZOVA.so") +
                                         "\nZEQBARCODE_LIBRARY=" + dir_.file("none/libsymbread.so") + "\n");
    Probe p(lib);
    ASSERT_EQ(p.Register(), 0);
    EXPECT_EQ(Log(), "");
    p.unreg();
}

// The bare name goes to the system's library search; the search path is set
// for a child run of this program (it is read when a process starts).
TEST_F(Registration, BareNamesAreTriedWhenNothingIsBesideTheLibrary) {
    if (const char *child = getenv("QVX_BARE_CHILD")) {
        Probe p(child);
        ASSERT_TRUE(p.lib);
        ASSERT_EQ(p.Register(), 0);
        EXPECT_EQ(Log(), "load symbread good\nload nn good\nnn create 56\n");
        p.unreg();
        EXPECT_EQ(Log(), "nn release\nunload nn good\nunload symbread good\n");
        return;
    }
    const std::string lib = dir_.file("lib"), search = dir_.file("search");
    Place("good", search, "libsymbread.so");
    Place("good", search, "rozAZOVA.so");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    CmdResult r = RunCmd("env QVX_BARE_CHILD=" + Q(lib) + " LD_LIBRARY_PATH=" + Q(search) + " " + Q(self) +
                         " --gtest_filter=Registration.BareNamesAreTriedWhenNothingIsBesideTheLibrary");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST_F(Registration, LibrariesWithoutTheirEntryOrEngineAreClosedAgain) {
    const std::string lib = dir_.file("lib");
    Place("noentry", lib, "libsymbread.so");
    Place("failing", lib, "rozAZOVA.so");
    Probe p(lib);
    ASSERT_EQ(p.Register(), 0);  // registration works without either engine
    EXPECT_EQ(Log(), "load symbread noentry\nunload symbread noentry\nload nn failing\nnn create 56\nunload nn failing\n");
    p.unreg();
    EXPECT_EQ(Log(), "");
    Place("noentry", lib, "rozAZOVA.so");
    ASSERT_EQ(p.Register(), 0);
    EXPECT_EQ(Log(), "load symbread noentry\nunload symbread noentry\nload nn noentry\nunload nn noentry\n");
    p.unreg();
}

TEST_F(Registration, ConfigurationIsReadFromTheInstallTreeOnly) {
    // Installed layout: <root>/scansdk/lib/ holds the library, <root>/bin/ the programs' INI files.
    const std::string root = dir_.file("root");
    fs::create_directories(root + "/bin");
    WriteText(root + "/bin/ZuvedEzo.ini", "[DLL_PATH]\nZEQBARCODE_LIBRARY=" + kFix + "/configured/libsymbread.so\n");
    {
        Probe p(root + "/scansdk/lib");
        ASSERT_EQ(p.Register(), 0);
        EXPECT_EQ(Log(), "load symbread configured\n");
        p.unreg();
        EXPECT_EQ(Log(), "unload symbread configured\n");
    }
    // A file in the current folder or on the search path decides nothing.
    const std::string cwd = dir_.file("cwd");
    fs::create_directories(cwd);
    WriteText(cwd + "/ZuvedEzo.ini", "[DLL_PATH]\nZEQNN=" + kFix + "/configured/rozAZOVA.so\nZEQBARCODE_LIBRARY=" +
                                         kFix + "/configured/libsymbread.so\n");
    const std::string old_cwd = fs::current_path();
    const char *old_path = getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    fs::current_path(cwd);
    setenv("PATH", (cwd + ":" + saved_path).c_str(), 1);
    {
        Probe p(dir_.file("plain"));
        ASSERT_EQ(p.Register(), 0);
        p.unreg();
    }
    fs::current_path(old_cwd);
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(Log(), "");
}

TEST(FunctionTables, SlotsPointAtTheFunctionsThatExist) {
    void *const *t = IL_GetFunctionTable();
    ASSERT_TRUE(t);
    EXPECT_EQ(t, IL_GetFunctionTable());
    EXPECT_EQ(t[0], reinterpret_cast<void *>(&IL_Register));
    EXPECT_EQ(t[1], reinterpret_cast<void *>(&IL_Unregister));
    EXPECT_EQ(t[3], reinterpret_cast<void *>(&IL_CreateImageFromBuffer));
    EXPECT_EQ(t[6], reinterpret_cast<void *>(&IL_ReadImage));
    EXPECT_EQ(t[7], reinterpret_cast<void *>(&IL_FreeImage));
    EXPECT_EQ(t[8], reinterpret_cast<void *>(&IL_Save));
    EXPECT_EQ(t[196], reinterpret_cast<void *>(&IL_SaveEx));
    EXPECT_EQ(t[238], reinterpret_cast<void *>(&IL_ReadImageEx));
    for (int empty : {152, 153, 154, 157, 159, 160, 161, 162, 163, 164, 165, 177, 186, 187}) EXPECT_EQ(t[empty], nullptr) << empty;
    // Fixed answers of the reserved slots.
    EXPECT_EQ(reinterpret_cast<int (*)()>(t[69])(), 1);
    EXPECT_EQ(reinterpret_cast<int (*)()>(t[117])(), 0);
    EXPECT_EQ(reinterpret_cast<int (*)()>(t[174])(), 0);
    for (int s : {197, 234, 235}) EXPECT_EQ(reinterpret_cast<int (*)()>(t[s])(), -32766) << s;
    // Calling through the table works like calling by name.
    IL_VERSION v = {1, 112, {0, 0, 0, 0}};
    EXPECT_EQ(reinterpret_cast<int (*)(const IL_VERSION *)>(t[0])(&v), 0);
    reinterpret_cast<void (*)()>(t[1])();
    void *const *c = IL_GetCustFunctionTable();
    ASSERT_TRUE(c);
    EXPECT_EQ(c, IL_GetCustFunctionTable());
    for (int s : {4, 7, 8, 9, 10, 11, 13, 14, 15, 16, 18, 19, 20}) EXPECT_EQ(c[s], nullptr) << s;
}

TEST(FunctionTables, TheTableOfACopyPointsIntoThatCopy) {
    TempDir d;
    Probe p(d.file("lib"));
    ASSERT_TRUE(p.lib);
    void *const *t = p.table();
    EXPECT_EQ(t[0], dlsym(p.lib, "IL_Register"));
    EXPECT_EQ(t[8], dlsym(p.lib, "IL_Save"));
    EXPECT_NE(t[8], reinterpret_cast<void *>(&IL_Save));
}

// Every listed slot of both tables, walked in a loaded copy: a named export,
// or the stand-in of a function not built yet, which answers -32766 (or a
// null image); only the slots left empty are null.
TEST(FunctionTables, NoListedSlotIsNull) {
    TempDir d;
    Probe p(d.file("lib"));
    ASSERT_TRUE(p.lib);
    auto cust = reinterpret_cast<void *const *(*)()>(dlsym(p.lib, "IL_GetCustFunctionTable"));
    ASSERT_TRUE(cust);
    const std::vector<int> main_empty = {152, 153, 154, 157, 159, 160, 161, 162, 163, 164, 165, 177, 186, 187};
    const std::vector<int> cust_empty = {4, 7, 8, 9, 10, 11, 13, 14, 15, 16, 18, 19, 20};
    const std::vector<int> pointer_results = {18, 22, 63};  // functions giving a new image
    struct Walk {
        void *const *table;
        int slots;
        const std::vector<int> &empty;
    } walks[] = {{p.table(), 244, main_empty}, {cust(), 28, cust_empty}};
    int stand_ins = 0;
    for (const Walk &w : walks) {
        for (int s = 0; s < w.slots; ++s) {
            bool empty = std::count(w.empty.begin(), w.empty.end(), s) > 0;
            if (empty) {
                EXPECT_EQ(w.table[s], nullptr) << s;
                continue;
            }
            ASSERT_NE(w.table[s], nullptr) << "slot " << s << " of the " << (w.slots == 244 ? "" : "customer ") << "table";
            Dl_info info{};
            if (dladdr(w.table[s], &info) && info.dli_saddr == w.table[s] && info.dli_sname) continue;
            ++stand_ins;
            if (w.slots == 244 && std::count(pointer_results.begin(), pointer_results.end(), s))
                EXPECT_EQ(reinterpret_cast<void *(*)()>(w.table[s])(), nullptr) << s;
            else
                EXPECT_EQ(reinterpret_cast<int (*)()>(w.table[s])(), -32766) << s;
        }
    }
    // Every listed function is built: no slot holds the stand-in any more.
    EXPECT_EQ(stand_ins, 0);
}

}  // namespace
