// Small helpers shared by the customer-analysis operations.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_cust.h"

namespace zcust {

// Rectangle corners as the two packed words of the image accessors.
inline uint64_t Word(int64_t a, int64_t b) { return uint64_t(uint32_t(int32_t(a))) | uint64_t(uint32_t(int32_t(b))) << 32; }
inline int32_t Low(uint64_t v) { return int32_t(uint32_t(v)); }
inline int32_t High(uint64_t v) { return int32_t(uint32_t(v >> 32)); }
// The scale of a page to 300 dpi; pages of 75 dpi or less count as 300.
inline double ScaleOf(IL_IMAGE page) { return page->block->xres > 75 ? page->block->xres / 300.0 : 1.0; }
// k * s to the nearest integer.
inline int32_t Scaled(double k, double s) {
    const double v = k * s + 0.5;
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : v == v ? int32_t(v) : 0;
}

// Out-parameter forms of the library calls; the input keeps its hand-over flag.
// Gray copies an 8-bit gray image as it is.
int Gray(IL_IMAGE image, int32_t kind, zproc::Image &out);
int MinFilter(IL_IMAGE image, int radius, zproc::Image &out);
int MaxFilter(IL_IMAGE image, int radius, zproc::Image &out);
int Denoise(IL_IMAGE image, int size, uint32_t first, uint32_t second, zproc::Image &out);
IL_IMAGE Crop(IL_IMAGE image, const IL_RECT &r);
// Gray (IL_ConvertToGray `kind`) of the cut of `r`; a 24-bit image's
// rectangle inside it is read from its rows without a cut (-32767 when
// neither can be made).
int GrayOfCut(IL_IMAGE image, const IL_RECT &r, int32_t kind, zproc::Image &out);
// Rectangles lying strictly inside another take that one's rectangle (in label order).
// Those marked in `skip` take nothing; returns how many rectangles were taken.
int64_t AdoptContainers(std::vector<IL_RECT> &rects, const std::vector<char> *skip = nullptr);
// The contrast image of the region locators (top-down page, margin M) thresholded
// at its Otsu level, its component rectangles with nested ones widened to their
// containers; `narrow`: the thresholded image narrowed by a minimum of radius 1
// first. -32767 for a failed step before the labelling; a labelling failure is returned.
int ContrastComponents(IL_IMAGE page, int32_t M, bool narrow, std::vector<IL_RECT> &rects);
// out = IL_ToPlainBuffer (image, flags) when `plain`, else a copy (-1 without one).
int PlainOrCopy(IL_IMAGE image, bool plain, uint32_t flags, IL_IMAGE *out);
// IL_ThresholdReplace (level, 0, 255, mode 0) of an 8-bit gray image on a new
// copy, in one pass; null without memory or for another type.
IL_IMAGE ThresholdedCopy(IL_IMAGE gray, uint8_t level);
// IL_LightenBackground of the cut of `count` full stored rows from `first`,
// read from the page's own rows; with `into` (24-bit, the page's width) the
// pixels go to its rows from `at` instead of a new image in `out`.
int LightenBackgroundRows(IL_IMAGE page, uint32_t first, uint32_t count, int32_t mode, int32_t level,
                          zproc::Image &out, IL_IMAGE into = nullptr, uint32_t at = 0);
// Rows of a 24-bit image of the page's width, from `at`, that take a part's pixels.
struct RowsTarget {
    IL_IMAGE image = nullptr;
    uint32_t at = 0;
};
// IL_LightenRegionPair of the cut of `count` full rows from `first`, read from
// the page's own rows. With `into` the work image goes to its rows (and, with
// `also`, to those too) and neither output is made.
int LightenRegionPairRows(IL_IMAGE page, uint32_t first, uint32_t count, int32_t want2, int32_t want1, int32_t level,
                          IL_IMAGE *out2, IL_IMAGE *out1, RowsTarget into = {}, RowsTarget also = {});
// IL_BuildFieldImage; with `into` (24-bit, the page's width and channel order)
// the field image is painted in its rows instead of a new image in `out`.
int BuildFieldImageRows(IL_IMAGE page, const IL_RECT *ra, IL_RECT *rb, const IL_RECT *rc, IL_IMAGE *out, double s,
                        RowsTarget into = {});
// The image IL_AssemblePage stacks parts of one width, type and row order
// into when `first` is its top part: `height` rows, padding cleared, pixels
// left to the caller (8-bit gray or 24-bit only; null otherwise).
IL_IMAGE StackFrame(IL_IMAGE first, uint64_t height);
// The part's rows written into the frame's rows from `at`.
void CopyRowsInto(IL_IMAGE frame, uint32_t at, IL_IMAGE part);
// Otsu level of an 8-bit image, 128 when it cannot be computed.
uint8_t OtsuOr128(IL_IMAGE gray);
// The rectangle turned by 180 degrees in a W x H page.
inline IL_RECT Turned(const IL_RECT &r, int32_t W, int32_t H) {
    return {W - r.right, H - r.bottom, W - r.left, H - r.top};
}

}  // namespace zcust
