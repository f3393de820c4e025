// JSON API: files and documents in the save folder, and the dispatch table.
//   LibKTZ_GetFileList, _GetFileData, _DeleteFile, _RecycleSaveFolder
//   LibKTZ_MergePdfByFileName, _ReadImageByFileName, _ExportReadImageByFileName
//   MapRecognizeLang, FindApi
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "daemon.h"

namespace ktz {

namespace {

// Serves the API calls that list, read, delete, merge and convert files in the save folder, and
// finds the handler for a function name. FindApi returns the table entry; a handler takes the
// request's data, puts its reply into message and returns 0 or an error code. Handlers build paths
// from requested names with FileInSaveFolder and use an empty ConfinedSaveFolder to recognise a
// folder they may not use. The merge and read handlers also share g_action and the result file,
// which they must reset before they return.
bool EndsWith(const std::string &s, const char *e) {
    size_t n = strlen(e);
    return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

// Names of an array field; strings of the array, or the array text split as a list.
std::vector<std::string> Names(const Json &data, const char *key) {
    std::vector<std::string> out;
    auto it = data.find(key);
    if (it != data.end() && it->is_array()) {
        // An element that is no string becomes an empty name instead of being dropped. Names are
        // cut to 255 bytes.
        for (const Json &v : *it) out.push_back(v.is_string() ? v.get<std::string>().substr(0, 255) : "");
    } else if (it != data.end() && it->is_string()) {
        // A plain string counts as one name, commas included.
        out.push_back(it->get<std::string>().substr(0, 255));
    }
    // The list is never empty, so a caller may use names[0] without a check. A missing field gives
    // one empty name, which the merge refuses with 1008.
    if (out.empty()) out.push_back("");
    return out;
}

// third is the key under which text is stored; the export handler passes a different one from the
// default.
std::string FileMessage(const std::string &name, const std::string &b64, const std::string &text,
                        const char *third = "recognizedata") {
    Json m;
    m["name"] = name;
    m["base64"] = b64;
    m[third] = text;
    // File names and contents may hold bytes that are not UTF-8. The replace handler substitutes
    // them, where the default one would throw.
    return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// remove deletes files and empty folders alike, so the walk must visit the content of a folder
// before the folder itself, which FTW_DEPTH ensures. A non-zero result ends the walk of that
// entry.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

}  // namespace

// Matches by prefix: "en-US" begins with "en" and gives "English". "de" alone is shorter than its
// row "de+en", so it comes back unchanged, as does every value without a row.
std::string MapRecognizeLang(const std::string &v) {
    static const struct {
        const char *from, *to;
    } rows[] = {{"en", "English"},         {"zh-tw+en", "ChineseTaiwan,English"}, {"zh-cn+en", "ChinesePRC,English"},
                {"de+en", "German,English"}, {"jp", "Japanese"},                {"kp", "Korean"},
                {"es", "Spanish"},         {"vn+en", "Vietnamese,English"},     {"ae+en", "Arabic,English"},
                {"pt", "PortugueseStandard"}, {"br", "PortugueseBrazilian"},    {"hu", "Hungarian"}};
    for (const auto &r : rows)
        if (v.compare(0, strlen(r.from), r.from) == 0) return r.to;
    return v;
}

int LibKTZ_GetFileList(const Json &, std::string &message) {
    std::string dir = ConfinedSaveFolder();
    printf("dir: %s\n", SaveFolder().c_str());
    // An empty dir has two causes, and stat tells them apart: the folder exists but is refused
    // (1012), or it cannot be found (1007).
    if (dir.empty()) {
        struct stat st;
        if (stat(SaveFolder().c_str(), &st) == 0) return 1012;  // outside the allowed roots
        printf("%s: Not exist!\n", SaveFolder().c_str());
        return 1007;
    }
    struct dirent **list = nullptr;
    // scandir allocates the array and each entry, so both are freed here. On failure n is -1, the
    // loop is skipped and the reply is an empty JSON array.
    int n = scandir(dir.c_str(), &list, nullptr, alphasort);
    KTZ_LOG("scandir n:%d\n", n);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        std::string e = list[i]->d_name;
        free(list[i]);
        // Names that begin with "t" are left out of the listing, whatever their ending.
        if (e.empty() || e[0] == 't') continue;
        // The endings are compared with case and without the dot: "a.JPG" is not listed.
        if (EndsWith(e, "jpg") || EndsWith(e, "jpeg") || EndsWith(e, "pdf") || EndsWith(e, "ofd")) names.push_back(e);
    }
    free(list);
    // alphasort follows the locale; this sort gives plain byte order in every locale.
    std::sort(names.begin(), names.end());
    message = Json(names).dump(-1, ' ', false, Json::error_handler_t::replace);
    return 0;
}

int LibKTZ_GetFileData(const Json &data, std::string &message) {
    std::string name = FieldText(data, "filename", 4096);
    KTZ_LOG("[LibKTZ_GetFileData]filename:%s\n", name.c_str());
    // Checked before a path is built, so a name with a folder part ends here with 1008.
    if (name.size() >= 256 || name.find('/') != std::string::npos) return 1008;
    std::string path = FileInSaveFolder(name);
    // An empty path with a usable folder is not an error yet: it leaves fd at -1 and ends as 1007.
    if (path.empty() && ConfinedSaveFolder().empty()) return 1012;
    // Opened only to learn whether it can be; the readers below take the path, not this
    // descriptor.
    int fd = path.empty() ? -1 : OpenRegular(path.c_str());
    if (fd < 0) return 1007;
    close(fd);
    printf("[LibKTZ_GetFileData]fullname:%s\n", path.c_str());
    char *text = nullptr;
    size_t len = 0;
    // The ending may stand anywhere in the name, so "a.txt.pdf" is read as text too.
    bool asText = name.find(".json") != std::string::npos || name.find(".txt") != std::string::npos;
    int rc = asText ? GetFileRecognizeData(path.c_str(), &text, &len) : GetFileBase64Code(path.c_str(), &text, &len);
    if (rc != 0) printf(asText ? "GetFileRecognizeData error\n" : "GetFileBase64Code error\n");
    // text can still be null after a failed read, hence the test; free accepts null. The length is
    // passed along so that zero bytes in the content are kept.
    std::string content = text ? std::string(text, len) : "";
    free(text);
    printf("[LibKTZ_GetFileData]msg_len:%zu\n", content.size());
    // Text goes into "recognizedata" and other content into "base64"; the field not used is sent
    // empty.
    message = asText ? FileMessage(name, "", content) : FileMessage(name, content, "");
    return 0;
}

int LibKTZ_DeleteFile(const Json &data, std::string &) {
    int result = 1007;
    // A name that fails is reported and the loop goes on, so the files after it are still deleted.
    for (const std::string &name : Names(data, "filename")) {
        std::string path = FileInSaveFolder(name);
        struct stat st;
        // unlink removes a link itself, never what it points at.
        if (!path.empty() && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) == 0) {
            KTZ_LOG("[LibKTZ_DeleteFile]command:%s\n", path.c_str());
            result = 0;
        } else {
            printf("%s failed!\n", name.c_str());
            result = 1007;
        }
    }
    return result;
}

int LibKTZ_RecycleSaveFolder(const Json &, std::string &) {
    std::string dir = ConfinedSaveFolder();
    KTZ_LOG("path:%s\n", SaveFolder().c_str());
    if (dir.empty()) return 1012;
    DIR *d = opendir(dir.c_str());
    if (!d) return 1012;
    // The names are collected and the folder closed before anything is removed, so readdir never
    // runs over a folder that is changing. Skipping names with a leading dot leaves out "." and
    // "..", and also keeps hidden entries at the top level.
    std::vector<std::string> entries;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') entries.push_back(dir + "/" + e->d_name);
    closedir(d);
    // FTW_PHYS: links are removed as links, never followed.
    for (const std::string &e : entries) nftw(e.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}

int LibKTZ_MergePdfByFileName(const Json &data, std::string &message) {
    // Set for the length of the call. Errors are kept in err and not returned at once, so that the
    // resets at the end always run.
    g_action = 1;
    if (BeginsTrue(FieldText(data, "base64enc", 7))) {
        Json f = Json::object();
        f["base64enc"] = true;
        StoreMerge(f);
    }
    std::vector<std::string> names = Names(data, "filelist");
    // The output name is the first name up to its first dot: "scan1.jpeg" gives "scan1" and
    // "a.b.jpg" gives "a". ".jpg" gives an empty name, which is refused.
    std::string out = names[0].substr(0, names[0].find('.'));
    std::string list;
    bool bad = out.empty() || out.find('/') != std::string::npos;
    for (const std::string &n : names) {
        // One bad name refuses the whole merge; no file is skipped.
        if (n.empty() || n.find('/') != std::string::npos) bad = true;
        // Each name is followed by ",0": two files give "p1.jpg,0,p2.jpg,0".
        list += (list.empty() ? "" : ",") + n + ",0";
    }
    KTZ_LOG("[LibKTZ_MergePdfByFileName]filelist:%s\n", list.c_str());
    int err;
    if (bad) {
        err = 1008;
    } else if (ConfinedSaveFolder().empty()) {
        err = 1012;
    } else {
        // An empty string instead of null: data() still points at a terminated, writable buffer.
        std::string lang;
        int rc = QSS_MergeImgEx(list.c_str(), out.data(), QSS_IMAGE_FORMAT_PDF, lang.data(), nullptr, 0);
        KTZ_LOG("[LibKTZ_MergePdfByFileName]QSS_return_code:%d", rc);
        // Has to be read before StoreResultFile(nullptr) below. Only the part after the last slash
        // goes into the reply, so the client never sees the folder.
        std::string res = ResultFile();
        size_t s = res.rfind('/');
        std::string base = s == std::string::npos ? res : res.substr(s + 1);
        if (!base.empty()) message = FileMessage(base, "", "");
        err = MapErrorCode(rc);
    }
    StoreResultFile(nullptr);
    g_action = 0;
    return err;
}

int LibKTZ_ReadImageByFileName(const Json &data, std::string &message) {
    g_action = 2;
    int err = 0;
    std::string name = FieldText(data, "filename", 4096), b64 = FieldText(data, "base64enc", 7);
    std::string path = FileInSaveFolder(name);
    // Opened before the name is checked; the shared close below covers the refused names as well.
    int fd = path.empty() ? -1 : OpenRegular(path.c_str());
    // The name rules come first, so a bad name gives 1008 even when the folder is unusable too.
    if (name.size() >= 256 || name.find('/') != std::string::npos) {
        err = 1008;
    } else if (fd < 0) {
        err = ConfinedSaveFolder().empty() ? 1012 : 1007;
    }
    if (fd >= 0) close(fd);
    if (err == 0) {
        printf("fullname:%s\n", path.c_str());
        if (!b64.empty()) {
            Json f = Json::object();
            Json v = Json::parse(b64, nullptr, false);
            // Parsing turns the text "true" into a JSON boolean. Text that is not valid JSON gives
            // a discarded value instead of an exception and is stored as a string.
            f["base64enc"] = v.is_discarded() ? Json(b64) : v;
            StoreMerge(f);
        }
        Json cmd = DataObject(data.contains("command") ? &data["command"] : nullptr);
        std::string rotate = FieldText(cmd, "rotate", 7);
        // The other command options are stored only when a rotation is given; without one the
        // whole command is ignored. "rotate" itself is stored under another key, and as a number
        // if it parses as one.
        if (!rotate.empty()) {
            Json f = Json::object();
            for (auto it = cmd.begin(); it != cmd.end(); ++it)
                if (it.key() != "filename-format" && it.key() != "rotate") f[it.key()] = it.value();
            Json r = Json::parse(rotate, nullptr, false);
            f["manual-rotate-front"] = r.is_discarded() ? Json(rotate) : r;
            StoreMerge(f);
        }
        std::string none;
        // Comes after both StoreMerge calls, so that the settings passed on can include the
        // options of this request. If they are rejected, the image is not read.
        if (LibKTZ_SetProperty(Json::parse(StoredText(), nullptr, false), none) != 0) {
            err = -99999;
        } else {
            int rc = QSS_ReadImageByFileName(path.c_str());
            printf("ret:%d\n", rc);
            err = MapErrorCode(rc);
            if (err == 0) message = FileMessage(ResultFile(), "", "");
        }
    }
    StoreResultFile(nullptr);
    g_action = 0;
    return err;
}

int LibKTZ_ExportReadImageByFileName(const Json &data, std::string &message) {
    std::string lang = MapRecognizeLang(StoredField("recognize-lang", 63));
    std::string name = FieldText(data, "filename", 511);
    Json cmd = DataObject(data.contains("command") ? &data["command"] : nullptr);
    std::string outName = FieldText(cmd, "filename-format", 255), fmt = FieldText(cmd, "imagefmt", 7);
    // Both names become parts of paths or of the comma-separated list, so neither may be empty or
    // contain a slash.
    if (name.find('/') != std::string::npos || outName.find('/') != std::string::npos || name.empty() ||
        outName.empty())
        return 1008;
    if (ConfinedSaveFolder().empty()) return 1012;
    int code = -1;
    // The extension is the format as the client wrote it: "tiff" matches the prefix "tif" and gets
    // code 2, but the file is looked for as ".tiff". "spdf" is the exception: code 12 with the
    // extension "pdf". A format that matches nothing is passed on as -1.
    std::string ext = fmt;
    if (fmt == "spdf") {
        code = 12;
        ext = "pdf";
    } else if (fmt.compare(0, 3, "bmp") == 0) {
        code = 1;
    } else if (fmt.compare(0, 3, "jpg") == 0 || fmt == "jpeg") {
        code = 0;
    } else if (fmt.compare(0, 3, "png") == 0) {
        code = 3;
    } else if (fmt.compare(0, 3, "tif") == 0) {
        code = 2;
    } else if (fmt.compare(0, 3, "pdf") == 0) {
        code = 4;
    }
    std::string list = name + ",0";
    int err = MapErrorCode(QSS_MergeImgEx(list.c_str(), outName.data(), code, lang.data(), nullptr, 0));
    if (err != 0) {
        perror("QSS_MergeImg");
        return err;
    }
    // Must equal the name the merge call gives its output: "scan" with "spdf" is looked for as
    // "scan.pdf".
    std::string file = outName + "." + ext;
    std::string path = FileInSaveFolder(file);
    char *text = nullptr;
    size_t len = 0;
    int rc = path.empty() ? -1 : GetFileBase64Code(path.c_str(), &text, &len);
    printf("GetFileBase64Code:%d\n", rc);
    if (rc == 0) {
        // The exported file is only a carrier: once its content is in text, the copy on disk is
        // removed.
        unlink(path.c_str());
        if (len) message = FileMessage(file, std::string(text, len), "", "recognizedate");
        free(text);
        return 0;
    }
    // The reply still names the file, with both content fields empty, next to the error code.
    message = FileMessage(file, "", "", "recognizedate");
    return -99999;
}

// Compares whole names, with case, and returns null for an unknown one. The table is static, so
// the pointer stays valid. LibKTZ_IsWindowExist is a known name with a null handler, so a caller
// has to check the handler as well as the entry before calling it.
const ApiEntry *FindApi(const std::string &func) {
    static const ApiEntry table[] = {
        {"LibKTZ_Init", LibKTZ_Init},
        {"LibKTZ_GetDeviesList", LibKTZ_GetDeviesList},
        {"LibKTZ_SetProperty", LibKTZ_SetProperty},
        {"LibKTZ_AsynchronizeScan", LibKTZ_AsynchronizeScan},
        {"LibKTZ_GetPaperStatus", LibKTZ_GetPaperStatus},
        {"LibKTZ_EjectPaperControl", LibKTZ_EjectPaperControl},
        {"LibKTZ_Calibrate", LibKTZ_Calibrate},
        {"LibKTZ_ECOControl", LibKTZ_ECOControl},
        {"LibKTZ_Deinit", LibKTZ_Deinit},
        {"LibKTZ_CloseDevice", LibKTZ_CloseDevice},
        {"LibKTZ_RecycleSaveFolder", LibKTZ_RecycleSaveFolder},
        {"LibKTZ_IsWindowExist", nullptr},
        {"LibKTZ_MergePdfByFileName", LibKTZ_MergePdfByFileName},
        {"LibKTZ_SynchronizeScan", LibKTZ_SynchronizeScan},
        {"LibKTZ_GetFileList", LibKTZ_GetFileList},
        {"LibKTZ_GetFileData", LibKTZ_GetFileData},
        {"LibKTZ_ReadImageByFileName", LibKTZ_ReadImageByFileName},
        {"LibKTZ_ExportReadImageByFileName", LibKTZ_ExportReadImageByFileName},
        {"LibKTZ_DeleteFile", LibKTZ_DeleteFile},
        {"LibKTZ_GetDeviceCapability", LibKTZ_GetDeviceCapability},
    };
    for (const ApiEntry &e : table)
        if (func == e.name) return &e;
    return nullptr;
}

}  // namespace ktz
