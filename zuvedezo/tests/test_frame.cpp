// Camera frames, field entries, line-profile clean-up and the transform slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "il_test_util.h"

namespace {

// The record keeps the holder's address, not a copy, so the holder and the pixel bytes it points
// to must stay alive until the call using the record is over. Fields not set here are zero from
// the empty initialiser.
IL_FRAME_INFO Info(const IL_FRAME_HOLDER *holder, int target, int w, int h, int order = 0, int matrix = 0) {
    IL_FRAME_INFO f{};
    f.frame = holder;
    f.targetType = target;
    f.width = w;
    f.height = h;
    f.xdpi = f.ydpi = 400;
    f.byteOrder = order;
    f.matrix = matrix;
    return f;
}

// Writes Y0 U Y1 V into a group in the positions of `order`.
std::vector<uint8_t> Group(int order, uint8_t y0, uint8_t u, uint8_t y1, uint8_t v) {
    // Row = byte order, column = component (Y0, U, Y1, V), entry = byte offset in the group. Order
    // 3 reads {1, 2, 3, 0}, so memory holds V Y0 U Y1. Y0 sits at offset 0 or 1 in all four
    // orders, which is why half a group still carries its pixel's luma.
    static const int pos[4][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}, {1, 0, 3, 2}, {1, 2, 3, 0}};
    std::vector<uint8_t> g(4);
    g[pos[order][0]] = y0;
    g[pos[order][1]] = u;
    g[pos[order][2]] = y1;
    g[pos[order][3]] = v;
    return g;
}

TEST(FrameBuffer, ConvertsEveryByteOrderAndMatrix) {
    // Expected values drop the fraction of each product before adding. Row two: luma (128 - 16) *
    // 1.164 = 130.4 gives 130, red adds 1.596 * 32 = 51.07, so 51, making 181. White is 254 and
    // not 255 because 219 * 1.164 = 254.9 is cut, not rounded.
    struct Case {
        uint8_t y0, u, y1, v;
        int matrix;
        uint8_t rgb0[3], rgb1[3];
    } cases[] = {
        {16, 128, 235, 128, 0, {0, 0, 0}, {254, 254, 254}},         // black and white, no chroma
        {128, 128, 128, 160, 0, {181, 104, 130}, {181, 104, 130}},  // reddish, BT.601
        {128, 128, 128, 160, 1, {187, 113, 130}, {187, 113, 130}},  // same, BT.709
        {128, 200, 40, 128, 1, {130, 115, 255}, {27, 12, 179}},     // blue clamps at 255
        {0, 0, 255, 255, 0, {184, 0, 0}, {255, 225, 20}},              // both ends clamp
    };
    for (const Case &c : cases) {
        for (int order = 0; order < 4; ++order) {
            std::vector<uint8_t> src = Group(order, c.y0, c.u, c.y1, c.v);
            uint8_t *rgb = nullptr, *gray = nullptr;
            // After the matrix come the gray switch, the width in pixels, the output row size in
            // bytes and the height. Two pixels therefore need 6 bytes a row for colour and 2 for
            // gray.
            ASSERT_EQ(IL_YUV422ToBuffer(src.data(), &rgb, order, c.matrix, 0, 2, 6, 1), 0);
            ASSERT_EQ(IL_YUV422ToBuffer(src.data(), &gray, order, c.matrix, 1, 2, 2, 1), 0);
            EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>(c.rgb0, c.rgb0 + 3)) << int(c.y0) << " order " << order;
            EXPECT_EQ(std::vector<uint8_t>(rgb + 3, rgb + 6), std::vector<uint8_t>(c.rgb1, c.rgb1 + 3)) << int(c.y1) << " order " << order;
            // Gray output is the raw luma byte, without the 16 offset or the 1.164 scale, so 16
            // stays 16 and the matrix has no influence.
            EXPECT_EQ(gray[0], c.y0);
            EXPECT_EQ(gray[1], c.y1);
            // The caller owns the returned buffer and releases it with free, not delete.
            std::free(rgb);
            std::free(gray);
        }
    }
}

TEST(FrameBuffer, RefusesBadArgumentsAndHugeSizes) {
    uint8_t src[8] = {};
    // An output slot that already holds a pointer is refused, so the call can't overwrite and leak
    // a buffer the caller still owns. Slots must be null on entry.
    uint8_t *held = src;
    uint8_t *out = nullptr;
    EXPECT_EQ(IL_YUV422ToBuffer(nullptr, &out, 0, 0, 0, 2, 6, 1), -32765);
    EXPECT_EQ(IL_YUV422ToBuffer(src, nullptr, 0, 0, 0, 2, 6, 1), -32765);
    EXPECT_EQ(IL_YUV422ToBuffer(src, &held, 0, 0, 0, 2, 6, 1), -32765);
    EXPECT_EQ(IL_YUV422ToBuffer(src, &out, 0, 2, 0, 2, 6, 1), -32765);
    EXPECT_EQ(IL_YUV422ToBuffer(src, &out, 0, 0, 0, 2, 5, 1), -32765);  // rows shorter than the pixels
    // Far more than memory: refused before anything is read or allocated.
    EXPECT_EQ(IL_YUV422ToBuffer(src, &out, 0, 0, 0, 100000, 300000, 100000), -1);
    EXPECT_EQ(out, nullptr);
}

TEST(FrameBuffer, OddWidthStaysInsideEachRow) {
    // Three pixels a row: 6 bytes, the last group only half present; the
    // frame is one exact heap block, so a read past its end is caught.
    const int w = 3, h = 2;
    std::vector<uint8_t> rows = {235, 128, 16, 128, 81, 90, /**/ 16, 128, 235, 128, 145, 54};
    auto *exact = static_cast<uint8_t *>(std::malloc(rows.size()));
    std::memcpy(exact, rows.data(), rows.size());
    uint8_t *gray = nullptr, *rgb = nullptr;
    ASSERT_EQ(IL_YUV422ToBuffer(exact, &gray, IL_YUV_YUYV, 0, 1, w, w, h), 0);
    ASSERT_EQ(IL_YUV422ToBuffer(exact, &rgb, IL_YUV_YUYV, 0, 0, w, w * 3, h), 0);
    // Luma sits at the even offsets of each 6-byte row: 235, 16, 81, then 16, 235, 145. A
    // converter that assumed whole 4-byte groups would start the second row two bytes late.
    EXPECT_EQ(std::vector<uint8_t>(gray, gray + 6), (std::vector<uint8_t>{235, 16, 81, 16, 235, 145}));
    // The half group's missing V counts as neutral (128).
    EXPECT_EQ(std::vector<uint8_t>(rgb + 6, rgb + 9), (std::vector<uint8_t>{75, 89, 0}));
    std::free(gray);
    std::free(rgb);
    std::free(exact);
}

// Every chroma pair and every luma value through every byte order and matrix,
// against the conversion written out pixel by pixel (integer parts of the
// double products, limited to 0..255). Widths cover whole 32- and 16-pixel
// blocks, leftover pairs and an odd last pixel.
TEST(FrameBuffer, EveryValueMatchesThePixelByPixelFormula) {
    // Columns are red from V, green from U, green from V and blue from U; the row is the matrix
    // number.
    static const double k[2][4] = {{1.596, -0.391, -0.813, 2.018}, {1.793, -0.213, -0.534, 2.115}};
    static const int pos[4][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}, {1, 0, 3, 2}, {1, 2, 3, 0}};
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (const int w : {518, 49}) {
        // Rounds up so that the whole pairs number at least 65536, one for each U and V
        // combination. Width 518 has 259 pairs and needs 254 rows; width 49 has 24 and needs 2731.
        // The odd pixel's half group isn't counted, as it lacks one chroma byte.
        const int pairs_a_row = w / 2, h = (65536 + pairs_a_row - 1) / pairs_a_row;
        for (int order = 0; order < 4; ++order) {
            std::vector<uint8_t> frame(size_t(w) * 2 * h);
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < (w + 1) / 2; ++i) {
                    // Numbers the pairs on from row to row; the mask wraps the surplus ones in the
                    // last row back to 0.
                    const int p = (y * pairs_a_row + i) & 0xFFFF;
                    // U is the high byte of p and V the low byte, so 65536 steps meet all chroma
                    // pairs. The luma multipliers 7 and 13 are odd, so 256 consecutive steps pass
                    // through all 256 luma values. For p = 258: Y0 14, U 1, Y1 31, V 2.
                    const uint8_t g[4] = {uint8_t(p * 7), uint8_t(p >> 8), uint8_t(p * 13 + 5), uint8_t(p)};
                    for (int b = 0; b < 4; ++b)
                        if (4 * i + pos[order][b] < 2 * w) frame[size_t(y) * w * 2 + 4 * i + pos[order][b]] = g[b];
                }
            for (int m = 0; m < 2; ++m) {
                uint8_t *rgb = nullptr;
                ASSERT_EQ(IL_YUV422ToBuffer(frame.data(), &rgb, order, m, 0, w, w * 3, h), 0);
                IL_FRAME_HOLDER holder{0, frame.data()};
                IL_FRAME_INFO info = Info(&holder, 6, w, h, order, m);
                IL_FRAME_RESULT res{};
                // The same frame goes through the image entry as well, so both ways of converting
                // are held to one formula.
                ASSERT_EQ(IL_ImageFromFrame(&info, &res), 0);
                ImagePtr img(res.image);
                // Mismatches are counted and reported once per combination; an expectation per
                // channel could print hundreds of thousands of failures.
                int wrong = 0;
                for (int y = 0; y < h; ++y) {
                    const uint8_t *src = frame.data() + size_t(y) * w * 2;
                    const std::vector<uint8_t> row = PictureRow(img.get(), uint32_t(y));
                    for (int x = 0; x < w; ++x) {
                        const uint8_t *q = src + 4 * (x / 2);
                        // True only for the last pixel of an odd width: at w = 49 and x = 48, 4 *
                        // 24 + 2 = 98 reaches the row's 98 bytes. Offsets 2 and 3 of that group
                        // don't exist, so the lambda below must not read them.
                        const bool half = 4 * (x / 2) + 2 >= 2 * w;  // odd last pixel: neutral chroma
                        auto at = [&](int b) { return half && pos[order][b] >= 2 ? 128 : int(q[pos[order][b]]); };
                        // The int cast cuts toward zero, also below black: Y = 0 gives -18.6 and
                        // becomes -18, not -19.
                        const int yp = int((at(x % 2 ? 2 : 0) - 16) * 1.164), u = at(1) - 128, v = at(3) - 128;
                        const uint8_t want[3] = {clamp(yp + int(k[m][0] * v)),
                                                 clamp(yp + int(k[m][1] * u + k[m][2] * v)),
                                                 clamp(yp + int(k[m][3] * u))};
                        for (int c = 0; c < 3; ++c) {
                            const uint8_t got = rgb[size_t(y) * w * 3 + 3 * x + c];
                            wrong += got != want[c] || row[3 * x + c] != want[c];
                        }
                    }
                }
                EXPECT_EQ(wrong, 0) << "width " << w << " order " << order << " matrix " << m;
                std::free(rgb);
            }
        }
    }
}

TEST(ImageFromFrame, GivesEachTargetType) {
    const uint8_t uyvy[] = {128, 16, 128, 235};
    IL_FRAME_HOLDER holder{0, uyvy};
    struct Case {
        int target, type;
    } cases[] = {{0, IL_TYPE_BW}, {3, IL_TYPE_GRAY8}, {6, IL_TYPE_RGB24}, {8, IL_TYPE_RGB48}};
    for (const Case &c : cases) {
        IL_FRAME_INFO info = Info(&holder, c.target, 2, 1, IL_YUV_UYVY);
        IL_FRAME_RESULT res{};
        ASSERT_EQ(IL_ImageFromFrame(&info, &res), 0) << c.target;
        ImagePtr img(res.image);
        EXPECT_EQ(int(img->block->type), c.type);
        EXPECT_EQ(img->block->xres, 400u);
        EXPECT_EQ(img->flags & IL_FLAG_HANDOVER, 0u);
        std::vector<uint8_t> row = PictureRow(img.get(), 0);
        if (c.target == 3) {
            // Packs both pixels into one number, 16235, so a single check covers them and a
            // failure shows both.
            EXPECT_EQ(row[0] * 1000 + row[1], 16 * 1000 + 235);
        } else if (c.target == 6) {
            EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 6), (std::vector<uint8_t>{0, 0, 0, 254, 254, 254}));
        } else if (c.target == 0) {
            // Only the top two bits belong to this 2-pixel row, so the mask drops the rest. A
            // clear bit is black and a set bit white, giving 01.
            EXPECT_EQ(row[0] & 0xC0, 0x40);  // black then white, most significant bit first
        }
    }
}

TEST(ImageFromFrame, RefusesBadRecords) {
    const uint8_t bytes[8] = {};
    IL_FRAME_HOLDER holder{0, bytes}, empty{0, nullptr};
    IL_IMAGE_OBJECT dummy{};
    // Each edit spoils one field of an otherwise good record, so a refusal can be traced to that
    // field.
    struct Case {
        const char *what;
        void (*edit)(IL_FRAME_INFO &);
    } cases[] = {
        {"byte order 4", [](IL_FRAME_INFO &f) { f.byteOrder = 4; }},
        {"matrix 2", [](IL_FRAME_INFO &f) { f.matrix = 2; }},
        {"target 5", [](IL_FRAME_INFO &f) { f.targetType = 5; }},
        {"width 0", [](IL_FRAME_INFO &f) { f.width = 0; }},
        {"y dpi 0", [](IL_FRAME_INFO &f) { f.ydpi = 0; }},
        {"row past 2 GiB", [](IL_FRAME_INFO &f) { f.width = 0x7FFFFFFE; }},
    };
    for (const Case &c : cases) {
        IL_FRAME_INFO info = Info(&holder, 6, 2, 1);
        c.edit(info);
        IL_FRAME_RESULT res{};
        EXPECT_EQ(IL_ImageFromFrame(&info, &res), -32765) << c.what;
        EXPECT_EQ(res.image, nullptr);
    }
    IL_FRAME_INFO info = Info(&holder, 6, 2, 1);
    // A result that already holds an image is refused and left as it was. The dummy lives on the
    // stack, so the call must not free it either.
    IL_FRAME_RESULT filled{&dummy};
    EXPECT_EQ(IL_ImageFromFrame(&info, &filled), -32765);
    EXPECT_EQ(filled.image, &dummy);
    // The record is otherwise valid here; only the holder's data pointer is null.
    info.frame = &empty;
    IL_FRAME_RESULT res{};
    EXPECT_EQ(IL_ImageFromFrame(&info, &res), -32765);
    EXPECT_EQ(IL_ImageFromFrame(nullptr, &res), -32765);
}

// A 200 x 100 field: a 3-row rule line from the left edge to the right, two
// strokes crossing it, one standing above it and a 2 x 2 dot.
ImagePtr RuledField(int type, int line_top) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 200, 0, 100, 300, 300, IL_FLAG_PAD4, 0));
    for (uint32_t y = 0; y < 100; ++y) std::memset(img->block->rows + y * img->block->stride, 255, 200);
    auto px = [&](int y, int x) { img->block->rows[size_t(y) * img->block->stride + x] = 0; };
    // The bound on y trims a line that starts near the bottom: a top of 98 draws rows 98 and 99
    // only.
    for (int y = line_top; y < line_top + 3 && y < 100; ++y)
        for (int x = 0; x < 200; ++x) px(y, x);
    for (int y = 10; y < 90; ++y)
        for (int x : {60, 61, 62, 63, 120, 121, 122, 123}) px(y, x);
    for (int y = 10; y < 25; ++y)
        for (int x = 160; x < 164; ++x) px(y, x);
    for (int y = 70; y < 72; ++y)
        for (int x = 150; x < 152; ++x) px(y, x);
    if (type == IL_TYPE_GRAY8) return img;
    IL_CONVERT_OPTIONS opt = {IL_FLAG_PAD4, nullptr};
    return ImagePtr(IL_Convert(img.get(), type, &opt, 0, nullptr, nullptr));
}

// Takes x as a byte index, so it suits only images with one byte per pixel.
bool BlackAt(const IL_IMAGE_OBJECT *img, int y, int x) { return PictureRow(img, uint32_t(y))[x] == 0; }

TEST(ProfileAnalysis, ErasesRuleLineKeepingStrokes) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr field = RuledField(type, 40);
        IL_IMAGE out = nullptr;
        IL_PROFILE_PARAM param{0, 128};
        IL_PROFILE_RESULT res{0, &out};
        ASSERT_EQ(IL_ProfileAnalysis(field.get(), &param, &res), 0) << type;
        ImagePtr clean(out);
        // The result is gray for RGB input too, which the BlackAt checks below depend on.
        ASSERT_EQ(int(clean->block->type), IL_TYPE_GRAY8);
        int line_left = 0;
        // Looks one row beyond the line on both sides (40 to 42) and skips the crossing strokes
        // with a margin of two columns, since pixels there may rightly stay black.
        for (int x = 0; x < 200; ++x)
            for (int y = 39; y <= 43; ++y) line_left += BlackAt(clean.get(), y, x) && !(x >= 58 && x <= 65) && !(x >= 118 && x <= 125);
        EXPECT_EQ(line_left, 0) << "line pixels left in type " << type;
        for (int y : {15, 41, 70}) EXPECT_TRUE(BlackAt(clean.get(), y, 61) && BlackAt(clean.get(), y, 121)) << y;
        EXPECT_TRUE(BlackAt(clean.get(), 41, 61));  // where the stroke crosses the line
        EXPECT_TRUE(BlackAt(clean.get(), 15, 161));
        EXPECT_TRUE(BlackAt(clean.get(), 70, 150));  // erased along the line only, not by sparse columns
        // Byte 30 is the red byte of pixel 10 in RGB, the same spot as byte 10 in gray.
        EXPECT_EQ(PictureRow(field.get(), 41)[type == IL_TYPE_GRAY8 ? 10 : 30], 0);  // the input is untouched
    }
}

TEST(ProfileAnalysis, LinesAtTheImageEdgesStayInside) {
    // Lines on the first and the last rows reach the border. A line within the
    // first dense rows or below the strokes takes the sparse-column clean-up,
    // which also removes the dot.
    struct Case {
        int top;
        bool dot_kept;
    } cases[] = {{0, false}, {97, false}, {98, false}};  // line in the first dense rows: sparse too
    for (const Case &c : cases) {
        ImagePtr field = RuledField(IL_TYPE_GRAY8, c.top);
        IL_IMAGE out = nullptr;
        IL_PROFILE_PARAM param{0, 128};
        IL_PROFILE_RESULT res{0, &out};
        ASSERT_EQ(IL_ProfileAnalysis(field.get(), &param, &res), 0) << c.top;
        ImagePtr clean(out);
        EXPECT_EQ(BlackAt(clean.get(), 70, 150), c.dot_kept) << c.top;
        // The strokes fill 80 of the 100 rows, so their columns aren't sparse and must outlast the
        // clean-up that takes the dot.
        EXPECT_TRUE(BlackAt(clean.get(), 50, 61)) << c.top;
    }
}

TEST(ProfileAnalysis, Refusals) {
    ImagePtr field = RuledField(IL_TYPE_GRAY8, 40);
    IL_PROFILE_PARAM param{0, 128};
    IL_IMAGE out = nullptr;
    IL_PROFILE_RESULT res{0, &out};
    IL_RGBQUAD colours[256] = {};
    ImagePtr pal(IL_CreateImage(IL_TYPE_PAL4, colours, 20, 0, 20, 300, 300, 0, 0));
    ASSERT_TRUE(pal);
    EXPECT_EQ(IL_ProfileAnalysis(pal.get(), &param, &res), -2);
    EXPECT_EQ(IL_ProfileAnalysis(field.get(), nullptr, &res), -32765);
    IL_PROFILE_RESULT nowhere{0, nullptr};
    // The result record exists but has nowhere to put the image, which gives -1, unlike the
    // missing parameter record above.
    EXPECT_EQ(IL_ProfileAnalysis(field.get(), &param, &nowhere), -1);
    // Nothing black in column 0: no line to follow.
    ImagePtr blank(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 50, 0, 30, 300, 300, 0, 0));
    for (uint32_t y = 0; y < 30; ++y) std::memset(blank->block->rows + y * blank->block->stride, 255, 50);
    EXPECT_EQ(IL_ProfileAnalysis(blank.get(), &param, &res), -32765);
    IL_FreeImage(out);
}

TEST(FieldEntries, NoEngineAndResultRelease) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 20, 0, 20, 300, 300, 0, 0));
    void *result = nullptr;
    int param[2] = {8, 1};
    EXPECT_EQ(IL_RecognizeField(img.get(), &result, param), -32767);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(IL_FreeFormResult(nullptr), -32765);
    // A valid slot that holds null is refused with the same code as a null slot.
    EXPECT_EQ(IL_FreeFormResult(&result), -32765);
}

TEST(ColourTransformPrepare, ChannelOrderThenNoEngine) {
    struct Case {
        int type;
        uint32_t flags;
        int rc, order;
    } cases[] = {{IL_TYPE_RGB24, IL_FLAG_BGR, -1, 2}, {IL_TYPE_RGB24, 0, -1, 4}, {IL_TYPE_GRAY8, 0, -4, 77}};
    // The order is written before the missing engine ends the call, so -1 still leaves 2 for BGR
    // or 4 for RGB. Gray is turned down earlier with -4 and keeps the 77 put in beforehand. The
    // junk address shows that the result pointer is cleared in all three cases, the refused type
    // included.
    for (const Case &c : cases) {
        int junk = 0;
        IL_COLOR_TRANSFORM_RECORD r{c.type, c.flags, 77, &junk};
        EXPECT_EQ(IL_ColorTransformPrepare(&r), c.rc);
        EXPECT_EQ(r.channelOrder, c.order);
        EXPECT_EQ(r.engineResult, nullptr);
    }
}

TEST(FrameEntries, TableSlots) {
    // Users of the table find an entry by its index alone, so inserting or moving one would make
    // them call the wrong function.
    void *const *t = IL_GetFunctionTable();
    EXPECT_EQ(t[45], reinterpret_cast<void *>(&IL_ColorTransformPrepare));
    EXPECT_EQ(t[181], reinterpret_cast<void *>(&IL_RecognizeField));
    EXPECT_EQ(t[182], reinterpret_cast<void *>(&IL_FreeFormResult));
    EXPECT_EQ(t[203], reinterpret_cast<void *>(&IL_ImageFromFrame));
    EXPECT_EQ(t[242], reinterpret_cast<void *>(&IL_ProfileAnalysis));
}

}  // namespace
