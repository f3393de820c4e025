// Marked-box readers through customer slots 22 and 24: generated tick-box
// columns (ticks, crosses, fills, empty boxes; faint grey ticks and tilt when
// faulted) and mark sheets of filled and empty boxes (pencil-grey fills, faint
// ticks, tilt, noise and JPEG when faulted), and the records' edge cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

// The table holds untyped entries, so each helper casts its entry to the function type of that
// slot. Index and type must be changed together, as the compiler can't check one against the
// other. Slot 23 releases what slot 22 filled in, and slot 25 what slot 24 handed out.
IL_CUST_MARKED_BOXES_FN Slot22() {
    return reinterpret_cast<IL_CUST_MARKED_BOXES_FN>(IL_GetCustFunctionTable()[22]);
}
IL_CUST_MARK_TEMPLATE_FN Slot24() {
    return reinterpret_cast<IL_CUST_MARK_TEMPLATE_FN>(IL_GetCustFunctionTable()[24]);
}
// Takes the address of the array pointer plus the number of regions, since the array itself
// carries no length.
void Slot25(IL_CUST_MARK_RESULT **a, int32_t n) {
    reinterpret_cast<IL_CUST_FREE_RESULT_ARRAY_FN>(IL_GetCustFunctionTable()[25])(a, n);
}

// An ASSERT in a helper leaves just the helper, so after a failed registration the test body still
// runs on. Calling it again with another minor number switches the version, which the percentages
// test relies on.
void Register(uint16_t minor) {
    IL_VERSION v = {1, minor, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&v), 0);
}

// Copies left, top, right and bottom as the truth file gives them, with no 1 added to right or
// bottom. Code that needs a width from such a rectangle must count right - left + 1.
IL_RECT Inclusive(const nlohmann::json &r) { return IL_RECT{r[0], r[1], r[2], r[3]}; }

// Owns the arrays that slot 22 hangs on the record. The destructor runs after refused calls too,
// so the record starts zeroed and slot 23 has to cope with that state. Use a fresh BoxResult for
// each successful read, because nothing here releases an earlier result before the next call.
struct BoxResult {
    IL_CUST_BOX_RESULT r{};
    ~BoxResult() { reinterpret_cast<IL_CUST_FREE_RESULT_FN>(IL_GetCustFunctionTable()[23])(&r); }
    // The index is not checked here. Callers compare boxCount with the number they expect before
    // they ask for a box or its mark.
    IL_RECT box(int i) const {
        IL_RECT b;
        IL_RECT *p = r.boxes;
        std::memcpy(&b, p + i, sizeof b);
        return b;
    }
    int marked(int i) const {
        int32_t *p = r.marked;
        return p[i];
    }
};

// The templates of a generated mark sheet: anchor and side marks as the
// sheet's truth gives them, both sides reading the same regions.
struct Sheet {
    // These vectors are the storage behind the templates, which hold bare pointers to it. Changing
    // an element, such as counts[0], is seen by the next read, but growing a vector may move its
    // data and leave the template pointing at the old place. A copied Sheet would still point into
    // the one it came from, so pass it by reference.
    std::vector<IL_RECT> anchor, a, b, regions;
    std::vector<int32_t> counts;
    IL_CUST_MARK_TEMPLATE ta{}, tb{}, tc{}, regionsT{};
    IL_CUST_MARK_PARAM param{};
    explicit Sheet(const nlohmann::json &rects) {
        anchor = {Inclusive(rects["anchor"])};
        for (const auto &r : rects["sideA"]) a.push_back(Inclusive(r));
        for (const auto &r : rects["sideB"]) b.push_back(Inclusive(r));
        for (const auto &r : rects["regions"]) regions.push_back(Inclusive(r));
        for (const auto &c : rects["counts"]) counts.push_back(c);
        // The letters cross over: ta is the anchor, tb the marks of side B and tc those of side A.
        Set(&ta, anchor), Set(&tb, b), Set(&tc, a), Set(&regionsT, regions);
        // Set leaves boxCounts alone, so the anchor and side templates keep the null from their
        // initialiser. The regions template alone says how many boxes each row holds.
        regionsT.boxCounts = counts.data();
        param.size = sizeof param;
        param.anchor = &ta;
        param.sideB = &tb;
        param.sideA = &tc;
        // With one template for both sides, the shape of the result doesn't depend on which side
        // is found, and a single edit of regionsT reaches both.
        param.templateA = param.templateB = &regionsT;
    }
    static void Set(IL_CUST_MARK_TEMPLATE *t, std::vector<IL_RECT> &r) {
        t->size = sizeof *t;
        t->regionCount = int32_t(r.size());
        t->regions = r.data();
    }
};

// Slot 24 returns a bare array, so whoever calls it must set n to the region count of the template
// before this goes out of scope. With n left at 0, the destructor would pass slot 25 a count that
// doesn't match the array.
struct MarkResults {
    IL_CUST_MARK_RESULT *a = nullptr;
    int32_t n = 0;
    ~MarkResults() { Slot25(&a, n); }
    // Needs a non-null array and a k below that region's count; neither is tested here.
    int value(int region, int k) const { return a[region].values[k]; }
};

ImagePtr WhiteGray(uint32_t w, uint32_t h) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, 0, 0));
    // Goes row by row through IL_Row, so the fill doesn't depend on how far apart the rows lie in
    // memory.
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), 255, w);
    return img;
}

// Both ends are drawn, so 20, 20, 60, 60 gives a frame 41 pixels wide and high. Nothing is
// clipped: the corners must lie on the page.
void Outline(IL_IMAGE img, int l, int t, int r, int b) {
    for (int x = l; x <= r; ++x) IL_Row(img, uint32_t(t))[x] = IL_Row(img, uint32_t(b))[x] = 0;
    for (int y = t; y <= b; ++y) IL_Row(img, uint32_t(y))[l] = IL_Row(img, uint32_t(y))[r] = 0;
}

}  // namespace

TEST(CustMarkedBoxes, ArgumentsAndEmptyPages) {
    Register(105);
    ImagePtr blank = WhiteGray(300, 200);
    IL_CUST_BOX_PARAM p{sizeof p, 0, 0};
    BoxResult r;
    EXPECT_EQ(Slot22()(nullptr, &p, &r.r), -32765);
    EXPECT_EQ(Slot22()(blank.get(), nullptr, &r.r), -32765);
    EXPECT_EQ(Slot22()(blank.get(), &p, nullptr), -32765);
    EXPECT_EQ(Slot22()(blank.get(), &p, &r.r), -32767);  // no component
    // The frame goes onto the same page that was blank a moment ago, so the two calls differ by
    // this one component.
    Outline(blank.get(), 20, 20, 60, 60);
    EXPECT_EQ(Slot22()(blank.get(), &p, &r.r), -32767);  // one column only
    // The refused calls must leave the count at the 0 it started with, since the destructor hands
    // this same record to slot 23.
    EXPECT_EQ(r.r.boxCount, 0);
}

// A single dark pixel in a box's centre marks it; pads grow every box and
// block, clipped to the page.
TEST(CustMarkedBoxes, ASingleCentrePixelMarksAndPadsAreClipped) {
    Register(105);
    ImagePtr page = WhiteGray(400, 200);
    Outline(page.get(), 2, 20, 52, 70);
    Outline(page.get(), 2, 110, 52, 160);
    // Column 27 is midway between 2 and 52, and row 45 midway between 20 and 70, so the dot sits
    // in the exact centre of the upper box. The lower box stays empty as the counter-example.
    IL_Row(page.get(), 45)[27] = 0;
    for (int y = 40; y < 52; ++y) std::memset(IL_Row(page.get(), uint32_t(y)) + 120, 0, 150);  // a line of "print"
    // The 5 grows the boxes and the 3 grows the blocks, as the expected edges below show.
    IL_CUST_BOX_PARAM p{sizeof p, 5, 3};
    BoxResult r;
    ASSERT_EQ(Slot22()(page.get(), &p, &r.r), 0);
    ASSERT_EQ(r.r.boxCount, 2);
    EXPECT_EQ(r.marked(0), 1);
    EXPECT_EQ(r.marked(1), 0);
    EXPECT_EQ(r.box(0).left, 0);  // 2 - 5, clipped
    // 20 - 5. The bottom of the second box is 160 + 5 = 165, counted from the last inked row, so
    // the returned rectangles include their right and bottom edges.
    EXPECT_EQ(r.box(0).top, 15);
    EXPECT_EQ(r.box(1).bottom, 165);
    ASSERT_EQ(r.r.blockCount, 1);
    IL_RECT block;
    std::memcpy(&block, static_cast<IL_RECT *>(r.r.blocks), sizeof block);
    // The bar starts at column 120, and 120 - 3 = 117. Its last inked row is 51, and 51 + 3 = 54.
    EXPECT_EQ(block.left, 117);
    EXPECT_EQ(block.bottom, 54);
}

TEST(CustMarkedBoxes, GeneratedColumns) {
    Register(105);
    std::printf("%-5s %-8s %6s %6s %10s %10s %7s\n", "dpi", "fault", "boxes", "right", "filled->0", "empty->1",
                "blocks");
    for (int dpi : {200, 300})
        for (bool fault : {false, true}) {
            TempDir dir;
            // The seed mixes in resolution and fault, so the four runs use seeds 260, 261, 360 and
            // 361 and no two share a sheet.
            const std::vector<FormPage> pages = MakeForms(dir.path(), "boxcolumn", dpi, 1, 60 + dpi + fault, false, fault);
            ASSERT_EQ(pages.size(), 1u);
            const auto &t = pages[0].truth["rects"];
            IL_CUST_BOX_PARAM p{sizeof p, 0, 0};
            BoxResult r;
            ASSERT_EQ(Slot22()(pages[0].image.get(), &p, &r.r), 0) << pages[0].path;
            const int n = int(t["boxes"].size());
            // One character per box, '0' or '1', in the same order as the truth's boxes.
            const std::string marks = t["marks"];
            int right = 0, missed = 0, extra = 0;
            // Box i is compared with truth box i, which makes sense only when the counts agree. If
            // they differ, all three tallies stay 0 and the check of boxCount below reports the
            // failure.
            if (r.r.boxCount == n)
                for (int i = 0; i < n; ++i) {
                    const int want = marks[size_t(i)] - '0', got = r.marked(i);
                    // A box is right only if its mark agrees and its edges lie within 4 pixels of
                    // the truth. A box with the right mark in the wrong place therefore lowers
                    // this tally without showing up as missed or extra.
                    right += want == got && EdgeDistance(r.box(i), Inclusive(t["boxes"][size_t(i)])) <= 4;
                    missed += want == 1 && got == 0;
                    extra += want == 0 && got == 1;
                }
            std::printf("%-5d %-8s %6d %6d %10d %10d %4d/%zu\n", dpi, fault ? "faulted" : "clean", r.r.boxCount, right,
                        missed, extra, r.r.blockCount, t["lines"].size());
            EXPECT_EQ(r.r.boxCount, n);
            // This holds for faulted pages as well: a mark may be lost there, but an empty box
            // must not be read as marked.
            EXPECT_EQ(extra, 0);
            if (!fault) {
                EXPECT_EQ(right, n);
                EXPECT_EQ(r.r.blockCount, int(t["lines"].size()));
            }
        }
}

namespace {

// A tilted sheet takes the SDK's route before it is read: deskewed by content,
// then cut back to its own size about the centre (the crop to the paper).
ImagePtr Straightened(IL_IMAGE page) {
    IL_DESKEW_CONTENT_PARAM p = {16, 3, 0xFFFFFF};
    IL_IMAGE turned = nullptr;
    IL_DESKEW_CONTENT_RESULT r = {20, 0.0, &turned};
    if (IL_DeskewByContentEx(page, &p, &r) != 0 || !turned) {
        // A failed call may still have set the picture, so it is released here before the null is
        // returned. Callers assert on the null.
        IL_FreeImage(turned);
        return nullptr;
    }
    ImagePtr t(turned);
    const uint32_t W = page->block->width, H = page->block->height;
    // The truth's rectangles are in pixels of the original page, so the canvas must get back its
    // old size and centre. If a page 1700 wide turns into one 1760 wide, the cut runs from 30 to
    // 1730. The cast to int32_t comes before the halving, so that a turned picture smaller than
    // the page gives a negative start and not a huge unsigned one.
    const IL_RECT c{int32_t(t->block->width - W) / 2, int32_t(t->block->height - H) / 2,
                    int32_t(t->block->width - W) / 2 + int32_t(W), int32_t(t->block->height - H) / 2 + int32_t(H)};
    // The cut is handed out, while t releases the whole turned picture on return.
    return ImagePtr(IL_CopyRect(t.get(), &c, 0, nullptr, nullptr));
}

// The first four fields count boxes, but unreadable counts rows. A box read as -1 is counted in
// boxes and in neither missed nor extra, so it shows up as a gap between boxes and right.
struct SheetScore {
    int boxes = 0, right = 0, missed = 0, extra = 0, unreadable = 0;
};

// One sheet read through slot 24 against its truth; a failed read leaves every box unread.
SheetScore ReadSheet(IL_IMAGE page, const nlohmann::json &t, int *rc, int32_t *side, IL_POINT32 *offset) {
    Sheet sheet(t);
    MarkResults res;
    *side = -1;
    *rc = Slot24()(page, &sheet.param, side, &res.a);
    // Set from the template even when the read failed, because the loop below has to walk the
    // truth's rows in either case.
    res.n = int32_t(sheet.regions.size());
    // The offset is taken from the first region's record. On a failed read the caller's value
    // stays as it was.
    if (res.a) *offset = {res.a[0].anchorOffset[0], res.a[0].anchorOffset[1]};
    SheetScore s;
    for (int32_t i = 0; i < res.n; ++i) {
        bool rowUnreadable = !res.a;
        for (int k = 0; k < sheet.counts[size_t(i)]; ++k) {
            // Without a result, each box gets -1, the same value that the reader gives for a row
            // it can't read.
            const int want = t["values"][size_t(i)][size_t(k)], got = res.a ? res.value(i, k) : -1;
            ++s.boxes;
            s.right += want == got;
            s.missed += want == 1 && got == 0;
            s.extra += want == 0 && got == 1;
            // One box at -1 is enough to mark the row, and the row is added once however many of
            // its boxes are unread.
            rowUnreadable |= got == -1;
        }
        s.unreadable += rowUnreadable;
    }
    return s;
}

}  // namespace

// Clean sheets read right; faulted ones (pencil-grey fills, faint ticks in
// empty boxes, tilt to 2 degrees, noise, JPEG 50-90) misread at most 0.5 %.
TEST(CustMarkSheet, GeneratedSheets) {
    Register(105);
    std::printf("%-5s %-8s %6s %6s %6s %10s %10s %15s\n", "dpi", "fault", "sheets", "boxes", "right", "filled->0",
                "empty->1", "unreadable rows");
    int faultedBoxes = 0, faultedMisreads = 0;
    for (int dpi : {200, 300})
        for (bool fault : {false, true}) {
            TempDir dir;
            const int count = FormsPagesPerRow(fault ? 3 : 1);
            const std::vector<FormPage> pages =
                MakeForms(dir.path(), "boxsheet", dpi, count, 70 + dpi + fault, false, fault, "--rows 13 --per-row 16");
            // Without this a generator that made no pages would let the loop below pass with
            // nothing read.
            ASSERT_EQ(int(pages.size()), count);
            SheetScore sum;
            for (const FormPage &page : pages) {
                const auto &t = page.truth["rects"];
                ImagePtr straight = fault ? Straightened(page.image.get()) : nullptr;
                ASSERT_TRUE(!fault || straight) << page.path;
                int rc = 0;
                int32_t side = -1;
                IL_POINT32 offset{};
                const SheetScore s = ReadSheet(fault ? straight.get() : page.image.get(), t, &rc, &side, &offset);
                EXPECT_EQ(rc, 0) << page.path;
                EXPECT_EQ(side, int(t["side"])) << page.path;
                // The offset is compared on clean sheets only: a faulted one has been turned and
                // cut by then, which moves its content. The side has to be right on both.
                if (!fault) {
                    EXPECT_NEAR(offset.x, int(t["shift"][0]), 2);
                    EXPECT_NEAR(offset.y, int(t["shift"][1]), 2);
                }
                sum.boxes += s.boxes, sum.right += s.right, sum.missed += s.missed, sum.extra += s.extra;
                sum.unreadable += s.unreadable;
            }
            std::printf("%-5d %-8s %6d %6d %6d %10d %10d %15d\n", dpi, fault ? "faulted" : "clean", count, sum.boxes,
                        sum.right, sum.missed, sum.extra, sum.unreadable);
            if (fault) {
                faultedBoxes += sum.boxes;
                faultedMisreads += sum.missed + sum.extra;
            } else {
                EXPECT_EQ(sum.right, sum.boxes);
            }
        }
    // Kept in whole numbers and pooled over both resolutions. With 4000 boxes, 20 misreads pass
    // (4000 <= 4000) and 21 fail (4200 > 4000).
    EXPECT_LE(faultedMisreads * 200, faultedBoxes);  // at most 0.5 %
}

// The page as the caller stores it (gray top-down read in place, bottom-up
// rows, 24-bit colour) never changes what is read.
TEST(CustMarkSheet, StorageOfThePageChangesNothing) {
    Register(105);
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "boxsheet", 200, 1, 91, false, true);
    ASSERT_EQ(pages.size(), 1u);
    // Straightened once, so that the three reads start from the same pixels and differ just in how
    // these are stored.
    ImagePtr gray = Straightened(pages[0].image.get());
    ASSERT_TRUE(gray);
    ASSERT_EQ(gray->block->type, uint32_t(IL_TYPE_GRAY8));
    IL_IMAGE up = nullptr;
    ASSERT_EQ(IL_CopyWithRowOrder(gray.get(), 1, &up), 0);
    ImagePtr bottomUp(up);
    IL_CONVERT_OPTIONS opt = {0, nullptr};
    ImagePtr colour(IL_Convert(gray.get(), IL_TYPE_RGB24, &opt, 0, nullptr, nullptr));
    ASSERT_TRUE(colour);
    // The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a void
    // function. A missing result is caught by the early return, which gives an empty list.
    const auto readAll = [&](IL_IMAGE page) {
        Sheet sheet(pages[0].truth["rects"]);
        MarkResults r;
        int32_t side = -1;
        std::vector<int> v;
        EXPECT_EQ(Slot24()(page, &sheet.param, &side, &r.a), 0);
        r.n = sheet.regionsT.regionCount;
        if (!r.a) return v;
        // Side and offset come first, so a difference in the geometry fails the comparison as well
        // as a difference in a box.
        v = {side, r.a[0].anchorOffset[0], r.a[0].anchorOffset[1]};
        for (int32_t i = 0; i < r.n; ++i)
            for (int k = 0; k < r.a[i].count; ++k) v.push_back(r.value(i, k));
        return v;
    };
    const std::vector<int> first = readAll(gray.get());
    // The first three entries are side and offset. More than three means that at least one box was
    // read; otherwise three empty lists would count as equal.
    ASSERT_GT(first.size(), 3u);
    EXPECT_EQ(readAll(bottomUp.get()), first);
    EXPECT_EQ(readAll(colour.get()), first);
}

// Levels and ratios from the caller only from version 1.105; the template's
// counts are checked before anything is sized by them.
TEST(CustMarkSheet, PercentagesCountsAndTemplates) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "boxsheet", 200, 1, 77, false, false);
    ASSERT_EQ(pages.size(), 1u);
    const auto &t = pages[0].truth["rects"];
    // Ink at level 2 on paper 254: a level of 3 (1 % of 255, rounded) still
    // finds it, 100 % makes the paper dark too.
    ImagePtr page(IL_CreateImage(IL_TYPE_GRAY8, nullptr, pages[0].image->block->width, 0, pages[0].image->block->height,
                                 200, 200, 0, 0));
    ASSERT_EQ(pages[0].image->block->type, uint32_t(IL_TYPE_GRAY8));
    for (uint32_t y = 0; y < page->block->height; ++y)
        for (uint32_t x = 0; x < page->block->width; ++x)
            IL_Row(page.get(), y)[x] = IL_Row(pages[0].image.get(), y)[x] < 128 ? 2 : 254;
    // Gives the values row by row as one flat list, or an empty list when no array came back. The
    // region count is taken from the template at the time of the call, so edits to regionsT are
    // followed.
    const auto readAll = [&](Sheet &s, int *rc) {
        MarkResults r;
        int32_t side = -1;
        *rc = Slot24()(page.get(), &s.param, &side, &r.a);
        r.n = s.regionsT.regionCount;
        std::vector<int> v;
        for (int32_t i = 0; r.a && i < r.n; ++i)
            for (int k = 0; k < r.a[i].count; ++k) v.push_back(r.value(i, k));
        return v;
    };
    const auto codeOf = [&](Sheet &s) {
        int code = 0;
        readAll(s, &code);
        return code;
    };
    std::vector<int> truth;
    // Flattened in the same row order as readAll, so the two lists can be compared directly.
    for (const auto &row : t["values"])
        for (const auto &v : row) truth.push_back(v);
    Register(105);
    int rc = 0;
    {
        Sheet s(t);
        s.param.binarizePercent = 1;
        EXPECT_EQ(readAll(s, &rc), truth);
        EXPECT_EQ(rc, 0);
        s.param.binarizePercent = 100;
        EXPECT_NE(readAll(s, &rc), truth);
        // Back to 0, the value that the other sheets leave in place, so the next check depends on
        // fillPercent alone.
        s.param.binarizePercent = 0;
        s.param.fillPercent = 100;  // nothing is darker than the whole box
        for (int v : readAll(s, &rc)) EXPECT_NE(v, 1);
        // Just outside the range at both ends. Each field is tried with the other at 0, so the
        // refusal can be put down to one of them.
        for (int bad : {-1, 101}) {
            s.param.fillPercent = bad;
            EXPECT_EQ(codeOf(s), -32765);
            s.param.fillPercent = 0;
            s.param.binarizePercent = bad;
            EXPECT_EQ(codeOf(s), -32765);
            s.param.binarizePercent = 0;
        }
    }
    Register(104);
    {
        Sheet s(t);
        // Under 1.105 a level of 101 is refused and a fill of 100 finds no mark. Here the read
        // succeeds and matches the truth, which shows that neither field is looked at under 1.104.
        s.param.binarizePercent = 101;
        s.param.fillPercent = 100;
        EXPECT_EQ(readAll(s, &rc), truth);
        EXPECT_EQ(rc, 0);
    }
    Register(105);
    {
        // One box fewer expected than the row holds: the row is unreadable.
        Sheet s(t);
        // The template points at this element, so the edit takes effect without rebuilding the
        // sheet.
        s.counts[0] -= 1;
        const std::vector<int> v = readAll(s, &rc);
        ASSERT_EQ(rc, 0);
        for (int k = 0; k < s.counts[0]; ++k) EXPECT_EQ(v[size_t(k)], -1);
        // The result is one value shorter than the truth, so the rest is compared from different
        // starts. For a row of 16, the count drops to 15, and v[15] is the first box of the next
        // row, which is truth[16].
        EXPECT_EQ(std::vector<int>(v.begin() + s.counts[0], v.end()),
                  std::vector<int>(truth.begin() + s.counts[0] + 1, truth.end()));
    }
    {
        Sheet s(t);
        // With both edges included the region is right - left + 1 pixels wide, so this asks for
        // one box more than that. A region from 100 to 199 has 100 pixels and is asked for 101.
        s.counts[1] = s.regions[1].right - s.regions[1].left + 2;  // more boxes than pixels across
        EXPECT_EQ(codeOf(s), -32765);
        // A count that fits again, so the next refusal comes from the region count.
        s.counts[1] = 3;
        s.regionsT.regionCount = -1;
        EXPECT_EQ(codeOf(s), -32765);
        s.regionsT.regionCount = 2;
        s.regionsT.boxCounts = nullptr;
        EXPECT_EQ(codeOf(s), -32765);
        // No regions is a valid request even with null counts: it succeeds and gives no array.
        // With a count of 2, the same null was refused.
        s.regionsT.regionCount = 0;
        MarkResults r;
        int32_t side = -1;
        EXPECT_EQ(Slot24()(page.get(), &s.param, &side, &r.a), 0);
        EXPECT_EQ(r.a, nullptr);
        s.param.templateA = s.param.templateB = nullptr;
        EXPECT_EQ(codeOf(s), -32765);
        IL_CUST_MARK_RESULT *taken = reinterpret_cast<IL_CUST_MARK_RESULT *>(&s);
        EXPECT_EQ(Slot24()(page.get(), &s.param, &side, &taken), -32765);
        EXPECT_EQ(Slot24()(page.get(), nullptr, &side, &r.a), -32765);
    }
}
