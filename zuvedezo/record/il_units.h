/* Unit conversions shared inside the image library (not exported). */
#ifndef ZUVEDEZO_RECORD_IL_UNITS_H
#define ZUVEDEZO_RECORD_IL_UNITS_H

#include <cstdint>

namespace ilrec {

/* Pixels per metre of a resolution in dpi: integer part of (dpi x 100 / 2.54 + 0.5), held at the
 * largest value the signed header field takes. */
int32_t dpi_to_ppm(double dpi);

}  // namespace ilrec

#endif
