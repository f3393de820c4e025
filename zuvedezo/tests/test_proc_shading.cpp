// Shading calibration: the gain writer under every registered version, file sizes, gains
// applied per light, the reference rectangle, the gain cache and the
// calibration-target check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "test_proc_util.h"

namespace {

// The assertion ends only this helper, not the calling test, so a failed registration is recorded
// while the caller carries on.
void Register(uint16_t major, uint16_t minor) {
    IL_VERSION v = {major, minor, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&v), 0);
}

// Each test starts registered as 1.109 with its own folder. A test may unregister or switch the
// version itself; TearDown unregisters again in any case.
class Shading : public ::testing::Test {
protected:
    void SetUp() override { Register(1, 109); }
    void TearDown() override { IL_Unregister(); }
    TempDir dir;
};

ImagePtr Uniform(uint32_t w, uint32_t h, uint8_t v, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, w, h, 100, flags);
    FillGray(img.get(), v);
    return img;
}

// The record points into `path`, which must outlive it.
IL_SHADING_PARAM Param(const std::string &path, int light, float target = 240.0f, int step = 3) {
    // The bright fraction is negative by default, and with it the tests expect pages to be
    // accepted even when they hold levels above the target. The test for refusing bright pages
    // sets a positive fraction itself.
    return IL_SHADING_PARAM{28, path.c_str(), -0.01f, target, step, light};
}

int64_t FileSize(const std::string &path) {
    struct stat st;
    // -1 can never equal an expected size, so a missing file fails the comparison instead of
    // passing for an empty one.
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

ImagePtr Apply(IL_IMAGE img, const IL_SHADING_PARAM &p, int expect = 0) {
    IL_IMAGE out = nullptr;
    // The code and the image are separate results: a refusal may come with no image or with an
    // unchanged copy. Callers therefore state the code here and check the returned pointer
    // themselves.
    EXPECT_EQ(IL_ShadingDataApplyEx(img, &out, &p), expect);
    return ImagePtr(out);
}

void WriteFloats(const std::string &path, const std::vector<float> &g) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library opens the file. The floats are written raw, 4 bytes each, without a header.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(g.data()), std::streamsize(g.size() * 4));
}

// `count` is the number of floats, not of blocks: each block needs three, one per channel.
void WriteGains(const std::string &path, size_t count, float gain) { WriteFloats(path, std::vector<float>(count, gain)); }

// Applies `p` to a patterned page of w x h and expects the page cut to `ref`, unshaded.
void ExpectCroppedCopy(const IL_SHADING_PARAM &p, uint32_t w, uint32_t h, const IL_RECT &ref) {
    ImagePtr page = NewImg(IL_TYPE_RGB24, w, h);
    FillPattern(page.get());
    ImagePtr r = Apply(page.get(), p);
    ASSERT_TRUE(r);
    // The expected picture is cut from the untouched page, so a gain other than 1.0 applied on the
    // way would show up as different pixels.
    ImagePtr expect(IL_CopyRect(page.get(), &ref, 0, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(r.get(), expect.get()));
}

}  // namespace

TEST_F(Shading, WriterWorksWhateverVersionIsRegistered) {
    const std::string f = dir.file("ShadingG.SHD");
    ImagePtr cal = Uniform(30, 30, 120);
    const IL_SHADING_PARAM p = Param(f, 0);
    ASSERT_EQ(IL_ShadingDataCreateEx(cal.get(), &p), 0);
    // 30 pixels at step 3 give 10 x 10 blocks, each with three 4-byte gains, hence 12 bytes per
    // block and 1,200 in total.
    ASSERT_EQ(FileSize(f), 10 * 10 * 12);
    // The SDK's 1.112 writes too: the new gains replace file and cache.
    IL_Unregister();
    Register(1, 112);
    ImagePtr other = Uniform(60, 60, 200);
    ASSERT_EQ(IL_ShadingDataCreateEx(other.get(), &p), 0);
    EXPECT_EQ(FileSize(f), 20 * 20 * 12);
    ImagePtr page = Uniform(60, 60, 100);
    ImagePtr r = Apply(page.get(), p);
    ASSERT_TRUE(r);
    // The second calibration gives 240 / 200 = 1.2, so 100 becomes 120. The first one's gain of
    // 240 / 120 = 2.0 would have given 200.
    EXPECT_EQ(Px(r.get(), 7, 7), 120);
    IL_Unregister();
    // Worker failures are reported now, not hidden behind 0.
    Register(1, 109);
    // A step of 31 is larger than the 30 pixel image, so not even one block fits.
    const IL_SHADING_PARAM big = Param(f, 0, 240.0f, 31);
    EXPECT_EQ(IL_ShadingDataCreateEx(cal.get(), &big), -32767);
    // The path treats the gain file written above as a folder, so the file cannot be created,
    // whatever rights the test runs with.
    const std::string blocked = dir.file("ShadingG.SHD/sub.SHD");
    const IL_SHADING_PARAM unwritable = Param(blocked, 0);
    EXPECT_EQ(IL_ShadingDataCreateEx(cal.get(), &unwritable), -32767);
    IL_Unregister();
    // Nothing is registered at this point. An unknown light kind and a null image must still be
    // reported as bad parameters, -32765.
    const IL_SHADING_PARAM bad = Param(f, 7);
    EXPECT_EQ(IL_ShadingDataCreateEx(cal.get(), &bad), -32765);
    EXPECT_EQ(IL_ShadingDataCreateEx(nullptr, &p), -32765);
}

TEST_F(Shading, FileSizeFollowsBlocksAndLightKind) {
    // 3000 x 2000 at step 3: 666 block rows of 1000 blocks; kind 3 adds the rectangle.
    ImagePtr cal = Uniform(3000, 2000, 200);
    // The two rows left over from 2000 / 3 add no block row: 666 x 1000 x 12 = 7,992,000 bytes.
    // The rectangle adds four floats, 16 bytes. The pairs spell out int64_t so that both elements
    // of the list have the same type.
    for (auto [light, size] : {std::pair{0, int64_t(7992000)}, std::pair{3, int64_t(7992016)}}) {
        const std::string f = dir.file("kind" + std::to_string(light) + ".SHD");
        const IL_SHADING_PARAM p = Param(f, light);
        ASSERT_EQ(IL_ShadingDataCreateEx(cal.get(), &p), 0);
        EXPECT_EQ(FileSize(f), size) << "light " << light;
    }
}

TEST_F(Shading, GainsBringTheTargetUp) {
    // Block samples 120 (target 240: gain 2.0) left of column 3, 240 (gain 1.0)
    // from there; 0 gives gain 1.0. 7 x 7 at step 3: the last block column and
    // row also cover column 6 and row 6.
    ImagePtr cal = Uniform(7, 7, 240);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k) Px(cal.get(), x, y, k) = 120;
    // A single pixel is cleared, the top left one of the last block. The expected gain of 1.0
    // shows that this pixel alone is the block's sample: a mean over the nine pixels would be
    // about 213 and give a gain near 1.13.
    Px(cal.get(), 3, 3, 1) = 0;
    const std::string f = dir.file("gains.SHD");
    const IL_SHADING_PARAM p = Param(f, 0);
    ASSERT_EQ(IL_ShadingDataCreateEx(cal.get(), &p), 0);
    std::ifstream in(f, std::ios::binary);
    std::vector<float> g(2 * 2 * 3);
    in.read(reinterpret_cast<char *>(g.data()), std::streamsize(g.size() * 4));
    EXPECT_EQ(g[0], 2.0f);
    EXPECT_EQ(g[3], 1.0f);
    // Gains are stored by block row, then block column, then channel. Block (1, 1) with channel 1
    // is at 1 x 2 x 3 + 1 x 3 + 1 = 10.
    EXPECT_EQ(g[2 * 3 + 3 + 1], 1.0f) << "sample 0";
    ImagePtr page = Uniform(7, 7, 100);
    Px(page.get(), 0, 0, 0) = 130;
    ImagePtr r = Apply(page.get(), p);
    ASSERT_TRUE(r);
    // 130 x 2.0 = 260 has to stop at 255 and not wrap to 4. The loop below reads channel 2, so
    // this one changed sample in channel 0 does not disturb it.
    EXPECT_EQ(Px(r.get(), 0, 0, 0), 255);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 7; ++x) ASSERT_EQ(Px(r.get(), x, y, 2), x < 3 ? 200 : 100) << x << "," << y;
    EXPECT_EQ(Px(page.get(), 1, 1), 100) << "input unchanged";
    // Too many samples above the bright level: an unchanged copy and -32767.
    IL_SHADING_PARAM strict = p;
    // Every sample of the page is 100 or 130, above the level of 99, so the bright share is far
    // beyond the permitted 0.01.
    strict.fMaxBrightFraction = 0.01f;
    strict.fTargetLevel = 99.0f;
    ImagePtr kept = Apply(page.get(), strict, -32767);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(SamePixels(kept.get(), page.get()));
}

TEST_F(Shading, EverySampleRoundsLikeTheDoubleSum) {
    // Step 1 on a 64 x 4 page: one gain per sample, rows long enough for the
    // wide path and a tail. Halves (odd levels x 1.5) round up, sums past 255 clip.
    const uint32_t W = 64, H = 4;
    const float pick[] = {1.5f, 2.0f, 0.999999f, 1.0000001f, 3.7f, 0.25f, 1.0f, 1.1f, 0.0f};
    std::vector<float> g(size_t(W) * H * 3);
    // A row has 192 samples, which is not a multiple of 9, so the gains shift by three places from
    // row to row and meet other levels and positions in each.
    for (size_t i = 0; i < g.size(); ++i) g[i] = pick[i % 9];
    const std::string f = dir.file("step1.SHD");
    WriteFloats(f, g);
    ImagePtr page = NewImg(IL_TYPE_RGB24, W, H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t i = 0; i < 3 * W; ++i) IL_Row(page.get(), y)[i] = uint8_t((i * 37 + y * 11) % 256);
    ImagePtr r = Apply(page.get(), Param(f, 1, 240.0f, 1));
    ASSERT_TRUE(r);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t i = 0; i < 3 * W; ++i) {
            // The product stays in single precision and only the sum with 0.5 is done in double;
            // changing either step can move a result that lies next to a half. A level of 3 x 1.5
            // = 4.5 must give 5, where rounding to even would give 4.
            const float p = float(IL_Row(page.get(), y)[i]) * g[size_t(y) * 3 * W + i];
            const int want = p > 255.0f ? 255 : int(double(p) + 0.5);
            ASSERT_EQ(IL_Row(r.get(), y)[i], want) << y << " " << i;
        }
}

TEST_F(Shading, FileOfAnotherSizeIsRefusedEvenWhenCached) {
    ImagePtr cal = Uniform(9, 9, 120);
    const std::string f = dir.file("ShadingIR.SHD");
    const IL_SHADING_PARAM p = Param(f, 1);
    ASSERT_EQ(IL_ShadingDataCreateEx(cal.get(), &p), 0);
    ImagePtr page = Uniform(9, 9, 60);
    ASSERT_TRUE(Apply(page.get(), p));
    // One extra byte makes 109 instead of 3 x 3 x 12 = 108. The gains were used a moment ago, so
    // the refusal shows that the file size is checked even when the cache could serve the call.
    std::ofstream(f, std::ios::binary | std::ios::app).put('\0');
    EXPECT_FALSE(Apply(page.get(), p, -32765));
    // A short file never reaches the loader.
    const std::string s = dir.file("short.SHD");
    // 26 floats where 27 are needed: the smallest shortage of a whole gain.
    WriteGains(s, 3 * 3 * 3 - 1, 2.0f);
    EXPECT_FALSE(Apply(page.get(), Param(s, 2), -32765));
    const std::string missing = dir.file("missing.SHD");
    EXPECT_FALSE(Apply(page.get(), Param(missing, 0), -32765));
    // `p` still names the file of the wrong size, yet the answer is -32767 and not -32765, so the
    // oversized step decides the result before the file does.
    ImagePtr tiny = Uniform(2, 2, 60);
    EXPECT_FALSE(Apply(tiny.get(), p, -32767)) << "step larger than the image";
}

TEST_F(Shading, CachedGainsOfAnotherImageSizeAreReadAgain) {
    ImagePtr cal = Uniform(6, 6, 120);
    const std::string sf = dir.file("small.SHD");
    const IL_SHADING_PARAM small = Param(sf, 0);
    ASSERT_EQ(IL_ShadingDataCreateEx(cal.get(), &small), 0);
    // A file for a 12 x 12 image with gains 1.5, written outside the library.
    const std::string f = dir.file("large.SHD");
    // The small calibration left gains of 240 / 120 = 2.0 for 2 x 2 blocks under the same light
    // kind. Stale gains would turn 100 into 200; only the 4 x 4 blocks of this file give 150.
    WriteGains(f, 4 * 4 * 3, 1.5f);
    ImagePtr page = Uniform(12, 12, 100);
    ImagePtr r = Apply(page.get(), Param(f, 0));
    ASSERT_TRUE(r);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 12; ++x) ASSERT_EQ(Px(r.get(), x, y, 1), 150);
}

TEST_F(Shading, FourWorkersLoadOneSlotTogether) {
    const std::string f = dir.file("ShadingUV.SHD");
    WriteGains(f, 5 * 7 * 3, 1.25f);
    ImagePtr page = Uniform(21, 15, 80);
    // Infrared slot, a size no other test uses: every worker finds it unusable at first.
    const IL_SHADING_PARAM p = Param(f, 1);
    std::vector<ImagePtr> results(4);
    // The codes start at 1, which is no success value, so a worker that never ran is noticed. Each
    // worker writes only its own element of both vectors, so these need no lock.
    std::vector<int> codes(4, 1);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                IL_IMAGE out = nullptr;
                codes[i] = IL_ShadingDataApplyEx(page.get(), &out, &p);
                // Each round releases the previous image, and its code is overwritten too, so the
                // checks after the join see the last round of every worker.
                results[i].reset(out);
            }
        });
    for (auto &t : workers) t.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(codes[i], 0);
        ASSERT_TRUE(results[i]);
        // The last pixel belongs to the last of the 7 x 5 blocks, so the end of the gain table
        // must have been loaded: 80 x 1.25 = 100.
        EXPECT_EQ(Px(results[i].get(), 20, 14, 2), 100);
    }
}

TEST_F(Shading, ReferenceRectangleCropsLaterImages) {
    // A bright target: the rectangle is {3, 8, 55, 51} on a 60 x 60 image.
    ImagePtr cal = Uniform(60, 60, 200);
    const std::string f = dir.file("ref.SHD");
    const IL_SHADING_PARAM p3 = Param(f, 3);
    // Besides writing the file, this call makes the library remember the rectangle. The
    // ultraviolet check below depends on it, because its own gain file holds no rectangle.
    ASSERT_EQ(IL_ShadingDataCreateEx(cal.get(), &p3), 0);
    std::ifstream in(f, std::ios::binary);
    // The rectangle follows directly after the gains of the 20 x 20 blocks, at byte 4,800.
    in.seekg(20 * 20 * 12);
    float t[4];
    in.read(reinterpret_cast<char *>(t), sizeof t);
    EXPECT_EQ(t[0], 3.0f);
    EXPECT_EQ(t[1], 8.0f);
    EXPECT_EQ(t[2], 55.0f);
    EXPECT_EQ(t[3], 51.0f);
    // Ultraviolet: gains loaded and checked, not multiplied; the copy is cropped.
    const std::string uv = dir.file("uv.SHD");
    // The gain of 2.0 is chosen to be visible: were it multiplied in, the cropped pattern would no
    // longer match the page.
    WriteGains(uv, 20 * 20 * 3, 2.0f);
    ExpectCroppedCopy(Param(uv, 2), 60, 60, {3, 8, 55, 51});
    ImagePtr page = Uniform(60, 60, 100);
    EXPECT_FALSE(Apply(page.get(), Param(f, 0), -32765)) << "the trailer makes it the wrong size for kind 0";
    // White light (kind 0) ignores the rectangle.
    ImagePtr w = Apply(page.get(), Param(uv, 0));
    ASSERT_TRUE(w);
    // The remembered rectangle would have cut the width to less than 60, so the full width shows
    // that it was not used.
    EXPECT_EQ(w->block->width, 60u);
}

TEST_F(Shading, KindThreeFileCarriesTheRectangle) {
    // Gains 1.0 for a 33 x 27 page (9 block rows of 11), trailer {2, 3, 30, 20}.
    const std::string f = dir.file("white_ref.SHD");
    std::vector<float> g(9 * 11 * 3, 1.0f);
    g.insert(g.end(), {2.0f, 3.0f, 30.0f, 20.0f});
    WriteFloats(f, g);
    // The expected crop is the trailer of this file. A rectangle remembered from an earlier
    // calibration must not take its place.
    ExpectCroppedCopy(Param(f, 3), 33, 27, {2, 3, 30, 20});
}

TEST_F(Shading, FoldersOfTheFileAreMade0755) {
    // With the mask at 0, the folders show exactly the mode the library asked for; a request for
    // 0777 could otherwise look like 0755 under a common mask. The mask belongs to the whole
    // process, so it is restored before the first assertion that can leave the test.
    const mode_t old = ::umask(0);
    // The double slash counts as a single separator and must not stop the creation of the folders
    // below it.
    const std::string f = dir.file("a//b/c/ShadingG.SHD");
    ImagePtr cal = Uniform(9, 9, 120);
    const IL_SHADING_PARAM p = Param(f, 0);
    const int rc = IL_ShadingDataCreateEx(cal.get(), &p);
    ::umask(old);
    ASSERT_EQ(rc, 0);
    for (const char *d : {"a", "a/b", "a/b/c"}) {
        struct stat st;
        ASSERT_EQ(::stat(dir.file(d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    }
    EXPECT_EQ(FileSize(f), 3 * 3 * 12);
}

TEST_F(Shading, PerPixelPair) {
    ImagePtr cal = Uniform(4, 3, 115);
    const std::string f = dir.file("white.SHD");
    ASSERT_EQ(IL_ShadingDataCreate(cal.get(), f.c_str()), 0);
    // One gain per pixel and channel here, with no blocks: 4 x 3 x 12 = 144 bytes. The 5 x 3 page
    // further down would need 180.
    EXPECT_EQ(FileSize(f), 4 * 3 * 12);
    ImagePtr page = Uniform(4, 3, 100);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_ShadingDataApply(page.get(), &out, f.c_str()), 0);
    ImagePtr r(out);
    // Doubling 100 means that the calibration level of 115 got a gain of about 2.0, so this pair
    // of calls works towards a level near 230 without taking a target.
    EXPECT_EQ(Px(r.get(), 3, 2, 2), 200);
    // `r` owns the first image now, so the slot is cleared before it is used again.
    out = nullptr;
    ImagePtr wide = Uniform(5, 3, 100);
    EXPECT_EQ(IL_ShadingDataApply(wide.get(), &out, f.c_str()), -32765) << "file too short for this image";
    EXPECT_EQ(IL_ShadingDataApply(page.get(), &out, dir.file("none").c_str()), -32765);
    ImagePtr bright = Uniform(4, 3, 240);
    EXPECT_EQ(IL_ShadingDataApply(bright.get(), &out, f.c_str()), -32767);
    // This refusal differs from the two before it: the page is too bright, and the caller still
    // gets an unchanged copy.
    ImagePtr kept(out);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(SamePixels(kept.get(), bright.get()));
}

// No fixture is used, so the check has to work without registration. Codes tell the reason: -3 for
// the level, -2 for channels too far apart, -4 for unevenness. With target 5 the level 20 passes
// and 21 fails, so 15 is the widest accepted distance there. Channels 35 apart fail with a limit
// of 0 but pass with 40.
TEST(CalibrationTarget, LevelNeutralityAndEvenness) {
    struct Case {
        IL_CALIBRATION_CHECK check;
        uint8_t r, g, b;
        int expect;
    } cases[] = {
        {{16, 0, 0, 0.0f}, 230, 230, 230, 0},
        {{16, 0, 0, 0.0f}, 250, 250, 250, -3},
        {{16, -1, 0, 0.0f}, 230, 230, 195, -2},
        {{16, 250, 0, 0.0f}, 252, 252, 252, 0},
        {{16, 250, 0, 0.0f}, 233, 233, 233, -3},
        {{16, 5, 0, 0.0f}, 20, 20, 20, 0},
        {{16, 5, 0, 0.0f}, 21, 21, 21, -3},
        {{16, -1, 40, 0.0f}, 230, 230, 195, 0},
    };
    for (const Case &c : cases) {
        ImagePtr img = NewImg(IL_TYPE_RGB24, 80, 60);
        for (uint32_t y = 0; y < 60; ++y)
            for (uint32_t x = 0; x < 80; ++x) Px(img.get(), x, y, 0) = c.r, Px(img.get(), x, y, 1) = c.g, Px(img.get(), x, y, 2) = c.b;
        EXPECT_EQ(IL_CheckCalibrationTarget(img.get(), &c.check), c.expect)
            << c.check.nTargetLevel << " " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    // Uneven: half 200, half 240 has a spread of 20 (limit 10), in gray and colour.
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = NewImg(type, 80, 60);
        for (uint32_t y = 0; y < 60; ++y)
            for (uint32_t x = 0; x < 80; ++x)
                for (int k = 0; k < (type == IL_TYPE_RGB24 ? 3 : 1); ++k) Px(img.get(), x, y, k) = x < 40 ? 200 : 240;
        // Both halves lie 20 from the mean of 220. A limit of 0 falls back to the built-in one and
        // refuses this, 25 accepts it, and a negative limit lets the same picture pass, leaving
        // only its mean to be judged.
        const IL_CALIBRATION_CHECK uneven = {16, -1, -1, 0.0f}, loose = {16, -1, -1, 25.0f}, level = {16, 0, -1, -1.0f};
        EXPECT_EQ(IL_CheckCalibrationTarget(img.get(), &uneven), -4);
        EXPECT_EQ(IL_CheckCalibrationTarget(img.get(), &loose), 0);
        EXPECT_EQ(IL_CheckCalibrationTarget(img.get(), &level), 0) << "mean 220";
    }
    const IL_CALIBRATION_CHECK any = {16, 0, 0, 0.0f};
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    // An image type the check cannot judge gives the same code as no image at all, distinct from
    // the codes for a poor target.
    EXPECT_EQ(IL_CheckCalibrationTarget(bw.get(), &any), -32767);
    EXPECT_EQ(IL_CheckCalibrationTarget(nullptr, &any), -32767);
}
