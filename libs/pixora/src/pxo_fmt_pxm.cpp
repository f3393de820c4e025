// Portable bitmaps, greymaps and pixmaps (P1 to P6).
#define PXO_MODULE "pxo_fmt_pxm"
#include <cstdio>
#include <cstring>
#include <vector>

#include "pxo_fmt.h"
#include "pxo_internal.h"

namespace pxo {
namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class PxoFmtPxMReader : public PxoFmtReader {
public:
    using PxoFmtReader::PxoFmtReader;
    bool ReadHeader(const PxoParam *params, int count) override;
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *params, int count) override;
    // Does nothing, so the header values and the position of in_ outlast the call.
    void Close() override {}

private:
    bool Next(int *c) {
        unsigned char b;
        if (!in_.GetBytes(&b, 1, nullptr)) return false;
        *c = b;
        return true;
    }
    // The next decimal number, or one digit; white space, comments and other bytes before it are skipped
    // (in the header only white space and comments: a sign there would be dropped from the size).
    bool Number(int64_t *value, bool oneDigit, bool header = false);

    // Bound to the stream anew by ReadHeader. ReadData goes on from where the header ended and
    // does not seek, so the calls must come in that order.
    PxoRLByteStream in_{nullptr};
    int depth_ = 0;
    bool raw_ = false;
    int maxval_ = 0;
    // Stays -1 until a header has been accepted; ReadData tests only its sign.
    long offset_ = -1;
};

// Reads past the byte that ends a number. In a raw file that byte is the single white space before
// the pixels, so after "255\n" the next byte read is the first sample.
bool PxoFmtPxMReader::Number(int64_t *value, bool oneDigit, bool header) {
    int c;
    for (;;) {
        if (!Next(&c)) return false;
        if (c == '#') {
            do {
                if (!Next(&c)) return false;
            } while (c != '\n' && c != '\r');
            continue;
        }
        if (c >= '0' && c <= '9') break;
        if (header && !IsSpace(c)) return false;
    }
    int64_t v = c - '0';
    // Text bitmaps may run their pixels together: "101" is three pixels, not one number.
    if (oneDigit) {
        *value = v;
        return true;
    }
    // Digits are still consumed once the value passes INT32_MAX, but no longer added, so it cannot
    // overflow 64 bits and the header's range check sees it as too large. End of data after a
    // digit simply ends the number.
    while (Next(&c) && c >= '0' && c <= '9')
        if (v <= INT32_MAX) v = v * 10 + (c - '0');
    *value = v;
    return true;
}

// A rejected header also closes the stream and leaves offset_ at -1, so a later ReadData refuses.
bool PxoFmtPxMReader::ReadHeader(const PxoParam *, int) {
    info_ = PxoImageInfo{};
    offset_ = -1;
    if (!stream_ || !stream_->IsValid()) return false;
    in_ = PxoRLByteStream(stream_);
    int p = 0, d = 0;
    int64_t w = 0, h = 0, m = 1;
    bool ok = Next(&p) && p == 'P' && Next(&d) && d >= '1' && d <= '6';
    if (ok) {
        // The digit gives both layout and coding: 1 and 4 are bitmaps, 2 and 5 grey, 3 and 6
        // colour, and those from 4 up are raw.
        depth_ = (d == '1' || d == '4') ? 1 : (d == '3' || d == '6') ? 24 : 8;
        raw_ = d > '3';
        // Bitmaps carry no maximum, so m keeps its 1 and the table in ReadData gets exactly two
        // entries.
        ok = Number(&w, false, true) && Number(&h, false, true) && (depth_ == 1 || Number(&m, false, true));
    }
    ok = ok && w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && m >= 1 && m <= 65535;
    if (!ok) {
        info_ = PxoImageInfo{};
        offset_ = -1;
        stream_->Close();
        return false;
    }
    maxval_ = int(m);
    offset_ = stream_->Tell();
    info_.width = int(w), info_.height = int(h);
    info_.channels = depth_ == 24 ? 3 : 1;
    info_.bits = depth_;
    info_.pages = 1;
    return true;
}

// Converts row by row straight into the caller's buffer; if the data runs out, the rows already
// stored remain and the result is false.
bool PxoFmtPxMReader::ReadData(unsigned char *data, int step, int channels, const PxoParam *, int) {
    if (offset_ < 0 || !data || channels != info_.channels) return false;
    const int w = info_.width, h = info_.height;
    std::vector<unsigned char> table(size_t(maxval_) + 1);
    // Scales 0..maxval_ to 0..255, rounding down: with a maximum of 15, sample 7 becomes 119.
    for (int v = 0; v <= maxval_; ++v) table[size_t(v)] = (unsigned char)(int64_t(v) * 255 / maxval_);
    // In these bitmaps 1 means black, the reverse of grey.
    if (depth_ == 1) table[0] = 255, table[1] = 0;
    const size_t samples = size_t(w) * size_t(channels);
    const bool wide = raw_ && depth_ != 1 && maxval_ > 255;
    // Raw bitmap rows are padded to whole bytes, so 10 pixels take 2. Ten colour pixels of
    // two-byte samples take 60.
    const size_t rawRow = depth_ == 1 ? (size_t(w) + 7) / 8 : samples * (wide ? 2 : 1);
    Scratch<unsigned char> row(raw_ ? rawRow : samples);
    if (!row.ok()) return false;
    for (int y = 0; y < h; ++y) {
        unsigned char *out = data + int64_t(y) * step;
        if (raw_) {
            if (!in_.GetBytes(row.data(), int(rawRow), nullptr)) return false;
            if (depth_ == 1) {
                MapRow1(out, row.data(), w, table.data());
                continue;
            }
            if (wide) {
                // Two bytes per sample, most significant first, scaled to 8 bits.
                for (size_t i = 0; i < samples; ++i) {
                    // Narrowing in place works because byte i is written only after bytes 2i and
                    // 2i+1 have been read. Samples above the maximum are held to it, as the table
                    // ends there.
                    int v = Be16(row.data() + 2 * i);
                    row[i] = table[size_t(v > maxval_ ? maxval_ : v)];
                }
            }
        } else {
            for (size_t i = 0; i < samples; ++i) {
                int64_t v;
                if (!Number(&v, depth_ == 1)) return false;
                // Digits 2 to 9 count as 1.
                if (depth_ == 1) v = v != 0;
                row[i] = table[size_t(v > maxval_ ? maxval_ : v)];
            }
        }
        if (depth_ == 24)
            SwapRowRgb(row.data(), out, w);
        else
            std::memcpy(out, row.data(), samples);
    }
    return true;
}

class PxoFmtPxMWriter : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    // Writes the text forms, P2 for grey and P3 for colour. With four channels the step over p
    // skips the last one, so alpha is not stored.
    bool WriteImage(const PxoImage *image, PxoStreamBase *, const PxoParam *, int) override {
        if (!image || !image->data || image->width < 1 || image->height < 1) return false;
        const int w = image->width, ch = image->channels;
        if (ch < 1 || image->widthStep < (ch == 1 ? w : 3 * w) || (ch > 1 && ch < 3)) return false;
        if (!stream_ || !stream_->IsValid()) return false;
        PxoWLByteStream out(stream_);
        char head[64];
        const int n = std::snprintf(head, sizeof head, "P%c\n%d %d\n255\n", ch == 1 ? '2' : '3', w, image->height);
        bool ok = out.PutBytes(head, n);
        // Grey takes 4 characters a pixel, colour 12 plus two blanks. The 2 extra bytes leave room
        // for the newline and for the zero that snprintf appends.
        std::vector<char> line(size_t(w) * (ch == 1 ? 4 : 14) + 2);
        for (int y = 0; y < image->height && ok; ++y) {
            const unsigned char *p = Row(image, y);
            char *q = line.data();
            for (int x = 0; x < w; ++x, p += ch) {
                if (ch == 1) {
                    q += std::snprintf(q, 5, "%4d", p[0]);
                } else {
                    q += std::snprintf(q, 13, "%4d%4d%4d", p[2], p[1], p[0]);
                    *q++ = ' ', *q++ = ' ';
                }
            }
            *q++ = '\n';
            ok = out.PutBytes(line.data(), int(q - line.data()));
        }
        // Close stands first so that it also runs after a failed write.
        return stream_->Close() == 0 && ok;
    }
};

class PxoFmtPxM : public PxoFmtFilterFactory {
public:
    PxoFmtPxM() : PxoFmtFilterFactory("Portable image format (*.pbm;*.pgm;*.ppm;*.pnm)", 3, nullptr) {}
    bool CheckSignature(const unsigned char *head) const override {
        // Requiring white space as third byte keeps out other data that merely begins with "P1".
        return head && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && IsSpace(head[2]);
    }
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *s) override { return std::make_unique<PxoFmtPxMReader>(s); }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *s) override { return std::make_unique<PxoFmtPxMWriter>(s); }
};

}  // namespace

PxoFmtFilterFactory *NewPxMFactory() { return new PxoFmtPxM; }

}  // namespace pxo
