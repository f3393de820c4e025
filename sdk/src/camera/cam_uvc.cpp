/* Device access over libuvc and libusb (real cameras).
 *
 * Control transfers are submitted asynchronously and their completion flag
 * polled every 100 us; libuvc's USB event thread completes them. Every wait
 * has a limit: an expired transfer is cancelled and its cancellation awaited
 * before its memory goes. */
#include <libusb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "camera/cam_internal.h"

// Implements the device-access table on top of libuvc, using libusb directly for control
// transfers. Opening builds one CamAccess with context, device and handle, which the other
// functions take and closing releases. uvc_control submits a transfer and waits for its flag,
// while uvc_control_nowait returns after the submit and records the transfer in pending. The
// completion callback removes it there under the lock, and closing cancels whatever is left and
// waits for the set to drain.
struct CamAccess {
    uvc_context_t *ctx = nullptr;
    uvc_device_t *dev = nullptr;
    uvc_device_handle_t *devh = nullptr;
    std::mutex lock;
    std::set<libusb_transfer *> pending; /* fire-and-forget transfers in flight */
};

namespace {

long long now_us() {
    timespec ts;
    // The monotonic clock keeps limits right when the system time is changed.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

bool wait_flag(const std::atomic<int> &flag, long long limit_us) {
    const long long end = now_us() + limit_us;
    // The flag is tested before the time, so a transfer already completed succeeds even with a
    // limit of 0.
    while (!flag.load()) {
        if (now_us() >= end) return false;
        usleep(100);
    }
    return true;
}

void LIBUSB_CALL sync_done(libusb_transfer *t) { static_cast<std::atomic<int> *>(t->user_data)->store(1); }

// Gives the number of data bytes moved, or a negative libusb code. The timeout and lost-device
// codes must stay distinct, since camera_not_answering looks for just these two.
int transfer_code(const libusb_transfer *t) {
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED: return t->actual_length;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_IO;
    }
}

// The length field is the last two setup bytes, low byte first: 05 00 is 5.
uint16_t setup_length(const uint8_t s[8]) { return uint16_t(s[6] | s[7] << 8); }

int uvc_open_camera(int vendor, int product, CamAccess **out) {
    *out = nullptr;
    // Each failure below releases what was acquired so far in reverse order, and out stays null
    // until everything is open.
    auto *c = new CamAccess;
    int rc = uvc_init(&c->ctx, nullptr);
    if (rc < 0) {
        uvc_perror(uvc_error_t(rc), "uvc_init");
        delete c;
        return rc;
    }
    printf("UVC initialized\n");
    rc = uvc_find_device(c->ctx, &c->dev, vendor, product, nullptr);
    if (rc < 0) {
        uvc_perror(uvc_error_t(rc), "uvc_find_device");
        uvc_exit(c->ctx);
        delete c;
        return rc;
    }
    printf("Device found\n");
    rc = uvc_open(c->dev, &c->devh);
    if (rc < 0) {
        uvc_perror(uvc_error_t(rc), "uvc_open");
        uvc_unref_device(c->dev);
        uvc_exit(c->ctx);
        delete c;
        return rc;
    }
    printf("Device opened\n");
    *out = c;
    return 0;
}

void *uvc_usb_handle(CamAccess *c) { return uvc_get_libusb_handle(c->devh); }

libusb_device_handle *usb(CamAccess *c) { return uvc_get_libusb_handle(c->devh); }

int uvc_driver_active(CamAccess *c, int iface) { return libusb_kernel_driver_active(usb(c), iface); }
int uvc_detach_driver(CamAccess *c, int iface) { return libusb_detach_kernel_driver(usb(c), iface); }
int uvc_claim(CamAccess *c, int iface) { return libusb_claim_interface(usb(c), iface); }

int uvc_control(CamAccess *c, const uint8_t setup[8], uint8_t *data, unsigned timeout_ms) {
    const uint16_t len = setup_length(setup);
    libusb_transfer *t = libusb_alloc_transfer(0);
    if (!t) return LIBUSB_ERROR_NO_MEM;
    // libusb expects the eight setup bytes and the data in one block, so five data bytes need 13.
    auto *buf = static_cast<uint8_t *>(malloc(LIBUSB_CONTROL_SETUP_SIZE + len));
    if (!buf) {
        libusb_free_transfer(t);
        return LIBUSB_ERROR_NO_MEM;
    }
    memcpy(buf, setup, 8);
    // The top bit of the request type gives the direction: 0xA1 reads from the camera, 0x21 writes
    // to it. Only a write fills the data part before the submit.
    const bool in = setup[0] & LIBUSB_ENDPOINT_IN;
    if (!in && len) memcpy(buf + 8, data, len);
    std::atomic<int> done{0};
    libusb_fill_control_transfer(t, usb(c), buf, sync_done, &done, timeout_ms);
    int rc = libusb_submit_transfer(t);
    if (rc == 0) {
        /* libusb's own timeout ends it; the poll has a margin on top. */
        if (!wait_flag(done, (long long)timeout_ms * 1000 + 200000)) {
            libusb_cancel_transfer(t);
            if (!wait_flag(done, 1000000)) {
                /* Still owned by libusb: leave it rather than free live memory. */
                return LIBUSB_ERROR_TIMEOUT;
            }
            // The cancelled transfer has been completed by now, so the buffer and transfer can be
            // freed below; the caller sees a timeout whatever the final status was.
            rc = LIBUSB_ERROR_TIMEOUT;
        } else {
            rc = transfer_code(t);
            // Copies only the bytes that arrived, so after a short reply the rest of the caller's
            // buffer keeps its old contents.
            if (rc > 0 && in) memcpy(data, buf + 8, size_t(rc));
        }
    }
    free(buf);
    libusb_free_transfer(t);
    return rc;
}

void LIBUSB_CALL nowait_done(libusb_transfer *t) {
    auto *c = static_cast<CamAccess *>(t->user_data);
    // Runs on the thread that handles USB events, while other threads may be submitting or
    // closing, so the set is changed under the lock.
    std::lock_guard<std::mutex> g(c->lock);
    c->pending.erase(t);
    /* LIBUSB_TRANSFER_FREE_BUFFER | FREE_TRANSFER: libusb frees both after this. */
}

int uvc_control_nowait(CamAccess *c, const uint8_t setup[8], const uint8_t *data, unsigned timeout_ms) {
    const uint16_t len = setup_length(setup);
    libusb_transfer *t = libusb_alloc_transfer(0);
    if (!t) return LIBUSB_ERROR_NO_MEM;
    auto *buf = static_cast<uint8_t *>(malloc(LIBUSB_CONTROL_SETUP_SIZE + len));
    if (!buf) {
        libusb_free_transfer(t);
        return LIBUSB_ERROR_NO_MEM;
    }
    memcpy(buf, setup, 8);
    // A read may pass null data, since nothing is copied in and the reply is not handed back.
    if (!(setup[0] & LIBUSB_ENDPOINT_IN) && len && data) memcpy(buf + 8, data, len);
    libusb_fill_control_transfer(t, usb(c), buf, nowait_done, c, timeout_ms);
    t->flags = LIBUSB_TRANSFER_FREE_BUFFER | LIBUSB_TRANSFER_FREE_TRANSFER;
    // Held across submit and insert. Otherwise a quick completion could erase the transfer before
    // it was inserted, leaving a freed pointer in the set for uvc_close_camera to cancel.
    std::lock_guard<std::mutex> g(c->lock);
    int rc = libusb_submit_transfer(t);
    if (rc == 0)
        c->pending.insert(t);
    else
        libusb_free_transfer(t); /* frees the buffer too */
    return rc;
}

int uvc_stream_start(CamAccess *c, int format, int width, int height, int fps, cam_frame_fn cb, void *user) {
    uvc_stream_ctrl_t ctrl;
    // The format is negotiated before the running stream is stopped, so an unsupported size or
    // rate returns with the old stream untouched.
    int rc = uvc_get_stream_ctrl_format_size(c->devh, &ctrl,
                                             format == CAM_STREAM_MJPEG ? UVC_FRAME_FORMAT_MJPEG : UVC_FRAME_FORMAT_YUYV,
                                             width, height, fps);
    if (rc < 0) {
        printf("uvc_get_stream_ctrl_format_size Error(%d)\n", rc);
        uvc_perror(uvc_error_t(rc), "get_mode");
        return rc;
    }
    uvc_stop_streaming(c->devh);
    rc = uvc_start_streaming(c->devh, &ctrl, cb, user, 0);
    if (rc < 0) uvc_perror(uvc_error_t(rc), "start_streaming");
    return rc;
}

void uvc_stream_stop(CamAccess *c) { uvc_stop_streaming(c->devh); }

void uvc_close_camera(CamAccess *c) {
    {
        std::lock_guard<std::mutex> g(c->lock);
        // Cancelling only requests the end; each transfer leaves the set later, in nowait_done.
        for (libusb_transfer *t : c->pending) libusb_cancel_transfer(t);
    }
    const long long end = now_us() + 1000000;
    for (;;) {
        {
            // The lock is held just for the test and released before the sleep, because
            // nowait_done needs it to empty the set. The whole wait is limited to one second.
            std::lock_guard<std::mutex> g(c->lock);
            if (c->pending.empty()) break;
        }
        if (now_us() >= end) break;
        usleep(100);
    }
    // Handle, device reference and context go in the reverse order of opening, as each depends on
    // the next.
    uvc_close(c->devh);
    uvc_unref_device(c->dev);
    uvc_exit(c->ctx);
    delete c;
}

// Filled by position, so the order must match the members of CamAccessOps.
const CamAccessOps kUvcOps = {uvc_open_camera, uvc_usb_handle,  uvc_driver_active, uvc_detach_driver,
                              uvc_claim,       uvc_control,     uvc_control_nowait, uvc_stream_start,
                              uvc_stream_stop, uvc_close_camera};

}  // namespace

const CamAccessOps *cam_uvc_ops(void) { return &kUvcOps; }
