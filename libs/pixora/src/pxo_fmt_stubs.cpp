/*
 * Supplies a factory with a zero-length signature whose NewReader and NewWriter both return null,
 * so it handles no images.
 */
#include "pxo_fmt.h"
namespace pxo {
namespace {
class Stub : public PxoFmtFilterFactory {
public:
    Stub() : PxoFmtFilterFactory("none", 0, nullptr) {}
    std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *) override { return nullptr; }
    std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *) override { return nullptr; }
};
}
PxoFmtFilterFactory *NewJbig2Factory() { return new Stub; }
}
