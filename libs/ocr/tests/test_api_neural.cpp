/* Engine 32 through the staged libZEQOCR, slot 5 = the staged rozAZOVA.so in
 * scripted mode: each recognition answers a buffer written here with the
 * schema's builder (or broken on purpose), and the engine's record shows
 * what the binding handed over. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "ocr_test_api.h"
#include "ocr_test_util.h"
#include "rozazova/ocr.h"
#include "rozazova/ocr_result_generated.h"
#include "zeqocr/ZEQOCR.h"

using namespace ocrtest;
namespace fbs = ZEQNNBufs::OCRResultSimple;

namespace {

// The UTF-8 bytes of U+2028, the line separator. The library puts it between lines of one
// paragraph, while paragraphs are parted by a plain newline.
const char kLs[] = "\xE2\x80\xA8";

// Looks for the name anywhere in the process's memory map, so a handle held by the test itself
// also counts as loaded.
bool Mapped(const std::string &name) { return ReadFile("/proc/self/maps").find(name) != std::string::npos; }

struct Ch {
    std::vector<std::pair<std::string, float>> candidates;  // best first
    int box[4] = {0, 0, 0, 0};
};

// Makes a character whose best candidate is text, with the alternatives after it in the order
// given. The box stays all zero unless the test sets it.
Ch C(const std::string &text, float conf = 0.9f, std::vector<std::pair<std::string, float>> alts = {}) {
    Ch c;
    c.candidates.push_back({text, conf});
    for (auto &a : alts) c.candidates.push_back(a);
    return c;
}

// The values are separate bits and can be combined. An omitted list is missing from the buffer
// altogether, which is a different case from a list that is present with no entries.
enum Omit { kNone = 0, kNoChars = 1, kNoWords = 2, kNoLines = 4, kNoParas = 8, kNoBlocks = 16 };

// The four number lists hold running ends, counted in characters and exclusive. For four
// characters, words {2, 4} means characters 0 to 1 and 2 to 3. Nothing is checked here, so that
// tests can also write lists that contradict each other.
std::string Build(const std::vector<Ch> &chars, const std::vector<int> &words, const std::vector<int> &lines,
                  const std::vector<int> &paras, const std::vector<int> &blocks, int omit = kNone) {
    flatbuffers::FlatBufferBuilder fb;
    std::vector<flatbuffers::Offset<fbs::Char>> cs;
    for (const Ch &c : chars) {
        std::vector<flatbuffers::Offset<fbs::Candidate>> cand;
        // FlatBuffers does not allow a string or vector to be started inside an open table. Each
        // string is therefore created before its candidate, and each candidate list before its
        // character.
        for (auto &k : c.candidates) cand.push_back(fbs::CreateCandidate(fb, fb.CreateString(k.first), k.second));
        const fbs::Box box(c.box[0], c.box[1], c.box[2], c.box[3]);
        cs.push_back(fbs::CreateChar(fb, &box, fb.CreateVector(cand)));
    }
    // A null offset makes the builder leave the field out, so a reader of the buffer gets a null
    // pointer for it.
    auto v = [&](const std::vector<int> &e, int flag) {
        return (omit & flag) ? flatbuffers::Offset<flatbuffers::Vector<int32_t>>() : fb.CreateVector(e);
    };
    auto cv = (omit & kNoChars) ? flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::Char>>>()
                                : fb.CreateVector(cs);
    auto wv = v(words, kNoWords), lv = v(lines, kNoLines), pv = v(paras, kNoParas), bv = v(blocks, kNoBlocks);
    fb.Finish(fbs::CreateResult(fb, cv, wv, lv, pv, bv));
    // The bytes belong to the builder and go away with it, so they are copied out. The length is
    // passed explicitly because the buffer contains zero bytes.
    return std::string(reinterpret_cast<const char *>(fb.GetBufferPointer()), fb.GetSize());
}

// A test writes the answers it wants with Answer or Script, calls the library, then checks the
// result and, through Recorded, what the engine was asked. The directory is shared by the whole
// suite, while the script and the record start empty for each test.
class Neural : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(Lib().h, nullptr) << dlerror();
        dir_ = TempFolder("nn");
    }
    void SetUp() override {
        script_ = dir_ + "/script";
        record_ = dir_ + "/record";
        // The record of the test before is removed, so the counts taken through Recorded cover
        // this test alone.
        std::remove(record_.c_str());
        Script("");
        // Both paths are put in the environment before the engine is started below, and taken out
        // again only after it has been terminated.
        setenv("ROZAZOVA_SCRIPT", script_.c_str(), 1);
        setenv("ROZAZOVA_RECORD", record_.c_str(), 1);
        const char *paths[32] = {};
        std::string nn = StageLib() + "rozAZOVA.so";
        paths[5] = nn.c_str();
        int results[32];
        ASSERT_EQ(Lib().ZEQInitializeEngine2(paths, results), 0);
        ASSERT_EQ(results[5], 0);
        // 120 pixels of 8 bits make 120 bytes, already a multiple of 4, so the rows need no
        // padding.
        info_ = {120, 80, 8, 300, 300, 120};
        px_.assign(120 * 80, 255);
    }
    void TearDown() override {
        Lib().ZEQTerminateEngine();
        unsetenv("ROZAZOVA_SCRIPT");
        unsetenv("ROZAZOVA_RECORD");
    }
    /* A script whose buffer lines name files holding `buffers`, in order. */
    void Script(const std::string &text) {
        // A fresh file each time, so the engine sees the change.
        std::string tmp = script_ + ".new";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. The rename after it then swaps in a complete script in one step.
        std::ofstream(tmp) << text;
        std::rename(tmp.c_str(), script_.c_str());
    }
    std::string BufferFile(const std::string &bytes) {
        // The counter keeps the files of one test apart. It starts at 0 again for the next test,
        // which overwrites the old files in the shared directory.
        std::string p = dir_ + "/buf" + std::to_string(next_++);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Replaces the whole script, so answers that were not used up before are gone. Buffers are
    // answered in the order given, one per recognition, and the lines in more follow them
    // unchanged.
    void Answer(const std::vector<std::string> &buffers, const std::string &more = "") {
        std::string s;
        for (auto &b : buffers) s += "recognize buffer " + BufferFile(b) + "\n";
        Script(s + more);
    }
    std::vector<std::string> Recorded(const std::string &word) {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(record_));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(word, 0) == 0) out.push_back(l);
        return out;
    }
    /* ZEQDoOCR2 kind 2 on the test image. */
    int Page(ZEQOCR_RESULT **out, int level = 0, int words = -1, int chars = -1, const ZEQOCR_RECT *region = nullptr,
             const ZEQOCR_IMAGEINFO *info = nullptr) {
        // The request holds only a pointer to this holder, which in turn points at the pixels, the
        // image info and the region. All of them must outlive the call.
        holder_ = {px_.data(), info ? info : &info_, region};
        ZEQOCR_DOOCR_REQUEST r{};
        r.inputKind = 2;
        r.inputSize = sizeof holder_;
        r.input = &holder_;
        r.level = level;
        r.languages = "English";
        r.wordLimit = words;
        r.charLimit = chars;
        return Lib().ZEQDoOCR2(32, 1, &r, sizeof r, 2, out);
    }
    std::string String(int *rc = nullptr, const ZEQOCR_RECT *region = nullptr, int size = 4096) {
        // The buffer is filled with x and not with zeros, so the end of the text has to be written
        // by the call. The 8 extra bytes lie beyond the size the library is told.
        std::vector<char> out(size_t(size) + 8, 'x');
        int r = Lib().ZEQImage2StringEx(32, px_.data(), &info_, "English", region, nullptr, out.data(), size);
        if (rc) *rc = r;
        // A failed call gives a text such as "<rc 2>", so comparing with an expected string also
        // checks the return code. An empty string therefore means success without text.
        return r == 0 ? std::string(out.data()) : std::string("<rc ") + std::to_string(r) + ">";
    }

    static std::string dir_;
    std::string script_, record_;
    int next_ = 0;
    ZEQOCR_IMAGEINFO info_{};
    std::vector<unsigned char> px_;
    ZEQOCR_MEMIMAGE holder_{};
};
std::string Neural::dir_;

// Four characters on two lines, A and B at heights 0 to 12, C and D at 20 to 32. The left edges go
// on rising across the lines, so D spans 30 to 38.
std::vector<Ch> Abcd() {
    std::vector<Ch> c = {C("A"), C("B"), C("C"), C("D")};
    for (int i = 0; i < 4; ++i) {
        c[i].box[0] = 10 * i, c[i].box[1] = i < 2 ? 0 : 20;
        c[i].box[2] = 10 * i + 8, c[i].box[3] = i < 2 ? 12 : 32;
    }
    return c;
}

}  // namespace

TEST_F(Neural, FlatCharactersBecomeNestedRecords) {
    Answer({Build(Abcd(), {2, 4}, {2, 4}, {4}, {4})});
    ZEQOCR_RESULT *res = nullptr;
    ASSERT_EQ(Page(&res), 0);
    ASSERT_EQ(res->page.blockCount, 1);
    const ZEQOCR_BLOCK &b = res->page.blocks[0];
    ASSERT_EQ(b.paragraphCount, 1);
    ASSERT_NE(b.box, nullptr);
    // The block's box encloses its characters, and the rightmost edge is D's, 10 * 3 + 8.
    EXPECT_EQ(b.box->right, 38);
    const ZEQOCR_PARAGRAPH &p = b.paragraphs[0];
    EXPECT_EQ(std::string(p.text), std::string("AB") + kLs + "CD");
    // Four characters plus one entry for the line separator, which keeps the text and the
    // character list in step. That entry has a null text and zero values.
    ASSERT_EQ(p.charCount, 5);
    EXPECT_EQ(p.chars[2].text, nullptr);
    // Joining the three values with a bitwise or gives 0 only if each of them is 0.
    EXPECT_EQ(p.chars[2].right | p.chars[2].bottom | p.chars[2].confidence, 0);
    EXPECT_STREQ(p.chars[3].text, "C");
    ASSERT_EQ(p.lineCount, 2);
    EXPECT_EQ(p.lines[0].firstChar, 0);
    EXPECT_EQ(p.lines[0].charCount, 2);
    // The second line starts at 3 because the separator takes index 2. The words below are counted
    // in the same way.
    EXPECT_EQ(p.lines[1].firstChar, 3);
    EXPECT_EQ(p.lines[1].charCount, 2);
    EXPECT_EQ(p.lines[1].top, 20);
    ASSERT_EQ(p.wordCount, 2);
    EXPECT_STREQ(p.words[0].text, "AB");
    EXPECT_STREQ(p.words[1].text, "CD");
    EXPECT_EQ(p.words[0].firstChar, 0);
    EXPECT_EQ(p.words[1].firstChar, 3);
    EXPECT_EQ(p.words[1].left, 20);
    Lib().ZEQDoOCRFreeResult(&res);

    // The text file joins lines with newlines, at the path exactly as given.
    Answer({Build(Abcd(), {2, 4}, {2, 4}, {4}, {4})});
    std::string out = dir_ + "/text.data";
    ASSERT_EQ(Lib().ZEQImage2FileEx(32, px_.data(), &info_, "English", 0, nullptr, out.c_str()), 0);
    // The same characters as above, but the line break is written to the file as a newline and not
    // as U+2028.
    EXPECT_EQ(ReadFile(out), "AB\nCD");
}

TEST_F(Neural, CandidatesSwitchesAndConfidence) {
    std::vector<Ch> chars = {C("A", 0.004f, {{"4", 0.5f}, {"a", 0.2f}, {"R", 0.1f}}), C("B", -0.004f), C("C", 0.876f),
                             Ch{}};
    // The last character has a box but no candidates, so text and position can be checked apart
    // from each other.
    chars[3].box[0] = 30, chars[3].box[2] = 39;
    const std::string buf = Build(chars, {4}, {4}, {4}, {4});
    struct Case {
        int charSwitch, alternatives;
    } cases[] = {{0, 0}, {2, 2}, {-1, 3}, {3, 3}};
    // A switch of 0 gives no alternatives, 2 cuts the three down to two, and -1 and 3 both give
    // all three. The word limit of -2 passed to Page leaves the word list out.
    for (const Case &c : cases) {
        Answer({buf});
        ZEQOCR_RESULT *res = nullptr;
        ASSERT_EQ(Page(&res, 0, -2, c.charSwitch), 0) << c.charSwitch;
        const ZEQOCR_PARAGRAPH &p = res->page.blocks[0].paragraphs[0];
        EXPECT_EQ(p.wordCount, 0);
        EXPECT_EQ(p.words, nullptr);
        // A character without candidates appears in the paragraph text as U+FFFD, although its own
        // text pointer is null. The text thus keeps a place for each of the four characters.
        EXPECT_EQ(std::string(p.text), "ABC\xEF\xBF\xBD");
        ASSERT_EQ(p.charCount, 4);
        EXPECT_EQ(p.chars[0].alternativeCount, c.alternatives) << c.charSwitch;
        if (c.alternatives) {
            EXPECT_STREQ(p.chars[0].alternatives[0], "4");
            EXPECT_EQ(p.chars[0].alternativeConfidence[0], 50);
        }
        // Confidences become whole percents with the fraction cut off, so 0.876 gives 87. A value
        // too small for one percent is kept apart from zero: 0.004 gives 1 and -0.004 gives -1.
        EXPECT_EQ(p.chars[0].confidence, 1);
        EXPECT_EQ(p.chars[1].confidence, -1);
        EXPECT_EQ(p.chars[2].confidence, 87);
        EXPECT_EQ(p.chars[3].text, nullptr) << "no candidates, no text";
        EXPECT_EQ(p.chars[3].right, 39) << "but its box";
        Lib().ZEQDoOCRFreeResult(&res);
    }
    // "bNoAlt=true" goes with switch 0 only.
    std::vector<std::string> asked = Recorded("recognize ");
    std::vector<std::string> starts;
    for (auto &l : asked)
        if (l.rfind("recognize done", 0) != 0) starts.push_back(l);
    // After the "recognize done" lines are dropped, one start per case is left, in the order of
    // the table, so the index is also the case.
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_NE(starts[0].find("bNoAlt=true"), std::string::npos) << starts[0];
    for (int i = 1; i < 4; ++i) EXPECT_EQ(starts[i].find("bNoAlt"), std::string::npos) << starts[i];
}

TEST_F(Neural, RegionIsHandedOverAndBoxesShifted) {
    std::vector<Ch> chars = {C("A")};
    chars[0].box[2] = 5, chars[0].box[3] = 8;
    Answer({Build(chars, {1}, {1}, {1}, {1}), Build(chars, {1}, {1}, {1}, {1})});
    // Right and bottom are inclusive here: 10 to 109 is 100 columns and 20 to 69 is 50 rows. The
    // record below shows the same region as top, left, height and width.
    const ZEQOCR_RECT region{10, 20, 109, 69};
    ZEQOCR_RESULT *res = nullptr;
    ASSERT_EQ(Page(&res, 0, -1, -1, &region), 0);
    const ZEQOCR_RESULTCHAR &c = res->page.blocks[0].paragraphs[0].chars[0];
    EXPECT_EQ(c.left, 10);
    EXPECT_EQ(c.top, 20);
    // The engine's box is relative to the region, so 5 becomes 10 + 5 across and 8 becomes 20 + 8
    // down.
    EXPECT_EQ(c.right, 15);
    EXPECT_EQ(c.bottom, 28);
    Lib().ZEQDoOCRFreeResult(&res);
    // At level 1 the block's box no longer follows the characters, which end at 15, but is the
    // requested region.
    ASSERT_EQ(Page(&res, 1, -1, -1, &region), 0);
    ASSERT_NE(res->page.blocks[0].box, nullptr);
    EXPECT_EQ(res->page.blocks[0].box->right, 109) << "the block is the region";
    Lib().ZEQDoOCRFreeResult(&res);
    std::vector<std::string> regions = Recorded("region");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0], "region 20 10 50 100");

    // Regions the pixels do not hold never reach the engine.
    const ZEQOCR_RECT bad[] = {{-1, 0, 10, 10}, {0, 0, 120, 10}, {0, 0, 10, 80}, {10, 10, 9, 20}, {10, 10, 20, 9}};
    for (const ZEQOCR_RECT &r : bad) {
        EXPECT_EQ(Page(&res, 0, -1, -1, &r), 2) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        EXPECT_EQ(res, nullptr);
    }
    ZEQOCR_IMAGEINFO narrow = info_;
    // One byte less than the 120 pixels of a row need.
    narrow.bytesPerLine = 119;
    EXPECT_EQ(Page(&res, 0, -1, -1, nullptr, &narrow), 2);
    ZEQOCR_IMAGEINFO empty = info_;
    empty.height = 0;
    EXPECT_EQ(Page(&res, 0, -1, -1, nullptr, &empty), 2);
    // Rows past what 32 bits hold (0x40000000 pixels of 3 bytes) are not cut short.
    ZEQOCR_IMAGEINFO wide{0x40000000, 1, 24, 300, 300, 0};
    EXPECT_EQ(Page(&res, 0, -1, -1, nullptr, &wide), 2);
    // The two images come from the two successful calls above; none of the refused requests added
    // one.
    EXPECT_EQ(Recorded("create").size(), 2u);
}

TEST_F(Neural, StringsParagraphsAndNothingRecognised) {
    std::vector<Ch> chars;
    for (char ch : std::string("line1line2para2")) chars.push_back(C(std::string(1, ch)));
    // Three lines of five characters. The paragraph ends 10 and 15 put the first two lines in one
    // paragraph and the third in another, so the text shows both kinds of break.
    Answer({Build(chars, {5, 10, 15}, {5, 10, 15}, {10, 15}, {15})});
    EXPECT_EQ(String(), std::string("line1") + kLs + "line2\npara2");

    // One line for each of the two calls below, the string and the page.
    Script("recognize nothing\nrecognize nothing\n");
    int rc = -1;
    EXPECT_EQ(String(&rc), "");
    EXPECT_EQ(rc, 0);
    ZEQOCR_RESULT *res = nullptr;
    ASSERT_EQ(Page(&res), 0);
    EXPECT_EQ(res->page.blockCount, 0);
    EXPECT_EQ(res->page.blocks, nullptr);
    // With nothing recognised the call still succeeds, and the page carries its image but no
    // blocks.
    ASSERT_NE(res->page.image, nullptr);
    EXPECT_EQ(res->page.image->bytesPerLine, 120);
    Lib().ZEQDoOCRFreeResult(&res);

    // Cut at a character boundary: 'a' then a two-byte 'é' in three bytes of room.
    Answer({Build({C("a"), C("\xC3\xA9"), C("b")}, {3}, {3}, {3}, {3})});
    // The 'a', the two bytes of the 'é' and the closing zero would need four bytes. Half a
    // character is not written, so only the 'a' is left.
    EXPECT_EQ(String(nullptr, nullptr, 3), "a");

    // An empty block list is a page without blocks.
    Answer({Build({C("a")}, {1}, {1}, {1}, {})});
    ASSERT_EQ(Page(&res), 0);
    EXPECT_EQ(res->page.blockCount, 0);
    Lib().ZEQDoOCRFreeResult(&res);
}

TEST_F(Neural, BrokenBuffersAreRefused) {
    const std::vector<Ch> four = Abcd();
    // The seed is fixed, so the noise is the same on each run.
    std::mt19937 rng(60);
    std::string noise(300, '\0');
    for (char &c : noise) c = char(rng());
    const std::string good = Build(four, {2, 4}, {2, 4}, {4}, {4});
    // The rules behind the table: ends rise, start above 0, stay within the characters, and each
    // end of a larger unit is also an end of the smaller ones. In "word across lines" the first
    // word ends at 3 while the first line ends at 2. In "block inside paragraph" a block ends at 2
    // in the middle of the paragraph from 0 to 4.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"random bytes", noise},
        {"truncated", good.substr(0, good.size() / 2)},
        {"empty", ""},
        {"end past chars", Build(four, {2, 5}, {2, 5}, {5}, {5})},
        {"word end past chars only", Build(four, {2, 4, 9}, {2, 4}, {4}, {4})},
        {"descending", Build(four, {4, 2}, {4, 2}, {4}, {4})},
        {"zero end", Build(four, {0, 4}, {4}, {4}, {4})},
        {"line past paragraph", Build(four, {1, 3, 4}, {3, 4}, {2, 4}, {4})},
        {"word across lines", Build(four, {3, 4}, {2, 4}, {4}, {4})},
        {"block inside paragraph", Build(four, {2, 4}, {2, 4}, {4}, {2, 4})},
        {"no chars", Build(four, {2, 4}, {2, 4}, {4}, {4}, kNoChars)},
        {"no word ends", Build(four, {2, 4}, {2, 4}, {4}, {4}, kNoWords)},
        {"no line ends", Build(four, {2, 4}, {2, 4}, {4}, {4}, kNoLines)},
        {"no paragraph ends", Build(four, {2, 4}, {2, 4}, {4}, {4}, kNoParas)},
        {"no block ends", Build(four, {2, 4}, {2, 4}, {4}, {4}, kNoBlocks)},
    };
    // A bad buffer gives 1 and no result at all, not a page with the part that could be read.
    for (const Case &c : cases) {
        Answer({c.bytes});
        ZEQOCR_RESULT *res = nullptr;
        EXPECT_EQ(Page(&res), 1) << c.what;
        EXPECT_EQ(res, nullptr) << c.what;
    }
    // The block reader leaves a block without block ends empty.
    Answer({Build(four, {2, 4}, {2, 4}, {4}, {4}, kNoBlocks)});
    EXPECT_EQ(String(), "");
    // A refused buffer request.
    Script("recognize buffer " + BufferFile(good) + "\ngetbuffer fail\n");
    ZEQOCR_RESULT *res = nullptr;
    EXPECT_EQ(Page(&res), 1);
    // Every object handed out was released.
    EXPECT_EQ(Recorded("release image").size(), Recorded("create").size());
    // The engine's own record is compared with itself, so an image or result kept back on one of
    // the refusal paths above would show as a difference in the counts.
    EXPECT_EQ(Recorded("release result").size(), Recorded("getbuffer").size() + 1);
}

TEST_F(Neural, EngineRefusalsAndFormats) {
    struct Case {
        const char *script;
        int want;
    } cases[] = {{"create fail\n", 1}, {"region fail\n", 1}, {"recognize fail 7\n", 1}, {"recognize fail -3\n", 1}};
    // A region is given so that the "region fail" script has a step to fail at.
    const ZEQOCR_RECT region{0, 0, 9, 9};
    for (const Case &c : cases) {
        Script(c.script);
        ZEQOCR_RESULT *res = nullptr;
        // The engine's own codes, 7 and -3 here, are not passed on; each refusal comes out as 1.
        EXPECT_EQ(Page(&res, 0, -1, -1, &region), c.want) << c.script;
        EXPECT_EQ(res, nullptr);
    }
    EXPECT_EQ(Recorded("release image").size(), Recorded("create").size() - 1) << "a refused image is none";

    // The code 6 answers requests this engine does not offer, as opposed to 1 for a failure in the
    // engine and 2 for bad input. The next three calls get it for an option, a numeric language
    // code and the language list.
    EXPECT_EQ(Lib().ZEQImage2FileEx(32, px_.data(), &info_, "English", 3, nullptr, (dir_ + "/x.pdf").c_str()), 6);
    ZEQOCR_OPTIONS o{};
    o.size = sizeof o;
    o.engineOption = 1;
    char text[64];
    EXPECT_EQ(Lib().ZEQImage2StringEx(32, px_.data(), &info_, "English", nullptr, &o, text, sizeof text), 6);
    EXPECT_EQ(Lib().ZEQImage2String(32, px_.data(), &info_, 5, nullptr, text, sizeof text), 6) << "code without names";
    EXPECT_EQ(Lib().ZEQGetLanguage(32, nullptr, nullptr), 6);

    // 1-bit images: refused by the image paths, widened by ZEQImage2File.
    std::vector<unsigned char> bits(4 * 16, 0x0F);
    const ZEQOCR_IMAGEINFO bilevel{32, 16, 1, 300, 300, 4};
    EXPECT_EQ(Lib().ZEQImage2StringEx(32, bits.data(), &bilevel, "English", nullptr, nullptr, text, sizeof text), 2);
    Answer({Build({C("x")}, {1}, {1}, {1}, {1})});
    const std::string out = dir_ + "/bits.txt";
    ASSERT_EQ(Lib().ZEQImage2File(32, bits.data(), &bilevel, 0, 0, out.c_str()), 0);
    EXPECT_EQ(ReadFile(out), "x");
    std::vector<std::string> created = Recorded("create");
    ASSERT_FALSE(created.empty());
    // The record starts with 16 rows, then 32 twice: at one byte a pixel, the 4-byte row has grown
    // to 32 bytes. Only the first 20 characters are compared, so the rest of the line is left
    // open.
    EXPECT_EQ(created.back().substr(0, 20), "create 16 32 32 0 1 ") << created.back();
}

TEST_F(Neural, TextFilesReplaceOnlyOnSuccess) {
    const std::string out = dir_ + "/kept.txt";
    // The file exists beforehand, so the test can tell an untouched file from one that was emptied
    // or removed by the failed call.
    std::ofstream(out) << "older";
    Script("recognize fail\n");
    EXPECT_EQ(Lib().ZEQImage2FileEx(32, px_.data(), &info_, "English", 0, nullptr, out.c_str()), 1);
    EXPECT_EQ(ReadFile(out), "older");
    Answer({Build({C("n")}, {1}, {1}, {1}, {1})});
    EXPECT_EQ(Lib().ZEQImage2FileEx(32, px_.data(), &info_, "English", 0, nullptr,
                                    (dir_ + "/missing/dir/out.txt").c_str()),
              1);
    Answer({Build({C("n")}, {1}, {1}, {1}, {1})});
    EXPECT_EQ(Lib().ZEQImage2FileEx(32, px_.data(), &info_, "English", 0, nullptr, out.c_str()), 0);
    EXPECT_EQ(ReadFile(out), "n");
    // The pattern looks for hidden names that start like the target, so grep counts 0 if the
    // failed and successful writes left no such file next to it.
    EXPECT_EQ(Shell("ls -A '" + dir_ + "' | grep -c '^\\.kept'"), "0\n") << "no temporary left";
}

TEST_F(Neural, FileListsAndUnloadableFiles) {
    const std::string a = dir_ + "/a.png", b = dir_ + "/b.jpg";
    ASSERT_TRUE(RenderText(a, {"A"}, 200));
    ASSERT_TRUE(RenderText(b, {"B"}, 200));
    Answer({Build({C("p"), C("1")}, {2}, {2}, {2}, {2}), Build({C("p"), C("2")}, {2}, {2}, {2}, {2})});
    const std::string out = dir_ + "/multi.txt";
    // The file names are joined with an asterisk in one string. Each file takes one of the two
    // answers, and their texts are joined with a newline.
    ASSERT_EQ(Lib().ZEQMultiImage2FileEx(32, (a + "*" + b).c_str(), "English", 0, nullptr, out.c_str()), 0);
    EXPECT_EQ(ReadFile(out), "p1\np2");
    std::vector<std::string> loads = Recorded("load");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1], "load " + b);

    // One file the engine cannot load fails the whole request and leaves nothing.
    Answer({Build({C("p")}, {1}, {1}, {1}, {1})});
    const std::string list = a + "*" + dir_ + "/none.png";
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 3;
    r.input = list.c_str();
    r.level = 3;
    r.languages = "English";
    ZEQOCR_RESULT *res = nullptr;
    EXPECT_EQ(Lib().ZEQDoOCR2(32, 1, &r, sizeof r, 1, &res), 1);
    EXPECT_EQ(res, nullptr);
    Script("load fail\n");
    r.input = a.c_str();
    EXPECT_EQ(Lib().ZEQDoOCR2(32, 1, &r, sizeof r, 1, &res), 1);
    // Here the file loads and the step after it fails, so there is an image to release, unlike
    // with "load fail".
    Script("describe fail\n");
    EXPECT_EQ(Lib().ZEQDoOCR2(32, 1, &r, sizeof r, 1, &res), 1);
    EXPECT_EQ(res, nullptr);
    // Two from the list that worked, one from the list with the missing file, none for "load fail"
    // and one for "describe fail".
    EXPECT_EQ(Recorded("release image").size(), 4u) << "every loaded image released";
}

TEST_F(Neural, CharactersAndWordEntries) {
    // One character for each special case: five alternatives, a two-byte letter, a text of two
    // letters, no candidates at all, and a candidate with empty text.
    std::vector<Ch> chars = {C("A", 0.5f, {{"1", 0.4f}, {"2", 0.3f}, {"3", 0.2f}, {"4", 0.1f}, {"5", 0.05f}}),
                             C("\xC3\xA9"), C("fi"), Ch{}, C("")};
    for (int i = 0; i < 5; ++i) chars[i].box[0] = 10 * i, chars[i].box[2] = 10 * i + 9;
    const std::string buf = Build(chars, {3, 5}, {3, 5}, {3, 5}, {5});
    // Two answers for the two calls that succeed, one for characters and one for words. The
    // refused call between them must not use one up.
    Answer({buf, buf});
    ZEQOCR_CHARSEX *cx = nullptr;
    ASSERT_EQ(Lib().ZEQImage2CharsEx(32, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &cx), 0);
    ASSERT_NE(cx, nullptr);
    ASSERT_EQ(cx->count, 4) << "the character without candidates has no entry";
    EXPECT_EQ(cx->chars[0].code, uint32_t('A'));
    // The fifth alternative, "5", is dropped. The codes are Unicode values, so the text "4"
    // becomes the code of that digit.
    EXPECT_EQ(cx->chars[0].alternatives[3], uint32_t('4')) << "four alternatives at most";
    EXPECT_EQ(cx->chars[0].alternativeConfidence[0], 40);
    EXPECT_EQ(cx->chars[0].confidence, 50);
    EXPECT_EQ(cx->chars[1].code, 0xE9u);
    // An entry holds a single code, so a text of two letters is replaced by U+FFFD.
    EXPECT_EQ(cx->chars[2].code, 0xFFFDu) << "two code points";
    EXPECT_EQ(cx->chars[3].code, 0u) << "empty text";
    // A left edge of 40 belongs to the fifth character, which shows that the one without
    // candidates was skipped and the later entries moved up.
    EXPECT_EQ(cx->chars[3].box[0], 40);
    // A copy is passed because the output pointer must be null on entry. The call is refused with
    // 2, and cx still holds the list to be destroyed.
    ZEQOCR_CHARSEX *again = cx;
    EXPECT_EQ(Lib().ZEQImage2CharsEx(32, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &again), 2);
    void *p = cx;
    EXPECT_EQ(Lib().ZEQDestroyChars(&p), 0);

    ZEQOCR_WORDS *w = nullptr;
    ASSERT_EQ(Lib().ZEQImage2Words(32, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &w), 0);
    ASSERT_EQ(w->lineCount, 2) << "a line per paragraph";
    // Each character is an entry of its own here, although the buffer makes one word of the first
    // three.
    ASSERT_EQ(w->lines[0].wordCount, 3);
    ASSERT_EQ(w->lines[1].wordCount, 1);
    EXPECT_EQ(w->lines[0].words[1].text[0], 0xE9u);
    EXPECT_EQ(w->lines[0].words[2].value8, 2);
    EXPECT_EQ(w->lines[0].words[2].value4, 1);
    // The skipped character keeps its place in the numbering: it was index 0 of the second
    // paragraph, so the entry after it has index 1.
    EXPECT_EQ(w->lines[1].words[0].value8, 1) << "index in its paragraph";
    EXPECT_EQ(w->lines[0].words[0].box[2], 9);
    ZEQOCR_WORDS *wagain = w;
    EXPECT_EQ(Lib().ZEQImage2Words(32, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &wagain), 2);
    EXPECT_EQ(Lib().ZEQImage2Words(32, px_.data(), &info_, "English", 1, nullptr, nullptr, nullptr, &wagain), 2);
    EXPECT_EQ(Lib().ZEQDestroyWords(&w), 0);

    Script("recognize nothing\n");
    // The same pointer is used again right after ZEQDestroyWords. This works only if that call has
    // set it to null, as a pointer still in use is refused with 2.
    ASSERT_EQ(Lib().ZEQImage2Words(32, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &w), 0);
    EXPECT_EQ(w->lineCount, 0);
    EXPECT_EQ(Lib().ZEQDestroyWords(&w), 0);
}

TEST(NeuralLoading, EntryMissingAndSecondInit) {
    ASSERT_NE(Lib().h, nullptr) << dlerror();
    // A library that loads but lacks the engine's entry point gives slot result 1, while a file
    // that isn't there gives 2. The overall answer is 5 in both cases, and the first library must
    // be unloaded again.
    const std::string noEntry = StageLib() + "libmrzread.so";
    const char *paths[32] = {};
    paths[5] = noEntry.c_str();
    int results[32];
    EXPECT_EQ(Lib().ZEQInitializeEngine2(paths, results), 5);
    EXPECT_EQ(results[5], 1);
    EXPECT_FALSE(Mapped("libmrzread.so"));
    // The path array stores a bare pointer, so the string needs a name that lives until the call
    // is over.
    std::string missing = noEntry + ".none";
    paths[5] = missing.c_str();
    EXPECT_EQ(Lib().ZEQInitializeEngine2(paths, results), 5);
    EXPECT_EQ(results[5], 2);

    const std::string nn = StageLib() + "rozAZOVA.so";
    paths[5] = nn.c_str();
    ASSERT_EQ(Lib().ZEQInitializeEngine2(paths, results), 0);
    // Started twice on purpose: the two ZEQTerminateEngine calls at the end must balance this. The
    // file stays loaded after the first and is gone after the second.
    ASSERT_EQ(Lib().ZEQInitializeEngine2(paths, results), 0);
    EXPECT_EQ(results[5], 0);
    // The image library's request word still gets its engine from the same file.
    void *h = dlopen(nn.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr) << "slot 5 holds the file";
    auto get = reinterpret_cast<int (*)(const void *, int, void **)>(dlsym(h, "ZEQGetEngine"));
    ASSERT_NE(get, nullptr);
    // Seven 8-byte words make the 56 bytes passed as the size; the words not listed are zero.
    uint64_t request[7] = {0x0001007000000001ull, 0x5156584E4E494C31ull};
    void *engine = nullptr;
    ASSERT_EQ(get(request, 56, &engine), 0);
    ASSERT_NE(engine, nullptr);
    (*reinterpret_cast<long (***)(void *)>(engine))[0](engine);  // release, position 0
    request[0] = 0x0003000000000001ull;
    // Cleared so that the last check can show that neither refused request wrote an engine.
    engine = nullptr;
    EXPECT_NE(get(request, 56, &engine), 0) << "other words are refused";
    rozazova::EngineRequest ocr{rozazova::kOcrRequestWord, 1, {}};
    EXPECT_NE(get(&ocr, 56, &engine), 0) << "the OCR word with another caller";
    EXPECT_EQ(engine, nullptr);
    // RTLD_NOLOAD does not load the file but still adds a reference when it succeeds. Without this
    // close the library would stay mapped after the second terminate.
    dlclose(h);
    Lib().ZEQTerminateEngine();
    EXPECT_TRUE(Mapped("rozAZOVA.so"));
    Lib().ZEQTerminateEngine();
    EXPECT_FALSE(Mapped("rozAZOVA.so"));
}
