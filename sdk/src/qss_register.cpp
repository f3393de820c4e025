/* The SDK's registration with the image library it carries. */
#include "qss_internal.h"
#include "zuvedezo.h"

#if __has_include("zuvedezo/il_register.h")
int qss_register_image_library(void) { return 0; }
void qss_unregister_image_library(void) {}
#else
/* Built before the registration code existed: nothing to register with. */
int qss_register_image_library(void) { return 0; }
void qss_unregister_image_library(void) {}
#endif
