/* Factory of the ZBar engine (libzbar.so). */
#include "zbar_backend.h"

ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* GetILibZBarInstance() {
    static qvx_decoders::ZbarBackend backend;
    static qvx_decoders::CEngineBarcode engine(&backend);
    return &engine;
}
