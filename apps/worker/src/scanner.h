/* Inside the scanner process: device state and the option helpers. */
#ifndef PAGETAKER_SCANNER_H
#define PAGETAKER_SCANNER_H

#include <getopt.h>

#include <sane/sane.h>

#include <vector>

struct ScanState {
    const char *prog = "pagetaker";
    SANE_Handle device = nullptr;
    const char *devname = nullptr;
    int verbose = 0;
    bool dont_scan = false;
    bool open_failed = false;
    int page = 0;  // current page number
    int page_fd = -1;
    int dpi = 0;   // the device's resolution, read back at the scan's start
};
extern ScanState g_scan;

/* Device options as long options: entries of `opts` map back through `index`. */
struct DeviceOptions {
    int count = 0;
    std::vector<option> opts;        // device options, then the fixed ones, then the end
    std::vector<int> index;          // option number of each device entry
    std::vector<std::vector<char>> names;
    int tl_x = -1, tl_y = -1, br_x = -1, br_y = -1, resolution = -1;
};

bool build_device_options(SANE_Handle h, DeviceOptions &d, const option *fixed, int nfixed);
/* Parses and sets one device option from its command-line value; width and
 * height (br-x, br-y given as sizes) go to `size_out` instead. */
void apply_device_option(SANE_Handle h, const DeviceOptions &d, int entry, const char *value, double *size_out);
void set_option(SANE_Handle h, int opt, void *value);
void fetch_fixed(SANE_Handle h, int opt, double *out);
void list_options(SANE_Handle h, const DeviceOptions &d, bool all);
/* `cut`: a page kept as read after the feeder ran empty in its middle. */
void send_page_message(const char *text, bool cut = false);
/* Ends the scanner process through its exit handler while the backends are
 * still loaded (their own exit-time destructors run after it). */
[[noreturn]] void pt_exit(int status);

#endif
