/* Line segments through component centres.
 *
 *   IL_FindLineSegments   Hough transform of the component centres near 0, 90 and 180 degrees
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_detect.h"
#include "zuvedezo/il_orient.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Finds nearly horizontal and nearly vertical lines on a page by letting the centres of its
// connected components vote, rather than its pixels. Find crops a margin, binarizes and labels the
// crop, and marks one centre per large enough component. The marks vote in an accumulator of 180
// angles per offset, whose local peaks above a share of the maximum become segments running from
// border to border. IL_FindLineSegments wraps Find so that exceptions turn into an error code.
constexpr float kPi = 3.14159265f;
constexpr int kMargin = 30, kMaxSegments = 10;

// Both *drawing and *segments must be null on entry. The three outputs are written only once
// nothing more can fail, so an error leaves them as they were. Segment coordinates are relative to
// the cropped area, not to the input image.
int Find(IL_IMAGE image, IL_IMAGE *drawing, IL_LINE_SEGMENT ***segments, int32_t *count, int32_t draw, float ratio) {
    if (!Valid(image) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
    if (!drawing || *drawing || !segments || *segments || !count) return IL_ERR_PARAM;
    const IL_RECT area{kMargin, kMargin, int32_t(Width(image)) - kMargin, int32_t(Height(image)) - kMargin};
    Image copy;
    {
        KeepInput keep(image);
        copy.reset(Cleared(IL_CopyRect(image, &area, 0, nullptr, nullptr)));
    }
    if (!copy) return IL_ERR_FAIL;
    IL_IMAGE bwp = nullptr;
    int rc = IL_Binarize(copy.get(), &bwp, 2);
    copy.reset();
    Image bw(bwp);
    if (rc != IL_OK) return rc;
    Image gray(GrayCopy(bw.get()));
    if (!gray) return IL_ERR_FAIL;
    bw.reset();
    const int64_t W = Width(gray.get()), H = Height(gray.get());
    std::vector<uint8_t> centres(size_t(W) * size_t(H), 0);
    {
        ComponentLabels labels;
        rc = labels.Label(gray.get());
        if (rc != IL_OK) return rc;
        // Label 0 is the background, so components start at 1.
        for (int32_t l = 1; l <= labels.count; ++l) {
            const IL_RECT &r = labels.rects[l];
            // Box edges are inclusive: a difference below 2 means under 3 pixels wide or high,
            // which drops specks.
            if (r.right - r.left < 2 || r.bottom - r.top < 2) continue;
            const int64_t y = int64_t((r.top + r.bottom) * 0.5 + 0.5), x = int64_t((r.left + r.right) * 0.5 + 0.5);
            // Components sharing a centre set the same byte and so vote once.
            if (x < W && y < H) centres[size_t(y) * size_t(W) + size_t(x)] = 255;
        }
    }
    gray.reset();
    const int64_t hw = W / 2, hh = H / 2;
    const float diag = std::sqrt(float(hw * hw + hh * hh));
    // Offsets from the image centre lie in [-diag, diag]; adding diag makes them row indices. A
    // 600 x 800 crop gives diag 500 and R 1001.
    const int64_t R = int64_t(std::lround(2 * diag)) + 1;
    std::vector<uint32_t> acc;
    try {
        acc.assign(size_t(R) * 180, 0);
    } catch (...) {
        return IL_ERR_MEMORY;
    }
    // Only these columns get votes; the rest of the 180 stay zero.
    std::vector<int> angles;
    for (int a = 0; a <= 4; ++a) angles.push_back(a);
    for (int a = 85; a <= 94; ++a) angles.push_back(a);
    for (int a = 175; a <= 179; ++a) angles.push_back(a);
    float cosv[180], sinv[180];
    for (int a = 0; a < 180; ++a) {
        cosv[a] = std::cos(float(a) * kPi / 180.0f);
        sinv[a] = std::sin(float(a) * kPi / 180.0f);
    }
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            if (!centres[size_t(y) * size_t(W) + size_t(x)]) continue;
            const float u = float(x - hw), v = float(y - hh);
            for (int a : angles) {
                // With diag 500, a centre 100 pixels right of the middle votes in row 600 at angle
                // 0 and row 500 at angle 90.
                const int64_t k = std::lround(u * cosv[a] + v * sinv[a] + diag);
                if (k >= 0 && k < R) ++acc[size_t(k) * 180 + size_t(a)];
            }
        }
    const uint32_t mx = *std::max_element(acc.begin(), acc.end());
    const float threshold = ratio * float(mx);
    std::vector<IL_LINE_SEGMENT> found;
    // Cells are taken by rising offset, then angle, so the cap keeps the first ten peaks, not the
    // strongest.
    for (int64_t k = 0; k < R && int(found.size()) < kMaxSegments; ++k)
        for (int a = 0; a < 180 && int(found.size()) < kMaxSegments; ++a) {
            const uint32_t c = acc[size_t(k) * 180 + size_t(a)];
            // The test is strict: without votes maximum and threshold are both 0 and nothing is
            // found.
            if (!(float(c) > threshold)) continue;
            bool peak = true;
            // Equal neighbours do not disqualify a cell, so tied cells can each yield a segment.
            for (int64_t kk = std::max<int64_t>(0, k - 4); kk <= std::min(R - 1, k + 4) && peak; ++kk)
                for (int aa = std::max(0, a - 4); aa <= std::min(179, a + 4) && peak; ++aa)
                    peak = acc[size_t(kk) * 180 + size_t(aa)] <= c;
            if (!peak) continue;
            const float rho = float(k) - float(R) / 2, rad = float(a) * kPi / 180.0f;
            IL_LINE_SEGMENT sgm;
            // Solving for y divides by the sine, for x by the cosine; this split keeps the divisor
            // away from zero.
            if (a >= 45 && a <= 135) {
                sgm.x0 = 0;
                sgm.y0 = int32_t(hh + int64_t((rho + float(hw) * std::cos(rad)) / std::sin(rad)));
                sgm.x1 = int32_t(W);
                sgm.y1 = int32_t(hh + int64_t((rho - float(W - hw) * std::cos(rad)) / std::sin(rad)));
            } else {
                sgm.y0 = 0;
                sgm.x0 = int32_t(hw + int64_t((rho + float(hh) * std::sin(rad)) / std::cos(rad)));
                sgm.y1 = int32_t(H);
                sgm.x1 = int32_t(hw + int64_t((rho - float(H - hh) * std::sin(rad)) / std::cos(rad)));
            }
            found.push_back(sgm);
        }
    // The list has room for every accumulator cell, as its callers expect.
    auto **list = static_cast<IL_LINE_SEGMENT **>(std::calloc(size_t(R) * 180, sizeof(IL_LINE_SEGMENT *)));
    if (!list) return IL_ERR_FAIL;
    for (size_t i = 0; i < found.size(); ++i) {
        list[i] = static_cast<IL_LINE_SEGMENT *>(std::malloc(sizeof(IL_LINE_SEGMENT)));
        if (!list[i]) {
            // Each entry is its own allocation, so the earlier ones are freed before the list.
            for (size_t k = 0; k < i; ++k) std::free(list[k]);
            std::free(list);
            return IL_ERR_FAIL;
        }
        *list[i] = found[i];
    }
    Image drawn;
    if (draw) {
        KeepInput keep(image);
        drawn.reset(Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr)));
        if (!drawn) {
            for (size_t k = 0; k < found.size(); ++k) std::free(list[k]);
            std::free(list);
            return IL_ERR_FAIL;
        }
        for (const IL_LINE_SEGMENT &g : found)
            IL_DrawLine(drawn.get(), g.x0 + kMargin, g.y0 + kMargin, g.x1 + kMargin, g.y1 + kMargin, 0x00FF00);
    }
    *segments = list;
    *count = int32_t(found.size());
    if (drawn) *drawing = drawn.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_FindLineSegments(IL_IMAGE image, IL_IMAGE *drawing, IL_LINE_SEGMENT ***segments, int32_t *count,
                               int32_t draw, float ratio) {
    try {
        return Find(image, drawing, segments, count, draw, ratio);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
