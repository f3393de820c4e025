/* Chooses the device access: the simulated camera (dlopened from the
 * simulator folder) while the simulated scanner is on, else libuvc. */
#include <dlfcn.h>

#include <mutex>

#include "camera/cam_internal.h"
#include "qss_internal.h"
#ifdef QVX_HAVE_SANESIM
#include "sanesim/sim.h"
#endif

const CamAccessOps *cam_select_ops(void) {
#ifdef QVX_HAVE_SANESIM
    if (sanesim::Enabled()) {
        static std::once_flag once;
        static const CamAccessOps *sim = nullptr;
        std::call_once(once, [] {
            std::string dir, err;
            if (!sanesim::SimFolder(dir, err)) {
                QSS_LOG("simulated camera: %s\n", err.c_str());
                return;
            }
            /* Kept loaded for the life of the process: the stream thread may
             * still be unwinding when a device closes. */
            void *lib = dlopen((dir + "/libqvxcamsim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            auto fn = lib ? reinterpret_cast<cam_sim_ops_fn>(dlsym(lib, CAM_SIM_OPS_SYMBOL)) : nullptr;
            if (fn) sim = fn();
            else QSS_LOG("simulated camera: %s\n", dlerror());
        });
        if (sim) return sim;
    }
#endif
    return cam_uvc_ops();
}
