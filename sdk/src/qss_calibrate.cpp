/* Calibration of the open scanner and the shading steps of captured frames.
 *
 *   QSS_DoCalibration            presses the backend's "calibrate" button
 *   shading_folder               where the shading files live
 *   secure_shading_data_create   gain file of one light from a white frame
 *   secure_shading_data_apply    corrects a frame in place */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "batch/il_slots.h"
#include "batch/qss_batch.h"
#include "camera/cam_internal.h"
#include "qss_calibrate.h"
#include "qss_internal.h"

namespace {

/* The scan-running flag: batches and the auto-scan leave the device alone. */
bool set_running(int value) {
    pthread_mutex_lock(&g_qss.running_lock);
    // Claiming the device works only while the flag is 0; releasing it succeeds regardless. Test
    // and set share one lock, so two callers can't both claim it.
    bool ok = value == 0 || g_batch.running.load() == 0;
    if (ok) g_batch.running = value;
    pthread_mutex_unlock(&g_qss.running_lock);
    return ok;
}

// A light other than 1 or 2 counts as 0. Light 1 gets -1.0 and 215, lights 0 and 2 get -0.01 and
// 240. The result points into req.file, so req must outlive it.
IL_SHADING_PARAM shading_param(const ShadingRequest &req) {
    int light = (req.light == 1 || req.light == 2) ? req.light : 0;
    return {28, req.file.c_str(), light == 1 ? -1.0f : -0.01f, light == 1 ? 215.0f : 240.0f, 3, light};
}

/* Logs the request with `lines` (frame, file, light) and reads the captured
 * frame (JPEG); 0, or the read's error. */
int open_shading_frame(const char *fn, const char *const lines[3], const char *frame, const ShadingRequest &req,
                       IL_IMAGE *img) {
    char line[128];
    // The format is built in two steps: "%%s" becomes "%s", and "Source file (%s)" is inserted
    // after the prefix. The three texts must therefore carry one conversion each, %s, %s and %d in
    // that order, to fit the arguments below.
    snprintf(line, sizeof line, "[%%s][%%s][%%d] %s\n", lines[0]);
    QSS_LOG(line, "QVX_SCANSDK", fn, __LINE__, frame);
    snprintf(line, sizeof line, "[%%s][%%s][%%d] %s\n", lines[1]);
    QSS_LOG(line, "QVX_SCANSDK", fn, __LINE__, req.file.c_str());
    snprintf(line, sizeof line, "[%%s][%%s][%%d] %s\n", lines[2]);
    QSS_LOG(line, "QVX_SCANSDK", fn, __LINE__, req.light);
    int fmt = IL_FORMAT_JPEG;
    *img = nullptr;
    int rc = IL_ReadImage(img, frame, &fmt, 1, 7, 0, nullptr, nullptr);
    if (rc == 0 && *img) {
        QSS_LOG("[%s][%s][%d]IL_ReadImage ilResult:%d\n", "QVX_SCANSDK", fn, __LINE__, rc);
        return 0;
    }
    // An image that came along with an error is released here, so the caller has something to free
    // only after a 0.
    if (*img) IL_FreeImage(*img);
    *img = nullptr;
    QSS_LOG("[%s][%s][%d]IL_ReadImage %s Error!!\n", "QVX_SCANSDK", fn, __LINE__, frame);
    // A read that reports 0 but yields no image becomes IL_ERR_FAIL; callers can rely on 0 meaning
    // a usable image.
    return rc != 0 ? rc : IL_ERR_FAIL;
}

}  // namespace

std::string shading_folder(void) {
    if (g_scan.shadingpath[0]) {
        // "/data/shade" becomes "/data/shade/", because callers append the bare file name. If the
        // setting already ends in a slash, the doubled one is harmless in a path.
        std::string f = std::string(g_scan.shadingpath) + "/";
        QSS_LOG("Use user shading path (%s)\n", f.c_str());
        return f;
    }
    // GetSaneDir writes up to 1024 bytes, so the buffer must not be smaller. Its path already ends
    // in a slash.
    char dir[1024] = {0};
    GetSaneDir(dir, 0);
    QSS_LOG("Use default shading path (%s)\n", dir);
    return dir;
}

int secure_shading_data_create(const char *frame, const ShadingRequest &req) {
    static const char *const kLines[3] = {"Source file (%s)", "save shading path (%s)", "save shading type (%d)"};
    IL_IMAGE img = nullptr;
    /* Without a frame there is nothing to make the gains from. */
    int rc = open_shading_frame(__func__, kLines, frame, req, &img);
    if (rc != 0) return rc;
    auto create = ilslot::get<ilslot::ShadingCreateFn>(ilslot::kShadingCreate);
    IL_SHADING_PARAM param = shading_param(req);
    // The library function is looked up at run time; if it is absent the result is IL_ERR_VERSION.
    rc = create ? create(img, &param) : IL_ERR_VERSION;
    IL_FreeImage(img);
    // The frame goes even when making the gains failed. It stays on disk only if it could not be
    // read, as that returns earlier.
    unlink(frame);
    QSS_LOG("Remove source file:%s\n", frame);
    QSS_LOG("IL_ShadingDataCreateEx enRet(%d)\n", rc);
    return rc;
}

int secure_shading_data_apply(const char *frame, const ShadingRequest &req) {
    static const char *const kLines[3] = {"source file (%s)", "Apply shading file(%s)", "Apply shading type(%d)"};
    IL_IMAGE img = nullptr;
    int rc = open_shading_frame(__func__, kLines, frame, req, &img);
    if (rc != 0) return rc;
    auto apply = ilslot::get<ilslot::ShadingApplyFn>(ilslot::kShadingApply);
    IL_SHADING_PARAM param = shading_param(req);
    IL_IMAGE fixed = nullptr;
    rc = apply ? apply(img, &fixed, &param) : IL_ERR_VERSION;
    QSS_LOG("[%s][%s][%d]IL_ShadingDataApplyEx enRet:%d\n", "QVX_SCANSDK", __func__, __LINE__, rc);
    uint32_t opts[2] = {1, 100};
    // The corrected image counts only when the library reports 0 and delivers one; otherwise the
    // image as read is the one saved.
    IL_IMAGE keep = (rc == 0 && fixed) ? fixed : img;
    QSS_LOG(keep == fixed ? "[%s][%s][%d] enRet(%d) save applyed file\n" : "[%s][%s][%d] enRet(%d) save soure file\n",
            "QVX_SCANSDK", __func__, __LINE__, rc);
    /* Into a new file first: a failed save leaves the frame as it was. */
    std::string tmp = make_temp_beside_file(frame);
    if (!tmp.empty() && IL_Save(tmp.c_str(), IL_FORMAT_JPEG, opts, keep, nullptr, nullptr) == 0)
        publish_file(tmp, frame, true);
    else if (!tmp.empty())
        unlink(tmp.c_str());
    // Freed whatever rc says, since the library may hand back an image together with an error.
    if (fixed) IL_FreeImage(fixed);
    IL_FreeImage(img);
    QSS_LOG("[%s][%s][%d] IL_ShadingDataApplyEx enRet(%d)\n", "QVX_SCANSDK", __func__, __LINE__, rc);
    return rc;
}

extern "C" QSS_API int QSS_DoCalibration(void) {
    int rc = qss_guard_open();
    if (rc) return rc;
    /* The paper state is read through the option table: fetch it first. */
    if (!g_qss.camera_type) fetch_options_if_needed();
    // With sensor_quirk the paper sensors are consulted first, and an open cover, an I/O error or
    // one of two sensor codes refuses the calibration before the device is claimed.
    if (g_qss.sensor_quirk) {
        int raw = raw_paper_state();
        if (raw == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
        if (raw == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
        int d = decode_sensor_state();
        if (d == 0 || d == 10) return 400;
    }
    QSS_LOG("Call %s() \n", "QSS_DoCalibration");
    // Camera devices calibrate through captured frames, the others through one SANE option. Both
    // paths make their checks before claiming the running flag, so those early returns have
    // nothing to release.
    if (g_qss.camera_type) {
        if (!g_cam.streaming.load()) {
            QSS_LOG("[%s][%s][%d] streaming off\n", "QVX_SCANSDK", __func__, __LINE__);
            return QVXSS_ERRCODE_NO_SCAN_PARAM;
        }
        if (!set_running(1)) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
        QSS_LOG("[%s][%s][%d] Call QSS_Secure_Calibrate()\n", "QVX_SCANSDK", __func__, __LINE__);
        int result = QSS_Secure_Calibrate();
        QSS_LOG("[%s][%s][%d] Call QSS_Secure_Calibrate ret(%d)\n", "QVX_SCANSDK", __func__, __LINE__, result);
        // Must follow each successful claim; a flag left set would make later calibrations answer
        // that a scan is running.
        set_running(0);
        QSS_LOG("After Call %s(), ret=%d \n", "QSS_DoCalibration", result);
        return result;
    }
    if (!op_index[OPTION_IDX_CALIBRATE]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    if (!set_running(1)) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    // A SANE button option carries no value, hence the null pointer.
    int result = sane_control_option(g_qss.sane, op_index[OPTION_IDX_CALIBRATE], SANE_ACTION_SET_VALUE, nullptr, nullptr);
    set_running(0);
    QSS_LOG("After Call %s(), ret=%d \n", "QSS_DoCalibration", result);
    // Only vtm_group devices have the cover status translated; otherwise the SANE status is
    // returned unchanged.
    if (g_qss.vtm_group && result == SANE_STATUS_COVER_OPEN) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
    return result;
}

namespace {

/* One calibration capture: lights already set; the frame becomes the gain
 * file of its light and is deleted. */
constexpr int kNoPicture = -0x7FFF0000;

// kind selects both the frame path and the light of the request. kNoPicture means that the capture
// itself failed; a library error comes back as its own code, so the caller can tell the two apart.
int calibrate_light(int kind, const char *file) {
    g_cam.kind = kind;
    if (camera_capture_wait()) return kNoPicture;
    std::string folder = shading_folder();
    ShadingRequest req{kind, folder + file};
    int rc = secure_shading_data_create(g_cam.path[kind], req);
    QSS_LOG("[%s][%s][%d] Save calibration data to %s\n", "QVX_SCANSDK", "QSS_Secure_Calibrate", __LINE__,
            req.file.c_str());
    return rc;
}

/* A lost picture also switches the lights off; a refused request leaves them. */
int calibrate_failed(bool lights = false) {
    // Ends the capture before the semaphore made by QSS_Secure_Calibrate is destroyed. Callers
    // return this function's value directly, so each failed step ends as an I/O error.
    camera_capture_end();
    if (lights)
        for (int slot : {1, 3, 5}) g_cam.rec->ops->op[slot](g_cam.usb);
    camera_sem_destroy();
    return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
}

}  // namespace

extern "C" QSS_API int QSS_Secure_Calibrate(void) {
    int rc = qss_guard_open();
    if (rc) return rc;
    QSS_LOG("Call %s()\n", "QSS_Secure_Calibrate");
    g_qss.batch_status = 0;
    // Puts the auto_scan thread back into its idle loop, so it does not start a batch between the
    // captures. Nothing here turns it on again.
    g_scan.autoscan = 0;
    if (!g_cam.rec || !g_cam.streaming.load()) return QVXSS_ERRCODE_NO_SCAN_PARAM;
    int result = -85;
    camera_sem_create();
    // From camera_sem_create on, a return has to go through calibrate_failed or the normal end, as
    // both destroy the semaphore.
    if (camera_request(497)) return calibrate_failed();
    // Only a lost picture stops the sequence. A library error is kept in result and the next light
    // is still taken.
    if ((result = calibrate_light(0, "ShadingG.SHD")) == kNoPicture) return calibrate_failed(true);
    // The || sends the second request only if the first was accepted.
    if (camera_request(498) || camera_request(241)) return calibrate_failed();
    if ((result = calibrate_light(1, "ShadingIR.SHD")) == kNoPicture) return calibrate_failed(true);
    // Product 0x1A00 skips the third light and goes from the second straight to the closing
    // requests.
    if (g_cam.rec->product_id != 0x1A00) {
        if (camera_request(241) || g_cam.rec->ops->op[4](g_cam.usb)) return calibrate_failed();
        if ((result = calibrate_light(2, "ShadingUV.SHD")) == kNoPicture) return calibrate_failed(true);
    }
    if (camera_request(499)) return calibrate_failed();
    usleep(70000);
    if (camera_request(243) || camera_request(241)) return calibrate_failed();
    camera_coloured_lights_off(true, g_cam.rec->product_id != 0x1A00);
    camera_sem_destroy();
    QSS_LOG("[%s][%s][%d] ret_scan(%d)\n", "QVX_SCANSDK", "QSS_Secure_Calibrate", __LINE__, g_qss.batch_status.load());
    return result;
}
