/* Optional engine libraries: the barcode decoding dispatcher and the neural
 * engine, found by the configured path, else beside the image library, else
 * by bare name. The configuration is read only from the install tree.
 *
 *   IL_LoadLibrary, IL_LoadBarcodeEngine, IL_UnloadBarcodeEngine
 *   IL_NNEngineCreate, IL_NNEngineRelease
 *   ilreg::config_path, ilreg::nn_load, ilreg::nn_unload
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "register/il_engines.h"
#include "register/il_register_internal.h"
#include "zcommon/zcommon.h"
#include "zuvedezo/il_register.h"

#ifndef QVX_NN_REQUEST_VERSION
#define QVX_NN_REQUEST_VERSION 0x0001007000000001ull
#endif
#ifndef QVX_NN_CALLER_ID
#define QVX_NN_CALLER_ID 0x5156584E4E494C31ull
#endif

namespace {

// The handle and the entry point are set and cleared together, so a non-null handle means the
// library is loaded and its factory was found.
void *g_bc_lib = nullptr;
ilreg::BarcodeFactory g_bc_entry = nullptr;

using NNEntry = int (*)(const void *request, int size, void **engine);
// The engine object lives inside code of this library, so g_nn_engine is non-null only while
// g_nn_lib is held, and it has to be released before the handle is closed.
void *g_nn_lib = nullptr;
NNEntry g_nn_entry = nullptr;
void *g_nn_engine = nullptr;

bool exists(const std::string &p) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while a folder of that name
    // does not.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* Reads key of section DLL_PATH from the install tree's configuration file. */
std::string read_key(const char *ini_name, const char *key, int size) {
    std::string path = ilreg::config_path(ini_name);
    std::string value(size, '\0');
    if (path.empty()) return std::string();
    GetPrivateProfileStringNoSearch("DLL_PATH", key, "", value.data(), size, path.c_str());
    // Cuts the fixed-size buffer at its first null byte; without this the string would keep its
    // full length of size bytes.
    value.resize(std::strlen(value.c_str()));
    return value;
}

}  // namespace

namespace ilreg {

// Both folders are joined to the name without a separator, so they must end in a slash. The
// library's own folder wins over the install's bin/, and an empty result means that no regular
// file was found.
std::string config_path(const char *name) {
    if (!name || !*name) return std::string();
    if (name[0] == '/') return exists(name) ? std::string(name) : std::string();
    // Never the current folder or the search path: this file decides what code is loaded.
    const std::string own = ZC_OwnFolder();
    if (!own.empty() && exists(own + name)) return own + name;
    const std::string root = ZC_InstallRoot();
    if (!root.empty() && exists(root + "bin/" + name)) return root + "bin/" + name;
    return std::string();
}

BarcodeFactory barcode_factory() { return g_bc_entry; }
void *nn_engine() { return g_nn_engine; }

// The first word of the object points to its table of functions, and position indexes that table
// unchecked: 0 is the first entry, 2 the third. The object itself is passed as the hidden this
// argument.
long nn_call0(void *object, int position) {
    // The engine's classes are not ours: call through its interface table as the C++ ABI lays it out.
    using Op = long (*)(void *);
    Op *table = *static_cast<Op **>(object);
    return table[position](object);
}

void nn_load(const char *ini_name, const char *prefix) {
    if (g_nn_lib) return;
    const std::string configured = read_key(ini_name, "ZEQNN", 1024);
    char own[1024], bare[1024];
    std::snprintf(own, sizeof own, "%s%s", ZC_OwnFolder(), "rozAZOVA.so");
    // The prefix goes only before the last-resort name; with an empty prefix there is no slash in
    // it, so dlopen searches the system's library path.
    std::snprintf(bare, sizeof bare, "%s%s", prefix ? prefix : "", "rozAZOVA.so");
    void *lib = IL_LoadLibrary(configured.c_str(), own, bare);
    if (!lib) return;
    void *entry = dlsym(lib, "ZEQGetEngine");
    if (!entry) {
        dlclose(lib);
        return;
    }
    // Both globals must be set before IL_NNEngineCreate, which refuses to run without them. If it
    // fails they are cleared again, so a later call can retry from the start.
    g_nn_lib = lib;
    g_nn_entry = reinterpret_cast<NNEntry>(entry);
    if (!IL_NNEngineCreate()) {
        dlclose(g_nn_lib);
        g_nn_lib = nullptr;
        g_nn_entry = nullptr;
    }
}

void nn_unload() {
    if (!g_nn_lib) return;
    // Release runs first because it calls into the library and does nothing once g_nn_lib is null.
    IL_NNEngineRelease();
    g_nn_entry = nullptr;
    dlclose(g_nn_lib);
    g_nn_lib = nullptr;
}

}  // namespace ilreg

// A configured path is final: if it fails to open, the result is null and the other two names are
// not tried. The caller owns the handle.
IL_API void *IL_LoadLibrary(const char *configured, const char *own_path, const char *bare) {
    if (configured && *configured) return dlopen(configured, RTLD_LAZY);
    void *h = (own_path && *own_path) ? dlopen(own_path, RTLD_LAZY) : nullptr;
    if (!h && bare && *bare) h = dlopen(bare, RTLD_LAZY);
    return h;
}

IL_API int IL_LoadBarcodeEngine(const char *ini_name, const char *prefix) {
    // Repeated calls open the library once and are not counted, so a single unload closes it.
    if (g_bc_lib) return 1;
    const std::string configured = read_key(ini_name, "ZEQBARCODE_LIBRARY", 4096);
    char own[4096], bare[4096];
    std::snprintf(own, sizeof own, "%s%s", ZC_OwnFolder(), "libsymbread.so");
    std::snprintf(bare, sizeof bare, "%s%s", prefix ? prefix : "", "libsymbread.so");
    void *lib = IL_LoadLibrary(configured.c_str(), own, bare);
    if (!lib) return 0;
    void *entry = dlsym(lib, "ZEQBARCODEGetInstance");
    if (!entry) {
        dlclose(lib);
        return 0;
    }
    g_bc_lib = lib;
    g_bc_entry = reinterpret_cast<ilreg::BarcodeFactory>(entry);
    return 1;
}

IL_API int IL_UnloadBarcodeEngine(void) {
    if (g_bc_lib) dlclose(g_bc_lib);
    g_bc_lib = nullptr;
    g_bc_entry = nullptr;
    return 1;
}

IL_API int IL_NNEngineCreate(void) {
    if (!g_nn_lib || !g_nn_entry) return 0;
    if (g_nn_engine) return 1;
    // Bytes 0 to 7 hold the version, 8 to 15 the caller id, and 16 to 55 stay zero.
    uint8_t request[56] = {};
    const uint64_t version = QVX_NN_REQUEST_VERSION, caller = QVX_NN_CALLER_ID;
    std::memcpy(request, &version, 8);
    std::memcpy(request + 8, &caller, 8);
    void *engine = nullptr;
    // Success needs both a zero result code and a non-null engine.
    if (g_nn_entry(request, 56, &engine) != 0 || !engine) return 0;
    g_nn_engine = engine;
    return 1;
}

IL_API int IL_NNEngineRelease(void) {
    if (!g_nn_lib || !g_nn_engine) return 0;
    ilreg::nn_call0(g_nn_engine, 0);
    g_nn_engine = nullptr;
    return 1;
}
