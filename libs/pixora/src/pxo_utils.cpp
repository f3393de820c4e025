// Row and palette helpers shared by the format readers and writers.
#include "pxo_utils.h"

#include <cstdlib>

#include "pxo_internal.h"

namespace pxo {

namespace {

// Turns rows of 1-, 4- or 8-bit indices into BGR or single-byte rows through a palette or table,
// and offers helpers for palettes, channel order, two-valued images and parameter lists. Two
// templates hold the row loops, taking the index reader as a template argument, and the public row
// functions just choose reader, table and stride. Expanders return the position after the last
// byte written, so a caller can continue from there. Row functions check neither pointers nor
// index ranges, so tables must cover every index the row can hold.
inline unsigned char *PutBgr(unsigned char *out, const unsigned char *palette, unsigned idx) {
    const unsigned char *e = palette + idx * 4;
    out[0] = e[0], out[1] = e[1], out[2] = e[2];
    return out + 3;
}

// The even pixel sits in the high half of the byte: 0xA3 gives 10, then 3.
inline unsigned Index4(const unsigned char *packed, int i) { return (i & 1) ? packed[i >> 1] & 15 : packed[i >> 1] >> 4; }
// The leftmost pixel is the top bit: pixel 10 is in byte 1, shifted down by 5.
inline unsigned Index1(const unsigned char *packed, int i) { return (packed[i >> 3] >> (7 - (i & 7))) & 1; }

inline unsigned Index8(const unsigned char *row, int i) { return row[i]; }

template <unsigned (*Index)(const unsigned char *, int)>
unsigned char *ToBgr(unsigned char *out, const unsigned char *row, int count, const unsigned char *palette) {
    for (int i = 0; i < count; ++i) out = PutBgr(out, palette, Index(row, i));
    return out;
}

// The stride steps between table entries: 4 picks one byte out of each palette entry, 1 reads a
// plain byte table.
template <unsigned (*Index)(const unsigned char *, int)>
unsigned char *ToTable(unsigned char *out, const unsigned char *row, int count, const unsigned char *table, int stride) {
    for (int i = 0; i < count; ++i) *out++ = table[Index(row, i) * stride];
    return out;
}

}  // namespace

void ExpandGreyPalette(unsigned char *palette, int bits, bool invert) {
    // At least one bit is needed, since n - 1 is the divisor below. The caller's palette must have
    // room for 4 * 2^bits bytes.
    if (!palette || bits < 1 || bits > 30) return;
    const int64_t n = int64_t(1) << bits;
    for (int64_t i = 0; i < n; ++i) {
        // Spreads the entries evenly from 0 to 255: with 2 bits they are 0, 85, 170 and 255. The
        // 64-bit index keeps i * 255 from overflowing at high bit counts.
        auto v = (unsigned char)(i * 255 / (n - 1));
        if (invert) v = (unsigned char)(255 - v);
        unsigned char *e = palette + i * 4;
        e[0] = e[1] = e[2] = v;
        e[3] = 0;
    }
}

unsigned char *ExpandRow8ToBgr(unsigned char *out, const unsigned char *indices, int count, const unsigned char *palette) {
    return ToBgr<Index8>(out, indices, count, palette);
}

// Grey rows take the G byte of each palette entry.
unsigned char *ExpandRow8ToGrey(unsigned char *out, const unsigned char *indices, int count, const unsigned char *palette) {
    return ToTable<Index8>(out, indices, count, palette + 1, 4);
}

// Each sample is read before its place is written, so in and out may be the same row.
unsigned char *MapRow8(unsigned char *out, const unsigned char *in, int count, const unsigned char *table) {
    return ToTable<Index8>(out, in, count, table, 1);
}

unsigned char *ExpandRow4ToBgr(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette) {
    return ToBgr<Index4>(out, packed, count, palette);
}

unsigned char *ExpandRow4ToGrey(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette) {
    return ToTable<Index4>(out, packed, count, palette + 1, 4);
}

unsigned char *ExpandRow1ToBgr(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette) {
    return ToBgr<Index1>(out, packed, count, palette);
}

unsigned char *ExpandRow1ToGrey(unsigned char *out, const unsigned char *packed, int count, const unsigned char *palette) {
    return ToTable<Index1>(out, packed, count, palette + 1, 4);
}

// Only table[0] and table[1] are ever used.
unsigned char *MapRow1(unsigned char *out, const unsigned char *packed, int count, const unsigned char *table) {
    return ToTable<Index1>(out, packed, count, table, 1);
}

int PaletteHasColour(const unsigned char *palette, int bits) {
    if (!palette || bits < 0 || bits > 30) return 0;
    const int64_t n = int64_t(1) << bits;
    for (int64_t i = 0; i < n; ++i) {
        // The fourth byte is ignored; an entry is grey when its first three bytes are equal.
        const unsigned char *e = palette + i * 4;
        if (e[0] != e[1] || e[0] != e[2]) return 1;
    }
    return 0;
}

void SwapRowRgb(const unsigned char *in, unsigned char *out, int count) {
    for (int i = 0; i < count; ++i, in += 3, out += 3) {
        // All three bytes are read before any is written, which lets a row be swapped in place.
        const unsigned char b = in[0], g = in[1], r = in[2];
        out[0] = r, out[1] = g, out[2] = b;
    }
}

// Drops the fourth byte. Output advances 3 bytes for every 4 read, so converting in place never
// overwrites unread input.
void RowBgraToBgr(const unsigned char *in, unsigned char *out, int count, bool swap) {
    for (int i = 0; i < count; ++i, in += 4, out += 3) {
        const unsigned char b = in[0], g = in[1], r = in[2];
        out[0] = swap ? r : b, out[1] = g, out[2] = swap ? b : r;
    }
}

bool IsMonoImage(const PxoImage *image, int *threshold) {
    if (!image || image->channels != 1) return false;
    // The two distinct values in order of appearance; -1 means not seen yet, which no sample can
    // equal. A third value ends the scan, leaving threshold untouched.
    int a = -1, b = -1;
    for (int y = 0; y < image->height; ++y) {
        const unsigned char *p = Row(image, y);
        for (int x = 0; x < image->width; ++x) {
            const int v = p[x];
            if (a < 0) {
                a = v;
            } else if (v != a) {
                if (b < 0)
                    b = v;
                else if (v != b)
                    return false;
            }
        }
    }
    if (threshold) {
        if (image->height < 1)
            *threshold = -1;
        else if (std::abs(a - b) < 2)
            *threshold = a > b ? a : b;
        else
            *threshold = (a + b) / 2;
    }
    return true;
}

// The first entry with the id wins when it occurs twice.
int FindParam(const PxoParam *params, int count, int id, int fallback) {
    if (!params) return fallback;
    for (int i = 0; i < count; ++i)
        if (params[i].id == id) return params[i].value.i;
    return fallback;
}

}  // namespace pxo
