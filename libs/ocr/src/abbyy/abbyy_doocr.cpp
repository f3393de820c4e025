/* Engine 8 behind ZEQDoOCR2: image batches read by region, by layout or as
 * whole pages, image files as whole pages, and the engine's document read
 * into a kind-1 result. */
#include <cstddef>
#include <cstring>

#include "abbyy/abbyy_internal.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

using ImageBatch = ZEQOCR_IMAGEBATCH;

// One fixed block per region in the caller's memory, copied in byte for byte, so field order and
// padding are part of the interface. A shorter block leaves the later fields zero: at 16 bytes,
// both limits are 0 (best variant only) and lines are off.
struct RegionOptions {
    const char *languages;
    int32_t textTypeCode;
    uint8_t recognizerFlag, pad0[3];
    int32_t wordLimit, charLimit;
    uint8_t wantLines, pad1[7];
};
// The sum is 8 + 4 + 1 + 3 + 4 + 4 + 1 + 7 = 32 with 8-byte pointers. Another pointer size or a
// new field stops the build here instead of shifting what callers pass.
static_assert(sizeof(RegionOptions) == 32, "region options layout");

// What to read back from the finished document. These defaults, all variants plus lines, apply
// when OptionsFor finds no entry; they differ from a zeroed RegionOptions, which means best
// variant only and no lines.
struct ReadOptions {
    int wordLimit = -1, charLimit = -1;
    bool lines = true;
};
using PageOptions = std::vector<std::vector<ReadOptions>>;

// The batch's "none, one shared, or one per image" rule. With 4 images 0, 1 and 4 pass, while 2
// gives an error in the caller.
bool CountOk(int32_t n, int32_t images) { return n == 0 || n == 1 || n == images; }

/* Nothing but zero beyond the known bytes of a block: 0 or 6. */
int ZeroTail(const unsigned char *p, int64_t size, size_t known) {
    // A block no longer than the known part has no tail and passes. A 40-byte block with 32 known
    // bytes has bytes 32 to 39 tested, so a field this code does not know is refused rather than
    // ignored.
    for (int64_t i = int64_t(known); i < size; ++i)
        if (p[i]) return 6;
    return 0;
}

// Copies the caller's batch header and checks counts, sizes and pointers, so that the later code
// can index the arrays without testing again. Returns 2 for contradictory input and 6 for sizes or
// trailing data that are not supported. Pixels and image infos are left to CheckImage.
int ReadBatch(const ZEQOCR_DOOCR_REQUEST &r, ImageBatch &b, bool regions) {
    // Zeroing first turns a null input into a batch of no images, which passes the checks below
    // and ends as an empty result.
    memset(&b, 0, sizeof b);
    if (r.input) {
        // The sign test must come before the cast, since a negative size would turn into a huge
        // unsigned one and be reported as 6 instead of 2.
        if (r.inputSize < 0) return 2;
        if (uint32_t(r.inputSize) > kMaxBlock) return 6;
        if (CopyOptionsBlock(&b, sizeof b, r.input, size_t(r.inputSize), sizeof b)) return 6;
    }
    const int32_t n = b.imageCount;
    // Infos have no "none" choice unless the batch is empty: a single info serves all images,
    // otherwise there is one for each.
    if (n < 0 || (b.infoCount != 1 && b.infoCount != n) || !CountOk(b.imageOptionCount, n) ||
        b.imageOptionSize < 0 || b.regionOptionSize < 0)
        return 2;
    if ((n > 0 && !b.images) || (b.infoCount > 0 && !b.infos) || (b.imageOptionCount > 0 && !b.imageOptions))
        return 2;
    for (int32_t i = 0; i < n; ++i)
        if (!b.images[i]) return 2;
    if (int64_t(b.imageOptionSize) > kMaxBlock || int64_t(b.regionOptionSize) > kMaxBlock) return 6;
    // The layout and whole-page modes take no regions, so a batch that carries any is refused
    // rather than having them dropped.
    if (!regions) return b.regionListCount || b.regionOptionListCount ? 2 : 0;
    const int32_t rl = b.regionListCount;
    // -1 stands for the whole of every image and 0 for no regions at all; 1 shares a list and n
    // gives one per image. Inside a list, a count of -1 again means the whole image.
    if (rl != n && rl != 1 && rl != 0 && rl != -1) return 2;
    if (!CountOk(b.regionOptionListCount, n)) return 2;
    if (rl > 0 && (!b.regionCounts || !b.regionLists)) return 2;
    if (b.regionOptionListCount > 0 && (!b.regionOptionCounts || !b.regionOptions)) return 2;
    for (int32_t i = 0; i < rl; ++i)
        if (b.regionCounts[i] < -1 || (b.regionCounts[i] > 0 && !b.regionLists[i])) return 2;
    for (int32_t i = 0; i < b.regionOptionListCount; ++i)
        if (b.regionOptionCounts[i] < 0 || (b.regionOptionCounts[i] > 0 && !b.regionOptions[i])) return 2;
    // Either side may be shared, so the longer of the two is walked and a shared one stays at
    // index 0. With one list of 3 regions and 4 option lists, option counts of 0, 1 or 3 pass and
    // 2 fails.
    const int32_t upTo = std::max(rl, b.regionOptionListCount);
    for (int32_t i = 0; i < upTo && b.regionOptionListCount > 0; ++i) {
        const int32_t oc = b.regionOptionCounts[b.regionOptionListCount == 1 ? 0 : i];
        // Without region lists there is at most one region per image, the whole of it, so a second
        // option block would have nothing to apply to.
        if (rl <= 0) {
            if (oc > 1) return 2;
        } else if (oc > 1 && oc != b.regionCounts[rl == 1 ? 0 : i]) {
            return 2;
        }
    }
    return 0;
}

// ReadBatch has made sure that infoCount is 1 or the image count, so index i is within the array.
const ZEQOCR_IMAGEINFO &InfoOf(const ImageBatch &b, int i) { return b.infos[b.infoCount == 1 ? 0 : i]; }

/* The image option byte of image i: 0, 1 or 6 for a non-zero tail. */
int ImageOption(const ImageBatch &b, int i, bool &on) {
    on = false;
    if (b.imageOptionCount == 0 || b.imageOptionSize == 0) return 0;
    // Blocks lie back to back at the caller's own stride, and the 64-bit product keeps a large
    // index times a large size from overflowing.
    const unsigned char *block = b.imageOptions + int64_t(b.imageOptionCount == 1 ? 0 : i) * b.imageOptionSize;
    if (ZeroTail(block, b.imageOptionSize, 1)) return 6;
    on = block[0] != 0;
    return 0;
}

// Adds the images in batch order, because AbbyyDoOCRRegions later takes page i of the document as
// image i. The first bad image ends the call, with earlier ones already in the document; the
// caller's HeldDocument then goes out of scope.
int AddBatchImages(const ImageBatch &b, fre::IDocument *doc) {
    for (int i = 0; i < b.imageCount; ++i) {
        bool on = false;
        if (int rc = ImageOption(b, i, on)) return rc;
        const ZEQOCR_IMAGEINFO &info = InfoOf(b, i);
        // HandOverImage does no checking of depth, size or row length itself, so this has to come
        // first.
        if (int rc = CheckImage(b.images[i], &info)) return rc;
        Held<fre::IPrepSettings> prep;
        Held<fre::IImageDocument> image;
        if (Failed(AbbyyRoot()->CreatePrepSettings(prep.Out())) || Failed(prep->SetFirstOption(on)) ||
            HandOverImage(b.images[i], &info, prep.get(), image.Out(), true, nullptr) ||
            Failed(doc->AddImageDocument(image.get())))
            return 3;
    }
    return 0;
}

// The request's profile wins over the configured one. It is cut to 4095 characters, the most
// AbbyyConfig's buffer can return. An empty name loads no profile and goes straight on to the
// document.
int StartDocument(const ZEQOCR_DOOCR_REQUEST &r, HeldDocument &doc) {
    std::string profile = r.profile ? std::string(r.profile).substr(0, 4095)
                                    : AbbyyConfig("ProfileForDoOCR", "TextExtraction_Accuracy");
    if (!profile.empty())
        if (int rc = LoadProfileNamed(profile)) return rc;
    return Failed(AbbyyRoot()->CreateDocument(doc.Out())) ? 3 : 0;
}

/* Variant limits: below -1 not read, -1 all, 0 the best only, n at most n. */
int Limit(int limit, int count) {
    // The result is at least 1, so callers can size their alternatives as result minus 1. With 5
    // variants, limit -1 gives 5, 0 gives 1, 2 gives 2 and 9 gives 5. Limits below -1 are filtered
    // out by ReadParagraph.
    if (count < 1) count = 1;
    if (limit == 0) return 1;
    if (limit > 0 && limit < count) return limit;
    return count;
}

char *Copy(const std::string &s) { return CopyText(s.c_str(), s.size()); }

// Fills one word of the result: the first variant becomes the text and the rest become
// alternatives. On failure the half-filled word stays in the tree, which BuildAbbyyResult then
// frees.
int ReadWord(fre::IWord *w, int limit, ZEQOCR_RESULTWORD &out) {
    int box[4];
    if (Failed(w->FirstChar(&out.firstChar)) || Failed(w->Box(box))) return 3;
    out.left = box[0], out.top = box[1], out.right = box[2], out.bottom = box[3];
    int n = 0;
    if (Failed(w->VariantCount(&n))) return 3;
    // A word without variants still has plain text, so that is used. TakeText runs before the code
    // is looked at, which frees a string the engine may hand out along with a failure.
    if (n <= 0) {
        wchar_t *t = nullptr;
        fre::HR hr = w->Text(&t);
        out.text = Copy(TakeText(t));
        return Failed(hr) || !out.text ? 3 : 0;
    }
    n = Limit(limit, n);
    // The first variant is stored in out.text, so 3 kept variants need 2 slots here, and a single
    // one needs no array.
    if (n >= 2) out.alternatives = new char *[size_t(n - 1)]();
    for (int i = 0; i < n; ++i) {
        Held<fre::IWordVariant> v;
        wchar_t *t = nullptr;
        if (Failed(w->Variant(i, v.Out()))) return 3;
        fre::HR hr = v->Text(&t);
        char *text = Copy(TakeText(t));
        if (Failed(hr) || !text) {
            // This text is not in the result tree yet, so the clean-up in BuildAbbyyResult would
            // miss it.
            SysFreeString(text);
            return 3;
        }
        // The count moves only when a text has been stored, so after a failure halfway it still
        // matches the filled slots.
        if (i == 0) out.text = text;
        else out.alternatives[out.alternativeCount++] = text;
    }
    return 0;
}

// The one ICharParams object made in Walk is refilled for every character, so anything needed from
// it must be copied out before the next call.
int ReadChar(fre::IParagraph *p, fre::ICharParams *cp, int index, int limit, ZEQOCR_RESULTCHAR &out) {
    int box[4];
    bool prop = false;
    int n = 0;
    if (Failed(p->FillCharParams(index, cp)) || Failed(cp->Box(box)) || Failed(cp->Property(&prop)) ||
        Failed(cp->VariantCount(&n)))
        return 3;
    out.left = box[0], out.top = box[1], out.right = box[2], out.bottom = box[3];
    out.property = prop ? 1 : 0;
    // No variants is not an error here, unlike a failed call: the character keeps its box and
    // property, with a null text and zero confidence.
    if (n <= 0) return 0;
    n = Limit(limit, n);
    if (n >= 2) {
        // The two arrays run in parallel, so alternative k's confidence is at index k as well.
        // Both are filled before the shared count goes up.
        out.alternativeConfidence = new int32_t[size_t(n - 1)]();
        out.alternatives = new char *[size_t(n - 1)]();
    }
    for (int i = 0; i < n; ++i) {
        int conf = 0;
        wchar_t *t = nullptr;
        fre::HR hr = cp->Variant(i, &conf, &t);
        char *text = Copy(TakeText(t));
        if (Failed(hr) || !text) {
            SysFreeString(text);
            return 3;
        }
        if (i == 0) {
            out.confidence = conf;
            out.text = text;
        } else {
            out.alternativeConfidence[out.alternativeCount] = conf;
            out.alternatives[out.alternativeCount++] = text;
        }
    }
    return 0;
}

// Reads one paragraph's box and text, then words, characters and lines as the options ask. A limit
// below -1 skips that part and leaves its pointer null and its count zero.
int ReadParagraph(fre::IParagraph *p, fre::ICharParams *cp, const ReadOptions &o, ZEQOCR_PARAGRAPH &out) {
    int box[4];
    if (Failed(p->Box(box))) return 3;
    out.left = box[0], out.top = box[1], out.right = box[2], out.bottom = box[3];
    wchar_t *t = nullptr;
    fre::HR hr = p->Text(&t);
    out.text = Copy(TakeText(t));
    if (Failed(hr) || !out.text) return 3;
    if (o.wordLimit >= -1) {
        int n = 0;
        if (Failed(p->WordCount(&n))) return 3;
        if (n > 0) out.words = new ZEQOCR_RESULTWORD[size_t(n)]();
        for (int i = 0; i < n; ++i) {
            Held<fre::IWord> w;
            if (Failed(p->Word(i, w.Out()))) return 3;
            // Counted before ReadWord runs, so a word that fails partway is part of the counted
            // entries when the result is freed. Characters below follow the same pattern.
            ++out.wordCount;
            if (int rc = ReadWord(w.get(), o.wordLimit, out.words[i])) return rc;
        }
    }
    if (o.charLimit >= -1) {
        int n = 0;
        if (Failed(p->CharCount(&n))) return 3;
        if (n > 0) out.chars = new ZEQOCR_RESULTCHAR[size_t(n)]();
        for (int i = 0; i < n; ++i) {
            ++out.charCount;
            if (int rc = ReadChar(p, cp, i, o.charLimit, out.chars[i])) return rc;
        }
    }
    if (o.lines) {
        int n = 0;
        if (Failed(p->LineCount(&n))) return 3;
        if (n > 0) out.lines = new ZEQOCR_RESULTLINE[size_t(n)]();
        for (int i = 0; i < n; ++i) {
            int v[7];
            if (Failed(p->Line(i, v))) return 3;
            ZEQOCR_RESULTLINE &l = out.lines[out.lineCount++];
            // The engine gives a line as seven numbers in this order: first character, character
            // count, four box edges and one extra value.
            l.firstChar = v[0], l.charCount = v[1], l.left = v[2], l.top = v[3], l.right = v[4], l.bottom = v[5];
            l.extra = v[6];
        }
    }
    return 0;
}

// Picks the options for a block. A single page list serves every page and a single entry serves
// every block of its page; otherwise the lists must be as long as the pages and blocks they are
// indexed by. ProcessWhole passes one entry for everything, AbbyyDoOCRRegions one per region.
ReadOptions OptionsFor(const PageOptions &opts, int page, int block) {
    if (opts.empty()) return {};
    const auto &list = opts[opts.size() == 1 ? 0 : size_t(page)];
    if (list.empty()) return {};
    return list[list.size() == 1 ? 0 : size_t(block)];
}

// Copies the engine's document into the result from the top down: pages, blocks, paragraphs. Each
// level zero-fills its array and then raises the count entry by entry, so an early return leaves a
// tree that can be freed.
int Walk(fre::IDocument *doc, const PageOptions &opts, bool pageFlag, bool readTexts, ZEQOCR_RESULT *res) {
    Held<fre::ICharParams> cp;
    if (Failed(AbbyyRoot()->CreateCharParams(cp.Out()))) return 3;
    int pages = 0;
    if (Failed(doc->PageCount(&pages))) return 3;
    ZEQOCR_DOCUMENT &d = res->document;
    if (pages > 0) d.pages = new ZEQOCR_PAGE[size_t(pages)]();
    for (int pg = 0; pg < pages; ++pg) {
        ZEQOCR_PAGE &page = d.pages[pg];
        ++d.pageCount;
        Held<fre::IPage> p;
        Held<fre::ILayout> layout;
        int dx = 0, dy = 0, w = 0, h = 0, blocks = 0;
        if (Failed(doc->Page(pg, p.Out())) || Failed(p->ImageResolution(&dx, &dy))) return 3;
        page.image = new ZEQOCR_IMAGEINFO();
        // A resolution the engine reports as zero or less is left at the zero from the allocation.
        if (dx > 0) page.image->xResolution = dx;
        if (dy > 0) page.image->yResolution = dy;
        if (pageFlag) return 6;
        if (Failed(p->Layout(layout.Out())) || Failed(layout->Size(&w, &h)) || Failed(layout->BlockCount(&blocks)))
            return 3;
        // The size comes from the engine's layout, not from the caller's image info, so it goes
        // with the block boxes, which are read from the same layout.
        page.image->width = w;
        page.image->height = h;
        if (blocks > 0) page.blocks = new ZEQOCR_BLOCK[size_t(blocks)]();
        for (int b = 0; b < blocks; ++b) {
            ZEQOCR_BLOCK &blk = page.blocks[b];
            ++page.blockCount;
            Held<fre::IBlock> block;
            int box[4], type = 0;
            if (Failed(layout->Block(b, block.Out())) || Failed(block->Box(box)) || Failed(block->Type(&type)))
                return 3;
            blk.box = new ZEQOCR_RECT{box[0], box[1], box[2], box[3]};
            if (type) blk.type = type;
            // Other block types, and all blocks of a layout read, end with just their box and
            // type.
            if (type != fre::kTextBlock || !readTexts) continue;
            const ReadOptions o = OptionsFor(opts, pg, b);
            Held<fre::IText> text;
            int paras = 0;
            if (Failed(block->Text(text.Out())) || Failed(text->ParagraphCount(&paras))) return 3;
            if (paras > 0) blk.paragraphs = new ZEQOCR_PARAGRAPH[size_t(paras)]();
            for (int i = 0; i < paras; ++i) {
                Held<fre::IParagraph> para;
                if (Failed(text->Paragraph(i, para.Out()))) return 3;
                ++blk.paragraphCount;
                if (int rc = ReadParagraph(para.get(), cp.get(), o, blk.paragraphs[i])) return rc;
            }
        }
    }
    return 0;
}

// Owns the result while it is being filled: *out must be null on entry, and a failed walk frees
// the partial tree, so the caller gets either a complete result or an error code.
int BuildAbbyyResult(fre::IDocument *doc, const PageOptions &opts, bool pageFlag, ZEQOCR_RESULT **out,
                     bool readTexts) {
    if (!doc || !out || *out) return 2;
    if (int rc = AllocateResult(1, out)) return rc;
    int rc = Walk(doc, opts, pageFlag, readTexts, *out);
    if (rc) ZEQDoOCRFreeResult(out);
    return rc;
}

// Asks the engine to keep variants only where Limit could return more than one: for -1 and for
// positive limits. It must run before recognition, since ReadWord and ReadChar then read what was
// kept. bad is set on failure but not cleared, so callers start it at 0.
void KeepVariants(fre::IRecognizerParams *rec, int wordLimit, int charLimit, int &bad) {
    if (Failed(rec->SetKeepWordVariants(wordLimit != 0 && wordLimit >= -1))) bad = 3;
    if (Failed(rec->SetKeepCharVariants(charLimit != 0 && charLimit >= -1))) bad = 3;
}

int EmptyResult(ZEQOCR_RESULT **out) { return AllocateResult(1, out); }

/* Pages and files modes after the images are in the document. */
int ProcessWhole(const ZEQOCR_DOOCR_REQUEST &r, fre::IDocument *doc, bool files, ZEQOCR_RESULT **out) {
    Held<fre::IDocParams> dp;
    Held<fre::IPageParams> pp;
    Held<fre::ISettingsA> sa;
    Held<fre::IRecognizerParams> rec;
    if (Failed(AbbyyRoot()->CreateDocParams(dp.Out())) || Failed(dp->PageParams(pp.Out())) ||
        Failed(pp->SettingsA(sa.Out())) || Failed(sa->SetInt(0, 1)) || Failed(sa->SetInt(1, 1)))
        return 3;
    if (r.abbyyOption) {
        Held<fre::ISettingsB> sb;
        if (Failed(pp->SettingsB(sb.Out())) || Failed(sb->SetBool(1, true))) return 3;
    }
    if (Failed(pp->Recognizer(rec.Out()))) return 3;
    int types = 0;
    EngineString language;
    // Text type code 0 gives bit 1 (NORMAL) as the default, so a text type named in the language
    // list can replace it without a conflict.
    if (int rc = ParseLanguageList(0, r.languages, &types, &language)) return rc;
    if (int rc = ApplyLanguage(rec.get(), types, language, 3, 3, 3)) return rc;
    int bad = 0;
    KeepVariants(rec.get(), r.wordLimit, r.charLimit, bad);
    if (bad || Failed(rec->SetDetailed(r.recognizerFlag != 0))) return 3;
    if (Failed(doc->Process(dp.get()))) return 3;
    ReadOptions o{r.wordLimit, r.charLimit, r.noLines == 0};
    // One page list holding one entry, which OptionsFor applies to every page and block.
    return BuildAbbyyResult(doc, PageOptions{{o}}, files && r.filesMode, out, true);
}

// The first steps of an image-batch read: the request checked, the batch read
// and the document started; `*empty` when there is nothing to read (the
// empty result is made).
int StartBatchRead(const ZEQOCR_DOOCR_REQUEST &r, bool regions, ImageBatch &b, HeldDocument &doc, ZEQOCR_RESULT **out,
                   bool *empty) {
    // The order decides which code a caller sees: a missing engine before a result pointer already
    // in use, and that before an input kind other than 1.
    if (!AbbyyRoot()) return 1;
    if (*out) return 2;
    if (r.inputKind != 1) return 6;
    if (int rc = ReadBatch(r, b, regions)) return rc;
    // The batch has passed ReadBatch by now, so an inconsistent batch fails even without images.
    // No profile is loaded and no document is made.
    if (b.imageCount == 0) {
        *empty = true;
        return EmptyResult(out);
    }
    return StartDocument(r, doc);
}

}  // namespace

// Turns each region into a text block with its own recognizer settings, recognizes once for the
// whole document and reads it back. opts is filled in step with the blocks, so entry k of page i
// belongs to region k of image i; changing one order means changing the other.
int AbbyyDoOCRRegions(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **out) {
    ImageBatch b;
    HeldDocument doc;
    bool empty = false;
    if (int rc = StartBatchRead(r, true, b, doc, out, &empty); rc || empty) return rc;
    Held<fre::ILanguages> all;
    if (Failed(AbbyyRoot()->Languages(all.Out()))) return 3;
    if (int rc = AddBatchImages(b, doc.get())) return rc;
    PageOptions opts(size_t(b.imageCount));
    for (int i = 0; i < b.imageCount; ++i) {
        const int32_t count = b.regionListCount == -1 ? -1
                              : b.regionListCount == 0 ? 0
                                                       : b.regionCounts[b.regionListCount == 1 ? 0 : i];
        // The image stays in the document without blocks from here, and its option list stays
        // empty.
        if (count == 0) continue;
        const ZEQOCR_IMAGEINFO &info = InfoOf(b, i);
        std::vector<ZEQOCR_RECT> rects;
        // Edges are inclusive: a 100 by 50 image gives 0, 0, 99, 49.
        if (count == -1) rects.push_back({0, 0, info.width - 1, info.height - 1});
        else {
            const ZEQOCR_RECT *list = b.regionLists[b.regionListCount == 1 ? 0 : i];
            for (int k = 0; k < count; ++k) {
                ZEQOCR_RECT g;
                // A region partly outside is cut to the image; one wholly outside fails the entire
                // request with 2.
                if (!ClampRegion(info, list[k], g)) return 2;
                rects.push_back(g);
            }
        }
        const int32_t optCount = b.regionOptionListCount == 0 ? 0 : b.regionOptionCounts[b.regionOptionListCount == 1 ? 0 : i];
        const unsigned char *optBlocks =
            b.regionOptionListCount == 0 ? nullptr : b.regionOptions[b.regionOptionListCount == 1 ? 0 : i];
        Held<fre::IPage> page;
        Held<fre::ILayout> layout;
        if (Failed(doc->Page(i, page.Out())) || Failed(page->Layout(layout.Out()))) return 3;
        for (size_t k = 0; k < rects.size(); ++k) {
            RegionOptions ro{};
            if (optCount > 0 && b.regionOptionSize > 0) {
                // ReadBatch allows an option count of 1 or the exact number of regions, so k stays
                // inside the list. A single block serves all regions of the image.
                const unsigned char *blk = optBlocks + int64_t(optCount == 1 ? 0 : k) * b.regionOptionSize;
                if (ZeroTail(blk, b.regionOptionSize, sizeof ro)) return 6;
                memcpy(&ro, blk, std::min<size_t>(sizeof ro, size_t(b.regionOptionSize)));
            }
            opts[size_t(i)].push_back({ro.wordLimit, ro.charLimit, ro.wantLines != 0});
            Held<fre::IRect> rect;
            Held<fre::IBlock> block;
            Held<fre::IRecognizerParams> rec;
            const ZEQOCR_RECT &g = rects[k];
            // The block goes in at position k, which is the index Walk later uses to look up its
            // options.
            if (Failed(AbbyyRoot()->CreateRect(rect.Out())) || Failed(rect->Set(g.left, g.top, g.right, g.bottom)) ||
                Failed(layout->AddTextBlock(int(k), rect.get(), block.Out())) || Failed(block->Recognizer(rec.Out())))
                return 3;
            int bad = 0;
            KeepVariants(rec.get(), ro.wordLimit, ro.charLimit, bad);
            if (bad || Failed(rec->SetDetailed(ro.recognizerFlag != 0))) return 3;
            int types = 0;
            EngineString language;
            if (int rc = ParseLanguageList(ro.textTypeCode, ro.languages, &types, &language)) return rc;
            if (Failed(rec->SetTextTypes(types))) return 6;
            Held<fre::ILanguage> found;
            // A language the engine does not find gives 6 here, while the layout and whole-page
            // reads pass 3 to ApplyLanguage for the same case.
            if (Failed(all->Find(language.get(), found.Out())) || Failed(rec->SetLanguage(found.get()))) return 6;
        }
    }
    // No settings are passed for the whole document, as each block had its own set above.
    if (Failed(doc->Recognize(nullptr, nullptr))) return 3;
    return BuildAbbyyResult(doc.get(), opts, false, out, true);
}

// Finds blocks without reading their text: the final false makes Walk stop at box and type, so the
// request's word, character and line settings have no effect here.
int AbbyyDoOCRLayout(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **out) {
    ImageBatch b;
    HeldDocument doc;
    bool empty = false;
    if (int rc = StartBatchRead(r, false, b, doc, out, &empty); rc || empty) return rc;
    if (int rc = AddBatchImages(b, doc.get())) return rc;
    Held<fre::ISettingsB> sb;
    // Without the option sb stays empty and Recognize gets a null pointer for it.
    if (r.abbyyOption && (Failed(AbbyyRoot()->CreateSettingsB(sb.Out())) || Failed(sb->SetBool(1, true)))) return 3;
    Held<fre::IRecognizerParams> rec;
    if (Failed(AbbyyRoot()->CreateRecognizerParams(rec.Out()))) return 3;
    int types = 0;
    EngineString language;
    if (int rc = ParseLanguageList(0, r.languages, &types, &language)) return rc;
    if (int rc = ApplyLanguage(rec.get(), types, language, 3, 3, 3)) return rc;
    if (Failed(doc->Recognize(sb.get(), rec.get()))) return 3;
    return BuildAbbyyResult(doc.get(), {}, false, out, false);
}

int AbbyyDoOCRPages(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **out) {
    ImageBatch b;
    HeldDocument doc;
    bool empty = false;
    if (int rc = StartBatchRead(r, false, b, doc, out, &empty); rc || empty) return rc;
    if (int rc = AddBatchImages(b, doc.get())) return rc;
    return ProcessWhole(r, doc.get(), false, out);
}

// Follows the page route but lets the engine open the images itself, so neither ReadBatch nor
// CheckImage takes part. One prep object with its first option off serves all files.
int AbbyyDoOCRFiles(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **out) {
    if (!AbbyyRoot()) return 1;
    if (*out) return 2;
    if (r.inputKind != 3) return 6;
    if (!r.input) return 2;
    std::vector<std::string> files;
    if (int rc = SplitFileList(static_cast<const char *>(r.input), files)) return rc;
    HeldDocument doc;
    if (int rc = StartDocument(r, doc)) return rc;
    Held<fre::IPrepSettings> prep;
    if (Failed(AbbyyRoot()->CreatePrepSettings(prep.Out())) || Failed(prep->SetFirstOption(false))) return 3;
    for (const auto &f : files) {
        EngineString name(f.c_str());
        if (!name.Made()) return 3;
        // A file the engine will not add counts as bad input, 2, whereas failures of the engine's
        // own objects give 3.
        if (Failed(doc->AddImageFile(name.get(), prep.get()))) return 2;
    }
    return ProcessWhole(r, doc.get(), true, out);
}

}  // namespace zeqocr
