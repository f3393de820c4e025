/* Paper and sensor state: the paper-state mapping, the sensor bit-field
 * decoder, the paper, sensor and device status exports and the paper-state
 * check run before a batch.
 *
 *   paper_status_code, decode_sensor_bits, decode_sensor_state
 *   QSS_GetPaperStatus, QSS_GetFSensorStatus, QSS_GetBSensorStatus, QSS_GetDevStatus
 *   check_paper_ready */
#include <string.h>

#include "camera/cam_internal.h"
#include "qss_internal.h"

namespace {

/* PAPER_STATUS by raw value + 80 (raw -80..10). */
struct PaperTable {
    // Raw -80 sits at index 0 and raw 10 at index 90, which makes 91 slots.
    int16_t code[91];
    constexpr PaperTable() : code() {
        // Every slot starts as unsupported, so raw values -79 to -1, which have no meaning of
        // their own here, give that code.
        for (auto &c : code) c = QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
        code[0] = QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
        const int16_t known[11] = {-200, 200, -199, -198, -197, -196, -195, -194, -193, -192, -191};
        // Raw 0 to 10 land at index 80 to 90: raw 1 gives 200, raw 5 gives -196 and raw 7 gives
        // -194.
        for (int i = 0; i <= 10; ++i) code[80 + i] = known[i];
    }
};
constexpr PaperTable kPaperTable;

}  // namespace

/* Reads a status word; the backend status when the read fails. */
int read_status(int idx, int *value) {
    *value = 0;
    SANE_Word w = 0;
    // An option the backend lacks has index 0, and reading that would hit option 0. Callers
    // therefore check op_index first where the option may be missing.
    SANE_Status st = read_option_word(op_index[idx], &w);
    if (st != SANE_STATUS_GOOD) return (int)st;
    *value = w;
    return 0;
}

/* Raw paper state, or the failing read's status as the value. */
int raw_paper_state(void) {
    int v = 0;
    int st = read_status(OPTION_IDX_PSTATUS, &v);
    return st ? st : v;
}

namespace {

int sensor_value(int idx, const char *reader) {
    int v = 0;
    int st = read_status(idx, &v);
    // A failed read is turned negative, so sensor_status can tell it from a reading of 0 or more.
    if (st) v = -st;
    QSS_LOG("[@%d] %s val:%d\n", __LINE__, reader, v);
    return v;
}

/* Camera away mark: set at load, cleared by a reported insertion. */
int g_camera_away = 1;

}  // namespace

int paper_status_code(int raw) {
    // The range check keeps the index within 0 to 90; anything outside it counts as unsupported.
    if (raw < -80 || raw > 10) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    return kPaperTable.code[raw + 80];
}

// Turns the sensor word into one of the states in the table, or -1 when no row fits. S1 (bit 8)
// and S5 (bit 3) are on when their bit is set; S2, S3, S4 and S7 (bits 7, 4, 6 and 5) are on when
// theirs is clear. So 0x1F0 has only S1 on and gives state 0.
int decode_sensor_bits(int bits) {
    const int s1 = (bits >> 8) & 1 ? 1 : 0;
    const int s2 = (bits >> 7) & 1 ? 0 : 1;
    const int s3 = (bits >> 4) & 1 ? 0 : 1;
    const int s4 = (bits >> 6) & 1 ? 0 : 1;
    const int s7 = (bits >> 5) & 1 ? 0 : 1;
    const int s5 = (bits >> 3) & 1 ? 1 : 0;
    QSS_LOG("GetSensorStatus\nS1\tS2\tS3\tS4\tS7\n%02x\t%02x\t%02x\t%02x\t%02x\t\n", s1, s2, s3, s4, s7);
    struct Row {
        int s1, s2, s3, s4, s7;  /* -1: not part of the condition */
        int s5;                  /* tested only by the row that names it */
        int state;
        const char *name;
    };
    // The first matching row wins, so the order matters. The S5 row stands sixth: 0x1F8 still
    // gives state 0 although S5 is on, but 0x1D8 gives 7, where 0x1D0 without S5 gives 6.
    static const Row rows[] = {
        {1, 0, 0, 0, 0, -1, 0, "SST_ONLY_S1"},
        {0, 1, 0, 0, 0, -1, 1, "SST_ONLY_S2"},
        {1, 0, 1, 1, 1, -1, 5, "SST_S1_S3_S4_S7"},
        {1, 1, 1, 1, 1, -1, 9, "SST_ALL_ON"},
        {0, 0, 0, 0, 0, -1, 10, "SST_ALL_OFF"},
        {-1, -1, -1, -1, -1, 1, 7, "SST_S5_ON"},
        {1, 0, 0, 0, 1, -1, 6, "SST_S1_S7 (Card Mode)"},
        {1, 1, 0, 0, 1, -1, 8, "SST_S1_S2_S7 (Card Mode)"},
        {1, 1, 0, 0, 0, -1, 11, "SST_S1_S2"},
        {1, 0, 1, 0, 1, -1, 12, "SST_S1_S3_S7"},
        {1, 0, 0, 1, 1, -1, 13, "SST_S1_S4_S7"},
        {1, 1, 1, 0, 1, -1, 14, "SST_S1_S2_S3_S7"},
        {1, 1, 0, 1, 1, -1, 15, "SST_S1_S2_S4_S7"},
    };
    auto match = [](int want, int have) { return want < 0 || want == have; };
    for (const auto &r : rows) {
        if (match(r.s1, s1) && match(r.s2, s2) && match(r.s3, s3) && match(r.s4, s4) && match(r.s7, s7) &&
            match(r.s5, s5)) {
            QSS_LOG("[@%d] %s ==> %s\n", __LINE__, "decode_sensor_state", r.name);
            return r.state;
        }
    }
    QSS_LOG("[@%d] %s ==> SST_ERROR!!!!!!!!!\n", __LINE__, "decode_sensor_state");
    return -1;
}

int decode_sensor_state(void) {
    fetch_options_if_needed();
    // Starts at 0, a word that matches no row: S1 is off and the four inverted sensors read as on,
    // so it decodes to -1.
    SANE_Word w = 0;
    read_option_word(op_index[OPTION_IDX_SSTATUS], &w);
    return decode_sensor_bits(w);
}

extern "C" QSS_API int QSS_GetPaperStatus(int *paperStatus) {
    int dummy;
    // Lets the code below write the status without testing the pointer each time. A null argument
    // is rejected only after the guard, so a guard error takes precedence.
    int *out = paperStatus ? paperStatus : &dummy;
    *out = -1;
    int rc = qss_guard_open();
    if (rc) return rc;
    if (!paperStatus) return QVXSS_ERRCODE_INVALID_PARAM;
    // During an automatic batch the answer is given without asking the backend for an option.
    if (g_qss.autoscan_batch.load()) {
        *out = 8;
        return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    }
    fetch_options_if_needed();
    if (!op_index[OPTION_IDX_PSTATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    QSS_LOG("Call %s() \n", "QSS_GetPaperStatus");
    *out = 0;
    int v = raw_paper_state();
    int result;
    // Without the quirk the raw state goes out unchanged and the result is 0, or -1 and a failure
    // code when it is negative. With it, the raw state is refined by the decoded sensors, and the
    // answer is mostly in the return value.
    if (!g_qss.sensor_quirk) {
        if (v < 0) {
            *out = -1;
            result = QVXSS_ERRCODE_FAIL;
        } else {
            *out = v;
            result = 0;
        }
    } else {
        int d = decode_sensor_state();
        if (v == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
        // No paper by the raw state, yet state 1 means S2 alone is on, which is reported as 402.
        // Here *out stays 0.
        if (v == 0) return d == 1 ? 402 : 400;
        if (v == 1) {
            *out = 1;
            // These states have S1 on and S2 off; those in the next line have both on together
            // with at least one of S3, S4 and S7. State 11, S1 and S2 with none of those three,
            // has a code of its own.
            if (d == 0 || d == 5 || d == 6 || d == 12 || d == 13) return 401;
            if (d == 8 || d == 9 || d == 14 || d == 15) return 403;
            if (d == 11) return -397;
            *out = 0;
            result = 0;
        } else if (v == 5) {
            result = *out = QVXSS_ERRCODE_PAPER_STATUS_JAM;
        } else if (v == 7) {
            result = *out = QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
        } else {
            result = *out = v;
        }
    }
    QSS_LOG("Call %s() Paper_Status=%d, ret=%d\n", "QSS_GetPaperStatus", *out, result);
    return result;
}

static int sensor_status(int idx, const char *fn, int paper_code) {
    int rc = qss_guard_open();
    if (rc) return rc;
    QSS_LOG("Call %s() \n", fn);
    fetch_options_if_needed();
    int raw = raw_paper_state();
    // An open cover or an I/O error is reported ahead of the sensor, so neither is taken for a
    // plain reading.
    if (raw == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
    if (raw == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    if (!op_index[idx]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    int v = sensor_value(idx, fn);
    if (v < 0) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    // A reading of 0 gives 400 for either sensor; any other gives the caller's code, 401 for the
    // front export and 402 for the back one.
    return v == 0 ? 400 : paper_code;
}

extern "C" QSS_API int QSS_GetFSensorStatus(void) { return sensor_status(OPTION_IDX_FSTATUS, "QSS_GetFSensorStatus", 401); }
extern "C" QSS_API int QSS_GetBSensorStatus(void) { return sensor_status(OPTION_IDX_BSTATUS, "QSS_GetBSensorStatus", 402); }

extern "C" QSS_API int QSS_GetDevStatus(void) {
    int rc = qss_guard_open();
    if (rc) return rc;
    if (g_qss.autoscan_batch.load()) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    fetch_options_if_needed();
    if (!op_index[OPTION_IDX_DEVICE_STATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    int v = 0;
    int st = read_status(OPTION_IDX_DEVICE_STATUS, &v);
    QSS_LOG("[@%d] %s val:%d, sane_ret=%d\n", __LINE__, "QSS_GetDevStatus", v, st);
    // A failed read returns the SANE status in place of the device's value, and both share one
    // return value. The version queries pass this result on as their own.
    return st ? st : v;
}

int check_paper_ready(void) {
    if (g_qss.camera_type) {
        int s = camera_sensor_state();
        // A camera state below 2 is returned as it is and sets the away mark again, so the next
        // insertion is reported afresh.
        if (s < 2) {
            g_camera_away = 1;
            return s;
        }
        // Only the first state of 2 or more after the mark was set gives READY; later ones return
        // the state itself. The states 1, 2, 2 return 1, READY, 2.
        if (g_camera_away) {
            g_camera_away = 0;
            return QVXSS_ERRCODE_PAPER_STATUS_READY;
        }
        return s;
    }
    fetch_options_if_needed();
    /* A backend without a paper status reads option 0 otherwise. */
    if (!op_index[OPTION_IDX_PSTATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    int v = 0;
    int st = read_status(OPTION_IDX_PSTATUS, &v);
    if (st) return st;
    return paper_status_code(v);
}
