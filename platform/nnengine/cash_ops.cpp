/* Cash-field models of the engine stand-in.
 *
 *   LoadCashModel   position 18: a model by name, with its class count
 *   CModel          its labels (position 3): each class a character and a NUL
 *   RecogniseCash   position 19: character boxes and per-class scores of a field
 *
 * There is no learned model: each name stands for a label set read by
 * Tesseract's LSTM engine as one line with the labels as whitelist. Per
 * symbol the box is Tesseract's and the scores are its choices placed at
 * their labels' indices (the best strictly first, classes not proposed 0).
 * With ROZAZOVA_SCRIPT, "model", "labels" and "recognise" lines answer
 * instead (see README.md).
 */
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "nnengine.h"
#include "tess_pool.h"

namespace qvx_nnengine {
namespace {

// One row of the label table. The order of the characters in labels is the class order: a
// character's index is its column in the score rows and its place in the label text.
struct CashModel {
    const char *name, *language;
    const char *labels;  // UTF-8, one character per class
};
// ModelOf hands out pointers into this table, which lives as long as the library, so nobody frees
// them. The labels also serve as Tesseract's whitelist in ReadField.
const CashModel kModels[] = {
    {"CashDuplicateDate", "eng", "0123456789/-."},
    {"CashDuplicateLetter", "eng", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"CashDuplicateNumber", "eng", "0123456789,."},
    {"TWCheckNTD", "eng", "0123456789,."},
    {"TWCheckNTDChinese", "chi_tra", "零壹貳參肆伍陸柒捌玖拾佰仟萬億元整"},
    {"CashTriplicateDate", "eng", "0123456789/-."},
    {"CashTriplicateLetter", "eng", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"CashTriplicateNumber", "eng", "0123456789,."},
};

// The UTF-8 characters of a label set.
std::vector<std::string> Characters(const std::string &text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence: '7' is one byte, while 零 starts with
        // 0xE9 and so takes three. Continuation bytes are not checked, so the text must be valid
        // UTF-8.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// The model a key names: 8 bytes holding a pointer to its name.
const CashModel *ModelOf(const void *key, int size) {
    // The key holds the address of the name, not its text, hence the exact size of 8. The address
    // must point to readable, NUL-terminated text in this process.
    if (!key || size != 8) return nullptr;
    const char *name = nullptr;
    std::memcpy(&name, key, sizeof name);
    if (!name) return nullptr;
    for (const CashModel &m : kModels)
        if (!std::strncmp(name, m.name, 64)) return &m;
    return nullptr;
}

// "a\0b\0" style text: \0, \\, \xHH and \n escapes, everything else as written.
std::string Unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as written.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char e = s[++i];
        if (e == '0') out += '\0';
        else if (e == 'n') out += '\n';
        else if (e == 'x' && i + 2 < s.size()) {
            // Takes exactly two characters after the x, so \x41 gives 'A'; the step of 2 then
            // moves past them. With fewer than two left, the x itself is kept.
            out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else out += e;
    }
    return out;
}

// "fail [code]" after a word: the code (-1 by default), else 0.
long FailCode(const std::string &rest) {
    std::istringstream in(rest);
    std::string w;
    // 0 tells the callers that the line is no failure line and should be read further.
    if (!(in >> w) || w != "fail") return 0;
    long code = NN_FAIL;
    // "fail 0" and "fail" without a number both become NN_FAIL, because a returned 0 would be
    // taken for no failure.
    if (!(in >> code) || code == 0) code = NN_FAIL;
    return code;
}

// The virtual methods stand in the order of their positions, so inserting or moving one shifts the
// slots a caller uses. The destructor is private: outside code frees a model through Release.
class CModel final {
public:
    // positions 0 .. 3
    virtual long Release() {
        delete this;
        return NN_OK;
    }
    virtual long Op1(void *, void *, void *) { return NN_NOT_SUPPORTED; }
    virtual long Op2(void *, void *, void *) { return NN_NOT_SUPPORTED; }
    virtual long GetLabels(const char **text, int32_t *length, int) {
        if (!text || !length) return NN_INVALID;
        std::string rest;
        if (ScriptActive() && NextScripted("labels", rest)) {
            // The failure test comes before the text is used, so a "fail" line leaves labels_ as
            // it was.
            if (const long code = FailCode(rest)) return code;
            if (rest == "null") {
                *text = nullptr;
                *length = 4;
                return NN_OK;
            }
            // The scripted text replaces the stored one, so later calls without a script line keep
            // returning it. The pointer handed out refers to labels_ and ends with the next
            // replacement or with Release.
            labels_ = Unescape(rest);
        }
        *text = labels_.data();
        *length = int32_t(labels_.size());
        return NN_OK;
    }

    static CModel *Of(const CashModel &m) {
        auto *p = new (std::nothrow) CModel;
        if (!p) return nullptr;
        // Building the text may throw when memory runs out; the half-built model is then freed and
        // null returned, which LoadCashModel reports as NN_FAIL.
        try {
            // Each class adds its character and a NUL: the 13 date classes give 26 bytes, the 17
            // three-byte Chinese ones 68.
            for (const std::string &c : Characters(m.labels)) p->labels_ += c + std::string(1, '\0');
        } catch (...) {
            delete p;
            return nullptr;
        }
        return p;
    }

private:
    CModel() = default;
    ~CModel() = default;
    std::string labels_;
};

/* ---- scripted outputs ---- */

// One output of a "recognise" line: "missing", "nodata" or
// "[shape R C S D N] numbers..."; ints for boxes, floats for scores.
struct Part {
    enum { Values, Missing, NoData } kind = Values;
    bool shaped = false;
    TensorDesc shape{};
    std::vector<std::string> numbers;
};

// Reads words up to the stop word or the end of the line. The stop word is consumed, so a second
// call on the same stream starts with the next part's words.
void ReadPart(std::istringstream &in, Part &p, const char *stop) {
    for (std::string w; in >> w;) {
        if (stop && w == stop) return;
        if (w == "missing") p.kind = Part::Missing;
        else if (w == "nodata") p.kind = Part::NoData;
        else if (w == "shape") {
            // The five numbers after "shape" go to the fields in this order, which is also the
            // order in which RecordOperation prints them.
            int32_t *f[] = {&p.shape.rows, &p.shape.cols, &p.shape.step, &p.shape.depth, &p.shape.channels};
            for (int32_t *v : f) in >> *v;
            p.shaped = true;
        } else p.numbers.push_back(w);
    }
}

// The claimed description over at least as many bytes as it claims, so a
// caller that checks nothing still reads inside the tensor.
void *Scripted(const Part &p, bool ints, int defaultRows) {
    if (p.kind == Part::Missing) return nullptr;
    if (p.kind == Part::NoData) return NewUnreadableTensor();
    // Both kinds of value take four bytes, int32_t or float, so one buffer size serves boxes and
    // scores.
    std::vector<uint8_t> bytes(p.numbers.size() * 4);
    for (size_t i = 0; i < p.numbers.size(); ++i) {
        if (ints) {
            // Parsed as 64 bits and cut to the low 32, so that unsigned notation works too:
            // 4294967295 is stored as -1.
            const int64_t v = std::strtoll(p.numbers[i].c_str(), nullptr, 10);
            const int32_t w = int32_t(uint32_t(uint64_t(v)));
            std::memcpy(&bytes[4 * i], &w, 4);
        } else {
            const float f = std::strtof(p.numbers[i].c_str(), nullptr);
            std::memcpy(&bytes[4 * i], &f, 4);
        }
    }
    TensorDesc d;
    if (p.shaped) {
        d = p.shape;
    } else {
        const int n = int(p.numbers.size());
        // Without a shape, boxes are rows of four and scores are spread over the box rows: 8 box
        // numbers give 2 rows, and 26 scores then give 2 rows of 13 with a step of 52 bytes.
        const int rows = ints ? n / 4 : (defaultRows > 0 ? defaultRows : 1);
        d = {rows, rows > 0 ? (ints ? 4 : n / rows) : 0, 0, ints ? 4 : 5, 1};
        d.step = d.cols * 4;
    }
    // Negative fields count as 0, and the product is taken in 64 bits. One extra row of columns is
    // added to the rows times step.
    const int64_t claimed = int64_t(std::max(d.rows, 0)) * std::max(d.step, 0) +
                            int64_t(std::max(d.cols, 0)) * std::max(d.channels, 0) * 4;
    // Padding bytes are zero. Claims of 64 MiB or more are not padded, so a huge scripted shape
    // does not cause a huge allocation.
    if (claimed > int64_t(bytes.size()) && claimed < (int64_t(1) << 26)) bytes.resize(size_t(claimed));
    return NewByteTensor(std::move(bytes), d);
}

long ScriptedRecognise(const std::string &rest, void **boxes, void **scores) {
    if (const long code = FailCode(rest)) return code;
    std::istringstream in(rest);
    std::string w;
    Part b, s;
    if (!(in >> w) || w != "boxes") return NN_INVALID;
    ReadPart(in, b, "scores");
    ReadPart(in, s, nullptr);
    // The scores need the box row count to find their own column count when the line gives them no
    // shape.
    const int boxRows = b.kind == Part::Values ? (b.shaped ? b.shape.rows : int(b.numbers.size() / 4)) : 0;
    *boxes = Scripted(b, true, 0);
    *scores = Scripted(s, false, boxRows);
    // A null for a "missing" part is wanted and counts as success; a null for the other kinds
    // means the tensor could not be made.
    if ((b.kind != Part::Missing && !*boxes) || (s.kind != Part::Missing && !*scores)) {
        ReleaseTensor(*boxes), ReleaseTensor(*scores);
        *boxes = *scores = nullptr;
        return NN_FAIL;
    }
    return NN_OK;
}

/* ---- reading with Tesseract ---- */

// The field as Tesseract takes it: gray, or red-first colour from the
// tensor's blue-first rows (16-bit samples keep their high byte).
bool PlainRows(const TensorDesc &d, const uint8_t *rows, std::vector<uint8_t> &out, int &channels) {
    if (d.rows <= 0 || d.cols <= 0) return false;
    // Accepts depth 0 with one or three channels and depth 2 with three; ReadField turns the
    // refusal into NN_INVALID.
    if (!(d.depth == 0 && (d.channels == 1 || d.channels == 3)) && !(d.depth == 2 && d.channels == 3)) return false;
    channels = d.channels;
    out.resize(size_t(d.rows) * size_t(d.cols) * size_t(channels));
    for (int32_t y = 0; y < d.rows; ++y) {
        // The source advances by its own step, which may include padding, while the output is
        // packed. ReadField therefore passes cols * channels as the line length.
        const uint8_t *s = rows + size_t(y) * size_t(d.step);
        uint8_t *o = out.data() + size_t(y) * size_t(d.cols) * size_t(channels);
        for (int32_t x = 0; x < d.cols; ++x) {
            if (channels == 1) {
                o[x] = s[x];
            } else if (d.depth == 0) {
                o[3 * x] = s[3 * x + 2], o[3 * x + 1] = s[3 * x + 1], o[3 * x + 2] = s[3 * x];
            } else {
                const uint16_t *p = reinterpret_cast<const uint16_t *>(s) + 3 * size_t(x);
                o[3 * x] = uint8_t(p[2] >> 8), o[3 * x + 1] = uint8_t(p[1] >> 8), o[3 * x + 2] = uint8_t(p[0] >> 8);
            }
        }
    }
    return true;
}

long ReadField(TessPool &pool, const CashModel &m, const TensorDesc &d, const uint8_t *rows, void **boxes,
               void **scores) {
    std::vector<uint8_t> plain;
    int channels = 0;
    if (!PlainRows(d, rows, plain, channels)) return NN_INVALID;
    const std::vector<std::string> labels = Characters(m.labels);
    TessApi api = pool.Borrow(m.language, m.labels);
    if (!api) return NN_FAIL;
    OneThread bound;
    // Borrowed engines are reused, so the mode and the image are set again for this read.
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api->SetImage(plain.data(), d.cols, d.rows, channels, d.cols * channels);
    // Must follow SetImage, since the resolution belongs to the image just set.
    api->SetSourceResolution(300);
    std::vector<int32_t> box;
    std::vector<float> score;
    long rc = NN_OK;
    if (api->Recognize(nullptr) != 0) {
        // The iterator refers to results held by the engine. Its scope ends with this branch, so
        // it is destroyed before the engine goes back to the pool.
        rc = NN_FAIL;
    } else if (std::unique_ptr<tesseract::ResultIterator> it{api->GetIterator()}) {
        it->Begin();
        do {
            // In a do-while, continue jumps to the condition, so Next still moves on to the
            // following symbol.
            if (it->Empty(tesseract::RIL_SYMBOL)) continue;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            const auto best = std::find(labels.begin(), labels.end(), text ? std::string(text.get()) : "");
            if (best == labels.end()) continue;  // not one of the model's classes
            int l = 0, t = 0, r = 0, b = 0;
            it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b);
            // Stored as left, top, width and height: edges 10, 5, 30, 45 become 10, 5, 20, 40. Box
            // and score rows are added together, so row i of both tensors means the same symbol.
            box.insert(box.end(), {l, t, r - l, b - t});
            std::vector<float> row(labels.size(), 0.0f);
            // Tesseract's percentage becomes a fraction. The floor of 0.001 keeps the best class
            // above the zeros even at confidence 0.
            const float top = std::max(it->Confidence(tesseract::RIL_SYMBOL) / 100.0f, 0.001f);
            tesseract::ChoiceIterator choice(*it);
            do {
                // This text belongs to the choice iterator and must not be freed, unlike the
                // symbol's text above.
                const char *alt = choice.GetUTF8Text();
                const auto at = alt ? std::find(labels.begin(), labels.end(), std::string(alt)) : labels.end();
                if (at == labels.end() || at == best) continue;
                float &v = row[size_t(at - labels.begin())];
                // An alternative is held just below the best score: with a top of 0.90, a choice
                // of 0.95 is stored as the next float under 0.90. If a label is proposed twice,
                // the higher score stays.
                v = std::max(v, std::min(std::max(choice.Confidence() / 100.0f, 0.0f), std::nextafter(top, 0.0f)));
            } while (choice.Next());
            row[size_t(best - labels.begin())] = top;
            score.insert(score.end(), row.begin(), row.end());
        } while (it->Next(tesseract::RIL_SYMBOL));
    }
    // Done before rc is looked at, so the engine also goes back after a failed recognition.
    pool.Return(m.language, m.labels, std::move(api));
    if (rc != NN_OK) return rc;
    // Nothing recognised is a success: both outputs are tensors whose GetData answers NN_NO_DATA.
    if (box.empty()) {
        *boxes = NewUnreadableTensor();
        *scores = NewUnreadableTensor();
    } else {
        // Two symbols of a 12-class number model give a 2 by 4 box tensor and a 2 by 12 score
        // tensor.
        const int n = int(box.size() / 4), k = int(labels.size());
        std::vector<uint8_t> bytes(box.size() * 4);
        std::memcpy(bytes.data(), box.data(), bytes.size());
        *boxes = NewByteTensor(std::move(bytes), TensorDesc{n, 4, 16, 4, 1});
        *scores = NewFloatTensor(std::move(score), n, k);
    }
    // The caller gets both tensors or neither; if one could not be made, the other is released.
    if (*boxes && *scores) return NN_OK;
    ReleaseTensor(*boxes), ReleaseTensor(*scores);
    *boxes = *scores = nullptr;
    return NN_FAIL;
}

}  // namespace

long LoadCashModel(const void *key, int size, int32_t *classes, void **model) {
    if (!classes || !model) return NN_INVALID;
    const CashModel *m = ModelOf(key, size);
    if (!m) return NN_INVALID;
    Record(std::string("model ") + m->name);
    int32_t count = int32_t(Characters(m->labels).size());
    ScriptLine s;
    if (ScriptState("model", s) == 1) {
        if (s.kind == ScriptLine::Fail) return s.code;
        // A scripted count changes just the reported number; the model keeps its own labels, so
        // the two can be made to disagree.
        if (!s.values.empty()) count = int32_t(s.values[0]);
    }
    // Made before the outputs are written, so a failure leaves the caller's variables untouched.
    CModel *p = CModel::Of(*m);
    if (!p) return NN_FAIL;
    *classes = count;
    *model = p;
    return NN_OK;
}

long RecogniseCash(TessPool &pool, const void *key, int size, void *input, void **boxes, void **scores) {
    TensorDesc d{};
    const uint8_t *rows = nullptr;
    if (!boxes || !scores || !TensorOf(input, &d, &rows)) return NN_INVALID;
    const CashModel *m = ModelOf(key, size);
    if (!m) return NN_INVALID;
    // Recorded before the script is asked, so scripted and real reads leave the same record line.
    RecordOperation("recognise", m->name, input);
    *boxes = *scores = nullptr;
    // Keeps exceptions from leaving through the engine's virtual call; running out of memory
    // becomes NN_FAIL.
    try {
        std::string rest;
        if (ScriptActive() && NextScripted("recognise", rest)) return ScriptedRecognise(rest, boxes, scores);
        return ReadField(pool, *m, d, rows, boxes, scores);
    } catch (...) {
        return NN_FAIL;
    }
}

}  // namespace qvx_nnengine
