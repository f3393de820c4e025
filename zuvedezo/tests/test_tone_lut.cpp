// Lookup tables: maker formulas, record life cycle, application by colour
// type and channel order, mapping single colours, and the function-table slots.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "test_proc_util.h"

namespace {

// Owns one IL_LUT for the length of a test. The constructor sets only the shape; a maker or
// IL_AllocLUT attaches the tables and the destructor frees them, also for records that never
// received storage. Hand on the inner record by address: a copied Lut would free the same tables
// twice.
struct Lut {
    IL_LUT l{};
    Lut(int three, uint32_t entries) {
        l.three = three;
        l.entries = entries;
    }
    ~Lut() { IL_FreeLUT(&l); }
    // The tables lie one after another, so entry j of table k is at k * entries + j: at(2, 100)
    // with 256 entries reads element 612. The entry width decides the element type. Tables must
    // exist, and k must be 0 for a single-table record.
    uint32_t at(int k, uint32_t j) const {
        const size_t i = size_t(k) * l.entries + j;
        return l.bytes_per_entry == 1 ? static_cast<const uint8_t *>(l.tables)[i]
                                      : static_cast<const uint16_t *>(l.tables)[i];
    }
};

IL_LEVELS_RECORD Overall(int32_t white, uint32_t mid, int32_t black) {
    IL_LEVELS_RECORD r{};
    // The order is white, midpoint, black, not ascending. Entry 3 is the overall one; the channel
    // entries stay zero, so these records are used below with single tables only.
    r.entry[3] = {white, mid, black};
    return r;
}

// Progress callback that returns 0, which tells the running operation to stop.
int Stop(int, int, void *) { return 0; }

}  // namespace

TEST(ToneLut, MakersGiveTheDocumentedEntries) {
    struct Case {
        const char *name;
        std::function<int(IL_LUT *)> make;
        std::vector<std::pair<uint32_t, uint32_t>> expect;  // entry, value
    };
    // The first three values are per channel and the fourth is overall, all in percent. Ten
    // percent of 255 is 25.5 and rounds to 26, so entry 229 just reaches 255 and later entries are
    // held there.
    const IL_LEVEL_PARAM up10 = {0, 0, 0, 10}, hard = {0, 0, 0, 100}, flat = {0, 0, 0, -100};
    const IL_GAMMA_PARAM g22 = {1, 1, 1, 2.2};
    // With levels 10 and 245 and the midpoint 50, entry 128 gives (128 - 10) * 255 / 235 = 128.
    // The second record has the midpoint 0, yet the stretch and density makers are expected to
    // follow a straight line: (100 - 50) * 1.7 = 85.
    const IL_LEVELS_RECORD lv = Overall(245, 50, 10), wide = Overall(200, 0, 50);
    const std::vector<Case> cases = {
        {"brightness +10%", [&](IL_LUT *l) { return IL_MakeBrightnessLUT(&up10, l); },
         {{0, 26}, {100, 126}, {229, 255}, {230, 255}, {255, 255}}},
        {"contrast 100", [&](IL_LUT *l) { return IL_MakeContrastLUT(&hard, l); },
         {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
        {"contrast -100", [&](IL_LUT *l) { return IL_MakeContrastLUT(&flat, l); }, {{0, 128}, {255, 128}}},
        {"gamma 2.2", [&](IL_LUT *l) { return IL_MakeGammaLUT(&g22, l); }, {{0, 21}, {1, 21}, {255, 255}}},
        {"levels 10/245/50", [&](IL_LUT *l) { return IL_MakeHistogramLUT(&lv, l); },
         {{0, 0}, {10, 0}, {128, 128}, {245, 255}, {250, 255}}},
        {"threshold 100", [](IL_LUT *l) { return IL_MakeThresholdLUT(100, l); },
         {{0, 0}, {99, 0}, {100, 255}, {255, 255}}},
        {"threshold past the end", [](IL_LUT *l) { return IL_MakeThresholdLUT(300, l); }, {{0, 0}, {255, 0}}},
        // range 150, margins 50 and 55: 50..200 onto 0..255 with slope 1.7
        {"stretch widening 10", [&](IL_LUT *l) { return IL_MakeStretchLUT(&wide, l, 10); },
         {{0, 0}, {50, 0}, {100, 85}, {200, 255}, {230, 255}}},
        {"density", [&](IL_LUT *l) { return IL_MakeDensityLUT(&wide, l); },
         {{0, 0}, {49, 0}, {50, 0}, {100, 85}, {201, 255}}},
    };
    for (const Case &c : cases) {
        Lut t(0, 256);
        ASSERT_EQ(c.make(&t.l), 0) << c.name;
        EXPECT_EQ(t.l.bytes_per_entry, 1u) << c.name;
        for (auto [j, v] : c.expect) EXPECT_EQ(t.at(0, j), v) << c.name << " entry " << j;
    }
}

TEST(ToneLut, ThreeTablesAndSixteenBitEntries) {
    // Gamma: each channel table passes through the overall table.
    const IL_GAMMA_PARAM g = {2.2, 1.0, 1.0, 2.2};
    Lut t(1, 256);
    ASSERT_EQ(IL_MakeGammaLUT(&g, &t.l), 0);
    Lut one(0, 256);
    const IL_GAMMA_PARAM g1 = {1, 1, 1, 2.2};
    ASSERT_EQ(IL_MakeGammaLUT(&g1, &one.l), 0);
    // Entry 64 becomes 136 through gamma 2.2 and then 192 through the same curve again. The lookup
    // goes through the rounded value 136, so the nested reads match exactly. Channel 1 has gamma 1
    // and shows the overall curve alone.
    EXPECT_EQ(t.at(0, 64), one.at(0, one.at(0, 64)));
    EXPECT_EQ(t.at(1, 64), one.at(0, 64));
    // Brightness: channel tables shift by overall + channel at once.
    const IL_LEVEL_PARAM b = {-10, 0, 5, 10};
    Lut bt(1, 256);
    ASSERT_EQ(IL_MakeBrightnessLUT(&b, &bt.l), 0);
    EXPECT_EQ(bt.at(0, 100), 100u);
    EXPECT_EQ(bt.at(1, 100), 126u);
    EXPECT_EQ(bt.at(2, 100), 138u);
    // 16-bit tables: two bytes an entry, the same formulas on top 65535.
    Lut w(0, 65536);
    const IL_LEVEL_PARAM hard = {0, 0, 0, 100};
    ASSERT_EQ(IL_MakeContrastLUT(&hard, &w.l), 0);
    EXPECT_EQ(w.l.bytes_per_entry, 2u);
    EXPECT_EQ(w.at(0, 32767), 0u);
    EXPECT_EQ(w.at(0, 32768), 65535u);
    // Refusals: a three-table threshold, too few entries, a missing record.
    Lut th(1, 256), tiny(0, 2);
    // A threshold is made for a single table only, so a record asking for three is refused.
    EXPECT_EQ(IL_MakeThresholdLUT(100, &th.l), IL_ERR_PARAM);
    EXPECT_EQ(IL_MakeGammaLUT(&g, &tiny.l), IL_ERR_PARAM);
    EXPECT_EQ(IL_MakeGammaLUT(nullptr, &one.l), IL_ERR_PARAM);
}

TEST(ToneLut, CurveThroughItsPoints) {
    IL_CURVE_PARAM c{};
    // The count comes first, then x and y in turn: (0, 0), (128, 200), (255, 255). Index 3 is
    // again the overall curve. A straight line to the middle point would already put entry 64 at
    // 100, so the curve must lie above 64 there.
    c.curve[3] = {3, {0, 0, 128, 200, 255, 255}};
    Lut t(0, 256);
    ASSERT_EQ(IL_MakeCurveLUT(&c, &t.l), 0);
    EXPECT_EQ(t.at(0, 0), 0u);
    EXPECT_EQ(t.at(0, 128), 200u);
    EXPECT_EQ(t.at(0, 255), 255u);
    EXPECT_GT(t.at(0, 64), 64u);
    for (uint32_t j = 1; j < 256; ++j) EXPECT_LE(t.at(0, j), 255u);
    // Two points, or a repeated x, give the identity.
    c.curve[3] = {3, {0, 0, 100, 30, 100, 90}};
    Lut d(0, 256);
    ASSERT_EQ(IL_MakeCurveLUT(&c, &d.l), 0);
    EXPECT_EQ(d.at(0, 100), 100u);
}

TEST(ToneLut, RecordLifeCycle) {
    Lut a(0, 256);
    // Fresh tables hold the identity, so entry 77 reads 77. A second call on the same record is
    // refused; otherwise the first tables would be lost without being freed.
    ASSERT_EQ(IL_AllocLUT(&a.l), 0);
    EXPECT_EQ(a.at(0, 77), 77u);
    EXPECT_EQ(IL_AllocLUT(&a.l), IL_ERR_PARAM);  // storage already there
    Lut tiny(0, 2);
    EXPECT_EQ(IL_AllocLUT(&tiny.l), IL_ERR_PARAM);

    // The caller's table applies after the current one.
    Lut inv(0, 256);
    ASSERT_EQ(IL_AllocLUT(&inv.l), 0);
    IL_InvertLUT(&inv.l);
    EXPECT_EQ(inv.at(0, 0), 255u);
    Lut cur(0, 256);
    ASSERT_EQ(IL_MakeThresholdLUT(100, &cur.l), 0);
    // Entry 150 proves the order: the threshold gives 255 and the inversion then 0. The other way
    // round, 150 would invert to 105, pass the threshold and end at 255. Entry 50 gives 255 in
    // both orders.
    ASSERT_EQ(IL_SetLUT(&cur.l, &inv.l), 0);
    EXPECT_EQ(cur.at(0, 50), 255u);
    EXPECT_EQ(cur.at(0, 150), 0u);
    Lut three(1, 256);
    ASSERT_EQ(IL_AllocLUT(&three.l), 0);
    // A single-table record cannot be combined with a three-table one, even though both have 256
    // entries.
    EXPECT_EQ(IL_SetLUT(&cur.l, &three.l), IL_ERR_PARAM);
    EXPECT_EQ(IL_SetLUT(nullptr, &three.l), IL_ERR_PARAM);

    Lut copy(0, 0);
    ASSERT_EQ(IL_CopyLUT(&copy.l, &cur.l), 0);
    // The copy must have storage of its own, because both records are freed separately by their
    // destructors.
    EXPECT_NE(static_cast<void *>(copy.l.tables), static_cast<void *>(cur.l.tables));
    EXPECT_EQ(copy.at(0, 150), 0u);
    Lut empty(0, 256);
    EXPECT_EQ(IL_CopyLUT(&copy.l, &empty.l), IL_ERR_PARAM);
    // The destructor of copy frees this record once more, so the tables pointer has to be null
    // after the first call.
    IL_FreeLUT(&copy.l);
    EXPECT_TRUE(static_cast<void *>(copy.l.tables) == nullptr);

    // Set-up by colour type.
    const struct {
        int type;
        int ok, three;
        uint32_t entries;
    } types[] = {{IL_TYPE_GRAY8, 1, 0, 256}, {IL_TYPE_RGB24, 1, 1, 256}, {IL_TYPE_GRAY16, 1, 0, 65536},
                 {IL_TYPE_RGB48, 1, 1, 65536}, {IL_TYPE_PAL8, 0, 0, 0}, {IL_TYPE_BW, 0, 0, 0}};
    for (const auto &c : types) {
        ImagePtr img = NewImg(c.type, 4, 2);
        IL_LUT l{};
        // Returns 1 for a type that tables can serve and 0 for one they cannot, unlike the makers,
        // where 0 means success.
        EXPECT_EQ(IL_InitLUTForImage(img.get(), &l), c.ok) << c.type;
        if (!c.ok) continue;
        EXPECT_EQ(l.three, c.three) << c.type;
        EXPECT_EQ(l.entries, c.entries) << c.type;
    }
}

TEST(ToneLut, ApplyByTypeChannelOrderAndHandOver) {
    // Blue-first pixels: table 0 (red) acts on the third byte.
    ImagePtr bgr = NewImg(IL_TYPE_RGB24, 3, 2, 100, IL_FLAG_PAD4 | IL_FLAG_BGR);
    FillGray(bgr.get(), 100);
    // Fifty percent of 255 is 127.5 and rounds to 128, so a red of 100 becomes 228. The zero
    // percentages leave the other two channels at 100.
    const IL_LEVEL_PARAM b = {50, 0, 0, 0};
    Lut t(1, 256);
    ASSERT_EQ(IL_MakeBrightnessLUT(&b, &t.l), 0);
    ImagePtr r(IL_ApplyLUTTable(bgr.get(), &t.l, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(Px(r.get(), 1, 1, 0), 100);
    EXPECT_EQ(Px(r.get(), 1, 1, 1), 100);
    EXPECT_EQ(Px(r.get(), 1, 1, 2), 228);
    EXPECT_EQ(Px(bgr.get(), 1, 1, 2), 100);  // input only read

    // A handed-over input is worked in place and comes back without the flag.
    IL_IMAGE h = NewImg(IL_TYPE_RGB24, 3, 2).release();
    // The flag gives the image to the callee, so release() must come first. The call returns the
    // same pointer, which the new ImagePtr then owns; h is used afterwards only to compare
    // addresses.
    h->flags |= IL_FLAG_HANDOVER;
    ImagePtr same(IL_ApplyLUTTable(h, &t.l, 0, nullptr, nullptr));
    EXPECT_EQ(same.get(), h);
    EXPECT_EQ(same->flags & IL_FLAG_HANDOVER, 0u);
    EXPECT_EQ(Px(same.get(), 0, 0, 0), 128);

    // Mismatched tables, or a stop from the callback: null, a handed-over input released.
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 3, 2);
    // Three tables do not fit a gray image, so nothing is returned. The image carries no handover
    // flag and still belongs to gray for the next call.
    EXPECT_EQ(IL_ApplyLUTTable(gray.get(), &t.l, 0, nullptr, nullptr), nullptr);
    Lut g(0, 256);
    ASSERT_EQ(IL_MakeThresholdLUT(1, &g.l), 0);
    EXPECT_EQ(IL_ApplyLUTTable(gray.get(), &g.l, 0, Stop, nullptr), nullptr);
    // Nobody may touch or free this image after the call: the callee releases it even though the
    // callback stops the work.
    IL_IMAGE gone = NewImg(IL_TYPE_GRAY8, 3, 2).release();
    gone->flags |= IL_FLAG_HANDOVER;
    EXPECT_EQ(IL_ApplyLUTTable(gone, &g.l, 0, Stop, nullptr), nullptr);

    // 48-bit pixels with one table: every sample goes through it.
    ImagePtr deep = NewImg(IL_TYPE_RGB48, 2, 2);
    Lut w(0, 65536);
    ASSERT_EQ(IL_AllocLUT(&w.l), 0);
    IL_InvertLUT(&w.l);
    ImagePtr dr(IL_ApplyLUTTable(deep.get(), &w.l, 0, nullptr, nullptr));
    ASSERT_TRUE(dr);
    const uint16_t *px = reinterpret_cast<const uint16_t *>(IL_Row(dr.get(), 1));
    // Two pixels of three samples make six values in the row. Each starts at 0 and is inverted to
    // 65535.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(px[k], 65535) << k;
}

TEST(ToneLut, MapOneColour) {
    Lut g(0, 256), three(1, 256), deep(0, 512);
    const IL_LEVEL_PARAM up = {0, 0, 0, 10};
    ASSERT_EQ(IL_MakeBrightnessLUT(&up, &g.l), 0);
    ASSERT_EQ(IL_MakeBrightnessLUT(&up, &three.l), 0);
    ASSERT_EQ(IL_MakeBrightnessLUT(&up, &deep.l), 0);  // shift 51 on 512 entries
    uint8_t v[3] = {110, 0, 0};
    // A black-and-white value goes through the table and is then cut at half range, so 110 becomes
    // 136 and ends as 255.
    EXPECT_EQ(IL_MapColorThroughLUT(v, &g.l, IL_TYPE_BW), 0);
    EXPECT_EQ(v[0], 255);  // 136 is at least 128
    v[0] = 10;
    EXPECT_EQ(IL_MapColorThroughLUT(v, &g.l, IL_TYPE_GRAY8), 0);
    EXPECT_EQ(v[0], 36);
    v[0] = 10;
    EXPECT_EQ(IL_MapColorThroughLUT(v, &deep.l, IL_TYPE_GRAY8), 0);
    // With 512 entries the 8-bit value is doubled to find its entry and the result is halved
    // again, dropping the fraction: 71 / 2 gives 35, where the 256-entry table gives 36.
    EXPECT_EQ(v[0], 35);  // (20 + 51) / 2
    uint8_t c[3] = {1, 2, 3};
    // A colour needs three tables; the single one is refused. The refused call must leave c alone,
    // since the next one expects the last sample to go from 3 to 3 + 26 = 29.
    EXPECT_EQ(IL_MapColorThroughLUT(c, &g.l, IL_TYPE_RGB24), IL_ERR_PARAM);
    EXPECT_EQ(IL_MapColorThroughLUT(c, &three.l, IL_TYPE_RGB24), 0);
    EXPECT_EQ(c[2], 29);
    EXPECT_EQ(IL_MapColorThroughLUT(c, &g.l, IL_TYPE_PAL8), IL_ERR_PARAM);
    uint16_t w[3] = {1000, 0, 0};
    EXPECT_EQ(IL_MapColorThroughLUT(w, &g.l, IL_TYPE_GRAY16), IL_ERR_PARAM);
}

TEST(ToneLut, FunctionTableSlots) {
    void *const *t = IL_GetFunctionTable();
    // Callers reach these functions by position, so each number is a fixed contract. Inserting or
    // moving an entry in the table would make a caller run a different function with the wrong
    // arguments.
    const std::pair<int, void *> slots[] = {
        {15, (void *)&IL_ApplyGamma},        {23, (void *)&IL_ApplyHistogram},      {24, (void *)&IL_HistogramToLUT},
        {25, (void *)&IL_SetLUT},            {26, (void *)&IL_ApplyLUTTable},       {27, (void *)&IL_MakeBrightnessLUT},
        {28, (void *)&IL_MakeContrastLUT},   {29, (void *)&IL_MakeGammaLUT},        {30, (void *)&IL_MakeHistogramLUT},
        {31, (void *)&IL_MakeCurveLUT},      {32, (void *)&IL_InvertLUT},           {35, (void *)&IL_SetChannelValue},
        {36, (void *)&IL_MakeThresholdLUT},  {37, (void *)&IL_MapColorThroughLUT},  {59, (void *)&IL_FreeLUT},
        {71, (void *)&IL_AdaptiveDensity},   {83, (void *)&IL_RecolorRange},        {84, (void *)&IL_RecolorRangeEx},
        {85, (void *)&IL_ColorKeyFilter},    {94, (void *)&IL_AutoLevelClipPerChannel},
        {96, (void *)&IL_AutoLevelPerChannel}, {97, (void *)&IL_ConvertToGray},     {98, (void *)&IL_AutoGammaPerChannel},
        {106, (void *)&IL_AllocLUT},         {108, (void *)&IL_CopyLUT},            {109, (void *)&IL_ExportPixels},
        {110, (void *)&IL_FreePixelBuffer},  {112, (void *)&IL_ToPlainBuffer},      {133, (void *)&IL_AutoContrastStretch},
        {188, (void *)&IL_StretchRange},     {217, (void *)&IL_AutoToneEx},         {218, (void *)&IL_AutoToneEx2},
        {227, (void *)&IL_AutoLevelDefault},
    };
    for (auto [n, f] : slots) EXPECT_EQ(t[n], f) << "slot " << n;
}

TEST(ToneLut, EveryWidthAndValueMatchesTheTables) {
    // Rows of every length from 1 to 80 samples and every byte value, through a
    // scrambled table: the gray case, colour with one curve for all channels,
    // and colour with its own table per channel, in both channel orders.
    auto value = [](uint32_t x, uint32_t y, int k) { return uint8_t(x * 37 + y * 101 + k * 59); };
    // Kind 0 is gray, 1 is colour with equal tables, 2 has a table per channel, and 3 adds
    // blue-first order to that.
    for (int kind = 0; kind < 4; ++kind) {
        const bool colour = kind > 0, own = kind >= 2, bgr = kind == 3;
        Lut t(colour ? 1 : 0, 256);
        ASSERT_EQ(IL_AllocLUT(&t.l), 0);
        auto *tab = static_cast<uint8_t *>(t.l.tables);
        // 173 is odd, so j * 173 + 29 taken modulo 256 gives each byte value exactly once, and
        // reading a wrong entry always shows. The XOR with 0, 85 or 170 makes the three channel
        // tables differ at every entry, which exposes a swapped channel.
        for (int k = 0; k < (colour ? 3 : 1); ++k)
            for (uint32_t j = 0; j < 256; ++j) tab[k * 256 + j] = uint8_t((j * 173 + 29) ^ (own ? k * 85 : 0));
        for (uint32_t w = 1; w <= 80; ++w) {
            ImagePtr img = NewImg(colour ? IL_TYPE_RGB24 : IL_TYPE_GRAY8, w, 5, 100, bgr ? IL_FLAG_BGR : 0);
            const int K = colour ? 3 : 1;
            for (uint32_t y = 0; y < 5; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (int k = 0; k < K; ++k) IL_Row(img.get(), y)[x * K + k] = value(x, y, k);
            ImagePtr r(IL_ApplyLUTTable(img.get(), &t.l, 0, nullptr, nullptr));
            ASSERT_TRUE(r);
            for (uint32_t y = 0; y < 5; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (int k = 0; k < K; ++k) {
                        // Tables stay in red, green, blue order whatever the pixel layout is, so
                        // blue-first pixels need the index mirrored: sample 0 uses table 2, and
                        // green keeps table 1.
                        const int table = colour && bgr ? 2 - k : k;  // red's table on a blue-first pixel's third byte
                        ASSERT_EQ(IL_Row(r.get(), y)[x * K + k], tab[table * 256 + value(x, y, k)])
                            << "kind " << kind << " width " << w << " at " << x << "," << y << "," << k;
                    }
        }
    }
}
