// The detection test program: one detector over an image file, locations as JSON.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "detect_test_util.h"

extern char **environ;

namespace {

// Runs the program and returns its standard output and exit status.
std::string RunProgram(const std::vector<std::string> &args, int *status) {
    int fds[2];
    // This early return leaves *status as the caller set it.
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> all{std::string(QVX_BINARY_DIR) + "/tests/barcode_detect_json"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed before reading, or read would never report the end of
    // the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    *status = -1;
    // The wait comes after the pipe is drained, because a child blocked on a full pipe would never
    // exit. If the program did not start, the status stays -1, which WIFEXITED does not accept as
    // a normal exit.
    if (rc == 0) waitpid(pid, status, 0);
    return out;
}

}  // namespace

TEST(DetectJsonProgram, PrintsTheLocationsOfOneDetector) {
    // Declared first and so destroyed last, after the page; the program inherits this folder as
    // its working folder.
    dtest::WorkDir wd;
    auto page = dtest::Page(IL_TYPE_GRAY8, 500, 400, 300);
    dtest::Checker(page.get(), {100, 80, 300, 280}, 4);
    const std::string file = wd.path() + "/page.png";
    ASSERT_EQ(IL_Save(file.c_str(), IL_FORMAT_PNG, nullptr, page.get(), nullptr, nullptr), 0);
    int status = 0;
    // Output that is not JSON makes parse throw, which fails the test.
    const auto doc = nlohmann::json::parse(RunProgram({file, "1"}, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(doc["result"], 0);
    ASSERT_EQ(doc["locations"].size(), 1u);
    const auto &l = doc["locations"][0];
    EXPECT_EQ(l["type"], 1);
    EXPECT_LE(l["left"].template get<int>(), 100);
    // The blob's right side, 300, is exclusive, so its last dark column is 299; a box larger than
    // the blob also passes.
    EXPECT_GE(l["right"].template get<int>(), 299);
    // A file that is no image: a message and a non-zero exit, no JSON.
    wd.Write("junk.png", "not an image");
    EXPECT_TRUE(RunProgram({wd.path() + "/junk.png", "1"}, &status).empty());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
}
