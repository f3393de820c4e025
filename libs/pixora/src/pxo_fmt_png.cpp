// PNG files through libpng.
#define PXO_MODULE "pxo_fmt_png"
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "pxo_fmt.h"
#include "pxo_internal.h"

namespace pxo {
namespace {

// Handed to the factory base together with its length of 8; CheckSignature does not read it but
// leaves the comparison to libpng.
const unsigned char kPngSig[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Called by libpng whenever it wants bytes. A short read ends in png_error, which does not return
// but jumps to the setjmp point of Header or Decode, whichever is running.
void ReadFn(png_structp png, png_bytep data, png_size_t n) {
    auto *s = static_cast<PxoStreamBase *>(png_get_io_ptr(png));
    if (s->Read(data, n) != n) png_error(png, "Read Error");
}

void WriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto *s = static_cast<PxoStreamBase *>(png_get_io_ptr(png));
    if (s->Write(data, n) != n) png_error(png, "Write Error");
}

void FlushFn(png_structp png) { static_cast<PxoStreamBase *>(png_get_io_ptr(png))->Flush(); }

// Turns pixels per metre into rounded dots per inch, an inch being 254/10000 of a metre: 2835
// gives 72.009, then 72. Zero, libpng's answer when the file has no such value, stays 0.
int Dpi(png_uint_32 ppm) { return int(std::floor(double(ppm) * 254 / 10000 + 0.5)); }

class PxoFmtPngReader : public PxoFmtReader {
public:
    using PxoFmtReader::PxoFmtReader;
    ~PxoFmtPngReader() override { Close(); }
    bool ReadHeader(const PxoParam *params, int count) override;
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *params, int count) override;
    void Close() override {
        // Null stands for a struct that was not created, because ReadHeader also calls this after
        // a partly failed setup.
        if (png_) png_destroy_read_struct(&png_, info_ptr_ ? &info_ptr_ : nullptr, end_ ? &end_ : nullptr);
        png_ = nullptr, info_ptr_ = nullptr, end_ = nullptr;
        PxoFmtReader::Close();
    }

private:
    // Header and Decode each set their own jump point, since one is valid only while the function
    // that set it is still running. Neither keeps an object with a destructor, which a jump would
    // skip.
    bool Header();
    bool Decode(unsigned char **rows);

    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr, end_ = nullptr;
    // Both describe the file as stored, before conversion; Decode picks its conversions by them.
    int colorType_ = 0, bitDepth_ = 0;
};

bool PxoFmtPngReader::Header() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, stream_, ReadFn);
    // No chunk of a small file may claim a huge buffer.
    png_set_chunk_malloc_max(png_, png_alloc_size_t(8) << 20);
    // With 0, errors that libpng could downgrade to warnings stay errors and reach the jump point
    // above.
    png_set_benign_errors(png_, 0);
    png_read_info(png_, info_ptr_);
    png_uint_32 w = 0, h = 0;
    png_get_IHDR(png_, info_ptr_, &w, &h, &bitDepth_, &colorType_, nullptr, nullptr, nullptr);
    if (w > INT32_MAX || h > INT32_MAX) return false;
    info_.width = int(w), info_.height = int(h);
    return true;
}

// Starts by dropping the state of an earlier read. After success the libpng structs stay open for
// ReadData; after failure they are already released.
bool PxoFmtPngReader::ReadHeader(const PxoParam *, int) {
    Close();
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png_) info_ptr_ = png_create_info_struct(png_);
    if (png_) end_ = png_create_info_struct(png_);
    if (!png_ || !info_ptr_ || !end_ || !stream_ || !stream_->IsValid() || !Header()) {
        Close();
        return false;
    }
    // Channels are those delivered, not those stored: grey with alpha (4) loses its alpha and a
    // palette image (3) becomes colour, as Decode arranges.
    switch (colorType_) {
        case 0: case 4: info_.channels = 1; break;
        case 2: case 3: info_.channels = 3; break;
        case 6: info_.channels = 4; break;
        default: Close(); return false;
    }
    // Counts the stored bits per pixel, so a 4-bit palette image reports 4 although it is
    // delivered with 3 channels.
    info_.bits = png_get_channels(png_, info_ptr_) * bitDepth_;
    info_.pages = 1;
    info_.xdpi = Dpi(png_get_x_pixels_per_meter(png_, info_ptr_));
    info_.ydpi = Dpi(png_get_y_pixels_per_meter(png_, info_ptr_));
    return true;
}

bool PxoFmtPngReader::Decode(unsigned char **rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_swap(png_);
    // Only type 6 keeps alpha. For a palette image this also discards the transparency that the
    // expansion below would otherwise add as a fourth channel.
    if (colorType_ != 6) png_set_strip_alpha(png_);
    if (colorType_ == 3) png_set_palette_to_rgb(png_);
    // Spreads small samples over the full range, one byte each: 2-bit values 0 to 3 become 0, 85,
    // 170 and 255.
    if (colorType_ == 0 && bitDepth_ < 8) png_set_expand_gray_1_2_4_to_8(png_);
    png_set_strip_16(png_);
    if (colorType_ == 2 || colorType_ == 3 || colorType_ == 6) png_set_bgr(png_);
    if ((colorType_ == 0 || colorType_ == 4) && bitDepth_ <= 8) png_set_rgb_to_gray(png_, 1, -1, -1);
    png_set_interlace_handling(png_);
    // Must follow the conversions above, because it recomputes the row size that the next check
    // compares.
    png_read_update_info(png_, info_ptr_);
    // The delivered rows must be exactly the image's rows.
    if (png_get_rowbytes(png_, info_ptr_) != size_t(info_.width) * size_t(info_.channels)) return false;
    png_read_image(png_, rows);
    png_read_end(png_, end_);
    return true;
}

// Serves one read per ReadHeader, since Close runs on success and failure alike. The row table
// lives here rather than in Decode, so a libpng jump cannot skip its destructor.
bool PxoFmtPngReader::ReadData(unsigned char *data, int step, int channels, const PxoParam *, int) {
    bool ok = false;
    if (png_ && data && info_.width > 0 && info_.height > 0 && channels == info_.channels) {
        std::vector<unsigned char *> rows(size_t(info_.height));
        // The offset is computed in 64 bits, as row 50000 with a step of 60000 lies at
        // 3,000,000,000, beyond a 32-bit int.
        for (int y = 0; y < info_.height; ++y) rows[size_t(y)] = data + int64_t(y) * step;
        ok = Decode(rows.data());
    }
    Close();
    return ok;
}

class PxoFmtPngWriter : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    bool WriteImage(const PxoImage *image, PxoStreamBase *, const PxoParam *, int) override {
        if (!image || !image->data || !stream_ || !stream_->IsValid()) return false;
        if (image->width < 1 || image->height < 1) return false;
        const int ch = image->channels;
        if (ch != 1 && ch != 3 && ch != 4) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        std::vector<unsigned char *> rows(size_t(image->height));
        for (int y = 0; y < image->height; ++y) rows[size_t(y)] = Row(image, y);
        const bool ok = png && info && Encode(png, info, image, rows.data());
        // Reached whether or not Encode succeeded, so both structs are freed on either path.
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        return ok;
    }

private:
    bool Encode(png_structp png, png_infop info, const PxoImage *image, unsigned char **rows) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_set_write_fn(png, stream_, WriteFn, FlushFn);
        png_set_compression_mem_level(png, 9);
        // The reverse of Dpi: 72 becomes 2834.65 and is stored as 2835, which reads back as 72.
        png_set_pHYs(png, info, png_uint_32(std::floor(image->xdpi * 10000.0 / 254 + 0.5)),
                     png_uint_32(std::floor(image->ydpi * 10000.0 / 254 + 0.5)), PNG_RESOLUTION_METER);
        const int type = image->channels == 1 ? PNG_COLOR_TYPE_GRAY
                         : image->channels == 3 ? PNG_COLOR_TYPE_RGB
                                                : PNG_COLOR_TYPE_RGB_ALPHA;
        png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8, type, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The image holds B, G, R while PNG stores R, G, B; libpng swaps each row as it is written
        // and leaves the caller's pixels alone.
        png_set_bgr(png);
        png_set_swap(png);
        png_write_image(png, rows);
        png_write_end(png, info);
        return true;
    }
};

class PxoFmtPng : public PxoFmtFilterFactory {
public:
    PxoFmtPng() : PxoFmtFilterFactory("Portable Network Graphics files (*.png)", 8, kPngSig) {}
    // png_sig_cmp returns 0 on a match, and head must offer at least 8 bytes.
    bool CheckSignature(const unsigned char *head) const override { return head && png_sig_cmp(head, 0, 8) == 0; }
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *s) override { return std::make_unique<PxoFmtPngReader>(s); }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *s) override { return std::make_unique<PxoFmtPngWriter>(s); }
};

}  // namespace

PxoFmtFilterFactory *NewPngFactory() { return new PxoFmtPng; }

}  // namespace pxo
