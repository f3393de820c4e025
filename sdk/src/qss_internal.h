/* Scan SDK internals shared by every source of libqvxscansdk: the process-wide
 * SDK state, the scan settings (ScanSettings), the backend option table
 * (op_index), the device table, and the helpers its sources share (log, option
 * access, text helpers, paper state). Nothing here is exported. */
#ifndef QSS_INTERNAL_H
#define QSS_INTERNAL_H

#include <pthread.h>
#include <sane/sane.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "QVX_SCANSDK.h"

/* ---- Log ---------------------------------------------------------------- */

/* The SDK's only log function: level 0 nothing, 1 stdout, 2 stderr, >=3 syslog
 * ("QVX_SCANSDK"); a line is cut to 2047 characters; nothing is added to it. */
/* sdk_debug_log and read_debug_level are exported (QVX_SCANSDK.h); the level
 * file is honoured only when owned by root or by us. */
int read_debug_level_file(const char *path);

/* Log at the current level; "(t=%d)[%s][%s](%d)" prefix helper. */
#define QSS_LOG(...) sdk_debug_log(g_qss.debug_level.load(std::memory_order_relaxed), __VA_ARGS__)
#define QSS_LOG_T(fmt, ...)                                                                                \
    QSS_LOG("(t=%d)[%s][%s](%d):" fmt, (int)time(nullptr), "QVX_SCANSDK", __func__, __LINE__, ##__VA_ARGS__)

/* ---- Device table (SCAN_INFO_EX layout) --------------------------------- */

struct DeviceEntry {
    char device_name[128];
    char scanner_name[128];
    char serial[16];
    int32_t vendor_id;
    int32_t product_id;
    int32_t camera_type;
};
static_assert(sizeof(DeviceEntry) == 284, "device entry layout");
static_assert(sizeof(SCAN_INFO_EX) == 284 && sizeof(SCAN_INFO) == 256 && sizeof(SERIAL_INFO) == 512,
              "exported record sizes");
static_assert(sizeof(CB_INFO) == 1036, "CB_INFO layout");

extern DeviceEntry g_devices[QSS_MAX_DEVICES];

/* Supported-id table (get_device_id_list.db). */
struct SupportedId {
    char backend[15];
    char model[10];
    int32_t product_id;
};
extern std::vector<SupportedId> g_supported_ids;

/* Device names by serial number (device_mapping.ini). */
struct MappingSlot {
    char section[10];
    char serial[32];
    int assigned;
};
/* A device table with its id list and mapping state; the single-device
 * interface and the multi-device family each have one. */
struct DeviceTable {
    DeviceEntry *entries;          /* QSS_MAX_DEVICES */
    std::vector<SupportedId> *ids;
    MappingSlot *slots;            /* two */
    bool *serial_named;            /* QSS_MAX_DEVICES */
    const char *vendor_word;       /* model text "<word> <model> scanner"; null: the vendor's name */
};
int device_table_read_ids(DeviceTable &t);   /* 0 or -100 */
int device_table_list(DeviceTable &t);       /* 0 or -100 */
void device_table_map(DeviceTable &t);
/* A table's named entries into the exported records (others cleared); the
 * multi-device family also clears the ids of empty entries. */
void copy_device_list(const DeviceEntry *table, SCAN_INFO *devices);
void copy_device_list_ex(const DeviceEntry *table, SCAN_INFO_EX *devices, bool clear_ids);
/* Models of the terminal lists 1 and 3 (by a code in the name). */
bool name_in_model_list(const char *name, int list);
/* One SANE session for both interfaces: sane_init at the first holder,
 * sane_exit when the last lets go. */
void qss_sane_acquire(void);
void qss_sane_release(void);

int qvx_get_device_id_list(void);          /* 0 or -100 */
int qvx_get_device_id_list_from(const char *path); /* same, for a given file */
int qvx_get_device_list(void);             /* 0 or -100 */
void qvx_mapping_device(void);
int GetSaneDir(char *buffer, int clear);
int is_camera_product(int product_id);

/* ---- Backend options (op_index) ----------------------------------------- */

enum OptionIdx {
    OPTION_IDX_RESOLUTION = 0, OPTION_IDX_MODE, OPTION_IDX_SOURCE, OPTION_IDX_TL_X, OPTION_IDX_TL_Y,
    OPTION_IDX_BR_X, OPTION_IDX_BR_Y, OPTION_IDX_BRIGHTNESS, OPTION_IDX_CONTRAST, OPTION_IDX_OVERSCAN,
    OPTION_IDX_MANUAL_EJECT, OPTION_IDX_PAPER_SIZE, OPTION_IDX_FSTATUS, OPTION_IDX_BSTATUS,
    OPTION_IDX_CSTATUS, OPTION_IDX_DSTATUS, OPTION_IDX_PSTATUS, OPTION_IDX_FWVER,
    OPTION_IDX_FWD_EJECT_SPEED, OPTION_IDX_BWD_EJECT_SPEED, OPTION_IDX_PAPER_FEEDING_SPEED,
    OPTION_IDX_LED_STATUS, OPTION_IDX_SSTATUS, OPTION_IDX_SKEW_STATUS, OPTION_IDX_CALIBRATE,
    OPTION_IDX_DOUBLE_FEED, OPTION_IDX_FEEDER_MODE, OPTION_IDX_LONGPAPER, OPTION_IDX_LENGTH_CONTROL,
    OPTION_IDX_MANUAL_FEED, OPTION_IDX_FEED_TIMEOUT, OPTION_IDX_FIT_TO_PAGE, OPTION_IDX_LANDSCAPE,
    OPTION_IDX_THRESHOLD, OPTION_IDX_AUTOMATIC_THRESHOLD, OPTION_IDX_HALFTONE_PATTERN,
    OPTION_IDX_AUTOSEPARATION, OPTION_IDX_WHITE_LEVEL, OPTION_IDX_NOISE_REDUCTION,
    OPTION_IDX_IMAGE_EMPHASIS, OPTION_IDX_GAMMA_TABLE, OPTION_IDX_RED_GAMMA_TABLE,
    OPTION_IDX_GREEN_GAMMA_TABLE, OPTION_IDX_BLUE_GAMMA_TABLE, OPTION_IDX_LAMP_COLOR, OPTION_IDX_INVERSE,
    OPTION_IDX_MIRROR, OPTION_IDX_JPEG, OPTION_IDX_POWER_SAVE_TIME, OPTION_IDX_DROPOUTCOLOR,
    OPTION_IDX_AUTO_DESKEW, OPTION_IDX_AUTO_CROP, OPTION_IDX_SWSKIP, OPTION_IDX_CALIBRATED,
    OPTION_IDX_BUTTON_STATUS, OPTION_IDX_DEVICE_STATUS, OPTION_IDX_DEFAULT_MAP, OPTION_IDX_TOP_OFFSET,
    OPTION_IDX_THUMBNAIL, OPTION_IDX_BEVER, OPTION_IDX_CHECK_UPDATE_FW, OPTION_IDX_UPDATING_FW,
    OPTION_IDX_COUNTER_TYPE, OPTION_IDX_DEF_SCANNER_COUNTER, OPTION_IDX_SCANNER_COUNTER,
    OPTION_IDX_CLEAN_COUNTER, OPTION_IDX_UDID, OPTION_IDX_SCANNER_SN, OPTION_IDX_DOUBLE_FEED_IMAGE_OUT,
    OPTION_IDX_CANCEL_SCAN, OPTION_IDX_AUTO_EJECT_PAPER, OPTION_IDX_SCAN_COUNT, OPTION_IDX_SCAN_STATUS,
    OPTION_IDX_SKIP_IP,
    OPTION_IDX_COUNT
};
static_assert(OPTION_IDX_COUNT == 74, "option table size");

extern const char *const kOptionNames[OPTION_IDX_COUNT];
extern int op_index[OPTION_IDX_COUNT];
extern int g_options_fetched;
extern double g_max_area_x_inch, g_max_area_y_inch;
extern int g_brightness_offset, g_contrast_offset;
/* The SDK wrote brightness/contrast to the backend: the next fetch keeps the
 * offsets it had instead of reading back its own values. */
void note_offsets_written(void);
void forget_offsets_written(void); /* a new session reads them afresh */

int fetch_options(void);                       /* 0, -88 no device, 4 no option count */
int fetch_options_if_needed(void);             /* fetch once per opened device */
int device_max_resolution(void);               /* highest dpi the open device offers; 0 unknown */
void clear_options(void);                      /* on close */
void apply_option_value(SANE_Handle h, int option, void *value);
void apply_option_text(SANE_Handle h, int option, const char *text);
/* Reads an option into a buffer of the option's own size; SANE status. Text
 * options come back as a NUL-terminated string in `text`. */
SANE_Status read_option_word(int option, SANE_Word *value);
SANE_Status read_option_text(int option, std::string &text);
/* The same on a given device. */
SANE_Status read_option_word_on(SANE_Handle h, int option, SANE_Word *value);
SANE_Status read_option_text_on(SANE_Handle h, int option, std::string &text);

/* The version JSON (QSS_VERSION_JSON) into the buffer, no NUL; its length. */
int write_version_json(char *buffer, int bufferSize, const std::string &fwver, const std::string &bever);

/* Text helpers. */
void json_escape_text(const char *input, std::string &output);
void json_escape_append(const char *input, std::string &output); /* same, no log */
/* One "key":value member onto a JSON object text; a comma before it unless first. */
void json_put_text(std::string &out, const char *key, const char *value, bool first = false);
void json_put_num(std::string &out, const char *key, long value);
void json_put_bool(std::string &out, const char *key, int value);
/* Registers the SDK with the image library (version 1.112); its result. */
int qss_register_image_library(void);
void qss_unregister_image_library(void);
int split_mrz_name(const char *field, int start, int end, char *surname, char *given);

/* ---- Scan settings (ScanSettings) --------------------------------------- */

struct ScanSettings {
    char savepath[1024];
    char filename_format[1024];
    char separator;                 /* '-' or '_' */
    int32_t counter_width;
    int32_t filename_beginindex;
    char shadingpath[1024];
    char source[16];
    int32_t flatbed;
    int32_t req_resolution;
    int32_t scan_resolution;        /* the copy QSS_GetProperty reads; kept */
    int32_t scan_resolution_work;   /* the reset copy */
    char mode[8];
    int32_t lineart, lineart2;
    char paper_size[20];
    char paper_size_req[32];        /* remembered for the post-lock step */
    int32_t landscape;
    int32_t brightness, contrast;   /* after the backend offsets */
    int32_t brightness_req, contrast_req; /* as requested */
    float gamma;
    int32_t quality;
    int32_t quality_given;          /* the last settings named a quality */
    int32_t pdf_quality;
    int32_t imagefmt;
    char imagefmt_text[10];
    int32_t swdeskew, swcrop, deskewbycontent;
    int32_t thumbnail;
    int32_t borderfill;
    int32_t remove_blankpage, remove_blankpage_used;
    int32_t remove_punchhole, autoenhance, autodensity, remove_background, character_enhancement,
        redtypedoc_enhancement, autocolordetect;
    int32_t rotate, autorotate, manual_rotate_front, manual_rotate_back;
    int32_t image_fit_paper_size;
    int32_t split, reorder_type;
    int32_t multifeed, double_feed_image_out;
    int32_t scan_count;
    int32_t power_save_time;
    int32_t jpegxfer, xfer_format;
    int32_t skip_ip;                /* kept */
    std::atomic<int32_t> autoscan, paperdetectfreq, buttoncheck;
    char dropoutcolor[16];
    int32_t multi_thread;
    char lang[64];
    int32_t recognize_type;         /* kept */
    int32_t barcode_flag, mrz_flag; /* kept */
    char recognize_lang[1024];      /* kept */
    int32_t barcode_list[10];       /* kept */
    int32_t barcode_count;          /* kept */
    int32_t barcode_class = -1;     /* kept, -1 at load */
    int32_t td2, photo;             /* kept */
    int32_t beep[4];                /* kept */
    int32_t beep_set;
    int32_t capture_white, capture_ir, capture_uv; /* kept */
    int32_t cam_width = 2048, cam_height = 1536; /* kept */
    int32_t resizedpi;              /* kept */
    int32_t vtm_barcode_mode;       /* kept */
    int32_t feeder_single;          /* "feeder-mode" was "single" in this object */
};
extern ScanSettings g_single_scan;

void init_scanParam(void);

/* ---- Barcode selection --------------------------------------------------- */

extern int32_t g_barcode_sel[23];
extern int32_t g_barcode_sel_count;
void SetBarcodeType(int barcode_class);

/* ---- SDK state ------------------------------------------------------------ */

struct QssState {
    std::atomic<int> initialised{0};
    std::atomic<int> device_open{0};
    std::atomic<int> reinit{0};
    QSS_CALLBACK callback = nullptr;
    std::atomic<int> debug_level{0};
    DeviceEntry *current_device = nullptr;
    std::atomic<int> scanning{0};
    std::atomic<int> batch_status{0};
    std::atomic<int> fulltext_stop{0};
    std::atomic<int> autoscan_stop{0};
    std::atomic<int> autoscan_batch{0};   /* the auto-scan thread runs its own batch */
    int il_registered = 0;
    void *ocr_handle = nullptr;

    SANE_Handle sane = nullptr;
    int sane_inited = 0;
    int camera_type = 0;
    int vtm_group = 0, vtm2_group = 0, fastpoll_group = 0;
    int sensor_quirk = 0;
    size_t read_buffer_size = 0;

    /* Background threads of an open device; joined by close. */
    pthread_t fulltext_thread{};
    int fulltext_running = 0;
    pthread_t autoscan_thread{};
    int autoscan_running = 0;
    std::atomic<int> autoscan_threads{0};  /* auto-scan threads alive */
    pthread_t button_thread{};
    int button_running = 0;                /* started and not yet joined */
    std::atomic<int> button_alive{0};      /* its body still runs */
    std::atomic<int> ejecting{0};          /* QSS_ManualEjectPaper runs */

    int resetting = 0;              /* QSS_DeInit runs inside QSS_ResetScanner */
    int locks_created = 0;
    pthread_mutex_t running_lock;   /* one batch at a time */
    pthread_mutex_t property_lock;  /* QSS_SetProperty (tried), auto-scan batch */
    pthread_mutex_t handover_lock;  /* page work item to a starting worker */
};
extern QssState g_qss;

/* ---- Device context ------------------------------------------------------- *
 * What the batch, page pipeline, result and merge code work on: the settings,
 * the batch state and the device of one scanner. The single-device interface
 * is one context; every handle of the multi-device family is another. A
 * thread works on the context it was started in (the single device's unless
 * set). */
struct BatchState;
struct ScanConf;
struct DeviceContext {
    ScanSettings *scan;
    BatchState *batch;
    QssState *dev;
    ScanConf *conf; /* the handle, or null for the single device */
};
DeviceContext &qss_context(void);
inline QssState &qss_dev(void) { return *qss_context().dev; }
/* Sets this thread's context until the scope ends. */
class ContextScope {
public:
    explicit ContextScope(DeviceContext *ctx);
    ~ContextScope();
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

private:
    DeviceContext *saved_;
};
/* pthread_create for threads of a batch: the new thread runs in the caller's context. */
int qss_thread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg);
/* The multi-device variant of the page pipeline runs for handles. */
inline bool qss_multi_variant(void) { return qss_context().conf != nullptr; }

/* What the batch code needs of a handle (multi-device family). */
int multi_paper_code(ScanConf *c);
int multi_device_resolution(ScanConf *c);
void multi_keep_side_path(ScanConf *c, int side, const char *path);
int multi_merge_page(ScanConf *c, const char *list, char *doc, int format, CB_INFO *tmpl);
/* The backend has no paper for this handle's batch any more while it waits. */
bool multi_wait_for_paper(ScanConf *c);
/* The handle is being closed or released: its batch ends. */
bool multi_stopping(ScanConf *c);
/* A page of the handle's batch was cancelled (its file is gone). */
void multi_cancelled_page(ScanConf *c);

#define g_scan (*qss_context().scan)

/* Background work of an open device, provided by other sources of the SDK.
 * Each is optional: when one is not linked in, its thread is not started.
 * The threads end when their stop flag (g_qss.fulltext_stop / autoscan_stop)
 * is set; QSS_CloseScanner sets the flags and joins them. */
extern "C" void *do_Fulltext_Recognize_thread(void *) __attribute__((weak));
extern "C" void fulltext_queue_reset(void) __attribute__((weak));
extern "C" void *auto_scan(void *) __attribute__((weak));
extern "C" void *ButtonHandler(void *) __attribute__((weak));
/* Releases the OCR library (the recognition code); optional. */
extern "C" void ocr_library_unload(void) __attribute__((weak));

/* Stops and joins the background threads of the open device. */
void stop_background_threads(void);
/* Starts the button poll unless it runs (joins one that has ended). */
void start_button_thread(void);
/* Presses the button poll read and QSS_GetButtonStatus has not given yet. */
size_t qss_held_presses(void);
void qss_drop_held_presses(void);
/* Sleeps up to `ms` in a background thread; wakes early on
 * qss_background_wake (the callers then test their stop flags). */
void qss_background_sleep(int ms);
void qss_background_wake(void);

/* Guard results: 0 when the call may go on. */
int qss_guard_init(void);
int qss_guard_open(void);
/* True while a scan batch runs (calls that would change it answer -193). */
bool qss_batch_running(void);

/* ---- Paper and sensor state ---------------------------------------------- */

int check_paper_ready(void);
/* Status word of option `idx`: 0 and the value, or the failing read's status. */
int read_status(int idx, int *value);
/* Raw paper state, or the failing read's status as the value. */
int raw_paper_state(void);
int decode_sensor_state(void);
int decode_sensor_bits(int bits);   /* the state table over a raw bit field */
int paper_status_code(int raw);     /* PAPER_STATUS mapping */

/* SANE authorisation callback. */
void sane_authorize(SANE_String_Const resource, SANE_Char username[SANE_MAX_USERNAME_LEN],
                    SANE_Char password[SANE_MAX_PASSWORD_LEN]);

/* Bounded copy: always NUL-terminates, cuts to size - 1. */
void qss_copy(char *dst, size_t size, const char *src);

/* ---- File names (qss_files.cpp) ------------------------------------------ */

/* Offset in `path` of the leftmost of `exts` found in its last component
 * (after the last '/'), or -1; `which` (optional) gets the index found. */
long find_name_extension(const char *path, const char *const exts[], int count, int *which);
/* Nothing (file, link or folder) has this name. */
bool name_is_free(const std::string &path);
/* stem + ext for k < 2, else stem + "(k)" + ext: the k-th name of a file
 * whose first name was taken. */
std::string numbered_name(const std::string &stem, int k, const std::string &ext);
/* The first of stem, stem(2), stem(3), ... for which `taken` says no. */
template <class F>
std::string free_stem(const std::string &stem, F taken) {
    for (int k = 1; k < 10000; ++k) {
        std::string s = numbered_name(stem, k, "");
        if (!taken(s)) return s;
    }
    return stem;
}
/* Creates a new file stem + ext, or under the first free numbered name; an
 * existing file or link is never opened. With `also_free`, a name is taken
 * only when the same name with that extension is free too (a document made
 * from the file later). The descriptor, or -1; `path` gets the name used. */
int create_new_file(const std::string &stem, const std::string &ext, std::string &path,
                    const char *also_free = nullptr);
/* An empty temporary file beside `target` (exclusive); its name, or "". */
std::string make_temp_beside_file(const std::string &target);
/* Puts the complete file `temp` under `target`. Only with `may_replace` does
 * it take the place of an existing file; otherwise an existing target makes
 * it fail. `temp` is gone afterwards; 0 or -1. */
int publish_file(const std::string &temp, const std::string &target, bool may_replace);
/* Moves `from` to `to` unless something has that name; `from` stays where it
 * was when the move fails. 0 or -1. */
int move_file_no_replace(const std::string &from, const std::string &to);

#endif
