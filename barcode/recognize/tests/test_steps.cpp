// The pipeline's steps through the factory and the recognizer: the main
// image, the variants, the multi-gamma step, detection and decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "decode_common.h"
#include "object_factory.h"
#include "params.h"
#include "recognize_test_util.h"
#include "roi_regions.h"
#include "variant_images.h"
#include "zuvedezo.h"

using namespace BarcodeRecognizeObject;
using dtest::Image;

namespace {

// The image library registered once, so the pipeline reaches the staged dispatcher.
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new rtest::RegisteredEnvironment);

// The factory builds the holder and only mainImage is filled in, with a borrowed pointer. Callers
// keep the Image that owns it in a variable declared before the holder, so the picture outlives
// every step that reads it.
std::shared_ptr<DataHandlerProcessedImage> ImageHolder(IL_IMAGE main) {
    auto h = std::dynamic_pointer_cast<DataHandlerProcessedImage>(ObjectFactory::GenerateDataHandler("ProcessedImage"));
    h->mainImage = main;
    return h;
}

// Wraps a main image the way the page-level steps expect it: a root whose image member is a
// ProcessedImage holder. Steps on a single variant take the result of ImageHolder directly.
std::shared_ptr<DataHandlerRoot> RootOn(IL_IMAGE main) {
    auto root = rtest::NewRoot();
    root->image = ImageHolder(main);
    return root;
}

std::shared_ptr<IProcessBase> Step(const char *name) { return ObjectFactory::GenerateProcess(name, {}); }

// Compares size, type and pixel bytes, but neither resolution nor flags. Tests that care about the
// flags check them separately.
bool SameRows(IL_IMAGE a, IL_IMAGE b) {
    if (a->block->width != b->block->width || a->block->height != b->block->height || a->block->type != b->block->type)
        return false;
    // Only pixel bytes count, so whatever stands in the row padding cannot fail the comparison.
    // The type needs whole bytes per pixel: a 5 px wide image of 3-byte pixels compares 15 bytes
    // per row.
    const size_t n = size_t(IL_BitsPerPixel(int(a->block->type)) / 8) * a->block->width;
    for (uint32_t y = 0; y < a->block->height; ++y)
        if (std::memcmp(IL_Row(a, y), IL_Row(b, y), n) != 0) return false;
    return true;
}

Image Colour(uint32_t w, uint32_t h, bool bgr, bool bottomUp) {
    IL_IMAGE img = IL_CreateImageFromBuffer(nullptr, 6, nullptr, w, 0, h, 300, 300, 0, 0, 1, 0);
    // Both flags are cleared before the wanted ones are set, so the outcome does not depend on
    // what the creation call chose. Only the flags change here; the pixels are written afterwards
    // by the test.
    img->flags = (img->flags & ~uint32_t(IL_FLAG_BGR | IL_FLAG_BOTTOMUP)) | (bgr ? IL_FLAG_BGR : 0) |
                 (bottomUp ? IL_FLAG_BOTTOMUP : 0);
    return Image(img);
}

const char *const kFullImage =
    R"([{"ProcessName":"BarcodeCodec","Parameter":{"CodecStrategy":["Zxing"]},)"
    R"("SubProcess":[{"ProcessName":"DecodeFullImage"}]}])";

}  // namespace

TEST(MainImageSteps, BottomUpGrayPageIsBottomUpAgainAfterRecognize) {
    Image page = rtest::Symbol({"-b", "58", "-d", "UPSIDE", "--scale=4"});
    ASSERT_TRUE(page);
    // The flip has to come before the copy below, because that copy is the reference for the
    // bottom-up storage.
    IL_FlipInPlace(page.get(), 0, 1);  // same picture, rows stored bottom-up
    ASSERT_TRUE(page->flags & IL_FLAG_BOTTOMUP);
    Image before(IL_CopyRect(page.get(), nullptr, 0, nullptr, nullptr));
    BarcodeRecognizer rec;
    ASSERT_EQ(rec.LoadConfiguration(rtest::Document(kFullImage)), 0);
    // Recognize takes the address of a handle. A local copy is passed so that page keeps its own
    // handle and still frees the right image, whatever happens to img.
    IL_IMAGE img = page.get();
    EXPECT_EQ(rec.Recognize(&img), 0);
    EXPECT_TRUE(page->flags & IL_FLAG_BOTTOMUP);
    // Compares the stored bytes, padding included, and not rows fetched through IL_Row. A page
    // left top-down would show the same picture but fail here, since its rows would lie in the
    // other order.
    EXPECT_EQ(std::memcmp(page->block->rows, before->block->rows, size_t(page->block->stride) * page->block->height), 0);
    IL_BARCODE_RESULT *res = nullptr;
    ASSERT_EQ(rec.GetResult(&res), 0);
    // The count is asserted before ppEntries[0] is read, so a failed decode ends the test instead
    // of indexing an empty list. The text has to be compared before the result is freed.
    ASSERT_EQ(res->uiBarcodeNum, 1u);
    EXPECT_STREQ(res->ppEntries[0]->pszText, "UPSIDE");
    IL_BarcodeResultFree(&res);
}

TEST(MainImageSteps, StandardizeAndResize) {
    // A 1-bit page becomes an owned gray copy; the caller's image stays.
    Image bits = dtest::Page(0, 40, 30, 300, 0xFF);
    auto root = RootOn(bits.get());
    Step("StandardizeMainImg")->Run(root);
    EXPECT_EQ(root->GetStatus(), 0);
    // The converted picture is a new image, so the holder must be marked as its owner; bits still
    // belongs to the test and is used again further down.
    EXPECT_TRUE(root->image->mainOwned);
    EXPECT_EQ(root->image->mainImage->block->type, 3u);
    // 600 dpi is halved; 300 x 600 halves the height only; 200 dpi stays.
    struct Case {
        uint32_t xres, yres, w, h;
        bool replaced;
    } cases[] = {{600, 600, 50, 40, true}, {300, 600, 100, 40, true}, {200, 200, 100, 80, false}, {300, 300, 100, 80, false}};
    for (const Case &c : cases) {
        Image page = dtest::Page(3, 100, 80, 300);
        // Every page has the same 100 x 80 pixels and only the resolution fields differ, so the
        // resolution alone decides the outcome. At 300 x 600 the width stays 100 and the height
        // becomes 40.
        page->block->xres = c.xres, page->block->yres = c.yres;
        auto r = RootOn(page.get());
        Step("ResizeMainImgByDpi")->Run(r);
        EXPECT_EQ(r->GetStatus(), 0);
        // Compares handles, not pixels: without scaling the step has to keep the caller's very
        // image, so an equal copy would also fail.
        EXPECT_EQ(r->image->mainImage != page.get(), c.replaced) << c.xres << "x" << c.yres;
        EXPECT_EQ(r->image->mainImage->block->width, c.w);
        EXPECT_EQ(r->image->mainImage->block->height, c.h);
    }
    // A record whose processed image is set is refused and left alone.
    Image other = dtest::Page(3, 10, 10, 300);
    // The same 1-bit page was converted without complaint above, so the refusal here can only come
    // from the processed image set on the next line.
    auto busy = RootOn(bits.get());
    busy->image->processedImage = other.get();
    Step("StandardizeMainImg")->Run(busy);
    EXPECT_EQ(busy->GetStatus(), -32765);
    EXPECT_EQ(busy->image->processedImage, other.get());
    // The image belongs to other. The borrowed pointer is taken back so that the holder does not
    // end its life still pointing at it.
    busy->image->processedImage = nullptr;
}

// Runs the variant steps by name and checks the contract they share: the holder passed in comes
// back, the result is a new owned image, and a holder that already has a result is refused.
TEST(VariantSteps, FrameThroughTheFactory) {
    Image gray = dtest::Page(3, 30, 30, 300, 90);
    for (const char *name : {"MaxFilter", "MinFilterThree", "Threshold128", "OtsuThresholdAndClosing",
                             "OtsuThresholdAndOpening", "WhiteChannelAndOtsu", "Lumiance", "AutoGamma",
                             "AntiShadowFromRefraction", "MultiAutoGammaPDF417"}) {
        auto h = ImageHolder(gray.get());
        auto back = Step(name)->Run(h);
        // The step returns the very holder it was given, so a caller may go on using either
        // pointer.
        EXPECT_EQ(back, h) << name;
        EXPECT_EQ(h->GetStatus(), 0) << name;
        EXPECT_TRUE(h->processedImage && h->processedOwned && h->processedImage != gray.get()) << name;
        // Again on the same holder: refused, the image kept.
        IL_IMAGE kept = h->processedImage;
        Step(name)->Run(h);
        EXPECT_EQ(h->GetStatus(), -32765) << name;
        EXPECT_EQ(h->processedImage, kept) << name;
    }
    auto h = ImageHolder(gray.get());
    // This name exists in the factory, but its image work refuses the gray page. The holder then
    // reports the error and has no processed image.
    Step("JumpPointThreshold")->Run(h);
    EXPECT_EQ(h->GetStatus(), -32765);
    EXPECT_EQ(h->processedImage, nullptr);
    // A holder of another kind gives a fresh one.
    auto wrong = Step("MaxFilter")->Run(rtest::NewRoot());
    // A root is not a ProcessedImage holder. The step answers with a new holder of the right kind
    // that carries the error, so a caller can read the status without a null check.
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->GetName(), "ProcessedImage");
    EXPECT_EQ(wrong->GetStatus(), -32765);
    // All the steps above shared one source image. Its pixel still has the initial value 90, so
    // none of them worked in place.
    EXPECT_EQ(dtest::Pixel(gray.get(), 3, 3), 90);
}

TEST(VariantSteps, MultiGammaRunsTheSecondPassOnUniformImagesOnly) {
    // Builds the reference result from the single image operations: gamma once or twice, then
    // lumiance. Each intermediate image is freed as soon as the next one exists, and the returned
    // Image owns the last.
    auto expect = [](IL_IMAGE src, int passes) {
        IL_IMAGE a = nullptr, b = nullptr, l = nullptr;
        EXPECT_EQ(VariantGammaTreatment(src, &a), 0);
        if (passes == 2) {
            EXPECT_EQ(VariantGammaTreatment(a, &b), 0);
            IL_FreeImage(a);
            a = b;
        }
        EXPECT_EQ(VariantLumiance(a, &l), 0);
        IL_FreeImage(a);
        return Image(l);
    };
    Image flat = dtest::Page(3, 200, 180, 300, 150);
    Image noisy = dtest::Page(3, 200, 180, 300, 150);
    // The fixed seed gives the same noise on every run, so the choice between one and two passes
    // cannot vary from run to run.
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < 180; ++y)
        for (uint32_t x = 0; x < 200; ++x) IL_Row(noisy.get(), y)[x] = uint8_t(rng());
    // The flat page has to take the second gamma pass and the noisy one has to skip it. Both have
    // the same size, so only their content can lead to a different number of passes.
    for (auto [img, passes] : {std::pair<IL_IMAGE, int>{flat.get(), 2}, {noisy.get(), 1}}) {
        auto h = ImageHolder(img);
        Step("MultiAutoGammaPDF417")->Run(h);
        ASSERT_EQ(h->GetStatus(), 0);
        Image want = expect(img, passes);
        // The step does not report how many passes it made. The number shows only in the pixels,
        // which is why the whole image is compared with a reference made with the expected count.
        EXPECT_TRUE(SameRows(h->processedImage, want.get())) << passes << " passes";
    }
    // A 1-bit image: no processed image, status untouched.
    Image bits = dtest::Page(0, 40, 40, 300, 0xFF);
    auto h = ImageHolder(bits.get());
    // An arbitrary value no step would set. If it is still there after the run, the step wrote no
    // status at all, not even 0 for success.
    h->SetStatus(12345);
    Step("MultiAutoGammaPDF417")->Run(h);
    EXPECT_EQ(h->GetStatus(), 12345);
    EXPECT_EQ(h->processedImage, nullptr);
}

TEST(DecodingSteps, DecoderBufferIsTopDownRgbAndTheSourceStays) {
    Image page = Colour(5, 3, true, true);  // blue first, bottom-up
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            // Each byte tells its channel and position: blue and red carry the row, green the
            // column. Pixel (4, 2) is stored as 20, 4, 202 and must appear in the buffer as 202,
            // 4, 20, so a swapped channel or a reversed row shows at once.
            uint8_t *p = IL_Row(page.get(), y) + 3 * x;
            p[0] = uint8_t(10 * y), p[1] = uint8_t(x), p[2] = uint8_t(200 + y);  // B, G, R
        }
    Image before(IL_CopyRect(page.get(), nullptr, 0, nullptr, nullptr));
    unsigned char *buf = nullptr;
    bool rgb = false, padded = false;
    ASSERT_EQ(MakeDecoderBuffer(page.get(), &buf, &rgb, &padded), 0);
    EXPECT_TRUE(rgb);
    // The buffer keeps the row stride of the source, so rows are stepped by it and not by 3 *
    // width, which would be 15 here.
    const uint32_t stride = page->block->stride;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const unsigned char *p = buf + y * stride + 3 * x;
            EXPECT_EQ(p[0], 200 + y);  // red first, picture top row first
            EXPECT_EQ(p[1], x);
            EXPECT_EQ(p[2], 10 * y);
        }
    // The buffer is allocated for the caller, who has to release it with delete[].
    delete[] buf;
    // The reordering must happen in the buffer alone. Flags and rows are both checked, since
    // flipping the page in place and forgetting to flip it back would change one or the other.
    EXPECT_EQ(page->flags, before->flags);
    EXPECT_TRUE(SameRows(page.get(), before.get()));
}

TEST(DecodingSteps, FoundSymbologiesLeaveTheFullImageStepAndDuplicatesCollapse) {
    // QR found by a first full-image step: the second one is no longer asked for it.
    Image page = rtest::Symbol({"-b", "58", "-d", "FIRST", "--scale=4"});
    BarcodeRecognizer rec;
    // Two equal full-image steps sit under one codec and two symbologies are requested. The page
    // holds only a QR code, so CODE128 is still open when the second step starts.
    const std::string doc = rtest::Document(
        R"([{"ProcessName":"BarcodeCodec","Parameter":{"CodecStrategy":["Zxing"]},)"
        R"("SubProcess":[{"ProcessName":"DecodeFullImage"},{"ProcessName":"DecodeFullImage"}]}])",
        R"(["QRCODE","CODE128"])");
    ASSERT_EQ(rec.LoadConfiguration(doc), 0);
    IL_IMAGE img = page.get();
    ASSERT_EQ(rec.Recognize(&img), 0);
    EXPECT_EQ(rec.GetResultCount(), 1u);
    // A second recognizer runs the same document because this test class gives access to the
    // process tree, where the parameters left after the run can be read.
    rtest::TestRecognizer probe;
    ASSERT_EQ(probe.LoadConfiguration(doc), 0);
    img = page.get();
    ASSERT_EQ(probe.Recognize(&img), 0);
    // Under the root the codec is the child at index 1, and its own child at index 1 is the second
    // full-image step. With at() a changed tree layout throws instead of reading out of range.
    auto codec = probe.root_->SubProcesses().at(1);
    auto second = codec->SubProcesses().at(1);
    auto types = std::dynamic_pointer_cast<ParamBarcodeTypes>(second->GetParamByName("BarcodeTypes"));
    ASSERT_TRUE(types);
    const auto groups = types->Get();
    for (const auto &g : groups) EXPECT_EQ(g.second.count(11), 0u) << "QR left for the second step";
    // CODE128 (4) was requested but not found, so it must still be in the first group. Without
    // this check an emptied type list would pass the loop above.
    EXPECT_EQ(groups.at(0).count(4), 1u);
    // Duplicates: in one holder the last of equal results stays; across holders both stay.
    auto a = rtest::Decode(page.get(), 2), b = rtest::Decode(page.get(), 2);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    auto root = rtest::NewRoot();
    auto one = rtest::AddData(*root, {a[0], b[0]}, {1, 1, 2, 2});
    // The two entries are equal in content and start with the same bounds. Moving the second one
    // makes it possible to tell which of them survives.
    one->entries[1].detail.bounds = {7, 7, 8, 8};
    auto other = rtest::AddData(*root, {a[0]}, {0, 0, 1, 1});
    RemoveDuplicateEntries(*one);
    RemoveDuplicateEntries(*other);
    ASSERT_EQ(one->entries.size(), 1u);
    // A left edge of 7 marks the later entry; the earlier one had 1.
    EXPECT_EQ(one->entries[0].detail.bounds.left, 7);
    EXPECT_EQ(other->entries.size(), 1u);
}

TEST(RoiDecoding, RegionGeometry) {
    // 5 px over the right edge: shrunk by 5 px on both sides.
    LocationDetail d = MakeRegionDetail({90, 10, 105, 30}, 0, 100, 100);
    // The box reaches to 105 on a page 100 wide, so 5 px are taken off each side: 90 + 5 = 95 and
    // 105 - 5 = 100. The bounds are then 5 wide, while width keeps the 15 of the box as given.
    EXPECT_EQ(d.bounds.left, 95);
    EXPECT_EQ(d.bounds.right, 100);
    EXPECT_EQ(d.width, 15);
    EXPECT_EQ(d.height, 20);
    // A quarter turn swaps width and height; half a turn keeps them.
    LocationDetail q = MakeRegionDetail({20, 20, 60, 30}, M_PI / 2, 100, 100);
    // The box is 40 x 10 before the turn, so a quarter turn gives 10 x 40.
    EXPECT_EQ(q.width, 10);
    EXPECT_EQ(q.height, 40);
    LocationDetail h = MakeRegionDetail({20, 20, 60, 30}, M_PI, 100, 100);
    EXPECT_EQ(h.width, 40);
    EXPECT_EQ(h.height, 10);
}

TEST(RoiDecoding, DetectedRegionsDecodedOnceAcrossStrategies) {
    // A QR code placed on a larger page, found by the learned detector.
    Image sym = dtest::Zint({"-b", "58", "-d", "REGION-QR", "--scale=4"});
    ASSERT_TRUE(sym);
    Image page = dtest::Page(3, 900, 700, 300);
    // The symbol's top left corner goes to (500, 300); the bounds checks at the end use the same
    // numbers.
    dtest::Paste(page.get(), sym.get(), 500, 300);
    const std::string doc = rtest::Document(
        R"([{"ProcessName":"BarcodeDetect","Parameter":{"DetectMethod":"MachineLearning"}},)"
        R"({"ProcessName":"BarcodeCodec","Parameter":{"CodecStrategy":["Zbar","Zxing"]},"SubProcess":[)"
        R"({"ProcessName":"DecodeROI","Parameter":{"GetROIRule":{"MatchLocType":["QRCode"]}}}]}])",
        R"(["QRCODE"])");
    rtest::TestRecognizer rec;
    ASSERT_EQ(rec.LoadConfiguration(doc), 0);
    IL_IMAGE img = page.get();
    ASSERT_EQ(rec.Recognize(&img), 0);
    auto root = std::dynamic_pointer_cast<DataHandlerRoot>(rec.rootHolder_);
    ASSERT_TRUE(root);
    size_t regions = 0, decoded = 0;
    // Each entry of barcodeData is one detected region with its own list of results. The detector
    // may report regions without a readable code, so those are counted but not treated as
    // failures.
    for (const auto &d : root->barcodeData->entries) {
        ++regions;
        if (d->entries.empty()) continue;
        ++decoded;
        EXPECT_EQ(d->entries.size(), 1u) << "read by the first strategy only";
        const IL_RECT r = d->entries[0].detail.bounds;
        // The four checks together ask only that the result's box touches the pasted symbol, not
        // that it fits it, which leaves room for the detector's inaccuracy.
        EXPECT_GE(r.right, 500);
        EXPECT_LE(r.left, 500 + int(sym->block->width));
        EXPECT_GE(r.bottom, 300);
        EXPECT_LE(r.top, 300 + int(sym->block->height));
    }
    EXPECT_GE(regions, 1u);
    EXPECT_EQ(decoded, 1u);
}

namespace {

// A reader whose answers a test sets; it counts the decodes it is asked for.
class ScriptedReader : public ZEQBarcode::CZEQBarcodeBase, public ZEQBarcode::IZEQBarcode_Reader {
public:
    // The first two are the return values of AssignImage and Decode. The counter grows in Decode
    // alone, and a test may reset it between calls.
    int assignAnswer = 0, decodeAnswer = 0, decodes = 0;
    std::vector<rtest::Result> results;
    int AssignImage(const unsigned char *, int, int, bool, bool) override { return assignAnswer; }
    bool HasImage() override { return true; }
    int SetROIs(const ZEQBarcode::ZEQBarcodeROI *, unsigned) override { return 0; }
    int GetROIs(const ZEQBarcode::ZEQBarcodeROI **, int *) override { return 0; }
    int SetStrategy(ZEQBarcode::tagZEQBARCODE_STRATEGY) override { return 0; }
    int SetCharset(int) override { return 0; }
    int GetCharset() override { return 0; }
    int SetBarcodeTypes(const ZEQBarcode::tagZEQBARCODE_BARCODETYPE *, int) override { return 0; }
    int GetBarcodeTypeCount() override { return 0; }
    int GetBarcodeTypes(const ZEQBarcode::tagZEQBARCODE_BARCODETYPE **, int *) override { return 0; }
    int Decode() override {
        ++decodes;
        return decodeAnswer;
    }
    bool IsFinished() override { return true; }
    bool IsDecoding() override { return false; }
    int GetResultCount() override { return int(results.size()); }
    // Hands out a counted reference, so *out must be null or a held result on entry. If it already
    // holds this same result, the release comes first, but the reference kept in results keeps the
    // object alive. An index past the end leaves *out as it was.
    int GetResult(ZEQBarcode::IZEQBarcode_Result **out, unsigned i) override {
        if (i >= results.size()) return -4;
        if (*out) (*out)->Release();
        results[i]->AddRef();
        *out = results[i].get();
        return 0;
    }
};

}  // namespace

TEST(DecodingSteps, PartialDecodesCountAndRefusedImagesAreNotDecoded) {
    Image page = rtest::Symbol({"-b", "58", "-d", "PARTIAL", "--scale=4"});
    auto found = rtest::Decode(page.get(), 2);
    ASSERT_EQ(found.size(), 1u);
    auto *reader = new ScriptedReader;
    // Adopt takes over the reference that came with new, so the reader is released when hold goes
    // out of scope. The raw pointer is only for setting answers and passing the reader on.
    ZEQBarcode::ZEQRef<ScriptedReader> hold = ZEQBarcode::ZEQRef<ScriptedReader>::Adopt(reader);
    auto data = std::dynamic_pointer_cast<DataHandlerBarcodeData>(ObjectFactory::GenerateDataHandler("BarcodeData"));
    // Engines of the strategy missing (-9): what the others found is collected.
    reader->decodeAnswer = -9;
    reader->results = found;
    // The return value says whether the image was taken and a decode was tried; the outcome is in
    // the status. That is why the failing decode further down returns true as well.
    EXPECT_TRUE(DecodeImage(reader, page.get(), *data));
    EXPECT_EQ(data->GetStatus(), 0);
    EXPECT_EQ(data->entries.size(), 1u);
    // -9 with nothing found stays a failure.
    reader->results.clear();
    data->entries.clear();
    EXPECT_TRUE(DecodeImage(reader, page.get(), *data));
    // The same code that DecoderStatusToIL gives for -9: with no results to collect, the reader's
    // answer decides the status.
    EXPECT_EQ(data->GetStatus(), -32767);
    // A refused image is not decoded: the reader would read the previous one.
    reader->decodes = 0;
    reader->assignAnswer = 5;
    reader->decodeAnswer = 0;
    // Results are on offer and the decode would succeed, so an empty entry list afterwards shows
    // that nothing was collected after the refusal.
    reader->results = found;
    EXPECT_FALSE(DecodeImage(reader, page.get(), *data));
    EXPECT_EQ(reader->decodes, 0);
    EXPECT_TRUE(data->entries.empty());
    EXPECT_NE(data->GetStatus(), 0);
}
