/* qvxscan: scans one batch through the scan SDK into a folder of page files
 * and thumbnails, then merges the pages into one PDF.
 *
 *   qvxscan [--scenario FILE] [--property JSON-or-@file] [--out DIR] [--device NAME] [--no-merge]
 *           [--searchable LANGUAGES]
 *
 * --searchable makes the PDF searchable: the pages are recognised in the
 * given languages (for example "English" or "English,ChinesePRC").
 *
 * Uses only the exported QSS_ functions, as an integrator would. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "QVX_SCANSDK.h"
#include "zuvedezo/il_file.h"

/* Drives one scan session from the command line and gathers its pages through a callback. main
   prepares the output folder and the property JSON, then initialises the SDK, picks and opens a
   scanner, sets the property and scans. on_page reports each event and appends the saved file
   names to g_pages, which main reads after the scan to build the merge list. The property must be
   set between opening and scanning, and closing the scanner comes before QSS_DeInit on the way
   out. */
#define MAX_PAGES 4096

/* Bare file names without their folder, in the order the callback received them. Entries below
   g_page_count are valid. */
static char g_pages[MAX_PAGES][256];
static int g_page_count;
static int g_failures;

/* What a failure report says went wrong with the page. */
static const char *failed_step(int status) {
    static const struct {
        int status;
        const char *step;
    } steps[] = {{-276, "red-type enhancement"}, {-277, "automatic orientation"}, {-278, "sharpening"},
                 {-279, "resampling"}, {-280, "levels of a substituted resolution"}, {-284, "fixed rotation"},
                 {-285, "thumbnail"}, {-286, "saving"}, {-287, "colour conversion"},
                 {-288, "character enhancement"}, {-289, "background removal"}, {-290, "automatic enhancement"},
                 {-291, "adaptive density"}, {-292, "border fill or margins"}, {-293, "brightness"},
                 {-294, "gamma"}, {-295, "contrast"}, {-296, "blank-page test"}, {-297, "punch-hole removal"},
                 {-299, "deskew and crop"}, {-300, "reading the page"}};
    /* A linear search is enough for so short a table. A status that is not listed, such as -298,
       falls through to the general wording. */
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        if (steps[i].status == status) return steps[i].step;
    return "the scan";
}

static const char *colour_name(int type) {
    switch (type) {
    case 0: return "black and white";
    case 3: return "gray";
    case 6: return "colour";
    default: return "other";
    }
}

/* Handles pages and the merge alike, told apart by Status. Only a saved page, including a blank
   one that was kept, adds a name to g_pages; a removed blank page and the merged file do not. */
static void on_page(CB_INFO info) {
    const char *file = info.szFileName;
    if (info.Status == QVXSS_ERRCODE_CB_STATUS_SUCCESS || info.Status == QVXSS_ERRCODE_CB_STATUS_BLANK_PAGE_DETECTED) {
        /* What the saved page became: its size and colour type as written. */
        IL_IMAGE_INFO ii;
        int fmt = -1; /* any format */
        memset(&ii, 0, sizeof ii);
        /* Stays empty when the file's details cannot be read, so the page line is still printed,
           just without size and colour. */
        char shape[96] = "";
        if (IL_GetImageFileInfo(file, &fmt, 1, &ii) == 0)
            snprintf(shape, sizeof shape, ", %d x %d %s", ii.width, ii.height, colour_name(ii.kind));
        printf("page %d: %s%s%s (%d saved)\n", info.Counter, file, shape,
               info.Status == QVXSS_ERRCODE_CB_STATUS_BLANK_PAGE_DETECTED ? ", blank page kept" : "",
               info.EffectivePages);
        const char *name = strrchr(file, '/');
        name = name ? name + 1 : file;
        /* The merge list is separated by commas, so a name containing one would be split into two
           entries. The length test leaves room for the terminator, and a page that fails any of
           these tests is still reported but not merged. */
        if (g_page_count < MAX_PAGES && strlen(name) < sizeof g_pages[0] && !strchr(name, ','))
            strcpy(g_pages[g_page_count++], name);
    } else if (info.Status == QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS) {
        printf("page %d: blank, removed (%d saved)\n", info.Counter, info.EffectivePages);
    } else if (info.Status == QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS) {
        printf("merged: %s (%d pages)\n", file, info.EffectivePages);
    } else {
        printf("page %d: %s failed (status %d) %s\n", info.Counter, failed_step(info.Status), info.Status, file);
        if (info.Status < 0) ++g_failures;
    }
    /* Output to a pipe or file is block buffered; the flush makes each page show as it arrives. */
    fflush(stdout);
}

/* Returns a terminated heap buffer that the caller frees, or NULL when the file cannot be opened.
   An empty file gives an empty string, not NULL. */
static char *read_text_file(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    char *buf = NULL;
    size_t len = 0, cap = 0;
    for (;;) {
        /* Keeps space for a whole 4096-byte read plus the terminator. The buffer starts at 8192;
           after one full read 4096 + 4097 exceeds that, so it doubles to 16384. */
        if (len + 4096 + 1 > cap) {
            cap = cap ? cap * 2 : 8192;
            if (cap > (16u << 20)) break;
            char *n = realloc(buf, cap);
            if (!n) break;
            buf = n;
        }
        size_t got = fread(buf + len, 1, 4096, f);
        len += got;
        /* A short read means end of file or a read error, and both end the loop. */
        if (got < 4096) break;
    }
    fclose(f);
    if (buf) buf[len] = '\0';
    return buf;
}

/* The property JSON with "savepath" set to the output folder when it names none. */
static char *with_savepath(const char *json, const char *folder) {
    const char *brace = strchr(json, '{');
    if (!brace) return NULL;
    /* Each folder character may double when escaped. The 32 covers the fixed text, which is 12
       characters for the key and opening quote, a closing quote, a comma and the terminator. */
    size_t need = strlen(json) + 2 * strlen(folder) + 32;
    char *out = malloc(need);
    if (!out) return NULL;
    if (strstr(json, "\"savepath\"")) {
        strcpy(out, json);
        return out;
    }
    size_t pre = (size_t)(brace - json) + 1;
    memcpy(out, json, pre);
    char *p = out + pre;
    p += sprintf(p, "\"savepath\":\"");
    for (const char *c = folder; *c; ++c) {
        /* Quotes and backslashes would otherwise end or alter the JSON string. */
        if (*c == '"' || *c == '\\') *p++ = '\\';
        *p++ = *c;
    }
    /* Looks past blanks only to decide on the comma: {} must become {"savepath":"/tmp/a"} with no
       trailing comma. The copy itself starts right after the brace and keeps the blanks. */
    const char *rest = brace + 1;
    while (*rest == ' ' || *rest == '\n' || *rest == '\t' || *rest == '\r') ++rest;
    p += sprintf(p, "\"%s%s", *rest == '}' ? "" : ",", brace + 1);
    return out;
}

static void usage(const char *prog) {
    fprintf(stderr, "usage: %s [--scenario FILE] [--property JSON|@FILE] [--out DIR] [--device NAME] [--no-merge]"
                    " [--searchable LANGUAGES]\n",
            prog);
}

int main(int argc, char **argv) {
    const char *scenario = NULL, *property = NULL, *out = "out/scan", *device = NULL, *searchable = NULL;
    int merge = 1;
    for (int i = 1; i < argc; ++i) {
        /* An option that takes a value matches only if another argument follows, so a trailing
           --scenario ends in the usage message. */
        if (!strcmp(argv[i], "--scenario") && i + 1 < argc) {
            scenario = argv[++i];
        } else if (!strcmp(argv[i], "--property") && i + 1 < argc) {
            property = argv[++i];
        } else if (!strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else if (!strcmp(argv[i], "--device") && i + 1 < argc) {
            device = argv[++i];
        } else if (!strcmp(argv[i], "--searchable") && i + 1 < argc) {
            searchable = argv[++i];
        } else if (!strcmp(argv[i], "--no-merge")) {
            merge = 0;
        } else {
            usage(argv[0]);
            return 2;
        }
    }
    /* Set before the first QSS_ call, replacing any value already in the environment. */
    if (scenario) setenv("QVX_SIM_SCENARIO", scenario, 1);

    /* The folder must exist; the SDK writes the pages into it. */
    char cmd_folder[PATH_MAX];
    snprintf(cmd_folder, sizeof cmd_folder, "%s", out);
    /* Creates the parents one at a time by cutting the path at each slash: out/scan makes out here
       and out/scan below. Starting at the second character keeps a leading slash from being cut to
       an empty path. Results are ignored because the final mkdir shows whether the path works. */
    for (char *p = cmd_folder + 1; *p; ++p) {
        if (*p == '/') {
            *p = '\0';
            mkdir(cmd_folder, 0755);
            *p = '/';
        }
    }
    if (mkdir(cmd_folder, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot create %s: %s\n", out, strerror(errno));
        return 1;
    }
    char folder[PATH_MAX];
    /* realpath needs an existing path, so it follows the mkdir calls. It yields the absolute
       folder that goes into the JSON. */
    if (!realpath(out, folder)) {
        fprintf(stderr, "cannot resolve %s\n", out);
        return 1;
    }

    char *json_in = NULL;
    if (property && property[0] == '@') {
        json_in = read_text_file(property + 1);
        if (!json_in) {
            fprintf(stderr, "cannot read %s\n", property + 1);
            return 1;
        }
    } else {
        /* Copied to the heap so that json_in can be freed the same way whether it came from a
           file, an argument or the default. */
        json_in = strdup(property ? property
                                  : "{\"source\":\"ADF-Front\",\"resolution\":200,\"mode\":\"color\","
                                    "\"imagefmt\":\"jpeg\",\"quality\":80,\"thumbnail\":1,\"swdeskew\":0,"
                                    "\"filename-format\":\"page-none-4\",\"multi-thread\":4}");
    }
    char *json = json_in ? with_savepath(json_in, folder) : NULL;
    free(json_in);
    if (!json) {
        fprintf(stderr, "the property is not a JSON object\n");
        return 2;
    }

    int rc = QSS_Init(on_page);
    if (rc != 0) {
        fprintf(stderr, "QSS_Init: %d\n", rc);
        free(json);
        return 1;
    }
    SCAN_INFO devices[QSS_MAX_DEVICES];
    /* Cleared so that an empty first name can be read as no device found. */
    memset(devices, 0, sizeof devices);
    rc = QSS_GetDeviceList(devices);
    if (rc != 0 || !devices[0].scanner_name[0]) {
        fprintf(stderr, "no scanner found (%d)\n", rc);
        QSS_DeInit();
        free(json);
        return 1;
    }
    /* A name given with --device is used as it stands, without being compared with the list;
       QSS_OpenScanner decides whether it will do. */
    const char *name = device ? device : devices[0].scanner_name;
    printf("scanner: %s\n", name);
    rc = QSS_OpenScanner(name);
    if (rc != 0) {
        fprintf(stderr, "QSS_OpenScanner(%s): %d\n", name, rc);
        QSS_DeInit();
        free(json);
        return 1;
    }
    rc = QSS_SetProperty(json);
    free(json);
    if (rc != 0) {
        fprintf(stderr, "QSS_SetProperty: %d\n", rc);
        QSS_CloseScanner();
        QSS_DeInit();
        return 1;
    }
    /* g_page_count is read after this call, once on_page has collected the names. */
    int scan_rc = QSS_Scan();
    printf("scan result: %d, %d pages in %s\n", scan_rc, g_page_count, folder);

    /* Stays 0 when no merge is attempted, so the exit code then depends on the scan alone. A
       failed scan does not prevent the merge of pages already collected. */
    int merge_rc = 0;
    if (merge && g_page_count > 0) {
        /* One entry needs at most 258 characters: a separating comma, a name of up to 255 and the
           ",0" suffix. Two pages a.jpg and b.jpg give "a.jpg,0,b.jpg,0". */
        size_t cap = (size_t)g_page_count * 260 + 1;
        char *list = malloc(cap);
        if (list) {
            list[0] = '\0';
            size_t len = 0;
            for (int i = 0; i < g_page_count; ++i)
                len += (size_t)snprintf(list + len, cap - len, "%s%s,0", i ? "," : "", g_pages[i]);
            char outname[] = "batch";
            char lang[1024];
            snprintf(lang, sizeof lang, "%s", searchable ? searchable : "");
            /* Flag 0 keeps the page files and thumbnails beside the PDF. */
            merge_rc = QSS_MergeImgEx(list, outname, searchable ? QSS_IMAGE_FORMAT_SPDF : QSS_IMAGE_FORMAT_PDF, lang,
                                      NULL, 0);
            free(list);
            if (merge_rc == 0)
                printf("%sPDF: %s/batch.pdf\n", searchable ? "searchable " : "", folder);
            else
                fprintf(stderr, "QSS_MergeImg: %d\n", merge_rc);
        }
    }
    QSS_CloseScanner();
    QSS_DeInit();
    return (scan_rc == 0 && merge_rc == 0) ? 0 : 1;
}
