/* Barcodes of the two sides of a terminal device's sheet: the side paths,
 * the side recognition and the calls that hand its tables out.
 *
 *   terminal side paths       front and rear output pages of the last sheet
 *   terminal_keep_barcode_image   a copy of a page a merge is about to delete
 *   recognize_side            one side into its tables and its _BC.json
 *   QSS_VTM_BarcodeRead, QSS_VTM2_GetBarcodeResult, QSS_VTM2_GetBarcodeResultBig
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "qss_internal.h"
#include "results/barcode_results.h"
#include "results/page_results.h"
#include "terminal/terminal.h"
#include "zuvedezo.h"

namespace {

// Finds the barcodes on the page images of a sheet's two sides and hands the result tables to
// callers. Other code files one image path per side, either directly or as a private copy made by
// terminal_keep_barcode_image. The exported reads take a copy of both paths, run recognize_side on
// each side that has one, and return pointers from side_barcode_tables. The paths are shared
// between threads under g_side_lock, while the page side belongs to the thread that set it. A path
// must therefore be filed before a read can renew that side's tables.
std::mutex g_side_lock;
std::string g_side_path[2];
// Each thread starts at -1, so a side set for the batch on one thread is not seen by pages handled
// on another.
thread_local int t_page_side = -1;

/* The JSON beside a terminal side's page holds at most this many characters. */
constexpr size_t kSideJsonLimit = 8191;

// True means that the whole file was written and closed without error. The source is opened before
// the target is removed, so a missing source leaves an earlier copy in place.
bool copy_file(const std::string &from, const std::string &to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    // O_EXCL below refuses an existing name, so the earlier copy has to go first.
    unlink(to.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        // write may take fewer bytes than asked. With n = 65536 and a first write of 40000, the
        // next pass writes 25536 bytes from buf + 40000.
        for (ssize_t off = 0; ok && off < n;) {
            ssize_t w = write(out, buf + off, size_t(n - off));
            if (w <= 0) ok = false;
            else off += w;
        }
    }
    close(in);
    // Some file systems report a failed write as late as close, so its result counts towards
    // success.
    if (out >= 0 && close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

/* One side: 0 when it was read and recognised (barcodes or none), 1 otherwise. */
int recognize_side(int side, const std::string &path, bool terminal_entries) {
    IL_IMAGE img = nullptr;
    int format = BarcodeFileFormat();
    if (IL_ReadImage(&img, path.c_str(), &format, 0, 7, 0, nullptr, nullptr) != 0 || !img) {
        // The handle can be set although the call reported an error, so it is freed on this path
        // too.
        if (img) IL_FreeImage(img);
        QSS_LOG("[%d]IL_ReadImage %s Error!!\n", side, path.c_str());
        return 1;
    }
    std::vector<int32_t> types;
    IL_BARCODE_INPUT in = MakeBarcodeRequest(img, &types, 0, 1, 1);
    IL_BARCODE_RESULT *res = nullptr;
    const int rc = IL_ZEQBarcodeRecognize(&in, &res);
    // The image is not needed once the recogniser has returned; res is still read below and freed
    // at the end.
    IL_FreeImage(img);
    const int found = res ? (int)res->uiBarcodeNum : 0;
    QSS_LOG("IL_ZEQBarcodeRecognize ilResult(%d) pOutput->uiBarcodeNum(%d)\n", rc, found);
    // An error code counts as failure only when nothing was found: rc 5 with 2 barcodes gives 0,
    // rc 5 with none gives 1, rc 0 with none gives 0.
    int result = rc != 0 && found == 0 ? 1 : 0;
    /* The record interface always shows this sheet's side, also when it has none. */
    if (terminal_entries && found == 0 && !replace_side_barcode_tables(side, nullptr, true)) result = 1;
    if (found > 0) {
        QSS_LOG("IL_BARCODE_RECOGNIZE ilResult:%d, pOutput->uiBarcodeNum:%d\n", rc, found);
        if (!replace_side_barcode_tables(side, res, terminal_entries)) {
            result = 1;
        } else {
            const SideTableView v = side_barcode_tables(side);
            for (size_t i = 0; i < v.page_count; ++i) {
                QSS_LOG(side == 0 ? "FRONT_SIDE(%d), Type:%s, Text:%s\n" : "BACK_SIDE(%d), Type:%s, Text:%s\n",
                        (int)i, v.page[i].szType, v.page[i].szText);
                // The entry tables may be shorter than the page table, so normal and big are
                // indexed only below entry_count.
                if (i < v.entry_count)
                    QSS_LOG(side == 0 ? "VTM API2.0 FRONT_SIDE(%d), BarcodeNumber(%d), Type:%d, Text:%s\n"
                                      : "VTM API2.0 BACK_SIDE(%d), BarcodeNumber(%d), Type:%d, Text:%s\n",
                            (int)i, found, v.normal[i].iType, v.big[i].szText);
            }
            const std::string json = BarcodeResultJson(res, kSideJsonLimit);
            const std::string name = PageResultName(path, "_BC.json");
            QSS_LOG("recg_filename: %s\n", name.c_str());
            // A JSON file that cannot be written is logged and does not change the result, since
            // the tables are already in place.
            if (!json.empty() && WriteBarcodeJson(name, json) != 0) QSS_LOG("cannot write %s\n", name.c_str());
        }
    }
    IL_BarcodeResultFree(&res);
    return result;
}

// Copies both paths under one lock, so they belong to the same moment and the slow recognition
// runs without holding it.
void side_paths(std::string out[2]) {
    std::lock_guard<std::mutex> g(g_side_lock);
    out[0] = g_side_path[0];
    out[1] = g_side_path[1];
}

// Common body of the two VTM2 getters; the member pointer array picks the normal or the big entry
// table.
template <class Entry>
int hand_out(int16_t *frontCount, Entry **front, int16_t *rearCount, Entry **rear, Entry *SideTableView::*array,
             const char *fn) {
    // Outputs are cleared before the first check, so an early return leaves zero counts and null
    // pointers.
    if (frontCount) *frontCount = 0;
    if (rearCount) *rearCount = 0;
    if (front) *front = nullptr;
    if (rear) *rear = nullptr;
    if (qss_guard_open()) return VTM2_RESULT_NOT_OPEN;
    if (g_scan.vtm_barcode_mode == 0) return VTM2_RESULT_FAIL;
    fetch_options_if_needed();
    if (raw_paper_state() == -80) return VTM2_RESULT_NO_DEVICE;
    std::string paths[2];
    side_paths(paths);
    int result = 0;
    for (int side = 0; side < 2; ++side) {
        // A side without a path is skipped, which leaves its tables as they were.
        if (paths[side].empty()) continue;
        QSS_LOG(side == 0 ? "%s() Run ip_RecognizeBarcode FRONT_SIDE g_JpegFileName(%s)\n"
                          : "%s() Run ip_RecognizeBarcode BACK_SIDE g_JpegFileName(%s)\n",
                fn, paths[side].c_str());
        // A failure on one side does not stop the other, and the tables are handed out even when
        // the result is a failure.
        if (recognize_side(side, paths[side], true) != 0) result = VTM2_RESULT_FAIL;
    }
    const SideTableView f = side_barcode_tables(0), r = side_barcode_tables(1);
    // The count is 0 whenever the table pointer is null, so a caller can loop on the count alone.
    if (frontCount) *frontCount = f.*array ? (int16_t)f.entry_count : 0;
    if (front) *front = f.*array;
    if (rearCount) *rearCount = r.*array ? (int16_t)r.entry_count : 0;
    if (rear) *rear = r.*array;
    return result;
}

}  // namespace

void terminal_clear_side_paths(void) {
    std::lock_guard<std::mutex> g(g_side_lock);
    g_side_path[0].clear();
    g_side_path[1].clear();
}

void terminal_keep_side_path(int side, const std::string &path) {
    if (side < 0 || side > 1) return;
    std::lock_guard<std::mutex> g(g_side_lock);
    g_side_path[side] = path;
}

// Returns a copy, so the caller can use it after the lock is released; a side other than 0 or 1
// gives an empty string.
std::string terminal_side_path(int side) {
    if (side < 0 || side > 1) return "";
    std::lock_guard<std::mutex> g(g_side_lock);
    return g_side_path[side];
}

int terminal_page_side(void) { return t_page_side; }
void terminal_set_page_side(int side) { t_page_side = side; }

void terminal_keep_barcode_image(const std::string &page, int counter) {
    if (!terminal_open()) return;
    const std::string work = terminal_work_folder();
    if (work.empty()) return;
    int side = -1;
    // The sources are tried in order: the side of a one-sided scan record, this thread's page
    // side, Front or Rear in the path, then the counter. With a duplex record (mode 2), no page
    // side and neither word in the path, counter 2 gives side 1.
    const int mode = terminal_mode() ? terminal_side_mode() : -1;
    if (mode == 0 || mode == 1) side = mode;
    else if (t_page_side >= 0) side = t_page_side;
    else if (page.find("Front") != std::string::npos) side = 0;
    else if (page.find("Rear") != std::string::npos) side = 1;
    else if (counter == 1 || counter == 2) side = counter - 1;
    if (side < 0) return;
    /* A copy: the page itself still goes into the document. */
    const std::string to = work + (side == 0 ? "/BarcodeRecognizeFront.jpg" : "/BarcodeRecognizeRear.jpg");
    // The path is filed only after a complete copy, so a read is not pointed at a partly written
    // image.
    if (copy_file(page, to)) terminal_keep_side_path(side, to);
}

// Older form of the read: it returns the SDK's own error codes, and a side that fails recognition
// does not change the final 0.
extern "C" QSS_API int QSS_VTM_BarcodeRead(QSS_VTM_BARCODE_DATA *out) {
    if (int rc = qss_guard_open()) return rc;
    QSS_LOG("Call %s() \n", "QSS_VTM_BarcodeRead");
    if (!out) return QVXSS_ERRCODE_INVALID_PARAM;
    memset(out, 0, sizeof *out);
    if (g_scan.vtm_barcode_mode == 0) return QVXSS_ERRCODE_FILE_NO_EXIST;
    fetch_options_if_needed();
    if (!g_qss.camera_type && raw_paper_state() == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    std::string paths[2];
    side_paths(paths);
    for (int side = 0; side < 2; ++side) {
        if (paths[side].empty()) continue;
        QSS_LOG(side == 0 ? "%s() Run RecognizeBarcode(0) %s \n" : "%s() Run RecognizeBarcode(1) %s \n",
                "QSS_VTM_BarcodeRead", paths[side].c_str());
        // The entry tables of the record interface are asked for only while a terminal is open
        // through it.
        recognize_side(side, paths[side], terminal_open());
    }
    const SideTableView f = side_barcode_tables(0), b = side_barcode_tables(1);
    // The count is taken from the first page entry, so a side without a table reports 0.
    out->iicount1 = f.page ? (uint16_t)f.page[0].count : 0;
    out->BarcodeInfo1 = f.page;
    out->iicount2 = b.page ? (uint16_t)b.page[0].count : 0;
    out->BarcodeInfo2 = b.page;
    QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->iicount1: %d\n", (int)out->iicount1);
    if (f.page) QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->BarcodeInfo1->szText: %s\n", f.page[0].szText);
    QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->iicount2: %d\n", (int)out->iicount2);
    if (b.page) QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->BarcodeInfo2->szText: %s\n", b.page[0].szText);
    return 0;
}

extern "C" QSS_API VTM2_RESULT QSS_VTM2_GetBarcodeResult(int16_t *frontCount, VTM_BARCODE_ENTRY **front,
                                                         int16_t *rearCount, VTM_BARCODE_ENTRY **rear) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_GetBarcodeResult");
    return hand_out(frontCount, front, rearCount, rear, &SideTableView::normal, "QSS_VTM2_GetBarcodeResult");
}

extern "C" QSS_API VTM2_RESULT QSS_VTM2_GetBarcodeResultBig(int16_t *frontCount, VTM_BARCODE_ENTRY_BIG **front,
                                                            int16_t *rearCount, VTM_BARCODE_ENTRY_BIG **rear) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_GetBarcodeResultBig");
    return hand_out(frontCount, front, rearCount, rear, &SideTableView::big, "QSS_VTM2_GetBarcodeResultBig");
}
