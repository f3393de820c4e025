/* Conversion of the binding library's result documents (node layout and text
 * layout) into pages, blocks, paragraphs, lines, words and characters. */
#include <cmath>
#include <cstring>
#include <memory>

#include "ocr_internal.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

// Keeps two fields of a tag: bits 16 to 19 hold the layout (1 for node, 3 for text) and bits 0 to
// 3 the level. Levels run from 1 for a block through paragraph, line and word to 5 for a symbol. A
// tag of 0x10012 is thus read as 0x10002, a paragraph in the node layout.
constexpr uint32_t kLevelMask = 0xF000F;

// Nodes are 32-byte records read by offset: tag at 0, child count at 4, pointer at 8 and box at
// 16. memcpy is used because fields need not be aligned for their type.
uint32_t Tag(const char *n) {
    uint32_t v;
    memcpy(&v, n, 4);
    return v;
}
int32_t I32(const char *n, size_t off) {
    int32_t v;
    memcpy(&v, n + off, 4);
    return v;
}
// Also reads the child pointer at offset 12 of a text content record, which is not a multiple of
// 8, so a direct pointer load would be misaligned.
const char *Ptr(const char *n, size_t off) {
    const char *v;
    memcpy(&v, n + off, sizeof v);
    return v;
}
// A symbol stores its confidence as a float at offset 4, where the node layout's higher levels
// store their child count.
float Confidence(const char *n) {
    float v;
    memcpy(&v, n + 4, 4);
    return v;
}
// Reads four integers from offset 16 in the order left, top, right, bottom.
void BoxOf(const char *n, int32_t box[4]) {
    for (int i = 0; i < 4; ++i) box[i] = I32(n, 16 + 4 * i);
}

/* Records of one paragraph while it is built; texts are freed unless handed on. */
struct Collected {
    std::vector<ZEQOCR_RESULTWORD> words;
    std::vector<ZEQOCR_RESULTCHAR> chars;
    std::vector<ZEQOCR_RESULTLINE> lines;
    // Covers the early returns during conversion. After a successful Attach the words are gone
    // from the vector, so nothing is freed twice.
    ~Collected() {
        for (auto &w : words) SysFreeString(w.text);
        for (auto &c : chars) SysFreeString(c.text);
    }
};

/* Moves the collected records into the paragraph's arrays. */
int Attach(Collected &c, ZEQOCR_PARAGRAPH &p) {
    try {
        // Each group is copied bytewise, which hands the text pointers to the paragraph, and its
        // vector is cleared at once. If a later allocation throws, a text therefore belongs either
        // to the paragraph or to Collected, but not to both.
        if (!c.words.empty()) {
            p.words = new ZEQOCR_RESULTWORD[c.words.size()]();
            memcpy(p.words, c.words.data(), c.words.size() * sizeof(ZEQOCR_RESULTWORD));
            p.wordCount = int32_t(c.words.size());
            c.words.clear();
        }
        // The text layout has already filled p.chars directly, and that array must not be
        // replaced.
        if (!c.chars.empty() && !p.chars) {
            p.chars = new ZEQOCR_RESULTCHAR[c.chars.size()]();
            memcpy(p.chars, c.chars.data(), c.chars.size() * sizeof(ZEQOCR_RESULTCHAR));
            p.charCount = int32_t(c.chars.size());
            c.chars.clear();
        }
        if (!c.lines.empty()) {
            p.lines = new ZEQOCR_RESULTLINE[c.lines.size()]();
            memcpy(p.lines, c.lines.data(), c.lines.size() * sizeof(ZEQOCR_RESULTLINE));
            p.lineCount = int32_t(c.lines.size());
            c.lines.clear();
        }
    } catch (const std::bad_alloc &) {
        return 3;
    }
    return 0;
}

// Overwrites field without freeing its old value, so a caller that may hold a text there has to
// release it first. Returns 3 when no copy could be made.
int SetText(char *&field, const std::string &s) {
    field = CopyText(s.data(), s.size());
    return field ? 0 : 3;
}

/* Fills one character record per code point of `s`, spreading the box. */
int FillSplit(ZEQOCR_RESULTCHAR *out, const std::u32string &s, const char *sym) {
    int32_t box[4];
    BoxOf(sym, box);
    // Drops the fraction: 87.9 becomes 87.
    int conf = int(std::trunc(Confidence(sym)));
    int64_t n = int64_t(s.size()), L = box[0], R = box[2];
    for (int64_t k = 0; k < n; ++k) {
        ZEQOCR_RESULTCHAR &c = out[k];
        if (n == 1) {
            c.left = box[0];
            c.right = box[2];
        } else {
            // Gives the start of slice j, rounded to the nearest unit. For a box from 10 to 19 and
            // three characters the starts are 10, 13 and 17, with 20 as the end, so the slices are
            // 10-12, 13-16 and 17-19. Each slice ends just before the next begins, leaving no
            // gaps, and 64-bit arithmetic keeps the product from overflowing.
            auto x = [&](int64_t j) { return L + ((R - L + 1) * j + n / 2) / n; };
            c.left = int32_t(x(k));
            c.right = int32_t(x(k + 1) - 1);
        }
        c.top = box[1];
        c.bottom = box[3];
        c.confidence = conf;
        SysFreeString(c.text);
        c.text = nullptr;
        char32_t one[2] = {s[size_t(k)], 0};
        if (SetText(c.text, Utf32ToUtf8(reinterpret_cast<const uint32_t *>(one)))) return 3;
    }
    return 0;
}

void SetBox(int32_t &l, int32_t &t, int32_t &r, int32_t &b, const char *node) {
    int32_t box[4];
    BoxOf(node, box);
    l = box[0];
    t = box[1];
    r = box[2];
    b = box[3];
}

/* ---- node layout ---- */

int NodeParagraph(const char *node, ZEQOCR_PARAGRAPH &p) {
    if ((Tag(node) & kLevelMask) != 0x10002) return 1;
    SetBox(p.left, p.top, p.right, p.bottom, node);
    Collected c;
    std::string paraText;
    // Counts characters in the paragraph so far, by code point and not by byte. No record is made
    // for blanks between words, so after "Hi" the next word has firstChar 2.
    int32_t count = 0;
    const char *lines = Ptr(node, 8);
    for (int32_t li = 0; li < I32(node, 4); ++li) {
        const char *line = lines + 32 * li;
        if ((Tag(line) & kLevelMask) != 0x10003) return 1;
        ZEQOCR_RESULTLINE rl{};
        rl.firstChar = count;
        SetBox(rl.left, rl.top, rl.right, rl.bottom, line);
        const char *words = Ptr(line, 8);
        for (int32_t wi = 0; wi < I32(line, 4); ++wi) {
            const char *word = words + 32 * wi;
            if ((Tag(word) & kLevelMask) != 0x10004) return 1;
            ZEQOCR_RESULTWORD rw{};
            rw.firstChar = count;
            SetBox(rw.left, rw.top, rw.right, rw.bottom, word);
            std::string wordText;
            const char *syms = Ptr(word, 8);
            for (int32_t si = 0; si < I32(word, 4); ++si) {
                const char *sym = syms + 32 * si;
                if ((Tag(sym) & kLevelMask) != 5) return 1;
                const char *text = Ptr(sym, 8);
                // An empty symbol adds neither text nor a record, so positions stay in step with
                // the character array.
                if (!text || !*text) continue;
                if (!Utf8Step(text)) return 1;
                std::u32string s = Utf8ToUtf32(text);
                // Ensures at least one record for a symbol with text, here the Unicode replacement
                // character.
                if (s.empty()) s = U"\uFFFD";
                size_t at = c.chars.size();
                // New records are zeroed first, because FillSplit frees the old text of each
                // record before setting a new one. The pointer is taken after the resize, which
                // may move the array.
                c.chars.resize(at + s.size(), ZEQOCR_RESULTCHAR{});
                if (FillSplit(c.chars.data() + at, s, sym)) return 3;
                count += int32_t(s.size());
                wordText += text;
                paraText += text;
            }
            if (SetText(rw.text, wordText)) return 3;
            c.words.push_back(rw);
        }
        // Spans everything added since the line began, across its words.
        rl.charCount = count - rl.firstChar;
        c.lines.push_back(rl);
    }
    if (SetText(p.text, paraText)) return 3;
    return Attach(c, p);
}

/* ---- text layout ---- */

const char *Content(const char *node) { return Ptr(node, 8); }
// In the text layout a node points to a content record with the text pointer at 0, the child count
// at 8 and the child pointer at 12. The node layout keeps count and children in the node itself.
int32_t ContentCount(const char *content) { return I32(content, 8); }
const char *ContentChildren(const char *content) { return Ptr(content, 12); }
const char *ContentText(const char *content) { return Ptr(content, 0); }

// Checks the content pointer along with the tag, so that callers can read the content record
// without a further test.
bool IsTextLevel(const char *node, uint32_t level) {
    return (Tag(node) & kLevelMask) == level && Content(node) != nullptr;
}

// Here the paragraph text is given, and lines, words and symbols are located within it. The cursor
// b moves forward through the text, so a repeated word is matched to its next occurrence. Text
// that cannot be found after the cursor returns 1.
int TextParagraph(const char *node, ZEQOCR_PARAGRAPH &p) {
    if (!IsTextLevel(node, 0x30002)) return 1;
    SetBox(p.left, p.top, p.right, p.bottom, node);
    const char *content = Content(node);
    const char *ptext = ContentText(content);
    std::u32string para;
    if (ptext) {
        if (SetText(p.text, ptext)) return 3;
        para = Utf8ToUtf32(ptext);
    }
    try {
        // One zeroed record per code point, so an index into para is also an index into p.chars.
        if (!para.empty()) p.chars = new ZEQOCR_RESULTCHAR[para.size()]();
    } catch (const std::bad_alloc &) {
        return 3;
    }
    p.charCount = int32_t(para.size());
    Collected c;
    size_t b = 0;
    // Gives characters from the cursor up to q their text but no box, then leaves the cursor at q.
    // For "Hi yo" the cursor stands at 2 after "Hi"; the next word is found at 3, so fill(3)
    // writes the blank at index 2.
    auto fill = [&](size_t q) {
        for (; b < q; ++b) {
            char32_t one[2] = {para[b], 0};
            if (SetText(p.chars[b].text, Utf32ToUtf8(reinterpret_cast<const uint32_t *>(one)))) return 3;
        }
        return 0;
    };
    // Searches from the cursor and reports position and length in code points. It does not move
    // the cursor; fill and the symbol loop do.
    auto find = [&](const char *text, size_t &pos, size_t &len) {
        std::u32string t = Utf8ToUtf32(text);
        len = t.size();
        pos = para.find(t, b);
        return pos != std::u32string::npos;
    };
    const char *lines = ContentChildren(content);
    for (int32_t li = 0; li < ContentCount(content); ++li) {
        const char *line = lines + 32 * li;
        if (!IsTextLevel(line, 0x30003)) return 1;
        ZEQOCR_RESULTLINE rl{};
        SetBox(rl.left, rl.top, rl.right, rl.bottom, line);
        size_t pos, len;
        if (!find(ContentText(Content(line)), pos, len)) return 1;
        if (fill(pos)) return 3;
        // After fill the cursor equals the found position, so b is the start of the line.
        // charCount is the length of the line's text and includes its blanks.
        rl.firstChar = int32_t(b);
        rl.charCount = int32_t(len);
        const char *words = ContentChildren(Content(line));
        for (int32_t wi = 0; wi < ContentCount(Content(line)); ++wi) {
            const char *word = words + 32 * wi;
            if (!IsTextLevel(word, 0x30004)) return 1;
            ZEQOCR_RESULTWORD rw{};
            SetBox(rw.left, rw.top, rw.right, rw.bottom, word);
            const char *wtext = ContentText(Content(word));
            if (wtext && SetText(rw.text, wtext)) return 3;
            // Added before the next check can fail, so that Collected owns the word's text on an
            // early return. firstChar is filled in once the position is known.
            c.words.push_back(rw);
            if (!find(wtext, pos, len)) return 1;
            if (fill(pos)) return 3;
            c.words.back().firstChar = int32_t(b);
            const char *syms = ContentChildren(Content(word));
            for (int32_t si = 0; si < ContentCount(Content(word)); ++si) {
                const char *sym = syms + 32 * si;
                if ((Tag(sym) & kLevelMask) != 5) return 1;
                const char *stext = Ptr(sym, 8);
                if (!stext || !*stext) continue;
                // A match of length zero would leave the cursor where it is, so it is refused as
                // well.
                if (!find(stext, pos, len) || len == 0) return 1;
                if (fill(pos)) return 3;
                std::u32string s = para.substr(b, len);
                if (FillSplit(p.chars + b, s, sym)) return 3;
                // Moves past the characters just written, so that fill does not set their texts
                // again.
                b += len;
            }
        }
        c.lines.push_back(rl);
    }
    // Covers characters after the last symbol, such as a trailing line break.
    if (fill(para.size())) return 3;
    /* A blank between two words of a line has no symbol: it takes the gap
     * between them, so that positions along the line never step back. */
    auto boxless = [&](int32_t k) {
        // A record that only fill has touched still has the zero box from its allocation.
        const ZEQOCR_RESULTCHAR &ch = p.chars[k];
        return ch.left == 0 && ch.right == 0 && ch.top == 0 && ch.bottom == 0;
    };
    for (const ZEQOCR_RESULTLINE &rl : c.lines)
        for (int32_t k = rl.firstChar + 1; k < rl.firstChar + rl.charCount; ++k) {
            if (!boxless(k) || boxless(k - 1)) continue;
            const ZEQOCR_RESULTCHAR &prev = p.chars[k - 1];
            int32_t next = k + 1;
            while (next < rl.firstChar + rl.charCount && boxless(next)) ++next;
            ZEQOCR_RESULTCHAR &ch = p.chars[k];
            ch.left = prev.right + 1;
            // With the previous character ending at 19 and the next starting at 25, the blank gets
            // 20 to 24. max keeps the box from turning inside out when neighbours touch or
            // overlap. At the end of a line there is no next character and the blank is one unit
            // wide.
            ch.right = next < rl.firstChar + rl.charCount ? std::max(ch.left, p.chars[next].left - 1) : ch.left;
            ch.top = prev.top;
            ch.bottom = prev.bottom;
        }
    return Attach(c, p);
}

using ParagraphFn = int (*)(const char *, ZEQOCR_PARAGRAPH &);

// Reads the paragraph count and first paragraph of a block node, whichever layout it has. Returns
// 1 on a wrong tag and then leaves both outputs unset.
int Paragraphs(const char *node, bool text, int32_t &count, const char *&children) {
    if (text) {
        if (!IsTextLevel(node, 0x30001)) return 1;
        count = ContentCount(Content(node));
        children = ContentChildren(Content(node));
    } else {
        if ((Tag(node) & kLevelMask) != 0x10001) return 1;
        count = I32(node, 4);
        children = Ptr(node, 8);
    }
    return 0;
}

// Does the same for the document root. Only the layout bits of the tag are compared, not its
// level. A null root or a negative count is an error.
int Blocks(const char *root, bool text, int32_t &count, const char *&children) {
    if (!root) return 1;
    if (text) {
        if ((Tag(root) & 0xF0000) != 0x30000 || !Content(root)) return 1;
        count = ContentCount(Content(root));
        children = ContentChildren(Content(root));
    } else {
        if ((Tag(root) & 0xF0000) != 0x10000) return 1;
        count = I32(root, 4);
        children = Ptr(root, 8);
    }
    return count < 0 ? 1 : 0;
}

// Keeps the block structure of the document and gives each block its own box. On failure the page
// stays partly filled, and the caller releases it with the rest of the result.
int ConvertPage(const void *rootPtr, ZEQOCR_PAGE &page, bool text) {
    const char *root = static_cast<const char *>(rootPtr);
    int32_t nBlocks;
    const char *blocks;
    if (int rc = Blocks(root, text, nBlocks, blocks)) return rc;
    ParagraphFn para = text ? TextParagraph : NodeParagraph;
    try {
        // The array is zeroed and its count set before any block is converted, so blocks not
        // reached hold null pointers.
        if (nBlocks) page.blocks = new ZEQOCR_BLOCK[size_t(nBlocks)]();
        page.blockCount = nBlocks;
        for (int32_t i = 0; i < nBlocks; ++i) {
            const char *bn = blocks + 32 * i;
            ZEQOCR_BLOCK &blk = page.blocks[i];
            int32_t nParas;
            const char *paras;
            if (int rc = Paragraphs(bn, text, nParas, paras)) return rc;
            blk.box = new ZEQOCR_RECT{};
            SetBox(blk.box->left, blk.box->top, blk.box->right, blk.box->bottom, bn);
            if (nParas) blk.paragraphs = new ZEQOCR_PARAGRAPH[size_t(nParas)]();
            blk.paragraphCount = nParas;
            for (int32_t j = 0; j < nParas; ++j)
                if (int rc = para(paras + 32 * j, blk.paragraphs[j])) return rc;
        }
    } catch (const std::bad_alloc &) {
        return 3;
    }
    return 0;
}

// Flattens all blocks of the document into one. A first pass checks the block nodes and adds up
// their paragraphs so that one array can hold them, and a second pass converts. The block's own
// box is left to the caller.
int ConvertBlock(const void *rootPtr, ZEQOCR_BLOCK &block, bool text) {
    const char *root = static_cast<const char *>(rootPtr);
    int32_t nBlocks;
    const char *blocks;
    if (int rc = Blocks(root, text, nBlocks, blocks)) return rc;
    int64_t total = 0;
    for (int32_t i = 0; i < nBlocks; ++i) {
        int32_t n;
        const char *paras;
        if (int rc = Paragraphs(blocks + 32 * i, text, n, paras)) return rc;
        total += n;
    }
    ParagraphFn para = text ? TextParagraph : NodeParagraph;
    try {
        if (total) block.paragraphs = new ZEQOCR_PARAGRAPH[size_t(total)]();
    } catch (const std::bad_alloc &) {
        return 3;
    }
    block.paragraphCount = int32_t(total);
    // Runs on across the source blocks: with 2 and then 3 paragraphs, the second block fills
    // entries 2 to 4.
    int64_t k = 0;
    for (int32_t i = 0; i < nBlocks; ++i) {
        int32_t n;
        const char *paras;
        // The result can be ignored because the first pass has already accepted this same node.
        Paragraphs(blocks + 32 * i, text, n, paras);
        for (int32_t j = 0; j < n; ++j, ++k)
            if (int rc = para(paras + 32 * j, block.paragraphs[k])) return rc;
    }
    return 0;
}

}  // namespace

// These four fix the layout for the shared code. A root of the other layout fails the tag check
// and returns 1, so the choice must match the document type that was requested.
int ConvertNodePage(const void *root, ZEQOCR_PAGE &page) { return ConvertPage(root, page, false); }
int ConvertTextPage(const void *root, ZEQOCR_PAGE &page) { return ConvertPage(root, page, true); }
int ConvertNodeBlock(const void *root, ZEQOCR_BLOCK &block) { return ConvertBlock(root, block, false); }
int ConvertTextBlock(const void *root, ZEQOCR_BLOCK &block) { return ConvertBlock(root, block, true); }

}  // namespace zeqocr
