/* The enabled-format mask, set by registration. */
#ifndef ZUVEDEZO_FORMATS_FMT_DISPATCH_H
#define ZUVEDEZO_FORMATS_FMT_DISPATCH_H

#include <cstdint>

namespace ilfmt {
void set_enabled_mask(uint32_t mask);
uint32_t enabled_mask();
}  // namespace ilfmt

#endif
