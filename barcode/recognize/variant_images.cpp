/* The image work of the image-variant steps.
 *
 *   VariantMaxFilter, VariantMinFilterThree, VariantThreshold128, VariantJumpPoint,
 *   VariantOtsuMorphology, VariantWhiteChannelOtsu, VariantLumiance,
 *   VariantGammaTreatment, VariantAntiShadow, StandardizeForGamma, ConvertKeepingFlags
 */
#include "variant_images.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace BarcodeRecognizeObject {

namespace {

// Turns a source image into altered working copies by calling the image library and checking what
// it hands back. Most library results pass through Settle, which reduces code and image to one
// status and leaves no image behind on failure. Work of several steps keeps its intermediates in
// Temp, so an early return frees them but not the source. StandardizeForGamma alone may hand back
// the source itself, so its caller must compare pointers before freeing the result.
constexpr int kInvalid = -32765;
constexpr int kFail = -32767;

/* Owns an intermediate image, never the source. */
class Temp {
public:
    Temp(IL_IMAGE src, IL_IMAGE img) : src_(src), img_(img) {}
    ~Temp() { reset(nullptr); }
    Temp(const Temp &) = delete;
    Temp &operator=(const Temp &) = delete;
    IL_IMAGE get() const { return img_; }
    // A conversion may return its input, so the old image is freed only when it is neither the
    // source nor the new image. The new one must be made before the call, because the old one may
    // be its input.
    void reset(IL_IMAGE n) {
        if (img_ && img_ != src_ && img_ != n) IL_FreeImage(img_);
        img_ = n;
    }
    // Leaves null behind, so the destructor does not free an image that now belongs to the caller.
    IL_IMAGE release() { return std::exchange(img_, nullptr); }

private:
    // Kept only for the comparison in reset; it is not freed here.
    IL_IMAGE src_;
    IL_IMAGE img_;
};

/* An operation's result: its code, or -32767 for 0 without an image; an
 * output that is the input itself (a failing IL_Threshold) is dropped. */
int Settle(int rc, IL_IMAGE in, IL_IMAGE *made) {
    // Must come before the error branch: otherwise a failing call that returned its input would
    // have that input freed here and again by its owner.
    if (*made == in) *made = nullptr;
    if (rc != 0) {
        if (*made) IL_FreeImage(*made);
        *made = nullptr;
        return rc;
    }
    // Success without an image becomes an error, so a caller that sees 0 can use the pointer
    // without a further check.
    return *made ? 0 : kFail;
}

// Writes *out only on success, so a null set by the caller stays null after a failure.
int Finish(int rc, IL_IMAGE img, IL_IMAGE *out) {
    if (rc == 0) *out = img;
    return rc;
}

// The types brought to type 6 before their channels are compared; types 0, 1, 3 and 7 go to the
// threshold as plain copies.
bool IsColourType(uint32_t t) { return t == 2 || t == 4 || t == 5 || t == 6 || t == 8; }

}  // namespace

IL_IMAGE ConvertKeepingFlags(IL_IMAGE src, int target) {
    IL_CONVERT_OPTIONS opt = {src->flags, nullptr};
    return IL_Convert(src, target, &opt, 0, nullptr, nullptr);
}

int VariantMaxFilter(IL_IMAGE src, IL_IMAGE *out) {
    IL_IMAGE r = nullptr;
    const int rc = Settle(IL_MaxFilter(src, &r, 1, 0, nullptr, nullptr), src, &r);
    return Finish(rc, r, out);
}

int VariantMinFilterThree(IL_IMAGE src, IL_IMAGE *out) {
    IL_IMAGE r = nullptr;
    const int rc = Settle(IL_MinFilter(src, &r, 3, 0, nullptr, nullptr), src, &r);
    return Finish(rc, r, out);
}

int VariantThreshold128(IL_IMAGE src, IL_IMAGE *out) {
    IL_IMAGE r = nullptr;
    const int rc = Settle(IL_Threshold(src, &r, 128, int32_t(src->block->type)), src, &r);
    return Finish(rc, r, out);
}

int VariantJumpPoint(IL_IMAGE src, IL_IMAGE *out) {
    if (src->block->type != 6) return kInvalid;
    IL_IMAGE r = nullptr;
    const int rc = Settle(IL_JumpPointThreshold(src, &r), src, &r);
    return Finish(rc, r, out);
}

// Goes from gray to black and white and back to gray, since the two filter passes run on gray
// levels. Each stage is freed once the next exists, so a large page is not held in every form at
// once.
int VariantOtsuMorphology(IL_IMAGE src, IL_IMAGE *out, bool closing) {
    Temp gray(src, ConvertKeepingFlags(src, 3));
    if (!gray.get()) return -1;
    IL_IMAGE bw = nullptr;
    if (int rc = Settle(IL_Binarize(gray.get(), &bw, 4), gray.get(), &bw)) return rc;
    gray.reset(nullptr);
    Temp bits(src, bw);
    Temp cur(src, ConvertKeepingFlags(bits.get(), 3));
    if (!cur.get()) return -1;
    bits.reset(nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        // Closing grows bright areas first and then shrinks them: a lone dark pixel is filled in
        // pass 0 and stays filled after pass 1. Opening runs the other way round and removes a
        // lone bright pixel instead.
        const bool grow = closing ? pass == 0 : pass == 1;
        IL_IMAGE next = nullptr;
        const int rc = grow ? IL_MaxFilter(cur.get(), &next, 1, 0, nullptr, nullptr)
                            : IL_MinFilter(cur.get(), &next, 1, 0, nullptr, nullptr);
        if (int s = Settle(rc, cur.get(), &next)) return s;
        // Frees the previous pass's image and makes the new one the input of the next pass.
        cur.reset(next);
    }
    *out = cur.release();
    return 0;
}

int VariantWhiteChannelOtsu(IL_IMAGE src, IL_IMAGE *out) {
    const uint32_t t = src->block->type;
    if (t > 8) return kInvalid;
    Temp work(src, IsColourType(t) ? ConvertKeepingFlags(src, 6) : IL_CopyRect(src, nullptr, 0, nullptr, nullptr));
    if (!work.get()) return -1;
    if (IsColourType(t)) {
        const IL_IMAGE c = work.get();
        const IL_IMAGE_BLOCK *b = c->block;
        const bool padded = (c->flags & IL_FLAG_PAD4) != 0;
        // With the padding flag a row is rounded up to a multiple of 4 bytes: width 10 gives 12,
        // width 12 stays 12.
        const uint32_t stride = padded ? (b->width + 3) & ~3u : b->width;
        IL_IMAGE white = IL_CreateImageFromBuffer(nullptr, 3, nullptr, b->width, stride, b->height, b->xres, b->yres,
                                                  (c->flags & IL_FLAG_BGR) != 0, (c->flags & IL_FLAG_BOTTOMUP) != 0,
                                                  c->flags, 0);
        if (!white) return -1;
        // Clears whole rows by stride, so the padding bytes past the width, which the loop below
        // does not write, have a defined value.
        std::memset(white->block->rows, 0, size_t(white->block->stride) * b->height);
        /* Storage rows map one to one: both images keep the same row order. */
        for (uint32_t y = 0; y < b->height; ++y) {
            const uint8_t *s = b->rows + size_t(y) * b->stride;
            uint8_t *d = white->block->rows + size_t(y) * white->block->stride;
            // Taking the maximum makes the byte order, RGB or BGR, irrelevant. A pixel of 200, 40,
            // 30 becomes 200, so coloured print turns light, while black at 20, 20, 20 stays dark.
            for (uint32_t x = 0; x < b->width; ++x) d[x] = std::max({s[3 * x], s[3 * x + 1], s[3 * x + 2]});
        }
        // The colour image is freed here, so b, which points into it, must not be used after this
        // line.
        work.reset(white);
    }
    IL_IMAGE r = nullptr;
    const int rc = Settle(IL_Binarize(work.get(), &r, 4), work.get(), &r);
    return Finish(rc, r, out);
}

int VariantLumiance(IL_IMAGE src, IL_IMAGE *out) {
    const IL_IMAGE_BLOCK *b = src->block;
    if (b->width == 0 || b->height == 0) return kInvalid;
    const uint32_t t = b->type;
    // Starts with the source as the working image; Temp sees that both pointers are equal and does
    // not free it.
    Temp work(src, src);
    if (t == 2 || t == 4 || t == 5 || t == 8) {
        work.reset(ConvertKeepingFlags(src, 6));
        if (!work.get()) return -1;
    }
    const uint32_t wt = work.get()->block->type;
    if (wt == 6) {
        IL_IMAGE g = nullptr;
        const int rc = IL_ConvertToGray(work.get(), &g, 9);
        if (rc != 0) {
            // On failure an output may still exist; it is freed unless it is the working image,
            // which Temp handles.
            if (g && g != work.get()) IL_FreeImage(g);
            return rc;
        }
        if (!g) return kFail;
        work.reset(g);
    } else if (wt == 3) {
        // An 8-bit gray source is copied, because the caller must receive an image of its own and
        // not the source.
        IL_IMAGE c = IL_CopyRect(src, nullptr, 0, nullptr, nullptr);
        if (!c) return -1;
        work.reset(c);
    } else {
        IL_IMAGE c = ConvertKeepingFlags(src, 3);
        if (!c) return -1;
        work.reset(c);
    }
    *out = work.release();
    return 0;
}

int VariantGammaTreatment(IL_IMAGE src, IL_IMAGE *out) {
    IL_IMAGE g = nullptr;
    if (int rc = Settle(IL_AutoGammaPerChannel(src, &g, 0, 0, 0, 0), src, &g)) return rc;
    Temp gamma(src, g);
    const IL_LEVEL_PARAM contrast = {0, 0, 0, 20};
    Temp c(src, IL_ApplyContrast(gamma.get(), &contrast, 0, nullptr, nullptr));
    // If contrast returns its input, both Temp objects hold one image. Releasing it from c leaves
    // gamma to free it once.
    if (!c.get() || c.get() == gamma.get()) {
        c.release();
        return kFail;
    }
    gamma.reset(nullptr);
    IL_IMAGE s = nullptr;
    if (int rc = Settle(IL_ApplySharpen(c.get(), &s, 8, 0, nullptr, nullptr), c.get(), &s)) return rc;
    *out = s;
    return 0;
}

int VariantAntiShadow(IL_IMAGE src, IL_IMAGE *out) {
    const IL_PREPROCESS_PARAM param = {8, 2};
    IL_IMAGE r = nullptr;
    const int rc = Settle(IL_PreprocessByType(src, &param, &r), src, &r);
    return Finish(rc, r, out);
}

int StandardizeForGamma(IL_IMAGE src, IL_IMAGE *out) {
    const uint32_t t = src->block->type;
    if (t == 0 || t > 8) return 1;
    if (t == 3 || t == 6) {
        *out = src;
        return 0;
    }
    // Types 1 and 7 become 8-bit gray; the remaining types 2, 4, 5 and 8 become 24-bit colour.
    IL_IMAGE c = ConvertKeepingFlags(src, (t == 1 || t == 7) ? 3 : 6);
    if (!c) return -1;
    *out = c;
    return 0;
}

}  // namespace BarcodeRecognizeObject
