// The image library's barcode entry points on real pages and the staged
// dispatcher: request versions, configurations, empty pages, missing engines.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "recognize_test_util.h"
#include "zuvedezo.h"

namespace {

// Barcode symbols drawn by Zint are pasted onto blank pages and sent through the C entry points,
// and the status codes, counts, types and texts that come back are compared. This variable's
// initializer registers the shared environment before main runs, so the cases can assume loaded
// engines. The neural engine and the barcode engine are process-wide state: the last two cases
// take one down and must bring it up again, or whatever runs after them would fail.
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new rtest::RegisteredEnvironment);

// Frees through the destructor because a failing ASSERT returns from the test at once. The pointer
// has to start as null, since the recognizer refuses an out pointer that already holds something.
struct Result {
    IL_BARCODE_RESULT *r = nullptr;
    ~Result() { IL_BarcodeResultFree(&r); }
};

// Zeroing the whole record leaves the configuration switched off and its text null, so a case sets
// just the fields it is about. Method 1 is the default; 0 selects the learned method.
IL_BARCODE_INPUT Request(IL_IMAGE img, int method = 1) {
    IL_BARCODE_INPUT in;
    std::memset(&in, 0, sizeof in);
    in.uiSize = sizeof in;
    in.pImage = img;
    in.bAllTypes = 1;
    in.iDetectMethod = method;
    return in;
}

// The locating case depends on the paste offset: with the symbol placed at x = 300, it expects a
// rectangle that spans x = 330. Change both together.
dtest::Image QrPage(const char *text) {
    dtest::Image sym = dtest::Zint({"-b", "58", "-d", text, "--scale=4"});
    dtest::Image page = dtest::Page(3, 800, 600, 300);
    dtest::Paste(page.get(), sym.get(), 300, 200);
    return page;
}

}  // namespace

TEST(BarcodeEntry, RequestVersions) {
    dtest::Image page = QrPage("VERSIONS");
    // The accepted sizes start at 32 and end at 0x800000, so 31 and 0x800001 sit just outside.
    // Byte 60 lies past a 60-byte record but inside a 64-byte one, where a nonzero value is
    // refused with -32766.
    struct Case {
        uint32_t size;
        uint8_t byte60;
        int want;
    } cases[] = {{32, 0, 0}, {60, 0, 0}, {64, 0, 0}, {64, 1, -32766}, {31, 0, -32765}, {0x800001, 0, -32766}};
    for (const Case &c : cases) {
        // Sizes up to 64 get a 64-byte buffer, so writing byte 60 stays in bounds. For 0x800001
        // the buffer is also 64 bytes, as that claim is to be refused from the number alone.
        std::vector<uint8_t> raw(std::max<uint32_t>(c.size, 64) > 0x800000 ? 64 : std::max<uint32_t>(c.size, 64), 0);
        IL_BARCODE_INPUT in = Request(page.get());
        std::memcpy(raw.data(), &in, sizeof in);
        // Must follow the copy of the request, which would otherwise put sizeof in back into the
        // leading size field.
        std::memcpy(raw.data(), &c.size, 4);
        raw[60] = c.byte60;
        Result res;
        // A record that claims more than it has is only checked against the maximum.
        if (c.size > raw.size() && c.size <= 0x800000) continue;
        const int rc = IL_ZEQBarcodeRecognize(reinterpret_cast<IL_BARCODE_INPUT *>(raw.data()), &res.r);
        EXPECT_EQ(rc, c.want) << c.size;
        if (rc == 0) {
            ASSERT_TRUE(res.r);
            ASSERT_EQ(res.r->uiBarcodeNum, 1u) << c.size;
            EXPECT_STREQ(res.r->ppEntries[0]->pszText, "VERSIONS");
            EXPECT_EQ(res.r->ppEntries[0]->iType, 20);
        } else {
            EXPECT_EQ(res.r, nullptr);
        }
    }
}

TEST(BarcodeEntry, ConfigurationsAndEmptyPages) {
    dtest::Image blank = dtest::Page(3, 600, 400, 300);
    IL_BARCODE_INPUT in = Request(blank.get());
    // The request was zeroed, so this asks for a configuration while its text is still null.
    in.bUseConfig = 1;
    Result none;
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &none.r), -32765);
    EXPECT_EQ(none.r, nullptr);
    in.pszConfig = "";
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &none.r), -32765);
    in = Request(blank.get());
    in.iDetectMethod = 2;
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &none.r), -32765);
    in = Request(blank.get());
    // Reusing the same out pointer works because the refused calls before left it null. A blank
    // page is a success with count 0, so callers must look at the count and not just the status.
    ASSERT_EQ(IL_ZEQBarcodeRecognize(&in, &none.r), 0);
    ASSERT_TRUE(none.r);
    EXPECT_EQ(none.r->uiBarcodeNum, 0u);
    EXPECT_EQ(none.r->ppEntries, nullptr);
    // An out pointer already holding a result is refused and kept.
    IL_BARCODE_RESULT *kept = none.r;
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &none.r), -32765);
    EXPECT_EQ(none.r, kept);
    // The simple entry on a page without PDF417: 0, count 0, no array.
    int32_t count = -1;
    IL_BARCODE_ITEM *items = nullptr;
    EXPECT_EQ(IL_BarcodeRecognizeSimple(blank.get(), &count, &items), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(items, nullptr);
}

TEST(BarcodeEntry, SimpleReadsPdf417IntoItems) {
    dtest::Image sym = dtest::Zint({"-b", "55", "-d", "SIMPLE-PDF417-TEXT", "--scale=3"});
    dtest::Image page = dtest::Page(3, 1000, 600, 300);
    dtest::Paste(page.get(), sym.get(), 200, 200);
    int32_t count = 0;
    IL_BARCODE_ITEM *items = nullptr;
    ASSERT_EQ(IL_BarcodeRecognizeSimple(page.get(), &count, &items), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(items[0].iType, 12);
    EXPECT_STREQ(items[0].szText, "SIMPLE-PDF417-TEXT");
    // This array is released with plain free, while the one from IL_BARCODE_RECOGNIZE goes through
    // IL_FreeBarcodeResult.
    free(items);
}

TEST(BarcodeEntry, RecognizeGivesEverySymbologyAsItems) {
    dtest::Image qr = dtest::Zint({"-b", "58", "-d", "ITEM-QR", "--scale=4"});
    dtest::Image c128 = dtest::Zint({"-b", "20", "-d", "ITEM-128", "--scale=3"});
    dtest::Image page = dtest::Page(3, 1200, 1000, 300);
    dtest::Paste(page.get(), qr.get(), 150, 100);
    dtest::Paste(page.get(), c128.get(), 150, 650);
    int32_t count = 0;
    IL_BARCODE_ITEM *items = nullptr;
    ASSERT_EQ(IL_BARCODE_RECOGNIZE(page.get(), &count, &items), 0);
    std::set<std::string> texts;
    // Copies the texts before the array is freed; a set makes the order of the items irrelevant.
    for (int i = 0; i < count; ++i) texts.insert(items[i].szText);
    IL_FreeBarcodeResult(&items);
    EXPECT_EQ(texts, (std::set<std::string>{"ITEM-QR", "ITEM-128"}));
    EXPECT_EQ(items, nullptr);
    IL_FreeBarcodeResult(&items);  // null array: nothing
    IL_FreeBarcodeResult(nullptr);
    dtest::Image blank = dtest::Page(3, 600, 400, 300);
    // Starting at -1 shows that the call itself wrote the 0.
    count = -1;
    EXPECT_EQ(IL_BARCODE_RECOGNIZE(blank.get(), &count, &items), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(IL_BARCODE_RECOGNIZE(blank.get(), nullptr, &items), -32765);
}

TEST(BarcodeEntry, TableSlots) {
    // Callers of the table find functions by index, so a moved slot would make them call something
    // else.
    EXPECT_EQ(IL_GetFunctionTable()[72], reinterpret_cast<void *>(&IL_BARCODE_RECOGNIZE));
    EXPECT_EQ(IL_GetFunctionTable()[73], reinterpret_cast<void *>(&IL_FreeBarcodeResult));
    void *const *t = IL_GetFunctionTable();
    EXPECT_EQ(t[185], reinterpret_cast<void *>(&IL_BarcodeRecognizeSimple));
    EXPECT_EQ(t[194], reinterpret_cast<void *>(&IL_BarcodeLocate));
    EXPECT_EQ(t[204], reinterpret_cast<void *>(&IL_ZEQBarcodeRecognize));
    EXPECT_EQ(t[191], reinterpret_cast<void *>(&IL_BarcodeRequestCreate));
    EXPECT_EQ(t[192], reinterpret_cast<void *>(&IL_BarcodeRequestFree));
}

TEST(BarcodeEntry, WithoutTheNeuralEngine) {
    dtest::Image page = QrPage("NO-ENGINE");
    ASSERT_EQ(IL_NNEngineRelease(), 1);
    // The learned method still decodes the whole page.
    IL_BARCODE_INPUT in = Request(page.get(), 0);
    Result res;
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &res.r), 0);
    ASSERT_TRUE(res.r);
    ASSERT_EQ(res.r->uiBarcodeNum, 1u);
    EXPECT_STREQ(res.r->ppEntries[0]->pszText, "NO-ENGINE");
    // Locating needs the learned detector.
    IL_BARCODE_REQUEST *req = nullptr;
    ASSERT_EQ(IL_BarcodeRequestCreate(&req), 0);
    req->pImage = page.get();
    req->iType = 20;
    IL_BARCODE_LOCATION_LIST *list = nullptr;
    EXPECT_EQ(IL_BarcodeLocate(req, &list), -32766);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(IL_NNEngineCreate(), 1);
    // The same request succeeds once the engine is back, so the earlier refusal left it usable.
    EXPECT_EQ(IL_BarcodeLocate(req, &list), 0);
    ASSERT_TRUE(list);
    ASSERT_GE(list->uiCount, 1u);
    const IL_RECT r = list->pRects[0];
    EXPECT_LT(r.left, 330);
    EXPECT_GT(r.right, 330);
    IL_BarcodeLocationsFree(&list);
    IL_BarcodeRequestFree(&req, 0);
}

TEST(BarcodeEntry, WithoutTheDispatcher) {
    dtest::Image page = QrPage("NO-DISPATCHER");
    // The pool's readers belong to the dispatcher: it goes first.
    ASSERT_EQ(IL_BarcodeShutdown(), 0);
    IL_UnloadBarcodeEngine();
    IL_BARCODE_INPUT in = Request(page.get());
    Result res;
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &res.r), -32767);
    const std::string lib = std::string(QVX_STAGE_DIR) + "/scansdk/lib/";
    ASSERT_EQ(IL_LoadBarcodeEngine("ZuvedEzo.ini", lib.c_str()), 1);
    // Clears anything the refused call may have left, because a non-null out pointer would make
    // the next call fail for another reason.
    IL_BarcodeResultFree(&res.r);
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &res.r), 0);
}
