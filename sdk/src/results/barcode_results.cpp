/* Barcode results beside pages and the SDK's barcode services.
 *
 *   barcode_type_name, BarcodeResultName, EscapeBarcodeText, BarcodeResultJson,
 *   WriteBarcodeJson, replace_front_barcode_table, front_barcode_table,
 *   free_front_barcode_table, replace_side_barcode_tables, side_barcode_tables,
 *   free_side_barcode_tables, TerminalBarcodeCode, MakeBarcodeRequest, barcode_page_step,
 *   QSS_GetBarcodeData
 */
#include "barcode_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "page_results.h"
#include "qss_internal.h"

// Turns recognised barcodes into JSON text, result files and in-memory tables, for pages in a scan
// and for image files named by a caller. Both paths build their request with MakeBarcodeRequest
// from the scan settings, run the recognizer and pass its result to BarcodeResultJson. The page
// path also replaces the front side's table, while QSS_GetBarcodeData prepares the image first and
// hands the text to its caller. The tables of both sides are shared under g_table_lock; the
// recognizer's result is freed once its texts have been copied.
const char *const kBarcodeTypeNames[23] = {
    "3OF9", "2OF5INTERLEAVED", "2OF5NONINTERLEAVED", "CODE93", "CODE128", "UCC128", "CODABAR", "UPCA",
    "UPCE", "EAN8", "EAN13", "POSTNET", "PDF417", "2OF5INDUSTRIAL", "2OF5MATRIX", "2OF5DATALOGIC",
    "2OF5IATA", "3OF9FULLASCII", "CODABARWITHSTARTSTOP", "MAXICODE", "QRCODE", "DATAMATRIX", "AZTEC"};

namespace {

// Largest JSON text in characters, not counting the closing NUL. Entries that would pass it are
// dropped whole.
constexpr size_t kJsonLimit = 4095;

/* The code of each code's symbology that comes first in the name table: the
 * recognizer reports Code 128 as 5, Code 39 as 17, ITF as 16, Codabar as 18. */
constexpr int kFirstCodeOfSymbology[23] = {0, 1, 1, 3, 4, 4, 6, 7, 8, 9, 10, 11, 12, 1, 1, 1, 1, 0, 6, 19, 20, 21, 22};

// Copies at most size - 1 bytes and always ends with a NUL, so size must be at least 1. A null src
// gives an empty text whatever len says.
void copy_text(char *dst, size_t size, const char *src, size_t len) {
    if (!src) len = 0;
    if (len >= size) len = size - 1;
    if (len) memcpy(dst, src, len);
    dst[len] = '\0';
}

}  // namespace

// Writes the code's own name, without folding variants together as BarcodeResultName does: code 17
// is "3OF9FULLASCII" here but "3OF9" there. There is no size argument, so out must hold the
// longest name, "CODABARWITHSTARTSTOP", and its NUL, 21 bytes.
int barcode_type_name(char *out, int code) {
    if (!out) return -1;
    const bool known = code >= 0 && code < 23;
    strcpy(out, known ? kBarcodeTypeNames[code] : "UNSUPPORTED");
    return known ? 0 : 1;
}

const char *BarcodeResultName(int code) {
    // The code is first mapped to the first one of its symbology, so 5 is named "CODE128" and 16
    // "2OF5INTERLEAVED".
    return code >= 0 && code < 23 ? kBarcodeTypeNames[kFirstCodeOfSymbology[code]] : "UNSUPPORTED";
}

std::string EscapeBarcodeText(const char *text, size_t length) {
    std::string out;
    out.reserve(length + 8);
    for (size_t i = 0; text && i < length; ++i) {
        const unsigned char c = (unsigned char)text[i];
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char u[8];
                snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += char(c);
            }
        }
    }
    /* Decoded texts go to the SDK's log only. */
    QSS_LOG("szInput:%.*s\n", (int)length, text ? text : "");
    QSS_LOG("strOutput:%s\n", out.c_str());
    return out;
}

namespace {

/* The most leading entries that fit whole, with a count that says so. */
std::string JoinBarcodeEntries(const std::vector<std::string> &entries, size_t limit, int *written) {
    size_t n = entries.size();
    std::string json;
    // Rebuilds the whole text with one entry fewer until it fits, so Count always matches the
    // entries in Data. When not even the first fits, the result is empty and written keeps the 0
    // its caller set.
    for (;; --n) {
        if (n == 0) return "";
        json = "{\"Count\":" + std::to_string(n) + ",\"Data\":[";
        for (size_t i = 0; i < n; ++i) json += (i ? "," : "") + entries[i];
        json += "]}";
        if (json.size() <= limit) break;
    }
    if (n < entries.size()) QSS_LOG("barcode JSON holds %zu of %zu entries\n", n, entries.size());
    QSS_LOG("strJSON: %s\n", json.c_str());
    if (written) *written = int(n);
    return json;
}

}  // namespace

std::string BarcodeResultJson(const IL_BARCODE_RESULT *result, size_t limit, int *written) {
    if (written) *written = 0;
    if (!result || !result->ppEntries || result->uiBarcodeNum == 0) return "";
    std::vector<std::string> entries;
    // At most 999 slots are looked at. An empty slot uses up one of them but is not counted in the
    // JSON.
    for (uint32_t i = 0; i < result->uiBarcodeNum && i < 999; ++i) {
        const IL_BARCODE_RESULT_ENTRY *e = result->ppEntries[i];
        if (!e) continue;
        const char *name = BarcodeResultName(e->iType);
        const std::string text = EscapeBarcodeText(e->pszText, e->pszText ? e->uiTextLen : 0);
        QSS_LOG("Type:%s, Text:%s\n", name, text.c_str());
        entries.push_back(std::string("{\"Type\":\"") + name + "\",\"Barcode\":\"" + text + "\"}");
    }
    return JoinBarcodeEntries(entries, limit, written);
}

std::string BarcodeItemsJson(const IL_BARCODE_ITEM *items, int count, size_t limit, int *written) {
    if (written) *written = 0;
    std::vector<std::string> entries;
    for (int i = 0; items && i < count && i < 999; ++i) {
        const char *name = BarcodeResultName(items[i].iType);
        // strnlen stops at the end of the array, so a text that fills szText without a NUL is not
        // read past it.
        const std::string text = EscapeBarcodeText(items[i].szText, strnlen(items[i].szText, sizeof items[i].szText));
        entries.push_back(std::string("{\"Type\":\"") + name + "\",\"Barcode\":\"" + text + "\"}");
    }
    return JoinBarcodeEntries(entries, limit, written);
}

// Writes to a temporary file first and publishes it only when complete, so a failed write never
// leaves half a JSON text under the final name. Gives -1 when the temporary file cannot be made or
// written, else what publish_file returns.
int WriteBarcodeJson(const std::string &path, const std::string &json) {
    const std::string tmp = make_temp_beside_file(path);
    if (tmp.empty()) return -1;
    int fd = open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    // fchmod sets the mode exactly, where a mode given to open would be reduced by the umask.
    bool ok = fd >= 0 && fchmod(fd, 0644) == 0;
    for (size_t off = 0; ok && off < json.size();) {
        // write may take only part of the data; the loop goes on from off until all is out.
        ssize_t w = write(fd, json.data() + off, json.size() - off);
        if (w <= 0) ok = false;
        else off += size_t(w);
    }
    // A write error can surface only at close, so a failing close counts as a failed file.
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return -1;
    }
    return publish_file(tmp, path, true);
}

namespace {

/* The tables of one side, owned here. */
void free_tables(SideTableView &t) {
    delete[] t.page;
    delete[] t.normal;
    delete[] t.big;
    // Resets pointers and counts together, so a second call finds nothing left to delete.
    t = SideTableView();
}

// Guards both sides of g_sides. Index 0 is the front, as the front table functions use it.
std::mutex g_table_lock;
SideTableView g_sides[2];

/* The entries of a result, built outside the lock. */
bool build_tables(const IL_BARCODE_RESULT *result, bool terminal_entries, SideTableView &t) {
    const size_t n = result ? result->uiBarcodeNum : 0;
    // No barcodes is a success with empty tables, which lets a caller clear a side.
    if (n == 0) return true;
    // The trailing () zeroes the entries, so a slot skipped below still holds an empty, terminated
    // text. nothrow turns lack of memory into a null pointer, tested below.
    t.page = new (std::nothrow) QSS_BARCODE_INFO[n]();
    if (terminal_entries) {
        t.normal = new (std::nothrow) VTM_BARCODE_ENTRY[n]();
        t.big = new (std::nothrow) VTM_BARCODE_ENTRY_BIG[n]();
    }
    if (!t.page || (terminal_entries && (!t.normal || !t.big))) {
        free_tables(t);
        return false;
    }
    t.page_count = n;
    t.entry_count = terminal_entries ? n : 0;
    for (size_t i = 0; i < n; ++i) {
        const IL_BARCODE_RESULT_ENTRY *e = result->ppEntries ? result->ppEntries[i] : nullptr;
        // Each entry carries the size of the whole table, also one whose source is missing, so the
        // count can be read from any of them.
        t.page[i].count = int32_t(n);
        if (!e) continue;
        const char *name = BarcodeResultName(e->iType);
        const size_t len = e->pszText ? e->uiTextLen : 0;
        copy_text(t.page[i].szType, sizeof t.page[i].szType, name, strlen(name));
        copy_text(t.page[i].szText, sizeof t.page[i].szText, e->pszText, len);
        if (!terminal_entries) continue;
        t.normal[i].iType = t.big[i].iType = TerminalBarcodeCode(e->iType);
        /* The normal entry leaves out a text it cannot hold whole; the large
         * one cuts it to fit with its NUL. */
        if (len < sizeof t.normal[i].szText) copy_text(t.normal[i].szText, sizeof t.normal[i].szText, e->pszText, len);
        copy_text(t.big[i].szText, sizeof t.big[i].szText, e->pszText, len);
    }
    return true;
}

}  // namespace

// Folds variants as BarcodeResultName does, but gives the code: 17 becomes 0 and 18 becomes 6. A
// code outside 0 to 22 passes unchanged.
int TerminalBarcodeCode(int code) { return code >= 0 && code < 23 ? kFirstCodeOfSymbology[code] : code; }

bool replace_side_barcode_tables(int side, const IL_BARCODE_RESULT *result, bool terminal_entries) {
    if (side < 0 || side > 1) return false;
    SideTableView fresh;
    // The new tables are complete before the lock is taken, so readers wait only for the swap, and
    // a failed allocation leaves the old ones in place.
    if (!build_tables(result, terminal_entries, fresh)) return false;
    std::lock_guard<std::mutex> g(g_table_lock);
    /* The page pipeline replaces only the page table of the front side. */
    if (!terminal_entries) {
        // Only the page table changes here; the side's normal and big tables and their count stay
        // as they were.
        delete[] g_sides[side].page;
        g_sides[side].page = fresh.page;
        g_sides[side].page_count = fresh.page_count;
        return true;
    }
    free_tables(g_sides[side]);
    g_sides[side] = fresh;
    return true;
}

bool replace_front_barcode_table(const IL_BARCODE_RESULT *result) {
    // A result with a count of 0 keeps the present table, while a null result goes on and empties
    // it.
    if (result && result->uiBarcodeNum == 0) return true;
    return replace_side_barcode_tables(0, result, false);
}

std::vector<QSS_BARCODE_INFO> front_barcode_table() {
    std::lock_guard<std::mutex> g(g_table_lock);
    // Copies the entries while the lock is held, so the caller's vector stays valid when the table
    // is replaced later.
    return std::vector<QSS_BARCODE_INFO>(g_sides[0].page, g_sides[0].page + g_sides[0].page_count);
}

// Frees just the front page table; the terminal entries of that side stay until
// free_side_barcode_tables or a replacement.
void free_front_barcode_table() {
    std::lock_guard<std::mutex> g(g_table_lock);
    delete[] g_sides[0].page;
    g_sides[0].page = nullptr;
    g_sides[0].page_count = 0;
}

void free_side_barcode_tables() {
    std::lock_guard<std::mutex> g(g_table_lock);
    free_tables(g_sides[0]);
    free_tables(g_sides[1]);
}

SideTableView side_barcode_tables(int side) {
    SideTableView v;
    if (side < 0 || side > 1) return v;
    std::lock_guard<std::mutex> g(g_table_lock);
    // Copies the pointers, not the entries. They belong to this file and stay valid only until
    // that side is next replaced or freed; the caller must not delete them.
    v = g_sides[side];
    return v;
}

// The request points into *types, so that vector must outlive the recognizer call and must not be
// changed before it.
IL_BARCODE_INPUT MakeBarcodeRequest(IL_IMAGE image, std::vector<int32_t> *types, int detect_method, int strategy,
                                    int resize) {
    IL_BARCODE_INPUT in;
    memset(&in, 0, sizeof in);
    in.uiSize = sizeof in;
    in.pImage = image;
    types->clear();
    // The count is held within 0 to 10 before it is used to walk the list.
    const int count = g_scan.barcode_count < 0 ? 0 : g_scan.barcode_count > 10 ? 10 : g_scan.barcode_count;
    /* "ALL", an empty list or names that name nothing: every type. */
    if (count > 0 && g_scan.barcode_list[0] != -1)
        for (int i = 0; i < count; ++i)
            if (g_scan.barcode_list[i] >= 0 && g_scan.barcode_list[i] <= 22) types->push_back(g_scan.barcode_list[i]);
    // Codes outside 0 to 22 have been dropped by now: the list {20, 99} asks for 20 alone, while
    // {99} leaves nothing and so asks for every type.
    in.bAllTypes = types->empty() ? 1 : 0;
    in.uiTypeNum = uint32_t(types->size());
    in.pTypes = types->empty() ? nullptr : types->data();
    in.iDetectMethod = detect_method;
    in.iStrategy = strategy;
    in.bResizeByDpi = resize;
    return in;
}

// Returns false only when the page table could not be allocated. A failed recognition, a page
// without barcodes or a JSON file that cannot be written still lets the caller go on.
bool barcode_page_step(int index, IL_IMAGE image, const std::string &pagePath) {
    std::vector<int32_t> types;
    IL_BARCODE_INPUT in = MakeBarcodeRequest(image, &types, 1, 1, 0);
    IL_BARCODE_RESULT *res = nullptr;
    const int rc = IL_ZEQBarcodeRecognize(&in, &res);
    bool go_on = true;
    // An error code alone does not discard the result: barcodes delivered along with it are still
    // used.
    if (rc != 0 && (!res || res->uiBarcodeNum == 0)) {
        QSS_LOG("IL_ZEQBarcodeRecognize Error!!\n");
    } else if (!res || res->uiBarcodeNum == 0) {
        QSS_LOG("IL_ZEQBarcodeRecognize OK!! There is NO Barcode!!\n");
    } else {
        QSS_LOG("IL_BARCODE_RECOGNIZE ilResult:%d, uiBarcodeNum:%d\n", rc, (int)res->uiBarcodeNum);
        if (!replace_front_barcode_table(res)) {
            go_on = false;
        } else {
            const std::string json = BarcodeResultJson(res, kJsonLimit);
            const std::string name = PageResultName(pagePath, "_BC.json");
            QSS_LOG("recg_filename: %s\n", name.c_str());
            if (!json.empty() && WriteBarcodeJson(name, json) != 0) QSS_LOG("[%d]cannot write %s\n", index, name.c_str());
        }
    }
    // Reached on every path. By now the table and the JSON hold their own copies of the texts.
    IL_BarcodeResultFree(&res);
    return go_on;
}

namespace {

/* x.png and x.pnm as well as .jpg/.bmp/.tif, in the last path component. */
std::string FileResultName(const std::string &path) {
    // The search starts after the last slash, so an extension in a folder name is not taken for
    // the file's.
    const size_t slash = path.find_last_of('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    size_t cut = std::string::npos;
    for (const char *ext : {".jpg", ".bmp", ".tif", ".png", ".pnm"}) {
        const size_t at = path.find(ext, from);
        // The earliest match wins, whatever the order of the list: "a.png.jpg" gives "a_BC.json".
        // The comparison is case-sensitive, so "A.JPG" stays whole and gives "A.JPG_BC.json".
        if (at != std::string::npos && (cut == std::string::npos || at < cut)) cut = at;
    }
    return (cut == std::string::npos ? path : path.substr(0, cut)) + "_BC.json";
}

}  // namespace

// Takes the format from the scan settings and not from a file's name or content. A text that is
// not one of the four means JPEG.
int BarcodeFileFormat() {
    const char *f = g_scan.imagefmt_text;
    if (strcmp(f, "bmp") == 0) return IL_FORMAT_BMP;
    if (strcmp(f, "tif") == 0) return IL_FORMAT_TIFF;
    if (strcmp(f, "png") == 0) return IL_FORMAT_PNG;
    if (strcmp(f, "pnm") == 0) return IL_FORMAT_PNM;
    return IL_FORMAT_JPEG;
}

// A return of 0 does not mean that a barcode was found. A blank page, a page without barcodes or
// an empty JSON text also returns 0 and leaves *json and *length as they were, so a caller has to
// preset both.
extern "C" QSS_API int QSS_GetBarcodeData(const char *imageFile, int writeJsonFile, char **json, int *length) {
    int rc = qss_guard_open();
    if (rc) return rc;
    QSS_LOG("Call %s() \n", "QSS_GetBarcodeData");
    if (!imageFile || !*imageFile || !json || !length) return QVXSS_ERRCODE_INVALID_PARAM;
    IL_IMAGE img = nullptr;
    int format = BarcodeFileFormat();
    const int rrc = IL_ReadImage(&img, imageFile, &format, 0, 7, 0, nullptr, nullptr);
    if (rrc != 0 || !img) {
        if (img) IL_FreeImage(img);
        QSS_LOG("IL_ReadImage %s Error!!\n", imageFile);
        return QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL;
    }
    QSS_LOG("IL_ReadImage ilResult:%d\n", rrc);
    // Frees the image held last on each way out below. Steps that swap the image must free the old
    // one and store the new one here.
    struct Holder {
        IL_IMAGE img;
        ~Holder() { IL_FreeImage(img); }
    } hold{img};
    // A PNM file carries no resolution, so the scan's is entered before the resize below, which
    // works by resolution.
    if (format == IL_FORMAT_PNM && g_scan.scan_resolution >= 1 && g_scan.scan_resolution <= 3599) {
        hold.img->block->xres = hold.img->block->yres = (uint32_t)g_scan.scan_resolution;
        QSS_LOG("[%s]Set PNM DPI, DpiX:%d, DpiY:%d\n", "QSS_GetBarcodeData", g_scan.scan_resolution,
                g_scan.scan_resolution);
    }
    IL_BLANKPAGE_PARAM blank = {16, 7, 21, 21};
    uint32_t is_blank = 0;
    // A failing blank check is not fatal: the page then counts as not blank and goes on to
    // recognition.
    if (IL_RemoveBlankPage(hold.img, &blank, &is_blank) == 0 && is_blank) {
        QSS_LOG("The %s is a blank page does not need to recognize barcode.\n", imageFile);
        return 0;
    }
    if (IL_IMAGE r = IL_ResizeByResolution(hold.img, 200, 200, 0, nullptr, nullptr)) {
        // The call may hand back the same image. Freeing it then would leave hold with a dead
        // pointer, hence the comparison here and for the contrast step.
        if (r != hold.img) IL_FreeImage(hold.img), hold.img = r;
        // Line art skips the contrast step. When the resize gives no image, this step is skipped
        // too and the image is recognised as it was read.
        if (!g_scan.lineart) {
            const IL_LEVEL_PARAM contrast = {0, 0, 0, 35};
            IL_IMAGE c = IL_ApplyContrast(hold.img, &contrast, 0, nullptr, nullptr);
            if (c && c != hold.img) IL_FreeImage(hold.img), hold.img = c;
        }
    }
    QSS_LOG("Run Barcode Recognize\n");
    std::vector<int32_t> types;
    IL_BARCODE_INPUT in = MakeBarcodeRequest(hold.img, &types, 0, 1, 1);
    if (in.bAllTypes)
        QSS_LOG("Recognizing all supported barcode type API_BARCODE_TYPE_1D_2D \n");
    else
        QSS_LOG("Recognizing part of supported barcode type zeq_BarcodeTypeCount(%d)\n", (int)types.size());
    IL_BARCODE_RESULT *res = nullptr;
    const int brc = IL_ZEQBarcodeRecognize(&in, &res);
    QSS_LOG("IL_ZEQBarcodeRecognize ilResult(%d) uiBarcodeNum(%d)\n", brc, res ? (int)res->uiBarcodeNum : 0);
    if (!res || res->uiBarcodeNum == 0) {
        if (brc != 0)
            QSS_LOG("IL_BARCODE_RECOGNIZE Error!!\n");
        else
            QSS_LOG("IL_BARCODE_RECOGNIZE OK!! There is NO Barcode!!\n");
        // The result is freed here even when it holds no barcodes, since the branch returns before
        // the common free below.
        IL_BarcodeResultFree(&res);
        return 0;
    }
    QSS_LOG("IL_BARCODE_RECOGNIZE ilResult:%d, uiBarcodeNum:%d\n", brc, (int)res->uiBarcodeNum);
    const std::string text = BarcodeResultJson(res, kJsonLimit);
    IL_BarcodeResultFree(&res);
    if (text.empty()) return 0;
    // The extra byte is the closing NUL, which *length does not count. The copy passes to the
    // caller, who releases it with free().
    char *copy = static_cast<char *>(calloc(text.size() + 1, 1));
    if (!copy) {
        *length = 0;
        QSS_LOG("%s calloc failed!!", "QSS_GetBarcodeData");
    } else {
        memcpy(copy, text.data(), text.size());
        *json = copy;
        *length = int(text.size());
    }
    // The file is written even when the copy could not be allocated, and a failed write is only
    // logged; the call returns 0 either way.
    if (writeJsonFile) {
        const std::string name = FileResultName(imageFile);
        fprintf(stderr, "recg_filename: %s\n", name.c_str());
        if (WriteBarcodeJson(name, text) != 0) QSS_LOG("cannot write %s\n", name.c_str());
    }
    return 0;
}
