/* Engine frame: job storage, per-region decoding, results.
 *
 *   CEngineResult::GetBoundingBox
 *   CEngineReader  setters, Decode (regions clipped to the image, results merged)
 *   CEngineBarcode tables and factories
 *   MaskBox, BoxesOverlap, Inverted, GrowLinearBox  helpers for backends
 *   QrTextOfBytes  one charset rule for QR bytes of every engine
 */
#include "engine_common.h"

#include <algorithm>
#include <iconv.h>

#include <climits>
#include <cstring>
#include <new>

namespace qvx_decoders {

int CEngineResult::GetBoundingBox(ZEQBarcodeROI* box) {
    if (!box) return ZEQBARCODE_E_INVALID;
    // A symbol reported without a place leaves the caller's box untouched.
    if (!m_sym.hasBox) return ZEQBARCODE_E_FAIL;
    *box = m_sym.box;
    return 0;
}

// Clear refuses to run while m_decoding is up, so the flag is dropped first. A Decode still
// running holds m_mutex, and Clear waits there for it to end.
int CEngineReader::Reset() {
    m_finished.store(false);
    m_decoding.store(false);
    return Clear();
}

int CEngineReader::Clear() {
    if (m_decoding) return ZEQBARCODE_S_DECODING;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image.pixels.clear(); // the storage stays for the next image
    m_image.width = m_image.height = 0;
    m_last = LastDecode{};
    m_imageUnchanged = false;
    m_rois.clear();
    m_types.clear();
    m_charset = -1;
    m_results.clear();
    m_finished = false;
    return 0;
}

int CEngineReader::AssignImage(const unsigned char* pixels, int width, int height, bool rgb24, bool rowsPadded) {
    if (m_decoding) return ZEQBARCODE_S_DECODING;
    if (!pixels || width <= 0 || height <= 0) return ZEQBARCODE_E_INVALID;
    // Sizes are taken in 64 bits so that width * 3 cannot overflow an int.
    const int64_t rowBytes = int64_t(width) * (rgb24 ? 3 : 1);
    // Padded rows end on a multiple of four bytes: 5 RGB pixels take 15 bytes and step 16, 5 grey
    // pixels step 8.
    const int64_t step = rowsPadded ? (rowBytes + 3) / 4 * 4 : rowBytes;
    if (step * height > INT32_MAX) return ZEQBARCODE_E_INVALID;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = false;
    // Rows are compared as they are stored: an image equal to the one before
    // may be answered from the last decode.
    const size_t size = size_t(width) * size_t(height);
    // A first guess from the dimensions alone. A plain image is settled by the memcmp below, any
    // other row by row in the loop, where dst still holds the previous image.
    bool same = m_image.width == width && m_image.height == height && m_image.pixels.size() == size;
    const bool plain = !rgb24 && step == rowBytes;
    if (plain) same = same && std::memcmp(m_image.pixels.data(), pixels, size) == 0;
    std::vector<unsigned char> line;
    try {
        // Every byte is written below: no zeroed page first (a plain gray page is copied in one go).
        if (!same && plain)
            m_image.pixels.assign(pixels, pixels + size);
        else if (!same)
            m_image.pixels.resize(size);
        // Scratch for one converted row, so that it can be compared with the stored row before
        // that is overwritten.
        if (rgb24) line.resize(size_t(width));
    } catch (...) {
        // The whole image goes, so that width and height never disagree with the size of pixels.
        m_image = GrayImage{};
        m_imageUnchanged = false;
        return ZEQBARCODE_E_FAIL;
    }
    // Set before the loop, because row() computes its offset from the width.
    m_image.width = width;
    m_image.height = height;
    for (int y = 0; y < height && !plain; ++y) {
        const unsigned char* src = pixels + size_t(y) * size_t(step);
        unsigned char* dst = m_image.row(y);
        if (rgb24) {
            // Luminance with equal weight on the outer channels: byte order does not matter.
            for (int x = 0; x < width; ++x, src += 3)
                line[size_t(x)] = static_cast<unsigned char>((src[0] + 2 * src[1] + src[2] + 2) / 4);
            src = line.data();
        }
        // Equal rows are left alone. From the first row that differs, same is false and the
        // remaining rows are copied without a compare.
        if (same && std::memcmp(dst, src, size_t(width)) == 0) continue;
        same = false;
        std::memcpy(dst, src, size_t(width));
    }
    m_imageUnchanged = same;
    return 0;
}

int CEngineReader::SetROIs(const ZEQBarcodeROI* rois, unsigned int count) {
    if (m_decoding) return ZEQBARCODE_S_DECODING;
    // Null with a count of 0 is accepted and empties the list, which makes Decode take the whole
    // image. Regions are stored as given and clipped only in Decode, so they may be set before the
    // image.
    if (!rois && count) return ZEQBARCODE_E_INVALID;
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_rois.assign(rois, rois + count);
    } catch (...) {
        return ZEQBARCODE_E_FAIL;
    }
    return 0;
}

int CEngineReader::GetROIs(const ZEQBarcodeROI** rois, int* count) {
    // The caller's pointer must be null on entry. What it gets points into m_rois, so it holds
    // only until the regions are next set or cleared.
    if (!rois || *rois || !count) return ZEQBARCODE_E_INVALID;
    *count = static_cast<int>(m_rois.size());
    *rois = m_rois.empty() ? nullptr : m_rois.data();
    return 0;
}

int CEngineReader::SetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE* types, int count) {
    if (m_decoding) return ZEQBARCODE_S_DECODING;
    // An empty list is accepted, but unlike an empty region list it does not mean everything:
    // Decode then looks for nothing and succeeds with no results.
    if ((!types && count) || count < 0) return ZEQBARCODE_E_INVALID;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = false;
    try {
        m_types.assign(types, types + count);
    } catch (...) {
        return ZEQBARCODE_E_FAIL;
    }
    return 0;
}

int CEngineReader::GetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE** types, int* count) {
    // Same contract as GetROIs: null on entry, and the pointer handed out is into m_types.
    if (!types || *types || !count) return ZEQBARCODE_E_INVALID;
    *count = static_cast<int>(m_types.size());
    *types = m_types.empty() ? nullptr : m_types.data();
    return 0;
}

namespace {

/* The region clipped to the image; false when nothing of it is left. */
bool ClipRegion(const ZEQBarcodeROI& r, int width, int height, ZEQBarcodeROI& out) {
    // Works on half-open ranges: x = -10 with width 50 in an image 100 wide gives x0 = 0 and x1 =
    // 40, so a region of width 40.
    int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    int64_t x1, y1;
    // A caller may pass a huge width to mean "to the edge"; a sum past the 64-bit range is pinned
    // to the maximum and then cut to the image.
    if (__builtin_add_overflow(r.x, r.width, &x1)) x1 = INT64_MAX;
    if (__builtin_add_overflow(r.y, r.height, &y1)) y1 = INT64_MAX;
    x1 = std::min<int64_t>(x1, width);
    y1 = std::min<int64_t>(y1, height);
    if (x1 <= x0 || y1 <= y0) return false;
    // Written only after the last read of r, since Decode passes one box as both r and out.
    out = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

// Order counts: the same regions listed in another order make a different request and are decoded
// anew.
bool SameRegions(const std::vector<ZEQBarcodeROI>& a, const std::vector<ZEQBarcodeROI>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ZEQBarcodeROI& x, const ZEQBarcodeROI& y) {
        return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
    });
}

// Equal type and text are not enough when both symbols have a box: two labels with the same
// content in separate places stay two results. If either has no box, they count as one.
bool SameSymbol(const FoundSymbol& a, const FoundSymbol& b) {
    if (a.type != b.type || a.text != b.text) return false;
    return !a.hasBox || !b.hasBox || BoxesOverlap(a.box, b.box);
}

} // namespace

// Holds m_mutex from start to end. A region that fails does not stop the others: its error is kept
// in rc, and whatever was found is still published as results.
int CEngineReader::Decode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoding = true;
    m_finished = false;
    m_results.clear();
    // Lowers the flag on every way out, including the early returns. Being declared after the
    // lock, it is destroyed first, so the flag is down before the mutex is free.
    struct EndDecoding {
        std::atomic<bool>& flag;
        ~EndDecoding() { flag = false; }
    } end{m_decoding};
    if (m_image.pixels.empty()) return ZEQBARCODE_E_INVALID;

    int rc = 0;
    try {
        std::vector<int> types(m_types.begin(), m_types.end());
        std::vector<FoundSymbol> all;
        const bool repeatable = m_backend->Repeatable();
        const bool repeated = repeatable && m_imageUnchanged && m_last.valid && m_last.types == types &&
                              m_last.charset == m_charset && SameRegions(m_last.rois, m_rois);
        m_last.valid = repeated;  // kept only while it answers this request
        if (repeated) {
            // A copy, because the entries of all are moved into the result objects below while
            // m_last must keep its own.
            all = m_last.found;
        } else if (!types.empty()) {
            std::vector<ZEQBarcodeROI> regions;
            // Only an empty list means the whole image. If regions were given and all of them lie
            // outside, nothing is scanned.
            if (m_rois.empty()) {
                regions.push_back({0, 0, m_image.width, m_image.height});
            } else {
                for (const auto& r : m_rois) {
                    ZEQBarcodeROI c;
                    if (ClipRegion(r, m_image.width, m_image.height, c)) regions.push_back(c);
                }
            }
            for (const auto& r : regions) {
                // The full image goes to the backend as it is; only a true part is copied into a
                // packed crop.
                const bool whole = r.x == 0 && r.y == 0 && r.width == m_image.width && r.height == m_image.height;
                GrayImage crop;
                if (!whole) {
                    crop.width = int(r.width);
                    crop.height = int(r.height);
                    crop.pixels.resize(size_t(r.width) * size_t(r.height));
                    for (int y = 0; y < crop.height; ++y)
                        std::memcpy(crop.row(y), m_image.row(int(r.y) + y) + r.x, size_t(r.width));
                }
                std::vector<FoundSymbol> found;
                bool ok = false;
                // An exception costs only this region; symbols the backend had already put in
                // found are merged all the same.
                try {
                    ok = m_backend->Decode(whole ? m_image : crop, types, m_charset, found);
                } catch (...) {
                    ok = false;
                }
                if (!ok) rc = ZEQBARCODE_E_FAIL;
                for (auto& f : found) {
                    // The backend counts from the corner of the crop: a box at x = 12 in a region
                    // starting at x = 100 lies at 112 in the image.
                    f.box.x += r.x;
                    f.box.y += r.y;
                    // A box of no area, or wholly outside the image, places no symbol here.
                    if (f.hasBox && !ClipRegion(f.box, m_image.width, m_image.height, f.box)) continue;
                    // Overlapping regions can both see one symbol; the first report is kept.
                    bool dup = std::any_of(all.begin(), all.end(), [&](const FoundSymbol& s) { return SameSymbol(s, f); });
                    if (!dup) all.push_back(std::move(f));
                }
            }
        }
        // A decode with a failed region is not remembered, so asking again runs the backend again.
        // The copy into m_last must come before the loop below empties all.
        if (!repeated && rc == 0 && repeatable) {
            m_last.types = types;
            m_last.rois = m_rois;
            m_last.charset = m_charset;
            m_last.found = all;
            m_last.valid = true;
        }
        // Fresh result objects, also for a repeated request, as a decode always gives.
        for (auto& f : all) {
            auto* res = new CEngineResult(std::move(f));
            m_results.push_back(ZEQRef<IZEQBarcode_Result>::Adopt(res));
        }
    } catch (...) {
        m_last.valid = false;
        return ZEQBARCODE_E_FAIL;
    }
    // A second Decode with no AssignImage between may be answered from m_last; after a failure
    // m_last.valid is false and prevents that.
    m_imageUnchanged = true;
    // Finished does not mean clean: rc may still report a failed region.
    m_finished = true;
    return rc;
}

int CEngineReader::GetResultCount() {
    if (m_decoding) return 0;
    return static_cast<int>(m_results.size());
}

int CEngineReader::GetResult(IZEQBarcode_Result** result, unsigned int index) {
    if (m_decoding) return ZEQBARCODE_S_DECODING;
    if (!result || index >= m_results.size()) return ZEQBARCODE_E_INVALID;
    IZEQBarcode_Result* r = m_results[index].get();
    // The new reference is taken before the old one is given up, so passing in the very object
    // that is asked for is fine. On entry *result must be null or a reference the caller owns.
    static_cast<IZEQBarcode_Base*>(r)->AddRef();
    if (*result) static_cast<IZEQBarcode_Base*>(*result)->Release();
    *result = r;
    return 0;
}

int CEngineBarcode::GetSupportedTypes(int* count, const char* const** names) {
    if (!count || !names || *names) return ZEQBARCODE_E_INVALID;
    *count = ZEQBARCODE_TYPE_COUNT;
    *names = kTypeNames;
    return 0;
}

int CEngineBarcode::GetSupportedCharsets(int* count, const char* const** names) {
    if (!count || !names || *names) return ZEQBARCODE_E_INVALID;
    *count = 4;
    *names = kCharsetNames;
    return 0;
}

int CEngineBarcode::CreateReader(IZEQBarcode_Reader** reader) {
    if (!reader) return ZEQBARCODE_E_INVALID;
    IZEQBarcode_Reader* r = nullptr;
    try {
        // Without a maker, each reader gets the engine's own backend pointer, so such readers
        // share one backend.
        r = m_maker ? m_maker(this) : new CEngineReader(m_backend);
    } catch (...) {
        return ZEQBARCODE_E_FAIL;
    }
    if (!r) return ZEQBARCODE_E_FAIL;
    // The caller's old reader is released only once the new one exists; on failure it stays in
    // place.
    if (*reader) static_cast<IZEQBarcode_Base*>(*reader)->Release();
    *reader = r;
    return 0;
}

int CEngineBarcode::CreateCreator(IZEQBarcode_Creator** creator) { return ZEQBARCODE_E_NOT_IMPLEMENTED; }

void MaskBox(GrayImage& image, const ZEQBarcodeROI& box, int margin) {
    // Paints the box and its margin white, cut to the image: x = 10, width 20 and margin 3 cover
    // columns 7 to 32. A box wholly outside paints nothing.
    int64_t x0 = std::max<int64_t>(0, box.x - margin), y0 = std::max<int64_t>(0, box.y - margin);
    int64_t x1 = std::min<int64_t>(image.width, box.x + box.width + margin);
    int64_t y1 = std::min<int64_t>(image.height, box.y + box.height + margin);
    for (int64_t y = y0; y < y1; ++y)
        if (x1 > x0) std::memset(image.row(int(y)) + x0, 255, size_t(x1 - x0));
}

bool BoxesOverlap(const ZEQBarcodeROI& a, const ZEQBarcodeROI& b) {
    // Touching counts as overlapping: a box at x = 0 of width 10 meets one at x = 10, but not one
    // at x = 11. SameSymbol relies on this tolerance.
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

GrayImage Inverted(const GrayImage& image) {
    GrayImage out = image;
    for (auto& p : out.pixels) p = static_cast<unsigned char>(255 - p);
    return out;
}

namespace {

/* Share of differing pixels between two lines of the image (thresholded at 128). */
double LineDifference(const GrayImage& g, bool rows, int a, int b, int from, int to) {
    int diff = 0, n = 0;
    for (int i = from; i <= to; ++i, ++n) {
        unsigned char pa = rows ? g.row(a)[i] : g.row(i)[a];
        unsigned char pb = rows ? g.row(b)[i] : g.row(i)[b];
        diff += (pa < 128) != (pb < 128);
    }
    // An empty range counts as wholly different, so it can never justify growing a box.
    return n ? double(diff) / n : 1.0;
}

} // namespace

/* zxing-cpp places a linear symbol on its scan lines only; grow the box
 * across the bars while neighbouring lines repeat the pattern. */
ZEQBarcodeROI GrowLinearBox(const GrayImage& g, ZEQBarcodeROI b) {
    // The longer side is taken as the direction of the scan lines; the box grows only across it,
    // and its extent along it is returned unchanged.
    const bool horizontal = b.width >= b.height;
    const int64_t lim = horizontal ? g.height : g.width;
    int64_t from = std::max<int64_t>(0, horizontal ? b.x : b.y);
    int64_t to = std::min<int64_t>((horizontal ? g.width : g.height) - 1, (horizontal ? b.x + b.width : b.y + b.height) - 1);
    // Fewer than two pixels along the line give no pattern to compare.
    if (to <= from) return b;
    int64_t lo = horizontal ? b.y : b.x, hi = lo + (horizontal ? b.height : b.width) - 1;
    // Both ends must be real lines of the image before they are used as row or column indexes.
    lo = std::clamp<int64_t>(lo, 0, lim - 1);
    hi = std::clamp<int64_t>(hi, 0, lim - 1);
    // The difference test alone would let a blank line follow a sparse one: with 14% dark pixels
    // the two differ by 0.14, under the 0.15 limit. Here a line of 200 pixels needs at least 40
    // dark ones. The loops below compare each line with the last one accepted, so a slightly
    // slanted symbol can still be followed.
    auto inked = [&](int64_t line) {
        int dark = 0;
        for (int64_t i = from; i <= to; ++i) dark += (horizontal ? g.row(int(line))[i] : g.row(int(i))[line]) < 128;
        return dark * 5 >= (to - from + 1); // bars cover far more than a fifth of the line
    };
    while (lo > 0 && inked(lo - 1) && LineDifference(g, horizontal, int(lo), int(lo - 1), int(from), int(to)) < 0.15) --lo;
    while (hi + 1 < lim && inked(hi + 1) && LineDifference(g, horizontal, int(hi), int(hi + 1), int(from), int(to)) < 0.15) ++hi;
    if (horizontal) { b.y = lo; b.height = hi - lo + 1; }
    else { b.x = lo; b.width = hi - lo + 1; }
    return b;
}

namespace {

bool ValidUtf8(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > n) return false;
        // Keeps the payload bits of the lead byte, and each continuation byte adds six: E3 81 82
        // goes 3, 0xC1, 0x3042.
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // No overlong forms, surrogates or code points past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

/* The bytes converted to UTF-8 from `from`; false when they are not valid there. */
bool ConvertToUtf8(const char* from, const unsigned char* bytes, size_t n, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == iconv_t(-1)) return false;
    // Four output bytes for each input byte leave room for growth: a half-width katakana is one
    // byte in Shift-JIS and three in UTF-8.
    std::string buf(n * 4 + 4, '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inLeft = n, outLeft = buf.size();
    char* dst = buf.data();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // A sequence that is invalid or cut off at the end fails the whole conversion, and out keeps
    // its old value.
    if (rc == size_t(-1) || inLeft != 0) return false;
    buf.resize(buf.size() - outLeft);
    out.swap(buf);
    return true;
}

const char* CharsetIconvName(int charset) {
    switch (charset) {
    case ZEQBARCODE_CHARSET_UTF8: return "UTF-8";
    case ZEQBARCODE_CHARSET_SHIFT_JIS: return "SHIFT_JIS";
    case ZEQBARCODE_CHARSET_ISO_88591: return "ISO-8859-1";
    case ZEQBARCODE_CHARSET_BIG5: return "BIG5";
    // No name means no charset of the caller's to try, and QrTextOfBytes goes straight on to
    // Shift-JIS.
    default: return nullptr;
    }
}

} // namespace

std::string QrTextOfBytes(const unsigned char* bytes, size_t n, int charset) {
    std::string out;
    if (!bytes || n == 0) return out;
    // The strictest test comes first, as Shift-JIS would also accept many UTF-8 byte runs and
    // garble them. Plain ASCII always leaves here unchanged.
    if (ValidUtf8(bytes, n)) return std::string(reinterpret_cast<const char*>(bytes), n);
    if (const char* cs = CharsetIconvName(charset))
        if (ConvertToUtf8(cs, bytes, n, out)) return out;
    if (ConvertToUtf8("SHIFT_JIS", bytes, n, out)) return out;
    // Last because it gives every byte a character and so would hide the other charsets. A lone E9
    // is cut off both as UTF-8 and as Shift-JIS, and becomes "é" here.
    ConvertToUtf8("ISO-8859-1", bytes, n, out);
    return out;
}

} // namespace qvx_decoders
