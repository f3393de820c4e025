// Colour-class model (bins, climbing, votes, sampling and trimming) and the
// five background whitenings with their normalisation, on generated pages in
// every storage order.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "test_detect_pages.h"
#include "test_proc_util.h"

namespace {

// Draws a page by calling f with the x and y of a pixel, and hands the image to an ImagePtr, so a
// failed ASSERT that leaves the test early still releases it.
ImagePtr Page(uint32_t w, uint32_t h, const std::function<Rgb(int, int)> &f, uint32_t flags = IL_FLAG_PAD4) {
    return ImagePtr(RgbPage(w, h, f, flags, 100));
}

Rgb At(IL_IMAGE img, int x, int y) { return RgbAt(img, x, y); }

// Frees the model when a test ends, also on an early return from an ASSERT. A test that never got
// a model is covered too, because IL_FreeColorClassModel accepts the address of a null pointer.
struct Model {
    IL_COLORCLASS_MODEL *m = nullptr;
    ~Model() { IL_FreeColorClassModel(&m); }
};

// Baseline settings that the tests vary one field at a time. One bin width serves the three
// channels, so 16 gives 16 bins a channel and 4096 in total. Small pages stay below the cap of
// 1000 samples, and larger ones run into it.
IL_COLORCLASS_PARAM Params(uint32_t bin, uint32_t kind) {
    IL_COLORCLASS_PARAM p{};
    p.nSampleStep = 1;
    p.nBinSize0 = p.nBinSize1 = p.nBinSize2 = bin;
    p.nModelKind = kind;
    p.bVoteBackground = 1;
    p.nVoteRows = 4, p.nVoteCols = 4, p.nVoteStep = 1;
    p.nStatsMode = 1;
    p.nMaxSamples = 1000;
    p.nTrimIterations = 3;
    p.fKeepFraction = 0.9f;
    return p;
}

TEST(ColorClassModel, AOneColourPageIsOneBackgroundClass) {
    // Both flag sets must give the same bin and means, so the model may not depend on how the rows
    // and channels are stored.
    for (uint32_t flags : {1u, 7u}) {
        ImagePtr page = Page(40, 30, [](int, int) { return Rgb{200, 100, 50}; }, flags);
        const IL_COLORCLASS_PARAM p = Params(16, 1);
        Model m;
        ASSERT_EQ(IL_BuildColorClassModel(page.get(), &p, &m.m), 0);
        ASSERT_EQ(m.m->nBins0, 16u);
        ASSERT_EQ(m.m->nClasses, 1u);
        // The first channel is the most significant digit of the bin index. Here 200, 100 and 50
        // fall in channel bins 12, 6 and 3, giving (12 * 16 + 6) * 16 + 3 = 3171.
        const uint32_t bin = ((200 / 16) * 16 + 100 / 16) * 16 + 50 / 16;
        EXPECT_EQ(m.m->pClasses[0].nPeakBin, bin) << flags;
        EXPECT_EQ(m.m->pClasses[0].nPixels, 1200u);
        // The 4 x 4 vote grid casts 16 votes, and on a page of one colour they go to the same
        // class.
        EXPECT_EQ(m.m->pClasses[0].nVotes, 16u);
        EXPECT_EQ(m.m->pBinCounts[bin], 1200u);
        // The class holds 40 * 30 = 1200 pixels, but the statistics stop at nMaxSamples, which is
        // 1000.
        EXPECT_EQ(m.m->pClassStats[0].nSamples, 1000u);
        EXPECT_FLOAT_EQ(m.m->pClassStats[0].fMean[0], 200);
        EXPECT_FLOAT_EQ(m.m->pClassStats[0].fMean[2], 50);
    }
}

TEST(ColorClassModel, KindsDifferForEmptyBinsAndTiesClimbToTheLargerIndex) {
    // Two neighbouring bins (0 and 1) with equal counts.
    ImagePtr page = Page(20, 10, [](int x, int) { return x < 10 ? Rgb{0, 0, 0} : Rgb{0, 0, 20}; });
    // The blue values 0 and 20 fall in bins 0 and 1, with 100 pixels each. Both model kinds must
    // settle this tie the same way, with bin 0 climbing to bin 1.
    for (uint32_t kind : {1u, 2u}) {
        const IL_COLORCLASS_PARAM p = Params(16, kind);
        Model m;
        ASSERT_EQ(IL_BuildColorClassModel(page.get(), &p, &m.m), 0);
        EXPECT_EQ(m.m->pBinClass[0], m.m->pBinClass[1]);
        EXPECT_EQ(m.m->pClasses[m.m->pBinClass[0]].nPeakBin, 1u);
        const uint32_t far = 4095;  // an empty bin
        // Kind 1 marks an empty bin with -1, so code that looks up a class there has to test the
        // sign before using it as an index. Kind 2 gives even the empty bins a class.
        if (kind == 1) {
            EXPECT_EQ(m.m->nClasses, 1u);
            EXPECT_EQ(m.m->pBinClass[far], -1);
        } else {
            bool all = true;
            for (uint32_t b = 0; b < 4096; ++b) all = all && m.m->pBinClass[b] >= 0;
            EXPECT_TRUE(all);
        }
    }
}

TEST(ColorClassModel, TrimmingKeepsTheNearestShareOfTheSamples) {
    // The channels stay at or below 99, so with bins 128 wide the whole page lands in bin 0 and
    // forms one class, while the colours still differ enough to have near and far samples.
    ImagePtr page = Page(10, 10, [](int x, int y) { return Rgb{x * 11, y * 11, (x * y) % 100}; });
    struct Case {
        float keep;
        uint32_t kept;
    } cases[] = {{1.0f, 100}, {0.5f, 50}};
    for (const Case &c : cases) {
        IL_COLORCLASS_PARAM p = Params(128, 1);
        p.fKeepFraction = c.keep;
        Model m;
        ASSERT_EQ(IL_BuildColorClassModel(page.get(), &p, &m.m), 0);
        ASSERT_EQ(m.m->nClasses, 1u);
        const IL_COLORCLASS_STATS &st = m.m->pClassStats[0];
        // nSamples counts what went in before trimming and nKept what is left after it: a share of
        // 0.5 of 100 samples keeps 50, while nSamples stays 100.
        EXPECT_EQ(st.nSamples, 100u);
        EXPECT_EQ(st.nKept, c.kept);
        EXPECT_GT(st.fLimit, 0);
    }
}

TEST(ColorClassModel, RejectsBadParameters) {
    ImagePtr page = Page(4, 4, [](int, int) { return Rgb{1, 2, 3}; });
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 4, 4);
    Model m;
    IL_COLORCLASS_PARAM p = Params(16, 1);
    // A wrong image type has its own code, -4, apart from the -32765 for bad settings.
    EXPECT_EQ(IL_BuildColorClassModel(gray.get(), &p, &m.m), -4);
    for (auto edit : std::vector<std::function<void(IL_COLORCLASS_PARAM &)>>{
             [](IL_COLORCLASS_PARAM &q) { q.nSampleStep = 0; }, [](IL_COLORCLASS_PARAM &q) { q.nVoteStep = 0; },
             [](IL_COLORCLASS_PARAM &q) { q.nModelKind = 3; }, [](IL_COLORCLASS_PARAM &q) { q.nStatsMode = 3; },
             [](IL_COLORCLASS_PARAM &q) { q.nBinSize1 = 0; }}) {
        // Each edit works on a fresh copy, so one bad field alone has to cause the refusal.
        IL_COLORCLASS_PARAM q = p;
        edit(q);
        EXPECT_EQ(IL_BuildColorClassModel(page.get(), &q, &m.m), -32765);
    }
    // The same pointer went through each refused call, so none of them may have left a model
    // behind.
    EXPECT_EQ(m.m, nullptr);
    // A null address is an error, but the address of a null pointer is a valid call with nothing
    // to free.
    EXPECT_EQ(IL_FreeColorClassModel(nullptr), -32765);
    EXPECT_EQ(IL_FreeColorClassModel(&m.m), 0);
}

const Rgb kTint = {250, 245, 240}, kInk = {20, 30, 90};

// Tinted paper with blue-black text bars.
ImagePtr Letter(uint32_t flags = IL_FLAG_PAD4) {
    // Bars cover the first 3 of every 10 rows and 5 of every 8 columns, inside x 5 to 84. The
    // tests probe (0, 5), where row 5 is paper, and (9, 1), where 9 % 8 = 1 and row 1 is ink.
    return Page(90, 60, [](int x, int y) { return (y % 10 < 3 && x % 8 < 5 && x > 4 && x < 85) ? kInk : kTint; }, flags);
}

TEST(WhitenByOtsu, NormalisesTheBackgroundColourAsTheSettingsSay) {
    // The tolerance limits how far a channel may rise, and 255 caps it. With 20 the tint 250, 245,
    // 240 reaches white; with 5 it becomes 255, 250, 245. A minimum brightness of 600 is beyond
    // any 8-bit level, so the tint stays, as it does with normalising off.
    struct Case {
        uint32_t normalize, minBrightness, tolerance;
        Rgb expect;
    } cases[] = {
        {1, 200, 20, {255, 255, 255}}, {1, 200, 5, {255, 250, 245}}, {1, 600, 5, kTint}, {0, 200, 20, kTint}};
    for (uint32_t flags : {1u, 7u})
        for (const Case &c : cases) {
            ImagePtr page = Letter(flags);
            IL_IMAGE out = nullptr;
            ASSERT_EQ(IL_WhitenByOtsu(page.get(), &out, {3, c.normalize, c.minBrightness, c.tolerance}), 0);
            ImagePtr res(out);
            EXPECT_EQ(At(res.get(), 0, 5), c.expect) << c.tolerance << " flags " << flags;
            EXPECT_EQ(At(res.get(), 9, 1), kInk);
            // The whitening writes to a new image, and the source page must keep its tint.
            EXPECT_EQ(At(page.get(), 0, 5), kTint);
            // The result keeps the storage order bits of its source, so a caller can read both the
            // same way.
            EXPECT_EQ(res->flags & 6u, flags & 6u);
        }
}

TEST(WhitenByLocalThreshold, WhitensThePaperAroundTheText) {
    ImagePtr page = Letter(IL_FLAG_PAD4 | IL_FLAG_BGR);
    IL_IMAGE out = nullptr;
    IL_WHITEN_LOCAL_PARAM p{3, 1, 20.0, 8, 200, 20};
    ASSERT_EQ(IL_WhitenByLocalThreshold(page.get(), &out, p), 0);
    ImagePtr res(out);
    EXPECT_EQ(At(res.get(), 0, 5), (Rgb{255, 255, 255}));
    EXPECT_EQ(At(res.get(), 9, 1), kInk);
}

TEST(WhitenByHistogram, CutsAtTheValleyBelowTheBackgroundPeak) {
    // Gray levels: 60 % at 240, 20 % at 230, 5 % at 200, 5 % at 180, 10 % at 30.
    ImagePtr page = NewImg(IL_TYPE_GRAY8, 20, 10);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const uint32_t i = y * 20 + x;
            // In rows of 20 pixels, rows 0 to 5 hold 240, rows 6 and 7 hold 230, row 8 is split
            // between 200 and 180, and row 9 holds 30.
            Px(page.get(), x, y) = i < 120 ? 240 : i < 160 ? 230 : i < 170 ? 200 : i < 180 ? 180 : 30;
        }
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_WhitenByHistogram(page.get(), &out, {8, 0.5f, 0, 1, 100, 1}), 0);
    ImagePtr res(out);
    EXPECT_EQ(Px(res.get(), 0, 0), 255);
    // Level 230 is just ten below the peak, yet it lies on the far side of the cut and stays as it
    // was.
    EXPECT_EQ(Px(res.get(), 0, 7), 230);
    EXPECT_EQ(Px(res.get(), 19, 9), 30);

    // A single peak at 255 and no valley below it: an unchanged copy.
    ImagePtr white = NewImg(IL_TYPE_GRAY8, 10, 10);
    FillGray(white.get(), 255);
    Px(white.get(), 3, 3) = 0;
    out = nullptr;
    ASSERT_EQ(IL_WhitenByHistogram(white.get(), &out, {8, 0.5f, 1, 1, 100, 1}), 0);
    ImagePtr same(out);
    EXPECT_TRUE(SamePixels(same.get(), white.get()));
    out = nullptr;
    // Differs from the accepted call above in its first field alone, so the 0 there is what gets
    // refused.
    EXPECT_EQ(IL_WhitenByHistogram(white.get(), &out, {0, 0.5f, 1, 1, 100, 1}), -32765);
}

TEST(WhitenByColorModel, KeepingEverySampleUsesTheMeanOfTheWholeGrid) {
    // Columns 0..2 of a 4 x 4 grid are paper, column 3 is a coloured band.
    ImagePtr page = Page(31, 31, [](int x, int) { return x >= 25 ? Rgb{100, 150, 200} : Rgb{240, 240, 240}; });
    IL_IMAGE out = nullptr;
    // The share of 1.0 drops no sample, and the limit of 1000 is wide enough to take in the band
    // as well as the paper.
    IL_WHITEN_MODEL_PARAM p{4, 4, 1.0f, 0, 1000.0f, 0, 0, 0, 0};
    ASSERT_EQ(IL_WhitenByColorModel(page.get(), &out, p), 0);
    ImagePtr res(out);
    // The second channel gives (3 * 240 + 150) / 4 = 217.5, which has to round up to 218; the
    // third gives 230 exactly.
    const Rgb mean = {205, 218, 230};  // (3 * 240 + 100) / 4 ...
    EXPECT_EQ(At(res.get(), 0, 0), mean);
    // This pixel lies in the coloured band and is still painted with the mean, which shows that
    // the wide limit counts it as background.
    EXPECT_EQ(At(res.get(), 30, 30), mean);

    // A tight limit and a kept share: only the paper becomes white.
    out = nullptr;
    IL_WHITEN_MODEL_PARAM q{8, 8, 0.7f, 0, 3.0f, 0, 1, 200, 20};
    ImagePtr letter = Letter();
    ASSERT_EQ(IL_WhitenByColorModel(letter.get(), &out, q), 0);
    ImagePtr white(out);
    EXPECT_EQ(At(white.get(), 0, 5), (Rgb{255, 255, 255}));
    EXPECT_EQ(At(white.get(), 9, 1), kInk);
    out = nullptr;
    // Equal to q except for a grid size of 1 in the first field.
    IL_WHITEN_MODEL_PARAM bad{1, 8, 0.7f, 0, 3.0f, 0, 1, 200, 20};
    EXPECT_EQ(IL_WhitenByColorModel(letter.get(), &out, bad), -32765);
}

TEST(WhitenByColorClasses, PaintsTheVotedBackgroundClassAndKeepsItsModelWhenAsked) {
    ImagePtr page = Letter(IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP);
    IL_COLORCLASS_PARAM p = Params(16, 1);
    p.nColorSource = 2;
    const IL_WHITEN_CLASS_SETTINGS set{0, 0, 1, 200, 20};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_WhitenByColorClasses(page.get(), &out, &p, nullptr, &set), 0);
    ImagePtr res(out);
    EXPECT_EQ(At(res.get(), 0, 5), (Rgb{255, 255, 255}));
    EXPECT_EQ(At(res.get(), 9, 1), kInk);

    // The first call finds a null pointer, builds the model and leaves it to the caller, who must
    // free it. The second call gets that model back and must neither replace it nor change the
    // result.
    Model kept;
    out = nullptr;
    ASSERT_EQ(IL_WhitenByColorClasses(page.get(), &out, &p, &kept.m, &set), 0);
    ImagePtr first(out);
    ASSERT_NE(kept.m, nullptr);
    IL_COLORCLASS_MODEL *same = kept.m;
    out = nullptr;
    ASSERT_EQ(IL_WhitenByColorClasses(page.get(), &out, &p, &kept.m, &set), 0);  // reused
    ImagePtr second(out);
    EXPECT_EQ(kept.m, same);
    EXPECT_TRUE(SamePixels(first.get(), second.get()));

    IL_COLORCLASS_PARAM bad = p;
    bad.nModelKind = 0;
    out = nullptr;
    EXPECT_EQ(IL_WhitenByColorClasses(page.get(), &out, &bad, nullptr, &set), -32765);
    bad = p;
    // A valid model kind does not help here: this whitening refuses a sample step of 2.
    bad.nSampleStep = 2;
    EXPECT_EQ(IL_WhitenByColorClasses(page.get(), &out, &bad, nullptr, &set), -32765);
    bad = p;
    bad.nStatsMode = 0;  // a model without statistics
    // Missing statistics give -32767, unlike the -32765 for the bad settings above.
    EXPECT_EQ(IL_WhitenByColorClasses(page.get(), &out, &bad, nullptr, &set), -32767);
    EXPECT_EQ(IL_WhitenByColorClasses(page.get(), &out, &p, nullptr, nullptr), -32765);
    EXPECT_EQ(out, nullptr);
}

TEST(Whiten, NoBackgroundPixelOrAnEmptyShareLeavesTheColoursAlone) {
    ImagePtr flat = Page(12, 9, [](int, int) { return Rgb{0, 0, 0}; });  // nothing above Otsu's level
    IL_IMAGE out = nullptr;
    // The black page has no background to measure, so even with normalising on and a minimum
    // brightness of 0 the output equals the input.
    ASSERT_EQ(IL_WhitenByOtsu(flat.get(), &out, {3, 1, 0, 0}), 0);
    ImagePtr same(out);
    EXPECT_TRUE(SamePixels(same.get(), flat.get()));
    // A kept share of 0 samples still fits the nearest one; a black mean is not normalised.
    out = nullptr;
    ASSERT_EQ(IL_WhitenByColorModel(flat.get(), &out, {4, 4, 0.0f, 1, 1.0f, 1.0f, 1, 0, 0}), 0);
    ImagePtr black(out);
    EXPECT_TRUE(SamePixels(black.get(), flat.get()));
}

TEST(Whiten, WrongColourTypesAreRefused) {
    ImagePtr deep = NewImg(IL_TYPE_RGB48, 8, 8);
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 8, 8);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_WhitenByOtsu(deep.get(), &out, {3, 0, 0, 0}), -4);
    EXPECT_EQ(IL_WhitenByLocalThreshold(deep.get(), &out, {3, 0, 20.0, 8, 0, 0}), -4);
    EXPECT_EQ(IL_WhitenByHistogram(deep.get(), &out, {8, 0.5f, 0, 0, 0, 0}), -4);
    // The model whitening reports a gray page as a bad parameter, while the class whitening below
    // answers -4 for the same page.
    EXPECT_EQ(IL_WhitenByColorModel(gray.get(), &out, {4, 4, 1.0f, 0, 3.0f, 0, 0, 0, 0}), -32765);
    IL_COLORCLASS_PARAM p = Params(16, 1);
    const IL_WHITEN_CLASS_SETTINGS set{0, 0, 0, 0, 0};
    EXPECT_EQ(IL_WhitenByColorClasses(gray.get(), &out, &p, nullptr, &set), -4);
    // The output pointer must be null on entry. One that already holds an image is refused, so a
    // live image is not overwritten.
    IL_IMAGE busy = gray.get();
    EXPECT_EQ(IL_WhitenByOtsu(gray.get(), &busy, {3, 0, 0, 0}), -32765);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
