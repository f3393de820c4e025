// Damaged and hostile files: each is loaded in a child process with its
// address space bounded, by path, memory block and caller stream, and must
// give null without a picture-sized allocation; the image library gives the
// same answer for the same bytes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "file_test_util.h"
#include "hostile_files.h"
#include "zuvedezo.h"

// Declared weak so that the program links without a sanitizer runtime; its address is then null
// and has to be tested before a call.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                        void (*)(const volatile void *)) __attribute__((weak));

namespace {

using hostile::Bytes;

// Largest single request seen. The parent installs none of the counting callbacks, so each forked
// child starts from zero and reports its own figure.
std::atomic<uint64_t> g_largest{0};

void Note(size_t n) {
    uint64_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends either when n is stored or when another
    // thread has stored something at least as large. Relaxed order is enough because no other data
    // depends on the value.
    while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
}
void MallocHook(const volatile void *, size_t n) { Note(n); }
void FreeHook(const volatile void *) {}
// Gives 64-byte aligned memory and turns a zero request into one byte. On failure it returns null,
// which is how the child's address limit reaches the library.
void *CountingAlloc(size_t n, void *) {
    Note(n);
    void *p = nullptr;
    return posix_memalign(&p, 64, n ? n : 1) == 0 ? p : nullptr;
}
// Memory from posix_memalign may go to plain free, so the pair needs no bookkeeping.
int CountingFree(void *p, void *) {
    std::free(p);
    return 0;
}

// A caller-described stream over a byte vector.
struct Source {
    // Borrowed, so the vector has to outlive the stream.
    const Bytes *bytes;
    long pos = 0;
};
long SrcRead(const PxoStreamDesc *d, void *buf, size_t n) {
    auto *s = static_cast<Source *>(d->ptr);
    // Cannot wrap, because SrcSeek and this function keep pos between 0 and the size. A request
    // past the end is cut short, and at the end it returns 0.
    const size_t left = size_t(long(s->bytes->size()) - s->pos);
    n = std::min(n, left);
    std::memcpy(buf, s->bytes->data() + s->pos, n);
    s->pos += long(n);
    return long(n);
}
// The stream is for reading, so a write reports failure.
long SrcWrite(const PxoStreamDesc *, const void *, size_t) { return -1; }
int SrcSeek(const PxoStreamDesc *d, long off, int whence) {
    auto *s = static_cast<Source *>(d->ptr);
    const long base = whence == 0 ? 0 : whence == 1 ? s->pos : long(s->bytes->size());
    // The position just after the last byte is allowed; anything beyond it, or before the start,
    // fails and leaves pos unchanged.
    if (base + off < 0 || base + off > long(s->bytes->size())) return -1;
    s->pos = base + off;
    return 0;
}
long SrcTell(const PxoStreamDesc *d) { return static_cast<Source *>(d->ptr)->pos; }
long SrcSize(const PxoStreamDesc *d) { return long(static_cast<Source *>(d->ptr)->bytes->size()); }

// Sent through the pipe as raw bytes, so it has to stay free of pointers and of members that own
// memory.
struct Outcome {
    int pictures = 0;   // loads that gave an image
    int infos = 0;      // header reads that succeeded
    uint64_t largest = 0;
};

// Runs every load and header read of the file in a child whose address space
// may grow by 256 MB at most.
Outcome LoadInChild(const std::string &path, const Bytes &bytes) {
    // A child is used because the address limit, the memory manager and the hooks cannot be
    // allowed to linger in the test process, and because a crash on one file then fails that file
    // without ending the run.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long pages = 0;
        // The first number in statm is the total mapped size in pages.
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // The allowance is added to what is already mapped, since a fixed limit could be exceeded
        // before any load. For example, 50,000 pages of 4,096 bytes give 204,800,000 + 268,435,456
        // = 473,235,456 bytes.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        pxo_SetErrMode(2);
        pxo_SetMemoryManager(CountingAlloc, CountingFree, nullptr);
        // The hooks also see allocations made by other libraries through malloc. Without a
        // sanitizer, largest covers just the requests that reach CountingAlloc.
        if (__sanitizer_install_malloc_and_free_hooks) __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
        Outcome o;
        // Takes ownership of the loaded image, so one load's memory does not eat into the
        // allowance of the next.
        auto count = [&](PxoImage *img) {
            o.pictures += img != nullptr;
            pxo_ReleaseImage(&img);
        };
        PxoImageInfo info{};
        o.infos += pxo_GetImageInfo(path.c_str(), &info) == 0;
        count(pxo_LoadImage(path.c_str()));
        count(pxo_LoadFromMem(bytes.data(), unsigned(bytes.size())));
        Source src{&bytes};
        PxoStreamDesc d{};
        d.kind = 3, d.ptr = &src, d.read = SrcRead, d.write = SrcWrite, d.seek = SrcSeek, d.tell = SrcTell,
        d.size = SrcSize;
        o.infos += pxo_GetImageInfoFromStream(&d, &info, nullptr, 0) == 0;
        // The header read has moved the position, and the load has to start from the first byte.
        src.pos = 0;
        count(pxo_LoadFromStream(&d, nullptr, 0));
        o.largest = g_largest.load();
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice. Status 3 marks a result that was not written
        // whole.
        const ssize_t put = write(fds[1], &o, sizeof o);
        _exit(put == ssize_t(sizeof o) ? 0 : 3);
    }
    // Without this the parent would hold a write end itself, and the read below would wait forever
    // for a child that died silently.
    close(fds[1]);
    Outcome o;
    // Stands for no answer. A child that dies early leaves it at -1, so the caller's test for 0
    // pictures fails instead of passing by default.
    o.pictures = -1;
    const ssize_t got = read(fds[0], &o, sizeof o);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << " child ended with status " << status;
    // A partial read may have overwritten the mark, so it is set again.
    if (got != ssize_t(sizeof o)) o.pictures = -1;
    return o;
}

void RegisterImageLibrary() {
    // The static makes registration run once per process, however many tests ask for it, and keeps
    // its result for later calls.
    static const bool done = [] {
        IL_VERSION v = {1, 112, {0, 0, 0, 0}};
        return IL_Register(&v) == 0;
    }();
    ASSERT_TRUE(done);
}

// Pixels as blue, green, red triples, rows top first, whatever the reader's layout.
std::vector<unsigned char> Bgr(const PxoImage *img) {
    std::vector<unsigned char> v;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            // The row offset is computed in 64 bits so that a large y times widthStep cannot
            // overflow an int. Grey is tripled, and a fourth channel is dropped.
            const unsigned char *p = img->data + int64_t(y) * img->widthStep + x * img->channels;
            if (img->channels == 1)
                v.insert(v.end(), {p[0], p[0], p[0]});
            else
                v.insert(v.end(), p, p + 3);
        }
    return v;
}

std::vector<unsigned char> Bgr(const IL_IMAGE_OBJECT *img) {
    std::vector<unsigned char> v;
    const IL_IMAGE_BLOCK *b = img->block;
    for (uint32_t y = 0; y < b->height; ++y) {
        const uint8_t *row = b->rows + size_t(y) * b->stride;
        for (uint32_t x = 0; x < b->width; ++x) {
            // Stays -1 for the kinds that hold their colours directly; the others set it and are
            // looked up in the palette after the switch.
            int index = -1;
            switch (b->type) {
                // The leftmost pixel is the top bit: x = 9 is byte 1 shifted by 6. With 4 bits the
                // even pixel is the high half, so x = 3 is the low half of byte 1.
                case IL_TYPE_BW: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
                case IL_TYPE_GRAY4: case IL_TYPE_PAL4: index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
                case IL_TYPE_PAL8: index = row[x]; break;
                case IL_TYPE_GRAY8: v.insert(v.end(), {row[x], row[x], row[x]}); break;
                default: v.insert(v.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2]}); break;
            }
            if (index >= 0) {
                const IL_RGBQUAD &e = b->palette[index];
                v.insert(v.end(), {e.blue, e.green, e.red});
            }
        }
    }
    return v;
}

// The image library's reading of a file, or nothing when it refuses it.
std::vector<unsigned char> ImageLibraryBgr(const std::string &path, bool *read) {
    // Through read, callers can tell a refusal from a picture; the returned vector is empty on
    // refusal. The pixels are copied out before the image is destroyed.
    IL_IMAGE img = nullptr;
    // Portable anymaps are read only when asked for by name.
    const Bytes head = ReadFile(path);
    int format = !head.empty() && head[0] == 'P' ? IL_FORMAT_PNM : IL_FORMAT_AUTO;
    *read = IL_ReadImage(&img, path.c_str(), &format, 1, IL_FLAG_BGR, 0, nullptr, nullptr) == 0 && img;
    if (!*read) return {};
    std::vector<unsigned char> v = Bgr(img);
    IL_DestroyImage(img);
    return v;
}

using HostileTest = FileTest;

// Each file goes through three loads and two header reads in its own child, and all five have to
// fail. Allocation is judged separately, so a loader that reserves the claimed picture and then
// gives up still fails the test.
TEST_F(HostileTest, DamagedFilesGiveNullWithoutPictureSizedAllocations) {
    RegisterImageLibrary();
    int n = 0;
    for (const auto &[name, bytes] : hostile::RefusedFiles()) {
        ASSERT_FALSE(bytes.empty()) << name;
        const std::string path = Path("f" + std::to_string(n++));
        WriteFile(path, bytes);
        const Outcome o = LoadInChild(path, bytes);
        EXPECT_EQ(o.pictures, 0) << name;
        EXPECT_EQ(o.infos, 0) << name;
        // The bound is 16,777,216 bytes for any single request, far below the 256 MB the child may
        // map, so an oversized request is recorded whether or not it succeeds.
        EXPECT_LT(o.largest, uint64_t(16) << 20) << name;
        // Formats the image library reads give the same answer there.
        if (name.rfind("jbig2", 0) != 0) {
            // Starts true so that the check passes only if the call itself sets it to false.
            bool read = true;
            ImageLibraryBgr(path, &read);
            EXPECT_FALSE(read) << name << " read by the image library";
        }
    }
}

// Guards the other side of the refusals: a check that grew too strict would turn these valid files
// away. Both readings are reduced to blue, green, red triples, so differing channel counts do not
// matter.
TEST_F(HostileTest, SoundNeighboursOfTheDamagedFilesStillLoadLikeTheImageLibrary) {
    RegisterImageLibrary();
    using hostile::Tag;
    Bytes px(16);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (unsigned char)(i * 13);
    auto palette = hostile::TiffTags(4, 4, 1, 3);
    std::vector<uint32_t> map(3 * 256);
    // The map holds all reds, then all greens, then all blues, as 16-bit values. Multiplying by
    // 257 spreads a byte over the full range, 255 * 257 = 65535, so index 13 has red 3341, which
    // is 13 again in 8 bits.
    for (uint32_t i = 0; i < 256; ++i) map[i] = i * 257, map[256 + i] = (255 - i) * 257, map[512 + i] = 128 * 257;
    hostile::SetTag(palette, {320, 3, map});
    auto strips = hostile::TiffTags(4, 4, 1, 1);
    // Tag 278 sets one row per strip, so the four 4-byte rows need four offsets and four lengths.
    // They start at 8, right after the TIFF header, and together cover the 16 bytes of px.
    hostile::SetTag(strips, {278, 4, {1}});
    hostile::SetTag(strips, {273, 4, {8, 12, 16, 20}});
    hostile::SetTag(strips, {279, 4, {4, 4, 4, 4}});
    // One 48 KB strip, which libtiff cuts into many on reading.
    Bytes big(128 * 128 * 3);
    // A row is 384 bytes, and i * 7 alone would repeat every second row, as 384 * 7 leaves 128
    // modulo 256. Adding the row number makes misplaced rows show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (unsigned char)(i * 7 + i / 384);
    const std::string pgm = "P5\n4 4\n255\n";
    Bytes p(pgm.begin(), pgm.end());
    p.insert(p.end(), px.begin(), px.end());
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"tiff palette with its colour map", hostile::Tiff(palette, px)},
        {"tiff four strips, four offsets", hostile::Tiff(strips, px)},
        {"tiff one large strip", hostile::Tiff(hostile::TiffTags(128, 128, 3, 2), big)},
        {"tiff grey", hostile::Tiff(hostile::TiffTags(4, 4, 1, 1), px)},
        {"bmp 8 bits", hostile::Bmp(4, 4, 8, 0, hostile::GreyPalette(256), 0, px)},
        {"pgm", p},
    };
    for (const auto &c : cases) {
        const std::string path = Path("sound");
        WriteFile(path, c.bytes);
        Image mine(pxo_LoadImage(path.c_str()));
        ASSERT_NE(mine, nullptr) << c.name;
        bool read = false;
        const std::vector<unsigned char> theirs = ImageLibraryBgr(path, &read);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(Bgr(mine.get()), theirs) << c.name;
    }
}

// No colour is fixed for the stray indices; the two libraries just have to agree. In the 4-bit
// case the bytes 01 23 F0 give indices 0, 1, 2, 3 and 15 for five pixels, the last half byte is
// unused, and a zero byte pads the row to four.
TEST_F(HostileTest, IndicesBeyondThePaletteReadAlikeInBothLibraries) {
    RegisterImageLibrary();
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"8-bit indices past 2 colours",
         hostile::Bmp(4, 2, 8, 0, {10, 20, 30, 0, 200, 100, 50, 0}, 2, {0, 1, 2, 255, 1, 0, 7, 1})},
        {"4-bit indices with 2 colours", hostile::Bmp(5, 2, 4, 0, {10, 20, 30, 0, 200, 100, 50, 0}, 2,
                                                      {0x01, 0x23, 0xF0, 0, 0x10, 0x77, 0x10, 0})},
    };
    for (const auto &c : cases) {
        const std::string path = Path("pal.bmp");
        WriteFile(path, c.bytes);
        Image mine(pxo_LoadImage(path.c_str()));
        ASSERT_NE(mine, nullptr) << c.name;
        bool read = false;
        const std::vector<unsigned char> theirs = ImageLibraryBgr(path, &read);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(Bgr(mine.get()), theirs) << c.name;
    }
}

// A run longer than the row has to lose its excess there, not carry it into the next row.
TEST_F(HostileTest, RunsIntoTheRowPaddingAreClippedAtTheRowEnd) {
    const std::string path = Path("rle8.bmp");
    WriteFile(path, hostile::Rle8PaddedRuns(6));
    Image img(pxo_LoadImage(path.c_str()));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->channels, 1);
    EXPECT_EQ(Packed(img.get()), ForeignPixels(path, true));
    // Bottom row first in the file: its two runs are values 1 and 2.
    EXPECT_EQ(Px(img, 0, 5), std::vector<int>{1});
    EXPECT_EQ(Px(img, 16, 5), std::vector<int>{2});
    // The top row is decoded last, so excess carried over from the rows before it would show up
    // here.
    EXPECT_EQ(Px(img, 16, 0), std::vector<int>{27});
}

// With 16 x 16 tiles a 40 x 37 picture takes 3 x 3 of them; the right ones hold 8 useful columns
// and the bottom ones 5 useful rows, so clipping at both edges is exercised.
TEST_F(HostileTest, TiledColourTiffReadsLikeTheImageLibraryAndIdentify) {
    RegisterImageLibrary();
    PxoImage *noise = hostile::Noise(40, 37, 3);
    const std::string strips = Path("strips.tif"), tiled = Path("tiled.tif"), lzw = Path("lzw.tif"),
                      ycbcr = Path("ycbcr.tif");
    ASSERT_EQ(pxo_SaveImage2(strips.c_str(), noise, 1, -1), 0);
    pxo_ReleaseImage(&noise);
    Shell("tiffcp -t -w 16 -l 16 '" + strips + "' '" + tiled + "'");
    Shell("tiffcp -c lzw -t -w 16 -l 16 '" + strips + "' '" + lzw + "'");
    Shell("tiffcp -c jpeg -t -w 16 -l 16 '" + strips + "' '" + ycbcr + "'");
    // Confirms that the tools really made tiles and YCbCr data; otherwise the loads below could
    // pass without reaching the code they are meant for.
    ASSERT_NE(Shell("tiffinfo '" + tiled + "'").find("Tile Width: 16"), std::string::npos);
    ASSERT_NE(Shell("tiffinfo '" + ycbcr + "'").find("YCbCr"), std::string::npos);
    // The image library reads no tiles: its reading of the same picture in strips is the reference.
    bool read = false;
    const std::vector<unsigned char> theirs = ImageLibraryBgr(strips, &read);
    ASSERT_TRUE(read);
    // Plain and LZW tiles are lossless, so they have to equal the strip reading exactly.
    for (const std::string &p : {strips, tiled, lzw}) {
        Image img(pxo_LoadImage(p.c_str()));
        ASSERT_NE(img, nullptr) << p;
        EXPECT_EQ(Packed(img.get()), ForeignPixels(p, false)) << p;
        EXPECT_EQ(Bgr(img.get()), theirs) << p;
    }
    // Tiles of other colour kinds go through libtiff's colour conversion, one tile at a time.
    Image img(pxo_LoadImage(ycbcr.c_str()));
    ASSERT_NE(img, nullptr);
    const std::vector<unsigned char> mine = Bgr(img.get()), foreign = ForeignPixels(ycbcr, false);
    // Has to stop the test on a mismatch, because the loop below indexes both vectors by the
    // length of mine.
    ASSERT_EQ(mine.size(), foreign.size());
    int worst = 0;
    // The bytes are promoted to int before subtracting, so the difference does not wrap. JPEG
    // decoding and colour conversion may round differently, hence a tolerance of 8 per byte
    // instead of equality.
    for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(mine[i] - foreign[i]));
    EXPECT_LE(worst, 8);
}

}  // namespace
