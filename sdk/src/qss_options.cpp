/* Backend option access: the option table by name (op_index), setting an
 * option from a binary value or from a value text, bounded option reads, and
 * the shared text helpers (JSON escaping, MRZ name split).
 *
 *   fetch_options, fetch_options_if_needed, clear_options
 *   apply_option_value, apply_option_text
 *   read_option_word, read_option_text
 *   json_escape_text, split_mrz_name */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "qss_internal.h"

// The order must follow the OPTION_IDX_ constants: position k here and op_index[k] describe the
// same option. A name added or moved on one side alone would send values to the wrong backend
// option.
const char *const kOptionNames[OPTION_IDX_COUNT] = {
    "resolution", "mode", "source", "tl-x", "tl-y", "br-x", "br-y", "brightness", "contrast", "overscan",
    "manual-eject-paper", "paper-size", "fs-status", "bs-status", "cs-status", "ds-status", "paper-status",
    "firmware-ver", "fwd-eject-speed", "bwd-eject-speed", "paper-feeding-speed", "led-status",
    "sensor-status", "skew-status", "calibrate", "double-feed", "feeder-mode", "longpaper",
    "length-control", "manual-feed", "feed-timeout", "fit-to-page", "landscape", "threshold",
    "automatic-threshold", "halftone-pattern", "autoseparation", "white-level", "noise-reduction",
    "image-emphasis", "gamma-table", "red-gamma-table", "green-gamma-table", "blue-gamma-table",
    "lamp-color", "inverse", "mirror", "jpeg", "power-save-time", "dropoutcolor", "auto-deskew",
    "auto-crop", "swskip", "calibrated", "button-status", "device-status", "default-map", "top-offset",
    "thumbnail", "backend-ver", "check-update-fw", "updating-fw", "counter-type", "def-scanner-counter",
    "scanner-counter", "clean-counter", "udid", "scanner-sn", "double-feed-image-out", "cancel-scan",
    "auto-eject-paper", "scan-count", "scan-status", "skip-ip"};

// Backend option number for each OPTION_IDX_ constant. 0 means the open device does not offer the
// option, which works because SANE keeps number 0 for the option count.
int op_index[OPTION_IDX_COUNT];
int g_options_fetched;
// Scan area in inches, 0 where the backend gave no usable value.
double g_max_area_x_inch, g_max_area_y_inch;
// Brightness and contrast the backend held before the SDK wrote its own; QSS_SetProperty adds them
// to the requested values.
int g_brightness_offset, g_contrast_offset;

// Remembers that brightness and contrast in the backend come from the SDK, and for which device.
// clear_options leaves both variables alone, so the knowledge survives closing and reopening the
// same scanner.
static int g_offsets_written;
static std::string g_offsets_device;

// After this call the next fetch_options reads the offsets from the backend again.
void forget_offsets_written(void) {
    g_offsets_written = 0;
    g_offsets_device.clear();
}

void note_offsets_written(void) {
    g_offsets_written = 1;
    g_offsets_device = g_qss.current_device ? g_qss.current_device->device_name : "";
}

/* Vector buffer of apply_option_text: grown to the largest option seen. */
static std::vector<SANE_Word> g_vector;

// Answers null for option 0 and for a missing handle, so an unsupported op_index entry can be
// passed in directly.
static const SANE_Option_Descriptor *descriptor(int option) {
    if (!g_qss.sane || option <= 0) return nullptr;
    return sane_get_option_descriptor(g_qss.sane, option);
}

// Gives the first word of an option of any size. A table of 256 words is read into a 1024-byte
// buffer and only word 0 is returned. *value is 0 when there is no descriptor; otherwise check the
// status before using it.
SANE_Status read_option_word_on(SANE_Handle h, int option, SANE_Word *value) {
    *value = 0;
    const SANE_Option_Descriptor *d = h && option > 0 ? sane_get_option_descriptor(h, option) : nullptr;
    if (!d) return SANE_STATUS_INVAL;
    /* The backend writes the option's full size; never less than one word. */
    size_t size = d->size > (SANE_Int)sizeof(SANE_Word) ? (size_t)d->size : sizeof(SANE_Word);
    std::vector<unsigned char> buf(size, 0);
    SANE_Status st = sane_control_option(h, option, SANE_ACTION_GET_VALUE, buf.data(), nullptr);
    memcpy(value, buf.data(), sizeof(SANE_Word));
    return st;
}

// An option that is not a string is still read, but text stays empty and the status of the read is
// returned.
SANE_Status read_option_text_on(SANE_Handle h, int option, std::string &text) {
    text.clear();
    const SANE_Option_Descriptor *d = h && option > 0 ? sane_get_option_descriptor(h, option) : nullptr;
    if (!d) return SANE_STATUS_INVAL;
    size_t size = d->size > 0 ? (size_t)d->size : 1;
    // The extra zero byte and the strnlen bound keep the text inside the buffer even if the
    // backend fills the whole size without a terminator.
    std::vector<char> buf(size + 1, 0);
    SANE_Status st = sane_control_option(h, option, SANE_ACTION_GET_VALUE, buf.data(), nullptr);
    if (d->type == SANE_TYPE_STRING) text.assign(buf.data(), strnlen(buf.data(), size));
    return st;
}

SANE_Status read_option_word(int option, SANE_Word *value) { return read_option_word_on(g_qss.sane, option, value); }

SANE_Status read_option_text(int option, std::string &text) { return read_option_text_on(g_qss.sane, option, text); }

// Takes the present values of br-x and br-y as the size of the scan area. Fractions of a
// millimetre are cut before the conversion: 215.9 becomes 215, which gives about 8.46 inches.
static void find_scan_area(int width_opt, int height_opt) {
    g_max_area_x_inch = 0;
    g_max_area_y_inch = 0;
    int opts[2] = {width_opt, height_opt};
    for (int i = 0; i < 2; ++i) {
        if (!opts[i]) continue;
        const SANE_Option_Descriptor *d = descriptor(opts[i]);
        SANE_Word w = 0;
        if (!d || read_option_word(opts[i], &w) != SANE_STATUS_GOOD) continue;
        int mm = d->type == SANE_TYPE_FIXED ? (int)SANE_UNFIX(w) : (int)w;
        double inch = mm * 0.0393701;
        if (i == 0) {
            g_max_area_x_inch = inch;
            QSS_LOG("[@%d] %s(), i:%d, max_ScanArea_x_inch:%.1f inch\n", __LINE__, "fetch_options", i, inch);
        } else {
            g_max_area_y_inch = inch;
            QSS_LOG("[@%d] %s(), i:%d, max_ScanArea_y_inch:%.1f inch\n", __LINE__, "fetch_options", i, inch);
        }
    }
}

// Rebuilds op_index by walking the backend's options and then settles the scan area and the
// offsets. Returns 0 on success, 4 if the option count cannot be read, and
// QVXSS_ERRCODE_NO_DEVICE_NAME without an open SANE device.
int fetch_options(void) {
    if (!g_qss.device_open.load() || !g_qss.sane) return QVXSS_ERRCODE_NO_DEVICE_NAME;
    SANE_Handle h = g_qss.sane;
    const SANE_Option_Descriptor *d0 = sane_get_option_descriptor(h, 0);
    if (!d0) {
        QSS_LOG("%s: unable to get option count descriptor\n", "");
        return 4;
    }
    SANE_Int count = 0;
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) {
        QSS_LOG("%s: unable to determine option count\n", "");
        return 4;
    }
    // Cleared first, so that an option this device lacks does not keep a number from an earlier
    // walk.
    memset(op_index, 0, sizeof op_index);
    bool walked = true;
    int width_opt = 0, height_opt = 0;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        // A gap ends the walk. The numbers found so far stay in use, but the scan area keeps its
        // former values because br-x or br-y may not have been reached.
        if (!d) {
            QSS_LOG("Could not get option descriptor for option %d\n", i);
            walked = false;
            break;
        }
        if (!d->name) continue;
        // An option that can only be read, is inactive or is a group heading gets no number. The
        // two names below keep theirs in that state, so later support checks still find them.
        bool usable = SANE_OPTION_IS_SETTABLE(d->cap) && d->type != SANE_TYPE_GROUP && SANE_OPTION_IS_ACTIVE(d->cap);
        if (!usable) {
            if (strcmp(d->name, "dropoutcolor") == 0) {
                QSS_LOG("Exception for DropoutColor\n");
            } else if (strcmp(d->name, "landscape") == 0) {
                QSS_LOG("Exception for Landscape\n");
            } else {
                continue;
            }
        }
        for (int k = 0; k < OPTION_IDX_COUNT; ++k) {
            if (strcmp(d->name, kOptionNames[k]) == 0) {
                op_index[k] = i;
                break;
            }
        }
        if ((d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size == sizeof(SANE_Word) &&
            (d->unit == SANE_UNIT_MM || d->unit == SANE_UNIT_PIXEL)) {
            if (strcmp(d->name, "br-x") == 0) width_opt = i;
            if (strcmp(d->name, "br-y") == 0) height_opt = i;
        }
    }
    if (walked) find_scan_area(width_opt, height_opt);
    g_options_fetched = 1;
    // Example: the backend starts at 10 and the caller asks for 20, so the SDK writes 30. Read
    // back as an offset, that 30 would turn the next request for 20 into 50. The device name is
    // compared because another scanner has its own offsets.
    if (g_offsets_written && g_qss.current_device && g_offsets_device == g_qss.current_device->device_name &&
        op_index[OPTION_IDX_BRIGHTNESS] && op_index[OPTION_IDX_CONTRAST]) {
        /* The backend now holds values the SDK set itself; reading them back
         * as offsets would add the offset twice. */
        QSS_LOG("gi_Brightness_Offset:%d, gi_Contrast_Offset:%d\n", g_brightness_offset, g_contrast_offset);
        return 0;
    }
    g_offsets_written = 0;
    /* A backend without these options has no offsets to add. */
    SANE_Word v = 0;
    g_brightness_offset = 0;
    g_contrast_offset = 0;
    // A good read implies that the descriptor exists, so the descriptor call that follows needs no
    // null check of its own.
    if (op_index[OPTION_IDX_BRIGHTNESS] && read_option_word(op_index[OPTION_IDX_BRIGHTNESS], &v) == SANE_STATUS_GOOD)
        g_brightness_offset = descriptor(op_index[OPTION_IDX_BRIGHTNESS])->type == SANE_TYPE_FIXED ? (int)SANE_UNFIX(v) : v;
    if (op_index[OPTION_IDX_CONTRAST] && read_option_word(op_index[OPTION_IDX_CONTRAST], &v) == SANE_STATUS_GOOD)
        g_contrast_offset = descriptor(op_index[OPTION_IDX_CONTRAST])->type == SANE_TYPE_FIXED ? (int)SANE_UNFIX(v) : v;
    QSS_LOG("gi_Brightness_Offset:%d, gi_Contrast_Offset:%d\n", g_brightness_offset, g_contrast_offset);
    return 0;
}

int fetch_options_if_needed(void) {
    if (g_options_fetched || g_qss.camera_type) return 0;
    return fetch_options();
}

// Swapping with an empty vector gives the memory back, which clear() would not have to do.
void clear_options(void) {
    g_options_fetched = 0;
    memset(op_index, 0, sizeof op_index);
    std::vector<SANE_Word>().swap(g_vector);
}

// value must point to at least d->size bytes, because the backend reads that many and may write
// the value it really used back into them. Failures are logged and not returned, and an inactive
// option is skipped silently.
void apply_option_value(SANE_Handle h, int option, void *value) {
    if (!h || !value) return;
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, option);
    if (!d) {
        QSS_LOG("%s: setting of option --%s failed (%s)\n", "", "?", sane_strstatus(SANE_STATUS_INVAL));
        return;
    }
    if (!SANE_OPTION_IS_ACTIVE(d->cap)) return;
    bool one_word = d->size == sizeof(SANE_Word) && d->type != SANE_TYPE_STRING;
    // Saved before the call, since the backend may overwrite the buffer with the rounded value
    // reported below.
    SANE_Word old = one_word ? *(SANE_Word *)value : 0;
    SANE_Int info = 0;
    SANE_Status st = sane_control_option(h, option, SANE_ACTION_SET_VALUE, value, &info);
    const char *name = d->name ? d->name : "";
    if (st != SANE_STATUS_GOOD) {
        QSS_LOG("%s: setting of option --%s failed (%s)\n", "", name, sane_strstatus(st));
        if (st == SANE_STATUS_JAMMED) {
            QSS_LOG("error: Paper jam!");
            QSS_LOG("status:3\n");
        } else if (st == SANE_STATUS_COVER_OPEN) {
            QSS_LOG("error: The paper cover is open. The scan cannot start.");
            QSS_LOG("status:5\n");
        } else if (st == SANE_STATUS_NO_DOCS) {
            QSS_LOG("error: No Documents");
        }
        return;
    }
    if (one_word && (info & SANE_INFO_INEXACT)) {
        SANE_Word now = *(SANE_Word *)value;
        if (d->type == SANE_TYPE_INT)
            QSS_LOG("%s: rounded value of %s from %d to %d\n", "", name, old, now);
        else if (d->type == SANE_TYPE_FIXED)
            QSS_LOG("%s: rounded value of %s from %g to %g\n", "", name, SANE_UNFIX(old), SANE_UNFIX(now));
    }
}

/* Unit suffix after a number; returns the multiplier, 0 for an illegal unit. */
static double parse_unit(SANE_Unit unit, const char *&p) {
    // Moves p past the suffix it recognises; no suffix means the option's own unit. For a
    // millimetre option "2.5cm" has multiplier 10 and gives 25, and "1in" gives 25.4. For a bit
    // option "2B" gives 16.
    switch (unit) {
    case SANE_UNIT_BIT:
        if (*p == 'b') { ++p; return 1; }
        if (*p == 'B') { ++p; return 8; }
        return 1;
    case SANE_UNIT_MM:
        if (strncmp(p, "mm", 2) == 0) { p += 2; return 1; }
        if (strncmp(p, "cm", 2) == 0) { p += 2; return 10; }
        if (strncmp(p, "in", 2) == 0) { p += 2; return 25.4; }
        if (*p == '"') { ++p; return 25.4; }
        // Only a separator or the end may follow a bare millimetre number, so "10ft" is refused
        // here. The other units leave unknown text to the separator check in parse_vector.
        if (*p && *p != ',' && *p != '-') return 0;
        return 1;
    case SANE_UNIT_DPI:
        if (strncmp(p, "dpi", 3) == 0) p += 3;
        return 1;
    case SANE_UNIT_PERCENT:
        if (*p == '%') ++p;
        return 1;
    case SANE_UNIT_MICROSECOND:
        if (strncmp(p, "us", 2) == 0) p += 2;
        return 1;
    default:
        return 1;
    }
}

/* Fills vec (n words, zeroed by the caller) from a value list; stops at the
 * first error, keeping the values read so far. */
static void parse_vector(const SANE_Option_Descriptor *d, const char *text, SANE_Word *vec, long n) {
    // The text is a list of values, each with an optional [index] in front, joined by ',' or '-'.
    // A dash fills the gap between two indexes in a straight line: "[0]0-[4]100" stores 0, 25, 50,
    // 75, 100.
    const char *name = d->name ? d->name : "";
    const char *p = text;
    // Starting at -1 puts a first value without an index into element 0.
    long index = -1, prev_index = 0;
    SANE_Word prev_value = 0;
    char separator = 0;
    do {
        if (*p == '[') {
            char *end = nullptr;
            long i = strtol(p + 1, &end, 10);
            if (end == p + 1 || *end != ']') {
                QSS_LOG("%s: option --%s: closing bracket missing (rest of option: %s)\n", "", name, p);
                return;
            }
            index = i;
            p = end + 1;
        } else {
            ++index;
        }
        if (index < 0 || index >= n) {
            QSS_LOG("%s: option --%s: index %d out of range [0..%ld]\n", "", name, (int)index, n - 1);
            return;
        }
        char *end = nullptr;
        double value = strtod(p, &end);
        if (end == p) {
            QSS_LOG("%s: option --%s: bad option value (rest of option: %s)\n", "", name, p);
            return;
        }
        p = end;
        double mult = parse_unit(d->unit, p);
        if (mult == 0) {
            QSS_LOG("%s: option --%s: illegal unit (rest of option: %s)\n", "", name, p);
            return;
        }
        value *= mult;
        // Fixed-point words carry 16 fraction bits, so 1.5 becomes 98304. The limits are applied
        // after this scaling, because 40000 fits a word as an integer but not as a fixed-point
        // number.
        if (d->type == SANE_TYPE_FIXED) value *= 65536.0;
        if (value > 2147483647.0) value = 2147483647.0;
        if (value < -2147483648.0) value = -2147483648.0;
        SANE_Word v = (SANE_Word)lround(value);
        if (separator == '-' && index > prev_index) {
            for (long i = prev_index + 1; i < index; ++i)
                vec[i] = (SANE_Word)(prev_value + (double)(v - prev_value) * (double)(i - prev_index) /
                                                      (double)(index - prev_index));
        }
        vec[index] = v;
        prev_index = index;
        prev_value = v;
        // A separator at the very end is accepted: after "1,2," nothing is left and the loop
        // stops.
        separator = *p;
        if (separator) ++p;
        if (separator && separator != ',' && separator != '-') {
            QSS_LOG("%s: option --%s: illegal separator (rest of option: %s)\n", "", name, p - 1);
            return;
        }
    } while (separator && *p);
}

// Turns text into the binary form the option's type calls for and passes it to apply_option_value.
// Nothing is returned; a value that cannot be used shows up in the log alone.
void apply_option_text(SANE_Handle h, int option, const char *text) {
    if (!h || !text) return;
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, option);
    if (!d) {
        QSS_LOG("%s: setting of option --%s failed (%s)\n", "", "?", sane_strstatus(SANE_STATUS_INVAL));
        return;
    }
    const char *name = d->name ? d->name : "";
    if (!SANE_OPTION_IS_ACTIVE(d->cap)) {
        QSS_LOG("%s: attempted to set inactive option %s\n", "", name);
        return;
    }
    // Just the first four letters count, in either case, and just for options that can be set
    // automatically. For other options "auto" is handled like any text.
    if ((d->cap & SANE_CAP_AUTOMATIC) && strncasecmp(text, "auto", 4) == 0) {
        SANE_Status st = sane_control_option(h, option, SANE_ACTION_SET_AUTO, nullptr, nullptr);
        if (st != SANE_STATUS_GOOD)
            QSS_LOG("%s: failed to set option --%s to automatic (%s)\n", "", name, sane_strstatus(st));
        return;
    }
    switch (d->type) {
    case SANE_TYPE_STRING: {
        // The buffer has the option's full size and is zeroed, because the backend may read all of
        // it however short the text is.
        size_t size = d->size > 0 ? (size_t)d->size : 1;
        char *buf = (char *)calloc(size, 1);
        if (!buf) {
            QSS_LOG("%s: out of memory\n", "");
            return;
        }
        qss_copy(buf, size, text);
        apply_option_value(h, option, buf);
        free(buf);
        return;
    }
    case SANE_TYPE_BOOL: {
        // Comparing over the length of the text admits abbreviations: "y" and "YE" mean yes, "n"
        // means no. "true" and "1" are refused.
        size_t len = strlen(text);
        SANE_Word v;
        if (strncasecmp(text, "yes", len) == 0)
            v = SANE_TRUE;
        else if (strncasecmp(text, "no", len) == 0)
            v = SANE_FALSE;
        else {
            QSS_LOG("%s: option --%s: bad option value `%s'\n", "", name, text);
            return;
        }
        apply_option_value(h, option, &v);
        return;
    }
    case SANE_TYPE_BUTTON: {
        // A button carries no value, but apply_option_value returns early on a null pointer, so a
        // dummy word is passed.
        SANE_Word v = 0;
        apply_option_value(h, option, &v);
        return;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        long n = d->size / (SANE_Int)sizeof(SANE_Word);
        if (n < 1) n = 1;
        if (g_vector.size() < (size_t)n) g_vector.resize((size_t)n);
        // g_vector may be longer than n and hold words of an earlier option. Zeroing the first n
        // means elements the text does not name are sent as 0.
        std::fill(g_vector.begin(), g_vector.begin() + n, 0);
        parse_vector(d, text, g_vector.data(), n);
        apply_option_value(h, option, g_vector.data());
        return;
    }
    default:
        QSS_LOG("%s: duh, got unknown option type %d\n", "", (int)d->type);
        return;
    }
}

// Appends to output without clearing it, as json_escape_append does, and logs the text before and
// after.
void json_escape_text(const char *input, std::string &output) {
    if (!input) return;
    QSS_LOG("szInput:%s\n", input);
    json_escape_append(input, output);
    QSS_LOG("strOutput:%s\n", output.c_str());
}

void json_escape_append(const char *input, std::string &output) {
    if (!input) return;
    for (const unsigned char *p = (const unsigned char *)input; *p; ++p) {
        switch (*p) {
        case '\b': output += "\\b"; break;
        case '\t': output += "\\t"; break;
        case '\n': output += "\\n"; break;
        case '\f': output += "\\f"; break;
        case '\r': output += "\\r"; break;
        case '"': output += "\\\""; break;
        case '\\': output += "\\\\"; break;
        default:
            if (*p < 0x20 || *p == 0x7f) {
                char u[8];
                snprintf(u, sizeof u, "\\u%04x", *p);
                output += u;
            } else {
                output += (char)*p;
            }
        }
    }
}

// Reads field from start up to but not including end. The first "<<" parts surname from given
// names, a second one ends the given names, and a single '<' becomes a space: "AB<<CD<EF<<<" gives
// "AB" and "CD EF". No terminating zero is written, so the caller must pass zeroed buffers that
// are large enough.
int split_mrz_name(const char *field, int start, int end, char *surname, char *given) {
    if (!field || !surname || !given || start >= end) return 0;
    int sep = 0;
    for (int i = start; i + 1 < end; ++i) {
        if (field[i] == '<' && field[i + 1] == '<') {
            sep = i;
            for (int j = i + 2; j + 1 < end; ++j) {
                if (field[j] == '<' && field[j + 1] == '<') {
                    if (j <= start) return 0;
                    end = j;
                    break;
                }
            }
            break;
        }
    }
    int n = 0;
    for (int i = start; i < sep; ++i) surname[n++] = field[i] == '<' ? ' ' : field[i];
    n = 0;
    for (int i = sep + 2; i < end; ++i) {
        if (field[i] == '<') {
            // A filler in the last position is dropped, so "AB<<CD<" gives "CD" without a trailing
            // space.
            if (i == end - 1) continue;
            given[n++] = ' ';
        } else {
            given[n++] = field[i];
        }
    }
    return 0;
}
