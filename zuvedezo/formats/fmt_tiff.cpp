/* TIFF module over libtiff: any page of a stripped file, single- and
 * multi-page writing. libtiff's messages go to per-file handlers that
 * keep quiet; nothing is printed.
 *
 *   IL_TIFF_GetInterface, IL_TIFF_ProbeFile, IL_TIFF_GetInfo, IL_TIFF_Read,
 *   IL_TIFF_Write, IL_TIFF_WriteEx, IL_TIFF_Remove, IL_TIFF_ReadEx
 */
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/fmt_common.h"

using namespace ilfmt;

namespace {

const IL_FORMAT_OPS kOps = {IL_TIFF_ProbeFile, IL_TIFF_GetInfo, IL_TIFF_Read,   IL_TIFF_Write,
                            IL_TIFF_Remove,    IL_TIFF_WriteEx, IL_TIFF_ReadEx};

int quiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF *t) const {
        if (t) TIFFClose(t);
    }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

/* Opens with silent handlers and a bound on libtiff's own allocations. */
TIFF *open_tiff(const char *path, const char *mode) {
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, (tmsize_t)256 << 20);
    TIFF *t = TIFFOpenExt(path, mode, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

struct PageInfo {
    int type = -1;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1, photometric = 0, compression = 1;
    uint32_t xdpi = 0, ydpi = 0;
    IL_RGBQUAD palette[256] = {};
};

uint32_t res_to_dpi(uint16_t unit, float res) {
    if (!(res > 0)) return 0;
    double v = unit == RESUNIT_CENTIMETER ? res * 2.54 + 0.5 : res;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)v;
}

/* Selects the page and reads its fields: 0, -4 or -5. */
int load_page(TIFF *t, uint32_t page, PageInfo *p) {
    if (page == 0) page = 1;
    if (page > 65535 || !TIFFSetDirectory(t, (tdir_t)(page - 1))) return -5;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t)) return -4;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p->width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p->height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p->bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p->samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p->compression);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p->photometric)) return -4;
    uint16_t unit = RESUNIT_INCH;
    float xr = 0, yr = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
    p->xdpi = res_to_dpi(unit, xr);
    p->ydpi = res_to_dpi(unit, yr);

    const uint16_t ph = p->photometric, b = p->bits;
    switch (ph) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        p->type = b == 1 ? IL_TYPE_BW : b == 4 ? IL_TYPE_GRAY4 : b == 8 ? IL_TYPE_GRAY8 : b == 16 ? IL_TYPE_GRAY16 : -1;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        p->type = b == 8 ? IL_TYPE_RGB24 : b == 16 ? IL_TYPE_RGB48 : -1;
        if (p->type >= 0 && (p->compression == COMPRESSION_OJPEG || p->compression == COMPRESSION_JPEG))
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        break;
    case PHOTOMETRIC_PALETTE: {
        p->type = b == 4 ? IL_TYPE_PAL4 : b == 8 ? IL_TYPE_PAL8 : -1;
        uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
        if (p->type >= 0) {
            if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &bl) || !r || !g || !bl) return -4;
            int n = b == 4 ? 16 : 256;
            for (int i = 0; i < n; ++i)
                p->palette[i] = IL_RGBQUAD{(uint8_t)(bl[i] >> 8), (uint8_t)(g[i] >> 8), (uint8_t)(r[i] >> 8), 0};
        }
        break;
    }
    default: p->type = -1;
    }
    if (p->type < 0 || p->width == 0 || p->height == 0) return -4;
    return 0;
}

enum Want { kProbe, kInfo, kRead };

int decode(Want want, const char *path, uint32_t page, int32_t *probe, IL_IMAGE_INFO *info, IL_IMAGE *out,
           const IL_HOST *host, uint32_t flags, uint32_t tag, IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!path || !is_regular_file(path)) return -3;
    {
        FILE *f = std::fopen(path, "rb");
        if (!f) return -3;
        std::fclose(f);
    }
    Tiff t(open_tiff(path, "r"));
    if (!t) return -2;
    if (want == kProbe) {
        int32_t pages = (int32_t)TIFFNumberOfDirectories(t.get());
        TIFFSetDirectory(t.get(), 0);
        uint16_t comp = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &comp);
        if (probe) {
            probe[0] = pages;
            probe[1] = comp != COMPRESSION_NONE ? -1 : 0;
        }
        return 0;
    }
    PageInfo p;
    int r = load_page(t.get(), page, &p);
    if (r != 0) return r;
    const uint64_t scanline = (uint64_t)TIFFScanlineSize64(t.get());
    if (want == kInfo) {
        info->kind = p.type;
        info->width = (int32_t)std::min<uint32_t>(p.width, 0x7FFFFFFF);
        info->row_size = (int32_t)std::min<uint64_t>(((uint64_t)p.width * p.samples * p.bits + 7) / 8, 0x7FFFFFFF);
        info->height = (int32_t)std::min<uint32_t>(p.height, 0x7FFFFFFF);
        info->xdpi = (int32_t)p.xdpi;
        info->ydpi = (int32_t)p.ydpi;
        return 0;
    }
    if (!size_ok(p.type, p.width, p.height, flags)) return -32767;
    uint32_t rps = p.height;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > p.height) rps = p.height;
    const uint64_t strip_size = (uint64_t)TIFFStripSize64(t.get());
    const bool paletted = p.type == IL_TYPE_PAL4 || p.type == IL_TYPE_PAL8;
    IL_IMAGE img = host_create(host, p.type, paletted ? p.palette : nullptr, p.width, p.height, p.xdpi, p.ydpi, flags, tag);
    if (!img) return -32767;
    IL_IMAGE_BLOCK *blk = img->block;
    if (scanline == 0 || blk->stride < scanline || strip_size < scanline * rps) {
        host_release(host, img);
        return -2;
    }
    // Not zero-filled: a hostile strip size must not cost a pass over memory before the read fails.
    std::unique_ptr<uint8_t, decltype(&std::free)> buf(static_cast<uint8_t *>(std::malloc(strip_size ? strip_size : 1)),
                                                        &std::free);
    if (!buf) {
        host_release(host, img);
        return -32767;
    }
    const uint32_t strips = TIFFNumberOfStrips(t.get());
    uint32_t y = 0;
    // Rows are filled in picture order, top row first; stored order is fixed afterwards.
    for (uint32_t s = 0; s < strips && y < p.height; ++s) {
        if (!progress(progress_cb, (int)p.height, (int)y, user)) {
            host_release(host, img);
            return 1;
        }
        uint32_t n = std::min(rps, p.height - y);
        const tmsize_t need = (tmsize_t)(scanline * n);
        const tmsize_t got = TIFFReadEncodedStrip(t.get(), s, buf.get(), need);
        if (got < 0) {
            host_release(host, img);
            return -3;
        }
        // A strip that decodes short leaves zeros, never stale memory, in the page.
        if (got < need) std::memset(buf.get() + got, 0, (size_t)(need - got));
        for (uint32_t i = 0; i < n; ++i, ++y)
            std::memcpy(blk->rows + (size_t)y * blk->stride, buf.get() + (size_t)i * scanline, scanline);
    }
    if (y < p.height) {
        host_release(host, img);
        return -3;
    }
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
    if (p.photometric == PHOTOMETRIC_MINISWHITE) invert(blk->rows, (size_t)blk->stride * blk->height);
    *out = img;
    return 0;
}

struct WriteArgs {
    const char *path;
    uint32_t *options;
    IL_IMAGE image;
    IL_PROGRESS_CALLBACK progress;
    void *user;
    uint32_t rows_per_strip;  // 0: the library's default
};

int encode(const WriteArgs &a) {
    IL_FORMAT_CAPS caps;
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
        Tiff existing(open_tiff(a.path, "r"));
        if (!existing) return -3;
        page = 1 + TIFFNumberOfDirectories(existing.get());
    }
    Tiff t(open_tiff(a.path, append && has_pages ? "a" : "w"));
    if (!t) return -3;
    opts[0] = page;
    auto fail = [&](int code) {
        t.reset();
        if (page == 1) std::remove(a.path);
        return code;
    };

    const int type = (int)b->type;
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
        TIFFSetField(tp, TIFFTAG_PAGENUMBER, (uint16_t)page, (uint16_t)page);
        TIFFSetField(tp, TIFFTAG_PAGENAME, name);
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t r[256], g[256], bl[256];
        int n = bits == 4 ? 16 : 256;
        for (int i = 0; i < n; ++i) {
            r[i] = (uint16_t)(b->palette[i].red * 257);
            g[i] = (uint16_t)(b->palette[i].green * 257);
            bl[i] = (uint16_t)(b->palette[i].blue * 257);
        }
        TIFFSetField(tp, TIFFTAG_COLORMAP, r, g, bl);
    }
    TIFFSetField(tp, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_JPEG) {
        if (type == IL_TYPE_RGB24) photometric = PHOTOMETRIC_YCBCR;
        TIFFSetField(tp, TIFFTAG_JPEGQUALITY, (int)(opts[1] & 0xFFFF));
    }
    TIFFSetField(tp, TIFFTAG_PHOTOMETRIC, photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tp, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tp, TIFFTAG_ROWSPERSTRIP, a.rows_per_strip ? a.rows_per_strip : TIFFDefaultStripSize(tp, 0));

    const tmsize_t scanline = TIFFScanlineSize(tp);
    const size_t row_bytes = ((size_t)bits * samples * b->width + 7) / 8;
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
    if (!TIFFWriteDirectory(tp)) return fail(-3);
    t.reset();
    return 0;
}

}  // namespace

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
