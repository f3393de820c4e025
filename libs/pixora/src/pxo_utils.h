// Row and palette helpers shared by the format readers and writers.
#pragma once

#include <cstdint>

#include "pixora.h"

namespace pxo {

// Palette entries are 4 bytes: B, G, R and an unused byte.
void ExpandGreyPalette(unsigned char *palette, int bits, bool invert);
unsigned char *ExpandRow8ToBgr(unsigned char *out, const unsigned char *indices, int count, const unsigned char *palette);
unsigned char *ExpandRow8ToGrey(unsigned char *out, const unsigned char *indices, int count, const unsigned char *palette);
unsigned char *MapRow8(unsigned char *out, const unsigned char *in, int count, const unsigned char *table);
unsigned char *ExpandRow4ToBgr(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette);
unsigned char *ExpandRow4ToGrey(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette);
unsigned char *ExpandRow1ToBgr(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette);
unsigned char *ExpandRow1ToGrey(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette);
unsigned char *MapRow1(unsigned char *out, const unsigned char *packed, int count, const unsigned char *table);
int PaletteHasColour(const unsigned char *palette, int bits);
void SwapRowRgb(const unsigned char *in, unsigned char *out, int count);
void RowBgraToBgr(const unsigned char *in, unsigned char *out, int count, bool swap);
// True when a one-channel image holds at most two values; threshold may be null.
bool IsMonoImage(const PxoImage *image, int *threshold);
int FindParam(const PxoParam *params, int count, int id, int fallback);

}  // namespace pxo
