/* Factories of the ZXing (libzxing.so) and RaviziZxing (libravizizxing.so)
 * engines; one source, built twice with a different QVX_ZXING_THOROUGH. */
#include "zxing_backend.h"

#if QVX_ZXING_THOROUGH
ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* GetLibRaViziZXingInstance() {
    qvx_decoders::ZxingSettings s;
    s.thorough = true;
    static qvx_decoders::ZxingBackend backend(s);
    static qvx_decoders::CEngineBarcode engine(&backend);
    return &engine;
}
#else
ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* GetLibzxingInstance() {
    static qvx_decoders::ZxingBackend backend(qvx_decoders::ZxingSettings{});
    static qvx_decoders::CEngineBarcode engine(&backend);
    return &engine;
}
#endif
