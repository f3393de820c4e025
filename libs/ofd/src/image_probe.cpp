/* The library's own image record (calloc-based IL_CreateImage build handed
 * to the format plug-ins), the plug-in table, and GetImageDataInfo: image
 * size, depth and resolution by plug-in, JPEG marker scan or PNM reader. */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ofd_internal.h"

namespace ofd {

// A slot with a null handle means that the plug-in is not loaded; GetImageDataInfo then falls back
// to the built-in readers.
PluginSlot g_plugins[kPluginCount];

static IL_RGBQUAD g_pal16[16], g_pal256[4][256];
static std::once_flag g_palOnce;

static void BuildPalettes()
{
    for (int i = 0; i < 16; ++i) {
        /* the standard 16-colour palette */
        static const uint8_t v[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                         {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                         {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                         {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        // The table lists red, green, blue, while palette entries start with blue, so the order is
        // turned round: {128, 0, 0} is stored as {0, 0, 128, 0}.
        g_pal16[i] = {v[i][2], v[i][1], v[i][0], 0};
    }
    // The four 256-entry tables get the same grey ramp; palette codes 1 to 4 choose between them.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i) {
            uint8_t g = (uint8_t)i;
            g_pal256[k][i] = {g, g, g, 0};
        }
}

// Gives the bits per pixel for types 0 to 8 and 0 for anything else, so the array is not read out
// of range.
static int BitsOfType(int type)
{
    static const int bits[9] = {1, 4, 4, 8, 8, 16, 24, 16, 48};
    return type >= 0 && type <= 8 ? bits[type] : 0;
}

// Creates a zeroed image, or returns null when a size, stride or palette is not acceptable. The
// palette argument is either a real pointer or a small number used as a code, so it must be tested
// as a number before it is read through.
extern "C" IL_IMAGE OFD_CreateImage(int type, const void *palette, int width, int stride, int height, int xdpi,
                                    int ydpi, uint32_t flags, uint32_t tag)
{
    (void)tag;
    // Images may be created from several threads; this fills the shared palettes exactly once,
    // before any lookup below.
    std::call_once(g_palOnce, BuildPalettes);
    if (type < 0 || type > 8 || width <= 0 || height <= 0 || stride < 0)
        return nullptr;
    // Code 255 means no palette. Type 2 takes 5 for the built-in 16 colours and type 4 takes 1 to
    // 4 for a built-in ramp; other non-null values are used as pointers. Type 0 treats only values
    // above 255 as a pointer.
    uintptr_t code = reinterpret_cast<uintptr_t>(palette);
    const IL_RGBQUAD *pal = nullptr;
    if (code == 255) {
        pal = nullptr;
    } else if (type == 2) {
        if (!palette)
            return nullptr;
        pal = code == 5 ? g_pal16 : static_cast<const IL_RGBQUAD *>(palette);
    } else if (type == 4) {
        if (!palette)
            return nullptr;
        pal = (code >= 1 && code <= 4) ? g_pal256[code - 1] : static_cast<const IL_RGBQUAD *>(palette);
    } else if (type == 0 && code > 255) {
        pal = static_cast<const IL_RGBQUAD *>(palette);
    }
    int bits = BitsOfType(type);
    // Rows are rounded up to whole bytes: 10 pixels of 1 bit need 2 bytes, which padding to four
    // turns into 4. The padding applies only when the caller leaves the stride at 0.
    uint64_t rowBytes = ((uint64_t)bits * (uint64_t)width + 7) / 8;
    if (stride == 0) {
        if (flags & IL_FLAG_PAD4)
            rowBytes = (rowBytes + 3) & ~3ull;
    } else {
        // A given stride may be wider than the pixels need but not narrower, or rows would
        // overlap.
        if ((uint64_t)stride < rowBytes)
            return nullptr;
        rowBytes = (uint64_t)stride;
    }
    uint64_t total = rowBytes * (uint64_t)height; /* both below 2^33: no overflow */
    // The row size is later stored in 32-bit fields, and the total is capped before anything is
    // allocated.
    if (rowBytes > 0x7fffffffull || total > ILF_MAX_IMAGE_BYTES)
        return nullptr;
    IL_IMAGE img = static_cast<IL_IMAGE>(calloc(1, 16));
    if (!img)
        return nullptr;
    // The flag for blue-first order is kept only for types 6 and 8, the 24-bit and 48-bit ones;
    // for the others it is cleared.
    img->flags = (type == 6 || type == 8) ? flags : (flags & ~(uint32_t)IL_FLAG_BGR);
    // Header and pixels share one allocation. The pixels begin IL_BLOCK_HEADER_SIZE bytes in,
    // which is where ProbeByPlugin reads them.
    img->block = static_cast<IL_IMAGE_BLOCK *>(calloc(1, IL_BLOCK_HEADER_SIZE + (size_t)total));
    if (!img->block) {
        free(img);
        return nullptr;
    }
    IL_IMAGE_BLOCK *b = img->block;
    b->type = (uint32_t)type;
    b->width = (uint32_t)width;
    b->stride = (uint32_t)rowBytes;
    b->height = (uint32_t)height;
    b->xres = (uint32_t)xdpi;
    b->yres = (uint32_t)ydpi;
    // Types 5, 7 and 8 are done here: their bitmap header and palette stay zero.
    if (type == 5 || type == 7 || type == 8)
        return img;
    b->bih.biSize = 40;
    b->bih.biWidth = width;
    b->bih.biHeight = height;
    b->bih.biPlanes = 1;
    b->bih.biBitCount = (uint16_t)bits;
    // Dots per inch become dots per metre, rounded: 300 * 100 / 2.54 + 0.5 gives 11811.
    b->bih.biXPelsPerMeter = (int32_t)(xdpi * 100 / 2.54 + 0.5);
    b->bih.biYPelsPerMeter = (int32_t)(ydpi * 100 / 2.54 + 0.5);
    if (type == 0) {
        if (pal) {
            // Only the three colour bytes are copied, so the fourth byte of each entry stays 0
            // whatever the caller's palette holds there.
            memcpy(&b->palette[0], &pal[0], 3);
            memcpy(&b->palette[1], &pal[1], 3);
        } else if (code != 255) {
            // Entry 0 is already black from calloc, so only white has to be set. With code 255
            // both entries stay zero.
            b->palette[1] = {255, 255, 255, 0};
        }
    } else if (type == 1) {
        for (int i = 0; i < 16; ++i) {
            // Multiplying by 17 spreads 0 to 15 evenly over 0 to 255.
            uint8_t g = (uint8_t)(i * 17);
            b->palette[i] = {g, g, g, 0};
        }
    } else if ((type == 2 || type == 4) && pal) {
        memcpy(b->palette, pal, (type == 2 ? 16 : 256) * sizeof(IL_RGBQUAD));
    } else if (type == 3) {
        for (int i = 0; i < 256; ++i)
            b->palette[i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
    }
    return img;
}

// The pixel block hangs off the record, so it has to be freed first. Null is accepted.
extern "C" void OFD_DestroyImage(IL_IMAGE image)
{
    if (!image)
        return;
    free(image->block);
    image->block = nullptr;
    free(image);
}

// Plug-ins get this table so that the images they create come from the same allocator that
// OFD_DestroyImage frees with.
static const ILF_HOST g_host = {OFD_CreateImage, OFD_DestroyImage};

static int BitsOfPluginType(uint32_t type)
{
    // Checked while still unsigned, since a huge value would turn negative in the cast. The -1
    // lets callers tell an unknown type apart.
    if (type > 8)
        return -1;
    return BitsOfType((int)type);
}

static IMAGEDATA *NewImageData()
{
    IMAGEDATA *d = static_cast<IMAGEDATA *>(calloc(1, sizeof(IMAGEDATA)));
    if (d)
        d->size = sizeof(IMAGEDATA);
    return d;
}

// Without pixels it only asks the plug-in for the header data; with pixels it reads the image and
// copies it. The output is written only on success, and the plug-in's image is destroyed on each
// path that received one.
static bool ProbeByPlugin(const PluginSlot &pl, const std::string &path, IMAGEDATA **out, bool readPixels)
{
    if (!readPixels) {
        ILF_IMAGE_INFO info{};
        if (pl.getInfo(path.c_str(), 1, &info) != 0) {
            WriteDebugLog("[GetImageDataInfo][FMT][GetImageInfo Fail]");
            return false;
        }
        int bits = BitsOfPluginType(info.type);
        // The result fields are signed 32-bit, so larger values are refused instead of becoming
        // negative. Empty images are refused as well.
        if (bits < 0 || info.width == 0 || info.height == 0 || info.width > 0x7fffffff ||
            info.height > 0x7fffffff || info.stride > 0x7fffffff)
            return false;
        IMAGEDATA *d = NewImageData();
        if (!d)
            return false;
        d->width = (int32_t)info.width;
        d->height = (int32_t)info.height;
        d->bytesPerLine = (int32_t)info.stride;
        d->xResolution = (int32_t)info.xres;
        d->yResolution = (int32_t)info.yres;
        d->bitsPerPixel = bits;
        *out = d;
        return true;
    }
    IL_IMAGE img = nullptr;
    int rc = pl.read(&img, &g_host, path.c_str(), 1, 3, 0, nullptr, nullptr);
    if (rc != 0 || !img || !img->block) {
        // A plug-in can report failure and still have created an image, which must then be freed
        // here.
        if (img)
            OFD_DestroyImage(img);
        return false;
    }
    const IL_IMAGE_BLOCK *b = img->block;
    int bits = BitsOfPluginType(b->type);
    if (bits < 0 || b->width > 0x7fffffff || b->height > 0x7fffffff || b->stride > 0x7fffffff) {
        OFD_DestroyImage(img);
        return false;
    }
    IMAGEDATA *d = NewImageData();
    if (!d) {
        OFD_DestroyImage(img);
        return false;
    }
    d->width = (int32_t)b->width;
    d->height = (int32_t)b->height;
    d->bytesPerLine = (int32_t)b->stride;
    d->xResolution = (int32_t)b->xres;
    d->yResolution = (int32_t)b->yres;
    d->bitsPerPixel = bits;
    // Sized by the stride and not by width, so row padding is copied along. With no bytes to copy,
    // the pixel pointer stays null.
    size_t n = (size_t)b->height * (size_t)b->stride;
    if (n) {
        d->pixels = static_cast<uint8_t *>(malloc(n));
        if (!d->pixels) {
            free(d);
            OFD_DestroyImage(img);
            return false;
        }
        // The pixels need a block of their own, because the plug-in's image is destroyed right
        // after.
        memcpy(d->pixels, reinterpret_cast<const uint8_t *>(b) + IL_BLOCK_HEADER_SIZE, n);
    }
    OFD_DestroyImage(img);
    *out = d;
    return true;
}

// Walks the marker segments through a 256-byte window, seeking over their contents, until frame
// size and density are both known. If the data runs out first, the frame size alone is enough.
static bool JpegMarkerScan(const std::string &path, IMAGEDATA **out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char win[256];
    size_t len = fread(win, 1, sizeof win, f);
    if (len < 6 || win[0] != 0xFF || win[1] != 0xD8) {
        fclose(f);
        return false;
    }
    long winStart = 0; /* file offset of win[0] */
    size_t pos = 2;
    bool sizeFound = false, resFound = false;
    int width = 0, height = 0, comps = 0, xres = 0, yres = 0;
    bool ok = false;
    // Moves the window so that the given file offset is at index 0. Position and window start must
    // change together, since their sum is the place in the file.
    auto refill = [&](long fileOffset) {
        if (fseek(f, fileOffset, SEEK_SET) != 0)
            return false;
        winStart = fileOffset;
        len = fread(win, 1, sizeof win, f);
        pos = 0;
        return len > 0;
    };
    for (;;) {
        if (sizeFound && resFound) {
            ok = true;
            break;
        }
        // A marker and its length take 4 bytes. If they cross the window's end, the window is
        // moved to start at the marker.
        if (pos + 4 > len) {
            long at = winStart + (long)pos;
            if (!refill(at) || len < 4) {
                ok = sizeFound;
                break;
            }
        }
        if (win[pos] != 0xFF)
            break;
        unsigned marker = win[pos + 1];
        unsigned L = ((unsigned)win[pos + 2] << 8) | win[pos + 3];
        // Bytes that must be in the window before the fields are read: the density ends at offset
        // 15 and the component count is at offset 9. 0xC4 lies in the frame header range but marks
        // a Huffman table.
        size_t need = 0;
        if (marker == 0xE0 && !resFound)
            need = 16;
        else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4)
            need = 10;
        if (need && pos + need > len) {
            long at = winStart + (long)pos;
            if (!refill(at) || len < need) {
                ok = sizeFound;
                break;
            }
            // The same marker is parsed again, now at index 0 with enough bytes behind it, so this
            // cannot repeat for one segment.
            continue;
        }
        if (marker == 0xE0 && !resFound) {
            unsigned unit = win[pos + 11];
            unsigned dx = ((unsigned)win[pos + 12] << 8) | win[pos + 13];
            unsigned dy = ((unsigned)win[pos + 14] << 8) | win[pos + 15];
            // Unit 1 is dots per inch. Unit 2 is dots per centimetre and is converted with the
            // fraction dropped: 118 gives 299. Unit 0 states only an aspect ratio, so the
            // resolution stays 0.
            if (unit == 1) {
                xres = (int)dx;
                yres = (int)dy;
                WriteDebugLog("[GetImageDataInfo][Jpeg][SelfParse][Get DPI OK]");
            } else if (unit == 2) {
                xres = (int)(dx * 2.54);
                yres = (int)(dy * 2.54);
                WriteDebugLog("[GetImageDataInfo][Jpeg][SelfParse][Get DPI OK]");
            } else if (unit == 0) {
                xres = yres = 0;
                WriteDebugLog("[GetImageDataInfo][Jpeg][SelfParse][DPI is zero]");
            } else {
                break;
            }
            resFound = true;
        } else if (marker == 0xE1) {
            WriteDebugLog("[GetImageDataInfo][Jpeg][SelfParse][EXIF]");
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4) {
            height = (win[pos + 5] << 8) | win[pos + 6];
            width = (win[pos + 7] << 8) | win[pos + 8];
            comps = win[pos + 9];
            WriteDebugLog("[GetImageDataInfo][Jpeg][SelfParse][Get Size OK]");
            sizeFound = true;
        } else if (marker == 0xD9 || marker == 0xDA) {
            break;
        }
        /* next marker at pos + L + 2, with L - 2 taken modulo 65536 */
        size_t next = pos + 2 + 2 + (size_t)((L - 2) & 0xFFFF);
        // The length counts its own two bytes but not the marker: from position 2, length 16 leads
        // to 20. If the next header is not wholly in the window, the file is sought directly
        // there, so long segments are never read through.
        if (next + 4 > len) {
            long at = winStart + (long)next;
            if (!refill(at) || len < 4) {
                ok = sizeFound;
                break;
            }
        } else {
            pos = next;
        }
    }
    fclose(f);
    if (!ok || width <= 0 || height <= 0)
        return false;
    IMAGEDATA *d = NewImageData();
    if (!d)
        return false;
    d->width = width;
    d->height = height;
    // Each component is taken as 8 bits, so 3 give 24 and 1 gives 8. The row size and pixel
    // pointer stay zero, as only header data is known.
    d->bitsPerPixel = 8 * comps;
    d->xResolution = xres;
    d->yResolution = yres;
    *out = d;
    return true;
}

// Returns a line without its newline; a last line that lacks one still counts. The limit of 4096
// stops binary data without newlines from growing the string on and on.
static bool ReadLine(FILE *f, std::string &line)
{
    line.clear();
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n')
            return true;
        line += (char)c;
        if (line.size() > 4096)
            return false;
    }
    return !line.empty();
}

// Reads the binary forms P4, P5 and P6 as 1, 8 and 24 bits per pixel; other signatures fail. The
// header is checked in full even when only the information is wanted.
static bool PnmRead(const std::string &path, IMAGEDATA **out, bool readPixels)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string line;
    int bits = 0;
    bool ok = ReadLine(f, line);
    if (ok && line.compare(0, 2, "P5") == 0)
        bits = 8;
    else if (ok && line.compare(0, 2, "P6") == 0)
        bits = 24;
    else if (ok && line.compare(0, 2, "P4") == 0)
        bits = 1;
    int w = 0, h = 0;
    if (bits) {
        ok = false;
        // Skips empty lines and # comments before the size. Width and height must stand together
        // on the first line that is neither.
        while (ReadLine(f, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            ok = sscanf(line.c_str(), "%d %d", &w, &h) == 2;
            break;
        }
    } else {
        ok = false;
    }
    if (ok && bits != 1) {
        unsigned maxv = 0;
        char ws = 0;
        // P4 has no maximum value, so this is skipped for it. The %c takes exactly one separator;
        // skipping more could swallow pixel bytes that look like white space. A maximum above 255
        // would mean two bytes per sample and is refused.
        ok = fscanf(f, "%u%c", &maxv, &ws) == 2 && maxv >= 1 && maxv <= 255;
    }
    if (ok)
        ok = w > 0 && h > 0;
    // Rows are packed in the file but padded to four bytes in memory: 5 pixels of 24 bits are 15
    // bytes read and 16 stored.
    uint64_t dataBytes = ok ? ((uint64_t)bits * (uint64_t)w + 7) / 8 : 0;
    uint64_t bpl = (dataBytes + 3) & ~3ull;
    // The row limit is tested first, which also keeps the product with the height within 64 bits.
    if (ok && (bpl > 0x7fffffffull || bpl * (uint64_t)h > ILF_MAX_IMAGE_BYTES))
        ok = false;
    IMAGEDATA *d = nullptr;
    if (ok) {
        d = NewImageData();
        ok = d != nullptr;
    }
    if (ok) {
        d->width = w;
        d->height = h;
        d->bitsPerPixel = bits;
        // The format carries no resolution, so 300 is assumed.
        d->xResolution = d->yResolution = 300;
        d->bytesPerLine = (int32_t)bpl;
    }
    if (ok && readPixels) {
        /* The rows must be in the file before anything that size is allocated. */
        long here = ftell(f);
        long long fsize = GetFileSize(path);
        if (here < 0 || fsize < 0 || (uint64_t)(fsize - here) < dataBytes * (uint64_t)h)
            ok = false;
        if (ok) {
            // Zeroed memory keeps the padding at the end of each row at 0.
            d->pixels = static_cast<uint8_t *>(calloc((size_t)h, (size_t)bpl));
            ok = d->pixels != nullptr;
        }
        for (int y = 0; ok && y < h; ++y) {
            uint8_t *row = d->pixels + (size_t)y * bpl;
            if (fread(row, 1, (size_t)dataBytes, f) != dataBytes) {
                ok = false;
                break;
            }
            // In P4 a set bit is black, so the bits are inverted to make 1 white, unused bits at
            // the row's end included. P6 stores red first, so red and blue are swapped for
            // blue-first pixels.
            if (bits == 1)
                for (uint64_t i = 0; i < dataBytes; ++i)
                    row[i] = (uint8_t)~row[i];
            else if (bits == 24)
                for (int x = 0; x < w; ++x)
                    std::swap(row[3 * x], row[3 * x + 2]);
        }
    }
    fclose(f);
    // The one exit for failures after the file was opened: the file is closed by now, and the
    // record goes together with its pixels, if there are any.
    if (!ok) {
        if (d)
            free(d->pixels);
        free(d);
        return false;
    }
    *out = d;
    return true;
}

// Picks the reader by file extension, in all lower or all upper case only, so "a.Jpg" is refused.
// The path needs a separator: "./a.png" passes where "a.png" does not.
bool GetImageDataInfo(const std::string &path, IMAGEDATA **out, bool readPixels)
{
    if (!out || *out || path.empty())
        return false;
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos)
        return false;
    std::string name = path.substr(sep + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);

    int kind = -1;
    if (ext == "bmp" || ext == "BMP")
        kind = kPluginBMP;
    else if (ext == "jpg" || ext == "jpeg" || ext == "JPG" || ext == "JPEG")
        kind = kPluginJPEG;
    else if (ext == "png" || ext == "PNG")
        kind = kPluginPNG;
    else if (ext == "tiff" || ext == "TIFF" || ext == "tif" || ext == "TIF")
        return false; /* recognised, not probed */
    // A loaded plug-in has the final say: if it fails, the built-in readers are not tried.
    if (kind >= 0 && g_plugins[kind].handle)
        return ProbeByPlugin(g_plugins[kind], path, out, readPixels);

    if (ext == "pnm" || ext == "PNM" || ext == "pgm" || ext == "PGM" || ext == "pbm" || ext == "PBM")
        return PnmRead(path, out, readPixels);
    // Without the plug-in, a JPEG can only give its header data, so a request for pixels fails.
    // BMP and PNG have no built-in reader and end in the false below.
    if (kind == kPluginJPEG)
        return readPixels ? false : JpegMarkerScan(path, out);
    return false;
}

} // namespace ofd
