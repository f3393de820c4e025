// Every processing entry on every colour type and on degenerate pages (1 x 1,
// one colour, all backing): a documented result code and no output on
// failure, never a crash or a leak.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "test_proc_util.h"

namespace {

// The bare 1 is accepted beside the named codes; any other return value fails the test.
const std::set<int> kCodes = {IL_OK, IL_ERR_FAIL, IL_ERR_UNSUPPORTED, IL_ERR_NOT_FOUND, IL_ERR_PARAM, IL_ERR_MEMORY, 1};

// The fill is a gray level given to FillGray, and the name appears only in failure messages.
struct Shape {
    uint32_t w, h;
    uint8_t fill;
    const char *name;
};

using CodeCall = std::function<int(IL_IMAGE, IL_IMAGE *)>;
using ImageCall = std::function<IL_IMAGE(IL_IMAGE)>;

}  // namespace

TEST(ProcRobust, EveryEntryOnEveryTypeAndDegeneratePage) {
    // The parameter records are static so that the lambdas below can use them without capturing
    // anything. Read as rows of five, the listed entries of `element` form a 3 x 3 block of ones
    // in the top left corner, and the entries not listed are zero.
    static IL_KERNEL sharpen, element = {0, 0, {1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1}};
    IL_InitSharpenKernel(&sharpen, 4);
    static const IL_LEVEL_PARAM level = {10, -20, 30, 15};
    // The first field carries the size of the record itself.
    static const IL_SPECK_PARAM speck = {sizeof(IL_SPECK_PARAM), 3, 3, 5};
    static const IL_UNSHARP_PARAM unsharp = {0.4, 1, 0};
    // This record cannot be const because its limits are filled in below.
    static IL_AUTOCROP_PARAM crop{};
    // A high limit of 30 in all three channels is what makes the pages differ: a page filled with
    // 5 lies below it and is all backing, while one filled with 200 lies above it.
    for (int k = 0; k < 3; ++k) crop.range.high[k] = 30;
    crop.nMinSize = 5;
    // Each lambda fixes the settings of one entry and reduces it to input and output slot, so a
    // single loop can drive them all. A new entry needs only one more line here.
    const std::vector<std::pair<const char *, CodeCall>> code_calls = {
        {"Sharpen", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ApplySharpen(i, o, 5, 0, nullptr, nullptr); }},
        {"Smooth", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ApplySmooth(i, o, 7, 0, nullptr, nullptr); }},
        {"Filter", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ApplyFilter(i, o, 3); }},
        {"Unsharp", [](IL_IMAGE i, IL_IMAGE *o) { return IL_UnsharpMask(i, o, &unsharp); }},
        {"Min", [](IL_IMAGE i, IL_IMAGE *o) { return IL_MinFilter(i, o, 2, 0, nullptr, nullptr); }},
        {"Max", [](IL_IMAGE i, IL_IMAGE *o) { return IL_MaxFilter(i, o, 1, 0, nullptr, nullptr); }},
        {"Thicken", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ThickenBinary(i, o, &element); }},
        {"Sobel", [](IL_IMAGE i, IL_IMAGE *o) { return IL_SobelEdges(i, o, 1); }},
        {"Denoise", [](IL_IMAGE i, IL_IMAGE *o) { return IL_Denoise(i, o, 3, 3, 5); }},
        {"Specks", [](IL_IMAGE i, IL_IMAGE *o) { return IL_RemoveSmallSpecks(i, o, &speck); }},
        {"Chroma", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ChromaSubsamplingDeviation(i, o, 0, 0, 0, 0, 0); }},
        {"Sigma", [](IL_IMAGE i, IL_IMAGE *o) { return IL_SigmaFilter(i, o, 0, 0, 0, 0, 0, nullptr); }},
        {"Crop0", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoCropEx(i, o, 0, &crop, nullptr); }},
        {"Crop1", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoCropEx(i, o, 1, &crop, nullptr); }},
        {"Crop2", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoCropEx(i, o, 2, &crop, nullptr); }},
        {"Deskew", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoDeskewEx(i, o, nullptr, nullptr); }},
        {"AutoLevel0", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevel(i, o, 0, 0.01); }},
        {"AutoLevel2", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevel(i, o, 2, 0); }},
        {"AutoGamma", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoGamma(i, o, 128); }},
        {"GammaCurve",
         [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoGammaCurve(i, o, IL_GAMMACURVE_PARAM{0.8f, 0, 0.5f, 1, 0.1f, 0}); }},
    };
    // These entries return the image itself, with null as their only sign of failure, so they have
    // no code to check. The rotations cover small general angles and one right angle.
    const std::vector<std::pair<const char *, ImageCall>> image_calls = {
        {"Rotate", [](IL_IMAGE i) { return IL_Rotate(i, 0, 0, nullptr, nullptr, 7.5); }},
        {"RotateAlt", [](IL_IMAGE i) { return IL_RotateAlt(i, 0, 0, nullptr, nullptr, 270); }},
        {"Rotate_2", [](IL_IMAGE i) { return IL_Rotate_2(i, 0, 0, nullptr, nullptr, -2.5); }},
        {"Kernel", [](IL_IMAGE i) { return IL_ApplyFilterKernel(i, &sharpen, 0, nullptr, nullptr); }},
        {"Brightness", [](IL_IMAGE i) { return IL_ApplyBrightness(i, &level, 0, nullptr, nullptr); }},
        {"Contrast", [](IL_IMAGE i) { return IL_ApplyContrast(i, &level, 0, nullptr, nullptr); }},
    };
    const Shape shapes[] = {{1, 1, 0, "1x1"}, {33, 21, 200, "one colour"}, {40, 30, 5, "all backing"}};
    // Each of the nine type numbers is crossed with each shape, and one input image serves all
    // calls of that pair.
    for (int type = 0; type <= 8; ++type) {
        for (const Shape &sh : shapes) {
            ImagePtr img = NewImg(type, sh.w, sh.h, 200);
            ASSERT_TRUE(img) << type;
            FillGray(img.get(), sh.fill);
            // The first row is copied before any call and compared after the last one, so a call
            // that wrote to it is caught, though the message does not say which one.
            const auto before = PictureRow(img.get(), 0);
            for (const auto &[name, call] : code_calls) {
                // The slot starts as null for every call, which is what gives the check after a
                // failure its meaning.
                IL_IMAGE out = nullptr;
                const int rc = call(img.get(), &out);
                EXPECT_TRUE(kCodes.count(rc)) << name << " type " << type << " " << sh.name << " gave " << rc;
                if (rc != 0) {
                    EXPECT_EQ(out, nullptr) << name << " type " << type << " " << sh.name;
                }
                // A successful result belongs to the caller, so it must be released here or the
                // run would leak one image per call.
                IL_FreeImage(out);
            }
            for (const auto &[name, call] : image_calls) {
                // Null is an accepted answer, since not every operation supports every type. An
                // image that does come back must have the type of its input.
                ImagePtr out(call(img.get()));
                if (out) {
                    EXPECT_EQ(int(out->block->type), type) << name << " type " << type << " " << sh.name;
                }
            }
            int32_t n = -1;
            // All three detail outputs are left out and only the count is asked for; this must
            // succeed on every type.
            EXPECT_EQ(IL_LabelConnectedComponents(img.get(), nullptr, nullptr, nullptr, &n), 0);
            uint32_t sharp = 0;
            const int rc = IL_MeasureSharpness(img.get(), &sharp);
            // Sharpness may be refused on some of these pages, but only as a parameter error.
            EXPECT_TRUE(rc == 0 || rc == IL_ERR_PARAM);
            EXPECT_EQ(PictureRow(img.get(), 0), before) << "input changed, type " << type << " " << sh.name;
        }
    }
}

// Entries that return a code must answer IL_ERR_PARAM, and entries that return an image must
// answer null.
TEST(ProcRobust, NullImagesAreRefused) {
    IL_IMAGE out = nullptr;
    IL_AUTOCROP_PARAM crop{};
    EXPECT_EQ(IL_ApplySharpen(nullptr, &out, 3, 0, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_MinFilter(nullptr, &out, 1, 0, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_Denoise(nullptr, &out, 3, 3, 5), IL_ERR_PARAM);
    EXPECT_EQ(IL_SigmaFilter(nullptr, &out, 0, 0, 0, 0, 0, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoCropEx(nullptr, &out, 0, &crop, nullptr), IL_ERR_PARAM);
    // Image and settings are both null here, so the order in which they are checked must not
    // matter.
    EXPECT_EQ(IL_AutoCropEx(nullptr, &out, 0, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoCrop(nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoLevel(nullptr, &out, 0, 0), IL_ERR_PARAM);
    EXPECT_EQ(IL_ApplyFilterKernel(nullptr, IL_KERNEL_NUMBER(1), 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(IL_Rotate_2(nullptr, 0, 0, nullptr, nullptr, 3), nullptr);
    EXPECT_EQ(IL_ApplyContrast(nullptr, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(IL_EstimateEdgeSkewAngle(nullptr, nullptr, 0, 15), IL_ERR_PARAM);
    // The calls share one slot, so a single check at the end shows that no refused call stored
    // anything in it.
    EXPECT_EQ(out, nullptr);
}
