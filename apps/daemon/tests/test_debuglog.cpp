// The daemon log in debug mode: /tmp/ktzsdk_debug switches it to a dated file
// of our own (0600, no links followed) whose name the switch file then holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_test_util.h"

using namespace dtest;

TEST(DebugLog, DatedFileOfOurOwnHoldsTheDebugLine) {
    const std::string sw = "/tmp/ktzsdk_debug";
    struct stat st;
    if (lstat(sw.c_str(), &st) == 0 && st.st_uid != geteuid()) GTEST_SKIP() << sw << " belongs to another user";
    WriteFile(sw, "");
    Daemon d;
    ASSERT_TRUE(d.Start());
    std::string name;
    ASSERT_TRUE(d.WaitFor(
        [&] {
            name = ReadFile(sw);
            return name.rfind("/tmp/ktzsdk_debug_", 0) == 0 && ReadFile(name).find("[@5381] fDebugMode = 1") !=
                                                                   std::string::npos;
        },
        20, {"/tmp"}))
        << name;
    EXPECT_EQ(name.find('\n'), std::string::npos);
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(d.out().find("[@5380] fDebugMode = 1, Debuglog=" + name), std::string::npos);
    d.Interrupt();
    EXPECT_EQ(d.Wait(20), 1);
    EXPECT_NE(ReadFile(name).find("Received signal 2, exit webktzscand!!"), std::string::npos);
    unlink(sw.c_str());
    RunCommand("rm -f /tmp/ktzsdk_debug_*.log");
}

TEST(DebugLog, PlantedLinksAreNotFollowed) {
    const std::string sw = "/tmp/ktzsdk_debug";
    struct stat st;
    if (lstat(sw.c_str(), &st) == 0) GTEST_SKIP() << sw << " exists";
    TempDir t;
    std::string target = t.path() + "/victim";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), sw.c_str()), 0);
    Daemon d;
    ASSERT_TRUE(d.Start());
    d.Interrupt();
    d.Wait(20);
    EXPECT_EQ(ReadFile(target), "keep") << "the switch link was written through";
    unlink(sw.c_str());
    RunCommand("rm -f /tmp/ktzsdk_debug_*.log");
}
