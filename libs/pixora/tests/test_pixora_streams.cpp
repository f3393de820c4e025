// Byte streams of every kind and the row and palette helpers of the codecs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pixora.h"
#include "pxo_stream.h"
#include "pxo_utils.h"

using namespace pxo;

namespace {

// Caller state of a kind-3 descriptor kept next to it.
struct CallbackBuffer {
    // Must stay the first member: Self turns the address of the descriptor back into the address
    // of the whole structure.
    PxoStreamDesc desc{};
    std::vector<unsigned char> bytes;
    long pos = 0;
    // Makes write, read and seek report failure; tell and size ignore it.
    bool fail = false;
};

// Valid only for a descriptor that sits inside a CallbackBuffer. The address of a copy kept
// elsewhere would lead to unrelated memory, so tests that use the callbacks pass &cb.desc.
CallbackBuffer *Self(const PxoStreamDesc *d) { return reinterpret_cast<CallbackBuffer *>(const_cast<PxoStreamDesc *>(d)); }

long CbWrite(const PxoStreamDesc *d, const void *buf, size_t n) {
    CallbackBuffer *s = Self(d);
    if (s->fail) return -1;
    const auto *p = static_cast<const unsigned char *>(buf);
    // Grows the buffer only as far as the write reaches and never shrinks it. At position 600, a
    // write of 400 gives 1000 bytes; a write inside the existing data just overwrites.
    if (s->bytes.size() < size_t(s->pos) + n) s->bytes.resize(size_t(s->pos) + n);
    std::memcpy(s->bytes.data() + s->pos, p, n);
    s->pos += long(n);
    return long(n);
}

long CbRead(const PxoStreamDesc *d, void *buf, size_t n) {
    CallbackBuffer *s = Self(d);
    if (s->fail) return -1;
    // A position at or past the end leaves 0 bytes, so the unsigned subtraction cannot wrap. A
    // request for more than is left gives a short read, not -1.
    const size_t left = s->pos < long(s->bytes.size()) ? s->bytes.size() - size_t(s->pos) : 0;
    const size_t k = n < left ? n : left;
    std::memcpy(buf, s->bytes.data() + s->pos, k);
    s->pos += long(k);
    return long(k);
}

int CbSeek(const PxoStreamDesc *d, long off, int whence) {
    CallbackBuffer *s = Self(d);
    // Any whence other than 0 or 1 counts from the end. The target may equal the size but not
    // exceed it; a refused seek returns 0 and keeps the old position.
    const long base = whence == 0 ? 0 : whence == 1 ? s->pos : long(s->bytes.size());
    if (s->fail || base + off < 0 || base + off > long(s->bytes.size())) return 0;
    s->pos = base + off;
    return 1;
}

long CbTell(const PxoStreamDesc *d) { return Self(d)->pos; }
long CbSize(const PxoStreamDesc *d) { return long(Self(d)->bytes.size()); }

// Returning by value works because the descriptor stores no pointer to its owner; Self derives the
// owner from whatever address each call passes.
CallbackBuffer MakeCallbacks() {
    CallbackBuffer cb;
    cb.desc = PxoStreamDesc{3, 0, nullptr, CbWrite, CbRead, CbSeek, CbTell, CbSize};
    return cb;
}

std::string TempPath() {
    // Has to be a writable array, because mkstemp replaces the X characters in place. It also
    // creates the file, so the path exists and is empty on return, and the caller must remove it.
    char path[] = "/tmp/pixora_stream_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    return path;
}

}  // namespace

TEST(PixoraStreams, EveryKindCarriesTheSameBytes) {
    std::vector<unsigned char> payload(1000);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so shifted data is
    // noticed. Byte 990 is 6933 mod 256 = 21.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = (unsigned char)(i * 7 + 3);
    const std::string path = TempPath();
    std::vector<unsigned char> block(payload.size());
    CallbackBuffer cb = MakeCallbacks();
    PxoStreamDesc descs[] = {{1, 0, const_cast<char *>(path.c_str())}, {2, int(block.size()), block.data()}, cb.desc};
    for (PxoStreamDesc &desc : descs) {
        // The array holds a copy of the callback descriptor, which Self could not map back to cb,
        // so kind 3 uses the original.
        PxoStreamDesc *d = desc.kind == 3 ? &cb.desc : &desc;
        {
            // The inner scope ends the writing stream before the reading one is created on the
            // same target.
            auto out = CreateStreamFromDesc(d, "wb");
            ASSERT_TRUE(out && out->IsValid()) << desc.kind;
            PxoWLByteStream w(out.get());
            EXPECT_TRUE(w.PutBytes(payload.data(), 600));
            EXPECT_TRUE(w.PutBytes(payload.data() + 600, 400));
            // A null source is refused and adds nothing, which the size of exactly 1000 confirms
            // further down.
            EXPECT_FALSE(w.PutBytes(nullptr, 1));
            EXPECT_EQ(out->Flush(), 0);
            EXPECT_EQ(out->Close(), 0);
        }
        auto in = CreateStreamFromDesc(d, "rb");
        ASSERT_TRUE(in && in->IsValid());
        // The callback position belongs to cb and outlives the stream: after writing it stands at
        // 1000, where a read would find nothing. The other two kinds start at the beginning by
        // themselves.
        if (desc.kind == 3) in->Seek(0, 0);
        EXPECT_EQ(in->Size(), 1000);
        PxoRLByteStream r(in.get());
        EXPECT_EQ(r.GetByte(), payload[0]);
        std::vector<unsigned char> back(1000);
        int got = -1;
        // One byte is already consumed, so 999 remain, exactly the room behind back.data() + 1.
        // The call returns false for the short read but still delivers those bytes and reports
        // their count.
        EXPECT_FALSE(r.GetBytes(back.data() + 1, 1200, &got));
        EXPECT_EQ(got, 999);
        back[0] = payload[0];
        EXPECT_EQ(back, payload) << desc.kind;
        EXPECT_EQ(r.GetByte(), 0);  // nothing left
        EXPECT_TRUE(in->Seek(-10, 2));
        EXPECT_EQ(in->Tell(), 990);
        EXPECT_EQ(r.GetByte(), payload[990]);
        // A negative count fails and also resets got, which still held 999.
        EXPECT_FALSE(r.GetBytes(back.data(), -1, &got));
        EXPECT_EQ(got, 0);
    }
    std::remove(path.c_str());
}

TEST(PixoraStreams, MemoryStreamCutsWritesAndClampsSeeks) {
    unsigned char buf[10] = {};
    PxoMemStream m(buf, 10);
    const unsigned char src[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_TRUE(m.Seek(5, 0));
    // From position 5 only five of the 15 bytes fit. The rest are dropped and the count says so;
    // buf[9] receives src[4] = 5.
    EXPECT_EQ(m.Write(src, 15), 5u);
    EXPECT_EQ(buf[9], 5);
    EXPECT_TRUE(m.Eof());
    // A target before the start is moved to 0 and still counts as success.
    EXPECT_TRUE(m.Seek(-3, 0));
    EXPECT_EQ(m.Tell(), 0);
    EXPECT_TRUE(m.Seek(20, 0));  // past the end is a position, not a failure
    unsigned char out[16];
    EXPECT_EQ(m.Read(out, 4), 0u);
    EXPECT_EQ(m.Write(src, 4), 0u);
    EXPECT_FALSE(m.Seek(0, 3));
    // Four back from the end is position 6, which also shows that the earlier seek to 20 did no
    // lasting harm. Bytes 6 to 9 hold 2, 3, 4, 5.
    EXPECT_TRUE(m.Seek(-4, 2));
    EXPECT_EQ(m.Read(out, 4), 4u);
    EXPECT_EQ(out[3], 5);

    PxoReadonlyMemStream ro(buf, 10);
    EXPECT_EQ(ro.Write(src, 3), 0u);
    EXPECT_EQ(ro.Read(out, 2), 2u);
    EXPECT_EQ(ro.Close(), 0);
    EXPECT_FALSE(ro.IsValid());
    EXPECT_EQ(ro.Read(out, 2), 0u);
    EXPECT_EQ(ro.Size(), -1);
    // A closed stream can be opened again on another block; here only the upper five bytes, so a
    // read of 9 yields 5.
    EXPECT_TRUE(ro.Open(buf + 5, 5));
    EXPECT_EQ(ro.Read(out, 9), 5u);
    EXPECT_FALSE(ro.Open(nullptr, 5));
}

TEST(PixoraStreams, FailuresAndInvalidStreams) {
    // A failing callback moves nothing and says so.
    CallbackBuffer cb = MakeCallbacks();
    cb.bytes.assign(8, 1);
    auto s = CreateStreamFromDesc(&cb.desc, "rb");
    // Set only after the stream exists, so that it is valid and just the single calls fail. The -1
    // of the callbacks must come out as 0 bytes moved, not as a huge unsigned count.
    cb.fail = true;
    unsigned char buf[8];
    EXPECT_EQ(s->Read(buf, 8), 0u);
    EXPECT_EQ(s->Write(buf, 8), 0u);
    EXPECT_FALSE(s->Seek(0, 0));
    PxoWLByteStream w(s.get());
    EXPECT_FALSE(w.PutBytes(buf, 8));
    cb.fail = false;
    EXPECT_FALSE(s->Seek(9, 0));  // this caller refuses seeking past its end
    EXPECT_TRUE(s->Seek(8, 0));

    // One missing callback invalidates the whole stream although the others are set. Creation
    // still returns an object, whose calls answer with error values.
    PxoStreamDesc partial = cb.desc;
    partial.tell = nullptr;
    auto p = CreateStreamFromDesc(&partial, "rb");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->IsValid());
    EXPECT_EQ(p->Tell(), -1);
    EXPECT_EQ(p->Flush(), -1);

    PxoStreamDesc nullMem{2, 10, nullptr};
    auto m = CreateStreamFromDesc(&nullMem, "wb");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->IsValid());
    // An unknown kind or a null descriptor yields no object at all, unlike a known kind with an
    // unusable target, which yields an invalid stream.
    PxoStreamDesc kind4{4, 0, nullptr};
    EXPECT_EQ(CreateStreamFromDesc(&kind4, "rb"), nullptr);
    EXPECT_EQ(CreateStreamFromDesc(nullptr, "rb"), nullptr);

    PxoStreamDesc missing{1, 0, const_cast<char *>("/nonexistent/dir/file")};
    auto f = CreateStreamFromDesc(&missing, "rb");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->IsValid());
    EXPECT_EQ(f->Size(), -1);
    EXPECT_EQ(f->Read(buf, 1), 0u);
    // An invalid stream reports its end at once, so a loop that reads until the end stops.
    EXPECT_TRUE(f->Eof());
    PxoWrapperStream none(nullptr);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.Read(buf, 1), 0u);

    const std::string path = TempPath();
    PxoFileStream empty;
    ASSERT_TRUE(empty.Open(path.c_str(), "rb"));
    // An empty file has size 0, distinct from the -1 of a stream that is not open.
    EXPECT_EQ(empty.Size(), 0);
    std::remove(path.c_str());
}

TEST(PixoraRowHelpers, PalettesAndExpanders) {
    unsigned char pal[256 * 4];
    ExpandGreyPalette(pal, 1, false);
    // Entries take four bytes, blue, green, red and a fourth that is written as 0. With 1 bit,
    // entry 0 is black and entry 1 is 255.
    EXPECT_EQ((std::vector<int>{pal[0], pal[4], pal[5], pal[7]}), (std::vector<int>{0, 255, 255, 0}));
    ExpandGreyPalette(pal, 1, true);
    EXPECT_EQ((std::vector<int>{pal[0], pal[4]}), (std::vector<int>{255, 0}));
    ExpandGreyPalette(pal, 4, false);
    // Sixteen levels are spread over the full range: 3 x 255 / 15 = 51.
    EXPECT_EQ(pal[4 * 3], 51);
    EXPECT_EQ(PaletteHasColour(pal, 4), 0);
    ExpandGreyPalette(pal, 8, false);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(pal[i * 4 + 2], i);
    // Entry 7 becomes blue 7, green 7, red 0, and one entry with unequal parts makes the palette
    // coloured. A depth of 2 looks at entries 0 to 3 only and misses it.
    pal[7 * 4 + 2] = 0;
    EXPECT_EQ(PaletteHasColour(pal, 8), 1);
    EXPECT_EQ(PaletteHasColour(pal, 2), 0);  // entry 7 is past 2 bits

    // Entry i of a colour palette: B = i, G = 100 + i, R = 200 - i.
    for (int i = 0; i < 16; ++i) pal[i * 4] = (unsigned char)i, pal[i * 4 + 1] = (unsigned char)(100 + i), pal[i * 4 + 2] = (unsigned char)(200 - i);
    unsigned char out[64] = {};
    const unsigned char four[2] = {0x12, 0x3F};  // indices 1, 2, 3 (the low half of the second byte unused)
    // The high half of a byte is the left pixel. The helpers return the position behind the last
    // byte written, here 3 pixels x 3 bytes = 9.
    EXPECT_EQ(ExpandRow4ToBgr(out, four, 3, pal), out + 9);
    EXPECT_EQ((std::vector<int>(out, out + 9)), (std::vector<int>{1, 101, 199, 2, 102, 198, 3, 103, 197}));
    // The grey expanders take the green byte of the entry, hence 100 + i, without weighing the
    // three colours.
    EXPECT_EQ(ExpandRow4ToGrey(out, four, 3, pal), out + 3);
    EXPECT_EQ((std::vector<int>(out, out + 3)), (std::vector<int>{101, 102, 103}));
    const unsigned char one[2] = {0xA0, 0x80};  // 1 0 1 0 0 0 0 0, 1
    // The highest bit comes first, and the ninth pixel is the top bit of the second byte.
    EXPECT_EQ(ExpandRow1ToGrey(out, one, 9, pal), out + 9);
    EXPECT_EQ((std::vector<int>(out, out + 9)), (std::vector<int>{101, 100, 101, 100, 100, 100, 100, 100, 101}));
    EXPECT_EQ(ExpandRow1ToBgr(out, one, 2, pal), out + 6);
    EXPECT_EQ(out[3], 0);
    const unsigned char bw[2] = {9, 250};
    // Here the bit picks one of two plain values instead of a palette entry: bits 1, 0, 1 give
    // 250, 9, 250.
    MapRow1(out, one, 3, bw);
    EXPECT_EQ((std::vector<int>(out, out + 3)), (std::vector<int>{250, 9, 250}));
    const unsigned char idx[3] = {5, 0, 15};
    EXPECT_EQ(ExpandRow8ToBgr(out, idx, 3, pal), out + 9);
    EXPECT_EQ(out[6], 15);
    ExpandRow8ToGrey(out, idx, 3, pal);
    EXPECT_EQ((std::vector<int>(out, out + 3)), (std::vector<int>{105, 100, 115}));
    unsigned char table[256];
    for (int i = 0; i < 256; ++i) table[i] = (unsigned char)(255 - i);
    EXPECT_EQ(MapRow8(out, idx, 3, table), out + 3);
    EXPECT_EQ(out[2], 240);
    // A row of width 0 writes nothing and returns the start.
    EXPECT_EQ(ExpandRow8ToBgr(out, idx, 0, pal), out);

    const unsigned char bgr[6] = {1, 2, 3, 4, 5, 6}, bgra[8] = {1, 2, 3, 9, 4, 5, 6, 9};
    SwapRowRgb(bgr, out, 2);
    EXPECT_EQ((std::vector<int>(out, out + 6)), (std::vector<int>{3, 2, 1, 6, 5, 4}));
    // The fourth byte of each pixel, 9, must vanish; the last argument also swaps blue and red.
    RowBgraToBgr(bgra, out, 2, false);
    EXPECT_EQ((std::vector<int>(out, out + 6)), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    RowBgraToBgr(bgra, out, 2, true);
    EXPECT_EQ((std::vector<int>(out, out + 6)), (std::vector<int>{3, 2, 1, 6, 5, 4}));
}

TEST(PixoraRowHelpers, MonoTestAndParameters) {
    // A picture with at most two different values counts as mono. The threshold separates them: 10
    // and 30 give 20, 100 and 101 give 101, and a single value of 255 gives 127.
    struct Case {
        std::vector<int> samples;
        bool mono;
        int threshold;
    } cases[] = {{{255, 255, 255, 255}, true, 127}, {{0, 255, 255, 0}, true, 127}, {{100, 101, 100, 101}, true, 101},
                 {{0, 128, 255, 0}, false, 99}, {{10, 10, 30, 10}, true, 20}};
    for (const Case &c : cases) {
        PxoImage *img = pxo_CreateImage(2, 2, 1);
        // Rows are widthStep bytes apart, which may be more than the width of 2.
        for (int i = 0; i < 4; ++i) img->data[(i / 2) * img->widthStep + i % 2] = (unsigned char)c.samples[size_t(i)];
        // Starts at 99 to make an untouched result visible: with three different values the
        // function must leave it alone.
        int t = 99;
        EXPECT_EQ(IsMonoImage(img, &t), c.mono);
        EXPECT_EQ(t, c.threshold);
        EXPECT_EQ(IsMonoImage(img, nullptr), c.mono);
        pxo_ReleaseImage(&img);
    }
    // Without rows there is nothing that contradicts mono, and -1 says that no threshold could be
    // derived.
    PxoImage *empty = pxo_CreateImage(3, 0, 1);
    int t = 0;
    EXPECT_TRUE(IsMonoImage(empty, &t));
    EXPECT_EQ(t, -1);
    pxo_ReleaseImage(&empty);

    PxoParam params[3] = {};
    params[0].id = 2, params[0].value.i = 188;
    params[1].id = 1, params[1].value.i = 5;
    params[2].id = 2, params[2].value.i = 7;
    // Id 2 appears twice with 188 and 7; the first entry wins.
    EXPECT_EQ(FindParam(params, 3, 2, -1), 188);
    EXPECT_EQ(FindParam(params, 3, 1, -1), 5);
    EXPECT_EQ(FindParam(params, 3, 10, -1), -1);
    // The count limits the search: id 1 sits in the second entry, so with a count of 1 the default
    // comes back. A null list does the same whatever its count.
    EXPECT_EQ(FindParam(params, 1, 1, 42), 42);
    EXPECT_EQ(FindParam(nullptr, 3, 1, 42), 42);
}
