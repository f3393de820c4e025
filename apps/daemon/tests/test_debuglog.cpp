// The daemon log in debug mode: /tmp/ktzsdk_debug switches it to a dated file
// of our own (0600, no links followed) whose name the switch file then holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "daemon_test_util.h"

using namespace dtest;

// The dated files this daemon named on its standard output.
static std::vector<std::string> OwnLogs(const std::string &out) {
    std::vector<std::string> names;
    const std::string tag = "[@5380] fDebugMode = 1, Debuglog=";
    for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + 1)) {
        size_t b = p + tag.size();
        std::string n = out.substr(b, out.find_first_of(" \n", b) - b);
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    return names;
}

static void RemoveAll(const std::vector<std::string> &names) {
    for (const std::string &n : names) unlink(n.c_str());
}

TEST(DebugLog, DatedFileOfOurOwnHoldsTheDebugLine) {
    const std::string sw = "/tmp/ktzsdk_debug";
    struct stat st;
    if (lstat(sw.c_str(), &st) == 0 && st.st_uid != geteuid()) GTEST_SKIP() << sw << " belongs to another user";
    WriteFile(sw, "");
    Daemon d;
    ASSERT_TRUE(d.Start());
    // Each of the three processes names its file; other daemons of the
    // machine may share the switch, so the names come from this one's output.
    std::vector<std::string> names;
    ASSERT_TRUE(d.WaitFor(
        [&] {
            names = OwnLogs(d.out());
            if (names.empty()) return false;
            for (const std::string &n : names)
                if (ReadFile(n).find("[@5381] fDebugMode = 1, Debuglog=" + n) == std::string::npos) return false;
            return true;
        },
        20, {"/tmp"}))
        << d.out();
    // The switch names a dated file, without a line end (emptied meanwhile
    // only by another test of the machine starting over).
    std::string named = ReadFile(sw);
    EXPECT_TRUE(named.empty() || named.rfind("/tmp/ktzsdk_debug_", 0) == 0) << named;
    EXPECT_EQ(named.find('\n'), std::string::npos);
    for (const std::string &n : names) {
        ASSERT_EQ(lstat(n.c_str(), &st), 0) << n;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    d.Interrupt();
    EXPECT_EQ(d.Wait(20), 1);
    // Every process says why it ends (a daemon of another test started in the
    // same second may share the file).
    auto ends = [&] {
        size_t n = 0;
        for (const std::string &f : names) n += Count(ReadFile(f), "Received signal 2, exit webktzscand!!");
        return n;
    };
    // Other tests of the machine may clear /tmp of these logs meanwhile.
    auto gone = [&] {
        for (const std::string &f : names)
            if (access(f.c_str(), F_OK) != 0) return true;
        return false;
    };
    EXPECT_TRUE(d.WaitFor([&] { return ends() >= 3 || gone(); }, 20, {"/tmp"})) << ends();
    if (gone()) std::cerr << "a dated log was removed by another program\n";
    unlink(sw.c_str());
    RemoveAll(names);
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
    RemoveAll(OwnLogs(d.out()));
}
