/* Neural engine stand-in rozAZOVA.so.
 *
 *   ZEQGetEngine      checks the creation request, hands out an engine
 *   CEngine           create tensor (3), classify (4), detect (15), transform (16),
 *                     load model (18), recognise (19), classify with a 16-byte key (20)
 *   CTensor           get data (3), detach (5), flip (11), convert colour (12)
 *   Script            scripted outputs (ROZAZOVA_SCRIPT), one line per operation of
 *                     its word, and the operation record (ROZAZOVA_RECORD)
 *   ocr.cpp           the OCR engine handed out for the OCR request word
 *   cash_ops.cpp      the cash-field models behind positions 18 and 19
 *
 * Every object may be used from several threads at once: tensors are
 * independent, the script and record state sit behind one mutex.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <map>
#include <unordered_set>

#include "keep_tls_libs.h"
#include "nnengine.h"
#include "rozazova/ocr.h"
#include "tess_pool.h"

#ifndef QVX_NN_REQUEST_VERSION
// A build may define its own value. ZEQGetEngine compares the top 16 bits alone, here 1, so
// requests that differ in the lower 48 bits are accepted as well.
#define QVX_NN_REQUEST_VERSION 0x0001007000000001ull
#endif
#ifndef QVX_NN_CALLER_ID
// Compared as a whole, unlike the version.
#define QVX_NN_CALLER_ID 0x5156584E4E494C31ull
#endif

namespace qvx_nnengine {
namespace {

// Fills a position nobody implements. The slot has to exist, because callers reach methods by
// position and the ones behind it would otherwise move up.
#define NN_UNSUPPORTED(n) \
    virtual long Op##n(void *, void *, void *, void *, void *, void *) { return NN_NOT_SUPPORTED; }

// 0 marks a depth without a known size, such as 6; CreateTensor and SwapChannels refuse it.
int ElementBytes(int depth) {
    switch (depth) {
    case 0: case 1: return 1;
    case 2: case 3: case 7: return 2;
    case 4: case 5: return 4;
    default: return 0;
    }
}

// The data lies in one of two places: external_ points to the caller's rows or to owned_, and when
// it is null the values are in floats_. Live tensors are listed in a shared set, so a raw pointer
// can be checked before it is cast.
class CTensor final {
public:
    // positions 0 .. 12
    virtual long Release() {
        // Taken off the list before the memory is freed. Otherwise a new tensor at the same
        // address could be listed and then wrongly struck off by this call.
        Forget(this);
        delete this;
        return NN_OK;
    }
    NN_UNSUPPORTED(1)
    NN_UNSUPPORTED(2)
    virtual long GetData(TensorDesc *desc, int size, const void **data) {
        // The size argument guards against a caller built with another description layout.
        if (!desc || size != int(sizeof(TensorDesc)) || !data) return NN_INVALID;
        if (noData_) return NN_NO_DATA;
        *desc = desc_;
        *data = external_ ? external_ : static_cast<const void *>(floats_.data());
        return NN_OK;
    }
    NN_UNSUPPORTED(4)
    virtual long Detach() {
        RecordOperation("detach", "", this);
        // Float tensors already own their values, so there is nothing to copy.
        if (!external_) return NN_OK;
        try {
            // Copies whole steps including row padding, so desc_ still fits the copy. 100 rows
            // with a step of 600 take 60000 bytes.
            const size_t n = size_t(desc_.rows) * size_t(desc_.step);
            owned_.assign(static_cast<const uint8_t *>(external_), static_cast<const uint8_t *>(external_) + n);
        } catch (...) {
            // external_ has not been changed yet, so the tensor goes on reading the rows it had.
            return NN_FAIL;
        }
        // From here on flips and colour conversions change the copy and no longer the caller's
        // rows.
        external_ = owned_.data();
        return NN_OK;
    }
    NN_UNSUPPORTED(6)
    NN_UNSUPPORTED(7)
    NN_UNSUPPORTED(8)
    NN_UNSUPPORTED(9)
    NN_UNSUPPORTED(10)
    virtual long Flip(const int32_t *code, int size, void *) {
        if (!code || size != 4) return NN_INVALID;
        // Recorded before the rows move, so the checksum describes the input of the operation.
        RecordOperation("flip", std::to_string(*code).c_str(), this);
        return FlipRows(desc_, Writable(), *code);
    }
    virtual long ConvertColour(const void *arg, int size, void *) {
        if (!arg || size != 8) return NN_INVALID;
        int32_t code;
        // The code is the first four of the eight bytes; the others are not read.
        std::memcpy(&code, arg, 4);
        RecordOperation("convert", std::to_string(code).c_str(), this);
        return SwapChannels(desc_, Writable(), code);
    }

    // Nothing is copied: the caller's rows must stay valid until the tensor is detached or
    // released.
    static CTensor *Over(const TensorDesc &d, const void *data) {
        auto *t = new (std::nothrow) CTensor;
        if (!t) return nullptr;
        t->desc_ = d;
        t->external_ = data;
        return Remember(t);
    }
    static CTensor *Floats(std::vector<float> values, int rows, int cols) {
        auto *t = new (std::nothrow) CTensor;
        if (!t) return nullptr;
        t->floats_ = std::move(values);
        if (t->floats_.empty()) t->floats_.push_back(0.0f);  // a valid pointer for an empty result
        // Ten columns give a step of 40 bytes. The number of values is not compared with rows
        // times cols; the caller has to pass a matching set.
        t->desc_ = {rows, cols, int32_t(size_t(cols) * sizeof(float)), 5, 1};
        return Remember(t);
    }
    static CTensor *Bytes(std::vector<uint8_t> bytes, const TensorDesc &d) {
        auto *t = new (std::nothrow) CTensor;
        if (!t) return nullptr;
        t->owned_ = std::move(bytes);
        if (t->owned_.empty()) t->owned_.push_back(0);
        // Taken after the move and the push_back, since both can change where the buffer lies.
        t->external_ = t->owned_.data();
        t->desc_ = d;
        return Remember(t);
    }
    // A normal empty tensor with a flag: it is listed and released like the others, but GetData
    // refuses it.
    static CTensor *Unreadable() {
        CTensor *t = Floats({}, 0, 0);
        if (t) t->noData_ = true;
        return t;
    }
    // Whether `p` is a live tensor of this engine.
    static bool Known(const void *p) {
        // The pointer is looked up as a plain address and not followed, so a stale one may be
        // asked about. The answer holds for this moment; the caller must keep the tensor from
        // being released while it is used.
        std::lock_guard<std::mutex> lock(Mutex());
        return Live().count(p) != 0;
    }
    const TensorDesc &desc() const { return desc_; }
    // Null for a float tensor, whose values lie in floats_.
    const uint8_t *bytes() const { return static_cast<const uint8_t *>(external_); }
    // Changes the description alone, so the new one must fit the bytes already held.
    void Reshape(const TensorDesc &d) { desc_ = d; }

private:
    CTensor() = default;
    ~CTensor() = default;
    static std::mutex &Mutex() {
        static std::mutex m;
        return m;
    }
    static std::unordered_set<const void *> &Live() {
        static std::unordered_set<const void *> s;
        return s;
    }
    // Last step of the factories. If the set cannot grow, the tensor is freed and null returned,
    // so an unlisted tensor is not handed out.
    static CTensor *Remember(CTensor *t) {
        try {
            std::lock_guard<std::mutex> lock(Mutex());
            Live().insert(t);
        } catch (...) {
            delete t;
            return nullptr;
        }
        return t;
    }
    static void Forget(CTensor *t) {
        std::lock_guard<std::mutex> lock(Mutex());
        Live().erase(t);
    }

    // Flip and colour conversion change the caller's rows unless detached first.
    uint8_t *Writable() {
        return external_ ? const_cast<uint8_t *>(static_cast<const uint8_t *>(external_))
                         : reinterpret_cast<uint8_t *>(floats_.data());
    }

    TensorDesc desc_{};
    // Not owned when it points to the caller's rows; after Detach it points into owned_.
    const void *external_ = nullptr;
    std::vector<float> floats_;
    std::vector<uint8_t> owned_;
    bool noData_ = false;
};

/* ---- scripted mode and operation record ---- */

/* One script, every operation reading its own lines: a line starts with its
 * operation word; any other line is a detect line (the older format). */
const char *const kWords[] = {"detect", "classify", "transform", "recognize", "getbuffer", "create", "load",
                              "describe", "region", "classify16", "model", "labels", "recognise"};

std::mutex g_script_mutex;  // also orders the record's lines
std::string g_script_key;   // path, size and change time of the loaded script
std::map<std::string, std::vector<std::string>> g_script;  // the rest of each line, by word
// Index of the next unread line for a word. It is cleared together with g_script, so a changed
// script starts from its first lines.
std::map<std::string, size_t> g_script_next;

// "flip" is not in kWords, so a line starting with it counts as a detect line and keeps its full
// text, whereas "classify 90 0.5" gives the word "classify" and the rest "90 0.5".
std::pair<std::string, std::string> SplitWord(const std::string &line) {
    const size_t end = line.find_first_of(" \t");
    const std::string first = line.substr(0, end);
    for (const char *w : kWords)
        if (first == w) {
            // A word followed by nothing or by blanks alone yields an empty rest.
            const size_t rest = end == std::string::npos ? line.size() : line.find_first_not_of(" \t", end);
            return {first, rest == std::string::npos ? std::string() : line.substr(rest)};
        }
    return {"detect", line};
}

// The whole word must be used up: "1e3" is a number, "12px" is not.
bool IsNumber(const std::string &w) {
    char *end = nullptr;
    std::strtof(w.c_str(), &end);
    return !w.empty() && end && *end == '\0';
}

// "[key] [fail [code] | nodata | shape R C S D N] values..." after the word.
ScriptLine ParseLine(const std::string &word, const std::string &line) {
    // The parts are tried in a fixed order, key, fail, nodata, shape, values, so a word is
    // recognised only in its place.
    std::istringstream in(line);
    ScriptLine s;
    std::vector<std::string> rest;
    for (std::string w; in >> w;) rest.push_back(w);
    size_t i = 0;
    // Among the words, classify alone carries a key: "90 0.1 0.9" gives key 90 and two values.
    if (word == "classify" && i < rest.size() && IsNumber(rest[i])) s.key = std::atoi(rest[i++].c_str());
    if (i < rest.size() && rest[i] == "fail") {
        s.kind = ScriptLine::Fail;
        ++i;
        if (i < rest.size()) {
            const long code = std::strtol(rest[i].c_str(), nullptr, 10);
            // "fail 0" keeps the default code, since returning 0 would look like success.
            if (code != 0) s.code = code;
        }
        return s;
    }
    if (i < rest.size() && rest[i] == "nodata") {
        s.kind = ScriptLine::NoData;
        return s;
    }
    // Needs five more words after "shape". With fewer, the word is dropped below as no number and
    // the numbers behind it become values.
    if (i < rest.size() && rest[i] == "shape" && i + 5 < rest.size()) {
        s.shaped = true;
        int32_t *f[] = {&s.shape.rows, &s.shape.cols, &s.shape.step, &s.shape.depth, &s.shape.channels};
        for (int k = 0; k < 5; ++k) *f[k] = int32_t(std::strtol(rest[i + 1 + size_t(k)].c_str(), nullptr, 10));
        i += 6;
    }
    for (; i < rest.size(); ++i)
        if (IsNumber(rest[i])) s.values.push_back(std::strtof(rest[i].c_str(), nullptr));
    return s;
}

// The next line of `word`: 0 no script, 1 a line, 2 the word's lines are used
// up, 3 the script has none of that word.
int TakeLine(const char *word, std::string &rest) {
    // Read anew on each call, so a process can switch scripts while it runs.
    const char *path = std::getenv("ROZAZOVA_SCRIPT");
    if (!path || !*path) return 0;
    std::lock_guard<std::mutex> lock(g_script_mutex);
    struct stat st {};
    std::string key = path;
    // Size, change time and inode go into the key, so an edited or replaced file is noticed under
    // the same path. If stat fails, the key is the bare path.
    if (::stat(path, &st) == 0)
        key += "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ino);
    // Loads the file on the first use and after a change; otherwise the lines and positions in
    // memory go on being used.
    if (key != g_script_key) {
        g_script_key = key;
        g_script.clear();
        g_script_next.clear();
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            auto [w, r] = SplitWord(line);
            g_script[w].push_back(std::move(r));
        }
    }
    const auto it = g_script.find(word);
    if (it == g_script.end()) return 3;
    // A word asked for the first time gets position 0 here.
    size_t &next = g_script_next[word];
    if (next < it->second.size()) {
        rest = it->second[next++];
        return 1;
    }
    ++next;
    return 2;
}

uint64_t Checksum(const CTensor &t) {
    const TensorDesc &d = t.desc();
    // Counts pixel bytes without row padding: 200 columns of three 8-bit channels are 600 bytes,
    // whatever the step.
    const size_t rowBytes = size_t(d.cols) * size_t(d.channels) * size_t(ElementBytes(d.depth));
    return PixelChecksum(t.bytes(), d.rows, rowBytes, size_t(d.step));
}

} // namespace

// Mixes in the bytes one after another by xor and multiplication, so their order matters. Skipping
// the padding gives equal pixels the same value even when their steps differ; with no rows the
// result is the start value.
uint64_t PixelChecksum(const uint8_t *rows, int height, size_t rowBytes, size_t step) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < height; ++y) {
        const uint8_t *p = rows + size_t(y) * step;
        for (size_t i = 0; i < rowBytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

bool ScriptActive() {
    const char *path = std::getenv("ROZAZOVA_SCRIPT");
    return path && *path;
}

bool NextScripted(const char *word, std::string &rest) {
    rest.clear();
    // Used-up lines and an absent word both give false, so the caller goes on with its real
    // reading.
    return TakeLine(word, rest) == 1;
}

int ScriptState(const char *word, ScriptLine &out) {
    std::string rest;
    const int state = TakeLine(word, rest);
    // Reset first, so the caller does not see leftovers when no line is found.
    out = ScriptLine{};
    if (state == 0) return 0;
    if (state == 1) {
        try {
            out = ParseLine(word, rest);
        } catch (...) {
            // A line that could not be parsed for lack of memory is treated as if there were no
            // script, though it has been used up.
            return 0;
        }
        return 1;
    }
    // A detect call with a script always answers from it; others only when their word appears.
    if (state == 3 && std::strcmp(word, "detect") != 0) return 0;
    // The word's lines are used up, or detect has none at all. Detect then answers with an empty
    // result instead of locating symbols.
    return 2;
}

void Record(const std::string &text) {
    const char *path = std::getenv("ROZAZOVA_RECORD");
    if (!path || !*path) return;
    // The newline is joined on beforehand, so text and line end normally go out in one write.
    const std::string line = text + "\n";
    std::lock_guard<std::mutex> lock(g_script_mutex);
    // Opened for each line in append mode, so lines already in the file are kept; a new file is
    // readable and writable by its owner alone.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t at = 0;
    while (at < line.size()) {
        // A write may take just part of the line, so the loop goes on from where it stopped. Other
        // errors end it quietly: recording does not make an operation fail.
        const ssize_t w = ::write(fd, line.data() + at, line.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        at += size_t(w);
    }
    ::close(fd);
}

void RecordOperation(const char *word, const char *detail, const void *tensor) {
    // Leaves early because the checksum reads every pixel, which would be wasted without a record.
    if (!RecordActive()) return;
    char line[256];
    if (tensor) {
        // The cast is unchecked, so the pointer must be a live tensor; RecogniseCash and Detect
        // have tested theirs by this point.
        const CTensor &t = *static_cast<const CTensor *>(tensor);
        const TensorDesc &d = t.desc();
        // A flip of a 100 by 200 colour image is written as "flip 0 100 200 600 0 3" and a
        // checksum of 16 hex digits.
        std::snprintf(line, sizeof line, "%s%s%s %d %d %d %d %d %016" PRIx64, word, *detail ? " " : "", detail, d.rows,
                      d.cols, d.step, d.depth, d.channels, Checksum(t));
    } else {
        std::snprintf(line, sizeof line, "%s%s%s", word, *detail ? " " : "", detail);
    }
    Record(line);
}

bool TensorOf(void *p, TensorDesc *desc, const uint8_t **bytes) {
    // Must come before the cast: the pointer is the caller's and may be no tensor at all, or one
    // already released.
    if (!p || !CTensor::Known(p)) return false;
    const CTensor &t = *static_cast<const CTensor *>(p);
    *desc = t.desc();
    *bytes = t.bytes();
    return true;
}

void *NewFloatTensor(std::vector<float> values, int rows, int cols) {
    return CTensor::Floats(std::move(values), rows, cols);
}
void *NewByteTensor(std::vector<uint8_t> bytes, const TensorDesc &desc) { return CTensor::Bytes(std::move(bytes), desc); }
void *NewUnreadableTensor() { return CTensor::Unreadable(); }
void ReshapeTensor(void *tensor, const TensorDesc &desc) { static_cast<CTensor *>(tensor)->Reshape(desc); }
void ReleaseTensor(void *tensor) {
    if (tensor) static_cast<CTensor *>(tensor)->Release();
}

long FlipRows(const TensorDesc &d, uint8_t *data, int32_t code) {
    if (code != 0) return NN_NOT_SUPPORTED;
    if (!data || d.rows < 0 || d.step < 0) return NN_INVALID;
    std::vector<uint8_t> tmp(size_t(d.step));
    // Swaps the outer rows and moves inwards: of five rows, 0 and 4 change places, then 1 and 3,
    // and row 2 stays. With one row or none the loop does not run.
    for (int32_t a = 0, b = d.rows - 1; a < b; ++a, --b) {
        uint8_t *ra = data + size_t(a) * size_t(d.step), *rb = data + size_t(b) * size_t(d.step);
        std::memcpy(tmp.data(), ra, tmp.size());
        std::memcpy(ra, rb, tmp.size());
        std::memcpy(rb, tmp.data(), tmp.size());
    }
    return NN_OK;
}

long SwapChannels(const TensorDesc &d, uint8_t *data, int32_t code) {
    if (code != 4) return NN_NOT_SUPPORTED;
    const int eb = ElementBytes(d.depth);
    if (!data || d.channels < 3 || eb == 0 || d.rows < 0 || d.cols < 0) return NN_INVALID;
    // Swaps the first and third channel and leaves the others alone. With three 16-bit channels a
    // pixel is 6 bytes, and bytes 0 and 1 trade places with 4 and 5.
    const size_t px = size_t(eb) * size_t(d.channels);
    for (int32_t y = 0; y < d.rows; ++y) {
        uint8_t *p = data + size_t(y) * size_t(d.step);
        for (int32_t x = 0; x < d.cols; ++x, p += px)
            for (int k = 0; k < eb; ++k) std::swap(p[k], p[size_t(2 * eb) + size_t(k)]);
    }
    return NN_OK;
}

namespace {

// The method order is the interface, with unused positions filled by NN_UNSUPPORTED. The engine
// itself keeps just the pool; tensors have their own lifetime and must be released separately.
class CEngine final {
public:
    // positions 0 .. 23
    virtual long Release() {
        delete this;
        return NN_OK;
    }
    NN_UNSUPPORTED(1)
    NN_UNSUPPORTED(2)
    virtual long CreateTensor(const TensorDesc *desc, int size, const void *data, int, void **out) {
        if (!desc || size != int(sizeof(TensorDesc)) || !data || !out) return NN_INVALID;
        const TensorDesc d = *desc;
        const int eb = ElementBytes(d.depth);
        if (d.rows <= 0 || d.cols <= 0 || d.channels <= 0 || eb == 0) return NN_INVALID;
        // Computed in 64 bits so large sizes cannot wrap. 200 columns of three 16-bit channels
        // need a step of at least 1200; a larger one means padding.
        if (int64_t(d.step) < int64_t(d.cols) * d.channels * eb) return NN_INVALID;
        CTensor *t = CTensor::Over(d, data);
        if (!t) return NN_FAIL;
        *out = t;
        return NN_OK;
    }
    virtual long Classify(const void *key, int size, void *input, void **out) {
        return ClassifyOrientation(key, size, input, out);
    }
    NN_UNSUPPORTED(5)
    NN_UNSUPPORTED(6)
    NN_UNSUPPORTED(7)
    NN_UNSUPPORTED(8)
    NN_UNSUPPORTED(9)
    NN_UNSUPPORTED(10)
    NN_UNSUPPORTED(11)
    NN_UNSUPPORTED(12)
    NN_UNSUPPORTED(13)
    NN_UNSUPPORTED(14)
    virtual long Detect(void *input, void **out, int) {
        // Known comes before the cast below, so a foreign or released pointer is answered with
        // NN_INVALID.
        if (!input || !out || !CTensor::Known(input)) return NN_INVALID;
        const CTensor &in = *static_cast<const CTensor *>(input);
        const TensorDesc &d = in.desc();
        if (d.depth != 0 || (d.channels != 1 && d.channels != 3)) return NN_INVALID;
        RecordOperation("detect", "", &in);
        CTensor *t = nullptr;
        ScriptLine s;
        // Both 1 and 2 count as scripted, so a script with no detect lines left gives an empty
        // result and the real locator is not run.
        if (ScriptState("detect", s)) {
            if (s.kind == ScriptLine::Fail) return s.code;
            const int n = int(s.values.size());
            t = s.kind == ScriptLine::NoData ? CTensor::Unreadable() : CTensor::Floats(std::move(s.values), 1, n);
        } else {
            std::vector<float> v;
            int rows = 0;
            try {
                for (const Detection &det : LocateSymbols(in.bytes(), d.cols, d.rows, d.step, d.channels)) {
                    // One row per symbol: class, left, top, width, height and a fixed score of 1.
                    // Three symbols make a 3 by 6 tensor.
                    v.insert(v.end(), {float(det.cls), det.x, det.y, det.w, det.h, 1.0f});
                    ++rows;
                }
            } catch (...) {
                return NN_FAIL;
            }
            t = CTensor::Floats(std::move(v), rows, 6);
        }
        if (!t) return NN_FAIL;
        *out = t;
        return NN_OK;
    }
    virtual long Transform(void *input, void **out) { return TransformImage(input, out); }
    NN_UNSUPPORTED(17)
    virtual long LoadModel(const void *key, int size, int32_t *classes, void **model) {
        return LoadCashModel(key, size, classes, model);
    }
    virtual long Recognise(const void *key, int size, void *input, void **boxes, void **scores) {
        return RecogniseCash(pool_, key, size, input, boxes, scores);
    }
    virtual long ClassifyKeyed(const void *key, int size, void *input, void **out) {
        return ClassifyDigit(key, size, input, out);
    }
    NN_UNSUPPORTED(21)
    NN_UNSUPPORTED(22)
    NN_UNSUPPORTED(23)

private:
    ~CEngine() = default;
    // Lives as long as the engine, so instances are shared between the recognise calls of one
    // engine but not between engines.
    TessPool pool_;  // the cash-field readers' instances
};

} // namespace
} // namespace qvx_nnengine

extern "C" __attribute__((visibility("default"))) int ZEQGetEngine(const void *request, int size, void **engine) {
    using namespace qvx_nnengine;
    // The outer checks are the same for both kinds of engine; *engine is written only on success.
    if (!request || size != 56 || !engine) return int(NN_INVALID);
    uint64_t version = 0, caller = 0;
    std::memcpy(&version, request, 8);
    std::memcpy(&caller, static_cast<const uint8_t *>(request) + 8, 8);
    // Tested first, because the OCR word has 2 in its top 16 bits and would fail the version test
    // below, where the default is 1.
    if (version == rozazova::kOcrRequestWord) {
        if (caller != rozazova::kOcrCaller) return int(NN_INVALID);
        void *e = CreateOcrEngine();
        if (!e) return int(NN_FAIL);
        *engine = e;
        return int(NN_OK);
    }
    // Same interface major version, same caller interface.
    if (caller != QVX_NN_CALLER_ID || (version >> 48) != (QVX_NN_REQUEST_VERSION >> 48)) return int(NN_INVALID);
    auto *e = new (std::nothrow) CEngine;
    if (!e) return int(NN_FAIL);
    *engine = e;
    return int(NN_OK);
}

namespace {

// Runs while the library is being loaded, before a caller can reach ZEQGetEngine.
__attribute__((constructor)) static void KeepRuntimeLoaded() { KeepSystemThreadLocalLibsLoaded(); }

}  // namespace
