/* zxing-cpp backend (ZXing and RaviziZxing engines).
 *
 *   ZxingDecodeInProcess  one-symbol reads with masking, over the configured passes
 *   ServeRequests         the worker's loop (the helper program zxingworker runs it)
 *   DecodeWorker          the same in a long-lived worker process (requests over a socket, pixels in
 *                         shared memory), idle ones shared by all threads
 *   ZxingBackend::Decode  one request for all symbologies; after a crash the groups in as few requests as can be
 */
#define ZX_USE_UTF8 1
#include "zxing_backend.h"

#include "symbread/symbol_text.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace qvx_decoders {
namespace {

struct FormatMap {
    int code;
    ZXing::BarcodeFormat format;
};
constexpr FormatMap kFormats[] = {
    {ZEQBARCODE_TYPE_AZTEC, ZXing::BarcodeFormat::Aztec},
    {ZEQBARCODE_TYPE_CODABAR, ZXing::BarcodeFormat::Codabar},
    {ZEQBARCODE_TYPE_CODE_39, ZXing::BarcodeFormat::Code39},
    {ZEQBARCODE_TYPE_CODE_93, ZXing::BarcodeFormat::Code93},
    {ZEQBARCODE_TYPE_CODE_128, ZXing::BarcodeFormat::Code128},
    {ZEQBARCODE_TYPE_DATA_MATRIX, ZXing::BarcodeFormat::DataMatrix},
    {ZEQBARCODE_TYPE_EAN_8, ZXing::BarcodeFormat::EAN8},
    {ZEQBARCODE_TYPE_EAN_13, ZXing::BarcodeFormat::EAN13},
    {ZEQBARCODE_TYPE_ITF, ZXing::BarcodeFormat::ITF},
    {ZEQBARCODE_TYPE_MAXICODE, ZXing::BarcodeFormat::MaxiCode},
    {ZEQBARCODE_TYPE_PDF_417, ZXing::BarcodeFormat::PDF417},
    {ZEQBARCODE_TYPE_QR_CODE, ZXing::BarcodeFormat::QRCode},
    {ZEQBARCODE_TYPE_MICRO_QR, ZXing::BarcodeFormat::MicroQRCode},
    {ZEQBARCODE_TYPE_RSS_14, ZXing::BarcodeFormat::DataBar},
    {ZEQBARCODE_TYPE_RSS_EXPANDED, ZXing::BarcodeFormat::DataBarExpanded},
    {ZEQBARCODE_TYPE_UPC_A, ZXing::BarcodeFormat::UPCA},
    {ZEQBARCODE_TYPE_UPC_E, ZXing::BarcodeFormat::UPCE},
};

int CodeOf(ZXing::BarcodeFormat f) {
    for (const auto& m : kFormats)
        if (m.format == f) return m.code;
    return -1;
}

bool Wanted(const std::vector<int>& types, int code) {
    return std::find(types.begin(), types.end(), code) != types.end();
}

/* The text of a read as every engine writes it: QR bytes without an ECI by
 * the shared charset rule. */
std::string TextOf(const ZXing::Result& r, int charset) {
    const bool qr = r.format() == ZXing::BarcodeFormat::QRCode || r.format() == ZXing::BarcodeFormat::MicroQRCode;
    if (!qr || r.hasECI()) return r.text();
    return QrTextOfBytes(r.bytes().data(), r.bytes().size(), charset);
}

bool IsLinear(ZXing::BarcodeFormat f) {
    return (ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes) & f) != ZXing::BarcodeFormats{};
}

const char* CharsetName(int charset) {
    switch (charset) {
    case ZEQBARCODE_CHARSET_UTF8: return "UTF-8";
    case ZEQBARCODE_CHARSET_SHIFT_JIS: return "Shift_JIS";
    case ZEQBARCODE_CHARSET_ISO_88591: return "ISO-8859-1";
    case ZEQBARCODE_CHARSET_BIG5: return "Big5";
    default: return nullptr;
    }
}

ZEQBarcodeROI BoxOf(const ZXing::Position& p) {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (const auto& pt : p) {
        x0 = std::min(x0, pt.x); y0 = std::min(y0, pt.y);
        x1 = std::max(x1, pt.x); y1 = std::max(y1, pt.y);
    }
    return {x0, y0, int64_t(x1) - x0 + 1, int64_t(y1) - y0 + 1};
}

/* Box to blank out after a find: a linear symbol's position may be a thin
 * scan line, so its short side is widened to its long side. */
ZEQBarcodeROI MaskOf(ZEQBarcodeROI b, bool linear, int grow) {
    if (linear) {
        if (b.width >= b.height) {
            int64_t c = b.y + b.height / 2;
            b.height = std::max<int64_t>(b.height, b.width / 2);
            b.y = c - b.height / 2;
        } else {
            int64_t c = b.x + b.width / 2;
            b.width = std::max<int64_t>(b.width, b.height / 2);
            b.x = c - b.width / 2;
        }
    }
    b.x -= grow; b.y -= grow; b.width += 2 * grow; b.height += 2 * grow;
    return b;
}

/* The box around every dark pixel; empty when there is none. */
ZEQBarcodeROI DarkBox(const GrayImage& g) {
    int x0 = g.width, y0 = g.height, x1 = -1, y1 = -1;
    for (int y = 0; y < g.height; ++y) {
        // A row's first and last dark pixels are all it adds to the box.
        const unsigned char* r = g.row(y);
        int first = 0;
        while (first < g.width && r[first] >= 128) ++first;
        if (first == g.width) continue;
        int last = g.width - 1;
        while (r[last] >= 128) --last;
        x0 = std::min(x0, first); x1 = std::max(x1, last);
        y0 = std::min(y0, y); y1 = y;
    }
    if (x1 < 0) return {0, 0, 0, 0};
    return {x0, y0, int64_t(x1) - x0 + 1, int64_t(y1) - y0 + 1};
}

/* The image turned by `quarters` times 90 degrees clockwise. */
GrayImage Turned(const GrayImage& g, int quarters) {
    GrayImage t;
    const bool swap = quarters % 2 != 0;
    t.width = swap ? g.height : g.width;
    t.height = swap ? g.width : g.height;
    t.pixels.resize(g.pixels.size());
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            int tx = x, ty = y;
            if (quarters == 1) tx = g.height - 1 - y, ty = x;
            else if (quarters == 2) tx = g.width - 1 - x, ty = g.height - 1 - y;
            else if (quarters == 3) tx = y, ty = g.width - 1 - x;
            t.row(ty)[tx] = g.row(y)[x];
        }
    return t;
}

/* Boxes around groups of dark pixels (a coarse block map, joined over small
 * gaps), padded with a quiet zone and clipped to the image. */
std::vector<ZEQBarcodeROI> DarkBlobs(const GrayImage& g) {
    const int B = 8;
    const int bw = (g.width + B - 1) / B, bh = (g.height + B - 1) / B;
    std::vector<unsigned char> dark(size_t(bw) * size_t(bh), 0);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            int n = 0, d = 0;
            for (int y = by * B; y < std::min(g.height, by * B + B); ++y)
                for (int x = bx * B; x < std::min(g.width, bx * B + B); ++x, ++n) d += g.row(y)[x] < 128;
            dark[size_t(by) * size_t(bw) + size_t(bx)] = n && d * 10 >= n;
        }
    // Join blocks up to two apart.
    std::vector<unsigned char> joined(dark.size(), 0);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            if (!dark[size_t(by) * size_t(bw) + size_t(bx)]) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int x = bx + dx, y = by + dy;
                    if (x >= 0 && y >= 0 && x < bw && y < bh) joined[size_t(y) * size_t(bw) + size_t(x)] = 1;
                }
        }
    std::vector<ZEQBarcodeROI> out;
    std::vector<int> stack;
    for (int start = 0; start < bw * bh; ++start) {
        if (joined[size_t(start)] != 1) continue;
        int x0 = bw, y0 = bh, x1 = -1, y1 = -1;
        stack.push_back(start);
        joined[size_t(start)] = 2;
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            int x = i % bw, y = i / bw;
            x0 = std::min(x0, x); y0 = std::min(y0, y); x1 = std::max(x1, x); y1 = std::max(y1, y);
            const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : nb) {
                int nx = x + d[0], ny = y + d[1];
                if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
                int j = ny * bw + nx;
                if (joined[size_t(j)] == 1) {
                    joined[size_t(j)] = 2;
                    stack.push_back(j);
                }
            }
        }
        int w = x1 - x0 + 1, h = y1 - y0 + 1;
        if (w < 3 || h < 3 || w > bw / 2 || h > bh / 2) continue;
        int64_t px0 = std::max(0, (x0 - 3) * B), py0 = std::max(0, (y0 - 3) * B);
        int64_t px1 = std::min(g.width, (x1 + 4) * B), py1 = std::min(g.height, (y1 + 4) * B);
        out.push_back({px0, py0, px1 - px0, py1 - py0});
        if (out.size() >= 256) break;
    }
    return out;
}

struct Pass {
    ZXing::Binarizer binarizer;
    bool invert;
};

/* One-symbol reads over one image until nothing new is found. */
void ReadLoop(GrayImage& work, ZXing::BarcodeFormats formats, const ZXing::DecodeHints& base, int offX, int offY,
              std::vector<FoundSymbol>& out, int& budget, void (*onFound)(const FoundSymbol&, void*), void* ctx,
              bool wantAddOn, int charset, std::vector<ZEQBarcodeROI>* masks = nullptr) {
    int misses = 0;
    // Matrix symbologies are read all at once; the multi-symbol read is only
    // unsafe for linear ones, which get one-symbol reads with masking.
    const bool matrixOnly = (formats & ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes)).empty();
    std::vector<ZXing::Result> batch;
    std::vector<ZEQBarcodeROI> batchBoxes;
    bool batchRead = false;
    while (budget > 0 && misses < 4) {
        ZXing::Result r;
        if (matrixOnly) {
            if (!batchRead) {
                ZXing::DecodeHints hints = base;
                hints.setFormats(formats).setMaxNumberOfSymbols(uint8_t(std::min(budget, 255)));
                ZXing::ImageView view(work.pixels.data(), work.width, work.height, ZXing::ImageFormat::Lum);
                batch = ZXing::ReadBarcodes(view, hints);
                std::reverse(batch.begin(), batch.end());
                batchRead = true;
            }
            if (batch.empty()) break;
            r = std::move(batch.back());
            batch.pop_back();
            if (!r.isValid()) continue;
            // The multi-symbol read may decode one symbol twice, the second
            // time to a wrong text: a place already read is not read again.
            const ZEQBarcodeROI b = BoxOf(r.position());
            const int64_t cx = b.x + b.width / 2, cy = b.y + b.height / 2;
            if (std::any_of(batchBoxes.begin(), batchBoxes.end(), [&](const ZEQBarcodeROI& o) {
                    return cx >= o.x && cx < o.x + o.width && cy >= o.y && cy < o.y + o.height;
                }))
                continue;
            batchBoxes.push_back(b);
        } else {
            ZXing::DecodeHints hints = base;
            hints.setFormats(formats).setMaxNumberOfSymbols(1);
            ZXing::ImageView view(work.pixels.data(), work.width, work.height, ZXing::ImageFormat::Lum);
            r = ZXing::ReadBarcode(view, hints);
            if (!r.isValid()) break;
        }
        --budget;
        FoundSymbol f;
        f.type = CodeOf(r.format());
        f.text = TextOf(r, charset);
        f.raw.assign(r.bytes().begin(), r.bytes().end());
        f.hasBox = true;
        ZEQBarcodeROI local = BoxOf(r.position());
        if (local.width <= 1 && local.height <= 1 && local.x == 0 && local.y == 0) {
            // No position (pure-symbol reads): the dark part of the image it was read in.
            local = DarkBox(work);
            if (local.width == 0) local = {0, 0, work.width, work.height};
        } else if (IsLinear(r.format()))
            local = GrowLinearBox(work, local);
        f.box = {local.x + offX, local.y + offY, local.width, local.height};
        std::string addOn;
        if (wantAddOn && (f.type == ZEQBARCODE_TYPE_EAN_13 || f.type == ZEQBARCODE_TYPE_EAN_8 ||
                          f.type == ZEQBARCODE_TYPE_UPC_A || f.type == ZEQBARCODE_TYPE_UPC_E)) {
            // The add-on arrives appended after a space.
            auto sp = f.text.find(' ');
            if (sp != std::string::npos) {
                addOn = f.text.substr(sp + 1);
                f.text.resize(sp);
                f.raw.assign(f.text.begin(), f.text.end());
            }
        }
        bool dup = std::any_of(out.begin(), out.end(), [&](const FoundSymbol& s) {
            return s.type == f.type && s.text == f.text && BoxesOverlap(s.box, f.box);
        });
        const ZEQBarcodeROI mask = MaskOf(local, IsLinear(r.format()), dup ? 4 + 8 * misses : 4);
        MaskBox(work, mask, 0);
        if (masks) masks->push_back(mask);
        if (dup) {
            ++misses;
            continue;
        }
        out.push_back(f);
        if (onFound) onFound(f, ctx);
        if (!addOn.empty()) {
            FoundSymbol a;
            a.type = ZEQBARCODE_TYPE_UPC_EAN_EXTENSION;
            a.text = addOn;
            a.raw.assign(addOn.begin(), addOn.end());
            a.hasBox = true;
            a.box = f.box;
            out.push_back(a);
            if (onFound) onFound(a, ctx);
        }
    }
}

/* zxing-cpp reads MaxiCode only as a pure symbol, upright: the dark part of
 * the image must be the symbol alone, about as wide as high. It is tried in
 * the four quarter turns; the read's box is that dark part. */
void ReadPureMaxiCode(const GrayImage& image, const ZXing::DecodeHints& base, int offX, int offY,
                      std::vector<FoundSymbol>& out, int& budget, void (*onFound)(const FoundSymbol&, void*), void* ctx) {
    if (budget <= 0) return;
    const ZEQBarcodeROI dark = DarkBox(image);
    if (dark.width < 30 || dark.height < 30 || dark.width * 4 < dark.height * 3 || dark.height * 4 < dark.width * 3)
        return;
    ZXing::DecodeHints hints = base;
    hints.setFormats(ZXing::BarcodeFormat::MaxiCode).setIsPure(true).setMaxNumberOfSymbols(1);
    for (int q = 0; q < 4; ++q) {
        const GrayImage turned = q ? Turned(image, q) : GrayImage{};
        const GrayImage& g = q ? turned : image;
        ZXing::ImageView view(g.pixels.data(), g.width, g.height, ZXing::ImageFormat::Lum);
        const ZXing::Result r = ZXing::ReadBarcode(view, hints);
        if (!r.isValid()) continue;
        FoundSymbol f;
        f.type = ZEQBARCODE_TYPE_MAXICODE;
        f.text = r.text();
        f.raw.assign(r.bytes().begin(), r.bytes().end());
        f.hasBox = true;
        f.box = {dark.x + offX, dark.y + offY, dark.width, dark.height};
        const bool dup = std::any_of(out.begin(), out.end(), [&](const FoundSymbol& o) {
            return o.type == f.type && o.text == f.text && BoxesOverlap(o.box, f.box);
        });
        if (dup) return;
        --budget;
        out.push_back(f);
        if (onFound) onFound(f, ctx);
        return;
    }
}

/* ---- worker plumbing ---- */

bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Record: type (int32, -2 ends the stream), box (4 x int64), text length + bytes, raw length + bytes.
void SendSymbol(const FoundSymbol& f, void* ctx) {
    int fd = *static_cast<int*>(ctx);
    int32_t type = f.type;
    int64_t box[4] = {f.box.x, f.box.y, f.box.width, f.box.height};
    uint32_t tl = uint32_t(f.text.size()), rl = uint32_t(f.raw.size());
    // One write a record: each write wakes the caller.
    std::string rec;
    rec.append(reinterpret_cast<const char*>(&type), sizeof type);
    rec.append(reinterpret_cast<const char*>(box), sizeof box);
    rec.append(reinterpret_cast<const char*>(&tl), sizeof tl);
    rec.append(f.text.data(), tl);
    rec.append(reinterpret_cast<const char*>(&rl), sizeof rl);
    rec.append(reinterpret_cast<const char*>(f.raw.data()), rl);
    WriteAll(fd, rec.data(), rec.size());
}

class RecordParser {
public:
    void Feed(const char* p, size_t n) { m_buf.insert(m_buf.end(), p, p + n); }
    /* Takes whole records off the buffer; true once the end record was seen. */
    bool Drain(std::vector<FoundSymbol>& out) {
        for (;;) {
            size_t need = sizeof(int32_t);
            if (m_buf.size() - m_pos < need) return m_ended;
            int32_t type;
            std::memcpy(&type, &m_buf[m_pos], sizeof type);
            if (type == -2) {
                m_ended = true;
                m_pos += sizeof type;
                return true;
            }
            size_t at = m_pos + sizeof type;
            if (m_buf.size() - at < 4 * sizeof(int64_t) + sizeof(uint32_t)) return m_ended;
            int64_t box[4];
            std::memcpy(box, &m_buf[at], sizeof box);
            at += sizeof box;
            uint32_t tl;
            std::memcpy(&tl, &m_buf[at], sizeof tl);
            at += sizeof tl;
            if (m_buf.size() - at < size_t(tl) + sizeof(uint32_t)) return m_ended;
            FoundSymbol f;
            f.type = type;
            f.text.assign(&m_buf[at], tl);
            at += tl;
            uint32_t rl;
            std::memcpy(&rl, &m_buf[at], sizeof rl);
            at += sizeof rl;
            if (m_buf.size() - at < rl) return m_ended;
            f.raw.assign(m_buf.begin() + long(at), m_buf.begin() + long(at + rl));
            at += rl;
            f.hasBox = true;
            f.box = {box[0], box[1], box[2], box[3]};
            out.push_back(std::move(f));
            m_pos = at;
        }
    }

private:
    std::vector<char> m_buf;
    size_t m_pos = 0;
    bool m_ended = false;
};

/* Test hooks. SYMBREAD_ZXING_FAULT=abort:<type> or hang:<type> makes a
 * decoding request whose symbologies include <type> abort the worker (with a
 * message on standard error, as the installed zxing-cpp's assertion gives)
 * or hang it. SYMBREAD_ZXING_TRACE=<file> makes the worker append the list of
 * symbologies of every request to that file. Both are read by the caller at
 * each request and sent with it. */
void TraceRequest(const std::string& trace, const std::vector<std::vector<int>>& groups) {
    if (trace.empty()) return;
    std::string line;
    for (const auto& g : groups)
        for (int t : g) {
            if (!line.empty()) line += ',';
            line += std::to_string(t);
        }
    line += '\n';
    int fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        WriteAll(fd, line.data(), line.size());
        ::close(fd);
    }
}

void InjectedFault(const std::string& f, const std::vector<int>& types) {
    const size_t colon = f.find(':');
    if (colon == std::string::npos) return;
    int type = std::atoi(f.c_str() + colon + 1);
    if (!Wanted(types, type)) return;
    if (f.compare(0, 5, "abort") == 0) {
        static const char msg[] = "injected fault: assertion failed in the decoder\n";
        WriteAll(2, msg, sizeof msg - 1);
        std::abort();
    }
    if (f.compare(0, 4, "hang") == 0)
        for (;;) ::pause();
}

#ifdef QVX_TEST_HOOKS
std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
#endif

/* Symbology groups of the retry after a failed request: each is tried in one
 * call of its own, so that a worker that dies can be blamed on one group. */
const std::vector<std::vector<int>>& RetryGroups() {
    static const std::vector<std::vector<int>> groups = {
        {ZEQBARCODE_TYPE_AZTEC, ZEQBARCODE_TYPE_DATA_MATRIX, ZEQBARCODE_TYPE_MAXICODE, ZEQBARCODE_TYPE_PDF_417,
         ZEQBARCODE_TYPE_QR_CODE, ZEQBARCODE_TYPE_MICRO_QR},
        {ZEQBARCODE_TYPE_EAN_8, ZEQBARCODE_TYPE_EAN_13, ZEQBARCODE_TYPE_UPC_A, ZEQBARCODE_TYPE_UPC_E,
         ZEQBARCODE_TYPE_UPC_EAN_EXTENSION},
        {ZEQBARCODE_TYPE_CODE_128},
        {ZEQBARCODE_TYPE_ITF},
        {ZEQBARCODE_TYPE_RSS_14, ZEQBARCODE_TYPE_RSS_EXPANDED},
        {ZEQBARCODE_TYPE_CODABAR, ZEQBARCODE_TYPE_CODE_39, ZEQBARCODE_TYPE_CODE_93},
    };
    return groups;
}

// Marker record of a grouped request: the next symbols belong to group box.x.
constexpr int32_t kGroupMarker = -3;

/* ---- the decoding worker ----
 *
 * Long-lived forked processes (per engine library) do the zxing-cpp work, one
 * request at a time each; an idle one serves whichever thread asks next, so a
 * page handled on a thread of its own does not fork the caller again. A
 * request is a header of 64-bit values (magic, width, height, charset,
 * thorough, maximum symbols, group count, seconds the caller waits at most,
 * then each group's size and codes, then the lengths of the fault and trace
 * texts) and the two texts, sent in one piece; the pixels lie in a memory file
 * shared with the worker from its start, rows packed. The answer is the record stream of
 * SendSymbol, with a marker before each group when there are several, closed
 * by the end record. A worker that dies or overruns its time is killed and
 * reaped; the next request starts a new one. A worker whose caller is gone
 * ends at the end of its socket, or by its alarm when a decode hangs. */
constexpr int64_t kRequestMagic = 0x7a78776b72657131; // "zxwkreq1"
constexpr int kWorkerFd = 3;
constexpr int kPixelsFd = 4;

/* The worker's view of the shared pixels, mapped again only when the caller grew the file. */
struct SharedPixels {
    const unsigned char* data = nullptr;
    size_t size = 0;
    bool Cover(int fd, size_t need) {
        if (need <= size) return true;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || size_t(st.st_size) < need) return false;
        if (data) ::munmap(const_cast<unsigned char*>(data), size);
        data = nullptr;
        size = 0;
        void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) return false;
        data = static_cast<const unsigned char*>(m);
        size = size_t(st.st_size);
        return true;
    }
};

/* The worker's end of the socket, read in large pieces: a request arrives in
 * one send, and one read takes it whole. */
class RequestReader {
public:
    explicit RequestReader(int fd) : m_fd(fd) {}
    bool ReadAll(void* data, size_t n) {
        char* p = static_cast<char*>(data);
        while (n) {
            if (m_pos == m_end) {
                ssize_t r = ::read(m_fd, m_buf, sizeof m_buf);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;
                m_pos = 0;
                m_end = size_t(r);
            }
            const size_t k = std::min(n, m_end - m_pos);
            std::memcpy(p, m_buf + m_pos, k);
            m_pos += k;
            p += k;
            n -= k;
        }
        return true;
    }
    bool ReadValues(std::vector<int64_t>& v, size_t n) {
        v.resize(n);
        return ReadAll(v.data(), n * sizeof(int64_t));
    }

private:
    int m_fd;
    char m_buf[16384];
    size_t m_pos = 0, m_end = 0;
};

void DecodeWork(GrayImage& work, const std::vector<int>& types, int charset, const ZxingSettings& s,
                std::vector<FoundSymbol>& out, void (*onFound)(const FoundSymbol&, void*), void* ctx);

/* The worker's loop: one request after the other until the caller closes its end. */
[[noreturn]] void Serve(int fd, int pixelsFd) {
    // Kept between requests: a page's buffer is not allocated and cleared again for each.
    GrayImage work;
    SharedPixels shared;
    RequestReader in(fd);
    for (;;) {
        std::vector<int64_t> head;
        if (!in.ReadValues(head, 8) || head[0] != kRequestMagic) ::_exit(0);
        const int64_t width = head[1], height = head[2], groupCount = head[6], waits = head[7];
        if (width <= 0 || height <= 0 || width * height > (int64_t(1) << 31) || groupCount < 0 || groupCount > 64 ||
            waits < 1 || waits > 86400)
            ::_exit(4);
        // Past the caller's wait nobody reads the answer: a decode that hangs ends the worker.
        ::alarm(unsigned(waits) + 2);
        ZxingSettings s;
        s.thorough = head[4] != 0;
        s.maxSymbols = int(head[5]);
        std::vector<std::vector<int>> groups(static_cast<size_t>(groupCount));
        for (auto& g : groups) {
            std::vector<int64_t> n;
            if (!in.ReadValues(n, 1) || n[0] < 0 || n[0] > 64) ::_exit(4);
            std::vector<int64_t> codes;
            if (!in.ReadValues(codes, size_t(n[0]))) ::_exit(4);
            g.assign(codes.begin(), codes.end());
        }
        std::vector<int64_t> lens;
        if (!in.ReadValues(lens, 2) || lens[0] < 0 || lens[1] < 0 || lens[0] > 4096 || lens[1] > 4096) ::_exit(4);
        std::string fault(size_t(lens[0]), '\0'), trace(size_t(lens[1]), '\0');
        const size_t bytes = size_t(width) * size_t(height);
        if (!in.ReadAll(fault.data(), fault.size()) || !in.ReadAll(trace.data(), trace.size())) ::_exit(0);
        if (!shared.Cover(pixelsFd, bytes)) ::_exit(4);
        TraceRequest(trace, groups);
        try {
            for (size_t g = 0; g < groups.size(); ++g) {
                if (groups.size() > 1) {
                    FoundSymbol marker;
                    marker.type = kGroupMarker;
                    marker.box.x = int64_t(g);
                    SendSymbol(marker, &fd);
                }
                InjectedFault(fault, groups[g]);
                // Each group reads the page as sent: the masks of the one before are undone.
                work.width = int(width);
                work.height = int(height);
                work.pixels.assign(shared.data, shared.data + bytes);
                std::vector<FoundSymbol> found;
                DecodeWork(work, groups[g], int(head[3]), s, found, SendSymbol, &fd);
            }
        } catch (...) {
            ::_exit(3);
        }
        int32_t end = -2;
        if (!WriteAll(fd, &end, sizeof end)) ::_exit(0);
        ::alarm(0);
    }
}

/* The helper program beside this library, as built and as installed; empty when it is not there. */
const std::string& WorkerProgram() {
    static const std::string path = [] {
        Dl_info info{};
        if (!::dladdr(reinterpret_cast<void*>(&WorkerProgram), &info) || !info.dli_fname) return std::string();
        std::string dir = info.dli_fname;
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
        const std::string program = dir + "/zxingworker";
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    }();
    return path;
}

class DecodeWorker {
public:
    DecodeWorker() = default;
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;
    ~DecodeWorker() { Stop(); }

    /* Runs one request; false when the worker did not answer it whole by the
     * deadline (the worker is then gone). `lastGroup` gets the index of the
     * group the worker last began. */
    bool Run(const GrayImage& image, const std::vector<std::vector<int>>& groups, int charset, const ZxingSettings& s,
             std::vector<FoundSymbol>& out, std::chrono::steady_clock::time_point deadline, int* lastGroup) {
        if (m_owner != ::getpid()) Forget(); // copied into a forked process: that worker is not ours
        if (m_pid > 0 && !Alive()) Stop();   // it died between requests
        if (m_pid <= 0 && !Start()) return false;
#ifdef QVX_TEST_HOOKS
        const std::string fault = EnvText("SYMBREAD_ZXING_FAULT"), trace = EnvText("SYMBREAD_ZXING_TRACE");
#else
        const std::string fault, trace;
#endif
        const auto wait = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        std::vector<int64_t> head = {kRequestMagic, image.width, image.height, charset, s.thorough ? 1 : 0,
                                     s.maxSymbols, int64_t(groups.size()),
                                     std::clamp<int64_t>(int64_t(wait.count()) + 1, 1, 86400)};
        for (const auto& g : groups) {
            head.push_back(int64_t(g.size()));
            head.insert(head.end(), g.begin(), g.end());
        }
        head.push_back(int64_t(fault.size()));
        head.push_back(int64_t(trace.size()));
        std::string request(reinterpret_cast<const char*>(head.data()), head.size() * sizeof(int64_t));
        request += fault;
        request += trace;
        const bool sent = Share(image) && Send(request.data(), request.size(), deadline);
        RecordParser parser;
        bool ended = false;
        if (sent) ended = Receive(parser, out, deadline);
        // Take the markers out, remembering the last.
        std::vector<FoundSymbol> symbols;
        for (auto& f : out) {
            if (f.type == kGroupMarker) {
                if (lastGroup) *lastGroup = int(f.box.x);
            } else {
                symbols.push_back(std::move(f));
            }
        }
        out.swap(symbols);
        if (!ended) Stop();
        return ended;
    }

private:
    /* The pixels into the shared file, grown (and mapped again) when the image is larger than any before. */
    bool Share(const GrayImage& image) {
        const size_t need = image.pixels.size();
        if (need > m_mapSize) {
            const size_t page = size_t(::sysconf(_SC_PAGESIZE));
            const size_t size = (std::max(need, size_t(1) << 20) + page - 1) / page * page;
            if (::ftruncate(m_shm, off_t(size)) != 0) return false;
            Unmap();
            void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_shm, 0);
            if (m == MAP_FAILED) return false;
            m_map = static_cast<unsigned char*>(m);
            m_mapSize = size;
        }
        if (need) std::memcpy(m_map, image.pixels.data(), need);
        return true;
    }

    void Unmap() {
        if (m_map) ::munmap(m_map, m_mapSize);
        m_map = nullptr;
        m_mapSize = 0;
    }

    bool Start() {
        const int shm = ::memfd_create("zxing-pixels", MFD_CLOEXEC);
        if (shm < 0) return false;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            ::close(shm);
            return false;
        }
        const pid_t parent = ::getpid();
        const pid_t spawned = Spawn(sv[1], shm);
        if (spawned > 0) {
            ::close(sv[1]);
            return Started(shm, sv[0], spawned, parent);
        }
        // No helper program beside the library: a fork of the caller serves.
        // No signal handler of the caller may run in the worker: signals stay
        // blocked across the fork until the worker has reset them.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        const pid_t pid = ::fork();
        if (pid == 0) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
            signal(SIGPIPE, SIG_IGN);
            // Both ends above the fixed numbers first, so that neither dup2 closes the other.
            const int sock = ::fcntl(sv[1], F_DUPFD, kPixelsFd + 1), pixels = ::fcntl(shm, F_DUPFD, kPixelsFd + 1);
            if (sock < 0 || pixels < 0 || ::dup2(sock, kWorkerFd) != kWorkerFd || ::dup2(pixels, kPixelsFd) != kPixelsFd)
                ::_exit(5);
            // What zxing-cpp prints before it aborts is no message for the
            // caller, and no pipe or file of the caller stays open here.
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                for (int fd = 0; fd < 3; ++fd)
                    if (null != fd) ::dup2(null, fd);
            }
            ::close_range(kPixelsFd + 1, ~0U, 0);
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            Serve(kWorkerFd, kPixelsFd);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::close(sv[1]);
        if (pid < 0) {
            ::close(sv[0]);
            ::close(shm);
            return false;
        }
        return Started(shm, sv[0], pid, parent);
    }

    bool Started(int shm, int fd, pid_t pid, pid_t parent) {
        m_shm = shm;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_fd = fd;
        m_pid = pid;
        m_owner = parent;
        return true;
    }

    /* The helper program started with the socket and the pixel file on the
     * fixed numbers, nothing else of the caller open, signals as new. Unlike a
     * fork it shares no memory with the caller, whose later writes would each
     * copy a page and stall its other threads. -1 when there is no helper. */
    static pid_t Spawn(int sock, int shm) {
        const std::string& program = WorkerProgram();
        if (program.empty()) return -1;
        // Both ends above the fixed numbers first, so that neither dup2 closes the other.
        const int s = ::fcntl(sock, F_DUPFD_CLOEXEC, kPixelsFd + 1), p = ::fcntl(shm, F_DUPFD_CLOEXEC, kPixelsFd + 1);
        pid_t pid = -1;
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        if (s >= 0 && p >= 0 && posix_spawn_file_actions_init(&fa) == 0) {
            if (posix_spawnattr_init(&attr) == 0) {
                sigset_t none, all;
                sigemptyset(&none);
                sigfillset(&all);
                char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
                if (posix_spawn_file_actions_adddup2(&fa, s, kWorkerFd) == 0 &&
                    posix_spawn_file_actions_adddup2(&fa, p, kPixelsFd) == 0 &&
                    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDWR, 0) == 0 &&
                    posix_spawn_file_actions_adddup2(&fa, 0, 1) == 0 && posix_spawn_file_actions_adddup2(&fa, 0, 2) == 0 &&
                    posix_spawn_file_actions_addclosefrom_np(&fa, kPixelsFd + 1) == 0 &&
                    posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
                    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
                    posix_spawn(&pid, program.c_str(), &fa, &attr, argv, environ) != 0)
                    pid = -1;
                posix_spawnattr_destroy(&attr);
            }
            posix_spawn_file_actions_destroy(&fa);
        }
        if (s >= 0) ::close(s);
        if (p >= 0) ::close(p);
        return pid;
    }

    void Stop() {
        if (m_owner != ::getpid()) {
            Forget();
            return;
        }
        if (m_fd >= 0) ::close(m_fd);
        CloseShared();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_fd = -1;
        m_pid = -1;
    }

    /* A worker state copied by a fork of the caller: close the copy of the
     * socket, leave the process alone. */
    void Forget() {
        if (m_fd >= 0) ::close(m_fd);
        CloseShared(); // the mapping is shared with our parent's worker: never written here
        m_fd = -1;
        m_pid = -1;
        m_owner = ::getpid();
    }

    static int MsLeft(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Short waits, so that a worker that died unnoticed by the socket is seen.
        return int(std::max<long long>(0, std::min<long long>(left, 200)));
    }

    bool Alive() {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno == ECHILD)) m_pid = -1; // reaped here or by the system
        return r == 0;
    }

    bool Send(const void* data, size_t n, std::chrono::steady_clock::time_point deadline) {
        const char* p = static_cast<const char*>(data);
        while (n) {
            ssize_t w = ::send(m_fd, p, n, MSG_NOSIGNAL);
            if (w > 0) {
                p += w;
                n -= size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (std::chrono::steady_clock::now() >= deadline || !Alive()) return false;
                pollfd pf{m_fd, POLLOUT, 0};
                ::poll(&pf, 1, MsLeft(deadline));
                continue;
            }
            return false;
        }
        return true;
    }

    bool Receive(RecordParser& parser, std::vector<FoundSymbol>& out, std::chrono::steady_clock::time_point deadline) {
        char buf[65536];
        for (;;) {
            // Waits first: the answer is never there as soon as the request is sent.
            pollfd pf{m_fd, POLLIN, 0};
            if (::poll(&pf, 1, MsLeft(deadline)) == 0) {
                if (std::chrono::steady_clock::now() >= deadline || !Alive()) return parser.Drain(out);
                continue;
            }
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                parser.Feed(buf, size_t(n));
                if (parser.Drain(out)) return true;
                continue;
            }
            if (n == 0) return parser.Drain(out);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (std::chrono::steady_clock::now() >= deadline || !Alive()) return parser.Drain(out);
        }
    }

    void CloseShared() {
        Unmap();
        if (m_shm >= 0) ::close(m_shm);
        m_shm = -1;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    pid_t m_owner = -1;
    int m_shm = -1;
    unsigned char* m_map = nullptr;
    size_t m_mapSize = 0;
};

/* Workers waiting for a request, taken by any thread: as many run as
 * requests are made at once, at most the hardware threads wait. */
class WorkerPool {
public:
    std::unique_ptr<DecodeWorker> Take() {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_idle.empty()) return std::make_unique<DecodeWorker>();
        std::unique_ptr<DecodeWorker> w = std::move(m_idle.back());
        m_idle.pop_back();
        return w;
    }
    // A worker beyond the idle ones is stopped on the way out, outside the lock.
    void Give(std::unique_ptr<DecodeWorker> w) {
        static const size_t kIdle = std::max(1u, std::thread::hardware_concurrency());
        std::lock_guard<std::mutex> g(m_lock);
        if (m_idle.size() < kIdle) m_idle.push_back(std::move(w));
    }

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<DecodeWorker>> m_idle;
};

/* Runs the decode in an idle worker, one call per list of `groups` (a marker
 * record before each when there are several); false when the worker did not
 * finish cleanly. */
bool RunChild(const GrayImage& image, const std::vector<std::vector<int>>& groups, int charset,
              const ZxingSettings& s, std::vector<FoundSymbol>& out, std::chrono::steady_clock::time_point deadline,
              int* lastGroup = nullptr) {
    // A static pool rather than thread-local workers: the block of a dlopened
    // library outlives its dlclose.
    static WorkerPool pool;
    std::unique_ptr<DecodeWorker> worker = pool.Take();
    const bool ok = worker->Run(image, groups, charset, s, out, deadline, lastGroup);
    pool.Give(std::move(worker));
    return ok;
}

/* The decode on an image of its own, which it masks as it goes. */
void DecodeWork(GrayImage& work, const std::vector<int>& types, int charset, const ZxingSettings& s,
                std::vector<FoundSymbol>& out, void (*onFound)(const FoundSymbol&, void*), void* ctx) {
    ZXing::BarcodeFormats formats;
    for (const auto& m : kFormats)
        if (Wanted(types, m.code)) formats |= m.format;
    // Micro QR is looked for wherever QR is.
    if (Wanted(types, ZEQBARCODE_TYPE_QR_CODE)) formats |= ZXing::BarcodeFormat::MicroQRCode;
    const bool wantAddOn = Wanted(types, ZEQBARCODE_TYPE_UPC_EAN_EXTENSION);
    if (wantAddOn)
        formats |= ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::UPCA |
                   ZXing::BarcodeFormat::UPCE;
    if (formats.empty()) return;

    ZXing::DecodeHints base;
    base.setTryHarder(true).setTryRotate(true).setReturnCodabarStartEnd(true);
    if (wantAddOn) base.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
    if (const char* cs = CharsetName(charset)) base.setCharacterSet(cs);

    std::vector<Pass> passes = {{ZXing::Binarizer::LocalAverage, false}};
    if (s.thorough) {
        passes.push_back({ZXing::Binarizer::GlobalHistogram, false});
        passes.push_back({ZXing::Binarizer::LocalAverage, true});
    }
    int budget = s.maxSymbols;
    if (wantAddOn) {
        // A read that may attach the add-on also returns the main symbol
        // without it from a scan line that missed it: look for symbols with
        // add-ons first.
        ZXing::DecodeHints hints = base;
        hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Require);
        ReadLoop(work,
                 ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::UPCA |
                     ZXing::BarcodeFormat::UPCE,
                 hints, 0, 0, out, budget, onFound, ctx, true, charset);
    }
    for (const Pass& pass : passes) {
        ZXing::DecodeHints hints = base;
        hints.setBinarizer(pass.binarizer);
        if (pass.invert) {
            GrayImage inv = Inverted(work);
            std::vector<ZEQBarcodeROI> masks;
            ReadLoop(inv, formats, hints, 0, 0, out, budget, onFound, ctx, wantAddOn, charset, &masks);
            for (const auto& m : masks) MaskBox(work, m, 0);
        } else {
            ReadLoop(work, formats, hints, 0, 0, out, budget, onFound, ctx, wantAddOn, charset);
        }
    }
    const ZXing::BarcodeFormats blobFormats = formats & (ZXing::BarcodeFormat::Aztec | ZXing::BarcodeFormat::DataMatrix |
                                                         ZXing::BarcodeFormat::MaxiCode);
    if (!blobFormats.empty() && budget > 0) {
        // This zxing-cpp build finds DataMatrix and Aztec reliably only in a
        // tight crop, and MaxiCode only as a pure symbol: look again at every
        // dark blob that is left on the page, one crop each. Both engines
        // need it; without it a page yields none of the three.
        for (const ZEQBarcodeROI& b : DarkBlobs(work)) {
            if (budget <= 0) break;
            GrayImage crop;
            crop.width = int(b.width);
            crop.height = int(b.height);
            crop.pixels.resize(size_t(b.width) * size_t(b.height));
            for (int y = 0; y < crop.height; ++y)
                std::memcpy(crop.row(y), work.row(int(b.y) + y) + b.x, size_t(b.width));
            ZXing::DecodeHints hints = base;
            size_t before = out.size();
            ReadLoop(crop, blobFormats, hints, int(b.x), int(b.y), out, budget, onFound, ctx, false, charset);
            if (out.size() == before && blobFormats.testFlag(ZXing::BarcodeFormat::MaxiCode))
                ReadPureMaxiCode(crop, base, int(b.x), int(b.y), out, budget, onFound, ctx);
        }
    }
    // With the symbols found so far blanked out, the image itself may hold a
    // MaxiCode alone (a region cut out of a page, or a page with it left).
    if (formats.testFlag(ZXing::BarcodeFormat::MaxiCode) &&
        std::none_of(out.begin(), out.end(), [](const FoundSymbol& f) { return f.type == ZEQBARCODE_TYPE_MAXICODE; }))
        ReadPureMaxiCode(work, base, 0, 0, out, budget, onFound, ctx);
}

} // namespace

void ZxingDecodeInProcess(const GrayImage& image, const std::vector<int>& types, int charset, const ZxingSettings& s,
                          std::vector<FoundSymbol>& out, void (*onFound)(const FoundSymbol&, void*), void* ctx) {
    GrayImage work = image;
    DecodeWork(work, types, charset, s, out, onFound, ctx);
}

void ServeRequests() { Serve(kWorkerFd, kPixelsFd); }

namespace {

void MergeNew(std::vector<FoundSymbol>& out, std::vector<FoundSymbol>& more) {
    for (auto& f : more) {
        bool dup = std::any_of(out.begin(), out.end(), [&](const FoundSymbol& s) {
            return s.type == f.type && s.text == f.text && BoxesOverlap(s.box, f.box);
        });
        if (!dup) out.push_back(std::move(f));
    }
}

} // namespace

bool ZxingBackend::Repeatable() const {
#ifdef QVX_TEST_HOOKS
    // A request with an injected fault or a trace is made, not answered from the last one.
    if (!EnvText("SYMBREAD_ZXING_FAULT").empty() || !EnvText("SYMBREAD_ZXING_TRACE").empty()) return false;
#endif
    return true;
}

bool ZxingBackend::Decode(const GrayImage& image, const std::vector<int>& types, int charset,
                          std::vector<FoundSymbol>& out) {
    std::vector<int> known;
    for (int t : types)
        if ((t >= 0 && t <= ZEQBARCODE_TYPE_MICRO_QR) && !Wanted(known, t)) known.push_back(t);
    if (known.empty()) return true;
    // SYMBREAD_ZXING_TIMEOUT_MS bounds one decoding request; the whole call,
    // retries included, is bounded by four times that.
    int timeoutMs = m_settings.timeoutMs;
    if (const char* t = std::getenv("SYMBREAD_ZXING_TIMEOUT_MS"))
        if (std::atoi(t) > 0) timeoutMs = std::atoi(t);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(4 * int64_t(timeoutMs));
    std::vector<FoundSymbol> got;
    if (RunChild(image, {known}, charset, m_settings, got, start + std::chrono::milliseconds(timeoutMs))) {
        out = std::move(got);
        return true;
    }
    // The worker died or hung: keep what it sent, then go through the
    // symbology groups in one request on the image with the found symbols
    // blanked out. A group that takes a worker down is tried once more on its
    // own; the groups after it go on in one further request, and so on.
    GrayImage rest = image;
    for (const auto& f : got) MaskBox(rest, MaskOf(f.box, false, 4), 0);
    out = got;
    std::vector<std::vector<int>> pending;
    for (const auto& group : RetryGroups()) {
        std::vector<int> part;
        for (int t : group)
            if (Wanted(known, t)) part.push_back(t);
        if (!part.empty()) pending.push_back(part);
    }
    bool clean = true;
    auto requestDeadline = [&] {
        return std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
    };
    while (!pending.empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::vector<FoundSymbol> more;
        int failed = 0;
        const bool ok = RunChild(rest, pending, charset, m_settings, more, requestDeadline(), &failed);
        MergeNew(out, more);
        if (ok) break;
        if (failed < 0 || size_t(failed) >= pending.size()) failed = 0;
        const std::vector<int> culprit = pending[size_t(failed)];
        pending.erase(pending.begin(), pending.begin() + failed + 1);
        std::vector<FoundSymbol> again;
        if (std::chrono::steady_clock::now() >= deadline ||
            !RunChild(rest, {culprit}, charset, m_settings, again, requestDeadline()))
            clean = false;
        MergeNew(out, again);
    }
    return clean;
}

} // namespace qvx_decoders
