// Dispatcher behaviour through ZEQBARCODEGetInstance, with scripted engines
// copied into private folders so that each test decides which engines exist.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "symbread_test_util.h"

using namespace symtest;

namespace {

// Drives the barcode dispatcher through its public interfaces, with real engine libraries swapped
// for a scripted one that is copied under different file names. A test builds a private folder
// with the engines it wants and a script of what they answer, takes the decoder instance from it,
// creates a reader, then assigns image, types and strategy before Decode. The folder's log shows
// what reached each engine and in what order, and the reader shows which results were kept. Return
// codes are checked as plain numbers, so a changed code breaks these tests.
const char* kZbar = "libzbar.so";
const char* kZxing = "libzxing.so";
const char* kRavizi = "libravizizxing.so";

// Pairs the one scripted library with the file name it is to be copied under. The file name
// decides which engine the dispatcher takes it for, so a single binary can play several engines.
std::pair<std::string, std::string> Scripted(const char* name) { return {SYMBREAD_SCRIPTED, name}; }

// Uses EXPECT rather than ASSERT because a fatal gtest assertion needs a function returning void.
// On failure the holder still comes back, so the test's next call on it is what would go wrong.
Held<IZEQBarcode_Reader> NewReader(IZEQBarcode* dec) {
    Held<IZEQBarcode_Reader> r;
    EXPECT_EQ(dec->CreateReader(&r.p), 0);
    return r;
}

// Only the lines of a Decode that show what each engine was asked and when it ran.
std::vector<std::string> DecodeTrace(LibFolder& f) {
    // A log line opens with the engine's number: 0 is ZBar, 1 is ZXing and 2 is RaviziZxing.
    // Image, region and charset lines are dropped, and an empty type list appears as "types -".
    std::vector<std::string> out;
    for (const auto& l : f.Log())
        if (l.find(" types ") != std::string::npos || l.find(" decode") != std::string::npos) out.push_back(l);
    return out;
}

// Equality is defaulted over the members, so a field added here becomes part of the expected
// results in the decode table.
struct Found {
    int type;
    std::string text;
    bool operator==(const Found&) const = default;
};

// Reads the results back in index order, which the decode table relies on: results of an engine
// that ran earlier come first.
std::vector<Found> Results(IZEQBarcode_Reader* r) {
    std::vector<Found> out;
    for (int i = 0; i < r->GetResultCount(); ++i) {
        // Declared inside the loop so that GetResult meets an empty slot on each pass; a filled
        // slot would have its object released by the call.
        Held<IZEQBarcode_Result> res;
        EXPECT_EQ(r->GetResult(&res.p, unsigned(i)), 0);
        // The text is built from the reported length instead of a terminator, so a wrong length
        // shows up as a mismatch.
        out.push_back({res->GetBarcodeType(), std::string(res->GetText(), size_t(res->GetTextLength()))});
    }
    return out;
}

// The assertions here end only this helper, not the test that called it, so a failed setup shows
// up again as a failing Decode afterwards.
void Prepare(IZEQBarcode_Reader* r, int strategy, std::vector<tagZEQBARCODE_BARCODETYPE> types) {
    // Static storage keeps the pixels valid after the helper returns and lets several threads
    // share them. The content does not matter because the engines are scripted, but the 16x16 size
    // does: result boxes are cut to it.
    static const unsigned char pixels[16 * 16] = {};
    ASSERT_EQ(r->AssignImage(pixels, 16, 16, false, false), 0);
    ASSERT_EQ(r->SetBarcodeTypes(types.data(), int(types.size())), 0);
    // The answer is not checked because some cases choose a strategy whose engines are missing,
    // where -2 or -9 is expected and Decode is the call under test.
    r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(strategy));
}

} // namespace

// Lists the dynamic symbols each library defines and demands exactly one. Any helper or C++ symbol
// that becomes visible makes the list longer and fails the comparison, not just a missing entry
// function.
TEST(SymbreadExports, OnlyTheEntryFunctionsAreExported) {
    const std::pair<const char*, const char*> libs[] = {
        {SYMBREAD_LIB, "ZEQBARCODEGetInstance"},
        {SYMBREAD_ZBAR, "GetILibZBarInstance"},
        {SYMBREAD_ZXING, "GetLibzxingInstance"},
        {SYMBREAD_RAVIZI, "GetLibRaViziZXingInstance"},
    };
    for (const auto& [lib, symbol] : libs) {
        int status = 0;
        std::string out = RunCommand(std::string("nm -D --defined-only ") + lib, &status);
        ASSERT_EQ(status, 0);
        std::vector<std::string> names;
        std::istringstream ss(out);
        // The symbol name is the last column of an nm line, hence the cut after the last space.
        std::string line;
        while (std::getline(ss, line)) names.push_back(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(names, std::vector<std::string>{symbol}) << lib << "\n" << out;
    }
}

// The ZBar engine's own file name resembles that of the system library it links to. It must ask
// for libzbar.so.0, and the loader must resolve that outside the stage folder; otherwise the
// engine could be given itself in place of the real library.
TEST(SymbreadExports, EnginesDoNotLoadThemselves) {
    int status = 0;
    std::string needed = RunCommand(std::string("readelf -d ") + SYMBREAD_ZBAR + " | grep NEEDED", &status);
    EXPECT_NE(needed.find("libzbar.so.0"), std::string::npos) << needed;
    // The status is not checked: grep reports failure when nothing matches, and the check that
    // follows is about the path alone.
    std::string ldd = RunCommand(std::string("ldd ") + SYMBREAD_ZBAR + " | grep 'libzbar'", &status);
    EXPECT_EQ(ldd.find(QVX_STAGE_DIR), std::string::npos) << ldd;
}

TEST(SymbreadLoading, StrategyChecksFollowTheEnginesPresent) {
    struct Case {
        std::vector<const char*> engines;
        std::vector<int> expected; // SetStrategy 0..4
    };
    // Strategies 1, 2 and 3 use one engine each: ZBar, ZXing and RaviziZxing. Strategy 0 pairs
    // RaviziZxing with ZBar, and 4 pairs ZXing with ZBar. The answer is 0 with the needed engines
    // present, -9 when one of a pair is missing and -2 when none is there. With ZBar alone,
    // strategy 0 therefore gives -9 and strategy 2 gives -2.
    const Case cases[] = {
        {{kZbar}, {-9, 0, -2, -2, -9}},
        {{kZxing, kZbar}, {-9, 0, 0, -2, 0}},
        {{kRavizi, kZxing, kZbar}, {0, 0, 0, 0, 0}},
        {{}, {-2, -2, -2, -2, -2}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> libs;
        for (const char* e : c.engines) libs.push_back(Scripted(e));
        LibFolder f = MakeFolder(libs, "9 none\n");
        IZEQBarcode* dec = f.Instance();
        ASSERT_NE(dec, nullptr);
        EXPECT_TRUE(dec->IsInitialized());
        auto r = NewReader(dec);
        for (int s = 0; s < 5; ++s)
            EXPECT_EQ(r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(s)), c.expected[size_t(s)])
                << "strategy " << s << " with " << c.engines.size() << " engines";
        // An unknown strategy gives -4 even in the case without engines, so the value is judged
        // before the engines are.
        EXPECT_EQ(r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(7)), -4);
    }
}

TEST(SymbreadLoading, BrokenEngineLibrariesRemoveOnlyTheirEngine) {
    // libzxing.so lacks its factory, RaviziZxing's factory answers null.
    LibFolder f = MakeFolder({{SYMBREAD_NOFACTORY, kZxing}, Scripted(kRavizi), Scripted(kZbar)}, "2 nullfactory\n");
    auto r = NewReader(f.Instance());
    EXPECT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_ZBAR), 0);
    EXPECT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_ZXING), -2);
    EXPECT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_RAVIZIZXING), -2);
    // ZBar survives its two broken neighbours, so the pair is half available and answers -9
    // instead of -2.
    EXPECT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_RAVIZIZXING_ZBAR), -9);
}

TEST(SymbreadLoading, NoEngineIsLoadedOnceAndNeverRetried) {
    LibFolder f = MakeFolder({});
    IZEQBarcode* dec = f.Instance();
    EXPECT_EQ(dec->Initialize(), -1);
    CopyFile(SYMBREAD_SCRIPTED, f.dir + "/" + kZbar); // arrives too late
    // The second request returns the same decoder and does not look in the folder again, so the
    // library copied in meanwhile stays unnoticed.
    EXPECT_EQ(f.Instance(), dec);
    auto r = NewReader(dec);
    EXPECT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_ZBAR), -2);
    unsigned char px[4] = {};
    EXPECT_EQ(r->AssignImage(px, 2, 2, false, false), 0);
    EXPECT_EQ(r->SetBarcodeTypes(nullptr, 0), 0);
    // Image and types are in place, so -2 here comes from the absent engines and not from missing
    // input.
    EXPECT_EQ(r->Decode(), -2);
    EXPECT_EQ(r->SetCharset(2), -1);
    // The charset is stored in the reader even though no engine was there to accept it and the
    // setter reported -1.
    EXPECT_EQ(r->GetCharset(), 2);
}

TEST(SymbreadLoading, FolderPathTooLongFallsBackToBareNames) {
    // With a folder path of 1,024 bytes or more the own folder stays empty and
    // the engines are asked for by bare name, which does not reach the folder.
    for (bool tooLong : {false, true}) {
        std::string dir = MakeTempDir();
        // Directories are added one level at a time because mkdir does not create parents, and
        // each name stays under the usual 255-byte limit. The short path ends a little above 300
        // bytes and the long one above 1,100, on either side of the 1,024 boundary.
        while (dir.size() < (tooLong ? 1100u : 300u)) {
            dir += "/" + std::string(tooLong ? 200 : 100, 'd');
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        }
        LibFolder f = MakeFolder({Scripted(kZbar)}, "", dir);
        auto r = NewReader(f.Instance());
        EXPECT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_ZBAR), tooLong ? -2 : 0) << dir.size();
    }
}

TEST(SymbreadObjects, TablesAndOutPointersAreChecked) {
    LibFolder f = MakeFolder({Scripted(kZbar)});
    IZEQBarcode* dec = f.Instance();
    int count = -1;
    const char* const* names = nullptr;
    EXPECT_EQ(dec->GetSupportedTypes(nullptr, &names), -4);
    EXPECT_EQ(dec->GetSupportedTypes(&count, nullptr), -4);
    const char* const dummy[1] = {"x"};
    // A table pointer that is already set is refused, and the count must then keep its old value
    // of -1. This is why names is set back to null before the charset call.
    const char* const* preset = dummy;
    EXPECT_EQ(dec->GetSupportedTypes(&count, &preset), -4);
    EXPECT_EQ(count, -1);
    ASSERT_EQ(dec->GetSupportedTypes(&count, &names), 0);
    EXPECT_EQ(count, 17);
    EXPECT_STREQ(names[10], "ZEQBARCODE_TYPE_PDF_417");
    names = nullptr;
    ASSERT_EQ(dec->GetSupportedCharsets(&count, &names), 0);
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(names[3], "ZEQBARCODE_CHARSET_Big5");
}

TEST(SymbreadObjects, ReferenceCountsAndReplacedOutObjects) {
    LibFolder f = MakeFolder({Scripted(kZbar)});
    IZEQBarcode* dec = f.Instance();
    IZEQBarcode_Reader* first = nullptr;
    ASSERT_EQ(dec->CreateReader(&first), 0);
    IZEQBarcode_Base* base = first;
    EXPECT_EQ(base->QueryInterface(), nullptr);
    EXPECT_EQ(base->AddRef(), 0);            // 2
    IZEQBarcode_Reader* slot = first;
    // An occupied out slot is treated as an owned reference and released before the new reader is
    // stored. The count of first goes from 2 to 1 here, and the Release below takes it to 0.
    ASSERT_EQ(dec->CreateReader(&slot), 0);  // releases one of first's references
    EXPECT_NE(slot, first);
    EXPECT_EQ(base->Release(), 0);           // 0: destroyed (ASan sees a double free otherwise)
    static_cast<IZEQBarcode_Base*>(slot)->Release();

    // A creator can be made, cleared and reset, but the calls that would produce or configure a
    // barcode answer -8 and its text is empty.
    IZEQBarcode_Creator* creator = nullptr;
    ASSERT_EQ(dec->CreateCreator(&creator), 0);
    EXPECT_EQ(creator->Clear(), 0);
    EXPECT_EQ(creator->Generate("x", 1, 11), -8);
    EXPECT_EQ(creator->SetModuleSize(1, 1), -8);
    EXPECT_EQ(creator->SetCharset(0), -8);
    EXPECT_EQ(creator->GetImage(nullptr, nullptr, nullptr), -8);
    EXPECT_STREQ(creator->GetText(), "");
    EXPECT_FALSE(creator->IsGenerating());
    EXPECT_EQ(creator->Reset(), 0);
    static_cast<IZEQBarcode_Base*>(creator)->Release();
}

TEST(SymbreadReader, SettersStoreForwardAndValidate) {
    LibFolder f = MakeFolder({Scripted(kZbar), Scripted(kRavizi)});
    auto r = NewReader(f.Instance());
    const tagZEQBARCODE_BARCODETYPE* view = nullptr;
    int n = 0;

    EXPECT_EQ(r->SetBarcodeTypes(nullptr, 3), -4);
    EXPECT_EQ(r->SetBarcodeTypes(nullptr, -1), -4);
    // A null list with a count of 0 selects the whole table of 17 types in order, while null with
    // any other count is an error.
    ASSERT_EQ(r->SetBarcodeTypes(nullptr, 0), 0);
    ASSERT_EQ(r->GetBarcodeTypes(&view, &n), 0);
    ASSERT_EQ(n, 17);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(view[i], i);
    // Duplicates and codes outside the table are stored as given; the getter must return 11, 11,
    // 40 unchanged.
    const tagZEQBARCODE_BARCODETYPE odd[] = {ZEQBARCODE_TYPE_QR_CODE, ZEQBARCODE_TYPE_QR_CODE,
                                             static_cast<tagZEQBARCODE_BARCODETYPE>(40)};
    ASSERT_EQ(r->SetBarcodeTypes(odd, 3), 0);
    view = nullptr;
    ASSERT_EQ(r->GetBarcodeTypes(&view, &n), 0);
    EXPECT_EQ(std::vector<int>(view, view + n), (std::vector<int>{11, 11, 40}));
    EXPECT_EQ(r->GetBarcodeTypes(&view, &n), -4); // *types not null on entry

    // Regions before an image are not checked; with an image they must lie inside it.
    ZEQBarcodeROI huge{0, 0, 1 << 30, 1 << 30};
    EXPECT_EQ(r->SetROIs(&huge, 1), 0);
    EXPECT_EQ(r->SetROIs(nullptr, 1), -4);
    EXPECT_EQ(r->SetROIs(&huge, 0), -4);
    ASSERT_EQ(r->Clear(), 0);
    // Rows 8 bytes apart in the source, 5 stored.
    const unsigned char padded[16] = {1, 2, 3, 4, 5, 99, 99, 99, 6, 7, 8, 9, 10, 99, 99, 99};
    ASSERT_EQ(r->AssignImage(padded, 5, 2, false, true), 0);
    EXPECT_TRUE(r->HasImage());
    // Each pair holds one bad region, and the call must refuse both. On the 5x2 image, x 1 plus
    // width 5 gives 6, one past the edge. The INT64_MAX row makes sure that x plus width is not
    // tested with a sum that wraps round to a small number.
    const ZEQBarcodeROI bad[][2] = {
        {{0, 0, 5, 2}, {1, 0, 5, 2}},            // one pixel beyond the right edge
        {{0, 0, 1, 1}, {0, 1, 1, 2}},            // one beyond the bottom
        {{-1, 0, 2, 2}, {0, 0, 1, 1}},           // negative
        {{INT64_MAX, 0, 1, 1}, {0, 0, 1, 1}},    // overflowing sum
    };
    for (const auto& pair : bad) EXPECT_EQ(r->SetROIs(pair, 2), -4);
    const ZEQBarcodeROI* rois = nullptr;
    // A count of 0 proves two things: Clear dropped the huge region stored earlier, and a refused
    // call adds nothing, not even the valid half of its pair.
    ASSERT_EQ(r->GetROIs(&rois, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rois, nullptr);
    ZEQBarcodeROI whole{0, 0, 5, 2}, corner{4, 1, 1, 1};
    f.ClearLog();
    ASSERT_EQ(r->SetROIs(&whole, 1), 0);
    // Regions accumulate over calls, and each call passes the engines the whole list so far, which
    // is why the log shows counts of 1 and then 2. The corner region ends at 4+1=5 and 1+1=2,
    // exactly on the image edges, which is allowed.
    ASSERT_EQ(r->SetROIs(&corner, 1), 0);
    ASSERT_EQ(r->GetROIs(&rois, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rois[1].x, 4);
    EXPECT_EQ(f.Log(), (std::vector<std::string>{"0 rois 1", "2 rois 1", "0 rois 2", "2 rois 2"}));

    // The charset reaches every engine; the last engine's answer comes back.
    EXPECT_EQ(r->SetCharset(3), 102);
    EXPECT_EQ(r->GetCharset(), 3);

    // The image reaches the engines packed, at Decode.
    ASSERT_EQ(r->SetBarcodeTypes(odd, 1), 0);
    ASSERT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_ZBAR), 0);
    f.ClearLog();
    EXPECT_EQ(r->Decode(), 0);
    EXPECT_TRUE(r->IsFinished());
    auto log = f.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "0 image 5x2 gray : 1 2 3 4 5 6 7 8 9 10"), log.end());

    ASSERT_EQ(r->Clear(), 0);
    view = nullptr;
    ASSERT_EQ(r->GetBarcodeTypes(&view, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(r->GetCharset(), -1);
    EXPECT_FALSE(r->HasImage());
    EXPECT_FALSE(r->IsFinished());

    EXPECT_EQ(r->AssignImage(nullptr, 5, 2, false, false), -4);
    EXPECT_EQ(r->AssignImage(padded, 0, 2, false, false), -4);
    EXPECT_EQ(r->AssignImage(padded, 5, -1, false, false), -4);
    // A size beyond 32 bits is refused before anything is read or allocated.
    EXPECT_EQ(r->AssignImage(padded, 1 << 20, 1 << 12, true, false), -4);
    EXPECT_FALSE(r->HasImage());
}

TEST(SymbreadReader, UnknownStrategyAndMissingInputsRefuseDecode) {
    LibFolder f = MakeFolder({Scripted(kZbar)});
    auto r = NewReader(f.Instance());
    unsigned char px[4] = {};
    const tagZEQBARCODE_BARCODETYPE qr[] = {ZEQBARCODE_TYPE_QR_CODE};
    EXPECT_EQ(r->Decode(), -4); // no image, no types
    ASSERT_EQ(r->AssignImage(px, 2, 2, false, false), 0);
    EXPECT_EQ(r->Decode(), -4); // no types
    ASSERT_EQ(r->SetBarcodeTypes(qr, 1), 0);
    // The refused value still counts: image and types are now complete, yet the Decode below
    // answers -4 and no engine is asked for anything.
    EXPECT_EQ(r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(7)), -4);
    f.ClearLog();
    EXPECT_EQ(r->Decode(), -4);
    EXPECT_FALSE(r->IsFinished());
    EXPECT_TRUE(DecodeTrace(f).empty());
    IZEQBarcode_Result* res = nullptr;
    EXPECT_EQ(r->GetResult(&res, 0), -4);
}

TEST(SymbreadDecode, SymbologiesAreSplitHandedOnAndMerged) {
    struct Case {
        const char* name;
        std::vector<const char*> engines;
        // Each line starts with the number of the engine it is for. A result line gives type, text
        // and, where needed, a box as x, y, width and height.
        const char* script;
        int strategy;
        std::vector<tagZEQBARCODE_BARCODETYPE> types;
        int rc;
        // The expected order is part of the contract: type lists are handed out first, then an
        // engine decodes, then the lists are handed out again with found types struck and unfound
        // ones moved on.
        std::vector<std::string> trace;
        std::vector<Found> results;
    };
    using T = tagZEQBARCODE_BARCODETYPE;
    // Take the second case, types 10 and 11 under strategy 0. ZBar starts with 11, and RaviziZxing
    // with 10, 11 and 17, as a wish for QR also looks for Micro QR. RaviziZxing finds 11, so 11 is
    // struck from ZBar's list and the unfound 10 is added. ZBar then reports both, but its 11 was
    // no longer asked for and only the PDF417 is kept. No engine decodes twice: a type left over
    // at the end may return to an earlier engine's list without starting it again.
    const Case cases[] = {
        {"zbar missing", {kRavizi}, "", 1, {T(11)}, -2, {}, {}},
        {"found QR struck from zbar, unfound PDF417 handed on",
         {kRavizi, kZbar}, "2 result 11 qr-r\n0 result 10 pdf-z\n0 result 11 qr-z\n", 0, {T(10), T(11)}, 0,
         {"0 types 11", "2 types 10,11,17", "2 decode", "0 types 10", "2 types -", "0 decode", "0 types -", "2 types -"},
         {{11, "qr-r"}, {10, "pdf-z"}}},
        {"missing RaviziZxing hands its list to ZBar without the EAN/UPC family",
         {kZbar}, "0 result 0 aztec-z\n", 0, {T(0), T(7), T(11)}, -9,
         {"0 types 7,11,6,14,15,16", "0 types 7,11,6,14,15,16,0", "0 decode", "0 types -"},
         {{0, "aztec-z"}}},
        {"strategy 4 splits matrix codes to ZXing and hands an unfound Aztec to ZBar",
         {kZxing, kZbar}, "0 result 0 aztec-z\n0 result 4 c128-z\n", 4, {T(0), T(4)}, 0,
         {"0 types 4", "1 types 0", "1 decode", "0 types 4,0", "1 types -", "0 decode", "0 types -", "1 types -"},
         {{0, "aztec-z"}, {4, "c128-z"}}},
        {"a found EAN-8 strikes only itself and is not kept when not asked for; the EAN-13 is still looked for",
         {kRavizi, kZbar}, "2 result 6 ean8-r\n0 result 7 ean13-z\n", 0, {T(7)}, 0,
         {"0 types 7,6,14,15,16", "2 types 7,6,14,15,16", "2 decode", "0 types 7,14,15,16", "2 types -", "0 decode",
          "0 types -", "2 types -"},
         {{7, "ean13-z"}}},
        {"a UPC-A found once is not read again as EAN-13 by the next engine",
         {kRavizi, kZbar}, "2 result 14 725272702703 1 1 12 8\n0 result 7 0725272702703 1 1 12 8\n", 0,
         {T(7), T(14)}, 0,
         {"0 types 7,14,6,15,16", "2 types 7,14,6,15,16", "2 decode", "0 types 7,6,15,16", "2 types -", "0 decode",
          "0 types -", "2 types -"},
         {{14, "725272702703"}}},
        {"a found QR leaves Micro QR to look for, and Micro QR reaches ZXing under strategy 4",
         {kZxing, kZbar}, "1 result 17 mqr-x 10 10 4 4\n0 result 11 qr-z 1 1 6 6\n", 4, {T(11)}, 0,
         {"0 types 11", "1 types 17", "1 decode", "0 types 11", "1 types -", "0 decode", "0 types -", "1 types -"},
         {{17, "mqr-x"}, {11, "qr-z"}}},
        {"QR and Micro QR from one engine are both kept",
         {kRavizi, kZbar}, "2 result 11 qr-r 1 1 6 6\n2 result 17 mqr-r 10 10 4 4\n", 0, {T(11)}, 0,
         {"0 types 11", "2 types 11,17", "2 decode", "0 types -", "2 types -", "0 types -", "2 types -"},
         {{11, "qr-r"}, {17, "mqr-r"}}},
        {"a later engine's read of the same place and content is dropped, elsewhere it is kept",
         {kRavizi, kZbar}, "2 result 4 ABC 1 1 10 4\n0 result 2 ABC 2 1 10 5\n0 result 3 ABC 1 10 10 4\n", 0,
         {T(2), T(3), T(4)}, 0,
         {"0 types 2,3,4", "2 types 2,3,4", "2 decode", "0 types 2,3", "2 types -", "0 decode", "0 types -",
          "2 types -"},
         {{4, "ABC"}, {3, "ABC"}}},
        {"boxes of no area or outside the image are no symbols; a box over the edge is cut to the image",
         {kZbar}, "0 result 11 out 20 20 5 5\n0 result 4 flat 2 2 8 0\n0 result 2 edge 10 10 10 10\n", 1,
         {T(2), T(4), T(11)}, 0, {"0 types 2,4,11", "0 decode", "0 types -"}, {{2, "edge"}}},
        {"two results of one symbology from one engine are both kept; first engine wins",
         {kRavizi, kZbar}, "2 result 4 a 0 0 5 5\n2 result 4 b 9 9 5 5\n0 result 4 c\n", 0, {T(4)}, 0,
         {"0 types 4", "2 types 4", "2 decode", "0 types -", "2 types -", "0 types -", "2 types -"},
         {{4, "a"}, {4, "b"}}},
        {"an engine asking for nothing does not run but hands its list on",
         {kZxing, kZbar}, "1 count0\n0 result 0 aztec-z\n", 4, {T(0)}, 0,
         {"0 types -", "1 types 0", "0 types 0", "1 types -", "0 decode", "0 types -", "1 types -"},
         {{0, "aztec-z"}}},
        {"an engine that throws or does not finish contributes nothing",
         {kRavizi, kZbar}, "2 throw\n2 result 11 never\n0 result 11 qr-z\n", 0, {T(11)}, 0,
         {"0 types 11", "2 types 11,17", "2 decode", "0 types 11", "2 types -", "0 decode", "0 types -", "2 types -"},
         {{11, "qr-z"}}},
        {"a non-standard exception is contained too",
         {kRavizi, kZbar}, "2 throwint\n0 unfinished\n0 result 11 qr-z\n", 0, {T(11)}, 0,
         {"0 types 11", "2 types 11,17", "2 decode", "0 types 11", "2 types -", "0 decode", "0 types -", "2 types 11"},
         {}},
        {"codes outside the table travel to the engines", {kRavizi, kZbar}, "0 result 40 odd\n", 0, {T(40)}, 0,
         {"0 types 40", "2 types 40", "2 decode", "0 types 40", "2 types -", "0 decode", "0 types -", "2 types -"},
         {{40, "odd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> libs;
        for (const char* e : c.engines) libs.push_back(Scripted(e));
        LibFolder f = MakeFolder(libs, std::string("9 none\n") + c.script);
        auto r = NewReader(f.Instance());
        Prepare(r.p, c.strategy, c.types);
        // Setters forward to engines and log too, so the log is emptied after the setup to leave
        // just what Decode causes.
        f.ClearLog();
        EXPECT_EQ(r->Decode(), c.rc);
        EXPECT_EQ(DecodeTrace(f), c.trace);
        EXPECT_EQ(Results(r.p), c.results);
        EXPECT_FALSE(r->IsDecoding());
        // A Decode that ran with one engine of its pair missing, -9, still counts as finished.
        // With -2 nothing ran, so the reader stays unfinished.
        EXPECT_EQ(r->IsFinished(), c.rc == 0 || c.rc == -9);
    }
}

TEST(SymbreadDecode, ResultsOutliveTheReaderAndAreReplacedByTheNextDecode) {
    LibFolder f = MakeFolder({Scripted(kZbar)}, "0 result 11 qr 3 4 10 12\n");
    auto r = NewReader(f.Instance());
    Prepare(r.p, 1, {ZEQBARCODE_TYPE_QR_CODE});
    ASSERT_EQ(r->Decode(), 0);
    ASSERT_EQ(r->GetResultCount(), 1);
    Held<IZEQBarcode_Result> kept;
    ASSERT_EQ(r->GetResult(&kept.p, 0), 0);
    IZEQBarcode_Result* again = kept.p;
    // The slot passed to GetResult next must own a reference of its own, because the call releases
    // what it finds there. Without this AddRef it would give up the reference that belongs to
    // kept.
    static_cast<IZEQBarcode_Base*>(again)->AddRef();
    ASSERT_EQ(r->GetResult(&again, 0), 0); // releases the extra reference it held
    EXPECT_EQ(again, kept.p);
    // An index past the end must leave the slot and its reference alone, since the next line still
    // releases through it.
    EXPECT_EQ(r->GetResult(&again, 1), -4);
    static_cast<IZEQBarcode_Base*>(again)->Release();
    ZEQBarcodeROI box{};
    ASSERT_EQ(kept->GetBoundingBox(&box), 0);
    EXPECT_EQ(box.x, 3);
    EXPECT_EQ(box.height, 12);
    EXPECT_EQ(kept->GetBoundingBox(nullptr), -4);
    EXPECT_TRUE(kept->IsValid());
    ASSERT_EQ(r->SetBarcodeTypes(nullptr, 0), 0);
    EXPECT_FALSE(r->IsFinished()); // every setter clears it
    static_cast<IZEQBarcode_Base*>(r.p)->Release();
    // The reference was given back by hand, so the holder is emptied to keep it from releasing the
    // reader a second time. The text read afterwards then depends on the result's own reference
    // alone.
    r.p = nullptr;
    EXPECT_EQ(std::string(kept->GetText(), size_t(kept->GetTextLength())), "qr");
}

TEST(SymbreadDecode, ReadersOfOneDecoderWorkOnSeveralThreads) {
    LibFolder f = MakeFolder({Scripted(kZbar), Scripted(kRavizi)}, "0 result 4 c128\n2 result 11 qr\n");
    IZEQBarcode* dec = f.Instance();
    std::vector<std::thread> threads;
    // Four threads increment this, so it has to be atomic. With 10 rounds each, 40 is reached only
    // if no round fails.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                Held<IZEQBarcode_Reader> r;
                if (dec->CreateReader(&r.p) != 0) return;
                Prepare(r.p, 0, {ZEQBARCODE_TYPE_QR_CODE, ZEQBARCODE_TYPE_CODE_128});
                // Two results mean that both engines contributed to this reader: the QR comes from
                // RaviziZxing and the Code 128 from ZBar.
                if (r->Decode() == 0 && r->GetResultCount() == 2) ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 40);
}

TEST(SymbreadDecode, CallsDuringADecodeAreRefused) {
    // The engine's decode runs until the test lets it go, so every call below meets it running.
    const std::string release = "/tmp/symbread-release-" + std::to_string(getpid());
    // A file left from an earlier run would let the engine finish at once, and the calls below
    // would no longer meet a running decode.
    unlink(release.c_str());
    LibFolder f = MakeFolder({Scripted(kZbar)}, "0 wait " + release + "\n0 result 11 qr\n");
    auto r = NewReader(f.Instance());
    Prepare(r.p, 1, {ZEQBARCODE_TYPE_QR_CODE});
    int first = -100;
    std::thread t([&] { first = r->Decode(); });
    // The limit turns a decode that never starts into a failed check instead of an endless wait.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!r->IsDecoding() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(r->IsDecoding());
    unsigned char px[4] = {};
    ZEQBarcodeROI roi{0, 0, 1, 1};
    IZEQBarcode_Result* res = nullptr;
    // The code 4 means busy. These calls must answer at once: the release file does not exist yet,
    // so a setter that waited for the engine would hang the test.
    EXPECT_EQ(r->AssignImage(px, 2, 2, false, false), 4);
    EXPECT_EQ(r->SetROIs(&roi, 1), 4);
    EXPECT_EQ(r->SetCharset(0), 4);
    EXPECT_EQ(r->SetBarcodeTypes(nullptr, 0), 4);
    EXPECT_EQ(r->Clear(), 4);
    // This returns a count and has no room for an error code, so a busy reader reports 0 results.
    EXPECT_EQ(r->GetResultCount(), 0);
    EXPECT_EQ(r->GetResult(&res, 0), 4);
    // The engine waits for the file to exist, so creating it empty is enough to let the decode go
    // on.
    FILE* go = fopen(release.c_str(), "w");
    ASSERT_NE(go, nullptr);
    fclose(go);
    EXPECT_EQ(r->Decode(), 4); // waits for the running one, then refuses
    // The refused second call leaves the finished flag cleared, although the first decode
    // succeeded and its one result can still be read below.
    EXPECT_FALSE(r->IsFinished());
    t.join();
    unlink(release.c_str());
    // The worker thread writes this variable, so it may be read only after the join.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(r->GetResultCount(), 1);
}
