// Memory manager, image creation, wrapping, cloning and release, the version text.
#define PXO_MODULE "pxo_alloc"
#include <cstdlib>
#include <cstring>

#include "pxo_internal.h"

namespace {

// Blocks are 32-byte aligned; the system block's address sits in the 8 bytes
// just before the returned address.
void *DefaultAlloc(size_t size, void *) {
    // Rounding raw + 40 down to a multiple of 32 moves the start by 9 to 40 bytes, which leaves
    // room for the 8-byte slot and makes 40 the least extra that covers the shift. With raw at
    // 0x1010, the sum 0x1038 rounds to 0x1020 and raw is kept at 0x1018.
    const size_t extra = size < 4096 ? 40 : 72;
    auto *raw = static_cast<unsigned char *>(std::malloc(size + extra));
    if (!raw) return nullptr;
    auto aligned = (reinterpret_cast<uintptr_t>(raw) + 40) & ~uintptr_t(31);
    reinterpret_cast<void **>(aligned)[-1] = raw;
    return reinterpret_cast<void *>(aligned);
}

// An address off the 32-byte grid cannot come from DefaultAlloc, so it is refused before the slot
// ahead of it is read. The code is negative, which pxo_Free_ turns into a report.
int DefaultFree(void *block, void *) {
    if (reinterpret_cast<uintptr_t>(block) & 31) return PXO_StsBadArg;
    std::free(static_cast<void **>(block)[-1]);
    return 0;
}

// The two functions belong together: g_free receives the blocks that g_alloc made. A change of
// manager also applies to blocks already handed out, so it has to happen while none are alive.
PxoAllocFunc g_alloc = DefaultAlloc;
PxoFreeFunc g_free = DefaultFree;
void *g_user = nullptr;

// A zeroed record of 64 bytes with its size fields, or null after the report.
PxoImage *NewRecord(int width, int height, int channels) {
    auto *img = static_cast<PxoImage *>(pxo_Alloc(sizeof(PxoImage)));
    if (!img) {
        PXO_FAIL(PXO_StsNoMem, "alloc image error");
        return nullptr;
    }
    std::memset(img, 0, sizeof(PxoImage));
    img->size = sizeof(PxoImage);
    img->channels = channels;
    img->width = width;
    img->height = height;
    img->bits = 8 * channels;
    return img;
}

// Gives img a pixel block of n bytes; on failure releases the record.
bool NewPixels(PxoImage *&img, int64_t n) {
    img->data = static_cast<unsigned char *>(pxo_Alloc(uint64_t(n)));
    if (img->data) return true;
    // The record goes back before the report, and the caller's pointer, held by reference, becomes
    // null.
    pxo_Free_(img);
    img = nullptr;
    PXO_FAIL(PXO_StsNoMem, "alloc image error");
    return false;
}

constexpr char kVersion[] = "PxoImage Ver 0.9.8 Bate,2012-06-02";

}  // namespace

extern "C" {

void pxo_SetMemoryManager(PxoAllocFunc alloc, PxoFreeFunc release, void *user) {
    if (!alloc && !release) {
        g_alloc = DefaultAlloc;
        g_free = DefaultFree;
        g_user = user;
        return;
    }
    if (!alloc || !release) {
        PXO_FAIL(PXO_StsNullPtr, "Either both pointers should be NULL or none of them");
        return;
    }
    g_alloc = alloc;
    g_free = release;
    g_user = user;
}

void *pxo_Alloc(uint64_t size) {
    // A negative size converted to uint64_t is caught here: -1 becomes 2^64 - 1. The bound also
    // leaves DefaultAlloc room to add its extra bytes.
    if (size > (uint64_t(1) << 62)) {
        PXO_FAIL(PXO_StsOutOfRange, "Negative or too large argument of pxo_Alloc function");
        return nullptr;
    }
    void *p = g_alloc(size_t(size), g_user);
    if (!p) PXO_FAIL(PXO_StsNoMem, "Out of memory");
    return p;
}

void pxo_Free_(void *block) {
    if (!block) return;
    int r = g_free(block, g_user);
    if (r < 0) PXO_FAIL(r, "Deallocation error");
}

PxoImage *pxo_CreateImage(int width, int height, int channels) {
    if (channels <= 0 || height < 0 || width < 0) {
        PXO_FAIL(PXO_StsBadImageParam, "Bad input image param");
        return nullptr;
    }
    // Sizes past the record's int32 fields are refused before any allocation.
    const int64_t rowBytes = int64_t(width) * channels;
    const int64_t step = (rowBytes + 3) & ~int64_t(3);
    // The row test comes first, so the product with height is formed only from a bounded step. A
    // row of 5 pixels with 3 channels has 15 bytes and a step of 16.
    if (rowBytes >= pxo::kMaxRowBytes || step * height >= pxo::kMaxImageBytes) {
        PXO_FAIL(PXO_StsBadImageParam, "Bad input image param");
        return nullptr;
    }
    PxoImage *img = NewRecord(width, height, channels);
    if (!img) return nullptr;
    img->widthStep = int(step);
    img->imageSize = int(step * height);
    img->ownsData = 1;
    if (!NewPixels(img, img->imageSize)) return nullptr;
    // Readers may leave rows unwritten: they read as zero, never as old memory.
    std::memset(img->data, 0, size_t(img->imageSize));
    return img;
}

PxoImage *pxo_CreateImage2(const PxoImage *pattern, int channels) {
    if (!pattern) {
        PXO_FAIL(PXO_StsBadArg, "Bad image header");
        return nullptr;
    }
    // Any other count, 0 for instance, means the pattern's own. Pixels are not copied: the new
    // image starts zeroed, with its own row step.
    if (channels != 1 && channels != 3 && channels != 4) channels = pattern->channels;
    PxoImage *img = pxo_CreateImage(pattern->width, pattern->height, channels);
    if (!img) return nullptr;
    pxo::CopyMeta(pattern, img);
    return img;
}

PxoImage *pxo_AttachImageData(int width, int height, int channels, int widthStep, void *data) {
    const int64_t size = int64_t(height) * widthStep;
    if (width < 0 || height < 0 || size >= pxo::kMaxImageBytes || size <= -pxo::kMaxImageBytes) {
        PXO_FAIL(PXO_StsBadImageParam, "Bad input image param");
        return nullptr;
    }
    PxoImage *img = NewRecord(width, height, channels);
    if (!img) return nullptr;
    // ownsData stays 0 from NewRecord, so pxo_ReleaseImage frees the record and leaves data to the
    // caller, who has to keep it alive as long as the image is used. A negative widthStep is
    // accepted and makes imageSize negative.
    img->widthStep = widthStep;
    img->data = static_cast<unsigned char *>(data);
    img->imageSize = int(size);
    return img;
}

PxoImage *pxo_CloneImage(const PxoImage *src) {
    if (!src) {
        PXO_FAIL(PXO_StsBadArg, "Bad image header");
        return nullptr;
    }
    const int64_t bytes = int64_t(src->widthStep) * src->height;
    if (src->data && (src->height < 0 || src->widthStep < 0 || bytes >= pxo::kMaxImageBytes)) {
        PXO_FAIL(PXO_StsBadArg, "Bad image header");
        return nullptr;
    }
    PxoImage *img = NewRecord(0, 0, 0);
    if (!img) return nullptr;
    std::memcpy(img, src, sizeof(PxoImage));
    img->size = sizeof(PxoImage);
    // The clone owns its pixels even when the source only wraps them. The copied record still
    // holds the source's data pointer until NewPixels replaces it, so nothing may release the
    // clone in between.
    img->ownsData = 1;
    if (!src->data) return img;
    if (!NewPixels(img, bytes)) return nullptr;
    std::memcpy(img->data, src->data, size_t(bytes));
    return img;
}

void pxo_ReleaseImage(PxoImage **image) {
    if (!image || !*image) return;
    PxoImage *img = *image;
    *image = nullptr;
    // Pixels go first, because their pointer and the ownership flag live in the record.
    if (img->ownsData && img->data) pxo_Free_(img->data);
    pxo_Free_(img);
}

int pxo_GetInfo(const PxoImage *image, PxoImageInfo *info) {
    if (!image || !info) return PXO_StsNullPtr;
    // The copy includes the data pointer, so info refers to the image's own pixels and that
    // pointer is usable only while they exist.
    std::memcpy(info, image, sizeof(PxoImageInfo));
    return 0;
}

int pxo_SetDpi(PxoImage *image, int xdpi, int ydpi) {
    if (!image) return PXO_StsNullPtr;
    image->xdpi = xdpi;
    image->ydpi = ydpi;
    return 0;
}

int pxo_SetJpegQuality(PxoImage *image, int quality) {
    if (!image) return PXO_StsNullPtr;
    image->jpegQuality = quality;
    return 0;
}

int pxo_GetVersion(char *buf, int length) {
    // Counts the terminating zero, which makes 35. A query without a buffer returns that size,
    // while a copy returns the text length 34 even when cut: length 10 gives 9 characters and a
    // zero.
    constexpr int kSize = int(sizeof(kVersion));
    if (!buf || length == 0) return kSize;
    if (length < 0) return kSize;
    const int n = (length < kSize ? length : kSize) - 1;
    std::memcpy(buf, kVersion, size_t(n));
    buf[n] = 0;
    return kSize - 1;
}

}  // extern "C"

// These offsets hold with 8-byte pointers. pxo_GetInfo depends on them, as it copies the head of
// one record straight into the other.
static_assert(sizeof(PxoImage) == 64 && offsetof(PxoImage, data) == 40 && offsetof(PxoImage, imageSize) == 56);
static_assert(sizeof(PxoImageInfo) == 48);
static_assert(sizeof(PxoParam) == 16 && offsetof(PxoParam, value) == 8);
static_assert(sizeof(PxoStreamDesc) == 56 && offsetof(PxoStreamDesc, size) == 48);
