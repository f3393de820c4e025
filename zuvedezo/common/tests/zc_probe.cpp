// Test module: reports what its own copy of the common module found.
#include "zcommon/zcommon.h"

extern "C" __attribute__((visibility("default"))) const char *zc_probe_own_folder()
{
    return ZC_OwnFolder();
}

extern "C" __attribute__((visibility("default"))) const char *zc_probe_install_root()
{
    return ZC_InstallRoot();
}
