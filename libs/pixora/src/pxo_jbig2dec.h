// Decoding of a JBIG2 page through jbig2dec, kept apart from its header.
#pragma once

#include "pxo_stream.h"

namespace pxo {

// Decodes the first finished page of the stream into 8-bit grey rows (0 black,
// 255 white); false when there is none or its size is not width x height.
bool DecodeJbig2Page(PxoStreamBase *stream, unsigned char *data, int step, int width, int height);

}  // namespace pxo
