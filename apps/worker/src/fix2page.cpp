/* The per-page pipeline of the post-processing child: raw page in, JPEG page
 * and thumbnail out, the steps chosen by the command-line words.
 *
 *   zeq_OutputPath   JPEG path reported for a raw page
 *   zeq_Fix2Page     the steps of one page */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "page_files.h"
#include "worker.h"
#include "zuvedezo.h"

namespace {

// Turns one raw page file into JPEG files. zeq_Fix2Page reads the page, runs the steps that g_run
// asks for in a fixed order, saves the result whole or as two halves, adds a thumbnail if wanted
// and reports through the result ring. The current image is one owned pointer: most steps give a
// new image, which take() swaps in while freeing the old one. The blank-page verdict comes early
// and switches several later steps off. The mutex guards the counter that numbers split halves
// across pages.
std::mutex g_split_mutex;
// Last number given to a split half. It runs on over all pages of the process, so change it only
// under g_split_mutex.
int g_split_counter = 0;

// Drops the folder and cuts at the first ".pnm" or ".tif": "/raw/p_0003.tiff" gives "p_0003".
// std::min works with a missing extension because npos is the largest size_t; with neither found
// the name stays whole.
std::string page_name(const char *raw_path) {
    const char *slash = strrchr(raw_path, '/');
    std::string name = slash ? slash + 1 : raw_path;
    size_t ext = std::min(name.find(".pnm"), name.find(".tif"));
    if (ext != std::string::npos) name.resize(ext);
    return name;
}

/* The new image replaces the page image; none leaves it as it was. */
void take(IL_IMAGE &page, IL_IMAGE next) {
    // A step may hand back the same image; destroying it then would free the page still in use.
    if (!next || next == page) return;
    IL_DestroyImage(page);
    page = next;
}

/* Deskew by content, white in the corners. The rows are measured as stored:
 * the pages here are read bottom-up, so the turn (IL_Rotate, clockwise
 * positive) is the angle's negative; top-down rows would turn by it. */
void turn_by_content(IL_IMAGE &img, int page) {
    int32_t angle = 0;
    int rc = IL_Content_DeskewEX(img, &angle);
    if (rc != 0) {
        printf("[%d]IL_Content_DeskewEX Error!! ilResult:%d\n", page, rc);
        return;
    }
    if (angle == 0) {
        printf("[%d]IL_Content_DeskewEX get Angel = 0!! ilResult:%d\n", page, rc);
        return;
    }
    printf("[%d]IL_Content_DeskewEX OK!!  Angel = %d, ilResult:%d\n", page, angle, rc);
    const int turn = (img->flags & IL_FLAG_BOTTOMUP) ? -angle : angle;
    IL_IMAGE turned = IL_Rotate(img, 0xFFFFFF, 0, nullptr, nullptr, double(turn));
    if (!turned) printf("[%d]IL_rotate Fail\n", page);
    take(img, turned);
}

bool save_jpeg(const char *path, IL_IMAGE img, int quality) {
    uint32_t opts[2] = {1, (uint32_t)quality};
    return IL_Save(path, IL_FORMAT_JPEG, opts, img, nullptr, nullptr) == 0;
}

// Crops the page and, when asked, straightens it too. On a library error the page stays as it was.
// The settings are filled in after IL_InitAutoDeskewParam so that they stand whatever defaults it
// writes, and bg must live until IL_AutoDeskewEx returns because p points to it.
void deskew_crop(IL_IMAGE &page, bool deskew, int margin) {
    IL_BACKGROUND bg;
    IL_DESKEW_PARAM p;
    memset(&bg, 0, sizeof bg);
    memset(&p, 0, sizeof p);
    p.pBackground = &bg;
    IL_InitAutoDeskewParam(&p);
    p.nMarginH = p.nMarginV = margin;
    for (int k = 0; k < 3; ++k) bg.ranges[0].high[k] = 65;
    p.bDeskew = deskew ? 1 : 0;
    p.nCropMethod = 2;
    p.dMaxAngle = 30.0;
    p.bErodeSearch = 1;
    p.byFillColor[0] = p.byFillColor[1] = p.byFillColor[2] = 0xff;
    p.bUseFillColor = 1;
    p.bFast = 1;
    IL_IMAGE out = nullptr;
    if (IL_AutoDeskewEx(page, &out, &p, nullptr) == 0) take(page, out);
}

// Gives the library's new image or null and leaves img alone; callers pass the result to take(),
// where null keeps the old page.
IL_IMAGE level(IL_IMAGE img, int value, bool contrast) {
    IL_LEVEL_PARAM lp = {0, 0, 0, value};
    return contrast ? IL_ApplyContrast(img, &lp, 0, nullptr, nullptr) : IL_ApplyBrightness(img, &lp, 0, nullptr, nullptr);
}

/* Blank-page verdict: 0 and the flag, else a library error. */
int blank_test(IL_IMAGE img, bool *blank) {
    const IL_BLANKPAGE_PARAM param = {16, 7, 21, 21};
    uint32_t flag = 0;
    int rc = IL_RemoveBlankPage(img, &param, &flag);
    *blank = rc == 0 && flag == 1;
    // On an error the flag is false as well, so only the return code tells a failed test from a
    // page with content.
    return rc;
}

IL_CHARENHANCE_PARAM enhance_param() {
    IL_CHARENHANCE_PARAM p;
    memset(&p, 0, sizeof p);
    p.nSize = 84;
    p.nGrayMode = 0;
    p.fWhiteTolerance = 0.2f;
    p.fTopBand = 0.3f;
    p.fTopStart = 0.01f;
    p.nTopFloor = 25;  // 16-bit 25
    p.fBorderShare = 0;
    p.bSmoothHistogram = 1;
    // The 16-bit constants here hold two bytes, low byte first: 65025 is 0xFE01, giving 1 and 254.
    p.nSmoothFrom = 65025 & 0xff;  // 16-bit 65025
    p.nSmoothTo = 65025 >> 8;
    p.bDarkShareRule = 1;
    // 28800 is 0x7080, so the dark level is 128 and the fallback threshold 112.
    p.nDarkLevel = 28800 & 0xff;  // 16-bit 28800
    p.nFallbackThreshold = 28800 >> 8;
    p.fPeakShare = 0.01f;
    p.fDarkShare = 0.015f;
    p.bValleyRule = 1;
    p.nSearchSplit = 128;
    p.fSecondPeakShare = 0.01f;
    p.nDownStep = p.nUpStep = p.nMaxGap = 16;
    p.fValleyShare = 0.0001f;
    p.bClampThreshold = 1;
    // 2805 is 0x0AF5: the low byte 245 is the upper clamp, the high byte 10 the lower one.
    p.nClampMax = 2805 & 0xff;  // 16-bit 2805
    p.nClampMin = 2805 >> 8;
    p.bBinaryOutput = 0;
    return p;
}

IL_BORDER pixel_border(int left, int top, int right, int bottom) {
    IL_BORDER b;
    memset(&b, 0, sizeof b);
    b.nUnit = 2;
    b.dLeft = left;
    b.dTop = top;
    b.dRight = right;
    b.dBottom = bottom;
    return b;
}

/* Two halves of the page: direction 0 left and right, 1 top and bottom. */
bool save_halves(IL_IMAGE img, int direction, const char *first_path, const char *second_path, int quality) {
    IL_IMAGE a = nullptr, c = nullptr;
    const IL_IMAGE_BLOCK *b = img->block;
    // Integer division puts the cut on a whole pixel: a width of 1001 is cut at 500.
    IL_LENGTH at = {2, (double)((direction == 0 ? b->width : b->height) / 2)};
    if (IL_SplitPage(img, &a, &c, direction, 0, 0, at) != 0 || !a || !c) {
        printf("IL_SplitPage Error!!\n");
        // A failed split may still have produced one half, so each is checked and freed by itself.
        if (a) IL_DestroyImage(a);
        if (c) IL_DestroyImage(c);
        return false;
    }
    save_jpeg(first_path, a, quality);
    bool ok = save_jpeg(second_path, c, quality);
    IL_DestroyImage(a);
    IL_DestroyImage(c);
    return ok;
}

/* Raw pages are PNM, or TIFF with --format=tiff. */
int raw_format(const char *raw_path) {
    // Judges by the first two bytes, not by the file name. A file that cannot be opened or is
    // shorter than two bytes counts as PNM and is left for IL_ReadImage to judge.
    char magic[2] = {0, 0};
    if (FILE *f = fopen(raw_path, "rb")) {
        if (fread(magic, 1, 2, f) != 2) magic[0] = 0;
        fclose(f);
    }
    // TIFF files start with their byte order, "II" for little-endian or "MM" for big-endian.
    bool tiff = (magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M');
    return tiff ? IL_FORMAT_TIFF : IL_FORMAT_PNM;
}

void remove_raw(const char *raw_path) {
    if (!g_run.debug) unlink(raw_path);
}

}  // namespace

void zeq_OutputPath(const char *raw_path, char *out, size_t size) {
    std::string name = page_name(raw_path);
    // Whole pages for a PDF or OFD go to a subfolder: with filepath "/out", "/raw/p_0003.pnm"
    // gives "/out/tmp_pdf/p_0003.jpeg". Split pages and plain JPEG output use filepath itself.
    if ((g_run.pdf || g_run.ofd) && !g_run.split)
        snprintf(out, size, "%s/tmp_pdf/%s.jpeg", g_run.filepath, name.c_str());
    else
        snprintf(out, size, "%s/%s.jpeg", g_run.filepath, name.c_str());
}

// Returns 1 when the page is finished, which includes a blank page that was dropped, and -1 on
// failure. On -1 the raw file is still there and no result has been marked here, so the caller has
// to deal with the page.
int zeq_Fix2Page(const char *raw_path, int page, int dpi) {
    std::string name = page_name(raw_path);
    char out_path[kRecordText];
    zeq_OutputPath(raw_path, out_path, sizeof out_path);

    IL_IMAGE img = nullptr;
    int format = raw_format(raw_path);
    if (IL_ReadImage(&img, raw_path, &format, 0, 7, 0, nullptr, nullptr) != 0 || !img) return -1;
    IL_IMAGE_BLOCK *b = img->block;
    // The device's own resolution first: the word may be missing, written
    // "--resolution N", or rounded by the device.
    int tag = dpi > 0 && dpi < 3600 ? dpi : g_run.header_resolution;
    // With dpi 0 and a header resolution of 300 the page is tagged 300. If neither value lies
    // between 1 and 3599, the resolution read from the file stays. The paper fitting below
    // computes its pixel sizes from this tag.
    if (tag > 0 && tag < 3600) b->xres = b->yres = (uint32_t)tag;

    // Removing blanks brings deskew and crop with it, even when neither was asked for, and this
    // happens before the blank test.
    if (g_run.deskew || g_run.remove_blank || g_run.deskew_content) deskew_crop(img, true, g_run.deskew_content ? 30 : 12);
    // Skipped after a plain deskew, since the call above already ran with the same crop method.
    // With only remove_blank or deskew_content set, both calls run.
    if (g_run.crop && !g_run.deskew) deskew_crop(img, false, 10);
    if (g_run.remove_punch) {
        IL_IMAGE out = nullptr;
        int rc = IL_PunchHoleRemoval(img, &out, nullptr);
        if (rc != 0 || !out) {
            printf("[%d]IL_PunchHoleRemoval Error!! ilResult:%d\n", page, rc);
            IL_DestroyImage(out);
            IL_DestroyImage(img);
            return -1;
        }
        printf("[%d]IL_PunchHoleRemoval ilResult:%d\n", page, rc);
        take(img, out);
    }
    // The test runs even when blanks are kept, because contrast, brightness, content deskew,
    // background removal and splitting all skip a blank page. A failed test ends the page.
    bool blank = false;
    if (blank_test(img, &blank) != 0) {
        IL_DestroyImage(img);
        return -1;
    }
    printf("IL_RemoveBlankPage bIsbPage:%d \n", blank ? 1 : 0);
    fflush(stdout);  // the log shows where each page is as it happens
    // A dropped page leaves no JPEG and no thumbnail, but it must still be marked; the last
    // argument 1 sets it apart from the 0 of a saved page.
    if (blank && g_run.remove_blank) {
        IL_DestroyImage(img);
        remove_raw(raw_path);
        ResultRing_mark(page, 1, 1);
        while (ResultRing_flush() == 1) {}
        return 1;
    }
    if (g_run.contrast != 0 && !blank) {
        // Auto-enhance adds 35, capped at 100: 20 becomes 55 and 80 becomes 100. A setting of 0
        // skips the step, so nothing is added then.
        int c = g_run.auto_enhance ? std::min(g_run.contrast + 35, 100) : g_run.contrast;
        IL_IMAGE next = level(img, c, true);
        fprintf(stderr, next ? "[%d]IL_ApplyContrast Success.\n" : "[%d]IL_ApplyContrast Error!!\n", page);
        take(img, next);
    }
    {
        // Handed over: the curve is applied in place; only a failure frees the page.
        IL_GAMMA_PARAM gp = {1.0, 1.0, 1.0, (double)0.9f};
        img->flags |= IL_FLAG_HANDOVER;
        IL_IMAGE g = IL_ApplyGamma(img, &gp, 0, nullptr, nullptr);
        if (!g) return -1;
        img = g;
    }
    if (g_run.brightness != 0 && !blank) {
        int v = g_run.auto_enhance ? std::min(g_run.brightness + 20, 100) : g_run.brightness;
        IL_IMAGE next = level(img, v, false);
        fprintf(stderr, next ? "[%d]IL_ApplyBrightness Success.\n" : "[%d]IL_ApplyBrightness Error!!\n", page);
        take(img, next);
    }
    // Runs on blank pages too, and unlike contrast and brightness a failure here gives the page
    // up.
    if (g_run.auto_enhance) {
        const IL_CHARENHANCE_PARAM ep = enhance_param();
        IL_IMAGE out = nullptr;
        int rc = IL_CharEnhanceOtsuHSV(img, &out, &ep);
        if (rc != 0) {
            printf("[%d]IL_CharEnhanceOtsuHSV Error!! ilResult:%d\n", page, rc);
            IL_DestroyImage(img);
            return -1;
        }
        printf("[%d]IL_CharEnhanceOtsuHSV ilResult:%d\n", page, rc);
        printf("IL_AutoEnhance Success. \n");
        take(img, out);
    }
    // A second turn: deskew_content has already made deskew_crop run above, with the wider margin
    // of 30.
    if (g_run.deskew_content && !blank) turn_by_content(img, page);
    if (g_run.remove_background && !blank) {
        IL_IMAGE out = nullptr;
        if (IL_RemoveBackground(img, &out, 255, 10, 30, 0) == 0) {
            printf("IL_RemoveBackground Success \n");
            take(img, out);
        }
    }
    // The same comparison later chooses between direct saving and resampling, so this step touches
    // only pages that will be resampled.
    if (g_run.exp_resolution != g_run.scan_resolution) {
        IL_LEVELS_RECORD lv;
        for (auto &e : lv.entry) e = {255, 50, 40};
        take(img, IL_ApplyHistogram(img, &lv, 0, nullptr, nullptr));
    }
    if (g_run.border_fill > 0) {
        const int m = g_run.border_fill;
        IL_BORDER fill = pixel_border(m, m, m, m);
        fill.bRoundCorners = 1;  // margins painted over, page size kept
        fill.nRadius = 0;
        fill.byColor[0] = fill.byColor[1] = fill.byColor[2] = 0xff;
        fill.wColor16[0] = fill.wColor16[1] = fill.wColor16[2] = 0xffff;
        IL_IMAGE out = nullptr;
        if (IL_ReduceBorder(img, &out, fill) != 0 || !out) {
            IL_DestroyImage(img);
            return -1;
        }
        take(img, out);
    }
    if (g_run.auto_rotate) {
        // Method 0; a failure leaves the page as it is.
        IL_AUTOROTATE_PARAM param{};
        IL_IMAGE out = nullptr;
        if (IL_AutoRotateInterface(img, &out, &param, 0) == 0 && out) {
            take(img, out);
        } else if (out) {
            IL_DestroyImage(out);
        }
    }
    if (g_run.fit_paper) {
        // Read again because take() may have destroyed the image that the earlier block pointer
        // came from.
        b = img->block;
        int r = (int)b->xres;
        // Long and short side of A4 in pixels: at 150 dpi 11.69 and 8.27 inches give 1753 and
        // 1240. The page's own orientation decides which one is the target height.
        int lng = (int)(11.69 * r), shrt = (int)(8.27 * r);
        int w = (int)b->width, h = (int)b->height;
        int th = w > h ? shrt : lng, tw = w > h ? lng : shrt;
        int cut = 0, pad = 0, lcut = 0, rcut = 0, lpad = 0, rpad = 0;
        bool allowed = true;
        if (h >= th) cut = (h - th) / 2;
        else { pad = (th - h) / 2; allowed = th - h <= 199; }
        // An odd rest goes to the right: a page 1261 wide with a target of 1240 loses 10 pixels
        // left and 11 right. Height uses one rounded-down value for top and bottom.
        if (w >= tw) { lcut = (w - tw) / 2; rcut = (w - tw) - lcut; }
        else { lpad = (tw - w) / 2; rpad = (tw - w) - lpad; allowed = allowed && lpad <= 99; }
        printf("[zeq_Fix2Page][rect ][ H : %d , W_L : %d , W_R : %d]\n", cut, lcut, rcut);
        printf("[zeq_Fix2Page][offSet] [ H : %d , W_L : %d , W_R : %d]\n", pad, lpad, rpad);
        // Fitting is for small differences only. If any side needs more than 99 pixels cut or
        // added, the page keeps its size; the 199 allowed above in height is the same limit, as
        // 199 / 2 is 99.
        if (allowed && rpad <= 99 && cut <= 99 && lcut <= 99 && rcut <= 99) {
            // Width and height are judged separately, so a page that is too wide and too short is
            // first cut at the sides and then padded above and below.
            if (cut || lcut || rcut) {
                printf("[zeq_Fix2Page] doing IL_ReduceBorder");
                IL_IMAGE out = nullptr;
                if (IL_ReduceBorder(img, &out, pixel_border(lcut, cut, rcut, cut)) == 0) take(img, out);
            }
            printf("[zeq_Fix2Page] doing IL_AddBorder");
            IL_IMAGE out = nullptr;
            if (IL_AddBorder(img, &out, 0xffffff, pixel_border(lpad, pad, rpad, pad)) == 0) take(img, out);
        }
    }
    // Empty names mean "no halves"; the saving code below tests the first character of both.
    char half1[kRecordText] = "", half2[kRecordText] = "";
    if (g_run.split && !blank) {
        // Held over both names, so the halves of one page get neighbouring numbers even when
        // several pages run at once.
        std::lock_guard<std::mutex> lock(g_split_mutex);
        char *names[2] = {half1, half2};
        std::string base = name;
        for (char *dst : names) {
            char renamed[kRecordText], suffix[32];
            snprintf(renamed, sizeof renamed, "%s", base.c_str());
            snprintf(suffix, sizeof suffix, "%s%0*d", "_", 4, ++g_split_counter);
            // The part from the last underscore gives way to the new number: with the counter at
            // 4, "scan_0003" leads to "scan_0005" and then "scan_0006".
            const char *us = strrchr(renamed, '_');
            if (us) {
                std::string tail = us;
                replace_string(renamed, sizeof renamed, tail.c_str(), suffix);
            }
            // A path that would be cut short is emptied instead, and the page is then saved whole
            // under out_path.
            if (snprintf(dst, kRecordText, "%s/sp/%s.jpeg", g_run.filepath, renamed) >= kRecordText) dst[0] = '\0';
            base = renamed;
        }
    }
    // Each step that fails in this block leaves the image as it was and the next one carries on
    // with it.
    if (g_run.bw) {
        bool bw_blank = false;
        int brc = blank_test(img, &bw_blank);
        if (brc == 0) {
            fprintf(stderr, "[%d]zeq_BW check BlankPage ilResult:%d, bIsbPage:%d\n", page, brc, bw_blank ? 1 : 0);
            // A blank page gets 70 and any other -15; if the test itself fails, this step is left
            // out.
            take(img, level(img, bw_blank ? 70 : -15, false));
        }
        take(img, level(img, 35, true));
        IL_IMAGE dn = nullptr;
        int rc = IL_Denoise(img, &dn, 5, 10, 5);
        if (rc != 0) printf("IL_Denoise Error!! ilResult:%d\n", rc);
        else take(img, dn);
        IL_IMAGE range = nullptr;
        if (IL_ThresholdRange(img, &range, 10, 5) == 0) take(img, range);
        static const IL_GRAY_PARAM conv_params = {3, 125, 0};
        IL_CONVERT_OPTIONS co;
        memset(&co, 0, sizeof co);
        co.flags = img->flags & 7u;
        co.params = &conv_params;
        take(img, IL_Convert(img, IL_TYPE_BW, &co, 0, nullptr, nullptr));
        // Stored in the shared settings, so the load below and other pages in this process see 100
        // too.
        g_run.quality.store(100);
    }
    int quality = g_run.quality.load();
    bool saved = true;
    b = img->block;
    if (g_run.exp_resolution == g_run.scan_resolution) {
        // Odd page numbers are fronts, even ones backs.
        int angle = page % 2 ? g_run.rotate_front : g_run.rotate_back;
        if (g_run.split && half1[0] && half2[0]) {
            IL_IMAGE rot = IL_Rotate_2(img, 0xffffff, 0, nullptr, nullptr, (double)angle);
            saved = save_halves(rot ? rot : img, g_run.split == 2 ? 1 : 0, half1, half2, quality);
            // The turned copy serves the JPEG only; img stays unturned and is still needed for the
            // thumbnail. If turning fails, the unturned page is saved.
            if (rot && rot != img) IL_DestroyImage(rot);
        } else if (g_run.split) {
            saved = save_jpeg(out_path, img, quality);
        } else if (g_run.rotate_front || g_run.rotate_back) {
            if (page % 2) printf("[0803 @1751 ][ rotate front angel  %d ]\n", angle);
            else printf("[0803 @1760 ][270 test][ rotate back angel  %d ]\n", angle);
            IL_IMAGE rot = IL_Rotate_2(img, 0xffffff, 0, nullptr, nullptr, (double)angle);
            saved = save_jpeg(out_path, rot ? rot : img, quality);
            if (rot && rot != img) IL_DestroyImage(rot);
        } else {
            saved = save_jpeg(out_path, img, quality);
        }
    } else {
        IL_IMAGE work = nullptr;
        IL_IMAGE cs = nullptr;
        if (IL_ChromaSubsamplingDeviation(img, &cs, 1, 5, 0, 0, 0) != 0) cs = nullptr;
        IL_IMAGE src = cs ? cs : img;
        IL_IMAGE rs = IL_ResizeByResolution(src, (uint32_t)g_run.exp_resolution, (uint32_t)g_run.exp_resolution, 0,
                                            nullptr, nullptr);
        IL_IMAGE sh = nullptr;
        // Best result available: sharpened, else resized, else the source. work only borrows one
        // of these images; the loop below frees them and leaves img alone.
        if (rs && IL_ApplySharpen(rs, &sh, 8, 0, nullptr, nullptr) == 0 && sh) work = sh;
        else work = rs ? rs : src;
        const int q = std::min(quality + 10, 100);
        // halves as on the equal-resolution path
        if (g_run.split && half1[0] && half2[0]) saved = save_halves(work, g_run.split == 2 ? 1 : 0, half1, half2, q);
        else saved = save_jpeg(out_path, work, q);
        for (IL_IMAGE x : {sh, rs, cs})
            if (x && x != img) IL_DestroyImage(x);
    }
    if (!saved) {
        IL_DestroyImage(img);
        return -1;
    }
    if (g_run.thumbnail) {
        b = img->block;
        int w = (int)b->width, h = (int)b->height, tw, th;
        // The longer side becomes 512: 2480 x 3508 gives 361 x 512.
        if (w > h) { tw = 512; th = (int)((float)h * (512.0f / (float)w)); }
        else { th = 512; tw = (int)((float)w * (512.0f / (float)h)); }
        // A very narrow page can round down to 0, so each side is at least 1.
        IL_IMAGE thumb = IL_Resize(img, tw > 0 ? tw : 1, th > 0 ? th : 1, 0, nullptr, nullptr);
        if (!thumb) {
            IL_DestroyImage(img);
            return -1;
        }
        bool ok = true;
        // Split pages for a PDF or OFD get no thumbnail file, though a failed resize above still
        // fails the page.
        if (!((g_run.pdf || g_run.ofd) && g_run.split)) {
            char th_path[kRecordText];
            // A path that does not fit counts as a failure, so no file is written under a
            // shortened name.
            ok = snprintf(th_path, sizeof th_path, "%s/th%s.jpeg", g_run.filepath, name.c_str()) < (int)sizeof th_path &&
                 save_jpeg(th_path, thumb, quality);
        }
        IL_DestroyImage(thumb);
        if (!ok) {
            IL_DestroyImage(img);
            return -1;
        }
    } else {
        usleep(1000);
    }
    IL_DestroyImage(img);
    remove_raw(raw_path);
    fflush(stdout);
    // Marked last, once the JPEG and any thumbnail are written and the raw file has been dealt
    // with.
    ResultRing_mark(page, 1, 0);
    while (ResultRing_flush() == 1) usleep(500);
    return 1;
}
