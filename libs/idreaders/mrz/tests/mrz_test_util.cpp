/* Test helpers (see mrz_test_util.h). */
#include "mrz_test_util.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace mrztest {

// Loads the reader library once, hands it grey pages as plane images and has a separate Python
// process judge check digits. readPage goes through readGrey, which calls the pointer from
// reader(). The static keeps that pointer, and the library handle is not closed, so it stays
// valid; a failed load throws and is tried again on the next call.
DoMRPRecognizeFn reader() {
    static DoMRPRecognizeFn fn = [] {
        void* h = dlopen(MRZREAD_LIB, RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(dlerror());
        void* sym = dlvsym(h, "DoMRPRecognize", "mrzread_VERSION_1.4.6.23334");
        if (!sym) throw std::runtime_error("DoMRPRecognize not at its version node");
        return reinterpret_cast<DoMRPRecognizeFn>(sym);
    }();
    return fn;
}

std::string ReadResult::best() const {
    std::string s;
    for (const MRZ_CHAR& c : chars) s += c.candidates[0];
    return s;
}

ReadResult readGrey(const std::vector<uint8_t>& grey, int width, int height, int mode) {
    // One grey buffer serves as all three colour planes.
    PLANE_IMAGE img{grey.data(), grey.data(), grey.data(), width, height, mode};
    ReadResult r;
    r.code = reader()(&img, &r.chars, &r.rotation);
    return r;
}

ReadResult readPage(const Page& page) {
    return readGrey(page.grey, page.width, page.height);
}

std::vector<bool> checkDigitsHold(const std::vector<std::pair<Layout, std::vector<std::string>>>& zones) {
    char path[] = "/tmp/mrz_check_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    {
        // The inner block closes the file, so its lines are flushed before the checker opens it.
        std::ofstream out(path);
        for (const auto& z : zones) {
            out << layoutName(z.first);
            // A dash holds the place of an empty line, which would otherwise vanish between the
            // spaces.
            for (const std::string& l : z.second) out << ' ' << (l.empty() ? "-" : l);
            out << '\n';
        }
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + MRZ_CHECKER + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<bool> answers;
    if (p) {
        int c;
        while ((c = fgetc(p)) != EOF)
            if (c == '0' || c == '1') answers.push_back(c == '1');
        pclose(p);
    }
    unlink(path);
    // Also reached when popen fails for a non-empty list, as no answer was collected.
    if (answers.size() != zones.size()) throw std::runtime_error("checker gave no answer for every zone");
    return answers;
}

}  // namespace mrztest
