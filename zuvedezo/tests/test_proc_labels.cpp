// Connected-component labelling: numbering, rectangles, counts, and agreement
// with a flood-fill reference on shapes that defeat naive label joining.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "test_proc_util.h"

namespace {

// Owns the buffers that one labelling call fills in. The pointers start as null so that the
// destructor can hand over their addresses even when a call stored nothing or an output was not
// asked for, and n starts at -1, which cannot be mistaken for a count. A copy would hold the same
// pointers and release them a second time, so pass it by reference.
struct Labels {
    uint32_t *map = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    int32_t n = -1;
    ~Labels() { IL_FreeComponentLabels(&map, &rects, &counts); }
};

// Asks for all four outputs and returns the library's code. Use a fresh Labels for each call,
// because the destructor releases just the pointers stored last.
int Label(IL_IMAGE img, Labels &l) { return IL_LabelConnectedComponents(img, &l.map, &l.rects, &l.counts, &l.n); }

// Reference: 8-connected flood fill in raster order of first pixels.
std::vector<uint32_t> FloodFill(IL_IMAGE img, int *count) {
    const int w = int(img->block->width), h = int(img->block->height);
    std::vector<uint32_t> lab(size_t(w) * h, 0);
    uint32_t next = 0;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *row = img->block->rows + size_t(y) * img->block->stride;
            // Ink is exactly 0; a pixel of 1 is already background. The scan goes row by row, so
            // the first unlabelled ink pixel it meets is the leftmost one in the top row of its
            // component, which fixes the numbering.
            if (row[x] != 0 || lab[size_t(y) * w + x]) continue;
            ++next;
            stack.push_back({x, y});
            // The label is written when a pixel is pushed, not when it is popped, so no pixel
            // enters the stack twice however many neighbours reach it.
            lab[size_t(y) * w + x] = next;
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        const uint8_t *r = img->block->rows + size_t(ny) * img->block->stride;
                        if (r[nx] == 0 && !lab[size_t(ny) * w + nx]) {
                            lab[size_t(ny) * w + nx] = next;
                            stack.push_back({nx, ny});
                        }
                    }
            }
        }
    *count = int(next);
    return lab;
}

// Rectangles and counts of a reference map, background entry included.
void ReferenceBoxes(const std::vector<uint32_t> &lab, uint32_t w, int n, std::vector<IL_RECT> &rects,
                    std::vector<int32_t> &counts) {
    // Entry 0 is the background, so n components need n + 1 entries. A label without pixels, such
    // as the background of a page that is all ink, keeps a zero rectangle and a zero count.
    rects.assign(size_t(n) + 1, IL_RECT{0, 0, 0, 0});
    counts.assign(size_t(n) + 1, 0);
    for (size_t i = 0; i < lab.size(); ++i) {
        const int32_t x = int32_t(i % w), y = int32_t(i / w);
        IL_RECT &r = rects[lab[i]];
        // The first pixel of a label sets all four sides; later ones arrive in raster order, so
        // top stays and bottom is the latest y. For pixels (6, 2), (5, 3), (4, 4) the box goes
        // from 6,2,6,2 over 5,2,6,3 to 4,2,6,4, both ends inclusive.
        if (counts[lab[i]]++ == 0) {
            r = {x, y, x, y};
            continue;
        }
        r.left = std::min(r.left, x);
        r.right = std::max(r.right, x);
        r.bottom = y;
    }
}

// Both roads (with and without the label map) against the flood fill.
void ExpectMatchesReference(IL_IMAGE img, const char *what) {
    Labels l;
    // A failed ASSERT leaves just this helper, so the calling test goes on with its next image.
    ASSERT_EQ(Label(img, l), 0) << what;
    int ref_n = 0;
    std::vector<uint32_t> ref = FloodFill(img, &ref_n);
    ASSERT_EQ(l.n, ref_n) << what;
    const size_t n = ref.size();
    // Demands equal numbers, not just an equal partition: a correct grouping numbered in another
    // order fails here.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(l.map[i], ref[i]) << what << " at pixel " << i;
    std::vector<IL_RECT> rects;
    std::vector<int32_t> counts;
    ReferenceBoxes(ref, img->block->width, ref_n, rects, counts);
    Labels boxes;
    ASSERT_EQ(IL_LabelConnectedComponents(img, nullptr, &boxes.rects, &boxes.counts, &boxes.n), 0) << what;
    ASSERT_EQ(boxes.n, ref_n) << what;
    // Starts at 0 to take in the background entry as well.
    for (int k = 0; k <= ref_n; ++k) {
        for (const Labels *got : {&l, &boxes}) {
            const IL_RECT &r = got->rects[k];
            ASSERT_EQ(got->counts[k], counts[size_t(k)]) << what << " count of " << k;
            ASSERT_TRUE(r.left == rects[size_t(k)].left && r.top == rects[size_t(k)].top &&
                        r.right == rects[size_t(k)].right && r.bottom == rects[size_t(k)].bottom)
                << what << " rectangle of " << k << (got == &l ? " (map)" : " (no map)");
        }
    }
}

}  // namespace

TEST(ProcLabels, ImageWithoutMarksHasOnlyBackground) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 7, 4);
    // Any non-zero gray is background. The page is 7 x 4, so entry 0 counts 28 pixels and has the
    // inclusive corners 0,0 and 6,3.
    FillGray(img.get(), 200);
    Labels l;
    ASSERT_EQ(Label(img.get(), l), 0);
    EXPECT_EQ(l.n, 0);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(l.map[i], 0u);
    EXPECT_EQ(l.counts[0], 28);
    EXPECT_EQ(l.rects[0].left, 0);
    EXPECT_EQ(l.rects[0].top, 0);
    EXPECT_EQ(l.rects[0].right, 6);
    EXPECT_EQ(l.rects[0].bottom, 3);
}

TEST(ProcLabels, NumberingRectanglesAndCounts) {
    // A: corner-touching pair (one component); B: pixels with a gap (two);
    // C: a diagonal stroke from upper right to lower left; D: lone pixel at (5, 7).
    ImagePtr img = GrayFromText({
        "#.......##",  // row 0: component 1 at x=0, component 2 at x=8..9
        ".#......#.",  // row 1
        "......#...",  // row 2: component 3 (diagonal) starts here
        ".....#..#.",  // row 3: component 4 at x=8 (gap from 2)
        "....#.....",
        "..........",
        "..........",
        ".....#....",  // row 7: component 5
    });
    Labels l;
    ASSERT_EQ(Label(img.get(), l), 0);
    ASSERT_EQ(l.n, 5);
    // The map has one entry per pixel and no row padding, so (x, y) is at y * W + x.
    const uint32_t W = 10;
    EXPECT_EQ(l.map[0], 1u);
    EXPECT_EQ(l.map[1 * W + 1], 1u);  // touches only at a corner
    EXPECT_EQ(l.map[8], 2u);
    EXPECT_EQ(l.map[2 * W + 6], 3u);
    EXPECT_EQ(l.map[3 * W + 8], 4u);  // one background pixel away from component 2's (8, 1)
    EXPECT_EQ(l.map[7 * W + 5], 5u);
    const IL_RECT diag = l.rects[3];
    EXPECT_EQ(diag.left, 4);
    EXPECT_EQ(diag.top, 2);
    EXPECT_EQ(diag.right, 6);
    EXPECT_EQ(diag.bottom, 4);
    EXPECT_EQ(l.counts[3], 3);
    const IL_RECT lone = l.rects[5];
    EXPECT_EQ(lone.left, 5);
    EXPECT_EQ(lone.top, 7);
    EXPECT_EQ(lone.right, 5);
    EXPECT_EQ(lone.bottom, 7);
    EXPECT_EQ(l.counts[5], 1);
    EXPECT_EQ(l.counts[2], 3);
    int total = 0;
    for (int i = 0; i <= l.n; ++i) total += l.counts[i];
    // Ink is 2 + 3 + 3 + 1 + 1 = 10 pixels and background 70, which together cover the 10 x 8
    // page.
    EXPECT_EQ(total, 80);
}

TEST(ProcLabels, ShapesThatJoinLateStayOneComponent) {
    // Seen from the top, the parts of these shapes look separate until a later row connects them:
    // the seven teeth of the comb meet in its last row.
    const std::map<std::string, std::vector<std::string>> shapes = {
        {"U", {"#.....#", "#.....#", "#.....#", "#######"}},
        {"W", {"#..#..#", "#..#..#", "#..#..#", "#######"}},
        {"staircase", {"......#.#.#.#", ".....#.#.#.#.", "....#.#.#.#..", "...#########.", "..#..........",
                       ".#...........", "#............"}},
        {"comb", {"#.#.#.#.#.#.#", "#.#.#.#.#.#.#", "#.#.#.#.#.#.#", "#############"}},
        {"nested U", {"#.#...#.#", "#.#...#.#", "#.#####.#", "#...#...#", "#########"}},
        {"full rows", {"#######", "#######", "......#", "#######"}},
        {"spiral", {"#########", "#.......#", "#.#####.#", "#.#...#.#", "#.#.#.#.#", "#.#.###.#", "#.#.....#",
                    "#.#######", "#........"}},
    };
    for (const auto &[name, rows] : shapes) {
        ImagePtr img = GrayFromText(rows);
        Labels l;
        ASSERT_EQ(Label(img.get(), l), 0) << name;
        // This fixed answer does not depend on FloodFill, so an error shared by the reference and
        // the library would still show.
        EXPECT_EQ(l.n, 1) << name;
        ExpectMatchesReference(img.get(), name.c_str());
    }
}

TEST(ProcLabels, RandomImagesMatchFloodFill) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const uint32_t w = 1 + rng() % 60, h = 1 + rng() % 40;
        // Up to 97 % ink: rows without any background too.
        const int density = 30 + int(rng() % 68);
        ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) IL_Row(img.get(), y)[x] = int(rng() % 100) < density ? 0 : 255;
        ExpectMatchesReference(img.get(), ("random round " + std::to_string(round)).c_str());
    }
}

TEST(ProcLabels, WideRandomImagesMatchFloodFill) {
    // Widths about the 64-byte steps of the run search, runs of one pixel and
    // runs across the step edges, rows all ink or all paper.
    std::mt19937 rng(64);
    const uint32_t widths[] = {63, 64, 65, 127, 128, 129, 191, 200, 257};
    for (uint32_t w : widths) {
        const uint32_t h = 1 + rng() % 24;
        ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h);
        for (uint32_t y = 0; y < h; ++y) {
            const int kind = int(rng() % 5), density = 20 + int(rng() % 75);
            for (uint32_t x = 0; x < w; ++x) {
                // Kind 0 keeps this random pixel; the other kinds replace it, but the draw is
                // still made for each pixel.
                bool ink = int(rng() % 100) < density;
                if (kind == 1) ink = (x / (1 + y % 9)) % 2 == 0;    // regular runs of 1 to 9
                // From x = 60 to 66 this is one run of seven pixels that crosses the edge at 64.
                if (kind == 2) ink = x % 64 >= 60 || x % 64 < 3;     // across the step edges
                if (kind == 3) ink = true;
                if (kind == 4) ink = x == w - 1 || x == 0;
                IL_Row(img.get(), y)[x] = ink ? 0 : 255;
            }
        }
        ExpectMatchesReference(img.get(), ("width " + std::to_string(w)).c_str());
    }
}

TEST(ProcLabels, OptionalOutputsAndErrors) {
    // The four corners are two pixels apart, so not even diagonal contact joins them.
    ImagePtr img = GrayFromText({"#.#", "...", "#.#"});
    int32_t n = -1;
    EXPECT_EQ(IL_LabelConnectedComponents(img.get(), nullptr, nullptr, nullptr, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(IL_LabelConnectedComponents(img.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(IL_FreeComponentLabels(nullptr, nullptr, nullptr), 0);
    // A non-null marker that must not be dereferenced or freed; it shows that the failing call
    // itself sets the output to null.
    uint32_t *map = reinterpret_cast<uint32_t *>(1);
    EXPECT_EQ(IL_LabelConnectedComponents(nullptr, &map, nullptr, nullptr, &n), IL_ERR_PARAM);
    EXPECT_EQ(map, nullptr);
    // The page is not filled here; the expected single component rests on NewImg giving a pixel of
    // 0.
    ImagePtr one = NewImg(IL_TYPE_GRAY8, 1, 1);
    Labels l;
    ASSERT_EQ(Label(one.get(), l), 0);
    EXPECT_EQ(l.n, 1);
    EXPECT_EQ(l.counts[1], 1);
}
