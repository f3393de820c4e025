// Threads of this process still running. A joined thread stays listed in
// /proc until the kernel reaps it, but carries the exiting flag from the
// start of its exit, so it is not counted.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstring>

namespace qvxtest {

inline int LiveThreads() {
    constexpr unsigned long kExiting = 0x4;
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char path[300], line[512];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
            FILE *f = std::fopen(path, "r");
            if (!f) continue;
            const bool got = std::fgets(line, sizeof line, f) != nullptr;
            std::fclose(f);
            const char *p = got ? std::strrchr(line, ')') : nullptr;
            unsigned long flags = 0;
            if (p && std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) == 1 && !(flags & kExiting)) ++n;
        }
        closedir(d);
    }
    return n;
}

}  // namespace qvxtest
