/* Factories of the ZXing (libzxing.so) and RaviziZxing (libravizizxing.so)
 * engines; one source, built twice with a different QVX_ZXING_THOROUGH. */
#include <cstdlib>

#include "zxing_backend.h"

namespace {
qvx_decoders::ZxingSettings Settings(bool thorough) {
    qvx_decoders::ZxingSettings s;
    s.thorough = thorough;
    return s;
}
} // namespace

#if QVX_ZXING_THOROUGH
ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* GetLibRaViziZXingInstance() {
    static qvx_decoders::ZxingBackend backend(Settings(true));
    static qvx_decoders::CEngineBarcode engine(&backend);
    return &engine;
}
#else
ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* GetLibzxingInstance() {
    static qvx_decoders::ZxingBackend backend(Settings(false));
    static qvx_decoders::CEngineBarcode engine(&backend);
    return &engine;
}
#endif
