// Helpers of the page judgements and cleaning sources.
#pragma once

#include <new>

#include "zuvedezo/il_types.h"

namespace zpage {

// Runs an entry's body; a working buffer that cannot be had reads -32767
// instead of an exception crossing the C interface.
template <class F>
int Guarded(F body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

}  // namespace zpage
