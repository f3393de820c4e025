/* Dependency libraries: libzip and the four image-format plug-ins, loaded
 * from the library's own folder for the whole process. */
#include <dlfcn.h>

#include "ofd_internal.h"

namespace ofd {

// The position of a name is also its index in g_plugins.
static const char *const kPluginFiles[kPluginCount] = {"IL_BMP.fmt", "IL_JPEG.fmt", "IL_PNG.fmt", "IL_TIFF.fmt"};

// Returns 0 when everything is loaded, 7 without libzip, in which case no plug-in is tried, and 8
// when at least one plug-in failed. Slots already loaded are skipped, so a repeated call tries
// just the empty ones.
int InitialDependenceLibrary()
{
    WriteDebugLog("[OFDPress][Initial Dependence Library][Begin]");
    const std::string &own = GetOwnFolder();
    if (!LoadZipLibrary(own + "libzip.so") && !LoadZipLibrary("libzip.so")) {
        WriteDebugLog("[OFDPress][Initial Dependence Library][End]");
        return 7;
    }
    int result = 0;
    for (int k = 0; k < kPluginCount; ++k) {
        PluginSlot &slot = g_plugins[k];
        if (slot.handle)
            continue;
        void *h = dlopen((own + kPluginFiles[k]).c_str(), RTLD_LAZY);
        void *info = h ? dlsym(h, "ILF_GetImageInfo") : nullptr;
        void *read = info ? dlsym(h, "ILF_ReadImage") : nullptr;
        if (!h || !info || !read) {
            if (h)
                dlclose(h);
            // The remaining plug-ins are still tried, so the formats that did load can be used
            // despite the 8.
            result = 8;
            continue;
        }
        slot.getInfo = reinterpret_cast<PFN_ILF_GetImageInfo>(info);
        slot.read = reinterpret_cast<PFN_ILF_ReadImage>(read);
        slot.handle = h;
    }
    WriteDebugLog("[OFDPress][Initial Dependence Library][End]");
    return result;
}

int ReleaseDependenceLibrary()
{
    WriteDebugLog("[OFDPress][Release Dependence Library][Begin]");
    bool failed = false;
    for (int k = 0; k < kPluginCount; ++k) {
        PluginSlot &slot = g_plugins[k];
        if (!slot.handle)
            continue;
        // Cleared before dlclose, so no pointer into unloaded code is left behind. The handle is
        // dropped only on success, which lets a later call try again.
        slot.getInfo = nullptr;
        slot.read = nullptr;
        if (dlclose(slot.handle) == 0)
            slot.handle = nullptr;
        else
            failed = true;
    }
    // Runs even if a plug-in failed to close; any failure makes the result 1.
    if (!ReleaseZipLibrary())
        failed = true;
    WriteDebugLog("[OFDPress][Release Dependence Library][End]");
    return failed ? 1 : 0;
}

} // namespace ofd
