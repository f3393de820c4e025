// Generators of damaged and hostile image files: the tests, the fuzz seeds and
// the benchmark build the same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pixora.h"

namespace hostile {

using Bytes = std::vector<unsigned char>;

inline void Le(Bytes &b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}
inline void Be(Bytes &b, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back((unsigned char)(v >> (8 * i)));
}

// A bitmap with a 40-byte info header; offset 0 means right after the palette and masks.
inline Bytes Bmp(int w, int h, int bits, int compression, const Bytes &palette, uint32_t clrUsed, const Bytes &pixels,
                 uint32_t offset = 0, const Bytes &masks = {}) {
    Bytes f = {'B', 'M'};
    const uint32_t natural = 54 + uint32_t(palette.size() + masks.size());
    if (!offset) offset = natural;
    Le(f, natural + uint32_t(pixels.size()), 4), Le(f, 0, 4), Le(f, offset, 4);
    Le(f, 40, 4), Le(f, uint32_t(w), 4), Le(f, uint32_t(h), 4), Le(f, 1, 2), Le(f, uint32_t(bits), 2);
    Le(f, uint32_t(compression), 4), Le(f, 0, 4), Le(f, 11811, 4), Le(f, 11811, 4), Le(f, clrUsed, 4), Le(f, 0, 4);
    f.insert(f.end(), masks.begin(), masks.end());
    f.insert(f.end(), palette.begin(), palette.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

inline Bytes GreyPalette(int n) {
    Bytes p;
    for (int i = 0; i < n; ++i) {
        const unsigned char v = (unsigned char)(n > 1 ? i * 255 / (n - 1) : 0);
        p.insert(p.end(), {v, v, v, 0});
    }
    return p;
}

struct Tag {
    uint16_t tag, type;
    std::vector<uint32_t> values;  // type 3 (short) or 4 (long)
};

// A little-endian TIFF of one directory; pixel bytes follow the header, tag
// values that do not fit in four bytes follow the directory.
inline Bytes Tiff(std::vector<Tag> tags, const Bytes &pixels) {
    Bytes f = {'I', 'I', 42, 0};
    const uint32_t ifd = 8 + uint32_t(pixels.size() + (pixels.size() & 1));
    Le(f, ifd, 4);
    f.insert(f.end(), pixels.begin(), pixels.end());
    if (pixels.size() & 1) f.push_back(0);
    uint32_t extra = ifd + 2 + 12 * uint32_t(tags.size()) + 4;
    Bytes tail;
    Le(f, uint32_t(tags.size()), 2);
    for (const Tag &t : tags) {
        const uint32_t size = (t.type == 3 ? 2 : 4) * uint32_t(t.values.size());
        Le(f, t.tag, 2), Le(f, t.type, 2), Le(f, uint32_t(t.values.size()), 4);
        Bytes v;
        for (uint32_t x : t.values) Le(v, x, t.type == 3 ? 2 : 4);
        if (size <= 4) {
            v.resize(4, 0);
            f.insert(f.end(), v.begin(), v.end());
        } else {
            Le(f, extra + uint32_t(tail.size()), 4);
            tail.insert(tail.end(), v.begin(), v.end());
        }
    }
    Le(f, 0, 4);
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

// Tags of a w x h picture of 8-bit samples in one strip at offset 8.
inline std::vector<Tag> TiffTags(uint32_t w, uint32_t h, uint32_t spp, uint32_t photometric) {
    return {{256, 4, {w}},         {257, 4, {h}},   {258, 3, std::vector<uint32_t>(spp, 8)}, {259, 3, {1}},
            {262, 3, {photometric}}, {273, 4, {8}}, {277, 3, {spp}},                          {278, 4, {h}},
            {279, 4, {w * h * spp}}};
}

inline void SetTag(std::vector<Tag> &tags, Tag t) {
    for (Tag &x : tags)
        if (x.tag == t.tag) {
            x = std::move(t);
            return;
        }
    tags.push_back(std::move(t));
    for (size_t i = tags.size() - 1; i > 0 && tags[i].tag < tags[i - 1].tag; --i) std::swap(tags[i], tags[i - 1]);
}

// Noise that a codec cannot squeeze much: sample (x, y, k) from a small generator.
inline PxoImage *Noise(int w, int h, int ch, uint32_t seed = 12345) {
    PxoImage *img = pxo_CreateImage(w, h, ch);
    if (!img) return nullptr;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * ch; ++i) {
            seed = seed * 1103515245u + 12345u;
            img->data[int64_t(y) * img->widthStep + i] = (unsigned char)(((seed >> 16) & 63) + ((i / ch + y) & 127));
        }
    return img;
}

// The JPEG file pxo_SaveToStream writes (it ends with its end-of-image marker, so the
// zeros after it are the unused rest of the block).
inline Bytes Saved(const PxoImage *img, const char *name) {
    static std::vector<unsigned char> buf;
    buf.assign(size_t(img->width) * img->height * img->channels * 2 + 65536, 0);
    PxoStreamDesc d{};
    d.kind = 2, d.ptr = buf.data(), d.length = int(buf.size());
    if (pxo_SaveToStream(&d, name, img, nullptr, nullptr, 0) != 0) return {};
    // The memory stream writes from the start; the file ends where the writer stopped.
    size_t end = buf.size();
    while (end > 0 && buf[end - 1] == 0) --end;
    return Bytes(buf.begin(), buf.begin() + long(end));
}

inline size_t FindMarker(const Bytes &j, unsigned char m) {
    for (size_t i = 2; i + 3 < j.size();) {
        if (j[i] != 0xFF) return j.size();
        if (j[i + 1] == m) return i;
        i += 2 + (size_t(j[i + 2]) << 8 | j[i + 3]);
    }
    return j.size();
}

inline Bytes NoiseJpeg(int w, int h) {
    PxoImage *img = Noise(w, h, 3);
    Bytes j = img ? Saved(img, "x.jpg") : Bytes{};
    pxo_ReleaseImage(&img);
    return j;
}

// A JPEG header claiming 1240 x 63692 over 29 KB of scan data that ends early.
inline Bytes TallJpeg() {
    Bytes j = NoiseJpeg(1240, 160);
    const size_t sof = FindMarker(j, 0xC0);
    if (sof >= j.size()) return {};
    j[sof + 5] = (unsigned char)(63692 >> 8), j[sof + 6] = (unsigned char)(63692 & 255);
    if (j.size() > 29 * 1024) j.resize(29 * 1024);
    return j;
}

// Tables, frame and scan header, then the end of the image: no coded data.
inline Bytes JpegWithoutScanData() {
    Bytes j = NoiseJpeg(64, 48);
    const size_t sos = FindMarker(j, 0xDA);
    if (sos >= j.size()) return {};
    j.resize(sos + 2 + (size_t(j[sos + 2]) << 8 | j[sos + 3]));
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

// A page-information segment whose long-form referred-to count is 2^29 - 1.
inline Bytes Jbig2ReferredCount() {
    Bytes f = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    Be(f, 1, 4);
    Be(f, 0, 4);
    f.push_back(48);
    Be(f, 0xFFFFFFFF, 4);
    while (f.size() < 119) f.push_back(0);
    return f;
}

// Each file has no image data or a header that contradicts itself: every load gives null.
inline std::vector<std::pair<std::string, Bytes>> RefusedFiles() {
    std::vector<std::pair<std::string, Bytes>> v;
    v.push_back({"jbig2 referred-to count 2^29", Jbig2ReferredCount()});
    v.push_back({"jpeg 1240 x 63692 in 29 KB", TallJpeg()});
    v.push_back({"jpeg without scan data", JpegWithoutScanData()});
    const Bytes px8(16, 1);
    v.push_back({"bmp pixels inside the header", Bmp(4, 4, 8, 0, GreyPalette(256), 0, px8, 40)});
    v.push_back({"bmp pixels inside the palette", Bmp(4, 4, 8, 0, GreyPalette(256), 0, px8, 54 + 512)});
    v.push_back({"bmp zero bit-field masks", Bmp(2, 2, 16, 3, {}, 0, Bytes(8, 0x5A), 0, Bytes(12, 0))});
    v.push_back({"tiff photometric 99", Tiff(TiffTags(4, 4, 1, 99), Bytes(16, 7))});
    auto strips = TiffTags(4, 4, 1, 1);
    SetTag(strips, {278, 4, {1}});
    v.push_back({"tiff one strip offset for four strips", Tiff(strips, Bytes(16, 7))});
    v.push_back({"tiff palette without colour map", Tiff(TiffTags(4, 4, 1, 3), Bytes(16, 7))});
    const std::string pgm = "P5\n-3 2\n255\n";
    Bytes p(pgm.begin(), pgm.end());
    p.insert(p.end(), 6, 9);
    v.push_back({"pgm negative width", p});
    return v;
}

// 8-bit RLE rows of 17 pixels, each written as a run of 17 and a run of 3
// into the padding before its end-of-line code.
inline Bytes Rle8PaddedRuns(int rows) {
    Bytes px;
    for (int y = 0; y < rows; ++y) {
        const unsigned char a = (unsigned char)(y * 3 + 1), b = (unsigned char)(y * 5 + 2);
        px.insert(px.end(), {9, a, 8, b, 3, 0, 0, 0});
    }
    px.insert(px.end(), {0, 1});
    return Bmp(17, rows, 8, 1, GreyPalette(256), 256, px);
}

}  // namespace hostile
