// A plug-in's system libraries that hold thread-local blocks (OpenMP, and the
// TLS and system libraries under Tesseract and the barcode reader) stay
// loaded for the rest of the process: threads keep pointing at their blocks
// after a dlclose.
#ifndef KEEP_TLS_LIBS_H
#define KEEP_TLS_LIBS_H

#include <dlfcn.h>
#include <link.h>

#include <cstring>

inline void KeepSystemThreadLocalLibsLoaded() {
    struct Found {
        const char *names[128];
        int count;
    } found{{}, 0};
    // Names are collected first: dlopen may not run inside the iteration.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            auto *f = static_cast<Found *>(data);
            const char *name = info->dlpi_name;
            if (!name || (std::strncmp(name, "/lib/", 5) != 0 && std::strncmp(name, "/usr/lib/", 9) != 0)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS) {
                    if (f->count < 128) f->names[f->count++] = name;
                    break;
                }
            return 0;
        },
        &found);
    for (int i = 0; i < found.count; ++i) dlopen(found.names[i], RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

#endif
