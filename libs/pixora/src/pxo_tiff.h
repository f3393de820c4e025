// The libtiff client on the library's streams, shared by the TIFF format and multi-page files.
#pragma once

#include <tiffio.h>

#include "pxo_fmt.h"

namespace pxo {

// mode "r" or "w"; the stream outlives the TIFF.
TIFF *OpenTiffStream(PxoStreamBase *stream, const char *mode);
// Installs empty libtiff message handlers once per process.
void SilenceTiff();
bool IsTiffSignature(const unsigned char *head);

}  // namespace pxo
