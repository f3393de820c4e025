// Multi-page TIFF output: the pages of other TIFF files copied with their tags.
#define PXO_MODULE "pxo_multipage"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pxo_internal.h"
#include "pxo_tiff.h"

namespace pxo {
namespace {

// Gathers the pages of several TIFF files into one output TIFF, behind an opaque handle used
// through three C functions. Creating the handle opens the output, each added file has its pages
// decoded and encoded again one by one, and releasing the handle closes the output. For a page,
// the basic fields and the strip or tile layout are set first, then the remaining tags, then the
// pixels, and last the directory is written. The layout members are shared between those steps and
// hold the values of the page in hand.
constexpr uint32_t kMagic = 0xB011EFCA;

// What the C caller holds as void *. The magic number is compared before the object is used, and
// reserved fills the gap so that the pointer sits at offset 8.
struct MultiPageHandle {
    uint32_t magic;
    uint32_t reserved;
    class MultiPageTiff *object;
};
// 4 + 4 + 8 bytes: this holds only where pointers are 64 bits wide.
static_assert(sizeof(MultiPageHandle) == 16, "handle layout");

// Opens the file on its own, apart from the later libtiff open, so that Append can tell "not a
// TIFF" from other failures. A null path, an unreadable file or one shorter than 4 bytes gives
// false.
bool IsTiffFileSignature(const char *path) {
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    unsigned char head[4];
    const bool ok = std::fread(head, 1, 4, f) == 4 && IsTiffSignature(head);
    std::fclose(f);
    return ok;
}

// Owns one output TIFF that stays open across many Append calls. Copying is disabled because two
// owners would close the same TIFF twice.
class MultiPageTiff {
public:
    // Cannot report failure itself: if the stream or libtiff does not open, out_ stays null, open_
    // stays false and each later Append of a TIFF file returns -3.
    explicit MultiPageTiff(const char *path) : path_(path) {
        if (stream_.Open(path, "w+b")) out_ = OpenTiffStream(&stream_, "w");
        open_ = out_ != nullptr;
    }
    virtual ~MultiPageTiff() {
        // TIFFClose flushes what is still pending through stream_, so it has to come before the
        // stream is closed.
        if (open_) TIFFClose(out_);
        stream_.Close();
    }
    MultiPageTiff(const MultiPageTiff &) = delete;
    MultiPageTiff &operator=(const MultiPageTiff &) = delete;
    bool IsOpen() const { return open_; }
    int Append(const char *path);

private:
    bool CopyPage(TIFF *in, const char *name);
    bool CopyTags(TIFF *in, uint16_t compression, uint16_t spp);
    bool CopyData(TIFF *in, const char *name);
    bool CopyTiles(TIFF *in, const char *file, uint32_t h, uint16_t spp);

    std::string path_;
    PxoFileStream stream_;
    TIFF *out_ = nullptr;
    bool open_ = false;
    // Layout of the current output page, set by CopyPage and read by CopyData and CopyTiles. Tiled
    // pages leave rowsPerStrip_ at 0, striped pages leave both tile sizes at 0.
    uint32_t tileWidth_ = 0, tileLength_ = 0, rowsPerStrip_ = 0;
    uint16_t planar_ = PLANARCONFIG_CONTIG;
    // Runs on over all appended files and is not reset per page or per file.
    uint16_t pageNumber_ = 0;
};

// T has to be the exact type libtiff stores for the tag, since the variable arguments carry no
// type check and a wrong width would damage the stack or leave v partly unset. A tag absent from
// the input is not set in the output.
template <class T>
void CopyOne(TIFF *in, TIFF *out, ttag_t tag) {
    T v;
    if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
}

// For tags whose two values libtiff returns through two separate pointers, such as the YCbCr
// subsampling pair.
void CopyTwoShorts(TIFF *in, TIFF *out, ttag_t tag) {
    uint16_t a, b;
    if (TIFFGetField(in, tag, &a, &b)) TIFFSetField(out, tag, a, b);
}

// Here libtiff hands out a pointer to its own array. The memory belongs to the input, and
// TIFFSetField makes its own copy for the output.
void CopyFloats(TIFF *in, TIFF *out, ttag_t tag) {
    float *v;
    if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
}

// Tags copied as they are, by their count and type (0 count: two values).
struct TagCopy {
    ttag_t tag;
    // 1 is a single value, 2 a pair of shorts, and -1 an array of floats for TIFF_RATIONAL.
    int count;
    TIFFDataType type;
};
// CopyTags runs this table after CopyPage has set the basic fields, so a tag that CopyPage
// adjusts, such as orientation or photometric, must not be listed here: the input's raw value
// would replace the adjusted one.
const TagCopy kFurtherTags[] = {
    {TIFFTAG_SUBFILETYPE, 1, TIFF_LONG},           {TIFFTAG_THRESHHOLDING, 1, TIFF_SHORT},
    {TIFFTAG_DOCUMENTNAME, 1, TIFF_ASCII},         {TIFFTAG_IMAGEDESCRIPTION, 1, TIFF_ASCII},
    {TIFFTAG_MAKE, 1, TIFF_ASCII},                 {TIFFTAG_MODEL, 1, TIFF_ASCII},
    {TIFFTAG_MINSAMPLEVALUE, 1, TIFF_SHORT},       {TIFFTAG_MAXSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_XRESOLUTION, 1, TIFF_RATIONAL},       {TIFFTAG_YRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_PAGENAME, 1, TIFF_ASCII},             {TIFFTAG_XPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_YPOSITION, 1, TIFF_RATIONAL},         {TIFFTAG_RESOLUTIONUNIT, 1, TIFF_SHORT},
    {TIFFTAG_SOFTWARE, 1, TIFF_ASCII},             {TIFFTAG_DATETIME, 1, TIFF_ASCII},
    {TIFFTAG_ARTIST, 1, TIFF_ASCII},               {TIFFTAG_HOSTCOMPUTER, 1, TIFF_ASCII},
    {TIFFTAG_WHITEPOINT, -1, TIFF_RATIONAL},       {TIFFTAG_PRIMARYCHROMATICITIES, -1, TIFF_RATIONAL},
    {TIFFTAG_HALFTONEHINTS, 2, TIFF_SHORT},        {TIFFTAG_INKSET, 1, TIFF_SHORT},
    {TIFFTAG_DOTRANGE, 2, TIFF_SHORT},             {TIFFTAG_TARGETPRINTER, 1, TIFF_ASCII},
    {TIFFTAG_SAMPLEFORMAT, 1, TIFF_SHORT},         {TIFFTAG_YCBCRCOEFFICIENTS, -1, TIFF_RATIONAL},
    {TIFFTAG_YCBCRSUBSAMPLING, 2, TIFF_SHORT},     {TIFFTAG_YCBCRPOSITIONING, 1, TIFF_SHORT},
    {TIFFTAG_REFERENCEBLACKWHITE, -1, TIFF_RATIONAL}, {TIFFTAG_SMINSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_SMAXSAMPLEVALUE, 1, TIFF_DOUBLE},     {TIFFTAG_STONITS, 1, TIFF_DOUBLE},
};

// count -1: an array of rationals as libtiff hands them out.
void CopyTag(TIFF *in, TIFF *out, const TagCopy &t) {
    // The type picks the C type passed to libtiff: rationals travel as float, texts as char
    // pointers.
    switch (t.type) {
        case TIFF_SHORT:
            if (t.count == 2) CopyTwoShorts(in, out, t.tag);
            else CopyOne<uint16_t>(in, out, t.tag);
            break;
        case TIFF_LONG: CopyOne<uint32_t>(in, out, t.tag); break;
        case TIFF_RATIONAL:
            if (t.count == -1) CopyFloats(in, out, t.tag);
            else CopyOne<float>(in, out, t.tag);
            break;
        case TIFF_ASCII: CopyOne<char *>(in, out, t.tag); break;
        case TIFF_DOUBLE: CopyOne<double>(in, out, t.tag); break;
        // No row of the table gets here; it catches a row added later with a type that has no case
        // above.
        default:
            TIFFError(TIFFFileName(in), "Data type %d is not supported, tag %d skipped.", int(t.type), int(t.tag));
            break;
    }
}

// Needs bits per sample, samples per pixel and compression already set on out_: libtiff takes the
// colour map's length from the bit depth, and it knows the codec's own tags only once the
// compression is chosen. A tag that cannot be copied is passed over, so the result is true in
// every case.
bool MultiPageTiff::CopyTags(TIFF *in, uint16_t compression, uint16_t spp) {
    uint16_t *tf[3];
    if (spp <= 4 && TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &tf[0], &tf[1], &tf[2]))
        TIFFSetField(out_, TIFFTAG_TRANSFERFUNCTION, tf[0], tf[1], tf[2]);
    uint16_t *r, *g, *b;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &r, &g, &b)) TIFFSetField(out_, TIFFTAG_COLORMAP, r, g, b);
    // The output uses the input's compression, so the same codec tags exist on both sides.
    switch (compression) {
        case COMPRESSION_CCITTFAX3: case COMPRESSION_CCITTFAX4:
            CopyOne<uint32_t>(in, out_, compression == COMPRESSION_CCITTFAX3 ? TIFFTAG_GROUP3OPTIONS : TIFFTAG_GROUP4OPTIONS);
            CopyOne<uint32_t>(in, out_, TIFFTAG_BADFAXLINES);
            CopyOne<uint16_t>(in, out_, TIFFTAG_CLEANFAXDATA);
            CopyOne<uint32_t>(in, out_, TIFFTAG_CONSECUTIVEBADFAXLINES);
            CopyOne<uint32_t>(in, out_, TIFFTAG_FAXRECVPARAMS);
            CopyOne<uint32_t>(in, out_, TIFFTAG_FAXRECVTIME);
            CopyOne<char *>(in, out_, TIFFTAG_FAXSUBADDRESS);
            break;
        case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE:
            CopyOne<uint16_t>(in, out_, TIFFTAG_PREDICTOR);
            break;
        case COMPRESSION_JPEG: {
            int q = 0;
            // The quality is a setting of the encoder and not a tag stored in the file, so it is
            // asked of out_. A value outside 1 to 100, including the 0 it starts from, becomes 75.
            TIFFGetField(out_, TIFFTAG_JPEGQUALITY, &q);
            TIFFSetField(out_, TIFFTAG_JPEGQUALITY, q >= 1 && q <= 100 ? q : 75);
            // Matches the mode CopyPage sets on the input: pixels pass between decoder and encoder
            // as RGB.
            TIFFSetField(out_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            break;
        }
        case COMPRESSION_JBIG:
            CopyOne<uint32_t>(in, out_, TIFFTAG_FAXRECVPARAMS);
            CopyOne<uint32_t>(in, out_, TIFFTAG_FAXRECVTIME);
            CopyOne<char *>(in, out_, TIFFTAG_FAXSUBADDRESS);
            break;
        default: break;
    }
    uint32_t iccLen = 0;
    void *icc = nullptr;
    if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &iccLen, &icc)) TIFFSetField(out_, TIFFTAG_ICCPROFILE, iccLen, icc);
    uint16_t inkCount = 0;
    char *inks = nullptr;
    if (TIFFGetField(in, TIFFTAG_INKNAMES, &inks) && inks) {
        // The names are a run of NUL-ended texts, one per sample.
        TIFFGetFieldDefaulted(in, TIFFTAG_NUMBEROFINKS, &inkCount);
        // len is both the bytes counted so far and the offset of the next name. For "Cyan" and
        // "Magenta" it goes 0, 5, 13, each step including the closing NUL, and 13 is the length
        // libtiff is given. The loop stops at spp names even if more inks are declared.
        int len = 0;
        for (uint16_t i = 0; i < inkCount && i < spp; ++i) len += int(std::strlen(inks + len)) + 1;
        if (len > 0) TIFFSetField(out_, TIFFTAG_INKNAMES, len, inks);
    }
    uint16_t pn, pt;
    // The input's numbers only show that the tag is present; the output gets the running count
    // instead. A tagged two-page file followed by a tagged three-page file gives 0 to 4. Pages
    // without the tag neither receive a number nor use one up.
    if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &pn, &pt)) TIFFSetField(out_, TIFFTAG_PAGENUMBER, pageNumber_++, 0);
    for (const TagCopy &t : kFurtherTags) CopyTag(in, out_, t);
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) TIFFSetField(out_, TIFFTAG_EXTRASAMPLES, extraCount, extra);
    return true;
}

// Sets up one output directory and fills it with pixels; Append then writes the directory. All
// layout fields have to be in place before CopyData, because libtiff refuses to change them once
// image data has been written.
bool MultiPageTiff::CopyPage(TIFF *in, const char *name) {
    // The members still hold the previous page's layout, and pages may switch between strips and
    // tiles.
    tileWidth_ = tileLength_ = rowsPerStrip_ = 0;
    planar_ = PLANARCONFIG_CONTIG;
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE, photo = PHOTOMETRIC_MINISBLACK, fill = FILLORDER_MSB2LSB;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFSetField(out_, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(out_, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(out_, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(out_, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(out_, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_JPEG) {
        // Makes the decoder deliver full RGB pixels even when the file stores subsampled YCbCr. It
        // has to precede the size queries in CopyData, since it changes the scanline, strip and
        // tile sizes libtiff reports.
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else if (photo == PHOTOMETRIC_YCBCR) {
        uint16_t sh = 1, sv = 1;
        TIFFGetFieldDefaulted(in, TIFFTAG_YCBCRSUBSAMPLING, &sh, &sv);
        // Without the JPEG decoder nothing expands shared chroma samples, so only 1 x 1 YCbCr can
        // be copied here.
        if (sh != 1 || sv != 1) {
            std::fprintf(stderr, "tiffcp: %s: Can't copy/convert subsampled image.\n", name);
            return false;
        }
    }
    // JPEG pages given as RGB are stored as YCbCr, with the encoder converting. The SGI log codecs
    // take LogL for one sample and LogLuv for more. Other pages keep the input's value.
    if (compression == COMPRESSION_JPEG && photo == PHOTOMETRIC_RGB)
        TIFFSetField(out_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    else if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)
        TIFFSetField(out_, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV);
    else
        TIFFSetField(out_, TIFFTAG_PHOTOMETRIC, photo);
    if (TIFFGetField(in, TIFFTAG_FILLORDER, &fill)) TIFFSetField(out_, TIFFTAG_FILLORDER, fill);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(in, TIFFTAG_ORIENTATION, &orientation);
    // Four orientations pass unchanged; two become bottom-left, and the rest, including values
    // outside the standard set, become top-left, each with a warning.
    switch (orientation) {
        case ORIENTATION_TOPLEFT: case ORIENTATION_BOTLEFT: case ORIENTATION_LEFTTOP: case ORIENTATION_LEFTBOT: break;
        case ORIENTATION_BOTRIGHT: case ORIENTATION_RIGHTBOT:
            TIFFWarning(name, "using bottom-left orientation");
            orientation = ORIENTATION_BOTLEFT;
            break;
        default:
            TIFFWarning(name, "using top-left orientation");
            orientation = ORIENTATION_TOPLEFT;
            break;
    }
    TIFFSetField(out_, TIFFTAG_ORIENTATION, orientation);
    if (TIFFIsTiled(in)) {
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &tileLength_);
        // May raise the sizes to what libtiff and the codec accept, for example a width of 100 to
        // 112, the next multiple of 16. CopyData compares the result with the input and refuses
        // the page if they differ.
        TIFFDefaultTileSize(out_, &tileWidth_, &tileLength_);
        TIFFSetField(out_, TIFFTAG_TILEWIDTH, tileWidth_);
        TIFFSetField(out_, TIFFTAG_TILELENGTH, tileLength_);
    } else {
        // The tag can exceed the page height, and uint32_t(-1) means one strip for the whole page.
        // Both end as h: with h = 1000, 1024 and 4294967295 each become 1000. CopyData cuts the
        // input's value the same way, so that the two can be compared.
        if (!TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_)) rowsPerStrip_ = TIFFDefaultStripSize(out_, 0);
        if (rowsPerStrip_ > h && rowsPerStrip_ != uint32_t(-1)) rowsPerStrip_ = h;
        if (rowsPerStrip_ == uint32_t(-1)) rowsPerStrip_ = h;
        TIFFSetField(out_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
    }
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar_);
    TIFFSetField(out_, TIFFTAG_PLANARCONFIG, planar_);
    CopyTags(in, compression, spp);
    return CopyData(in, name);
}

// Tiled pages: every plane read whole into a buffer tile by tile, then
// written back tile by tile.
bool MultiPageTiff::CopyTiles(TIFF *in, const char *file, uint32_t h, uint16_t spp) {
    uint32_t w = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    // With separate planes each sample has its own run of tiles; otherwise one plane holds all
    // samples of a pixel together.
    const bool separate = planar_ == PLANARCONFIG_SEPARATE;
    const uint16_t planes = separate ? spp : 1;
    const tmsize_t rowBytes = TIFFScanlineSize(in), tileRow = TIFFTileRowSize(in), tileSize = TIFFTileSize(in);
    const uint64_t planeBytes = uint64_t(rowBytes > 0 ? rowBytes : 0) * h;
    if (rowBytes <= 0 || tileRow <= 0 || tileSize <= 0 || planeBytes / h != uint64_t(rowBytes) ||
        planeBytes * planes / planes != planeBytes) {
        TIFFError(file, "Error, no space for image buffer");
        return false;
    }
    // All planes are held in memory at once, so their sum has to stay below 2 GiB.
    if (planeBytes * planes >= uint64_t(kMaxImageBytes)) {
        TIFFError(file, "Error, can't allocate space for image buffer");
        return false;
    }
    uint16_t bps = 1;
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    const uint64_t pixelBits = uint64_t(bps) * (separate ? 1 : spp);
    std::vector<unsigned char> image(size_t(planeBytes * planes), 0), tile(size_t(tileSize), 0);
    // Address of a pixel in the buffer: planes lie one after another, rows are packed without
    // padding. Tile widths are multiples of 16 by now, so col * pixelBits is a whole number of
    // bytes even at 1 bit per pixel.
    auto at = [&](uint16_t s, uint32_t col, uint32_t row) {
        return image.data() + size_t(planeBytes * s + uint64_t(row) * uint64_t(rowBytes) + col * pixelBits / 8);
    };
    auto report = [&](const char *what, uint32_t col, uint32_t row, uint16_t s) {
        if (separate)
            TIFFError(file, "Error, can't %s tile at %lu %lu, sample %lu", what, (unsigned long)col, (unsigned long)row,
                      (unsigned long)s);
        else
            TIFFError(file, "Error, can't %s tile at %lu %lu", what, (unsigned long)col, (unsigned long)row);
    };
    for (uint16_t s = 0; s < planes; ++s)
        for (uint32_t row = 0; row < h; row += tileLength_)
            for (uint32_t col = 0; col < w; col += tileWidth_) {
                if (TIFFReadTile(in, tile.data(), col, row, 0, s) < 0) {
                    report("read", col, row, s);
                    return false;
                }
                // Tiles at the right edge reach past the page, so only the part inside a row is
                // copied. For 8-bit RGB 1000 wide with 256-wide tiles, rowBytes is 3000 and
                // tileRow 768; at col 768 the offset is 2304, so n is 696 and not 768.
                const size_t n = size_t(std::min<uint64_t>(uint64_t(tileRow), uint64_t(rowBytes) - col * pixelBits / 8));
                for (uint32_t y = 0; y < tileLength_ && row + y < h; ++y)
                    std::memcpy(at(s, col, row + y), tile.data() + size_t(y) * size_t(tileRow), n);
            }
    for (uint16_t s = 0; s < planes; ++s)
        for (uint32_t row = 0; row < h; row += tileLength_)
            for (uint32_t col = 0; col < w; col += tileWidth_) {
                // Edge tiles are filled only in part; clearing first keeps the previous tile's
                // bytes out of the padding.
                std::fill(tile.begin(), tile.end(), 0);
                const size_t n = size_t(std::min<uint64_t>(uint64_t(tileRow), uint64_t(rowBytes) - col * pixelBits / 8));
                for (uint32_t y = 0; y < tileLength_ && row + y < h; ++y)
                    std::memcpy(tile.data() + size_t(y) * size_t(tileRow), at(s, col, row + y), n);
                if (TIFFWriteTile(out_, tile.data(), col, row, 0, s) < 0) {
                    if (separate)
                        TIFFError(file, "Error, can't write tile at %lu %lu sample %lu", (unsigned long)col,
                                  (unsigned long)row, (unsigned long)s);
                    else
                        report("write", col, row, s);
                    return false;
                }
            }
    return true;
}

// Chooses among three ways: whole tiles, whole strips when both sides cut the page alike, or
// single scanlines for all else. Data is decoded on reading and encoded again on writing in each
// of them.
bool MultiPageTiff::CopyData(TIFF *in, const char *name) {
    const char *file = name;
    uint32_t h = 0;
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    uint16_t spp = 1, bps = 1;
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    if (TIFFIsTiled(in)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &tl);
        // Refuses tiles whose size had to be adjusted for the output, and separate planes whose
        // samples are not whole bytes.
        if (tw != tileWidth_ || tl != tileLength_ || (planar_ == PLANARCONFIG_SEPARATE && bps % 8 != 0)) {
            std::fprintf(stderr, "tiffcp: %s: Don't know how to copy/convert image.\n", name);
            return false;
        }
        return CopyTiles(in, file, h, spp);
    }
    uint32_t inRows = 0;
    if (!TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &inRows) || inRows > h) inRows = h;
    const tmsize_t line = TIFFScanlineSize(in);
    if (line <= 0 || line >= tmsize_t(kMaxRowBytes)) {
        TIFFError(file, "Error, can't allocate memory buffer of size %lu to read strips", (unsigned long)line);
        return false;
    }
    // Equal rows per strip make strip s cover the same rows on both sides, so strips can be passed
    // across by index.
    if (planar_ == PLANARCONFIG_CONTIG && inRows == rowsPerStrip_) {
        const tmsize_t size = TIFFStripSize(in);
        if (size <= 0 || size >= tmsize_t(kMaxImageBytes)) {
            TIFFError(file, "Error, can't allocate memory buffer of size %lu to read strips", (unsigned long)size);
            return false;
        }
        std::vector<unsigned char> buf(static_cast<size_t>(size));
        const uint32_t strips = TIFFNumberOfStrips(in);
        for (uint32_t s = 0; s < strips; ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(in, s, buf.data(), size);
            if (n < 0) {
                TIFFError(file, "Error, can't read strip %lu", (unsigned long)s);
                return false;
            }
            // Writes n, the bytes actually decoded, and not size: with 1000 rows and 256 per
            // strip, the fourth strip has only 232 rows.
            if (TIFFWriteEncodedStrip(out_, s, buf.data(), n) < 0) {
                TIFFError(file, "Error, can't write strip %lu", (unsigned long)s);
                return false;
            }
        }
        return true;
    }
    std::vector<unsigned char> buf(static_cast<size_t>(line));
    const uint16_t planes = planar_ == PLANARCONFIG_SEPARATE ? spp : 1;
    // Planes form the outer loop because each has its own strips, and rows run upwards because
    // compressed strips can only be read and written in sequence.
    for (uint16_t p = 0; p < planes; ++p)
        for (uint32_t row = 0; row < h; ++row) {
            if (TIFFReadScanline(in, buf.data(), row, p) < 0) {
                TIFFError(file, "Error, can't read scanline %lu", (unsigned long)row);
                return false;
            }
            if (TIFFWriteScanline(out_, buf.data(), row, p) < 0) {
                TIFFError(file, "Error, can't write scanline %lu", (unsigned long)row);
                return false;
            }
        }
    return true;
}

// Returns 0 when all pages were copied, -2 when the path is not a readable TIFF, and -3 for other
// failures. The signature is tested first, so a wrong file gives -2 even if the output is not
// open. Pages written before a failure stay in the output.
int MultiPageTiff::Append(const char *path) {
    if (!IsTiffFileSignature(path)) return -2;
    if (!open_) return -3;
    // Declared before the TIFF that reads through it, and closed by its destructor only after
    // TIFFClose below.
    PxoFileStream source;
    if (!source.Open(path, "rb")) return -3;
    TIFF *in = OpenTiffStream(&source, "r");
    if (!in) return -3;
    int r = 0;
    do {
        if (!CopyPage(in, path) || !TIFFWriteDirectory(out_)) {
            r = -3;
            break;
        }
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
    return r;
}

// Built on first use and kept until the program ends; C++ makes the initialisation of a local
// static happen once even with several threads.
const PxoFmtFilterFactory &TiffFactory() {
    static std::unique_ptr<PxoFmtFilterFactory> f(NewTiffFactory());
    return *f;
}

}  // namespace

}  // namespace pxo

using namespace pxo;

extern "C" {

// Returns null for a null path or an extension the TIFF filter does not accept. A handle alone
// does not prove the output could be opened: that failure shows up as -3 from the first
// pxo_MultiPageAddFile with a TIFF file.
void *pxo_MultiPageCreateHandle(const char *tiffPath) {
    if (!tiffPath || !TiffFactory().CheckExtension(tiffPath)) return nullptr;
    SilenceTiff();
    auto *h = new MultiPageHandle{kMagic, 0, nullptr};
    h->object = new MultiPageTiff(tiffPath);
    return h;
}

// Adds -1, for a null or unrecognised handle, to the results of Append.
int pxo_MultiPageAddFile(void *handle, const char *tiffPath) {
    auto *h = static_cast<MultiPageHandle *>(handle);
    if (!h || h->magic != kMagic || !h->object) return -1;
    return h->object->Append(tiffPath);
}

// Takes the address of the caller's handle and sets it to null, so a second call with the same
// variable does nothing. Deleting the object is what closes the output TIFF.
void pxo_MultiPageReleaseHandle(void **handle) {
    if (!handle || !*handle) return;
    auto *h = static_cast<MultiPageHandle *>(*handle);
    *handle = nullptr;
    if (h->magic == kMagic) delete h->object;
    delete h;
}

}  // extern "C"
