/* zbar backend: one scan of a grey image. zbar's headers clash with
 * zxing-cpp's, so only this interface is shared. */
#ifndef QVX_DECODERS_ZBAR_BACKEND_H
#define QVX_DECODERS_ZBAR_BACKEND_H

#include "engine_common.h"

namespace qvx_decoders {

class ZbarBackend : public DecoderBackend {
public:
    bool Decode(const GrayImage& image, const std::vector<int>& types, int charset,
                std::vector<FoundSymbol>& out) override;
    bool Repeatable() const override { return true; }
};

} // namespace qvx_decoders

#endif
