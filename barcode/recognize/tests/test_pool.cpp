// The recognizer pool: one instance and one reaper, release order, expiry
// after 30 s on a test clock, the reaper's rhythm under signals, and
// destroying the instance.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "live_threads.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "object_pool.h"
#include "recognize_test_util.h"

using namespace BarcodeRecognizeObject;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// The steady clock moved by an offset a test sets; every read is recorded
// with the real time it happened at.
struct TestClock {
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<TestClock>;
    static constexpr bool is_steady = true;

    static inline std::atomic<int64_t> offsetNs{0};
    static inline std::atomic<bool> frozen{false};
    static inline std::atomic<int64_t> frozenNs{0};
    static inline std::mutex m;
    static inline std::condition_variable changed;  // a read, or a recognizer ended
    static inline std::vector<Steady::time_point> reads;

    static time_point Peek() {
        if (frozen) return time_point(duration(frozenNs.load()));
        return time_point(std::chrono::duration_cast<duration>(Steady::now().time_since_epoch()) + duration(offsetNs.load()));
    }
    static inline std::atomic<pid_t> readerTid{0};  // the last thread that read the clock
    static time_point now() {
        readerTid = pid_t(syscall(SYS_gettid));
        {
            std::lock_guard<std::mutex> lock(m);
            reads.push_back(Steady::now());
        }
        changed.notify_all();
        return Peek();
    }
    static void Notify() {
        { std::lock_guard<std::mutex> lock(m); }
        changed.notify_all();
    }
    static size_t ReadCount() {
        std::lock_guard<std::mutex> lock(m);
        return reads.size();
    }
};

// A recognizer that reports where and when it ends.
struct Watched : BarcodeRecognizer {
    static inline std::atomic<int> destroyed{0};
    static inline std::atomic<int64_t> destroyedAtNs{0};
    static inline std::atomic<pthread_t> destroyedOn{};
    ~Watched() override {
        destroyedAtNs = TestClock::Peek().time_since_epoch().count();
        destroyedOn = pthread_self();
        ++destroyed;
        TestClock::Notify();
    }
};

using RealPool = ObjectPool<BarcodeRecognizer, rtest::TestRecognizer>;
using Pool = ObjectPool<BarcodeRecognizer, Watched, TestClock>;

// Waits, up to the bound, until `done` holds after a clock read or a recognizer's end.
template <class F> bool WaitFor(F done, std::chrono::milliseconds bound = 3000ms) {
    std::unique_lock<std::mutex> lock(TestClock::m);
    return TestClock::changed.wait_for(lock, bound, done);
}

using qvxtest::LiveThreads;

// Releases all threads at once.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class RecognizerPool : public testing::Test {
protected:
    void TearDown() override {
        RealPool::DestroyInstance();
        Pool::DestroyInstance();
        TestClock::offsetNs = 0;
        TestClock::frozen = false;
    }
};

}  // namespace

TEST_F(RecognizerPool, FirstCallsMakeOnePoolAndOneReaper) {
    std::thread([] {}).join();  // threads a tool starts with the first thread are counted already
    const int before = LiveThreads();
    Gate gate;
    RealPool *got[2] = {};
    std::thread a([&] { gate.Wait(); got[0] = RealPool::GetInstance(); });
    std::thread b([&] { gate.Wait(); got[1] = RealPool::GetInstance(); });
    gate.Open();
    a.join();
    b.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(LiveThreads(), before + 1);
    RealPool::DestroyInstance();
    EXPECT_EQ(LiveThreads(), before);
    RealPool::DestroyInstance();  // nothing left: does nothing
    RealPool *again = RealPool::GetInstance();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->Acquire());
    EXPECT_EQ(LiveThreads(), before + 1);
}

TEST_F(RecognizerPool, ReleasedComeBackFirstInFirstOut) {
    RealPool *pool = RealPool::GetInstance();
    auto a = pool->Acquire(), b = pool->Acquire();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    const std::string doc = rtest::Document(R"([{"ProcessName":"Threshold128"}])");
    ASSERT_EQ(a->LoadConfiguration(doc), 0);
    BarcodeRecognizer *pa = a.get(), *pb = b.get();
    pool->Release(a);
    pool->Release(b);
    a.reset();
    b.reset();
    // Empty and expired references change nothing.
    pool->Release(std::weak_ptr<BarcodeRecognizer>());
    std::weak_ptr<BarcodeRecognizer> expired;
    {
        auto tmp = std::make_shared<BarcodeRecognizer>();
        expired = tmp;
    }
    pool->Release(expired);
    EXPECT_EQ(pool->IdleCount(), 2u);

    auto first = pool->Acquire();
    EXPECT_EQ(first.get(), pa);
    // Its configuration came back with it: the same text is not parsed again.
    auto *t = dynamic_cast<rtest::TestRecognizer *>(first.get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->LoadConfiguration(doc), 0);
    EXPECT_EQ(t->parses, 1);
    auto second = pool->Acquire();
    EXPECT_EQ(second.get(), pb);
    auto fresh = pool->Acquire();
    EXPECT_NE(fresh.get(), pa);
    EXPECT_NE(fresh.get(), pb);
    EXPECT_EQ(pool->IdleCount(), 0u);
}

TEST_F(RecognizerPool, IdleEntriesExpireAfterThirtySeconds) {
    Pool *pool = Pool::GetInstance();
    Watched::destroyed = 0;
    auto r = pool->Acquire();
    const int64_t releasedAt = TestClock::Peek().time_since_epoch().count();
    pool->Release(r);
    r.reset();
    // 50 ms short of the lifetime; the sweeps every 75 ms free it in time.
    TestClock::offsetNs = 30'000'000'000 - 50'000'000;
    ASSERT_TRUE(WaitFor([&] { return Watched::destroyed > 0; }));
    const double idleSeconds = double(Watched::destroyedAtNs - releasedAt) / 1e9;
    EXPECT_GT(idleSeconds, 30.0);
    EXPECT_LE(idleSeconds, 30.1);
    // Freed by the reaper, which never calls into the pool from there.
    EXPECT_TRUE(pthread_equal(Watched::destroyedOn.load(), pool->ReaperHandle()));
}

TEST_F(RecognizerPool, ExactlyThirtySecondsIsNotTooLong) {
    Pool *pool = Pool::GetInstance();
    TestClock::frozenNs = 1'000;
    TestClock::frozen = true;
    auto r = pool->Acquire();
    std::weak_ptr<BarcodeRecognizer> w = r;
    pool->Release(r);
    r.reset();
    TestClock::frozenNs = 1'000 + 30'000'000'000;
    pool->Sweep();
    EXPECT_FALSE(w.expired());
    TestClock::frozenNs = 1'000 + 30'000'000'001;
    pool->Sweep();
    EXPECT_TRUE(w.expired());
    TestClock::frozen = false;
}

TEST_F(RecognizerPool, EveryIdleEntryIsVisited) {
    Pool *pool = Pool::GetInstance();
    Watched::destroyed = 0;
    auto a = pool->Acquire(), b = pool->Acquire();
    std::weak_ptr<BarcodeRecognizer> wa = a, wb = b;
    // A is stamped 10 s later than B although it stands first.
    TestClock::offsetNs = 10'000'000'000;
    pool->Release(a);
    TestClock::offsetNs = 0;
    pool->Release(b);
    a.reset();
    b.reset();
    TestClock::offsetNs = 30'500'000'000;
    ASSERT_TRUE(WaitFor([&] { return wb.expired(); }));
    EXPECT_FALSE(wa.expired());
    EXPECT_EQ(pool->IdleCount(), 1u);
    TestClock::offsetNs = 41'000'000'000;
    ASSERT_TRUE(WaitFor([&] { return wa.expired(); }));
    EXPECT_EQ(pool->IdleCount(), 0u);
}

std::atomic<int> g_signals{0};

TEST_F(RecognizerPool, SignalsKeepTheReapersRhythm) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++g_signals; };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: every signal interrupts the pause
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    Pool *pool = Pool::GetInstance();
    auto r = pool->Acquire();
    pool->Release(r);  // one idle entry: one clock read per sweep
    {
        std::lock_guard<std::mutex> lock(TestClock::m);
        TestClock::reads.clear();
    }
    ASSERT_TRUE(WaitFor([] { return !TestClock::reads.empty(); }));
    // A kernel timer signals the reaper every 5 ms while nine sweeps read the clock.
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGUSR1;
    ev._sigev_un._tid = TestClock::readerTid;  // the thread id field of SIGEV_THREAD_ID
    timer_t timer;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &timer), 0);
    itimerspec every{{0, 5'000'000}, {0, 5'000'000}};
    g_signals = 0;
    ASSERT_EQ(timer_settime(timer, 0, &every, nullptr), 0);
    const bool swept = WaitFor([] { return TestClock::reads.size() >= 9; });
    timer_delete(timer);
    sigaction(SIGUSR1, &old, nullptr);
    ASSERT_TRUE(swept);
    std::vector<Steady::time_point> reads;
    {
        std::lock_guard<std::mutex> lock(TestClock::m);
        reads = TestClock::reads;
    }
    EXPECT_GT(g_signals, 50);
    // Eight pauses: 5 to 11 sweeps in 700 ms, as the rhythm allows.
    EXPECT_LE(reads[8] - reads[0], 8 * 140ms);
    for (size_t i = 1; i < reads.size(); ++i) EXPECT_GE(reads[i] - reads[i - 1], 74ms) << i;
}

TEST_F(RecognizerPool, StoppingAndDestroying) {
    RealPool *pool = RealPool::GetInstance();
    auto kept = pool->Acquire();
    pool->Release(pool->Acquire());
    pool->StopReaper();
    EXPECT_EQ(pool->IdleCount(), 0u);
    pool->StopReaper();
    // Once stopped, a started reaper only empties the list and ends.
    pool->StartReaper();
    RealPool::DestroyInstance();
    // A recognizer still held is not affected and goes into the next pool.
    const std::string doc = rtest::Document(R"([{"ProcessName":"Threshold128"}])");
    EXPECT_EQ(kept->LoadConfiguration(doc), 0);
    RealPool *next = RealPool::GetInstance();
    BarcodeRecognizer *held = kept.get();
    next->Release(kept);
    kept.reset();
    EXPECT_EQ(next->Acquire().get(), held);
}

TEST_F(RecognizerPool, ConcurrentDestroyNeverFreesTwice) {
    for (int round = 0; round < 20; ++round) {
        RealPool *pool = RealPool::GetInstance();
        pool->Release(pool->Acquire());
        Gate gate;
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i) threads.emplace_back([&] {
            gate.Wait();
            RealPool::DestroyInstance();
        });
        gate.Open();
        for (auto &t : threads) t.join();
    }
}
