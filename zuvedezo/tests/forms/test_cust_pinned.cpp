// The region locators and the line images on generated slips and ruled
// forms, every output pinned: made faster, they must still give these very
// rectangles and pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "forms_test_util.h"
#include "specks.h"
#include "zuvedezo.h"

namespace {

// Start value of each hash chain below. Changing it changes all the pinned values at once.
constexpr uint64_t kSeed = 1469598103934665603ull;

// All that decides a test page. The cases fill it by position, so a field added or moved here
// shifts the meaning of their lists. A specks count of 0 leaves the page as generated.
struct Source {
    const char *kind, *extra;
    int dpi, seed;
    bool turn, fault;
    int specks;
};

// Gives null unless exactly one page was made, and the tests assert on that. The specks are drawn
// before the image is moved out of the list, so they are part of what gets pinned.
ImagePtr Page(const Source &s, const std::string &dir) {
    std::vector<FormPage> pages = MakeForms(dir, s.kind, s.dpi, 1, s.seed, s.turn, s.fault, s.extra);
    if (pages.size() != 1) return nullptr;
    if (s.specks) Specks(pages[0].image.get(), s.specks);
    return std::move(pages[0].image);
}

// Both tests run under interface 1.103, and the pinned values belong to that version. TearDown
// also runs after a failed ASSERT in a test body, so the registration doesn't leak into the next
// test.
class CustPinned : public testing::Test {
protected:
    void SetUp() override {
        IL_VERSION v = {1, 103, {0, 0, 0, 0}};
        ASSERT_EQ(IL_Register(&v), 0);
    }
    void TearDown() override { IL_Unregister(); }
};

}  // namespace

TEST_F(CustPinned, LocatorsKeepTheirRectangles) {
    const struct {
        Source src;
        uint64_t want;
    } cases[] = {
        {{"slip", "", 300, 31, false, false, 0}, 0xd7c1ec226bf7383dull},
        {{"slip", "", 300, 32, true, true, 0}, 0x5950068483099fe4ull},
        {{"slip", "", 200, 33, false, true, 0}, 0x84aacb04749b96baull},
        {{"slip", "", 150, 34, true, false, 0}, 0x4106ce70ed9e11aull},
        {{"slip", "", 300, 9, false, false, 50000}, 0x2864511068eecef8ull},
        {{"table", "--a4", 300, 35, false, false, 0}, 0xcd453fe106365677ull},
    };
    for (const auto &c : cases) {
        TempDir dir;
        ImagePtr page = Page(c.src, dir.path());
        ASSERT_NE(page, nullptr);
        // The scale is relative to 300 dpi: 1.0 there, about 0.667 at 200 and 0.5 at 150.
        const double s = c.src.dpi / 300.0;
        // The first locator fills entries 0 to 3 and the second 4 to 7, and the hash runs over
        // them in that order.
        IL_RECT r[8];
        int32_t rotated = -1;
        const int rc1 = IL_LocateRegions(page.get(), &r[0], &r[1], &r[2], &r[3], &rotated, s);
        const int rc2 = IL_LocateRegionsAlt(page.get(), &r[4], &r[5], &r[6], &r[7], s);
        // Both return codes and the rotation go in ahead of the rectangles. The order is part of
        // the pinned value, so swapping two steps breaks all the cases even when the output is the
        // same.
        uint64_t h = BytesHash(BytesHash(BytesHash(kSeed, &rc1, 4), &rc2, 4), &rotated, 4);
        h = BytesHash(h, r, sizeof r);
        // A mismatch prints the new hash in hex, ready to be compared with the table.
        EXPECT_EQ(h, c.want) << c.src.kind << " " << c.src.dpi << " seed " << c.src.seed << std::hex << " 0x" << h;
    }
}

TEST_F(CustPinned, LineImagesKeepTheirPixels) {
    // The first two cases pin the same hash: on that page, elongated 0 with method 2 and elongated
    // 1 with method 0 must give identical images.
    const struct {
        Source src;
        int32_t elongated, grid, method;
        uint64_t want;
    } cases[] = {
        {{"table", "--a4", 300, 41, false, false, 0}, 0, 0, 2, 0xd6376c4d6901b314ull},
        {{"table", "--a4", 300, 41, false, false, 0}, 1, 0, 0, 0xd6376c4d6901b314ull},
        {{"table", "--a4", 300, 41, false, false, 0}, 0, 1, 2, 0x5617c6d25c9a5823ull},
        {{"table", "", 200, 42, false, true, 0}, 1, 1, 2, 0xe136898ae3a2851cull},
        {{"table", "", 200, 42, false, true, 0}, 0, 0, 6, 0xfe4cc5629cdc3ac1ull},
        {{"table", "", 150, 43, false, false, 0}, 0, 0, 4, 0x6e5f66411d675074ull},
        {{"slip", "", 300, 44, false, true, 0}, 0, 0, 2, 0x60322011d031f4f1ull},
        {{"slip", "", 300, 9, false, false, 50000}, 1, 0, 2, 0x64a71be6415df18dull},
    };
    TempDir dir;
    ImagePtr page;
    const Source *made = nullptr;
    for (const auto &c : cases) {
        // The page is made again only when the seed changes. Cases that share a seed must
        // therefore describe the same page; a different kind or resolution under the same seed
        // would silently run on the old one.
        if (!made || made->seed != c.src.seed) {
            page = Page(c.src, dir.path());
            made = &c.src;
        }
        ASSERT_NE(page, nullptr);
        IL_IMAGE po = nullptr, lines = nullptr, vlines = nullptr, frame = nullptr;
        // The method travels in the high half of a 64-bit argument whose low half stays 0, so
        // method 2 is passed as 0x200000000.
        const int rc = IL_PrepareLineImages(page.get(), c.elongated, &po, &lines, &vlines, &frame,
                                            uint64_t(uint32_t(c.method)) << 32, c.grid);
        // Owners take the four images at once, so they are released whatever the checks below
        // find.
        ImagePtr a(po), b(lines), v(vlines), f(frame);
        uint64_t h = BytesHash(kSeed, &rc, 4);
        for (IL_IMAGE img : {a.get(), b.get(), v.get(), f.get()}) h = PixelsHash(h, img);
        EXPECT_EQ(h, c.want) << c.src.kind << " " << c.src.dpi << " seed " << c.src.seed << " elongated "
                             << c.elongated << " grid " << c.grid << " method " << c.method << std::hex << " 0x" << h;
    }
}
