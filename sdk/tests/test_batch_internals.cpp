// Inner rules of the scan batch that the exported functions cannot reach
// deterministically: the queue's capacity, SIGUSR1 with pages queued, the
// booklet numbers of every half count, and the writing test that stands
// between a blank verdict and removal (every near-blank sheet, which the
// blank test alone may call blank at a high level).
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <filesystem>

#include "batch/page_deskew.h"
#include "batch/qss_batch.h"
#include "page_kinds.h"

namespace {

QSS_IP_ITEM Item(int i) {
    QSS_IP_ITEM item;
    memset(&item, 0, sizeof item);
    snprintf(item.path, sizeof item.path, "/save/page-%04d.pnm", i);
    item.index = i;
    return item;
}

TEST(BatchQueue, HoldsAtMost511PagesAndKeepsThemIntact) {
    createIPQueue();
    for (int i = 1; i <= 511; ++i) ASSERT_EQ(addIPQueue(Item(i)), 1) << i;
    EXPECT_EQ(addIPQueue(Item(512)), 0);
    EXPECT_EQ(ip_queue_count(), 511);
    for (int i = 1; i <= 511; ++i) {
        QSS_IP_ITEM got;
        ASSERT_EQ(getCurrentIPQueue(&got), 1);
        EXPECT_EQ(got.index, i);
        EXPECT_EQ(std::string(got.path), std::string(Item(i).path));
        ASSERT_EQ(popIPQueue(), 1);
    }
    EXPECT_EQ(getCurrentIPQueue(nullptr), 0);
    EXPECT_EQ(popIPQueue(), 0);
}

TEST(BatchQueueDeathTest, SigUsr1KeepsTheProcessWhilePagesWaitAndEndsItWhenIdle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    createIPQueue();
    ASSERT_EQ(install_sig_usr2(), 0);
    ASSERT_EQ(addIPQueue(Item(1)), 1);
    raise(SIGUSR1);  // pages queued: the process goes on
    QSS_IP_ITEM got;
    EXPECT_EQ(getCurrentIPQueue(&got), 1) << "the queue lock is free again";
    EXPECT_EQ(addIPQueue(Item(2)), 1);
    resetIPQueue();
    EXPECT_EXIT(raise(SIGUSR1), ::testing::ExitedWithCode(255), "");
}

}  // namespace

namespace {

std::vector<int> Booklet(int type, int count) {
    std::vector<int> e;
    for (int n = 1; n <= count; ++n) e.push_back(booklet_number(type, n, count));
    return e;
}

TEST(BookletOrder, EightHalvesOfFourSheetSides) {
    EXPECT_EQ(Booklet(1, 8), (std::vector<int>{8, 1, 2, 7, 6, 3, 4, 5}));
    EXPECT_EQ(Booklet(2, 8), (std::vector<int>{1, 8, 7, 2, 3, 6, 5, 4}));
    EXPECT_EQ(Booklet(3, 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Booklet(4, 4), (std::vector<int>{1, 2, 3, 4}));
}

TEST(BookletOrder, NumbersNeverRepeatWhateverTheHalfCount) {
    for (int type : {1, 2})
        for (int count = 1; count <= 13; ++count) {
            auto e = Booklet(type, count);
            std::sort(e.begin(), e.end());
            EXPECT_EQ(std::adjacent_find(e.begin(), e.end()), e.end()) << "type " << type << ", " << count << " halves";
            EXPECT_GE(e.front(), 1);
            EXPECT_LE(e.back(), (count + 3) / 4 * 4) << "past the booklet's last page";
        }
}

}  // namespace

namespace {

IL_IMAGE ReadSheet(const std::string &file, int dpi) {
    IL_IMAGE img = nullptr;
    int fmt = IL_FORMAT_PNM;
    if (file.empty() || IL_ReadImage(&img, file.c_str(), &fmt, 1, 1, 0, nullptr, nullptr) != 0) return nullptr;
    img->block->xres = img->block->yres = uint32_t(dpi);  // a PNM page carries none; the scan settings give it
    return img;
}

TEST(PageWriting, OnlyInkedNearBlankSheetsHoldWriting) {
    // A signature is one mark: the test once read the paper around it in its place.
    const std::string dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/page_kinds";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const std::string &name : pagekinds::NearBlankNames()) {
        IL_IMAGE sheet = ReadSheet(pagekinds::MakeNearBlank(dir, name), 200);
        ASSERT_NE(sheet, nullptr) << name;
        EXPECT_EQ(qss_page_holds_writing(sheet), pagekinds::HoldsWriting(name)) << name;
        IL_FreeImage(sheet);
    }
}

}  // namespace
