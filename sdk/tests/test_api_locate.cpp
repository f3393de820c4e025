// The detector-guided region search of the image library as the SDK ships it,
// with the staged neural engine beside it answering scripted document boxes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "sdk_test_util.h"
#include "zuvedezo.h"

namespace {

struct ImageFree {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_FreeImage(p); }
};
using ImagePtr = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

// A light page holding a dark card-sized block with a lighter field inside it.
ImagePtr Page() {
    ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, 640, 0, 480, 200, 200, IL_FLAG_PAD4, 0));
    for (uint32_t y = 0; y < 480; ++y) {
        uint8_t *row = IL_Row(img.get(), y);
        for (uint32_t x = 0; x < 640; ++x) {
            const bool block = x >= 150 && x < 350 && y >= 100 && y < 380;
            const bool field = x >= 190 && x < 310 && y >= 180 && y < 300;
            const uint8_t v = block && !field ? 40 : 235;
            row[3 * x] = v;
            row[3 * x + 1] = uint8_t(v + (x * 7 + y * 3) % 11);
            row[3 * x + 2] = v;
        }
    }
    return img;
}

class LocateRegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        IL_VERSION v{1, 112};
        ASSERT_EQ(IL_Register(&v), 0);
        script_ = dir_.file("script.txt");
        record_ = dir_.file("record.txt");
    }
    void TearDown() override {
        unsetenv("ROZAZOVA_SCRIPT");
        unsetenv("ROZAZOVA_RECORD");
        IL_Unregister();
    }
    void Script(const std::vector<std::string> &lines) {
        std::ofstream out(script_);
        for (const std::string &l : lines) out << l << "\n";
        setenv("ROZAZOVA_SCRIPT", script_.c_str(), 1);
        setenv("ROZAZOVA_RECORD", record_.c_str(), 1);
    }
    int Operations(const std::string &word) const {
        std::ifstream in(record_);
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind(word, 0) == 0;
        return n;
    }
    sdktest::TempDir dir_;
    std::string script_, record_;
};

TEST_F(LocateRegionTest, EngineBoxGrownAndRefinedElseEntropyAnswers) {
    ImagePtr page = Page();
    const IL_REGION_PARAM method1 = {{0, 0, 0, 0}, 0, 0, 0, 2, 1};
    struct Case {
        const char *name;
        std::vector<std::string> script;
        bool from_engine;
    } cases[] = {
        // Two boxes: the larger (second) one counts; cls 1 rows are anchors, not documents.
        {"document boxes", {"0 40 40 20 20 1 0 200 160 100 180 1 1 500 400 10 10 1"}, true},
        {"no document box", {"1 200 160 20 20 1"}, false},
        {"engine failure", {"detect fail -3"}, false},
    };
    IL_RECT entropy{};
    {
        const IL_REGION_PARAM p = method1;
        ASSERT_EQ(IL_LocateRegion(page.get(), &p, &entropy), 0);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        IL_RECT r{};
        ASSERT_EQ(IL_LocateRegion(page.get(), &method1, &r), 0);
        EXPECT_EQ(Operations("detect"), 1);
        if (c.from_engine) {
            // The box 160..340 grown by 0.22 x 180 = 40 each way, then joined with the block around it.
            EXPECT_LE(r.top, 120);
            EXPECT_GE(r.bottom, 370);
            EXPECT_LE(r.left, 160);
            EXPECT_GE(r.right, 340);
            EXPECT_LT(r.right - r.left, 320);
        } else {
            EXPECT_EQ(r.left, entropy.left);
            EXPECT_EQ(r.top, entropy.top);
            EXPECT_EQ(r.right, entropy.right);
            EXPECT_EQ(r.bottom, entropy.bottom);
        }
        unlink(record_.c_str());
    }
}

}  // namespace
