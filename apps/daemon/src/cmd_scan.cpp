// URL commands that scan: "/SetParams" (one batch from the query), the camera
// steps "/OpenScanner", "/SetProperty", "/SecureScan", "/CloseScanner", and
// "/GetBarcodeMRZ". Pages are reported through the status queue.
//   args_to_property                     query to property JSON
//   svr_Callback_cmd, MergeDocument      page reports and blank-page documents
//   cmd_*                                the commands
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "daemon.h"

namespace ktz {

namespace {

// State of the last "/SetParams"; the SDK calls back one page at a time.
std::mutex g_scan_lock;
std::string g_page_file;
int g_last_counter = 0;
int g_split = 0, g_single = 1, g_merge_fmt = -1;
std::string g_blank_list;

// Wholly a JSON number (as the JSON grammar reads it).
bool JsonNumber(const std::string &v) {
    if (v.empty()) return false;
    Json j = Json::parse(v, nullptr, false);
    return !j.is_discarded() && j.is_number();
}

const char kCameraTemplate[] =
    "{\n"
    "    \"source\":\"Camera\",\n"
    "    \"size\":\"2592x1944\",\n"
    "    \"autoscan\":false,\n"
    "    \"ext-capturetype\":[\"w\"],\n"
    "    \"paperdetectfreq\":1000,\n"
    "    \"savepath\":\"/tmp\",\n"
    "    \"filename-format\":\"PIC-tick-3\",\n"
    "    \"filename-beginindex\":1,\n"
    "    \"td2\":false,\n"
    "    \"recognize-type\":\"passport\",\n"
    "    \"barcode-type\":[\"ALL\",\"QRCODE\"],\n"
    "    \"beep-control\":[\"1\",\"70\",\"0\",\"70\"],\n"
    "    \"photo\":false,\n"
    "    \"resizedpi\": 0,\n"
    "    \"brightness\": 0,\n"
    "    \"contrast\": 30,\n"
    "    \"imagefmt\":\"jpeg\",\n"
    "    \"quality\":80,\n"
    "    \"swdeskew\":0,\n"
    "    \"swcrop\":false,\n"
    "    \"gamma\":1.4,\n"
    "    \"rotate\":0,\n"
    "    \"autorotate\":false\n"
    "}";

// One document of a split batch: its pages, output name and format.
struct Document {
    std::string list, name;
    int format = -1, counter = 0;
};

// Takes the pages collected so far as one document (g_scan_lock held).
Document TakeDocument() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char out[64];
    strftime(out, sizeof out, "%Y%m%d_%H%M%S", &t);
    char nn[16];
    snprintf(nn, sizeof nn, "%02d", g_last_counter);
    Document d{g_blank_list, std::string(out) + nn, g_merge_fmt, g_last_counter};
    g_blank_list.clear();
    return d;
}

// Merges a document without g_scan_lock: the SDK reports the merged file
// through the page callback on this same thread. The page number goes with
// it, so the batch's own page count is left alone.
void MergeDocument(Document d) {
    printf("fileList_for_blankSplit:%s\nszOutFileName:%s\nszLangList:%s\n", d.list.c_str(), d.name.c_str(), "");
    printf("Language List[%ld](%ld): '%s'\n", 0L, 64L, "");
    if (d.list.empty() || d.format < 0) return;
    char lang[1] = {0};
    CB_INFO tmpl;
    memset(&tmpl, 0, sizeof tmpl);
    tmpl.Counter = d.counter;
    int r = QSS_MergeImg(d.list.c_str(), d.name.data(), d.format, lang, &tmpl);
    printf(">>QSS_MergeImg ret:%d\n", r);
}

void Report(int counter, const std::string &file) {
    std::string t = "status:" + std::to_string(counter) + "," + file;
    if (SendStatus(t) < 0) printf("page report over 255 characters not sent: %s\n", file.c_str());
}

// One page result (g_scan_lock held); true when *doc is to be merged now.
bool PageResult(const CB_INFO &info, Document *doc) {
    g_last_counter = info.Counter;
    std::string file(info.szFileName, strnlen(info.szFileName, sizeof info.szFileName));
    printf("[svr_Callback]Counter: %d, Status: %d, split_page: %d, EffectivePages: %d, File:%s\n", info.Counter,
           info.Status, g_split, info.EffectivePages, file.c_str());
    // A failed step names the raw page it worked on; the page itself is still
    // to come (or has failed), so no page is reported for it.
    if (info.Status < 0) return false;
    if (g_split) {
        if (info.Status == 303) {
            if (g_merge_fmt >= 0) {
                *doc = TakeDocument();
                return true;
            }
            if (!g_page_file.empty()) Report(info.Counter - 1, g_page_file);
            g_page_file.clear();
            if (file.empty()) return false;
        } else if (file.empty()) {
            return false;
        } else if (info.Status == 300 && file.find(".jpg") != std::string::npos) {
            if (!g_blank_list.empty()) g_blank_list += ",";
            g_blank_list += file.substr(file.rfind('/') + 1) + ",0";
        }
    } else if (file.empty()) {
        return false;
    }
    printf("fileList_for_blankSplit:%s\n", g_blank_list.c_str());
    g_page_file = file;
    if (!g_single && file.find(".tif") != std::string::npos) return false;
    if (g_split && file.find(".jpg") != std::string::npos) return false;
    Report(info.Counter, file);
    return false;
}

void svr_Callback_cmd(CB_INFO info) {
    Document doc;
    bool merge;
    {
        std::lock_guard<std::mutex> g(g_scan_lock);
        merge = PageResult(info, &doc);
    }
    if (merge) MergeDocument(std::move(doc));
}

int open_first_scanner(CmdConn *c) {
    int r = QSS_Init(svr_Callback_cmd);
    if (r != 0) {
        WS_send_text(c, "error:QSS_Init failed");
        return r;
    }
    printf("QSS_Init->%d\n", r);
    memset(g_scan_info, 0, sizeof g_scan_info);
    r = QSS_GetDeviceList(g_scan_info);
    if (r != 0) {
        WS_send_text(c, "error:QSS_GetDeviceList failed");
        return r;
    }
    printf("QSS_GetDeviceList->%d\n", r);
    r = QSS_OpenScanner(g_scan_info[0].scanner_name);
    if (r != 0) {
        WS_send_text(c, "error:QSS_OpenScanner failed");
        return r;
    }
    printf("QSS_OpenScanner->%d\n", r);
    return r;
}

int send_scan_success(CmdConn *c) {
    WS_send_text(c, "data:scan_success");
    printf("QSS_Scan->%d\n", 0);
    return 0;
}

// The save folder the SDK holds: each property text it takes replaces all
// settings, so it is the savepath of the last text taken ("" when none).
std::string g_stored_savepath;

// A property text whose savepath (required or not) lies in the allowed
// folders; *text becomes the text as checked, one member per key, so the
// SDK's parser cannot read another savepath than the one checked here.
bool ConfinedProperty(const std::string &json, bool need_savepath, std::string *text, std::string *savepath) {
    Json j = Json::parse(json, nullptr, false);
    if (!j.is_object()) return false;
    savepath->clear();
    if (j.contains("savepath")) {
        if (!j["savepath"].is_string()) return false;
        *savepath = j["savepath"].get<std::string>();
        if (ConfinedFolder(*savepath).empty()) return false;
    } else if (need_savepath) {
        return false;
    }
    *text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return true;
}

}  // namespace

std::string args_to_property(const std::string &query, int *split, int *single, int *merge_fmt) {
    *merge_fmt = -1;
    if (query.find("blank-page-parted=true") != std::string::npos) {
        *split = 1;
        *single = 0;
    } else {
        *split = 0;
        *single = query.find("multi-page=true") != std::string::npos ? 0 : 1;
    }
    std::string json = "{";
    size_t i = 0;
    while (i < query.size()) {
        size_t e = query.find('&', i);
        if (e == std::string::npos) e = query.size();
        std::string field = query.substr(i, e - i);
        i = e + 1;
        if (field.empty()) continue;
        size_t eq = field.find('=');
        std::string key = field.substr(0, eq), value = eq == std::string::npos ? "" : field.substr(eq + 1);
        if (key == "scanmode" || key == "device_name") continue;
        if (key == "remove-punch-hole") {
            key = "remove-punchhole";
        } else if (key == "paper-size") {
            if (value == "Letter") key = "size";
        } else if (key == "source") {
            if (value == "ADF Back" || value == "ADF Duplex" || value == "ADF Front") value[3] = '-';
        } else if (key == "mode") {
            if (value == "Lineart") value = "lineart";
            else if (value == "Gray") value = "gray";
            else if (value == "Color") value = "color";
        } else if (key == "filepath") {
            key = "savepath";
        } else if (key == "imagefmt") {
            if (value == "jpg") value = "jpeg";
            else if (value == "pdf") value = "multi-pdf";
            else if (value == "ofd") value = "multi-ofd";
            else if (value.compare(0, 3, "tif") == 0) value = "multi-tif";
        } else if (key == "multifeed-detect") {
            key = "multifeed";
        } else if (key == "remove-blank-page") {
            key = "remove-blankpage";
            if (value == "false") value = "0";
            else if (value == "true") value = "7";
        }
        if (value == "multi-tif") {
            if (*single) value = "tif";
        } else if (value == "multi-pdf" && *split) {
            *merge_fmt = 4;
            value = "jpeg";
        } else if (value == "multi-ofd" && *split) {
            *merge_fmt = 5;
            value = "jpeg";
        }
        // Bare only when the value is wholly a JSON number or a truth value.
        bool bare = (key != "size" && JsonNumber(value)) || value == "true" || value == "false";
        json += "\"" + JsonEscape(key) + "\":" + (bare ? value : "\"" + JsonEscape(value) + "\"") + ",";
    }
    if (json.find("\"savepath\"") == std::string::npos) json += "\"savepath\":\"/tmp\",";
    json.back() = '}';
    return json;
}

int cmd_SetParams(CmdConn *c, const std::string &args) {
    printf("out put cmd is:%s\n", args.c_str());
    std::string json;
    int split, single, fmt;
    {
        std::lock_guard<std::mutex> g(g_scan_lock);
        g_page_file.clear();
        g_blank_list.clear();
        json = args_to_property(param_decode(args), &split, &single, &fmt);
        g_split = split;
        g_single = single;
        g_merge_fmt = fmt;
    }
    open_first_scanner(c);
    int result;
    printf("json:\n%s\n", json.c_str());
    std::string checked, savepath;
    if (!ConfinedProperty(json, true, &checked, &savepath)) {
        result = -2;
    } else {
        result = QSS_SetProperty(checked.c_str());
        if (result == 0) {
            g_stored_savepath = savepath;
            printf("QSS_SetProperty->%d\n", 0);
            result = QSS_Scan();
            // The page reports travel through the status queue: they go out first.
            FlushStatus(5000);
            if (result == 0) send_scan_success(c);
        }
    }
    printf("ret_status:%d\n", result);
    if (result == -2) WS_send_text(c, "error: invalid path");
    Document last;
    {
        std::lock_guard<std::mutex> g(g_scan_lock);
        if (!g_single && g_page_file.find(".tif") != std::string::npos)
            WS_send_text(c, "status:" + std::to_string(g_last_counter) + "," + g_page_file);
        if (g_split && !g_blank_list.empty()) last = TakeDocument();
    }
    if (!last.list.empty()) {
        MergeDocument(std::move(last));
        FlushStatus(5000);
    }
    fprintf(LogStream(), "[webktzscand] WS_send_finish---\n");
    if (result == 0) WS_send_text(c, "data:scan_success");
    else if (result != -2) WS_send_text(c, "error: " + std::to_string(result));
    WS_send_text(c, "finish");
    return -1;
}

int cmd_OpenScanner(CmdConn *c, const std::string &) {
    printf("cmd: Open secure scanner\n");
    int r = open_first_scanner(c);
    if (r != 0) return r < 0 ? r : -r;
    printf("json_str:%s\n", kCameraTemplate);
    WS_send_text(c, std::string("data:") + kCameraTemplate);
    return 0;
}

int cmd_SetPropertyCmd(CmdConn *c, const std::string &args) {
    printf("out put cmd is:%s\ncmd: SetProperty for secure scanner\n", args.c_str());
    size_t eq = args.find('=');
    std::string json = eq == std::string::npos ? "" : url_decode(args.substr(eq + 1));
    json = json.substr(0, json.find('\n'));
    printf("json_str:%s\n", json.c_str());
    int autoscan = 0;
    if (json.empty()) {
        printf("is_autoscan: No json data\n");
        autoscan = -1;
    } else if (size_t k = json.find("autoscan"); k != std::string::npos) {
        size_t colon = json.find(':', k);
        if (colon != std::string::npos) {
            size_t end = json.find_first_of(",}", colon + 1);
            autoscan = json.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1) == "true";
        }
    }
    // Held to the allowed folders as "/SetParams" is; a refused text changes nothing.
    std::string checked, savepath;
    int r = json.empty() || !ConfinedProperty(json, false, &checked, &savepath) ? -1 : QSS_SetProperty(checked.c_str());
    if (r == 0) g_stored_savepath = savepath;
    if (r != 0) {
        WS_send_text(c, "error:QSS_SetProperty failed");
        return r < 0 ? r : -r;
    }
    WS_send_text(c, "data:" + std::to_string(autoscan) + ",success");
    return 0;
}

int cmd_SecureScan(CmdConn *c, const std::string &) {
    printf("cmd:Secure scan\n");
    // The folder may have gone or been swapped for a link since it was set.
    int r = ConfinedFolder(g_stored_savepath).empty() ? -1 : QSS_Scan();
    printf(">>>ret:%d\n", r);
    if (r != 0) {
        WS_send_text(c, "error:SecureScan failed!");
        return r < 0 ? r : -r;
    }
    send_scan_success(c);
    return 0;
}

int cmd_CloseScanner(CmdConn *c, const std::string &) {
    printf("cmd:CloseScanner\n");
    int r = QSS_CloseScanner();
    WS_send_text(c, r == 0 ? "data:success" : "data:failed");
    return r < 0 ? r : -r;
}

int cmd_GetBarcodeMRZ(CmdConn *c, const std::string &args) {
    printf("str_cmd:%s\n", args.c_str());
    size_t eq = args.find('=');
    std::string stem = eq == std::string::npos ? "" : url_decode(args.substr(eq + 1));
    stem = stem.substr(0, stem.find(' '));
    printf("web_str:%s\n", stem.c_str());
    std::string bc = stem + "_BC.json", mrz = stem + "_MRZ.json";
    printf("BCfilename:%s\nMRZfilename:%s\n", bc.c_str(), mrz.c_str());
    std::string reply;
    for (auto [path, tag] : {std::pair<std::string, char>{bc, 'B'}, {mrz, 'M'}}) {
        std::string real = stem.empty() ? "" : ConfinedFile(path);
        int fd = real.empty() ? -1 : OpenRegular(real.c_str());
        if (fd < 0) continue;
        reply = tag;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, (size_t)n);
        close(fd);
        break;
    }
    if (reply.empty()) {
        WS_send_text(c, "error:neither Barcode_Info nor MRZ_Info exists");
        return -1;
    }
    printf("GetBarcodeMRZ: %zu characters\n", reply.size());
    WS_send_text(c, "data:" + reply);
    return 0;
}

}  // namespace ktz
