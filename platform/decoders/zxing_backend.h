/* zxing-cpp backend of the ZXing and RaviziZxing engines.
 *
 * Every zxing-cpp decode runs in a worker process with a time limit: the
 * installed zxing-cpp aborts the process on some inputs (multi-symbol reads
 * meeting linear symbols, single reads of skewed DataBar Expanded), and an
 * abort must not take the caller down. The worker is the helper program
 * zxingworker beside the library (a fork of the caller where it is missing);
 * idle workers serve any thread, and a new one starts when one dies. Several
 * symbols are read with one-symbol reads, masking each found symbol before
 * the next read.
 */
#ifndef QVX_DECODERS_ZXING_BACKEND_H
#define QVX_DECODERS_ZXING_BACKEND_H

#include "engine_common.h"

namespace qvx_decoders {

struct ZxingSettings {
    bool thorough = false;     // extra passes: global binariser, inverted image
    int timeoutMs = 30000;     // per request
    int maxSymbols = 64;       // per call
};

class ZxingBackend : public DecoderBackend {
public:
    explicit ZxingBackend(ZxingSettings s) : m_settings(s) {}
    bool Decode(const GrayImage& image, const std::vector<int>& types, int charset,
                std::vector<FoundSymbol>& out) override;
    bool Repeatable() const override;

private:
    ZxingSettings m_settings;
};

/* Runs the decode in-process; used by the worker itself and by the benchmark. */
void ZxingDecodeInProcess(const GrayImage& image, const std::vector<int>& types, int charset,
                          const ZxingSettings& s, std::vector<FoundSymbol>& out,
                          void (*onFound)(const FoundSymbol&, void*), void* ctx);

/* The worker's request loop on the socket and the pixel file at the fixed
 * descriptors the engines start it with; ends the process. */
[[noreturn]] void ServeRequests();

} // namespace qvx_decoders

#endif
