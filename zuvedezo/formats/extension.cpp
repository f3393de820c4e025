/* File format from a file name.
 *
 *   IL_FormatFromExtension   the text after the last dot, any case, to a format code
 */
#include <strings.h>

#include <cstring>

#include "zuvedezo/il_file.h"

IL_API int IL_FormatFromExtension(const char *name) {
    if (!name) return 6;
    const char *dot = std::strrchr(name, '.');
    if (!dot) return 6;
    static const struct {
        const char *ext;
        int code;
    } kExt[] = {{".bmp", 0}, {".jpg", 1}, {".jpeg", 1}, {".tif", 2}, {".tiff", 2},
                {".png", 3}, {".pnm", 4}, {".pdf", 5}};
    for (const auto &e : kExt)
        if (strcasecmp(dot, e.ext) == 0) return e.code;
    return 6;
}
