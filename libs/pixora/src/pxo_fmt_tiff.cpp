// TIFF files through libtiff on the library's streams.
#define PXO_MODULE "pxo_fmt_tiff"
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "pxo_internal.h"
#include "pxo_tiff.h"

namespace pxo {
namespace {

// A negative count is answered with 0, because the cast to size_t would turn it into a huge one.
tsize_t ReadProc(thandle_t h, tdata_t buf, tsize_t n) {
    return n <= 0 ? 0 : tsize_t(static_cast<PxoStreamBase *>(h)->Read(buf, size_t(n)));
}
tsize_t WriteProc(thandle_t h, tdata_t buf, tsize_t n) {
    return n <= 0 ? 0 : tsize_t(static_cast<PxoStreamBase *>(h)->Write(buf, size_t(n)));
}
// Works on the low 32 bits of the offset. From the start they are unsigned; for the other origins
// they are signed, so 0xFFFFFFF0 moves back 16 bytes. All bits set is refused as an error value.
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto *s = static_cast<PxoStreamBase *>(h);
    const uint32_t o = uint32_t(off);
    if (o == 0xFFFFFFFFu) return toff_t(-1);
    const long delta = whence == 0 ? long(o) : long(int32_t(o));
    if (!s->Seek(delta, whence)) return toff_t(-1);
    return whence == 0 ? toff_t(o) : toff_t(s->Tell());
}
// TIFFClose therefore leaves the stream open; it remains with whoever passed it to OpenTiffStream.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return toff_t(static_cast<PxoStreamBase *>(h)->Size()); }
// Zero tells libtiff that the data cannot be mapped, so it reads through ReadProc instead.
int MapProc(thandle_t, tdata_t *, toff_t *) { return 0; }
void UnmapProc(thandle_t, tdata_t, toff_t) {}
void Quiet(const char *, const char *, va_list) {}

}  // namespace

// The handle keeps the bare stream pointer, so the stream must outlive it.
TIFF *OpenTiffStream(PxoStreamBase *stream, const char *mode) {
    if (!stream || !stream->IsValid()) return nullptr;
    return TIFFClientOpen("TIFF IMAGE", mode, stream, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                          UnmapProc);
}

// libtiff's handlers are shared by the whole process, so they are set once, even when several
// threads create readers together. After that, failures show only in return values.
void SilenceTiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(Quiet);
        TIFFSetWarningHandler(Quiet);
    });
}

// Accepts both byte orders, "II" with 42 low byte first and "MM" with 42 high byte first. Four
// bytes must be readable.
bool IsTiffSignature(const unsigned char *head) {
    return head && ((head[0] == 0x49 && head[1] == 0x49 && head[2] == 0x2A && head[3] == 0) ||
                    (head[0] == 0x4D && head[1] == 0x4D && head[2] == 0 && head[3] == 0x2A));
}

namespace {

// Sample i of a row of bits-wide samples, most significant bit first.
inline uint32_t Sample(const unsigned char *row, int64_t i, int bits) {
    if (bits == 8) return row[i];
    // libtiff has already put 16-bit samples into the machine's byte order, so they are read as
    // numbers and not assembled from bytes.
    if (bits == 16) return reinterpret_cast<const uint16_t *>(row)[i];
    uint32_t v = 0;
    // For 4-bit samples, number 3 starts at bit 12: byte 1, shifts 3 down to 0, which is that
    // byte's low half.
    int64_t bit = i * bits;
    for (int k = 0; k < bits; ++k, ++bit) v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
}

// Gives the shift that brings a 16-bit sample into 8 bits, from the largest high byte seen: 0
// gives 0, 0x0F gives 4 and 0xFF gives 8.
int SignificantBits(unsigned v) {
    int n = 0;
    while (v) ++n, v >>= 1;
    return n;
}

// What the current directory itself stores, before libtiff mends it: libtiff
// turns a palette without colour map into grey and pads a short list of strip
// offsets, which would make a picture of data the file does not describe.
bool DirectoryConsistent(TIFF *tif, PxoStreamBase *stream) {
    // libtiff reads through the same stream, so the position is put back before this function
    // returns.
    const long keep = stream->Tell();
    unsigned char head[2] = {}, n[2] = {};
    const uint64_t at = TIFFCurrentDirOffset(tif);
    // Takes the byte order mark from the file's start and then the entry count at the directory.
    // If a step fails, ok is false and the loop below sees a count of 0.
    bool ok = at < uint64_t(LONG_MAX) - 2 && stream->Seek(0, 0) && stream->Read(head, 2) == 2 &&
              stream->Seek(long(at), 0) && stream->Read(n, 2) == 2;
    const bool big = head[0] == 'M';
    auto u16 = [big](const unsigned char *p) { return big ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]); };
    auto u32 = [big](const unsigned char *p) {
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    int photometric = -1;
    bool colourMap = false;
    int64_t offsets = -1, rowsPerStrip = -1;
    for (uint32_t i = 0, count = ok ? u16(n) : 0; i < count; ++i) {
        // An entry is 12 bytes: tag at 0, type at 2, number of values at 4, and the value or its
        // offset at 8.
        unsigned char e[12];
        if (stream->Read(e, 12) != 12) {
            ok = false;
            break;
        }
        const uint32_t tag = u16(e), type = u16(e + 2);
        // A short sits in the first two bytes of the four-byte field. Read as 32 bits in a
        // big-endian file, a 2 would come out as 0x20000.
        if (tag == TIFFTAG_PHOTOMETRIC) photometric = int(type == TIFF_SHORT ? u16(e + 8) : u32(e + 8));
        if (tag == TIFFTAG_COLORMAP) colourMap = true;
        // Keeps how many offsets the entry lists, not where they point.
        if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS) offsets = u32(e + 4);
        if (tag == TIFFTAG_ROWSPERSTRIP) rowsPerStrip = type == TIFF_SHORT ? u16(e + 8) : u32(e + 8);
    }
    stream->Seek(keep, 0);
    if (!ok) return false;
    // A missing tag (-1) passes, a palette needs its colour map, and unknown kinds are refused.
    switch (photometric) {
        case -1: case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_SEPARATED: case PHOTOMETRIC_YCBCR: case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: case PHOTOMETRIC_LOGL: case PHOTOMETRIC_LOGLUV:
            break;
        case PHOTOMETRIC_PALETTE:
            if (!colourMap) return false;
            break;
        default:
            return false;
    }
    // Without an offsets entry there is no list to compare.
    if (offsets < 0) return true;
    if (TIFFIsTiled(tif)) return uint64_t(offsets) >= TIFFNumberOfTiles(tif);
    // libtiff may cut one large plain strip into many: the stored rows per strip count.
    uint32_t h = 0;
    uint16_t spp = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // A missing or zero value, or one not below the height, means one strip for the whole image.
    // The final 1 prevents a division by zero when the height is 0.
    const uint64_t rps = rowsPerStrip > 0 && rowsPerStrip < int64_t(h) ? uint64_t(rowsPerStrip) : (h ? h : 1);
    // Rounds up: 100 rows at 16 per strip need 7 strips, and 21 if three samples lie in separate
    // planes.
    const uint64_t needed = (h + rps - 1) / rps * (planar == PLANARCONFIG_SEPARATE ? spp : 1);
    return uint64_t(offsets) >= needed;
}

class PxoFmtTiffReader : public PxoFmtReader {
public:
    explicit PxoFmtTiffReader(PxoStreamBase *s) : PxoFmtReader(s) { SilenceTiff(); }
    ~PxoFmtTiffReader() override { Close(); }
    bool ReadHeader(const PxoParam *params, int count) override;
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *params, int count) override;
    // Can be called repeatedly, since the handle is cleared. It is closed before the base class's
    // part runs.
    void Close() override {
        if (tif_) TIFFClose(tif_);
        tif_ = nullptr;
        table_.clear();
        PxoFmtReader::Close();
    }

private:
    bool ReadRgba(unsigned char *data, int step, int channels);
    bool ReadRgbaTiles(unsigned char *data, int step, int channels);
    void StoreRow(unsigned char *out, const unsigned char *in, int channels, int shift);
    bool Fail() {
        Close();
        return false;
    }

    TIFF *tif_ = nullptr;
    std::vector<unsigned char> table_;  // B, G, R, 0 per value
    // Set for colour maps indexed by more than 8 bits; StoreRow then uses the full sample as index
    // instead of shortening it to 8 bits.
    bool widePalette_ = false;
    // Held to the image height by ReadHeader; the strip loops take 0 as the whole height.
    uint32_t rowsPerStrip_ = 0;
    // depth_ selects the path in ReadData: 24 goes through ReadRgba, except for plain RGB tiles,
    // and the rest through table_. photometric_ is -1 when the file has no such tag.
    int bps_ = 1, spp_ = 1, photometric_ = -1, depth_ = 0;
};

// Opens the file, selects the page, checks its directory and then settles the channels and, for
// the table path, the colour table. ReadData relies on all of it, and Fail undoes it on rejection.
bool PxoFmtTiffReader::ReadHeader(const PxoParam *params, int count) {
    Close();
    tif_ = OpenTiffStream(stream_, "r");
    if (!tif_) return false;
    info_.pages = TIFFNumberOfDirectories(tif_);
    const int page = PageParam(params, count);
    // The order matters: DirectoryConsistent looks at libtiff's current directory, so the page
    // must be set first. Negative page numbers become 0.
    if (!TIFFSetDirectory(tif_, tdir_t(page > 0 ? page : 0)) || !DirectoryConsistent(tif_, stream_)) return Fail();
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, photo = 0xFFFF, unit = RESUNIT_INCH;
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
    TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
    // The limit of 32 bits keeps a sample within the uint32_t that Sample returns, and the size
    // limits keep the int casts below in range.
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || spp < 1 || bps < 1 || bps > 32) return Fail();
    info_.width = int(w), info_.height = int(h);
    spp_ = spp, bps_ = bps, photometric_ = photo == 0xFFFF ? -1 : photo;
    info_.bits = spp * bps;
    float xr = 0, yr = 0;
    TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &yr);
    // Converts to dots per inch, adding half so that the cast to int rounds: 118.11 per centimetre
    // becomes 300.5, then 300.
    if (unit == RESUNIT_CENTIMETER) xr = xr * 2.54f + 0.5f, yr = yr * 2.54f + 0.5f;
    // The bounds keep the cast to int defined; negative, huge and NaN values become 0.
    info_.xdpi = xr > 0 && xr < 1e9f ? int(xr) : 0;
    info_.ydpi = yr > 0 && yr < 1e9f ? int(yr) : 0;
    // libtiff's default for a missing value is the largest 32-bit number, which this brings down
    // to the height.
    if (rowsPerStrip_ > h) rowsPerStrip_ = h;

    // Builds an even grey scale of at most 256 entries: 2-bit samples get 0, 85, 170 and 255, or
    // the reverse when falling. Deeper samples are cut to 8 bits by StoreRow before the lookup.
    auto ramp = [&](bool rising) {
        const int entries = 1 << (bps < 8 ? bps : 8);
        table_.assign(size_t(entries) * 4, 0);
        for (int i = 0; i < entries; ++i) {
            const int v = entries > 1 ? i * 255 / (entries - 1) : 0;
            table_[size_t(i) * 4] = table_[size_t(i) * 4 + 1] = table_[size_t(i) * 4 + 2] =
                (unsigned char)(rising ? v : 255 - v);
        }
        depth_ = bps == 4 ? 4 : 8;
    };
    widePalette_ = false;
    switch (photometric_) {
        case PHOTOMETRIC_RGB: case PHOTOMETRIC_SEPARATED: case PHOTOMETRIC_YCBCR: case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV:
            // No table is built here, since these kinds are left to libtiff's colour conversion or
            // copied directly.
            info_.channels = 3, depth_ = 24;
            break;
        case PHOTOMETRIC_PALETTE: {
            // The table takes 4 bytes per value, which at 24 bits is already 64 MiB.
            if (bps > 24) return Fail();
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            // The three arrays belong to libtiff and must not be freed here.
            if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return Fail();
            const size_t n = size_t(1) << bps;
            bool wide = false;
            // Some files store the map in 8 bits instead of 16. One entry above 255 marks it as
            // 16-bit, and all entries are then divided by 257, so 65535 becomes 255.
            for (size_t i = 0; i < n && !wide; ++i) wide = r[i] > 255 || g[i] > 255 || b[i] > 255;
            table_.assign(n * 4, 0);
            bool colour = false;
            for (size_t i = 0; i < n; ++i) {
                const int d = wide ? 257 : 1;
                table_[i * 4] = (unsigned char)(b[i] / d), table_[i * 4 + 1] = (unsigned char)(g[i] / d);
                table_[i * 4 + 2] = (unsigned char)(r[i] / d);
                colour = colour || table_[i * 4] != table_[i * 4 + 1] || table_[i * 4 + 1] != table_[i * 4 + 2];
            }
            widePalette_ = bps > 8;
            // A map of pure greys is delivered as one channel, unless its index is wider than 8
            // bits.
            info_.channels = bps > 8 || colour ? 3 : 1;
            depth_ = bps == 1 ? 1 : bps == 4 ? 4 : 8;
            break;
        }
        case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK:
            info_.channels = 1;
            if (bps == 1) {
                table_.assign(8, 0);
                // Makes one of the two entries white: entry 0 when zero means white, otherwise
                // entry 1, which starts at byte 4. The other stays black.
                std::memset(&table_[photometric_ == PHOTOMETRIC_MINISWHITE ? 0 : 4], 255, 3);
                depth_ = 1;
            } else {
                ramp(photometric_ == PHOTOMETRIC_MINISBLACK);
            }
            break;
        // The Lab kinds and images without a photometric tag come here. With three or more samples
        // StoreRow converts them from Lab without the table; with fewer it uses the grey scale.
        default:
            info_.channels = 3;
            ramp(true);
            break;
    }
    // The extra channel makes room for the second sample, which StoreRow delivers as alpha.
    if (bps == 8 && spp == 2 && info_.channels == 3) info_.channels = 4;
    // Inks reach the image through the RGBA conversion: colour, no alpha.
    if (spp == 4 && photometric_ != PHOTOMETRIC_SEPARATED) info_.channels = 4;
    if (info_.channels != 1 && info_.channels != 3 && info_.channels != 4) return Fail();
    return true;
}

// Takes one of three ways: plain RGB strips are copied with R and B swapped, tiled images go tile
// by tile, and the rest is converted by libtiff as one raster.
bool PxoFmtTiffReader::ReadRgba(unsigned char *data, int step, int channels) {
    const int w = info_.width, h = info_.height;
    uint16_t planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
    if (photometric_ == PHOTOMETRIC_RGB && bps_ == 8 && spp_ == 3 && channels == 3 && planar == PLANARCONFIG_CONTIG &&
        orientation == ORIENTATION_TOPLEFT && !TIFFIsTiled(tif_)) {
        // Plain 8-bit RGB comes out of the RGBA conversion unchanged: its strips are taken directly.
        const uint64_t stripSize = TIFFStripSize64(tif_), line = uint64_t(w) * 3;
        const uint32_t rps = rowsPerStrip_ ? rowsPerStrip_ : uint32_t(h);
        // The strip must hold rps full lines, since the loop below steps through it by line
        // without looking at how much was decoded.
        if (stripSize >= uint64_t(kMaxRowBytes) || stripSize < line * rps || TIFFScanlineSize64(tif_) != line)
            return false;
        Scratch<unsigned char> strip{size_t(stripSize)};
        if (!strip.ok()) return false;
        int y = 0;
        // The last strip may cover fewer rows than rps, so the height ends both loops.
        for (uint32_t s = 0; y < h; ++s) {
            if (TIFFReadEncodedStrip(tif_, s, strip.data(), tmsize_t(stripSize)) < 0) return false;
            for (uint32_t r = 0; r < rps && y < h; ++r, ++y)
                SwapRowRgb(strip.data() + r * line, data + int64_t(y) * step, w);
        }
        return true;
    }
    if (TIFFIsTiled(tif_)) return ReadRgbaTiles(data, step, channels);
    // Needs 4 bytes per pixel for the whole image at once, unlike the strip and tile paths.
    Scratch<uint32_t> raster{size_t(w) * size_t(h)};
    if (!raster.ok()) return false;
    // The final 1 makes libtiff stop at the first error and report failure, instead of going on
    // with a damaged picture.
    if (!TIFFReadRGBAImage(tif_, uint32_t(w), uint32_t(h), raster.data(), 1)) return false;
    // The raster's first row is the image's bottom row.
    for (int y = 0; y < h; ++y) {
        unsigned char *out = data + int64_t(y) * step;
        const uint32_t *in = raster.data() + size_t(h - 1 - y) * size_t(w);
        for (int x = 0; x < w; ++x, out += channels) {
            out[0] = (unsigned char)TIFFGetB(in[x]), out[1] = (unsigned char)TIFFGetG(in[x]);
            out[2] = (unsigned char)TIFFGetR(in[x]);
            if (channels == 4) out[3] = (unsigned char)TIFFGetA(in[x]);
        }
    }
    return true;
}

// Tile by tile: each tile's raster has the tile's bottom row first, edge tiles laid out as whole ones.
bool PxoFmtTiffReader::ReadRgbaTiles(unsigned char *data, int step, int channels) {
    const uint32_t w = uint32_t(info_.width), h = uint32_t(info_.height);
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th);
    // The product is formed in 64 bits and checked before it sizes the buffer.
    if (tw == 0 || th == 0 || uint64_t(tw) * th * 4 >= uint64_t(kMaxRowBytes)) return false;
    Scratch<uint32_t> raster{size_t(tw) * th};
    if (!raster.ok()) return false;
    for (uint32_t ty = 0; ty < h; ty += th)
        for (uint32_t tx = 0; tx < w; tx += tw) {
            if (!TIFFReadRGBATile(tif_, tx, ty, raster.data())) return false;
            // Stops at the lower edge. With 16-row tiles and a height of 20, the second row of
            // tiles supplies r 0 to 3, which are raster rows 15 down to 12.
            for (uint32_t r = 0; r < th && ty + r < h; ++r) {
                const uint32_t *in = raster.data() + size_t(th - 1 - r) * tw;
                unsigned char *out = data + int64_t(ty + r) * step + int64_t(tx) * channels;
                for (uint32_t c = 0; c < tw && tx + c < w; ++c, out += channels) {
                    out[0] = (unsigned char)TIFFGetB(in[c]), out[1] = (unsigned char)TIFFGetG(in[c]);
                    out[2] = (unsigned char)TIFFGetR(in[c]);
                    if (channels == 4) out[3] = (unsigned char)TIFFGetA(in[c]);
                }
            }
        }
    return true;
}

// One row of file samples to image pixels; shift applies to 16-bit samples.
void PxoFmtTiffReader::StoreRow(unsigned char *out, const unsigned char *in, int channels, int shift) {
    const int w = info_.width;
    // Assumes a table that is not empty whenever index is used, since entries - 1 would wrap at
    // zero; ReadData checks this first.
    const size_t entries = table_.size() / 4;
    // Samples wider than the table keep their top bits; 16-bit ones the shifted low byte.
    auto index = [&](uint32_t v) -> size_t {
        // With shift 4, sample 0x0ABC becomes 0xAB. Other depths above 8 are simply shifted, so a
        // 12-bit sample loses its low 4 bits.
        if (bps_ == 16 && !widePalette_) v = (v >> shift) & 255;
        else if (bps_ > 8 && !widePalette_) v >>= (bps_ - 8);
        // Values beyond the table take its last entry.
        return v < entries ? v : entries - 1;
    };
    if (spp_ == 1 && !widePalette_ && (bps_ == 1 || bps_ == 4 || bps_ == 8)) {
        // Whole bytes or nibbles or bits straight through the table.
        const unsigned char *t = table_.data();
        if (bps_ == 1)
            channels == 1 ? ExpandRow1ToGrey(out, in, w, t) : ExpandRow1ToBgr(out, in, w, t);
        else if (bps_ == 4)
            channels == 1 ? ExpandRow4ToGrey(out, in, w, t) : ExpandRow4ToBgr(out, in, w, t);
        else
            channels == 1 ? ExpandRow8ToGrey(out, in, w, t) : ExpandRow8ToBgr(out, in, w, t);
        return;
    }
    // Takes the first three samples as 8-bit L, a and b, the latter two signed. ReadData has made
    // sure of 8-bit samples and at least three channels.
    if (spp_ >= 3) {
        for (int x = 0; x < w; ++x, out += channels, in += spp_) {
            const double L = in[0], a = int8_t(in[1]), b = int8_t(in[2]);
            // Dividing by 2.55 brings L from 0..255 to 0..100, so 255 gives fy = 1 and, with a and
            // b at 0, linear values close to 1: white.
            const double fy = (L / 2.55 + 16) / 116;
            const double X = 0.95047 * std::pow(fy + a * 0.002, 3), Y = fy * fy * fy,
                         Z = 1.0883 * std::pow(fy - b * 0.005, 3);
            // Ordered blue, green, red, so that k is also the position in the output pixel.
            const double lin[3] = {0.055648 * X - 0.204043 * Y + 1.057311 * Z,
                                   -0.969256 * X + 1.875992 * Y + 0.041556 * Z,
                                   3.240479 * X - 1.53715 * Y - 0.498535 * Z};
            for (int k = 0; k < 3; ++k) {
                // Applies the sRGB curve. Negative values, which colours outside its range
                // produce, take the straight branch, so pow does not see them, and are then cut to
                // 0.
                const double v = lin[k] <= 0.00304 ? 12.92 * lin[k] : 1.055 * std::pow(lin[k], 0.41667) - 0.055;
                const double s = v * 255;
                out[k] = (unsigned char)(s <= 0 ? 0 : s >= 255 ? 255 : int(s));
            }
            if (channels == 4) out[3] = spp_ > 3 ? in[3] : 255;
        }
        return;
    }
    for (int x = 0; x < w; ++x, out += channels) {
        const unsigned char *e = &table_[index(Sample(in, int64_t(x) * spp_, bps_)) * 4];
        if (channels == 1) {
            // One channel is chosen only for tables whose B, G and R are equal, so any of the
            // three would do.
            out[0] = e[1];
        } else {
            out[0] = e[0], out[1] = e[1], out[2] = e[2];
            // With two samples the second is alpha, of which 16-bit data keeps the high byte;
            // otherwise the pixel is opaque.
            if (channels == 4) out[3] = spp_ == 2 ? (unsigned char)(Sample(in, int64_t(x) * 2 + 1, bps_) >> (bps_ == 16 ? 8 : 0)) : 255;
        }
    }
}

// Sends colour data to ReadRgba and handles the rest here, as rows of tiles or strip by strip,
// with StoreRow doing the conversion. Plain RGB tiles are the exception, copied directly without a
// table.
bool PxoFmtTiffReader::ReadData(unsigned char *data, int step, int channels, const PxoParam *, int) {
    if (!tif_ || !data || channels != info_.channels) return false;
    uint16_t planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
    // Plain 8-bit RGB tiles are taken as they are, like grey and palette tiles.
    const bool rgbTiles = depth_ == 24 && TIFFIsTiled(tif_) && photometric_ == PHOTOMETRIC_RGB && bps_ == 8 &&
                          spp_ == channels && planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT;
    if (depth_ == 24 && !rgbTiles) return ReadRgba(data, step, channels);
    if (table_.empty() && !rgbTiles) return false;
    // Pixels never take more bytes than the channels: samples must fit them.
    if ((spp_ >= 3 && (channels < 3 || bps_ != 8)) || (spp_ == 2 && channels == 3 && bps_ == 8)) return false;
    const int w = info_.width, h = info_.height;
    const uint64_t line = TIFFScanlineSize64(tif_);
    // A line must hold every sample that StoreRow will read, rounded up to whole bytes: 10 one-bit
    // pixels need 2.
    if (line == 0 || line >= uint64_t(kMaxRowBytes) || line < (uint64_t(w) * spp_ * bps_ + 7) / 8) return false;
    if (TIFFIsTiled(tif_)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th);
        const uint64_t tileSize = TIFFTileSize64(tif_);
        if (tw == 0 || th == 0 || tileSize == 0 || tileSize >= uint64_t(kMaxRowBytes)) return false;
        // Rounds up, so a width of 100 with 32-pixel tiles gives 4.
        const uint32_t across = (uint32_t(w) + tw - 1) / tw;
        // The added byte makes up for the division rounding down. Four 32-pixel tiles of 8-bit
        // grey give 129 bytes per row.
        const uint64_t bandRow = uint64_t(across) * tw * spp_ * bps_ / 8 + 1;
        if (bandRow * th >= uint64_t(kMaxImageBytes)) return false;
        Scratch<unsigned char> tile{size_t(tileSize)}, band{size_t(bandRow * th)};
        if (!tile.ok() || !band.ok()) return false;
        const uint64_t tileRow = TIFFTileRowSize64(tif_);
        // Decodes a full row of tiles into band before storing anything, because StoreRow expects
        // an image row in one piece.
        for (uint32_t ty = 0; ty < uint32_t(h); ty += th) {
            for (uint32_t tx = 0; tx < across; ++tx) {
                // libtiff wants pixel coordinates here, hence tx * tw and not the tile's number.
                if (TIFFReadTile(tif_, tile.data(), tx * tw, ty, 0, 0) < 0) return false;
                for (uint32_t r = 0; r < th; ++r)
                    std::memcpy(band.data() + r * bandRow + tx * tileRow, tile.data() + r * tileRow, size_t(tileRow));
            }
            // The lowest tiles may reach past the image, so the height ends the loop.
            for (uint32_t r = 0; r < th && ty + r < uint32_t(h); ++r) {
                const unsigned char *in = band.data() + r * bandRow;
                if (rgbTiles) {
                    unsigned char *out = data + int64_t(ty + r) * step;
                    for (int x = 0; x < w; ++x, out += channels, in += channels) {
                        out[0] = in[2], out[1] = in[1], out[2] = in[0];
                        if (channels == 4) out[3] = in[3];
                    }
                } else if (bps_ == 16) {
                    // Tiled 16-bit data keeps the high byte.
                    std::vector<unsigned char> hi(size_t(w) * spp_ * 2);
                    // bandRow is odd for 16-bit samples, so every other row starts at an odd
                    // address. The copy gives StoreRow a start fit for reading uint16_t.
                    std::memcpy(hi.data(), in, hi.size());
                    StoreRow(data + int64_t(ty + r) * step, hi.data(), channels, 8);
                } else {
                    StoreRow(data + int64_t(ty + r) * step, in, channels, 0);
                }
            }
        }
        return true;
    }
    const uint64_t stripSize = TIFFStripSize64(tif_);
    const uint32_t rps = rowsPerStrip_ ? rowsPerStrip_ : uint32_t(h);
    // The loop below steps through the strip by line, so rps lines must fit in it.
    if (stripSize == 0 || stripSize >= uint64_t(kMaxRowBytes) || stripSize < line * rps) return false;
    Scratch<unsigned char> strip{size_t(stripSize)};
    if (!strip.ok()) return false;
    // For 16-bit images with one sample the brightness scale comes from the whole image. The rows
    // are therefore collected in all and converted only after the last strip; a scale per row
    // would make neighbouring rows differ.
    const bool wholeShift = bps_ == 16 && spp_ == 1;
    Scratch<uint16_t> all{wholeShift ? size_t(w) * size_t(h) : 0};
    if (wholeShift && !all.ok()) return false;
    int rows = 0;
    unsigned maxHigh = 0;
    for (uint32_t s = 0; rows < h; ++s) {
        // Cleared before each strip, so that one that decodes short does not show rows left over
        // from the one before.
        strip.clear();
        // Unlike a bad tile, a bad strip does not fail the read: the rows before it are still
        // delivered, the result is true, and the rest of the caller's buffer is not written.
        if (TIFFReadEncodedStrip(tif_, s, strip.data(), tmsize_t(stripSize)) < 0) break;
        for (uint32_t r = 0; r < rps && rows < h; ++r, ++rows) {
            const unsigned char *in = strip.data() + r * line;
            if (wholeShift) {
                std::memcpy(all.data() + size_t(rows) * size_t(w), in, size_t(w) * 2);
                for (int x = 0; x < w; ++x) maxHigh = std::max(maxHigh, unsigned(all[size_t(rows) * size_t(w) + size_t(x)] >> 8));
            } else if (bps_ == 16) {
                // With more than one sample per pixel the shift is found separately for each row,
                // over all its samples.
                unsigned high = 0;
                const uint16_t *v = reinterpret_cast<const uint16_t *>(in);
                for (int64_t i = 0; i < int64_t(w) * spp_; ++i) high = std::max(high, unsigned(v[i] >> 8));
                StoreRow(data + int64_t(rows) * step, in, channels, SignificantBits(high));
            } else {
                StoreRow(data + int64_t(rows) * step, in, channels, 0);
            }
        }
    }
    if (wholeShift) {
        // If the largest sample is 0x0FFF, the high byte 0x0F gives a shift of 4 and that sample
        // becomes 255. When no sample exceeds 255 the shift is 0 and low bytes are used unchanged.
        const int shift = SignificantBits(maxHigh);
        for (int y = 0; y < rows; ++y)
            StoreRow(data + int64_t(y) * step, reinterpret_cast<const unsigned char *>(all.data() + size_t(y) * size_t(w)),
                     channels, shift);
    }
    return true;
}

class PxoFmtTiffWriter : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    bool WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) override;
};

// Parameter 1 chooses the compression and parameter 2 a black and white threshold. Together with
// the image they decide between one bit and 8 bits per sample, on which most of the tags and the
// row packing below depend.
bool PxoFmtTiffWriter::WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) {
    if (!image || !image->data || !stream_ || !stream_->IsValid()) return false;
    const int w = image->width, h = image->height, ch = image->channels;
    if (w < 1 || h < 1 || (ch != 1 && ch != 3 && ch != 4)) return false;
    // -1 stands for no threshold given; larger values than 255 are brought down to 255.
    int threshold = FindParam(params, count, 2, -1);
    if (threshold > 255) threshold = 255;
    const int choice = FindParam(params, count, 1, 0) & 15;
    const bool colour = ch != 1;
    // Both choices are fax codings, which hold only one bit per pixel.
    if (colour && (choice == 2 || choice == 4)) return false;
    int derived = -1;
    const bool given = threshold >= 0;
    // Whether the image is two-level matters unless the choice fixes the threshold.
    const bool needMono = !colour && (choice == 7 || (!given && choice != 2 && choice != 4));
    // The image is examined only when the answer matters; otherwise derived stays -1.
    const bool twoLevel = needMono && IsMonoImage(image, &derived);
    bool bilevel = false;
    uint16_t compression;
    switch (choice) {
        case 1: case 5: case 8: case 9:
            compression = choice == 1 ? COMPRESSION_NONE : choice == 5 ? COMPRESSION_LZW
                          : choice == 8 ? COMPRESSION_PACKBITS : COMPRESSION_ADOBE_DEFLATE;
            bilevel = !colour && (given || twoLevel);
            break;
        case 2: case 4:
            // These two force one bit per pixel whatever the image holds, splitting at 128 unless
            // a threshold was given.
            compression = choice == 2 ? COMPRESSION_CCITTRLE : COMPRESSION_CCITTFAX4;
            bilevel = true;
            if (!given) threshold = 128;
            break;
        case 7:
            bilevel = twoLevel;
            // Here a given threshold is ignored: only an image that already has two levels is
            // stored as such, at its own split.
            threshold = derived;
            compression = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_JPEG;
            break;
        default:
            // Choice 0 and unlisted numbers end here: fax coding for grey images with a threshold
            // or just two levels, JPEG for the rest.
            bilevel = !colour && (given || twoLevel);
            compression = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_JPEG;
            break;
    }
    // The split is taken from the parameter first, then from the image, then 128.
    if (bilevel && threshold < 0) threshold = derived;
    if (bilevel && threshold < 0) threshold = 128;
    TIFF *tif = OpenTiffStream(stream_, "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    const bool jpeg = compression == COMPRESSION_JPEG;
    // For one-bit images zero means white, matching the loop below, which sets a bit for each dark
    // pixel.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE
                                           : !colour ? PHOTOMETRIC_MINISBLACK
                                           : jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Alpha is not stored, so a four-channel image is written with three samples.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (jpeg) {
        const int q = image->jpegQuality < 1 ? 80 : image->jpegQuality > 100 ? 100 : image->jpegQuality;
        // libtiff knows the two JPEG tags only once that compression has been set, so they must
        // stay after it.
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, q);
        // Lets the rows be handed over as RGB while the file holds YCbCr; libtiff converts between
        // them.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // One-bit images go into a single strip. Otherwise libtiff proposes a size, which it derives
    // from the width, sample and compression tags set before.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bilevel ? uint32_t(h) : TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(image->xdpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(image->ydpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The second stream supplies a colour profile, used only for colour images. If it cannot be
    // read, the image is written without it.
    if (colour && extra && extra->IsValid()) {
        const long size = extra->Size();
        if (size > 0 && size < kMaxRowBytes && extra->Seek(0, 0)) {
            std::vector<unsigned char> icc(static_cast<size_t>(size));
            const size_t got = extra->Read(icc.data(), icc.size());
            // libtiff copies the bytes, so icc may go out of scope before the file is finished.
            if (got > 0) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(got), icc.data());
        }
    }
    Scratch<unsigned char> row{size_t(w) * 3 + 8};
    bool ok = row.ok();
    for (int y = 0; y < h && ok; ++y) {
        const unsigned char *src = Row(image, y);
        void *line = row.data();
        if (bilevel) {
            row.clear();
            // Packs eight pixels to a byte, leftmost in the highest bit: pixel 10 sets 0x20 in
            // byte 1. Bits are only ever added, so the row must be cleared first.
            for (int x = 0; x < w; ++x)
                if (src[x] < threshold) row[size_t(x >> 3)] |= (unsigned char)(0x80 >> (x & 7));
        } else if (ch == 3) {
            SwapRowRgb(src, row.data(), w);
        } else if (ch == 4) {
            RowBgraToBgr(src, row.data(), w, true);
        } else {
            std::memcpy(row.data(), src, size_t(w));
        }
        ok = TIFFWriteScanline(tif, line, uint32_t(y), 0) >= 0;
    }
    // Also runs after a failed row. It writes what is pending, including the directory, and frees
    // the handle, but leaves the stream open.
    TIFFClose(tif);
    return ok;
}

class PxoFmtTiff : public PxoFmtFilterFactory {
public:
    // No fixed pattern is passed, since two byte orders are valid; CheckSignature decides from 4
    // bytes.
    PxoFmtTiff() : PxoFmtFilterFactory("TIFF Files (*.tiff;*.tif)", 4, nullptr) {}
    bool CheckSignature(const unsigned char *head) const override { return IsTiffSignature(head); }
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *s) override { return std::make_unique<PxoFmtTiffReader>(s); }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *s) override { return std::make_unique<PxoFmtTiffWriter>(s); }
};

}  // namespace

PxoFmtFilterFactory *NewTiffFactory() { return new PxoFmtTiff; }

}  // namespace pxo
