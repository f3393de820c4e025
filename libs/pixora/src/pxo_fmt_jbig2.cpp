// JBIG2 files: our own header scanner, decoding through jbig2dec, and an
// encoder of generic regions or of a symbol dictionary with a text region.
#define PXO_MODULE "pxo_fmt_jbig2"
#include <algorithm>
#include <cstring>
#include <vector>

#include <leptonica/allheaders.h>

#include "pxo_fmt.h"
#include "pxo_internal.h"
#include "pxo_jbig2dec.h"

namespace pxo {
namespace {

const unsigned char kJbig2Sig[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// The low six bits of flags are the segment type and bit 0x40 widens the page field to four bytes.
// length counts the data after the header, not the header itself.
struct Segment {
    uint32_t number = 0;
    uint8_t flags = 0;
    uint32_t page = 0;
    uint32_t length = 0;
};

// A slot moves from 0 to 1 to 2 and is not set back to 0, so the next page information segment
// takes another slot. Run accepts only a page in state 2.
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
    // Seeks to an absolute position each time, so callers need not care where the stream stands.
    // An offset that does not fit in long gives 0 bytes, which they treat like the end of the
    // file.
    size_t Read(uint64_t at, unsigned char *buf, size_t n) {
        if (at > uint64_t(LONG_MAX) || !s_->Seek(long(at), 0)) return 0;
        return s_->Read(buf, n);
    }
    bool ReadSegmentHeader(Segment *seg);
    bool Process(const Segment &seg);
    Page *CurrentPage() { return page_ < pages_.size() ? &pages_[page_] : nullptr; }

    PxoStreamBase *s_;
    // Next byte to parse. ReadSegmentHeader moves it past a header and Run past the data; Process
    // reads at it without moving it.
    uint64_t offset_ = 0;
    // 1 takes header and data in turn, 3 collects headers, 4 works through the collected ones
    // against the data that follows, 5 is the end.
    int state_ = 0;
    std::vector<Segment> segments_;
    size_t next_ = 0;
    std::vector<Page> pages_;
    size_t page_ = 0;
};

bool HeaderScanner::ReadSegmentHeader(Segment *seg) {
    unsigned char h[32];
    const size_t got = Read(offset_, h, sizeof h);
    // The shortest header has 11 bytes: number 4, flags 1, count 1, page 1, length 4.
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
    // A reference is as wide as this segment's own number requires, since segments refer to lower
    // numbers. Number 300 with three references skips 6 bytes.
    const int refSize = seg->number <= 256 ? 1 : seg->number <= 65536 ? 2 : 4;
    pos += count * refSize;
    const int pageSize = (seg->flags & 0x40) ? 4 : 1;
    const uint64_t total = pos + pageSize + 4;
    // The referred-to numbers are skipped, not read: only the tail of a long
    // header matters, and a count of up to 2^29 must not size a buffer.
    unsigned char tail[8];
    const unsigned char *p = tail;
    if (total <= got)
        p = h + pos;
    else if (Read(offset_ + pos, tail, size_t(pageSize + 4)) < size_t(pageSize + 4))
        return false;
    seg->page = pageSize == 4 ? Be32(p) : p[0];
    seg->length = Be32(p + pageSize);
    offset_ += total;
    return true;
}

// Acts on page information (48), end of page (49) and end of file (51) and lets other types pass.
// It returns false only when page information is shorter than 19 bytes or unreadable, which makes
// Run stop.
bool HeaderScanner::Process(const Segment &seg) {
    const int type = seg.flags & 0x3F;
    if (type == 48) {
        Page *cur = CurrentPage();
        // A new page closes the one still open, so a missing end-of-page segment between two pages
        // does not lose the earlier one.
        if (cur && cur->state == 1) cur->state = 2;
        size_t i = cur ? page_ : 0;
        while (i < pages_.size() && pages_[i].state != 0) ++i;
        // With the four starting slots taken, i is 4 and the vector grows to 16. The resize can
        // move the slots, so cur must not be used after it.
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
        // 0xFFFFFFFF stands for a height not known when the page began. The stripe height takes
        // its place; without the striping bit that is 0, and ReadHeader turns the page down.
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
    // This bit says the page count is unknown and its four bytes are absent, so segments start at
    // 9 and not at 13.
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
                // The declared length alone leads to the next header. If it points past the end of
                // the file, the next header read comes up short and the loop ends.
                offset_ += seg.length;
            } else {
                segments_.push_back(seg);
                // The data parts lie behind the last header in header order, and offset_ already
                // stands at the first of them. Until this segment is found nothing is processed,
                // so a header list without it yields no page.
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
    // End of file does not complete a page, so page 1 must have been closed by an end-of-page
    // segment or by a following page.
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
        // A count too large for int is reported as 0, as is an unknown one.
        info_.pages = int(count > INT32_MAX ? 0 : count);
        return true;
    }
    bool ReadData(unsigned char *data, int step, int channels, const PxoParam *, int) override {
        return data && channels == 1 && info_.width > 0 &&
               DecodeJbig2Page(stream_, data, step, info_.width, info_.height);
    }
    void Close() override {}
};

// Adaptive contexts of one arithmetic-coding procedure.
struct MqContexts {
    // Each context starts at table row 0 with 0 as the more probable bit, which is also where a
    // JBIG2 decoder starts.
    explicit MqContexts(size_t n) : index(n), mps(n) {}
    std::vector<unsigned char> index, mps;
};

// The MQ arithmetic coder; several context sets may share one coder.
class MqEncoder {
public:
    // The extra byte gives ByteOut a previous byte to inspect and carry into on its first call;
    // Finish drops it.
    MqEncoder() : out_(1, 0) {}
    void Encode(MqContexts &cx, size_t at, int d);
    std::vector<unsigned char> Finish();

private:
    void ByteOut();
    // Doubles the interval until bit 15 is set again. Callers come with a_ below 0x8000, so at
    // least one shift is due, and ct_ counts the shifts left before a byte is ready.
    void Renorm() {
        do {
            a_ <<= 1, c_ <<= 1;
            if (--ct_ == 0) ByteOut();
        } while ((a_ & 0x8000) == 0);
    }
    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    std::vector<unsigned char> out_;  // out_[0] stands before the data
};

struct QeEntry {
    uint16_t qe;
    uint8_t nmps, nlps, sw;
};
// A decoder steps through the same rows, so a changed entry makes the output undecodable. Row 0
// leads to row 1 either way, but after a less probable bit it also swaps the favoured bit.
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

// Moves a finished byte out of c_. Bit 27 is a carry that still has to be added to the previous
// byte. After an 0xFF byte only seven new bits go out and the top bit holds the carry, so a carry
// does not have to run further back than one byte.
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
            // The cast drops the carry: c_ of 0x8080000 shifts to 0x101, the previous byte has
            // gained 1 and 0x01 is stored.
            out_.push_back((unsigned char)(c_ >> 19));
            c_ &= 0x7FFFF;
            ct_ = 8;
        }
    }
}

// The less probable bit owns the lower qe part of the interval and the other bit the rest above
// it. The context adapts only when the interval is renormalized. e stays on the old row after
// index changes.
void MqEncoder::Encode(MqContexts &cx, size_t at, int d) {
    unsigned char &index = cx.index[at], &mps = cx.mps[at];
    const QeEntry &e = kQe[index];
    a_ -= e.qe;
    if (d == mps) {
        if ((a_ & 0x8000) == 0) {
            // When the rest is smaller than qe the two parts trade places, so the likelier bit
            // keeps the larger one. From 0x8000 in row 0, 0x29FF is left, less than 0x5601, so a_
            // becomes 0x5601 and one shift makes it 0xAC02.
            if (a_ < e.qe)
                a_ = e.qe;
            else
                c_ += e.qe;
            index = e.nmps;
            Renorm();
        } else {
            c_ += e.qe;
        }
    } else {
        if (a_ < e.qe)
            c_ += e.qe;
        else
            a_ = e.qe;
        if (e.sw) mps = (unsigned char)(1 - mps);
        index = e.nlps;
        Renorm();
    }
}

std::vector<unsigned char> MqEncoder::Finish() {
    const uint32_t temp = c_ + a_;
    // Picks a value inside the final interval that ends in a long run of one bits. With c_ 0 and
    // a_ 0x8000, 0xFFFF lies past the end 0x8000 and is lowered to 0x7FFF.
    c_ |= 0xFFFF;
    if (c_ >= temp) c_ -= 0x8000;
    c_ <<= ct_;
    ByteOut();
    c_ <<= ct_;
    ByteOut();
    // The data ends in the marker 0xFF 0xAC; an 0xFF already in last place serves as its first
    // half.
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    return std::vector<unsigned char>(out_.begin() + 1, out_.end());
}

// One bilevel bitmap, 1 is black.
struct Bitmap {
    int w = 0, h = 0;
    std::vector<unsigned char> bits;
    // Pixels outside the bitmap read as white, which the context template needs at the borders.
    int At(int x, int y) const {
        return x < 0 || y < 0 || x >= w || y >= h ? 0 : bits[size_t(y) * size_t(w) + size_t(x)];
    }
};

// Template 0 with its standard adaptive pixels (3,-1), (-3,-1), (2,-2), (-2,-2).
const unsigned char kGenericAt[8] = {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};

void EncodeGeneric(MqEncoder &mq, MqContexts &gb, const Bitmap &b) {
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            // Four pixels to the left, seven from the row above and five from two rows above make
            // 16 bits. The adaptive pixels sit at bits 4, 10, 11 and 15 and must agree with
            // kGenericAt. A lone black pixel directly above gives context 128.
            const size_t cx = size_t(b.At(x - 1, y) | b.At(x - 2, y) << 1 | b.At(x - 3, y) << 2 | b.At(x - 4, y) << 3 |
                                     b.At(x + 3, y - 1) << 4 | b.At(x + 2, y - 1) << 5 | b.At(x + 1, y - 1) << 6 |
                                     b.At(x, y - 1) << 7 | b.At(x - 1, y - 1) << 8 | b.At(x - 2, y - 1) << 9 |
                                     b.At(x - 3, y - 1) << 10 | b.At(x + 2, y - 2) << 11 | b.At(x + 1, y - 2) << 12 |
                                     b.At(x, y - 2) << 13 | b.At(x - 1, y - 2) << 14 | b.At(x - 2, y - 2) << 15);
            mq.Encode(gb, cx, b.At(x, y));
        }
}

// The arithmetic integer procedure; OOB is the negative zero.
class IntCoder {
public:
    void Put(MqEncoder &mq, int64_t v) { Code(mq, v < 0, uint64_t(v < 0 ? -v : v)); }
    void PutOob(MqEncoder &mq) { Code(mq, true, 0); }

private:
    void Bit(MqEncoder &mq, int b) {
        mq.Encode(cx_, prev_, b);
        // prev_ is a leading 1 followed by the bits coded so far. From 256 on it keeps the last
        // eight bits under a fixed top bit, so it stays below the 512 contexts.
        prev_ = prev_ < 256 ? (prev_ << 1) | unsigned(b) : (((prev_ << 1) | unsigned(b)) & 511) | 256;
    }
    void Code(MqEncoder &mq, bool neg, uint64_t v) {
        struct Range {
            int prefix, bits;
            uint64_t base;
        };
        static const Range kRanges[] = {{0, 2, 0},    {1, 4, 4},    {2, 6, 20},
                                        {3, 8, 84},   {4, 12, 340}, {5, 32, 4436}};
        // The range number is sent as that many ones and a closing zero, which the last range does
        // without. For 10 it is range 1: sign 0, prefix 1 0, then 10 - 4 = 6 in four bits, 0110.
        size_t r = 0;
        while (r < 5 && v >= kRanges[r + 1].base) ++r;
        prev_ = 1;
        Bit(mq, neg);
        for (int i = 0; i < kRanges[r].prefix; ++i) Bit(mq, 1);
        if (r < 5) Bit(mq, 0);
        const uint64_t rest = v - kRanges[r].base;
        for (int i = kRanges[r].bits - 1; i >= 0; --i) Bit(mq, int((rest >> i) & 1));
    }
    MqContexts cx_{512};
    unsigned prev_ = 1;
};

// Symbol identifiers of a fixed code length.
class IdCoder {
public:
    explicit IdCoder(int len) : len_(len), cx_(size_t(1) << (len + 1)) {}
    void Put(MqEncoder &mq, uint32_t id) {
        unsigned prev = 1;
        for (int i = len_ - 1; i >= 0; --i) {
            const int b = int((id >> i) & 1);
            mq.Encode(cx_, prev, b);
            // The path of bits so far selects the context: identifier 5 in three bits uses
            // contexts 1, 3 and 6.
            prev = (prev << 1) | unsigned(b);
        }
    }

private:
    int len_;
    MqContexts cx_;
};

void Put32(std::vector<unsigned char> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back((unsigned char)(x >> s));
}

void Append(std::vector<unsigned char> &v, const std::vector<unsigned char> &more) {
    v.insert(v.end(), more.begin(), more.end());
}

// The type is written as the whole flags byte, so bit 0x40 stays clear and the page takes one
// byte. The header has 11 bytes, or 12 with a reference.
void PutSegment(std::vector<unsigned char> &v, uint32_t number, int type, uint32_t page,
                const std::vector<unsigned char> &data, int referred = -1) {
    Put32(v, number);
    v.push_back((unsigned char)type);
    if (referred < 0) {
        v.push_back(0);
    } else {
        v.push_back(1 << 5);  // one referred-to segment, 1-byte numbers below 256
        v.push_back((unsigned char)referred);
    }
    v.push_back((unsigned char)page);
    Put32(v, uint32_t(data.size()));
    Append(v, data);
}

std::vector<unsigned char> FileHeader() {
    std::vector<unsigned char> f(kJbig2Sig, kJbig2Sig + 8);
    f.push_back(0x01);
    Put32(f, 1);
    return f;
}

std::vector<unsigned char> PageInfo(int w, int h, int xres, int yres, bool lossless) {
    std::vector<unsigned char> info;
    Put32(info, uint32_t(w)), Put32(info, uint32_t(h)), Put32(info, uint32_t(xres)), Put32(info, uint32_t(yres));
    info.push_back(lossless ? 0x01 : 0x00);
    info.push_back(0), info.push_back(0);
    return info;
}

// Region segment information for a region covering the page at (0,0).
void RegionInfo(std::vector<unsigned char> &v, int w, int h) {
    Put32(v, uint32_t(w)), Put32(v, uint32_t(h)), Put32(v, 0), Put32(v, 0);
    v.push_back(0);
}

// Page information, one generic region and the end of the page; with full
// headers also the file header and the end of the file.
std::vector<unsigned char> GenericFile(const Bitmap &page, int xres, int yres, bool full) {
    std::vector<unsigned char> f = full ? FileHeader() : std::vector<unsigned char>();
    PutSegment(f, 0, 48, 1, PageInfo(page.w, page.h, xres, yres, true));
    std::vector<unsigned char> region;
    RegionInfo(region, page.w, page.h);
    region.push_back(0);  // arithmetic coding, template 0, no typical prediction
    region.insert(region.end(), kGenericAt, kGenericAt + 8);
    MqEncoder mq;
    MqContexts gb(65536);
    EncodeGeneric(mq, gb, page);
    Append(region, mq.Finish());
    PutSegment(f, 1, 38, 1, region);
    PutSegment(f, 2, 49, 1, {});
    if (full) PutSegment(f, 3, 51, 0, {});
    return f;
}

// Symbol mode: the page's connected components grouped into classes by
// Leptonica's correlation classifier; the class templates form a symbol
// dictionary and the page a text region placing them.
struct SymbolPage {
    std::vector<Bitmap> symbols;
    // x and y are the top-left corner; id is the class number, not the place in the dictionary.
    struct Instance {
        int x, y;
        uint32_t id;
    };
    std::vector<Instance> instances;
};

Bitmap FromPix(PIX *p) {
    Bitmap b;
    b.w = int(pixGetWidth(p)), b.h = int(pixGetHeight(p));
    b.bits.resize(size_t(b.w) * size_t(b.h));
    const l_uint32 *words = pixGetData(p);
    const int wpl = pixGetWpl(p);
    for (int y = 0; y < b.h; ++y) {
        const l_uint32 *line = words + size_t(y) * size_t(wpl);
        for (int x = 0; x < b.w; ++x) b.bits[size_t(y) * size_t(b.w) + size_t(x)] = (unsigned char)GET_DATA_BIT(line, x);
    }
    return b;
}

bool ClassifyPage(PIX *bw, double threshold, SymbolPage *out) {
    // Exceeds both page dimensions, so no component is dropped for being too large.
    const int side = std::max(pixGetWidth(bw), pixGetHeight(bw)) + 1;
    l_int32 empty = 0;
    if (pixZero(bw, &empty) != 0) return false;
    // A blank page succeeds with no symbols, and SymbolFile then writes neither dictionary nor
    // text region.
    if (empty) return true;
    JBCLASSER *classer = jbCorrelationInitWithoutComponents(JB_CONN_COMPS, side, side, float(threshold), 0.5f);
    if (!classer) return false;
    BOXA *boxes = nullptr;
    PIXA *comps = nullptr;
    // From here on a failure only clears ok, so that the destroy calls at the end are still
    // reached.
    bool ok = jbGetComponents(bw, JB_CONN_COMPS, side, side, &boxes, &comps) == 0 && boxes && comps &&
              jbAddPageComponents(classer, bw, boxes, comps) == 0;
    const int classes = ok ? pixaGetCount(classer->pixat) : 0;
    for (int i = 0; ok && i < classes; ++i) {
        // Templates carry a blank border; the symbol is their foreground box.
        PIX *t = pixaGetPix(classer->pixat, i, L_CLONE);
        PIX *clipped = nullptr;
        BOX *box = nullptr;
        ok = t && pixClipBoxToForeground(t, nullptr, &clipped, &box) == 0 && clipped;
        if (ok) out->symbols.push_back(FromPix(clipped));
        pixDestroy(&clipped);
        boxDestroy(&box);
        pixDestroy(&t);
    }
    const int n = ok ? numaGetCount(classer->naclass) : 0;
    // Class numbers and boxes are matched by index below, which needs the same count in both.
    ok = ok && boxaGetCount(boxes) == n;
    // Each component is replaced by its class's symbol, centred on the
    // component's box (the same box when the sizes agree).
    for (int i = 0; ok && i < n; ++i) {
        l_int32 cls = 0, x = 0, y = 0, w = 0, h = 0;
        numaGetIValue(classer->naclass, i, &cls);
        ok = cls >= 0 && cls < classes && boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) == 0;
        if (!ok) break;
        const Bitmap &sym = out->symbols[size_t(cls)];
        // A 9-wide symbol in a 12-wide box at x 10 goes to 11. A 12-wide symbol in a 9-wide box
        // there goes to 9, since the division truncates toward zero.
        out->instances.push_back({x + (w - sym.w) / 2, y + (h - sym.h) / 2, uint32_t(cls)});
    }
    boxaDestroy(&boxes);
    pixaDestroy(&comps);
    jbClasserDestroy(&classer);
    return ok;
}

// The symbol dictionary: height classes in rising height, every symbol
// coded directly as a generic region, all of them exported.
std::vector<unsigned char> SymbolDictionary(const std::vector<Bitmap> &symbols, const std::vector<uint32_t> &order) {
    std::vector<unsigned char> d;
    d.push_back(0), d.push_back(0);  // arithmetic, no refinement, template 0
    d.insert(d.end(), kGenericAt, kGenericAt + 8);
    Put32(d, uint32_t(symbols.size()));
    Put32(d, uint32_t(symbols.size()));
    MqEncoder mq;
    // One coder and one set of pixel contexts serve the whole dictionary, so the order of the
    // calls below is the file format itself.
    MqContexts gb(65536);
    IntCoder iadh, iadw, iaex;
    int height = 0;
    // The inner loop advances i. It gathers a height class from neighbours in order, so order must
    // be sorted by height; heights 5, 5, 8 give the differences 5 and 3.
    for (size_t i = 0; i < order.size();) {
        const int h = symbols[order[i]].h;
        iadh.Put(mq, h - height);
        height = h;
        int width = 0;
        for (; i < order.size() && symbols[order[i]].h == h; ++i) {
            const Bitmap &s = symbols[order[i]];
            iadw.Put(mq, s.w - width);
            width = s.w;
            EncodeGeneric(mq, gb, s);
        }
        iadw.PutOob(mq);
    }
    // Export flags are run lengths that begin with the symbols not exported: none of those, then
    // the whole dictionary.
    iaex.Put(mq, 0);
    iaex.Put(mq, int64_t(symbols.size()));
    Append(d, mq.Finish());
    return d;
}

// A text region of one-row strips, symbols placed by their top-left corners.
std::vector<unsigned char> TextRegion(const SymbolPage &page, const std::vector<uint32_t> &code, int w, int h) {
    std::vector<unsigned char> d;
    RegionInfo(d, w, h);
    d.push_back(0), d.push_back(0x10);  // arithmetic, one strip, top-left reference corner
    Put32(d, uint32_t(page.instances.size()));
    std::vector<SymbolPage::Instance> inst = page.instances;
    std::sort(inst.begin(), inst.end(), [](const SymbolPage::Instance &a, const SymbolPage::Instance &b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    // Smallest length whose codes cover the dictionary: 1 symbol needs 0 bits, 5 need 3. A decoder
    // derives it from the symbol count, so it is not stored.
    int len = 0;
    while ((size_t(1) << len) < page.symbols.size()) ++len;
    MqEncoder mq;
    IntCoder iadt, iafs, iads;
    IdCoder iaid(len);
    iadt.Put(mq, 0);
    int64_t stripT = 0, firstS = 0;
    for (size_t i = 0; i < inst.size();) {
        const int y = inst[i].y;
        iadt.Put(mq, y - stripT);
        stripT = y;
        int64_t curS = 0;
        for (bool first = true; i < inst.size() && inst[i].y == y; ++i, first = false) {
            if (first) {
                iafs.Put(mq, inst[i].x - firstS);
                firstS = inst[i].x;
            } else {
                // Later symbols count from the last column of the one before: x 10 and width 8 end
                // at 17, so the next at 20 codes 3.
                iads.Put(mq, inst[i].x - curS);
            }
            iaid.Put(mq, code[inst[i].id]);
            curS = inst[i].x + page.symbols[inst[i].id].w - 1;
        }
        iads.PutOob(mq);
    }
    Append(d, mq.Finish());
    return d;
}

// The dictionary part (with the file header when full) and the page part
// (with the end of the file when full).
bool SymbolFile(PIX *bw, double threshold, bool full, std::vector<unsigned char> *dict,
                std::vector<unsigned char> *pagePart) {
    SymbolPage page;
    if (!ClassifyPage(bw, threshold, &page)) return false;
    const int w = int(pixGetWidth(bw)), h = int(pixGetHeight(bw));
    std::vector<uint32_t> order(page.symbols.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // SymbolDictionary needs equal heights side by side; rising width within them keeps its width
    // differences from going negative.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return page.symbols[a].h != page.symbols[b].h ? page.symbols[a].h < page.symbols[b].h
                                                      : page.symbols[a].w < page.symbols[b].w;
    });
    std::vector<uint32_t> code(order.size());  // class -> position in the dictionary
    // The inverse of order: order 2, 0, 1 makes code 1, 2, 0.
    for (uint32_t i = 0; i < order.size(); ++i) code[order[i]] = i;
    *dict = full ? FileHeader() : std::vector<unsigned char>();
    pagePart->clear();
    PutSegment(*pagePart, 1, 48, 1, PageInfo(w, h, int(pixGetXRes(bw)), int(pixGetYRes(bw)), false));
    if (!page.symbols.empty()) {
        // In a split pair the dictionary is filed under page 0, which ties it to no single page,
        // and in a full file under page 1.
        PutSegment(*dict, 0, 0, full ? 1 : 0, SymbolDictionary(page.symbols, order));
        PutSegment(*pagePart, 2, 6, 1, TextRegion(page, code, w, h), 0);
    }
    PutSegment(*pagePart, 3, 49, 1, {});
    if (full) PutSegment(*pagePart, 4, 51, 0, {});
    return true;
}

class PxoFmtJbig2Writer : public PxoFmtWriter {
public:
    using PxoFmtWriter::PxoFmtWriter;
    using PxoFmtWriter::WriteImage;
    bool WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) override;
};

// Turns the grey image into black and white and encodes it as one file or, when split, as two
// streams: the dictionary goes to stream_ and the page part to the stream described by parameter
// 22.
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
    const bool split = (flags & 2) != 0, symbols = (flags & 1) != 0;
    if (split && (!second || second->kind < 1 || second->kind > 3)) return false;

    PIX *grey = pixCreate(w, h, 8);
    if (!grey) return false;
    pixSetResolution(grey, image->xdpi, image->ydpi);
    l_uint32 *words = pixGetData(grey);
    const int wpl = pixGetWpl(grey);
    for (int y = 0; y < h; ++y) std::memcpy(words + size_t(y) * size_t(wpl), Row(image, y), size_t(w));
    // Leptonica keeps the first pixel in the highest byte of a 32-bit word. The rows were copied
    // in plain byte order, so on a little-endian machine the bytes of each word have to be
    // reversed.
    pixEndianByteSwap(grey);
    PIX *bw = pixThresholdToBinary(grey, threshold);
    pixDestroy(&grey);
    if (!bw) return false;
    std::unique_ptr<PxoStreamBase> out2 = second ? CreateStreamFromDesc(second, "wb") : nullptr;
    std::vector<unsigned char> dict, pagePart;
    bool ok = true;
    if (symbols)
        ok = SymbolFile(bw, classifier, !split, &dict, &pagePart);
    else
        pagePart = GenericFile(FromPix(bw), int(pixGetXRes(bw)), int(pixGetYRes(bw)), !split);
    pixDestroy(&bw);
    if (!ok || (split && (!out2 || !out2->IsValid()))) return false;
    auto put = [](PxoStreamBase *s, const std::vector<unsigned char> &v) {
        // An empty part counts as written; dict is empty for a generic region and for a blank page
        // in a split.
        return v.empty() || s->Write(v.data(), v.size()) == v.size();
    };
    PxoStreamBase *target = split ? out2.get() : stream_;
    // The dictionary part goes first because in symbol mode it begins with the file header when
    // both parts share one stream.
    return put(stream_, dict) && put(target, pagePart) && stream_->Flush() == 0 && target->Flush() == 0;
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
