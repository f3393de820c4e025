/* Page image pipeline: one worker per page reads the page file, runs the
 * enabled steps in their fixed order, saves the page and its thumbnail and
 * reports it; final reports reach the caller in page order.
 *
 *   do_IPprocessing            starts the worker thread of a queued page
 *   image_processing_worker    the steps of one page (table kSteps, in order)
 *   qss_report                 one CB_INFO to the page callback
 *   fail_undispatched_page     settles a page whose worker never ran
 *   QSS_ReadImageByFileName    the pipeline on one existing file */
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/il_slots.h"
#include "batch/page_deskew.h"
#include "batch/qss_batch.h"
#include "merge/qss_merge.h"
#include "results/barcode_results.h"
#include "results/page_results.h"
#include "terminal/terminal.h"
#include "zuvedezo.h"
#include "zcommon/zcommon.h"

void qss_report(int counter, int status, int effective, const char *file) {
    if (!qss_dev().callback) return;
    CB_INFO info;
    memset(&info, 0, sizeof info);
    info.Counter = counter;
    info.Status = status;
    info.EffectivePages = effective;
    qss_copy(info.szFileName, sizeof info.szFileName, file ? file : "");
    qss_dev().callback(info);
}

namespace {

/* A predecessor that never settles is a fault elsewhere; after this long a
 * wait gives up rather than hold the batch for ever. */
constexpr int kWaitLimitMs = 10 * 60 * 1000;

void sleep_us(long us) {
    struct timespec ts = {us / 1000000L, (us % 1000000L) * 1000L};
    nanosleep(&ts, nullptr);
}

bool document_format(int fmt) { return fmt == 4 || fmt == 5 || fmt == 12 || fmt == 13; }
/* Every page takes its turn except those of the one-document formats, which
 * only the batch-end merge reports, and split pages, whose halves are
 * reported by the renumbering at the batch end. */
bool delivers_through_turn() {
    /* A handle's pages are reported as soon as each is saved. */
    if (qss_multi_variant()) return false;
    int f = g_scan.imagefmt;
    return f != 4 && f != 5 && g_scan.split == 0;
}
bool pages_numbered() { return g_scan.remove_blankpage > 0 || g_scan.split > 0; }

void report(int index, int status, const char *file) { qss_report(index, status, g_batch.saved_count.load(), file); }

bool valid_index(int index) { return index >= 1 && index < kMaxPages; }

/* Waits until the previous page has its file-name number; gives it. */
int wait_previous_number(int index) {
    for (long waited = 0;; waited += 1) {
        int prev = g_batch.numbers[index - 1].load();
        if (prev >= 0) return prev;
        if (waited * 500 / 1000 > kWaitLimitMs) return -1;
        sleep_us(500);
    }
}

/* Takes the page's delivery turn; `deliver` runs while the turn is held, so
 * final reports never overlap and arrive in page order. */
template <class F>
void take_turn(int index, F deliver) {
    int slot = index % kTurnFlags;
    if (index > 1) {
        int prev = (index - 1) % kTurnFlags;
        long waited = 0;
        while (!g_batch.turn[prev].load()) {
            if (++waited > kWaitLimitMs) {
                QSS_LOG("[%d] delivery turn of page %d never came\n", index, index - 1);
                break;
            }
            sleep_us(1000);
        }
        g_batch.turn[prev].store(0);
    }
    deliver();
    g_batch.turn[slot].store(1);
}

/* Settles a page that ends early: saved flag, number, delivery turn. */
void settle_failed(int index) {
    if (!valid_index(index)) return;
    g_batch.saved[index].store(1);
    if (pages_numbered() && g_batch.numbers[index].load() < 0) {
        int prev = wait_previous_number(index);
        g_batch.numbers[index].store(prev < 0 ? 0 : prev);
    }
    if (delivers_through_turn()) take_turn(index, [] {});
}

struct Image {
    IL_IMAGE img = nullptr;
    ~Image() { reset(nullptr); }
    void reset(IL_IMAGE n) {
        if (img && img != n) IL_FreeImage(img);
        img = n;
    }
};

/* Replaces the current image by a step's result; false when there was none. */
bool take(Image &cur, IL_IMAGE result) {
    if (!result) return false;
    cur.reset(result);
    return true;
}

/* A step that hands its result through an out-parameter: keep the result on
 * success, else free what it left, log and report `fail` (0: report nothing). */
bool take_out(Image &cur, int index, const char *step, int rc, IL_IMAGE out, int fail, const char *file) {
    if (rc == 0 && out) {
        cur.reset(out);
        QSS_LOG("[%d]%s ilResult:%d\n", index, step, rc);
        return true;
    }
    if (out) IL_FreeImage(out);
    QSS_LOG("[%d]%s Error!! ilResult:%d\n", index, step, rc);
    if (fail) report(index, fail, file);
    return false;
}

/* The format of a page file by its final extension: a name pattern may
 * itself hold one ("scan.jpg-0001.pnm" is a PNM page named "scan.jpg-0001"). */
int read_format_for(const char *path, std::string &base) {
    static const char *const kExt[] = {".pnm", ".jpeg", ".jpg", ".tiff", ".tif"};
    static const int kFmt[] = {IL_FORMAT_PNM, IL_FORMAT_JPEG, IL_FORMAT_JPEG, IL_FORMAT_TIFF, IL_FORMAT_TIFF};
    size_t n = strlen(path);
    for (int i = 0; i < 5; ++i) {
        size_t e = strlen(kExt[i]);
        if (n > e && strcmp(path + n - e, kExt[i]) == 0 && path[n - e - 1] != '/') {
            base.assign(path, n - e);
            return kFmt[i];
        }
    }
    base = path;
    return IL_FORMAT_AUTO;
}

/* PNM by its magic number, JPEG otherwise. */
int sniff_page_format(const char *path) {
    char magic[2] = {0, 0};
    FILE *f = fopen(path, "rb");
    if (f) {
        if (fread(magic, 1, 2, f) != 2) magic[0] = 0;
        fclose(f);
    }
    return magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6' ? IL_FORMAT_PNM : IL_FORMAT_JPEG;
}

/* Saves into a fresh temporary file and puts it under `out` once complete:
 * a failed save never destroys what was there, and only the page's own input
 * (`may_replace`) is ever replaced. `append` adds a page to the batch's own
 * TIFF document in place. */
int save_page(const std::string &out, int type, uint32_t *opts, IL_IMAGE img, bool append, bool may_replace) {
    if (append) return IL_Save(out.c_str(), type, opts, img, nullptr, nullptr);
    std::string tmp = make_temp_beside_file(out);
    if (tmp.empty()) return IL_ERR_OPEN;
    int rc = IL_Save(tmp.c_str(), type, opts, img, nullptr, nullptr);
    if (rc != 0) {
        unlink(tmp.c_str());
        return rc;
    }
    return publish_file(tmp, out, may_replace) == 0 ? 0 : IL_ERR_OPEN;
}

/* Number after the last file-name separator of a name; -1 when none. */
int number_of_name(const std::string &name) {
    size_t pos = name.find_last_of(g_scan.separator ? g_scan.separator : '-');
    if (pos == std::string::npos || pos + 1 >= name.size()) return -1;
    char *end = nullptr;
    long n = strtol(name.c_str() + pos + 1, &end, 10);
    if (end == name.c_str() + pos + 1) return -1;
    return (int)n;
}


/* 16-bit PNM pages (maximum value above 255, samples big-endian): the
 * image library reads only 8-bit PNM, so these become 16-bit images here. */
IL_IMAGE read_deep_pnm(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    IL_IMAGE img = nullptr;
    char magic[3] = {0, 0, 0};
    unsigned long w = 0, h = 0, maxval = 0;
    auto number = [f](unsigned long &v) {
        int c;
        do {
            c = fgetc(f);
            if (c == '#')
                while (c != '\n' && c != EOF) c = fgetc(f);
        } while (c == ' ' || c == '\n' || c == '\r' || c == '\t');
        if (c < '0' || c > '9') return false;
        v = 0;
        while (c >= '0' && c <= '9') {
            if (v > 100000000UL) return false;
            v = v * 10 + (unsigned long)(c - '0');
            c = fgetc(f);
        }
        return true; /* c was the single white space before the data */
    };
    if (fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6') && number(w) &&
        number(h) && number(maxval) && maxval > 255 && maxval <= 65535 && w > 0 && h > 0 && w <= 65535 && h <= 65535) {
        int channels = magic[1] == '6' ? 3 : 1;
        size_t stride = (size_t)w * channels * 2;
        std::vector<uint16_t> rows;
        std::vector<uint8_t> line(stride);
        try {
            rows.resize((size_t)w * h * channels);
        } catch (const std::bad_alloc &) {
            fclose(f);
            return nullptr;
        }
        bool ok = true;
        for (unsigned long y = 0; ok && y < h; ++y) {
            ok = fread(line.data(), 1, stride, f) == stride;
            uint16_t *d = rows.data() + (size_t)y * w * channels;
            for (size_t k = 0; ok && k < (size_t)w * channels; ++k) {
                unsigned v = (unsigned)line[2 * k] << 8 | line[2 * k + 1];
                d[k] = (uint16_t)(maxval == 65535 ? v : (v * 65535UL + maxval / 2) / maxval);
            }
        }
        if (ok)
            img = IL_CreateImageFromBuffer(rows.data(), channels == 3 ? IL_TYPE_RGB48 : IL_TYPE_GRAY16, nullptr,
                                           (uint32_t)w, (uint32_t)stride, (uint32_t)h, 0, 0, 0, 0, 1, 0);
    }
    fclose(f);
    return img;
}

}  // namespace

namespace {

/* Reports a page the feeder cut off: what was read stays on disk. */
int report_cut_page(const char *path, int index) {
    QSS_LOG("[%d]page cut off by the feeder, kept as read: %s\n", index, path);
    int none = 0;
    g_batch.fail_code.compare_exchange_strong(none, QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING);
    g_batch.saved[index].store(1);
    if (pages_numbered() && g_batch.numbers[index].load() < 0) {
        int prev = wait_previous_number(index);
        g_batch.numbers[index].store(prev < 0 ? 0 : prev);
    }
    auto send = [&] { report(index, QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING, path); };
    if (delivers_through_turn())
        take_turn(index, send);
    else
        send();
    return -1;
}

/* ---- The page and its steps -------------------------------------------------
 * A step reads the settings of the batch and never writes them; what belongs
 * to one page (its image, colour type, blank flag, quality, names) lives in
 * the page's own state, since several workers run at once. */

struct Page {
    int index = 0;
    int terminal_side = -1; /* a terminal sheet's side, written under the caller's name */
    std::string path; /* input page file */
    const char *in = "";
    std::string base;
    int read_format = IL_FORMAT_AUTO;
    Image cur;
    int scan_res = 0;
    bool visible = true;   /* a visible-light page (cameras also take IR and UV frames) */
    int colour_type = 6;   /* detected: 6 colour, 3 gray, 0 bilevel */
    bool blank = false;
    bool page_unknown = false; /* deskew or crop ran and found no page outline */
    int quality = 0;       /* the page's save quality; line art sets its own */
    uint32_t opts[2] = {1, 0};
    /* Naming. */
    std::string folder, name, out, thumb, half_prefix;
    int half_number[2] = {0, 0};
    const char *ext = ".jpg";
    int save_type = IL_FORMAT_JPEG;
    bool writes_thumb = false, append_to_doc = false;
    uint32_t page_opts[2] = {1, 0}; /* the save options as the page was saved */
    int result = 1;        /* what the worker returns once the page ends */
    bool keep_input = false; /* the input is the caller's file, not a raw page */
};

/* Set while QSS_ReadImageByFileName runs the pipeline on the caller's thread. */
thread_local bool t_callers_file = false;

/* The raw page goes once it is no longer needed; a caller's file never does. */
void drop_input(const Page &p) {
    if (!p.keep_input && g_qss.debug_level.load() == 0 && g_scan.recognize_type != 3) unlink(p.in);
}

enum Flow { kGo, kEnd };

/* A page that replaces its input replaces the input's thumbnail too. */
bool replaces_input(const Page &p, const std::string &stem) {
    return !p.keep_input && g_scan.imagefmt != 2 && p.folder + "/" + stem + p.ext == p.path;
}

/* Ends a page that failed: its report, then its number, flag and turn. */
Flow end_failed(Page &p, int status) {
    if (status) report(p.index, status, p.in);
    settle_failed(p.index);
    p.result = -1;
    return kEnd;
}

IL_IMAGE level_step(IL_IMAGE img, int value, bool contrast) {
    IL_LEVEL_PARAM lp = {0, 0, 0, value};
    return contrast ? IL_ApplyContrast(img, &lp, 0, nullptr, nullptr) : IL_ApplyBrightness(img, &lp, 0, nullptr, nullptr);
}

/* A level step on the current image; `fail` reported when it gives no image. */
bool level_or_report(Page &p, int value, bool contrast, int fail) {
    if (take(p.cur, level_step(p.cur.img, value, contrast))) return true;
    report(p.index, fail, p.in);
    return false;
}

/* Blank-page verdict of the library; false when the test is not available. */
bool blank_test(Page &p, int level, int margin, int *rc, uint32_t *blank) {
    auto fn = ilslot::get<ilslot::RemoveBlankPageFn>(ilslot::kRemoveBlankPage);
    *blank = 0;
    if (!fn) return false;
    IL_BLANKPAGE_PARAM bp = {16, level, margin, margin};
    *rc = fn(p.cur.img, &bp, blank);
    return true;
}

/* A slot whose function the library does not offer: the step does nothing. */
void log_missing(const Page &p, const char *fn) { QSS_LOG("[%d]%s not available, step skipped\n", p.index, fn); }

/* Colour detection: the type is kept for the colour conversion. */
Flow step_colour_detect(Page &p) {
    if (g_scan.autocolordetect != 1) return kGo;
    auto fn = ilslot::get<ilslot::AutoColorDetectFn>(ilslot::kAutoColorDetect);
    const IL_COLORDETECT_PARAM param = {36, 480, 20, 45, 100, 5, 5, 8, 8};
    uint32_t type = 6;
    int rc = fn ? fn(p.cur.img, &param, &type) : IL_ERR_VERSION;
    if (rc != 0) {
        QSS_LOG("[%d]IL_AutoColorDetect Error!!\n", p.index);
        p.colour_type = 6;
        return kGo;
    }
    QSS_LOG("[%d]IL_AutoColorDetect ilResult:%d, IMAGE_MODE:%d\n", p.index, rc, (int)type);
    p.colour_type = (int)type;
    return kGo;
}

/* Deskew and crop: the library's defaults, changed as the settings say;
 * where they find no page edge, the fallbacks of qss_deskew_page. A page
 * that none finds stays whole and is never removed as blank. */
Flow step_deskew(Page &p) {
    if (!(g_scan.swdeskew >= 1 || g_scan.swcrop == 1)) return kGo;
    QssDeskewSettings s;
    s.swdeskew = g_scan.swdeskew;
    s.swcrop = g_scan.swcrop;
    s.deskewbycontent = g_scan.deskewbycontent;
    s.camera = qss_dev().camera_type;
    s.paper_check = terminal_check_running();
    IL_IMAGE out = nullptr;
    int found = kPageNotFound;
    int rc = qss_deskew_page(p.cur.img, s, &out, nullptr, &found);
    /* A page turned by its text still showed no outline. */
    p.page_unknown = found == kPageNotFound || found == kPageByContent;
    take_out(p.cur, p.index, "IL_AutoDeskewEx", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL, p.in);
    return kGo;
}

/* A handle's pages: deskew alone, then the crop as its own step (-298). */
Flow deskew_or_crop(Page &p, bool crop) {
    QssDeskewSettings s;
    s.swdeskew = crop ? 0 : g_scan.swdeskew;
    s.swcrop = crop ? 1 : 0;
    IL_IMAGE out = nullptr;
    int found = kPageNotFound;
    int rc = qss_deskew_page(p.cur.img, s, &out, nullptr, &found);
    if (crop) {
        if (found == kPageNotFound) p.page_unknown = true;
        if (rc == 0 && out) QSS_LOG("[%d]IL_AutoCrop ilResult:%d\n", p.index, rc);
        if (rc != 0 || !out) QSS_LOG("[%d]IL_AutoCrop Error!!\n", p.index);
        take_out(p.cur, p.index, "IL_AutoCrop", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_CROP_FAIL, p.in);
    } else {
        p.page_unknown = found == kPageNotFound;
        take_out(p.cur, p.index, "IL_AutoDeskewEx", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL, p.in);
    }
    return kGo;
}

Flow step_deskew_alone(Page &p) { return g_scan.swdeskew >= 1 ? deskew_or_crop(p, false) : kGo; }
Flow step_crop_alone(Page &p) { return g_scan.swcrop == 1 ? deskew_or_crop(p, true) : kGo; }

/* Blank-page test of every page: a blank page is removed (301, numbered as
 * its predecessor) or kept with its blank flag (303). */
Flow step_blank_page(Page &p) {
    int setting = g_scan.remove_blankpage;
    int level = (setting >= 1 && setting <= 15) ? setting : 7;
    int rc = 0;
    uint32_t blank = 0;
    if (!blank_test(p, level, 3 * level, &rc, &blank)) {
        log_missing(p, "IL_RemoveBlankPage");
        return kGo;
    }
    if (rc != 0) {
        QSS_LOG("[%d]IL_RemoveBlankPage Error!! ilResult:%d\n", p.index, rc);
        /* Only a batch that removes blank pages needs the verdict; the others
         * keep the page. */
        if (setting <= 0) return kGo;
        return end_failed(p, QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL);
    }
    QSS_LOG("[%d]IL_RemoveBlankPage ilResult:%d, bIsbPage:%d\n", p.index, rc, (int)blank);
    if (!blank) {
        /* Deskew by content: a level page or a failure leaves the page as it is. */
        IL_IMAGE turned = nullptr;
        int32_t angle = 0;
        if (g_scan.deskewbycontent == 1 && qss_turn_by_content(p.cur.img, 0xFFFFFF, &turned, &angle) == IL_OK)
            p.cur.reset(turned);
        else if (g_scan.deskewbycontent == 1 && angle != 0)
            QSS_LOG("[%d]IL_rotate Fail\n", p.index);
        return kGo;
    }
    /* Removal is final: a page whose outline was not found, or that holds
     * writing, is kept with its blank flag (303). */
    if (setting > 0 && (p.page_unknown || qss_page_holds_writing(p.cur.img))) {
        QSS_LOG("[%d]blank page kept: %s\n", p.index, p.page_unknown ? "no page outline found" : "it holds writing");
        setting = 0;
    }
    if (setting <= 0) {
        p.blank = true;
        return kGo;
    }
    QSS_LOG("The %s is Blank page, remove it!\n", p.in);
    int prev = wait_previous_number(p.index);
    g_batch.numbers[p.index].store(prev < 0 ? 0 : prev);
    g_batch.saved[p.index].store(1);
    p.cur.reset(nullptr);
    drop_input(p);
    auto send = [&] { report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS, ""); };
    if (delivers_through_turn())
        take_turn(p.index, send);
    else
        send();
    p.result = 1;
    return kEnd;
}

/* Result of a border step: the new image, or the border failure reported
 * (only logged where the page's one report is its final one). */
void take_border_result(Page &p, const char *fn, int rc, IL_IMAGE out, bool tell = true) {
    if (rc == 0 && out) {
        p.cur.reset(out);
        QSS_LOG("[%d]%s ilResult:%d\n", p.index, fn, rc);
        return;
    }
    if (out) IL_FreeImage(out);
    QSS_LOG("[%d]%s Error!!\n", p.index, fn);
    if (tell) report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_REDUCE_BORDER_FAIL, p.in);
}

/* Border fill: backing 0..30 along the edges, a band of `borderfill` pixels. */
Flow step_border_fill(Page &p) {
    if (g_scan.borderfill <= 0) return kGo;
    IL_IMAGE_BLOCK *b = p.cur.img->block;
    QSS_LOG("[%d] IL_BorderFill gBorder_fill_pixel:%d, img.h=%d, img.w=%d\n", p.index, g_scan.borderfill,
            (int)b->height, (int)b->width);
    auto fn = ilslot::get<ilslot::BorderFillFn>(ilslot::kBorderFill);
    if (!fn) {
        log_missing(p, "IL_BorderFill");
        return kGo;
    }
    IL_COLOR_RANGE range;
    memset(&range, 0, sizeof range);
    for (int k = 0; k < 3; ++k) range.high[k] = 30;
    const uint64_t colour = 0u | (255u << 8) | (0u << 16); /* bytes 0, 255, 0 */
    IL_IMAGE out = nullptr;
    /* A band past the page's middle reaches every pixel already: wider ones
     * fill the same and must not fail the page. */
    double band = std::min<double>(g_scan.borderfill, (std::min(b->width, b->height) + 1) / 2);
    int rc = fn(p.cur.img, &out, &range, 1, colour, 0, IL_BORDER_WIDTH{2, band});
    /* A fill that fails leaves the page as it was: its one report is the final one. */
    take_border_result(p, "IL_BorderFill", rc, out, false);
    return kGo;
}

/* Punch holes: a removal that fails is reported and the page goes on as it was. */
Flow step_punch_holes(Page &p) {
    if (g_scan.remove_punchhole != 1) return kGo;
    IL_IMAGE out = nullptr;
    int rc = IL_PunchHoleRemoval(p.cur.img, &out, nullptr);
    take_out(p.cur, p.index, "IL_PunchHoleRemoval", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL, p.in);
    return kGo;
}

/* Contrast and brightness: the setting, lifted under automatic enhancement
 * of a page that is not blank. */
void offset_level_step(Page &p, int setting, int lift, bool contrast, int fail) {
    const int autoenh = g_scan.autoenhance;
    if (!((setting != 0 && setting >= -100 && setting <= 100) || (autoenh != 0 && !p.blank))) return;
    int v = setting + (autoenh == 1 ? lift : 0);
    if (v > 100) v = 100;
    level_or_report(p, v, contrast, fail);
}

Flow step_contrast(Page &p) {
    offset_level_step(p, g_scan.contrast, 35, true, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL);
    return kGo;
}

Flow step_gamma(Page &p) {
    double gamma = g_scan.gamma;
    if (!(gamma != 1.0 && gamma >= 0.1 && gamma <= 5.0)) return kGo;
    IL_GAMMA_PARAM gp = {1.0, 1.0, 1.0, gamma};
    if (!take(p.cur, IL_ApplyGamma(p.cur.img, &gp, 0, nullptr, nullptr)))
        report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_GAMMA_FAIL, p.in);
    return kGo;
}

Flow step_brightness(Page &p) {
    offset_level_step(p, g_scan.brightness, 20, false, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL);
    return kGo;
}

bool substituted_resolution(const Page &p) {
    return g_scan.req_resolution > 0 && p.scan_res > 0 && p.scan_res != g_scan.req_resolution;
}

/* Levels of a page scanned at another resolution than asked for. */
Flow step_substituted_resolution(Page &p) {
    if (!substituted_resolution(p)) return kGo;
    QSS_LOG("zeq_ScanResolution != zeq_ExpectResolution\n");
    IL_LEVELS_RECORD lv;
    for (auto &e : lv.entry) e = {255, 50, 40};
    if (!take(p.cur, IL_ApplyHistogram(p.cur.img, &lv, 0, nullptr, nullptr)))
        report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_HISTOGRAM_FAIL, p.in);
    return kGo;
}

Flow step_density(Page &p) {
    if (g_scan.autodensity != 1) return kGo;
    IL_LEVELS_RECORD curve;
    memset(&curve, 0, sizeof curve);
    IL_AdaptiveDensityCurve(p.cur.img, &curve);
    if (!take(p.cur, IL_AdaptiveDensity(p.cur.img, &curve, 0, nullptr, nullptr))) {
        QSS_LOG("[%d]IL_AdaptiveDensity Error!!\n", p.index);
        report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DENSITY_FAIL, p.in);
    }
    return kGo;
}

/* Writes values one after another into a parameter record. */
struct RecordWriter {
    uint8_t *at;
    template <class T>
    RecordWriter &put(T v) {
        memcpy(at, &v, sizeof v);
        at += sizeof v;
        return *this;
    }
    RecordWriter &zeros(size_t n) {
        memset(at, 0, n);
        at += n;
        return *this;
    }
};

/* An operation of the form (image, image out, record) through its slot. */
void record_step(Page &p, ilslot::Slot slot, const char *fn_name, const void *record, int fail) {
    auto fn = ilslot::get<ilslot::ImageRecordFn>(slot);
    if (!fn) {
        log_missing(p, fn_name);
        return;
    }
    IL_IMAGE out = nullptr;
    int rc = fn(p.cur.img, &out, record);
    take_out(p.cur, p.index, fn_name, rc, out, fail, p.in);
}

Flow step_auto_enhance(Page &p) {
    if (g_scan.autoenhance != 1) return kGo;
    uint8_t rec[112];
    RecordWriter w{rec};
    w.put(210.0).put(170.0).put(30.0).put(2.5).put(1.0);
    w.put(0.6f).put(2.2f).put(0.25f).put(int32_t(1)).put(0.8f);
    w.put(int32_t(15)).put(int32_t(35)).zeros(44);
    record_step(p, ilslot::kAutoEnhance, "IL_AutoEnhance", rec, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL);
    return kGo;
}

Flow step_background(Page &p) {
    if (g_scan.remove_background != 1 || p.blank) return kGo;
    auto fn = ilslot::get<ilslot::RemoveBackgroundFn>(ilslot::kRemoveBackground);
    if (!fn) {
        log_missing(p, "IL_RemoveBackground");
        return kGo;
    }
    IL_IMAGE out = nullptr;
    int rc = fn(p.cur.img, &out, 255, 10, 30, 0);
    take_out(p.cur, p.index, "IL_RemoveBackground", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BACKGROUND_FAIL, p.in);
    return kGo;
}

Flow step_char_enhance(Page &p) {
    if (g_scan.character_enhancement != 1 || p.blank) return kGo;
    IL_CHARENHANCE_PARAM rec;
    static_assert(sizeof rec == 84, "character enhancement record");
    RecordWriter w{reinterpret_cast<uint8_t *>(&rec)};
    w.put(int32_t(84)).put(int32_t(0)).put(0.2f).put(0.3f).put(0.01f);
    w.put(int16_t(25)).put(int16_t(0)).put(int32_t(0)).put(int32_t(1));
    w.put(int16_t(-511)).put(int16_t(0)).put(int32_t(1)).put(int16_t(28800)).put(int16_t(0));
    w.put(0.01f).put(0.015f).put(int32_t(1)).put(uint8_t(128)).zeros(3).put(0.01f);
    w.put(uint8_t(16)).put(uint8_t(16)).put(uint8_t(16)).zeros(1).put(0.0001f);
    w.put(int32_t(1)).put(int16_t(2805)).put(int16_t(0)).put(int32_t(0));
    record_step(p, ilslot::kCharEnhance, "IL_CharEnhanceOtsuHSV", &rec,
                QVXSS_ERRCODE_CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL);
    return kGo;
}

/* Red print: automatic levels, a cross-shaped mean keeping the darker value,
 * and a 1-bit page when little red was found, unless the output format keeps
 * colour pages only. A failure is reported and the page goes on as it was. */
Flow step_redtype(Page &p) {
    if (g_scan.redtypedoc_enhancement != 1 || p.blank) return kGo;
    const int fmt = g_scan.imagefmt;
    const bool colour_format = fmt == 1 || fmt == 2 || fmt == 3 || fmt == 9;
    IL_REDTYPE_PARAM rec = {48, 0.0, 0.0, 0, 0, 1, 1, colour_format ? 0u : 1u, 0.004};
    IL_REDTYPE_RESULT res = {8, 1};
    IL_IMAGE out = nullptr;
    int rc = IL_RedTypeEnhanceEx(p.cur.img, &out, &rec, &res);
    take_out(p.cur, p.index, "IL_RedTypeEnhanceEx", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_REDTYPE_ENHANCE_FAIL, p.in);
    return kGo;
}

Flow step_rotate(Page &p) {
    if (!(g_scan.rotate >= 1 && g_scan.rotate <= 270)) return kGo;
    if (!take(p.cur, IL_Rotate_2(p.cur.img, 0, 0, nullptr, nullptr, (double)g_scan.rotate))) {
        QSS_LOG("[%d]IL_Rotate_2 Error!!\n", p.index);
        report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_ROTATE_FAIL, p.in);
    }
    return kGo;
}

/* Document crop of the card readers. */
Flow step_document_crop(Page &p) {
    if (g_scan.td2 != 1 || !p.visible) return kGo;
    IL_RECT rect = {0, 340, 1628, 1536};
    take(p.cur, IL_CopyRect(p.cur.img, &rect, 0, nullptr, nullptr));
    return kGo;
}

/* Automatic orientation: method 0 with a zeroed record. Its template fallback
 * may store the page's channels in the other order (the flags say which). */
Flow step_autorotate(Page &p) {
    if (g_scan.autorotate != 1) return kGo;
    IL_AUTOROTATE_PARAM param{};
    IL_IMAGE out = nullptr;
    const int rc = IL_AutoRotateInterface(p.cur.img, &out, &param, 0);
    take_out(p.cur, p.index, "IL_AutoRotateInterface", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL,
             p.in);
    return kGo;
}

/* Fit to A4: trims what is larger, adds white where the page is a little
 * smaller; far-off pages stay as they are. */
Flow step_fit_paper(Page &p) {
    if (g_scan.image_fit_paper_size == 0) return kGo;
    if (strcmp(g_scan.paper_size, "A4") != 0 && strcmp(g_scan.paper_size, "user_def") != 0) return kGo;
    IL_IMAGE_BLOCK *b = p.cur.img->block;
    const int R = (int)b->xres, h = (int)b->height, w = (int)b->width;
    int H = (int)(R * 11.69), W = (int)(R * 8.27);
    if (w > h) std::swap(H, W);
    int h_add = 0, h_trim = 0, l_add = 0, r_add = 0, l_trim = 0, r_trim = 0;
    if (h < H)
        h_add = (H - h) / 2;
    else
        h_trim = (h - H) / 2;
    if (w < W) {
        l_add = (W - w) / 2;
        r_add = W - w - l_add;
    } else {
        l_trim = (w - W) / 2;
        r_trim = w - W - l_trim;
    }
    QSS_LOG("[A4_H_PIXEL : %d][A4_W_PIXEL : %d]\n", H, W);
    QSS_LOG("[rect  ] [ H_rect_PIXEL : %d , W_L_rect_PIXEL : %d , W_R_rect_PIXEL : %d]\n", h_trim, l_trim, r_trim);
    QSS_LOG("[offSet] [ H_Offset : %d , W_L_Offset : %d , W_R_Offset : %d]\n", h_add, l_add, r_add);
    bool height_ok = H - h < 200, left_ok = l_add < 100;
    if (!(height_ok && left_ok && r_add < 100 && h_trim < 100 && l_trim < 100 && r_trim < 100)) return kGo;
    if (h_trim || l_trim || r_trim) {
        auto reduce = ilslot::get<ilslot::ReduceBorderFn>(ilslot::kReduceBorder);
        IL_BORDER cut = {2, (double)l_trim, (double)h_trim, (double)r_trim, (double)h_trim, 0, 0, {0, 0, 0}, 0,
                              {0, 0, 0}, 0};
        IL_IMAGE out = nullptr;
        if (!reduce)
            log_missing(p, "IL_ReduceBorder");
        else if (reduce(p.cur.img, &out, cut) == 0 && out)
            p.cur.reset(out);
        else if (out)
            IL_FreeImage(out);
    }
    auto add = ilslot::get<ilslot::AddBorderFn>(ilslot::kAddBorder);
    if (!add) {
        log_missing(p, "IL_AddBorder");
        return kGo;
    }
    IL_BORDER more = {2, (double)l_add, (double)h_add, (double)r_add, (double)h_add, 0, 0, {255, 255, 255}, 0,
                           {0xFFFF, 0xFFFF, 0xFFFF}, 0};
    IL_IMAGE out = nullptr;
    int rc = add(p.cur.img, &out, 0xFFFFFFu, more);
    take_border_result(p, "IL_AddBorder", rc, out);
    return kGo;
}

/* Converts the current image to bilevel with threshold `level`; `flags` are
 * the new image's flags. */
bool to_bilevel(Page &p, uint32_t flags, uint16_t level) {
    if (p.cur.img->block->type == IL_TYPE_BW) return true;
    IL_GRAY_PARAM gp = {3, level, 3};
    IL_CONVERT_OPTIONS co = {flags, &gp};
    if (take(p.cur, IL_Convert(p.cur.img, IL_TYPE_BW, &co, 0, nullptr, nullptr))) return true;
    report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, p.in);
    return false;
}

/* Line art: a fresh blank test, brightness and contrast, local threshold,
 * bilevel conversion and speck removal; the page's quality follows. */
Flow step_lineart(Page &p) {
    if (!g_scan.lineart) return kGo;
    int rc = 0;
    uint32_t blank = 0;
    if (blank_test(p, 7, 21, &rc, &blank)) {
        p.blank = rc == 0 && blank;
        QSS_LOG("[%d]zeq_BW check BlankPage ilResult:%d, bIsbPage:%d\n", p.index, rc, (int)blank);
        if (p.blank) QSS_LOG("The %s is Blank page, remove it!\n", p.in);
        level_or_report(p, p.blank ? 70 : -15, false, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL);
    } else {
        log_missing(p, "IL_RemoveBlankPage");
    }
    if (level_or_report(p, 35, true, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL))
        QSS_LOG("[%d] (((pNewObj)->pimage)->attr).mode:%d\n", p.index, (int)p.cur.img->block->type);
    QSS_LOG("Advanced Convert to BW begin\n");
    if (p.cur.img->block->type != IL_TYPE_BW) {
        IL_IMAGE t = nullptr;
        if (IL_ThresholdRange(p.cur.img, &t, 10, 5) == 0 && t)
            p.cur.reset(t);
        else if (t)
            IL_FreeImage(t);
    }
    to_bilevel(p, p.cur.img->flags & 7u, 125);
    IL_IMAGE dn = nullptr;
    rc = IL_Denoise(p.cur.img, &dn, 2, 10, 5);
    take_out(p.cur, p.index, "IL_Denoise", rc, dn, 0, nullptr);
    QSS_LOG("Advanced Convert to BW end\n");
    p.quality = g_scan.imagefmt == 0 ? 50 : 100;
    QSS_LOG("[%s]lineart quality: %d\n", "image_processing_worker", p.quality);
    return kGo;
}

/* Line art of a handle's page: brightness and contrast, then the library's
 * own binarisation. */
Flow step_lineart_binarize(Page &p) {
    if (!g_scan.lineart) return kGo;
    int rc = 0;
    uint32_t blank = 0;
    bool is_blank = blank_test(p, 7, 21, &rc, &blank) && rc == 0 && blank;
    level_or_report(p, is_blank ? 70 : 15, false, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL);
    level_or_report(p, 35, true, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL);
    if (p.cur.img->block->type != IL_TYPE_BW) {
        IL_IMAGE bw = nullptr;
        rc = IL_Binarize(p.cur.img, &bw, 4);
        if (rc == 0 && bw) {
            p.cur.reset(bw);
        } else {
            if (bw) IL_FreeImage(bw);
            report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, p.in);
        }
    }
    p.quality = g_scan.imagefmt == 0 ? 50 : 100;
    return kGo;
}

/* Conversion to the detected colour type: bilevel after a contrast lift,
 * or gray by the mean of the three channels. */
Flow step_colour_conversion(Page &p) {
    if (g_scan.autocolordetect != 1) return kGo;
    int type = p.colour_type;
    QSS_LOG("Convert image to mode:%d begin\n", type);
    if (type == IL_TYPE_BW) {
        if (p.blank) QSS_LOG("The %s is Blank page\n", p.in);
        if (level_or_report(p, p.blank ? 70 : 15, true, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL))
            QSS_LOG("[%d] (((pNewObj)->pimage)->attr).mode:%d\n", p.index, (int)p.cur.img->block->type);
        to_bilevel(p, p.cur.img->flags | 7u, 80);
    } else if (type == IL_TYPE_GRAY8) {
        IL_IMAGE gray = nullptr;
        int rc = IL_ConvertToGray(p.cur.img, &gray, 3);
        if (rc == 0 && gray)
            p.cur.reset(gray);
        else
            report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, p.in);
    }
    QSS_LOG("Convert image to mode:%d end\n", type);
    return kGo;
}

Flow step_save_options(Page &p) {
    p.opts[0] = 1;
    p.opts[1] = (uint32_t)p.quality;
    return kGo;
}

/* The name part "<sep><number>" at the counter width. */
std::string number_part(int number) {
    char part[64];
    snprintf(part, sizeof part, "%c%0*d", g_scan.separator, g_scan.counter_width, number);
    return part;
}

/* The name with its trailing number part (from the last separator on)
 * replaced; a name without a separator gets the part added. */
std::string renumbered(const std::string &name, int number, std::string *prefix = nullptr) {
    size_t sep = name.find_last_of(g_scan.separator ? g_scan.separator : '-');
    std::string head = sep == std::string::npos ? name : name.substr(0, sep);
    if (prefix) *prefix = head;
    return head + number_part(number);
}

/* Page number (and split numbers), output paths and save type. */
Flow step_naming(Page &p) {
    size_t slash = p.base.find_last_of('/');
    p.folder = slash == std::string::npos ? "." : p.base.substr(0, slash);
    p.name = slash == std::string::npos ? p.base : p.base.substr(slash + 1);
    if (pages_numbered()) {
        int prev = wait_previous_number(p.index);
        int number = prev <= 0 ? g_scan.filename_beginindex : prev + 1;
        QSS_LOG("g_iPages[%d] = %d\n", p.index, number);
        if (g_scan.remove_blankpage > 0 && number - g_scan.filename_beginindex + 1 != p.index) {
            size_t sep = p.name.find_last_of(g_scan.separator ? g_scan.separator : '-');
            if (sep != std::string::npos) {
                QSS_LOG("OldPageNo = %s\n", p.name.c_str() + sep);
                QSS_LOG("NewPageNo = %s\n", number_part(number).c_str());
                p.name = renumbered(p.name, number);
            }
        }
        if (g_scan.split > 0) {
            /* Both halves are numbered before the next page takes its number. */
            for (int k = 0; k < 2; ++k) {
                p.half_number[k] = g_batch.split_counter.fetch_add(1) + 1;
                QSS_LOG("[SPLITED%d]NewPageNo = %s\n", k + 1, number_part(p.half_number[k]).c_str());
            }
            renumbered(p.name, 0, &p.half_prefix);
        }
        g_batch.numbers[p.index].store(number);
    }
    int fmt = g_scan.imagefmt;
    switch (fmt) {
    case 8:
    case 2:
        p.ext = ".tif";
        p.save_type = IL_FORMAT_TIFF;
        break;
    case 1:
        p.ext = ".bmp";
        p.save_type = IL_FORMAT_BMP;
        p.opts[1] = (uint32_t)-1;
        break;
    case 9:
        p.ext = ".pnm";
        p.save_type = IL_FORMAT_PNM;
        p.opts[1] = (uint32_t)-1;
        break;
    case 3:
        p.ext = ".png";
        p.save_type = IL_FORMAT_PNG;
        break;
    default:
        p.ext = ".jpg";
        p.save_type = IL_FORMAT_JPEG;
        break;
    }
    if (g_scan.split > 0) return kGo; /* the halves are named when they are saved */
    if (p.terminal_side >= 0) {
        /* The caller named the file: it is written there, replacing what was. */
        p.writes_thumb = false;
        p.append_to_doc = false;
        p.out = p.folder + "/" + p.name + p.ext;
        p.thumb = p.folder + "/th" + p.name + ".jpg";
        return kGo;
    }
    const std::string &ext = p.ext;
    /* New files never replace files of other batches: a taken name moves on
     * to the next free numbered one. Only the input itself may be replaced. */
    auto taken = [&](const std::string &f) { return (p.keep_input || f != p.path) && !name_is_free(f); };
    p.writes_thumb = g_scan.thumbnail == 1 && !(fmt >= 4 && fmt <= 7);
    p.append_to_doc = fmt == 2 && p.index > 1;
    /* Later pages of a "tif" batch read the document's name only once the
     * page before them is saved. */
    std::string doc;
    if (fmt == 2 && !p.append_to_doc) {
        doc = free_stem(g_batch.output_name, [&](const std::string &s) { return taken(p.folder + "/" + s + ext); });
        if (doc != g_batch.output_name) qss_copy(g_batch.output_name, sizeof g_batch.output_name, doc.c_str());
    }
    p.name = free_stem(p.name, [&](const std::string &s) {
        if (fmt != 2 && taken(p.folder + "/" + s + ext)) return true;
        if (p.writes_thumb && !replaces_input(p, s) && taken(p.folder + "/th" + s + ".jpg")) return true;
        if (fmt == 6 && taken(p.folder + "/" + s + ".pdf")) return true;
        if (fmt == 7 && taken(p.folder + "/" + s + ".ofd")) return true;
        return false;
    });
    p.out = p.folder + "/" + (fmt == 2 ? doc : p.name) + ext;
    p.thumb = p.folder + "/th" + p.name + ".jpg";
    return kGo;
}

/* The face cascade of the ID-photo crop, beside the engine libraries. */
const std::string &face_cascade() {
    static const std::string path = std::string(ZC_InstallRoot()) + "scansdk/resource/face.xml";
    return path;
}

/* Up to four tries of the face detector, the page turned between them so
 * they see it at 0, 180, 270 and 90 degrees; a hit cuts the photo out and
 * leaves the page in that orientation, no hit leaves it as it came. */
Flow step_photo(Page &p) {
    if (g_scan.photo != 1 || !p.visible) return kGo;
    static const double kTurn[4] = {180, 90, 180, 270};
    for (int i = 0; i < 4; ++i) {
        IL_OBJDETECT_PARAM detect{};
        detect.uiSize = 48;
        detect.pszCascadeFile = face_cascade().c_str();
        detect.fScaleFactor = 1.2f;
        detect.iMinNeighbors = 5;
        detect.szMin[0] = detect.szMin[1] = 120;
        detect.szMax[0] = detect.szMax[1] = 900;
        const IL_REGION_PARAM region = {{0, 0, 0, 0}, 0, 2, 5, 2, 1};
        IL_RECT r{};
        const int rc = IL_DetectLargestRegion(p.cur.img, &region, &detect, &r);
        if (rc == 0) {
            QSS_LOG("[%d]ID photo found at %d,%d-%d,%d on try %d\n", p.index, r.left, r.top, r.right, r.bottom, i + 1);
            Image crop;
            crop.reset(IL_CopyRect(p.cur.img, &r, 0, nullptr, nullptr));
            if (!crop.img) {
                QSS_LOG("[%d]IL_CopyRect Error!!\n", p.index);
                return kGo;
            }
            uint32_t opts[2] = {1, 100};
            const std::string photo = p.folder + "/" + p.name + "_photo.jpg";
            if (int s = save_page(photo, IL_FORMAT_JPEG, opts, crop.img, false, false))
                QSS_LOG("[%d]ID photo %s not saved: %d\n", p.index, photo.c_str(), s);
            return kGo;
        }
        if (rc != IL_ERR_NOT_FOUND) QSS_LOG("[%d]IL_DetectLargestRegion ilResult:%d\n", p.index, rc);
        if (!take(p.cur, IL_Rotate(p.cur.img, 0, 0, nullptr, nullptr, kTurn[i]))) {
            QSS_LOG("[%d]IL_Rotate Error!!\n", p.index);
            return kGo;
        }
    }
    return kGo;
}

/* The 512-pixel thumbnail of an image; null when it cannot be made. */
IL_IMAGE make_thumbnail(IL_IMAGE img) {
    IL_IMAGE_BLOCK *b = img->block;
    int w, h;
    if (b->width >= b->height) {
        w = 512;
        h = (int)((float)b->height * (512.0f / (float)b->width));
    } else {
        h = 512;
        w = (int)((float)b->width * (512.0f / (float)b->height));
    }
    return IL_Resize(img, w < 1 ? 1 : w, h < 1 ? 1 : h, 0, nullptr, nullptr);
}

/* Colour-fringe correction, resampling to the requested resolution and
 * sharpening of a page scanned at a substituted resolution. */
void resample_to_requested(Page &p) {
    int req = g_scan.req_resolution;
    IL_IMAGE cs = nullptr;
    int rc = IL_ChromaSubsamplingDeviation(p.cur.img, &cs, 1, 5, 0, 0, 0);
    take_out(p.cur, p.index, "IL_ChromaSubsamplingDeviation", rc, cs, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL,
             p.in);
    if (!take(p.cur, IL_ResizeByResolution(p.cur.img, (uint32_t)req, (uint32_t)req, 0, nullptr, nullptr)))
        report(p.index, QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL, p.in);
    IL_IMAGE sh = nullptr;
    rc = IL_ApplySharpen(p.cur.img, &sh, 8, 0, nullptr, nullptr);
    take_out(p.cur, p.index, "IL_ApplySharpen", rc, sh, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_SHARPEN_FAIL, p.in);
    if (p.save_type == IL_FORMAT_JPEG || p.save_type == IL_FORMAT_PNG || p.save_type == IL_FORMAT_TIFF)
        p.opts[1] = (uint32_t)std::min(g_scan.quality + 10, 100);
}

int manual_angle(int index) { return (index % 2) ? g_scan.manual_rotate_front : g_scan.manual_rotate_back; }

/* Split page: turned by its manual angle, cut in two, the halves saved into
 * "sp" (thumbnails into "sp_th") for the renumbering at the batch end. */
Flow save_halves(Page &p) {
    take(p.cur, IL_Rotate_2(p.cur.img, 0, 0, nullptr, nullptr, (double)manual_angle(p.index)));
    if (substituted_resolution(p) && !g_scan.lineart) resample_to_requested(p);
    IL_IMAGE_BLOCK *b = p.cur.img->block;
    int dir = g_scan.split == 2 ? 1 : 0;
    int len = dir ? (int)b->height / 2 : (int)b->width / 2;
    QSS_LOG(dir ? "HORIZONTAL: ilLength.dLength =%d\n" : "VERTICAL: ilLength.dLength =%d\n", len);
    IL_IMAGE half[2] = {nullptr, nullptr};
    int rc = IL_SplitPage(p.cur.img, &half[0], &half[1], dir, 0, 0, IL_LENGTH{2, (double)len});
    g_batch.saved[p.index].store(1);
    if (rc != 0 || !half[0] || !half[1]) {
        for (IL_IMAGE h : half)
            if (h) IL_FreeImage(h);
        QSS_LOG("[%d]IL_SplitPage Error!! ilResult:%d\n", p.index, rc);
        return end_failed(p, QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL);
    }
    std::string sp = p.folder + "/sp", sp_th = p.folder + "/sp_th";
    mkdir(sp.c_str(), 0755);
    const bool thumbs = g_scan.thumbnail == 1 && !(g_scan.imagefmt >= 4 && g_scan.imagefmt <= 7);
    if (thumbs) mkdir(sp_th.c_str(), 0755);
    int last = 0;
    for (int k = 0; k < 2; ++k) {
        SplitHalf h{p.half_number[k], p.half_prefix, "", ""};
        std::string stem = free_stem(p.half_prefix + number_part(h.number), [&](const std::string &s) {
            return !name_is_free(sp + "/" + s + p.ext) || (thumbs && !name_is_free(sp_th + "/th" + s + ".jpg"));
        });
        h.file = sp + "/" + stem + p.ext;
        QSS_LOG("[SPLITED%d]cOutSplitName%d = %s\n", k + 1, k + 1, h.file.c_str());
        uint32_t opts[2] = {p.opts[0], p.opts[1]};
        last = save_page(h.file, p.save_type, opts, half[k], false, false);
        if (last == 0 && thumbs) {
            std::string th = sp_th + "/th" + stem + ".jpg";
            IL_IMAGE t = make_thumbnail(half[k]);
            uint32_t topts[2] = {1, (uint32_t)-1};
            int trc = t ? save_page(th, IL_FORMAT_JPEG, topts, t, false, false) : IL_ERR_MEMORY;
            if (t) IL_FreeImage(t);
            if (!t)
                QSS_LOG("[]IL_Resize error\n");
            else if (trc != 0)
                QSS_LOG("[SPLITED]IL_Save Error!! %s\n", th.c_str());
            else
                QSS_LOG("[SPLITED]IL_Save ilResult:%d, %s\n", trc, th.c_str());
            if (t && trc == 0) h.thumb = th;
        }
        if (last == 0) {
            std::lock_guard<std::mutex> g(g_batch.halves_lock);
            g_batch.halves.push_back(h);
        }
        IL_FreeImage(half[k]);
    }
    if (last != 0) {
        QSS_LOG("[%d](ilResult:%d)IL_Save Error!! %s\n", p.index, last, sp.c_str());
        return end_failed(p, QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL);
    }
    drop_input(p);
    p.result = 1;
    return kEnd;
}

/* Manual rotation, resolution correction, the save itself and the thumbnail. */
Flow step_save(Page &p) {
    if (g_scan.split > 0) return save_halves(p);
    if (!substituted_resolution(p) || g_scan.lineart) {
        int angle = manual_angle(p.index);
        if (angle != 0) take(p.cur, IL_Rotate_2(p.cur.img, 0, 0, nullptr, nullptr, (double)angle));
    } else {
        resample_to_requested(p);
    }
    /* TIFF pages reach their file in page order. */
    if (p.save_type == IL_FORMAT_TIFF && p.index > 1) {
        for (long waited = 0; !g_batch.saved[p.index - 1].load() && waited < (long)kWaitLimitMs * 2; ++waited)
            sleep_us(500);
    }
    /* The document's name as the first page left it. */
    if (p.append_to_doc) p.out = p.folder + "/" + g_batch.output_name + p.ext;
    /* The zone is read from the page as it is saved. */
    if (g_scan.mrz_flag && p.visible) mrz_page_step(p.index, p.cur.img, p.out);
    /* Barcodes from the same page; no memory for the table ends the page unreported. */
    if (g_scan.barcode_flag && p.visible && !barcode_page_step(p.index, p.cur.img, p.out)) return end_failed(p, 0);
    /* The saver may write into its options (the TIFF page number). */
    p.page_opts[0] = p.opts[0];
    p.page_opts[1] = p.opts[1];
    int rc = save_page(p.out, p.save_type, p.opts, p.cur.img, p.append_to_doc,
                       !p.keep_input && (p.out == p.path || p.terminal_side >= 0));
    g_batch.saved[p.index].store(1);
    if (rc != 0) {
        QSS_LOG("[%d](ilResult:%d)IL_Save Error!! %s\n", p.index, rc, p.out.c_str());
        /* The raw page stays: nothing of the page is lost. */
        return end_failed(p, QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL);
    }
    QSS_LOG("[%d]IL_Save ilResult:%d, cOutName:%s zeq_quality:%d,fformat:%d\n", p.index, 0, p.out.c_str(), p.quality,
            p.save_type);
    if (ScanConf *conf = qss_context().conf; conf && (p.index == 1 || p.index == 2))
        multi_keep_side_path(conf, p.index - 1, p.out.c_str());
    else if (!conf && p.terminal_side >= 0)
        terminal_keep_side_path(p.terminal_side, p.out);
    else if (!conf && qss_dev().vtm_group && (p.index == 1 || p.index == 2))
        terminal_keep_side_path(p.index - 1, p.out);
    if (document_format(g_scan.imagefmt)) {
        int n = number_of_name(p.name);
        merge_list_put(n >= 0 ? n : p.index, (p.name + ".jpg,0").c_str());
    }
    /* The raw page goes only now that the processed page is safely saved. */
    if (p.out != p.path) drop_input(p);

    if (p.writes_thumb) {
        IL_IMAGE th = make_thumbnail(p.cur.img);
        if (!th) {
            QSS_LOG("[%d]IL_Resize error\n", p.index);
            return end_failed(p, QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_FAIL);
        }
        /* The thumbnail takes the page's own save options. */
        uint32_t topts[2] = {p.page_opts[0], p.page_opts[1]};
        int trc = save_page(p.thumb, IL_FORMAT_JPEG, topts, th, false, replaces_input(p, p.name));
        IL_FreeImage(th);
        if (trc != 0) {
            QSS_LOG("[%d]IL_Save Error!! %s\n", p.index, p.thumb.c_str());
            return end_failed(p, QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL);
        }
        QSS_LOG("[%d]IL_Save ilResult:%d, %s\n", p.index, trc, p.thumb.c_str());
    }
    p.cur.reset(nullptr);
    return kGo;
}

/* The merge of a page into a document of its own name. */
struct PageDocument {
    CB_INFO tmpl;
    std::string list;
    char doc[1024];
    explicit PageDocument(const Page &p) : list(p.name + ".jpg,0") {
        memset(&tmpl, 0, sizeof tmpl);
        tmpl.Counter = p.index;
        qss_copy(tmpl.szFileName, sizeof tmpl.szFileName, p.out.c_str());
        qss_copy(doc, sizeof doc, p.name.c_str());
    }
};

/* Final report in the page's turn; one-document formats report at the end. */
Flow step_deliver(Page &p) {
    int fmt = g_scan.imagefmt;
    if (fmt == 6 || fmt == 7) {
        PageDocument d(p);
        /* The merge reports the page itself: in the page's turn, so the
         * documents reach the caller in page order. */
        int mrc = 0;
        take_turn(p.index, [&] { mrc = QSS_MergeImg(d.list.c_str(), d.doc, fmt, g_scan.lang, &d.tmpl); });
        if (mrc != 0) {
            QSS_LOG("[%d]QSS_MergeImg Error!!\n", p.index);
            g_batch.fail_code = mrc;
            p.result = -1;
            return kEnd;
        }
        QSS_LOG("[%d]QSS_MergeImg Result:%d\n", p.index, mrc);
        return kEnd;
    }
    if (fmt == 4 || fmt == 5) {
        g_batch.saved_count.fetch_add(1);
        return kEnd;
    }
    int status = p.blank ? QVXSS_ERRCODE_CB_STATUS_BLANK_PAGE_DETECTED : QVXSS_ERRCODE_CB_STATUS_SUCCESS;
    take_turn(p.index, [&] {
        /* Counted in turn, so EffectivePages grows in page order. */
        g_batch.saved_count.fetch_add(1);
        report(p.index, status, p.out.c_str());
    });
    fflush(stdout);
    return kEnd;
}

/* A handle's page is reported once saved; its own documents through the handle's merge. */
Flow step_deliver_at_once(Page &p) {
    int fmt = g_scan.imagefmt;
    if (fmt == 6 || fmt == 7) {
        PageDocument d(p);
        int mrc = multi_merge_page(qss_context().conf, d.list.c_str(), d.doc, fmt, &d.tmpl);
        if (mrc != 0) {
            QSS_LOG("[%d]QSS_MultiMergeImg Error!!\n", p.index);
            g_batch.fail_code = mrc;
            p.result = -1;
            return kEnd;
        }
        QSS_LOG("[%d]QSS_MultiMergeImg Result:%d\n", p.index, mrc);
        return kEnd;
    }
    const int saved = g_batch.saved_count.fetch_add(1) + 1;
    if (fmt == 4 || fmt == 5) return kEnd;
    qss_report(p.index, QVXSS_ERRCODE_CB_STATUS_SUCCESS, saved, p.out.c_str());
    fflush(stdout);
    return kEnd;
}

/* The steps in their fixed order. The zone and barcode results are written
 * by the save step from the page as saved. */
struct StepRow {
    const char *name;
    Flow (*run)(Page &);
};
const StepRow kSteps[] = {
    /* Colour is judged on the found page: the backing beside it would decide. */
    {"deskew and crop", step_deskew},
    {"colour detection", step_colour_detect},
    {"blank-page test", step_blank_page},
    {"border fill", step_border_fill},
    {"punch holes", step_punch_holes},
    {"contrast", step_contrast},
    {"gamma", step_gamma},
    {"brightness", step_brightness},
    {"substituted resolution", step_substituted_resolution},
    {"adaptive density", step_density},
    {"automatic enhancement", step_auto_enhance},
    {"background removal", step_background},
    {"character enhancement", step_char_enhance},
    {"red-type enhancement", step_redtype},
    {"fixed rotation", step_rotate},
    {"document crop", step_document_crop},
    {"automatic orientation", step_autorotate},
    {"fit to paper", step_fit_paper},
    {"line art", step_lineart},
    {"colour conversion", step_colour_conversion},
    {"save options", step_save_options},
    {"naming", step_naming},
    {"ID photo", step_photo},
    {"save", step_save},
    {"delivery", step_deliver},
};

/* A handle's pages: no content deskew, red-type enhancement, document crop,
 * fit to paper, ID photo, MRZ, barcodes or split pages. */
const StepRow kHandleSteps[] = {
    {"colour detection", step_colour_detect},
    {"deskew", step_deskew_alone},
    {"crop", step_crop_alone},
    {"punch holes", step_punch_holes},
    {"blank-page test", step_blank_page},
    {"contrast", step_contrast},
    {"gamma", step_gamma},
    {"brightness", step_brightness},
    {"substituted resolution", step_substituted_resolution},
    {"adaptive density", step_density},
    {"border fill", step_border_fill},
    {"automatic enhancement", step_auto_enhance},
    {"background removal", step_background},
    {"character enhancement", step_char_enhance},
    {"fixed rotation", step_rotate},
    {"automatic orientation", step_autorotate},
    {"line art", step_lineart_binarize},
    {"colour conversion", step_colour_conversion},
    {"save options", step_save_options},
    {"naming", step_naming},
    {"save", step_save},
    {"delivery", step_deliver_at_once},
};

/* Reads the page file into the page's current image; false when it cannot. */
bool read_page(Page &p) {
    IL_IMAGE img = nullptr;
    /* Scanner pages stay top-down in red-green-blue order: the savers then
     * need neither a flip nor a channel swap (same pixels, less work). */
    int rc = IL_ReadImage(&img, p.in, &p.read_format, 1, qss_dev().camera_type ? 3 : 1, 0, nullptr, nullptr);
    if ((rc != 0 || !img) && p.read_format == IL_FORMAT_PNM) {
        if (img) IL_FreeImage(img);
        img = read_deep_pnm(p.in);
        rc = img ? 0 : rc;
    }
    if (rc != 0 || !img) {
        if (img) IL_FreeImage(img);
        QSS_LOG("[%d]IL_ReadImage %s Error!!\n", p.index, p.in);
        return false;
    }
    p.cur.reset(img);
    QSS_LOG("[%d]IL_ReadImage ilResult:%d\n", p.index, rc);
    return true;
}

int process_page(const char *path_in, int index) {
    Page p;
    p.index = index;
    p.path = path_in ? path_in : "";
    p.in = p.path.c_str();
    p.keep_input = t_callers_file;
    QSS_LOG("%s received data:%s\n", "image_processing_worker", p.in);
    if (!valid_index(index)) {
        report(index, QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL, p.in);
        return -1;
    }
    if (g_batch.cut[index].load()) return report_cut_page(p.in, index);

    p.terminal_side = qss_multi_variant() ? -1 : terminal_page_side();
    if (p.terminal_side >= 0) {
        /* The caller's name says nothing of the data: the device sent PNM or JPEG. */
        p.read_format = sniff_page_format(p.in);
        const size_t slash = p.path.rfind('/'), dot = p.path.rfind('.');
        p.base = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? p.path.substr(0, dot) : p.path;
    } else {
        p.read_format = read_format_for(p.in, p.base);
    }
    if (!read_page(p)) {
        end_failed(p, QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL);
        return -1;
    }
    /* Pages are tagged with the resolution their pixels have: the device's. */
    p.scan_res = g_batch.device_res.load() > 0 ? g_batch.device_res.load() : g_scan.scan_resolution;
    if (p.scan_res >= 1 && p.scan_res <= 3599) {
        p.cur.img->block->xres = (uint32_t)p.scan_res;
        p.cur.img->block->yres = (uint32_t)p.scan_res;
        QSS_LOG("[%d]Set DPI, DpiX:%d, DpiY:%d\n", index, p.scan_res, p.scan_res);
    }
    p.visible = !qss_dev().camera_type || (!strstr(p.in, "_ir") && !strstr(p.in, "_uv"));
    p.quality = g_scan.quality;

    if (qss_multi_variant()) {
        for (const StepRow &step : kHandleSteps)
            if (step.run(p) == kEnd) return p.result;
        return p.result;
    }
    for (const StepRow &step : kSteps) {
        if (step.run(p) == kEnd) return p.result;
    }
    return p.result;
}
}  // namespace

int image_processing_worker(const char *path, int index) {
    int rc = process_page(path, index);
    if (rc > 0) {
        g_batch.pages_ok.fetch_add(1);
    } else {
        int expected = 0;
        g_batch.fail_code.compare_exchange_strong(expected, QVXSS_ERRCODE_FAIL);
        g_batch.pages_failed.fetch_add(1);
    }
    return rc;
}

void fail_undispatched_page(const QSS_IP_ITEM *item, int status) {
    int expected = 0;
    g_batch.fail_code.compare_exchange_strong(expected, status);
    g_batch.pages_failed.fetch_add(1);
    report(item->index, status, item->path);
    settle_failed(item->index);
}

static void *image_processing_worker_thread(void *arg) {
    QSS_IP_ITEM *item = static_cast<QSS_IP_ITEM *>(arg);
    QSS_LOG("[QvxDebug][%s]path:%s,count:%d\n", "image_processing_worker_thread", item->path, item->index);
    image_processing_worker(item->path, item->index);
    delete item;
    if (g_batch.slots_ok) sem_post(&g_batch.slots);
    return nullptr;
}

int do_IPprocessing(const QSS_IP_ITEM *item) {
    /* The worker gets its own copy, so the dispatcher's item is free at once. */
    QSS_IP_ITEM *copy = new (std::nothrow) QSS_IP_ITEM(*item);
    pthread_t t;
    pthread_attr_t attr;
    bool ok = false;
    if (copy && pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        ok = qss_thread_create(&t, &attr, image_processing_worker_thread, copy) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!ok) {
        delete copy;
        QSS_LOG("(t=%d)[%s][%s](%d):(%s)\n", (int)time(nullptr), "QVX_SCANSDK", "do_IPprocessing", __LINE__,
                "IP Thread Create Fail!");
        return -1;
    }
    QSS_LOG("(t=%d)[%s][%s](%d):(%s), file:%s\n", (int)time(nullptr), "QVX_SCANSDK", "do_IPprocessing", __LINE__,
            "IP Thread Create Success.", item->path);
    return 0;
}

extern "C" QSS_API int QSS_ReadImageByFileName(const char *imagePath) {
    int rc = qss_guard_open();
    if (rc) return rc;
    if (!imagePath || !*imagePath) return QVXSS_ERRCODE_INVALID_PARAM;
    QSS_LOG("Call %s()\n", "QSS_ReadImageByFileName");
    QSS_IP_ITEM item;
    memset(&item, 0, sizeof item);
    qss_copy(item.path, sizeof item.path, imagePath);
    item.index = 1;
    QSS_LOG("%s(), path:%s, paperCount:%d\n", "QSS_ReadImageByFileName", item.path, item.index);
    t_callers_file = true;
    image_processing_worker(item.path, item.index);
    t_callers_file = false;
    if (g_scan.split > 0) split_reorder_pages();
    int result = 0;
    int fmt = g_scan.imagefmt;
    if (document_format(fmt)) {
        if ((fmt == 12 || fmt == 13) && !g_scan.lang[0]) qss_copy(g_scan.lang, sizeof g_scan.lang, "English");
        std::string list = merge_list_text();
        /* Without a batch since the settings the document takes the page's name. */
        std::string doc = g_batch.output_name;
        if (doc.empty()) {
            read_format_for(item.path, doc);
            size_t slash = doc.find_last_of('/');
            if (slash != std::string::npos) doc.erase(0, slash + 1);
        }
        char outname[1024];
        qss_copy(outname, sizeof outname, free_document_name(doc.c_str(), fmt).c_str());
        result = QSS_MergeImg(list.c_str(), outname, fmt, g_scan.lang, nullptr);
        if (result == QVXSS_ERRCODE_PAPER_STATUS_MULTIFEED) {
            if (qss_dev().fastpoll_group)
                QSS_LOG("skip reset scanner\n");
            else
                QSS_ResetScanner();
        }
    }
    QSS_LOG("[@%d] %s ret:%d\n", __LINE__, "QSS_ReadImageByFileName", result);
    return result;
}
