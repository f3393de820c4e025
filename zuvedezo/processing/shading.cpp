/* Shading (flat-field) calibration: gain files per light, the process-wide
 * gain cache and the calibration-target check.
 *
 *   IL_ShadingDataCreateEx, IL_ShadingDataApplyEx   block gains per light kind
 *   IL_ShadingDataCreate, IL_ShadingDataApply       one gain triple per pixel, white light
 *   IL_CheckCalibrationTarget                       bright, neutral and even enough?
 */
#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_enhance.h"

using namespace zproc;

static_assert(sizeof(IL_SHADING_PARAM) == 28 && sizeof(IL_CALIBRATION_CHECK) == 16, "record layout");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "shading files hold little-endian floats");

namespace {

// One light's gains: rows of `floats` values (three per block or pixel).
struct Slot {
    // gains holds rows * floats values, and the three members are set together by
    // IL_AllocShadingRows. An empty vector means that nothing is loaded.
    std::vector<float> gains;
    uint32_t rows = 0, floats = 0;
    bool empty() const { return gains.empty(); }
    const float *row(uint32_t r) const { return gains.data() + size_t(r) * floats; }
};

// The mutex guards the slots and ref alike. The helpers below do not lock it themselves; their
// callers hold it, and must keep holding it while they use a reference to a slot, because a load
// on another thread replaces the gains behind it.
struct Cache {
    Slot slot[3];  // white, infrared, ultraviolet
    IL_RECT ref = {0, 0, 0, 0};
    std::recursive_mutex mutex;
};

Cache &TheCache() {
    static Cache c;
    return c;
}

// Kinds 0 and 3 share the white slot, so calibrating or loading one replaces the gains of the
// other; kind 3 differs by also carrying the reference rectangle.
Slot &SlotOf(int light) { return TheCache().slot[light == 1 ? 1 : light == 2 ? 2 : 0]; }

// Four zeros stand for no reference, in which case IL_ShadingDataApplyEx does not crop.
bool RefSet(const IL_RECT &r) { return r.left || r.top || r.right || r.bottom; }

struct FileClose {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

uint32_t StepOf(const IL_SHADING_PARAM &p) { return p.nStep < 1 ? 3u : uint32_t(p.nStep); }

// The rectangle goes only with kind 3. Calibrating kind 1 or 2 leaves it in place, and
// IL_ShadingDataApplyEx still crops their images with it.
void IL_FreeShadingCache(int light) {
    Cache &c = TheCache();
    SlotOf(light) = Slot{};
    if (light == 3) c.ref = {0, 0, 0, 0};
}

void IL_FreeShadingWhite() {
    Cache &c = TheCache();
    c.slot[0] = Slot{};
    c.ref = {0, 0, 0, 0};
}

int IL_AllocShadingRows(Slot &s, uint32_t rows, uint32_t floats) {
    try {
        s.gains.assign(size_t(rows) * floats, 0.0f);
    } catch (const std::bad_alloc &) {
        s = Slot{};
        return IL_ERR_FAIL;
    }
    s.rows = rows;
    s.floats = floats;
    return IL_OK;
}

// Length of the file in bytes, -1 when it cannot be opened.
int64_t IL_ShadingFileSize(const char *path) {
    File f(std::fopen(path, "rb"));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return -1;
    return int64_t(ftello(f.get()));
}

// Creates (or empties) the file, making the folders of its path when needed.
int IL_PrepareShadingFile(const char *path) {
    // Opening for writing empties an existing file, so the earlier calibration is gone from here
    // on. If it fails, each folder prefix is created in turn, /a and then /a/b for /a/b/f; mkdir
    // results are ignored because existing folders fail too, and the second open decides.
    File f(std::fopen(path, "wb"));
    if (!f) {
        const std::string p(path);
        for (size_t i = 1; i < p.size(); ++i)
            if (p[i] == '/' && p[i - 1] != '/') ::mkdir(p.substr(0, i).c_str(), 0755);
        f.reset(std::fopen(path, "wb"));
    }
    return f ? IL_OK : IL_ERR_MEMORY;
}

bool Bright(const uint8_t *p) { return p[0] > 45 && p[1] > 45 && p[2] > 45; }

// Usable area of the calibration target: the bright field between the dark
// marks of the left and right bands, refined across on the turned image.
int IL_FindReferenceRect(IL_IMAGE image, IL_RECT *rect) {
    IL_IMAGE top = nullptr;
    // The scan below takes stored row y as picture row y, so the copy is first brought into one
    // row order.
    if (IL_CopyWithRowOrder(image, 0, &top) != 0 || !top) return IL_ERR_MEMORY;
    IL_IMAGE e = nullptr;
    const int fr = IL_MinFilter(top, &e, 3, 0, nullptr, nullptr);
    IL_FreeImage(top);
    if (fr != 0) {
        IL_FreeImage(e);
        return fr;
    }
    if (!e) return IL_ERR_FAIL;
    Image E(e);
    const int w = int(Width(e)), h = int(Height(e));
    // The starting values are reversed so that the first bright pixel replaces them. Two bands are
    // searched, each an eighth of the width: x below 100 and above 700 for a width of 800.
    int left = w, right = 0, topL = h, topR = h, bottomL = 0, bottomR = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = StoredRow(e, uint32_t(y));
        for (int x = 0; x < w; ++x) {
            if (!Bright(row + 3 * x)) continue;
            if (x < w / 8) {
                topL = std::min(topL, y);
                bottomL = std::max(bottomL, y);
                left = std::min(left, x);
            }
            if (x > w - w / 8) {
                topR = std::min(topR, y);
                bottomR = std::max(bottomR, y);
                right = std::max(right, x);
            }
        }
    }
    // Takes the lower of the two tops and the higher of the two bottoms, so that the strip is
    // bright on both sides even when the target lies askew. Tops of 20 and 26 give 34; bottoms of
    // 580 and 575 give 567.
    const int t = std::max(topL, topR) + 8, b = std::min(bottomL, bottomR) - 8;
    const IL_RECT band = {left, t, right, b};
    Image part(IL_CopyRect(e, &band, 0, nullptr, nullptr));
    E.reset();
    if (!part) return IL_ERR_FAIL;
    // After a quarter turn the columns of the strip are rows, so the same kind of scan can refine
    // the left and right limits.
    Image r(IL_Rotate(part.get(), 0, 0, nullptr, nullptr, 90.0));
    part.reset();
    if (!r) return IL_ERR_FAIL;
    const int w2 = int(Width(r.get())), h2 = int(Height(r.get()));
    int m1 = h2, m2 = 0;
    for (int y = 0; y < h2; ++y) {
        const uint8_t *row = IL_Row(r.get(), uint32_t(y));
        for (int x = 0; x < w2; ++x) {
            if (!Bright(row + 3 * x)) continue;
            if (x < w2 / 8) m1 = std::min(m1, y);
            if (x > w2 - w2 / 8) m2 = std::max(m2, y);
        }
    }
    // Turned rows are carried back to source columns, m1 counted from the left edge and m2 from
    // the right, with 3 pixels taken off each side. Left 10, right 790, h2 780, m1 2 and m2 775
    // give 15 and 782.
    const IL_RECT found = {left + m1 + 3, t, right + m2 - h2 - 3, b};
    if (IL_RectOutsideImage(found, image)) return IL_ERR_MEMORY;
    *rect = found;
    return IL_OK;
}

int IL_ShadingDataWrite(IL_IMAGE image, const IL_SHADING_PARAM &p) {
    if (IL_PrepareShadingFile(p.pszShadingFile) != 0) return IL_ERR_MEMORY;
    File f(std::fopen(p.pszShadingFile, "wb"));
    if (!f) return IL_ERR_MEMORY;
    Cache &c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    // The old gains are dropped before the new ones exist, so after a failure further down the
    // slot stays empty and the next apply turns to the file.
    IL_FreeShadingCache(p.nLight);
    const uint32_t s = StepOf(p), W = Width(image), H = Height(image);
    // A step larger than either side would give no blocks at all, and the apply side relies on
    // having at least one row and one column of them.
    if (s > std::min(W, H)) return IL_ERR_MEMORY;
    // Counts whole blocks. A width of 100 with step 3 gives 33 columns, and the pixel left over is
    // served by the last block when the gains are applied.
    const uint32_t rows = uint32_t(double(H) / s), cols = uint32_t(double(W) / s);
    Slot fresh;
    if (IL_AllocShadingRows(fresh, rows, 3 * cols) != 0) return IL_ERR_FAIL;
    for (uint32_t r = 0; r < rows; ++r) {
        // A block's gain comes from its first pixel in storage order, not from an average. Rows
        // are read by storage position here and when applying, so the image to be corrected needs
        // the same row order as the calibration image.
        const uint8_t *src = StoredRow(image, r * s);
        float *g = fresh.gains.data() + size_t(r) * fresh.floats;
        for (uint32_t col = 0; col < cols; ++col)
            for (int k = 0; k < 3; ++k) {
                const uint8_t v = src[size_t(col) * s * 3 + k];
                // A sample of 0 gets gain 1, which avoids a division by zero. A target of 230 and
                // a sample of 184 give 1.25.
                g[3 * col + k] = v ? p.fTargetLevel / float(v) : 1.0f;
            }
    }
    if (std::fwrite(fresh.gains.data(), sizeof(float), fresh.gains.size(), f.get()) != fresh.gains.size())
        return IL_ERR_MEMORY;
    // Kind 3 appends the rectangle as four floats. These are the 16 extra bytes that
    // IL_ShadingDataApplyEx adds to the expected file length.
    if (p.nLight == 3) {
        IL_RECT ref;
        const int rr = IL_FindReferenceRect(image, &ref);
        if (rr != 0) return rr;
        const float t[4] = {float(ref.left), float(ref.top), float(ref.right), float(ref.bottom)};
        if (std::fwrite(t, sizeof t, 1, f.get()) != 1) return IL_ERR_MEMORY;
        c.ref = ref;
    }
    // Closed by hand because buffered data may fail to reach the disk at this point, and the
    // deleter of File discards that result. The slot is filled after the file is known to be
    // complete.
    if (std::fclose(f.release()) != 0) return IL_ERR_MEMORY;
    SlotOf(p.nLight) = std::move(fresh);
    return IL_OK;
}

// Reads rows x floats gains (and, with `trailer`, the reference rectangle) into the light's slot.
int IL_LoadShadingGains(const char *path, uint32_t rows, uint32_t floats, int light, bool trailer) {
    // The gains are read into a separate slot and moved in at the end, so a file that cannot be
    // opened leaves the cached gains as they were. The caller holds the cache mutex.
    Slot fresh;
    if (IL_AllocShadingRows(fresh, rows, floats) != 0) return IL_ERR_FAIL;
    File f(std::fopen(path, "rb"));
    if (!f) return IL_ERR_MEMORY;
    const size_t n = std::fread(fresh.gains.data(), sizeof(float), fresh.gains.size(), f.get());
    (void)n;  // a short file leaves the remaining gains 0; callers measure the file first
    if (trailer) {
        float t[4] = {0, 0, 0, 0};
        // The trailer is read from where the gains end, so rows and floats must match the file
        // exactly for the rectangle to be found.
        if (std::fread(t, sizeof t, 1, f.get()) == 1 && light == 3)
            TheCache().ref = {int32_t(t[0]), int32_t(t[1]), int32_t(t[2]), int32_t(t[3])};
    }
    SlotOf(light) = std::move(fresh);
    return IL_OK;
}

// 255 above 255, else p + 0.5 truncated. p - trunc(p) is exact in single
// precision, so the half test rounds as the double sum would.
// p = v x gain; 255 above 255, else p + 0.5 truncated. p - trunc(p) is exact
// in single precision, so the half test rounds as the double sum would. Gains
// read from a file that are negative or not numbers end at 0 and 255.
inline uint8_t Shade(uint8_t v, float gain) {
    float p = float(v) * gain;
    // A NaN fails the comparison and so takes 256; writing the test the other way round would let
    // it through to the integer cast. 256 itself is brought down to 255 at the end.
    p = p < 256.0f ? p : 256.0f;
    p = p > 0.0f ? p : 0.0f;
    // 50 with gain 1.25 is 62.5: r is 62, the remainder reaches the half, and the result is 63.
    const int r = int(p);
    return uint8_t(std::min(r + int(p - float(r) >= 0.5f), 255));
}

void ShadeRow(const uint8_t *src, const float *gains, uint8_t *dst, size_t n) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128 top = _mm_set1_ps(256.0f), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
    const __m128i z = _mm_setzero_si128();
    auto four = [&](__m128i v32, const float *g) {
        __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(v32), _mm_loadu_ps(g));
        // _mm_min_ps returns its second operand when either one is NaN, so p has to come first for
        // the result to match Shade.
        p = _mm_max_ps(_mm_min_ps(p, top), zero);
        const __m128i r = _mm_cvttps_epi32(p);
        // A true comparison sets all bits, which reads as -1 in an integer lane, so subtracting
        // the mask adds the rounding unit. The final unsigned pack then turns 256 into 255.
        const __m128 up = _mm_cmpge_ps(_mm_sub_ps(p, _mm_cvtepi32_ps(r)), half);
        return _mm_sub_epi32(r, _mm_castps_si128(up));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
        const __m128i a0 = four(_mm_unpacklo_epi16(lo, z), gains + i), a1 = four(_mm_unpackhi_epi16(lo, z), gains + i + 4);
        const __m128i a2 = four(_mm_unpacklo_epi16(hi, z), gains + i + 8), a3 = four(_mm_unpackhi_epi16(hi, z), gains + i + 12);
        const __m128i w = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), w);
    }
#endif
    for (; i < n; ++i) dst[i] = Shade(src[i], gains[i]);
}

// Gains of one block row laid out per sample of an image row.
void ExpandGains(const float *g, uint32_t cols, uint32_t s, uint32_t W, float *per_sample) {
    for (uint32_t gc = 0; gc < cols; ++gc) {
        // The last block is stretched to the image edge. With W 100, s 3 and 33 columns, block 32
        // covers x from 96 to 99 instead of stopping at 98.
        const uint32_t x1 = gc + 1 == cols ? W : (gc + 1) * s;
        for (uint32_t x = gc * s; x < x1; ++x)
            for (int k = 0; k < 3; ++k) per_sample[3 * x + k] = g[3 * gc + k];
    }
}

}  // namespace

IL_API int IL_ShadingDataCreateEx(IL_IMAGE image, const IL_SHADING_PARAM *param) {
    if (!Valid(image) || !param || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    // Written whatever interface version the caller registered: a calibration
    // that keeps nothing would leave every later capture uncorrected.
    if (!param->pszShadingFile || param->nLight < 0 || param->nLight > 3) return IL_ERR_PARAM;
    return IL_ShadingDataWrite(image, *param);
}

IL_API int IL_ShadingDataApplyEx(IL_IMAGE image, IL_IMAGE *out, const IL_SHADING_PARAM *param) {
    if (!Valid(image) || !out || *out || !param || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    const IL_SHADING_PARAM p = *param;
    if (!p.pszShadingFile || p.nLight < 0 || p.nLight > 3) return IL_ERR_PARAM;
    const uint32_t s = StepOf(p), W = Width(image), H = Height(image);
    if (s > std::min(W, H)) return IL_ERR_MEMORY;
    const uint32_t rows = uint32_t(double(H) / s), cols = uint32_t(double(W) / s);
    // Each block takes three floats, 12 bytes. A 100 x 60 image with step 3 has 20 x 33 blocks and
    // needs 7920 bytes, or 7936 for kind 3.
    const int64_t want = int64_t(rows) * cols * 12 + (p.nLight == 3 ? 16 : 0);
    // The file is measured before any load, so a short file never fills a slot.
    if (IL_ShadingFileSize(p.pszShadingFile) != want) return IL_ERR_PARAM;

    Cache &c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    // A load moves new gains into this same slot object, so the reference stays good after the
    // reload below.
    const Slot &slot = SlotOf(p.nLight);
    // Gains cached for another image size are read again from this image's file.
    if (slot.empty() || slot.rows != rows || slot.floats != 3 * cols) {
        const int lr = IL_LoadShadingGains(p.pszShadingFile, rows, 3 * cols, p.nLight, p.nLight == 3);
        if (lr != 0) return lr;
    }
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    // Ultraviolet images get no gains; they pass straight on to the crop by the reference
    // rectangle.
    if (p.nLight != 2) {
        const bool limit = p.fMaxBrightFraction > 0;
        const int T = int(p.fTargetLevel);
        const float most = float(rows) * float(cols) * 3.0f * p.fMaxBrightFraction;
        uint64_t bright = 0;
        std::vector<float> gains;
        try {
            gains.resize(size_t(3) * W);
        } catch (const std::bad_alloc &) {
            return IL_ERR_FAIL;
        }
        // No block row has this number, so the first image row forces an expansion. After that the
        // expanded gains serve all the rows of a block.
        uint32_t expanded = UINT32_MAX;
        for (uint32_t y = 0; y < H; ++y) {
            const uint8_t *src = StoredRow(image, y);
            uint8_t *d = StoredRow(res.get(), y);
            if (limit) {
                for (uint32_t x = 0; x < W; ++x)
                    if (src[3 * x] > T || src[3 * x + 1] > T || src[3 * x + 2] > T) ++bright;
                // The count runs on over the rows. Beyond the limit the shaded rows are given up
                // and the caller receives an uncorrected copy together with an error code, so *out
                // must be released on this path too.
                if (float(bright) > most) {
                    *out = CopyOf(image);
                    return IL_ERR_MEMORY;
                }
            }
            // Rows below the last whole block use its gains, matching what ExpandGains does for
            // columns.
            const uint32_t gr = std::min(y / s, rows - 1);
            if (gr != expanded) {
                ExpandGains(slot.row(gr), cols, s, W, gains.data());
                expanded = gr;
            }
            ShadeRow(src, gains.data(), d, size_t(3) * W);
        }
    }
    if (p.nLight != 0 && RefSet(c.ref)) {
        // A rectangle that does not fit, or a failed crop, still hands over the uncropped picture
        // along with the error, so the caller must look at *out as well as the code.
        if (IL_RectOutsideImage(c.ref, res.get())) {
            *out = res.release();
            return IL_ERR_PARAM;
        }
        IL_IMAGE cropped = IL_CopyRect(res.get(), &c.ref, 0, nullptr, nullptr);
        if (!cropped) {
            *out = res.release();
            return IL_ERR_FAIL;
        }
        res.reset(cropped);
    }
    *out = res.release();
    return IL_OK;
}

IL_API int IL_ShadingDataCreate(IL_IMAGE image, const char *path) {
    if (!Valid(image) || !path || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    Cache &c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    IL_FreeShadingWhite();
    const uint32_t W = Width(image), H = Height(image);
    Slot fresh;
    if (IL_AllocShadingRows(fresh, H, 3 * W) != 0) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *src = StoredRow(image, y);
        float *g = fresh.gains.data() + size_t(y) * fresh.floats;
        for (size_t i = 0; i < size_t(3) * W; ++i) g[i] = src[i] ? 230.0f / float(src[i]) : 1.0f;
    }
    File f(std::fopen(path, "wb"));
    if (!f) return IL_ERR_MEMORY;
    // fclose runs only after a complete write; after a short one release is not reached, and File
    // closes the handle itself.
    if (std::fwrite(fresh.gains.data(), sizeof(float), fresh.gains.size(), f.get()) != fresh.gains.size() ||
        std::fclose(f.release()) != 0)
        return IL_ERR_MEMORY;
    c.slot[0] = std::move(fresh);
    return IL_OK;
}

IL_API int IL_ShadingDataApply(IL_IMAGE image, IL_IMAGE *out, const char *path) {
    if (!Valid(image) || !out || *out || !path || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    // A file too short for this image would leave gains of 0: refused before loading.
    const int64_t size = IL_ShadingFileSize(path);
    // A longer file is accepted here, whereas IL_ShadingDataApplyEx asks for the exact length.
    if (size < 0 || size < int64_t(H) * W * 12) return IL_ERR_PARAM;
    Cache &c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    const Slot &slot = c.slot[0];
    // The white slot may hold block gains from the other pair of functions. With a step above 1
    // these have fewer rows than the image, so the comparison sends them back to the file.
    if (slot.empty() || slot.rows != H || slot.floats != 3 * W) {
        const int lr = IL_LoadShadingGains(path, H, 3 * W, 0, false);
        if (lr != 0) return lr;
    }
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    // The limit is 1 percent of all samples but is compared with a count of pixels: a 1000 x 1000
    // image may have 30000 pixels with a channel above 230.
    const float most = 0.01f * 3.0f * float(W) * float(H);
    uint64_t bright = 0;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *src = StoredRow(image, y);
        uint8_t *d = StoredRow(res.get(), y);
        const float *g = slot.row(y);
        for (uint32_t x = 0; x < W; ++x)
            if (src[3 * x] > 230 || src[3 * x + 1] > 230 || src[3 * x + 2] > 230) ++bright;
        if (float(bright) > most) {
            *out = CopyOf(image);
            return IL_ERR_MEMORY;
        }
        ShadeRow(src, g, d, size_t(3) * W);
    }
    *out = res.release();
    return IL_OK;
}

// The checks run in a fixed order and the first failure decides the code: -3 for the level, -2 for
// the channel difference, -4 for the spread. A setting of -1 skips its check and 0 selects the
// built-in limit.
IL_API int IL_CheckCalibrationTarget(IL_IMAGE image, const IL_CALIBRATION_CHECK *check) {
    if (!Valid(image) || !check || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24))
        return IL_ERR_MEMORY;
    const uint32_t W = Width(image), H = Height(image);
    // The borders are left out of the measurement, a fortieth of the width and a thirtieth of the
    // height on each side: 25 and 20 pixels for 1000 x 600.
    const int mx = int(W / 40.0 + 0.5), my = int(H / 30.0 + 0.5);
    const IL_RECT centre = {mx, my, int(W) - mx, int(H) - my};
    KeepInput keep(image);
    Image area(IL_CopyRect(image, &centre, 0, nullptr, nullptr));
    if (!area) return IL_ERR_MEMORY;
    const bool colour = Type(image) == IL_TYPE_RGB24;
    uint8_t means[3] = {0, 0, 0};
    double level = 0;
    if (check->nTargetLevel != -1) {
        const int t = check->nTargetLevel;
        // Fifteen levels either way, held within 0 to 255: a target of 200 accepts 185 to 215, 5
        // accepts 0 to 20, and 250 accepts 235 to 255.
        const int lo = t == 0 ? 215 : std::max(t, 15) - 15, hi = t == 0 ? 245 : std::min(t, 240) + 15;
        if (colour) {
            if (IL_MeanColor(area.get(), means) != 0) return IL_ERR_MEMORY;
            for (int k = 0; k < 3; ++k)
                if (means[k] < lo || means[k] > hi) return -3;
        } else {
            level = IL_MeanLevel(area.get(), 3, nullptr);
            if (level < lo || level > hi) return -3;
        }
    }
    if (colour && check->nMaxChannelDiff != -1) {
        const int limit = check->nMaxChannelDiff == 0 ? 30 : uint8_t(check->nMaxChannelDiff);
        // Three zeros mean that the level check was skipped, so the means are measured now;
        // otherwise the earlier ones are used again.
        if (!means[0] && !means[1] && !means[2] && IL_MeanColor(area.get(), means) != 0) return IL_ERR_MEMORY;
        const int hi = std::max({means[0], means[1], means[2]}), lo = std::min({means[0], means[1], means[2]});
        if (hi - lo > limit) return -2;
    }
    if (check->fMaxSpread != -1.0f) {
        const double limit = check->fMaxSpread == 0.0f ? 10.0 : double(check->fMaxSpread);
        double mean = 0;
        if (colour && (means[0] || means[1] || means[2]))
            mean = (means[0] + means[1] + means[2]) / 3.0;
        else if (!colour)
            mean = level;
        if (IL_MeanAndSpread(area.get(), 3, nullptr, mean) > limit) return -4;
    }
    return IL_OK;
}
