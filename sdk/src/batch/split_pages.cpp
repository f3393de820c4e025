/* Split pages at the batch end: the halves of this batch, saved into "sp"
 * and "sp_th" by the page workers, move into the save folder under their
 * numbers in reading order and are reported one by one.
 *
 *   booklet_number        reading-order number of a half
 *   split_reorder_pages   the renumbering and its reports (type 0: reports only) */
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/qss_batch.h"

int booklet_number(int type, int n, int count) {
    if (type != 1 && type != 2) return n;
    /* A booklet is made of whole sheets of four halves; missing halves are
     * the blank ones at its end, so numbers never repeat. */
    int N = (count + 3) / 4 * 4;
    int q = n % 4;
    if (type == 1) {
        switch (q) {
        case 1: return N - (n - 1) / 2;
        case 2: return n / 2;
        case 3: return (n + 1) / 2;
        default: return N + 1 - n / 2;
        }
    }
    switch (q) {
    case 1: return (n + 1) / 2;
    case 2: return N - n / 2 + 1;
    case 3: return N - (n - 1) / 2;
    default: return n / 2;
    }
}

namespace {

std::string file_part(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Extension of a file name, from the last '.' of its last component. */
std::string extension_of(const std::string &path) {
    std::string name = file_part(path);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

std::string numbered(const std::string &prefix, int number, const std::string &ext) {
    char part[64];
    snprintf(part, sizeof part, "%c%0*d", g_scan.separator, g_scan.counter_width, number);
    return prefix + part + ext;
}

}  // namespace

void split_reorder_pages(void) {
    std::vector<SplitHalf> halves;
    {
        std::lock_guard<std::mutex> g(g_batch.halves_lock);
        halves.swap(g_batch.halves);
    }
    /* Alphabetical order of the names the halves have in "sp". */
    std::sort(halves.begin(), halves.end(),
              [](const SplitHalf &a, const SplitHalf &b) { return file_part(a.file) < file_part(b.file); });
    const int type = g_scan.reorder_type;
    if (type == 0) {
        /* The halves stay in "sp"; each is reported where it lies. */
        for (const SplitHalf &h : halves) qss_report(h.number, QVXSS_ERRCODE_CB_STATUS_SUCCESS, h.number, h.file.c_str());
        return;
    }
    /* Reading-order numbers over the halves numbered so far; a booklet with
     * missing halves (not whole sheets, a failed page) gets its numbers
     * closed up, so they run 1..halves and never repeat. */
    int highest = 0;
    for (const SplitHalf &h : halves) highest = std::max(highest, h.number);
    std::vector<int> order;
    for (const SplitHalf &h : halves) order.push_back(booklet_number(type, h.number, highest));
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    auto rank = [&](size_t i) { return (int)(std::lower_bound(sorted.begin(), sorted.end(), order[i]) - sorted.begin()) + 1; };
    const std::string dest = g_scan.savepath;
    if (g_scan.thumbnail == 1) {
        for (size_t i = 0; i < halves.size(); ++i) {
            const SplitHalf &h = halves[i];
            if (h.thumb.empty()) continue;
            int e = rank(i);
            std::string to = dest + "/th" + numbered(h.prefix, e, extension_of(h.thumb));
            QSS_LOG("old:%s\nnew:%s\n", h.thumb.c_str(), to.c_str());
            if (move_file_no_replace(h.thumb, to) != 0) QSS_LOG("thumbnail %s kept: %s is taken\n", h.thumb.c_str(), to.c_str());
        }
    }
    for (size_t i = 0; i < halves.size(); ++i) {
        const SplitHalf &h = halves[i];
        int e = rank(i);
        std::string to = dest + "/" + numbered(h.prefix, e, extension_of(h.file));
        QSS_LOG("old:%s\nnew:%s\n", h.file.c_str(), to.c_str());
        if (move_file_no_replace(h.file, to) == 0) {
            qss_report(e, QVXSS_ERRCODE_CB_STATUS_SUCCESS, e, to.c_str());
        } else {
            /* The half stays in "sp" under its old name and is reported there. */
            QSS_LOG("half %s kept: %s is taken\n", h.file.c_str(), to.c_str());
            qss_report(e, QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL, e, h.file.c_str());
        }
    }
}
