/* Result documents: collection from the result iterator and the two block layouts.
 *   CollectDocument   iterator -> tree of blocks, paragraphs, lines, words, symbols
 *   EmitDocument      tree -> one malloc block (node or text layout)
 *   EmitPages         several trees behind an array of page entries */
#include "tess_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tesseract/resultiterator.h>

#include "tessocr/tessocr.h"

namespace tessocr {
namespace {

// Turns a recognised page into a tree, then writes one tree or several into a single memory block
// whose pointers lead back into that same block. CollectDocument has to run while the engine still
// holds its results; the emit functions need only the tree. Each emit function runs the same
// writing code twice, first with a null base to learn the size and then into zeroed memory of that
// size. Block to word records carry layout and level in their first field, so a word is 0x10004 in
// the node layout and 0x30004 in the text layout.
constexpr uint32_t kNodeFamily = 0x10000;
constexpr uint32_t kTextFamily = 0x30000;

// Tesseract's right and bottom edges lie one past the box, while the tree keeps inclusive edges:
// left 10 and right 15 are stored as 10 and 14. An empty span collapses onto its first edge. A
// level without a box leaves the array untouched, which for a new node means zeros.
void Box(tesseract::ResultIterator &ri, tesseract::PageIteratorLevel level, int box[4]) {
    int l = 0, t = 0, r = 0, b = 0;
    if (ri.BoundingBox(level, &l, &t, &r, &b)) {
        box[0] = l;
        box[1] = t;
        box[2] = r > l ? r - 1 : l;
        box[3] = b > t ? b - 1 : t;
    }
}

std::string Text(tesseract::ResultIterator &ri, tesseract::PageIteratorLevel level) {
    // GetUTF8Text hands over a new[] array, so it is held by the array form of unique_ptr; a null
    // result becomes an empty string.
    std::unique_ptr<char[]> t(ri.GetUTF8Text(level));
    return t ? std::string(t.get()) : std::string();
}

/* Tesseract ends a line's text with its line feed; a line holds only its
 * characters, or the feed would be counted (and placed) as one of them. */
std::string LineText(tesseract::ResultIterator &ri) {
    std::string s = Text(ri, tesseract::RIL_TEXTLINE);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

/* Bump allocation over one block; with a null base it only measures. */
struct Writer {
    char *base = nullptr;
    size_t used = 0;

    size_t Take(size_t n) {
        // The start is rounded up to a multiple of 8: after 33 used bytes the next piece begins at
        // 40. The first piece taken lands at offset 0, which the emit functions rely on when they
        // return the base as their result.
        size_t at = (used + 7) & ~size_t(7);
        used = at + n;
        return at;
    }
    void *At(size_t off) { return base ? base + off : nullptr; }
    void U32(size_t off, uint32_t v) {
        if (base) memcpy(base + off, &v, 4);
    }
    void I32(size_t off, int32_t v) {
        if (base) memcpy(base + off, &v, 4);
    }
    void F32(size_t off, float v) {
        if (base) memcpy(base + off, &v, 4);
    }
    void Ptr(size_t off, size_t target) {
        if (base) {
            void *p = base + target;
            // Copied bytewise because a target field need not be aligned: the child array pointer
            // of a content record sits at offset 12.
            memcpy(base + off, &p, sizeof p);
        }
    }
    size_t Str(const std::string &s) {
        // Space is taken in the measuring pass too. A Take made only with a base set would let the
        // second pass run past the block.
        size_t at = Take(s.size() + 1);
        if (base) memcpy(base + at, s.c_str(), s.size() + 1);
        return at;
    }
    void BoxAt(size_t off, const int box[4]) {
        for (int i = 0; i < 4; ++i) I32(off + 4 * i, box[i]);
    }
};

void WriteSymbol(Writer &w, size_t at, const DocNode &s) {
    w.U32(at, 5);
    w.F32(at + 4, s.confidence);
    // A symbol without text keeps the null pointer that the zeroed block already holds.
    if (!s.text.empty()) w.Ptr(at + 8, w.Str(s.text));
    w.BoxAt(at + 16, s.box);
}

// In this layout the count and child array sit in the record itself, and only symbols carry text;
// the text collected for lines and words is not written.
void WriteNodeLevel(Writer &w, size_t at, const DocNode &n) {
    w.U32(at, kNodeFamily | uint32_t(n.level));
    w.I32(at + 4, int32_t(n.children.size()));
    w.BoxAt(at + 16, n.box);
    if (n.children.empty()) return;
    size_t arr = w.Take(32 * n.children.size());
    w.Ptr(at + 8, arr);
    for (size_t i = 0; i < n.children.size(); ++i) {
        // The children of a word (level 4) are symbols, whose record has the confidence where the
        // other levels have a child count.
        if (n.level == 4)
            WriteSymbol(w, arr + 32 * i, n.children[i]);
        else
            WriteNodeLevel(w, arr + 32 * i, n.children[i]);
    }
}

/* Content record: text pointer at 0, child count at 8, child array at 12. */
size_t WriteContent(Writer &w, const DocNode &n, bool withText);

void WriteTextLevel(Writer &w, size_t at, const DocNode &n) {
    w.U32(at, kTextFamily | uint32_t(n.level));
    w.BoxAt(at + 16, n.box);
    w.Ptr(at + 8, WriteContent(w, n, true));
}

size_t WriteContent(Writer &w, const DocNode &n, bool withText) {
    // The fields end at byte 20: text pointer 0 to 7, count 8 to 11, array pointer 12 to 19.
    size_t c = w.Take(24);
    if (withText && !n.text.empty()) w.Ptr(c, w.Str(n.text));
    w.I32(c + 8, int32_t(n.children.size()));
    if (!n.children.empty()) {
        size_t arr = w.Take(32 * n.children.size());
        w.Ptr(c + 12, arr);
        for (size_t i = 0; i < n.children.size(); ++i) {
            if (n.level == 4)
                WriteSymbol(w, arr + 32 * i, n.children[i]);
            else
                WriteTextLevel(w, arr + 32 * i, n.children[i]);
        }
    }
    return c;
}

// The root record must be the first piece taken when a single document is written, since
// EmitDocument returns the block's start as the root.
size_t WriteRoot(Writer &w, const DocPage &page, bool textLayout) {
    size_t root = w.Take(32);
    if (textLayout) {
        w.U32(root, kTextFamily);
        w.Ptr(root + 8, WriteContent(w, page.root, false));
    } else {
        w.U32(root, kNodeFamily);
        w.I32(root + 4, int32_t(page.root.children.size()));
        if (!page.root.children.empty()) {
            size_t arr = w.Take(32 * page.root.children.size());
            w.Ptr(root + 8, arr);
            for (size_t i = 0; i < page.root.children.size(); ++i)
                WriteNodeLevel(w, arr + 32 * i, page.root.children[i]);
        }
    }
    return root;
}

}  // namespace

void CollectDocument(tesseract::TessBaseAPI &api, DocPage &page) {
    using tesseract::ResultIterator;
    page.root = DocNode{};
    std::unique_ptr<ResultIterator> ri(api.GetIterator());
    if (!ri) return;
    DocNode *block = nullptr, *para = nullptr, *line = nullptr, *word = nullptr;
    do {
        // In a do-while loop this jumps to the Next call in the condition, so an empty position is
        // stepped over, not visited again.
        if (ri->Empty(tesseract::RIL_SYMBOL)) continue;
        if (!block || ri->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
            block = &page.root.children.emplace_back();
            block->level = 1;
            Box(*ri, tesseract::RIL_BLOCK, block->box);
            // Opening a level clears the pointer below it, so a new block gets its own paragraph,
            // line and word even if the iterator does not report their beginning here. It also
            // keeps later symbols from being added to the previous block.
            para = nullptr;
        }
        if (!para || ri->IsAtBeginningOf(tesseract::RIL_PARA)) {
            para = &block->children.emplace_back();
            para->level = 2;
            Box(*ri, tesseract::RIL_PARA, para->box);
            line = nullptr;
        }
        if (!line || ri->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            line = &para->children.emplace_back();
            line->level = 3;
            Box(*ri, tesseract::RIL_TEXTLINE, line->box);
            line->text = LineText(*ri);
            word = nullptr;
        }
        if (!word || ri->IsAtBeginningOf(tesseract::RIL_WORD)) {
            word = &line->children.emplace_back();
            word->level = 4;
            Box(*ri, tesseract::RIL_WORD, word->box);
            word->text = Text(*ri, tesseract::RIL_WORD);
            word->confidence = ri->Confidence(tesseract::RIL_WORD);
        }
        DocNode &sym = word->children.emplace_back();
        sym.level = 5;
        Box(*ri, tesseract::RIL_SYMBOL, sym.box);
        sym.text = Text(*ri, tesseract::RIL_SYMBOL);
        sym.confidence = ri->Confidence(tesseract::RIL_SYMBOL);
    } while (ri->Next(tesseract::RIL_SYMBOL));
    /* A paragraph (and a block) is the run of its lines: a line break left
     * between them would stand as a character of no line. */
    for (DocNode &b : page.root.children) {
        b.text.clear();
        for (DocNode &p : b.children) {
            p.text.clear();
            for (const DocNode &l : p.children) p.text += l.text;
            b.text += p.text;
        }
    }
}

void *EmitDocument(const DocPage &page, bool textLayout) {
    Writer measure;
    WriteRoot(measure, page, textLayout);
    Writer w;
    // The zero fill is what makes unwritten pointers null.
    w.base = static_cast<char *>(calloc(1, measure.used + 8));
    if (!w.base) return nullptr;
    WriteRoot(w, page, textLayout);
    return w.base;
}

void *EmitPages(const std::vector<DocPage> &pages, bool textLayout) {
    auto write = [&](Writer &w) {
        // The entry array is taken first, so the block's start is also the first page entry; each
        // document follows at its own offset.
        size_t arr = w.Take(sizeof(TESS_PAGEENTRY) * pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            size_t e = arr + sizeof(TESS_PAGEENTRY) * i;
            w.I32(e, pages[i].width);
            w.I32(e + 4, pages[i].height);
            w.I32(e + 8, pages[i].xdpi);
            w.I32(e + 12, pages[i].ydpi);
            // Offset 24 is the root field, after four sizes and two padding integers of 4 bytes
            // each. A page not marked as recognised keeps a null root.
            if (pages[i].recognised) w.Ptr(e + 24, WriteRoot(w, pages[i], textLayout));
        }
    };
    Writer measure;
    write(measure);
    Writer w;
    w.base = static_cast<char *>(calloc(1, measure.used + 8));
    if (!w.base) return nullptr;
    write(w);
    return w.base;
}

}  // namespace tessocr
