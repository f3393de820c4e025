// Cascade object detection: hand-written small cascades whose drawn pattern is
// found where it was drawn, the record and search-range refusals, the loader's
// range checks on damaged cascade files, and the staged face cascade on a portrait.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "il_test_util.h"

namespace {

// One stage, one stump over `rects` (each "x y w h weight"), 12 x 12 window:
// positive when value / N exceeds 0.8.
std::string Cascade(const std::vector<std::string> &rects, bool tilted, int stage_num = 1,
                    const std::string &nodes = "0 -1 0 0.8", const std::string &leaves = "-1 1", int window = 12) {
    // Turns a list into numbered attributes: "0 -1 0 0.8" becomes v0="0" v1="-1" v2="0" v3="0.8".
    // The last value has no space after it, so its end is set to the end of the text. Values must
    // be parted by single spaces, as a double one would produce an empty attribute.
    auto attrs = [](const std::string &list) {
        std::string out;
        size_t i = 0, pos = 0;
        while (pos < list.size()) {
            size_t end = list.find(' ', pos);
            if (end == std::string::npos) end = list.size();
            out += " v" + std::to_string(i++) + "=\"" + list.substr(pos, end - pos) + "\"";
            pos = end + 1;
        }
        return out;
    };
    std::string s = "<?xml version=\"1.0\"?>\n<opencv_storage><cascade type_id=\"opencv-cascade-classifier\">"
                    "<stageType>BOOST</stageType><featureType>HAAR</featureType>";
    s += "<height>" + std::to_string(window) + "</height><width>" + std::to_string(window) + "</width>";
    // The stage count is written as given while exactly one stage follows, which lets a caller
    // produce a file that contradicts itself.
    s += "<stageNum>" + std::to_string(stage_num) + "</stageNum><stages><_><stageThreshold>0</stageThreshold>"
         "<weakClassifiers><_><internalNodes" + attrs(nodes) + "/><leafValues" + attrs(leaves) +
         "/></_></weakClassifiers></_></stages><features><_><rects>";
    for (const std::string &r : rects) s += "<_" + attrs(r) + "/>";
    s += "</rects>";
    if (tilted) s += "<tilted/>";
    s += "</_></features></cascade></opencv_storage>\n";
    return s;
}

// Dark over bright: the lower half minus the whole window.
const std::vector<std::string> kEdge = {"0 0 12 12 -1", "0 6 12 6 2"};
// Bright above-right of the window's "\" diagonal, dark below-left (45-degree halves of its diamond).
const std::vector<std::string> kDiagonal = {"6 0 6 3 1", "3 3 6 3 -1"};

std::string Write(const TempDir &dir, const std::string &name, const std::string &text) {
    // The temporary stream is closed at the end of its statement, so the file is complete when the
    // path is returned. A file of the same name is replaced.
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
}

ImagePtr Gray(uint32_t w, uint32_t h, uint8_t v, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 200, 200, flags, 0));
    // Fills the w pixels of each row and leaves the padding as it was created.
    for (uint32_t y = 0; y < h; ++y) std::fill_n(IL_Row(img.get(), y), w, v);
    return img;
}

// A 24 x 24 block at (bx, by): its top half dark and lower half bright, or
// bright above its "\" diagonal and dark below (mirrored: the other way).
enum class Pattern { Edge, Diagonal, DiagonalMirrored };
void Draw(IL_IMAGE img, Pattern p, int bx, int by) {
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // Edge turns bright at row 12 of the block. For the diagonal, pixels on the line x ==
            // y count as dark, and mirroring flips them along with the rest. Nothing is clipped,
            // so the 24 x 24 block must lie inside the image.
            bool bright = p == Pattern::Edge ? y >= 12 : x > y;
            if (p == Pattern::DiagonalMirrored) bright = !bright;
            IL_Row(img, uint32_t(by + y))[bx + x] = bright ? 220 : 30;
        }
}

IL_OBJDETECT_PARAM Request(const std::string &path, int neighbours = 2) {
    // Zeroing the record leaves the size limits at 0, which sets no limit of the caller's own, and
    // the result pointer at null, which the detector insists on.
    IL_OBJDETECT_PARAM p{};
    p.uiSize = 48;
    // Borrows the buffer of path, so the string must outlive the request; a temporary would leave
    // a dangling pointer once its statement ends.
    p.pszCascadeFile = path.c_str();
    p.fScaleFactor = 1.2f;
    p.iMinNeighbors = neighbours;
    return p;
}

struct Found {
    int rc;
    std::vector<IL_RECT> rects;
};

// Takes the record by value, so the pointer and count written by the detector do not leak into the
// caller's copy. The rectangles are copied before the array is released with free, and a null
// array gives an empty list.
Found Detect(IL_IMAGE img, IL_OBJDETECT_PARAM p) {
    Found f;
    f.rc = IL_DetectObjects(img, &p);
    if (p.pRects) f.rects.assign(p.pRects, p.pRects + p.iCount);
    std::free(p.pRects);
    return f;
}

class ObjectDetect : public ::testing::Test {
protected:
    // Has to stay declared before the two paths: members are initialised in the order of
    // declaration, and both files are written into this directory.
    TempDir dir_;
    // Over an even area the two rectangles cancel: 144 pixels x -1 plus 72 pixels x 2 is 0. A
    // bright lower half raises the value towards the threshold and a dark one lowers it.
    std::string edge_ = Write(dir_, "edge.xml", Cascade(kEdge, false));
    std::string diagonal_ = Write(dir_, "diagonal.xml", Cascade(kDiagonal, true, 1, "0 -1 0 0.4"));
};

TEST_F(ObjectDetect, DrawnPatternFoundWhereItWasDrawn) {
    struct Case {
        const char *name;
        Pattern pattern;
        bool tilted;
        bool found;
    } cases[] = {
        {"upright edge", Pattern::Edge, false, true},
        {"tilted diagonal", Pattern::Diagonal, true, true},
        {"tilted diagonal, mirrored pattern", Pattern::DiagonalMirrored, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr img = Gray(120, 100, 128);
        // The 24 x 24 block starts at (50, 40), so its centre is (62, 52), the point used in the
        // checks below.
        Draw(img.get(), c.pattern, 50, 40);
        const Found f = Detect(img.get(), Request(c.tilted ? diagonal_ : edge_));
        ASSERT_EQ(f.rc, 0);
        if (!c.found) {
            // The reversed diagonal through the block is no hit (its corners on the background may be).
            for (const IL_RECT &r : f.rects)
                EXPECT_FALSE(std::abs((r.left + r.right) / 2 - 62) < 6 && std::abs((r.top + r.bottom) / 2 - 52) < 6);
            continue;
        }
        // Overlapping hits are merged into one rectangle because the request asks for neighbours.
        // ASSERT guards the access to the first element that follows.
        ASSERT_EQ(f.rects.size(), 1u);
        const IL_RECT r = f.rects[0];
        EXPECT_NEAR((r.left + r.right) / 2.0, 62, 3);
        EXPECT_NEAR((r.top + r.bottom) / 2.0, 52, 3);
        EXPECT_GE(r.right - r.left, 12);
        // The search window grows from 12 in steps of 1.2 (14.4, 17.3, 20.7, 24.9, 29.9), so 30
        // allows sizes slightly above the drawn 24.
        EXPECT_LE(r.right - r.left, 30);
    }
}

TEST_F(ObjectDetect, ColourAndBottomUpImagesAnswerAsGray) {
    ImagePtr gray = Gray(120, 100, 128);
    Draw(gray.get(), Pattern::Edge, 50, 40);
    ImagePtr up = Gray(120, 100, 128, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    Draw(up.get(), Pattern::Edge, 50, 40);
    ImagePtr rgb(IL_CreateImage(IL_TYPE_RGB24, nullptr, 120, 0, 100, 200, 200, IL_FLAG_PAD4, 0));
    // Writes the gray value into all three channels, so a conversion to gray gives it back and the
    // same hit is expected.
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 120; ++x) std::fill_n(IL_Row(rgb.get(), y) + 3 * x, 3, IL_Row(gray.get(), y)[x]);
    const Found want = Detect(gray.get(), Request(edge_));
    // The answer for the plain gray image is the reference for the other two, so it must hold
    // exactly one rectangle before it is indexed.
    ASSERT_EQ(want.rects.size(), 1u);
    for (IL_IMAGE img : {up.get(), rgb.get()}) {
        const Found f = Detect(img, Request(edge_));
        ASSERT_EQ(f.rc, 0);
        ASSERT_EQ(f.rects.size(), 1u);
        EXPECT_EQ(f.rects[0].left, want.rects[0].left);
        EXPECT_EQ(f.rects[0].top, want.rects[0].top);
    }
}

TEST_F(ObjectDetect, SearchRangeAndRecord) {
    ImagePtr img = Gray(120, 100, 128);
    Draw(img.get(), Pattern::Edge, 50, 40);
    // One pixel narrower than the 12-pixel window, so not even the smallest scale fits.
    ImagePtr small = Gray(11, 40, 128);
    // Without contrast there is nothing to find, and finding nothing is a success: code 0 with no
    // rectangles.
    ImagePtr uniform = Gray(120, 100, 90);
    struct Case {
        const char *name;
        IL_IMAGE image;
        // A plain function pointer, so the lambdas in the table cannot capture anything; paths set
        // by them are literals that outlive the call.
        void (*change)(IL_OBJDETECT_PARAM &);
        int rc;
        int count;  // -1: more than one (raw hits)
    } cases[] = {
        {"defaults", img.get(), [](IL_OBJDETECT_PARAM &) {}, 0, 1},
        {"scale factor 1.0", img.get(), [](IL_OBJDETECT_PARAM &p) { p.fScaleFactor = 1.0f; }, -32765, 0},
        {"maximum 0 x 0 is the image", img.get(), [](IL_OBJDETECT_PARAM &p) { p.szMax[0] = p.szMax[1] = 0; }, 0, 1},
        {"maximum 0 in one side", img.get(), [](IL_OBJDETECT_PARAM &p) { p.szMax[1] = 60; }, -32765, 0},
        {"maximum below the window", img.get(), [](IL_OBJDETECT_PARAM &p) { p.szMax[0] = p.szMax[1] = 11; }, -32765,
         0},
        {"minimum above the image", img.get(), [](IL_OBJDETECT_PARAM &p) { p.szMin[0] = p.szMin[1] = 200; }, -32765,
         0},
        {"negative minimum", img.get(), [](IL_OBJDETECT_PARAM &p) { p.szMin[0] = -1; }, -32765, 0},
        {"negative maximum", img.get(), [](IL_OBJDETECT_PARAM &p) { p.szMax[1] = -5; }, -32765, 0},
        {"image narrower than the window", small.get(), [](IL_OBJDETECT_PARAM &) {}, -32765, 0},
        {"neighbours 0: raw hits", img.get(), [](IL_OBJDETECT_PARAM &p) { p.iMinNeighbors = 0; }, 0, -1},
        {"negative neighbours", img.get(), [](IL_OBJDETECT_PARAM &p) { p.iMinNeighbors = -1; }, -32765, 0},
        {"uniform image", uniform.get(), [](IL_OBJDETECT_PARAM &) {}, 0, 0},
        {"size 47", img.get(), [](IL_OBJDETECT_PARAM &p) { p.uiSize = 47; }, -32765, 0},
        {"empty path", img.get(), [](IL_OBJDETECT_PARAM &p) { p.pszCascadeFile = ""; }, -32765, 0},
        {"no path", img.get(), [](IL_OBJDETECT_PARAM &p) { p.pszCascadeFile = nullptr; }, -32765, 0},
        {"missing file", img.get(), [](IL_OBJDETECT_PARAM &p) { p.pszCascadeFile = "/nonexistent/face.xml"; },
         -32765, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh request, so a bad value does not carry over into the next.
        IL_OBJDETECT_PARAM p = Request(edge_);
        c.change(p);
        const Found f = Detect(c.image, p);
        EXPECT_EQ(f.rc, c.rc);
        if (c.count >= 0) {
            EXPECT_EQ(int(f.rects.size()), c.count);
        }
        if (c.count < 0) {
            EXPECT_GT(f.rects.size(), 3u);
            for (const IL_RECT &r : f.rects) {
                // Ungrouped: every hit is a scaled window around the drawn edge.
                EXPECT_GE(r.right - r.left, 12);
                // The drawn edge lies at row 40 + 12 = 52, where dark meets bright, and each raw
                // hit has to straddle it.
                EXPECT_LE(r.top, 52);
                EXPECT_GE(r.bottom, 52);
            }
        }
    }
    IL_RECT keep{};
    IL_OBJDETECT_PARAM p = Request(edge_);
    // A request whose result pointer is already set is refused, since filling it would lose the
    // array it points to.
    p.pRects = &keep;
    EXPECT_EQ(IL_DetectObjects(img.get(), &p), -32765);
    EXPECT_EQ(IL_DetectObjects(nullptr, &p), -32765);
    EXPECT_EQ(IL_DetectObjects(img.get(), nullptr), -32765);
}

// Damaged and hostile cascade files: each is refused at load, none is read outside its arrays.
TEST_F(ObjectDetect, DamagedCascadesRefused) {
    const std::string upright = "0 0 12 12 -1";
    // Nodes are read as left, right, feature, threshold; a positive branch names a node, and zero
    // or a negative one names a leaf, so -2 asks for leaf 2 of two. A tilted rectangle spans x - h
    // to x + w and goes down to y + w + h: "2 0 6 3" reaches -1, "8 0 6 3" reaches 14, and "6 3 6
    // 6" reaches row 15 of 12. In a window of 260, 260 x 260 x 255 x 255 is 4,395,690,000, above
    // the 32-bit limit.
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"fewer stages than stageNum", Cascade(kEdge, false, 2)},
        {"more stages than stageNum", [] {
             std::string s = Cascade(kEdge, false);
             const size_t at = s.find("</stages>");
             // Steps over the 8 characters of the opening tag, so the stage alone is doubled while
             // the stage count still says 1.
             const size_t from = s.find("<stages>") + 8;
             return s.insert(at, s.substr(from, at - from));
         }()},
        {"node values not a multiple of 4", Cascade(kEdge, false, 1, "0 -1 0")},
        {"leaf count not nodes + 1", Cascade(kEdge, false, 1, "0 -1 0 0.8", "-1 1 1")},
        {"leaf that does not exist", Cascade(kEdge, false, 1, "0 -2 0 0.8")},
        {"node pointing to itself", Cascade(kEdge, false, 1, "1 -1 0 0.8 1 -2 0 0.5", "-1 1 0")},
        {"node pointing back", Cascade(kEdge, false, 1, "1 2 0 0.8 2 -1 0 0.5 1 -2 0 0.3", "-1 1 0 0")},
        {"node past the last", Cascade(kEdge, false, 1, "0 2 0 0.8", "-1 1")},
        {"feature index past the features", Cascade(kEdge, false, 1, "0 -1 1 0.8")},
        {"negative feature index", Cascade(kEdge, false, 1, "0 -1 -1 0.8")},
        {"rectangle past the window", Cascade({"0 0 13 12 -1"}, false)},
        {"rectangle of width 0", Cascade({"0 0 0 12 -1"}, false)},
        {"negative rectangle origin", Cascade({"-1 0 6 6 1"}, false)},
        {"tilted reach left of the window", Cascade({"2 0 6 3 1"}, true)},
        {"tilted reach past the right side", Cascade({"8 0 6 3 1"}, true)},
        {"tilted reach past the bottom", Cascade({"6 3 6 6 1"}, true)},
        {"rectangle of four values", Cascade({"0 0 12 12"}, false)},
        {"not a number", Cascade({"0 0 12 x -1"}, false)},
        {"window whose squared sums overflow", Cascade({upright}, false, 1, "0 -1 0 0.8", "-1 1", 260)},
        {"window too small to normalise", Cascade({"0 0 2 2 1"}, false, 1, "0 -1 0 0.8", "-1 1", 2)},
        {"no features", [] {
             std::string s = Cascade(kEdge, false);
             // Puts back the opening tag alone, leaving a well-formed but empty feature list that
             // the node's index 0 cannot refer to.
             return s.replace(s.find("<features>"), s.find("</features>") - s.find("<features>"), "<features>");
         }()},
        {"foreign child among the stages", [] {
             std::string s = Cascade(kEdge, false);
             return s.insert(s.find("</stages>"), "<stage/>");
         }()},
        {"other feature type", [] {
             std::string s = Cascade(kEdge, false);
             return s.replace(s.find("HAAR"), 4, "LBP");
         }()},
        {"truncated", Cascade(kEdge, false).substr(0, 300)},
    };
    // Larger than the 260-pixel window among the cases, so no refusal can be put down to an image
    // that is too small.
    ImagePtr img = Gray(300, 300, 128);
    Draw(img.get(), Pattern::Edge, 50, 40);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(dir_, "bad.xml", c.text);
        EXPECT_EQ(Detect(img.get(), Request(path)).rc, -32765);
    }
    // The two-node tree that is well formed loads and runs.
    const std::string path = Write(dir_, "tree.xml", Cascade(kEdge, false, 1, "1 -1 0 0.8 -2 -1 0 0.5", "1 -1 -1"));
    EXPECT_EQ(Detect(img.get(), Request(path)).rc, 0);
}

// The staged face cascade on the public-domain portrait, pasted on a card-coloured page.
TEST(FaceCascade, FindsThePortrait) {
    const std::string face = std::string(QVX_STAGE_DIR) + "/scansdk/resource/face.xml";
    const char *portrait = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
    IL_IMAGE raw = nullptr;
    int format = -1;
    ASSERT_EQ(IL_ReadImage(&raw, portrait, &format, 1, 0, 0, nullptr, nullptr), 0);
    ImagePtr photo(raw);
    // A fixed size of 256 x 300 keeps the pixel limits below independent of the size of the
    // installed picture.
    ImagePtr small(IL_Resize(photo.get(), 256, 300, 0, nullptr, nullptr));
    ASSERT_TRUE(small);
    IL_OBJDETECT_PARAM p{};
    p.uiSize = 48;
    p.pszCascadeFile = face.c_str();
    p.fScaleFactor = 1.2f;
    p.iMinNeighbors = 5;
    // Windows under 60 pixels are skipped, which cuts off small chance hits; the maximum stays 0 x
    // 0 and so means the whole image.
    p.szMin[0] = p.szMin[1] = 60;
    const Found f = Detect(small.get(), p);
    ASSERT_EQ(f.rc, 0);
    ASSERT_EQ(f.rects.size(), 1u);
    // The face sits in the upper middle of the portrait.
    const IL_RECT r = f.rects[0];
    // The limits are loose, since the exact rectangle depends on the scales tried and on how hits
    // are grouped: between columns 40 and 220, starting above row 120 and wider than 80.
    EXPECT_GT(r.left, 40);
    EXPECT_LT(r.right, 220);
    EXPECT_LT(r.top, 120);
    EXPECT_GT(r.right - r.left, 80);
}

TEST(DetectLargestRegion, NothingFoundNearTheReference) {
    TempDir dir;
    const std::string path = Write(dir, "edge.xml", Cascade(kEdge, false));
    ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, 160, 0, 160, 200, 200, IL_FLAG_PAD4, 0));
    // Rows step through 128 to 134 and start over every seven rows, with equal channels, so the
    // page has a faint texture but no clear object.
    for (uint32_t y = 0; y < 160; ++y) std::fill_n(IL_Row(img.get(), y), 3 * 160, uint8_t(128 + (y % 7)));
    IL_REGION_PARAM region = {{40, 40, 100, 100}, 0, 2, 5, 2, 0};
    IL_OBJDETECT_PARAM d = Request(path);
    IL_RECT r{};
    EXPECT_EQ(IL_DetectLargestRegion(img.get(), &region, &d, &r), -8);
    // When nothing is found the record holds no result array, so the caller has nothing to free.
    EXPECT_EQ(d.pRects, nullptr);
}

}  // namespace
