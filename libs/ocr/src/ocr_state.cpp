/* Process-wide state: locks, the own folder, engine initialisation and
 * termination, loading of libOFDPress and of the ID readers. */
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "abbyy/abbyy_internal.h"
#include "ocr_internal.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

// Loads and unloads the engine libraries and libOFDPress, and holds the locks that keep them in
// place while calls run. Initialising and terminating take g_engineLock exclusively, while an
// EngineCall holds it shared, so a library is not unloaded under a running call. g_loaded has one
// bit per loaded engine slot, and g_refCount decides which terminate call really unloads.
std::shared_mutex g_engineLock;
std::recursive_mutex g_flag1, g_idReaders, g_serial;
int g_refCount = 0;
int g_loaded = 0;
OfdPress g_ofd;
char g_ofdFolder[4096];
IdReaders g_readers;

// Same order as OfdEntry, because OfdEntryPoint uses the enum value as index into the table filled
// from these names. Entries 0 and 1 are also called here by number.
const char *const kOfdNames[13] = {
    "ZEQOFDInitialDependenceLibrary", "ZEQOFDReleaseDependenceLibrary", "ZEQOFDGenerateOFDPress",
    "ZEQOFDResourceObjectFactory",    "ZEQOFDGraphicUnitFactory",       "ZEQOFDReleaseOFDPress",
    "ZEQOFDReleaseResourceObject",    "ZEQOFDReleaseGraphicUnit",       "ZEQOFDConvertToOFDTextObject",
    "ZEQOFDGenerateMediumBuilder",    "ZEQOFDMediumResourceFactory",    "ZEQOFDReleaseMediumBuilder",
    "ZEQOFDReleaseMediumResource"};

void ClearOfd() {
    g_ofd.handle = nullptr;
    for (auto &e : g_ofd.entry) e = nullptr;
}

int LoadOfdPress() {
    if (g_ofd.handle) return 0;
    char path[4096];
    snprintf(g_ofdFolder, sizeof g_ofdFolder, "%s/", OwnFolder());
    // snprintf returns the length it needed, so a value of 4096 or more means the path was cut
    // short.
    if (snprintf(path, sizeof path, "%slibOFDPress.so", g_ofdFolder) >= int(sizeof path)) return 2;
    void *h = dlopen(path, RTLD_LAZY);
    if (!h) return 2;
    // Collected locally first, so g_ofd is not filled until all 13 names have resolved.
    void *entry[13];
    for (int i = 0; i < 13; ++i) {
        entry[i] = dlsym(h, kOfdNames[i]);
        if (!entry[i]) {
            dlclose(h);
            ClearOfd();
            return 1;
        }
    }
    g_ofd.handle = h;
    memcpy(g_ofd.entry, entry, sizeof entry);
    int rc = reinterpret_cast<int (*)(void)>(g_ofd.entry[0])();
    return rc == 0 || rc == 8 ? 0 : 1;
}

void UnloadOfdPress() {
    if (!g_ofd.handle) return;
    reinterpret_cast<int (*)(void)>(g_ofd.entry[1])();
    // ClearOfd nulls the stored handle, so it is kept here for the dlclose. The library's own
    // release entry has to run before that, while its code is still mapped.
    void *h = g_ofd.handle;
    ClearOfd();
    dlclose(h);
}

void CloseReaders() {
    if (g_readers.mrz) dlclose(g_readers.mrz);
    if (g_readers.micr) dlclose(g_readers.micr);
    g_readers = IdReaders{};
    ReleaseIdPlanes();
}

int LoadIdReaders(const char *folder) {
    if (!folder || !*folder) return 2;
    // With both readers open the folder is not looked at, so a later call naming another folder
    // keeps the first pair.
    if (g_readers.mrz && g_readers.micr) return 0;
    char mrz[4096], micr[4096];
    snprintf(mrz, sizeof mrz, "%s%c%s", folder, '/', "libmrzread.so");
    snprintf(micr, sizeof micr, "%s%c%s", folder, '/', "libchequeread.so");
    // Drops a half-open pair before the handles are overwritten. This also frees the planes
    // buffer, which is allowed because the caller holds g_engineLock exclusively.
    CloseReaders();
    g_readers.mrz = dlopen(mrz, RTLD_LAZY);
    g_readers.micr = g_readers.mrz ? dlopen(micr, RTLD_LAZY) : nullptr;
    if (!g_readers.mrz || !g_readers.micr) {
        CloseReaders();
        return 2;
    }
    g_readers.doMrz = dlsym(g_readers.mrz, "DoMRPRecognize");
    g_readers.doMicr = dlsym(g_readers.micr, "DoMICRRecognize");
    if (!g_readers.doMrz || !g_readers.doMicr) {
        CloseReaders();
        return 1;
    }
    return 0;
}

}  // namespace

std::shared_mutex &EngineLock() { return g_engineLock; }
std::recursive_mutex &Flag1Mutex() { return g_flag1; }
std::recursive_mutex &IdReaderMutex() { return g_idReaders; }
std::recursive_mutex &SerialMutex() { return g_serial; }

const char *OwnFolder() {
    FindOwnFolder();
    return ZC_OwnFolder();
}

std::string ConfigPath() {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", OwnFolder(), "ZEQOCR.ini");
    return path;
}

bool OfdLoaded() { return g_ofd.handle != nullptr; }
void *OfdEntryPoint(OfdEntry e) { return g_ofd.handle ? g_ofd.entry[e] : nullptr; }
bool IdReadersLoaded() { return g_readers.mrz && g_readers.micr; }
const IdReaders &LoadedIdReaders() { return g_readers; }
int LoadedEngines() { return g_loaded; }

// Engine bits 1, 4 and the rest lock in this fixed order, so calls with overlapping bits cannot
// deadlock on these mutexes. Bits 16 and 32 add no mutex: engine 16 runs under the shared lock
// alone, 20 also takes g_idReaders, and 8 takes g_serial.
EngineCall::EngineCall(int engine) : shared_(g_engineLock), engine_(engine) {
    if (engine_ & 1) g_flag1.lock();
    if (engine_ & 4) g_idReaders.lock();
    if (engine_ & ~(1 | 4 | 16 | 32)) g_serial.lock();
}

// The shared lock is a member, so it is released after this body, once the mutexes are free.
EngineCall::~EngineCall() {
    if (engine_ & ~(1 | 4 | 16 | 32)) g_serial.unlock();
    if (engine_ & 4) g_idReaders.unlock();
    if (engine_ & 1) g_flag1.unlock();
}

}  // namespace zeqocr

using namespace zeqocr;

extern "C" ZEQOCR_API int ZEQInitializeEngine2(const char **paths, int *results) {
    if (!paths || !results) return 2;
    std::string slots[32];
    // Paths are copied and checked before locking; one that is too long returns 2 with no result
    // written and nothing loaded.
    for (int i = 0; i < 32; ++i) {
        if (!paths[i] || !*paths[i]) continue;
        if (strlen(paths[i]) > 4095) return 2;
        slots[i] = paths[i];
    }
    std::unique_lock<std::shared_mutex> lock(g_engineLock);
    bool loadedOne = false, allZero = true;
    for (int slot = 0; slot < 32; ++slot) {
        results[slot] = 0;
        if (slots[slot].empty()) continue;
        int rc;
        switch (slot) {
        case 2: rc = LoadIdReaders(slots[slot].c_str()); break;
        case 4: rc = TessLoad(slots[slot].c_str()); break;
        case 5: rc = NNLoad(slots[slot].c_str()); break;
        case 3: rc = LoadAbbyyEngine(slots[slot].c_str()); break;
        default: rc = 2; break;
        }
        results[slot] = rc;
        if (rc == 0) {
            // The slot number becomes the engine bit: slot 4 sets 16.
            g_loaded |= 1 << slot;
            loadedOne = true;
        } else {
            allZero = false;
        }
    }
    // Also true when all slots are empty, so such a call returns 0 and still counts as a
    // reference.
    if (allZero) {
        LoadOfdPress();
        ++g_refCount;
        return 0;
    }
    // A partly successful call returns 5 yet takes a reference, which needs its own terminate
    // call.
    if (loadedOne) {
        LoadOfdPress();
        ++g_refCount;
    }
    return 5;
}

extern "C" ZEQOCR_API int ZEQTerminateEngine(void) {
    std::unique_lock<std::shared_mutex> lock(g_engineLock);
    // With a count of 2 this drops to 1 and returns; 1 drops to 0 and unloads. A count of 0 is not
    // decremented, so it never goes negative.
    if (g_refCount > 0 && --g_refCount > 0) return 0;
    UnloadOfdPress();
    if (g_loaded & ZEQOCR_ENGINE_IDREADERS) {
        CloseReaders();
        g_loaded &= ~ZEQOCR_ENGINE_IDREADERS;
    }
    if (g_loaded & ZEQOCR_ENGINE_ABBYY) {
        UnloadAbbyyEngine();
        g_loaded &= ~ZEQOCR_ENGINE_ABBYY;
    }
    if (g_loaded & ZEQOCR_ENGINE_TESSERACT) {
        TessUnload();
        g_loaded &= ~ZEQOCR_ENGINE_TESSERACT;
    }
    if (g_loaded & ZEQOCR_ENGINE_NEURAL) {
        NNUnload();
        g_loaded &= ~ZEQOCR_ENGINE_NEURAL;
    }
    return 0;
}
