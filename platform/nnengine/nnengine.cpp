/* Neural engine stand-in rozAZOVA.so.
 *
 *   ZEQGetEngine      checks the creation request, hands out an engine
 *   CEngine           create tensor (3), detect (15)
 *   CTensor           get data (3)
 *   Script            scripted outputs (ROZAZOVA_SCRIPT) and the input record (ROZAZOVA_RECORD)
 *   ocr.cpp           the OCR engine handed out for the OCR request word
 *
 * Every object may be used from several threads at once: tensors are
 * independent, the script and record state sit behind one mutex.
 */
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
#include <unordered_set>

#include "nnengine.h"
#include "rozazova/ocr.h"

#ifndef QVX_NN_REQUEST_VERSION
#define QVX_NN_REQUEST_VERSION 0x0001007000000001ull
#endif
#ifndef QVX_NN_CALLER_ID
#define QVX_NN_CALLER_ID 0x5156584E4E494C31ull
#endif

namespace qvx_nnengine {
namespace {

#define NN_UNSUPPORTED(n) \
    virtual long Op##n(void *, void *, void *, void *, void *, void *) { return NN_NOT_SUPPORTED; }

int ElementBytes(int depth) {
    switch (depth) {
    case 0: case 1: return 1;
    case 2: case 3: case 7: return 2;
    case 4: case 5: return 4;
    default: return 0;
    }
}

class CTensor final {
public:
    // positions 0 .. 12
    virtual long Release() {
        Forget(this);
        delete this;
        return NN_OK;
    }
    NN_UNSUPPORTED(1)
    NN_UNSUPPORTED(2)
    virtual long GetData(TensorDesc *desc, int size, const void **data) {
        if (!desc || size != int(sizeof(TensorDesc)) || !data) return NN_INVALID;
        if (noData_) return NN_NO_DATA;
        *desc = desc_;
        *data = external_ ? external_ : static_cast<const void *>(floats_.data());
        return NN_OK;
    }
    NN_UNSUPPORTED(4)
    NN_UNSUPPORTED(5)
    NN_UNSUPPORTED(6)
    NN_UNSUPPORTED(7)
    NN_UNSUPPORTED(8)
    NN_UNSUPPORTED(9)
    NN_UNSUPPORTED(10)
    NN_UNSUPPORTED(11)
    NN_UNSUPPORTED(12)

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
        t->desc_ = {rows, cols, int32_t(size_t(cols) * sizeof(float)), 5, 1};
        return Remember(t);
    }
    static CTensor *Unreadable() {
        CTensor *t = Floats({}, 0, 0);
        if (t) t->noData_ = true;
        return t;
    }
    // Whether `p` is a live tensor of this engine.
    static bool Known(const void *p) {
        std::lock_guard<std::mutex> lock(Mutex());
        return Live().count(p) != 0;
    }
    const TensorDesc &desc() const { return desc_; }
    const uint8_t *bytes() const { return static_cast<const uint8_t *>(external_); }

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

    TensorDesc desc_{};
    const void *external_ = nullptr;
    std::vector<float> floats_;
    bool noData_ = false;
};

/* ---- scripted mode and input record ---- */

struct ScriptLine {
    enum Kind { Values, Fail, NoData } kind = Values;
    long code = NN_FAIL;
    std::vector<float> values;
};

ScriptLine ParseLine(const std::string &line) {
    ScriptLine s;
    std::istringstream in(line);
    std::string word;
    if (line.rfind("fail", 0) == 0) {
        s.kind = ScriptLine::Fail;
        in >> word;
        long code;
        if (in >> code && code != 0) s.code = code;
        return s;
    }
    if (line.rfind("nodata", 0) == 0) {
        s.kind = ScriptLine::NoData;
        return s;
    }
    while (in >> word) {
        char *end = nullptr;
        const float v = std::strtof(word.c_str(), &end);
        if (end && *end == '\0') s.values.push_back(v);
    }
    return s;
}

} // namespace

/* One script, every operation reading its own lines: a line starts with its
 * operation word; any other line is a detect line (the older format). */
namespace {

const char *const kWords[] = {"detect", "classify", "transform", "recognize", "getbuffer",
                              "create", "load",     "describe",  "region"};

struct Script {
    std::mutex mutex;       // also orders the record's lines
    std::string key;        // path, size and change time of the loaded script
    std::vector<std::pair<std::string, std::string>> lines;  // word, rest
    std::vector<std::pair<std::string, size_t>> next;        // word, lines taken
};

Script &TheScript() {
    static Script s;
    return s;
}

std::pair<std::string, std::string> SplitWord(const std::string &line) {
    const size_t end = line.find_first_of(" \t");
    const std::string first = line.substr(0, end);
    for (const char *w : kWords)
        if (first == w) {
            const size_t rest = end == std::string::npos ? line.size() : line.find_first_not_of(" \t", end);
            return {first, rest == std::string::npos ? std::string() : line.substr(rest)};
        }
    return {"detect", line};
}

void Reload(Script &s, const char *path) {
    struct stat st {};
    std::string key = path;
    if (::stat(path, &st) == 0)
        key += "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ino);
    if (key == s.key) return;
    s.key = key;
    s.lines.clear();
    s.next.clear();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        s.lines.push_back(SplitWord(line));
    }
}

} // namespace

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
    const char *path = std::getenv("ROZAZOVA_SCRIPT");
    if (!path || !*path) return false;
    Script &s = TheScript();
    std::lock_guard<std::mutex> lock(s.mutex);
    Reload(s, path);
    size_t *taken = nullptr;
    for (auto &n : s.next)
        if (n.first == word) taken = &n.second;
    if (!taken) {
        s.next.emplace_back(word, 0);
        taken = &s.next.back().second;
    }
    // The n-th call of an operation takes the n-th line of its word.
    size_t seen = 0;
    for (const auto &l : s.lines) {
        if (l.first != word) continue;
        if (seen++ == *taken) {
            ++*taken;
            rest = l.second;
            return true;
        }
    }
    ++*taken;
    rest.clear();
    return false;
}

void Record(const std::string &text) {
    const char *path = std::getenv("ROZAZOVA_RECORD");
    if (!path || !*path) return;
    const std::string line = text + "\n";
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t at = 0;
    while (at < line.size()) {
        const ssize_t w = ::write(fd, line.data() + at, line.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        at += size_t(w);
    }
    ::close(fd);
}

namespace {

// The next scripted detect answer; false when no script is set. Past its
// last line every call finds nothing.
bool NextScripted(ScriptLine &out) {
    if (!ScriptActive()) return false;
    std::string rest;
    out = qvx_nnengine::NextScripted("detect", rest) ? ParseLine(rest) : ScriptLine{};
    return true;
}

uint64_t Checksum(const CTensor &t) {
    const TensorDesc &d = t.desc();
    const size_t rowBytes = size_t(d.cols) * size_t(d.channels) * size_t(ElementBytes(d.depth));
    return PixelChecksum(t.bytes(), d.rows, rowBytes, size_t(d.step));
}

void RecordInput(const CTensor &t) {
    if (!RecordActive()) return;
    const TensorDesc &d = t.desc();
    char line[160];
    std::snprintf(line, sizeof line, "detect %d %d %d %d %d %016" PRIx64, d.rows, d.cols, d.step, d.depth,
                  d.channels, Checksum(t));
    Record(line);
}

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
        if (int64_t(d.step) < int64_t(d.cols) * d.channels * eb) return NN_INVALID;
        CTensor *t = CTensor::Over(d, data);
        if (!t) return NN_FAIL;
        *out = t;
        return NN_OK;
    }
    NN_UNSUPPORTED(4)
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
        if (!input || !out || !CTensor::Known(input)) return NN_INVALID;
        const CTensor &in = *static_cast<const CTensor *>(input);
        const TensorDesc &d = in.desc();
        if (d.depth != 0 || (d.channels != 1 && d.channels != 3)) return NN_INVALID;
        RecordInput(in);
        CTensor *t = nullptr;
        ScriptLine s;
        if (NextScripted(s)) {
            if (s.kind == ScriptLine::Fail) return s.code;
            const int n = int(s.values.size());
            t = s.kind == ScriptLine::NoData ? CTensor::Unreadable() : CTensor::Floats(std::move(s.values), 1, n);
        } else {
            std::vector<float> v;
            int rows = 0;
            try {
                for (const Detection &det : LocateSymbols(in.bytes(), d.cols, d.rows, d.step, d.channels)) {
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
    NN_UNSUPPORTED(16)
    NN_UNSUPPORTED(17)
    NN_UNSUPPORTED(18)
    NN_UNSUPPORTED(19)
    NN_UNSUPPORTED(20)
    NN_UNSUPPORTED(21)
    NN_UNSUPPORTED(22)
    NN_UNSUPPORTED(23)

private:
    ~CEngine() = default;
};

} // namespace
} // namespace qvx_nnengine

extern "C" __attribute__((visibility("default"))) int ZEQGetEngine(const void *request, int size, void **engine) {
    using namespace qvx_nnengine;
    if (!request || size != 56 || !engine) return int(NN_INVALID);
    uint64_t version = 0, caller = 0;
    std::memcpy(&version, request, 8);
    std::memcpy(&caller, static_cast<const uint8_t *>(request) + 8, 8);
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
