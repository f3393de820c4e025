/* Shared frame of the decoder engine libraries: the engine object, its reader
 * and its result, over a backend that decodes one grey image.
 *
 *   FoundSymbol       what a backend reports for one symbol
 *   GrayImage         8-bit grey plane, rows packed
 *   DecoderBackend    the decoder behind an engine (zbar, zxing-cpp, scripted)
 *   CEngineResult     IZEQBarcode_Result over a FoundSymbol
 *   CEngineReader     IZEQBarcode_Reader: stores the job, runs the backend per region,
 *                     answers a repeated request on an unchanged image from the last one
 *   CEngineBarcode    IZEQBarcode of an engine library
 */
#ifndef QVX_DECODERS_ENGINE_COMMON_H
#define QVX_DECODERS_ENGINE_COMMON_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "symbread/zeq_refcount.h"

namespace qvx_decoders {

using namespace ZEQBarcode;

struct FoundSymbol {
    int type = -1;
    std::string text;
    std::vector<unsigned char> raw;
    bool hasBox = false;
    ZEQBarcodeROI box{0, 0, 0, 0};
};

struct GrayImage {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    unsigned char* row(int y) { return pixels.data() + size_t(y) * size_t(width); }
    const unsigned char* row(int y) const { return pixels.data() + size_t(y) * size_t(width); }
};

class DecoderBackend {
public:
    virtual ~DecoderBackend() = default;
    /* Decodes the symbols of the given symbologies in image; false on an engine
     * failure (what was found before the failure may still be in out). */
    virtual bool Decode(const GrayImage& image, const std::vector<int>& types, int charset,
                        std::vector<FoundSymbol>& out) = 0;
    /* True when a decode of the same image and request gives the same symbols
     * again: the reader then answers a repeated request from the last one. */
    virtual bool Repeatable() const { return false; }
};

class CEngineResult : public virtual CZEQBarcodeBase, public virtual IZEQBarcode_Result {
public:
    explicit CEngineResult(FoundSymbol s) : m_sym(std::move(s)) {}
    const char* GetText() override { return m_sym.text.c_str(); }
    int GetTextLength() override { return static_cast<int>(m_sym.text.size()); }
    const unsigned char* GetRawData() override { return m_sym.raw.empty() ? nullptr : m_sym.raw.data(); }
    int GetRawDataLength() override { return static_cast<int>(m_sym.raw.size()); }
    int GetBoundingBox(ZEQBarcodeROI* box) override;
    int GetBarcodeType() override { return m_sym.type; }
    bool IsValid() override { return m_sym.type >= 0; }

private:
    FoundSymbol m_sym;
};

class CEngineReader : public virtual CZEQBarcodeBase, public virtual IZEQBarcode_Reader {
public:
    explicit CEngineReader(DecoderBackend* backend) : m_backend(backend) {}

    int Reset() override;
    int Clear() override;
    int AssignImage(const unsigned char* pixels, int width, int height, bool rgb24, bool rowsPadded) override;
    bool HasImage() override { return !m_image.pixels.empty(); }
    int SetROIs(const ZEQBarcodeROI* rois, unsigned int count) override;
    int GetROIs(const ZEQBarcodeROI** rois, int* count) override;
    int SetStrategy(tagZEQBARCODE_STRATEGY) override { return 0; }
    int SetCharset(int charset) override { m_charset = charset; return 0; }
    int GetCharset() override { return m_charset; }
    int SetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE* types, int count) override;
    int GetBarcodeTypeCount() override { return static_cast<int>(m_types.size()); }
    int GetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE** types, int* count) override;
    int Decode() override;
    bool IsFinished() override { return m_finished.load(); }
    bool IsDecoding() override { return m_decoding.load(); }
    int GetResultCount() override;
    int GetResult(IZEQBarcode_Result** result, unsigned int index) override;

protected:
    DecoderBackend* m_backend;
    GrayImage m_image;
    std::vector<ZEQBarcodeROI> m_rois;
    std::vector<tagZEQBARCODE_BARCODETYPE> m_types;
    int m_charset = -1;
    std::vector<ZEQRef<IZEQBarcode_Result>> m_results;
    // The last clean decode, for a request that repeats it on an unchanged image.
    struct LastDecode {
        bool valid = false;
        std::vector<int> types;
        std::vector<ZEQBarcodeROI> rois;
        int charset = -1;
        std::vector<FoundSymbol> found;
    } m_last;
    bool m_imageUnchanged = false;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_decoding{false};
    std::mutex m_mutex;
};

class CEngineBarcode : public virtual IZEQBarcode {
public:
    using ReaderMaker = IZEQBarcode_Reader* (*)(CEngineBarcode* engine);
    CEngineBarcode(DecoderBackend* backend, ReaderMaker maker = nullptr) : m_backend(backend), m_maker(maker) {}
    int GetSupportedTypes(int* count, const char* const** names) override;
    int GetSupportedCharsets(int* count, const char* const** names) override;
    int CreateReader(IZEQBarcode_Reader** reader) override;
    int CreateCreator(IZEQBarcode_Creator** creator) override;
    int Initialize() override { return 0; }
    bool IsInitialized() override { return true; }
    DecoderBackend* backend() const { return m_backend; }

private:
    DecoderBackend* m_backend;
    ReaderMaker m_maker;
};

/* Helpers for backends. */
void MaskBox(GrayImage& image, const ZEQBarcodeROI& box, int margin);
bool BoxesOverlap(const ZEQBarcodeROI& a, const ZEQBarcodeROI& b);
GrayImage Inverted(const GrayImage& image);
/* A linear symbol placed on its scan lines only: the box grown across the
 * bars while neighbouring lines repeat the pattern. */
ZEQBarcodeROI GrowLinearBox(const GrayImage& g, ZEQBarcodeROI b);
/* UTF-8 text of a QR symbol's bytes read without an ECI, the same for every
 * engine: valid UTF-8 stays, else the caller's charset when the bytes are
 * valid in it, else Shift-JIS when valid, else ISO-8859-1. */
std::string QrTextOfBytes(const unsigned char* bytes, size_t n, int charset);

} // namespace qvx_decoders

#endif
