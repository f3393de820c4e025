/* Mean level and spread of an image area, and the rectangle-in-image test.
 *
 *   IL_MeanLevel         mean gray level of the image or a region of it
 *   IL_MeanAndSpread     standard deviation of the gray levels around a mean
 *   IL_RectOutsideImage  malformed rectangle, or one reaching past the image
 */
#include <cmath>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

namespace {

constexpr double kNoImage = 128.0;
constexpr double kFailed = -32767.0;

// The 8-bit gray area the measures read; `fail` receives the answer when there is none.
Image GrayArea(IL_IMAGE image, int mode, const IL_RECT *region, double *fail) {
    *fail = kNoImage;
    if (!Valid(image)) return nullptr;
    int made;
    Image work(GrayByKind(image, mode, &made));
    if (!work) {
        if (Type(image) != IL_TYPE_GRAY8) *fail = kFailed;
        return nullptr;
    }
    if (!region) return work;
    return Image(IL_CopyRect(work.get(), region, 0, nullptr, nullptr));
}

double SumLevels(const IL_IMAGE_OBJECT *g, double mean, bool squares) {
    double sum = 0;
    for (uint32_t y = 0; y < Height(g); ++y) {
        const uint8_t *s = StoredRow(g, y);
        for (uint32_t x = 0; x < Width(g); ++x) {
            const double d = s[x] - mean;
            sum += squares ? d * d : s[x];
        }
    }
    return sum;
}

double Pixels(const IL_IMAGE_OBJECT *g) { return double(Width(g)) * double(Height(g)); }


// The plain sum in whole numbers: the same double as adding the levels one by
// one, which stays exact far beyond any image's total.
double SumOfLevels(const IL_IMAGE_OBJECT *g) {
    uint64_t sum = 0;
    for (uint32_t y = 0; y < Height(g); ++y) {
        const uint8_t *s = StoredRow(g, y);
        for (uint32_t x = 0; x < Width(g); ++x) sum += s[x];
    }
    return double(sum);
}

// An empty area has no mean: the no-image answer, never a division by 0.
double MeanOf(const IL_IMAGE_OBJECT *g) { return Pixels(g) > 0 ? SumOfLevels(g) / Pixels(g) : kNoImage; }

}  // namespace

IL_API double IL_MeanLevel(IL_IMAGE image, int32_t mode, const IL_RECT *region) {
    // A whole gray image is read where it is.
    if (Valid(image) && Type(image) == IL_TYPE_GRAY8 && !region) return MeanOf(image);
    double fail;
    Image g = GrayArea(image, mode, region, &fail);
    if (!g) return fail;
    return MeanOf(g.get());
}

IL_API double IL_MeanAndSpread(IL_IMAGE image, int32_t mode, const IL_RECT *region, double mean) {
    double fail;
    Image g = GrayArea(image, mode, region, &fail);
    if (!g) return fail;
    if (Pixels(g.get()) <= 0) return kNoImage;
    if (mean == 0.0) mean = MeanOf(g.get());
    return std::sqrt(SumLevels(g.get(), mean, true) / Pixels(g.get()));
}

IL_API int IL_RectOutsideImage(IL_RECT r, const IL_IMAGE_OBJECT *image) {
    if (r.left < 0 || r.top < 0 || r.right < 0 || r.bottom < 0 || r.left > r.right || r.top > r.bottom) return 1;
    if (Valid(image) && (int64_t(r.bottom) > int64_t(Height(image)) || int64_t(r.right) > int64_t(Width(image))))
        return 1;
    return 0;
}
