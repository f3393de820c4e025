// JSON API: devices, settings and the property store.
//   StoreReplace, StoreMerge, StoredText...   property_jsonString and what derives from it
//   ConfinedSaveFolder, FileInSaveFolder      save folder kept inside the allowed roots
//   LibKTZ_Init ... LibKTZ_GetDeviceCapability
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "daemon.h"

namespace ktz {

namespace {

// Keeps the scan settings as one JSON text and drives the scan SDK from it. StoreReplace and
// StoreMerge change the text under g_store_lock, and Recompute derives the base64 flag and save
// folder before the lock is released. LibKTZ_SetProperty stores a request, fills its gaps with
// merges, opens the scanner and hands the finished text to the SDK. Scanners are chosen from
// g_devices, which LibKTZ_GetDeviesList fills, so that call has to come first for a match. Save
// folders count only after they resolve to a directory inside a configured root.
std::mutex g_store_lock;
std::string g_property;  // property_jsonString
int g_base64 = 0;
std::string g_save_folder;
// An entry with an empty device_name ends the list for ChooseScanner.
SCAN_INFO g_devices[QSS_MAX_DEVICES];

void Recompute() {  // g_store_lock held
    Json j = Json::parse(g_property, nullptr, false);
    g_base64 = BeginsTrue(FieldText(j, "base64enc", 7)) ? 1 : 0;
    std::string sp = FieldText(j, "savepath", 1023);
    // Drops one trailing slash but leaves the root alone: /data/scan/ becomes /data/scan, while /
    // stays.
    if (!sp.empty() && sp.back() == '/' && sp.size() > 1) sp.pop_back();
    if (!sp.empty()) KTZ_LOG("[StoreProperty]storePath:%s\n", sp.c_str());
    g_save_folder = sp.empty() ? DefaultSaveFolder() : sp;
}

// Treats a missing value as automatic, and compares only the first four letters without regard to
// case, so "AUTO" and "Automatic" both count.
bool IsAuto(const std::string &v) {
    std::string l;
    for (char c : v) l += (char)tolower((unsigned char)c);
    return l.empty() || l.compare(0, 4, "auto") == 0;
}

// Looks for each listed model inside the scanner name. Empty list entries are skipped because
// strstr finds an empty text in any name.
bool HasModel(const std::vector<std::string> &list, const char *scanner) {
    for (const std::string &m : list)
        if (!m.empty() && strstr(scanner, m.c_str())) return true;
    return false;
}

// The listed scanner whose model text holds `name` (empty: the first one).
std::string ChooseScanner(const std::string &name) {
    for (const SCAN_INFO &d : g_devices) {
        if (!d.device_name[0]) break;
        if (name.empty() || strstr(d.scanner_name, name.c_str())) return d.scanner_name;
    }
    return "";
}

// Each call is a full StoreMerge with its own lock and parse, so the caller must not hold
// g_store_lock.
bool MergeField(const char *key, Json value) {
    Json f = Json::object();
    f[key] = std::move(value);
    return StoreMerge(f);
}

// An SDK function that later builds provide; null when this one lacks it.
template <typename Fn>
Fn OptionalSdk(const char *name) {
    // Looked up among the libraries already loaded, so the daemon can start with an SDK that lacks
    // the function. Callers have to test for null.
    Fn f = (Fn)dlsym(RTLD_DEFAULT, name);
    if (!f) fprintf(LogStream(), "[webscan2]%s is not available in this scan SDK\n", name);
    return f;
}

}  // namespace

std::string StoredText() {
    std::lock_guard<std::mutex> g(g_store_lock);
    return g_property;
}

// Takes the text unchecked and drops the earlier settings; use StoreMerge to keep them.
void StoreReplace(const std::string &text) {
    std::lock_guard<std::mutex> g(g_store_lock);
    g_property = text;
    Recompute();
}

// Overwrites fields of the same name and leaves the others. Returns false with the store untouched
// when it holds no object to merge into.
bool StoreMerge(const Json &fields) {
    std::lock_guard<std::mutex> g(g_store_lock);
    // "{}" has two characters, so an object without fields is refused here just like an empty
    // store.
    if (g_property.size() < 3) {
        printf("There is no datat in property_jsonString.Please set action to 1 to initialize parameters\n");
        return false;
    }
    Json j = Json::parse(g_property, nullptr, false);
    if (!j.is_object()) return false;
    KTZ_LOG("[StoreProperty]count:%d\n", (int)fields.size());
    for (auto it = fields.begin(); it != fields.end(); ++it) j[it.key()] = it.value();
    // With the replace handler, invalid UTF-8 becomes a substitute character; the default handler
    // would throw.
    g_property = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    KTZ_LOG("[StoreProperty]tmpJson_len:%d\n", (int)g_property.size());
    Recompute();
    return true;
}

int Base64Flag() {
    std::lock_guard<std::mutex> g(g_store_lock);
    return g_base64;
}

std::string SaveFolder() {
    std::lock_guard<std::mutex> g(g_store_lock);
    // g_save_folder is empty until the first write to the store has run Recompute.
    return g_save_folder.empty() ? DefaultSaveFolder() : g_save_folder;
}

// Works on a copy of the text, so the lock is not held while parsing.
std::string StoredField(const char *key, size_t max) {
    return FieldText(Json::parse(StoredText(), nullptr, false), key, max);
}

// Expects a path that is already resolved; only the root is resolved here. Root /data/scan accepts
// /data/scan and /data/scan/a but not /data/scan2, because a slash must follow the root. The root
// / needs its own case, as its slash is already part of the prefix. A root that does not exist
// matches nothing.
bool InsideRoot(const std::string &path, const std::string &root) {
    char r[PATH_MAX];
    if (!realpath(root.c_str(), r)) return false;
    std::string rs = r;
    return path == rs || (path.size() > rs.size() && path.compare(0, rs.size(), rs) == 0 &&
                          (rs == "/" || path[rs.size()] == '/'));
}

static std::string Confine(const std::string &folder) {
    char p[PATH_MAX];
    // Resolving comes before the comparison, so links and ".." are judged by where they lead. A
    // folder that does not exist fails here too.
    if (folder.empty() || !realpath(folder.c_str(), p)) return "";
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    for (const std::string &root : config().save_roots)
        if (InsideRoot(p, root)) return p;
    fprintf(LogStream(), "[webscan2]save folder %s is outside the allowed roots\n", folder.c_str());
    return "";
}

std::string ConfinedSaveFolder() { return Confine(SaveFolder()); }

// Accepts a single path component of at most 255 bytes and joins it to the resolved folder. An
// empty result means refusal; whether the file exists is not checked.
std::string FileInSaveFolder(const std::string &name) {
    if (name.empty() || name.size() >= 256 || name.find('/') != std::string::npos || name == "." || name == "..")
        return "";
    std::string dir = ConfinedSaveFolder();
    return dir.empty() ? "" : dir + "/" + name;
}

int LibKTZ_Init(const Json &, std::string &) {
    SetScannerStatus(0);
    int rc = QSS_Init(svr_Callback);
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be made leaves the SDK's result
    // as the answer.
    std::filesystem::create_directories(DefaultSaveFolder(), ec);
    g_sdk_level = read_debug_level();
    return MapErrorCode(rc);
}

int LibKTZ_Deinit(const Json &, std::string &) {
    int rc = QSS_DeInit();
    // Emptied even when the SDK reports an error. Merges then fail until StoreReplace brings new
    // settings.
    StoreReplace("");
    return MapErrorCode(rc);
}

// Fills g_devices for later scanner choices, then builds the reply from the serial number table
// alone. A failed device list is only logged; a failed serial query answers with two empty lists
// and the error code.
int LibKTZ_GetDeviesList(const Json &, std::string &message) {
    if (QSS_GetDeviceList(g_devices) != 0) perror("QSS_GetDeviceList");
    SERIAL_INFO serials[QSS_MAX_DEVICES];
    memset(serials, 0, sizeof serials);
    int rc = QSS_GetSerialNumber(serials);
    if (rc != 0) {
        perror("QSS_GetSerialNumber");
        message = "{\"szDevicesList\":[],\"szSerialList\":[]}";
        return MapErrorCode(rc);
    }
    Json devs = Json::array(), sers = Json::array();
    for (const SERIAL_INFO &s : serials) {
        std::string model(s.scanner_name, strnlen(s.scanner_name, sizeof s.scanner_name));
        if (model.empty()) break;
        size_t b = model.find(' ');
        // Keeps the second word of the name: "Maker X200 Duplex" gives "X200". A name without a
        // space is used whole.
        if (b != std::string::npos) model = model.substr(b + 1, model.find(' ', b + 1) - b - 1);
        devs.push_back(model);
    }
    for (const SERIAL_INFO &s : serials) {
        std::string sn(s.serial_number, strnlen(s.serial_number, sizeof s.serial_number));
        if (sn.empty()) break;
        sers.push_back(sn);
    }
    Json m;
    m["szDevicesList"] = devs;
    m["szSerialList"] = sers;
    message = m.dump(-1, ' ', false, Json::error_handler_t::replace);
    printf("-->>LibKTZ_GetDeviesList: return:%s\n", message.c_str());
    return 0;
}

// Picks the scanner by a part of its name, or the first listed one when the request names none,
// and opens it before asking for its capabilities.
int LibKTZ_GetDeviceCapability(const Json &data, std::string &message) {
    std::string requested = FieldText(data, "device-name", 63);
    std::string name = ChooseScanner(requested);
    int rc = QSS_OpenScanner(name.c_str());
    if (rc != 0) {
        perror("QSS_OpenScanner");
        return MapErrorCode(rc);
    }
    printf("[LibKTZ_GetDeviceCapability]dev_name:%s\n", name.c_str());
    char *cap = nullptr;
    rc = QSS_GetDeviceCapability(requested.c_str(), &cap);
    if (cap) {
        message = cap;
        // The SDK hands over the buffer, so it is freed here once its text has been copied.
        free(cap);
    }
    if (rc != 0) {
        perror("QSS_GetDeviceCapability");
        return MapErrorCode(rc);
    }
    rc = QSS_CloseScanner();
    if (rc != 0) perror("QSS_CloseScanner");
    return MapErrorCode(rc);
}

// The order matters: defaults and folder are settled before the SDK is touched, the scanner must
// be open before its capabilities are read, and these decide the source and paper fields. The SDK
// gets the stored text last, when the merges are done.
int LibKTZ_SetProperty(const Json &data, std::string &) {
    std::string jstr = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    KTZ_LOG("[LibKTZ_SetProperty]jstr:%zu bytes\n", jstr.size());
    StoreReplace(jstr);
    if (StoredField("savepath", 511).empty()) MergeField("savepath", DefaultSaveFolder());
    if (StoredField("filename-format", 511).empty()) MergeField("filename-format", "PIC-tick-5");
    // ConfinedSaveFolder accepts only an existing directory, so the default one is made first. A
    // folder chosen by the client is not created, and if missing ends in 1012.
    if (SaveFolder() == DefaultSaveFolder()) {
        std::error_code ec;
        std::filesystem::create_directories(DefaultSaveFolder(), ec);
    }
    if (ConfinedSaveFolder().empty()) return 1012;
    std::string chosen = ChooseScanner(StoredField("device-name", 127));
    // Here the client's own choice stands, as the field is set only when left out; the jpegxfer
    // models below have their fields overwritten.
    if (HasModel(config().autoscan_models, chosen.c_str()) && StoredField("autoscan", 7).empty())
        MergeField("autoscan", true);
    if (HasModel(config().jpegxfer_models, chosen.c_str())) {
        MergeField("jpegxfer", true);
        MergeField("skip-ip", true);
    }
    int rc = QSS_Init(svr_Callback);
    if (rc != 0) {
        perror("QSS_Init");
        return MapErrorCode(rc);
    }
    rc = QSS_OpenScanner(chosen.c_str());
    if (rc != 0) {
        perror("QSS_OpenScanner");
        return MapErrorCode(rc);
    }
    char *cap = nullptr;
    rc = QSS_GetDeviceCapability(chosen.c_str(), &cap);
    std::string capText = cap ? cap : "";
    free(cap);
    if (rc != 0) {
        perror("QSS_GetDeviceCapability");
        return MapErrorCode(rc);
    }
    std::string code = FieldText(Json::parse(capText, nullptr, false), "source", 15);
    // Only the first character of the capability's source counts. '0' stands in for a missing one
    // and selects no source below.
    char c = code.empty() ? '0' : code[0];
    bool autoscan = BeginsTrue(StoredField("autoscan", 7));
    if (c == '6') {
        if (IsAuto(StoredField("source", 63))) MergeField("source", "Camera");
        if (autoscan) MergeField("swdeskew", 1);
    } else {
        // An explicit source from the client is kept. With "Auto" stored and a capability starting
        // with '3', the source becomes "ADF-Front"; an unlisted character leaves it as it was.
        if (IsAuto(StoredField("source", 63))) {
            const char *src = (c == '1' || c == '3' || c == '5') ? "ADF-Front"
                              : c == '2'                         ? "Sheetfed-Front"
                              : c == '4'                         ? "Flatbed"
                                                                 : nullptr;
            if (src) MergeField("source", src);
        }
        // Autoscan overrides even an explicit paper size. Without it, only an automatic size is
        // replaced, and cropping is switched on as well.
        if (autoscan) {
            MergeField("paper-size", "user_def");
            MergeField("swdeskew", true);
        } else if (IsAuto(StoredField("paper-size", 63))) {
            MergeField("paper-size", "user_def");
            MergeField("swdeskew", true);
            MergeField("swcrop", true);
        }
    }
    rc = QSS_SetProperty(StoredText().c_str());
    if (rc != 0) perror("QSS_SetProperty");
    return MapErrorCode(rc);
}

int LibKTZ_ECOControl(const Json &data, std::string &) {
    std::string t = FieldText(data, "time", 7);
    printf("[LibKTZ_ECOControl]time:%s\n", t.c_str());
    Json v = Json::parse(t, nullptr, false);
    // "15" parses and is stored as a number; text that is not valid JSON is stored as a string.
    if (v.is_discarded()) v = t;
    Json f = Json::object();
    f["power-save-time"] = v;
    // With no settings to merge into, the SDK gets just this one field.
    std::string text = StoreMerge(f) ? StoredText() : "\"power-save-time\":" + t;
    int rc = QSS_SetProperty(text.c_str());
    if (rc != 0) KTZ_LOG("[LibKTZ_ECOControl]QSS_SetProperty QSS_ERROR_CODE:%d\n", rc);
    return MapErrorCode(rc);
}

int LibKTZ_GetPaperStatus(const Json &, std::string &message) {
    int state = 0;
    int rc = QSS_GetPaperStatus(&state);
    if (rc != 0) {
        perror("QSS_GetPaperStatus");
        return MapErrorCode(rc);
    }
    // The SDK's states are renumbered for the client: 0 gives 1, 5 gives 2, 9 gives 3 and 7 gives
    // 10, while 8 stays. Others are negated, so 4 gives -4.
    int code = state == 0 ? 1 : state == 5 ? 2 : state == 9 ? 3 : state == 8 ? 8 : state == 7 ? 10 : -state;
    message = std::to_string(code);
    return 0;
}

int LibKTZ_Calibrate(const Json &, std::string &) {
    auto fn = OptionalSdk<int (*)(void)>("QSS_DoCalibration");
    return MapErrorCode(fn ? fn() : QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT);
}

int LibKTZ_CloseDevice(const Json &, std::string &) { return MapErrorCode(QSS_CloseScanner()); }

int LibKTZ_EjectPaperControl(const Json &data, std::string &) {
    std::string back = FieldText(data, "backward-eject", 7), stop = FieldText(data, "eject-stop", 7);
    printf("[LibKTZ_EjectPaperControl]backward_eject:%s\teject_stop:%s\n", back.c_str(), stop.c_str());
    auto isBool = [](const std::string &s) { return s == "true" || s == "false"; };
    // Both fields must be exactly "true" or "false", so the choice below has just four cases.
    if (!isBool(back) || !isBool(stop)) return 1009;
    // Without a stop, backward false gives 1 and true gives 2; with a stop, backward true gives 3
    // and false gives 4.
    int dir = stop == "false" ? (back == "false" ? 1 : 2) : (back == "true" ? 3 : 4);
    auto fn = OptionalSdk<int (*)(int)>("QSS_ManualEjectPaper");
    int rc = fn ? fn(dir) : QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    printf("[LibKTZ_EjectPaperControl]SDK ret: %d\n", rc);
    // A missing function and an SDK that reports it unsupported both answer 14, past MapErrorCode.
    return rc == QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT ? 14 : MapErrorCode(rc);
}

}  // namespace ktz
