// A scripted binding library for what Tesseract cannot produce on demand.
// Each call appends a line to $SCRIPTED_TESS_LOG; $SCRIPTED_TESS_<what>
// chooses the answers. Built once with every entry point and once without
// tess_MultiImage2File.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessocr/tessocr.h"

// C linkage keeps the names unmangled so that they can be looked up by name, and default
// visibility exports them even in a build that hides symbols.
#define SCRIPTED extern "C" __attribute__((visibility("default")))

namespace {

void Log(const std::string &line) {
    if (const char *path = getenv("SCRIPTED_TESS_LOG")) {
        // Opened and closed for each line, so a test can read the log while the library is still
        // loaded, and can delete it between calls.
        if (FILE *f = fopen(path, "a")) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
}

int Answer(const char *what, int def) {
    std::string name = std::string("SCRIPTED_TESS_") + what;
    const char *v = getenv(name.c_str());
    // The environment is read at each call, so answers can change without reloading the library.
    return v ? atoi(v) : def;
}

// Only the address of this variable matters: it is the non-null handle that tess_CreateAPI gives
// out, and the entry points here ignore the handle they are passed.
int g_api;

/* A node-layout document with one block, paragraph, line, word and symbol "A". */
void *NodeDocument() {
    // Six 32-byte nodes and 8 bytes for the text, 200 bytes in a single zeroed allocation. The
    // child and text pointers point back into it, so the parts cannot be freed one by one.
    char *d = static_cast<char *>(calloc(1, 32 * 6 + 8));
    // Writes one node: tag at offset 0, count at 4, child pointer at 8 and box at 16. A negative
    // child leaves the pointer null.
    auto node = [&](int i, uint32_t tag, int count, int child) {
        char *n = d + 32 * i;
        memcpy(n, &tag, 4);
        memcpy(n + 4, &count, 4);
        if (child >= 0) {
            char *c = d + 32 * child;
            memcpy(n + 8, &c, 8);
        }
        int box[4] = {1, 2, 3, 4};
        memcpy(n + 16, box, 16);
    };
    node(0, 0x10000, 1, 1);
    node(1, 0x10001, 1, 2);
    node(2, 0x10002, 1, 3);
    node(3, 0x10003, 1, 4);
    node(4, 0x10004, 1, 5);
    node(5, 5, 0, -1);
    float conf = 42.5f;
    // The symbol node uses the same offsets differently: its confidence, a float, replaces the
    // count at 4, and the text pointer takes the place of the child at 8.
    memcpy(d + 32 * 5 + 4, &conf, 4);
    char *text = d + 32 * 6;
    strcpy(text, "A");
    memcpy(d + 32 * 5 + 8, &text, 8);
    return d;
}

}  // namespace

SCRIPTED int tess_CreateAPI(const char *languages, int mode, int, void **api) {
    Log("create " + std::string(languages ? languages : "(null)") + " " + std::to_string(mode));
    // Mode 0 has its own variable and the other modes share the second, so a test can let one
    // creation fail and another succeed.
    int rc = Answer(mode == 0 ? "CREATE0" : "CREATE1", 0);
    // The handle is written only on success; after a planned failure the caller's variable keeps
    // what it held.
    if (rc == 0) *api = &g_api;
    return rc;
}
SCRIPTED int tess_DestroyAPI(void *) {
    Log("destroy");
    return 0;
}
SCRIPTED int tess_Image2File(void *, int kind, const unsigned char *, int w, int h, int bpl, int, int,
                             const char *base, int fileKind) {
    Log("image2file " + std::to_string(kind) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
        std::to_string(bpl) + " " + base + " " + std::to_string(fileKind));
    return Answer("FILE", 0);
}
#ifndef SCRIPTED_NO_MULTI
SCRIPTED int tess_MultiImage2File(void *, const char **paths, const char *base, int fileKind) {
    // The list carries no length, so it must end with a null pointer.
    int n = 0;
    while (paths[n]) ++n;
    Log("multi " + std::to_string(n) + " " + base + " " + std::to_string(fileKind));
    return Answer("FILE", 0);
}
#endif
SCRIPTED int tess_Image2String(void *, int, const unsigned char *, int, int, int, int, int, const int32_t *,
                               char **text) {
    *text = strdup("scripted");
    return 0;
}
SCRIPTED int tess_GetAvailableLanguages(void *, char ***codes) {
    static const char *list[] = {"eng", "osd", "xyz"};
    // Only the array is allocated. The three codes are string literals and must not be freed.
    char **arr = static_cast<char **>(malloc(sizeof list));
    memcpy(arr, list, sizeof list);
    *codes = arr;
    return 3;
}
SCRIPTED int tess_SetAPIProperty(void *, int property, intptr_t value) {
    // Image and region values are addresses that differ from run to run, so a fixed word is logged
    // in their place and tests can compare whole lines.
    Log("set " + std::to_string(property) + " " + (property == TESS_PROP_IMAGE || property == TESS_PROP_REGION
                                                       ? std::string("ptr")
                                                       : std::to_string(value)));
    return 0;
}
SCRIPTED int tess_GetAPIProperty(void *, int property, void **out) {
    Log("get " + std::to_string(property));
    // TEXTDOC answers for the text document property and NODEDOC for any other. Each success
    // builds a new document.
    int rc = Answer(property == TESS_PROP_TEXT_DOC ? "TEXTDOC" : "NODEDOC", 0);
    if (rc == 0) *out = NodeDocument();
    return rc;
}
SCRIPTED int tess_DoOCR(void *) {
    Log("doocr");
    return 0;
}
SCRIPTED int tess_MultiImage2InMemDoc(void *, const char **, int flags, int *count, void **pages) {
    Log("inmem " + std::to_string(flags));
    *count = 3;
    *pages = nullptr; /* pages without a page array */
    return 0;
}
