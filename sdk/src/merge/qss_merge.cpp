/* Page merging: a list of page files of the save folder becomes one PDF
 * (through pdfpack), one multi-page TIFF or plain converted pages.
 *
 *   QSS_MergeImg, QSS_MergeImgEx   exported entry points
 *   merge_jpeg2pdf                 pages -> work folder -> pdfpack -> PDF
 *   merge_ocr_document             document formats of the OCR library
 *   convert_pnm2otherformat        per-page conversion, TIFF pages appended
 *   rotate_page_copy, convert_page_file, make_output_name
 * Input pages are removed only once the output is complete. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "batch/qss_batch.h"
#include "zcommon/zcommon.h"
#include "zuvedezo.h"

extern char **environ;

namespace {

std::mutex g_merge_doc_lock;
/* pdfpack gets this long before it is taken for hung. */
constexpr int kPdfpackLimitSec = 600;

struct Page {
    std::string name;
    int angle;
};

/* Pairs of name and angle; stops at the first pair without an angle. */
std::vector<Page> parse_list(const char *list) {
    std::vector<std::string> fields;
    std::string cur;
    for (const char *p = list; *p; ++p) {
        if (*p == ',') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    fields.push_back(cur);
    std::vector<Page> pages;
    for (size_t i = 0; i + 1 < fields.size(); i += 2)
        pages.push_back({fields[i], (int)strtol(fields[i + 1].c_str(), nullptr, 10)});
    return pages;
}

bool file_exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string save_folder() { return std::string(g_scan.savepath); }

void report(const CB_INFO &tmpl, int status, int effective, const std::string &file) {
    if (!g_qss.callback) return;
    CB_INFO info = tmpl;
    info.Status = status;
    info.EffectivePages = effective;
    qss_copy(info.szFileName, sizeof info.szFileName, file.c_str());
    g_qss.callback(info);
}

void remove_tree(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d) {
        while (struct dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

bool copy_file(const std::string &from, const std::string &to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

int read_format_of(const std::string &path, int &quality) {
    if (ends_with(path, ".pnm")) {
        if (quality < 1 || quality > 100) quality = 85;
        return IL_FORMAT_PNM;
    }
    if (ends_with(path, ".png")) {
        quality = 85;
        return IL_FORMAT_PNG;
    }
    if (ends_with(path, ".jpg") || ends_with(path, ".jpeg")) {
        quality = 85;
        return IL_FORMAT_JPEG;
    }
    if (ends_with(path, ".tif") || ends_with(path, ".tiff")) return IL_FORMAT_TIFF;
    if (ends_with(path, ".bmp")) return IL_FORMAT_BMP;
    return IL_FORMAT_AUTO;
}

/* Reads a page and turns it; null when it cannot be read. */
IL_IMAGE read_turned(const std::string &in, int angle, int &quality) {
    int fmt = read_format_of(in, quality);
    IL_IMAGE img = nullptr;
    if (IL_ReadImage(&img, in.c_str(), &fmt, 1, 7, 0, nullptr, nullptr) != 0 || !img) {
        if (img) IL_FreeImage(img);
        QSS_LOG("IL_ReadImage %s Error!!\n", in.c_str());
        return nullptr;
    }
    if (angle % 360 != 0) {
        IL_IMAGE r = IL_Rotate_2(img, 0, 0, nullptr, nullptr, (double)angle);
        if (!r) {
            QSS_LOG("IL_Rotate_2 %s Error!!\n", in.c_str());
            IL_FreeImage(img);
            return nullptr;
        }
        IL_FreeImage(img);
        img = r;
    }
    return img;
}

void delete_page(const Page &p) {
    std::string folder = save_folder();
    unlink((folder + "/" + p.name).c_str());
    std::string base = p.name;
    size_t dot = base.rfind('.');
    std::string th = folder + "/th" + p.name;
    unlink(th.c_str());
    if (dot != std::string::npos) unlink((folder + "/th" + base.substr(0, dot) + ".jpg").c_str());
}

bool names_are_safe(const std::vector<Page> &pages) {
    for (const auto &p : pages)
        if (p.name.empty() || !name_part_is_safe(p.name.c_str())) return false;
    return true;
}

/* Runs pdfpack without a shell; its exit status, or -1 when it did not run. */
int run_pdfpack(const std::vector<std::string> &args) {
    std::string root = ZC_InstallRoot();
    std::string prog = root + "bin/pdfpack";
    std::string libdir = root + "scansdk/lib";
    std::vector<std::string> env_store;
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env_store.emplace_back(*e);
    env_store.push_back("LD_LIBRARY_PATH=" + libdir);
    std::vector<char *> envp, argv;
    for (auto &s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_store;
    arg_store.push_back(prog);
    arg_store.insert(arg_store.end(), args.begin(), args.end());
    for (auto &s : arg_store) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        QSS_LOG("cmd: %s\t error: %s", prog.c_str(), strerror(errno));
        return -1;
    }
    if (pid == 0) {
        execve(prog.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0;; ++waited) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (waited > kPdfpackLimitSec * 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            QSS_LOG("pdfpack did not end, stopped\n");
            return -1;
        }
        struct timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    if (WIFEXITED(status)) {
        QSS_LOG("normal termination, exit status = %d\n", WEXITSTATUS(status));
        if (WEXITSTATUS(status) == 127) QSS_LOG("cmd: %s\t error: %s", prog.c_str(), "cannot be started");
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) QSS_LOG("abnormal termination,signal number =%d\n", WTERMSIG(status));
    return -1;
}

int digits_width() { return g_scan.counter_width > 0 && g_scan.counter_width < 16 ? g_scan.counter_width : 4; }

}  // namespace

void make_output_name(const char *name, char result[1024], int format) {
    std::string n(name ? name : "");
    static const char *const kExt[] = {"bmp", "jpg", "jpeg", "png", "pnm", "tif"};
    for (size_t i = 0; i < n.size(); ++i) {
        if (n[i] != '.') continue;
        bool cut = false;
        for (const char *e : kExt)
            if (n.compare(i + 1, strlen(e), e) == 0) cut = true;
        if (cut) {
            n.resize(i);
            break;
        }
    }
    const char *ext;
    switch (format) {
    case -1: ext = nullptr; break;
    case 1: ext = "bmp"; break;
    case 2:
    case 8: ext = "tif"; break;
    case 3: ext = "png"; break;
    case 4:
    case 6:
    case 12: ext = "pdf"; break;
    case 5:
    case 7:
    case 13: ext = "ofd"; break;
    case 9: ext = "pnm"; break;
    default: ext = "jpg"; break;
    }
    if (ext)
        snprintf(result, 1024, "%s.%s", n.c_str(), ext);
    else
        snprintf(result, 1024, "%s", n.c_str());
}

int rotate_page_copy(const char *in, const char *out, int angle) {
    QSS_LOG("InputFileName:%s\nOutputFileName:%s\nangle:%d\n", in, out, angle);
    int quality = g_scan.quality;
    IL_IMAGE img = read_turned(in, angle, quality);
    if (!img) return -1;
    std::string o(out);
    uint32_t opts[2] = {1, (uint32_t)quality};
    int rc = -1;
    if (ends_with(o, ".pnm")) {
        opts[1] = (uint32_t)-1;
        rc = IL_Save(out, IL_FORMAT_PNM, opts, img, nullptr, nullptr);
    } else if (ends_with(o, ".jpg") || ends_with(o, ".jpeg")) {
        rc = IL_Save(out, IL_FORMAT_JPEG, opts, img, nullptr, nullptr);
    }
    IL_FreeImage(img);
    if (rc != 0) {
        QSS_LOG("IL_Save Error!!(%d)\n", rc);
        return -1;
    }
    QSS_LOG("IL_Save ilResult:%d\n", rc);
    return 0;
}

int convert_page_file(const char *in, const char *out, int angle, int format) {
    QSS_LOG("InputFileName:%s\nOutputFileName:%s\nangle:%d, OutImgFmt:%d\n", in, out, angle, format);
    int quality = g_scan.quality;
    IL_IMAGE img = read_turned(in, angle, quality);
    if (!img) return -1;
    uint32_t opts[2] = {1, (uint32_t)quality};
    int type;
    switch (format) {
    case 1:
        type = IL_FORMAT_BMP;
        opts[1] = (uint32_t)-1;
        break;
    case 2:
    case 8:
        type = IL_FORMAT_TIFF;
        if (quality == 100) opts[1] = (uint32_t)-1;
        break;
    case 3: type = IL_FORMAT_PNG; break;
    case 9:
        type = IL_FORMAT_PNM;
        opts[1] = (uint32_t)-1;
        break;
    default: type = IL_FORMAT_JPEG; break;
    }
    int rc = IL_Save(out, type, opts, img, nullptr, nullptr);
    IL_FreeImage(img);
    if (rc != 0) {
        QSS_LOG("IL_Save Error!!(%d)\n", rc);
        return -1;
    }
    return 0;
}

int merge_jpeg2pdf(const char *list, const char *outFile, int flag, CB_INFO *tmpl_in) {
    QSS_LOG("[@%d]enter %s() \n", __LINE__, "merge_jpeg2pdf");
    CB_INFO tmpl;
    memset(&tmpl, 0, sizeof tmpl);
    if (tmpl_in) tmpl = *tmpl_in;
    else tmpl.Counter = 1;
    std::vector<Page> pages = parse_list(list);
    std::string folder = save_folder();
    std::string work = folder + "/." + outFile;
    remove_tree(work);
    int mk = mkdir(work.c_str(), 0700);
    QSS_LOG("[%s()] create szPDFPath:%s (ret:%d)\n", "merge_jpeg2pdf", work.c_str(), mk);

    std::vector<std::string> files;
    int n = 0;
    for (const auto &p : pages) {
        ++n;
        std::string in = folder + "/" + p.name;
        char num[32];
        snprintf(num, sizeof num, "%0*d.jpg", digits_width(), n);
        std::string out = work + "/" + num;
        QSS_LOG("in_file:%s, out_file:%s\n", in.c_str(), out.c_str());
        if (!file_exists(in)) {
            QSS_LOG("Error: File %s is not exist!\n", in.c_str());
            int eff = g_batch.saved_count.load() < 0 ? 0 : g_batch.saved_count.load();
            if (g_batch.saved_count.load() < 0) g_batch.saved_count = 0;
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST, eff, in);
            remove_tree(work);
            return -1;
        }
        bool jpeg = p.name.find(".jpg") != std::string::npos || p.name.find(".jpeg") != std::string::npos;
        bool ok = (jpeg && p.angle % 360 == 0) ? copy_file(in, out) : rotate_page_copy(in.c_str(), out.c_str(), p.angle) == 0;
        if (!ok) {
            /* An unreadable page fails the merge; the pages stay where they are. */
            if (g_batch.saved_count.load() < 0) g_batch.saved_count = 0;
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, g_batch.saved_count.load(), in);
            remove_tree(work);
            return -1;
        }
        files.push_back(out);
    }
    std::sort(files.begin(), files.end());
    std::string doc = folder + "/" + outFile + ".pdf";
    std::vector<std::string> args;
    args.push_back(strcmp(g_scan.mode, "gray") == 0 ? "1" : "0");
    args.push_back(doc);
    args.insert(args.end(), files.begin(), files.end());
    int pq = g_scan.pdf_quality > 0 && g_scan.pdf_quality <= 100 ? g_scan.pdf_quality : 85;
    args.push_back(std::to_string(pq));
    int rc = files.empty() ? -1 : run_pdfpack(args);
    remove_tree(work);
    if (rc == 0 && file_exists(doc)) {
        QSS_LOG("Merge PDF success\n");
        if (flag == 1)
            for (const auto &p : pages) delete_page(p);
        int cnt = g_batch.saved_count.load();
        cnt = cnt == -1 ? (int)pages.size() : cnt + 1;
        g_batch.saved_count = cnt;
        report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS, cnt, doc);
        return 0;
    }
    QSS_LOG("Merge PDF failed, return: %d\n", rc);
    if (g_batch.saved_count.load() == -1) g_batch.saved_count = 0;
    report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, g_batch.saved_count.load(), "");
    return rc == 0 ? -1 : rc;
}

/* Document formats of the OCR library (OFD, searchable PDF and text). */
extern "C" int zeq_ocr_ex(const char *pages, const char *out, const char *lang, int mode) __attribute__((weak));

int merge_ocr_document(const char *list, const char *outFile, const char *lang, int mode, int flag, CB_INFO *tmpl_in) {
    (void)list;
    (void)outFile;
    (void)lang;
    (void)mode;
    (void)flag;
    CB_INFO tmpl;
    memset(&tmpl, 0, sizeof tmpl);
    if (tmpl_in) tmpl = *tmpl_in;
    else tmpl.Counter = 1;
    /* Without the OCR library the merge fails before any page is touched. */
    if (!zeq_ocr_ex) {
        QSS_LOG("Merge %s failed, return: %d\n", mode == 3 ? "Searchable PDF" : "OFD", -1);
        if (g_batch.saved_count.load() == -1) g_batch.saved_count = 0;
        report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, g_batch.saved_count.load(), "");
        return -1;
    }
    return -1;
}

int convert_pnm2otherformat(const char *list, const char *outFile, int format, int flag, CB_INFO *tmpl_in) {
    QSS_LOG("[%s()] szFileList: %s\n", "convert_pnm2otherformat", list);
    CB_INFO tmpl;
    memset(&tmpl, 0, sizeof tmpl);
    if (tmpl_in) tmpl = *tmpl_in;
    else tmpl.Counter = 1;
    std::vector<Page> pages = parse_list(list);
    if (pages.empty()) return 0;
    std::string folder = save_folder();
    const char *ext = format == 1 ? ".bmp" : (format == 2 || format == 8) ? ".tif" : format == 3 ? ".png" : ".jpg";
    std::string out = folder + "/" + outFile + ext;
    /* A new TIFF starts empty; pages of this call are appended to it. */
    std::string tmp = out + ".part";
    unlink(tmp.c_str());
    for (const auto &p : pages) {
        std::string in = folder + "/" + p.name;
        if (!file_exists(in)) {
            QSS_LOG("Error: File %s is not exist!\n", in.c_str());
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, g_batch.saved_count.load(), in);
            unlink(tmp.c_str());
            return -1;
        }
        QSS_LOG("In_file:%s, Out_file:%s\n", in.c_str(), out.c_str());
        bool tiff = format == 2 || format == 8;
        if (tiff && file_exists(out) && !file_exists(tmp) && !copy_file(out, tmp)) return -1;
        if (convert_page_file(in.c_str(), tiff ? tmp.c_str() : out.c_str(), p.angle, format) != 0) {
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, g_batch.saved_count.load(), in);
            unlink(tmp.c_str());
            return -1;
        }
    }
    if ((format == 2 || format == 8) && rename(tmp.c_str(), out.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    if (flag == 1)
        for (const auto &p : pages) delete_page(p);
    return 0;
}

extern "C" QSS_API int QSS_MergeImgEx(const char *fileList, char *outFile, int format, char *langList,
                                      CB_INFO *cbTemplate, int flag) {
    QSS_LOG("Call %s() \n", "QSS_MergeImgEx");
    if (!fileList || !outFile) return QVXSS_ERRCODE_INVALID_PARAM;
    QSS_LOG("[%s()] szFileList len: %ld\n", "QSS_MergeImgEx", (long)strlen(fileList));
    if (!cbTemplate) g_batch.saved_count = -1;
    bool document = (format >= 4 && format <= 7) || (format >= 10 && format <= 13);
    if (document && !fileList[0]) {
        QSS_LOG("Call %s() ERROR!! File list is null!!\n", "QSS_MergeImgEx");
        return QVXSS_ERRCODE_NO_SOURCE;
    }
    std::vector<Page> pages = parse_list(fileList);
    char out[1024];
    make_output_name(outFile, out, -1);
    if (!out[0] || !name_part_is_safe(out) || !names_are_safe(pages)) {
        QSS_LOG("Call %s() ERROR!! names must stay inside the save folder\n", "QSS_MergeImgEx");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }
    const char *lang = langList ? langList : "";
    int rc = 0;
    switch (format) {
    case 4:
        rc = lang[0] ? merge_ocr_document(fileList, out, lang, 3, flag, cbTemplate)
                     : merge_jpeg2pdf(fileList, out, flag, cbTemplate);
        break;
    case 6:
        if (lang[0]) {
            rc = merge_ocr_document(fileList, out, lang, 3, flag, cbTemplate);
            break;
        }
        for (const auto &p : pages) {
            std::string one = p.name + "," + std::to_string(p.angle);
            char name[1024];
            make_output_name(p.name.c_str(), name, -1);
            QSS_LOG("[%s()]Call merge_jpeg2pdf() tmp_FileList:%s, szNewOutFileName:%s\n", "QSS_MergeImgEx",
                    one.c_str(), name);
            rc = merge_jpeg2pdf(one.c_str(), name, flag, cbTemplate);
        }
        break;
    case 5:
    case 13: {
        std::lock_guard<std::mutex> g(g_merge_doc_lock);
        rc = merge_ocr_document(fileList, out, lang, lang[0] ? 17 : 16, flag, cbTemplate);
        break;
    }
    case 7: {
        std::lock_guard<std::mutex> g(g_merge_doc_lock);
        for (const auto &p : pages) {
            std::string one = p.name + "," + std::to_string(p.angle);
            char name[1024];
            make_output_name(p.name.c_str(), name, -1);
            rc = merge_ocr_document(one.c_str(), name, lang, lang[0] ? 17 : 16, flag, cbTemplate);
        }
        break;
    }
    case 10: rc = merge_ocr_document(fileList, out, lang, 0, flag, cbTemplate); break;
    case 11: rc = merge_ocr_document(fileList, out, lang, 12, flag, cbTemplate); break;
    case 12: rc = merge_ocr_document(fileList, out, lang, 3, flag, cbTemplate); break;
    default: rc = convert_pnm2otherformat(fileList, out, format, flag, cbTemplate); break;
    }
    return rc == 0 ? 0 : QVXSS_ERRCODE_FAIL;
}

extern "C" QSS_API int QSS_MergeImg(const char *fileList, char *outFile, int format, char *langList,
                                    CB_INFO *cbTemplate) {
    return QSS_MergeImgEx(fileList, outFile, format, langList, cbTemplate, 1);
}
