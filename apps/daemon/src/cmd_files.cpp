// URL commands on files: folder listing, file fetch, removal and merging, with
// every folder and file kept inside the allowed folders.
//   url_decode, param_decode, ConfinedFolder, ConfinedFile, RemoveOwnFile   helpers
//   cmd_GetFileList, cmd_GetFileData, cmd_RmFiles, cmd_RmAll  files
//   cmd_MergePdf, cmd_MergeOfd                                merges
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "daemon.h"

namespace ktz {

namespace {

// Gives -1 for anything that is not a hex digit, which the decoders below test before combining
// two digits; 'B' gives 66 - 65 + 10 = 11.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares whole path components, so "a/../b" is refused while "a..b" passes. The loop runs while
// i <= size so that a component ending the string, as in "a/..", is checked too.
bool HasDotDot(const std::string &p) {
    size_t i = 0;
    while (i <= p.size()) {
        size_t e = p.find('/', i);
        if (e == std::string::npos) e = p.size();
        if (p.compare(i, e - i, "..") == 0 && e - i == 2) return true;
        i = e + 1;
    }
    return false;
}

// Expects a path already resolved by realpath; with no configured folders nothing is allowed.
bool Allowed(const std::string &real) {
    for (const std::string &r : config().cmd_folders)
        if (InsideRoot(real, r)) return true;
    return false;
}

bool EndsWith(const std::string &s, const char *e) {
    size_t n = strlen(e);
    return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

// Local time to the second, 15 characters, used by Merge as the output name.
std::string Stamp() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char b[32];
    strftime(b, sizeof b, "%Y%m%d_%H%M%S", &t);
    return b;
}

}  // namespace

// Lenient decoding: a '%' without two hex digits after it stays in the text as it is, so "%zz9"
// comes out unchanged. param_decode differs in exactly this case.
std::string url_decode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() + 0 && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
            out += (char)(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Decoding for the "/SetParams" query: a broken escape becomes one '?' and takes up to two
// following characters with it, so "%zz9" gives "?9".
std::string param_decode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            int a = i + 1 < s.size() ? Hex(s[i + 1]) : -1, b = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
            out += a >= 0 && b >= 0 ? (char)(a * 16 + b) : '?';
            // Stops the skip at the last character. For "a%4", i is 1 and size is 3, so the step
            // is min(2, 1) = 1 and the result is "a?".
            i += std::min<size_t>(2, s.size() - 1 - i);
        } else {
            out += s[i];
        }
    }
    return out;
}

// Returns the resolved folder, or "" when it is missing, not a folder or outside the allowed ones.
// The check is made on the realpath result, so a link leading out of an allowed folder is refused;
// callers should go on with the returned path, not the one they passed in. The ".." test has to
// come first, because realpath would resolve such components away.
std::string ConfinedFolder(const std::string &folder) {
    char p[PATH_MAX];
    if (folder.empty() || HasDotDot(folder) || !realpath(folder.c_str(), p)) return "";
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISDIR(st.st_mode) || !Allowed(p)) return "";
    return p;
}

// Resolves only the folder part and joins the last component back on unresolved. That lets lstat
// see a link as a link, so only an existing regular file passes and "" covers every refusal.
std::string ConfinedFile(const std::string &path) {
    if (path.empty() || path.back() == '/' || HasDotDot(path) || path.size() >= PATH_MAX) return "";
    size_t s = path.rfind('/');
    // "a.pdf" is looked up in ".", "/a.pdf" in "/", and "/tmp/a.pdf" in "/tmp".
    std::string dir = s == std::string::npos ? "." : s == 0 ? "/" : path.substr(0, s);
    std::string base = path.substr(s == std::string::npos ? 0 : s + 1);
    std::string real = ConfinedFolder(dir);
    if (real.empty() || base.empty() || base == ".") return "";
    // The root folder already ends in a slash, so it is dropped here to avoid "//name".
    std::string full = (real == "/" ? "" : real) + "/" + base;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return full;
}

// Links, folders and files of other users are silently left in place, and a failed unlink is not
// reported; callers cannot tell whether the file went.
void RemoveOwnFile(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
}

int cmd_GetFileList(CmdConn *c, const std::string &args) {
    printf("cmd: GET /GetFileList\n");
    std::string folder = "/tmp";
    // The value ends at the first space. Without one, npos - 9 is still a huge count, so substr
    // takes the rest.
    if (args.compare(0, 9, "filepath=") == 0) folder = url_decode(args.substr(9, args.find(' ', 9) - 9));
    printf("file_path: %s\n", folder.c_str());
    std::string real = ConfinedFolder(folder);
    if (real.empty()) {
        WS_send_text(c, "error: invalid path");
        return -1;
    }
    struct dirent **list = nullptr;
    int n = scandir(real.c_str(), &list, nullptr, alphasort);
    printf("scandir n:%d\n", n);
    if (n < 0) perror("scandir");
    int count = 0;
    // scandir allocates each entry and the array separately: entries are freed here as soon as the
    // name is copied, skipped ones included, and the array after the loop. When scandir fails, n
    // is negative, the loop does not run and the client is told there are no image files.
    for (int i = 0; i < n; ++i) {
        std::string name = list[i]->d_name;
        free(list[i]);
        bool kind = EndsWith(name, "jpg") || EndsWith(name, "jpeg") || EndsWith(name, "pdf") || EndsWith(name, "ofd");
        // Leaves out every name starting with 't', which covers the "th" thumbnails that
        // cmd_GetFileData serves.
        if (!kind || name[0] == 't') continue;
        std::string msg = "data:" + std::to_string(++count) + "," + name + ",";
        printf("message: %s\n", msg.c_str());
        WS_send_text(c, msg);
    }
    free(list);
    printf("count :%d\n***count :%d\n", count, count);
    WS_send_text(c, count >= 1 ? "finish" : "error: no image files");
    return -1;
}

int cmd_GetFileData(CmdConn *c, const std::string &args) {
    printf("cmd: GetFileData\n");
    int commas = 0, dots = 0;
    for (char ch : args) {
        commas += ch == ',';
        dots += ch == '.';
    }
    // The one dot is counted over the whole argument text, so "filename=a.b.pdf" is refused.
    if (commas || dots != 1) {
        WS_send_text(c, "error:invalid path");
        return commas;
    }
    std::string text = url_decode(args), name;
    bool del = false, thumb = false;
    size_t i = 0;
    while (i <= text.size()) {
        size_t e = text.find('&', i);
        if (e == std::string::npos) e = text.size();
        std::string w = text.substr(i, e - i);
        i = e + 1;
        if (w.compare(0, 9, "filename=") == 0) {
            name = w.substr(9);
            // These types are deleted after sending even without "delete=true", and "delete=false"
            // does not undo it.
            if (name.find(".pdf") != std::string::npos || name.find(".ofd") != std::string::npos ||
                name.find(".json") != std::string::npos)
                del = true;
        } else if (w.compare(0, 10, "thumbnail=") == 0) {
            if (w.compare(10, 4, "true") == 0) thumb = true;
        } else if (w.compare(0, 7, "delete=") == 0) {
            if (w.compare(7, 4, "true") == 0) del = true;
        } else {
            printf("error case>>%s\n", w.c_str());
            return del ? 1 : 0;
        }
    }
    printf(">>>>GetFileData delete:%d,thumbnail:%d,name:%s\n", del, thumb, name.c_str());
    std::string path;
    // The thumbnail sits beside its page with "th" before the name: "/tmp/a.jpg" becomes
    // "/tmp/tha.jpg". Asking for it clears del, so a thumbnail request never asks for deletion.
    if (thumb) {
        size_t s = name.rfind('/');
        path = (s == std::string::npos ? std::string(".") : name.substr(0, s)) + "/th" +
               name.substr(s == std::string::npos ? 0 : s + 1);
        printf("Thumbnail path:%s\n", path.c_str());
        del = false;
    } else {
        path = name.find('/') != std::string::npos ? name : "/tmp/" + name;
    }
    std::string real = ConfinedFile(path);
    if (real.empty()) {
        // Outside the allowed folders, a link, or not there.
        WS_send_text(c, "error:file not found");
        return -86;
    }
    return send_image_by_path(c, real, del) == 0 ? 1 : -1;
}

namespace {

// Shared by both remove commands. A last component of "*" clears a folder by file type; anything
// else names one file, which goes together with its thumbnail.
int RemoveFiles(CmdConn *c, const std::string &path) {
    if (path.empty()) {
        WS_send_text(c, "error: file not found");
        return -1;
    }
    size_t s = path.rfind('/');
    std::string base = path.substr(s == std::string::npos ? 0 : s + 1);
    std::string dir = s == std::string::npos ? "." : path.substr(0, s ? s : 1);
    if (base == "*") {
        std::string real = ConfinedFolder(dir);
        if (real.empty()) {
            WS_send_text(c, "error: file not found");
            return -1;
        }
        printf("delete file from path:%s\n", path.c_str());
        if (DIR *d = opendir(real.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                // Skipping names with a leading dot also skips "." and "..".
                if (n[0] == '.' || !(EndsWith(n, ".jpeg") || EndsWith(n, ".pdf") || EndsWith(n, ".ofd"))) continue;
                RemoveOwnFile(real + "/" + n);
            }
            closedir(d);
        }
    } else {
        std::string real = ConfinedFile(path);
        if (real.empty()) {
            printf("file not found\n");
            WS_send_text(c, "error: file not found");
            return -1;
        }
        printf("file:%s exist\ndelete file from path:%s\n", path.c_str(), path.c_str());
        size_t rs = real.rfind('/');
        RemoveOwnFile(real);
        // A missing thumbnail is no error, since RemoveOwnFile does nothing when lstat fails.
        RemoveOwnFile(real.substr(0, rs + 1) + "th" + real.substr(rs + 1));
    }
    WS_send_text(c, "data:ok");
    return -1;
}

}  // namespace

int cmd_RmFiles(CmdConn *c, const std::string &args) {
    printf("cmd: Remove scan paper file\norig token:%s\n", args.c_str());
    // Drops the first nine characters, the length of "filepath=", without comparing them; shorter
    // arguments give an empty path and so the error reply.
    return RemoveFiles(c, args.size() > 9 ? url_decode(args.substr(9)) : "");
}

int cmd_RmAll(CmdConn *c, const std::string &) {
    printf("cmd: Remove all tmp file\norig token:%s\n", "/tmp/*");
    return RemoveFiles(c, "/tmp/*");
}

namespace {

// Format 4 is PDF and 5 is OFD. Values are used without URL decoding, and a repeated key keeps its
// last value.
int Merge(CmdConn *c, const std::string &args, int format) {
    std::string out = Stamp(), list, lang;
    std::string rest = args;
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string pair = rest.substr(0, amp);
        // The remainder ends at a space. For "a=1&b=2 x", amp is 3 and the space is at 7, so 7 - 3
        // - 1 = 3 characters remain: "b=2".
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1, rest.find(' ', amp + 1) - amp - 1);
        size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::string key = pair.substr(0, eq), value = pair.substr(eq + 1, pair.find(' ', eq + 1) - eq - 1);
        if (key == "file_angle_list") list = value;
        if (key == "lang") lang = value;
    }
    printf("szFileList:%s\nszOutFileName:%s\nszLangList:%s\n", list.c_str(), out.c_str(), lang.c_str());
    printf("Language List[%ld](%ld): '%s'\n", (long)lang.size(), 64L, lang.c_str());
    // Page names are plain names of the save folder.
    bool names_ok = lang.size() <= 63;
    // The list alternates page name and number, as in "p1.jpg,0,p2.jpg,90", so names are the items
    // with even k.
    for (size_t i = 0, k = 0; i <= list.size(); ++k) {
        size_t e = list.find(',', i);
        if (e == std::string::npos) e = list.size();
        std::string item = list.substr(i, e - i);
        if (k % 2 == 0 && (item.find('/') != std::string::npos || item == "..")) names_ok = false;
        i = e + 1;
    }
    // A refused or empty list never reaches the SDK; r = -1 then takes the same failure replies as
    // an SDK error.
    int r = names_ok && !list.empty()
                ? QSS_MergeImg(list.c_str(), out.data(), format, lang.data(), nullptr)
                : -1;
    printf(">>ret:%d\n", r);
    // The SDK's report of the document (through the status queue) goes first.
    FlushStatus(5000);
    if (format == 4) {
        if (r == 0) {
            WS_send_text(c, "data:scan_success-MergPdf");
        } else {
            WS_send_text(c, "error:failed");
            // The queued text reaches this client before the end.
            if (SendStatus("error: " + std::to_string(r)) > 0) FlushStatus(5000);
        }
        printf("MergePdf DONE!!!\n");
    } else {
        WS_send_text(c, r == 0 ? "data:scan_success" : "error:failed");
        printf("MergeOfd DONE!!!\n");
    }
    WS_send_text(c, "finish");
    return -1;
}

}  // namespace

int cmd_MergePdf(CmdConn *c, const std::string &args) {
    printf(">MergePdf: str_cmd:%s\n", args.c_str());
    return Merge(c, args, 4);
}

int cmd_MergeOfd(CmdConn *c, const std::string &args) {
    printf("MergeOfd buf len:%d\nbuf:%s\n", (int)args.size(), args.c_str());
    return Merge(c, args, 5);
}

}  // namespace ktz
