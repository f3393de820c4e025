/* TIFF module over libtiff: any page of a stripped file, single- and
 * multi-page writing. libtiff's messages go to per-file handlers that
 * keep quiet; nothing is printed.
 *
 *   IL_TIFF_GetInterface, IL_TIFF_ProbeFile, IL_TIFF_GetInfo, IL_TIFF_Read,
 *   IL_TIFF_Write, IL_TIFF_WriteEx, IL_TIFF_Remove, IL_TIFF_ReadEx
 */
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "formats/fmt_common.h"

using namespace ilfmt;

namespace {

// Reads and writes TIFF pages through libtiff. Probing, page information and reading all run
// through decode, which opens the file with a ReadWatch attached, lets load_page choose and check
// the page, and stops as soon as the wanted result is there. Pixels are first laid down top row
// first as the file has them; row order, channel order and polarity are then corrected in place.
// Both write entry points run through encode, which sets the tags in the order libtiff needs and
// writes a page row by row. The watch has to outlive the handle that reports to it.
const IL_FORMAT_OPS kOps = {IL_TIFF_ProbeFile, IL_TIFF_GetInfo, IL_TIFF_Read,   IL_TIFF_Write,
                            IL_TIFF_Remove,    IL_TIFF_WriteEx, IL_TIFF_ReadEx};

// Returning 1 tells libtiff that the message has been dealt with, so its global handlers are not
// called afterwards.
int quiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

/* What libtiff said while the pixels were decoded. Some decoders (the fax ones, JPEG) fill rows past the end
 * of their data and only warn: such rows are damage, as is any error during the read. */
struct ReadWatch {
    // Off while the file is opened and its directory parsed, so complaints about odd tags do not
    // count as damage to the pixels.
    bool reading = false;
    // Stays set once raised; decode looks at it after each strip or row, because the call itself
    // may have reported success.
    bool damaged = false;
};

// The first error during the pixel phase is enough to give up the read, even where the decoder
// carries on.
int watch_error(TIFF *, void *user, const char *, const char *, va_list) {
    auto *w = static_cast<ReadWatch *>(user);
    if (w && w->reading) w->damaged = true;
    return 1;
}

// A warning counts only by its wording, so the message has to be formatted first: the telling word
// may sit in an argument rather than in the format. Other warnings leave the read valid.
int watch_warning(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
    auto *w = static_cast<ReadWatch *>(user);
    if (!w || !w->reading) return 1;
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // "Premature EOF" of the fax decoders, "premature end" of libjpeg inside the JPEG codec.
    if (::strcasestr(text, "premature")) w->damaged = true;
    return 1;
}

// Closing a file opened for writing also flushes it, so encode resets the handle before it deletes
// or hands back the file.
struct TiffCloser {
    void operator()(TIFF *t) const {
        if (t) TIFFClose(t);
    }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

/* Opens with silent handlers and a bound on libtiff's own allocations. */
TIFF *open_tiff(const char *path, const char *mode, ReadWatch *watch = nullptr) {
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    // The watch pointer is stored in the handle and comes back as the handlers' user argument;
    // with no watch the quiet handler gets null and ignores it.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, watch ? watch_error : quiet, watch);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, watch ? watch_warning : quiet, watch);
    // The bound is 256 MiB (268435456 bytes) for a single allocation, not for their sum.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, (tmsize_t)256 << 20);
    TIFF *t = TIFFOpenExt(path, mode, opts);
    // The handle has taken over the settings by now, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(opts);
    return t;
}

// The defaults matter: a field whose tag is absent keeps them, so a page without a width stays at
// 0 and load_page refuses it. The palette is filled for palette pages alone.
struct PageInfo {
    int type = -1;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1, photometric = 0, compression = 1;
    uint32_t xdpi = 0, ydpi = 0;
    IL_RGBQUAD palette[256] = {};
};

uint32_t res_to_dpi(uint16_t unit, float res) {
    // Written as a negated comparison so that NaN gives 0 as well as zero and negative values.
    if (!(res > 0)) return 0;
    // Centimetre values are rounded, others are truncated: 118.11 per cm gives 299.9994 + 0.5 and
    // so 300, while 299.9 per inch gives 299. The clamp below is needed because converting a
    // larger double to uint32_t is undefined.
    double v = unit == RESUNIT_CENTIMETER ? res * 2.54 + 0.5 : res;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)v;
}

/* Photometric as written in the current directory, or -1. libtiff quietly reports a palette page without a
 * colour map as gray or RGB; the entry itself tells. */
int stored_photometric(TIFF *t) {
    // Reads go through pread, which leaves the descriptor's file position alone, so libtiff's own
    // reading is not disturbed.
    const int fd = TIFFFileno(t);
    const bool big = TIFFIsBigTIFF(t) != 0, msb = TIFFIsBigEndian(t) != 0;
    // Puts n bytes together in the file's byte order, whatever the machine's: 00 03 in a
    // big-endian file and 03 00 in a little-endian one both give 3.
    auto num = [msb](const uint8_t *p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= (uint64_t)p[msb ? n - 1 - i : i] << (8 * i);
        return v;
    };
    // This is the directory last selected, so the page must be set before the call.
    uint64_t at = TIFFCurrentDirOffset(t);
    uint8_t head[8];
    // A classic directory has a 2-byte count and 12-byte entries, BigTIFF an 8-byte count and
    // 20-byte entries.
    const int count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12;
    if (fd < 0 || ::pread(fd, head, (size_t)count_bytes, (off_t)at) != count_bytes) return -1;
    // The count comes from the file; the cap keeps the buffer to at most 4096 * 20 = 81920 bytes.
    const uint64_t count = std::min<uint64_t>(num(head, count_bytes), 4096);
    std::vector<uint8_t> entries((size_t)(count * entry_bytes));
    if (::pread(fd, entries.data(), entries.size(), (off_t)(at + count_bytes)) != (ssize_t)entries.size()) return -1;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t *e = entries.data() + i * entry_bytes;
        if (num(e, 2) != TIFFTAG_PHOTOMETRIC) continue;
        const uint64_t kind = num(e + 2, 2);
        // A single SHORT or LONG sits in the entry's value field itself, at its start in both byte
        // orders, so no offset has to be followed.
        const uint8_t *value = e + (big ? 12 : 8);
        if (kind == TIFF_SHORT) return (int)num(value, 2);
        // Capped so that a large LONG cannot turn negative as an int and be mistaken for the -1 of
        // a missing entry.
        if (kind == TIFF_LONG) return (int)std::min<uint64_t>(num(value, 4), 0xFFFF);
        return -1;
    }
    // With no entry found, load_page's test for a palette fails and libtiff's own answer stands.
    return -1;
}

/* Selects the page, reads its fields and checks that the reader handles their combination: 0, -4 or -5.
 * Header information and read share this check, so both agree on every page. */
int load_page(TIFF *t, uint32_t page, PageInfo *p) {
    // Pages count from 1 and 0 also means the first; libtiff's directories count from 0, so page 3
    // is directory 2.
    if (page == 0) page = 1;
    if (page > 65535 || !TIFFSetDirectory(t, (tdir_t)(page - 1))) return -5;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // The decode loops expect whole rows with interleaved samples, which neither separate planes
    // nor tiles provide.
    if (planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t)) return -4;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p->width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p->height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p->bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p->samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p->compression);
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sample_format);
    // There is no default for this tag: without it the meaning of the samples is unknown and the
    // page is refused.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p->photometric)) return -4;
    uint16_t unit = RESUNIT_INCH;
    float xr = 0, yr = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
    p->xdpi = res_to_dpi(unit, xr);
    p->ydpi = res_to_dpi(unit, yr);

    // Only unsigned integer samples, exactly the samples of the photometric (no extra ones) are read.
    if (sample_format != SAMPLEFORMAT_UINT) return -4;
    const uint16_t ph = p->photometric, b = p->bits;
    const bool jpeg = p->compression == COMPRESSION_JPEG;
    p->type = -1;
    switch (ph) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        // Leaving the switch with type still -1 is how an unsupported combination is reported; the
        // check at the end turns it into -4.
        if (p->samples != 1 || stored_photometric(t) == PHOTOMETRIC_PALETTE) break;
        p->type = b == 1 ? IL_TYPE_BW : b == 4 ? IL_TYPE_GRAY4 : b == 8 ? IL_TYPE_GRAY8 : b == 16 ? IL_TYPE_GRAY16 : -1;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
        if (p->samples != 3 || (ph == PHOTOMETRIC_RGB && stored_photometric(t) == PHOTOMETRIC_PALETTE)) break;
        // YCbCr is read only where libtiff turns it into RGB: JPEG compression, 8 bits.
        if (ph == PHOTOMETRIC_YCBCR && (!jpeg || b != 8)) break;
        p->type = b == 8 ? IL_TYPE_RGB24 : b == 16 ? IL_TYPE_RGB48 : -1;
        // With this mode the JPEG codec delivers full RGB rows even from subsampled YCbCr. It
        // changes libtiff's scanline size, so it has to be set before decode asks for that size.
        if (p->type >= 0 && jpeg && !TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) p->type = -1;
        break;
    case PHOTOMETRIC_PALETTE: {
        if (p->samples != 1) break;
        p->type = b == 4 ? IL_TYPE_PAL4 : b == 8 ? IL_TYPE_PAL8 : -1;
        uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
        if (p->type >= 0) {
            if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &bl) || !r || !g || !bl) return -4;
            int n = b == 4 ? 16 : 256;
            // Colour map entries have 16 bits and the high byte is kept: 0x8080 becomes 0x80. This
            // undoes the factor 257 that encode applies.
            for (int i = 0; i < n; ++i)
                p->palette[i] = IL_RGBQUAD{(uint8_t)(bl[i] >> 8), (uint8_t)(g[i] >> 8), (uint8_t)(r[i] >> 8), 0};
        }
        break;
    }
    default: break;  // CMYK, CIE Lab, the log forms: their samples are not colour the reader can store
    }
    if (p->type < 0 || p->width == 0 || p->height == 0) return -4;
    return 0;
}

// How far decode goes: kProbe ends before a page is checked, kInfo after the check and before any
// pixels, kRead at a finished image.
enum Want { kProbe, kInfo, kRead };

/* Decoded rows of a compressed page, kept in blocks as they arrive, so that memory follows the data
 * actually decoded rather than the size the header claims. */
class RowStore {
  public:
    // A chunk holds about 4 MiB but at least one row: rows of 3000 bytes give 4194304 / 3000 =
    // 1398 per chunk. The row size must not be 0, which decode rules out beforehand.
    explicit RowStore(size_t row_bytes)
        : row_bytes_(row_bytes), rows_per_chunk_(std::max<size_t>(1, (4u << 20) / row_bytes)) {}
    // Hands out the next row uninitialised, or null when a new chunk cannot be allocated. Rows
    // handed out earlier keep their address, as a growing vector moves the chunk pointers and not
    // the chunks.
    uint8_t *next() {
        if (used_ % rows_per_chunk_ == 0) chunks_.emplace_back(new (std::nothrow) uint8_t[rows_per_chunk_ * row_bytes_]);
        if (!chunks_.back()) return nullptr;
        return chunks_.back().get() + (used_++ % rows_per_chunk_) * row_bytes_;
    }
    // Valid for rows that next() has already returned. With 1398 rows per chunk, row 1400 is slot
    // 2 of chunk 1.
    const uint8_t *at(size_t y) const { return chunks_[y / rows_per_chunk_].get() + (y % rows_per_chunk_) * row_bytes_; }

  private:
    size_t row_bytes_, rows_per_chunk_, used_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
};

/* A compressed page claiming up to this many times its file's size is decoded straight into the image. */
constexpr uint64_t kDirectRatio = 64;

// Returns 0 on success, 1 when the progress callback stops the read, and a negative code
// otherwise. The callers make sure that info is set for kInfo and out for kRead; *out is assigned
// at the very end, so a failed read leaves it untouched.
int decode(Want want, const char *path, uint32_t page, int32_t *probe, IL_IMAGE_INFO *info, IL_IMAGE *out,
           const IL_HOST *host, uint32_t flags, uint32_t tag, IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!path || !is_regular_file(path)) return -3;
    {
        // A trial open tells a file that cannot be opened (-3) from one that libtiff does not
        // accept (-2).
        FILE *f = std::fopen(path, "rb");
        if (!f) return -3;
        std::fclose(f);
    }
    // Declared before the handle so that it is destroyed after it: closing may still call the
    // handlers.
    ReadWatch watch;
    Tiff t(open_tiff(path, "r", &watch));
    if (!t) return -2;
    if (want == kProbe) {
        int32_t pages = (int32_t)TIFFNumberOfDirectories(t.get());
        TIFFSetDirectory(t.get(), 0);
        uint16_t comp = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &comp);
        if (probe) {
            probe[0] = pages;
            // The second value describes the first page: -1 when it is compressed, 0 when it is
            // not.
            probe[1] = comp != COMPRESSION_NONE ? -1 : 0;
        }
        return 0;
    }
    PageInfo p;
    int r = load_page(t.get(), page, &p);
    if (r != 0) return r;
    // Taken after load_page, since the JPEG colour mode set there can change it.
    const uint64_t scanline = (uint64_t)TIFFScanlineSize64(t.get());
    if (want == kInfo) {
        info->kind = p.type;
        info->width = (int32_t)std::min<uint32_t>(p.width, 0x7FFFFFFF);
        // Bytes of a row without padding, rounded up: 10 pixels of 1 bit give (10 + 7) / 8 = 2.
        // The values here are clamped to what the signed fields can hold.
        info->row_size = (int32_t)std::min<uint64_t>(((uint64_t)p.width * p.samples * p.bits + 7) / 8, 0x7FFFFFFF);
        info->height = (int32_t)std::min<uint32_t>(p.height, 0x7FFFFFFF);
        info->xdpi = (int32_t)p.xdpi;
        info->ydpi = (int32_t)p.ydpi;
        return 0;
    }
    if (!size_ok(p.type, p.width, p.height, flags)) return -32767;
    uint32_t rps = p.height;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &rps);
    // A single-strip page may carry a huge value here: 4294967295 on a page of 1000 rows becomes
    // 1000. It also keeps the modulo below from dividing by 0.
    if (rps == 0 || rps > p.height) rps = p.height;
    const uint64_t strip_size = (uint64_t)TIFFStripSize64(t.get());
    // Both copy paths rest on this check: an image row must hold a full scanline, and the strip
    // buffer of strip_size bytes must hold rps scanlines.
    if (scanline == 0 || stride_for(p.type, p.width, flags) < scanline || strip_size < scanline * rps) return -2;
    struct stat st;
    if (::fstat(TIFFFileno(t.get()), &st) != 0) return -3;
    const uint64_t file_size = (uint64_t)st.st_size;
    const uint64_t claimed = scanline * p.height;
    const bool raw = p.compression == COMPRESSION_NONE;
    // Uncompressed strips hold the rows as they are: a file shorter than them is refused before allocating.
    if (raw && claimed > file_size) return -3;
    const bool paletted = p.type == IL_TYPE_PAL4 || p.type == IL_TYPE_PAL8;
    auto create = [&] {
        return host_create(host, p.type, paletted ? p.palette : nullptr, p.width, p.height, p.xdpi, p.ydpi, flags, tag);
    };
    IL_IMAGE img = nullptr;
    std::unique_ptr<RowStore> store;
    // A 1 MiB file may claim up to 64 MiB and still get its image at once; beyond that the rows
    // have to decode before the image is made.
    if (raw || claimed <= file_size * kDirectRatio) {
        img = create();
        if (!img) return -32767;
    } else {
        store.reset(new (std::nothrow) RowStore((size_t)scanline));
        if (!store) return -32767;
    }
    // Gives back the image if there is one yet; while rows go to the store there is none and the
    // store frees itself.
    auto fail = [&](int code) {
        if (img) host_release(host, img);
        return code;
    };
    // Rows are filled in picture order, top row first; stored order is fixed afterwards.
    watch.reading = true;
    if (raw) {
        // Not zero-filled: a hostile strip size must not cost a pass over memory before the read fails.
        std::unique_ptr<uint8_t, decltype(&std::free)> buf(static_cast<uint8_t *>(std::malloc(strip_size ? strip_size : 1)),
                                                            &std::free);
        if (!buf) return fail(-32767);
        const uint32_t strips = TIFFNumberOfStrips(t.get());
        uint32_t y = 0;
        for (uint32_t s = 0; s < strips && y < p.height; ++s) {
            // Called before each strip with the rows finished so far; a false return cancels the
            // read with code 1.
            if (!progress(progress_cb, (int)p.height, (int)y, user)) return fail(1);
            // The last strip may be short: 1000 rows in strips of 300 are read as 300, 300, 300
            // and 100.
            uint32_t n = std::min(rps, p.height - y);
            const tmsize_t need = (tmsize_t)(scanline * n);
            const tmsize_t got = TIFFReadEncodedStrip(t.get(), s, buf.get(), need);
            if (got < 0 || watch.damaged) return fail(-3);
            // A strip that decodes short leaves zeros, never stale memory, in the page.
            if (got < need) std::memset(buf.get() + got, 0, (size_t)(need - got));
            // The strip is packed by scanline and the image by stride, so rows are copied one by
            // one and the image's row padding is not touched.
            for (uint32_t i = 0; i < n; ++i, ++y)
                std::memcpy(img->block->rows + (size_t)y * img->block->stride, buf.get() + (size_t)i * scanline, scanline);
        }
        // The directory may list fewer strips than the height needs; such a page is refused rather
        // than returned with rows missing.
        if (y < p.height) return fail(-3);
    } else {
        // Compressed strips are decoded a row at a time: no strip-sized buffer is made from the header.
        for (uint32_t y = 0; y < p.height; ++y) {
            // Reported at the first row of each strip, so both branches call back equally often.
            if (y % rps == 0 && !progress(progress_cb, (int)p.height, (int)y, user)) return fail(1);
            uint8_t *dst = img ? img->block->rows + (size_t)y * img->block->stride : store->next();
            if (!dst) return fail(-32767);
            // The flag is needed beside the return value: a decoder that fills in lost rows warns
            // and still returns success.
            if (TIFFReadScanline(t.get(), dst, y, 0) < 0 || watch.damaged) return fail(-3);
        }
        if (store) {
            // Nothing has been allocated through the host up to here, so a failure can return
            // directly.
            img = create();
            if (!img) return -32767;
            for (uint32_t y = 0; y < p.height; ++y)
                std::memcpy(img->block->rows + (size_t)y * img->block->stride, store->at(y), (size_t)scanline);
            store.reset();
        }
    }
    IL_IMAGE_BLOCK *blk = img->block;
    // The flags of the created image decide, not those asked for. Rows are swapped from both ends
    // inwards, so of 5 rows 0 and 4, then 1 and 3 change places and row 2 stays. The height is at
    // least 1, so the subtraction cannot wrap.
    if (img->flags & IL_FLAG_BOTTOMUP) {
        std::vector<uint8_t> tmp(blk->stride);
        for (uint32_t a = 0, b = blk->height - 1; a < b; ++a, --b) {
            uint8_t *ra = blk->rows + (size_t)a * blk->stride, *rb = blk->rows + (size_t)b * blk->stride;
            std::memcpy(tmp.data(), ra, blk->stride);
            std::memcpy(ra, rb, blk->stride);
            std::memcpy(rb, tmp.data(), blk->stride);
        }
    }
    if (img->flags & IL_FLAG_BGR) {
        for (uint32_t r2 = 0; r2 < blk->height; ++r2) {
            uint8_t *rp = blk->rows + (size_t)r2 * blk->stride;
            if (p.type == IL_TYPE_RGB24) swap_rb24(rp, blk->width);
            if (p.type == IL_TYPE_RGB48) swap_rb48(rp, blk->width);
        }
    }
    // Zero means white in such a page and black in the image, for gray as well as for black and
    // white. The whole block is turned over in one go, padding included.
    if (p.photometric == PHOTOMETRIC_MINISWHITE) invert(blk->rows, (size_t)blk->stride * blk->height);
    *out = img;
    return 0;
}

struct WriteArgs {
    const char *path;
    // Element 0 asks for appending when it is not 0 and receives the number of the page written;
    // element 1 selects compression and, for JPEG, the quality.
    uint32_t *options;
    IL_IMAGE image;
    IL_PROGRESS_CALLBACK progress;
    void *user;
    uint32_t rows_per_strip;  // 0: the library's default
};

// Adds a page to the file or starts a new one. Returns 0, 1 when the progress callback cancels, or
// a negative code. The source image is not changed, since each row is worked on in a copy.
int encode(const WriteArgs &a) {
    IL_FORMAT_CAPS caps;
    // The types accepted are read from the same table that callers are given, so the two cannot
    // drift apart.
    IL_TIFF_GetInterface(1, 1, &caps);
    if (!a.path || !a.image || !a.image->block || !caps_writable(caps, (int)a.image->block->type)) return -32765;
    const IL_IMAGE_BLOCK *b = a.image->block;
    if (b->width == 0 || b->height == 0) return -32765;
    uint32_t local_opts[2] = {0, 0xFFFFFFFFu};
    uint32_t *opts = a.options ? a.options : local_opts;
    const bool append = opts[0] != 0;

    // An empty file (the savers' fresh temporary file) counts as no file: the page starts it.
    struct stat st;
    const bool has_pages = ::stat(a.path, &st) == 0 && st.st_size > 0;
    uint32_t page = 1;
    if (append && has_pages) {
        // Opened only to count: a file of 3 pages makes this page 4. The handle closes at the end
        // of the block, before the file is opened again for appending.
        Tiff existing(open_tiff(a.path, "r"));
        if (!existing) return -3;
        page = 1 + TIFFNumberOfDirectories(existing.get());
    }
    Tiff t(open_tiff(a.path, append && has_pages ? "a" : "w"));
    if (!t) return -3;
    opts[0] = page;
    // The handle is closed before the file is removed. A file begun by this call goes away, while
    // one that already had pages is kept.
    auto fail = [&](int code) {
        t.reset();
        if (page == 1) std::remove(a.path);
        return code;
    };

    const int type = (int)b->type;
    // These defaults describe uncompressed 8-bit gray; each case below changes what differs from
    // them.
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, samples = 1, bits = 8, compression = COMPRESSION_NONE;
    const bool value = option_is_value(opts[1]);
    switch (type) {
    case IL_TYPE_BW:
        photometric = PHOTOMETRIC_MINISWHITE;
        bits = 1;
        if (value) compression = COMPRESSION_CCITTFAX4;
        break;
    case IL_TYPE_GRAY4: bits = 4; break;
    case IL_TYPE_PAL4:
        photometric = PHOTOMETRIC_PALETTE;
        bits = 4;
        break;
    case IL_TYPE_GRAY8:
        if (value) compression = COMPRESSION_JPEG;
        break;
    case IL_TYPE_PAL8:
        photometric = PHOTOMETRIC_PALETTE;
        if (value) compression = COMPRESSION_PACKBITS;
        break;
    case IL_TYPE_RGB24:
        photometric = PHOTOMETRIC_RGB;
        samples = 3;
        if (value) compression = COMPRESSION_JPEG;
        break;
    case IL_TYPE_GRAY16: bits = 16; break;
    case IL_TYPE_RGB48:
        photometric = PHOTOMETRIC_RGB;
        samples = 3;
        bits = 16;
        break;
    }
    TIFF *tp = t.get();
    TIFFSetField(tp, TIFFTAG_IMAGEWIDTH, b->width);
    TIFFSetField(tp, TIFFTAG_IMAGELENGTH, b->height);
    TIFFSetField(tp, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tp, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tp, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tp, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tp, TIFFTAG_XRESOLUTION, (float)b->xres);
    TIFFSetField(tp, TIFFTAG_YRESOLUTION, (float)b->yres);
    if (page == 1) {
        TIFFSetField(tp, TIFFTAG_SUBFILETYPE, 0);
    } else {
        char name[32];
        std::snprintf(name, sizeof name, "Page %u", page);
        TIFFSetField(tp, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Numbers and names count from 1 here, so the fourth page is called "Page 4".
        TIFFSetField(tp, TIFFTAG_PAGENUMBER, (uint16_t)page, (uint16_t)page);
        TIFFSetField(tp, TIFFTAG_PAGENAME, name);
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t r[256], g[256], bl[256];
        // libtiff takes the number of colour map entries from the bits per sample, so that tag
        // must already be set.
        int n = bits == 4 ? 16 : 256;
        for (int i = 0; i < n; ++i) {
            // Spreads 8 bits over 16 so that both ends are met: 255 * 257 = 65535 and 128 * 257 =
            // 0x8080.
            r[i] = (uint16_t)(b->palette[i].red * 257);
            g[i] = (uint16_t)(b->palette[i].green * 257);
            bl[i] = (uint16_t)(b->palette[i].blue * 257);
        }
        TIFFSetField(tp, TIFFTAG_COLORMAP, r, g, bl);
    }
    // The JPEG quality and colour mode exist as settings only once this codec is selected, so
    // compression comes before them.
    TIFFSetField(tp, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_JPEG) {
        if (type == IL_TYPE_RGB24) photometric = PHOTOMETRIC_YCBCR;
        // The quality is the low 16 bits of the option.
        TIFFSetField(tp, TIFFTAG_JPEGQUALITY, (int)(opts[1] & 0xFFFF));
    }
    TIFFSetField(tp, TIFFTAG_PHOTOMETRIC, photometric);
    // The codec then takes RGB rows and does the conversion to YCbCr itself.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tp, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // The default is worked out from the row size, so it has to follow the tags for width, samples
    // and bits.
    TIFFSetField(tp, TIFFTAG_ROWSPERSTRIP, a.rows_per_strip ? a.rows_per_strip : TIFFDefaultStripSize(tp, 0));

    const tmsize_t scanline = TIFFScanlineSize(tp);
    const size_t row_bytes = ((size_t)bits * samples * b->width + 7) / 8;
    // Keeps the copy below within both the scanline buffer and the source row.
    if (scanline <= 0 || (size_t)scanline < row_bytes || b->stride < row_bytes) return fail(-3);
    std::vector<uint8_t> buf((size_t)scanline, 0);
    const bool bgr = (a.image->flags & IL_FLAG_BGR) && (type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48);
    for (uint32_t y = 0; y < b->height; ++y) {
        // libtiff may change the buffer it is given: always hand it a copy.
        std::memcpy(buf.data(), row(a.image, y), row_bytes);
        if (type == IL_TYPE_BW) invert(buf.data(), row_bytes);
        if (bgr && type == IL_TYPE_RGB24) swap_rb24(buf.data(), b->width);
        if (bgr && type == IL_TYPE_RGB48) swap_rb48(buf.data(), b->width);
        if (TIFFWriteScanline(tp, buf.data(), y, 0) < 0) return fail(-3);
        if (!progress(a.progress, (int)b->height, (int)y + 1, a.user)) return fail(1);
    }
    // Writes the remaining data and the directory. Failures must be caught here, because TIFFClose
    // returns nothing.
    if (!TIFFWriteDirectory(tp)) return fail(-3);
    t.reset();
    return 0;
}

}  // namespace

// An unsupported version gives null and leaves caps as it was.
IL_API const IL_FORMAT_OPS *IL_TIFF_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps) {
    if (!version_ok(major, minor)) return nullptr;
    fill_caps(caps, {0, 1, 2, 3, 4, 6, 7, 8}, 0xFFFFFFFFu, true);
    return &kOps;
}

IL_API int IL_TIFF_ProbeFile(const char *path, int32_t *result) {
    return decode(kProbe, path, 1, result, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr);
}

IL_API int IL_TIFF_GetInfo(const char *path, uint32_t page, IL_IMAGE_INFO *info) {
    if (!info) return -32765;
    return decode(kInfo, path, page, nullptr, info, nullptr, nullptr, 0, 0, nullptr, nullptr);
}

IL_API int IL_TIFF_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t page, uint32_t flags,
                        uint32_t tag, IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!out) return -32765;
    return decode(kRead, path, page, nullptr, nullptr, out, host, flags, tag, progress_cb, user);
}

IL_API int IL_TIFF_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress_cb,
                         void *user) {
    return encode(WriteArgs{path, options, image, progress_cb, user, 0});
}

// Unlike IL_TIFF_Write, this call insists on options. A strip setting of a kind other than 2 is
// ignored and the default strip height used.
IL_API int IL_TIFF_WriteEx(const IL_SAVE_PARAM *param) {
    if (!param || !param->image || !param->options) return -32765;
    if (param->size < IL_SAVE_PARAM_SIZE) return -32766;
    uint32_t rps = 0;
    if (param->strip && param->strip->kind == 2) {
        if (param->strip->rows_per_strip == 0) return -32765;
        rps = param->strip->rows_per_strip;
    }
    return encode(WriteArgs{param->path, param->options, param->image, param->progress,
                            (void *)(uintptr_t)param->user, rps});
}

IL_API int IL_TIFF_Remove(const char *path) { return path && std::remove(path) == 0 ? 0 : -3; }
IL_API int IL_TIFF_ReadEx(const void *) { return -32766; }
