// The per-backing deskew table: office pages placed tilted on the simulated
// scanner's backing (black, gray 65, gray 215, blue), turned and cropped by
// the page pipeline's deskew, and measured against the scenario's outline;
// Leptonica's +-12 degree sweep on the same scans beside it.
#pragma once
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/page_deskew.h"
#include "imageio.h"
#include "page_kinds.h"
#include "pagegen.h"
#include "zuvedezo.h"

namespace deskewtable {

struct Pt {
    double x, y;
};
using Poly = std::vector<Pt>;

// Shoelace formula; the absolute value makes either winding work. A 4 x 3 rectangle from the
// origin sums to 24 and gives 12. An empty polygon gives 0.
inline double Area(const Poly &p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Pt &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return std::fabs(a) / 2;
}

// Convex clip of `subject` by the axis rectangle [x0,x1] x [y0,y1].
inline Poly ClipRect(Poly s, double x0, double y0, double x1, double y1) {
    // Cuts the polygon by one half-plane: inside corners are kept, and a new point is added
    // wherever an edge crosses the border. `cut` is called only when one end is inside and the
    // other outside, so the ends differ in that coordinate and its division is never by zero.
    auto clip = [&](auto inside, auto cut) {
        Poly out;
        for (size_t i = 0; i < s.size(); ++i) {
            const Pt &a = s[i], &b = s[(i + 1) % s.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia) out.push_back(a);
            if (ia != ib) out.push_back(cut(a, b));
        }
        // Each of the four cuts works on what the previous one left.
        s = out;
    };
    auto lerp = [](const Pt &a, const Pt &b, double t) { return Pt{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
    // An edge from x = -1 to x = 3 cut at x0 = 0 gives t = 0.25, a quarter of the way along.
    clip([&](const Pt &p) { return p.x >= x0; }, [&](const Pt &a, const Pt &b) { return lerp(a, b, (x0 - a.x) / (b.x - a.x)); });
    clip([&](const Pt &p) { return p.x <= x1; }, [&](const Pt &a, const Pt &b) { return lerp(a, b, (x1 - a.x) / (b.x - a.x)); });
    clip([&](const Pt &p) { return p.y >= y0; }, [&](const Pt &a, const Pt &b) { return lerp(a, b, (y0 - a.y) / (b.y - a.y)); });
    clip([&](const Pt &p) { return p.y <= y1; }, [&](const Pt &a, const Pt &b) { return lerp(a, b, (y1 - a.y) / (b.y - a.y)); });
    return s;
}

// Copies row by row, so the two images may differ in row stride. The caller frees the result with
// IL_FreeImage.
inline IL_IMAGE ToIl(const sanesim::Raster &r, int dpi) {
    IL_IMAGE img = IL_CreateImage(IL_TYPE_RGB24, nullptr, uint32_t(r.width), 0, uint32_t(r.height), uint32_t(dpi),
                                  uint32_t(dpi), 0, 0);
    for (int y = 0; y < r.height; ++y) std::copy_n(r.row(y), size_t(r.width) * 3, IL_Row(img, uint32_t(y)));
    return img;
}

// K is the number of bytes per pixel: 3 is weighted 30/59/11, anything else is copied as gray. The
// blue backing (40, 60, 140) becomes 6280 / 100 = 62.
inline std::vector<uint8_t> Gray(const uint8_t *p, int n, int K) {
    std::vector<uint8_t> g(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) g[size_t(i)] = K == 3 ? uint8_t((p[3 * i] * 30 + p[3 * i + 1] * 59 + p[3 * i + 2] * 11) / 100) : p[i];
    return g;
}

// Where the written page lies on the upright paper: the offset with the least
// difference over a central patch.
inline bool Locate(IL_IMAGE out, const sanesim::Raster &paper, int trim, int &dx, int &dy) {
    const int W = int(out->block->width), H = int(out->block->height);
    const int K = out->block->type == IL_TYPE_RGB24 ? 3 : 1;
    // How far the search goes either side of `trim`. With a paper 1654 wide and trim 9, R is 9 +
    // 41 + 8 = 58, so offsets run from -49 to 67.
    const int pw = paper.width, ph = paper.height, R = trim + paper.width / 40 + 8;
    // Most of the page: a form is the same along its boxes.
    const int bx = W / 20, by = H / 20, bw = W * 9 / 10, bh = H * 9 / 10;
    double best = 1e18;
    // Sum of absolute differences over every step-th pixel both ways. An offset that puts a
    // sampled pixel off the paper costs 1e18, which can never beat the starting value of `best`.
    auto cost = [&](int ox, int oy, int step) {
        double c = 0;
        for (int y = by; y < by + bh; y += step) {
            const int py = y + oy;
            if (py < 0 || py >= ph) return 1e18;
            const uint8_t *o = IL_Row(out, uint32_t(y));
            const uint8_t *q = paper.row(py);
            for (int x = bx; x < bx + bw; x += step) {
                const int px = x + ox;
                if (px < 0 || px >= pw) return 1e18;
                // Both sides are on a 0 to 765 scale: three channels added, or a gray value times
                // three.
                const int go = K == 3 ? (o[3 * x] + o[3 * x + 1] + o[3 * x + 2]) : 3 * o[x];
                const int gp = q[3 * px] + q[3 * px + 1] + q[3 * px + 2];
                c += std::abs(go - gp);
            }
        }
        return c;
    };
    // Coarse pass: every second offset, comparing every ninth pixel each way to keep it cheap.
    int cx = trim, cy = trim;
    for (int oy = trim - R; oy <= trim + R; oy += 2)
        for (int ox = trim - R; ox <= trim + R; ox += 2) {
            const double c = cost(ox, oy, 9);
            if (c < best) best = c, cx = ox, cy = oy;
        }
    // The centre is frozen here because the fine pass moves cx and cy while it loops.
    const int sx = cx, sy = cy;
    // Sampling every third pixel adds up about nine times as many differences, so the coarse cost
    // cannot be compared with the fine ones and the minimum starts afresh.
    best = 1e18;
    for (int oy = sy - 2; oy <= sy + 2; ++oy)
        for (int ox = sx - 2; ox <= sx + 2; ++ox) {
            const double c = cost(ox, oy, 3);
            if (c < best) best = c, cx = ox, cy = oy;
        }
    dx = cx, dy = cy;
    // 1e17 lies between a real sum and the 1e18 marker: false means that no offset tried in the
    // fine pass kept the samples on the paper.
    return best < 1e17;
}

// Totals for one backing. `pages` includes the failed ones, while `iou` is summed over the iou_n
// pages that Locate could place. worst_iou starts at 1, the highest possible ratio, so that the
// minimum works.
struct Row {
    int pages = 0, within01 = 0, within05 = 0, failed = 0, over_backing = 0, lept01 = 0;
    double iou = 0, worst_iou = 1;
    int iou_n = 0;
};

// Takes an RGB24 image only, since it reads three bytes per pixel. The angle has the same sign
// sense as the deskew's, so Print adds the tilt to either one to get the error.
inline double LeptAngle(IL_IMAGE img) {
    const int W = int(img->block->width), H = int(img->block->height);
    PIX *pix = pixCreate(W, H, 8);
    for (int y = 0; y < H; ++y) {
        std::vector<uint8_t> g = Gray(IL_Row(img, uint32_t(y)), W, 3);
        // pixGetWpl counts 32-bit words, which suits the l_uint32 pointer; SET_DATA_BYTE takes
        // care of the byte order within a word.
        l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
        for (int x = 0; x < W; ++x) SET_DATA_BYTE(line, x, g[size_t(x)]);
    }
    // Values below 130 become foreground. The black, gray 65 and blue backings therefore count as
    // foreground along with the print, and gray 215 does not.
    PIX *bin = pixThresholdToBinary(pix, 130);
    l_float32 a = 0, conf = 0;
    // Sweeps 12 degrees either way in steps of 0.1, then refines down to 0.01, both at a reduction
    // of 2.
    pixFindSkewSweepAndSearch(bin, &a, &conf, 2, 2, 12.0f, 0.1f, 0.01f);
    pixDestroy(&bin);
    pixDestroy(&pix);
    return a;
}

// FNV-1a over the written page's size and rows: the same pixels before and
// after a speed change.
inline uint64_t PixelHash(IL_IMAGE img) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    // No written page hashes to 0.
    if (!img) return 0;
    const uint32_t W = img->block->width, H = img->block->height;
    const int K = img->block->type == IL_TYPE_RGB24 ? 3 : 1;
    // The size goes in first, so equal bytes laid out as a different width and height give another
    // hash. Below, only W * K bytes of a row are mixed, which leaves row padding out.
    for (int i = 0; i < 4; ++i) mix(uint8_t(W >> (8 * i))), mix(uint8_t(H >> (8 * i)));
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *r = IL_Row(img, y);
        for (size_t x = 0; x < size_t(W) * K; ++x) mix(r[x]);
    }
    return h;
}

struct Backing {
    const char *name;
    uint8_t rgb[3];
};

// Prints the table; `every` > 1 samples every n-th page case.
inline void Print(const std::string &dir, int every, bool with_lept) {
    const Backing backings[] = {{"black", {20, 20, 20}}, {"gray 65", {65, 65, 65}}, {"gray 215", {215, 215, 215}},
                                {"blue", {40, 60, 140}}};
    // Both signs of each tilt, to show an error that depends on direction.
    const double tilts[] = {0, 0.05, -0.05, 0.3, -0.3, 2.5, -2.5, 7, -7, 10, -10};
    std::printf("%-9s %6s %8s %8s %8s %8s %6s %8s %10s\n", "backing", "pages", "<=0.1", "<=0.5", "IoU", "worstIoU",
                "-299", ">0.5%bk", with_lept ? "lept<=0.1" : "");
    for (const Backing &bk : backings) {
        Row row;
        // Restarts for each backing, so with every = 3 each one samples the same cases 0, 3, 6 and
        // so on, and the rows stay comparable.
        int n = 0;
        for (const pagekinds::Kind &k : pagekinds::Kinds())
            for (int dpi : {200, 300})
                for (double tilt : tilts) {
                    // `every` must be at least 1, as it is a divisor. The counter moves on for
                    // skipped cases too.
                    if (n++ % every) continue;
                    const std::string file = pagekinds::Make(dir, k, 300);
                    sanesim::Sheet sheet;
                    sheet.front.kind = sanesim::Side::Image;
                    sheet.front.file_dpi = 300;
                    auto src = std::make_shared<sanesim::Raster>();
                    std::string err;
                    // A page that cannot be made, read or rendered is left out of the row
                    // altogether, not counted as failed.
                    if (file.empty() || !sanesim::ReadImageFile(file, *src, err)) continue;
                    sheet.front.image = src;
                    sheet.skew_deg = tilt;
                    // Varies the margin between 5 and 15 mm in a repeatable way. n has already
                    // been advanced: the first case has n = 1 and 12 mm, the second n = 2 and 8
                    // mm.
                    sheet.margin_mm = 5 + (n * 7) % 11;
                    for (int c = 0; c < 3; ++c) sheet.backing[c] = bk.rgb[c];
                    sanesim::RenderRequest req;
                    req.dpi = dpi;
                    req.window_w_mm = req.window_h_mm = 1000;
                    sanesim::Raster scan, paper;
                    if (!sanesim::RenderSide(sheet, sheet.front, req, scan, err)) continue;
                    // The same page with no tilt and no margin: the upright paper that Locate
                    // compares the written page with.
                    sanesim::Sheet flat = sheet;
                    flat.skew_deg = 0;
                    flat.margin_mm = 0;
                    if (!sanesim::RenderSide(flat, flat.front, req, paper, err)) continue;
                    IL_IMAGE img = ToIl(scan, dpi);
                    IL_IMAGE out = nullptr;
                    double angle = 0;
                    QssDeskewSettings s;
                    s.swcrop = 1;
                    // Counted before the deskew runs, so failures lower the percentages.
                    ++row.pages;
                    const int rc = qss_deskew_page(img, s, &out, &angle, nullptr);
                    // Positive scenario tilts turn the paper clockwise; the
                    // deskew's angle is the clockwise turn that levels it.
                    const double err_deg = std::fabs(angle + tilt);
                    double last_iou = 0;
                    if (rc != 0) {
                        ++row.failed;
                    } else {
                        // Tilt 2.5 with an angle of -2.45 leaves 0.05 and counts in both columns;
                        // an error of 0.3 counts only in the second.
                        row.within01 += err_deg <= 0.1;
                        row.within05 += err_deg <= 0.5;
                        // 1.2 mm in pixels, rounded down: 14 at 300 dpi and 9 at 200. The checks
                        // below take this as the strip cut from each side of the outline found.
                        const int trim = int(int64_t(dpi) * 12 / 254);
                        int dx = 0, dy = 0;
                        if (Locate(out, paper, trim, dx, dy)) {
                            // The paper in the written page's frame, turned by the error left.
                            const double W = out->block->width, H = out->block->height;
                            // Written pixel x lies on paper pixel x + dx, so the paper's centre
                            // moves by -dx here: a width of 1654 with dx = 9 puts it at 818.
                            const double cx = paper.width / 2.0 - dx, cy = paper.height / 2.0 - dy;
                            const double e = (angle + tilt) * M_PI / 180, cs = std::cos(e), sn = std::sin(e);
                            Poly p;
                            // The corners go round in order, as Area and ClipRect need.
                            for (auto c : {Pt{-1, -1}, Pt{1, -1}, Pt{1, 1}, Pt{-1, 1}}) {
                                const double px = c.x * paper.width / 2.0, py = c.y * paper.height / 2.0;
                                p.push_back({cx + px * cs - py * sn, cy + px * sn + py * cs});
                            }
                            // The written page grown by the trim on each side is the outline that
                            // was found; `inter` is the part of it on paper.
                            const double inter = Area(ClipRect(p, -trim, -trim, W + trim, H + trim));
                            const double found = (W + 2 * trim) * (H + 2 * trim);
                            // Overlap over union: with found 100, paper 98 and overlap 97, it is
                            // 97 / 101 = 0.96.
                            const double iou = inter / (found + Area(p) - inter);
                            const double written_paper = Area(ClipRect(p, 0, 0, W, H));
                            // Counts pages where more than 0.5% of the written area lies off the
                            // paper. In a 1000 x 1000 page, 6000 such pixels are 0.6% and count.
                            row.over_backing += (W * H - written_paper) / (W * H) > 0.005;
                            row.iou += iou;
                            last_iou = iou;
                            if (std::getenv("QVX_BENCH_DESKEW_VERBOSE"))
                                std::printf("  written %dx%d at %d,%d on paper %dx%d, trim %d\n", int(W), int(H), dx,
                                            dy, paper.width, paper.height, trim);
                            row.worst_iou = std::min(row.worst_iou, iou);
                            ++row.iou_n;
                        }
                    }
                    // The overlap prints as 0 when the deskew failed or the page could not be
                    // located.
                    if (std::getenv("QVX_BENCH_DESKEW_VERBOSE"))
                        std::printf("  %-8s %3d dpi %6.2f deg margin %4.1f: rc %d angle %.3f iou %.4f pixels %016llx\n",
                                    k.name, dpi, tilt, sheet.margin_mm, rc, angle, last_iou,
                                    (unsigned long long)PixelHash(out));
                    // Measures the untouched scan, so it also counts pages on which the deskew
                    // failed.
                    if (with_lept) row.lept01 += std::fabs(LeptAngle(img) + tilt) <= 0.1;
                    std::fflush(stdout);
                    if (out) IL_FreeImage(out);
                    IL_FreeImage(img);
                }
        // Percent of all pages tried, or 0 when every case was skipped.
        auto pc = [&](int v) { return row.pages ? 100.0 * v / row.pages : 0.0; };
        char lept[32] = "";
        if (with_lept) std::snprintf(lept, sizeof lept, "%9.1f%%", pc(row.lept01));
        // The mean overlap covers located pages only, unlike the percentages beside it.
        std::printf("%-9s %6d %7.1f%% %7.1f%% %8.4f %8.4f %6d %8d %10s\n", bk.name, row.pages, pc(row.within01),
                    pc(row.within05), row.iou_n ? row.iou / row.iou_n : 0.0, row.worst_iou, row.failed,
                    row.over_backing, lept);
        std::fflush(stdout);
    }
}

}  // namespace deskewtable
