/* Request validation and the small utilities every binding uses: sized
 * blocks, per-engine option rules, the recognition request table, the result
 * allocator, file-list splitting, widening of bilevel images, UTF-8 and
 * 32-bit text. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ocr_internal.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

// Tests the half-open range from `from` up to, not including, `to`; an empty range passes.
bool AllZero(const void *p, size_t from, size_t to) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = from; i < to; ++i)
        if (b[i]) return false;
    return true;
}

// Copying the bytes out avoids alignment and aliasing trouble at arbitrary offsets. The caller
// must keep `off` plus the size of T inside the record.
template <class T>
T Field(const void *rec, size_t off) {
    T v;
    memcpy(&v, static_cast<const char *>(rec) + off, sizeof v);
    return v;
}

}  // namespace

// Bytes past what both `known` and `dst` cover must be zero, else 6 and nothing is copied. With 40
// known bytes and a 48-byte block, bytes 40 to 47 are tested and 40 are copied. A shorter block
// leaves the tail of `dst` as it was, so clear it beforehand.
int CopyOptionsBlock(void *dst, size_t dstSize, const void *block, size_t blockSize, size_t known) {
    size_t n = known < dstSize ? known : dstSize;
    if (n < blockSize && !AllZero(block, n, blockSize)) return 6;
    memcpy(dst, block, n < blockSize ? n : blockSize);
    return 0;
}

int CheckSizedBlock(void *dst, size_t dstSize, const void *block, int64_t blockSize, bool nullAllowed,
                    int64_t minimum, size_t known, int64_t maximum) {
    if (!dst) return 2;
    if (!block) return nullAllowed ? 0 : 2;
    // Negative sizes must go before the cast to size_t below, which would make them huge.
    if (blockSize < 0 || blockSize < minimum) return 2;
    if (blockSize > maximum) return 6;
    return CopyOptionsBlock(dst, dstSize, block, size_t(blockSize), known);
}

int ReadOptions(const ZEQOCR_OPTIONS *options, size_t known, ZEQOCR_OPTIONS &out) {
    // Cleared first, so absent options, a short block's tail and a refused block all read as
    // zeros.
    memset(&out, 0, sizeof out);
    if (!options) return 0;
    int32_t size;
    // The block states its own size in its first four bytes; the minimum of 5 asks for at least
    // one byte beyond them.
    memcpy(&size, options, sizeof size);
    return CheckSizedBlock(&out, sizeof out, options, size, true, 5, known, kMaxBlock);
}

// Refuses with 6 any non-zero option the engine does not take. Engine numbers are compared whole,
// not as bit masks, and one without a case passes.
int CheckEngineOptions(int engine, const ZEQOCR_OPTIONS &o) {
    switch (engine) {
    case 2:
    case 4: return o.outputKind || o.stringMode || o.jpegQualityValid ? 6 : 0;
    case 8: return o.outputKind ? 6 : 0;
    case 16: return o.stringMode ? 6 : 0;
    case 32: return o.engineOption || o.outputKind || o.stringMode || o.jpegQualityValid || o.fileOutputFlag ? 6 : 0;
    default: return 0;
    }
}

// Fields are read by byte offset, so a change to the record's layout must be carried over here.
// The first failing test decides between 2 and 6, so the order of the tests is part of the result.
int CheckDoOCRRequest(int engine, const ZEQOCR_DOOCR_REQUEST &r, int resultKind) {
    const void *p = &r;
    auto u8 = [&](size_t off) { return Field<uint8_t>(p, off); };
    auto i32 = [&](size_t off) { return Field<int32_t>(p, off); };
    auto u64 = [&](size_t off) { return Field<uint64_t>(p, off); };
    int in = r.inputKind;
    int level = r.level;
    if (engine == 16 || engine == 32) {
        if ((resultKind == 1 && in != 3) || (resultKind == 2 && in != 2)) return 6;
        if (u64(24)) return 6;
        // Level 1 passes only with result kind 2.
        bool levelOk = level == 0 || level == 3 || (resultKind == 2 && level == 1);
        if (!levelOk) return 6;
        if (engine == 16) {
            if (u8(56) || u8(64) || u8(76) || u8(77) || i32(68) || i32(72)) return 6;
            if (i32(80) >= 3) return 6;
        } else {
            if (u8(56) || i32(60) || u8(64) || u8(77)) return 6;
        }
        return 0;
    }
    if (engine == 8 && resultKind == 1) {
        if (i32(60)) return 6;
        if (in == 3) return level == 0 || level == 3 ? 0 : 6;
        if (in != 1) return 6;
        if (level == 0 || level == 1) {
            // With levels 0 and 1 some fields give 2 where others give 6. A non-zero byte at 64
            // gives 2 here, 6 at level 2, and is let through at level 3.
            if (Field<uint64_t>(p, 40)) return 2;
            if (u8(56)) return 6;
            if (u8(64) || i32(68) || i32(72) || u8(76)) return 2;
            return u8(77) ? 6 : 0;
        }
        if (level == 2) return u8(64) || i32(68) || i32(72) || u8(76) || u8(77) ? 6 : 0;
        if (level == 3) return u8(77) ? 6 : 0;
        return 6;
    }
    return 6;
}

int AllocateResult(int kind, ZEQOCR_RESULT **out) {
    // `*out` must be null on entry, so an existing result is never overwritten and lost.
    if (!out || *out) return 2;
    if (kind != 1 && kind != 2) return 6;
    auto *block = static_cast<char *>(calloc(1, 56));
    if (!block) return 3;
    int32_t k = kind;
    // The kind sits in an 8-byte header in front of the pointer handed out. Freeing therefore has
    // to step back 8 bytes to the start of the block; the remaining 48 bytes are the zeroed
    // result.
    memcpy(block, &k, sizeof k);
    *out = reinterpret_cast<ZEQOCR_RESULT *>(block + 8);
    return 0;
}

// Appends to `pieces` without clearing it. Empty pieces between separators are kept and an empty
// one at the end is dropped: "a**b*" split at '*' gives "a", "" and "b". Text without the
// separator is one piece, and empty text gives 2.
int SplitAtChar(const char *text, char sep, std::vector<std::string> &pieces) {
    if (!text) return 2;
    if (!strchr(text, sep)) {
        if (!*text) return 2;
        pieces.emplace_back(text);
        return 0;
    }
    const char *start = text;
    for (const char *p = text;; ++p) {
        if (*p == sep) {
            pieces.emplace_back(start, size_t(p - start));
            start = p + 1;
        } else if (!*p) {
            if (p > start) pieces.emplace_back(start, size_t(p - start));
            return 0;
        }
    }
}

// A '*' takes precedence over commas. Commas split only when no file bears the whole text as its
// name, so an existing "a,b.png" stays one entry.
int SplitFileList(const char *list, std::vector<std::string> &names) {
    if (!list) return 2;
    if (strchr(list, '*')) return SplitAtChar(list, '*', names);
    struct stat st{};
    if (strchr(list, ',') && stat(list, &st) != 0) return SplitAtChar(list, ',', names);
    names.emplace_back(list);
    return 0;
}

int WidenBilevelImage(const ZEQOCR_IMAGEINFO *info, const unsigned char *pixels, ZEQOCR_IMAGEINFO &outInfo,
                      std::vector<unsigned char> &outPixels) {
    if (!info || !pixels || info->bitsPerPixel != 1 || info->width <= 0 || info->height <= 0) return 2;
    outInfo = *info;
    outInfo.bitsPerPixel = 8;
    outInfo.bytesPerLine = RowSize(info->width, 8);
    // Without a positive stride the source rows are taken to have the usual size for one bit per
    // pixel.
    int srcRow = info->bytesPerLine > 0 ? info->bytesPerLine : RowSize(info->width, 1);
    try {
        // Filled with zeros, so the padding after each row's last pixel is defined.
        outPixels.assign(size_t(outInfo.bytesPerLine) * size_t(info->height), 0);
    } catch (const std::bad_alloc &) {
        return 3;
    }
    for (int y = 0; y < info->height; ++y) {
        const unsigned char *s = pixels + size_t(y) * size_t(srcRow);
        unsigned char *d = outPixels.data() + size_t(y) * size_t(outInfo.bytesPerLine);
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20. A set bit
        // becomes 255.
        for (int x = 0; x < info->width; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    return 0;
}

// Reads up to a zero element; null gives an empty string. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
std::string Utf32ToUtf8(const uint32_t *text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        uint32_t c = *text;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

/* Length of the character at p (1-4), or 0 when it is malformed. */
static int CharLength(const unsigned char *p) {
    int n = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
    // A terminator is not a continuation byte, so a character cut off by the end of the string
    // stops the loop before anything behind it is read.
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

std::u32string Utf8ToUtf32(const char *text) {
    std::u32string out;
    if (!text) return out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        int n = CharLength(p);
        // One malformed character discards everything decoded so far, so the caller gets the same
        // empty string as for empty input.
        if (!n) return std::u32string();
        uint32_t c = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        for (int i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
        out += char32_t(c);
        p += n;
    }
    return out;
}

// Null for null or malformed text. The terminator counts as a one-byte character, so a loop must
// test for the end before stepping.
const char *Utf8Step(const char *text) {
    if (!text) return nullptr;
    int n = CharLength(reinterpret_cast<const unsigned char *>(text));
    return n ? text + n : nullptr;
}

// The copy is a BSTR with its length in bytes, to be released with SysFreeString rather than free
// or delete.
char *CopyText(const char *text, size_t n) { return SysAllocStringByteLen(text, uint32_t(n)); }

// `size` is in bytes and includes the terminator. The cut falls between characters: with size 4,
// an "a" followed by a three-byte character leaves only "a". A null source gives an empty string.
void CopyUtf8Bounded(char *dst, int size, const char *src) {
    if (!dst || size <= 0) return;
    size_t limit = size_t(size) - 1, n = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(src ? src : "");
    while (s[n]) {
        int len = CharLength(s + n);
        if (!len) len = 1; /* a stray byte is kept as it is */
        if (n + size_t(len) > limit) break;
        n += size_t(len);
    }
    memcpy(dst, s, n);
    dst[n] = '\0';
}

int ReplaceFileNamed(const char *path, const std::function<bool(int fd, const char *name)> &write) {
    if (!path || !*path) return 1;
    std::string target = path;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file lies in the target's own directory, because rename replaces a file
    // atomically only within one file system.
    std::string tmp = dir + "/." + base + ".XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return 1;
    // mkstemp creates the file for its owner alone, hence the wider mode. The callback must leave
    // `fd` open, as it is still used and closed here.
    bool ok = write(fd, name.data()) && fchmod(fd, 0644) == 0;
    // Closing can report a late write error, so it comes before the rename, while the old file is
    // still in place.
    if (close(fd) != 0) ok = false;
    if (!ok || rename(name.data(), path) != 0) {
        unlink(name.data());
        return 1;
    }
    return 0;
}

int ReplaceFile(const char *path, const std::function<bool(int fd)> &write) {
    return ReplaceFileNamed(path, [&](int fd, const char *) { return write(fd); });
}

}  // namespace zeqocr
