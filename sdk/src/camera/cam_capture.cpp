/* Camera open and close, the stream restart, capture naming and the frame
 * callback that turns stream frames into picture files.
 *
 *   open_camera_device, close_camera_device, detach_kernel_drivers
 *   camera_restart_stream        stream with the frame size of the settings
 *   name_secure_scan_files       prepares one capture, writes /tmp/secure_path.txt
 *   camera_frame_callback        saves the requested frames, posts the semaphore
 *   camera_capture_wait          bounded wait for the post */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <libusb.h>

#include "batch/qss_batch.h"
#include "camera/cam_internal.h"
#include "qss_internal.h"
#include "zuvedezo.h"

namespace {

bool register_family(void) { return g_cam.rec && g_cam.rec->flag == 1; }
int product(void) { return g_cam.rec ? g_cam.rec->product_id : 0; }

void post(void) {
    // The count restarts before the waiter wakes, so frames of this capture are not carried into
    // the next one.
    g_cam.counter = 0;
    if (g_cam.sem_ok.load()) sem_post(&g_cam.sem);
}

bool save_yuyv(const uvc_frame_t *f, const char *path) {
    IL_FRAME_HOLDER holder{0, static_cast<const uint8_t *>(f->data)};
    IL_FRAME_INFO info{};
    info.frame = &holder;
    info.targetType = IL_TYPE_RGB24;
    info.width = int32_t(f->width);
    info.height = int32_t(f->height);
    info.xdpi = info.ydpi = 400;
    info.byteOrder = IL_YUV_YUYV;
    info.matrix = IL_YUV_BT709;
    IL_FRAME_RESULT res{};
    if (IL_ImageFromFrame(&info, &res) != 0) return false;
    uint32_t opts[2] = {1, 100};
    // The image is freed before rc is judged, so a failed save does not leak it.
    int rc = IL_Save(path, IL_FORMAT_JPEG, opts, res.image, nullptr, nullptr);
    IL_FreeImage(res.image);
    return rc == 0;
}

/* JFIF density 420 dpi, only where the frame really starts with a JFIF APP0. */
void patch_density(uint8_t *d, size_t n) {
    // 18 bytes is the least that covers d[17], the last byte patched below; comparing five bytes
    // includes the terminating zero of the JFIF tag.
    if (n < 18 || d[0] != 0xFF || d[1] != 0xD8 || d[2] != 0xFF || d[3] != 0xE0 || memcmp(d + 6, "JFIF", 5) != 0)
        return;
    // 0x01A4 is 420, high byte first, written once for the horizontal and once for the vertical
    // density. The unit byte at d[13] stays as the camera sent it.
    d[14] = 0x01;
    d[15] = 0xA4;
    d[16] = 0x01;
    d[17] = 0xA4;
}

void write_mjpeg(uvc_frame_t *f, const char *path) {
    auto *d = static_cast<uint8_t *>(f->data);
    patch_density(d, f->data_bytes);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t off = 0;
    // write may take only part of the buffer, so the loop advances by what was accepted and
    // retries when a signal interrupts it.
    while (off < f->data_bytes) {
        ssize_t w = write(fd, d + off, f->data_bytes - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += size_t(w);
    }
    close(fd);
}

}  // namespace

int detach_kernel_drivers(void *) {
    int rc = 0;
    for (int iface = 0; iface < 2; ++iface) {
        // Only 1 means a kernel driver holds the interface; 0 and negative error codes are passed
        // over. A failed detach does not stop the loop, and rc keeps the result of the last
        // attempt.
        if (g_cam.ops->kernel_driver_active(g_cam.cam, iface) == 1) {
            rc = g_cam.ops->detach_kernel_driver(g_cam.cam, iface);
            if (rc < 0) {
                printf("Detach kernel driver interface(%d) failed(%d)\n", iface, rc);
                QSS_LOG("Detach kernel driver interface(%d) failed", iface);
            }
        }
    }
    return rc;
}

int open_camera_device(int vendor_id, int product_id) {
    /* A failed earlier try left nothing behind (the record and the context
     * are freed before the next one). */
    close_camera_device();
    g_cam.ops = cam_select_ops();
    CamAccess *cam = nullptr;
    int rc = g_cam.ops->open(vendor_id, product_id, &cam);
    if (rc != 0) return rc;
    g_cam.cam = cam;
    g_cam.usb = g_cam.ops->usb_handle(cam);
    detach_kernel_drivers(g_cam.usb);
    int claim = g_cam.ops->claim_interface(cam, 0);
    if (claim < 0) printf("libusb_claim_interface failed(0x%x)\n", claim);
    // The record is created even after a failed claim; close_camera_device below then frees it
    // together with the device.
    g_cam.rec = new CAMERA_DEVICE{};
    qvx_attach_device(nullptr, vendor_id, product_id, g_cam.rec);
    if (claim < 0) close_camera_device();
    return claim < 0 ? claim : 0;
}

void close_camera_device(void) {
    if (!g_cam.cam) {
        delete g_cam.rec;
        g_cam.rec = nullptr;
        return;
    }
    // The stream stops before the record is deleted, because the frame callback reads g_cam.rec
    // through product().
    g_cam.ops->stream_stop(g_cam.cam);
    printf("stop streaming\n");
    g_cam.streaming = 0;
    g_cam.ops->close(g_cam.cam);
    printf("Device closed\nUVC exited\n");
    g_cam.cam = nullptr;
    g_cam.usb = nullptr;
    delete g_cam.rec;
    g_cam.rec = nullptr;
}

void camera_restart_stream(void) {
    if (!g_cam.cam || !g_cam.rec) return;
    const int w = g_scan.cam_width, h = g_scan.cam_height;
    int format, fps;
    if (!register_family()) {
        format = CAM_STREAM_MJPEG;
        fps = 10;
    } else {
        // The comma expression reads the sensor state up to three times and leaves early once a
        // transfer has timed out or lost the device.
        for (int i = 0; i < 3 && (g_cam.rec->ops->op[10](g_cam.usb), !camera_not_answering()); ++i) {
        }
        format = CAM_STREAM_YUYV;
        fps = w == 1600 ? 6 : 2;
    }
    g_cam.ops->stream_stop(g_cam.cam);
    g_cam.streaming = 0;
    g_cam.frame_ready = 0;
    g_cam.frame_seen = 0;
    g_cam.width = w;
    g_cam.height = h;
    g_cam.fps = fps;
    printf("start streaming\n");
    // frame_seen travels as the user pointer; the callback sets it on the first large JPEG-like
    // frame, and the command family waits on it below.
    if (g_cam.ops->stream_start(g_cam.cam, format, w, h, fps, camera_frame_callback, &g_cam.frame_seen) != 0) return;
    g_cam.streaming = 1;
    if (!register_family()) {
        /* First frame within 5 s, or the registers go to a camera that is not there. */
        for (int i = 0; i < 500 && !g_cam.frame_seen.load(); ++i) usleep(10000);
        g_cam.frame_ready = 1;
        // The high half of each word is a register and the low half its value: 0x34010020 writes
        // 0x0020 to register 0x3401.
        static const uint32_t kWords[13] = {0x32120000, 0x34060001, 0x34000006, 0x34010020, 0x34020004,
                                            0x34030080, 0x34040005, 0x34050076, 0x350A0000, 0x350B0010,
                                            0x35030003, 0x32120010, 0x321200A0};
        /* A camera that stopped answering is not sent the rest. */
        for (uint32_t w32 : kWords)
            if (camera_register_write(w32), camera_not_answering()) break;
        // Reads register 0x3503 until it answers 3, at most 31 times with 100 ms between, so the
        // wait is about 3 s plus the transfers.
        for (int i = 0; i < 31 && !camera_not_answering() && camera_register_poll(0x35030000, 3) != 0; ++i)
            usleep(100000);
    }
    g_scan.thumbnail = 0;
    if (g_scan.barcode_flag) g_scan.photo = 0;
    const int pid = product();
    // This is the number of the frame at which the callback ends a capture at the latest: frame 2
    // is white, 3 infrared, 4 ultraviolet. Other products keep the value already there.
    if (pid == 0x1506) g_cam.capture_count = g_scan.capture_ir ? 3 : 2;
    if (pid == 0x1507) g_cam.capture_count = g_scan.capture_uv ? 4 : g_scan.capture_ir ? 3 : 2;
}

int write_secure_path(const char *file, const char *path) {
    // O_TRUNC is left out on purpose of order: the file may only be emptied after the ownership
    // and link checks below have passed.
    int fd = open(file, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    /* Others read this file: never write through a link or into someone
     * else's file. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    // The mode given to open is narrowed by the umask and ignored for an existing file, so it is
    // set again for the other readers.
    fchmod(fd, 0644);
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    std::string line = std::string(path) + "\n";
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok ? 0 : -1;
}

int name_secure_scan_files(int *out) {
    if (out) *out = 0;
    g_qss.scanning = 1;
    g_scan.xfer_format = 2;
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    reset_page_state();
    static const char *const kForms[3] = {"%s/%s-%04d.jpg", "%s/%s-%04d_ir.jpg", "%s/%s-%04d_uv.jpg"};
    // All three names share one stamp and index; index 7 gives endings -0007.jpg, -0007_ir.jpg and
    // -0007_uv.jpg. They are filled whether or not that light is used.
    for (int i = 0; i < 3; ++i)
        snprintf(g_cam.path[i], sizeof g_cam.path[i], kForms[i], g_scan.savepath, stamp, g_scan.filename_beginindex);
    g_batch.page_number = 1;
    QSS_LOG("secure_path: %s\n", g_cam.path[0]);
    if (write_secure_path("/tmp/secure_path.txt", g_cam.path[0]) != 0)
        QSS_LOG("secure_path: /tmp/secure_path.txt not written\n");
    // The counter is cleared before taking opens the gate, so the first frame let through counts
    // as 1.
    g_cam.counter = 0;
    g_cam.taking = 1;
    return 0;
}

void camera_frame_callback(uvc_frame_t *f, void *user) {
    auto *seen = static_cast<std::atomic<int> *>(user);
    const auto *d = static_cast<const uint8_t *>(f->data);
    // D8 is the second byte of the JPEG start marker. This test sits ahead of the taking check, so
    // the stream start can be noticed without a capture.
    if (f->data_bytes > 10000 && d[1] == 0xD8 && seen) seen->store(1);
    if (!g_cam.taking.load()) return;
    const int n = ++g_cam.counter;
    if (f->frame_format == UVC_FRAME_FORMAT_YUYV) {
        if (n > 4) return;
        /* A short frame would be read past its end. */
        if (f->data_bytes < size_t(f->width) * f->height * 2) return;
        const int pid = product();
        // Frame 1 is dropped. Frame 2 goes to the white path, 3 to infrared and 4 to ultraviolet,
        // the last two only if that light is selected; otherwise which is -1 and nothing is saved.
        int which = n == 2 ? 0 : n == 3 && g_scan.capture_ir ? 1 : n == 4 && g_scan.capture_uv ? 2 : -1;
        if (which >= 0) {
            if (!save_yuyv(f, g_cam.path[which])) {
                post();
                return;
            }
            // The last picture a model delivers ends the capture at once: white for 0x1505,
            // infrared for 0x1506, ultraviolet wherever it was saved.
            if ((which == 0 && pid == 0x1505) || (which == 1 && (pid == 0x1505 || pid == 0x1506)) || which == 2) {
                post();
                return;
            }
        }
        // Covers the remaining cases: 0x1507 with infrared but no ultraviolet has a count of 3, so
        // frame 3 is saved above and posted here.
        if (n >= g_cam.capture_count.load()) post();
        return;
    }
    if (f->frame_format == UVC_FRAME_FORMAT_MJPEG) {
        // The first two frames after the start of a capture are skipped, so the third is the
        // earliest one written.
        if (n <= 2 || f->data_bytes < 2 || d[1] != 0xD8) return;
        const int k = g_cam.kind.load();
        write_mjpeg(f, g_cam.path[k == 1 ? 1 : k == 2 ? 2 : 0]);
        post();
    }
}

void camera_sem_create(void) {
    if (sem_init(&g_cam.sem, 0, 0) == 0) {
        g_cam.sem_ok = 1;
    } else {
        printf("(t=%d)[%s][%s](%d)Cb create semaphore fail\n", (int)time(nullptr), "QVX_SCANSDK", "QSS_Scan", __LINE__);
    }
}

void camera_sem_destroy(void) {
    // The exchange lets only one caller see 1, so a second call does not destroy the semaphore
    // again.
    if (g_cam.sem_ok.exchange(0)) sem_destroy(&g_cam.sem);
}

int camera_capture_wait(void) {
    name_secure_scan_files(nullptr);
    const int fps = g_cam.fps > 0 ? g_cam.fps : 1;
    // Allows two frames more than needed, with a floor of 5 s: a count of 4 at 2 fps gives 6 *
    // 1000 / 2 = 3000 ms, raised to 5000.
    long long ms = (long long)(g_cam.capture_count.load() + 2) * 1000 / fps;
    if (ms < 5000) ms = 5000;
    int rc = 0;
    if (g_cam.sem_ok.load()) {
        timespec until;
        // sem_timedwait expects an absolute CLOCK_REALTIME time, and nanoseconds of a full second
        // or more would be rejected, hence the carry below.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += (ms % 1000) * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        // The deadline is absolute, so retrying after a signal does not lengthen the wait.
        while ((rc = sem_timedwait(&g_cam.sem, &until)) != 0 && errno == EINTR) {
        }
        if (rc != 0) QSS_LOG("camera capture: no picture within %lld ms\n", ms);
    }
    camera_capture_end();
    return rc == 0 ? 0 : QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
}

void camera_capture_end(void) {
    g_cam.taking = 0;
    g_cam.counter = 0;
    g_qss.scanning = 0;
}
