// Small helpers the detector sources share: owned images, resumed sleeps,
// rotated-box geometry and the process's budget of extra threads.
#pragma once

#include <functional>
#include <thread>

#include "detect_types.h"
#include "processing/proc_internal.h"

namespace BarcodeDetector {

using zproc::ComponentLabels;
using zproc::Image;

// Sleeps the whole time even when a signal cuts a sleep short.
void SleepNs(long ns);

// Bounds of four corner offsets turned by -a: (x cos a + y sin a, y cos a - x sin a), truncated.
IL_RECT TurnedCorners(const int32_t xs[4], const int32_t ys[4], double a);

// Shrinks a box symmetrically until it fits a W x H image.
IL_RECT ClipSymmetric(IL_RECT r, int32_t W, int32_t H);

// A thread from the budget of extra threads all pages of the process hold at
// once (detectors and decoding side by side), below the hardware threads:
// pages a batch already runs side by side do not pile on more. Its place in
// the budget is given back when it has been joined; it is joined at the end.
class ExtraThread {
public:
    ExtraThread() = default;
    ExtraThread(const ExtraThread &) = delete;
    ExtraThread &operator=(const ExtraThread &) = delete;
    ~ExtraThread() { Join(); }
    // Runs f on a thread of its own; false when the budget is spent or no thread starts.
    bool Start(std::function<void()> f);
    void Join();

private:
    std::thread thread_;
};

}  // namespace BarcodeDetector
