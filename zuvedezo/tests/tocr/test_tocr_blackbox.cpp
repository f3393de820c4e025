// Template OCR through slots 151 and 158 of the staged libqvxscansdk, with
// the generated templates and the staged engine: a seeded sample of the
// blackbox (the whole table runs from tools/tocr_blackbox.sh), result images,
// the set list, threads, and the code line's engine fallback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "tocr_test_util.h"

using namespace tocrtest;
using tocrlines::Fault;

namespace {

// Owns a zeroed record on the heap. The destructor body runs before the unique_ptr member is
// destroyed, so slot 158 still sees a live record when it releases the arrays hanging from it.
struct Result {
    std::unique_ptr<IL_TEMPLATE_OCR_RESULT> r{new IL_TEMPLATE_OCR_RESULT{}};
    ~Result() { Slot158()(r.get()); }
    IL_TEMPLATE_OCR_RESULT *operator->() { return r.get(); }
    IL_TEMPLATE_OCR_RESULT *get() { return r.get(); }
};

// Compares by content and falls back to one shared empty family, so a misspelt name does not fail
// here but shows up later in the caller's checks.
const Family &Named(const char *name) {
    for (const Family &f : Families())
        if (std::string(f.name) == name) return f;
    static Family none{};
    return none;
}

struct Image {
    IL_IMAGE p;
    explicit Image(IL_IMAGE i) : p(i) {}
    ~Image() {
        if (p) IL_FreeImage(p);
    }
};

class TemplateOcr : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterOnce(); }
};

// Engine script and record of one test.
struct Script {
    std::string dir, script, record;
    // Both variables are process-wide, so two Scripts must not be alive at once: the first
    // destructor would unset the names the other still needs.
    explicit Script(const std::string &text) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char t[] = "/tmp/tocr_script_XXXXXX";
        dir = mkdtemp(t) ? t : "/tmp";
        script = dir + "/script", record = dir + "/record";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the environment names it.
        std::ofstream(script) << text;
        setenv("ROZAZOVA_SCRIPT", script.c_str(), 1);
        setenv("ROZAZOVA_RECORD", record.c_str(), 1);
    }
    ~Script() {
        unsetenv("ROZAZOVA_SCRIPT");
        unsetenv("ROZAZOVA_RECORD");
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// Copies each text up to its zero terminator, so the strings outlive the record. An entry whose
// first unit is 0 becomes an empty string, which the engine test relies on to find unread digits.
std::vector<std::u32string> Texts(IL_TEMPLATE_OCR_RESULT *r) {
    std::vector<std::u32string> v;
    for (int i = 0; i < r->count; ++i) v.emplace_back(reinterpret_cast<const char32_t *>(r->text[i]));
    return v;
}

}  // namespace

TEST_F(TemplateOcr, CleanLinesOfTheFixedFontsAreExact) {
    Result res;
    for (const char *name : {"ocra-digits", "ocra-letters", "ocra-codes", "italic-digits", "italic-letters",
                             "arial-digits", "arial-letters", "arial-codes", "cashier-prize", "hand-prize"})
        for (int dpi : {200, 300}) {
            const Family &f = Named(name);
            const Tally t = Read(f, Make(f, dpi, Fault::Clean, 1000), res.get());
            // One line was read, so an exact tally of 1 means that the whole line matched.
            EXPECT_EQ(t.exact, 1) << Row(name, dpi, "clean", t);
        }
}

TEST_F(TemplateOcr, FaultedOcrALinesMeetTheCharacterGoals) {
    Result res;
    // Summed over the three families and every fault, so the goals below hold for the pooled
    // sample and a single bad line can be outweighed.
    Tally all;
    for (const char *name : {"ocra-digits", "ocra-letters", "ocra-codes"})
        for (Fault fault : tocrlines::kFaults) {
            if (fault == Fault::Clean) continue;
            const Family &f = Named(name);
            all.Add(Read(f, Make(f, 300, fault, 1001), res.get()));
        }
    std::printf("%s\n%s\n", Header().c_str(), Row("ocra-sample", 300, "faulted", all).c_str());
    // Integer division rounds the goal down: of 250 characters, 242 must be right.
    EXPECT_GE(all.right, all.chars * 97 / 100);
    // Strictly under one percent: 250 characters allow 2 misreads (200 < 250) but not 3. A sample
    // with no characters fails here, since 0 < 0 is false.
    EXPECT_LT(all.misreads * 100, all.chars);
}

TEST_F(TemplateOcr, BoxesOverlaysAndLineImageBelongToTheResult) {
    const Family &f = Named("ocra-digits");
    const Sample s = Make(f, 300, Fault::Tilt, 1002);
    Image img(ToImage(s.line));
    // Names set 0 for each character of the text. The request only points at this vector, so it
    // has to outlive the calls.
    std::vector<int32_t> sets(s.text.size(), 0);
    for (int withImages : {0, 1})
        for (int deskew : {0, 1}) {
            Result res;
            IL_TEMPLATE_OCR_PARAM req{};
            req.minSize = 2, req.maxAspect = 1.3f, req.kind = 1, req.withImages = withImages, req.deskew = deskew;
            req.setCount = int32_t(sets.size()), req.setList = sets.data();
            ASSERT_EQ(Slot151()(img.p, res.get(), &req, 0), 0);
            ASSERT_GT(res->count, 0);
            EXPECT_EQ(res->boxes != nullptr, withImages == 1);
            EXPECT_EQ(res->images != nullptr, withImages == 1);
            // Needs both flags; deskewing without images leaves the pointer null.
            EXPECT_EQ(res->lineImage != nullptr, withImages && deskew);
            if (withImages) {
                for (int i = 0; i < res->count; ++i) {
                    const IL_RECT &b = res->boxes[i];
                    EXPECT_LT(b.left, b.right);
                    if (i) {
                        // Neighbouring boxes may overlap by up to two columns: after a right edge
                        // of 50, a left edge of 48 passes and 47 fails.
                        EXPECT_GE(b.left, res->boxes[i - 1].right - 2);
                    }
                    ASSERT_NE(res->images[i], nullptr);
                    EXPECT_EQ(res->images[i]->block->type, uint32_t(IL_TYPE_RGB24));
                }
            }
            if (res->lineImage) {
                EXPECT_EQ(res->lineImage->block->type, uint32_t(IL_TYPE_RGB24));
            }
            // Released by hand so the pointers can be checked afterwards; the destructor of Result
            // then calls slot 158 once more.
            EXPECT_EQ(Slot158()(res.get()), 0);
            EXPECT_EQ(res->boxes, nullptr);
            EXPECT_EQ(res->images, nullptr);
            EXPECT_EQ(res->lineImage, nullptr);
            EXPECT_EQ(Slot158()(res.get()), 0);  // twice: nothing left to free
        }
}

TEST_F(TemplateOcr, SetListDecidesPositions) {
    const Family &f = Named("ocra-digits");
    const Sample s = Make(f, 300, Fault::Clean, 1003);
    // The three-position case proves something only if the line has a fourth character to stop
    // before.
    ASSERT_GE(s.text.size(), 6u);
    Image img(ToImage(s.line));
    struct Case {
        const char *name;
        std::vector<int32_t> sets;
        int count;  // -1: not checked
    };
    const Case cases[] = {
        {"three positions stop at the fourth box", {0, 0, 0}, 3},
        {"set numbers past the five slots name no templates", {0, 9, -4, 2, 0, 0, 0, 0, 0, 0}, -1},
        {"a later 5 names no templates", {0, 5, 5, 0, 0, 0, 0, 0, 0, 0}, -1},
    };
    for (const Case &c : cases) {
        Result res;
        IL_TEMPLATE_OCR_PARAM req{};
        req.minSize = 2, req.maxAspect = 1.3f, req.kind = 1;
        req.setCount = int32_t(c.sets.size()), req.setList = c.sets.data();
        ASSERT_EQ(Slot151()(img.p, res.get(), &req, 0), 0) << c.name;
        if (c.count >= 0) {
            ASSERT_EQ(res->count, c.count) << c.name;
        }
        // Bounded by the text as well, since the unchecked cases may return a different number of
        // entries.
        for (int i = 0; i < res->count && i < int(s.text.size()); ++i)
            if (res->score[i][0] > 0) {
                // A '-' placeholder is 45, below '0' at 48, so it would fail here if it ever
                // carried a score.
                EXPECT_GE(res->code[i][0], '0') << c.name;
            }
        if (c.count >= 0) {
            for (int i = 0; i < c.count; ++i) EXPECT_EQ(char32_t(res->code[i][0]), s.text[size_t(i)]) << c.name;
        }
    }
}

TEST_F(TemplateOcr, FourThreadsOnDifferentLinesGiveTheSerialResults) {
    std::vector<Sample> samples;
    for (const char *name : {"ocra-codes", "arial-letters", "italic-digits", "cashier-prize"})
        samples.push_back(Make(Named(name), 300, Fault::Noise, 1004));
    // Same order as the list above, because run pairs names[i] with samples[i].
    const char *names[] = {"ocra-codes", "arial-letters", "italic-digits", "cashier-prize"};
    std::vector<std::vector<int32_t>> serial(4), parallel(4);
    // Each call has its own Result and its own output vector; the samples are shared but were all
    // made before any thread starts.
    auto run = [&](int i, std::vector<int32_t> &out) {
        Result res;
        Read(Named(names[i]), samples[size_t(i)], res.get());
        // Read frees the result's arrays; the codes stay.
        for (int k = 0; k < res->count; ++k) out.push_back(res->code[k][0]);
    };
    for (int i = 0; i < 4; ++i) run(i, serial[size_t(i)]);
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so std::ref is needed to let run fill the caller's vector.
    for (int i = 0; i < 4; ++i) threads.emplace_back(run, i, std::ref(parallel[size_t(i)]));
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        // Without this, two empty readings would compare equal and pass.
        EXPECT_FALSE(serial[size_t(i)].empty()) << names[i];
        EXPECT_EQ(parallel[size_t(i)], serial[size_t(i)]) << names[i];
    }
}

TEST_F(TemplateOcr, CodeLineDigitsTheZonesLeaveOpenGoToTheEngine) {
    const Family &f = Named("codeline");
    // Lines until one leaves a digit to the engine (its record counts them).
    Sample s;
    int sent = 0;
    {
        // An empty script, here for the record file that the engine count comes from. The block
        // ends its life before the next Script sets the same variables.
        Script rec("");
        // Stops at the first seed that sends a digit to the engine, leaving that line in s for
        // both runs below.
        for (uint32_t seed = 1000; seed < 1010 && sent == 0; ++seed) {
            s = Make(f, 300, Fault::Clean, seed);
            Result res;
            const Tally t = Read(f, s, res.get());
            sent = t.engine;
        }
    }
    ASSERT_GT(sent, 0);
    Image img(ToImage(s.line));
    const int32_t five[] = {5};
    IL_TEMPLATE_OCR_PARAM req{};
    req.setCount = 1, req.setList = five, req.minSize = 2;
    std::vector<std::u32string> failed, four;
    {
        std::string lines;
        // One reply per digit counted above, so every engine call in this run fails.
        for (int i = 0; i < sent; ++i) lines += "classify16 fail\n";
        Script sc(lines);
        Result res;
        ASSERT_EQ(Slot151()(img.p, res.get(), &req, 0), 0);
        failed = Texts(res.get());
    }
    {
        std::string lines;
        // Counting from 0, position 4 holds 0.9, the best of the first nine, while position 9
        // holds 0.95. Using all ten scores would give 9 instead of 4.
        for (int i = 0; i < sent; ++i) lines += "classify16 0.1 0.2 0.1 0.1 0.9 0.1 0.1 0.1 0.1 0.95\n";
        Script sc(lines);
        Result res;
        ASSERT_EQ(Slot151()(img.p, res.get(), &req, 0), 0);
        four = Texts(res.get());
    }
    // Entries are compared by index below, so both runs must return the same number.
    ASSERT_EQ(failed.size(), four.size());
    int empty = 0;
    for (size_t i = 0; i < failed.size(); ++i)
        if (failed[i].empty()) {
            ++empty;
            EXPECT_EQ(four[i], U"4") << i;  // the tenth score is not read
        } else {
            // Digits settled by the zones must not change with the engine's answer.
            EXPECT_EQ(four[i], failed[i]) << i;
        }
    // Ties the blanks to the engine count: each digit sent, and no other entry, stays empty when
    // the engine fails.
    EXPECT_EQ(empty, sent);
}
