/* Options, settings and status reads of one handle.
 *
 *   multi_reset_settings     the defaults every QSS_MultiSetProperty starts from
 *   multi_fetch_options      the handle's option table by name
 *   multi_read_*, multi_set_*  option access on the handle's own device
 *   multi_raw_paper, multi_paper_code, multi_sensor_state */
#include <string.h>

#include "multi/multi_internal.h"

// Gives the rest of the SDK access to a handle's backend options by MultiOpt index instead of by
// backend number. The table is positional: entry k must name enumerator k, because
// multi_fetch_options stores the backend's number for that name in opt[k]. The read and set
// helpers run that fetch first, so the lookup happens on first use and 0 marks an option that was
// not found. The paper and sensor reads build on multi_read_word, while multi_reset_settings
// changes the record and writes no backend option.
const char *const kMultiOptionNames[MO_COUNT] = {
    "resolution", "mode", "source", "brightness", "contrast", "overscan", "manual-eject-paper", "paper-size",
    "fs-status", "bs-status", "cs-status", "ds-status", "paper-status", "firmware-ver", "fwd-eject-speed",
    "bwd-eject-speed", "paper-feeding-speed", "led-status", "sensor-status", "calibrate", "double-feed",
    "feeder-mode", "longpaper", "length-control", "manual-feed", "feed-timeout", "fit-to-page", "landscape",
    "threshold", "automatic-threshold", "halftone-pattern", "autoseparation", "white-level", "noise-reduction",
    "image-emphasis", "gamma-table", "red-gamma-table", "green-gamma-table", "blue-gamma-table", "lamp-color",
    "inverse", "mirror", "jpeg", "power-save-time", "dropoutcolor", "swdeskew", "swcrop", "swskip", "calibrated",
    "button-status", "device-status", "default-map", "top-offset", "thumbnail", "backend-ver", "check-update-fw",
    "updating-fw", "counter-type", "def-scanner-counter", "scanner-counter", "clean-counter", "udid",
    "scanner-sn", "double-feed-image-out", "cancel-scan", "auto-eject-paper", "scan-count"};

// A value that an earlier call sent to the device stays there until a member sends a new one. The
// handle's resolution field lies outside ScanSettings and also keeps its value.
void multi_reset_settings(ScanConf *c) {
    ScanSettings &s = c->s;
    /* Mode and format texts survive a reset; everything listed here does not. */
    s.swdeskew = 1;
    s.thumbnail = 1;
    s.filename_beginindex = 1;
    s.gamma = 1.0f;
    s.quality = 75;
    s.pdf_quality = 15;
    s.paperdetectfreq = 1000;
    s.power_save_time = 15;
    s.counter_width = 4;
    s.separator = '-';
    s.lineart = s.lineart2 = 0;
    s.imagefmt = 0;
    s.flatbed = 0;
    s.borderfill = s.swcrop = 0;
    s.brightness = s.contrast = s.brightness_req = s.contrast_req = 0;
    s.remove_blankpage = s.autoenhance = s.autodensity = s.remove_background = 0;
    s.character_enhancement = s.remove_punchhole = 0;
    s.rotate = s.autorotate = s.autocolordetect = 0;
    s.scan_resolution = s.scan_resolution_work = 0;
    s.req_resolution = 0;
    s.multifeed = 0;
    s.xfer_format = 0;
    s.jpegxfer = 0;
    s.autoscan = 0;
    s.buttoncheck = 0;
    s.scan_count = 0;
    s.multi_thread = 4;
    s.filename_format[0] = s.savepath[0] = s.lang[0] = s.source[0] = s.dropoutcolor[0] = '\0';
    memset(s.paper_size, 0, 16);
    {
        // merge_entries has its own lock. QSS_MultiSetProperty already holds state_lock here, so
        // the order is state_lock first, then merge_lock.
        std::lock_guard<std::mutex> g(c->batch.merge_lock);
        c->batch.merge_entries.clear();
    }
    c->batch.output_name[0] = '\0';
    QSS_LOG("[@%d] init_scanParam success!!\n", __LINE__);
    if (!c->il_registered) {
        int rc = qss_register_image_library();
        if (rc != 0)
            QSS_LOG("IL_Register Error!!\n");
        else
            QSS_LOG("IL_Register ilResult:%d\n", rc);
        // Set after a failure too, so registration is tried once per record; il_registered_ok
        // keeps the outcome.
        c->il_registered = 1;
        c->il_registered_ok = rc == 0;
    }
}

void multi_fetch_options(ScanConf *c) {
    // The early returns leave options_fetched at 0, so the next option access tries again.
    if (c->options_fetched || !c->sane) return;
    SANE_Handle h = c->sane;
    if (!sane_get_option_descriptor(h, 0)) {
        QSS_LOG("%s: unable to get option count descriptor\n", "");
        return;
    }
    SANE_Int count = 0;
    // In SANE, option 0 holds the number of options, itself included. That is why the loop starts
    // at 1 and stops below count.
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) {
        QSS_LOG("%s: unable to determine option count\n", "");
        return;
    }
    memset(c->opt, 0, sizeof c->opt);
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (!d) {
            QSS_LOG("Could not get option descriptor for option %d\n", i);
            break;
        }
        if (!d->name) continue;
        // An option that is inactive or not settable at this moment stays 0 for as long as the
        // fetched table is kept.
        bool usable = SANE_OPTION_IS_SETTABLE(d->cap) && d->type != SANE_TYPE_GROUP && SANE_OPTION_IS_ACTIVE(d->cap);
        if (!usable) {
            // dropoutcolor is entered even when it fails the test above; apply_member decides by
            // the scan mode whether to write it.
            if (strcmp(d->name, "dropoutcolor") != 0) continue;
            QSS_LOG("Exception for DropoutColor\n");
        }
        for (int k = 0; k < MO_COUNT; ++k)
            if (strcmp(d->name, kMultiOptionNames[k]) == 0) {
                c->opt[k] = i;
                break;
            }
    }
    c->options_fetched = 1;
}

SANE_Status multi_read_word(ScanConf *c, int idx, SANE_Word *value) {
    multi_fetch_options(c);
    return read_option_word_on(c->sane, c->opt[idx], value);
}

SANE_Status multi_read_text(ScanConf *c, int idx, std::string &text) {
    multi_fetch_options(c);
    return read_option_text_on(c->sane, c->opt[idx], text);
}

void multi_set_text(ScanConf *c, int idx, const char *text) {
    multi_fetch_options(c);
    // An absent option is skipped silently, since number 0 would address SANE's option count.
    // Callers that must report absence test opt themselves.
    if (c->opt[idx]) apply_option_text(c->sane, c->opt[idx], text);
}

void multi_set_word(ScanConf *c, int idx, SANE_Word value) {
    multi_fetch_options(c);
    if (c->opt[idx]) apply_option_value(c->sane, c->opt[idx], &value);
}

int multi_raw_paper(ScanConf *c) {
    SANE_Word w = 0;
    SANE_Status st = multi_read_word(c, MO_PAPER_STATUS, &w);
    return st != SANE_STATUS_GOOD ? (int)st : (int)w;
}

// Absence is checked before the read, so it gives the not-supported code instead of a read status.
// A word of 10 is still translated by paper_status_code; 11 or -1 gives the not-supported code.
int multi_paper_code(ScanConf *c) {
    multi_fetch_options(c);
    if (!c->opt[MO_PAPER_STATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    SANE_Word w = 0;
    SANE_Status st = multi_read_word(c, MO_PAPER_STATUS, &w);
    if (st != SANE_STATUS_GOOD) return (int)st;
    /* -80 (lost device) is not one of the known states here. */
    return w >= 0 && w <= 10 ? paper_status_code(w) : QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
}

int multi_sensor_state(ScanConf *c) {
    // The read's status is dropped, so w starts at 0 to give the decoder a defined value.
    SANE_Word w = 0;
    multi_read_word(c, MO_SENSOR_STATUS, &w);
    return decode_sensor_bits(w);
}
