/* Result conversion, language tables and request checks, on hand-built inputs. */
#include <gtest/gtest.h>

#include <cstring>

#include "ocr_internal.h"
#include "tessocr/tessocr.h"
#include "zcommon/zcommon.h"

using namespace zeqocr;

namespace {

/* Builds node-layout and text-layout documents in plain memory. */
struct Doc {
    // Owns every buffer handed out, so the raw pointers between nodes stay valid until the Doc
    // goes. Growth of the vector moves only the owners, not the buffers.
    std::vector<std::unique_ptr<char[]>> blocks;
    // A node is a 32-byte record: tag at 0, child count at 4, child pointer at 8 (eight bytes, so
    // 64-bit only), then left, top, right and bottom from 16.
    char *Node(uint32_t tag, int count, char *children, int l, int t, int r, int b) {
        char *n = Alloc(32);
        memcpy(n, &tag, 4);
        memcpy(n + 4, &count, 4);
        memcpy(n + 8, &children, 8);
        int box[4] = {l, t, r, b};
        memcpy(n + 16, box, 16);
        return n;
    }
    // Children lie back to back as 32-byte copies, so a node must be finished before it is put
    // into an array; later changes to the original do not reach the copy. An empty list still
    // gives one zeroed record and a non-null pointer.
    char *Array(const std::vector<char *> &nodes) {
        char *a = Alloc(32 * std::max<size_t>(1, nodes.size()));
        for (size_t i = 0; i < nodes.size(); ++i) memcpy(a + 32 * i, nodes[i], 32);
        return a;
    }
    // Reuses the node record but overwrites two fields: the count at 4 becomes the float
    // confidence and the child pointer at 8 becomes the text, which stays null for null input.
    char *Symbol(const char *text, float conf, int l, int t, int r, int b) {
        char *s = Node(5, 0, nullptr, l, t, r, b);
        memcpy(s + 4, &conf, 4);
        char *copy = text ? Str(text) : nullptr;
        memcpy(s + 8, &copy, 8);
        return s;
    }
    char *Str(const char *s) {
        char *c = Alloc(strlen(s) + 1);
        strcpy(c, s);
        return c;
    }
    // Text pointer at 0, child count at 8 and child array at 12. That last pointer directly
    // follows the int and is not 8-byte aligned, which is why it is written with memcpy.
    char *Content(const char *text, const std::vector<char *> &children) {
        char *c = Alloc(24);
        char *t = text ? Str(text) : nullptr;
        memcpy(c, &t, 8);
        int n = int(children.size());
        memcpy(c + 8, &n, 4);
        char *arr = Array(children);
        memcpy(c + 12, &arr, 8);
        return c;
    }
    // The node's own count stays 0 in this layout: the pointer at 8 leads to a Content record,
    // which holds both the count and the children.
    char *TextNode(uint32_t tag, char *content, int l = 0, int t = 0, int r = 0, int b = 0) {
        char *n = Node(tag, 0, nullptr, l, t, r, b);
        memcpy(n + 8, &content, 8);
        return n;
    }
    char *Alloc(size_t n) {
        // The empty parentheses zero the buffer, so bytes no builder writes, such as the last four
        // of a Content record, have a fixed value.
        blocks.emplace_back(new char[n]());
        return blocks.back().get();
    }
};

// Ties a library-allocated result to the scope of a test, so it is freed even when an ASSERT
// leaves early. The null check covers an allocation that failed.
struct Result {
    ZEQOCR_RESULT *r = nullptr;
    explicit Result(int kind) { EXPECT_EQ(AllocateResult(kind, &r), 0); }
    ~Result() {
        if (r) ZEQDoOCRFreeResult(&r);
    }
};

// Building a std::string from null is undefined, so null is read as empty; comparisons through
// this helper cannot tell the two apart.
std::string Text(const char *t) { return t ? t : ""; }

}  // namespace

TEST(NodeLayout, WordsOfOneLineJoinWithoutSeparators) {
    Doc d;
    // The confidences probe the conversion to int: 87.9 must come out as 87, cut and not rounded,
    // and -0.5 as 0.
    char *w1 = d.Node(0x10004, 2, d.Array({d.Symbol("A", 87.9f, 0, 0, 9, 9), d.Symbol("B", -0.5f, 10, 0, 19, 9)}),
                      0, 0, 19, 9);
    // The second symbol has empty text and must add no character: four symbols give three
    // characters.
    char *w2 = d.Node(0x10004, 2, d.Array({d.Symbol("C", 50, 30, 0, 39, 9), d.Symbol("", 50, 40, 0, 49, 9)}),
                      30, 0, 49, 9);
    char *line = d.Node(0x10003, 2, d.Array({w1, w2}), 0, 0, 49, 9);
    char *para = d.Node(0x10002, 1, d.Array({line}), 0, 0, 49, 9);
    char *block = d.Node(0x10001, 1, d.Array({para}), 0, 0, 49, 9);
    char *root = d.Node(0x10000, 1, d.Array({block}), 0, 0, 0, 0);
    Result res(2);
    ASSERT_EQ(ConvertNodePage(root, res.r->page), 0);
    ZEQOCR_PARAGRAPH &p = res.r->page.blocks[0].paragraphs[0];
    EXPECT_EQ(Text(p.text), "ABC");
    ASSERT_EQ(p.charCount, 3);
    EXPECT_EQ(p.chars[0].confidence, 87);
    EXPECT_EQ(p.chars[1].confidence, 0);
    ASSERT_EQ(p.wordCount, 2);
    EXPECT_EQ(p.words[0].firstChar, 0);
    // Word starts count characters along the paragraph: "AB" takes 0 and 1, so "C" starts at 2,
    // with no blank between.
    EXPECT_EQ(p.words[1].firstChar, 2);
    EXPECT_EQ(Text(p.words[0].text), "AB");
    ASSERT_EQ(p.lineCount, 1);
    EXPECT_EQ(p.lines[0].firstChar, 0);
    EXPECT_EQ(p.lines[0].charCount, 3);
    EXPECT_EQ(res.r->page.blocks[0].box->right, 49);
}

// One symbol may carry several characters, and each must get its own slice of the box. Edges are
// inclusive, so slices touch without sharing a column: 10 to 19 is ten columns, giving 10-14 and
// 15-19 for "fi". Three characters over 0 to 9 have cuts at 3.33 and 6.67, taken as 3 and 7, so
// the widths are 3, 4 and 3.
TEST(NodeLayout, SymbolsOfSeveralCharactersSplitTheirBox) {
    struct Case {
        const char *text;
        int l, r;
        std::vector<std::pair<int, int>> parts;
    } cases[] = {{"fi", 10, 19, {{10, 14}, {15, 19}}}, {"abc", 0, 9, {{0, 2}, {3, 6}, {7, 9}}}};
    for (const Case &c : cases) {
        Doc d;
        char *w = d.Node(0x10004, 1, d.Array({d.Symbol(c.text, 90, c.l, 5, c.r, 15)}), c.l, 5, c.r, 15);
        char *root = d.Node(0x10000, 1,
                            d.Array({d.Node(0x10001, 1,
                                            d.Array({d.Node(0x10002, 1, d.Array({d.Node(0x10003, 1, d.Array({w}), 0,
                                                                                        0, 0, 0)}),
                                                            0, 0, 0, 0)}),
                                            0, 0, 0, 0)}),
                            0, 0, 0, 0);
        Result res(2);
        ASSERT_EQ(ConvertNodePage(root, res.r->page), 0) << c.text;
        ZEQOCR_PARAGRAPH &p = res.r->page.blocks[0].paragraphs[0];
        // Stops before the loop below could index past the characters that exist.
        ASSERT_EQ(size_t(p.charCount), c.parts.size()) << c.text;
        for (size_t k = 0; k < c.parts.size(); ++k) {
            EXPECT_EQ(p.chars[k].left, c.parts[k].first) << c.text << k;
            EXPECT_EQ(p.chars[k].right, c.parts[k].second) << c.text << k;
            EXPECT_EQ(Text(p.chars[k].text), std::string(1, c.text[k]));
        }
    }
}

TEST(NodeLayout, InconsistentDocumentsFail) {
    Doc d;
    // A line tag placed directly under a block, where a paragraph tag belongs.
    char *notPara = d.Node(0x10003, 0, nullptr, 0, 0, 0, 0);
    char *root = d.Node(0x10000, 1, d.Array({d.Node(0x10001, 1, d.Array({notPara}), 0, 0, 0, 0)}), 0, 0, 0, 0);
    Result a(2);
    EXPECT_EQ(ConvertNodePage(root, a.r->page), 1);
    // A root tag of the text layout must be refused by the converter for the node layout.
    char *textRoot = d.Node(0x30000, 0, nullptr, 0, 0, 0, 0);
    Result b(2);
    EXPECT_EQ(ConvertNodePage(textRoot, b.r->page), 1);
    // The nesting of this document is right; only the text is broken, as 0xC3 opens a two-byte
    // UTF-8 sequence that never continues.
    char *bad = d.Node(0x10004, 1, d.Array({d.Symbol("\xC3", 1, 0, 0, 1, 1)}), 0, 0, 0, 0);
    char *root2 = d.Node(
        0x10000, 1,
        d.Array({d.Node(0x10001, 1,
                        d.Array({d.Node(0x10002, 1, d.Array({d.Node(0x10003, 1, d.Array({bad}), 0, 0, 0, 0)}), 0, 0,
                                        0, 0)}),
                        0, 0, 0, 0)}),
        0, 0, 0, 0);
    Result c(2);
    EXPECT_EQ(ConvertNodePage(root2, c.r->page), 1);
}

/* A blank of a line has no symbol: it keeps its text and takes the gap
 * between its neighbours, so that positions along the line never go back. */
TEST(TextLayout, BlanksOfALineTakeTheGapBetweenTheirNeighbours) {
    Doc d;
    // Each word box is ten columns wide, edges included: the first covers 0 to 9 and the second 20
    // to 29, which leaves 10 to 19 free for the blank.
    auto word = [&](const char *text, std::vector<char *> syms, int l) {
        return d.TextNode(0x30004, d.Content(text, syms), l, 0, l + 9, 9);
    };
    char *w1 = word("AB", {d.Symbol("A", 90, 0, 0, 4, 9), d.Symbol("B", 90, 5, 0, 9, 9)}, 0);
    char *w2 = word("C", {d.Symbol("C", 80, 20, 0, 29, 9)}, 20);
    char *line = d.TextNode(0x30003, d.Content("AB C", {w1, w2}), 0, 0, 29, 9);
    char *para = d.TextNode(0x30002, d.Content("AB C", {line}), 0, 0, 29, 9);
    char *block = d.TextNode(0x30001, d.Content("AB C", {para}), 0, 0, 29, 9);
    char *root = d.TextNode(0x30000, d.Content(nullptr, {block}));
    Result res(2);
    ASSERT_EQ(ConvertTextPage(root, res.r->page), 0);
    ZEQOCR_PARAGRAPH &p = res.r->page.blocks[0].paragraphs[0];
    // Three symbols but four characters: the fourth comes from the blank in the line's text "AB
    // C".
    ASSERT_EQ(p.charCount, 4);
    EXPECT_EQ(Text(p.chars[2].text), " ");
    EXPECT_EQ(p.chars[2].left, 10);
    EXPECT_EQ(p.chars[2].right, 19);
    EXPECT_EQ(p.chars[2].bottom, 9);
    EXPECT_EQ(p.chars[3].left, 20);
    ASSERT_EQ(p.wordCount, 2);
    EXPECT_EQ(p.words[0].firstChar, 0);
    // The blank at index 2 counts as a character but belongs to neither word, so the second word
    // starts at 3.
    EXPECT_EQ(p.words[1].firstChar, 3);

    // This line's text does not occur in its paragraph's "AB C", and it has no words to take
    // positions from, so the conversion must fail.
    char *lost = d.TextNode(0x30003, d.Content("XYZ", {}), 0, 0, 0, 0);
    char *para2 = d.TextNode(0x30002, d.Content("AB C", {lost}), 0, 0, 0, 0);
    char *root2 = d.TextNode(0x30000, d.Content(nullptr, {d.TextNode(0x30001, d.Content(nullptr, {para2}))}));
    Result bad(2);
    EXPECT_EQ(ConvertTextPage(root2, bad.r->page), 1);
}

// All paragraphs are gathered into one block in document order: two from the first block and one
// from the second, so index 2 is "three". The paragraphs have no lines, yet their characters are
// still counted.
TEST(TextLayout, BlockConverterTakesEveryParagraphOfEveryBlock) {
    Doc d;
    auto para = [&](const char *t) { return d.TextNode(0x30002, d.Content(t, {}), 0, 0, 0, 0); };
    char *b1 = d.TextNode(0x30001, d.Content(nullptr, {para("one"), para("two")}));
    char *b2 = d.TextNode(0x30001, d.Content(nullptr, {para("three")}));
    char *root = d.TextNode(0x30000, d.Content(nullptr, {b1, b2}));
    ZEQOCR_BLOCK block{};
    ASSERT_EQ(ConvertTextBlock(root, block), 0);
    ASSERT_EQ(block.paragraphCount, 3);
    EXPECT_EQ(Text(block.paragraphs[2].text), "three");
    EXPECT_EQ(block.paragraphs[2].charCount, 5);
    /* released through a page so every level goes */
    Result res(2);
    res.r->page.blocks = new ZEQOCR_BLOCK[1]();
    res.r->page.blockCount = 1;
    // A plain struct copy: the paragraph pointers now belong to the result, whose destructor frees
    // them, so the local block must not be released as well.
    res.r->page.blocks[0] = block;
}

TEST(Languages, NamesAndCodesTranslate) {
    // The lookups below depend on these tables, which are state shared across calls; the test
    // clears them at its end.
    ASSERT_EQ(TessBuildLanguageMaps(), 0);
    struct {
        // Commas become plus signs and each part is translated by itself. Empty parts survive, so
        // "English," gives "eng+". Matching is case-sensitive, and a part without an entry,
        // including one that is already a code, passes unchanged.
        const char *in, *out;
    } names[] = {{"English", "eng"}, {"English,German,ChinesePRC", "eng+deu+chi_sim"},
                 {"PortugueseBrazilian", "PortugueseBrazilian"}, {"English,", "eng+"}, {",English", "+eng"},
                 {"", ""}, {"english", "english"}, {"eng,chi_sim", "eng+chi_sim"}, {"eng+chi_sim", "eng+chi_sim"}};
    for (auto &c : names) EXPECT_EQ(TessLanguageFromNames(c.in), c.out) << c.in;
    char buf[64];
    EXPECT_EQ(TessLanguageFromCode(12, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "por");
    // Code 23 stands for a pair of languages in the other table below but is refused here with 6,
    // while code 5 is refused by both.
    EXPECT_EQ(TessLanguageFromCode(23, buf, sizeof buf), 6);
    EXPECT_EQ(TessLanguageFromCode(5, buf, sizeof buf), 6);
    std::string nn;
    EXPECT_EQ(NNLanguageFromCode(12, nn), 0);
    EXPECT_EQ(nn, "PortugueseBrazilian");
    EXPECT_EQ(NNLanguageFromCode(23, nn), 0);
    EXPECT_EQ(nn, "English,ChinesePRC");
    EXPECT_EQ(NNLanguageFromCode(5, nn), 6);
    EXPECT_EQ(NNLanguageFromCode(ZEQOCR_LANGUAGE_FROM_INI, nn), 0);
    EXPECT_EQ(nn, "English");
    // The reverse lookup returns a pointer, null for an unknown code, so it is checked before
    // being dereferenced.
    ASSERT_NE(TessNameOf("osd"), nullptr);
    EXPECT_EQ(*TessNameOf("osd"), "Osd");
    EXPECT_EQ(TessNameOf("xyz"), nullptr);
    TessClearLanguageMaps();
    // With the tables cleared a name is no longer translated and comes back as given.
    EXPECT_EQ(TessLanguageFromNames("English"), "English");
}

TEST(Checks, FileListsSplitAtStarsOrCommas) {
    std::string dir = testing::TempDir();
    std::string comma = dir + "/a,b";
    auto split = [](const char *s) {
        std::vector<std::string> v;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a vector.
        EXPECT_EQ(SplitFileList(s, v), 0) << s;
        return v;
    };
    EXPECT_EQ(split("x*y"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(split("x,y"), (std::vector<std::string>{"x", "y"}));
    // A separator at the end adds no empty entry, but one at the start does, and an empty string
    // gives a single empty entry.
    EXPECT_EQ(split("x*"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(split("*x"), (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(split(""), (std::vector<std::string>{""}));
    // The file has to exist: a string that names an existing file is kept whole, although it
    // contains a comma.
    FILE *f = fopen(comma.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    EXPECT_EQ(split(comma.c_str()), (std::vector<std::string>{comma}));
    remove(comma.c_str());
    std::vector<std::string> v;
    EXPECT_EQ(SplitFileList(nullptr, v), 2);
    // The lower-level splitter refuses an empty string, unlike SplitFileList above.
    EXPECT_EQ(SplitAtChar("", ',', v), 2);
}

TEST(Checks, BilevelImagesWidenToGrey) {
    ZEQOCR_IMAGEINFO info{9, 2, 1, 300, 300, 4};
    // Rows take four bytes each, top bit first. Row 0 sets pixels 0 and 8, the latter being the
    // top bit of the second byte; row 1 starts at index 4 and sets pixel 1. The remaining bits of
    // each second byte lie beyond the width of 9.
    unsigned char px[8] = {0x80, 0x80, 0, 0, 0x40, 0x7F, 0, 0};
    ZEQOCR_IMAGEINFO wide;
    std::vector<unsigned char> out;
    ASSERT_EQ(WidenBilevelImage(&info, px, wide, out), 0);
    // Nine one-byte pixels are padded to a multiple of four, so row 1 starts at 12.
    EXPECT_EQ(wide.bytesPerLine, 12);
    EXPECT_EQ(wide.bitsPerPixel, 8);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[8], 255);
    EXPECT_EQ(out[12 + 0], 0);
    EXPECT_EQ(out[12 + 1], 255);
    // Only one-bit input is accepted; the same image declared as 8 bits must be refused.
    info.bitsPerPixel = 8;
    EXPECT_EQ(WidenBilevelImage(&info, px, wide, out), 2);
}

TEST(Checks, RecognitionRequestsFollowTheEngineTable) {
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 2;
    r.level = 1;
    EXPECT_EQ(CheckDoOCRRequest(16, r, 2), 0);
    r.level = 2;
    EXPECT_EQ(CheckDoOCRRequest(16, r, 2), 6);
    // The request is reused, so level goes back to 0 first; otherwise the refusal could come from
    // the level and not from the input kind.
    r.level = 0;
    r.inputKind = 3;
    EXPECT_EQ(CheckDoOCRRequest(16, r, 2), 6);
    // The same request passes once the last argument is 1, so the answer depends on that argument
    // as well as on the engine.
    EXPECT_EQ(CheckDoOCRRequest(16, r, 1), 0);
    r.layoutMode = 3;
    EXPECT_EQ(CheckDoOCRRequest(16, r, 1), 6);
    ZEQOCR_DOOCR_REQUEST a{};
    a.inputKind = 1;
    a.languages = "English";
    EXPECT_EQ(CheckDoOCRRequest(8, a, 1), 2);
}

TEST(Checks, TextCopiesAndConversions) {
    char out[4];
    // Four bytes leave three for text beside the terminator. "a" and one two-byte character fill
    // them exactly, and the second is dropped whole.
    CopyUtf8Bounded(out, sizeof out, "a\xC3\xA9\xC3\xA9");
    EXPECT_STREQ(out, "a\xC3\xA9");
    CopyUtf8Bounded(out, 1, "abc");
    EXPECT_STREQ(out, "");
    // One cut sequence empties the whole result; the valid "ok" before it is not kept.
    EXPECT_TRUE(Utf8ToUtf32("ok\xC3").empty());
    // One character for each UTF-8 length from one to four bytes, ended by a zero.
    uint32_t wide[] = {0x41, 0xE9, 0x4E2D, 0x1F600, 0};
    EXPECT_EQ(Utf32ToUtf8(wide), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf32("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), std::u32string(U"A\u00e9\u4e2d\U0001F600"));
}
