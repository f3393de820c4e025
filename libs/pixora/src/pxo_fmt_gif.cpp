// GIF files through giflib: one image read, one image written.
#define PXO_MODULE "pxo_fmt_gif"
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "pxo_fmt.h"
#include "pxo_internal.h"

namespace pxo {
namespace {

// Reads one frame of a GIF file and writes single-frame files, with giflib doing its input and
// output on a PxoStreamBase through two callbacks. ReadHeader opens the decoder and reports the
// screen size; ReadData walks the records to the wanted frame, paints it on a prefilled canvas and
// closes the decoder, so another ReadData needs a new ReadHeader. The writer first reduces the
// image to 256 colours and indices and only then starts to encode.
const unsigned char kGifSig[] = {'G', 'I', 'F', '8'};

// UserData is the stream pointer passed to DGifOpen. A count below n tells giflib that the data
// ran out.
int ReadFn(GifFileType *gif, GifByteType *buf, int n) {
    return n <= 0 ? 0 : int(static_cast<PxoStreamBase *>(gif->UserData)->Read(buf, size_t(n)));
}

int WriteFn(GifFileType *gif, const GifByteType *buf, int n) {
    return n <= 0 ? 0 : int(static_cast<PxoStreamBase *>(gif->UserData)->Write(buf, size_t(n)));
}

void PrintGifError(const GifFileType *gif) {
    const char *text = GifErrorString(gif ? gif->Error : 0);
    // GifErrorString returns null for codes it does not know, hence the fallback text.
    std::fprintf(stderr, "\nGIF-LIB error: %s.\n", text ? text : "Undefined error");
}

class PxoFmtGifReader : public PxoFmtReader {
public:
    using PxoFmtReader::PxoFmtReader;
    ~PxoFmtGifReader() override { Close(); }
    bool ReadHeader(const PxoParam *, int) override {
        // Drops a decoder left from an earlier header; otherwise its handle would leak.
        Close();
        if (!stream_ || !stream_->IsValid()) return false;
        int err = 0;
        // DGifOpen already reads the screen descriptor, so the size is known at once. Frames are
        // not counted, which is why pages is always 1.
        gif_ = DGifOpen(stream_, ReadFn, &err);
        if (!gif_) return false;
        info_.width = gif_->SWidth, info_.height = gif_->SHeight;
        info_.channels = 3, info_.bits = 24, info_.pages = 1;
        return true;
    }
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *params, int count) override {
        const bool ok = gif_ && data && channels == 3 && Decode(data, step, PageParam(params, count));
        // The decoder only moves forward, so it is of no use after one attempt, good or bad. Close
        // also resets info_, so it must come after Decode.
        Close();
        return ok;
    }
    void Close() override {
        if (gif_) {
            int err = 0;
            DGifCloseFile(gif_, &err);
        }
        gif_ = nullptr;
        PxoFmtReader::Close();
    }

private:
    bool Decode(unsigned char *data, int step, int page);
    bool SkipImage();

    GifFileType *gif_ = nullptr;
    // Masked to a byte this is 255, a white canvas.
    int fill_ = -1;
};

// Reads past the compressed data of a frame without unpacking it. The blocks must be drained until
// giflib returns a null one, or the next record would not be found.
bool PxoFmtGifReader::SkipImage() {
    int size = 0;
    GifByteType *block = nullptr;
    if (DGifGetCode(gif_, &size, &block) == GIF_ERROR) return false;
    while (block)
        if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) return false;
    return true;
}

bool PxoFmtGifReader::Decode(unsigned char *data, int step, int page) {
    const int sw = info_.width, sh = info_.height;
    // The frame may cover only part of the screen and may have transparent pixels; both show this
    // fill. Earlier frames are skipped, not painted underneath.
    for (int y = 0; y < sh; ++y) std::memset(data + int64_t(y) * step, fill_ & 255, size_t(sw) * 3);
    const int wanted = page < 0 ? 0 : page;
    int frame = 0, transparent = -1;
    for (;;) {
        GifRecordType type;
        // If the records end before the frame is found, page 0 still succeeds with the blank
        // canvas, while a later page fails.
        if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return wanted == 0;
        if (type == TERMINATE_RECORD_TYPE) return wanted == 0;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *ext = nullptr;
            if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR) {
                PrintGifError(gif_);
                return false;
            }
            // Byte 0 is the block length, bit 0 of byte 1 says whether a transparent index is
            // present, and byte 4 holds it. -1 matches no pixel index.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
            while (ext)
                if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR) {
                    PrintGifError(gif_);
                    return false;
                }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif_) == GIF_ERROR) return false;
        // For page 2 this skips frames 0 and 1. The transparent index applies only to the image
        // that follows it, so it is reset with each skipped frame.
        if (frame++ < wanted) {
            if (!SkipImage()) return false;
            transparent = -1;
            continue;
        }
        const GifImageDesc &d = gif_->Image;
        // Pixels are written without clipping, so the frame has to lie wholly within the screen.
        if (d.Left < 0 || d.Top < 0 || d.Width < 1 || d.Height < 1 || int64_t(d.Left) + d.Width > sw ||
            int64_t(d.Top) + d.Height > sh)
            return false;
        // A frame's own colour map takes precedence over the one shared by the file.
        const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
        if (!map || !map->Colors) return false;
        Scratch<GifPixelType> line{size_t(d.Width)};
        if (!line.ok()) return false;
        // Interlaced rows come in four passes; for 8 rows the order is 0, then 4, then 2 and 6,
        // then 1, 3, 5 and 7.
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        for (int p = 0; p < passes; ++p) {
            for (int y = d.Interlace ? kStart[p] : 0; y < d.Height; y += d.Interlace ? kStep[p] : 1) {
                if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR) {
                    PrintGifError(gif_);
                    return false;
                }
                unsigned char *out = data + int64_t(d.Top + y) * step + int64_t(d.Left) * 3;
                for (int x = 0; x < d.Width; ++x, out += 3) {
                    const int idx = line[size_t(x)];
                    // Indices beyond the colour map keep the fill colour and never reach Colors.
                    if (idx == transparent || idx >= map->ColorCount) continue;
                    const GifColorType &c = map->Colors[idx];
                    out[0] = c.Blue, out[1] = c.Green, out[2] = c.Red;
                }
            }
        }
        return true;
    }
}

class PxoFmtGifWriter : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    bool WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) override;
};

bool PxoFmtGifWriter::WriteImage(const PxoImage *image, PxoStreamBase *, const PxoParam *, int) {
    if (!image || !image->data || !stream_ || !stream_->IsValid()) return false;
    const int w = image->width, h = image->height, ch = image->channels;
    // GIF stores width and height in 16 bits.
    if (w < 1 || h < 1 || w > 65535 || h > 65535 || (ch != 1 && ch != 3 && ch != 4)) return false;
    const size_t n = size_t(w) * size_t(h);
    GifColorType colours[256];
    Scratch<GifByteType> indices{n};
    if (!indices.ok()) {
        PXO_FAIL(PXO_StsNoMem, "");
        return false;
    }
    if (ch == 1) {
        // Grey levels serve as their own indices, so nothing is lost.
        for (int i = 0; i < 256; ++i) colours[i].Red = colours[i].Green = colours[i].Blue = GifByteType(i);
        for (int y = 0; y < h; ++y) std::memcpy(indices.data() + size_t(y) * size_t(w), Row(image, y), size_t(w));
    } else {
        Scratch<GifByteType> planes{n * size_t(ch)};
        if (!planes.ok()) {
            PXO_FAIL(PXO_StsNoMem, "");
            return false;
        }
        PxoImage *p[4] = {};
        // The quantizer wants separate colour planes, laid one after another in a single buffer.
        // Plane 2 is passed as red and plane 0 as blue; a fourth plane is split off but not used.
        for (int k = 0; k < ch; ++k) p[k] = pxo_AttachImageData(w, h, 1, w, planes.data() + n * size_t(k));
        pxo_Split(image, p[0], p[1], p[2], p[3]);
        int size = 256;
        const int r = GifQuantizeBuffer(unsigned(w), unsigned(h), &size, p[2]->data, p[1]->data, p[0]->data,
                                        indices.data(), colours);
        // Released before the result is checked, so a failure leaves none of them behind.
        for (auto &q : p) pxo_ReleaseImage(&q);
        if (r == GIF_ERROR) {
            PXO_FAIL(PXO_StsInternal, "gif QuantizeBuffer");
            return false;
        }
        // size now holds the number of colours in use. The rest are set to black because the map
        // always has 256 entries, a power of two as GifMakeMapObject requires.
        for (int i = size; i < 256; ++i) colours[i] = GifColorType{0, 0, 0};
    }
    int err = 0;
    GifFileType *gif = EGifOpen(stream_, WriteFn, &err);
    if (!gif) return false;
    ColorMapObject *map = GifMakeMapObject(256, colours);
    bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) != GIF_ERROR;
    for (int y = 0; y < h && ok; ++y) ok = EGifPutLine(gif, indices.data() + size_t(y) * size_t(w), w) != GIF_ERROR;
    // giflib made its own copy for the screen descriptor, so this one can go before the file is
    // closed.
    GifFreeMapObject(map);
    // Closing writes the trailer and frees the encoder, so it runs even after an error, and its
    // own failure counts too.
    const bool closed = EGifCloseFile(gif, &err) != GIF_ERROR;
    return ok && closed;
}

class PxoFmtGif : public PxoFmtFilterFactory {
public:
    // The four bytes "GIF8" are common to GIF87a and GIF89a.
    PxoFmtGif() : PxoFmtFilterFactory("Gif files (*.gif)", 4, kGifSig) {}
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *s) override { return std::make_unique<PxoFmtGifReader>(s); }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *s) override { return std::make_unique<PxoFmtGifWriter>(s); }
};

}  // namespace

PxoFmtFilterFactory *NewGifFactory() { return new PxoFmtGif; }

}  // namespace pxo
