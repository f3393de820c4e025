// Per-thread error context, pxo_Error and the default handler.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "pxo_internal.h"

namespace {

// Mode 0 lets the default handler end the process, mode 2 silences errors altogether, and other
// values make it print and carry on.
struct ErrContext {
    int mode;
    PxoErrorCallback handler;
    void *user;
};

// Declared early because Context installs this handler and the handler in turn calls Context.
int DefaultHandler(int code, const char *func, const char *msg, const char *file, int line, void *user);

pthread_key_t g_key;
bool g_keyMade = false;

void FreeContext(void *p) { std::free(p); }

// Runs when the library is loaded. Until it has succeeded, Context hands out the fallback.
__attribute__((constructor)) void MakeKey() { g_keyMade = pthread_key_create(&g_key, FreeContext) == 0; }

// Made with the system allocator on first use; a static fallback keeps the
// thread working in the default state when that allocation fails.
ErrContext *Context() {
    static thread_local ErrContext fallback{0, DefaultHandler, nullptr};
    if (!g_keyMade) return &fallback;
    auto *ctx = static_cast<ErrContext *>(pthread_getspecific(g_key));
    if (ctx) return ctx;
    ctx = static_cast<ErrContext *>(std::malloc(sizeof(ErrContext)));
    if (!ctx || pthread_setspecific(g_key, ctx) != 0) {
        std::free(ctx);
        return &fallback;
    }
    *ctx = ErrContext{0, DefaultHandler, nullptr};
    return ctx;
}

// The return value tells pxo_Error whether to end the process. A null msg prints as "no
// description", but an empty one prints as empty brackets.
int DefaultHandler(int code, const char *func, const char *msg, const char *file, int line, void *) {
    if (code == PXO_StsBackTrace || code == PXO_StsAutoTrace)
        std::fputs("\tcalled from ", stderr);
    else
        std::fprintf(stderr, "Pixora ERROR: %d (%s)\n\tin function ", code, msg ? msg : "no description");
    std::fprintf(stderr, "%s, %s(%d)\n", func ? func : "<unknown>", file ? file : "", line);
    if (Context()->mode != 0) return 0;
    std::fputs("Terminating the application...\n", stderr);
    return 1;
}

}  // namespace

extern "C" {

// A nonzero result from the handler ends the process, and this holds for a redirected handler in
// mode 1 as well. _Exit skips atexit handlers and static destructors, hence the explicit flush.
void pxo_Error(int code, const char *func, const char *msg, const char *file, int line) {
    if (code == 0) return;
    ErrContext *ctx = Context();
    if (ctx->mode == 2) return;
    if (ctx->handler(code, func, msg, file, line, ctx->user) != 0) {
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

// Affects the calling thread alone. A null handler restores the default and drops user. The
// returned handler and the old user pointer can be passed back later to undo the change.
PxoErrorCallback pxo_RedirectError(PxoErrorCallback handler, void *user, void **prevUser) {
    ErrContext *ctx = Context();
    PxoErrorCallback prev = ctx->handler;
    if (prevUser) *prevUser = ctx->user;
    ctx->handler = handler ? handler : DefaultHandler;
    ctx->user = handler ? user : nullptr;
    return prev;
}

int pxo_SetErrMode(int mode) {
    ErrContext *ctx = Context();
    int prev = ctx->mode;
    ctx->mode = mode;
    return prev;
}

int pxo_GetErrMode(void) { return Context()->mode; }

}  // extern "C"
