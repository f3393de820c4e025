/* BMP module: uncompressed bitmaps with the 40-byte information header.
 *
 *   IL_BMP_GetInterface, IL_BMP_ProbeFile, IL_BMP_LoadHeader, IL_BMP_GetInfo,
 *   IL_BMP_Read, IL_BMP_Write, IL_BMP_Remove, IL_BMP_WriteEx, IL_BMP_ReadEx,
 *   IL_IsGrayRamp
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/fmt_common.h"

using namespace ilfmt;

namespace {

// Reads and writes uncompressed BMP files as the module behind the table that IL_BMP_GetInterface
// hands out. Loading runs in layers: IL_BMP_ProbeFile checks the header bytes, IL_BMP_LoadHeader
// adds the palette and the image type, and IL_BMP_GetInfo and IL_BMP_Read both build on that
// result. IL_BMP_Read then opens the file once more to fetch the rows, while IL_BMP_Write composes
// headers, palette and rows itself. No file handle outlives the call that opened it, so the calls
// need no order among themselves.
struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened before its shift, because a byte of 128 or more shifted by 24 would
// overflow a signed int. Assembling from bytes also makes the result independent of the machine's
// byte order.
uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
void wr16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void wr32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

void parse_info(const uint8_t *b, IL_BITMAPINFOHEADER *h) {
    h->biSize = rd32(b);
    h->biWidth = (int32_t)rd32(b + 4);
    h->biHeight = (int32_t)rd32(b + 8);
    h->biPlanes = rd16(b + 12);
    h->biBitCount = rd16(b + 14);
    h->biCompression = rd32(b + 16);
    h->biSizeImage = rd32(b + 20);
    h->biXPelsPerMeter = (int32_t)rd32(b + 24);
    h->biYPelsPerMeter = (int32_t)rd32(b + 28);
    h->biClrUsed = rd32(b + 32);
    h->biClrImportant = rd32(b + 36);
}

/* Reads and checks the 54 header bytes; 0, -3 or -4. */
int read_headers(FILE *f, uint32_t *data_offset, IL_BITMAPINFOHEADER *h) {
    uint8_t b[54];
    if (std::fread(b, 1, sizeof b, f) != sizeof b) return -4;
    // The information header begins at byte 14, so its size sits at 14 and its compression field
    // at 14 + 16 = 30. Other header sizes and compressed files are refused here, which lets later
    // code assume the palette starts at byte 54.
    if (b[0] != 'B' || b[1] != 'M' || rd32(b + 14) != 40 || rd32(b + 30) != 0) return -4;
    if (data_offset) *data_offset = rd32(b + 10);
    if (h) parse_info(b + 14, h);
    return 0;
}

// Negates in 64 bits, since a height of -2147483648 has no positive 32-bit counterpart.
uint64_t abs_height(int32_t h) { return h < 0 ? (uint64_t)(-(int64_t)h) : (uint64_t)h; }

const IL_FORMAT_OPS kOps = {IL_BMP_ProbeFile, IL_BMP_GetInfo, IL_BMP_Read,   IL_BMP_Write,
                            IL_BMP_Remove,    IL_BMP_WriteEx, IL_BMP_ReadEx};

}  // namespace

// Entry i must be exactly (i, i, i); the reserved byte is not compared. A 16-entry palette that
// climbs 0, 17, 34 is therefore no ramp. A null palette passes only when no entries are asked for.
IL_API int IL_IsGrayRamp(const IL_RGBQUAD *palette, int entries) {
    if (!palette) return entries <= 0;
    for (int i = 0; i < entries; ++i)
        if (palette[i].blue != i || palette[i].green != i || palette[i].red != i) return 0;
    return 1;
}

// A refused version returns null and leaves caps untouched. Types 5, 7 and 8 are not writable
// here, so a save has to convert them first.
IL_API const IL_FORMAT_OPS *IL_BMP_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps) {
    if (!version_ok(major, minor)) return nullptr;
    fill_caps(caps, {0, 1, 2, 3, 4, 6}, 1, false);
    return &kOps;
}

IL_API int IL_BMP_ProbeFile(const char *path, int32_t *match) {
    // The file type is checked before opening, because opening a FIFO for reading can block until
    // a writer appears.
    if (!path || !is_regular_file(path)) return -3;
    File f(std::fopen(path, "rb"));
    if (!f) return -3;
    int r = read_headers(f.get(), nullptr, nullptr);
    if (r != 0) return r;
    if (match) *match = 1;
    return 0;
}

// Returns -4 for content this module does not take and -3 when the file cannot be opened or read.
// The three outputs are optional and are filled only after every check has passed.
IL_API int IL_BMP_LoadHeader(const char *path, IL_BITMAPINFOHEADER *header, IL_RGBQUAD *palette, int *type) {
    int32_t match[2] = {0, 0};
    int r = IL_BMP_ProbeFile(path, match);
    if (r != 0) return r;
    File f(std::fopen(path, "rb"));
    if (!f) return -3;
    IL_BITMAPINFOHEADER h;
    uint32_t offset = 0;
    // The probe has already accepted these bytes, so a failure now counts as a read error (-3),
    // not as a foreign format.
    if (read_headers(f.get(), &offset, &h) != 0) return -3;
    IL_RGBQUAD pal[256] = {};
    int t;
    size_t entries = 0;
    switch (h.biBitCount) {
    case 1: entries = 2; t = IL_TYPE_BW; break;
    case 4: entries = 16; t = IL_TYPE_PAL4; break;
    case 8: entries = 256; t = IL_TYPE_PAL8; break;
    case 24: t = IL_TYPE_RGB24; break;
    default: return -4;
    }
    // A file may hold fewer entries than its depth allows (colours used); the rest stay zero.
    if (h.biClrUsed > 0 && h.biClrUsed < entries) entries = h.biClrUsed;
    // Pixel data start after the headers and the palette: an offset inside them would read those bytes as pixels.
    if ((uint64_t)offset < 54 + sizeof(IL_RGBQUAD) * entries) return -4;
    if (entries && std::fread(pal, sizeof(IL_RGBQUAD), entries, f.get()) != entries) return -3;
    for (size_t i = 0; i < entries; ++i) pal[i].reserved = 0;
    // A shortened palette stays a colour type: with 255 entries used, entry 255 remains zero and
    // breaks the ramp.
    if (t == IL_TYPE_PAL4 && IL_IsGrayRamp(pal, 16)) t = IL_TYPE_GRAY4;
    if (t == IL_TYPE_PAL8 && IL_IsGrayRamp(pal, 256)) t = IL_TYPE_GRAY8;
    if (header) *header = h;
    if (palette) std::memcpy(palette, pal, sizeof pal);
    if (type) *type = t;
    return 0;
}

IL_API int IL_BMP_GetInfo(const char *path, uint32_t page, IL_IMAGE_INFO *info) {
    if (!info) return -32765;
    IL_BITMAPINFOHEADER h;
    int r = IL_BMP_LoadHeader(path, &h, nullptr, nullptr);
    if (r != 0) return r;
    info->kind = h.biBitCount;
    info->width = h.biWidth;
    info->row_size = (h.biBitCount + 7) / 8;
    // Read as an unsigned magnitude, the height can reach 2147483648, one more than the signed
    // field holds, hence the clamp.
    info->height = (int32_t)std::min<uint64_t>(abs_height(h.biHeight), 0x7FFFFFFF);
    info->xdpi = (int32_t)ppm_to_dpi(h.biXPelsPerMeter);
    info->ydpi = (int32_t)ppm_to_dpi(h.biYPelsPerMeter);
    return 0;
}

IL_API int IL_BMP_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t page, uint32_t flags,
                       uint32_t tag, IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!out) return -32765;
    IL_BITMAPINFOHEADER h;
    IL_RGBQUAD pal[256];
    int type;
    int r = IL_BMP_LoadHeader(path, &h, pal, &type);
    if (r != 0) return r;
    File f(std::fopen(path, "rb"));
    if (!f) return -3;
    uint32_t offset = 0;
    // IL_BMP_LoadHeader does not return the pixel offset, so the headers are read again on this
    // handle.
    if (read_headers(f.get(), &offset, &h) != 0) return -3;

    const uint64_t height = abs_height(h.biHeight);
    if (h.biWidth <= 0 || height == 0) return -4;
    // Must come before the casts to uint32_t below: it limits both dimensions to 31 bits and
    // guarantees a nonzero row size for the division.
    if (!size_ok(type, h.biWidth, (int64_t)height, flags)) return -32767;
    // A file too short for its rows would only end in a short read: refuse before allocating.
    uint64_t file_row = (stride_for(type, (uint64_t)h.biWidth, 0) + 3) & ~3ull;
    struct stat st;
    // The size is compared with the offset first, since the unsigned subtraction would wrap
    // otherwise. For example, a 24-bit picture 5 pixels wide has 16-byte rows, so 10 rows need 160
    // bytes after the offset.
    if (::fstat(fileno(f.get()), &st) != 0 || (uint64_t)st.st_size < (uint64_t)offset ||
        ((uint64_t)st.st_size - offset) / file_row < height)
        return -3;
    if (std::fseek(f.get(), offset, SEEK_SET) != 0) return -3;

    IL_IMAGE img = host_create(host, type, pal, (uint32_t)h.biWidth, (uint32_t)height,
                               ppm_to_dpi(h.biXPelsPerMeter), ppm_to_dpi(h.biYPelsPerMeter), flags, tag);
    if (!img) return -32767;
    IL_IMAGE_BLOCK *b = img->block;
    const uint32_t stride = b->stride;
    // File rows are padded to 4 bytes even when the image's are not. A 15-byte stride reads 16
    // bytes and copies 15.
    const size_t row_size = (img->flags & IL_FLAG_PAD4) ? stride : ((stride + 3) & ~3u);
    std::vector<uint8_t> buf(row_size);
    // The file holds the bottom row first unless its height is negative.
    const bool file_bottom_first = h.biHeight >= 0;
    const bool image_bottomup = (img->flags & IL_FLAG_BOTTOMUP) != 0;
    // When both sides use the same row order, rows are stored as they arrive. Otherwise they are
    // mirrored: with 3 rows, the first one read goes to stored row 2.
    const bool forward = file_bottom_first == image_bottomup;
    uint32_t done = 0;
    bool stopped = false;
    for (; done < b->height; ++done) {
        if (std::fread(buf.data(), 1, row_size, f.get()) != row_size) break;
        uint32_t stored = forward ? done : b->height - 1 - done;
        std::memcpy(b->rows + (size_t)stored * stride, buf.data(), stride);
        if (!progress(progress_cb, (int)b->height, (int)done + 1, user)) {
            // Needed besides the row count: a stop requested on the last row leaves done equal to
            // the height, yet the image must still be released.
            stopped = true;
            ++done;
            break;
        }
    }
    if (stopped || done < b->height) {
        host_release(host, img);
        return -3;
    }
    // The file stores blue first, so an image without the BGR flag needs its channels exchanged.
    if (type == IL_TYPE_RGB24 && !(img->flags & IL_FLAG_BGR))
        for (uint32_t y = 0; y < b->height; ++y) swap_rb24(b->rows + (size_t)y * stride, b->width);
    if (type == IL_TYPE_BW) {
        const IL_RGBQUAD &e0 = b->palette[0], &e1 = b->palette[1];
        // A white-first palette is turned into black-first by flipping the bits and the palette
        // together; changing only one of them would show a negative.
        if (e0.red == 255 && e0.green == 255 && e0.blue == 255 && e1.red == 0 && e1.green == 0 && e1.blue == 0) {
            invert(b->rows, (size_t)stride * b->height);
            b->palette[0] = IL_RGBQUAD{0, 0, 0, 0};
            b->palette[1] = IL_RGBQUAD{255, 255, 255, 0};
        }
    }
    *out = img;
    return 0;
}

IL_API int IL_BMP_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress_cb,
                        void *user) {
    IL_FORMAT_CAPS caps;
    IL_BMP_GetInterface(1, 1, &caps);
    if (!path || !image || !image->block || !caps_writable(caps, (int)image->block->type)) return -32765;
    const IL_IMAGE_BLOCK *b = image->block;
    const int type = (int)b->type;
    int bits, entries;
    switch (type) {
    case IL_TYPE_BW: bits = 1; entries = 2; break;
    case IL_TYPE_GRAY4:
    case IL_TYPE_PAL4: bits = 4; entries = 16; break;
    case IL_TYPE_GRAY8:
    case IL_TYPE_PAL8: bits = 8; entries = 256; break;
    default: bits = 24; entries = 0; break;
    }
    // Bits are rounded up to bytes, then to a multiple of 4: 33 pixels at 1 bit give 5 bytes,
    // stored as 8.
    const uint64_t row_size = (((uint64_t)bits * b->width + 7) / 8 + 3) & ~3ull;
    const uint64_t image_size = row_size * b->height;
    const uint32_t offset = 54 + entries * 4;
    // The file size must fit its 32-bit field, and both dimensions must stay positive in signed
    // header fields. The dimension tests also catch sizes whose 64-bit product would have wrapped.
    if (image_size + offset > 0xFFFFFFFFull || b->width > 0x7FFFFFFF || b->height > 0x7FFFFFFF) return -32765;

    File f(std::fopen(path, "wb"));
    if (!f) return -3;
    // Closes the file before deleting it, so a failed or stopped write leaves no partial file at
    // the path.
    auto fail = [&](int code) {
        f.reset();
        std::remove(path);
        return code;
    };
    uint8_t hdr[54] = {};
    hdr[0] = 'B';
    hdr[1] = 'M';
    wr32(hdr + 2, (uint32_t)(offset + image_size));
    wr32(hdr + 10, offset);
    wr32(hdr + 14, 40);
    wr32(hdr + 18, b->width);
    // A positive height declares bottom-first rows, which is the order the loop below writes.
    wr32(hdr + 22, b->height);
    wr16(hdr + 26, 1);
    wr16(hdr + 28, (uint32_t)bits);
    wr32(hdr + 34, (uint32_t)image_size);
    wr32(hdr + 38, (uint32_t)dpi_to_ppm(b->xres));
    wr32(hdr + 42, (uint32_t)dpi_to_ppm(b->yres));
    if (std::fwrite(hdr, 1, sizeof hdr, f.get()) != sizeof hdr) return fail(-3);
    IL_RGBQUAD pal[256] = {};
    if (type == IL_TYPE_BW) {
        pal[1] = IL_RGBQUAD{255, 255, 255, 0};
    } else if (type == IL_TYPE_GRAY8) {
        for (int i = 0; i < 256; ++i) pal[i] = IL_RGBQUAD{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
    } else if (entries) {
        std::memcpy(pal, b->palette, entries * sizeof(IL_RGBQUAD));
        for (int i = 0; i < entries; ++i) pal[i].reserved = 0;
    }
    if (entries && std::fwrite(pal, sizeof(IL_RGBQUAD), entries, f.get()) != (size_t)entries) return fail(-3);

    const bool red_first24 = type == IL_TYPE_RGB24 && !(image->flags & IL_FLAG_BGR);
    // Rows go out straight from the image only when layout, channel order and length already match
    // the file's.
    const bool direct = (image->flags & IL_FLAG_PAD4) && !red_first24 && b->stride == row_size;
    std::vector<uint8_t> buf;
    if (!direct && b->height) {
        try {
            // Zero-filled once; the row copies leave the tail alone, so the padding bytes are
            // written as zeros.
            buf.assign(row_size, 0);
        } catch (...) {
            return fail(-1);
        }
    }
    const size_t copy = std::min<uint64_t>(b->stride, row_size);
    for (uint32_t i = 0; i < b->height; ++i) {
        // Bottom picture row first.
        const uint8_t *src = row(image, b->height - 1 - i);
        const uint8_t *data = src;
        if (!direct) {
            if (red_first24) {
                copy_swap_rb24(buf.data(), src, b->width);
            } else {
                std::memcpy(buf.data(), src, copy);
            }
            data = buf.data();
        }
        if (std::fwrite(data, 1, row_size, f.get()) != row_size) return fail(-3);
        // A stop by the callback returns 1, which sets it apart from the negative error codes.
        if (!progress(progress_cb, (int)b->height, (int)i + 1, user)) return fail(1);
    }
    // Buffered data may fail to reach the disk only now, so success is reported after both the
    // flush and the close. Releasing the pointer first keeps fail from closing the file twice.
    if (std::fflush(f.get()) != 0 || std::ferror(f.get())) return fail(-3);
    if (std::fclose(f.release()) != 0) return fail(-3);
    if (options) options[0] = 1;
    return 0;
}

IL_API int IL_BMP_Remove(const char *path) { return path && std::remove(path) == 0 ? 0 : -3; }
// Extended calls are answered with -32766, the same code IL_SaveEx gives for a table without that
// entry.
IL_API int IL_BMP_WriteEx(const IL_SAVE_PARAM *) { return -32766; }
IL_API int IL_BMP_ReadEx(const void *) { return -32766; }
