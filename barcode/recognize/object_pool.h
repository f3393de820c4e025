// The process-wide pool of recognizers: released recognizers wait in an idle
// list (oldest first) and are handed out again; a reaper thread frees those
// idle for more than 30 s.
//
// The clock is a template argument so that tests can drive the idle time;
// the system uses the steady clock.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace BarcodeRecognizeObject {

template <class Handed, class Made, class Clock = std::chrono::steady_clock> class ObjectPool {
public:
    struct IdleObject {
        IdleObject(std::shared_ptr<Handed> r, typename Clock::time_point t) : recognizer(std::move(r)), idleSince(t) {}
        IdleObject(IdleObject &&) noexcept = default;
        IdleObject &operator=(IdleObject &&) noexcept = default;
        virtual ~IdleObject() { recognizer.reset(); }

        std::shared_ptr<Handed> recognizer;
        typename Clock::time_point idleSince;
    };

    static ObjectPool *GetInstance();
    // The caller guarantees that no other thread uses the pool from here on.
    static void DestroyInstance();

    virtual ~ObjectPool();
    // The recognizer idle longest, or a new one; never empty.
    virtual std::shared_ptr<Handed> Acquire();
    virtual void Release(std::weak_ptr<Handed> recognizer);
    virtual void Clear();
    virtual void Sweep();
    virtual void ReaperLoop();
    virtual void StartReaper();
    virtual void StopReaper();

    size_t IdleCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return idle_.size();
    }
    std::thread::native_handle_type ReaperHandle() { return reaper_.native_handle(); }

protected:
    ObjectPool() { StartReaper(); }
    ObjectPool(const ObjectPool &) = delete;
    ObjectPool &operator=(const ObjectPool &) = delete;

    // Front first; called with the mutex held.
    void ReleaseAllLocked() {
        while (!idle_.empty()) {
            idle_.front().recognizer.reset();
            idle_.pop_front();
        }
    }

    std::deque<IdleObject> idle_;
    std::mutex mutex_;
    const int64_t lifetimeNs_ = 30'000'000'000;
    const int64_t periodNs_ = 75'000'000;
    std::atomic<bool> stop_{false};
    std::thread reaper_;

    static inline std::atomic<ObjectPool *> instance_{nullptr};
    static inline std::mutex globalMutex_;
};

template <class H, class M, class C> ObjectPool<H, M, C> *ObjectPool<H, M, C>::GetInstance() {
    ObjectPool *p = instance_.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::mutex> lock(globalMutex_);
    p = instance_.load(std::memory_order_acquire);
    if (p) return p;
    std::unique_ptr<ObjectPool> made(new ObjectPool());
    instance_.store(made.get(), std::memory_order_release);
    return made.release();
}

template <class H, class M, class C> void ObjectPool<H, M, C>::DestroyInstance() {
    if (!instance_.load(std::memory_order_acquire)) return;
    ObjectPool *p;
    {
        // The pointer is taken under the mutex, so two callers never both
        // delete the same pool; the deletion (joining the reaper) runs outside.
        std::lock_guard<std::mutex> lock(globalMutex_);
        p = instance_.exchange(nullptr, std::memory_order_acq_rel);
        if (p) p->Clear();
    }
    delete p;
}

template <class H, class M, class C> ObjectPool<H, M, C>::~ObjectPool() {
    if (reaper_.joinable()) {
        stop_.store(true, std::memory_order_release);
        reaper_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseAllLocked();
}

template <class H, class M, class C> std::shared_ptr<H> ObjectPool<H, M, C>::Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return std::make_shared<M>();
    std::shared_ptr<H> r = idle_.front().recognizer;
    idle_.pop_front();
    return r;
}

template <class H, class M, class C> void ObjectPool<H, M, C>::Release(std::weak_ptr<H> recognizer) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<H> r = recognizer.lock();
    if (!r) return;
    idle_.emplace_back(std::move(r), C::now());
}

template <class H, class M, class C> void ObjectPool<H, M, C>::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseAllLocked();
}

template <class H, class M, class C> void ObjectPool<H, M, C>::Sweep() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
        int64_t idle = std::chrono::duration_cast<std::chrono::nanoseconds>(C::now() - it->idleSince).count();
        if (idle > lifetimeNs_) {
            it->recognizer.reset();
            it = idle_.erase(it);
        } else {
            ++it;
        }
    }
}

template <class H, class M, class C> void ObjectPool<H, M, C>::ReaperLoop() {
    while (!stop_.load(std::memory_order_acquire)) {
        Sweep();
        if (periodNs_ > 0) {
            timespec ts{time_t(periodNs_ / 1'000'000'000), long(periodNs_ % 1'000'000'000)};
            // An interrupted pause goes on with the time that was left.
            while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseAllLocked();
}

template <class H, class M, class C> void ObjectPool<H, M, C>::StartReaper() {
    if (reaper_.joinable()) return;
    reaper_ = std::thread([this] { ReaperLoop(); });
}

template <class H, class M, class C> void ObjectPool<H, M, C>::StopReaper() {
    if (!reaper_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    reaper_.join();
}

}  // namespace BarcodeRecognizeObject
