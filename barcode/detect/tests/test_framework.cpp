// Detector framework: manager, detectors, Detect / DetectAll and the waits.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "detect_test_util.h"

using namespace BarcodeDetector;

namespace {

IManager *Mgr() { return CManager::GetInstance(); }

// A small 300-dpi page with one matrix-like blob.
dtest::Image BlobPage() {
    auto page = dtest::Page(IL_TYPE_GRAY8, 400, 360, 300);
    dtest::Checker(page.get(), {100, 80, 260, 240}, 4);
    return page;
}

// A traditional detector that holds the blob page.
struct BlobDetector {
    BlobDetector() { EXPECT_EQ(det.d->AssignImage(&img), 0); }
    dtest::Image page = BlobPage();
    IL_IMAGE img = page.get();
    dtest::Detector det;
};

// Stands for an implementation another caller runs.
class FakeRun : public CDetectImplementBase {
public:
    std::atomic<bool> hold{true};
    bool succeed = true;

protected:
    int Detect() override {
        while (hold.load()) std::this_thread::yield();
        return succeed ? 0 : -32767;
    }
    void ResetParameterAndImages() override {}
};

}  // namespace

TEST(DetectFramework, DetectRefusesBadTypesAndOutPointers) {
    BlobDetector b;
    auto &det = b.det;
    auto *marker = reinterpret_cast<IBarcodeLocationList *>(0x10);
    for (int type : {5, -999}) {
        IBarcodeLocationList *out = marker;
        EXPECT_EQ(det.d->Detect(&out, type), -32765) << type;
        EXPECT_EQ(out, marker);
    }
    EXPECT_EQ(det.d->Detect(nullptr, 1), -32765);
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
    ASSERT_EQ(det.d->Detect(&list, 0), 0);
    for (const auto &f : dtest::Take(list)) EXPECT_EQ(f.type, 0);
    // Every type has its implementation: one list of all of them.
    EXPECT_EQ(det.d->DetectAll(&list), 0);
    ASSERT_NE(list, nullptr);
    bool two_d = false;
    for (const auto &f : dtest::Take(list)) two_d |= f.type == 1;
    EXPECT_TRUE(two_d);
    ASSERT_EQ(det.d->Detect(&list, 2), 0);
    for (const auto &f : dtest::Take(list)) EXPECT_EQ(f.type, 2);
}

TEST(DetectFramework, MethodsFromModeAndFile) {
    dtest::WorkDir wd;
    wd.Write("BarcodeDetectParameter.xml",
             "<DBARCODE_MAIN_DETECTOR><UseMLBarcodeDetector>false</UseMLBarcodeDetector></DBARCODE_MAIN_DETECTOR>");
    for (auto [mode, method] : {std::pair{7u, 1}, {0u, 0}, {1u, 1}, {2u, 1}}) {
        dtest::Detector det(mode);
        EXPECT_EQ(det.d->GetDetectMethod(), method) << mode;
    }
    // The learned detector without its engine (none is loaded in this test).
    dtest::Detector learned(0);
    auto page = BlobPage();
    IL_IMAGE img = page.get();
    ASSERT_EQ(learned.d->AssignImage(&img), 0);
    IBarcodeLocationList *list = nullptr;
    EXPECT_EQ(learned.d->Detect(&list, 1), -32765);
    EXPECT_EQ(list, nullptr);
}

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
    EXPECT_EQ(Mgr()->DestroyLocationList(&p), 0);
    EXPECT_EQ(Mgr()->DestroyDetector(nullptr), 0);
}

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
        std::thread runner([&] { impl.Run(); });
        while (!impl.IsRunning()) std::this_thread::yield();
        EXPECT_EQ(impl.Run(), -32767);  // the flag is held
        CBarcodeLocationList list;
        EXPECT_EQ(impl.GetLocations(&list), -32767);
        impl.hold = false;
        EXPECT_EQ(WaitForImplement(impl), succeed ? 0 : -32767);
        runner.join();
    }
}

TEST(DetectFramework, FourWorkersDetectAtOnce) {
    std::vector<dtest::Image> pages;
    for (int i = 0; i < 4; ++i) pages.push_back(BlobPage());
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
    EXPECT_FALSE(found[0].empty());
}
