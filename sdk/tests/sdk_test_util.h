// Helpers of the SDK tests: private temporary folders and small files.
#ifndef SDK_TEST_UTIL_H
#define SDK_TEST_UTIL_H

#include <string>

namespace sdktest {

// A fresh folder below TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);

}  // namespace sdktest

#endif
