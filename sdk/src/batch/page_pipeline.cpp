/* Page image pipeline: one worker per page reads the page file, runs the
 * enabled steps in their fixed order, saves the page and its thumbnail and
 * reports it; final reports reach the caller in page order.
 *
 *   do_IPprocessing            starts the worker thread of a queued page
 *   image_processing_worker    the steps of one page
 *   fail_undispatched_page     settles a page whose worker never ran
 *   QSS_ReadImageByFileName    the pipeline on one existing file */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch/qss_batch.h"
#include "merge/qss_merge.h"
#include "results/page_results.h"
#include "zuvedezo.h"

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
 * only the batch-end merge reports. Split halves are not cut in this build:
 * a page with `split` set is saved and reported as a whole. */
bool delivers_through_turn() {
    int f = g_scan.imagefmt;
    return f != 4 && f != 5;
}
bool pages_numbered() { return g_scan.remove_blankpage > 0 || g_scan.split > 0; }

void report(int index, int status, const char *file) {
    if (!g_qss.callback) return;
    CB_INFO info;
    memset(&info, 0, sizeof info);
    info.Counter = index;
    info.Status = status;
    info.EffectivePages = g_batch.saved_count.load();
    qss_copy(info.szFileName, sizeof info.szFileName, file ? file : "");
    g_qss.callback(info);
}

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

int read_format_for(const char *path, std::string &base) {
    static const char *const kExt[] = {".pnm", ".jpeg", ".jpg", ".tiff", ".tif"};
    static const int kFmt[] = {IL_FORMAT_PNM, IL_FORMAT_JPEG, IL_FORMAT_JPEG, IL_FORMAT_TIFF, IL_FORMAT_TIFF};
    int which = -1;
    long at = find_name_extension(path, kExt, 5, &which);
    base.assign(path, at >= 0 ? (size_t)at : strlen(path));
    return which >= 0 ? kFmt[which] : IL_FORMAT_AUTO;
}

void deskew_step(Image &cur, int index, const char *in) {
    IL_BACKGROUND bg;
    IL_DESKEW_PARAM p;
    memset(&p, 0, sizeof p);
    p.pBackground = &bg;
    IL_InitAutoDeskewParam(&p);
    p.bDeskew = (g_scan.swcrop == 1) ? (g_scan.swdeskew != 0 ? 1 : 0) : 1;
    if (g_scan.deskewbycontent == 1) {
        p.nMarginH = p.nMarginV = 30;
    } else {
        p.nMarginH = p.nMarginV = 12;
    }
    if (g_scan.swdeskew == 2) {
        p.nMarginH = 15;
        p.nMarginV = 30;
        p.bFast = 1;
    }
    p.nCropMethod = 2;
    p.dMaxAngle = 30.0;
    p.bErodeSearch = 1;
    uint8_t fill = g_qss.camera_type ? 0 : 255;
    p.byFillColor[0] = p.byFillColor[1] = p.byFillColor[2] = fill;
    p.bUseFillColor = 1;
    for (int k = 0; k < 3; ++k) bg.ranges[0].high[k] = 50;
    IL_IMAGE out = nullptr;
    int rc = IL_AutoDeskewEx(cur.img, &out, &p, nullptr);
    take_out(cur, index, "IL_AutoDeskewEx", rc, out, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL, in);
}

IL_IMAGE level_step(IL_IMAGE img, int value, bool contrast) {
    IL_LEVEL_PARAM lp = {0, 0, 0, value};
    return contrast ? IL_ApplyContrast(img, &lp, 0, nullptr, nullptr) : IL_ApplyBrightness(img, &lp, 0, nullptr, nullptr);
}

/* Colour detection through the function table's entry, when the library has
 * one: 6 colour, 3 gray, 0 bilevel; 6 when detection is missing or fails. */
int detect_colour_type(Image &cur, int index) {
    typedef int (*detect_fn)(IL_IMAGE, const int32_t *, uint32_t *);
    detect_fn detect = reinterpret_cast<detect_fn>(IL_GetFunctionTable()[202]);
    const int32_t param[9] = {36, 480, 20, 45, 100, 5, 5, 8, 8};
    uint32_t type = 6;
    int rc = detect ? detect(cur.img, param, &type) : IL_ERR_VERSION;
    if (rc != 0) {
        QSS_LOG("[%d]IL_AutoColorDetect Error!!\n", index);
        return 6;
    }
    QSS_LOG("[%d]IL_AutoColorDetect ilResult:%d, IMAGE_MODE:%d\n", index, rc, (int)type);
    return (int)type;
}

/* Converts the page to the detected colour type: bilevel after a contrast
 * lift, or gray by the mean of the three channels. */
void colour_conversion_step(Image &cur, int index, int type, bool blank, const char *in) {
    QSS_LOG("Convert image to mode:%d begin\n", type);
    if (type == IL_TYPE_BW) {
        if (blank) QSS_LOG("The %s is Blank page\n", in);
        if (take(cur, level_step(cur.img, blank ? 70 : 15, true)))
            QSS_LOG("[%d] (((pNewObj)->pimage)->attr).mode:%d\n", index, (int)cur.img->block->type);
        else
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL, in);
        if (cur.img->block->type != IL_TYPE_BW) {
            IL_GRAY_PARAM gp = {3, 80, 3};
            IL_CONVERT_OPTIONS co = {cur.img->flags | 7u, &gp};
            if (!take(cur, IL_Convert(cur.img, IL_TYPE_BW, &co, 0, nullptr, nullptr)))
                report(index, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, in);
        }
    } else if (type == IL_TYPE_GRAY8) {
        IL_IMAGE gray = nullptr;
        int rc = IL_ConvertToGray(cur.img, &gray, 3);
        if (rc == 0 && gray)
            cur.reset(gray);
        else
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, in);
    }
    QSS_LOG("Convert image to mode:%d end\n", type);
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

int process_page(const char *path_in, int index) {
    std::string path(path_in ? path_in : "");
    const char *in = path.c_str();
    QSS_LOG("%s received data:%s\n", "image_processing_worker", in);
    if (!valid_index(index)) {
        report(index, QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL, in);
        return -1;
    }

    if (g_batch.cut[index].load()) return report_cut_page(in, index);

    std::string base;
    int rfmt = read_format_for(in, base);
    Image cur;
    {
        IL_IMAGE img = nullptr;
        /* Scanner pages stay top-down in red-green-blue order: the savers then
         * need neither a flip nor a channel swap (same pixels, less work). */
        int rc = IL_ReadImage(&img, in, &rfmt, 1, g_qss.camera_type ? 3 : 1, 0, nullptr, nullptr);
        if ((rc != 0 || !img) && rfmt == IL_FORMAT_PNM) {
            if (img) IL_FreeImage(img);
            img = read_deep_pnm(in);
            rc = img ? 0 : rc;
        }
        if (rc != 0 || !img) {
            if (img) IL_FreeImage(img);
            QSS_LOG("[%d]IL_ReadImage %s Error!!\n", index, in);
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL, in);
            settle_failed(index);
            return -1;
        }
        cur.reset(img);
        QSS_LOG("[%d]IL_ReadImage ilResult:%d\n", index, rc);
    }

    /* Pages are tagged with the resolution their pixels have: the device's. */
    int scan_res = g_batch.device_res.load() > 0 ? g_batch.device_res.load() : g_scan.scan_resolution;
    if (scan_res >= 1 && scan_res <= 3599) {
        cur.img->block->xres = (uint32_t)scan_res;
        cur.img->block->yres = (uint32_t)scan_res;
        QSS_LOG("[%d]Set DPI, DpiX:%d, DpiY:%d\n", index, scan_res, scan_res);
    }

    /* Colour detection, kept for the colour conversion. */
    int detected_type = g_scan.autocolordetect == 1 ? detect_colour_type(cur, index) : 6;

    /* Deskew and crop. */
    if (g_scan.swdeskew >= 1 || g_scan.swcrop == 1) deskew_step(cur, index, in);

    const bool blank = false; /* blank pages are not looked for: every page is kept */
    const int autoenh = g_scan.autoenhance;

    /* Contrast, brightness. */
    int contrast = g_scan.contrast;
    if ((contrast != 0 && contrast >= -100 && contrast <= 100) || (autoenh != 0 && !blank)) {
        int v = contrast + (autoenh == 1 ? 35 : 0);
        if (v > 100) v = 100;
        if (!take(cur, level_step(cur.img, v, true)))
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL, in);
    }
    /* Gamma. */
    double gamma = g_scan.gamma;
    if (gamma != 1.0 && gamma >= 0.1 && gamma <= 5.0) {
        IL_GAMMA_PARAM gp = {1.0, 1.0, 1.0, gamma};
        if (!take(cur, IL_ApplyGamma(cur.img, &gp, 0, nullptr, nullptr)))
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_GAMMA_FAIL, in);
    }
    int brightness = g_scan.brightness;
    if ((brightness != 0 && brightness >= -100 && brightness <= 100) || (autoenh != 0 && !blank)) {
        int v = brightness + (autoenh == 1 ? 20 : 0);
        if (v > 100) v = 100;
        if (!take(cur, level_step(cur.img, v, false)))
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL, in);
    }

    /* Substituted resolution: levels before the resampling at the end. */
    if (g_scan.req_resolution > 0 && scan_res > 0 && scan_res != g_scan.req_resolution) {
        QSS_LOG("zeq_ScanResolution != zeq_ExpectResolution\n");
        IL_LEVELS_RECORD lv;
        for (auto &e : lv.entry) e = {255, 50, 40};
        if (!take(cur, IL_ApplyHistogram(cur.img, &lv, 0, nullptr, nullptr)))
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_HISTOGRAM_FAIL, in);
    }

    /* Adaptive density. */
    if (g_scan.autodensity == 1) {
        IL_LEVELS_RECORD curve;
        memset(&curve, 0, sizeof curve);
        IL_AdaptiveDensityCurve(cur.img, &curve);
        if (!take(cur, IL_AdaptiveDensity(cur.img, &curve, 0, nullptr, nullptr))) {
            QSS_LOG("[%d]IL_AdaptiveDensity Error!!\n", index);
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DENSITY_FAIL, in);
        }
    }

    /* Fixed rotation. */
    if (g_scan.rotate >= 1 && g_scan.rotate <= 270) {
        IL_IMAGE r = IL_Rotate_2(cur.img, 0, 0, nullptr, nullptr, (double)g_scan.rotate);
        if (!take(cur, r)) {
            QSS_LOG("[%d]IL_Rotate_2 Error!!\n", index);
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_ROTATE_FAIL, in);
        }
    }

    /* Document crop of the card readers. */
    if (g_scan.td2 == 1) {
        IL_RECT rect = {0, 340, 1628, 1536};
        take(cur, IL_CopyRect(cur.img, &rect, 0, nullptr, nullptr));
    }

    /* Lineart: brighten, raise contrast, binarise, remove specks. */
    if (g_scan.lineart) {
        if (!take(cur, level_step(cur.img, blank ? 70 : -15, false)))
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL, in);
        if (take(cur, level_step(cur.img, 35, true)))
            QSS_LOG("[%d] (((pNewObj)->pimage)->attr).mode:%d\n", index, (int)cur.img->block->type);
        else
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL, in);
        QSS_LOG("Advanced Convert to BW begin\n");
        if (cur.img->block->type != IL_TYPE_BW) {
            IL_GRAY_PARAM gp = {3, 125, 3};
            IL_CONVERT_OPTIONS co = {cur.img->flags & 7u, &gp};
            if (!take(cur, IL_Convert(cur.img, IL_TYPE_BW, &co, 0, nullptr, nullptr)))
                report(index, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, in);
        }
        IL_IMAGE dn = nullptr;
        int rc = IL_Denoise(cur.img, &dn, 2, 10, 5);
        take_out(cur, index, "IL_Denoise", rc, dn, 0, nullptr);
        QSS_LOG("Advanced Convert to BW end\n");
        g_scan.quality = g_scan.imagefmt == 0 ? 50 : 100;
        QSS_LOG("[%s]lineart quality: %d\n", "image_processing_worker", g_scan.quality);
    }

    /* Colour conversion to the detected type. */
    if (g_scan.autocolordetect == 1) colour_conversion_step(cur, index, detected_type, blank, in);

    uint32_t opts[2] = {1, (uint32_t)g_scan.quality};

    /* Naming. */
    size_t slash = base.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : base.substr(0, slash);
    std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    if (pages_numbered()) {
        int prev = wait_previous_number(index);
        int number = prev <= 0 ? g_scan.filename_beginindex : prev + 1;
        g_batch.numbers[index].store(number);
        QSS_LOG("g_iPages[%d] = %d\n", index, number);
        if (number - g_scan.filename_beginindex + 1 != index) {
            size_t sep = name.find_last_of(g_scan.separator ? g_scan.separator : '-');
            if (sep != std::string::npos) {
                char fresh[64];
                snprintf(fresh, sizeof fresh, "%c%0*d", g_scan.separator, g_scan.counter_width, number);
                QSS_LOG("OldPageNo = %s\n", name.c_str() + sep);
                QSS_LOG("NewPageNo = %s\n", fresh);
                name = name.substr(0, sep) + fresh;
            }
        }
    }
    int fmt = g_scan.imagefmt;
    const char *ext;
    int save_type;
    switch (fmt) {
    case 8:
    case 2:
        ext = ".tif";
        save_type = IL_FORMAT_TIFF;
        break;
    case 1:
        ext = ".bmp";
        save_type = IL_FORMAT_BMP;
        opts[1] = (uint32_t)-1;
        break;
    case 9:
        ext = ".pnm";
        save_type = IL_FORMAT_PNM;
        opts[1] = (uint32_t)-1;
        break;
    case 3:
        ext = ".png";
        save_type = IL_FORMAT_PNG;
        break;
    default:
        ext = ".jpg";
        save_type = IL_FORMAT_JPEG;
        break;
    }
    /* New files never replace files of other batches: a taken name moves on
     * to the next free numbered one. Only the input itself may be replaced. */
    auto taken = [&](const std::string &p) { return p != path && !name_is_free(p); };
    const bool writes_thumb = g_scan.thumbnail == 1 && !(fmt >= 4 && fmt <= 7);
    const bool append_to_doc = fmt == 2 && index > 1;
    /* Later pages of a "tif" batch read the document's name only once the
     * page before them is saved (below). */
    std::string doc;
    if (fmt == 2 && !append_to_doc) {
        doc = free_stem(g_batch.output_name, [&](const std::string &s) { return taken(folder + "/" + s + ext); });
        if (doc != g_batch.output_name) qss_copy(g_batch.output_name, sizeof g_batch.output_name, doc.c_str());
    }
    /* A page that replaces its input replaces the input's thumbnail too. */
    auto replaces_input = [&](const std::string &s) { return fmt != 2 && folder + "/" + s + ext == path; };
    name = free_stem(name, [&](const std::string &s) {
        if (fmt != 2 && taken(folder + "/" + s + ext)) return true;
        if (writes_thumb && !replaces_input(s) && taken(folder + "/th" + s + ".jpg")) return true;
        if (fmt == 6 && taken(folder + "/" + s + ".pdf")) return true;
        if (fmt == 7 && taken(folder + "/" + s + ".ofd")) return true;
        return false;
    });
    std::string out = folder + "/" + (fmt == 2 ? doc : name) + ext;
    std::string thumb = folder + "/th" + name + ".jpg";

    /* Resolution correction, then save. */
    int req_res = g_scan.req_resolution;
    bool same_res = req_res <= 0 || scan_res <= 0 || scan_res == req_res || g_scan.lineart;
    if (same_res) {
        int angle = (index % 2) ? g_scan.manual_rotate_front : g_scan.manual_rotate_back;
        if (angle != 0) take(cur, IL_Rotate_2(cur.img, 0, 0, nullptr, nullptr, (double)angle));
    } else {
        IL_IMAGE cs = nullptr;
        int rc = IL_ChromaSubsamplingDeviation(cur.img, &cs, 1, 5, 0, 0, 0);
        take_out(cur, index, "IL_ChromaSubsamplingDeviation", rc, cs, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL, in);
        if (!take(cur, IL_ResizeByResolution(cur.img, (uint32_t)req_res, (uint32_t)req_res, 0, nullptr, nullptr)))
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL, in);
        IL_IMAGE sh = nullptr;
        rc = IL_ApplySharpen(cur.img, &sh, 8, 0, nullptr, nullptr);
        take_out(cur, index, "IL_ApplySharpen", rc, sh, QVXSS_ERRCODE_CB_STATUS_IL_APPLY_SHARPEN_FAIL, in);
        if (save_type == IL_FORMAT_JPEG || save_type == IL_FORMAT_PNG || save_type == IL_FORMAT_TIFF)
            opts[1] = (uint32_t)std::min(g_scan.quality + 10, 100);
    }
    /* TIFF pages reach their file in page order. */
    if (save_type == IL_FORMAT_TIFF && index > 1) {
        for (long waited = 0; !g_batch.saved[index - 1].load() && waited < (long)kWaitLimitMs * 2; ++waited) sleep_us(500);
    }
    /* The document's name as the first page left it. */
    if (append_to_doc) out = folder + "/" + g_batch.output_name + ext;
    if (g_scan.mrz_flag) mrz_page_step(index, cur.img, out);
    /* The saver may write into its options (the TIFF page number). */
    const uint32_t page_opts[2] = {opts[0], opts[1]};
    int rc = save_page(out, save_type, opts, cur.img, append_to_doc, out == path);
    g_batch.saved[index].store(1);
    if (rc != 0) {
        QSS_LOG("[%d](ilResult:%d)IL_Save Error!! %s\n", index, rc, out.c_str());
        /* The raw page stays: nothing of the page is lost. */
        report(index, QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL, in);
        settle_failed(index);
        return -1;
    }
    QSS_LOG("[%d]IL_Save ilResult:%d, cOutName:%s zeq_quality:%d,fformat:%d\n", index, 0, out.c_str(), g_scan.quality,
            save_type);
    if (document_format(fmt)) {
        int n = number_of_name(name);
        merge_list_put(n >= 0 ? n : index, (name + ".jpg,0").c_str());
    }
    /* The raw page goes only now that the processed page is safely saved. */
    if (g_qss.debug_level.load() == 0 && g_scan.recognize_type != 3 && out != path) unlink(in);

    if (writes_thumb) {
        IL_IMAGE_BLOCK *b = cur.img->block;
        int w, h;
        if (b->width >= b->height) {
            w = 512;
            h = (int)((float)b->height * (512.0f / (float)b->width));
        } else {
            h = 512;
            w = (int)((float)b->width * (512.0f / (float)b->height));
        }
        if (w < 1) w = 1;
        if (h < 1) h = 1;
        IL_IMAGE th = IL_Resize(cur.img, w, h, 0, nullptr, nullptr);
        if (!th) {
            QSS_LOG("[%d]IL_Resize error\n", index);
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_FAIL, in);
            settle_failed(index);
            return -1;
        }
        /* The thumbnail takes the page's own save options. */
        uint32_t topts[2] = {page_opts[0], page_opts[1]};
        int trc = save_page(thumb, IL_FORMAT_JPEG, topts, th, false, replaces_input(name));
        IL_FreeImage(th);
        if (trc != 0) {
            QSS_LOG("[%d]IL_Save Error!! %s\n", index, thumb.c_str());
            report(index, QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL, in);
            settle_failed(index);
            return -1;
        }
        QSS_LOG("[%d]IL_Save ilResult:%d, %s\n", index, trc, thumb.c_str());
    }
    cur.reset(nullptr);

    if (fmt == 6 || fmt == 7) {
        CB_INFO tmpl;
        memset(&tmpl, 0, sizeof tmpl);
        tmpl.Counter = index;
        qss_copy(tmpl.szFileName, sizeof tmpl.szFileName, out.c_str());
        std::string list = name + ".jpg,0";
        char doc[1024];
        qss_copy(doc, sizeof doc, name.c_str());
        /* The merge reports the page itself: in the page's turn, so the
         * documents reach the caller in page order. */
        int mrc = 0;
        take_turn(index, [&] { mrc = QSS_MergeImg(list.c_str(), doc, fmt, g_scan.lang, &tmpl); });
        if (mrc != 0) {
            QSS_LOG("[%d]QSS_MergeImg Error!!\n", index);
            g_batch.fail_code = mrc;
            return -1;
        }
        QSS_LOG("[%d]QSS_MergeImg Result:%d\n", index, mrc);
        return 1;
    }
    if (fmt != 4 && fmt != 5) {
        int status = blank ? QVXSS_ERRCODE_CB_STATUS_BLANK_PAGE_DETECTED : QVXSS_ERRCODE_CB_STATUS_SUCCESS;
        take_turn(index, [&] {
            /* Counted in turn, so EffectivePages grows in page order. */
            g_batch.saved_count.fetch_add(1);
            if (!g_qss.callback) return;
            CB_INFO info;
            memset(&info, 0, sizeof info);
            info.Counter = index;
            info.Status = status;
            info.EffectivePages = g_batch.saved_count.load();
            qss_copy(info.szFileName, sizeof info.szFileName, out.c_str());
            g_qss.callback(info);
        });
    } else {
        g_batch.saved_count.fetch_add(1);
    }
    fflush(stdout);
    return 1;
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
        ok = pthread_create(&t, &attr, image_processing_worker_thread, copy) == 0;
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
    image_processing_worker(item.path, item.index);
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
            if (g_qss.fastpoll_group)
                QSS_LOG("skip reset scanner\n");
            else
                QSS_ResetScanner();
        }
    }
    QSS_LOG("[@%d] %s ret:%d\n", __LINE__, "QSS_ReadImageByFileName", result);
    return result;
}
