// The cascade detector with the ID-photo step's record on an ID card at 300 and
// 600 dpi and on an A4 page at 300 dpi holding the card, beside OpenCV's
// CascadeClassifier::detectMultiScale on the original trained cascade (same
// images, scale 1.2, 5 neighbours, 120-900 px, one thread). It prints the
// share of boxes that agree (IoU >= 0.5), a check that the port is faithful.
// With --faces it prints the face-rate table of the step's four tries instead.
// The four-try cost is the step's worst case: four searches and the turns
// between them on a page without a face.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/objdetect.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zuvedezo.h"

namespace {

// Compares the IL_ object detector with OpenCV's cascade on synthetic pages, for agreement, speed
// and, on request, face rate. MakePage draws the pages, Ours and Theirs run the two detectors with
// matching settings and return boxes in one format, and IoU compares them. The agreement check
// runs first and fills the shared page list and classifier, which the timed loops then reuse. The
// face table takes another path: it distorts a portrait, pastes it, turns the page, and maps the
// pasted box into the orientation in which FourTries found something.
const char *const kTrained = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
// Must outlive each record, because Record stores only the pointer from c_str().
const std::string kCascade = std::string(QVX_STAGE_DIR) + "/scansdk/resource/face.xml";
const char *const kPortrait = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

enum class Mark { Portrait, None, Logo, Seal, Barcode, Landscape, Text };

// Returns null when the sample picture can't be read; otherwise the caller frees the image.
IL_IMAGE ReadPortrait() {
    IL_IMAGE raw = nullptr;
    int format = -1;
    if (IL_ReadImage(&raw, kPortrait, &format, 1, 1, 0, nullptr, nullptr) != 0) return nullptr;
    return raw;
}

// A card (85.6 x 54 mm) at `dpi`: light patterned ground, printed lines and
// in its photo box the portrait (`share` of the card width) or another mark;
// on an A4 page when `a4`. `box` is where the portrait went.
IL_IMAGE MakePage(int dpi, bool a4, Mark mark = Mark::Portrait, IL_IMAGE portrait = nullptr, double share = 0.34,
                  IL_RECT *box = nullptr) {
    // Millimetres to pixels, rounded to nearest: at 300 dpi the card is 1011 x 638 and the A4 page
    // 2480 x 3508.
    const int cw = int(85.6 / 25.4 * dpi + 0.5), ch = int(54.0 / 25.4 * dpi + 0.5);
    const int W = a4 ? int(210 / 25.4 * dpi + 0.5) : cw, H = a4 ? int(297 / 25.4 * dpi + 0.5) : ch;
    // On A4 the card's corner sits a fifth across and a sixth down, (496, 584) at 300 dpi; without
    // A4 the card fills the image.
    const int ox = a4 ? W / 5 : 0, oy = a4 ? H / 6 : 0;
    IL_IMAGE page = IL_CreateImage(IL_TYPE_RGB24, nullptr, uint32_t(W), 0, uint32_t(H), uint32_t(dpi),
                                   uint32_t(dpi), IL_FLAG_PAD4, 0);
    const bool card_drawn = mark != Mark::None && mark != Mark::Text;
    for (int y = 0; y < H; ++y) {
        uint8_t *row = IL_Row(page, uint32_t(y));
        for (int x = 0; x < W; ++x) {
            const bool card = card_drawn && x >= ox && x < ox + cw && y >= oy && y < oy + ch;
            // A sine whose phase is bent by a second sine gives wavy lines. g stays within -1 to
            // 1, so red runs from 210 to 240 and no channel leaves the byte range.
            const double g = card ? std::sin(x * 15.0 / dpi + 6 * std::sin(y * 6.0 / dpi)) : 0;
            row[3 * x] = uint8_t(card ? 225 + 15 * g : 248);
            row[3 * x + 1] = uint8_t(card ? 232 + 12 * g : 248);
            row[3 * x + 2] = uint8_t(card ? 240 + 10 * g : 246);
        }
    }
    // Paints a gray box with exclusive right and bottom edges, clipped to the page, so callers may
    // pass coordinates that run over.
    auto fill = [&](int x0, int y0, int x1, int y1, int v) {
        for (int y = std::max(0, y0); y < std::min(H, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(W, x1); ++x) std::fill_n(IL_Row(page, uint32_t(y)) + 3 * x, 3, uint8_t(v));
    };
    if (mark == Mark::None) return page;
    if (mark == Mark::Text) {
        // Lines of word-like blocks over the whole page.
        uint32_t seed = 7;
        for (int y = dpi / 2; y + dpi / 10 < H - dpi / 2; y += dpi / 5)
            for (int x = dpi / 2; x < W - dpi / 2;) {
                // The fixed seed gives the same text on each run. At 300 dpi a word is 30 to 129
                // px wide, and the gap after it 25 px.
                seed = seed * 1103515245u + 12345u;
                const int w = dpi / 10 + int(seed >> 16) % (dpi / 3);
                fill(x, y, std::min(x + w, W - dpi / 2), y + dpi / 10, 30);
                x += w + dpi / 12;
            }
        return page;
    }
    // Eight bars stand in for printed lines right of the photo box. Their right ends cycle through
    // 72, 76, 80 and 84 % of the card width, giving a ragged margin.
    for (int k = 0; k < 8; ++k)
        fill(ox + cw * 46 / 100, oy + ch * (20 + 9 * k) / 100, ox + cw * (72 + 4 * (k % 4)) / 100,
             oy + ch * (22 + 9 * k) / 100, 40);
    // The photo box, in whole pixels: at 300 dpi without A4 it starts at (60, 108) and measures
    // 343 x 401.
    const int px = ox + cw * 6 / 100, py = oy + ch * 17 / 100, bw = cw * 34 / 100, bh = bw * 600 / 512;
    switch (mark) {
    case Mark::Logo:
        fill(px + bw / 4, py + bh / 4, px + 3 * bw / 4, py + bh / 2, 60);
        fill(px + bw / 3, py + bh / 2, px + 2 * bw / 3, py + 3 * bh / 4, 120);
        return page;
    case Mark::Seal:
        for (int y = 0; y < bw; ++y)
            for (int x = 0; x < bw; ++x) {
                const double r = std::hypot(x - bw / 2.0, y - bw / 2.0);
                // Two concentric rings: with bw = 343 the outer has a radius of about 137 px and a
                // half-width of 10, the inner 103 and 5.
                if (std::fabs(r - bw * 0.4) < bw * 0.03 || std::fabs(r - bw * 0.3) < bw * 0.015) {
                    uint8_t *d = IL_Row(page, uint32_t(py + y)) + 3 * (px + x);
                    d[0] = 200, d[1] = 40, d[2] = 40;
                }
            }
        return page;
    case Mark::Barcode:
        // Odd k draws a bar, even k leaves a space. The step is taken before k grows, so the first
        // bars cover x = 3 to 5 and 15 to 16.
        for (int x = 0, k = 0; x < bw; x += 3 + (k * 7) % 5, ++k)
            if (k % 2) fill(px + x, py + bh / 3, px + x + 2 + k % 3, py + 2 * bh / 3, 20);
        return page;
    case Mark::Landscape:
        // Sky, hills and a lake in a wide box.
        for (int y = 0; y < bh / 2; ++y)
            for (int x = 0; x < 2 * bw && px + x < ox + cw; ++x) {
                uint8_t *d = IL_Row(page, uint32_t(py + y)) + 3 * (px + x);
                // The skyline stays between 0.13 and 0.37 of bh, above the lake's edge at 0.4, so
                // each column has sky, hill and water.
                const double hill = bh * (0.25 + 0.08 * std::sin(x * 0.03) + 0.04 * std::sin(x * 0.11));
                // Unsigned wrap-around mixes x and y, and the top five bits give repeatable noise
                // from 0 to 31.
                const int noise = int((x * 2654435761u + y * 40503u) >> 27);
                if (y < hill) d[0] = uint8_t(120 + y / 3), d[1] = uint8_t(160 + y / 4), d[2] = 230;
                else if (y < bh * 0.4) d[0] = uint8_t(50 + noise), d[1] = uint8_t(110 + noise), d[2] = 50;
                else d[0] = 60, d[1] = uint8_t(90 + noise), d[2] = uint8_t(150 + noise);
            }
        return page;
    default:
        break;
    }
    // The file is read only when no portrait was passed. That own copy is freed after scaling,
    // while a passed portrait stays with the caller.
    IL_IMAGE own = portrait ? nullptr : ReadPortrait();
    IL_IMAGE src = portrait ? portrait : own;
    // Without a picture the page comes back with no photo, and `box` is left unwritten.
    if (!src) return page;
    const int pw = int(cw * share), ph = int(double(pw) * src->block->height / src->block->width);
    IL_IMAGE photo = IL_Resize(src, pw, ph, 0, nullptr, nullptr);
    if (own) IL_FreeImage(own);
    // The page is filled in RGB order, so a BGR photo has its outer channels swapped during the
    // copy.
    const bool bgr = photo->flags & IL_FLAG_BGR;
    int placed = 0;
    // Rows past the page end are dropped, and `placed` counts those copied. A 512 x 600 portrait
    // at half the width of a 300 dpi card is 591 rows high, but from row 108 only 530 fit, so the
    // box ends at 638.
    for (int y = 0; y < ph && py + y < H; ++y, ++placed) {
        const uint8_t *s = IL_Row(photo, uint32_t(y));
        uint8_t *d = IL_Row(page, uint32_t(py + y)) + 3 * px;
        for (int x = 0; x < pw && px + x < W; ++x, s += 3, d += 3) {
            d[0] = bgr ? s[2] : s[0];
            d[1] = s[1];
            d[2] = bgr ? s[0] : s[2];
        }
    }
    if (box) *box = {px, py, std::min(W, px + pw), py + placed};
    IL_FreeImage(photo);
    return page;
}

cv::Mat GrayMat(IL_IMAGE img) {
    // The same average gray the detector makes (mode 3).
    const int W = int(img->block->width), H = int(img->block->height);
    cv::Mat m(H, W, CV_8UC1);
    for (int y = 0; y < H; ++y) {
        const uint8_t *s = IL_Row(img, uint32_t(y));
        // The three channels weigh the same, so RGB or BGR order makes no difference. The sum is
        // at most 765 and the result fits a byte.
        for (int x = 0; x < W; ++x) m.at<uint8_t>(y, x) = uint8_t((s[3 * x] + s[3 * x + 1] + s[3 * x + 2]) / 3);
    }
    return m;
}

// Scale, neighbours and size limits must stay equal to the arguments in Theirs, or the comparison
// means nothing. Zeroing leaves pRects null, which lets Ours free it without a check.
IL_OBJDETECT_PARAM Record() {
    IL_OBJDETECT_PARAM p{};
    p.uiSize = 48;
    p.pszCascadeFile = kCascade.c_str();
    p.fScaleFactor = 1.2f;
    p.iMinNeighbors = 5;
    p.szMin[0] = p.szMin[1] = 120;
    p.szMax[0] = p.szMax[1] = 900;
    return p;
}

std::vector<IL_RECT> Ours(IL_IMAGE img) {
    IL_OBJDETECT_PARAM p = Record();
    std::vector<IL_RECT> v;
    // The boxes are copied out before the detector's array is freed. A failed call gives an empty
    // list, the same as no find.
    if (IL_DetectObjects(img, &p) == 0 && p.pRects) v.assign(p.pRects, p.pRects + p.iCount);
    std::free(p.pRects);
    return v;
}

std::vector<IL_RECT> Theirs(cv::CascadeClassifier &c, const cv::Mat &gray) {
    std::vector<cv::Rect> found;
    c.detectMultiScale(gray, found, 1.2, 5, 0, cv::Size(120, 120), cv::Size(900, 900));
    std::vector<IL_RECT> v;
    // OpenCV gives a corner and a size; IL_RECT holds edges, with right and bottom exclusive.
    for (const cv::Rect &r : found) v.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
    return v;
}

// Overlap area over union area. Two 100 px squares shifted sideways by 33 px give 6700 / 13300 =
// 0.504 and pass the 0.5 limit; at 34 px they give 0.493 and fail.
double IoU(const IL_RECT &a, const IL_RECT &b) {
    const double iw = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double ih = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    // Needed before multiplying: boxes apart in both directions have two negative extents, whose
    // product would look like an overlap.
    if (iw <= 0 || ih <= 0) return 0;
    const double i = iw * ih;
    const double u = double(a.right - a.left) * (a.bottom - a.top) + double(b.right - b.left) * (b.bottom - b.top) - i;
    return i / u;
}

struct Page {
    const char *name;
    IL_IMAGE img;
    cv::Mat gray;
};

std::vector<Page> &Pages() {
    static std::vector<Page> pages = [] {
        std::vector<Page> v = {{"card 300 dpi", MakePage(300, false), {}},
                               {"card 600 dpi", MakePage(600, false), {}},
                               {"A4 300 dpi", MakePage(300, true), {}}};
        // The gray for OpenCV is made here, outside the timed loop, whereas Ours is handed the
        // colour page.
        for (Page &p : v) p.gray = GrayMat(p.img);
        return v;
    }();
    return pages;
}

cv::CascadeClassifier &OpenCv() {
    // Loaded once on first use. PrintAgreement makes that first call, so reading the XML does not
    // fall into a timing.
    static cv::CascadeClassifier c(kTrained);
    return c;
}

void BM_DetectObjects(benchmark::State &state) {
    // The benchmark argument is an index into Pages, so the registered range has to match that
    // list.
    const Page &p = Pages()[size_t(state.range(0))];
    state.SetLabel(p.name);
    for (auto _ : state) benchmark::DoNotOptimize(Ours(p.img));
}

void BM_OpenCvDetectMultiScale(benchmark::State &state) {
    const Page &p = Pages()[size_t(state.range(0))];
    state.SetLabel(p.name);
    cv::setNumThreads(1);
    for (auto _ : state) benchmark::DoNotOptimize(Theirs(OpenCv(), p.gray));
}

// Four searches and the turns between them: a page where no try finds a face.
void BM_FourTriesA4(benchmark::State &state) {
    IL_IMAGE blank = IL_CreateImage(IL_TYPE_RGB24, nullptr, 2480, 0, 3508, 300, 300, IL_FLAG_PAD4, 0);
    for (uint32_t y = 0; y < 3508; ++y) {
        uint8_t *row = IL_Row(blank, y);
        // Fills the page with a repeating light texture of values 200 to 249 instead of a flat
        // tone.
        for (uint32_t x = 0; x < 3 * 2480; ++x) row[x] = uint8_t(200 + (x * 13 + y * 7) % 50);
    }
    // Each turn applies to the already turned page: the searches see 0, 180, 270 and 90 degrees,
    // and the last turn brings it upright again. Keep this in step with kTurn in FourTries.
    const double turns[4] = {180, 90, 180, 270};
    for (auto _ : state) {
        const IL_RECT all = {0, 0, 2480, 3508};
        // Each pass starts from a fresh copy, because the loop below frees `cur` after each turn.
        // The copy is part of the measured time.
        IL_IMAGE cur = IL_CopyRect(blank, &all, 0, nullptr, nullptr);
        for (double t : turns) {
            IL_OBJDETECT_PARAM d = Record();
            const IL_REGION_PARAM region = {{0, 0, 0, 0}, 0, 2, 5, 2, 1};
            IL_RECT r{};
            benchmark::DoNotOptimize(IL_DetectLargestRegion(cur, &region, &d, &r));
            IL_IMAGE next = IL_Rotate(cur, 0, 0, nullptr, nullptr, t);
            IL_FreeImage(cur);
            cur = next;
        }
        IL_FreeImage(cur);
    }
    IL_FreeImage(blank);
}

void PrintAgreement() {
    cv::setNumThreads(1);
    int agree = 0, total = 0;
    for (const Page &p : Pages()) {
        const std::vector<IL_RECT> a = Ours(p.img), b = Theirs(OpenCv(), p.gray);
        int matched = 0;
        for (const IL_RECT &r : b)
            for (const IL_RECT &s : a)
                if (IoU(r, s) >= 0.5) {
                    ++matched;
                    break;
                }
        std::printf("%-14s ours %zu boxes, OpenCV %zu, agreeing %d\n", p.name, a.size(), b.size(), matched);
        agree += matched;
        // Dividing by the larger count makes surplus boxes on either side lower the share: three
        // of ours against two of OpenCV's, both matched, count as 2 of 3.
        total += int(std::max(a.size(), b.size()));
    }
    std::printf("boxes agreeing (IoU >= 0.5): %d of %d (%.0f %%; goal >= 95 %%)\n", agree, total,
                total ? 100.0 * agree / total : 100.0);
}

// ---- Face-rate table (--faces) -------------------------------------------------

IL_IMAGE Distorted(IL_IMAGE portrait, int kind, const std::string &scratch) {
    const IL_RECT all = {0, 0, int32_t(portrait->block->width), int32_t(portrait->block->height)};
    // All changes go to this copy; the caller keeps the portrait and frees the returned image.
    IL_IMAGE img = IL_CopyRect(portrait, &all, 0, nullptr, nullptr);
    const int W = all.right, H = all.bottom;
    // Applies f to each byte and clamps the result to 0 to 255. The x passed to f counts bytes,
    // not pixels, so the noise differs between the channels.
    auto each = [&](auto f) {
        for (int y = 0; y < H; ++y) {
            uint8_t *row = IL_Row(img, uint32_t(y));
            for (int x = 0; x < 3 * W; ++x) row[x] = uint8_t(std::clamp(f(row[x], x, y), 0, 255));
        }
    };
    switch (kind) {
    case 1:  // mirrored
        for (int y = 0; y < H; ++y) {
            uint8_t *row = IL_Row(img, uint32_t(y));
            // Swaps whole three-byte pixels, which keeps the channel order. Stopping at W / 2
            // prevents swapping back, and an odd middle column stays put.
            for (int x = 0; x < W / 2; ++x) std::swap_ranges(row + 3 * x, row + 3 * x + 3, row + 3 * (W - 1 - x));
        }
        return img;
    case 2: each([](int v, int, int) { return v + 30; }); return img;
    case 3: each([](int v, int, int) { return v - 30; }); return img;
    case 4: {  // blur: two 3 x 3 box passes
        for (int pass = 0; pass < 2; ++pass) {
            // Each pass reads from a snapshot; reading from `img` would mix in pixels already
            // blurred in the same pass.
            IL_IMAGE src = IL_CopyRect(img, &all, 0, nullptr, nullptr);
            for (int y = 1; y + 1 < H; ++y)
                for (int x = 3; x + 3 < 3 * W; ++x) {
                    int sum = 0;
                    // A step of three bytes reaches the neighbour's same channel. The loops leave
                    // out the outermost pixels, so no read leaves the image.
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -3; dx <= 3; dx += 3) sum += IL_Row(src, uint32_t(y + dy))[x + dx];
                    IL_Row(img, uint32_t(y))[x] = uint8_t(sum / 9);
                }
            IL_FreeImage(src);
        }
        return img;
    }
    // The shifted hash lies in 0 to 31, so the noise runs from -16 to 15 and is the same on each
    // run.
    case 5: each([](int v, int x, int y) { return v + int(((x * 2654435761u) ^ (y * 40503u)) >> 27) - 16; }); return img;
    case 6:
    case 7: {
        uint32_t opts[2] = {1, kind == 6 ? 60u : 90u};
        const std::string path = scratch + "/portrait.jpg";
        IL_IMAGE back = nullptr;
        int format = -1;
        // Saving and reading back brings in real JPEG losses. If either step fails, the
        // undistorted copy is returned.
        if (IL_Save(path.c_str(), IL_FORMAT_JPEG, opts, img, nullptr, nullptr) == 0 &&
            IL_ReadImage(&back, path.c_str(), &format, 1, 1, 0, nullptr, nullptr) == 0) {
            IL_FreeImage(img);
            return back;
        }
        return img;
    }
    case 8:
    case 9: {
        IL_IMAGE t = IL_Rotate(img, 0xFFFFFF, 0, nullptr, nullptr, kind == 8 ? 5.0 : -5.0);
        if (!t) return img;
        IL_FreeImage(img);
        return t;
    }
    default: return img;
    }
}

// Indexed by the `kind` of Distorted, so the order must follow its cases; the table cycles through
// ten kinds.
const char *const kDistortion[] = {"plain", "mirrored", "brighter 30", "darker 30", "blurred",
                                   "noise", "JPEG 60", "JPEG 90", "turned +5", "turned -5"};

// Maps a box on an upright W x H page to the page turned clockwise by a multiple of 90. On a 1011
// x 638 card, {60, 108, 403, 509} turned by 90 becomes {129, 60, 530, 403}, with width and height
// exchanged.
IL_RECT Turned(IL_RECT r, int angle, int W, int H) {
    switch (angle % 360) {
    case 90: return {H - r.bottom, r.left, H - r.top, r.right};
    case 180: return {W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 270: return {r.top, W - r.right, r.bottom, W - r.left};
    default: return r;
    }
}

// The face inside the pasted portrait `box` of the upright page as OpenCV sees it
// with no minimum size, and whether OpenCV and ours find it with the step's record.
struct Upright {
    // Width in pixels of the widest face box centred on the portrait; 0 if there is none.
    int face = 0;
    bool theirs = false, ours = false;
};

Upright OnUpright(IL_IMAGE page, const IL_RECT &box) {
    Upright u;
    const cv::Mat gray = GrayMat(page);
    // Around the portrait only: a whole A4 page at every small size takes long.
    const int gx = (box.right - box.left) / 2, gy = (box.bottom - box.top) / 2;
    // The margin is half the portrait's size on each side, cut at the page edges because OpenCV
    // rejects a region outside the matrix.
    const cv::Rect near(std::max(0, box.left - gx), std::max(0, box.top - gy),
                        std::min(gray.cols, box.right + gx) - std::max(0, box.left - gx),
                        std::min(gray.rows, box.bottom + gy) - std::max(0, box.top - gy));
    std::vector<cv::Rect> all;
    OpenCv().detectMultiScale(gray(near), all, 1.05, 5, 0, cv::Size(), cv::Size(900, 900));
    // The boxes are relative to the cut-out and must be shifted back before they can be compared
    // with `box`.
    for (cv::Rect &r : all) r += near.tl();
    auto on_portrait = [&](const IL_RECT &r) {
        // A detection counts by its centre, so a box may reach over the portrait's edge and still
        // belong to it.
        const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        return cx > box.left && cx < box.right && cy > box.top && cy < box.bottom;
    };
    for (const cv::Rect &r : all)
        if (on_portrait({r.x, r.y, r.x + r.width, r.y + r.height})) u.face = std::max(u.face, r.width);
    for (const IL_RECT &r : Theirs(OpenCv(), gray)) u.theirs = u.theirs || on_portrait(r);
    for (const IL_RECT &r : Ours(page)) u.ours = u.ours || on_portrait(r);
    return u;
}

// The ID-photo step's tries on `page`: the crop and the orientation it was found in (-1: none).
int FourTries(IL_IMAGE page, IL_RECT *crop) {
    static const double kTurn[4] = {180, 90, 180, 270};
    // The turn already made when try i searches, as the running sum of kTurn modulo 360: before
    // the last try 180 + 90 + 180 = 450, thus 90.
    static const int kSeen[4] = {0, 180, 270, 90};
    const IL_RECT all = {0, 0, int32_t(page->block->width), int32_t(page->block->height)};
    IL_IMAGE cur = IL_CopyRect(page, &all, 0, nullptr, nullptr);
    int seen = -1;
    for (int i = 0; i < 4 && seen < 0; ++i) {
        IL_OBJDETECT_PARAM d = Record();
        const IL_REGION_PARAM region = {{0, 0, 0, 0}, 0, 2, 5, 2, 1};
        // Zero means a region was found. `crop` is then in the coordinates of the turned copy, so
        // it's only useful together with the returned orientation.
        if (IL_DetectLargestRegion(cur, &region, &d, crop) == 0) {
            seen = kSeen[i];
            break;
        }
        IL_IMAGE next = IL_Rotate(cur, 0, 0, nullptr, nullptr, kTurn[i]);
        IL_FreeImage(cur);
        cur = next;
    }
    IL_FreeImage(cur);
    return seen;
}

void PrintFaceTable() {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char scratch[] = "/tmp/bench_faces_XXXXXX";
    if (!mkdtemp(scratch)) return;
    IL_IMAGE portrait = ReadPortrait();
    if (!portrait) return;
    std::printf("\nFace rate: one public-domain portrait, distorted and pasted at several sizes; the rate\n"
                "measures robustness on one face, not across people.\n");
    std::printf("Face px: the face box OpenCV reports on the upright page with no minimum size (scale 1.05;\n"
                "0: none). cv / ours: the step's record (1.2, 5, 120-900) on the upright page. found / crop ok:\n"
                "the four tries on the turned page.\n");
    std::printf("held / area: the share of the pasted portrait inside the crop, and the crop's area over the\n"
                "portrait's; crop ok: held >= 90 %% at <= 2.5 x the area.\n");
    std::printf("%-24s %-4s %5s %4s %5s %6s %6s %5s %5s   %s\n", "layout, portrait", "turn", "face", "cv", "ours",
                "found", "held", "area", "ok", "variant");
    struct Layout {
        const char *name;
        int dpi;
        bool a4;
    } layouts[] = {{"card 300 dpi", 300, false}, {"card on A4 300 dpi", 300, true}, {"card 600 dpi", 600, false}};
    int pages = 0, found = 0, crop_ok = 0, n = 0, goal_pages = 0, goal_found = 0, cv_found = 0, ours_found = 0;
    for (const Layout &l : layouts)
        for (const double share : {0.25, 0.34, 0.5})
            for (const int turn : {0, 90, 180, 270}) {
                // The kind advances with each page, not per layout: 3 layouts x 3 shares x 4 turns
                // give 36 pages, so the first six kinds come up four times and the rest three
                // times.
                const int kind = n++ % 10;
                IL_IMAGE variant = Distorted(portrait, kind, scratch);
                IL_RECT box{};
                IL_IMAGE page = MakePage(l.dpi, l.a4, Mark::Portrait, variant, share, &box);
                IL_FreeImage(variant);
                // The size of the upright page, which Turned needs even when the page tested is
                // turned.
                const int W = int(page->block->width), H = int(page->block->height);
                // With turn 0 this is the same image as `page`, hence the check before freeing
                // below.
                IL_IMAGE turned = turn ? IL_Rotate(page, 0, 0, nullptr, nullptr, double(turn)) : page;
                IL_RECT crop{};
                const int seen = FourTries(turned, &crop);
                bool hit = false, ok = false;
                double held = 0, times = 0;
                if (seen >= 0) {
                    // The page's own turn and the one added by FourTries add up: a page turned by
                    // 90 and found at 270 gives 360, so the box maps to itself.
                    const IL_RECT P = Turned(box, turn + seen, W, H);
                    const double iw = std::min(crop.right, P.right) - std::max(crop.left, P.left);
                    const double ih = std::min(crop.bottom, P.bottom) - std::max(crop.top, P.top);
                    const double inter = iw > 0 && ih > 0 ? iw * ih : 0;
                    const double pa = double(P.right - P.left) * (P.bottom - P.top);
                    const double ca = double(crop.right - crop.left) * (crop.bottom - crop.top);
                    hit = inter > 0.25 * ca;  // the crop lies on the portrait
                    // Implies `hit`: 0.9 of the portrait inside a crop of at most 2.5 times its
                    // area is at least 0.36 of the crop, above the 0.25 asked there.
                    ok = inter >= 0.9 * pa && ca <= 2.5 * pa;
                    held = inter / pa;
                    times = ca / pa;
                }
                // Measured on the unturned page, so these columns show detection without the
                // influence of the tries.
                const Upright u = OnUpright(page, box);
                char what[64];
                std::snprintf(what, sizeof what, "%s, %d%%", l.name, int(share * 100 + 0.5));
                std::printf("%-24s %-4d %5d %4d %5d %6d %5.0f%% %5.2f %5d   %s\n", what, turn, u.face, u.theirs, u.ours,
                            hit, 100 * held, times, ok, kDistortion[kind]);
                ++pages;
                found += hit;
                crop_ok += ok;
                // The goal counts only faces that reach the record's 120 px minimum; smaller ones
                // still enter the overall figures.
                if (u.face >= 120) {
                    ++goal_pages;
                    goal_found += hit;
                }
                cv_found += u.theirs;
                ours_found += u.ours;
                if (turned != page) IL_FreeImage(turned);
                IL_FreeImage(page);
            }
    std::printf("faces found: %d of %d; of the %d faces measured >= 120 px: %d (%.0f %%; goal >= 95 %%)\n"
                "upright page, the step's record: OpenCV finds %d, ours %d\n"
                "crops holding >= 90 %% of the portrait at <= 2.5 x its area: %d\n",
                found, pages, goal_pages, goal_found, goal_pages ? 100.0 * goal_found / goal_pages : 0.0, cv_found,
                ours_found, crop_ok);
    const struct {
        const char *name;
        Mark mark;
        int dpi;
        bool a4;
    } others[] = {{"blank card area", Mark::None, 300, false}, {"text page A4", Mark::Text, 300, true},
                  {"card with logo", Mark::Logo, 300, false},  {"card with seal", Mark::Seal, 300, false},
                  {"card with barcode", Mark::Barcode, 300, false}, {"card with landscape", Mark::Landscape, 300, false},
                  {"card with logo 600", Mark::Logo, 600, false}, {"card with landscape 600", Mark::Landscape, 600, false}};
    int clean = 0, false_hits = 0;
    for (const auto &o : others) {
        int hits = 0;
        for (const int turn : {0, 90, 180, 270}) {
            IL_IMAGE page = MakePage(o.dpi, o.a4, o.mark);
            IL_IMAGE turned = turn ? IL_Rotate(page, 0, 0, nullptr, nullptr, double(turn)) : page;
            IL_RECT crop{};
            // These pages hold no portrait, so a find in any orientation is a false positive. With
            // 8 layouts x 4 turns = 32 pages, a single one already gives 3.1 per 100, above the
            // goal.
            hits += FourTries(turned, &crop) >= 0;
            if (turned != page) IL_FreeImage(turned);
            IL_FreeImage(page);
            ++clean;
        }
        false_hits += hits;
        std::printf("%-24s 4 turns, false positives %d\n", o.name, hits);
    }
    std::printf("pages without a face: %d, false positives %d (%.1f per 100; goal <= 1)\n\n", clean, false_hits,
                100.0 * false_hits / clean);
    IL_FreeImage(portrait);
    // rmdir removes only an empty directory, so the JPEG left by Distorted has to go first.
    std::remove((std::string(scratch) + "/portrait.jpg").c_str());
    rmdir(scratch);
}

}  // namespace

// The range 0 to 2 covers the three entries of Pages; extend both registrations when a page is
// added.
BENCHMARK(BM_DetectObjects)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvDetectMultiScale)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// A fixed count of three passes replaces the library's own choice.
BENCHMARK(BM_FourTriesA4)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    // Runs in both modes and before any timing, so Pages and the OpenCV classifier are ready when
    // the loops start.
    PrintAgreement();
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--faces") {
            // Leaves before the benchmark library sees the arguments, so --faces runs no timings.
            PrintFaceTable();
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
