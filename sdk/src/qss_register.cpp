/* The SDK's registration with the image library it carries. */
#include "qss_internal.h"
#include "zuvedezo.h"

#if __has_include("zuvedezo/il_register.h")
static int g_registered_ok;

int qss_register_image_library(void) {
    IL_VERSION version{};
    version.major = 1;
    version.minor = 112;
    int rc = IL_Register(&version);
    g_registered_ok = rc == 0;
    return rc;
}

void qss_unregister_image_library(void) {
    /* Only a registration that succeeded is ended. */
    if (g_registered_ok) IL_Unregister();
    g_registered_ok = 0;
}
#else
/* Built without the registration code: nothing to register with. */
int qss_register_image_library(void) { return 0; }
void qss_unregister_image_library(void) {}
#endif
