// Tesseract runs on one thread beside the readers: its OpenMP runtime reads
// the limit when it is loaded, before main, so the program starts again with
// the limit set. Returns only when the limit is in force.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace benchomp {

inline void RestartWithOneThread(char **argv) {
    const char *limit = std::getenv("OMP_THREAD_LIMIT");
    if (limit && std::strcmp(limit, "1") == 0) return;
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(1);
}

}  // namespace benchomp
