/* Unit conversions and record helpers shared inside the image library (not exported). */
#ifndef ZUVEDEZO_RECORD_IL_UNITS_H
#define ZUVEDEZO_RECORD_IL_UNITS_H

#include <cstdint>

#include "zuvedezo/il_types.h"

namespace ilrec {

/* Freed blocks of at least this many bytes are kept for the next allocation
 * that fits (il_alloc.cpp); smaller work images take fresh pages each time. */
constexpr uint64_t kReusedBlockMin = uint64_t(1) << 20;

/* Pixels per metre of a resolution in dpi: integer part of (dpi x 100 / 2.54 + 0.5), held at the
 * largest value the signed header field takes. */
int32_t dpi_to_ppm(double dpi);

/* A block from the library's allocator (with its failure gate) whose bytes are not cleared. */
void *alloc_uncleared(uint32_t size);

/* A new image as IL_CreateImage makes it, except that the pixel bytes are not
 * cleared: for readers that write every stored byte, padding included. */
IL_IMAGE create_uncleared(int type, uint32_t width, uint32_t height, uint32_t xdpi, uint32_t ydpi, uint32_t flags);

/* As create_uncleared, with each row's padding past its pixels cleared: for
 * writers of every pixel. */
IL_IMAGE create_padding_cleared(int type, uint32_t width, uint32_t height, uint32_t xdpi, uint32_t ydpi,
                                uint32_t flags);

}  // namespace ilrec

#endif
