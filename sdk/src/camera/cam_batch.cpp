/* Camera branch of QSS_Scan: one picture (register family) or up to three
 * under white, infrared and ultraviolet light (command family), each corrected
 * with its shading file and run through the page pipeline, then the beeps.
 *
 *   camera_scan_batch, camera_lights_off, camera_coloured_lights_off, camera_beep */
#include <time.h>
#include <unistd.h>

#include "batch/qss_batch.h"
#include "camera/cam_internal.h"
#include "qss_calibrate.h"
#include "qss_internal.h"

namespace {

// Runs one capture batch on the open camera, from claiming the running flag to releasing it. The
// register family makes one still request and one wait; the command family switches lamps, waits
// and processes once per light. In both, camera_capture_wait blocks until the frame callback has
// saved a picture. That picture has to be processed before the next wait, because each wait
// renames all three entries of g_cam.path. Errors leave through fail_batch, a normal end returns
// g_qss.batch_status.
void sleep_ms(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Takes the same lock under which camera_scan_batch tests and sets the flag, so a change cannot
// fall between that test and set.
void running(int v) {
    pthread_mutex_lock(&qss_dev().running_lock);
    g_batch.running = v;
    pthread_mutex_unlock(&qss_dev().running_lock);
}

/* The lights go off and the flags are cleared whatever ended the batch. */
int fail_batch(int code) {
    // Clears g_cam.taking first, so later frames return early in the callback instead of reaching
    // the semaphore destroyed below.
    camera_capture_end();
    camera_lights_off(g_cam.usb, g_cam.rec);
    camera_sem_destroy();
    running(0);
    return code;
}

int beep(int ms) {
    // camera_request sends the low byte as command and the high byte as argument: 499 is 0x1F3, so
    // F3 01 starts the tone, and 243 is 0x0F3, so F3 00 ends it.
    if (camera_request(499)) return -1;
    sleep_ms(ms);
    if (camera_request(243)) return -1;
    return 0;
}

int beep_pattern(int count, int ms) {
    for (int i = 0; i < count; ++i) {
        if (beep(ms)) return -1;
        sleep_ms(70);
    }
    return 0;
}

int beeps(void) {
    const bool failed = g_scan.barcode_flag > 0 || g_scan.mrz_flag > 0;
    if (!g_scan.beep_set) return beep(70);
    // A first entry of -1 means one 70 ms beep, followed by the second count and duration pair if
    // either flag is above 0.
    if (g_scan.beep[0] == -1) {
        if (beep(70)) return -1;
        return failed ? beep_pattern(g_scan.beep[2], g_scan.beep[3]) : 0;
    }
    if (failed) return beep_pattern(g_scan.beep[2], g_scan.beep[3]);
    return beep_pattern(g_scan.beep[0], g_scan.beep[1]);
}

int shade_and_process(int which, const char *file, int light) {
    std::string folder = shading_folder();
    ShadingRequest req{light, folder + file};
    QSS_LOG("file:(%s) apply shading data (%s)\n", g_cam.path[which], req.file.c_str());
    secure_shading_data_apply(g_cam.path[which], req);
    return image_processing_worker(g_cam.path[which], 1);
}

}  // namespace

int camera_lights_off(void *h, CAMERA_DEVICE *dev) {
    int rc = 0;
    // Each close overwrites rc, so the caller sees the result of the last lamp handled.
    if (g_scan.capture_white) rc = qvx_wled_close(h, dev);
    if (g_scan.capture_ir) rc = qvx_ir_close(h, dev);
    if (g_scan.capture_uv) rc = qvx_uv_close(h, dev);
    return rc;
}

void camera_coloured_lights_off(bool ir, bool uv) {
    if (ir) g_cam.rec->ops->op[3](g_cam.usb);
    if (uv) g_cam.rec->ops->op[5](g_cam.usb);
}

int camera_beep(void *h, CAMERA_DEVICE *dev) {
    qvx_buzzer_open(h, dev);
    sleep_ms(80);
    return qvx_buzzer_close(h, dev);
}

int camera_scan_batch(void) {
    QSS_LOG("[%s][%d] Secure Scanner\n", "QSS_Scan", __LINE__);
    if (g_scan.autoscan.load() && !g_qss.autoscan_batch.load()) return QVXSS_ERRCODE_INVALID_PARAM;
    if (!g_cam.rec || !g_cam.streaming.load()) return QVXSS_ERRCODE_NO_SCAN_PARAM;
    pthread_mutex_lock(&qss_dev().running_lock);
    // Test and set share one lock hold, so of two simultaneous callers just one starts a batch.
    if (g_batch.running.load()) {
        pthread_mutex_unlock(&qss_dev().running_lock);
        return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    }
    g_batch.running = 1;
    pthread_mutex_unlock(&qss_dev().running_lock);
    g_qss.batch_status = 0;
    camera_sem_create();
    const int pid = g_cam.rec->product_id;
    if (g_cam.rec->flag == 1) {
        camera_still_capture(g_cam.usb);
        if (camera_capture_wait()) return fail_batch(QVXSS_ERRCODE_SANE_STATUS_IO_ERROR);
        image_processing_worker(g_cam.path[0], 1);
        if (pid == 0x1507) {
            camera_beep(g_cam.usb, g_cam.rec);
            camera_lights_off(g_cam.usb, g_cam.rec);
        }
    } else {
        const int fail = QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
        if (g_scan.capture_white && camera_request(497)) return fail_batch(fail);
        if (pid == 0x1A00) g_scan.capture_uv = 0;
        // The callback picks the output path from kind, so it is set before the wait that lets
        // frames through.
        g_cam.kind = 0;
        if (camera_capture_wait()) return fail_batch(fail);
        shade_and_process(0, "ShadingG.SHD", 0);
        if (g_scan.capture_ir) {
            g_cam.kind = 1;
            // Infrared goes on (498 is F2 01) before white goes off (241 is F1 00).
            if (camera_request(498) || camera_request(241)) return fail_batch(fail);
            if (camera_capture_wait()) return fail_batch(fail);
            shade_and_process(1, "ShadingIR.SHD", 1);
        }
        if (g_scan.capture_uv) {
            g_cam.kind = 2;
            if (camera_request(241) || g_cam.rec->ops->op[4](g_cam.usb)) return fail_batch(fail);
            if (camera_capture_wait()) return fail_batch(fail);
            shade_and_process(2, "ShadingUV.SHD", 2);
        }
        if (beeps() || camera_request(241)) return fail_batch(fail);
        camera_coloured_lights_off(g_scan.capture_ir, g_scan.capture_uv);
    }
    camera_sem_destroy();
    running(0);
    return g_qss.batch_status.load();
}
