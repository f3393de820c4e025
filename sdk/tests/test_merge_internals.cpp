// The child-process runner of the PDF merge: arguments and library path reach
// the program untouched (no shell), every ending is told apart, and a hung
// program is killed together with what it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "merge/qss_merge.h"
#include "sdk_test_util.h"

namespace {

ChildOutcome Sh(const std::string &script, std::vector<std::string> extra = {}, long limit_ms = 30000,
                const std::string &libdir = "/lib/qvx test") {
    std::vector<std::string> args = {"-c", script, "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program("/bin/sh", args, libdir, limit_ms);
}

// True once `pid` has ended (gone, or a zombie waiting for its parent).
bool Ended(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        usleep(10000);
    }
    return false;
}

TEST(MergeRunProgram, EndingsAreToldApart) {
    struct Case {
        const char *script;
        ChildOutcome::Kind kind;
        int code;
    } cases[] = {{"exit 0", ChildOutcome::Exited, 0},
                 {"exit 3", ChildOutcome::Exited, 3},
                 {"kill -9 $$", ChildOutcome::Signalled, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        ChildOutcome o = Sh(c.script);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.code, c.code);
    }
    ChildOutcome missing = run_program("/nonexistent/pdfpack", {"1"}, "/x", 30000);
    EXPECT_EQ(missing.kind, ChildOutcome::NotStarted);
    EXPECT_EQ(missing.code, ENOENT);
}

TEST(MergeRunProgram, ArgumentsAndLibraryPathArriveUntouched) {
    // The expected first argument comes through the environment, so the
    // script itself needs no quoting of it.
    const std::string tricky = "a b;$(touch pwned)`id`'\"*.jpg";
    setenv("QVX_MERGE_EXPECT", tricky.c_str(), 1);
    ChildOutcome o = Sh("test \"$#\" = 2 && test \"$1\" = \"$QVX_MERGE_EXPECT\" && test \"$2\" = '' && "
                        "test \"$LD_LIBRARY_PATH\" = '/lib/qvx test'",
                        {tricky, ""});
    unsetenv("QVX_MERGE_EXPECT");
    EXPECT_EQ(o.kind, ChildOutcome::Exited);
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(access("pwned", F_OK), 0);
}

TEST(MergeRunProgram, HungProgramIsKilledWithWhatItStarted) {
    sdktest::TempDir dir;
    std::string pidfile = dir.file("pid");
    ChildOutcome o = Sh("sleep 100 & echo $! > \"$1\"; wait", {pidfile}, 300);
    EXPECT_EQ(o.kind, ChildOutcome::TimedOut);
    std::string text = sdktest::ReadFile(pidfile);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(Ended((pid_t)atoi(text.c_str()))) << "the program's own child lives on";
}

TEST(MergeRunProgram, OutcomeSurvivesIgnoredChildSignals) {
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old);
    ChildOutcome o = Sh("exit 5");
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(o.kind, ChildOutcome::Exited);
    EXPECT_EQ(o.code, 5);
}

}  // namespace
