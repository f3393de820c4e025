/* The process-wide decoder object and the loading of the decoder engines.
 *
 *   FindOwnLibraryDirectory  folder of this library, from /proc/self/maps
 *   CZEQBarcode              decoder object: tables, readers, engine loading
 *   ZEQBARCODEGetInstance    the one export
 *
 * Engines are looked up beside this library (libravizizxing.so, libzxing.so,
 * libzbar.so); a missing one only removes that engine.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "complex_reader.h"

namespace ZEQBarcode {

namespace {

using ZEQBarcodeImplement::CGeneralComplexCreator;
using ZEQBarcodeImplement::CGeneralComplexReader;

// Includes the terminator, so the longest folder that fits is 1023 characters with its closing
// slash.
constexpr size_t kFolderSize = 1024;
// Empty when no folder could be found. LoadEngines then gives dlopen a bare file name without a
// slash, which makes it search the system's usual library places.
char g_ownFolder[kFolderSize];

// After LoadEngines has gone through a slot, handle and create are either both set or both null.
// Initialize relies on this by testing create alone.
struct EngineSlot {
    int code;
    const char* file;
    const char* factory;
    void* handle = nullptr;
    ZEQBarcodeFactoryFn create = nullptr;
};
// Loading order: RaviziZxing, ZXing, ZBar.
EngineSlot g_engines[3] = {
    {ZEQBARCODE_LIB_RAVIZIZXING, "libravizizxing.so", "GetLibRaViziZXingInstance"},
    {ZEQBARCODE_LIB_ZXING, "libzxing.so", "GetLibzxingInstance"},
    {ZEQBARCODE_LIB_ZBAR, "libzbar.so", "GetILibZBarInstance"},
};

// Finds the mapping whose address range holds a variable of this very library and keeps its path
// up to the last slash. Using an own address makes the answer independent of the library's file
// name and of the working directory.
void FindOwnLibraryDirectory() {
    std::memset(g_ownFolder, 0, sizeof g_ownFolder);
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char format[64];
    // The doubled percent signs come out single, giving a scan for two addresses, four skipped
    // fields (permissions, offset, device, inode) and the rest of the line. The limit of 1151
    // leaves one byte of path for the terminator.
    std::snprintf(format, sizeof format, "%%p-%%p %%*s %%*s %%*s %%*s %%%d[^\n]", 1151);
    const uintptr_t self = reinterpret_cast<uintptr_t>(&g_ownFolder);
    char line[1152];
    char path[1152];
    bool found = false;
    // A line longer than the buffer arrives in pieces; only a piece that
    // starts a line is scanned.
    bool lineStart = true;
    while (std::fgets(line, sizeof line, maps)) {
        bool atStart = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        if (!atStart) continue;
        void* lo = nullptr;
        void* hi = nullptr;
        path[0] = 0;
        if (std::sscanf(line, format, &lo, &hi, path) != 3) continue;
        if (reinterpret_cast<uintptr_t>(lo) <= self && self <= reinterpret_cast<uintptr_t>(hi)) {
            found = true;
            break;
        }
    }
    std::fclose(maps);
    if (!found) return;
    // The scan set keeps leading blanks, and the kernel pads the path column with them, so they
    // are skipped here.
    const char* p = path;
    while (*p == ' ' || *p == '\t') ++p;
    const char* slash = std::strrchr(p, '/');
    if (!slash) return;
    // The added one keeps the slash, so a file name can be appended directly. For
    // /opt/x/libsymbread.so the last slash is at index 6 and len is 7, which gives /opt/x/.
    size_t len = static_cast<size_t>(slash - p) + 1;
    if (len >= kFolderSize) return; // no room for the terminator: the folder stays empty
    // Copies no terminator; the memset at the top has already put zeros behind the text.
    std::memcpy(g_ownFolder, p, len);
}

class CZEQBarcode final : public virtual IZEQBarcode {
public:
    int GetSupportedTypes(int* count, const char* const** names) override {
        // The variable behind names must be null on entry, so a caller that asks twice has to
        // reset it first. GetSupportedCharsets keeps the same rule.
        if (!count || !names || *names) return ZEQBARCODE_E_INVALID;
        *count = ZEQBARCODE_TYPE_COUNT;
        *names = kTypeNames;
        return 0;
    }
    int GetSupportedCharsets(int* count, const char* const** names) override {
        if (!count || !names || *names) return ZEQBARCODE_E_INVALID;
        *count = 4;
        *names = kCharsetNames;
        return 0;
    }
    // The new reader is complete before the old one is released, so on failure the caller's
    // pointer is unchanged and still valid.
    int CreateReader(IZEQBarcode_Reader** reader) override {
        if (!reader) return ZEQBARCODE_E_INVALID;
        CGeneralComplexReader* r = new (std::nothrow) CGeneralComplexReader();
        if (!r) return ZEQBARCODE_E_FAIL;
        try {
            r->AttachEngines(m_engineMap);
        } catch (...) {
            // Drops the reference the new object was born with, since the caller will not receive
            // it.
            static_cast<IZEQBarcode_Base*>(r)->Release();
            return ZEQBARCODE_E_FAIL;
        }
        // A non-null pointer is taken as a reference the caller gives up. The variable must
        // therefore be null or hold a live reader; an uninitialised one would be released.
        if (*reader) static_cast<IZEQBarcode_Base*>(*reader)->Release();
        *reader = r;
        return 0;
    }
    int CreateCreator(IZEQBarcode_Creator** creator) override {
        if (!creator) return ZEQBARCODE_E_INVALID;
        CGeneralComplexCreator* c = new (std::nothrow) CGeneralComplexCreator();
        if (!c) return ZEQBARCODE_E_FAIL;
        if (*creator) static_cast<IZEQBarcode_Base*>(*creator)->Release();
        *creator = c;
        return 0;
    }
    // Marks the object initialised even when no engine loaded, so ZEQBARCODEGetInstance does not
    // try again on later calls. The failure shows in the return value only.
    int Initialize() override {
        int result = LoadEngines();
        for (auto& slot : g_engines) {
            if (!slot.create) continue;
            IZEQBarcode* engine = nullptr;
            try {
                engine = slot.create();
            } catch (...) {
                engine = nullptr;
            }
            // A factory that threw or gave null leaves a null entry, in contrast to a library that
            // did not load, which is skipped above and gets no entry.
            m_engineMap[slot.code] = engine;
        }
        m_initialized = true;
        return result;
    }
    bool IsInitialized() override { return m_initialized; }

private:
    static bool AnyEngineLoaded() {
        for (auto& slot : g_engines)
            if (slot.handle && slot.create) return true;
        return false;
    }
    // One loaded engine is enough for success, and from then on the early return applies: an
    // engine that was absent in the first round is not looked for again.
    static int LoadEngines() {
        if (AnyEngineLoaded()) return 0;
        for (auto& slot : g_engines) {
            if (!slot.handle) {
                std::string path = std::string(g_ownFolder) + slot.file;
                slot.handle = dlopen(path.c_str(), RTLD_LAZY);
                if (!slot.handle) {
                    slot.create = nullptr;
                    continue;
                }
            }
            if (!slot.create) {
                slot.create = reinterpret_cast<ZEQBarcodeFactoryFn>(dlsym(slot.handle, slot.factory));
                if (!slot.create) {
                    // A library without the expected factory is closed and its slot emptied, so it
                    // counts as missing.
                    dlclose(slot.handle);
                    slot.handle = nullptr;
                }
            }
        }
        return AnyEngineLoaded() ? 0 : ZEQBARCODE_E_FAIL;
    }

    bool m_initialized = false;
    ZEQBarcodeImplement::EngineMap m_engineMap;
};

std::mutex g_instanceMutex;
CZEQBarcode* g_instance = nullptr;

// Start-up when the library is loaded: own folder, decoder object, tables.
__attribute__((constructor)) void SymbreadStartup() {
    // Only the folder is found at load time; the engines wait for the first ZEQBARCODEGetInstance,
    // which needs this result to build their paths.
    FindOwnLibraryDirectory();
    g_instance = new (std::nothrow) CZEQBarcode();
    // The returned references are dropped: the two calls are made so that the tables are built
    // while the library loads.
    ZEQBarcodeImplement::StrategyTable();
    ZEQBarcodeImplement::SymbologyGroups();
}

// The decoder object goes with the library (at unload or process exit): a
// handler registered with atexit could outlive an unloaded library.
__attribute__((destructor)) void SymbreadShutdown() {
    delete g_instance;
    g_instance = nullptr;
}

} // namespace

} // namespace ZEQBarcode

// The lock covers both creation and initialisation, so threads that call at the same moment get
// one object and load the engines once. No exception leaves the function: the caller gets null if
// the object could not be made, and an object whose Initialize threw is tried again on the next
// call.
ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* ZEQBARCODEGetInstance() {
    using namespace ZEQBarcode;
    try {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        if (!g_instance) g_instance = new CZEQBarcode();
        if (!g_instance->IsInitialized()) g_instance->Initialize();
        return g_instance;
    } catch (...) {
        return g_instance;
    }
}
