// jbig2dec feeding; its header comes last (it redefines inline).
#include "pxo_jbig2dec.h"

#include "pxo_utils.h"

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <jbig2.h>
#undef inline

namespace pxo {
namespace {

void Ignore(void *, const char *, Jbig2Severity, uint32_t) {}

}  // namespace

bool DecodeJbig2Page(PxoStreamBase *stream, unsigned char *data, int step, int width, int height) {
    if (!stream || !stream->Seek(0, 0)) return false;
    Jbig2Ctx *ctx = jbig2_ctx_new(nullptr, (Jbig2Options)0, nullptr, Ignore, nullptr);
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
