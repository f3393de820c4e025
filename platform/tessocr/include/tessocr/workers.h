/* How many pages the Tesseract binding recognises at once, so that callers
 * running pages beside it size their own workers alike: ZEQTESS_WORKERS, else
 * the cores this process may run on. */
#ifndef TESSOCR_WORKERS_H
#define TESSOCR_WORKERS_H

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

static inline unsigned tess_page_workers(void) {
    const char *e = getenv("ZEQTESS_WORKERS");
    if (e) {
        int n = atoi(e);
        if (n > 0) return (unsigned)n;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return (unsigned)CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (unsigned)online : 1u;
}

#endif
