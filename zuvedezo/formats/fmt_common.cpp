/* Shared helpers of the format modules: size checks, host-record creation,
 * channel swaps, resolution rounding, capability records, temporary files. */
#include "simd/cpu.h"
#include "formats/fmt_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ilfmt {

// Gives the format modules their common ground: size limits, image creation, channel swaps, unit
// conversion and file handling. A size passes from stride_for through size_ok to host_create, so
// nothing is allocated before the limit is checked. The 24-bit swaps pick the widest routine the
// processor supports, and each routine passes its leftover pixels to a narrower one. For saves,
// make_temp_beside creates the file that copy_file_bytes can fill and copy_mode adjusts. The only
// changing state shared between calls is the atomic counter for temporary names.
uint64_t stride_for(int type, uint64_t width, uint32_t flags) {
    int bits = IL_BitsPerPixel(type);
    if (bits == 0 || width == 0 || width > 0xFFFFFFFFull) return 0;
    uint64_t s = (bits * width + 7) / 8;
    if (flags & IL_FLAG_PAD4) s = (s + 3) & ~3ull;
    return s > 0xFFFFFFFFull ? 0 : s;
}

bool size_ok(int type, int64_t width, int64_t height, uint32_t flags) {
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    // Padding is forced on so the limit holds whichever stride the image ends up with. A 24-bit
    // row of 5 pixels counts as 16 bytes, not 15.
    uint64_t s = stride_for(type, (uint64_t)width, flags | IL_FLAG_PAD4);
    if (s == 0) return false;
    // s <= 2^32 and height < 2^31: the product fits in 64 bits.
    return s * (uint64_t)height <= kMaxPixelBytes;
}

IL_IMAGE host_create(const IL_HOST *host, int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t height,
                     uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag) {
    if (!size_ok(type, width, height, flags)) return nullptr;
    // A missing record or create entry falls back to the library's own functions.
    if (!host || !host->create) host = default_host();
    return host->create(type, palette, width, 0, height, xdpi, ydpi, flags, tag);
}

// Pass the same host that host_create was given, so the image returns to the side that made it.
void host_release(const IL_HOST *host, IL_IMAGE image) {
    if (!host || !host->release) host = default_host();
    host->release(image);
}

const IL_HOST *default_host() {
    static const IL_HOST h = {IL_CreateImage, IL_DestroyImage};
    return &h;
}

namespace {

void swap_rb24_plain(uint8_t *p, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, p += 3) {
        uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

// Also in place (dst == src).
void copy_swap_rb24_plain(uint8_t *dst, const uint8_t *src, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, dst += 3, src += 3) {
        // All three bytes are read before any is stored; in place, the first store would otherwise
        // destroy the byte meant for dst[2].
        const uint8_t r = src[0], g = src[1], b = src[2];
        dst[0] = b;
        dst[1] = g;
        dst[2] = r;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per 16-byte load; the 16th byte goes back unchanged and is the
// first byte of the next step. Each step loads before the store that overlaps
// it, so the rows may be the same (in place) without stalls.
__attribute__((target("ssse3"))) void copy_swap_rb24_ssse3(uint8_t *dst, const uint8_t *src, uint32_t count) {
    // Reverses each group of three bytes; index 15 maps to itself because that byte belongs to the
    // next pixel.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const size_t n = size_t(count) * 3;
    size_t i = 0;
    if (n >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        // The look-ahead load reaches byte i + 30, hence the bound of 31. With 16 pixels (48
        // bytes), steps run at 0 and 15, the store after the loop handles 30 to 44, and the last
        // pixel goes to the plain routine.
        for (; i + 31 <= n; i += 15) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 15));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_shuffle_epi8(v, order));
            v = next;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_shuffle_epi8(v, order));
        i += 15;
    }
    copy_swap_rb24_plain(dst + i, src + i, uint32_t((n - i) / 3));
}

// 96 bytes a step as two 48-byte groups, one a lane: each 16 bytes of a group
// gathered from the input 16 bytes at the same place and their neighbours
// (out[j] = in[j + 2], in[j], in[j - 2] for j % 3 = 0, 1, 2). A step loads all
// it needs before it stores, so the rows may be the same (in place).
__attribute__((target("avx2"))) void copy_swap_rb24_avx2(uint8_t *dst, const uint8_t *src, uint32_t count) {
#define QVX_LANES(...) _mm256_broadcastsi128_si256(_mm_setr_epi8(__VA_ARGS__))
    // A mask index of -1 yields a zero byte, so shuffles of neighbouring blocks can be joined with
    // OR. Output byte 15, for instance, needs input byte 17, which is byte 1 of the second block
    // and comes from b0.
    const __m256i a0 = QVX_LANES(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
    const __m256i b0 = QVX_LANES(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1);
    const __m256i a1 = QVX_LANES(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i b1 = QVX_LANES(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15);
    const __m256i c1 = QVX_LANES(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1);
    const __m256i b2 = QVX_LANES(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i c2 = QVX_LANES(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
#undef QVX_LANES
    const size_t n = size_t(count) * 3;
    auto at = [](const uint8_t *p) { return reinterpret_cast<const __m128i *>(p); };
    auto to = [](uint8_t *p) { return reinterpret_cast<__m128i *>(p); };
    size_t i = 0;
    for (; i + 96 <= n; i += 96) {
        // The byte shuffle cannot cross 128-bit lanes, so the upper lane holds the group 48 bytes
        // further on and both lanes use the same masks.
        const __m256i a = _mm256_loadu2_m128i(at(src + i + 48), at(src + i));
        const __m256i b = _mm256_loadu2_m128i(at(src + i + 64), at(src + i + 16));
        const __m256i c = _mm256_loadu2_m128i(at(src + i + 80), at(src + i + 32));
        const __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(a, a0), _mm256_shuffle_epi8(b, b0));
        const __m256i o1 = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, a1), _mm256_shuffle_epi8(b, b1)),
                                           _mm256_shuffle_epi8(c, c1));
        const __m256i o2 = _mm256_or_si256(_mm256_shuffle_epi8(b, b2), _mm256_shuffle_epi8(c, c2));
        _mm256_storeu2_m128i(to(dst + i + 48), to(dst + i), o0);
        _mm256_storeu2_m128i(to(dst + i + 64), to(dst + i + 16), o1);
        _mm256_storeu2_m128i(to(dst + i + 80), to(dst + i + 32), o2);
    }
    // At most 31 pixels remain, starting on a pixel boundary because 96 is a multiple of 3.
    copy_swap_rb24_ssse3(dst + i, src + i, uint32_t((n - i) / 3));
}

#endif

}  // namespace

void swap_rb24(uint8_t *p, uint32_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx2()) return copy_swap_rb24_avx2(p, p, count);
    if (zsimd::HaveSsse3()) return copy_swap_rb24_ssse3(p, p, count);
#endif
    swap_rb24_plain(p, count);
}

// Moves bytes in pairs, so each 16-bit sample keeps its own byte order.
void swap_rb48(uint8_t *p, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, p += 6) {
        uint8_t t0 = p[0], t1 = p[1];
        p[0] = p[4];
        p[1] = p[5];
        p[4] = t0;
        p[5] = t1;
    }
}

void copy_swap_rb24(uint8_t *dst, const uint8_t *src, uint32_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx2()) return copy_swap_rb24_avx2(dst, src, count);
    if (zsimd::HaveSsse3()) return copy_swap_rb24_ssse3(dst, src, count);
#endif
    copy_swap_rb24_plain(dst, src, count);
}

void invert(uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)~p[i];
}

uint32_t ppm_to_dpi(int64_t ppm) {
    if (ppm <= 0) return 0;
    // One inch is 0.0254 metres, and the added half rounds to nearest: 11811 gives 299.9994 + 0.5,
    // cut to 300.
    double v = ppm * 2.54 / 100.0 + 0.5;
    // Converting a double beyond the range of uint32_t is undefined, so large values are capped
    // first.
    return v >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)v;
}

void fill_caps(IL_FORMAT_CAPS *caps, std::initializer_list<int> types, uint32_t pages, bool option_value) {
    if (!caps) return;
    std::memset(caps, 0, sizeof *caps);
    // Type codes index the words directly, which is how caps_writable looks them up.
    for (int t : types) caps->words[t] = 1;
    caps->words[IL_CAPS_PAGES] = pages;
    caps->words[IL_CAPS_OPTION] = option_value ? 1 : 0;
}

// Follows symbolic links, so a link whose target is missing counts as absent.
bool file_exists(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

bool is_regular_file(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Only the name is returned: the file exists, empty and closed, and the caller must rename or
// remove it.
std::string make_temp_beside(const std::string &target) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.%08x.tmp", (int)getpid(), counter++, (unsigned)rd());
        // Staying in the target's folder keeps both names on one file system, which rename
        // requires.
        std::string name = target + suffix;
        // 0666 so the finished file gets the permissions the umask gives any new file.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a name collision is worth another try; an error such as a missing folder would
        // simply repeat.
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

bool copy_file_bytes(const char *src, const char *dst) {
    int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // Without O_CREAT a missing destination is an error, and a symbolic link in its place is
    // refused.
    int out = ::open(dst, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // A write may take only part of the buffer, so the loop continues from the first unwritten
        // byte.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(out) != 0) ok = false;
    return ok;
}

void copy_mode(const char *src, const char *dst) {
    struct stat st;
    // The mask keeps the set-id and sticky bits along with the permissions. If src cannot be
    // examined, dst keeps its mode.
    if (::stat(src, &st) == 0) ::chmod(dst, st.st_mode & 07777);
}

}  // namespace ilfmt
