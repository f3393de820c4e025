// Inner rules of the scan batch that the exported functions cannot reach
// deterministically: the queue's capacity and SIGUSR1 with pages queued.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>

#include "batch/qss_batch.h"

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
