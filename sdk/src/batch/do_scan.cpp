/* Page acquisition thread: reads the pages of a batch through SANE into page
 * files under their final names and hands each finished page on.
 *
 *   do_scan            thread body of one batch
 *   scan_it            one page: frames, PNM header, 16-bit byte order, buffering
 *   convert_jpg        hand-off of a finished page (queue, or straight to the caller)
 *   filename_prefix_is_safe   the pattern's prefix stays inside the save folder */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch/qss_batch.h"
#include "merge/qss_merge.h"
#include "terminal/terminal.h"

namespace {

/* A page that could not be written ends the batch with this plain failure. */
constexpr int kStatusWriteFail = 1000;
/* The feeder ran out in the middle of a page: what was read is on disk. */
constexpr int kStatusCutOff = 1001;
/* A jam told after the page's last byte: the page is whole on disk. */
constexpr int kStatusJamAfterPage = 1003;
/* The page table of a batch is full and paper is still waiting. */
constexpr int kStatusPageLimit = 1002;
/* Largest frame buffer for pages held in memory (three-pass, unknown height). */
constexpr size_t kMaxFrameBytes = size_t(1) << 31;

struct PageNames {
    char stamp[16];
    std::string prefix; /* without folder */
    char separator = '-';
    int width = 4;
};

bool is_document_format(int fmt) { return fmt == 4 || fmt == 5 || fmt == 12 || fmt == 13; }

void take_stamp(char out[16], const struct tm &t) {
    snprintf(out, 16, "%04u%02u%02u_%02u%02u%02u", unsigned(t.tm_year + 1900) % 10000u,
             unsigned(t.tm_mon + 1) % 100u, unsigned(t.tm_mday) % 100u, unsigned(t.tm_hour) % 100u,
             unsigned(t.tm_min) % 100u, unsigned(t.tm_sec) % 100u);
}

/* Splits the filename-format pattern into prefix, stamp kind and width. */
void split_pattern(const char *pattern, char sep, std::string &prefix, std::string &kind, int &width,
                   bool &has_width) {
    std::vector<std::string> fields;
    std::string cur;
    for (const char *p = pattern; *p; ++p) {
        if (*p == sep) {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    fields.push_back(cur);
    prefix = fields.size() > 0 ? fields[0] : "";
    kind = fields.size() > 1 ? fields[1] : "";
    has_width = fields.size() > 2;
    width = has_width ? atoi(fields[2].c_str()) : 4;
    if (width < 0) width = 0;
    if (width > 32) width = 32;
}

void make_names(PageNames &n) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    take_stamp(n.stamp, t);
    const char *pattern = g_scan.filename_format;
    if (!pattern[0]) {
        n.separator = '-';
        n.width = 4;
        n.prefix = n.stamp;
        return;
    }
    n.separator = g_scan.separator ? g_scan.separator : '-';
    std::string kind;
    bool has_width = false;
    split_pattern(pattern, n.separator, n.prefix, kind, n.width, has_width);
    n.prefix.resize(std::min<size_t>(n.prefix.size(), 1023));
    char extra[64];
    if (kind == "none") {
        extra[0] = '\0';
    } else if (kind == "tick") {
        snprintf(extra, sizeof extra, "%c%lld", n.separator, (long long)now);
    } else if (kind == "date") {
        snprintf(extra, sizeof extra, "%c%04d%02d%02d", n.separator, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    } else if (kind == "time") {
        snprintf(extra, sizeof extra, "%c%02d%02d%02d", n.separator, t.tm_hour, t.tm_min, t.tm_sec);
    } else {
        snprintf(extra, sizeof extra, "%c%s", n.separator, n.stamp);
    }
    n.prefix += extra;
}

std::string page_path(const PageNames &n, int counter, const char *ext) {
    char num[48];
    snprintf(num, sizeof num, "%c%0*d", n.separator, n.width, counter);
    if (!g_scan.filename_format[0]) snprintf(num, sizeof num, "-%04d", counter);
    return std::string(g_scan.savepath) + "/" + n.prefix + num + ext;
}

bool write_all(FILE *fp, const void *data, size_t len) { return len == 0 || fwrite(data, 1, len, fp) == len; }

void swap16(uint8_t *p, size_t len) {
    for (size_t i = 0; i + 1 < len; i += 2) {
        uint8_t t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

/* Frame buffer of a page held in memory; grows in strips of 256 rows. */
struct FrameBuffer {
    size_t width = 0; /* bytes a row */
    size_t rows = 0;
    std::vector<uint8_t> data;
    size_t filled = 0; /* highest byte written + 1 */

    bool reserve_for(size_t index) {
        if (index < rows * width) return true;
        size_t need_rows = index / width + 1;
        size_t new_rows = ((need_rows + 255) / 256) * 256;
        if (width != 0 && new_rows > kMaxFrameBytes / width) {
            QSS_LOG("%s: can't allocate image buffer (%dx%d)\n", "(null)", (int)width, (int)new_rows);
            return false;
        }
        try {
            data.resize(new_rows * width, 0);
        } catch (const std::bad_alloc &) {
            QSS_LOG("%s: can't allocate image buffer (%dx%d)\n", "(null)", (int)width, (int)new_rows);
            return false;
        }
        rows = new_rows;
        return true;
    }
};

void log_read_status(SANE_Status st, int line) {
    QSS_LOG("%s[%s(%d)]: sane_read: %s\n", "(null)", "scan_it", line, sane_strstatus(st));
}

int decimal_digits(int v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

/* A page whose header was written before its data and that ended early: cut
 * the data to whole rows and rewrite the height in place (padded to the old
 * header's length, which PNM's free white space allows). */
bool shorten_streamed_page(FILE *fp, const SANE_Parameters &p, long header_len) {
    if (fflush(fp) != 0) return false;
    long end = ftell(fp);
    if (end < header_len || p.bytes_per_line <= 0) return false;
    long rows = (end - header_len) / p.bytes_per_line;
    if (rows > p.lines) rows = p.lines;
    if (ftruncate(fileno(fp), (off_t)(header_len + rows * p.bytes_per_line)) != 0) return false;
    if (fseek(fp, 0, SEEK_SET) != 0) return false;
    int maxval = p.depth < 9 ? 255 : 65535;
    int width = decimal_digits(p.lines);
    if (p.format == SANE_FRAME_RGB)
        fprintf(fp, "P6\n# SANE data follows\n%d %*ld\n%d\n", p.pixels_per_line, width, rows, maxval);
    else if (p.depth == 1)
        fprintf(fp, "P4\n# SANE data follows\n%d %*ld\n", p.pixels_per_line, width, rows);
    else
        fprintf(fp, "P5\n# SANE data follows\n%d %*ld\n%d\n", p.pixels_per_line, width, rows, maxval);
    return fflush(fp) == 0 && ftell(fp) == header_len;
}

}  // namespace

/* Reads one page whose first frame has started and whose parameters are `p`.
 * Returns SANE_STATUS_EOF when the page is complete. */
static int scan_it(SANE_Handle h, FILE *fp, SANE_Parameters p, std::vector<uint8_t> &rbuf, uint64_t &total,
                   uint64_t &announced) {
    bool first = true, buffered = false, three_pass = false;
    int depth = p.depth, pixels = p.pixels_per_line, lines = p.lines;
    FrameBuffer fb;
    size_t offset = 0;
    int step = 1;
    bool have_odd = false;
    uint8_t odd_byte = 0;
    long header_len = -1; /* set when the header went ahead of the data */
    SANE_Parameters first_p = p;
    total = 0;
    announced = 0;
    /* A page held in memory goes to the file in one piece. */
    auto write_buffered = [&](size_t height) -> int {
        if (height > (size_t)INT32_MAX) return SANE_STATUS_NO_MEM;
        SANE_Frame f = three_pass ? SANE_FRAME_RGB : p.format;
        write_pnm_header(f, pixels, (int)height, depth, fp);
        size_t bytes = height * fb.width;
        if (!fb.reserve_for(bytes ? bytes - 1 : 0)) return SANE_STATUS_NO_MEM;
        if (depth == 16) swap16(fb.data.data(), bytes);
        if (!write_all(fp, fb.data.data(), bytes)) return kStatusWriteFail;
        return SANE_STATUS_GOOD;
    };
    for (;;) {
        if (!first) {
            SANE_Status st = sane_start(h);
            if (st != SANE_STATUS_GOOD) {
                QSS_LOG("%s[%d]: sane_start: %s\n", "scan_it", __LINE__, sane_strstatus(st));
                if (st == SANE_STATUS_IO_ERROR) {
                    SendMQdoIP("#EXIT#9");
                    QSS_LOG("IO ERROR");
                } else if (st == 11 || st == 12) {
                    SendMQdoIP("#EXIT#-192");
                    QSS_LOG("[%d]Double Feed Detected!!(%d)", g_batch.page_number.load(), (int)st);
                }
                return st;
            }
            st = sane_get_parameters(h, &p);
            if (st != SANE_STATUS_GOOD) {
                QSS_LOG("%s: sane_get_parameters: %s\n", "scan_it", sane_strstatus(st));
                return st;
            }
            /* Only colour passes follow a first frame. */
            if (!three_pass || p.format < SANE_FRAME_RED || p.format > SANE_FRAME_BLUE || p.depth != 8 ||
                p.pixels_per_line != pixels)
                return SANE_STATUS_INVAL;
            offset = (size_t)(p.format - SANE_FRAME_RED);
        } else {
            if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0 || p.bytes_per_line > (1 << 24)) return SANE_STATUS_INVAL;
            switch (p.format) {
            case SANE_FRAME_RED:
            case SANE_FRAME_GREEN:
            case SANE_FRAME_BLUE:
                if (p.depth != 8) return SANE_STATUS_INVAL;
                buffered = three_pass = true;
                offset = (size_t)(p.format - SANE_FRAME_RED);
                step = 3;
                fb.width = (size_t)p.bytes_per_line * 3;
                break;
            case SANE_FRAME_RGB:
                if (p.depth != 8 && p.depth != 16) return SANE_STATUS_INVAL;
                break;
            case SANE_FRAME_GRAY:
                if (p.depth != 1 && p.depth != 8 && p.depth != 16) return SANE_STATUS_INVAL;
                break;
            default:
                break; /* the device's JPEG data, written as it comes */
            }
            bool pnm = p.format >= SANE_FRAME_GRAY && p.format <= SANE_FRAME_BLUE;
            if (pnm && !three_pass) {
                if (p.lines > 0) {
                    write_pnm_header(p.format, p.pixels_per_line, p.lines, p.depth, fp);
                    header_len = ftell(fp);
                } else {
                    buffered = true;
                    fb.width = (size_t)p.bytes_per_line;
                }
            }
            if (buffered && !fb.reserve_for(lines > 0 ? (size_t)lines * fb.width - 1 : 0)) return SANE_STATUS_NO_MEM;
        }
        if (p.lines > 0) announced += (uint64_t)p.bytes_per_line * (uint64_t)p.lines;
        first = false;

        for (;;) {
            SANE_Int len = 0;
            SANE_Status st = sane_read(h, rbuf.data(), (SANE_Int)rbuf.size(), &len);
            if (st == SANE_STATUS_GOOD) {
                if (len < 0 || (size_t)len > rbuf.size()) return SANE_STATUS_INVAL;
                total += (uint64_t)len;
                const uint8_t *src = rbuf.data();
                if (buffered) {
                    if (len > 0 && !fb.reserve_for(offset + (size_t)(len - 1) * step)) return SANE_STATUS_NO_MEM;
                    if (step == 1) {
                        memcpy(fb.data.data() + offset, src, (size_t)len);
                    } else {
                        uint8_t *d = fb.data.data() + offset;
                        for (SANE_Int i = 0; i < len; ++i) d[(size_t)i * 3] = src[i];
                    }
                    offset += (size_t)len * step;
                    /* One past the last byte written (colour passes step by 3). */
                    if (len > 0 && offset - (step - 1) > fb.filled) fb.filled = offset - (step - 1);
                } else if (depth == 16) {
                    size_t n = (size_t)len, i = 0;
                    uint8_t pair[2];
                    if (have_odd && n > 0) {
                        pair[0] = src[0];
                        pair[1] = odd_byte;
                        if (!write_all(fp, pair, 2)) return kStatusWriteFail;
                        have_odd = false;
                        i = 1;
                    }
                    std::vector<uint8_t> tmp(src + i, src + n);
                    if (tmp.size() % 2) {
                        odd_byte = tmp.back();
                        have_odd = true;
                        tmp.pop_back();
                    }
                    swap16(tmp.data(), tmp.size());
                    if (!write_all(fp, tmp.data(), tmp.size())) return kStatusWriteFail;
                } else {
                    if (!write_all(fp, src, (size_t)len)) return kStatusWriteFail;
                }
                continue;
            }
            if (st == SANE_STATUS_EOF) break;
            if (st == SANE_STATUS_JAMMED && p.last_frame && announced > 0 && total >= announced) {
                /* Told before the batch ends, so the page is queued first. */
                QSS_LOG("page read whole before the jam\n");
                if (buffered) {
                    int w = write_buffered((size_t)lines);
                    if (w != SANE_STATUS_GOOD) return w;
                }
                return fflush(fp) == 0 ? kStatusJamAfterPage : kStatusWriteFail;
            }
            if (st == SANE_STATUS_NO_DOCS) {
                /* The feeder ran out with the page in the path: keep what came. */
                log_read_status(st, __LINE__);
                if (buffered) {
                    int w = write_buffered(three_pass && fb.width ? fb.filled / fb.width
                                                                  : (fb.filled + fb.width - 1) / fb.width);
                    if (w != SANE_STATUS_GOOD) return w;
                } else if (header_len >= 0 && !shorten_streamed_page(fp, first_p, header_len)) {
                    return kStatusWriteFail;
                }
                return fflush(fp) == 0 ? kStatusCutOff : kStatusWriteFail;
            }
            if (st == SANE_STATUS_COVER_OPEN) {
                SendMQdoIP("#EXIT#-194");
                QSS_LOG("error: The paper cover is open. The scan cannot start.");
            } else if (st == 13) {
                SendMQdoIP("#EXIT#-195");
                QSS_LOG("error: ADF Feed Error Detected!!.");
            } else if (st == 11 || st == 12) {
                SendMQdoIP("#EXIT#-192");
                QSS_LOG("[%d]Double Feed Detected!!(%d)", g_batch.page_number.load(), (int)st);
            } else {
                log_read_status(st, __LINE__);
            }
            return st;
        }
        if (!p.last_frame) continue;
        if (buffered) {
            int w = write_buffered(three_pass && lines > 0 ? (size_t)lines : (fb.filled + fb.width - 1) / fb.width);
            if (w != SANE_STATUS_GOOD) return w;
        }
        if (fflush(fp) != 0) return kStatusWriteFail;
        return SANE_STATUS_EOF;
    }
}

void convert_jpg(const char *path) {
    if (!path || !*path) return;
    int number = g_batch.page_number.load();
    if (g_scan.skip_ip != 1) {
        QSS_IP_ITEM item;
        memset(&item, 0, sizeof item);
        qss_copy(item.path, sizeof item.path, path);
        item.index = number;
        QSS_LOG("[%s]add queue:%s\n", "convert_jpg", path);
        /* A full queue holds the acquisition back instead of losing the page:
         * later pages would wait for its delivery turn. */
        while (!addIPQueue(item)) {
            struct timespec ts = {0, 10 * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return;
    }
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    int fmt = g_scan.imagefmt;
    if (is_document_format(fmt)) {
        char entry[1100];
        snprintf(entry, sizeof entry, "%s,0", name);
        merge_list_put(number, entry);
        return;
    }
    if (fmt == 6 || fmt == 7) {
        char list[1100], out[1024];
        snprintf(list, sizeof list, "%s,0", name);
        qss_copy(out, sizeof out, name);
        char *dot = strrchr(out, '.');
        if (dot) *dot = '\0';
        CB_INFO tmpl;
        memset(&tmpl, 0, sizeof tmpl);
        tmpl.Counter = number;
        qss_copy(tmpl.szFileName, sizeof tmpl.szFileName, name);
        QSS_MergeImg(list, out, fmt, g_scan.lang, &tmpl);
        return;
    }
    if (qss_dev().callback) {
        CB_INFO info;
        memset(&info, 0, sizeof info);
        info.Counter = number;
        info.Status = QVXSS_ERRCODE_CB_STATUS_SUCCESS;
        info.EffectivePages = number;
        qss_copy(info.szFileName, sizeof info.szFileName, path);
        qss_dev().callback(info);
    }
}

/* The cut-off page of a batch that skips the pipeline goes straight to the caller. */
static void report_cut_page_now(const char *path, int number) {
    if (!qss_dev().callback) return;
    CB_INFO info;
    memset(&info, 0, sizeof info);
    info.Counter = number;
    info.Status = QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING;
    info.EffectivePages = number - 1;
    qss_copy(info.szFileName, sizeof info.szFileName, path);
    qss_dev().callback(info);
}

/* The resolution the device took for the setting (it moves a value it does
 * not offer to one it does); 0 when it cannot be read. */
static int device_resolution(void) {
    if (ScanConf *conf = qss_context().conf) return multi_device_resolution(conf);
    fetch_options_if_needed();
    int opt = op_index[OPTION_IDX_RESOLUTION];
    if (!opt || !qss_dev().sane) return 0;
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(qss_dev().sane, opt);
    SANE_Word w = 0;
    if (!d || read_option_word(opt, &w) != SANE_STATUS_GOOD) return 0;
    int dpi = d->type == SANE_TYPE_FIXED ? (int)(SANE_UNFIX(w) + 0.5) : (int)w;
    QSS_LOG("[%s][%d] device resolution %d\n", "do_scan", __LINE__, dpi);
    return dpi > 0 && dpi < 100000 ? dpi : 0;
}

bool filename_prefix_is_safe(void) {
    const char *pattern = g_scan.filename_format;
    if (!pattern[0]) return true;
    std::string prefix, kind;
    int width = 0;
    bool has_width = false;
    split_pattern(pattern, g_scan.separator ? g_scan.separator : '-', prefix, kind, width, has_width);
    return name_part_is_safe(prefix.c_str()) && name_part_is_safe(kind.c_str());
}

/* Start-failure reports of a page: the end message for the status. */
static void report_start_failure(SANE_Status st, bool first_page) {
    switch ((int)st) {
    case SANE_STATUS_IO_ERROR:
        SendMQdoIP("#EXIT#9");
        QSS_LOG("IO_ERROR");
        break;
    case 11:
    case 12:
        SendMQdoIP("#EXIT#-192");
        QSS_LOG("[%d]Double Feed Detected!!(%d)", g_batch.page_number.load(), (int)st);
        break;
    case SANE_STATUS_NO_DOCS:
        if (first_page) {
            SendMQdoIP("#EXIT#-200");
            QSS_LOG("error: No Documents");
        }
        break;
    case SANE_STATUS_JAMMED:
        SendMQdoIP("#EXIT#-196");
        QSS_LOG("error: Paper jam!");
        break;
    case SANE_STATUS_COVER_OPEN:
        SendMQdoIP("#EXIT#-194");
        QSS_LOG("error: The paper cover is open. The scan cannot start.");
        break;
    default:
        QSS_LOG("%s\n", sane_strstatus(st));
        break;
    }
}

/* End message and final code of the status that ended the batch. */
static int finish_batch(int st) {
    switch (st) {
    case 11:
    case 12:
        SendMQdoIP("#EXIT#-192");
        QSS_LOG("[%d]Double Feed Detected!!(%d)", g_batch.page_number.load(), st);
        return -192;
    case 13:
        SendMQdoIP("#EXIT#-195");
        QSS_LOG("Feed ERR !!(%d)", st);
        return -195;
    case SANE_STATUS_JAMMED:
        SendMQdoIP("#EXIT#-196");
        fprintf(stderr, "Paper Jam!!(%d)", st);
        return -196;
    case SANE_STATUS_COVER_OPEN:
        SendMQdoIP("#EXIT#-194");
        QSS_LOG("error: The paper cover is open. The scan cannot start.");
        return -194;
    case SANE_STATUS_IO_ERROR:
        SendMQdoIP("#EXIT#9");
        QSS_LOG("error: IO error. The scan cannot start. Need to do reinit flow");
        return 9;
    case SANE_STATUS_INVAL:
        SendMQdoIP("#EXIT#4");
        QSS_LOG("error: Data is invalid. Please reset the scanner. status(%d)", st);
        return 4;
    case SANE_STATUS_GOOD:
    case SANE_STATUS_NO_DOCS:
        return 0;
    case kStatusWriteFail:
        SendMQdoIP("#EXIT#-100");
        QSS_LOG("error: a page file could not be written\n");
        return QVXSS_ERRCODE_FAIL;
    case kStatusPageLimit:
        SendMQdoIP("#EXIT#-100");
        QSS_LOG("error: a batch holds at most %d pages\n", kMaxPages - 1);
        return QVXSS_ERRCODE_FAIL;
    default:
        SendMQdoIP("#EXIT#-195");
        QSS_LOG("error: The paper feeding error. The scan cannot start. %d", st);
        return -195;
    }
}

void *do_scan(void *code_out) {
    QSS_LOG("[%s][%d] thread do_scan\n", "do_scan", __LINE__);
    QSS_LOG("[%s][%d] thread do_scan.\n", "do_scan", __LINE__);
    SANE_Handle h = qss_dev().sane;
    /* Terminal mode: the pages go to the caller's files, one sheet a batch. */
    const bool term = !qss_context().conf && terminal_mode();
    const int side_mode = term ? terminal_side_mode() : 0;
    std::string term_pages[2];
    if (!qss_context().conf) terminal_clear_side_paths();
    qss_dev().scanning = 1;
    PageNames names;
    make_names(names);
    reset_page_state();
    int batch_count = term ? (side_mode == 2 ? 2 : 1) : g_scan.flatbed ? 1 : -1;
    int begin = g_scan.filename_beginindex;
    g_batch.device_res = device_resolution();
    QSS_LOG("Scanning %d pages, incrementing by %d, numbering from %d\n", batch_count, 1, begin);
    std::vector<uint8_t> rbuf;
    int st = SANE_STATUS_GOOD;
    try {
        rbuf.resize(qss_dev().read_buffer_size ? qss_dev().read_buffer_size : 65536);
    } catch (const std::bad_alloc &) {
        st = SANE_STATUS_NO_MEM;
    }
    int fmt = g_scan.imagefmt;
    if (is_document_format(fmt)) merge_list_clear();
    snprintf(g_batch.output_name, sizeof g_batch.output_name, "%s%c%0*d", names.prefix.c_str(), names.separator,
             names.width, begin);
    /* Every page of a "tif" batch goes into this document: never into one of another batch. */
    if (fmt == 2 && !term)
        qss_copy(g_batch.output_name, sizeof g_batch.output_name, free_document_name(g_batch.output_name, fmt).c_str());
    if (term) qss_copy(g_batch.output_name, sizeof g_batch.output_name, terminal_merged_name().c_str());

    for (int counter = begin; st == SANE_STATUS_GOOD; ++counter) {
        if (g_batch.stop.load() || (qss_context().conf && multi_stopping(qss_context().conf))) {
            st = SANE_STATUS_CANCELLED;
            break;
        }
        int number = counter - begin + 1;
        if (number >= kMaxPages) {
            /* The page table is full: an empty feeder is the normal end. */
            ScanConf *conf = qss_context().conf;
            const int paper = conf ? multi_paper_code(conf) : check_paper_ready();
            st = paper == QVXSS_ERRCODE_PAPER_STATUS_NO_PAPER ? SANE_STATUS_GOOD : kStatusPageLimit;
            break;
        }
        g_batch.page_number = number;
        QSS_LOG("Scanning page %d\n", number);
        SANE_Status s = sane_start(h);
        /* A handle scanning automatically waits for paper instead of ending. */
        while (s == SANE_STATUS_NO_DOCS && number == 1 && qss_context().conf && multi_wait_for_paper(qss_context().conf)) {
            sane_cancel(h);
            s = sane_start(h);
        }
        if (s != SANE_STATUS_GOOD) {
            QSS_LOG("%s[%d]: sane_start: %s\n", "do_scan", __LINE__, sane_strstatus(s));
            report_start_failure(s, number == 1);
            st = s;
            break;
        }
        SANE_Parameters p;
        s = sane_get_parameters(h, &p);
        if (s != SANE_STATUS_GOOD) {
            QSS_LOG("%s: sane_get_parameters: %s\n", "do_scan", sane_strstatus(s));
            st = s;
            break;
        }
        /* The device's own JPEG data goes to a .jpg page whatever was asked. */
        bool jpeg = !(p.format >= SANE_FRAME_GRAY && p.format <= SANE_FRAME_BLUE);
        /* A page never replaces a file: a taken name moves to the next free one. */
        std::string path;
        /* Pages handed straight to a merge of their own name become documents of that name. */
        const char *doc = g_scan.skip_ip != 1 ? nullptr : fmt == 6 ? ".pdf" : fmt == 7 ? ".ofd" : nullptr;
        int fd = -1;
        if (term) {
            /* Odd pages are fronts, even pages backs when both sides come. */
            const int side = side_mode == 2 ? (number % 2 ? 0 : 1) : side_mode;
            path = terminal_page_name(side);
            printf("SDKScanParam.szFileName(%s)\n", path.c_str());
            fflush(stdout);
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        } else {
            fd = create_new_file(page_path(names, counter, ""), jpeg ? ".jpg" : ".pnm", path, doc);
        }
        QSS_LOG("path: %s\n", path.c_str());
        FILE *fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!fp) {
            if (fd >= 0) close(fd);
            QSS_LOG("cannot open %s\n", path.c_str());
            sane_cancel(h);
            st = kStatusWriteFail;
            break;
        }
        uint64_t total = 0, announced = 0;
        int rs = scan_it(h, fp, p, rbuf, total, announced);
        if (announced != 0 && total > announced)
            QSS_LOG("%s: WARNING: read more data than announced by backend (%u/%u)\n", "do_scan", (unsigned)total,
                    (unsigned)announced);
        QSS_LOG("Scanned page %d.", number);
        QSS_LOG(" (scanner status = %d)\n", rs);
        if (rs == kStatusCutOff) {
            /* Kept as read and reported as a failure in its turn; the batch
             * ends as an empty feeder does. */
            bool closed = fclose(fp) == 0;
            g_batch.cut[number].store(1);
            if (!closed) {
                QSS_LOG("cannot close image file\n");
            } else if (g_scan.skip_ip == 1) {
                report_cut_page_now(path.c_str(), number);
            } else {
                convert_jpg(path.c_str());
            }
            st = SANE_STATUS_NO_DOCS;
            break;
        }
        if (rs == kStatusJamAfterPage) {
            /* Kept and reported like any page; the batch then ends with the jam. */
            if (fclose(fp) != 0) {
                unlink(path.c_str());
                st = kStatusWriteFail;
                break;
            }
            convert_jpg(path.c_str());
            st = SANE_STATUS_JAMMED;
            break;
        }
        if (rs != SANE_STATUS_EOF) {
            fclose(fp);
            unlink(path.c_str());
            /* Some models must be reset before their next automatic scan. */
            if (rs == SANE_STATUS_CANCELLED && qss_context().conf) multi_cancelled_page(qss_context().conf);
            st = rs;
            break;
        }
        if (fclose(fp) != 0) {
            /* The page is incomplete on disk: end the batch instead of leaving a
             * page number that no page will ever settle. */
            QSS_LOG("cannot close image file\n");
            sane_cancel(h);
            unlink(path.c_str());
            st = kStatusWriteFail;
            break;
        }
        if (term) {
            /* Processed once the sheet is through, on this thread. */
            if (number <= 2) term_pages[number - 1] = path;
        } else if (!g_batch.error_exit.load()) {
            convert_jpg(path.c_str());
        } else {
            unlink(path.c_str());
        }
        if (batch_count > 0 && --batch_count == 0) break;
    }
    sane_cancel(h);
    int final_code = finish_batch(st);
    if (term) {
        if (side_mode == 2) {
            printf("[%s][%s][%d] jpeg_path[0](%s)....\n", __FILE__, __func__, __LINE__, term_pages[0].c_str());
            printf("[%s][%s][%d] jpeg_path[1](%s)....\n", __FILE__, __func__, __LINE__, term_pages[1].c_str());
            fflush(stdout);
        }
        const std::string saved_folder = g_scan.savepath;
        for (int k = 0; k < 2; ++k) {
            if (term_pages[k].empty()) continue;
            /* A side's document is made in its page's folder. */
            const size_t slash = term_pages[k].rfind('/');
            const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : term_pages[k].substr(0, slash);
            qss_copy(g_scan.savepath, sizeof g_scan.savepath, folder.c_str());
            terminal_set_page_side(side_mode == 2 ? k : side_mode);
            image_processing_worker(term_pages[k].c_str(), k + 1);
            terminal_set_page_side(-1);
        }
        qss_copy(g_scan.savepath, sizeof g_scan.savepath, saved_folder.c_str());
    }
    qss_dev().scanning = 0;
    SendMQdoIP("#EXIT");
    if (code_out) *(int *)code_out = final_code;
    g_batch.acq_code = final_code;
    g_batch.acq_done = 1;
    return nullptr;
}
