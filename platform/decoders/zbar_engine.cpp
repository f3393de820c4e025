/* Factory of the ZBar engine (libzbar.so). */
#include "keep_tls_libs.h"
#include "zbar_backend.h"

ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* GetILibZBarInstance() {
    // Declared before the engine, so it is destroyed after it.
    static qvx_decoders::ZbarBackend backend;
    static qvx_decoders::CEngineBarcode engine(&backend);
    return &engine;
}

// Runs at library load, not at the first factory call.
__attribute__((constructor)) static void KeepRuntimeLoaded() { KeepSystemThreadLocalLibsLoaded(); }
