/* Scan settings: their defaults (init_scanParam), QSS_SetProperty over the
 * property JSON (scanner, camera and recognition keys) and QSS_GetProperty.
 *
 *   init_scanParam
 *   QSS_SetProperty   apply_scanner_key, apply_camera_key, apply_recognition_key
 *   QSS_GetProperty */
#include <json-c/json.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/qss_batch.h"
#include "camera/cam_internal.h"
#include "qss_internal.h"
#include "results/barcode_results.h"
#include "zuvedezo.h"

ScanSettings g_single_scan;

namespace {

/* Not a key result: the member was applied (or ignored). */
constexpr int kApplied = 0;

void register_image_library() {
    int rc = qss_register_image_library();
    if (rc != 0)
        QSS_LOG("IL_Register Error!!\n");
    else
        QSS_LOG("IL_Register ilResult:%d\n", rc);
}

// Tells whether the open device offers the option. It is meaningful once fetch_options has filled
// op_index; before that it answers false.
bool has(int idx) { return op_index[idx] != 0; }

/* Sets an option from a word; fixed-point options take the value as a number. */
void set_word(int idx, int value) {
    // Shapes the value to the option's descriptor before apply_option_value passes it on. Nothing
    // is reported to the caller: without a SANE handle, as on a camera, the call does nothing, and
    // an option the backend lacks is only logged.
    int opt = op_index[idx];
    if (!g_qss.sane) return;
    if (opt == 0) {
        /* The backend lacks it: option 0 is the option count and is never written. */
        QSS_LOG("%s: setting of option --%s failed (%s)\n", "", kOptionNames[idx], sane_strstatus(SANE_STATUS_INVAL));
        return;
    }
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, opt);
    // A fixed-point option wants the number scaled by 65536, so 1 is sent as 65536. A boolean
    // option gets SANE_TRUE for whatever is not 0.
    SANE_Word w = (d && d->type == SANE_TYPE_FIXED) ? SANE_FIX(value) : value;
    if (d && d->type == SANE_TYPE_BOOL) w = value ? SANE_TRUE : SANE_FALSE;
    // One word cannot stand for a text, and an option smaller than a word does not match the
    // buffer built here, so both are refused.
    if (d && (d->type == SANE_TYPE_STRING || d->size < (SANE_Int)sizeof(SANE_Word))) {
        QSS_LOG("%s: setting of option --%s failed (%s)\n", "", kOptionNames[idx], sane_strstatus(SANE_STATUS_INVAL));
        return;
    }
    // The backend reads d->size bytes, so a larger option needs a buffer of that size. An option
    // of 16 bytes gets four words: the value first, then three zeros.
    if (d && d->size > (SANE_Int)sizeof(SANE_Word)) {
        std::vector<SANE_Word> v((size_t)d->size / sizeof(SANE_Word), 0);
        v[0] = w;
        apply_option_value(g_qss.sane, opt, v.data());
        return;
    }
    apply_option_value(g_qss.sane, opt, &w);
}

// Sends a text to a string option exactly as given, so "auto" is not taken as a request for
// automatic mode here. An option of another type goes through the parser in apply_option_text.
void set_text(int idx, const char *text) {
    int opt = op_index[idx];
    if (!g_qss.sane) return;
    if (opt == 0) {
        QSS_LOG("%s: setting of option --%s failed (%s)\n", "", kOptionNames[idx], sane_strstatus(SANE_STATUS_INVAL));
        return;
    }
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, opt);
    if (!d || d->type != SANE_TYPE_STRING) {
        apply_option_text(g_qss.sane, opt, text);
        return;
    }
    // Sized by the descriptor and zeroed, since the backend may read the whole option size and not
    // stop at the end of the text.
    std::vector<char> buf((size_t)(d->size > 0 ? d->size : 1), 0);
    qss_copy(buf.data(), buf.size(), text);
    apply_option_value(g_qss.sane, opt, buf.data());
}

// Leaves the conversion to apply_option_text, so the same number text works whether the backend
// declares the option as integer, fixed-point or string.
void set_from_text(int idx, const char *text) {
    if (!g_qss.sane) return;
    if (op_index[idx] == 0) {
        QSS_LOG("%s: setting of option --%s failed (%s)\n", "", kOptionNames[idx], sane_strstatus(SANE_STATUS_INVAL));
        return;
    }
    apply_option_text(g_qss.sane, op_index[idx], text);
}

// json-c converts here: true gives 1, the string "12" gives 12 and a fraction is cut. That is why
// the switches below accept both true and 1.
int get_int(json_object *v) { return json_object_get_int(v); }
// Turns a JSON null into an empty text, so the result can go straight into strcmp. The pointer
// belongs to the JSON object and ends with it; a value that must last has to be copied.
const char *get_str(json_object *v) {
    const char *s = json_object_get_string(v);
    return s ? s : "";
}

void log_member(const char *key, json_object *v) {
    switch (json_object_get_type(v)) {
    case json_type_boolean: QSS_LOG("json_type_boolean::[%s] %d\n", key, json_object_get_boolean(v)); break;
    case json_type_double: QSS_LOG("json_type_double::[%s] %.2f\n", key, json_object_get_double(v)); break;
    case json_type_int: QSS_LOG("json_type_int::[%s] %d\n", key, json_object_get_int(v)); break;
    case json_type_string: QSS_LOG("json_type_string::[%s] %s\n", key, json_object_get_string(v)); break;
    case json_type_null: QSS_LOG("json_type_null\n"); break;
    case json_type_object: QSS_LOG("json_type_object\n"); break;
    case json_type_array: QSS_LOG("json_type_array\n"); break;
    default: QSS_LOG("NONE"); break;
    }
}

// Makes one level only, so the folder above must exist already. A folder that is already there is
// fine.
void make_folder(const char *path) {
    /* Failures are ignored: the batch reports them when it writes there. */
    if (mkdir(path, 0755) != 0 && errno != EEXIST) return;
}

// Fills barcode_list with the codes of the requested names and derives one class from their mix.
// An unknown name is stored as -1 and leaves the class alone.
void apply_barcode_types(json_object *v, bool log) {
    int len = json_object_is_type(v, json_type_array) ? (int)json_object_array_length(v) : 0;
    // At least one entry is handled even if the value is no array or is empty, so element 0 then
    // becomes -1. Names after the tenth are dropped.
    int count = len < 1 ? 1 : len > 10 ? 10 : len;
    g_scan.barcode_count = count;
    for (int i = 0; i < count; ++i) {
        json_object *e = json_object_is_type(v, json_type_array) ? json_object_array_get_idx(v, (size_t)i) : nullptr;
        const char *name = e ? json_object_get_string(e) : nullptr;
        int code = -1;
        if (name) {
            if (strcmp(name, "ALL") == 0) {
                /* All symbologies: entry 0 says so; this entry is not written. */
                g_scan.barcode_class = 2;
                g_scan.barcode_list[0] = -1;
                continue;
            } else {
                // The position of the name in kBarcodeTypeNames is its code, so the order of that
                // table matters to the ranges below.
                for (int c = 0; c < 23; ++c)
                    if (strcmp(name, kBarcodeTypeNames[c]) == 0) code = c;
                int &cls = g_scan.barcode_class;
                // With the class still at -1, a code of the first group makes it 0, codes 19, 21
                // and 22 make it 1, and code 20 makes it 3. One of the latter codes on top of a
                // class already set gives 2: codes 0 and then 19 go from 0 to 2.
                if ((code >= 0 && code <= 11) || (code >= 13 && code <= 18)) {
                    if (cls == -1) cls = 0;
                } else if (code == 19 || code == 21 || code == 22) {
                    cls = cls == -1 ? 1 : 2;
                } else if (code == 20) {
                    cls = cls == -1 ? 3 : 2;
                }
            }
        }
        g_scan.barcode_list[i] = code;
    }
    if (log) QSS_LOG("Set SetBarcodeType(%d)\n", g_scan.barcode_class);
    SetBarcodeType(g_scan.barcode_class);
}

/* "filename-format": separator, pattern and counter width. */
void apply_filename_format(const char *text) {
    // An underscore wins over a dash wherever they stand. "scan-a_0004" has separator '_' and
    // counter width 4. The width is the value of the number after the separator, not its count of
    // digits, so "scan_4" means the same width.
    const char *last_us = strrchr(text, '_');
    const char *last_dash = strrchr(text, '-');
    // A refused pattern leaves filename_format empty after init_scanParam, and QSS_GetProperty
    // then answers QVXSS_ERRCODE_NO_SCAN_PARAM.
    if (!last_us && !last_dash) {
        QSS_LOG("Err filename-format Invalid\n");
        return;
    }
    g_scan.separator = last_us ? '_' : '-';
    const char *last = g_scan.separator == '_' ? last_us : last_dash;
    qss_copy(g_scan.filename_format, sizeof g_scan.filename_format, text);
    g_scan.counter_width = atoi(last + 1);
    if (g_scan.counter_width < 0) g_scan.counter_width = 0;
    QSS_LOG("Set filename-format: %s\n", g_scan.filename_format);
}

// Values below 1 are raised to 1 and not refused. The upper limit has been enforced by
// check_member before this runs.
void apply_beginindex(int v) {
    if (v < 1) {
        printf("filename-beginindex only valid greater than 1 , Invalid value %d set to default value 1\n", v);
        v = 1;
    }
    g_scan.filename_beginindex = v;
    QSS_LOG("Set filename-beginindex: %d\n", v);
}

// Two keys feed one setting. "image-compression" runs the other way: 30 means quality 70. Values
// outside 0 to 100 change nothing. Quality 0 is stored but does not count as given, and
// compression 100 ends the same way.
void apply_quality(const char *key, int v) {
    if (strcmp(key, "quality") == 0) {
        if (v >= 0 && v <= 100) g_scan.quality = v;
        if (v >= 1 && v <= 100) g_scan.quality_given = 1;
        QSS_LOG("Set quality: %d\n", g_scan.quality);
    } else if (v >= 0 && v <= 100) {
        g_scan.quality = 100 - v;
        g_scan.quality_given = g_scan.quality >= 1;
        QSS_LOG("Set quality from image-compression(%d): %d\n", v, g_scan.quality);
    }
}

/* Members shared by the scanner and camera tables; true when `key` was one. */
bool apply_common_key(const char *key, json_object *v) {
    // Values outside their range are ignored here without an error, which leaves the default that
    // init_scanParam has set.
    if (strcmp(key, "filename-beginindex") == 0) {
        apply_beginindex(get_int(v));
    } else if (strcmp(key, "filename-format") == 0) {
        apply_filename_format(get_str(v));
    } else if (strcmp(key, "savepath") == 0) {
        qss_copy(g_scan.savepath, sizeof g_scan.savepath, get_str(v));
        QSS_LOG("Set savepath: %s\n", g_scan.savepath);
    } else if (strcmp(key, "brightness") == 0) {
        // Two copies are kept. QSS_SetProperty later adds the backend offset to brightness, while
        // brightness_req stays as requested for QSS_GetProperty.
        int b = get_int(v);
        if (b >= -100 && b <= 100) g_scan.brightness = g_scan.brightness_req = b;
        QSS_LOG("Set brightness: %d\n", b);
    } else if (strcmp(key, "contrast") == 0) {
        int c = get_int(v);
        if (c >= -100 && c <= 100) g_scan.contrast = g_scan.contrast_req = c;
        QSS_LOG("Set contrast: %d\n", c);
    } else if (strcmp(key, "gamma") == 0) {
        double g = json_object_get_double(v);
        if (g >= 0.0 && g <= 4.0) g_scan.gamma = (float)g;
        QSS_LOG("Set gamma: %.2f\n", g);
    } else if (strcmp(key, "quality") == 0 || strcmp(key, "image-compression") == 0) {
        apply_quality(key, get_int(v));
    } else if (strcmp(key, "rotate") == 0) {
        g_scan.rotate = get_int(v);
        QSS_LOG("Set rotate: %d\n", g_scan.rotate);
    } else if (strcmp(key, "autorotate") == 0) {
        g_scan.autorotate = get_int(v);
        QSS_LOG("Set autorotate: %d\n", g_scan.autorotate);
    } else if (strcmp(key, "buttoncheck") == 0) {
        // Just the wish is stored; QSS_SetProperty starts the button thread at its end, once the
        // other settings are in place.
        g_scan.buttoncheck = get_int(v);
        QSS_LOG("Set buttoncheck: %d\n", g_scan.buttoncheck.load());
    } else if (strcmp(key, "deskewbycontent") == 0) {
        g_scan.deskewbycontent = get_int(v);
        // Deskewing by content needs deskewing itself, so it is switched on too. Members are
        // applied in the order of the text, so a later "swdeskew" of 0 switches it off again.
        if (g_scan.deskewbycontent) g_scan.swdeskew = 1;
        QSS_LOG("Set DeskewbyContent: %d\n", g_scan.deskewbycontent);
    } else {
        return false;
    }
    return true;
}

struct FormatName {
    const char *text;
    int code;
};
// Matched as whole words. The codes have a gap after 9, so the position in this table cannot
// replace the code.
const FormatName kFormats[] = {{"jpeg", 0}, {"bmp", 1},       {"tif", 2},       {"png", 3},
                               {"pdf", 4},  {"ofd", 5},       {"multi-pdf", 6}, {"multi-ofd", 7},
                               {"multi-tif", 8}, {"pnm", 9},  {"spdf", 12},     {"sofd", 13}};

/* Scanner sources: request text, backend option text. */
const char *const kSources[8][2] = {
    {"ADF-Front", "ADF Front"},   {"ADF-Back", "ADF Back"},           {"ADF-Duplex", "ADF Duplex"},
    {"Flatbed", "Flatbed"},       {"Camera", "Camera"},               {"Sheetfed-Front", "Sheetfed Front"},
    {"Sheetfed-Back", "Sheetfed Back"}, {"Sheetfed-Duplex", "Sheetfed Duplex"}};

// Applies one member to g_scan and, where the backend has a matching option, to the device. Apart
// from an unknown source the result is kApplied: values out of range, unsupported options and
// unknown keys do not fail the request, so one text can serve scanners with different abilities.
int apply_scanner_key(const char *key, json_object *v) {
    if (apply_common_key(key, v)) return kApplied;
    if (strcmp(key, "source") == 0) {
        const char *s = get_str(v);
        for (auto &src : kSources) {
            if (strcmp(s, src[0]) == 0) {
                set_text(OPTION_IDX_SOURCE, src[1]);
                QSS_LOG("[@%d] set SOURCE idx:%d\n", __LINE__, op_index[OPTION_IDX_SOURCE]);
                // Set for this source alone; init_scanParam has put it back to 0 before the
                // members are applied.
                if (strcmp(s, "Flatbed") == 0) g_scan.flatbed = 1;
                qss_copy(g_scan.source, sizeof g_scan.source, s);
                return kApplied;
            }
        }
        // check_member has already refused unknown sources with the same code, so QSS_SetProperty
        // does not normally reach this line.
        return QVXSS_ERRCODE_NO_SOURCE;
    }
    if (strcmp(key, "resolution") == 0) {
        int r = get_int(v);
        if (r < 0 || r > 3600) return kApplied;
        g_scan.req_resolution = r;
        int scan = r;
        // This group does not scan at 200: the device is set to 300 while req_resolution keeps
        // 200. Overscan is switched on for each resolution but 150.
        if (g_qss.vtm_group) {
            if (r == 200) {
                scan = 300;
                set_word(OPTION_IDX_OVERSCAN, 1);
            } else {
                set_word(OPTION_IDX_OVERSCAN, r == 150 ? 0 : 1);
            }
            QSS_LOG("[@%d] set overscan idx:%d\n", __LINE__, op_index[OPTION_IDX_OVERSCAN]);
        }
        g_scan.scan_resolution = scan;
        g_scan.scan_resolution_work = scan;
        // Passed as text because backends differ in how they declare the resolution;
        // apply_option_text converts it to the option's type.
        char text[16];
        snprintf(text, sizeof text, "%d", scan);
        set_from_text(OPTION_IDX_RESOLUTION, text);
        QSS_LOG("[@%d] set resolution idx:%d \n", __LINE__, op_index[OPTION_IDX_RESOLUTION]);
        return kApplied;
    }
    if (strcmp(key, "mode") == 0) {
        const char *m = get_str(v);
        // Line art is scanned in gray, with lineart and lineart2 marking that the pages are to be
        // black and white. An unknown mode is ignored.
        const char *opt = strcmp(m, "color") == 0 ? "Color"
                          : (strcmp(m, "gray") == 0 || strcmp(m, "lineart") == 0) ? "Gray" : nullptr;
        if (!opt) return kApplied;
        set_text(OPTION_IDX_MODE, opt);
        QSS_LOG("[@%d] set mode idx:%d\n", __LINE__, op_index[OPTION_IDX_MODE]);
        if (strcmp(m, "lineart") == 0) g_scan.lineart = g_scan.lineart2 = 1;
        qss_copy(g_scan.mode, sizeof g_scan.mode, m);
        return kApplied;
    }
    // Stored as a request for now. QSS_SetProperty sends it to the backend after the whole text
    // has been read, when it may still replace it for the vtm group.
    if (strcmp(key, "paper-size") == 0) {
        if (has(OPTION_IDX_PAPER_SIZE))
            qss_copy(g_scan.paper_size_req, sizeof g_scan.paper_size_req, get_str(v));
        else
            QSS_LOG("ERR paper-size Not Support yet\n");
        return kApplied;
    }
    if (strcmp(key, "swdeskew") == 0) {
        g_scan.swdeskew = get_int(v);
        QSS_LOG("Set swdeskew: %d\n", g_scan.swdeskew);
        // Deskewing needs the margin around the page, so overscan comes on with it. A later
        // "overscan" member, or single feeding, can still change it.
        if (g_scan.swdeskew >= 1 && has(OPTION_IDX_OVERSCAN)) set_word(OPTION_IDX_OVERSCAN, 1);
        return kApplied;
    }
    if (strcmp(key, "swcrop") == 0) {
        g_scan.swcrop = get_int(v);
        QSS_LOG("Set swcrop: %d\n", g_scan.swcrop);
        if (g_scan.swcrop && has(OPTION_IDX_OVERSCAN)) set_word(OPTION_IDX_OVERSCAN, 1);
        return kApplied;
    }
    if (strcmp(key, "overscan") == 0) {
        if (has(OPTION_IDX_OVERSCAN)) set_word(OPTION_IDX_OVERSCAN, get_int(v));
        return kApplied;
    }
    if (strcmp(key, "backward-eject") == 0) {
        QSS_LOG("Err backward-eject not support \n");
        return kApplied;
    }
    if (strcmp(key, "thumbnail") == 0) {
        g_scan.thumbnail = get_int(v);
        QSS_LOG("Set thumbnail: %d\n", g_scan.thumbnail);
        return kApplied;
    }
    if (strcmp(key, "multifeed") == 0) {
        // The field is left at 0 when the option is missing, so QSS_GetProperty does not report a
        // detection the scanner cannot do.
        if (!has(OPTION_IDX_DOUBLE_FEED)) {
            QSS_LOG("ERR multifeed Not Support yet\n");
            return kApplied;
        }
        g_scan.multifeed = get_int(v);
        set_word(OPTION_IDX_DOUBLE_FEED, g_scan.multifeed);
        QSS_LOG("[@%d] set multifeed idx:%d\n", __LINE__, op_index[OPTION_IDX_DOUBLE_FEED]);
        return kApplied;
    }
    if (strcmp(key, "double-feed-image-out") == 0) {
        if (!has(OPTION_IDX_DOUBLE_FEED_IMAGE_OUT)) {
            QSS_LOG("ERR multifeed image out Not Support yet\n");
            return kApplied;
        }
        g_scan.double_feed_image_out = get_int(v);
        set_word(OPTION_IDX_DOUBLE_FEED_IMAGE_OUT, g_scan.double_feed_image_out);
        return kApplied;
    }
    if (strcmp(key, "feeder-mode") == 0) {
        if (!has(OPTION_IDX_FEEDER_MODE)) {
            QSS_LOG("ERR feeder-mode Not Support yet\n");
            return kApplied;
        }
        const char *m = get_str(v);
        if (strcmp(m, "single") == 0 || strcmp(m, "continuous") == 0) {
            set_text(OPTION_IDX_FEEDER_MODE, m);
            QSS_LOG("[@%d] set feeder-mode: %s @ idx:%d\n", __LINE__, m, op_index[OPTION_IDX_FEEDER_MODE]);
            // Makes QSS_SetProperty switch overscan off at its end, whatever other members asked
            // for.
            if (strcmp(m, "single") == 0) g_scan.feeder_single = 1;
        }
        return kApplied;
    }
    if (strcmp(key, "manual-eject") == 0) {
        QSS_LOG("ERR manual-eject Not Support yet\n");
        return kApplied;
    }
    if (strcmp(key, "borderfill") == 0) {
        g_scan.borderfill = get_int(v);
        QSS_LOG("Set borderfill: %d\n", g_scan.borderfill);
        return kApplied;
    }
    if (strcmp(key, "remove-blankpage") == 0) {
        g_scan.remove_blankpage = get_int(v);
        // Records that the removal was asked for at least once in this text; init_scanParam clears
        // it.
        if (g_scan.remove_blankpage > 0) g_scan.remove_blankpage_used = 1;
        QSS_LOG("Set remove-blankpage: %d\n", g_scan.remove_blankpage);
        return kApplied;
    }
    if (strcmp(key, "remove-punchhole") == 0) {
        g_scan.remove_punchhole = get_int(v);
        QSS_LOG("Set remove-punchhole: %d\n", g_scan.remove_punchhole);
        return kApplied;
    }
    if (strcmp(key, "imagefmt") == 0) {
        const char *f = get_str(v);
        // A format that is not in the table falls back to code 0, the one for "jpeg", while
        // imagefmt_text keeps the text as given.
        g_scan.imagefmt = 0;
        for (const auto &fmt : kFormats)
            if (strcmp(f, fmt.text) == 0) g_scan.imagefmt = fmt.code;
        qss_copy(g_scan.imagefmt_text, sizeof g_scan.imagefmt_text, f);
        QSS_LOG("Set imagefmt: %s\n", f);
        return kApplied;
    }
    // Plain switches that need nothing but storing. A field must be an int32_t to fit; the
    // settings read through load(), such as autoscan, are handled by branches of their own.
    struct Flag {
        const char *key;
        int32_t *field;
        const char *log;
    };
    const Flag flags[] = {
        {"autoenhance", &g_scan.autoenhance, "Set autoenhance: %d\n"},
        {"autodensity", &g_scan.autodensity, "Set autodensity: %d\n"},
        {"remove-background", &g_scan.remove_background, "Set remove-background: %d\n"},
        {"character-enhancement", &g_scan.character_enhancement, "Set character-enhancement: %d\n"},
        {"manual-rotate-front", &g_scan.manual_rotate_front, "Set manual-rotate-front: %d\n"},
        {"manual-rotate-back", &g_scan.manual_rotate_back, "Set manual-rotate-back: %d\n"},
        {"image-fit-paper-size", &g_scan.image_fit_paper_size, "Set image-fit-paper-size: %d\n"},
        {"skip-ip", &g_scan.skip_ip, "Set skip-ip: %d\n"},
    };
    for (const auto &f : flags) {
        if (strcmp(key, f.key) == 0) {
            *f.field = get_int(v);
            sdk_debug_log(g_qss.debug_level, f.log, *f.field);
            return kApplied;
        }
    }
    if (strcmp(key, "lang") == 0) {
        qss_copy(g_scan.lang, sizeof g_scan.lang, get_str(v));
        QSS_LOG("Set lang: %s\n", g_scan.lang);
        return kApplied;
    }
    if (strcmp(key, "scan-count") == 0) {
        if (!has(OPTION_IDX_SCAN_COUNT)) {
            QSS_LOG("ERR scan-count Not Support yet\n");
            return kApplied;
        }
        int c = get_int(v);
        // Out of range, neither the setting nor the device is touched.
        if (c < 0 || c > 255) return kApplied;
        g_scan.scan_count = c;
        set_word(OPTION_IDX_SCAN_COUNT, c);
        QSS_LOG("[@%d] set scan-count idx:%d\n", __LINE__, op_index[OPTION_IDX_SCAN_COUNT]);
        return kApplied;
    }
    if (strcmp(key, "power-save-time") == 0) {
        int m = get_int(v);
        // -1 to 1440 is accepted and stored even if the backend lacks the option; set_word then
        // just logs it.
        if (m < -1 || m > 1440) return kApplied;
        g_scan.power_save_time = m;
        set_word(OPTION_IDX_POWER_SAVE_TIME, m);
        QSS_LOG("[@%d] set power-save-time idx:%d\n", __LINE__, op_index[OPTION_IDX_POWER_SAVE_TIME]);
        return kApplied;
    }
    if (strcmp(key, "autocolordetect") == 0) {
        g_scan.autocolordetect = get_int(v);
        QSS_LOG("Set autocolordetect: %d\n", g_scan.autocolordetect);
        // Colour can be detected only on pages scanned in colour, so this overrides an earlier
        // "mode". A "mode" member later in the text overrides it in turn.
        if (g_scan.autocolordetect == 1) {
            set_text(OPTION_IDX_MODE, "Color");
            QSS_LOG("[@%d] set mode idx:%d\n", __LINE__, op_index[OPTION_IDX_MODE]);
            qss_copy(g_scan.mode, sizeof g_scan.mode, "color");
        }
        return kApplied;
    }
    if (strcmp(key, "jpegxfer") == 0) {
        g_scan.jpegxfer = get_int(v);
        QSS_LOG("Set jpegxfer to structure: %d\n", g_scan.jpegxfer);
        if (!has(OPTION_IDX_JPEG)) {
            QSS_LOG("ERR: jpegxfer Not Support at this scanner\n");
        } else if (g_scan.jpegxfer == 1) {
            set_word(OPTION_IDX_JPEG, 1);
            QSS_LOG("[@%d] set jpeg idx:%d\n", __LINE__, op_index[OPTION_IDX_JPEG]);
            // The thumbnail option is switched off while the device delivers JPEG. xfer_format
            // becomes 2 just in this branch; otherwise it keeps the 0 from init_scanParam.
            if (has(OPTION_IDX_THUMBNAIL)) {
                set_word(OPTION_IDX_THUMBNAIL, 0);
                QSS_LOG("[@%d] set thumbnail idx:%d\n", __LINE__, op_index[OPTION_IDX_THUMBNAIL]);
            }
            g_scan.xfer_format = 2;
        } else {
            set_word(OPTION_IDX_JPEG, 0);
        }
        return kApplied;
    }
    if (strcmp(key, "autoscan") == 0) {
        g_scan.autoscan = get_int(v);
        QSS_LOG("Set autoscan: %d\n", g_scan.autoscan.load());
        return kApplied;
    }
    if (strcmp(key, "paperdetectfreq") == 0) {
        g_scan.paperdetectfreq = get_int(v);
        QSS_LOG("Set paperdetectfreq: %d\n", g_scan.paperdetectfreq.load());
        return kApplied;
    }
    if (strcmp(key, "dropoutcolor") == 0) {
        if (!has(OPTION_IDX_DROPOUTCOLOR)) {
            // The check reads the mode applied so far, and init_scanParam empties it, so "mode"
            // must come before "dropoutcolor" in the text. QSS_GetProperty writes them in that
            // order.
            QSS_LOG("ERR: DropoutColor Not Support at this scanner\n");
        } else if (strcmp(g_scan.mode, "gray") != 0 && strcmp(g_scan.mode, "lineart") != 0) {
            QSS_LOG("ERR: DropoutColor unavailable in Color mode\n");
        } else {
            qss_copy(g_scan.dropoutcolor, sizeof g_scan.dropoutcolor, get_str(v));
            // "None" is stored but not sent, so the backend keeps its present setting.
            if (strcmp(g_scan.dropoutcolor, "None") != 0) {
                set_text(OPTION_IDX_DROPOUTCOLOR, g_scan.dropoutcolor);
                QSS_LOG("[@%d] set dropoutcolor (idx:%d) to %s \n", __LINE__, op_index[OPTION_IDX_DROPOUTCOLOR],
                        g_scan.dropoutcolor);
            }
        }
        return kApplied;
    }
    if (strcmp(key, "split") == 0) {
        int s = get_int(v);
        g_scan.split = (s == 1 || s == 2) ? s : 0;
        QSS_LOG("Set split type: %d\n", g_scan.split);
        return kApplied;
    }
    if (strcmp(key, "reorder-type") == 0) {
        int r = get_int(v);
        g_scan.reorder_type = r;
        QSS_LOG("Set reorder type: %d\n", g_scan.reorder_type);
        return kApplied;
    }
    if (strcmp(key, "redtypedoc-enhancement") == 0) {
        g_scan.redtypedoc_enhancement = get_int(v);
        QSS_LOG("Set redtypedoc-enhancement: %d\n", g_scan.redtypedoc_enhancement);
        // This changes the mode of the backend alone; g_scan.mode keeps the text of the "mode"
        // member.
        if (g_scan.redtypedoc_enhancement == 1) {
            set_text(OPTION_IDX_MODE, "Color");
            QSS_LOG("[@%d] set mode (idx:%d):%s\n", __LINE__, op_index[OPTION_IDX_MODE], "Color");
        }
        return kApplied;
    }
    if (strcmp(key, "landscape") == 0) {
        if (has(OPTION_IDX_LANDSCAPE)) {
            QSS_LOG("op_index[OPTION_IDX_LANDSCAPE]: %d\n", op_index[OPTION_IDX_LANDSCAPE]);
            // Sent to the backend near the end of QSS_SetProperty, after the paper size.
            g_scan.landscape = get_int(v) == 1 ? 1 : 0;
            QSS_LOG("Set landscape: %d\n", g_scan.landscape);
        }
        return kApplied;
    }
    if (strcmp(key, "pdf-quality") == 0) {
        int q = get_int(v);
        if (q >= 0 && q <= 100) g_scan.pdf_quality = q;
        QSS_LOG("Set pdf-quality: %d\n", g_scan.pdf_quality);
        return kApplied;
    }
    if (strcmp(key, "multi-thread") == 0) {
        int n = get_int(v);
        // One processor is left free: on four, a request for 8 becomes 3. On a single processor
        // the limit would be 0, and if sysconf fails it is negative; the last check raises both to
        // 1.
        long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        if (n <= 1) {
            n = 1;
        } else {
            if (n > cpus - 1) n = (int)(cpus - 1);
            if (n < 1) n = 1;
        }
        g_scan.multi_thread = n;
        QSS_LOG("Set g_SEM_THREAD_COUNT: %d\n", n);
        return kApplied;
    }
    if (strcmp(key, "barcode-type") == 0) {
        apply_barcode_types(v, true);
        return kApplied;
    }
    return kApplied; /* unknown keys are ignored */
}

// Reads one number of "beep-control", given as a number or as text. quiet is for check_member,
// which runs the same test without printing, so both passes accept the same entries.
int parse_beep_entry(json_object *e, int *out, bool quiet) {
    const char *s = e ? json_object_get_string(e) : nullptr;
    if (!s) s = "";
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    // A long can be wider than an int, so a value such as 3000000000 can pass strtol and must be
    // caught before the cast.
    if (errno == ERANGE || v > 2147483647L || v < -2147483647L - 1) {
        if (quiet) return QVXSS_ERRCODE_INVALID_PARAM;
        perror("strtol");
        QSS_LOG("Err. strtol Error. return QVXSS_ERRCODE_INVALID_PARAM\n");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }
    if (end == s) {
        if (quiet) return QVXSS_ERRCODE_INVALID_PARAM;
        printf("No digits were found\n");
        QSS_LOG("Err. No digits were found. return QVXSS_ERRCODE_INVALID_PARAM\n");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }
    // Text after the digits is tolerated: "70ms" counts as 70.
    if (*end && !quiet) printf("Further characters after number: %s\n", end);
    *out = (int)v;
    return 0;
}

// Camera counterpart of apply_scanner_key. The settings go to g_scan only; QSS_SetProperty
// restarts the stream once they are complete. Unknown keys are ignored.
int apply_camera_key(const char *key, json_object *v) {
    if (apply_common_key(key, v)) return kApplied;
    if (strcmp(key, "source") == 0) {
        if (strcmp(get_str(v), "Camera") != 0) return QVXSS_ERRCODE_INVALID_PARAM;
        qss_copy(g_scan.source, sizeof g_scan.source, "Camera");
        QSS_LOG("[@%d] set SOURCE idx:%d\n", __LINE__, op_index[OPTION_IDX_SOURCE]);
        return kApplied;
    }
    if (strcmp(key, "size") == 0) {
        const char *s = get_str(v);
        // This size stands when the text is not one of the four listed; the request is not
        // refused.
        int w = 2048, h = 1536;
        if (strcmp(s, "2592x1944") == 0 || strcmp(s, "2048x1536") == 0 || strcmp(s, "1600x1200") == 0 ||
            strcmp(s, "640x480") == 0) {
            w = atoi(s);
            // The 'x' is certain to be found, because the text has just matched one of the listed
            // sizes.
            h = atoi(strchr(s, 'x') + 1);
        } else {
            QSS_LOG("Err size Invalid\n");
        }
        int pid = g_qss.current_device ? g_qss.current_device->product_id : 0;
        // For these product ids a request for 2592x1944 is turned into 2048x1536. The other sizes
        // go through as requested.
        if (w == 2592 && (pid == 0x1501 || pid == 0x1505 || pid == 0x1506 || pid == 0x1507)) {
            w = 2048;
            h = 1536;
        }
        g_scan.cam_width = w;
        g_scan.cam_height = h;
        return kApplied;
    }
    if (strcmp(key, "td2") == 0) { g_scan.td2 = get_int(v); return kApplied; }
    if (strcmp(key, "photo") == 0) { g_scan.photo = get_int(v); return kApplied; }
    if (strcmp(key, "autoscan") == 0) { g_scan.autoscan = get_int(v); return kApplied; }
    if (strcmp(key, "barcode-type") == 0) {
        apply_barcode_types(v, false);
        return kApplied;
    }
    if (strcmp(key, "beep-control") == 0) {
        if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != 4)
            return QVXSS_ERRCODE_INVALID_PARAM;
        g_scan.beep_set = 1;
        g_scan.beep[0] = -1;
        for (int i = 0; i < 4; ++i) {
            int n = 0;
            int rc = parse_beep_entry(json_object_array_get_idx(v, (size_t)i), &n, false);
            if (rc) return rc;
            // The four numbers form two pairs. The first of a pair must lie in -1 to 5, otherwise
            // it becomes -1; the second in 31 to 2999, otherwise 70. So 3, 100, 9, 10 is stored as
            // 3, 100, -1, 70.
            if (i % 2 == 0)
                g_scan.beep[i] = (n >= -1 && n <= 5) ? n : -1;
            else
                g_scan.beep[i] = (n >= 31 && n <= 2999) ? n : 70;
        }
        return kApplied;
    }
    if (strcmp(key, "ext-capturetype") == 0) {
        if (!json_object_is_type(v, json_type_array)) {
            QSS_LOG("Err. The input value of ext-capturetype is invalid.\n");
            return QVXSS_ERRCODE_INVALID_PARAM;
        }
        // White stays on whatever the list says: "uv" alone gives white and uv, and an empty list
        // gives white alone. An unknown name counts as white.
        g_scan.capture_white = 1;
        g_scan.capture_ir = 0;
        g_scan.capture_uv = 0;
        size_t n = json_object_array_length(v);
        for (size_t i = 0; i < n; ++i) {
            const char *s = json_object_get_string(json_object_array_get_idx(v, i));
            if (s && strcmp(s, "uv") == 0)
                g_scan.capture_uv = 1;
            else if (s && strcmp(s, "ir") == 0)
                g_scan.capture_ir = 1;
            else
                g_scan.capture_white = 1;
        }
        return kApplied;
    }
    if (strcmp(key, "shadingpath") == 0) {
        qss_copy(g_scan.shadingpath, sizeof g_scan.shadingpath, get_str(v));
        QSS_LOG("Set shadingpath: %s\n", g_scan.shadingpath);
        return kApplied;
    }
    if (strcmp(key, "resizedpi") == 0) {
        int r = get_int(v);
        // 0 and below give 0. Other values are brought into 100 to 1200: 72 becomes 100, 300
        // stays, 2400 becomes 1200.
        g_scan.resizedpi = r < 1 ? 0 : r <= 100 ? 100 : r > 1200 ? 1200 : r;
        return kApplied;
    }
    if (strcmp(key, "swdeskew") == 0) {
        g_scan.swdeskew = get_int(v);
        QSS_LOG("Set swDeskew: %d\n", g_scan.swdeskew);
        return kApplied;
    }
    if (strcmp(key, "swcrop") == 0) {
        g_scan.swcrop = get_int(v);
        QSS_LOG("Set swcrop: %d\n", g_scan.swcrop);
        return kApplied;
    }
    return kApplied;
}

/* Text settings and the longest value their field holds. */
struct TextField {
    const char *key;
    // Longest text in bytes, without the terminating zero.
    size_t max;
};
// The limits come from sizeof, so they follow when a field is resized. A new text setting needs an
// entry here, otherwise an overlong value is not refused before the members are applied.
const TextField kTextFields[] = {
    {"savepath", sizeof g_scan.savepath - 1},         {"filename-format", sizeof g_scan.filename_format - 1},
    {"shadingpath", sizeof g_scan.shadingpath - 1},   {"imagefmt", sizeof g_scan.imagefmt_text - 1},
    {"lang", sizeof g_scan.lang - 1},                 {"paper-size", sizeof g_scan.paper_size - 1},
    {"dropoutcolor", sizeof g_scan.dropoutcolor - 1},
};

/* Highest first counter: the counter of the batch's last page still fits. */
constexpr long long kMaxBeginIndex = 2147483647LL - kMaxPages;

/* Checks one member without applying anything: 0, -84 or -87, the result the
 * member would give. Every refusal of a member is decided here. */
int check_member(const char *key, json_object *v) {
    // Overlong text is refused instead of being cut, since a shortened path or pattern would point
    // somewhere else.
    for (const auto &f : kTextFields) {
        if (strcmp(key, f.key) == 0 && strlen(get_str(v)) > f.max) {
            QSS_LOG("Err %s longer than %zu characters\n", key, f.max);
            return QVXSS_ERRCODE_INVALID_PARAM;
        }
    }
    // Read as 64 bits, because the 32-bit getter limits large numbers to 2147483647 and would hide
    // how far the value is over.
    if (strcmp(key, "filename-beginindex") == 0 && json_object_get_int64(v) > kMaxBeginIndex) {
        QSS_LOG("Err filename-beginindex above %lld\n", kMaxBeginIndex);
        return QVXSS_ERRCODE_INVALID_PARAM;
    }
    if (strcmp(key, "reorder-type") == 0) {
        int64_t r = json_object_get_int64(v);
        // Unlike the other numeric members, this one must be a JSON integer; the text "2" is
        // refused.
        if (!json_object_is_type(v, json_type_int) || r < 0 || r > 4) {
            QSS_LOG("Err reorder-type must be 0 to 4\n");
            return QVXSS_ERRCODE_INVALID_PARAM;
        }
    }
    if (!g_qss.camera_type && strcmp(key, "resolution") == 0 && json_object_is_type(v, json_type_int)) {
        /* Pages come from the device's resolution, resampled at most twice as fine. */
        int most = 2 * device_max_resolution();
        // With a device maximum of 600, 1200 passes and 1201 is refused. A maximum of 0 or less
        // means there is no limit to check against.
        if (most > 0 && json_object_get_int64(v) > most) {
            QSS_LOG("Err resolution above %d\n", most);
            return QVXSS_ERRCODE_INVALID_PARAM;
        }
    }
    // Same key, different answer: an unknown source gives QVXSS_ERRCODE_NO_SOURCE on a scanner and
    // QVXSS_ERRCODE_INVALID_PARAM on a camera. The checks below this block are reached for cameras
    // only.
    if (!g_qss.camera_type) {
        if (strcmp(key, "source") != 0) return 0;
        for (const auto &src : kSources)
            if (strcmp(get_str(v), src[0]) == 0) return 0;
        return QVXSS_ERRCODE_NO_SOURCE;
    }
    if (strcmp(key, "source") == 0) return strcmp(get_str(v), "Camera") == 0 ? 0 : QVXSS_ERRCODE_INVALID_PARAM;
    if (strcmp(key, "beep-control") == 0) {
        if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != 4)
            return QVXSS_ERRCODE_INVALID_PARAM;
        for (size_t i = 0; i < 4; ++i) {
            int n = 0;
            if (parse_beep_entry(json_object_array_get_idx(v, i), &n, true)) return QVXSS_ERRCODE_INVALID_PARAM;
        }
        return 0;
    }
    if (strcmp(key, "ext-capturetype") == 0 && !json_object_is_type(v, json_type_array))
        return QVXSS_ERRCODE_INVALID_PARAM;
    return 0;
}

struct LangName {
    // code is compared with the start of the requested value; names is the language list stored in
    // its place.
    const char *code, *names;
};
// The whole code must lead the value: "de+en" gives German and English, while "de" alone finds no
// entry and leaves the list empty. The first match ends the search.
const LangName kLangs[] = {{"en", "English"},
                           {"zh-tw+en", "ChineseTaiwan,English"},
                           {"zh-cn+en", "ChinesePRC,English"},
                           {"de+en", "German,English"},
                           {"jp", "Japanese"},
                           {"kp", "Korean"},
                           {"es", "Spanish"},
                           {"vn+en", "Vietnamese,English"},
                           {"ae+en", "Arabic,English"},
                           {"pt", "PortugueseStandard"},
                           {"br", "PortugueseBrazilian"},
                           {"hu", "Hungarian"}};

/* Recognition keys; true when `key` was one. */
bool apply_recognition_key(const char *key, json_object *v) {
    // Passport and barcode exclude each other: choosing one clears the flag of the other.
    // "fulltext" leaves both flags as they are, and a name outside the known ones sets the type to
    // -1.
    if (strcmp(key, "recognize-type") == 0) {
        const char *t = get_str(v);
        if (strcmp(t, "passport") == 0) {
            g_scan.recognize_type = 1;
            g_scan.mrz_flag = 1;
            g_scan.barcode_flag = 0;
        } else if (strcmp(t, "barcode") == 0) {
            g_scan.recognize_type = 2;
            g_scan.barcode_flag = 1;
            g_scan.mrz_flag = 0;
        } else if (strcmp(t, "fulltext") == 0) {
            g_scan.recognize_type = 3;
        } else if (strcmp(t, "id") == 0 || strcmp(t, "idid") == 0 || strcmp(t, "hkid") == 0 ||
                   strcmp(t, "svid") == 0 || strcmp(t, "insurance") == 0) {
            /* no change */
        } else {
            g_scan.recognize_type = -1;
        }
        return true;
    }
    if (strcmp(key, "recognize-lang") == 0) {
        const char *l = get_str(v);
        g_scan.recognize_lang[0] = '\0';
        for (const auto &lang : kLangs) {
            /* The value begins with the code ("en-us" is English). */
            if (strncmp(l, lang.code, strlen(lang.code)) == 0) {
                qss_copy(g_scan.recognize_lang, sizeof g_scan.recognize_lang, lang.names);
                break;
            }
        }
        printf("Set g_szRecognizeLangList: %s\n", g_scan.recognize_lang);
        return true;
    }
    return false;
}

}  // namespace

// Runs at the start of each accepted QSS_SetProperty, before the members are applied. A setting
// reset here therefore goes back to its default when the text leaves its key out; a field not
// reset here keeps its value from one call to the next.
void init_scanParam(void) {
    ScanSettings &s = g_scan;
    s.savepath[0] = s.filename_format[0] = s.shadingpath[0] = s.source[0] = '\0';
    // These two stand for a text without "filename-format"; a valid pattern replaces both.
    s.separator = '-';
    s.counter_width = 4;
    s.filename_beginindex = 1;
    s.flatbed = 0;
    s.req_resolution = 0;
    s.scan_resolution_work = 0;
    s.mode[0] = '\0';
    s.lineart = s.lineart2 = 0;
    s.paper_size[0] = s.paper_size_req[0] = '\0';
    s.landscape = 0;
    s.brightness = s.contrast = 0;
    s.brightness_req = s.contrast_req = 0;
    s.gamma = 1.0f;
    s.quality = 75;
    s.quality_given = 0;
    s.pdf_quality = 85;
    s.imagefmt = 0;
    s.imagefmt_text[0] = '\0';
    // Deskewing is on by default, but overscan is switched on only when the text names "swdeskew"
    // or another member that asks for it.
    s.swdeskew = 1;
    s.swcrop = s.deskewbycontent = 0;
    s.thumbnail = 1;
    s.borderfill = 0;
    s.remove_blankpage = s.remove_blankpage_used = 0;
    s.remove_punchhole = s.autoenhance = s.autodensity = s.remove_background = s.character_enhancement =
        s.redtypedoc_enhancement = s.autocolordetect = 0;
    s.rotate = s.autorotate = s.manual_rotate_front = s.manual_rotate_back = 0;
    s.image_fit_paper_size = 0;
    s.split = s.reorder_type = 0;
    s.multifeed = s.double_feed_image_out = 0;
    s.scan_count = 0;
    // Default for the setting alone; the device is told just when the text has a "power-save-time"
    // member.
    s.power_save_time = 15;
    s.jpegxfer = s.xfer_format = 0;
    s.autoscan = 0;
    s.paperdetectfreq = 1000;
    s.buttoncheck = 0;
    s.dropoutcolor[0] = '\0';
    s.multi_thread = 4;
    s.lang[0] = '\0';
    s.beep_set = 0;
    s.feeder_single = 0;
    // State left from an earlier batch goes as well: the merge list, the output name and the
    // barcode selection, where -1 marks an empty place.
    g_qss.autoscan_batch = 0;
    merge_list_clear();
    g_batch.output_name[0] = '\0';
    for (auto &b : g_barcode_sel) b = -1;
    g_barcode_sel_count = 0;
    QSS_LOG("[@%d] init_scanParam success!!\n", __LINE__);
    /* Registered once per initialisation (QSS_DeInit unregisters); a failed
     * registration is not retried until then. */
    if (!g_qss.il_registered) {
        register_image_library();
        g_qss.il_registered = 1;
    }
}

// Works in this order: check all members, reset to defaults, apply the members in text order, then
// settle what depends on several of them. The text describes the full set of settings and not a
// change to the present ones.
extern "C" QSS_API int QSS_SetProperty(const char *jsonText) {
    QSS_LOG("Call %s() \n", "QSS_SetProperty");
    int rc = qss_guard_open();
    if (rc) return rc;
    if (g_qss.autoscan_batch.load() || qss_batch_running()) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    if (!jsonText) return QVXSS_ERRCODE_INVALID_PARAM;
    // A second caller is not made to wait: while another call holds the lock it gets
    // QVXSS_ERRCODE_NO_INIT at once.
    if (pthread_mutex_trylock(&g_qss.property_lock) != 0) return QVXSS_ERRCODE_NO_INIT;

    /* The whole text is checked before anything changes: a refused text
     * leaves the settings and the device as they were. */
    json_object *root = json_tokener_parse(jsonText);
    // Text that does not parse gives a null root and is refused, as is valid JSON whose top level
    // is not an object.
    int result = root && json_object_is_type(root, json_type_object) ? 0 : QVXSS_ERRCODE_INVALID_PARAM;
    if (result == 0) {
        json_object_object_foreach(root, ckey, cval) {
            result = check_member(ckey, cval);
            if (result != 0) break;
        }
    }
    if (result != 0) {
        if (root) json_object_put(root);
        pthread_mutex_unlock(&g_qss.property_lock);
        return result;
    }

    init_scanParam();
    // The members look options up through op_index, so the table must be filled before the loop.
    // It also brings in the offsets added further down.
    if (!g_qss.camera_type && !g_options_fetched) fetch_options();

    json_object_object_foreach(root, key, val) {
        log_member(key, val);
        // The kind of the open device picks the table. The recognition keys apply to both kinds
        // and are tried after it.
        int r = g_qss.camera_type ? apply_camera_key(key, val) : apply_scanner_key(key, val);
        if (r == kApplied) apply_recognition_key(key, val);
        if (r != kApplied) {
            result = r;
            break;
        }
    }
    if (result != 0) {
        json_object_put(root);
        pthread_mutex_unlock(&g_qss.property_lock);
        return result;
    }
    if (g_scan.split && g_scan.savepath[0]) {
        /* Made once the whole text is in: the save folder may come after "split". */
        char path[1100];
        snprintf(path, sizeof path, "%s/sp/", g_scan.savepath);
        make_folder(path);
        snprintf(path, sizeof path, "%s/sp_th/", g_scan.savepath);
        make_folder(path);
    }
    // Done after the loop, so single feeding wins over "swdeskew", "swcrop" and "overscan"
    // wherever they stand in the text.
    if (g_scan.feeder_single && has(OPTION_IDX_OVERSCAN)) {
        set_word(OPTION_IDX_OVERSCAN, 0);
        QSS_LOG("[@%d] set overscan idx:%d\n", __LINE__, op_index[OPTION_IDX_OVERSCAN]);
    }
    // The sum can leave the range although both parts are within it: a request of 90 with an
    // offset of 20 is cut from 110 to 100. brightness_req still holds 90.
    auto clamp100 = [](int v) { return v < -100 ? -100 : v > 100 ? 100 : v; };
    g_scan.brightness = clamp100(g_scan.brightness + g_brightness_offset);
    g_scan.contrast = clamp100(g_scan.contrast + g_contrast_offset);
    QSS_LOG("After apply offset, gi_Brightness:%d, gi_Contrast:%d\n", g_scan.brightness, g_scan.contrast);
    // When the device sends JPEG and "skip-ip" is 1, brightness, contrast, cropping and deskewing
    // are handed to the backend. note_offsets_written must go with the two writes, otherwise the
    // next fetch_options would take them for the backend's own offsets.
    if (!g_qss.camera_type && g_scan.jpegxfer == 1 && g_scan.skip_ip == 1) {
        set_word(OPTION_IDX_BRIGHTNESS, g_scan.brightness);
        set_word(OPTION_IDX_CONTRAST, g_scan.contrast);
        note_offsets_written();
        if (has(OPTION_IDX_AUTO_CROP)) {
            set_word(OPTION_IDX_AUTO_CROP, g_scan.swcrop);
            QSS_LOG("[@%d] set auto-crop[%d]:%d for JpegXfer\n", __LINE__, op_index[OPTION_IDX_AUTO_CROP], g_scan.swcrop);
        }
        if (has(OPTION_IDX_AUTO_DESKEW)) {
            int d = g_scan.swdeskew > 0 ? 1 : 0;
            set_word(OPTION_IDX_AUTO_DESKEW, d);
            QSS_LOG("[@%d] set auto-deskew[%d]:%d for JpegXfer\n", __LINE__, op_index[OPTION_IDX_AUTO_DESKEW], d);
        }
    }
    pthread_mutex_unlock(&g_qss.property_lock);

    if (!g_qss.camera_type) {
        // Sent before landscape. paper_size records what was really sent, so for the vtm group
        // QSS_GetProperty reports "user_def". A name beginning with "long_paper_" switches on the
        // long paper option too, if the backend has one.
        if (g_scan.paper_size_req[0] && has(OPTION_IDX_PAPER_SIZE)) {
            if (g_qss.vtm_group) qss_copy(g_scan.paper_size_req, sizeof g_scan.paper_size_req, "user_def");
            set_text(OPTION_IDX_PAPER_SIZE, g_scan.paper_size_req);
            QSS_LOG("[@%d] set paper-size idx:%d\n", __LINE__, op_index[OPTION_IDX_PAPER_SIZE]);
            qss_copy(g_scan.paper_size, sizeof g_scan.paper_size, g_scan.paper_size_req);
            if (strncmp(g_scan.paper_size, "long_paper_", 11) == 0 && has(OPTION_IDX_LONGPAPER)) {
                set_word(OPTION_IDX_LONGPAPER, 1);
                QSS_LOG("[@%d] set longpaper:%d\n", __LINE__, 1);
            }
        }
        if (g_scan.landscape == 1 && has(OPTION_IDX_LANDSCAPE)) {
            set_word(OPTION_IDX_LANDSCAPE, 1);
            QSS_LOG("set landscape: %d\n", 1);
        }
        // Set to 1 for each SANE scanner; the "skip-ip" member is stored in g_scan and does not
        // change this.
        set_word(OPTION_IDX_SKIP_IP, 1);
        QSS_LOG("[@%d] set SKIP_SANE_IP idx:%d\n", __LINE__, op_index[OPTION_IDX_SKIP_IP]);
    }
    if (g_qss.vtm_group) {
        if (!g_qss.camera_type) set_text(OPTION_IDX_AUTO_EJECT_PAPER, "Off");
        g_scan.vtm_barcode_mode = 1;
    }
    // Comes after the members, so the stream restarts with the new settings already in g_scan.
    if (g_qss.camera_type) camera_restart_stream();
    // The thread needs exactly 1 in buttoncheck, a model outside the vtm group and a button
    // handler.
    if (g_scan.buttoncheck.load() == 1 && !g_qss.vtm_group && ButtonHandler) start_button_thread();
    // Frees the whole tree, including the texts that get_str pointed to. The settings hold copies,
    // so nothing refers to it afterwards.
    json_object_put(root);
    return 0;
}

// first leaves out the comma for the member right after the opening brace. The value is escaped
// but the key is not, so keys must be plain text.
void json_put_text(std::string &out, const char *key, const char *value, bool first) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    json_escape_append(value, out);
    out += '"';
}
// Begins with a comma, so it cannot write the first member; the same holds for json_put_bool.
void json_put_num(std::string &out, const char *key, long value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(value);
}
// Only 1 is written as true. A setting whose other values matter belongs in json_put_num.
void json_put_bool(std::string &out, const char *key, int value) {
    out += ",\"";
    out += key;
    out += value == 1 ? "\":true" : "\":false";
}

// Writes the present settings as text that QSS_SetProperty can read, which QSS_ResetScanner relies
// on. The buffer must hold QSS_PROPERTY_BUFFER_SIZE bytes, since no length is passed in.
extern "C" QSS_API int QSS_GetProperty(char *buffer) {
    int rc = qss_guard_open();
    if (rc) return rc;
    if (!buffer) return QVXSS_ERRCODE_INVALID_PARAM;
    // An empty pattern means that no text with a valid "filename-format" has been applied since
    // the last reset to defaults, so there is no complete set to report.
    if (!g_scan.filename_format[0]) return QVXSS_ERRCODE_NO_SCAN_PARAM;
    const ScanSettings &s = g_scan;
    /* Brightness and contrast are written as requested (before the backend
     * offsets): feeding this text back must give the same settings. */
    int brightness = s.brightness_req;
    int contrast = s.contrast_req;
    std::string o = "{";
    json_put_text(o, "savepath", s.savepath, true);
    json_put_text(o, "filename-format", s.filename_format);
    json_put_num(o, "filename-beginindex", s.filename_beginindex);
    json_put_text(o, "paper-size", s.paper_size);
    /* No source was chosen: leave the key out, an empty one would be refused
     * when the text is applied again. */
    if (s.source[0]) json_put_text(o, "source", s.source);
    json_put_num(o, "resolution", s.scan_resolution);
    // Must stay ahead of "dropoutcolor", which is accepted only once the mode is known to be gray
    // or line art.
    json_put_text(o, "mode", s.mode);
    json_put_bool(o, "landscape", s.landscape);
    json_put_num(o, "brightness", brightness);
    json_put_num(o, "contrast", contrast);
    json_put_bool(o, "multifeed", s.multifeed);
    json_put_bool(o, "double-feed-image-out", s.double_feed_image_out);
    json_put_text(o, "imagefmt", s.imagefmt_text);
    json_put_num(o, "quality", s.quality);
    json_put_num(o, "pdf-quality", s.pdf_quality);
    json_put_num(o, "swdeskew", s.swdeskew);
    json_put_bool(o, "swcrop", s.swcrop);
    json_put_bool(o, "deskewbycontent", s.deskewbycontent);
    json_put_bool(o, "thumbnail", s.thumbnail);
    json_put_num(o, "remove-blankpage", s.remove_blankpage);
    json_put_num(o, "borderfill", s.borderfill);
    char gamma[32];
    // The width of 4 pads 1.0 to " 1.0"; JSON allows a space after the colon.
    snprintf(gamma, sizeof gamma, ",\"gamma\":%4.1f", (double)s.gamma);
    o += gamma;
    json_put_bool(o, "autoenhance", s.autoenhance);
    json_put_num(o, "rotate", s.rotate);
    json_put_num(o, "power-save-time", s.power_save_time);
    json_put_bool(o, "remove-punchhole", s.remove_punchhole);
    json_put_bool(o, "autodensity", s.autodensity);
    json_put_bool(o, "remove-background", s.remove_background);
    json_put_bool(o, "character-enhancement", s.character_enhancement);
    json_put_num(o, "scan-count", s.scan_count);
    json_put_bool(o, "autorotate", s.autorotate);
    json_put_bool(o, "autocolordetect", s.autocolordetect);
    json_put_bool(o, "jpegxfer", s.jpegxfer);
    json_put_bool(o, "autoscan", s.autoscan.load());
    json_put_num(o, "paperdetectfreq", s.paperdetectfreq.load());
    json_put_bool(o, "buttoncheck", s.buttoncheck.load());
    json_put_bool(o, "redtypedoc-enhancement", s.redtypedoc_enhancement);
    json_put_num(o, "image-fit-paper-size", s.image_fit_paper_size);
    json_put_num(o, "manual-rotate-front", s.manual_rotate_front);
    json_put_num(o, "manual-rotate-back", s.manual_rotate_back);
    // Left out when not set, like "lang" below.
    if (s.dropoutcolor[0]) json_put_text(o, "dropoutcolor", s.dropoutcolor);
    json_put_bool(o, "skip-ip", s.skip_ip);
    json_put_num(o, "multi-thread", s.multi_thread);
    if (s.lang[0]) json_put_text(o, "lang", s.lang);
    o += '}';
    // The terminating zero needs a byte as well, so a text exactly as long as the buffer is
    // already too long.
    if (o.size() >= QSS_PROPERTY_BUFFER_SIZE) {
        /* A cut text would lose settings on reset. */
        buffer[0] = '\0';
        return QVXSS_ERRCODE_FAIL;
    }
    memcpy(buffer, o.c_str(), o.size() + 1);
    return 0;
}
