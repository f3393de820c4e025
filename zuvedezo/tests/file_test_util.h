// Helpers of the image-file tests: outside tools, picture comparison, fixtures.
#pragma once
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "il_test_util.h"
#include "zuvedezo.h"

// One finished command. The status stays -1 until a real exit code is known, so a command that
// never started cannot pass for exit code 0.
struct CmdResult {
    int status = -1;
    std::string out;
};

// Runs a shell command (stdout and stderr captured); every tool gets a time bound.
inline CmdResult RunCmd(const std::string &cmd) {
    // The output is read to its end before pclose, so the child never blocks on a full pipe while
    // this side waits for it. The status is the exit code, or -1 when popen fails or the shell
    // dies by a signal; timeout itself exits with 124 when the 60 seconds run out.
    CmdResult r;
    std::string full = "timeout 60 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Quotes a path for RunCmd's shell so that spaces survive; s must not hold a single quote itself.
inline std::string Q(const std::string &s) { return "'" + s + "'"; }

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

// Goes through the binary writer, so line ends reach the file unchanged.
inline void WriteText(const std::string &path, const std::string &text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Sample c (0 = red, 1 = green, 2 = blue for colour; 0 for gray) of picture pixel (x, y),
// as a value of the image's sample depth.
inline uint32_t Sample(const IL_IMAGE_OBJECT *img, uint32_t x, uint32_t y, int c) {
    // IL_Row takes the picture row, so the callers need not care how the rows are stored; the
    // channel order is undone here, where red of a BGR pixel is byte 2.
    const uint8_t *r = IL_Row(img, y);
    const bool bgr = img->flags & IL_FLAG_BGR;
    switch (img->block->type) {
    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
    case IL_TYPE_BW: return (r[x / 8] >> (7 - x % 8)) & 1;
    case IL_TYPE_GRAY4:
    case IL_TYPE_PAL4: return (x % 2 == 0) ? r[x / 2] >> 4 : r[x / 2] & 15;
    case IL_TYPE_GRAY8:
    // For palette types the sample is the palette index, not a colour.
    case IL_TYPE_PAL8: return r[x];
    case IL_TYPE_RGB24: return r[3 * x + (bgr ? 2 - c : c)];
    case IL_TYPE_GRAY16: return r[2 * x] | r[2 * x + 1] << 8;
    case IL_TYPE_RGB48: {
        int k = bgr ? 2 - c : c;
        // Samples are stored low byte first: x = 2, c = 1 in RGB order reads bytes 14 and 15.
        return r[6 * x + 2 * k] | r[6 * x + 2 * k + 1] << 8;
    }
    default: return 0;
    }
}

inline int Channels(const IL_IMAGE_OBJECT *img) {
    int t = (int)img->block->type;
    return (t == IL_TYPE_RGB24 || t == IL_TYPE_RGB48) ? 3 : 1;
}

// Same type, size and picture samples, whatever the row and channel order of each.
inline bool SamePicture(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    // A null image equals nothing, not even another null. Resolution, flags and palette entries
    // take no part in the comparison.
    if (!a || !b || a->block->type != b->block->type || a->block->width != b->block->width ||
        a->block->height != b->block->height)
        return false;
    for (uint32_t y = 0; y < a->block->height; ++y)
        for (uint32_t x = 0; x < a->block->width; ++x)
            for (int c = 0; c < Channels(a); ++c)
                if (Sample(a, x, y, c) != Sample(b, x, y, c)) return false;
    return true;
}

// Mean absolute sample difference (lossy formats).
inline double MeanDiff(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    // Walks the size and channels of a, so b must have the same type and at least that size, and
    // neither may be null.
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = 0; y < a->block->height; ++y)
        for (uint32_t x = 0; x < a->block->width; ++x)
            for (int c = 0; c < Channels(a); ++c, ++n)
                sum += std::abs((int)Sample(a, x, y, c) - (int)Sample(b, x, y, c));
    // The samples are cast to int before the subtraction because unsigned values would wrap: 3 - 5
    // must count as 2. An image without pixels gives 0.
    return n ? sum / n : 0;
}

// A test image: pattern pixels (smooth for lossy formats), a palette for palette types.
inline ImagePtr MakeImage(int type, uint32_t w, uint32_t h, uint32_t flags = 0, uint32_t dpi = 300,
                          bool smooth = false) {
    IL_RGBQUAD pal[256];
    // The casts wrap at 256, which scatters the colours: entry 100 is (44, 155, 188).
    for (int i = 0; i < 256; ++i) pal[i] = IL_RGBQUAD{(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 7), 0};
    const IL_RGBQUAD *p = (type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8 || type == IL_TYPE_BW) ? pal : nullptr;
    if (type == IL_TYPE_BW) p = nullptr;
    ImagePtr img(IL_CreateImage(type, p, w, 0, h, dpi, dpi, flags, 0));
    if (!img) return img;
    if (!smooth) {
        FillPattern(img.get(), 3);
        return img;
    }
    // The smooth branch knows two layouts, one byte a pixel for GRAY8 and three for anything else,
    // so ask for it with GRAY8 or RGB24 only.
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        for (uint32_t x = 0; x < w; ++x) {
            if (type == IL_TYPE_GRAY8) {
                r[x] = (uint8_t)((x * 255) / (w ? w : 1));
            } else {
                // One ramp across, one down and a diagonal one of half the range. With w = 100 the
                // first runs from 0 to 252.
                r[3 * x] = (uint8_t)((x * 255) / w);
                r[3 * x + 1] = (uint8_t)((y * 255) / h);
                r[3 * x + 2] = (uint8_t)(((x + y) * 127) / (w + h));
            }
        }
    }
    return img;
}

inline ImagePtr ReadImage(const std::string &path, int format, uint32_t page = 1, uint32_t flags = 0,
                          int *code = nullptr) {
    IL_IMAGE img = nullptr;
    // The reader gets a local copy of the format, so what it writes there does not reach the
    // caller.
    int f = format;
    int r = IL_ReadImage(&img, path.c_str(), &f, page, flags, 0, nullptr, nullptr);
    if (code) *code = r;
    // Any non-zero result gives a null image; tests that care why pass `code`.
    return ImagePtr(r == 0 ? img : nullptr);
}

// Registers once for the whole test program (format modules and mask).
class RegisteredEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        IL_VERSION v = {1, 112, {0, 0, 0, 0}};
        ASSERT_EQ(IL_Register(&v), 0);
    }
    void TearDown() override { IL_Unregister(); }
};

// Host record for a module's read that counts the images the module asks it for.
inline int g_host_created = 0;
inline IL_IMAGE CountingCreate(int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t stride, uint32_t height,
                               uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag) {
    // Counted before the call, so a request that fails counts too. Nothing here sets the counter
    // back; a test does that itself or compares with the value before.
    ++g_host_created;
    return IL_CreateImage(type, palette, width, stride, height, xdpi, ydpi, flags, tag);
}
inline const IL_HOST kCountingHost = {CountingCreate, IL_DestroyImage};

// Minimal little-endian TIFF of one page in one strip: an independent source of exact directory layouts.
// Entries are (tag, LONG or SHORT values); width, length, rows per strip and the strip fields are added.
// `claimed` overrides the strip byte count when non-zero.
struct TiffEntry {
    uint16_t tag;
    bool is_long;
    std::vector<uint32_t> values;
};
// Layout: 8-byte header, directory, values too long for their entry, strip. Offsets must be known
// before anything is written, so sizes are added up first. With no extra entries the directory
// takes 2 + 5 * 12 + 4 = 66 bytes and the strip starts at 74. The caller must not pass any of the
// five tags added here.
inline std::vector<uint8_t> MakeTiff(uint32_t w, uint32_t h, std::vector<TiffEntry> entries,
                                     const std::vector<uint8_t> &strip, uint32_t claimed = 0) {
    entries.push_back({256, true, {w}});
    entries.push_back({257, true, {h}});
    // The strip offset is a placeholder until the sizes are known. One LONG always fits in its
    // entry, so filling it in later moves nothing.
    entries.push_back({273, true, {0}});
    entries.push_back({278, true, {h}});
    entries.push_back({279, true, {claimed ? claimed : (uint32_t)strip.size()}});
    // TIFF wants directory entries in ascending tag order.
    std::sort(entries.begin(), entries.end(), [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
    const uint32_t ifd_size = 2 + 12 * (uint32_t)entries.size() + 4;
    uint32_t extra = 0;
    for (const auto &e : entries) {
        const uint32_t bytes = (uint32_t)e.values.size() * (e.is_long ? 4 : 2);
        // Three SHORTs take 6 bytes and go outside the directory; two fit in the entry. Every list
        // has an even length, so the offsets stay even, as TIFF requires.
        if (bytes > 4) extra += bytes;
    }
    for (auto &e : entries)
        if (e.tag == 273) e.values = {8 + ifd_size + extra};
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [](std::vector<uint8_t> &v, uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back((uint8_t)(x >> (8 * i)));
    };
    std::vector<uint8_t> values;
    put(out, (uint32_t)entries.size(), 2);
    for (const auto &e : entries) {
        const int unit = e.is_long ? 4 : 2;
        put(out, e.tag, 2);
        put(out, e.is_long ? 4 : 3, 2);
        put(out, (uint32_t)e.values.size(), 4);
        std::vector<uint8_t> raw;
        for (uint32_t x : e.values) put(raw, x, unit);
        if (raw.size() <= 4) {
            // Short values sit in the entry's first bytes, with zeros after them.
            raw.resize(4, 0);
            out.insert(out.end(), raw.begin(), raw.end());
        } else {
            // The offset is taken before the bytes are appended, so it points at where this list
            // begins.
            put(out, 8 + ifd_size + (uint32_t)values.size(), 4);
            values.insert(values.end(), raw.begin(), raw.end());
        }
    }
    // A next-directory offset of zero ends the page chain.
    put(out, 0, 4);
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

// Minimal PNG writer (stored zlib blocks): an independent source of exact chunk layouts.
inline uint32_t Crc(const std::string &s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
        c ^= ch;
        // The mask is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch. Crc("IEND") is 0xAE426082.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
inline std::string Be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
// The length counts the data alone, while the checksum covers type and data.
inline std::string Chunk(const std::string &type, const std::string &data) {
    return Be32((uint32_t)data.size()) + type + data + Be32(Crc(type + data));
}
// zlib stream of stored blocks, then Adler-32.
inline std::string ZlibStored(const std::string &raw) {
    std::string z = "\x78\x01";
    // A stored block's length has 16 bits, hence the step. The i == 0 test lets empty input still
    // produce its one final block.
    for (size_t i = 0; i < raw.size() || i == 0; i += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - i);
        bool last = i + n >= raw.size();
        // 70000 bytes give two blocks: 00 FF FF 00 00 before 65535 bytes, then 01 71 11 8E EE
        // before the other 4465. The last two header bytes are the length's complement, which
        // decoders check.
        z += (char)(last ? 1 : 0);
        z += (char)(n & 0xFF);
        z += (char)(n >> 8);
        z += (char)(~n & 0xFF);
        z += (char)((~n >> 8) & 0xFF);
        z += raw.substr(i, n);
        if (last) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    return z + Be32(b << 16 | a);
}
// raw_rows must already hold a filter byte before each row, so a 2 x 2 8-bit gray picture takes 6
// bytes. extra_chunks are finished Chunk strings and land before IDAT, where a palette has to be.
inline std::string MakePng(uint32_t w, uint32_t h, int depth, int color, const std::string &raw_rows,
                           const std::string &extra_chunks = "") {
    std::string ihdr = Be32(w) + Be32(h) + (char)depth + (char)color + '\0' + '\0' + '\0';
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + extra_chunks + Chunk("IDAT", ZlibStored(raw_rows)) +
           Chunk("IEND", "");
}
inline std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
