// JBIG2 files: our own header scanner, decoding through jbig2dec, and a
// generic-region encoder (arithmetic coding, template 0).
#define PXO_MODULE "pxo_fmt_jbig2"
#include <cstring>
#include <vector>

#include <leptonica/allheaders.h>

#include "pxo_fmt.h"
#include "pxo_internal.h"
#include "pxo_jbig2dec.h"

namespace pxo {
namespace {

const unsigned char kJbig2Sig[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

struct Segment {
    uint32_t number = 0;
    uint8_t flags = 0;
    uint32_t page = 0;
    uint32_t length = 0;
};

struct Page {
    int state = 0;  // 0 free, 1 page information seen, 2 complete
    uint32_t number = 0, width = 0, height = 0, xres = 0, yres = 0;
    uint32_t stripe = 0;
    bool striped = false;
};

// One pass over the segment headers; finds page 1.
class HeaderScanner {
public:
    explicit HeaderScanner(PxoStreamBase *s) : s_(s) {}
    bool Run(Page *out, uint32_t *pageCount);

private:
    size_t Read(uint64_t at, unsigned char *buf, size_t n) {
        if (at > uint64_t(LONG_MAX) || !s_->Seek(long(at), 0)) return 0;
        return s_->Read(buf, n);
    }
    bool ReadSegmentHeader(Segment *seg);
    bool Process(const Segment &seg);
    Page *CurrentPage() { return page_ < pages_.size() ? &pages_[page_] : nullptr; }

    PxoStreamBase *s_;
    uint64_t offset_ = 0;
    int state_ = 0;
    std::vector<Segment> segments_;
    size_t next_ = 0;
    std::vector<Page> pages_;
    size_t page_ = 0;
};

bool HeaderScanner::ReadSegmentHeader(Segment *seg) {
    unsigned char h[32];
    const size_t got = Read(offset_, h, sizeof h);
    if (got < 11) return false;
    seg->number = Be32(h);
    seg->flags = h[4];
    uint64_t count, pos;
    if ((h[5] >> 5) != 7) {
        count = h[5] >> 5;
        pos = 6;
    } else {
        count = Be32(h + 5) & 0x1FFFFFFF;
        pos = 9 + (count + 1) / 8;
    }
    const int refSize = seg->number <= 256 ? 1 : seg->number <= 65536 ? 2 : 4;
    pos += count * refSize;
    const int pageSize = (seg->flags & 0x40) ? 4 : 1;
    const uint64_t total = pos + pageSize + 4;
    const unsigned char *p = h;
    std::vector<unsigned char> whole;
    if (total > got) {
        if (total > (uint64_t(1) << 30)) return false;
        whole.resize(size_t(total));
        if (Read(offset_, whole.data(), whole.size()) < whole.size()) return false;
        p = whole.data();
    }
    seg->page = pageSize == 4 ? Be32(p + pos) : p[pos];
    seg->length = Be32(p + pos + pageSize);
    offset_ += total;
    return true;
}

bool HeaderScanner::Process(const Segment &seg) {
    const int type = seg.flags & 0x3F;
    if (type == 48) {
        Page *cur = CurrentPage();
        if (cur && cur->state == 1) cur->state = 2;
        size_t i = cur ? page_ : 0;
        while (i < pages_.size() && pages_[i].state != 0) ++i;
        if (i >= pages_.size()) pages_.resize(std::max<size_t>(i + 1, pages_.size() * 4));
        page_ = i;
        Page &pg = pages_[i];
        pg.state = 1;
        pg.number = seg.page;
        unsigned char d[19];
        if (seg.length < 19 || Read(offset_, d, 19) < 19) return false;
        pg.width = Be32(d), pg.height = Be32(d + 4), pg.xres = Be32(d + 8), pg.yres = Be32(d + 12);
        const uint16_t striping = Be16(d + 17);
        pg.striped = (striping & 0x8000) != 0 || pg.height == 0xFFFFFFFF;
        pg.stripe = (striping & 0x8000) ? striping & 0x7FFF : 0;
        if (pg.height == 0xFFFFFFFF) pg.height = pg.stripe;
    } else if (type == 49) {
        if (Page *cur = CurrentPage()) cur->state = 2;
    } else if (type == 51) {
        state_ = 5;
    }
    return true;
}

bool HeaderScanner::Run(Page *out, uint32_t *pageCount) {
    pages_.assign(4, Page{});
    segments_.reserve(16);
    unsigned char h[64];
    const size_t got = Read(0, h, sizeof h);
    if (got <= 8 || std::memcmp(h, kJbig2Sig, 8) != 0) return false;
    const uint8_t flags = h[8];
    if (flags & 2) {
        *pageCount = 0;
        offset_ = 9;
    } else {
        if (got < 13) return false;
        *pageCount = Be32(h + 9);
        offset_ = 13;
    }
    state_ = (flags & 1) ? 1 : 3;
    while (state_ != 5) {
        if (state_ == 1 || state_ == 3) {
            Segment seg;
            if (!ReadSegmentHeader(&seg)) break;
            if (state_ == 1) {
                const bool ok = Process(seg);
                if (!ok && (seg.flags & 0x3F) == 48) break;
                offset_ += seg.length;
            } else {
                segments_.push_back(seg);
                if ((seg.flags & 0x3F) == 51) state_ = 4, next_ = 0;
            }
        } else if (state_ == 4) {
            if (next_ >= segments_.size()) break;
            const Segment &seg = segments_[next_++];
            if (!Process(seg) && (seg.flags & 0x3F) == 48) break;
            offset_ += seg.length;
            if (next_ >= segments_.size()) break;
        }
    }
    for (const Page &p : pages_)
        if (p.state == 2 && p.number == 1) {
            *out = p;
            return true;
        }
    return false;
}

class PxoFmtJbig2Reader : public PxoFmtReader {
public:
    using PxoFmtReader::PxoFmtReader;
    bool ReadHeader(const PxoParam *, int) override {
        PxoFmtReader::Close();
        if (!stream_ || !stream_->IsValid()) return false;
        Page page;
        uint32_t count = 0;
        HeaderScanner scanner(stream_);
        if (!scanner.Run(&page, &count)) return false;
        if (page.width < 1 || page.height < 1 || page.width > INT32_MAX || page.height > INT32_MAX) return false;
        info_.channels = 1;
        info_.width = int(page.width), info_.height = int(page.height);
        info_.xdpi = int(page.xres), info_.ydpi = int(page.yres);
        info_.bits = 1;
        info_.pages = int(count > INT32_MAX ? 0 : count);
        return true;
    }
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *, int) override {
        return data && channels == 1 && info_.width > 0 &&
               DecodeJbig2Page(stream_, data, step, info_.width, info_.height);
    }
    void Close() override {}
};

// The arithmetic coder of the generic region procedure.
class MqEncoder {
public:
    MqEncoder() : out_(1, 0) {}
    void Encode(int cx, int d);
    std::vector<unsigned char> Finish();

private:
    void ByteOut();
    void Renorm() {
        do {
            a_ <<= 1, c_ <<= 1;
            if (--ct_ == 0) ByteOut();
        } while ((a_ & 0x8000) == 0);
    }
    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    std::vector<unsigned char> out_;  // out_[0] stands before the data
    unsigned char index_[65536] = {}, mps_[65536] = {};
};

struct QeEntry {
    uint16_t qe;
    uint8_t nmps, nlps, sw;
};
const QeEntry kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}};

void MqEncoder::ByteOut() {
    unsigned char &b = out_.back();
    if (b == 0xFF) {
        out_.push_back((unsigned char)(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
    } else if (c_ < 0x8000000) {
        out_.push_back((unsigned char)(c_ >> 19));
        c_ &= 0x7FFFF;
        ct_ = 8;
    } else {
        ++b;
        if (b == 0xFF) {
            c_ &= 0x7FFFFFF;
            out_.push_back((unsigned char)(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
        } else {
            out_.push_back((unsigned char)(c_ >> 19));
            c_ &= 0x7FFFF;
            ct_ = 8;
        }
    }
}

void MqEncoder::Encode(int cx, int d) {
    const QeEntry &e = kQe[index_[cx]];
    a_ -= e.qe;
    if (d == mps_[cx]) {
        if ((a_ & 0x8000) == 0) {
            if (a_ < e.qe)
                a_ = e.qe;
            else
                c_ += e.qe;
            index_[cx] = e.nmps;
            Renorm();
        } else {
            c_ += e.qe;
        }
    } else {
        if (a_ < e.qe)
            c_ += e.qe;
        else
            a_ = e.qe;
        if (e.sw) mps_[cx] = (unsigned char)(1 - mps_[cx]);
        index_[cx] = e.nlps;
        Renorm();
    }
}

std::vector<unsigned char> MqEncoder::Finish() {
    const uint32_t temp = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= temp) c_ -= 0x8000;
    c_ <<= ct_;
    ByteOut();
    c_ <<= ct_;
    ByteOut();
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    return std::vector<unsigned char>(out_.begin() + 1, out_.end());
}

// Template 0 with its standard adaptive pixels (3,-1), (-3,-1), (2,-2), (-2,-2); 1 is black.
std::vector<unsigned char> EncodeGeneric(const std::vector<unsigned char> &bits, int w, int h) {
    auto px = [&](int x, int y) -> int {
        return x < 0 || y < 0 || x >= w ? 0 : bits[size_t(y) * size_t(w) + size_t(x)];
    };
    MqEncoder mq;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int cx = px(x - 1, y) | px(x - 2, y) << 1 | px(x - 3, y) << 2 | px(x - 4, y) << 3 | px(x + 3, y - 1) << 4 |
                     px(x + 2, y - 1) << 5 | px(x + 1, y - 1) << 6 | px(x, y - 1) << 7 | px(x - 1, y - 1) << 8 |
                     px(x - 2, y - 1) << 9 | px(x - 3, y - 1) << 10 | px(x + 2, y - 2) << 11 | px(x + 1, y - 2) << 12 |
                     px(x, y - 2) << 13 | px(x - 1, y - 2) << 14 | px(x - 2, y - 2) << 15;
            mq.Encode(cx, px(x, y));
        }
    return mq.Finish();
}

void Put32(std::vector<unsigned char> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back((unsigned char)(x >> s));
}

void PutSegment(std::vector<unsigned char> &v, uint32_t number, int type, uint32_t page,
                const std::vector<unsigned char> &data) {
    Put32(v, number);
    v.push_back((unsigned char)type);
    v.push_back(0);  // no referred-to segments
    v.push_back((unsigned char)page);
    Put32(v, uint32_t(data.size()));
    v.insert(v.end(), data.begin(), data.end());
}

// Page information, one generic region and the end of the page; with full
// headers also the file header and the end of the file.
std::vector<unsigned char> GenericFile(const std::vector<unsigned char> &bits, int w, int h, int xres, int yres,
                                       bool full) {
    std::vector<unsigned char> f;
    if (full) {
        f.assign(kJbig2Sig, kJbig2Sig + 8);
        f.push_back(0x01);
        Put32(f, 1);
    }
    std::vector<unsigned char> info;
    Put32(info, uint32_t(w)), Put32(info, uint32_t(h)), Put32(info, uint32_t(xres)), Put32(info, uint32_t(yres));
    info.push_back(0x01);
    info.push_back(0), info.push_back(0);
    PutSegment(f, 0, 48, 1, info);
    std::vector<unsigned char> region;
    Put32(region, uint32_t(w)), Put32(region, uint32_t(h)), Put32(region, 0), Put32(region, 0);
    region.push_back(0);
    region.push_back(0);  // arithmetic coding, template 0, no typical prediction
    const unsigned char at[8] = {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
    region.insert(region.end(), at, at + 8);
    const std::vector<unsigned char> coded = EncodeGeneric(bits, w, h);
    region.insert(region.end(), coded.begin(), coded.end());
    PutSegment(f, 1, 38, 1, region);
    PutSegment(f, 2, 49, 1, {});
    if (full) PutSegment(f, 3, 51, 0, {});
    return f;
}

class PxoFmtJbig2Writer : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    bool WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) override;
};

bool PxoFmtJbig2Writer::WriteImage(const PxoImage *image, PxoStreamBase *, const PxoParam *params, int count) {
    if (!image || !image->data || image->channels != 1 || !stream_ || !stream_->IsValid()) return false;
    const int w = image->width, h = image->height;
    if (w < 1 || h < 1) return false;
    int threshold = 188, flags = 0;
    double classifier = 0.85;
    const PxoStreamDesc *second = nullptr;
    for (int i = 0; params && i < count; ++i) {
        switch (params[i].id) {
            case 2: threshold = params[i].value.i; break;
            case 20: flags = params[i].value.i; break;
            case 21: classifier = params[i].value.d; break;
            case 22: second = params[i].value.desc; break;
            default: break;
        }
    }
    classifier = classifier < 0.4 ? 0.4 : classifier > 0.9 ? 0.9 : classifier;
    (void)classifier;
    const bool split = (flags & 2) != 0;
    if (split && (!second || second->kind < 1 || second->kind > 3)) return false;

    PIX *grey = pixCreate(w, h, 8);
    if (!grey) return false;
    pixSetResolution(grey, image->xdpi, image->ydpi);
    l_uint32 *words = pixGetData(grey);
    const int wpl = pixGetWpl(grey);
    for (int y = 0; y < h; ++y) std::memcpy(words + size_t(y) * size_t(wpl), Row(image, y), size_t(w));
    pixEndianByteSwap(grey);
    PIX *bw = pixThresholdToBinary(grey, threshold);
    pixDestroy(&grey);
    if (!bw) return false;
    std::vector<unsigned char> bits(size_t(w) * size_t(h));
    const l_uint32 *bwWords = pixGetData(bw);
    const int bwWpl = pixGetWpl(bw);
    for (int y = 0; y < h; ++y) {
        const l_uint32 *line = bwWords + size_t(y) * size_t(bwWpl);
        for (int x = 0; x < w; ++x) bits[size_t(y) * size_t(w) + size_t(x)] = (unsigned char)GET_DATA_BIT(line, x);
    }
    const int xres = pixGetXRes(bw), yres = pixGetYRes(bw);
    pixDestroy(&bw);

    std::unique_ptr<PxoStreamBase> out2 = second ? CreateStreamFromDesc(second, "wb") : nullptr;
    if (split && (!out2 || !out2->IsValid())) return false;
    // The page goes out as one generic region in either mode; split output
    // leaves the main stream without a page.
    const std::vector<unsigned char> file = GenericFile(bits, w, h, xres, yres, !split);
    PxoStreamBase *target = split ? out2.get() : stream_;
    return target->Write(file.data(), file.size()) == file.size() && target->Flush() == 0;
}

class PxoFmtJbig2 : public PxoFmtFilterFactory {
public:
    PxoFmtJbig2() : PxoFmtFilterFactory("JBIG2 image format (*.jb2;*.jbig2)", 8, kJbig2Sig) {}
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *s) override { return std::make_unique<PxoFmtJbig2Reader>(s); }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *s) override { return std::make_unique<PxoFmtJbig2Writer>(s); }
};

}  // namespace

PxoFmtFilterFactory *NewJbig2Factory() { return new PxoFmtJbig2; }

}  // namespace pxo
