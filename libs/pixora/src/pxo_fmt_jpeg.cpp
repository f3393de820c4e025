// JPEG files through libjpeg, with stream source and destination managers.
#define PXO_MODULE "pxo_fmt_jpeg"
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "pxo_exif.h"
#include "pxo_fmt.h"
#include "pxo_internal.h"

namespace pxo {
namespace {

const unsigned char kJpegSig[] = {0xFF, 0xD8, 0xFF};
constexpr size_t kBlock = 4096;
// A marker's 16-bit length covers at most 65535 bytes; 2 for the length itself and 14 for the ICC
// header leave 65519.
constexpr unsigned kIccChunk = 65519;

// pub must stay the first member, because ErrorExit casts libjpeg's pointer to it back to this
// struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    // libjpeg must not get control back after an error. Control lands at the latest setjmp, so
    // Header, Decode and Encode each arm jump anew before calling the library.
    longjmp(err->jump, 1);
}

// One record serves libjpeg as destination (writing) and as source (reading).
struct StreamManager {
    jpeg_destination_mgr dest;
    jpeg_source_mgr src;
    PxoStreamBase *stream = nullptr;
    unsigned char *buffer = nullptr;
    bool startOfFile = false;

    StreamManager() : buffer(static_cast<unsigned char *>(pxo_Alloc(kBlock))) {
        std::memset(&dest, 0, sizeof dest);
        std::memset(&src, 0, sizeof src);
    }
    ~StreamManager() { pxo_Free_(buffer); }
    // A copy would free buffer twice, and libjpeg holds a pointer into this record.
    StreamManager(const StreamManager &) = delete;
    StreamManager &operator=(const StreamManager &) = delete;

    // libjpeg passes only its own struct; stepping back by the member's offset finds the record
    // around it.
    static StreamManager *FromSrc(j_decompress_ptr c) {
        return reinterpret_cast<StreamManager *>(reinterpret_cast<char *>(c->src) - offsetof(StreamManager, src));
    }
    static StreamManager *FromDest(j_compress_ptr c) {
        return reinterpret_cast<StreamManager *>(reinterpret_cast<char *>(c->dest) - offsetof(StreamManager, dest));
    }

    static void InitSource(j_decompress_ptr c) { FromSrc(c)->startOfFile = true; }
    // At the end of the data a made-up end-of-image marker is supplied, so a truncated picture
    // finishes with what was decoded, while a file with no bytes at all is an error.
    static boolean FillInput(j_decompress_ptr c) {
        StreamManager *m = FromSrc(c);
        size_t n = m->stream->Read(m->buffer, kBlock);
        if (n == 0) {
            if (m->startOfFile) ERREXIT(c, JERR_INPUT_EMPTY);
            WARNMS(c, JWRN_JPEG_EOF);
            m->buffer[0] = 0xFF;
            m->buffer[1] = JPEG_EOI;
            n = 2;
        }
        m->src.next_input_byte = m->buffer;
        m->src.bytes_in_buffer = n;
        m->startOfFile = false;
        return TRUE;
    }
    static void SkipInput(j_decompress_ptr c, long n) {
        if (n <= 0) return;
        StreamManager *m = FromSrc(c);
        // With 1000 bytes buffered, a skip of 5000 leaves 4000 for the next full block, of which
        // 96 bytes remain. At the end of the data each refill still yields two bytes, so the loop
        // ends.
        while (n > long(m->src.bytes_in_buffer)) {
            n -= long(m->src.bytes_in_buffer);
            FillInput(c);
        }
        m->src.next_input_byte += n;
        m->src.bytes_in_buffer -= size_t(n);
    }
    static void TermSource(j_decompress_ptr) {}

    static void InitDest(j_compress_ptr c) {
        StreamManager *m = FromDest(c);
        m->dest.next_output_byte = m->buffer;
        m->dest.free_in_buffer = kBlock;
    }
    static boolean EmptyOutput(j_compress_ptr c) {
        StreamManager *m = FromDest(c);
        // libjpeg calls this with the buffer full, and free_in_buffer need not be valid at that
        // point, so the whole block is written.
        if (m->stream->Write(m->buffer, kBlock) != kBlock) ERREXIT(c, JERR_FILE_WRITE);
        m->dest.next_output_byte = m->buffer;
        m->dest.free_in_buffer = kBlock;
        return TRUE;
    }
    static void TermDest(j_compress_ptr c) {
        StreamManager *m = FromDest(c);
        const size_t n = kBlock - m->dest.free_in_buffer;
        if (n > 0 && m->stream->Write(m->buffer, n) != n) ERREXIT(c, JERR_FILE_WRITE);
        m->stream->Flush();
    }

    void AsSource(j_decompress_ptr c, PxoStreamBase *s) {
        stream = s;
        src.init_source = InitSource;
        src.fill_input_buffer = FillInput;
        src.skip_input_data = SkipInput;
        src.resync_to_restart = jpeg_resync_to_restart;
        src.term_source = TermSource;
        // An empty buffer makes libjpeg call FillInput before it looks at a byte.
        src.bytes_in_buffer = 0;
        src.next_input_byte = nullptr;
        c->src = &src;
    }
    void AsDestination(j_compress_ptr c, PxoStreamBase *s) {
        stream = s;
        dest.init_destination = InitDest;
        dest.empty_output_buffer = EmptyOutput;
        dest.term_destination = TermDest;
        c->dest = &dest;
    }
};

// Resolution from the EXIF block of the stream's APP1 segments.
void ScanExif(PxoStreamBase *stream, ImageInfo_t &info) {
    std::memset(&info, 0, sizeof info);
    PxoRLByteStream in(stream);
    unsigned char b[2];
    if (!in.GetBytes(b, 2, nullptr) || b[0] != 0xFF || b[1] != 0xD8) return;
    std::vector<unsigned char> seg;
    for (;;) {
        int prev = 0, c;
        for (;;) {
            unsigned char x;
            if (!in.GetBytes(&x, 1, nullptr)) return;
            c = x;
            // A marker code is the first byte other than 0xFF after an 0xFF, so fill bytes are
            // passed over.
            if (prev == 0xFF && c != 0xFF) break;
            prev = c;
        }
        if (!in.GetBytes(b, 2, nullptr)) return;
        const unsigned len = Be16(b);
        // The length counts its own two bytes; a smaller value would make len - 2 wrap around
        // below.
        if (len < 2) return;
        seg.assign(len, 0);
        seg[0] = b[0], seg[1] = b[1];
        if (!in.GetBytes(seg.data() + 2, int(len - 2), nullptr)) return;
        // Coded image data follows the scan header, so no more segments are looked for.
        if (c == 0xDA) return;
        if (c == 0xD9) {
            std::fputs("No image in jpeg!\n", stderr);
            return;
        }
        if (c == 0xE0) {
            if (len < 7 || std::memcmp(seg.data() + 2, "JFIF", 5) != 0) std::fputs("Header missing JFIF marker\n", stderr);
            if (len <= 15) std::fputs("Jfif header too short\n", stderr);
        } else if (c == 0xE1 && len >= 6 && std::memcmp(seg.data() + 2, "Exif", 4) == 0) {
            // APP1 also carries other kinds of metadata, hence the check for the Exif name before
            // this call.
            process_EXIF(seg.data(), len, info);
        }
    }
}

class PxoFmtJpegReader : public PxoFmtReader {
public:
    using PxoFmtReader::PxoFmtReader;
    ~PxoFmtJpegReader() override { Close(); }
    bool ReadHeader(const PxoParam *params, int count) override;
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *params, int count) override;
    // open_ keeps the destroy call from running on a struct not yet created or already destroyed,
    // so Close may be repeated. manager_ is kept for the next file.
    void Close() override {
        if (open_) jpeg_destroy_decompress(&cinfo_);
        open_ = false;
        PxoFmtReader::Close();
    }

private:
    bool Header();
    bool ScanHasData();
    bool Decode(unsigned char *data, int step, int channels, unsigned char *row);

    jpeg_decompress_struct cinfo_{};
    ErrorManager err_{};
    std::unique_ptr<StreamManager> manager_;
    bool open_ = false;
};

bool PxoFmtJpegReader::Header() {
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = ErrorExit;
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    // Set before the header is read, so Close frees the decompressor even when an error jumps out
    // below.
    open_ = true;
    manager_->AsSource(&cinfo_, stream_);
    jpeg_read_header(&cinfo_, TRUE);
    return true;
}

// The first two bytes after the scan header: a marker there (or the end of the
// data) means the scan holds nothing.
bool PxoFmtJpegReader::ScanHasData() {
    // The stream has been read ahead of libjpeg. Standing at 4096 with 3473 bytes unread, the scan
    // data starts at 623.
    const long at = stream_->Tell() - long(cinfo_.src->bytes_in_buffer);
    unsigned char b[2] = {};
    const bool read = at >= 0 && stream_->Seek(at, 0) && stream_->Read(b, 2) == 2;
    // libjpeg's buffer still holds the unread bytes, so the stream must go back to where the next
    // refill expects it.
    const bool restored = stream_->Seek(at + long(cinfo_.src->bytes_in_buffer), 0);
    if (!read || !restored) return false;
    // 0xFF 0x00 is a stuffed data byte and 0xD0 to 0xD7 are restart markers, so both may belong to
    // a scan.
    return b[0] != 0xFF || b[1] == 0 || (b[1] >= 0xD0 && b[1] <= 0xD7);
}

bool PxoFmtJpegReader::ReadHeader(const PxoParam *, int) {
    Close();
    if (!stream_ || !stream_->IsValid()) return false;
    if (!manager_) manager_ = std::make_unique<StreamManager>();
    if (!manager_->buffer || !Header()) {
        Close();
        return false;
    }
    const int comps = cinfo_.num_components;
    if (comps != 1 && comps != 3 && comps != 4) {
        Close();
        return false;
    }
    // Every 8 x 8 block of the first scan costs at least one bit, so a file
    // holds at most 512 pixels a byte; a header claiming more, or a scan with
    // no coded data behind it, would only make a picture of libjpeg's fill.
    const long size = stream_->Size();
    if ((size >= 0 && uint64_t(cinfo_.image_width) * cinfo_.image_height > uint64_t(size) * 512) || !ScanHasData()) {
        Close();
        return false;
    }
    info_.width = int(cinfo_.image_width);
    info_.height = int(cinfo_.image_height);
    info_.channels = comps == 1 ? 1 : 3;
    // Four-component files are delivered as three channels, but bits keeps the stored depth of 32.
    info_.bits = comps * 8;
    info_.pages = 1;
    if (cinfo_.density_unit == 2) {
        // Dots per centimetre become dots per inch: 118 gives 299.72, rounded to 300.
        info_.xdpi = int(std::floor(cinfo_.X_density * 2.54 + 0.5));
        info_.ydpi = int(std::floor(cinfo_.Y_density * 2.54 + 0.5));
    } else {
        info_.xdpi = cinfo_.X_density;
        info_.ydpi = cinfo_.Y_density;
    }
    // Low values, including the 1 x 1 of a file stating only an aspect ratio, are replaced by
    // those from EXIF, or by 0 where it has none. The stream position is put back afterwards
    // because libjpeg goes on reading from it.
    if (info_.xdpi <= 95 || info_.ydpi <= 95) {
        const long pos = stream_->Tell();
        stream_->Seek(0, 0);
        auto exif = std::make_unique<ImageInfo_t>();
        ScanExif(stream_, *exif);
        stream_->Seek(pos, 0);
        // A float outside the range of int has no defined conversion; a NaN fails the first
        // comparison and gives 0 too.
        auto whole = [](float v) { return v >= 0 && v < 1e9f ? int(v) : 0; };
        info_.xdpi = whole(exif->xResolution);
        info_.ydpi = whole(exif->yResolution);
    }
    return true;
}

bool PxoFmtJpegReader::Decode(unsigned char *data, int step, int channels, unsigned char *row) {
    // The setjmp in Header ended with its frame, so jumps need a new target here. row belongs to
    // ReadData and is released there after a jump as well.
    if (setjmp(err_.jump)) return false;
    cinfo_.out_color_space = channels == 1 ? JCS_GRAYSCALE : cinfo_.num_components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo_);
    const int w = int(cinfo_.output_width);
    for (int y = 0; cinfo_.output_scanline < cinfo_.output_height; ++y) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo_, rows, 1) != 1) return false;
        unsigned char *out = data + int64_t(y) * step;
        if (channels == 1) {
            std::memcpy(out, row, size_t(w));
        } else if (cinfo_.out_color_space == JCS_RGB) {
            SwapRowRgb(row, out, w);
        } else {
            for (int x = 0; x < w; ++x, out += 3) {
                // The four values are taken as inverted, 255 meaning no ink, and mixed into blue,
                // green and red. With k 255, a ye of 255 gives 255 and a ye of 0 gives 255 - 254 =
                // 1.
                const int c = row[4 * x], m = row[4 * x + 1], ye = row[4 * x + 2], k = row[4 * x + 3];
                out[0] = (unsigned char)(k - ((255 - ye) * k >> 8));
                out[1] = (unsigned char)(k - ((255 - m) * k >> 8));
                out[2] = (unsigned char)(k - ((255 - c) * k >> 8));
            }
        }
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
}

bool PxoFmtJpegReader::ReadData(unsigned char *data, int step, int channels, const PxoParam *, int) {
    bool ok = false;
    if (open_ && data && channels == info_.channels) {
        // Four bytes a pixel fit the widest row, CMYK. Close runs whatever the result, so another
        // ReadData needs a new ReadHeader first.
        Scratch<unsigned char> row{size_t(info_.width) * 4};
        ok = row.ok() && Decode(data, step, channels, row.data());
    }
    Close();
    return ok;
}

class PxoFmtJpegWriter : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    bool WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) override;

private:
    bool Encode(jpeg_compress_struct *cinfo, ErrorManager *err, const PxoImage *image, const unsigned char *icc,
                size_t iccSize, unsigned char *row, StreamManager *manager, unsigned char *marker);
};

bool PxoFmtJpegWriter::Encode(jpeg_compress_struct *cinfo, ErrorManager *err, const PxoImage *image,
                              const unsigned char *icc, size_t iccSize, unsigned char *row, StreamManager *manager,
                              unsigned char *marker) {
    // Nothing here owns memory: a libjpeg error jumps back past this frame.
    if (setjmp(err->jump)) return false;
    jpeg_create_compress(cinfo);
    manager->AsDestination(cinfo, stream_);
    const int ch = image->channels;
    cinfo->image_width = JDIMENSION(image->width);
    cinfo->image_height = JDIMENSION(image->height);
    cinfo->input_components = ch == 1 ? 1 : 3;
    cinfo->in_color_space = ch == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, image->jpegQuality >= 1 ? image->jpegQuality : 95, TRUE);
    // Must follow jpeg_set_defaults, which resets the density; unit 1 is dots per inch.
    cinfo->density_unit = 1;
    cinfo->X_density = UINT16(image->xdpi);
    cinfo->Y_density = UINT16(image->ydpi);
    jpeg_start_compress(cinfo, TRUE);
    // Markers have to come after jpeg_start_compress and before the first scanline.
    if (icc) {
        // Rounded up, so 65520 bytes make two chunks. Number and total are single bytes in the
        // marker, which the size limit in WriteImage makes possible.
        const unsigned total = unsigned((iccSize + kIccChunk - 1) / kIccChunk);
        std::memcpy(marker, "ICC_PROFILE", 12);
        for (unsigned i = 0; i < total; ++i) {
            const size_t n = std::min<size_t>(kIccChunk, iccSize - size_t(i) * kIccChunk);
            marker[12] = (unsigned char)(i + 1);
            marker[13] = (unsigned char)total;
            std::memcpy(marker + 14, icc + size_t(i) * kIccChunk, n);
            jpeg_write_marker(cinfo, JPEG_APP0 + 2, marker, unsigned(14 + n));
        }
    }
    for (int y = 0; y < image->height; ++y) {
        const unsigned char *src = Row(image, y);
        JSAMPROW rows[1] = {row};
        if (ch == 1)
            rows[0] = const_cast<unsigned char *>(src);
        else if (ch == 3)
            SwapRowRgb(src, row, image->width);
        else
            RowBgraToBgr(src, row, image->width, true);
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool PxoFmtJpegWriter::WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *, int) {
    if (!image || !image->data || !stream_ || !stream_->IsValid()) return false;
    if (image->channels != 1 && image->channels != 3 && image->channels != 4) return false;
    // 65500 is the largest side libjpeg accepts.
    if (image->width < 1 || image->height < 1 || image->width > 65500 || image->height > 65500) return false;
    std::vector<unsigned char> icc;
    if (image->channels != 1 && extra && extra->IsValid()) {
        const long size = extra->Size();
        // An ICC header alone is 128 bytes, and the upper bound keeps the chunk count within a
        // byte.
        if (size >= 128 && size < (long(255) * kIccChunk) && extra->Seek(0, 0)) {
            icc.resize(size_t(size));
            icc.resize(extra->Read(icc.data(), icc.size()));
        }
    }
    Scratch<unsigned char> row{size_t(image->width) * 3};
    // icc, row, manager and marker live in this frame, outside Encode, so their destructors still
    // run after an error jump.
    StreamManager manager;
    std::vector<unsigned char> marker(icc.empty() ? 0 : 14 + kIccChunk);
    if (!row.ok() || !manager.buffer) return false;
    // Zeroed, so that jpeg_destroy_compress finds nothing to free if creation failed early.
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    const bool ok = Encode(&cinfo, &err, image, icc.size() >= 128 ? icc.data() : nullptr, icc.size(), row.data(), &manager,
                           marker.data());
    jpeg_destroy_compress(&cinfo);
    return ok;
}

class PxoFmtJpeg : public PxoFmtFilterFactory {
public:
    PxoFmtJpeg() : PxoFmtFilterFactory("JPEG files (*.jpeg;*.jpg;*.jpe)", 3, kJpegSig) {}
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *s) override { return std::make_unique<PxoFmtJpegReader>(s); }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *s) override { return std::make_unique<PxoFmtJpegWriter>(s); }
};

}  // namespace

PxoFmtFilterFactory *NewJpegFactory() { return new PxoFmtJpeg; }

}  // namespace pxo
