/* Settings of a handle as JSON text.
 *
 *   QSS_MultiSetProperty   defaults, then the members in order
 *   QSS_MultiGetProperty   the read-back text (strings escaped) */
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "multi/multi_internal.h"

namespace {

// Turns a JSON object into the settings and backend options of one handle, and prints those
// settings back as JSON. A set call holds the record, parses the text, resets the defaults under
// state_lock, fills the option table and passes the members to apply_member one after another.
// Paper size and the background threads wait until the members are in, as they depend on the final
// values. JsonDoc owns the parsed tree and releases it on every return, so strings taken from it
// must be copied before then. A get call reads the record alone and does not ask the device.
struct JsonDoc {
    json_object *o = nullptr;
    ~JsonDoc() {
        if (o) json_object_put(o);
    }
};

// The returned text belongs to the JSON value and lives no longer than it does. A JSON null gives
// an empty string, so callers can compare and copy without a null check.
const char *str_of(json_object *v) {
    const char *s = json_object_get_string(v);
    return s ? s : "";
}

// The position matters: apply_member treats 0 to 2 as the ADF sources, 3 as the flatbed and 5 to 7
// as the sheet-fed ones.
const char *const kSources[] = {"ADF-Front",      "ADF-Back",         "ADF-Duplex",    "Flatbed",
                                "Camera",         "Sheetfed-Front",   "Sheetfed-Back", "Sheetfed-Duplex"};
// The position is the value stored in imagefmt, so "tif" gives 2 and "jpeg" gives 0, which is also
// the reset default.
const char *const kFormats[] = {"jpeg", "bmp", "tif", "png", "pdf", "ofd", "multi-pdf", "multi-ofd", "multi-tif", "pnm"};

/* One member; -87 for a source outside the list, else 0. */
int apply_member(ScanConf *c, const char *key, json_object *v) {
    ScanSettings &s = c->s;
    // json-c converts where it can: true gives 1, the string "300" gives 300, and text without a
    // number gives 0. Text members ignore n.
    const int n = json_object_get_int(v);
    auto has = [&](int idx) { return c->opt[idx] != 0; };
    if (strcmp(key, "source") == 0) {
        const char *t = str_of(v);
        int k = -1;
        for (int i = 0; i < 8; ++i)
            if (strcmp(t, kSources[i]) == 0) k = i;
        // A bad source is the one value that ends the whole call; other unusable values are
        // skipped with 0 so that the remaining members still apply.
        if (k < 0) return QVXSS_ERRCODE_NO_SOURCE;
        const char *option = k == 0 ? "ADF Front" : k == 1 ? "ADF Back" : k == 2 ? "ADF Duplex" : t;
        if (k >= 5) {
            /* The backend spells the sheet-fed sources with a blank. */
            static const char *const kSheet[] = {"Sheetfed Front", "Sheetfed Back", "Sheetfed Duplex"};
            // For example, "Sheetfed-Back" is k = 6 and picks kSheet[1], "Sheetfed Back".
            option = kSheet[k - 5];
        }
        QSS_LOG("[@%d] set SOURCE idx:%d\n", __LINE__, c->opt[MO_SOURCE]);
        multi_set_text(c, MO_SOURCE, option);
        if (k == 3) s.flatbed = 1;
        // The caller's spelling is kept, not the backend's, so a read-back returns a name that can
        // be set again.
        qss_copy(s.source, sizeof s.source, t);
    } else if (strcmp(key, "resolution") == 0) {
        if (n < 0 || n > 3600) return 0;
        int dpi = n;
        if (c->vtm_group) {
            // On vtm_group handles the resolution also decides overscan: off at 150, on at any
            // other value.
            multi_set_word(c, MO_OVERSCAN, dpi == 150 ? 0 : 1);
            // A request for 200 on such a handle is sent to the backend as 300. scan_resolution
            // becomes 300, scan_resolution_work and req_resolution hold 200, and the read-back
            // reports 300 because it prints c->resolution.
            if (dpi == 200) {
                dpi = 300;
                s.scan_resolution = 300;
                s.scan_resolution_work = 200;
            }
            QSS_LOG("[@%d] set overscan idx:%d\n", __LINE__, c->opt[MO_OVERSCAN]);
        }
        c->resolution = dpi;
        /* Pages are delivered at the resolution asked for. */
        s.req_resolution = n;
        char text[16];
        snprintf(text, sizeof text, "%d", dpi);
        multi_set_text(c, MO_RESOLUTION, text);
        QSS_LOG("[@%d] set resolution idx:%d \n", __LINE__, c->opt[MO_RESOLUTION]);
    } else if (strcmp(key, "mode") == 0) {
        const char *t = str_of(v);
        if (strcmp(t, "color") == 0 || strcmp(t, "gray") == 0 || strcmp(t, "lineart") == 0) {
            // The backend is asked for Gray in the lineart case too; the two lineart flags and
            // s.mode carry the difference.
            multi_set_text(c, MO_MODE, strcmp(t, "color") == 0 ? "Color" : "Gray");
            QSS_LOG("[@%d] set mode idx:%d\n", __LINE__, c->opt[MO_MODE]);
            if (strcmp(t, "lineart") == 0) s.lineart = s.lineart2 = 1;
            qss_copy(s.mode, sizeof s.mode, t);
        } else {
            // An unknown mode leaves the device option alone but empties the text, so a
            // dropoutcolor member after it is refused.
            s.mode[0] = '\0';
        }
    } else if (strcmp(key, "paper-size") == 0) {
        // Only noted here. QSS_MultiSetProperty sends the size once the loop over the members has
        // ended.
        if (has(MO_PAPER_SIZE))
            qss_copy(s.paper_size_req, sizeof s.paper_size_req, str_of(v));
        else
            QSS_LOG("ERR paper-size Not Support yet\n");
    } else if (strcmp(key, "brightness") == 0 || strcmp(key, "contrast") == 0) {
        if (n < -100 || n > 100) return 0;
        // Both keys share this branch, and the first letter tells them apart.
        bool b = key[0] == 'b';
        (b ? s.brightness : s.contrast) = n;
        (b ? s.brightness_req : s.contrast_req) = n;
        QSS_LOG(b ? "Set brightness: %d\n" : "Set contrast: %d\n", n);
    } else if (strcmp(key, "gamma") == 0) {
        double g = json_object_get_double(v);
        if (g < 0.0 || g > 4.0) return 0;
        s.gamma = (float)g;
        QSS_LOG("Set gamma: %.2f\n", g);
    } else if (strcmp(key, "quality") == 0) {
        if (n < 0 || n > 100) return 0;
        s.quality = n;
        QSS_LOG("Set quality: %d\n", n);
    } else if (strcmp(key, "image-compression") == 0) {
        if (n < 0 || n > 100) return 0;
        // The scale is inverted: a compression of 30 gives quality 70. "quality" writes the same
        // field, so the later of the two members wins.
        s.quality = 100 - n;
        QSS_LOG("Set quality from image-compression(%d): %d\n", n, s.quality);
    } else if (strcmp(key, "swdeskew") == 0) {
        if (has(MO_SWDESKEW)) multi_set_word(c, MO_SWDESKEW, n > 0 ? 1 : 0);
        s.swdeskew = n;
        QSS_LOG("Set swdeskew: %d\n", n);
        // Deskew turns overscan on, but a value of 0 does not turn it off. On a vtm_group handle a
        // resolution of 150 that comes later in the text switches it off again, so member order
        // matters. The same holds for swcrop.
        if (n > 0 && has(MO_OVERSCAN)) multi_set_word(c, MO_OVERSCAN, 1);
    } else if (strcmp(key, "swcrop") == 0) {
        if (has(MO_SWCROP)) multi_set_word(c, MO_SWCROP, n);
        s.swcrop = n;
        QSS_LOG("Set swcrop: %d\n", n);
        if (n != 0 && has(MO_OVERSCAN)) multi_set_word(c, MO_OVERSCAN, 1);
    } else if (strcmp(key, "filename-beginindex") == 0) {
        s.filename_beginindex = n;
        QSS_LOG("Set filename-beginindex: %d\n", n);
    } else if (strcmp(key, "filename-format") == 0) {
        const char *t = str_of(v);
        // An underscore takes precedence over a hyphen wherever it stands. With "doc-a_4" the
        // separator is '_', and the digits after its last occurrence give a counter_width of 4.
        const char sep = strchr(t, '_') ? '_' : strchr(t, '-') ? '-' : 0;
        if (!sep) {
            QSS_LOG("Err filename-format Invalid\n");
            // The rejected format leaves the reset values: an empty format, '-' as separator and a
            // width of 4.
            return 0;
        }
        s.separator = sep;
        qss_copy(s.filename_format, sizeof s.filename_format, t);
        const char *last = strrchr(t, sep);
        s.counter_width = atoi(last + 1);
        QSS_LOG("Set filename-format: %s\n", t);
    } else if (strcmp(key, "savepath") == 0) {
        qss_copy(s.savepath, sizeof s.savepath, str_of(v));
        QSS_LOG("Set savepath: %s\n", s.savepath);
    } else if (strcmp(key, "backward-eject") == 0) {
        QSS_LOG("Err backward-eject not support \n");
    } else if (strcmp(key, "thumbnail") == 0) {
        s.thumbnail = n;
        if (has(MO_THUMBNAIL)) multi_set_word(c, MO_THUMBNAIL, n);
    } else if (strcmp(key, "multifeed") == 0) {
        if (!has(MO_DOUBLE_FEED)) {
            QSS_LOG("ERR multifeed Not Support yet\n");
            return 0;
        }
        multi_set_word(c, MO_DOUBLE_FEED, n);
        s.multifeed = n;
    } else if (strcmp(key, "feeder-mode") == 0) {
        const char *t = str_of(v);
        if (!has(MO_FEEDER_MODE))
            QSS_LOG("ERR feeder-mode Not Support yet\n");
        else if (strcmp(t, "single") == 0 || strcmp(t, "continuous") == 0)
            multi_set_text(c, MO_FEEDER_MODE, t);
    } else if (strcmp(key, "manual-eject") == 0) {
        QSS_LOG("ERR manual-eject Not Support yet\n");
    } else if (strcmp(key, "borderfill") == 0) {
        if (n < 0 || n > 100) return 0;
        s.borderfill = n;
        QSS_LOG("Set borderfill: %d\n", n);
    } else if (strcmp(key, "remove-blankpage") == 0) {
        s.remove_blankpage = n;
    } else if (strcmp(key, "remove-punchhole") == 0) {
        s.remove_punchhole = n;
    } else if (strcmp(key, "imagefmt") == 0) {
        const char *t = str_of(v);
        // A name outside the list leaves imagefmt unchanged, while the text is stored as given.
        for (int i = 0; i < 10; ++i)
            if (strcmp(t, kFormats[i]) == 0) s.imagefmt = i;
        qss_copy(s.imagefmt_text, sizeof s.imagefmt_text, t);
        QSS_LOG("Set imagefmt: %s\n", t);
    } else if (strcmp(key, "autoenhance") == 0) {
        s.autoenhance = n;
    } else if (strcmp(key, "autodensity") == 0) {
        s.autodensity = n;
    } else if (strcmp(key, "remove-background") == 0) {
        s.remove_background = n;
    } else if (strcmp(key, "character-enhancement") == 0) {
        s.character_enhancement = n;
    } else if (strcmp(key, "rotate") == 0) {
        s.rotate = n;
    } else if (strcmp(key, "autorotate") == 0) {
        s.autorotate = n;
    } else if (strcmp(key, "lang") == 0) {
        qss_copy(s.lang, sizeof s.lang, str_of(v));
    } else if (strcmp(key, "scan-count") == 0) {
        if (n < 0 || n > 255) return 0;
        if (!has(MO_SCAN_COUNT)) {
            QSS_LOG("ERR scan-count Not Support yet\n");
            return 0;
        }
        multi_set_word(c, MO_SCAN_COUNT, n);
        s.scan_count = n;
    } else if (strcmp(key, "power-save-time") == 0) {
        if (n < 0 || n > 1440) return 0;
        // Without the backend option this write does nothing, yet the setting is still stored and
        // read back.
        multi_set_word(c, MO_POWER_SAVE, n);
        s.power_save_time = n;
    } else if (strcmp(key, "autocolordetect") == 0) {
        s.autocolordetect = n;
        if (n == 1) {
            // Colour detection needs colour input, so this overrides a mode member that came
            // earlier; one that comes later overrides it in turn.
            multi_set_text(c, MO_MODE, "Color");
            qss_copy(s.mode, sizeof s.mode, "color");
        }
    } else if (strcmp(key, "jpegxfer") == 0) {
        s.jpegxfer = n;
        if (n == 1) {
            if (!has(MO_JPEG)) {
                QSS_LOG("ERR: jpegxfer Not Support at this scanner\n");
                return 0;
            }
            multi_set_word(c, MO_JPEG, 1);
            // Thumbnails are switched off on the device only; s.thumbnail keeps its value, and a
            // later thumbnail member writes the option again.
            multi_set_word(c, MO_THUMBNAIL, 0);
            s.xfer_format = 2;
        }
    } else if (strcmp(key, "autoscan") == 0) {
        s.autoscan = n;
    } else if (strcmp(key, "paperdetectfreq") == 0) {
        s.paperdetectfreq = n;
    } else if (strcmp(key, "buttoncheck") == 0) {
        s.buttoncheck = n;
    } else if (strcmp(key, "dropoutcolor") == 0) {
        if (!has(MO_DROPOUT)) {
            QSS_LOG("ERR: DropoutColor Not Support at this scanner\n");
        } else if (strcmp(s.mode, "gray") == 0 || strcmp(s.mode, "lineart") == 0) {
            // The test uses the mode known at this point, either from an earlier member or from a
            // previous call, since the mode text survives the reset. A caller that changes both
            // should put mode first.
            qss_copy(s.dropoutcolor, sizeof s.dropoutcolor, str_of(v));
            multi_set_text(c, MO_DROPOUT, s.dropoutcolor);
        } else {
            QSS_LOG("ERR: DropoutColor unavailable in Color mode\n");
        }
    } else if (strcmp(key, "pdf-quality") == 0) {
        if (n < 0 || n > 100) return 0;
        s.pdf_quality = n;
    }
    // Unknown keys end here as well and are ignored without an error.
    return 0;
}

}  // namespace

extern "C" QSS_API int QSS_MultiSetProperty(ScanConf **handle, const char *jsonText) {
    QSS_LOG("Call %s() \n", "QSS_MultiSetProperty");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    JsonDoc doc;
    doc.o = jsonText ? json_tokener_parse(jsonText) : nullptr;
    // Checked before the reset, so text that does not parse, or whose top level is not an object,
    // leaves the settings as they were.
    if (!doc.o || !json_object_is_type(doc.o, json_type_object)) return QVXSS_ERRCODE_INVALID_PARAM;
    {
        /* The reset would take the save folder, merge list and scanning flag
         * from under a running batch. */
        std::lock_guard<std::mutex> g(c->state_lock);
        if (c->scanning) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
        multi_reset_settings(c.get());
    }
    // apply_member tests c->opt directly, so the table has to be filled before the first member;
    // otherwise supported options would look absent.
    multi_fetch_options(c.get());
    // The reset does not clear this field. Without this line a size from an earlier call would be
    // sent again when the new text has none.
    c->s.paper_size_req[0] = '\0';
    int rc = 0;
    // json-c walks the members in the order they were added, which is the order of the text.
    // Members before a failing one stay applied.
    json_object_object_foreach(doc.o, key, value) {
        rc = apply_member(c.get(), key, value);
        if (rc) break;
    }
    // Leaving here also skips the paper size and the thread starts below.
    if (rc) return rc;
    ScanSettings &s = c->s;
    if (s.paper_size_req[0] && c->opt[MO_PAPER_SIZE]) {
        // A vtm_group handle gets "user_def" whatever size was asked for. That text is also what
        // the read-back shows, and it keeps the long-paper branch below from running.
        const char *size = c->vtm_group ? "user_def" : s.paper_size_req;
        multi_set_text(c.get(), MO_PAPER_SIZE, size);
        QSS_LOG("[@%d] set paper-size idx:%d\n", __LINE__, c->opt[MO_PAPER_SIZE]);
        qss_copy(s.paper_size, sizeof s.paper_size, size);
        // 11 is the length of the prefix, so whatever follows "long_paper_" is accepted.
        if (strncmp(size, "long_paper_", 11) == 0) {
            multi_set_word(c.get(), MO_LONGPAPER, 1);
            QSS_LOG("[@%d] set longpaper:%d\n", __LINE__, 1);
        }
    }
    if (c->vtm_group) {
        multi_set_text(c.get(), MO_AUTO_EJECT, "Off");
        c->terminal_barcode = 1;
    }
    // The reset put autoscan back to 0, so the thread starts only if this text asks for it. A
    // paperdetectfreq of 100 is the lowest accepted; without that member the default of 1000
    // applies. A pending reset holds the start back.
    if (s.autoscan.load() == 1 && s.paperdetectfreq.load() > 99 && !c->reset_pending) multi_start_autoscan(c.get());
    if (s.buttoncheck.load() == 1 && !c->vtm_group) multi_start_buttons(c.get());
    return 0;
}

// The buffer must have room for QSS_PROPERTY_BUFFER_SIZE bytes, as that is the limit given to the
// final copy; the caller's real size is not passed in.
extern "C" QSS_API int QSS_MultiGetProperty(ScanConf **handle, char *buffer) {
    QSS_LOG("Call %s() \n", "QSS_MultiGetProperty");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    if (!buffer) return QVXSS_ERRCODE_INVALID_PARAM;
    const ScanSettings &s = c->s;
    std::string o = "{";
    json_put_text(o, "savepath", s.savepath, true);
    json_put_text(o, "filename-format", s.filename_format);
    json_put_num(o, "filename-beginindex", s.filename_beginindex);
    json_put_text(o, "paper-size", s.paper_size);
    json_put_text(o, "source", s.source);
    // This is the value sent to the backend, which can differ from the requested one on vtm_group
    // handles.
    json_put_num(o, "resolution", c->resolution);
    json_put_text(o, "mode", s.mode);
    json_put_num(o, "brightness", s.brightness);
    json_put_num(o, "contrast", s.contrast);
    json_put_bool(o, "multifeed", s.multifeed);
    json_put_text(o, "imagefmt", s.imagefmt_text);
    json_put_num(o, "quality", s.quality);
    json_put_num(o, "swdeskew", s.swdeskew);
    json_put_bool(o, "swcrop", s.swcrop);
    json_put_bool(o, "thumbnail", s.thumbnail);
    json_put_num(o, "remove-blankpage", s.remove_blankpage);
    json_put_num(o, "borderfill", s.borderfill);
    char gamma[32];
    // One decimal, padded to four characters: 1.0 becomes " 1.0". The blank is valid JSON
    // whitespace after the colon, and finer steps are rounded in the read-back only.
    snprintf(gamma, sizeof gamma, "%4.1f", s.gamma);
    o += ",\"gamma\":";
    o += gamma;
    json_put_bool(o, "autoenhance", s.autoenhance);
    json_put_bool(o, "autodensity", s.autodensity);
    json_put_bool(o, "remove-background", s.remove_background);
    json_put_bool(o, "character-enhancement", s.character_enhancement);
    json_put_bool(o, "remove-punchhole", s.remove_punchhole);
    json_put_num(o, "scan-count", s.scan_count);
    json_put_num(o, "rotate", s.rotate);
    json_put_bool(o, "autorotate", s.autorotate);
    json_put_num(o, "power-save-time", s.power_save_time);
    json_put_bool(o, "autocolordetect", s.autocolordetect);
    json_put_bool(o, "jpegxfer", s.jpegxfer);
    json_put_bool(o, "autoscan", s.autoscan.load());
    json_put_num(o, "paperdetectfreq", s.paperdetectfreq.load());
    json_put_bool(o, "buttoncheck", s.buttoncheck.load());
    // These two members are left out when empty, so a reader must not expect them in each reply.
    if (s.dropoutcolor[0]) json_put_text(o, "dropoutcolor", s.dropoutcolor);
    if (s.lang[0]) json_put_text(o, "lang", s.lang);
    o += '}';
    qss_copy(buffer, QSS_PROPERTY_BUFFER_SIZE, o.c_str());
    return 0;
}
