/* The engine's answer is flat: characters in reading order and four lists of
 * end indices. The records are nested: blocks, paragraphs with their words,
 * character slots and lines. Boxes are unions, texts concatenations, and a
 * line break inside a paragraph takes a slot of its own.
 *
 * The buffer comes from outside the library, so it is verified first and
 * every promise the reading leans on is checked: ends inside `chars`,
 * ascending lists, and each list's ends found in the next finer list. */
#include "nn/nn_reader.h"

#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "ocr_internal.h"
#include "rozazova/ocr.h"
#include "rozazova/ocr_result_generated.h"

namespace zeqocr {
namespace {

namespace fbs = ZEQNNBufs::OCRResultSimple;
using Ends = flatbuffers::Vector<int32_t>;

// Three bytes of UTF-8 but a single slot in the character array, so slot numbers are not byte
// offsets into the text.
const char kLineSeparator[] = "\xE2\x80\xA8";
// Stands in the paragraph and word texts for a character with no candidates at all; the
// character's own record keeps a null text then.
const char kReplacement[] = "\xEF\xBF\xBD";

struct Failure {
    int code;
};

// Turns a fraction into whole percent by cutting, not rounding: 0.999 gives 99. A non-zero value
// never becomes 0, so 0.001 gives 1 and -0.001 gives -1. NaN gives 0, and both ends are clamped
// before the cast, which would be undefined outside the int32_t range.
int32_t Confidence(float value) {
    const double c = double(value) * 100.0;
    if (std::isnan(c) || c == 0) return 0;
    if (c > 0) return c >= double(INT32_MAX) ? INT32_MAX : std::max<int32_t>(1, int32_t(c));
    return c <= double(INT32_MIN) ? INT32_MIN : std::min<int32_t>(-1, int32_t(c));
}

// A failed allocation leaves as Failure{3}, which Guarded turns into the return code.
char *Copy(const std::string &text) {
    char *t = CopyText(text.data(), text.size());
    if (!t) throw Failure{3};
    return t;
}

// Strictly rising from 0, so no unit is empty: with a limit of 5, {2, 5} passes while {0, 5}, {2,
// 2} and {2, 6} fail. The last end may stay below the limit.
bool Ascending(const Ends &v, uint32_t limit) {
    int32_t last = 0;
    for (int32_t e : v) {
        if (e <= last || uint32_t(e) > limit) return false;
        last = e;
    }
    return true;
}

/* Every end of `coarse` is an end of `fine` (both ascending). */
bool Nests(const Ends &coarse, const Ends &fine) {
    // `j` never goes back, which makes this a single merge pass and works only because both lists
    // rise. For {5} against {2, 5} it steps past 2 and meets 5.
    uint32_t j = 0;
    for (int32_t e : coarse) {
        while (j < fine.size() && fine.Get(j) < e) ++j;
        if (j == fine.size() || fine.Get(j) != e) return false;
    }
    return true;
}

/* The buffer's root when it keeps the schema and the promises the reading
 * leans on; the block list is looked at by the callers first. */
bool Consistent(const fbs::Result &r) {
    if (!r.chars() || !r.wordEnds() || !r.lineEnds() || !r.paragraphEnds()) return false;
    const uint32_t n = r.chars()->size();
    for (const Ends *v : {r.wordEnds(), r.lineEnds(), r.paragraphEnds(), r.blockEnds()})
        if (!Ascending(*v, n)) return false;
    // Nesting carries through: a block end is also a paragraph, line and word end, so the last
    // line and last word of a paragraph end exactly where it does.
    return Nests(*r.blockEnds(), *r.paragraphEnds()) && Nests(*r.paragraphEnds(), *r.lineEnds()) &&
           Nests(*r.lineEnds(), *r.wordEnds());
}

// Block hands each paragraph to Paragraph, which walks the characters once and fills lines, words
// and slots together. Only references are kept, so the buffer and the settings must outlive the
// reader, and the lists must have passed Consistent, because the constructor dereferences them
// unchecked.
class Reader {
public:
    Reader(const fbs::Result &r, const NNReadSettings &s)
        : chars_(*r.chars()), words_(*r.wordEnds()), lines_(*r.lineEnds()), paras_(*r.paragraphEnds()), s_(s),
          separator_(s.newlines ? "\n" : kLineSeparator) {}

    /* Reads the paragraphs beginning before `end` into `block`; its box when `box` is set. */
    void Block(int32_t end, ZEQOCR_BLOCK &block, bool box) {
        const uint32_t p0 = p_;
        uint32_t p1 = p0;
        while (p1 < paras_.size() && Begin(paras_, p1) < end) ++p1;
        if (p1 == p0) throw Failure{1};
        // Seeded from the first character, because a zeroed rectangle would drag the union to the
        // origin.
        ZEQOCR_RECT blockBox = BoxOf(Begin(paras_, p0));
        // The records start zeroed and the count follows at once, so after a later throw the
        // caller finds either filled pointers or nulls.
        block.paragraphs = new ZEQOCR_PARAGRAPH[p1 - p0]();
        block.paragraphCount = int32_t(p1 - p0);
        for (uint32_t i = p0; i < p1; ++i) {
            ZEQOCR_RECT paraBox;
            Paragraph(i, block.paragraphs[i - p0], paraBox);
            Union(blockBox, paraBox);
        }
        p_ = p1;
        if (box) block.box = new ZEQOCR_RECT(blockBox);
    }

private:
    // Ends are exclusive, so a unit begins where the one before it ended: for {2, 5} unit 1 holds
    // characters 2 to 4.
    static int32_t Begin(const Ends &v, uint32_t i) { return i == 0 ? 0 : v.Get(i - 1); }

    static void Union(ZEQOCR_RECT &a, const ZEQOCR_RECT &b) {
        a.left = std::min(a.left, b.left), a.top = std::min(a.top, b.top);
        a.right = std::max(a.right, b.right), a.bottom = std::max(a.bottom, b.bottom);
    }

    ZEQOCR_RECT BoxOf(int32_t c) const {
        const fbs::Box *b = chars_.Get(uint32_t(c))->box();
        // A character without a box counts as an empty rectangle at the offset point.
        if (!b) return {s_.x, s_.y, s_.x, s_.y};
        return {b->left() + s_.x, b->top() + s_.y, b->right() + s_.x, b->bottom() + s_.y};
    }

    static std::string TextOf(const fbs::Candidate *c) {
        return c && c->text() ? std::string(c->text()->c_str(), c->text()->size()) : std::string();
    }

    // Needs `l_` and, with words on, `w_` at this paragraph's first line and word, and leaves them
    // at the next paragraph's. `c` counts the engine's characters and `t` the output slots, which
    // run ahead by one for each line break passed.
    void Paragraph(uint32_t index, ZEQOCR_PARAGRAPH &para, ZEQOCR_RECT &paraBox) {
        const int32_t ps = Begin(paras_, index), pe = paras_.Get(index);
        const uint32_t l0 = l_;
        uint32_t l1 = l0;
        while (l1 < lines_.size() && Begin(lines_, l1) < pe) ++l1;
        const int32_t lineCount = int32_t(l1 - l0);
        paraBox = BoxOf(ps);
        if (s_.lines) {
            if (lineCount == 0) throw Failure{1};
            para.lines = new ZEQOCR_RESULTLINE[size_t(lineCount)]();
            para.lineCount = lineCount;
        }
        const bool charsOn = s_.charSwitch >= -1, wordsOn = s_.wordSwitch >= -1;
        if (charsOn) {
            // One slot per character and one per break between lines: characters 10 to 14 on two
            // lines need 5 + 2 - 1 = 6.
            const int64_t slots = int64_t(pe - ps) + lineCount - 1;
            if (slots < 1) throw Failure{1};
            para.chars = new ZEQOCR_RESULTCHAR[size_t(slots)]();
            para.charCount = int32_t(slots);
        }
        int32_t wordCount = 0;
        if (wordsOn) {
            uint32_t w1 = w_;
            while (w1 < words_.size() && Begin(words_, w1) < pe) ++w1;
            wordCount = int32_t(w1 - w_);
            if (wordCount == 0) throw Failure{1};
            para.words = new ZEQOCR_RESULTWORD[size_t(wordCount)]();
            para.wordCount = wordCount;
        }
        ZEQOCR_RECT wordBox = BoxOf(ps);
        std::string text, wordText;
        int32_t k = 0, t = 0, c = ps;
        // Writes word `k` and gives the next word its first slot, `t`, where the coming character
        // goes; word 0 keeps the zero from allocation. With "ab" and "cd" as words on two lines,
        // the break takes slot 2 and the second word starts at 3.
        auto closeWord = [&] {
            if (k < wordCount) {
                ZEQOCR_RESULTWORD &w = para.words[k];
                w.left = wordBox.left, w.top = wordBox.top, w.right = wordBox.right, w.bottom = wordBox.bottom;
                w.text = Copy(wordText);
                if (k + 1 < wordCount) para.words[k + 1].firstChar = t;
            }
            ++k;
            ++w_;
        };
        for (uint32_t j = l0; j < l1; ++j) {
            const int32_t le = lines_.Get(j);
            ZEQOCR_RECT lineBox = BoxOf(c);
            ZEQOCR_RESULTLINE *line = s_.lines ? &para.lines[j - l0] : nullptr;
            if (line) line->firstChar = t;
            for (; c < le; ++c) {
                const ZEQOCR_RECT box = BoxOf(c);
                Union(lineBox, box);
                if (wordsOn) {
                    // An end equal to `c` means that `c` already belongs to the next word, so the
                    // running word is closed before this character is added.
                    if (w_ < words_.size() && words_.Get(w_) <= c) {
                        closeWord();
                        wordBox = box;
                        wordText.clear();
                    }
                    Union(wordBox, box);
                }
                const auto *candidates = chars_.Get(uint32_t(c))->candidates();
                const bool read = candidates && candidates->size() > 0;
                // Only an empty candidate list gives the replacement; a first candidate without
                // text adds nothing.
                const std::string best = read ? TextOf(candidates->Get(0)) : std::string(kReplacement);
                if (charsOn) Character(para.chars[t], box, candidates);
                text += best;
                if (wordsOn) wordText += best;
                // Counted even with characters switched off, because lines and words store slot
                // numbers.
                ++t;
            }
            if (line) {
                // Taken before the break is counted, so the break belongs to no line.
                line->charCount = t - line->firstChar;
                line->left = lineBox.left, line->top = lineBox.top;
                line->right = lineBox.right, line->bottom = lineBox.bottom;
            }
            Union(paraBox, lineBox);
            // No break follows the last line, in step with the slot count. The break's record
            // stays zeroed, and `wordText` gets no separator, so a word running over two lines is
            // joined.
            if (j + 1 < l1) {
                text += separator_;
                ++t;
            }
        }
        l_ = l1;
        para.left = paraBox.left, para.top = paraBox.top, para.right = paraBox.right, para.bottom = paraBox.bottom;
        para.text = Copy(text);
        // The loop closes a word only on meeting the next one, so the last is still open here.
        if (wordsOn) closeWord();
    }

    void Character(ZEQOCR_RESULTCHAR &rec, const ZEQOCR_RECT &box,
                   const flatbuffers::Vector<flatbuffers::Offset<fbs::Candidate>> *candidates) {
        rec.left = box.left, rec.top = box.top, rec.right = box.right, rec.bottom = box.bottom;
        if (!candidates || candidates->size() == 0) return;
        rec.confidence = Confidence(candidates->Get(0)->confidence());
        rec.text = Copy(TextOf(candidates->Get(0)));
        int64_t n = int64_t(candidates->size()) - 1;
        // Candidate 0 is the reading, the rest are alternatives. With five candidates, a switch of
        // 2 keeps two, 0 keeps none and -1 keeps all four.
        if (s_.charSwitch >= 0 && s_.charSwitch < n) n = s_.charSwitch;
        if (n <= 0) return;
        rec.alternativeConfidence = new int32_t[size_t(n)]();
        rec.alternatives = new char *[size_t(n)]();
        rec.alternativeCount = int32_t(n);
        for (int32_t a = 0; a < n; ++a) {
            rec.alternativeConfidence[a] = Confidence(candidates->Get(uint32_t(a + 1))->confidence());
            rec.alternatives[a] = Copy(TextOf(candidates->Get(uint32_t(a + 1))));
        }
    }

    const flatbuffers::Vector<flatbuffers::Offset<fbs::Char>> &chars_;
    const Ends &words_, &lines_, &paras_;
    const NNReadSettings &s_;
    const char *separator_;
    // These cursors carry over from call to call, so blocks must be read in rising order, each
    // once.
    uint32_t p_ = 0, l_ = 0, w_ = 0;
};

/* The verified root of the result's buffer; null with 1 or 2 in `rc`. */
const fbs::Result *Buffer(rozazova::Result *result, int &rc) {
    // Set ahead of each group of checks, so that every early return already carries its code.
    rc = 2;
    if (!result) return nullptr;
    rc = 1;
    const void *buffer = nullptr;
    uint64_t size = 0;
    if (result->GetBuffer(&buffer, &size, 0) != 0) return nullptr;
    // Compared in 64 bits before the cast to size_t, and kept below the size limit of the
    // FlatBuffers verifier.
    if (!buffer || size == 0 || size >= FLATBUFFERS_MAX_BUFFER_SIZE) return nullptr;
    flatbuffers::Verifier verifier(static_cast<const uint8_t *>(buffer), size_t(size));
    if (!fbs::VerifyResultBuffer(verifier)) return nullptr;
    rc = 0;
    // The root points into the engine's buffer, which must stay valid until the reading is done.
    return fbs::GetResult(buffer);
}

// Turns what `f` throws into a return code, so no exception reaches the caller. It frees nothing.
template <class F>
int Guarded(F f) {
    try {
        f();
        return 0;
    } catch (const Failure &e) {
        return e.code;
    } catch (const std::bad_alloc &) {
        return 3;
    } catch (...) {
        return 1;
    }
}

}  // namespace

int NNReadPage(rozazova::Result *result, ZEQOCR_PAGE &page, const NNReadSettings &settings) {
    int rc;
    const fbs::Result *r = Buffer(result, rc);
    if (!r) return rc;
    if (!r->blockEnds()) return 1;
    const Ends &blocks = *r->blockEnds();
    // A page without blocks succeeds untouched, before the other lists are even required.
    if (blocks.size() == 0) return 0;
    if (!Consistent(*r)) return 1;
    return Guarded([&] {
        page.blocks = new ZEQOCR_BLOCK[blocks.size()]();
        page.blockCount = int32_t(blocks.size());
        Reader reader(*r, settings);
        for (uint32_t i = 0; i < blocks.size(); ++i) reader.Block(blocks.Get(i), page.blocks[i], true);
    });
}

int NNReadBlock(rozazova::Result *result, ZEQOCR_BLOCK &block, const NNReadSettings &settings) {
    int rc;
    const fbs::Result *r = Buffer(result, rc);
    if (!r) return rc;
    // Without block ends the block stays as it is.
    if (!r->blockEnds() || r->blockEnds()->size() == 0) return 0;
    if (!Consistent(*r)) return 1;
    NNReadSettings s = settings;
    s.newlines = false;
    // The last block end serves as the limit, so one call takes in every paragraph that begins
    // before it, whatever block it came from.
    return Guarded([&] { Reader(*r, s).Block(r->blockEnds()->Get(r->blockEnds()->size() - 1), block, false); });
}

}  // namespace zeqocr
