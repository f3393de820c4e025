// Tesseract brings OpenMP and, through its URL reader, a TLS library. Both
// keep thread-local blocks that threads still point at after a dlclose, so a
// library that loads Tesseract keeps them loaded for the rest of the process.
#ifndef TESS_RUNTIME_H
#define TESS_RUNTIME_H

#include <dlfcn.h>

inline void KeepTesseractRuntimeLoaded() {
    for (const char *lib : {"libgomp.so.1", "libgnutls.so.30"}) dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

#endif
