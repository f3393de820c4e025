// Resolution tags of IFD0 of an EXIF block.
#include "pxo_exif.h"

#include <cstdint>

namespace pxo {
namespace {

struct Tiff {
    const unsigned char *p;
    uint32_t n;
    bool motorola;
    // Subtracting instead of adding off and len keeps huge offsets from wrapping around and
    // passing the test.
    bool Has(uint32_t off, uint32_t len) const { return off <= n && len <= n - off; }
    // U16 and U32 do no bounds check, so callers test the range with Has first; the header reads
    // are covered by the length check in process_EXIF.
    uint32_t U16(uint32_t off) const {
        return motorola ? uint32_t(p[off] << 8 | p[off + 1]) : uint32_t(p[off] | p[off + 1] << 8);
    }
    uint32_t U32(uint32_t off) const {
        return motorola ? (U16(off) << 16 | U16(off + 2)) : (U16(off) | U16(off + 2) << 16);
    }
};

}  // namespace

// An early return leaves info untouched. Once the directory is reached both fields are written,
// with 0 for a missing tag or a zero denominator.
void process_EXIF(unsigned char *section, unsigned int length, ImageInfo_t &info) {
    // Two length bytes, "Exif\0\0", then a TIFF header.
    if (!section || length < 8 + 8) return;
    Tiff t{section + 8, length - 8, false};
    if (t.p[0] == 'M' && t.p[1] == 'M')
        t.motorola = true;
    else if (t.p[0] != 'I' || t.p[1] != 'I')
        return;
    if (t.U16(2) != 42) return;
    const uint32_t ifd = t.U32(4);
    if (!t.Has(ifd, 2)) return;
    const uint32_t entries = t.U16(ifd);
    float x = 0, y = 0;
    uint32_t unit = 2;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t e = ifd + 2 + 12 * i;
        if (!t.Has(e, 12)) break;
        const uint32_t tag = t.U16(e), type = t.U16(e + 2);
        if (tag == 0x0128 && type == 3) unit = t.U16(e + 8);
        if ((tag == 0x011A || tag == 0x011B) && type == 5) {
            // A rational does not fit in the entry, which holds an offset from the TIFF header
            // instead.
            const uint32_t off = t.U32(e + 8);
            if (!t.Has(off, 8)) continue;
            const uint32_t num = t.U32(off), den = t.U32(off + 4);
            const float v = den ? float(double(num) / den) : 0.0f;
            (tag == 0x011A ? x : y) = v;
        }
    }
    // Unit 3 counts per centimetre, so 100 becomes 254 per inch. Scaling waits for the loop's end
    // because the unit may follow the resolutions.
    const float scale = unit == 3 ? 2.54f : 1.0f;
    info.xResolution = x * scale;
    info.yResolution = y * scale;
}

}  // namespace pxo
