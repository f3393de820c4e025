// Detector framework: manager, detectors, Detect / DetectAll and the waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "detect_test_util.h"

using namespace BarcodeDetector;

namespace {

// Lists and handles cross the interface as raw pointers and go back through this one manager,
// which looks at the kind of object it is given.
IManager *Mgr() { return CManager::GetInstance(); }

// A small 300-dpi page with one matrix-like blob.
dtest::Image BlobPage() {
    auto page = dtest::Page(IL_TYPE_GRAY8, 400, 360, 300);
    // The blob ends at 260 and 240. The handle test below asks for coverage up to 259 and 239, the
    // last pixels drawn.
    dtest::Checker(page.get(), {100, 80, 260, 240}, 4);
    return page;
}

// A traditional detector that holds the blob page.
struct BlobDetector {
    // Members are built in declaration order before this body runs, so img can point into page and
    // det exists when the image is assigned. Destruction runs the other way: the detector goes
    // first, while its page is still alive. Keep the order of the three members.
    BlobDetector() { EXPECT_EQ(det.d->AssignImage(&img), 0); }
    dtest::Image page = BlobPage();
    IL_IMAGE img = page.get();
    dtest::Detector det;
};

// Stands for an implementation another caller runs.
class FakeRun : public CDetectImplementBase {
public:
    // Atomic because the test thread clears it while the runner spins on it. succeed can stay a
    // plain bool: it is set before the runner starts and not changed afterwards.
    std::atomic<bool> hold{true};
    bool succeed = true;

protected:
    // Keeps its caller inside Run for as long as hold is set, so the test decides how long the
    // implementation counts as running. After that it reports success or the failure code -32767.
    int Detect() override {
        while (hold.load()) std::this_thread::yield();
        return succeed ? 0 : -32767;
    }
    void ResetParameterAndImages() override {}
};

}  // namespace

// A refused call returns -32765 and must leave the caller's out pointer as it was, so every
// refusal with a marker is followed by a look at the marker.
TEST(DetectFramework, DetectRefusesBadTypesAndOutPointers) {
    BlobDetector b;
    auto &det = b.det;
    // Compared but not dereferenced: any non-null value serves to show whether the callee wrote to
    // it.
    auto *marker = reinterpret_cast<IBarcodeLocationList *>(0x10);
    // 5 is also what an unfilled handle reports as its type, and -999 what a list reports for a
    // bad index; neither is accepted as a request.
    for (int type : {5, -999}) {
        IBarcodeLocationList *out = marker;
        EXPECT_EQ(det.d->Detect(&out, type), -32765) << type;
        EXPECT_EQ(out, marker);
    }
    EXPECT_EQ(det.d->Detect(nullptr, 1), -32765);
    // The type is valid here, so the refusal comes from *out being set already. A caller has to
    // pass a null pointer in, which keeps an earlier result from being overwritten and lost.
    IBarcodeLocationList *out = marker;
    EXPECT_EQ(det.d->Detect(&out, 1), -32765);
    EXPECT_EQ(out, marker);
    EXPECT_EQ(det.d->ClearResult(5), -32765);
    IL_IMAGE none = nullptr;
    EXPECT_EQ(det.d->AssignImage(&none), -32765);
    EXPECT_EQ(det.d->AssignImage(nullptr), -32765);
    IBarcodeDetector *taken = reinterpret_cast<IBarcodeDetector *>(0x10);
    EXPECT_EQ(Mgr()->CreateDetector(nullptr), -32765);
    EXPECT_EQ(Mgr()->CreateDetector(&taken), -32765);
}

TEST(DetectFramework, SecondDetectReusesTheResults) {
    BlobDetector b;
    auto &det = b.det;
    IBarcodeLocationList *list = nullptr;
    ASSERT_EQ(det.d->Detect(&list, 1), 0);
    ASSERT_EQ(dtest::Take(list).size(), 1u);
    // The page changes under the finished detector: the cached result is served.
    dtest::Fill(b.page.get(), {0, 0, 400, 360}, 255);
    // As a set out pointer is refused, using list again relies on Take having put it back to null.
    ASSERT_EQ(det.d->Detect(&list, 1), 0);
    EXPECT_EQ(dtest::Take(list).size(), 1u);
    // Assigning the image again starts afresh: a blank page has no component.
    ASSERT_EQ(det.d->AssignImage(&b.img), 0);
    EXPECT_EQ(det.d->Detect(&list, 1), -32765);
    EXPECT_EQ(list, nullptr);
}

TEST(DetectFramework, TypeFilterAndDetectAllResult) {
    BlobDetector b;
    auto &det = b.det;
    IBarcodeLocationList *list = nullptr;
    // The list may be empty for this blob. What counts is that nothing of another type slips
    // through the filter.
    ASSERT_EQ(det.d->Detect(&list, 0), 0);
    for (const auto &f : dtest::Take(list)) EXPECT_EQ(f.type, 0);
    // Every type has its implementation: one list of all of them.
    EXPECT_EQ(det.d->DetectAll(&list), 0);
    ASSERT_NE(list, nullptr);
    // The blob has to turn up as type 1 somewhere in the merged list, whatever the other types add
    // to it.
    bool two_d = false;
    for (const auto &f : dtest::Take(list)) two_d |= f.type == 1;
    EXPECT_TRUE(two_d);
    ASSERT_EQ(det.d->Detect(&list, 2), 0);
    for (const auto &f : dtest::Take(list)) EXPECT_EQ(f.type, 2);
}

TEST(DetectFramework, MethodsFromModeAndFile) {
    dtest::WorkDir wd;
    // Written before any detector is made, so that the setting is there when the detectors below
    // are constructed.
    wd.Write("BarcodeDetectParameter.xml",
             "<DBARCODE_MAIN_DETECTOR><UseMLBarcodeDetector>false</UseMLBarcodeDetector></DBARCODE_MAIN_DETECTOR>");
    // Mode 0 selects method 0, the learned detector, although the file switches it off; modes 1, 2
    // and 7 end at method 1 here.
    for (auto [mode, method] : {std::pair{7u, 1}, {0u, 0}, {1u, 1}, {2u, 1}}) {
        dtest::Detector det(mode);
        EXPECT_EQ(det.d->GetDetectMethod(), method) << mode;
    }
    // The learned detector without its engine (none is loaded in this test).
    dtest::Detector learned(0);
    auto page = BlobPage();
    IL_IMAGE img = page.get();
    // Assigning an image works without an engine. The refusal comes only with Detect, which leaves
    // the list null.
    ASSERT_EQ(learned.d->AssignImage(&img), 0);
    IBarcodeLocationList *list = nullptr;
    EXPECT_EQ(learned.d->Detect(&list, 1), -32765);
    EXPECT_EQ(list, nullptr);
}

// Objects arrive as void pointers, so the compiler cannot catch a mix-up and the kind is checked
// at run time. The wrong call returns -32767 and leaves both the object and the caller's pointer
// untouched; the right one destroys the object and sets the pointer to null.
TEST(DetectFramework, DestroyChecksTheKind) {
    BlobDetector b;
    auto &det = b.det;
    IBarcodeLocationList *list = nullptr;
    ASSERT_EQ(det.d->Detect(&list, 1), 0);
    void *p = list;
    EXPECT_EQ(Mgr()->DestroyDetector(&p), -32767);
    EXPECT_EQ(p, list);
    EXPECT_EQ(Mgr()->DestroyLocation(&p), -32767);
    IBarcodeLocation *loc = nullptr;
    ASSERT_EQ(list->GetLocation(&loc, 0), 0);  // still alive
    void *q = loc;
    EXPECT_EQ(Mgr()->DestroyLocationList(&q), -32767);
    EXPECT_EQ(Mgr()->DestroyLocation(&q), 0);
    EXPECT_EQ(Mgr()->DestroyLocationList(&p), 0);
    EXPECT_EQ(p, nullptr);
    // p is null since the call before, so destroying twice through the same variable is a no-op
    // that returns 0. A null address is accepted in the same way.
    EXPECT_EQ(Mgr()->DestroyLocationList(&p), 0);
    EXPECT_EQ(Mgr()->DestroyDetector(nullptr), 0);
}

// A handle keeps its location alive by itself. Here the list goes first, then the detector at the
// end of the block, and only then is the handle read. The page stands outside the block so that it
// outlives the detector that was given it.
TEST(DetectFramework, HandleOutlivesListAndDetector) {
    IBarcodeLocation *loc = nullptr;
    auto page = BlobPage();
    {
        dtest::Detector det;
        IL_IMAGE img = page.get();
        ASSERT_EQ(det.d->AssignImage(&img), 0);
        IBarcodeLocationList *list = nullptr;
        ASSERT_EQ(det.d->Detect(&list, 1), 0);
        ASSERT_EQ(list->GetLocation(&loc, 0), 0);
        void *p = list;
        Mgr()->DestroyLocationList(&p);
    }
    IL_RECT r{};
    ASSERT_EQ(loc->GetRect(&r), 0);
    EXPECT_TRUE(dtest::Covers(r, {100, 80, 259, 239}));
    EXPECT_EQ(loc->GetLocType(), 1);
    void *p = loc;
    EXPECT_EQ(Mgr()->DestroyLocation(&p), 0);
}

TEST(DetectFramework, WaitForARunningImplementationEndsBounded) {
    auto page = BlobPage();
    IL_IMAGE img = page.get();
    for (bool succeed : {true, false}) {
        FakeRun impl;
        impl.succeed = succeed;
        ASSERT_EQ(impl.AssignImage(&img), 0);
        // The loop below waits until the runner is seen inside Run. If this thread got there
        // first, its own Run would spin on hold with nobody left to clear it.
        std::thread runner([&] { impl.Run(); });
        while (!impl.IsRunning()) std::this_thread::yield();
        EXPECT_EQ(impl.Run(), -32767);  // the flag is held
        CBarcodeLocationList list;
        // While hold is set, asking for the locations fails with the same code as a second Run.
        EXPECT_EQ(impl.GetLocations(&list), -32767);
        // Has to come before the wait, since the runner cannot finish until it is cleared. The
        // wait then hands back the runner's own outcome, 0 or -32767, and join follows before impl
        // goes out of scope.
        impl.hold = false;
        EXPECT_EQ(WaitForImplement(impl), succeed ? 0 : -32767);
        runner.join();
    }
}

TEST(DetectFramework, FourWorkersDetectAtOnce) {
    std::vector<dtest::Image> pages;
    for (int i = 0; i < 4; ++i) pages.push_back(BlobPage());
    // Sized up front and written by index: each worker touches only its own page, detector and
    // slot, so no lock is needed and no vector of slots grows under a running thread.
    std::vector<std::vector<dtest::Found>> found(4);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            IBarcodeDetector *d = nullptr;
            Mgr()->CreateDetectorWithMode(&d, 1);
            IL_IMAGE img = pages[size_t(i)].get();
            d->AssignImage(&img);
            for (int type : {0, 1}) {
                IBarcodeLocationList *list = nullptr;
                // A failed call adds nothing, which then shows as a size that differs from worker
                // 0, or as an empty result if all four fail.
                if (d->Detect(&list, type) == 0)
                    for (const auto &f : dtest::Take(list)) found[size_t(i)].push_back(f);
            }
            void *p = d;
            Mgr()->DestroyDetector(&p);
        });
    for (auto &w : workers) w.join();
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(found[size_t(i)].size(), found[0].size());
        for (size_t k = 0; k < found[0].size(); ++k)
            EXPECT_EQ(std::memcmp(&found[size_t(i)][k].rect, &found[0][k].rect, sizeof(IL_RECT)), 0);
    }
    // Four empty results would compare equal, so at least one location is required.
    EXPECT_FALSE(found[0].empty());
}

namespace {

// A 300-dpi page with a symbol of each location type, lightly noised.
dtest::Image MixedPage(int type) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 1400, 1100, 300);
    const std::vector<std::vector<std::string>> symbols = {
        {"-b", "58", "-d", "side by side QR", "--scale=4"},
        {"-b", "55", "-d", "side by side PDF417 0123", "--scale=2"},
        {"-b", "8", "-d", "SIDE-39", "--scale=2"},
        {"-b", "71", "-d", "side by side matrix", "--scale=4"},
    };
    // Top left corners, paired with symbols by index; a new symbol needs an entry in both tables.
    const int at[][2] = {{120, 100}, {700, 120}, {120, 700}, {900, 650}};
    for (size_t i = 0; i < symbols.size(); ++i) {
        auto sym = dtest::Zint(symbols[i]);
        EXPECT_TRUE(sym) << i;
        if (sym) dtest::Paste(page.get(), sym.get(), at[i][0], at[i][1]);
    }
    // A fixed seed gives the same noise on every run and for both page types.
    uint32_t seed = 7;
    for (uint32_t y = 0; y < page->block->height; ++y) {
        uint8_t *row = IL_Row(page.get(), y);
        for (uint32_t x = 0; x < page->block->width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The noise runs from -12 to 12. The sum is clamped because white 255 + 12 would
            // otherwise wrap to 11.
            row[x] = uint8_t(std::clamp(int(row[x]) + int((seed >> 16) % 25) - 12, 0, 255));
        }
    }
    if (type == IL_TYPE_GRAY8) return page;
    // The noise is added to the one-byte pixels above and the page converted afterwards, so a
    // colour page carries the same noise as the gray one.
    IL_CONVERT_OPTIONS opt{page->flags, nullptr};
    return dtest::Image(IL_Convert(page.get(), type, &opt, 0, nullptr, nullptr));
}

// Rectangles and types per location type, each Detect after an optional
// DetectAhead of all four.
std::vector<std::vector<dtest::Found>> LocationsOf(IL_IMAGE page, bool ahead) {
    // A new detector for each call, so no result cached by an earlier call can hide a difference.
    dtest::Detector det;
    IL_IMAGE img = page;
    EXPECT_EQ(det.d->AssignImage(&img), 0);
    if (ahead) det.d->DetectAhead({0, 1, 2, 3});
    std::vector<std::vector<dtest::Found>> out;
    // Asked in the order 0 to 3, which makes the index in out the location type; ExpectSame and
    // the caller rely on it.
    for (int type : {0, 1, 2, 3}) {
        IBarcodeLocationList *list = nullptr;
        EXPECT_EQ(det.d->Detect(&list, type), 0) << type;
        out.push_back(dtest::Take(list));
    }
    det.d->ClearImage();
    return out;
}

void ExpectSame(const std::vector<std::vector<dtest::Found>> &a, const std::vector<std::vector<dtest::Found>> &b) {
    // The ASSERT checks on the sizes stop this function before a shorter vector is indexed past
    // its end. They return from here only, not from the calling test.
    ASSERT_EQ(a.size(), b.size());
    for (size_t t = 0; t < a.size(); ++t) {
        ASSERT_EQ(a[t].size(), b[t].size()) << "type " << t;
        for (size_t k = 0; k < a[t].size(); ++k) {
            EXPECT_EQ(std::memcmp(&a[t][k].rect, &b[t][k].rect, sizeof(IL_RECT)), 0) << "type " << t << " #" << k;
            EXPECT_EQ(a[t][k].type, b[t][k].type) << "type " << t << " #" << k;
        }
    }
}

}  // namespace

// The detectors run side by side give each type the locations, in the order,
// of one run after the other; so do pages detected side by side, which share
// the process's extra threads.
TEST(DetectFramework, DetectAheadGivesTheSerialLocations) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        SCOPED_TRACE(type);
        auto page = MixedPage(type);
        ASSERT_TRUE(page);
        const auto serial = LocationsOf(page.get(), false);
        // Two empty lists would match without proving anything, so these types must have been
        // found in the serial run.
        for (int t : {0, 2, 3}) EXPECT_FALSE(serial[size_t(t)].empty()) << "type " << t;
        ExpectSame(LocationsOf(page.get(), true), serial);
        std::vector<std::vector<std::vector<dtest::Found>>> pages(3);
        std::vector<std::thread> workers;
        // All three workers are given the same page, each through a detector of its own, and each
        // writes only its slot of pages, which was sized beforehand.
        for (size_t i = 0; i < pages.size(); ++i)
            workers.emplace_back([&, i] { pages[i] = LocationsOf(page.get(), true); });
        for (auto &w : workers) w.join();
        for (const auto &p : pages) ExpectSame(p, serial);
    }
}
