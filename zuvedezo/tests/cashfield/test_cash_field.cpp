// Cash-field recognition through slots 181 and 182 of the staged library and
// its neural engine: exact rules against scripted engine outputs, and real
// reading against Tesseract called directly on the same fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "cash_test_util.h"

using namespace cashtest;

namespace {

using Recognize = int (*)(IL_IMAGE, void **, const void *);
using FreeResult = int (*)(void **);
Recognize Slot181() { return reinterpret_cast<Recognize>(IL_GetFunctionTable()[181]); }
FreeResult Slot182() { return reinterpret_cast<FreeResult>(IL_GetFunctionTable()[182]); }

struct ImageFree {
    void operator()(IL_IMAGE i) const { IL_FreeImage(i); }
};
using Image = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

Image Blank(int type, uint32_t flags = 0, uint32_t w = 40, uint32_t h = 20) {
    Image img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, flags, 0));
    if (img) std::memset(img->block->rows, 0xF0, size_t(img->block->stride) * h);
    return img;
}

// Eleven labels "0".."9", "X": each a character and a NUL.
const char kEleven[] = "labels 0\\01\\02\\03\\04\\05\\06\\07\\08\\09\\0X\\0";

class CashField : public ::testing::Test {
protected:
    void SetUp() override { RegisterOnce(); }
    // Runs slot 181 on a small gray field; the result pointer must stay null on failure.
    int Run(const std::string &script, IL_CASHFIELD_RESULT **out, uint32_t kind = 1, int type = IL_TYPE_GRAY8) {
        Script s(script);
        Image img = Blank(type);
        const IL_CASHFIELD_PARAM p{8, kind};
        void *r = nullptr;
        const int rc = Slot181()(img.get(), &r, &p);
        if (rc != 0) EXPECT_EQ(r, nullptr) << script;
        *out = static_cast<IL_CASHFIELD_RESULT *>(r);
        return rc;
    }
    void Free(IL_CASHFIELD_RESULT *r) {
        void *p = r;
        if (p) EXPECT_EQ(Slot182()(&p), 0);
        EXPECT_EQ(p, nullptr);
    }
};

TEST_F(CashField, RefusesBadRequestsBeforeTheEngine) {
    Image gray = Blank(IL_TYPE_GRAY8);
    void *r = nullptr;
    const IL_CASHFIELD_PARAM kind0{8, 0}, kind9{8, 9}, size7{7, 1}, ok{8, 1};
    EXPECT_EQ(Slot181()(gray.get(), &r, &kind0), -32765);
    EXPECT_EQ(Slot181()(gray.get(), &r, &kind9), -32765);
    EXPECT_EQ(Slot181()(gray.get(), &r, &size7), -32765);
    EXPECT_EQ(Slot181()(gray.get(), &r, nullptr), -32765);
    EXPECT_EQ(Slot181()(nullptr, &r, &ok), -32765);
    void *taken = gray.get();
    EXPECT_EQ(Slot181()(gray.get(), &taken, &ok), -32765);
    EXPECT_EQ(r, nullptr);
    for (int type : {IL_TYPE_BW, IL_TYPE_GRAY4}) {
        Image img = Blank(type);
        EXPECT_EQ(Slot181()(img.get(), &r, &ok), -4) << type;
    }
    EXPECT_EQ(Slot182()(nullptr), -32765);
    EXPECT_EQ(Slot182()(&r), -32765);
}

// What the engine answers, and what the caller gets.
TEST_F(CashField, EngineAnswersAreCheckedBeforeTheyAreRead) {
    const struct {
        const char *script;
        int rc;
    } cases[] = {
        {"model fail -7", -2},
        {"model 0", -32767},
        {"model -3", -32767},
        {"model 12", -32767},  // 13 date labels
        {"labels fail -4", -32766},
        {"labels null", -32767},
        {"model 2\nlabels ab\\0c\\0", -32767},  // a two-character label
        {"model 2\nlabels a\\0b", -32767},      // ends inside a label
        {"recognise fail -8", -3},
        {"recognise fail 1", -6},
        {"recognise fail -77", -32767},
        {"recognise boxes missing scores nodata", -32765},
        {"recognise boxes shape 1 4 4 0 1 1 2 3 4 scores nodata", -4},   // 1-byte elements
        {"recognise boxes shape 1 4 8 4 1 1 2 3 4 scores nodata", -32767},  // row step short of 4 ints
        {"recognise boxes shape 0 4 16 4 1 scores nodata", -4},          // no rows
        {"recognise boxes 1 2 3 4 scores nodata", -32767},               // boxes without scores
        {"recognise boxes 1 2 3 4 scores 0.5 0.5", -32767},              // 2 scores for 13 classes
        {"recognise boxes 1 2 0 4 scores 1 0 0 0 0 0 0 0 0 0 0 0 0", -32767},           // width 0
        {"recognise boxes 2147483000 2 1000 4 scores 1 0 0 0 0 0 0 0 0 0 0 0 0", -32767},  // right past int32
        {"recognise boxes shape 1 5 20 4 1 1 2 3 4 5 scores 1 0 0 0 0 0 0 0 0 0 0 0 0", -32767},  // 5 per box
    };
    for (const auto &c : cases) {
        IL_CASHFIELD_RESULT *r = nullptr;
        EXPECT_EQ(Run(c.script, &r), c.rc) << c.script;
        Free(r);
    }
}

TEST_F(CashField, EmptyOutputsGiveNoCharacters) {
    IL_CASHFIELD_RESULT *r = nullptr;
    ASSERT_EQ(Run("recognise boxes nodata scores nodata", &r), 0);
    ASSERT_NE(r, nullptr);
    const int32_t count = r->count;
    const IL_CASHFIELD_ITEM *items = r->pItems;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(items, nullptr);
    Free(r);
}

TEST_F(CashField, ClassesBecomeTheBestAndItsAlternativesInScoreOrder) {
    IL_CASHFIELD_RESULT *r = nullptr;
    const std::string script = std::string("model 11\n") + kEleven +
                               "\nrecognise boxes 3 4 10 12 20 4 8 12 "
                               "scores 0.1 0.2 0.3 0.05 0 0 0 0 0 0.9 0.4 "
                               "0.7 0 0 0 0 0.7 0 0 0 0 0.2";
    ASSERT_EQ(Run(script, &r), 0);
    ASSERT_EQ(r->count, 2);
    const IL_CASHFIELD_ITEM &a = r->pItems[0], &b = r->pItems[1];
    EXPECT_EQ(a.rcBox.left, 3);
    EXPECT_EQ(a.rcBox.top, 4);
    EXPECT_EQ(a.rcBox.right, 12);
    EXPECT_EQ(a.rcBox.bottom, 15);
    EXPECT_EQ(a.ch, uint32_t('9'));
    EXPECT_FLOAT_EQ(float(a.fScore), 0.9f);
    ASSERT_EQ(int32_t(a.nAlternatives), 10);
    const uint32_t order[] = {'X', '2', '1', '0', '3', '4', '5', '6', '7', '8'};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(a.pAlternatives[k].ch, order[k]) << k;
    // A tie at the top: the lower class index leads.
    EXPECT_EQ(b.ch, uint32_t('0'));
    EXPECT_EQ(b.pAlternatives[0].ch, uint32_t('5'));
    EXPECT_FLOAT_EQ(float(b.pAlternatives[0].fScore), 0.7f);
    Free(r);
}

TEST_F(CashField, TwoNulsStandForANulLabel) {
    IL_CASHFIELD_RESULT *r = nullptr;
    ASSERT_EQ(Run("model 2\nlabels \\0\\0a\\0\nrecognise boxes 0 0 2 2 scores 0.9 0.1", &r), 0);
    ASSERT_EQ(r->count, 1);
    EXPECT_EQ(r->pItems[0].ch, 0u);
    EXPECT_EQ(r->pItems[0].pAlternatives[0].ch, uint32_t('a'));
    Free(r);
}

// A bottom-up, red-first 24-bit field: the engine gets blue-first top-down
// rows in a detached copy, the caller's rows stay as they were.
TEST_F(CashField, CallersFieldStaysWhileTheEngineGetsBlueFirstTopDown) {
    const uint32_t w = 5, h = 3;
    Image img(IL_CreateImage(IL_TYPE_RGB24, nullptr, w, 0, h, 300, 300, IL_FLAG_BOTTOMUP, 0));
    ASSERT_TRUE(img);
    const uint32_t stride = img->block->stride;
    for (uint32_t i = 0; i < stride * h; ++i) img->block->rows[i] = uint8_t(i * 7 + 3);
    const std::vector<uint8_t> before(img->block->rows, img->block->rows + stride * h);
    std::vector<uint8_t> expected;  // picture rows top-down, B G R
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *row = img->block->rows + size_t(h - 1 - y) * stride;
        for (uint32_t x = 0; x < w; ++x) expected.insert(expected.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    Script s("recognise boxes nodata scores nodata");
    const IL_CASHFIELD_PARAM p{8, 3};
    void *r = nullptr;
    ASSERT_EQ(Slot181()(img.get(), &r, &p), 0);
    Slot182()(&r);
    EXPECT_EQ(std::vector<uint8_t>(img->block->rows, img->block->rows + stride * h), before);
    EXPECT_EQ(img->flags, uint32_t(IL_FLAG_BOTTOMUP));
    std::vector<std::string> words;
    std::string reached;
    for (const std::string &l : s.Record()) {
        words.push_back(l.substr(0, l.find(' ')));
        if (words.back() == "recognise") reached = l;
    }
    EXPECT_EQ(words, (std::vector<std::string>{"model", "detach", "flip", "convert", "recognise"}));
    char tail[64];
    std::snprintf(tail, sizeof tail, " 3 5 %u 0 3 %016llx", stride, (unsigned long long)Fnv(expected));
    EXPECT_EQ(reached, std::string("recognise CashDuplicateNumber") + tail);
}

// A folder of its own: runs in other trees of this machine share the temp folder.
std::string FreshDir(const char *name) {
    std::string t = ::testing::TempDir() + name + ".XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
}

// Tesseract's own reading of each field through the binding: characters and
// boxes equal a direct call, so any difference is the binding's.
TEST_F(CashField, ReadsFieldsAsTesseractDoes) {
    const std::string dir = FreshDir("cashfield_read");
    ASSERT_FALSE(dir.empty());
    const std::vector<Row> rows = Table(dir, 1, 11, true, "1,3,4");  // the whole table: tools/cash_field_table.sh
    for (const Row &r : rows) {
        EXPECT_EQ(r.sameAsDirect, r.fields) << "kind " << r.kind << (r.fault ? " faulted" : " clean");
        if (!r.fault && r.kind != 2 && r.kind != 5) EXPECT_EQ(r.exact, r.fields) << "clean digits, kind " << r.kind;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(CashField, FourThreadsReadAsOne) {
    const std::string dir = FreshDir("cashfield_threads");
    ASSERT_FALSE(dir.empty());
    const std::vector<Field> fields = MakeFields(dir, 8, 21, true, "1,2,3,4");
    ASSERT_EQ(fields.size(), 8u);
    std::vector<std::vector<Symbol>> one, four(fields.size());
    for (const Field &f : fields) one.push_back(ReadThroughLibrary(f.path, f.kind));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = size_t(t); i < fields.size(); i += 4) four[i] = ReadThroughLibrary(fields[i].path, fields[i].kind);
        });
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(four[i], one[i]) << fields[i].path;
        EXPECT_FALSE(one[i].empty()) << fields[i].path;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
