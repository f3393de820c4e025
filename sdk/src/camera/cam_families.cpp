/* Camera control: the USB control forms, the register family (selectors 1-3)
 * and the five-byte command family, the model table and the qvx_* exports.
 *
 *   camera_request, camera_register_write, camera_register_poll   command family
 *   camera_still_capture                                           still request
 *   qvx_attach_device, qvx_get_revision, qvx_* light/beeper/sensor exports */
#include <string.h>
#include <time.h>

#include <libusb.h>

#include "camera/cam_internal.h"
#include "qss_internal.h"

// Translates lamp, beeper and sensor operations into USB control transfers for two camera
// families. Callers reach an operation by its slot in the CAMERA_OPS table of the open device's
// record, either directly or through a qvx_* export that first checks handle and record. The
// register family reads and writes single registers in several transfers, the command family
// exchanges five-byte messages; both end in control(), which uses the device in g_cam. It also
// stores each transfer's result per thread, and retry loops consult that through
// camera_not_answering to give up early.
CameraState g_cam;

namespace {

/* SET_CUR has no limit of its own on the device side; one second here, so a
 * stalled camera cannot hang the caller. */
constexpr unsigned kSetCurMs = 1000, kGetMs = 100, kStillMs = 1000;

/* Code of the last control transfer of this thread. */
thread_local int t_last_rc = 0;

int control(uint8_t type, uint8_t req, int selector, uint16_t index, uint8_t *data, uint16_t len, unsigned ms) {
    if (!g_cam.ops || !g_cam.cam) return -1;
    // The selector belongs in the high byte of the value field, and the fields go out low byte
    // first: five bytes to selector 2 make the setup 21 01 00 02 00 04 05 00.
    const uint16_t value = uint16_t(selector << 8);
    const uint8_t setup[8] = {type, req, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8),
                              uint8_t(len), uint8_t(len >> 8)};
    int rc = g_cam.ops->control(g_cam.cam, setup, data, ms);
    t_last_rc = rc;
    if (rc < 0) QSS_LOG("camera control %02x/%02x sel %d failed(%d)\n", type, req, selector, rc);
    return rc;
}

int get_len(int sel) {
    uint8_t n[2];
    // GET_LEN of the USB video class, sent ahead of set_cur and get_cur; both ignore its result,
    // so a failure here does not stop the transfer that follows.
    return control(0xA1, 0x85, sel, 0x0400, n, 2, kGetMs);
}
int set_cur_raw(int sel, const uint8_t *d, uint16_t n) {
    uint8_t buf[16];
    // The local buffer holds 16 bytes, so n must not exceed that.
    memcpy(buf, d, n);
    return control(0x21, 0x01, sel, 0x0400, buf, n, kSetCurMs);
}
int set_cur(int sel, std::initializer_list<uint8_t> d) {
    uint8_t buf[16];
    uint16_t n = 0;
    for (uint8_t b : d) buf[n++] = b;
    get_len(sel);
    // A short transfer counts as a failure, since control returns the number of bytes moved.
    return set_cur_raw(sel, buf, n) == n ? 0 : -1;
}
int get_cur(int sel, uint8_t *d, uint16_t n) {
    get_len(sel);
    return control(0xA1, 0x81, sel, 0x0400, d, n, kGetMs) == n ? 0 : -1;
}

/* ---- register family ---- */
int reg_read(int r) {
    uint8_t v = 0;
    // 02 on selector 1 opens a read, selector 2 takes the address low byte first (0x183 goes as 83
    // 01) and then yields the value.
    if (set_cur(1, {0x02}) || set_cur(2, {uint8_t(r), uint8_t(r >> 8)}) || get_cur(2, &v, 1)) {
        // Selector 1 is put back to 01 after a failure too, unless the camera is silent and
        // another transfer would just cost one more timeout.
        if (!camera_not_answering()) set_cur(1, {0x01});
        return -1;
    }
    set_cur(1, {0x01});
    return v;
}
void reg_write(int r, int x) {
    set_cur(1, {0x03});
    // Address and value go in one message: writing 0x02 to 0x183 sends 83 01 02.
    set_cur(3, {uint8_t(r), uint8_t(r >> 8), uint8_t(x)});
    set_cur(1, {0x01});
}
/* Read-modify-write; an unreadable register is left alone (nothing sent). */
int reg_bits(int r, int set, int clear, bool only_if_set) {
    int v = reg_read(r);
    if (v < 0) return 0;
    if (only_if_set && !(v & clear)) return 0;
    // Other bits survive: with 0x02 in 0x183, switching infrared on writes 0x02 | 0x04 = 0x06, so
    // white stays lit.
    reg_write(r, (v | set) & ~clear);
    return 0;
}
void command_init(void);

int r_white_on(void *) { return reg_bits(0x183, 0x02, 0, false); }
int r_white_off(void *) {
    int v = reg_read(0x183);
    // Writes only if the white bit is set, so a register that holds just the infrared bit is left
    // alone.
    if (v >= 0 && (v & 0x02)) reg_write(0x183, 0); /* infrared goes off with it */
    return 0;
}
int r_ir_on(void *) { return reg_bits(0x183, 0x04, 0, false); }
int r_ir_off(void *) { return reg_bits(0x183, 0, 0x04, true); }
int r_uv_on(void *) { return reg_bits(0x180, 0x40, 0, false); }
int r_uv_off(void *) { return reg_bits(0x180, 0, 0x40, true); }
int r_beep_on(void *) { return reg_bits(0x180, 0x08, 0, false); }
int r_beep_off(void *) { return reg_bits(0x180, 0, 0x08, false); }
int r_sensor_enable(void *) {
    set_cur_raw(2, (const uint8_t[]){0x81, 0x01}, 2);
    set_cur_raw(3, (const uint8_t[]){0x81, 0x01, 0x7F}, 3);
    return 0;
}
int spare(void *) { return 0; }
int r_sensor_status(void *) {
    int v = reg_read(0x184);
    if (v < 0) return 0;
    bool b0 = v & 1, b2 = v & 4;
    // Bit 0 counts 2 and bit 2 counts 1, so 0x05 gives 3, 0x01 gives 2 and 0x04 gives 1, the same
    // coding as c_sensor_status. An unreadable register reports 0.
    return b0 && b2 ? 3 : b0 ? 2 : b2 ? 1 : 0;
}
int both_init(void *) {
    command_init();
    return 0;
}

/* ---- command family ---- */
int send5(std::initializer_list<uint8_t> d) { return set_cur(2, d); }
int answer5(uint8_t a[5]) { return get_cur(2, a, 5); }

// Sends a command and reads the reply, up to six times, until the first reply byte is F1. Returns
// -1 when the tries run out.
int acknowledged(uint8_t c, uint8_t a) {
    for (int i = 0; i < 6; ++i) {
        uint8_t ans[5] = {};
        if (send5({c, a, 0, 0, 0}) == 0 && answer5(ans) == 0 && ans[0] == 0xF1) return 0;
        /* A camera that does not answer at all is not asked five more times. */
        if (camera_not_answering()) break;
    }
    return -1;
}
int light_bit(uint8_t bit, bool on) {
    uint8_t r[5] = {};
    // Reads the current bits first, so only the wanted one changes: 0x08 with bit 0x40 becomes
    // 0x48 when switched on. If the read fails nothing is written.
    if (send5({0x01, 0x07, 0x00, 0x00, 0x0A}) || answer5(r)) return -1;
    return send5({0x03, uint8_t(on ? (r[1] | bit) : (r[1] & ~bit)), 0x00, 0x00, 0x0A});
}
int c_white_on(void *) { return acknowledged(0xF1, 0x01); }
int c_white_off(void *) { return acknowledged(0xF1, 0x00); }
int c_ir_on(void *) { return acknowledged(0xF2, 0x01); }
int c_ir_off(void *) {
    // Sent once without reading an acknowledgement, and the result is 0 even if the transfer
    // fails.
    send5({0xF2, 0x00, 0, 0, 0});
    return 0;
}
int c_uv_on(void *) { return light_bit(0x40, true); }
int c_uv_off(void *) { return light_bit(0x40, false); }
int c_beep_on(void *) { return acknowledged(0xF3, 0x01); }
int c_beep_off(void *) { return acknowledged(0xF3, 0x00); }
int c_sensor_enable(void *) {
    send5({0xF6, 0x00, 0, 0, 0});
    return 0;
}
int c_spare(void *) {
    send5({0xF6, 0x01, 0, 0, 0});
    return 0;
}
int c_sensor_status(void *) {
    uint8_t a[5] = {}, b[5] = {};
    send5({0xF0, 0xF1, 0, 0, 0});
    answer5(a);
    send5({0xF0, 0xF2, 0, 0, 0});
    answer5(b);
    // Both replies start zeroed, so a question without an answer adds 0; a[1] = 1 with b[1] = 0
    // gives 2.
    return (a[1] & 1) * 2 + (b[1] & 1);
}

void command_init(void) {
    for (uint32_t w : {0x350A0000u, 0x350B0010u, 0x35030003u}) camera_register_write(w);
}

// The position is the contract: the exports and direct calls such as op[3], op[5] and op[10] use
// fixed indexes, so both tables must keep the same order.
const CAMERA_OPS kRegisterOps = {{r_white_on, r_white_off, r_ir_on, r_ir_off, r_uv_on, r_uv_off, r_beep_on,
                                  r_beep_off, r_sensor_enable, spare, r_sensor_status, both_init}};
const CAMERA_OPS kCommandOps = {{c_white_on, c_white_off, c_ir_on, c_ir_off, c_uv_on, c_uv_off, c_beep_on,
                                 c_beep_off, c_sensor_enable, c_spare, c_sensor_status, both_init}};

const char kMaker[] = "Quorvex";
// The number after the table pointer is the flag that other code compares with 1 to choose the
// register path, so it has to agree with the table in the same row.
const CAMERA_DEVICE kModels[6] = {
    {"SC155", kMaker, QVX_VID_QUORVEX, 0x1505, &kRegisterOps, 1, 2048, 1536, 2},
    {"SC156", kMaker, QVX_VID_QUORVEX, 0x1506, &kRegisterOps, 1, 2048, 1536, 2},
    {"SC150", kMaker, QVX_VID_QUORVEX, 0x1501, &kRegisterOps, 1, 2048, 1536, 2},
    {"SC157", kMaker, QVX_VID_QUORVEX, 0x1507, &kRegisterOps, 1, 2048, 1536, 2},
    {"SC1A0", kMaker, QVX_VID_QUORVEX, 0x1A00, &kCommandOps, 0, 2592, 1944, 10},
    {"SC1A1", kMaker, QVX_VID_QUORVEX, 0x1A01, &kCommandOps, 0, 2592, 1944, 10},
};

}  // namespace

// The stored code is per thread, so this speaks only for the caller's own last transfer. A stall
// is still an answer and gives false.
bool camera_not_answering(void) { return t_last_rc == LIBUSB_ERROR_TIMEOUT || t_last_rc == LIBUSB_ERROR_NO_DEVICE; }

const CAMERA_DEVICE *camera_model(int product_id) {
    const CAMERA_DEVICE *m = nullptr;
    for (const CAMERA_DEVICE &e : kModels)
        if (e.product_id == product_id) m = &e;
    return m;
}

bool camera_handle_known(void *handle, const CAMERA_DEVICE *dev) {
    /* A record of another model would send the other family's bytes. */
    return handle && dev && g_cam.cam && g_cam.rec && handle == g_cam.usb &&
           (dev->ops == &kRegisterOps || dev->ops == &kCommandOps) && dev->product_id == g_cam.rec->product_id;
}

// The low byte is the command and the high byte its argument: 498 is 0x1F2 and sends F2 01, 241 is
// 0x0F1 and sends F1 00.
int camera_request(int request) { return acknowledged(uint8_t(request & 0xFF), uint8_t(request >> 8)); }

int camera_register_write(uint32_t w) {
    const unsigned reg = w >> 16, val = w & 0xFFFF;
    // Address first, then value, each low byte first: 0x34010020 sends 00 01 34 00 00 and then 02
    // 20 00 00 00. The result is 0 either way, so callers ask camera_not_answering.
    send5({0x00, uint8_t(reg), uint8_t(reg >> 8), 0x00, 0x00});
    send5({0x02, uint8_t(val), uint8_t(val >> 8), 0x00, 0x00});
    return 0;
}

int camera_register_poll(uint32_t w, int expected) {
    const unsigned reg = w >> 16;
    uint8_t a[5] = {};
    send5({0x00, uint8_t(reg), uint8_t(reg >> 8), 0x00, 0x00});
    if (answer5(a)) return 1;
    // Only the low byte of expected is compared. A missing answer and a different value both give
    // 1, which makes the caller poll again.
    return a[1] != uint8_t(expected) ? 1 : 0;
}

int camera_still_capture(void *) {
    if (!g_cam.ops || !g_cam.cam) return 1;
    static const uint8_t probe[11] = {0x01, 0x01, 0x01, 0x00, 0x00, 0x9B, 0x00, 0x00, 0x00, 0x00, 0x00};
    static const uint8_t commit[11] = {0x01, 0x01, 0x01, 0x00, 0x00, 0x9B, 0x00, 0xF4, 0x0B, 0x00, 0x00};
    static const uint8_t trigger[1] = {0x01};
    // Still-image probe, read back, commit and trigger of the USB video class, addressed to
    // interface 1. The order matters because the trigger acts on the committed settings.
    struct Step {
        uint8_t type, req;
        int sel;
        const uint8_t *data;
        uint16_t len;
    } steps[] = {{0x21, 0x01, 3, probe, 11}, {0xA1, 0x81, 3, nullptr, 11}, {0x21, 0x01, 4, commit, 11},
                 {0x21, 0x01, 5, trigger, 1}};
    for (const Step &s : steps) {
        const uint8_t setup[8] = {s.type, s.req, 0, uint8_t(s.sel), 1, 0, uint8_t(s.len), 0};
        // Submitted without waiting, so the result says nothing about success; the picture is
        // awaited through the frame callback. The read-back passes no buffer, so its reply is
        // dropped.
        g_cam.ops->control_nowait(g_cam.cam, setup, s.data, kStillMs);
    }
    return 1;
}

int camera_sensor_state(void) {
    if (!g_cam.cam || !g_cam.rec) return 0;
    return g_cam.rec->ops->op[10](g_cam.usb);
}

// Each export checks handle and record before it touches the table, and returns 0 whatever the
// operation itself reported.
#define QVX_CAMERA_EXPORT(name, slot)                                                   \
    extern "C" QSS_API int name(void *h, CAMERA_DEVICE *dev) {                          \
        if (!camera_handle_known(h, dev)) return QVXSS_ERRCODE_INVALID_PARAM;           \
        dev->ops->op[slot](h);                                                          \
        return 0;                                                                       \
    }
QVX_CAMERA_EXPORT(qvx_wled_open, 0)
QVX_CAMERA_EXPORT(qvx_wled_close, 1)
QVX_CAMERA_EXPORT(qvx_ir_open, 2)
QVX_CAMERA_EXPORT(qvx_ir_close, 3)
QVX_CAMERA_EXPORT(qvx_uv_open, 4)
QVX_CAMERA_EXPORT(qvx_uv_close, 5)
QVX_CAMERA_EXPORT(qvx_buzzer_open, 6)
QVX_CAMERA_EXPORT(qvx_buzzer_close, 7)
QVX_CAMERA_EXPORT(qvx_sensor_enable, 8)
QVX_CAMERA_EXPORT(qvx_init_scanner, 11)
#undef QVX_CAMERA_EXPORT

extern "C" QSS_API int qvx_get_sensor_status(void *h, CAMERA_DEVICE *dev) {
    if (!camera_handle_known(h, dev)) return QVXSS_ERRCODE_INVALID_PARAM;
    return dev->ops->op[10](h);
}

extern "C" QSS_API void qvx_attach_device(void *, int, int productId, CAMERA_DEVICE *out) {
    if (!out) return;
    // Copies the row, so the caller owns its record; for an unknown product out keeps its previous
    // contents.
    if (const CAMERA_DEVICE *m = camera_model(productId)) *out = *m;
}

extern "C" QSS_API void qvx_get_revision(QVX_REVISION *record) {
    if (!record) return;
    qss_copy(record->first, sizeof record->first, "1.0.5.13703");
    qss_copy(record->second, sizeof record->second, "1.76.1.21294");
}
