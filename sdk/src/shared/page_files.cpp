/* Raw page files and page-name texts (see page_files.h). */
#include "page_files.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

// Writes the headers that stand before raw page pixels, as PNM or TIFF, and replaces text inside a
// fixed buffer. Both header writers treat the frames from SANE_FRAME_RGB to SANE_FRAME_BLUE as
// colour with three samples and the rest as one sample. They write no pixels. The TIFF header is
// built in memory first, because its directory holds offsets to data that comes after it.
void write_pnm_header(SANE_Frame format, int pixels, int lines, int depth, FILE *fp) {
    // The P4 form leaves this value out, since a bitmap header has no maximum.
    int maxval = depth < 9 ? 255 : 65535;
    if (format >= SANE_FRAME_RGB && format <= SANE_FRAME_BLUE)
        fprintf(fp, "P6\n# SANE data follows\n%d %d\n%d\n", pixels, lines, maxval);
    else if (depth == 1)
        fprintf(fp, "P4\n# SANE data follows\n%d %d\n", pixels, lines);
    else
        fprintf(fp, "P5\n# SANE data follows\n%d %d\n%d\n", pixels, lines, maxval);
}

namespace {

// Collects bytes in the order chosen by big: u16(0x0102) appends 01 02 when set, otherwise 02 01.
struct TiffWriter {
    bool big;  // "MM"
    std::vector<uint8_t> out;
    void u16(uint32_t v) {
        if (big) { out.push_back(uint8_t(v >> 8)); out.push_back(uint8_t(v)); }
        else { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); }
    }
    void u32(uint32_t v) {
        if (big) { u16(v >> 16); u16(v & 0xffff); }
        else { u16(v & 0xffff); u16(v >> 16); }
    }
};

// One directory entry, 12 bytes in the file. value holds the value itself or, when that does not
// fit in four bytes, its offset.
struct Entry { uint16_t tag, type; uint32_t count, value; };

}  // namespace

void write_tiff_header(SANE_Frame format, int width, int height, int depth, int resolution,
                       const char *icc_profile, FILE *fp) {
    bool colour = format >= SANE_FRAME_RGB && format <= SANE_FRAME_BLUE;
    int spp = colour ? 3 : 1;
    std::vector<uint8_t> icc;
    if (icc_profile && *icc_profile) {
        if (FILE *f = fopen(icc_profile, "rb")) {
            uint8_t head[4];
            if (fread(head, 1, 4, f) == 4) {
                // An ICC profile starts with its own size, high byte first: 00 00 02 0C is 524.
                uint32_t size = (uint32_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
                // The lower bound keeps size - 4 from wrapping; the upper one, 64 MiB, stops a
                // damaged size from causing a huge allocation.
                if (size >= 4 && size < (64u << 20)) {
                    icc.assign(head, head + 4);
                    icc.resize(size);
                    if (fread(icc.data() + 4, 1, size - 4, f) != size - 4) {
                        fprintf(stderr, "ICC profile %s is too short\n", icc_profile);
                        // A profile cut short is dropped, and the header is written without its
                        // tag.
                        icc.clear();
                    }
                }
            }
            fclose(f);
        }
    }
    // The byte order also applies to the pixels that follow, so samples deeper than 8 bits must
    // come low byte first.
    TiffWriter w{depth <= 8, {}};
    w.out.push_back(w.big ? 'M' : 'I');
    w.out.push_back(w.big ? 'M' : 'I');
    w.u16(42);
    w.u32(8);
    std::vector<Entry> e;
    const uint16_t SHORT = 3, LONG = 4, RATIONAL = 5, UNDEF = 7;
    // One-bit rows are rounded up to whole bytes: 10 grey pixels take 2 bytes.
    uint32_t line_bytes = depth == 1 ? uint32_t((width + 7) / 8) * spp : uint32_t(width) * spp * (depth / 8);
    uint32_t strip = line_bytes * uint32_t(height > 0 ? height : 0);
    // TIFF wants the entries in ascending tag order, so a new tag must be pushed at its place in
    // this sequence.
    e.push_back({256, LONG, 1, uint32_t(width)});
    e.push_back({257, LONG, 1, uint32_t(height)});
    e.push_back({258, SHORT, uint32_t(spp), uint32_t(depth)});  // fixed up below for three samples
    e.push_back({259, SHORT, 1, 1});
    // 2 is RGB, 0 means that zero is white, 1 that zero is black.
    e.push_back({262, SHORT, 1, colour ? 2u : (depth == 1 ? 0u : 1u)});
    e.push_back({273, LONG, 1, 0});  // strip offset: after everything
    e.push_back({277, SHORT, 1, uint32_t(spp)});
    e.push_back({278, LONG, 1, uint32_t(height)});
    e.push_back({279, LONG, 1, strip});
    if (resolution > 0) {
        e.push_back({282, RATIONAL, 1, 0});
        e.push_back({283, RATIONAL, 1, 0});
        e.push_back({296, SHORT, 1, 2});
    }
    if (!icc.empty()) e.push_back({34675, UNDEF, uint32_t(icc.size()), 0});
    // Header, entry count, entries and the offset of the next directory. Plain grey without
    // resolution or profile has 9 entries: 8 + 2 + 108 + 4 = 122, which is where its pixels start.
    size_t ifd_end = 8 + 2 + e.size() * 12 + 4;
    size_t extra = ifd_end;
    size_t bps_at = 0, xres_at = 0, yres_at = 0, icc_at = 0;
    // Space is reserved here in the same order as the data is appended below; the two must change
    // together. Colour with a resolution and no profile puts the depths at 158, the resolutions at
    // 164 and 172, and the pixels at 180.
    if (spp == 3) { bps_at = extra; extra += 6; }
    if (resolution > 0) { xres_at = extra; extra += 8; yres_at = extra; extra += 8; }
    if (!icc.empty()) { icc_at = extra; extra += icc.size(); }
    w.u16(uint16_t(e.size()));
    for (Entry &x : e) {
        w.u16(x.tag); w.u16(x.type); w.u32(x.count);
        uint32_t v = x.value;
        if (x.tag == 258 && spp == 3) v = uint32_t(bps_at);
        else if (x.tag == 273) v = uint32_t(extra);
        else if (x.tag == 282) v = uint32_t(xres_at);
        else if (x.tag == 283) v = uint32_t(yres_at);
        else if (x.tag == 34675) v = uint32_t(icc_at);
        // A single SHORT belongs in the first two bytes of the field; in "MM" order u32 would put
        // it in the last two.
        if (x.type == SHORT && x.count == 1) { w.u16(v); w.u16(0); }
        else w.u32(v);
    }
    // Zero says that no further directory follows.
    w.u32(0);
    if (spp == 3) for (int i = 0; i < 3; ++i) w.u16(uint32_t(depth));
    if (resolution > 0) for (int i = 0; i < 2; ++i) { w.u32(uint32_t(resolution)); w.u32(1); }
    w.out.insert(w.out.end(), icc.begin(), icc.end());
    fwrite(w.out.data(), 1, w.out.size(), fp);
}

char *replace_string(char *buffer, size_t size, const char *pattern, const char *replacement) {
    // An empty pattern would match at the same position forever.
    if (!buffer || !pattern || !*pattern || !replacement || size == 0) return buffer;
    std::string in(buffer), out;
    size_t plen = strlen(pattern), pos = 0;
    for (;;) {
        size_t hit = in.find(pattern, pos);
        if (hit == std::string::npos) break;
        out.append(in, pos, hit - pos);
        out += replacement;
        // The search goes on in the original text, so a replacement that contains the pattern is
        // not replaced again: "a" by "aa" turns "aba" into "aabaa".
        pos = hit + plen;
    }
    out.append(in, pos, std::string::npos);
    if (out.size() + 1 > size) return buffer;
    memcpy(buffer, out.c_str(), out.size() + 1);
    return buffer;
}
