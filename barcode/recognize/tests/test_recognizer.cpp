// The recognizer's results and locations, from holders that hold results a
// real reader of the staged decoding dispatcher decoded from zint symbols.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <new>
#include <thread>

#include "decode_common.h"
#include "location.h"
#include "object_factory.h"
#include "recognize_test_util.h"

using namespace BarcodeRecognizeObject;
using rtest::Result;

// Array allocations without exceptions can be made to fail, to drive the
// recognizer's low-memory paths. Every form goes through malloc and free so
// that the pairs always match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// The count is per thread, so arming it in a test leaves the allocations of other threads alone.
// It counts down to 0 and then stays disarmed until it is set again.
thread_local int g_failArrayIn = 0;  // the n-th nothrow new[] from now fails; 0 never
}

void *operator new(size_t n) {
    // malloc(0) may return null, which would wrongly end in bad_alloc here, so an empty request
    // asks for one byte.
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return std::malloc(n ? n : 1); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept {
    // With the counter at 2, the first call lowers it to 1 and allocates, the second lowers it to
    // 0 and returns null, and later calls fail the > 0 test and allocate again. The scalar and the
    // throwing forms do not count.
    if (g_failArrayIn > 0 && --g_failArrayIn == 0) return nullptr;
    return std::malloc(n ? n : 1);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// One row per symbol: the zint arguments that draw it, the decoding strategy that reads it and
// what is expected. The result stays empty until Symbols() fills it in.
struct Decoded {
    const char *what;
    std::vector<std::string> zint;
    int strategy;
    // Null where no text is pinned down (RSS_14). The entry is then compared only with the text
    // the result itself gives.
    const char *text;
    int reported;  // image-library code
    Result result;
};

// One real result per symbol, decoded once for the whole program.
std::vector<Decoded> &Symbols() {
    static std::vector<Decoded> symbols = [] {
        std::vector<Decoded> s = {
            {"CODE_128", {"-b", "20", "--scale=3", "--notext", "-d", "Code128-Test"}, 1, "Code128-Test", 5, {}},
            {"QR_CODE", {"-b", "58", "--scale=4", "-d", "QR code test"}, 1, "QR code test", 20, {}},
            {"ITF", {"-b", "3", "--scale=3", "--notext", "-d", "12345678"}, 1, "12345678", 16, {}},
            {"CODE_39", {"-b", "8", "--scale=3", "--notext", "-d", "CODE39TEST"}, 1, "CODE39TEST", 17, {}},
            {"RSS_14", {"-b", "29", "--scale=3", "--notext", "-d", "0123456789012"}, 2, nullptr, 100, {}},
        };
        // A symbol that zint does not draw, or that gives anything but exactly one read, keeps an
        // empty result. Nothing fails here; SetUp reports the symbol by name.
        for (auto &d : s) {
            dtest::Image img = rtest::Symbol(d.zint);
            if (!img) continue;
            auto found = rtest::Decode(img.get(), d.strategy);
            if (found.size() == 1) d.result = found[0];
        }
        return s;
    }();
    return symbols;
}

// The reference points into the static list, so it stays valid for the whole run. An unknown name
// throws, which gtest reports as a failure of the calling test.
const Decoded &Sym(const char *what) {
    for (const auto &d : Symbols())
        if (std::string(d.what) == what) return d;
    throw std::runtime_error(what);
}

// Each test gets a fresh tree, shared by root_ and the recognizer, so data added through root_ is
// what rec_ reports without any recognition run. The decoded symbols are shared by all tests and
// must not be changed.
class RecognizerResults : public testing::Test {
protected:
    void SetUp() override {
        // The decoder is checked before Symbols() is first used, because that call decodes. A
        // fatal failure in SetUp makes gtest skip the test body, so the tests may use the results
        // without checking them for null.
        ASSERT_TRUE(rtest::Decoder()) << "the staged libsymbread does not load";
        for (const auto &d : Symbols()) ASSERT_TRUE(d.result) << d.what << " was not decoded";
        root_ = rtest::NewRoot();
        rec_.rootHolder_ = root_;
    }
    // Frees the list at the end of the scope, also when an ASSERT leaves the test early. The
    // pointer starts as null because GetResult refuses an out-pointer that is already set.
    struct ResultList {
        IL_BARCODE_RESULT *p = nullptr;
        ~ResultList() { IL_BarcodeResultFree(&p); }
    };
    struct LocationList {
        IL_BARCODE_LOCATION_LIST *p = nullptr;
        ~LocationList() { IL_BarcodeLocationsFree(&p); }
    };
    // A region holder with a location of the given type and no entries.
    void AddRegion(int locType, IL_RECT rect) {
        auto inner = std::make_shared<BarcodeDetector::CInnerBarcodeLocation>(rect);
        inner->SetLocType(locType);
        list_.AddLocation(inner);
        auto data = rtest::AddData(*root_, {}, {});
        data->location =
            std::dynamic_pointer_cast<DataHandlerDetectedLocation>(ObjectFactory::GenerateDataHandler("DetectedLocation"));
        // The location was appended just above, so its index is the count less one. A failing
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(list_.GetLocation(&data->location->location, unsigned(list_.GetCount() - 1)), 0);
    }

    BarcodeDetector::CBarcodeLocationList list_;
    rtest::TestRecognizer rec_;
    std::shared_ptr<DataHandlerRoot> root_;
};

// The fields of a packed result entry, read by value.
struct Entry {
    uint32_t size, textLen, rawLen;
    int32_t type;
    const char *text;
    const uint8_t *raw;
    IL_RECT rect;
};

// The rectangle is copied bytewise from its offset, because in a packed entry it need not be
// aligned and binding a reference to it would not be valid. The text and raw pointers are copied
// as they are, so an Entry must not be used after its list is freed.
Entry Read(const IL_BARCODE_RESULT *list, uint32_t i) {
    const IL_BARCODE_RESULT_ENTRY *e = list->ppEntries[i];
    IL_RECT rect;
    std::memcpy(&rect, reinterpret_cast<const char *>(e) + offsetof(IL_BARCODE_RESULT_ENTRY, rcLocation), sizeof rect);
    return {e->uiSize, e->uiTextLen, e->uiRawLen, e->iType, e->pszText, e->pRawData, rect};
}

bool Same(const IL_RECT &a, const IL_RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// An engine result that lies about its text (or tells it, of the given symbology).
class LyingResult : public ZEQBarcode::IZEQBarcode_Result, public ZEQBarcode::CZEQBarcodeBase {
public:
    // The text is not copied, so it must outlive the object. The length is reported as given, even
    // when it does not fit the text.
    LyingResult(const char *text, int length, int type = 11) : text_(text), length_(length), type_(type) {}
    const char *GetText() override { return text_; }
    int GetTextLength() override { return length_; }
    const unsigned char *GetRawData() override { return nullptr; }
    // Claims 64 bytes although GetRawData gives null, so a reader that goes by the length alone
    // would copy from a null pointer.
    int GetRawDataLength() override { return 64; }
    int GetBoundingBox(ZEQBarcode::ZEQBarcodeROI *) override { return -1; }
    int GetBarcodeType() override { return type_; }
    bool IsValid() override { return true; }

private:
    const char *text_;
    int length_;
    int type_;
};

}  // namespace

TEST_F(RecognizerResults, ResultsCarryCodesTextsAndRects) {
    const IL_RECT a{10, 20, 110, 60}, b{200, 30, 260, 90};
    rtest::AddData(*root_, {Sym("CODE_128").result}, a);
    rtest::AddData(*root_, {}, {});  // a region where nothing was decoded
    rtest::AddData(*root_, {Sym("QR_CODE").result, Sym("ITF").result, Sym("CODE_39").result, Sym("RSS_14").result}, b);
    rtest::AddData(*root_, {}, {})->entries.emplace_back();  // an entry without a result
    // The count is of entries: 1 + 0 + 4 + 1 = 6. The entry without a result is included here but
    // left out by GetResult, which lists 5.
    EXPECT_EQ(rec_.GetResultCount(), 6u);
    ResultList r;
    ASSERT_EQ(rec_.GetResult(&r.p), 0);
    ASSERT_EQ(r.p->uiSize, 16u);
    ASSERT_EQ(r.p->uiBarcodeNum, 5u);
    const char *order[] = {"CODE_128", "QR_CODE", "ITF", "CODE_39", "RSS_14"};
    for (int i = 0; i < 5; ++i) {
        const Decoded &d = Sym(order[i]);
        const Entry e = Read(r.p, uint32_t(i));
        SCOPED_TRACE(d.what);
        // On a 64-bit build this is four 32-bit fields (16 bytes), two pointers (16) and the
        // rectangle (16). A different size means the layout that callers rely on has changed.
        EXPECT_EQ(e.size, 48u);
        EXPECT_EQ(e.type, d.reported);
        const std::string text = d.result->GetText();
        if (d.text) {
            EXPECT_EQ(text, d.text);
        }
        ASSERT_NE(e.text, nullptr);
        EXPECT_EQ(std::string(e.text), text);
        EXPECT_EQ(e.textLen, text.size());
        // The rectangle is that of the region, so the four results of the second region all carry
        // b.
        EXPECT_TRUE(Same(e.rect, i == 0 ? a : b));
        EXPECT_EQ(e.raw, nullptr);  // raw bytes are not asked for by default
    }
}

TEST_F(RecognizerResults, ResultSettingsShapeEachEntry) {
    rtest::AddData(*root_, {Sym("QR_CODE").result}, {1, 2, 3, 4});
    rec_.settings_.text = false;
    rec_.settings_.raw = true;
    rec_.settings_.discardLocation = true;
    ResultList r;
    ASSERT_EQ(rec_.GetResult(&r.p), 0);
    ASSERT_EQ(r.p->uiBarcodeNum, 1u);
    const Entry e = Read(r.p, 0);
    EXPECT_EQ(e.text, nullptr);
    EXPECT_EQ(e.textLen, 0u);
    EXPECT_TRUE(Same(e.rect, IL_RECT{0, 0, 0, 0}));
    ZEQBarcode::IZEQBarcode_Result *res = Sym("QR_CODE").result.get();
    const int rawLen = res->GetRawDataLength();
    // Whether the engine supplies raw bytes is not fixed, so the expectation is taken from the
    // result itself: either the same bytes and length, or null and 0.
    if (rawLen > 0 && res->GetRawData()) {
        ASSERT_EQ(e.rawLen, uint32_t(rawLen));
        EXPECT_EQ(std::memcmp(e.raw, res->GetRawData(), size_t(rawLen)), 0);
    } else {
        EXPECT_EQ(e.raw, nullptr);
        EXPECT_EQ(e.rawLen, 0u);
    }
}

TEST_F(RecognizerResults, EmptyRunsAndRefusals) {
    ResultList none;
    // A tree without entries is a success with an empty list. Having no tree at all is an error,
    // as the calls after ClearResult show.
    ASSERT_EQ(rec_.GetResult(&none.p), 0);
    EXPECT_EQ(none.p->uiBarcodeNum, 0u);
    EXPECT_EQ(none.p->ppEntries, nullptr);
    // A set out-pointer is refused and left alone.
    IL_BARCODE_RESULT *set = none.p;
    EXPECT_EQ(rec_.GetResult(&none.p), -32765);
    EXPECT_EQ(none.p, set);
    EXPECT_EQ(rec_.GetResult(nullptr), -32765);
    LocationList held;
    ASSERT_EQ(IL_BarcodeLocationsCreate(&held.p), 0);
    IL_BARCODE_LOCATION_LIST *was = held.p;
    EXPECT_EQ(rec_.GetLocations(0, &held.p), -32765);
    EXPECT_EQ(held.p, was);
    LocationList locs;

    rtest::AddData(*root_, {Sym("QR_CODE").result}, {1, 2, 3, 4});
    // Clearing drops the tree instead of emptying it, so the same GetResult that answered 0 for an
    // empty tree now answers -32767.
    EXPECT_EQ(rec_.ClearResult(), 0);
    EXPECT_FALSE(rec_.HasResult());
    EXPECT_EQ(rec_.GetResultCount(), 0u);
    ResultList after;
    EXPECT_EQ(rec_.GetResult(&after.p), -32767);
    EXPECT_EQ(after.p, nullptr);
    EXPECT_EQ(rec_.GetLocations(3, &locs.p), -32767);

    // Unconfigured: Recognize answers -32767 and keeps what was there.
    IL_IMAGE img = nullptr;
    EXPECT_EQ(rec_.Recognize(&img), -32767);
    EXPECT_TRUE(rec_.HasResult());
}

TEST_F(RecognizerResults, LocationsOfOneType) {
    const IL_RECT r1{0, 0, 10, 10}, r2{20, 0, 30, 10}, r3{40, 5, 90, 25}, q{100, 100, 150, 150};
    AddRegion(0, r1);
    AddRegion(3, q);
    AddRegion(0, r2);
    // This region was decoded, so it is listed by the symbologies found in it: under 0 for the
    // Code 128 and under 3 for the QR. One region can therefore appear in the lists of two types.
    rtest::AddData(*root_, {Sym("CODE_128").result, Sym("QR_CODE").result}, r3);
    LocationList lin;
    // Type 0 gives r1, r2 and r3 in the order they were added; q, of type 3, is passed over.
    ASSERT_EQ(rec_.GetLocations(0, &lin.p), 0);
    EXPECT_EQ(lin.p->uiSize, 16u);
    ASSERT_EQ(lin.p->uiCount, 3u);
    EXPECT_TRUE(Same(lin.p->pRects[0], r1));
    EXPECT_TRUE(Same(lin.p->pRects[1], r2));
    EXPECT_TRUE(Same(lin.p->pRects[2], r3));
    LocationList qr;
    ASSERT_EQ(rec_.GetLocations(3, &qr.p), 0);
    ASSERT_EQ(qr.p->uiCount, 2u);
    EXPECT_TRUE(Same(qr.p->pRects[0], q));
    EXPECT_TRUE(Same(qr.p->pRects[1], r3));
    LocationList pdf;
    // A type that no region has is not an error: the call succeeds with a count of 0.
    ASSERT_EQ(rec_.GetLocations(2, &pdf.p), 0);
    EXPECT_EQ(pdf.p->uiCount, 0u);
}

TEST_F(RecognizerResults, EngineTextsAreNotTrusted) {
    static const char kText[] = "short";
    auto *longer = new LyingResult(kText, 100000);
    auto *null = new LyingResult(nullptr, 5);
    auto *negative = new LyingResult(kText, -3);
    rtest::AddData(*root_, {Result::Adopt(longer), Result::Adopt(null), Result::Adopt(negative)}, {});
    rec_.settings_.raw = true;  // a raw length without raw bytes copies nothing
    ResultList r;
    ASSERT_EQ(rec_.GetResult(&r.p), 0);
    ASSERT_EQ(r.p->uiBarcodeNum, 3u);
    EXPECT_STREQ(Read(r.p, 0).text, "short");
    // The claimed length is 100000, but the text ends after 5 characters, so 5 is reported. The
    // null text and the negative length give null and 0, and their entries still count towards the
    // 3.
    EXPECT_EQ(Read(r.p, 0).textLen, 5u);
    for (int i : {1, 2}) {
        EXPECT_EQ(Read(r.p, uint32_t(i)).text, nullptr);
        EXPECT_EQ(Read(r.p, uint32_t(i)).textLen, 0u);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(r.p, uint32_t(i)).raw, nullptr);
}

// A skewed EAN-13 once came with a partial UPC-A read of its own place (from
// another region of the same symbol): of EAN/UPC reads of one place the
// whole symbol stays, with its valid check digit; an EAN-8 beside it stays too.
TEST_F(RecognizerResults, PartialUpcAOnAnEan13IsDropped) {
    // The check digits of all three are valid: the weighted sum of the EAN-13 is 66, giving 4,
    // that of the UPC-A is 49, giving 1, and that of the EAN-8 is 60, giving 0. So a valid check
    // digit alone cannot tell the partial read from the whole one.
    static const char kEan13[] = "9161234080754", kUpcA[] = "331606030161", kEan8[] = "12345670";
    // The second rectangle is off the first by 2 to 6 pixels and reaches below it (333 against
    // 330), so neither equality nor plain containment would match the two. The third starts at
    // 600, well right of 420, and must not be taken for the same place.
    const IL_RECT ean{130, 120, 420, 330}, nearly{134, 126, 418, 333}, beside{600, 120, 800, 300};
    // Both orders are run because the read that stays must not depend on which region came first.
    for (bool partialFirst : {true, false}) {
        SCOPED_TRACE(partialFirst ? "partial read first" : "whole read first");
        // The tree is reused by both rounds, so the entries of the first must go before the second
        // adds its own.
        root_->barcodeData->entries.clear();
        auto whole = Result::Adopt(new LyingResult(kEan13, 13, ZEQBarcode::ZEQBARCODE_TYPE_EAN_13));
        auto partial = Result::Adopt(new LyingResult(kUpcA, 12, ZEQBarcode::ZEQBARCODE_TYPE_UPC_A));
        if (partialFirst) rtest::AddData(*root_, {partial}, nearly);
        rtest::AddData(*root_, {whole}, ean);
        if (!partialFirst) rtest::AddData(*root_, {partial}, nearly);
        rtest::AddData(*root_, {Result::Adopt(new LyingResult(kEan8, 8, ZEQBarcode::ZEQBARCODE_TYPE_EAN_8))}, beside);
        // Called directly because the tree is filled by hand and no recognition run precedes
        // GetResult. It changes the data in place.
        BarcodeRecognizeObject::RemoveOverlappingRepeats(*root_->barcodeData);
        ResultList r;
        ASSERT_EQ(rec_.GetResult(&r.p), 0);
        ASSERT_EQ(r.p->uiBarcodeNum, 2u);
        EXPECT_STREQ(Read(r.p, 0).text, kEan13);
        EXPECT_EQ(Read(r.p, 0).type, 10);
        EXPECT_STREQ(Read(r.p, 1).text, kEan8);
    }
}

TEST_F(RecognizerResults, AllocationFailureLeaksNothing) {
    rtest::AddData(*root_, {Sym("CODE_128").result, Sym("QR_CODE").result}, {1, 2, 3, 4});
    // The entry array, then one text buffer per result.
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        ResultList r;
        g_failArrayIn = nth;
        EXPECT_EQ(rec_.GetResult(&r.p), -32767);
        // Disarmed before the next check, so that a countdown which was not used up cannot hit a
        // later allocation.
        g_failArrayIn = 0;
        EXPECT_EQ(r.p, nullptr);
    }
    ResultList ok;
    // The same tree now gives its list, so the failed calls have not damaged the held results.
    EXPECT_EQ(rec_.GetResult(&ok.p), 0);
    // Location lists: the rectangle array.
    LocationList l;
    g_failArrayIn = 1;
    EXPECT_EQ(rec_.GetLocations(0, &l.p), -32767);
    g_failArrayIn = 0;
    EXPECT_EQ(l.p, nullptr);
}

TEST_F(RecognizerResults, DestroyingAnUnconfiguredRecognizerIsSafe) {
    { BarcodeRecognizer plain; }
    auto r = std::make_unique<rtest::TestRecognizer>();
    ASSERT_EQ(r->LoadConfiguration(rtest::Document(R"([{"ProcessName":"Threshold128"}])")), 0);
    // A tree of one variant step runs over a page without symbols.
    dtest::Image page = dtest::Page(IL_TYPE_GRAY8, 32, 32, 300);
    // This is a borrowed copy of the handle; the page object still owns the image.
    IL_IMAGE img = page.get();
    // Finding no symbol is a success, and it leaves a result tree behind, unlike a cleared
    // recognizer.
    EXPECT_EQ(r->Recognize(&img), 0);
    EXPECT_TRUE(r->HasResult());
    EXPECT_FALSE(r->IsBusy());
    r.reset();
}

namespace {

// A recognizer whose parse waits until the test lets it go on.
class HeldParse : public rtest::TestRecognizer {
public:
    // Reports its arrival, then sleeps until the test sets go. If go is already true, it does not
    // wait at all. The lock ends with the inner block, so neither the throw nor the real parse
    // runs while holding it.
    int ParseConfiguration() override {
        {
            std::unique_lock<std::mutex> lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
        }
        if (throwIt) throw std::runtime_error("parse");
        return TestRecognizer::ParseConfiguration();
    }
    // Guards entered and go, which two threads use in the busy test. throwIt is set only while no
    // load is running, so it needs no lock.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false, throwIt = false;
};

}  // namespace

TEST(RecognizerBusy, CallsDuringALoadAreRefused) {
    HeldParse r;
    const std::string doc = rtest::Document(R"([{"ProcessName":"Threshold128"}])");
    // Starts at 1 so that the 0 expected below can only come from the load. It is read after join,
    // so it needs no lock.
    int loaded = 1;
    std::thread t([&] { loaded = r.LoadConfiguration(doc); });
    {
        std::unique_lock<std::mutex> lock(r.m);
        // Waiting for entered makes sure that the calls below fall in the middle of the load. The
        // predicate also covers a parse that arrived before this wait began. The time limit turns
        // a load that never reaches the parse into a failure instead of a hang.
        ASSERT_TRUE(r.cv.wait_for(lock, std::chrono::seconds(10), [&] { return r.entered; }));
    }
    EXPECT_TRUE(r.IsBusy());
    IL_IMAGE img = nullptr;
    IL_BARCODE_RESULT *res = nullptr;
    IL_BARCODE_LOCATION_LIST *locs = nullptr;
    // Each call must answer -8 at once. A call that waited for the load instead would hang the
    // test, since go is set only after all of them.
    EXPECT_EQ(r.LoadConfiguration(doc), -8);
    EXPECT_EQ(r.Recognize(&img), -8);
    EXPECT_EQ(r.GetResult(&res), -8);
    EXPECT_EQ(r.GetLocations(0, &locs), -8);
    EXPECT_EQ(r.ClearResult(), -8);
    {
        // go is set under the lock, so the parse cannot miss the change between testing it and
        // falling asleep.
        std::lock_guard<std::mutex> lock(r.m);
        r.go = true;
    }
    r.cv.notify_all();
    t.join();
    // The held load still ends well, so the refused calls have not disturbed it.
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(r.IsBusy());
}

TEST(RecognizerBusy, AnExceptionInTheParseReleasesEverything) {
    HeldParse r;
    // Set beforehand, so the parse does not wait and the whole test can run on one thread.
    r.go = true;
    r.throwIt = true;
    const std::string doc = rtest::Document(R"([{"ProcessName":"Threshold128"}])");
    // The exception must not reach the caller. It becomes an error code, and the configuration is
    // left empty instead of half loaded.
    EXPECT_EQ(r.LoadConfiguration(doc), -32767);
    EXPECT_FALSE(r.IsBusy());
    EXPECT_TRUE(r.config_.empty());
    r.throwIt = false;
    EXPECT_EQ(r.LoadConfiguration(doc), 0);  // the mutex was released
}
