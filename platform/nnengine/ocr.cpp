/* OCR interface of the stand-in: images over the caller's rows or loaded
 * through Leptonica, recognised by libtesseract's LSTM engine, answered as
 * the flat result buffer of ocr_result.fbs.
 *
 * Recognition borrows a Tesseract instance for its language list from a
 * pool, so calls from several threads run side by side; each runs on its
 * calling thread alone. In scripted mode every operation may take a line of
 * its own word instead (see README.md). */
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "nnengine.h"
#include "tess_pool.h"
#include "rozazova/ocr.h"
#include "rozazova/ocr_result_generated.h"

namespace qvx_nnengine {
namespace {

using namespace rozazova;
namespace fbs = ZEQNNBufs::OCRResultSimple;

/* What an operation's scripted line asks for: nothing scripted, a failure
 * (with its code), or the line's own text. */
struct Scripted {
    // Both flags stay false when no line was taken; fail is set only together with present, so
    // callers can test fail alone before doing their normal work.
    bool present = false, fail = false;
    long code = kFail;
    std::string rest;
};

// Takes the next scripted line of this word and uses it up, so an operation calls it once. Without
// an active script, or with no line left for the word, the result has present false and the
// operation runs normally.
Scripted Take(const char *word) {
    Scripted s;
    if (!ScriptActive() || !NextScripted(word, s.rest)) return s;
    s.present = true;
    std::istringstream in(s.rest);
    std::string first;
    in >> first;
    if (first == "fail") {
        s.fail = true;
        long code;
        // A missing, unreadable or zero number keeps the default: "fail -5" gives code -5, while
        // "fail" and "fail 0" both give kFail.
        if (in >> code && code != 0) s.code = code;
    }
    return s;
}

/* ---- images ---- */

class OcrImage final : public Image {
public:
    long Release() override {
        Record("release image");
        // The destructor is private and instances come from new, so this is how the object ends;
        // the pointer is dead for the caller afterwards.
        delete this;
        return kOk;
    }
    long Describe(ImageDesc *out, int size, int) override {
        // The script is asked before the arguments are checked, so a scripted failure wins over
        // kInvalid and uses up its line even for a bad call.
        const Scripted s = Take("describe");
        if (s.fail) return s.code;
        if (!out || size != int(sizeof(ImageDesc))) return kInvalid;
        *out = desc_;
        if (RecordActive()) {
            char line[128];
            std::snprintf(line, sizeof line, "describe %d %d %d %d %d", desc_.rows, desc_.cols, desc_.step,
                          desc_.depth, desc_.channels);
            Record(line);
        }
        return kOk;
    }
    long SetRegion(int top, int left, int height, int width, int) override {
        // Recorded before the script and the range check, so refused regions show up in the record
        // too.
        if (RecordActive()) {
            char line[128];
            std::snprintf(line, sizeof line, "region %d %d %d %d", top, left, height, width);
            Record(line);
        }
        const Scripted s = Take("region");
        if (s.fail) return s.code;
        // The sums are done in 64 bits because top + height could overflow an int: top 2147483647
        // with height 1 would wrap negative and pass. A refused region leaves an earlier one in
        // force.
        if (top < 0 || left < 0 || height <= 0 || width <= 0 || int64_t(top) + height > desc_.rows ||
            int64_t(left) + width > desc_.cols)
            return kInvalid;
        // Stored as left, top, width, height, which is not the parameter order; area() reads the
        // array in this same order.
        region_[0] = left, region_[1] = top, region_[2] = width, region_[3] = height;
        hasRegion_ = true;
        return kOk;
    }

    // Borrows the caller's rows without copying them, so they must stay alive and in place for as
    // long as the image is used.
    static OcrImage *Over(const ImageDesc &d, const uint8_t *pixels) {
        auto *i = new (std::nothrow) OcrImage;
        if (i) {
            i->desc_ = d;
            i->pixels_ = pixels;
        }
        return i;
    }
    static OcrImage *Owning(const ImageDesc &d, std::vector<uint8_t> &&bytes) {
        auto *i = new (std::nothrow) OcrImage;
        if (i) {
            i->desc_ = d;
            i->own_ = std::move(bytes);
            // Set after the move, because the pointer must refer to the buffer now held by own_,
            // which lives as long as the image.
            i->pixels_ = i->own_.data();
        }
        return i;
    }

    const ImageDesc &desc() const { return desc_; }
    const uint8_t *pixels() const { return pixels_; }
    bool hasRegion() const { return hasRegion_; }
    /* left, top, width, height of what is recognised */
    void area(int &l, int &t, int &w, int &h) const {
        if (hasRegion_) {
            l = region_[0], t = region_[1], w = region_[2], h = region_[3];
        } else {
            l = 0, t = 0, w = desc_.cols, h = desc_.rows;
        }
    }

private:
    OcrImage() = default;
    ~OcrImage() override = default;

    ImageDesc desc_{};
    const uint8_t *pixels_ = nullptr;
    std::vector<uint8_t> own_;
    int region_[4] = {};
    bool hasRegion_ = false;
};

/* ---- results ---- */

class OcrResult final : public Result {
public:
    long Release() override {
        Record("release result");
        delete this;
        return kOk;
    }
    // The pointer handed out refers to the result's own bytes, so the caller must copy them or
    // finish reading before releasing the result.
    long GetBuffer(const void **buffer, uint64_t *size, int) override {
        const Scripted s = Take("getbuffer");
        if (s.fail) return s.code;
        if (!buffer || !size) return kInvalid;
        *buffer = bytes_.data();
        *size = bytes_.size();
        Record("getbuffer " + std::to_string(bytes_.size()));
        return kOk;
    }
    static OcrResult *Of(std::vector<uint8_t> &&bytes) {
        auto *r = new (std::nothrow) OcrResult;
        if (r) r->bytes_ = std::move(bytes);
        return r;
    }

private:
    OcrResult() = default;
    ~OcrResult() override = default;
    std::vector<uint8_t> bytes_;
};

/* ---- Tesseract ---- */

/* The engine's language names, with Tesseract's code and whether the script
 * must lead the list (Tesseract reads best with the main script first). */
struct Language {
    const char *name, *code;
    bool leads;
};
// Several names may share one code: OCRA and OCRB both read with "eng" and differ from English
// through the alphabet restriction applied in TessLanguages.
const Language kLanguages[] = {
    {"English", "eng", false},      {"ChinesePRC", "chi_sim", true}, {"ChineseTaiwan", "chi_tra", true},
    {"Japanese", "jpn", true},      {"Korean", "kor", true},         {"German", "deu", false},
    {"French", "fra", false},       {"Spanish", "spa", false},       {"Italian", "ita", false},
    {"Russian", "rus", false},      {"PortugueseBrazilian", "por", false},
    {"OCRA", "eng", false},         {"OCRB", "eng", false},
};

/* The alphabet of the OCR-A and OCR-B faces as documents print them. */
const char kOcrAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>-./,:;+*=$%&()'\"#!?";

/* Tesseract's language text and alphabet for a name list; false for an
 * empty list or an unknown name. */
bool TessLanguages(const char *names, std::string &codes, std::string &alphabet) {
    if (!names || !*names) return false;
    std::vector<const Language *> picked;
    std::stringstream in(names);
    std::string name;
    // Names are matched exactly, without trimming blanks. An empty name between two commas is
    // unknown and fails the whole list, while a single trailing comma yields no further name and
    // is accepted.
    while (std::getline(in, name, ',')) {
        const Language *found = nullptr;
        for (const Language &l : kLanguages)
            if (name == l.name) found = &l;
        if (!found) return false;
        if (!std::strncmp(found->name, "OCR", 3)) alphabet = kOcrAlphabet;
        // Compares codes rather than names, so "OCRA,OCRB" loads "eng" once instead of giving
        // "eng+eng".
        if (std::none_of(picked.begin(), picked.end(),
                         [&](const Language *p) { return !std::strcmp(p->code, found->code); }))
            picked.push_back(found);
    }
    if (picked.empty()) return false;
    // The stable partition moves the leading scripts to the front and otherwise keeps the
    // requested order: "English,Japanese,German" becomes "jpn+eng+deu".
    std::stable_partition(picked.begin(), picked.end(), [](const Language *l) { return l->leads; });
    // The text is appended to, so the caller must pass codes in empty.
    for (const Language *l : picked) codes += std::string(codes.empty() ? "" : "+") + l->code;
    // Other languages than the OCR faces lift the restriction.
    for (const Language *l : picked)
        if (std::strncmp(l->name, "OCR", 3)) alphabet.clear();
    return true;
}

/* Builds the flat buffer while Tesseract's iterator walks the symbols. */
class Flattener {
public:
    explicit Flattener(bool alternatives) : alternatives_(alternatives) {}

    void Walk(tesseract::ResultIterator &it) {
        using tesseract::RIL_BLOCK;
        using tesseract::RIL_PARA;
        using tesseract::RIL_SYMBOL;
        using tesseract::RIL_TEXTLINE;
        using tesseract::RIL_WORD;
        it.Begin();
        do {
            // In a do-while loop, continue jumps to the condition, so Next still advances the
            // iterator past the empty symbol.
            if (it.Empty(RIL_SYMBOL)) continue;
            if (!chars_.empty()) {
                // Tested from the outermost unit inwards, because the first symbol of a block also
                // begins a paragraph, a line and a word. Close(level) ends the inner units as
                // well, so one call is enough.
                if (it.IsAtBeginningOf(RIL_BLOCK)) {
                    Close(4);
                } else if (it.IsAtBeginningOf(RIL_PARA)) {
                    Close(3);
                } else if (it.IsAtBeginningOf(RIL_TEXTLINE)) {
                    Close(2);
                } else if (it.IsAtBeginningOf(RIL_WORD)) {
                    // The gap between two words of a line becomes a unit of its own, hence a Close
                    // on both sides of it. For "ab cd" the characters are a, b, space, c, d, and
                    // the word ends become 2, 3 and 5; the line, paragraph and block ends are each
                    // 5.
                    Close(1);
                    int l, t, r, b;
                    // The iterator already stands on the new word, so this is the new word's box,
                    // while word_ still holds the previous one. If no box is available no space is
                    // added, and the second Close does nothing because the end is already listed.
                    if (it.BoundingBox(RIL_WORD, &l, &t, &r, &b)) Space(l, t, b - 1);
                    Close(1);
                }
            }
            // Only the flag is cleared; Symbol then starts word_ afresh from its first symbol
            // instead of widening the old word's box.
            if (it.IsAtBeginningOf(RIL_WORD)) haveWord_ = false;
            Symbol(it);
        } while (it.Next(RIL_SYMBOL));
        // No boundary follows the last symbol, so the units still open are ended here.
        if (!chars_.empty()) Close(4);
    }

    bool empty() const { return chars_.empty(); }

    // The bytes are copied out because the builder's memory goes away with the Flattener.
    // Finishing ends the building, so call it once, after Walk.
    std::vector<uint8_t> Finish() {
        auto result = fbs::CreateResult(fb_, fb_.CreateVector(chars_), fb_.CreateVector(ends_[0]),
                                        fb_.CreateVector(ends_[1]), fb_.CreateVector(ends_[2]),
                                        fb_.CreateVector(ends_[3]));
        fb_.Finish(result);
        return std::vector<uint8_t>(fb_.GetBufferPointer(), fb_.GetBufferPointer() + fb_.GetSize());
    }

private:
    /* Ends the current word (1), line (2), paragraph (3) or block (4) and the units inside it. */
    void Close(int level) {
        // Ends are exclusive character indices: a first word of two characters ends at 2. Skipping
        // an index equal to the last one keeps empty units out of the lists.
        const int at = int(chars_.size());
        for (int i = 0; i < level; ++i)
            if (ends_[i].empty() || ends_[i].back() != at) ends_[i].push_back(at);
    }

    /* The gap between the previous word and the one starting at `left`. */
    void Space(int left, int top, int bottom) {
        // Box edges are inclusive. A previous word ending at x 49 and a next one starting at 60
        // give a gap from 50 to 59; if the words touch or overlap, the max keeps the gap one pixel
        // wide. Vertically it spans both words.
        const fbs::Box box(word_[2] + 1, std::min(top, word_[1]), std::max(left - 1, word_[2] + 1),
                           std::max(bottom, word_[3]));
        std::vector<flatbuffers::Offset<fbs::Candidate>> c{fbs::CreateCandidate(fb_, fb_.CreateString(" "), 1.0f)};
        chars_.push_back(fbs::CreateChar(fb_, &box, fb_.CreateVector(c)));
    }

    void Symbol(tesseract::ResultIterator &it) {
        int l = 0, t = 0, r = 0, b = 0;
        it.BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b);
        // Tesseract's right and bottom edges lie one past the last pixel, while the result's boxes
        // include it, hence the minus one. The same is done for the word box.
        const fbs::Box box(l, t, r - 1, b - 1);
        if (!haveWord_) {
            word_[0] = l, word_[1] = t, word_[2] = r - 1, word_[3] = b - 1;
            haveWord_ = true;
        } else {
            word_[0] = std::min(word_[0], l), word_[1] = std::min(word_[1], t);
            word_[2] = std::max(word_[2], r - 1), word_[3] = std::max(word_[3], b - 1);
        }
        // Tesseract allocates this text with new[] and leaves it to the caller, so the array form
        // of unique_ptr must free it. A null text still yields a character, with an empty string,
        // so the indices stay in step with the symbols.
        std::unique_ptr<char[]> best(it.GetUTF8Text(tesseract::RIL_SYMBOL));
        const std::string text = best ? best.get() : "";
        // The best reading is always candidate 0. Tesseract's confidence is a percentage, so 87.5
        // is stored as 0.875.
        std::vector<flatbuffers::Offset<fbs::Candidate>> c{
            fbs::CreateCandidate(fb_, fb_.CreateString(text), it.Confidence(tesseract::RIL_SYMBOL) / 100.0f)};
        if (alternatives_) {
            tesseract::ChoiceIterator choice(it);
            do {
                // Unlike the symbol's text, this pointer belongs to the iterator and must not be
                // freed. Choices equal to the best reading are skipped so that it isn't listed
                // twice.
                const char *alt = choice.GetUTF8Text();
                if (alt && text != alt)
                    c.push_back(fbs::CreateCandidate(fb_, fb_.CreateString(alt), choice.Confidence() / 100.0f));
            } while (choice.Next());
        }
        chars_.push_back(fbs::CreateChar(fb_, &box, fb_.CreateVector(c)));
    }

    bool alternatives_;
    flatbuffers::FlatBufferBuilder fb_;
    std::vector<flatbuffers::Offset<fbs::Char>> chars_;
    std::vector<int32_t> ends_[4];  // word, line, paragraph, block
    int word_[4] = {};              // box of the word read so far
    bool haveWord_ = false;
};

/* Recognises the image (or its region); kNothing when no symbol is found. */
long Recognise(TessPool &pool, const OcrImage &image, const std::string &codes, const std::string &alphabet,
               bool alternatives, std::vector<uint8_t> &out) {
    // The codes and alphabet together select the instance, and the same pair is given again when
    // it goes back to the pool.
    TessApi api = pool.Borrow(codes, alphabet);
    if (!api) return kFail;
    OneThread bound;
    const ImageDesc &d = image.desc();
    int left, top, width, height;
    image.area(left, top, width, height);
    // Address of the region's first pixel: with top 2, left 10, step 304 and 3 channels it is 2 *
    // 304 + 10 * 3 = 638 bytes in. Tesseract sees nothing outside the region, so the resulting
    // boxes count from the region's corner, not the image's.
    const uint8_t *origin = image.pixels() + size_t(top) * size_t(d.step) + size_t(left) * size_t(d.channels);
    std::vector<uint8_t> rgb;
    if (d.channels == 3) {
        // Tesseract takes red first; the rows hold blue first.
        rgb.resize(size_t(width) * size_t(height) * 3);
        for (int y = 0; y < height; ++y) {
            const uint8_t *s = origin + size_t(y) * size_t(d.step);
            // The copy is packed without row padding, which is why SetImage below gets width * 3
            // as its line length and not the source step.
            uint8_t *o = rgb.data() + size_t(y) * size_t(width) * 3;
            for (int x = 0; x < width; ++x) {
                o[3 * x] = s[3 * x + 2];
                o[3 * x + 1] = s[3 * x + 1];
                o[3 * x + 2] = s[3 * x];
            }
        }
        api->SetImage(rgb.data(), width, height, 3, width * 3);
    } else {
        // Grey rows need no reordering, so they are passed in place; the image's own step lets
        // Tesseract skip padding and pixels beyond the region.
        api->SetImage(origin, width, height, 1, d.step);
    }
    // A chosen region is read as one uniform block of text; a whole image goes through automatic
    // page layout first.
    api->SetPageSegMode(image.hasRegion() ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
    long rc = kOk;
    if (api->Recognize(nullptr) != 0) {
        rc = kFail;
    } else {
        // The caller owns the iterator, and it reads results held inside the instance. This scope
        // destroys it before the instance is returned to the pool. A null iterator leaves the
        // flattener empty and ends as kNothing.
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        Flattener flat(alternatives);
        if (it) flat.Walk(*it);
        if (flat.empty()) rc = kNothing;
        else out = flat.Finish();
    }
    // Failed and empty recognitions also come through here, so the instance goes back in those
    // cases too.
    pool.Return(codes, alphabet, std::move(api));
    return rc;
}

/* ---- the engine ---- */

class Engine final : public OcrEngine {
public:
    long Release() override {
        Record("release engine");
        delete this;
        return kOk;
    }

    long CreateImage(const ImageDesc *desc, int size, const void *pixels, int, Image **out) override {
        if (!desc || size != int(sizeof(ImageDesc)) || !pixels || !out) return kInvalid;
        const ImageDesc d = *desc;
        if (d.rows <= 0 || d.cols <= 0 || d.depth != 0 || (d.channels != 1 && d.channels != 3)) return kInvalid;
        // Computed in 64 bits since cols * 3 can exceed an int. With 101 columns of 3 channels a
        // row needs 303 bytes: a step of 304 is accepted, 300 is refused, and so is any negative
        // step.
        const int64_t rowBytes = int64_t(d.cols) * d.channels;
        if (d.step < rowBytes) return kInvalid;
        // Recorded before the script is asked, so a scripted failure still leaves its line. The
        // checksum covers rowBytes of each row, which keeps padding bytes from changing it.
        if (RecordActive()) {
            char line[160];
            std::snprintf(line, sizeof line, "create %d %d %d %d %d %016" PRIx64, d.rows, d.cols, d.step, d.depth,
                          d.channels,
                          PixelChecksum(static_cast<const uint8_t *>(pixels), d.rows, size_t(rowBytes), size_t(d.step)));
            Record(line);
        }
        const Scripted s = Take("create");
        if (s.fail) return s.code;
        OcrImage *image = OcrImage::Over(d, static_cast<const uint8_t *>(pixels));
        if (!image) return kFail;
        *out = image;
        return kOk;
    }

    long LoadImage(const char *path, const LoadOptions *options, int size, Image **out) override {
        if (!path || !options || size != int(sizeof(LoadOptions)) || !out) return kInvalid;
        Record(std::string("load ") + path);
        const Scripted s = Take("load");
        if (s.fail) return s.code;
        // Reading the file allocates memory and may throw; exceptions are turned into kFail so
        // that none crosses the interface. The out pointer is written only on success.
        try {
            OcrImage *image = Load(path);
            if (!image) return kFail;
            *out = image;
        } catch (...) {
            return kFail;
        }
        return kOk;
    }

    long Recognize(const RecognizeOptions *options, int size, Image *image, Result **out) override {
        if (!options || size != int(sizeof(RecognizeOptions)) || !image || !out) return kInvalid;
        // The whole option text must equal this string; with anything else, or null, the
        // alternative readings are included.
        const bool noAlt = options->options && !std::strcmp(options->options, "bNoAlt=true");
        if (RecordActive()) {
            char line[512];
            // Null strings are replaced by "-" because %s needs a valid pointer. Text beyond the
            // buffer is cut off by snprintf.
            std::snprintf(line, sizeof line, "recognize %" PRIu64 " %s %s", options->extra,
                          options->languages ? options->languages : "-", options->options ? options->options : "-");
            Record(line);
        }
        // The cast is unchecked, so the image must be one made by CreateImage or LoadImage here.
        long rc = Answer(*options, *static_cast<OcrImage *>(image), noAlt, out);
        Record("recognize done " + std::to_string(rc));
        return rc;
    }

private:
    ~Engine() override = default;

    long Answer(const RecognizeOptions &options, const OcrImage &image, bool noAlt, Result **out) {
        std::vector<uint8_t> bytes;
        const Scripted s = Take("recognize");
        if (s.fail) return s.code;
        try {
            // A scripted line replaces recognition entirely: "nothing" answers kNothing, "buffer "
            // followed by a path returns that file's bytes as the result, and any other text is
            // refused. The path starts at offset 7, the length of the prefix.
            if (s.present) {
                if (s.rest == "nothing") return kNothing;
                if (s.rest.rfind("buffer ", 0) != 0) return kInvalid;
                // Opened at the end so that tellg gives the file size; the position must go back
                // to 0 before reading.
                std::ifstream in(s.rest.substr(7), std::ios::binary | std::ios::ate);
                if (!in) return kFail;
                bytes.resize(size_t(in.tellg()));
                in.seekg(0);
                if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()))) return kFail;
            } else {
                std::string codes, alphabet;
                if (!TessLanguages(options.languages, codes, alphabet)) return kInvalid;
                long rc = Recognise(pool_, image, codes, alphabet, !noAlt, bytes);
                if (rc != kOk) return rc;
            }
        } catch (...) {
            return kFail;
        }
        OcrResult *r = OcrResult::Of(std::move(bytes));
        if (!r) return kFail;
        *out = r;
        return kOk;
    }

    /* Grey or 24-bit rows of a file; 1-bit and palette images are widened. */
    static OcrImage *Load(const char *path) {
        // pixDestroy wants the address of the pointer, so a small lambda adapts it for unique_ptr.
        std::unique_ptr<PIX, void (*)(PIX *)> pix(pixRead(path), [](PIX *p) { pixDestroy(&p); });
        if (!pix) return nullptr;
        // Without a colour map Leptonica returns a second reference to the same image. The reset
        // then drops the first reference and the pixels stay alive through the second.
        PIX *plain = pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC);
        if (plain) pix.reset(plain);
        const bool colour = pixGetDepth(pix.get()) == 32;
        if (!colour) {
            PIX *grey = pixConvertTo8(pix.get(), 0);
            if (!grey) return nullptr;
            pix.reset(grey);
        }
        const int w = int(pixGetWidth(pix.get())), h = int(pixGetHeight(pix.get()));
        const int channels = colour ? 3 : 1;
        // Rounds the row length up to a multiple of 4: 5 pixels of 3 channels take 15 bytes and
        // get a step of 16. The vector starts zeroed, so the padding is zero.
        const int step = (w * channels + 3) & ~3;
        std::vector<uint8_t> bytes(size_t(step) * size_t(h));
        const l_uint32 *data = pixGetData(pix.get());
        const int wpl = pixGetWpl(pix.get());
        for (int y = 0; y < h; ++y) {
            // Leptonica counts a line in 32-bit words, not bytes, so wpl is added to a word
            // pointer.
            const l_uint32 *line = data + size_t(y) * size_t(wpl);
            uint8_t *o = bytes.data() + size_t(y) * size_t(step);
            for (int x = 0; x < w; ++x) {
                if (colour) {
                    l_int32 r, g, b;
                    extractRGBValues(line[x], &r, &g, &b);
                    // Written blue first, like the rows callers pass to CreateImage, so that
                    // Recognise can swap the channels the same way for both kinds of image.
                    o[3 * x] = uint8_t(b), o[3 * x + 1] = uint8_t(g), o[3 * x + 2] = uint8_t(r);
                } else {
                    // Leptonica packs bytes from the high end of each 32-bit word; the macro finds
                    // the right one on little-endian machines, where plain byte indexing would mix
                    // up the pixels.
                    o[x] = uint8_t(GET_DATA_BYTE(line, x));
                }
            }
        }
        return OcrImage::Owning(ImageDesc{h, w, step, 0, channels}, std::move(bytes));
    }

    // Shared by all Recognize calls on this engine and destroyed with it, so no call may still be
    // running when the engine is released.
    TessPool pool_;
};

} // namespace

void *CreateOcrEngine() {
    // Converted to the interface type before it becomes a void pointer, so the caller must cast it
    // back to OcrEngine and end it through Release.
    OcrEngine *e = new (std::nothrow) Engine;
    return e;
}

} // namespace qvx_nnengine
