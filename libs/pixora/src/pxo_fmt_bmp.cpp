// Windows bitmaps and device-independent bitmaps.
#define PXO_MODULE "pxo_fmt_bmp"
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pxo_fmt.h"
#include "pxo_internal.h"

namespace pxo {
namespace {

// Reads and writes Windows bitmaps and turns a bitmap held in memory into an image. ReadHeader
// leaves the bit depth, compression, masks, palette and pixel position in the reader, and ReadData
// relies on that state, so it must follow a successful ReadHeader. Plain rows are copied or
// expanded one at a time, while run-length data is first unpacked to one index per pixel in
// ReadRle. The writer emits uncompressed bottom-up rows of 1, 8, 24 or 32 bits. pxo_LoadFromDIB
// drives the same reader over two memory streams, one for the header and one for the pixels.
const unsigned char kBmpSig[] = {'B', 'M'};

// ((bits x width + 31) / 32) x 4 x height, saturated at INT64_MAX.
int64_t PlainSize(int64_t bits, int64_t width, int64_t height) {
    // The product can pass 64 bits (65535 bits x 2^31 x 2^31 / 8 is near 2^75), hence __int128.
    // Dividing before multiplying by 4 rounds each row up to whole 32-bit words: 24 bits x 5
    // pixels gives 151 / 32 = 4 words, 16 bytes. A negative height counts by its size.
    const __int128 v = (__int128(bits) * width + 31) / 32 * 4 * (height < 0 ? -__int128(height) : __int128(height));
    return v > INT64_MAX ? INT64_MAX : v < 0 ? 0 : int64_t(v);
}

class PxoFmtBmpReader : public PxoFmtReader {
public:
    using PxoFmtReader::PxoFmtReader;
    bool ReadHeader(const PxoParam *params, int count) override;
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *params, int count) override;

private:
    bool ReadRle(unsigned char *data, int step, int channels, bool rle4);
    // Maps the n-th row in file order to its place in the output. With 10 bottom-up rows, stored
    // row 0 lands in output row 9.
    unsigned char *OutRow(unsigned char *data, int step, int stored) const {
        return data + int64_t(topdown_ ? stored : info_.height - 1 - stored) * step;
    }
    void Expand(unsigned char *out, const unsigned char *in, int bits, int channels) const;

    int bitCount_ = 0;
    uint32_t compression_ = 0;
    uint32_t dataSize_ = 0;
    uint32_t masks_[3] = {};
    // Position of the pixels in the stream, counted from its start; 0 when there was no file
    // header.
    long offset_ = 0;
    bool topdown_ = false;
    unsigned char palette_[256 * 4] = {};
};

bool PxoFmtBmpReader::ReadHeader(const PxoParam *, int) {
    Close();
    // The reader can be used again, so the old palette is wiped; entries the new file does not
    // supply stay black.
    std::memset(palette_, 0, sizeof palette_);
    topdown_ = false;
    if (!stream_ || !stream_->IsValid()) return false;
    PxoRLByteStream in(stream_);
    const long pos = in.Tell();
    unsigned char fh[14], ih[40];
    if (!in.GetBytes(fh, 14, nullptr)) return false;
    uint32_t fileOffset = 0;
    if (fh[0] != 'B' || fh[1] != 'M') {
        // Without the "BM" mark the 14 bytes already belong to the info header, so go back and
        // read them as such.
        if (!in.Seek(pos, 0)) return false;
    } else {
        fileOffset = Le32(fh + 10);
    }
    if (!in.GetBytes(ih, 40, nullptr)) return false;
    const uint32_t hsize = Le32(ih);
    int64_t width, height;
    uint32_t planes, clrUsed;
    if (hsize == 12) {
        width = Le16(ih + 4), height = Le16(ih + 6), planes = Le16(ih + 8), bitCount_ = Le16(ih + 10);
        compression_ = 0, dataSize_ = 0, clrUsed = 0;
        info_.xdpi = info_.ydpi = 0;
        // Forty bytes were read but this header has only 12, so step back 28 to the start of the
        // palette.
        if (!in.Seek(-28, 1)) return false;
    } else {
        if (hsize < 40) return false;
        // Read as signed because a negative height marks rows stored from the top down.
        width = int32_t(Le32(ih + 4)), height = int32_t(Le32(ih + 8));
        planes = Le16(ih + 12), bitCount_ = Le16(ih + 14);
        compression_ = Le32(ih + 16), dataSize_ = Le32(ih + 20);
        const int32_t xppm = int32_t(Le32(ih + 24)), yppm = int32_t(Le32(ih + 28));
        clrUsed = Le32(ih + 32);
        // Pixels per metre to dots per inch, rounded: 2835 x 254 / 10000 = 72.009, so 72.
        info_.xdpi = int(std::floor(xppm * 254.0 / 10000 + 0.5));
        info_.ydpi = int(std::floor(yppm * 254.0 / 10000 + 0.5));
        if (hsize == 64) {
            if (!in.Seek(24, 1)) return false;
        } else if (hsize > 40) {
            // Run-length data is shorter than its pixels; the size rule holds for plain data.
            const int64_t need = PlainSize(bitCount_, width, height);
            const bool plain = compression_ == 0 || compression_ == 3;
            if ((plain && int64_t(dataSize_) < need) || planes != 1 || clrUsed != 0) return false;
            // Bit-field masks follow the first 40 bytes; anything else of the header is skipped.
            if (compression_ != 3 && !in.Seek(long(hsize - 40), 1)) return false;
        }
    }
    (void)planes;
    if (height < 0) {
        topdown_ = true;
        // In 64 bits even -2^31 can be negated; the result, 2^31, is then refused by the range
        // check below.
        height = -height;
    }
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return false;
    if (dataSize_ == 0) dataSize_ = uint32_t(std::min<int64_t>(PlainSize(bitCount_, width, height), UINT32_MAX));
    // A count of zero stands for the full palette, such as 16 entries at 4 bits.
    if (clrUsed == 0 && bitCount_ <= 8) clrUsed = 1u << bitCount_;
    info_.width = int(width);
    info_.height = int(height);
    info_.bits = bitCount_;
    info_.pages = 1;
    if (bitCount_ > 8) {
        info_.channels = 3;
    } else {
        const int n = clrUsed > 256 ? 256 : int(clrUsed);
        // The 12-byte header goes with 3-byte palette entries, the longer ones with 4-byte
        // entries. Only three bytes are kept either way, so the fourth byte in palette_ stays 0.
        const int entry = hsize == 12 ? 3 : 4;
        for (int i = 0; i < n; ++i) {
            unsigned char e[4] = {};
            if (!in.GetBytes(e, entry, nullptr)) return false;
            std::memcpy(palette_ + i * 4, e, 3);
        }
        // The palette decides the output layout: one without colour gives a single grey channel,
        // and ReadData later insists on the same count.
        info_.channels = PaletteHasColour(palette_, bitCount_) ? 3 : 1;
    }
    // The offset in the file counts from the start of the bitmap, which need not be the start of
    // the stream.
    offset_ = fileOffset ? pos + long(fileOffset) : 0;
    if (bitCount_ == 16 || bitCount_ == 32) {
        if (compression_ == 3) {
            unsigned char m[12];
            if (!in.GetBytes(m, 12, nullptr)) return false;
            for (int i = 0; i < 3; ++i) masks_[i] = Le32(m + 4 * i);
        } else if (bitCount_ == 16) {
            // Default 16-bit layout: five bits each for red, green and blue, with the top bit
            // unused.
            masks_[0] = 0x7C00, masks_[1] = 0x03E0, masks_[2] = 0x001F;
        } else {
            // For 32 bits these masks do not move any channel; ReadData uses them to find the bits
            // that belong to no colour.
            masks_[0] = 0xFF0000, masks_[1] = 0xFF00, masks_[2] = 0xFF;
        }
        if (bitCount_ == 32) info_.channels = 4;
        if (!masks_[0] || !masks_[1] || !masks_[2]) return false;
    }
    // Pixels that start inside the headers or the palette would read those bytes as an image.
    const int64_t headerEnd = std::max<int64_t>(in.Tell(), int64_t(pos) + 14 + (hsize == 12 ? 12 : hsize));
    if (fh[0] == 'B' && fh[1] == 'M' && int64_t(pos) + int64_t(fileOffset) < headerEnd) return false;
    return info_.channels == 1 || info_.channels == 3 || info_.channels == 4;
}

// Any depth other than 1 or 4 is taken as one index byte per pixel, which is also how ReadRle
// hands over its unpacked 4-bit data.
void PxoFmtBmpReader::Expand(unsigned char *out, const unsigned char *in, int bits, int channels) const {
    const int w = info_.width;
    if (bits == 1)
        channels == 1 ? ExpandRow1ToGrey(out, in, w, palette_) : ExpandRow1ToBgr(out, in, w, palette_);
    else if (bits == 4)
        channels == 1 ? ExpandRow4ToGrey(out, in, w, palette_) : ExpandRow4ToBgr(out, in, w, palette_);
    else
        channels == 1 ? ExpandRow8ToGrey(out, in, w, palette_) : ExpandRow8ToBgr(out, in, w, palette_);
}

// A negative shift count is undefined in C++, so it is turned into a left shift; the mask keeps
// the low byte.
int Shifted(uint32_t v, int shift) { return (shift >= 0 ? int(v >> shift) : int(v << -shift)) & 255; }

bool PxoFmtBmpReader::ReadData(unsigned char *data, int step, int channels, const PxoParam *, int) {
    if (!data || !stream_ || info_.width < 1 || !stream_->Seek(offset_, 0)) return false;
    const int bits = bitCount_ == 15 ? 16 : bitCount_;
    const int w = info_.width, h = info_.height;
    if ((bits <= 8 && channels != info_.channels) || (bits > 8 && channels < 3)) return false;
    // Each run-length code is valid for one depth only: 2 for 4 bits, 1 for 8 bits. Palette data
    // with another nonzero code is refused below.
    if (bits == 4 && compression_ == 2) return ReadRle(data, step, channels, true);
    if (bits == 8 && compression_ == 1) return ReadRle(data, step, channels, false);
    if (bits <= 8 && compression_ != 0) return false;
    // These rows are copied byte for byte, with no step that could apply masks or unpack runs.
    if ((bits == 24 || bits == 32) && compression_ != 0) return false;
    if (bits == 24 && channels != 3) return false;
    if (bits == 32 && channels != 4) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16.
    const int64_t srcRow = ((int64_t(bits) * w + 7) / 8 + 3) & ~int64_t(3);
    Scratch<unsigned char> row{size_t(srcRow)};
    if (!row.ok()) return false;
    PxoRLByteStream in(stream_);
    int r = 0, g = 0, b = 0;
    // Counts the set bits of each mask, which give the shifts below: 0x7C00, 0x03E0 and 0x001F
    // yield 5, 5 and 5.
    for (int i = 0; i < 16; ++i) r += (masks_[0] >> i) & 1, g += (masks_[1] >> i) & 1, b += (masks_[2] >> i) & 1;
    for (int y = 0; y < h; ++y) {
        if (!in.GetBytes(row.data(), int(srcRow), nullptr)) return false;
        unsigned char *out = OutRow(data, step, y);
        if (bits <= 8) {
            Expand(out, row.data(), bits, channels);
        } else if (bits == 16) {
            for (int x = 0; x < w; ++x, out += channels) {
                const uint32_t v = Le16(row.data() + 2 * x);
                out[0] = (unsigned char)(((v & 255) & (masks_[2] & 255)) << (8 - r));
                // With 5-5-5 data green is shifted right by 5 + 5 - 8 = 2, so 0x03E0 becomes 0xF8,
                // and red by 15 - 8 = 7, so 0x7C00 becomes 0xF8. The low bits stay 0, so full
                // intensity is 248, not 255.
                out[1] = (unsigned char)Shifted(v & masks_[1], g + r - 8);
                out[2] = (unsigned char)Shifted(v & masks_[0], b + g + r - 8);
            }
        } else {
            std::memcpy(out, row.data(), size_t(w) * (bits / 8));
        }
    }
    if (bits == 32) {
        // If no pixel uses the bits outside the colour masks, the file carries no alpha and would
        // come out fully transparent, so those bits are all set. One pixel with a nonzero value
        // there is enough to leave the whole image as read. This has to wait until the last row is
        // in.
        const uint32_t colour = masks_[0] | masks_[1] | masks_[2];
        bool outside = false;
        for (int y = 0; y < h && !outside; ++y)
            for (int x = 0; x < w && !outside; ++x) outside = (Le32(data + int64_t(y) * step + 4 * x) & ~colour) != 0;
        if (!outside)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned char *p = data + int64_t(y) * step + 4 * x;
                    PutLe32(p, Le32(p) | ~colour);
                }
    }
    return true;
}

// Runs are laid down along the whole picture and only an end-of-line code
// moves to the next row, so pixels that writers put into a row's padding are
// dropped (the next row overwrites them) and rows ended by a run need no code.
bool PxoFmtBmpReader::ReadRle(unsigned char *data, int step, int channels, bool rle4) {
    const int w = info_.width, h = info_.height;
    const int64_t total = int64_t(w) * h;
    // One byte per pixel for 4-bit data too, so pos can run on across row ends.
    Scratch<unsigned char> idx(size_t(w) * size_t(h));
    // The longest literal is 255 bytes, padded to 256, which just fits.
    Scratch<unsigned char> lit(256);
    if (!idx.ok() || !lit.ok()) return false;
    PxoRLByteStream in(stream_);
    int64_t line = 0, pos = 0;
    unsigned char pair[2];
    // Data that fills the picture is accepted without an end code; pos < total also keeps the
    // pointer taken below inside idx.
    while (line < h && pos < total) {
        if (!in.GetBytes(pair, 2, nullptr)) return false;
        const int count = pair[0], value = pair[1];
        unsigned char *at = idx.data() + pos;
        if (count > 0) {
            const int n = int(std::min<int64_t>(count, total - pos));
            // A 4-bit run alternates two colours, high half first: count 5 with value 0x12 gives 1
            // 2 1 2 1.
            for (int k = 0; k < n; ++k) at[k] = (unsigned char)(rle4 ? ((k & 1) ? value & 15 : value >> 4) : value);
            pos += n;
        } else if (value == 0) {
            // Sets pos from the line number, so it may step back: at width 5, a run of 8 leaves
            // pos at 8, and the code returns it to 5, the start of row 1.
            pos = ++line * w;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            unsigned char d[2];
            if (!in.GetBytes(d, 2, nullptr)) return false;
            const int64_t col = pos - line * w;
            if (col + d[0] > w) return false;
            line += d[1];
            pos = line * w + col + d[0];
        } else {
            // Literals are padded to an even number of bytes: 5 pixels take 3 bytes at 4 bits,
            // stored as 4, and 5 bytes at 8 bits, stored as 6. The padding must be read or the
            // next code pair would be out of step.
            int bytes = rle4 ? (value + 1) / 2 : value;
            bytes += bytes & 1;
            if (!in.GetBytes(lit.data(), bytes, nullptr)) return false;
            const int n = int(std::min<int64_t>(value, total - pos));
            for (int k = 0; k < n; ++k)
                at[k] = rle4 ? ((k & 1) ? lit[size_t(k / 2)] & 15 : lit[size_t(k / 2)] >> 4) : lit[size_t(k)];
            pos += n;
        }
    }
    for (int s = 0; s < h; ++s) Expand(OutRow(data, step, s), idx.data() + size_t(s) * size_t(w), 8, channels);
    return true;
}

class PxoFmtBmpWriter : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    bool WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) override;
};

bool PxoFmtBmpWriter::WriteImage(const PxoImage *image, PxoStreamBase *, const PxoParam *params, int count) {
    if (!image || !image->data || image->width < 1 || image->height < 1) return false;
    const int w = image->width, h = image->height, ch = image->channels;
    if (ch != 1 && ch != 3 && ch != 4) return false;
    if (int64_t(image->widthStep) < ((int64_t(w) * ch + 3) & ~int64_t(3))) return false;
    if (!stream_ || !stream_->IsValid()) return false;
    int threshold = FindParam(params, count, 2, -1);
    // At 255 no pixel exceeds the threshold, so the whole image turns black.
    if (threshold > 255) threshold = 255;
    bool mono = false;
    // A grey image becomes 1-bit if the caller gave a threshold or the image passes IsMonoImage,
    // which gets the address of the value the pixels are later compared with.
    if (ch == 1) mono = threshold >= 0 || IsMonoImage(image, &threshold);
    const int bitCount = mono ? 1 : 8 * ch;
    // The pixels follow 14 + 40 header bytes and the palette: 8 bytes for two entries gives 62,
    // 1024 for 256 entries gives 1078, none gives 54.
    const int offset = mono ? 62 : ch == 1 ? 1078 : 54;
    const int64_t rowBytes = mono ? ((int64_t(w) + 31) / 32) * 4 : (int64_t(w) * ch + 3) & ~int64_t(3);
    // Fields not set below stay 0, among them the compression code and the palette count, which
    // ReadHeader takes as plain data with a full palette.
    unsigned char head[54] = {'B', 'M'};
    PutLe32(head + 2, uint32_t(offset + int64_t(h) * rowBytes));
    PutLe32(head + 10, uint32_t(offset));
    PutLe32(head + 14, 40);
    PutLe32(head + 18, uint32_t(w));
    PutLe32(head + 22, uint32_t(h));
    PutLe16(head + 26, 1);
    PutLe16(head + 28, uint32_t(bitCount));
    PutLe32(head + 34, uint32_t(int64_t(image->widthStep) * h));
    // The reverse of the conversion in ReadHeader: 72 dpi gives 2834.6, stored as 2835, which
    // reads back as 72.
    PutLe32(head + 38, uint32_t(int(std::floor(image->xdpi * 10000.0 / 254 + 0.5))));
    PutLe32(head + 42, uint32_t(int(std::floor(image->ydpi * 10000.0 / 254 + 0.5))));
    PxoWLByteStream out(stream_);
    bool ok = out.PutBytes(head, 54);
    if (mono) {
        const unsigned char pal[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        ok = ok && out.PutBytes(pal, 8);
    } else if (ch == 1) {
        unsigned char pal[1024];
        for (int i = 0; i < 256; ++i) pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = (unsigned char)i, pal[4 * i + 3] = 0;
        ok = ok && out.PutBytes(pal, 1024);
    }
    Scratch<unsigned char> row{size_t(rowBytes)};
    if (!row.ok()) return false;
    // The height was written as positive, so the last image row must go first.
    for (int y = h - 1; y >= 0 && ok; --y) {
        const unsigned char *src = Row(image, y);
        // The loop for 1-bit rows only sets bits, and the padding is not written at all, so each
        // row has to start out cleared.
        row.clear();
        if (mono) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            for (int x = 0; x < w; ++x)
                if (src[x] > threshold) row[size_t(x >> 3)] |= (unsigned char)(0x80 >> (x & 7));
        } else {
            std::memcpy(row.data(), src, size_t(w) * size_t(ch));
        }
        ok = out.PutBytes(row.data(), int(rowBytes));
    }
    // Close stands first so that it runs even after a failed write, and an error on closing also
    // fails the call.
    return stream_->Close() == 0 && ok;
}

class PxoFmtBmp : public PxoFmtFilterFactory {
public:
    PxoFmtBmp() : PxoFmtFilterFactory("Windows bitmap (*.bmp;*.dib)", 2, kBmpSig) {}
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *s) override { return std::make_unique<PxoFmtBmpReader>(s); }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *s) override { return std::make_unique<PxoFmtBmpWriter>(s); }
};

}  // namespace

PxoFmtFilterFactory *NewBmpFactory() { return new PxoFmtBmp; }

}  // namespace pxo

extern "C" PxoImage *pxo_LoadFromDIB(const void *header, const void *bits) {
    using namespace pxo;
    // Only the 40-byte header is accepted. Its first byte is thus 40, not 'B', so ReadHeader takes
    // the path without a file header and leaves offset_ at 0, the start of the pixel stream.
    if (!header || !bits || Le32(static_cast<const unsigned char *>(header)) != 40) return nullptr;
    // Room for the header and the largest palette, 256 entries of 4 bytes.
    PxoReadonlyMemStream head(header, 40 + 256 * 4);
    PxoFmtBmpReader reader(&head);
    if (!reader.ReadHeader(nullptr, 0)) return nullptr;
    const PxoImageInfo &info = reader.Info();
    if (!PlausibleSize(info.width, info.height, info.channels, -1)) return nullptr;
    PxoImage *image = pxo_CreateImage(info.width, info.height, info.channels);
    if (!image) return nullptr;
    image->xdpi = info.xdpi, image->ydpi = info.ydpi, image->bits = info.bits, image->pages = info.pages;
    // The caller gives no length for bits, so the size of the decoded image serves as the limit.
    PxoReadonlyMemStream pixels(bits, long(image->imageSize));
    reader.SetStream(&pixels);
    // The return below relies on pxo_ReleaseImage setting image to null through the address it is
    // given.
    if (!reader.ReadData(image->data, image->widthStep, image->channels, nullptr, 0)) pxo_ReleaseImage(&image);
    return image;
}
