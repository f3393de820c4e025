/* OCR interface of the neural engine: what ZEQGetEngine hands out for the OCR
 * request word. Shared by the engine and libZEQOCR's binding.
 *
 * Every object derives virtually from Object, whose first operation releases
 * it; callers release through that base. The operations of each interface
 * stand in this order, and both sides are built by the same compiler. */
#ifndef ROZAZOVA_OCR_H
#define ROZAZOVA_OCR_H

#include <cstddef>
#include <cstdint>

namespace rozazova {

/* Parameter block of ZEQGetEngine (56 bytes): request word, caller constant,
 * 40 zero bytes. The caller constant only tells the engine which program asks;
 * it is no secret. */
struct EngineRequest {
    uint64_t word;
    uint64_t caller;
    uint8_t zero[40];
};
static_assert(sizeof(EngineRequest) == 56, "engine request is 56 bytes");

constexpr uint64_t kOcrRequestWord = 0x0002004F43520001ull;
constexpr uint64_t kOcrCaller = 0x5A45514F43523332ull;

/* rows, columns, bytes per row, element depth code (0: 8-bit unsigned), channels */
struct ImageDesc {
    int32_t rows, cols, step, depth, channels;
};
static_assert(sizeof(ImageDesc) == 20, "image description is 20 bytes");

struct LoadOptions {
    int32_t flags; /* -1 */
    int32_t reserved;
};
static_assert(sizeof(LoadOptions) == 8, "load options are 8 bytes");

struct RecognizeOptions {
    int32_t kind; /* 1 */
    int32_t reserved;
    uint64_t extra;
    const char *languages; /* comma-separated names */
    const char *options;   /* "bNoAlt=true" or null */
};
static_assert(sizeof(RecognizeOptions) == 32, "recognise options are 32 bytes");

/* Answers: 0 done; Recognize 1: nothing recognised, no result; anything else fails. */
enum : long { kOk = 0, kNothing = 1, kFail = -1, kInvalid = -2 };

class Object {
public:
    virtual long Release() = 0;

protected:
    virtual ~Object() = default;
};

class Image : public virtual Object {
public:
    virtual long Describe(ImageDesc *out, int size, int reserved) = 0;
    /* Limits recognition to the rectangle; boxes are then relative to it. */
    virtual long SetRegion(int top, int left, int height, int width, int reserved) = 0;
};

class Result : public virtual Object {
public:
    /* The buffer stays valid until the result is released. */
    virtual long GetBuffer(const void **buffer, uint64_t *size, int reserved) = 0;
};

class OcrEngine : public virtual Object {
public:
    /* The image reads the caller's rows in place until it is released. */
    virtual long CreateImage(const ImageDesc *desc, int size, const void *pixels, int reserved, Image **out) = 0;
    virtual long LoadImage(const char *path, const LoadOptions *options, int size, Image **out) = 0;
    virtual long Recognize(const RecognizeOptions *options, int size, Image *image, Result **out) = 0;
};

} // namespace rozazova

#endif
