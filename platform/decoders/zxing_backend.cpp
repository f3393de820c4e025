/* zxing-cpp backend (ZXing and RaviziZxing engines).
 *
 *   ZxingDecodeInProcess  one-symbol reads with masking, over the configured passes
 *   RunChild              the same in a forked child, results streamed through a pipe
 *   ZxingBackend::Decode  child for all symbologies; after a crash one child per symbology
 */
#define ZX_USE_UTF8 1
#include "zxing_backend.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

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

struct Pass {
    ZXing::Binarizer binarizer;
    bool invert;
};

/* One-symbol reads over one image until nothing new is found. */
void ReadLoop(GrayImage& work, ZXing::BarcodeFormats formats, const ZXing::DecodeHints& base, int offX, int offY,
              std::vector<FoundSymbol>& out, int& budget, void (*onFound)(const FoundSymbol&, void*), void* ctx,
              bool wantAddOn) {
    int misses = 0;
    while (budget > 0 && misses < 4) {
        ZXing::DecodeHints hints = base;
        hints.setFormats(formats).setMaxNumberOfSymbols(1);
        ZXing::ImageView view(work.pixels.data(), work.width, work.height, ZXing::ImageFormat::Lum);
        ZXing::Result r = ZXing::ReadBarcode(view, hints);
        if (!r.isValid()) break;
        --budget;
        FoundSymbol f;
        f.type = CodeOf(r.format());
        f.text = r.text();
        f.raw.assign(r.bytes().begin(), r.bytes().end());
        f.hasBox = true;
        ZEQBarcodeROI local = BoxOf(r.position());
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
        MaskBox(work, MaskOf(local, IsLinear(r.format()), dup ? 4 + 8 * misses : 4), 0);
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

/* ---- child process plumbing ---- */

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
    WriteAll(fd, &type, sizeof type);
    WriteAll(fd, box, sizeof box);
    WriteAll(fd, &tl, sizeof tl);
    WriteAll(fd, f.text.data(), tl);
    WriteAll(fd, &rl, sizeof rl);
    WriteAll(fd, f.raw.data(), rl);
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

/* Runs the decode in a child; false when the child did not finish cleanly. */
bool RunChild(const GrayImage& image, const std::vector<int>& types, int charset, const ZxingSettings& s,
              std::vector<FoundSymbol>& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        int fd = fds[1];
        std::vector<FoundSymbol> found;
        try {
            ZxingDecodeInProcess(image, types, charset, s, found, SendSymbol, &fd);
        } catch (...) {
            ::_exit(3);
        }
        int32_t end = -2;
        WriteAll(fd, &end, sizeof end);
        ::_exit(0);
    }
    ::close(fds[1]);
    RecordParser parser;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeoutMs);
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int pr = ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) break;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        parser.Feed(buf, size_t(n));
        if (parser.Drain(out)) {
            ended = true;
            break;
        }
    }
    ended = parser.Drain(out) || ended;
    ::close(fds[0]);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended;
}

} // namespace

void ZxingDecodeInProcess(const GrayImage& image, const std::vector<int>& types, int charset, const ZxingSettings& s,
                          std::vector<FoundSymbol>& out, void (*onFound)(const FoundSymbol&, void*), void* ctx) {
    ZXing::BarcodeFormats formats;
    for (const auto& m : kFormats)
        if (Wanted(types, m.code)) formats |= m.format;
    const bool wantAddOn = Wanted(types, ZEQBARCODE_TYPE_UPC_EAN_EXTENSION);
    if (wantAddOn)
        formats |= ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::UPCA |
                   ZXing::BarcodeFormat::UPCE;
    if (formats.empty()) return;

    ZXing::DecodeHints base;
    base.setTryHarder(true).setTryRotate(true);
    if (wantAddOn) base.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
    if (const char* cs = CharsetName(charset)) base.setCharacterSet(cs);

    std::vector<Pass> passes = {{ZXing::Binarizer::LocalAverage, false}};
    if (s.thorough) {
        passes.push_back({ZXing::Binarizer::GlobalHistogram, false});
        passes.push_back({ZXing::Binarizer::LocalAverage, true});
    }
    int budget = s.maxSymbols;
    GrayImage work = image;
    for (const Pass& pass : passes) {
        ZXing::DecodeHints hints = base;
        hints.setBinarizer(pass.binarizer);
        if (pass.invert) {
            // Masked areas turn black here; they hold nothing to find anyway.
            GrayImage inv = Inverted(work);
            ReadLoop(inv, formats, hints, 0, 0, out, budget, onFound, ctx, wantAddOn);
            for (size_t i = 0; i < inv.pixels.size(); ++i)
                if (inv.pixels[i] == 255 && work.pixels[i] != 0) work.pixels[i] = 255;
        } else {
            ReadLoop(work, formats, hints, 0, 0, out, budget, onFound, ctx, wantAddOn);
        }
    }
    if (s.thorough && formats.testFlag(ZXing::BarcodeFormat::DataMatrix) && (work.width > 600 || work.height > 600)) {
        // This zxing-cpp build finds DataMatrix only near the image centre: look again in overlapping tiles.
        const int tile = 600, step = 400;
        for (int ty = 0; ty < work.height && budget > 0; ty += step) {
            for (int tx = 0; tx < work.width && budget > 0; tx += step) {
                GrayImage t;
                t.width = std::min(tile, work.width - tx);
                t.height = std::min(tile, work.height - ty);
                if (t.width < 40 || t.height < 40) continue;
                t.pixels.resize(size_t(t.width) * size_t(t.height));
                for (int y = 0; y < t.height; ++y)
                    std::memcpy(t.row(y), work.row(ty + y) + tx, size_t(t.width));
                ZXing::DecodeHints hints = base;
                ReadLoop(t, ZXing::BarcodeFormat::DataMatrix, hints, tx, ty, out, budget, onFound, ctx, false);
            }
        }
    }
}

bool ZxingBackend::Decode(const GrayImage& image, const std::vector<int>& types, int charset,
                          std::vector<FoundSymbol>& out) {
    std::vector<int> known;
    for (int t : types)
        if ((t >= 0 && t < ZEQBARCODE_TYPE_COUNT) && !Wanted(known, t)) known.push_back(t);
    if (known.empty()) return true;
    std::vector<FoundSymbol> got;
    if (RunChild(image, known, charset, m_settings, got)) {
        out = std::move(got);
        return true;
    }
    // The child died or hung: keep what it sent, then try each symbology in a
    // child of its own on the image with the found symbols blanked out.
    bool clean = true;
    GrayImage rest = image;
    for (const auto& f : got) MaskBox(rest, MaskOf(f.box, false, 4), 0);
    out = got;
    for (int t : known) {
        std::vector<FoundSymbol> one;
        if (!RunChild(rest, {t}, charset, m_settings, one)) clean = false;
        for (auto& f : one) {
            bool dup = std::any_of(out.begin(), out.end(), [&](const FoundSymbol& s) {
                return s.type == f.type && s.text == f.text && BoxesOverlap(s.box, f.box);
            });
            if (!dup) out.push_back(std::move(f));
        }
    }
    return clean;
}

} // namespace qvx_decoders
