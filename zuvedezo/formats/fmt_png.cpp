/* PNG module over libpng. Every libpng error returns through one
 * setjmp/longjmp path per call; warnings are dropped.
 *
 *   IL_PNG_GetInterface, IL_PNG_ProbeFile, IL_PNG_GetInfo, IL_PNG_Read,
 *   IL_PNG_Write, IL_PNG_Remove, IL_PNG_WriteEx, IL_PNG_ReadEx
 */
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "formats/fmt_common.h"

using namespace ilfmt;

namespace {

// The entries are matched to the members of IL_FORMAT_OPS by position, so their order must follow
// that struct. The two Ex entries are present although both only refuse the call.
const IL_FORMAT_OPS kOps = {IL_PNG_ProbeFile, IL_PNG_GetInfo, IL_PNG_Read,   IL_PNG_Write,
                            IL_PNG_Remove,    IL_PNG_WriteEx, IL_PNG_ReadEx};

// libpng requires that an error handler never returns. This one jumps to the setjmp of the running
// call, so each function that uses libpng must set its jump point before the first call that can
// fail.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

/* Opens and checks the signature: 0, -3 or -4. */
int open_checked(const char *path, FILE **out) {
    *out = nullptr;
    if (!path || !is_regular_file(path)) return -3;
    FILE *f = std::fopen(path, "rb");
    if (!f) return -3;
    png_byte sig[8];
    // A file shorter than eight bytes gives -3, like one that cannot be opened; only eight bytes
    // that do not match give -4. On success the file stays positioned behind the signature, which
    // decode tells libpng through png_set_sig_bytes.
    if (std::fread(sig, 1, 8, f) != 8) {
        std::fclose(f);
        return -3;
    }
    if (png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(f);
        return -4;
    }
    *out = f;
    return 0;
}

// Describes the picture as it will be delivered, after the transformations, except for
// file_pixel_bits and interlaced, which describe the stored data and serve rows_fit_file. The
// resolution stays 0 when the file has no pHYs chunk.
struct Decoded {
    int type = -1;
    uint32_t width = 0, height = 0, row_bytes = 0, dpi_x = 0, dpi_y = 0;
    int passes = 1;
    int file_pixel_bits = 0;
    bool interlaced = false;
    IL_RGBQUAD palette[256] = {};
};

/* Reads the header chunks and sets the transformations; call inside setjmp. */
int setup(png_structp png, png_infop info, uint32_t flags, Decoded *d) {
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, color, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
    const int channels = png_get_channels(png, info);
    const int pixel_bits = depth * channels;
    // Two-bit gray has no matching image type and grows to 8 bits, while 1 and 4 bits stay packed.
    // Likewise palettes of 1 or 2 bits become RGB on the next line, and those of 4 or 8 bits keep
    // their indexes unless transparency expands them.
    if (color == PNG_COLOR_TYPE_GRAY && depth == 2) png_set_expand_gray_1_2_4_to_8(png);
    if (color == PNG_COLOR_TYPE_PALETTE && depth < 4) png_set_palette_to_rgb(png);
    // libpng swaps only rows that end as RGB, whichever road (palette or transparency expansion) led there.
    if (flags & IL_FLAG_BGR) png_set_bgr(png);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (trns) png_set_tRNS_to_alpha(png);
    const bool has_alpha = (color & PNG_COLOR_MASK_ALPHA) || trns;
    // Pixels of 32 bits, that is 8-bit RGBA (8 x 4) or 16-bit gray with alpha (16 x 2), are not
    // blended: their alpha is merely dropped below. All other transparent pictures are composed
    // over a background.
    if (has_alpha && pixel_bits != 32) {
        png_color_16p file_bg = nullptr;
        if (png_get_bKGD(png, info, &file_bg) && file_bg) {
            // The bKGD color is given in the file's own terms, such as a palette index or a
            // low-depth gray, so libpng is told to expand it (the 1). The white made below is
            // already at output depth and is passed with 0.
            png_set_background(png, file_bg, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
        } else {
            png_color_16 white = {};
            // Transparency expansion raises depths below 8 to 8, so white is 255 even for a 1-bit
            // file; only 16-bit files need 65535.
            const int out_depth = depth == 16 ? 16 : 8;
            const uint16_t max = out_depth == 16 ? 65535 : 255;
            white.red = white.green = white.blue = white.gray = max;
            white.index = 0;
            png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
    }
    if (color & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    // PNG stores 16-bit samples with the high byte first; the swap delivers them low byte first.
    if (depth == 16) png_set_swap(png);
    d->passes = png_set_interlace_handling(png);
    // All transformations must be requested before this call. After it the getters describe the
    // converted rows, which is why the type below is chosen from fresh values and not from the
    // header's depth and color.
    png_read_update_info(png, info);

    const int oc = png_get_color_type(png, info);
    const int od = png_get_bit_depth(png, info);
    const int och = png_get_channels(png, info);
    d->type = -1;
    if (oc == PNG_COLOR_TYPE_RGB && och == 3) d->type = od == 8 ? IL_TYPE_RGB24 : od == 16 ? IL_TYPE_RGB48 : -1;
    else if (oc == PNG_COLOR_TYPE_PALETTE && och == 1) d->type = od == 4 ? IL_TYPE_PAL4 : od == 8 ? IL_TYPE_PAL8 : -1;
    else if (oc == PNG_COLOR_TYPE_GRAY && och == 1)
        d->type = od == 1 ? IL_TYPE_BW : od == 4 ? IL_TYPE_GRAY4 : od == 8 ? IL_TYPE_GRAY8 : od == 16 ? IL_TYPE_GRAY16 : -1;
    if (d->type < 0) return -4;
    if (oc == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (png_get_PLTE(png, info, &pal, &n) && pal) {
            // Entries that the PLTE chunk does not supply stay zero, and surplus ones are ignored:
            // a 4-bit picture takes at most 16.
            int limit = d->type == IL_TYPE_PAL4 ? 16 : 256;
            for (int i = 0; i < n && i < limit; ++i) d->palette[i] = IL_RGBQUAD{pal[i].blue, pal[i].green, pal[i].red, 0};
        }
    }
    d->width = w;
    d->height = h;
    d->file_pixel_bits = pixel_bits;
    d->interlaced = interlace != PNG_INTERLACE_NONE;
    // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, (20 + 7) / 8 = 3 bytes. The
    // product is formed in 64 bits so that a wide row cannot overflow it.
    d->row_bytes = (uint32_t)(((uint64_t)od * och * w + 7) / 8);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &rx, &ry, &unit)) {
        d->dpi_x = ppm_to_dpi(rx);
        d->dpi_y = ppm_to_dpi(ry);
    }
    return 0;
}

/* Deflate codes at most 258 bytes in 2 bits: the image data of a PNG file decompress to at most 1032
 * times their size. A header that claims more filtered rows than the whole file could give is refused. */
constexpr uint64_t kMaxDeflateRatio = 1032;

// For example, a plain 8-bit gray picture of 1000 x 1000 has (1000 + 1) * 1000 = 1001000 raw
// bytes, so a file under 970 bytes is refused.
bool rows_fit_file(const Decoded &d, uint64_t file_size) {
    // Filtered rows of a plain file: one filter byte and the packed pixels; an interlaced file holds at least the pixels.
    const uint64_t packed = ((uint64_t)d.file_pixel_bits * d.width + 7) / 8;
    // Interlacing splits the rows into passes with their own filter bytes and padding. Rounding
    // down and leaving the filter bytes out keeps this a lower bound, so no complete file is
    // turned away.
    const uint64_t raw = d.interlaced ? (uint64_t)d.file_pixel_bits * d.width / 8 * d.height : (packed + 1) * d.height;
    return raw <= file_size * kMaxDeflateRatio;
}

/* One routine for header information and read. */
int decode(const char *path, IL_IMAGE_INFO *info_out, IL_IMAGE *out, const IL_HOST *host, uint32_t flags,
           uint32_t tag, IL_PROGRESS_CALLBACK progress_cb, void *user) {
    FILE *f = nullptr;
    int r = open_checked(path, &f);
    if (r != 0) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
        std::fclose(f);
        return -3;
    }
    // Locals that change after setjmp are volatile or live in memory reached through pointers.
    IL_IMAGE volatile img = nullptr;
    volatile int result = 0;
    Decoded d;
    // Any libpng error from here on lands in this block. img is set only while this function owns
    // the picture, so a half-read one is released exactly once and *out is never written.
    if (setjmp(png_jmpbuf(png))) {
        if (img) host_release(host, img);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return -3;
    }
    // This lifts libpng's default limits on width and height; size_ok and rows_fit_file judge the
    // dimensions instead, before the picture is created.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, 64u << 20);
    // Chunks the reader never uses are skipped unread: oversized ones cannot cost time or memory.
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0tIME\0hIST";
    // The list holds eight names of five bytes each, the terminating zero included, and the count
    // must change with it. Chunks that setup asks for (PLTE, tRNS, bKGD, pHYs) must stay off it.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 8);
    png_init_io(png, f);
    png_set_sig_bytes(png, 8);
    result = setup(png, info, flags, &d);
    if (result == 0 && info_out) {
        // The kind and row size are those a read would deliver: a 2-bit palette file is reported
        // as RGB24.
        info_out->kind = d.type;
        info_out->width = (int32_t)d.width;
        info_out->row_size = (int32_t)d.row_bytes;
        info_out->height = (int32_t)d.height;
        info_out->xdpi = (int32_t)d.dpi_x;
        info_out->ydpi = (int32_t)d.dpi_y;
    }
    if (result == 0 && out) {
        struct stat st;
        if (!size_ok(d.type, d.width, d.height, flags)) {
            result = -32767;
        } else if (::fstat(fileno(f), &st) != 0 || !rows_fit_file(d, (uint64_t)st.st_size)) {
            result = -3;  // short file: its rows cannot all be there
        } else {
            const bool paletted = d.type == IL_TYPE_PAL4 || d.type == IL_TYPE_PAL8;
            img = host_create(host, d.type, paletted ? d.palette : nullptr, d.width, d.height, d.dpi_x, d.dpi_y, flags, tag);
            if (!img) result = -32767;
        }
        if (img) {
            IL_IMAGE im = img;
            const uint32_t stride = im->block->stride;
            // libpng writes row_bytes bytes into each row, so a shorter stride would let it run
            // past the row. The error jumps to the block above, which releases the picture.
            if (stride < d.row_bytes) png_error(png, "row size");
            // An interlaced file takes seven passes over the same rows, each adding its pixels to
            // those already there, so the rows must not be cleared in between. Progress starts
            // again from row 1 with each pass.
            for (int pass = 0; pass < d.passes && result == 0; ++pass) {
                for (uint32_t y = 0; y < d.height; ++y) {
                    png_read_row(png, row(im, y), nullptr);
                    if (!progress(progress_cb, (int)d.height, (int)y + 1, user)) {
                        result = 1;
                        break;
                    }
                }
            }
            if (result == 0) {
                // Reading the end of the file can still fail and jump, so the picture is handed
                // over only afterwards.
                png_read_end(png, nullptr);
                *out = im;
            } else {
                host_release(host, im);
            }
            img = nullptr;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return result;
}

}  // namespace

IL_API const IL_FORMAT_OPS *IL_PNG_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps) {
    if (!version_ok(major, minor)) return nullptr;
    // What is filled in here is also what IL_PNG_Write checks an image's type against. A newly
    // writable type needs its own case in the switch there, or it would be written as 8-bit RGB.
    fill_caps(caps, {0, 3, 4, 6}, 1, true);
    return &kOps;
}

// Looks at the signature alone, so a damaged PNG file still matches. On failure *match is left as
// it was.
IL_API int IL_PNG_ProbeFile(const char *path, int32_t *match) {
    FILE *f = nullptr;
    int r = open_checked(path, &f);
    if (r != 0) return r;
    std::fclose(f);
    if (match) *match = 1;
    return 0;
}

IL_API int IL_PNG_GetInfo(const char *path, uint32_t, IL_IMAGE_INFO *info) {
    if (!info) return -32765;
    // Without an output image, decode stops after the header chunks and reads no pixels.
    return decode(path, info, nullptr, nullptr, 0, 0, nullptr, nullptr);
}

IL_API int IL_PNG_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t, uint32_t flags, uint32_t tag,
                       IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!out) return -32765;
    return decode(path, nullptr, out, host, flags, tag, progress_cb, user);
}

IL_API int IL_PNG_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress_cb,
                        void *user) {
    IL_FORMAT_CAPS caps;
    IL_PNG_GetInterface(1, 1, &caps);
    if (!path || !image || !image->block || !caps_writable(caps, (int)image->block->type)) return -32765;
    const IL_IMAGE_BLOCK *b = image->block;
    if (b->width == 0 || b->height == 0 || b->width > 0x7FFFFFFF || b->height > 0x7FFFFFFF) return -32765;
    FILE *f = std::fopen(path, "wb");
    if (!f) return -3;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        std::fclose(f);
        // The file was already created or truncated by fopen, so every failure from here on
        // removes it.
        std::remove(path);
        return -1;
    }
    volatile int result = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::remove(path);
        return -3;
    }
    png_init_io(png, f);
    int color = PNG_COLOR_TYPE_GRAY, depth = 8;
    switch (b->type) {
    case IL_TYPE_BW: depth = 1; break;
    case IL_TYPE_GRAY8: break;
    case IL_TYPE_PAL8: color = PNG_COLOR_TYPE_PALETTE; break;
    default: color = PNG_COLOR_TYPE_RGB; break;
    }
    png_set_IHDR(png, info, b->width, b->height, depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (color == PNG_COLOR_TYPE_PALETTE) {
        png_color pal[256];
        for (int i = 0; i < 256; ++i) pal[i] = png_color{b->palette[i].red, b->palette[i].green, b->palette[i].blue};
        png_set_PLTE(png, info, pal, 256);
    }
    png_set_pHYs(png, info, (png_uint_32)dpi_to_ppm(b->xres), (png_uint_32)dpi_to_ppm(b->yres), PNG_RESOLUTION_METER);
    // Writes the header chunks, so the palette and resolution have to be set before it.
    png_write_info(png, info);
    // libpng swaps the bytes in its own copy of the row, leaving the caller's image unchanged.
    if (color == PNG_COLOR_TYPE_RGB && (image->flags & IL_FLAG_BGR)) png_set_bgr(png);
    for (uint32_t y = 0; y < b->height; ++y) {
        png_write_row(png, row(image, y));
        if (!progress(progress_cb, (int)b->height, (int)y + 1, user)) {
            result = 1;
            break;
        }
    }
    if (result == 0) png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at the close, so a full disk can first show here. A
    // cancelled write keeps its result 1 even if the close fails.
    bool close_ok = std::fclose(f) == 0;
    if (result == 0 && !close_ok) result = -3;
    if (result != 0) {
        std::remove(path);
        return result;
    }
    if (options) options[0] = 1;
    return 0;
}

IL_API int IL_PNG_Remove(const char *path) { return path && std::remove(path) == 0 ? 0 : -3; }
IL_API int IL_PNG_WriteEx(const IL_SAVE_PARAM *) { return -32766; }
IL_API int IL_PNG_ReadEx(const void *) { return -32766; }
