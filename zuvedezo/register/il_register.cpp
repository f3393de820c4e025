/* Registration of clients and the two exported function tables.
 *
 *   IL_Register, IL_Unregister
 *   IL_GetFunctionTable, IL_GetCustFunctionTable
 *   IL_ReservedSlot69, 117, 174, 197, 234, 235
 */
#include <array>
#include <cstring>

#include "formats/fmt_dispatch.h"
#include "register/il_engines.h"
#include "register/il_register_internal.h"
#include "zuvedezo.h"


namespace {

// Starts at zero, so kept_version reports 0.0 until a client is accepted.
IL_VERSION g_version = {};
int g_count = 0;
const char kIniName[] = "ZuvedEzo.ini";

// Major 0 passes with any minor; 1.112 is the last accepted version, so 1.113 and 2.0 are refused.
bool accepted(uint16_t major, uint16_t minor) { return major == 0 || (major == 1 && minor <= 112); }

}  // namespace

namespace ilreg {
void kept_version(uint16_t *major, uint16_t *minor) {
    if (major) *major = g_version.major;
    if (minor) *minor = g_version.minor;
}
int registration_count() { return g_count; }
}  // namespace ilreg

// Returns 0 on success, -32765 for a null version and -32766 for a refused one. Each success must
// be paired with one IL_Unregister, since only the last of those unloads the engines.
IL_API int IL_Register(const IL_VERSION *version) {
    if (!version) return -32765;
    // A refused registration leaves the kept version of the accepted clients alone.
    if (!accepted(version->major, version->minor)) return -32766;
    // The latest accepted client wins even with a lower number: 1.100 followed by 1.50 leaves
    // 1.50.
    g_version = *version;
    if (g_count > 0) {
        ++g_count;
        return 0;
    }
    // Neither engine is required: the results are not checked, and registration succeeds with
    // barcode_factory() or nn_engine() returning null.
    IL_LoadBarcodeEngine(kIniName, "");
    ilreg::nn_load(kIniName, "");
    ilfmt::set_enabled_mask(0);
    ilfmt::set_enabled_mask(IL_GetSupportedFormats(nullptr));
    ++g_count;
    return 0;
}

IL_API void IL_Unregister(void) {
    // Without a matching registration there is nothing to release.
    if (g_count <= 0) return;
    // With two clients the first call takes the count from 2 to 1 and stops here; the second
    // reaches 0 and tears everything down.
    if (--g_count != 0) return;
    /* The pool goes before the dispatcher whose readers its recognizers hold. */
    IL_BarcodeShutdown();
    ilreg::nn_unload();
    IL_UnloadBarcodeEngine();
}

// The table is built once, on the first call, and stays valid for the life of the process, so
// callers may keep the pointer. Slots that slots.inc does not fill stay null, and a slot number
// outside the table stops the build.
IL_API void *const *IL_GetFunctionTable(void) {
    static const std::array<void *, IL_FUNCTION_TABLE_SLOTS> table = [] {
        std::array<void *, IL_FUNCTION_TABLE_SLOTS> t{};
#define IL_SLOT(n, f)                                                  \
    static_assert((n) >= 0 && (n) < IL_FUNCTION_TABLE_SLOTS, "slot"); \
    t[n] = reinterpret_cast<void *>(&f);
#include "register/slots.inc"
#undef IL_SLOT
        return t;
    }();
    return table.data();
}

// Built the same way from its own list, with its own slot count.
IL_API void *const *IL_GetCustFunctionTable(void) {
    static const std::array<void *, IL_CUST_FUNCTION_TABLE_SLOTS> table = [] {
        std::array<void *, IL_CUST_FUNCTION_TABLE_SLOTS> t{};
#define IL_CUST_SLOT(n, f)                                                  \
    static_assert((n) >= 0 && (n) < IL_CUST_FUNCTION_TABLE_SLOTS, "slot"); \
    t[n] = reinterpret_cast<void *>(&f);
#include "register/cust_slots.inc"
#undef IL_CUST_SLOT
        return t;
    }();
    return table.data();
}

// These entries ignore the library's state and return a constant; -32766 is the code IL_Register
// also gives for a refused version.
IL_API int IL_ReservedSlot69(void) { return 1; }
IL_API int IL_ReservedSlot117(void) { return 0; }
IL_API int IL_ReservedSlot174(void) { return 0; }
IL_API int IL_ReservedSlot197(void) { return -32766; }
IL_API int IL_ReservedSlot234(void) { return -32766; }
IL_API int IL_ReservedSlot235(void) { return -32766; }
IL_API int IL_Reserved122(void) { return 0; }
IL_API int IL_Reserved123(void) { return 0; }
IL_API int IL_Reserved168(void) { return -32766; }
IL_API int IL_Reserved169(void) { return -32766; }
IL_API int IL_Reserved170(void) { return -32766; }
IL_API int IL_Reserved171(void) { return -32766; }
IL_API int IL_Reserved172(void) { return -32766; }
IL_API int IL_Reserved213(void) { return -32766; }
IL_API int IL_Reserved239(void) { return -32766; }

/* Frees a foreign record holding two new[] arrays at offsets 20 and 32. */
IL_API int IL_ReservedFree240(void **record) {
    // A null argument or an already cleared record is accepted, so a second call on the same
    // variable does nothing.
    if (!record || !*record) return 0;
    auto *base = static_cast<unsigned char *>(*record);
    unsigned char *a = nullptr, *b = nullptr;
    // Offset 20 is not a multiple of 8, so the pointers are copied out bytewise rather than read
    // through a possibly misaligned pointer.
    std::memcpy(&a, base + 20, sizeof a);
    std::memcpy(&b, base + 32, sizeof b);
    // Either array may be null, which delete[] ignores.
    delete[] a;
    delete[] b;
    ::operator delete(base);
    *record = nullptr;
    return 0;
}
