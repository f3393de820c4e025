// Chains of window filters run on stripes of rows, so that their full-page
// intermediates never coexist: each stripe is copied with `margin` rows of
// context on both sides, the chain runs on it, and the rows it owns go into
// the one result. When no output row of the chain depends on input rows more
// than `margin` away (windows clipped at the page's edges, vertically
// symmetric steps), the bytes are those of one whole-page run.
#pragma once

#include <algorithm>
#include <cstring>

#include "processing/proc_internal.h"

namespace zproc {

constexpr uint32_t kStripeRows = 256;

// chain(stripe, &result) -> tagIL_RETURN; the result has the stripe's type and size.
template <class Chain>
int InStripes(IL_IMAGE image, IL_IMAGE *out, uint32_t margin, Chain chain) {
    const uint32_t h = Height(image);
    // Small pages and flagged inputs (the chain's steps decide when they go)
    // run whole.
    if ((image->flags & kHandover) || h <= kStripeRows + 2 * margin) return chain(image, out);
    const size_t bytes = RowBytes(image);
    Image result(NewUnclearedLike(image, h));
    if (!result) return IL_ERR_FAIL;
    for (uint32_t a = 0; a < h; a += kStripeRows) {
        const uint32_t b = std::min(h, a + kStripeRows);
        const uint32_t from = a > margin ? a - margin : 0, to = std::min(h, b + margin);
        Image stripe(NewUnclearedLike(image, to - from));
        if (!stripe) return IL_ERR_FAIL;
        for (uint32_t y = from; y < to; ++y) std::memcpy(StoredRow(stripe.get(), y - from), StoredRow(image, y), bytes);
        IL_IMAGE raw = nullptr;
        const int rc = chain(stripe.get(), &raw);
        Image part(raw);
        if (rc != IL_OK) return rc;
        if (!part || Type(part.get()) != Type(image) || Width(part.get()) != Width(image) ||
            Height(part.get()) != to - from)
            return IL_ERR_FAIL;
        stripe.reset();
        if (a == 0) std::memcpy(result->block->palette, part->block->palette, sizeof part->block->palette);
        for (uint32_t y = a; y < b; ++y) std::memcpy(StoredRow(result.get(), y), StoredRow(part.get(), y - from), bytes);
    }
    *out = result.release();
    return IL_OK;
}

}  // namespace zproc
