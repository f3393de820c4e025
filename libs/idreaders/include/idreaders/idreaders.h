/* Image record and result records shared by the ID-document readers and the
 * OCR library that loads them.
 *
 *   PLANE_IMAGE     caller's image: three 8-bit planes (or one passed three times)
 *   MRZ_CHAR        one character of a machine-readable zone, 64 bytes
 *   DoMRPRecognize  reads the machine-readable zone of a page (libmrzread)
 *   MICR_RESULT     fields and boxes of a cheque's code line and number
 *   DoMICRRecognize reads a cheque (libchequeread)
 *
 * The vector of MRZ_CHAR crosses the library boundary: the reader and its
 * caller are built by the same compiler against the same libstdc++.
 */
#ifndef IDREADERS_IDREADERS_H
#define IDREADERS_IDREADERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct PLANE_IMAGE {
    const uint8_t* plane0;
    const uint8_t* plane1;
    const uint8_t* plane2;
    int32_t width;
    int32_t height;
    int32_t mode;
};

struct alignas(8) MRZ_CHAR {
    char candidates[5];    // best first; '*' marks an empty slot
    char filler5;          // always '*'
    uint8_t filler6[2];    // zero
    int32_t confidence[5]; // 0 for an empty slot
    uint8_t filler28[4];   // zero
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};

static_assert(sizeof(MRZ_CHAR) == 64, "MRZ_CHAR is 64 bytes");
static_assert(alignof(MRZ_CHAR) == 8, "MRZ_CHAR is 8-byte aligned");
static_assert(offsetof(MRZ_CHAR, candidates) == 0, "MRZ_CHAR layout");
static_assert(offsetof(MRZ_CHAR, filler5) == 5, "MRZ_CHAR layout");
static_assert(offsetof(MRZ_CHAR, confidence) == 8, "MRZ_CHAR layout");
static_assert(offsetof(MRZ_CHAR, x) == 32, "MRZ_CHAR layout");
static_assert(offsetof(MRZ_CHAR, y) == 40, "MRZ_CHAR layout");
static_assert(offsetof(MRZ_CHAR, width) == 48, "MRZ_CHAR layout");
static_assert(offsetof(MRZ_CHAR, height) == 56, "MRZ_CHAR layout");

/* Results of DoMRPRecognize. */
enum { MRZ_READ_OK = 0, MRZ_READ_NOTHING = -1, MRZ_READ_FAILED = -3 };

using DoMRPRecognizeFn = int32_t (*)(const PLANE_IMAGE*, std::vector<MRZ_CHAR>*, int32_t*);

extern "C" int32_t DoMRPRecognize(const PLANE_IMAGE* image, std::vector<MRZ_CHAR>* chars, int32_t* rotation);

/* Output of DoMICRRecognize; the caller clears it before the call. Box slots:
 * 0-2 prefix, 3-9 group 1, 10-21 groups 2 and 3, 22-37 group 4, 38-47 group 5;
 * each box is left, top, right, bottom. */
struct MICR_RESULT {
    char prefix[4];
    char group1[8];
    char group23[13];
    char group4[17];
    char group5[11];
    int32_t boxes[48][4];
};

static_assert(offsetof(MICR_RESULT, group1) == 4, "MICR_RESULT layout");
static_assert(offsetof(MICR_RESULT, group23) == 12, "MICR_RESULT layout");
static_assert(offsetof(MICR_RESULT, group4) == 25, "MICR_RESULT layout");
static_assert(offsetof(MICR_RESULT, group5) == 42, "MICR_RESULT layout");
static_assert(offsetof(MICR_RESULT, boxes) == 56, "MICR_RESULT layout");
static_assert(sizeof(MICR_RESULT) == 824, "MICR_RESULT size");

/* Results of DoMICRRecognize. */
enum { MICR_READ_OK = 0, MICR_READ_NO_MEMORY = -2, MICR_READ_FAILED = -3 };

using DoMICRRecognizeFn = int32_t (*)(const PLANE_IMAGE*, MICR_RESULT*, int32_t*);

extern "C" int32_t DoMICRRecognize(const PLANE_IMAGE* image, MICR_RESULT* result, int32_t* rotation);

#endif
