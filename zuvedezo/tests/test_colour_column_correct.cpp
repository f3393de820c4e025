// Column correction from the calibration bands: per-column gain and offset
// errors taken out, dead columns recoloured from their neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

constexpr uint32_t kW = 60, kH = 70;
const uint32_t kDead[] = {3 * 15 + 1, 3 * 30 + 0, 3 * 45 + 2};  // byte columns stuck at 0

bool Dead(uint32_t i) { return i == kDead[0] || i == kDead[1] || i == kDead[2]; }

// The true picture: white band 10-14, black band 20-24, document from 40 (gray
// on the left, brown on the right), mid gray elsewhere; seen through a sensor
// with a gain and an offset per byte column.
ImagePtr Scan(uint32_t flags, uint32_t width = kW, uint8_t bandBlue = 230) {
    ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, width, 0, kH, 300, 300, flags, 0));
    uint32_t seed = 11;
    std::vector<double> gain(width * 3), offset(width * 3);
    for (uint32_t i = 0; i < width * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        gain[i] = 0.92 + 0.14 * ((seed >> 16) % 1000) / 999.0;
        seed = seed * 1103515245u + 12345u;
        offset[i] = 6.0 * ((seed >> 16) % 1000) / 999.0;
        if (width != kW) gain[i] = 1, offset[i] = 0;
    }
    const bool bgr = flags & IL_FLAG_BGR;
    for (uint32_t y = 0; y < kH; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t t[3] = {128, 128, 128};
            if (y >= 10 && y < 15) t[0] = t[1] = 230, t[2] = bandBlue;
            else if (y >= 20 && y < 25) t[0] = t[1] = t[2] = 8;
            else if (y >= 40 && x >= width / 2) t[0] = 170, t[1] = 120, t[2] = 80;
            else if (y >= 40) t[0] = t[1] = t[2] = 150;
            for (int c = 0; c < 3; ++c) {
                const uint32_t i = x * 3 + (bgr ? 2 - c : c);
                const double v = Dead(i) && width == kW ? 0 : t[c] * gain[i] + offset[i];
                r[i] = uint8_t(std::lround(std::min(255.0, v)));
            }
        }
    }
    return img;
}

IL_LABCORRECT_PARAM Param(int32_t repair = 1) { return {10, 0, 1, 15, 0, 1, 5, 50, 2, repair}; }

double Lab(const IL_IMAGE_OBJECT *img, uint32_t x, uint32_t y, int k) {
    double v[3];
    IL_RGBToLab(uint8_t(Sample(img, x, y, 0)), uint8_t(Sample(img, x, y, 1)), uint8_t(Sample(img, x, y, 2)), &v[0],
                &v[1], &v[2]);
    return v[k];
}

}  // namespace

TEST(ColumnCorrect, FlatColumnsAndRecolouredDeadOnes) {
    for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BGR, (uint32_t)(IL_FLAG_BGR | IL_FLAG_BOTTOMUP)}) {
        ImagePtr img = Scan(flags);
        IL_LABCORRECT_PARAM p = Param();
        ASSERT_EQ(IL_FindDarkBand(img.get(), &p, 40), 1);
        EXPECT_EQ(p.darkRow, 20);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_LabColorCorrect(img.get(), &out, 40, Param()), 0) << flags;
        ImagePtr r(out);
        ASSERT_EQ(r->block->height, kH - 40);
        EXPECT_EQ(Sample(r.get(), 0, 0, 0), Sample(r.get(), 0, 29, 0)) << "the document rows, in picture order";
        // Column means of each flat area, per channel, over the sound columns.
        for (uint32_t x0 : {0u, kW / 2}) {
            for (int c = 0; c < 3; ++c) {
                double lo = 1e9, hi = -1e9;
                for (uint32_t x = x0; x < x0 + kW / 2; ++x) {
                    if (Dead(3 * x) || Dead(3 * x + 1) || Dead(3 * x + 2)) continue;  // recoloured pixels
                    double m = 0;
                    for (uint32_t y = 0; y < 30; ++y) m += Sample(r.get(), x, y, c);
                    lo = std::min(lo, m / 30), hi = std::max(hi, m / 30);
                }
                EXPECT_LE(hi - lo, 2.0) << flags << " area " << x0 << " channel " << c;
            }
        }
        // Dead columns: the neighbour's a* and b*, their own L*.
        for (uint32_t i : kDead) {
            const uint32_t x = i / 3;
            const double dE = std::hypot(Lab(r.get(), x, 5, 1) - Lab(r.get(), x + 1, 5, 1),
                                         Lab(r.get(), x, 5, 2) - Lab(r.get(), x + 1, 5, 2));
            std::printf("dead column %u: chroma difference to its neighbour %.2f\n", i, dE);
            EXPECT_LT(dE, 4.0) << flags << " " << i;
        }
        // Green carries most of the lightness: without it the pixel stays dark.
        EXPECT_LT(Lab(r.get(), 15, 5, 0), Lab(r.get(), 16, 5, 0) - 10) << "kept its own lightness";
    }
}

TEST(ColumnCorrect, RepairOffRecoloursNothing) {
    ImagePtr img = Scan(0);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_LabColorCorrect(img.get(), &out, 40, Param(0)), 0);
    ImagePtr r(out);
    for (uint32_t i : kDead)
        for (uint32_t y : {0u, 29u}) EXPECT_EQ(IL_Row(r.get(), y)[i], 0) << i;
}

TEST(ColumnCorrect, RefusalsAndNoBand) {
    ImagePtr img = Scan(0);
    IL_IMAGE out = nullptr;
    auto rc = [&](IL_LABCORRECT_PARAM p, int32_t end = 40) {
        const int r = IL_LabColorCorrect(img.get(), &out, end, p);
        EXPECT_EQ(out, nullptr);
        return r;
    };
    IL_LABCORRECT_PARAM p = Param();
    const struct {
        int32_t IL_LABCORRECT_PARAM::*field;
        int32_t value;
    } bad[] = {{&IL_LABCORRECT_PARAM::repairFactor, 5}, {&IL_LABCORRECT_PARAM::repairFactor, 1},
               {&IL_LABCORRECT_PARAM::bandRows, 0},     {&IL_LABCORRECT_PARAM::nonZero1, 0},
               {&IL_LABCORRECT_PARAM::nonZero2, 0},     {&IL_LABCORRECT_PARAM::whiteRow, -1},
               {&IL_LABCORRECT_PARAM::darkRow, -3},     {&IL_LABCORRECT_PARAM::startColumn, int32_t(kW)},
               {&IL_LABCORRECT_PARAM::whiteRow, int32_t(kH) - 5}};
    for (const auto &b : bad) {
        IL_LABCORRECT_PARAM q = p;
        q.*b.field = b.value;
        EXPECT_EQ(rc(q), IL_ERR_PARAM) << b.value;
    }
    EXPECT_EQ(rc(p, -1), IL_ERR_PARAM);
    EXPECT_EQ(rc(p, int32_t(kH)), IL_ERR_PARAM);
    EXPECT_EQ(rc(p, 19), IL_ERR_PARAM);  // before darkRow + bandRows
    EXPECT_EQ(rc(p, 22), IL_ERR_MEMORY) << "the dark band starts too late";
    IL_IMAGE busy = img.get();
    EXPECT_EQ(IL_LabColorCorrect(img.get(), &busy, 40, p), IL_ERR_PARAM);
    EXPECT_EQ(IL_LabColorCorrect(nullptr, &out, 40, p), IL_ERR_PARAM);
    ImagePtr gray = MakeImage(IL_TYPE_GRAY8, kW, kH);
    EXPECT_EQ(IL_LabColorCorrect(gray.get(), &out, 40, p), IL_ERR_PARAM);
    ImagePtr one(IL_CreateImage(IL_TYPE_RGB24, nullptr, 1, 0, 1, 300, 300, 0, 0));
    EXPECT_EQ(IL_LabColorCorrect(one.get(), &out, 0, p), IL_ERR_PARAM);

    // A saturated white band is no white band.
    ImagePtr yellow = Scan(0, kW, 60);
    EXPECT_EQ(IL_LabColorCorrect(yellow.get(), &out, 40, p), IL_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
}

// One pixel wide with padded rows: the padding is no column.
TEST(ColumnCorrect, PaddedNarrowPage) {
    ImagePtr img = Scan(IL_FLAG_PAD4, 1);
    ASSERT_EQ(img->block->stride, 4u);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_LabColorCorrect(img.get(), &out, 40, Param()), 0);
    ImagePtr r(out);
    ASSERT_EQ(r->block->height, kH - 40);
    // One column: its own levels are the means, the table is the identity
    // between them.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(double(Sample(r.get(), 0, 3, c)), double(Sample(img.get(), 0, 43, c)), 1.0);
}
