// jbig2dec feeding; its header comes last (it redefines inline).
#include "pxo_jbig2dec.h"

#include "pxo_utils.h"

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jbig2.h>
#undef inline

namespace pxo {
namespace {

// Feeds a JBIG2 stream to jbig2dec in small pieces and expands the first page it yields into grey
// rows. The decoder's memory requests pass through callbacks that charge one Budget on the stack
// of the decoding call, so the context has to be freed before that call returns. Decoder messages
// are dropped, leaving the bool result as the only sign of failure.
void Ignore(void *, const char *, Jbig2Severity, uint32_t) {}

// jbig2dec allocates what the segments claim; a budget keeps a small file
// from taking far more memory than its page needs.
struct Budget {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to
    // Budget.
    Jbig2Allocator base;
    size_t left;
};

// Room in front of each block for its size, which BudgetFree credits back; 16 bytes also keep the
// alignment malloc gives.
constexpr size_t kHead = 16;

void *BudgetAlloc(Jbig2Allocator *a, size_t n) {
    auto *b = reinterpret_cast<Budget *>(a);
    if (n > b->left || n > SIZE_MAX - kHead) return nullptr;
    auto *p = static_cast<unsigned char *>(std::malloc(n + kHead));
    if (!p) return nullptr;
    b->left -= n;
    std::memcpy(p, &n, sizeof n);
    return p + kHead;
}

void BudgetFree(Jbig2Allocator *a, void *q) {
    if (!q) return;
    auto *p = static_cast<unsigned char *>(q) - kHead;
    size_t n;
    std::memcpy(&n, p, sizeof n);
    reinterpret_cast<Budget *>(a)->left += n;
    std::free(p);
}

void *BudgetRealloc(Jbig2Allocator *a, void *q, size_t n) {
    if (!q) return BudgetAlloc(a, n);
    size_t old;
    std::memcpy(&old, static_cast<unsigned char *>(q) - kHead, sizeof old);
    // The new block is charged while the old one still counts; on failure the old one stays valid.
    void *fresh = BudgetAlloc(a, n);
    if (!fresh) return nullptr;
    std::memcpy(fresh, q, old < n ? old : n);
    BudgetFree(a, q);
    return fresh;
}

}  // namespace

bool DecodeJbig2Page(PxoStreamBase *stream, unsigned char *data, int step, int width, int height) {
    if (!stream || !stream->Seek(0, 0)) return false;
    const size_t pageBytes = (size_t(width) + 7) / 8 * size_t(height);
    // A 2480 x 3508 page packs into 310 * 3508 = 1087480 bytes, so the budget is eight times that
    // plus 64 MiB.
    Budget budget{{BudgetAlloc, BudgetFree, BudgetRealloc}, pageBytes * 8 + (size_t(64) << 20)};
    Jbig2Ctx *ctx = jbig2_ctx_new(&budget.base, (Jbig2Options)0, nullptr, Ignore, nullptr);
    if (!ctx) return false;
    unsigned char buf[4096];
    for (;;) {
        const size_t n = stream->Read(buf, sizeof buf);
        if (n == 0 || jbig2_data_in(ctx, buf, n) < 0) break;
    }
    Jbig2Image *page = jbig2_page_out(ctx);
    bool ok = false;
    if (page && int64_t(page->width) == width && int64_t(page->height) == height) {
        static const unsigned char palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        for (int y = 0; y < height; ++y)
            ExpandRow1ToGrey(data + int64_t(y) * step, page->data + size_t(y) * page->stride, width, palette);
        ok = true;
    }
    if (page) jbig2_release_page(ctx, page);
    jbig2_ctx_free(ctx);
    return ok;
}

}  // namespace pxo
