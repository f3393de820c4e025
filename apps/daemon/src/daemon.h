// webktzscand: declarations shared by the start-up, the "webscan2" protocol
// and the JSON API.
#ifndef WEBKTZSCAND_DAEMON_H
#define WEBKTZSCAND_DAEMON_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QVX_SCANSDK.h"

struct lws_context;
struct lws;

namespace ktz {

using Json = nlohmann::ordered_json;

// ---- Start-up settings (main.cpp) -------------------------------------------
struct Config {
    std::string root;                      // install root
    int json_port = 17778;                 // plain JSON port; TLS is +10000
    int cmd_port = 17777;                  // URL-command server
    int plain_port = 17776;                // plain server
    int shm_key = 0x70010;                 // ScanStatusShm
    std::vector<std::string> origins;      // allowed origins (host, or scheme://host[:port])
    std::vector<std::string> save_roots;   // folders a savepath must lie in
    std::vector<std::string> cmd_folders;  // folders the URL commands may touch
    int program_seconds = 60;              // bound of a program a URL command runs
    std::string sys_root = "/sys";         // device tree of "/GetSerialNum"
    std::vector<std::string> vendor_ids;   // maker's USB vendor ids (four hex digits)
    std::vector<std::string> autoscan_models, jpegxfer_models;
};
const Config &config();
std::string DefaultSaveFolder();

// The daemon log (standard error or the dated file).
extern FILE *g_log;
FILE *LogStream();
// Reads webktzscand.ini of the install root; false when its port cannot be served.
bool LoadConfig();
// Value of a quoted key of the configuration text.
bool IniValue(const std::string &text, const char *key, std::string &value);
int attach_status_shm();

// ScanStatusShm: two 32-bit fields, written by the JSON server.
struct ScanStatus {
    volatile int32_t connect_status;
    volatile int32_t scanner_status;
};
void SetConnectStatus(int v);
void SetScannerStatus(int v);
int ConnectStatus();
int ScannerStatus();

// Port rules of the configuration file: 1024..55535 taken (TLS must fit).
int ReadIniPort(const std::string &text, bool *printed_default);

// ---- JSON text reading and Base64 (jsontext.cpp) ----------------------------
void get_json_field(const char *text, const char *key, char *out, size_t size);
void unescape_copy(char *out, const char *text, size_t size);
int base64_encode(const unsigned char *bytes, char *out, size_t count);
int GetFileBase64Code(const char *path, char **out, size_t *len);
int GetFileRecognizeData(const char *path, char **out, size_t *len);
// JSON string escaping of a text (without the quotes); invalid UTF-8 replaced.
std::string JsonEscape(const std::string &s);
// Reads "data" of a request: an object, or a string holding one; else empty.
Json DataObject(const Json *data);
// A field of an object as the field reader gives it (string contents, other
// values as compact JSON), cut to max characters.
std::string FieldText(const Json &obj, const char *key, size_t max);
bool BeginsTrue(const std::string &s);
// Opens a regular file without following links; -1 otherwise.
int OpenRegular(const char *path);
// SDK log at the level LibKTZ_Init read.
extern int g_sdk_level;
#define KTZ_LOG(...) sdk_debug_log(ktz::g_sdk_level, __VA_ARGS__)

// ---- "webscan2" (webscan2.cpp) -------------------------------------------
extern const struct lws_protocols kWebscan2Protocol;
// Host names this machine; Origin, when sent, is allowed (configuration).
bool HandshakeAllowed(struct lws *wsi);
bool OriginAllowed(const std::string &origin);
int MapErrorCode(int sdk);
// Queue a "msg" or "cb" element for the client of `session` (-1: the current one).
int CurrentSession();
void QueueText(std::string text, int session = -1);
void QueuePage(const std::string &name, int session = -1);
void WakeService();
void SetServiceContext(lws_context *ctx);
extern std::atomic<int> g_scanning;
// Largest request text gathered from fragments.
constexpr size_t kMaxRequest = 1 << 20;
constexpr size_t kFrame = 4096;
std::string WebApiReply(const std::string &func, int err, const std::string &message);
std::string WebApiEvent(const std::string &func, const std::string &data_json);

// ---- JSON API -----------------------------------------------------------
using ApiFn = int (*)(const Json &data, std::string &message);
struct ApiEntry {
    const char *name;
    ApiFn fn;
};
const ApiEntry *FindApi(const std::string &func);

// Settings store (api_settings.cpp).
std::string StoredText();                  // copy of property_jsonString ("" when empty)
void StoreReplace(const std::string &text);
bool StoreMerge(const Json &fields);       // false when the store refuses
int Base64Flag();
std::string SaveFolder();
std::string StoredField(const char *key, size_t max);
// The save folder resolved inside the allowed roots; empty when outside or missing.
std::string ConfinedSaveFolder();
// A plain name joined to the confined save folder; empty when not allowed.
std::string FileInSaveFolder(const std::string &name);

int LibKTZ_Init(const Json &, std::string &);
int LibKTZ_Deinit(const Json &, std::string &);
int LibKTZ_GetDeviesList(const Json &, std::string &);
int LibKTZ_SetProperty(const Json &, std::string &);
int LibKTZ_GetPaperStatus(const Json &, std::string &);
int LibKTZ_EjectPaperControl(const Json &, std::string &);
int LibKTZ_Calibrate(const Json &, std::string &);
int LibKTZ_ECOControl(const Json &, std::string &);
int LibKTZ_CloseDevice(const Json &, std::string &);
int LibKTZ_GetDeviceCapability(const Json &, std::string &);
// api_scan.cpp
int LibKTZ_AsynchronizeScan(const Json &, std::string &);
int LibKTZ_SynchronizeScan(const Json &, std::string &);
// True from LibKTZ_AsynchronizeScan until its batch has ended.
bool ScanRunning();
// Lets a started scan run once its reply is queued.
void ReleaseScanThread();
void svr_Callback(CB_INFO info);
// The page event of a queued page; *delete_after set when the file goes once sent.
std::string PageEventText(const std::string &name, int base64, std::string *delete_after);
// api_files.cpp
int LibKTZ_RecycleSaveFolder(const Json &, std::string &);
int LibKTZ_MergePdfByFileName(const Json &, std::string &);
int LibKTZ_GetFileList(const Json &, std::string &);
int LibKTZ_GetFileData(const Json &, std::string &);
int LibKTZ_ReadImageByFileName(const Json &, std::string &);
int LibKTZ_ExportReadImageByFileName(const Json &, std::string &);
int LibKTZ_DeleteFile(const Json &, std::string &);
std::string MapRecognizeLang(const std::string &v);
void StoreResultFile(const std::string *text);
std::string ResultFile();
// Action word: 0 none, 1 "merge", 2 "read".
extern std::atomic<int> g_action;

// True when the resolved path lies in (or is) the resolved root.
bool InsideRoot(const std::string &path, const std::string &root);

// ---- "webktzscan" (webktzscan.cpp) --------------------------------------------
extern const struct lws_protocols kWebktzscanProtocol;
struct CmdConn;
// Reply senders of the URL-command protocol: queued on the connection's ring,
// written by its service thread.
void WS_send_text(CmdConn *c, const std::string &text);
inline void WS_send_error_msg(CmdConn *c, const std::string &t) { WS_send_text(c, "error:" + t); }
inline void WS_send_status_msg(CmdConn *c, const std::string &t) { WS_send_text(c, "status:" + t); }
inline void WS_send_data_msg(CmdConn *c, const std::string &t) { WS_send_text(c, "data:" + t); }
inline void WS_send_finish(CmdConn *c) { WS_send_text(c, "finish"); }
// Queues a whole file as one binary message of 2048-byte fragments; the path
// must already be confined. 0 when queued, -1 when it cannot be.
int send_image_by_path(CmdConn *c, const std::string &path, bool del);
// Starts the status thread and the command thread (the URL-command process).
void StartCommandThreads(lws_context *ctx);
// Device-check flag of the status queue.
extern std::atomic<int> g_devcheck;
void NoteDevCheck(int v);
// Waits at most ms for a passed check; true when it passed. Clears the flag.
bool WaitDevCheck(int ms);
// Device table of the URL-command process.
extern SCAN_INFO g_scan_info[QSS_MAX_DEVICES];
// Waits (bounded) until the status thread has passed on every text queued
// before this call; false at the bound or without a status thread.
bool FlushStatus(int ms);
// True once the status thread has passed an error text to the connection.
bool ErrorTold(CmdConn *c);
// Status queue writer (shared with pagetaker).
int SendStatus(const std::string &text);

// Confinement of the URL commands: a folder or a regular file (no link) inside
// the allowed folders, after decoding; empty when refused.
std::string ConfinedFolder(const std::string &folder);
std::string ConfinedFile(const std::string &path);
// Removes a regular file of this user (never through a link).
void RemoveOwnFile(const std::string &path);
std::string url_decode(const std::string &s);

// Commands: return < 0 to close the connection with 1000.
using CmdFn = int (*)(CmdConn *c, const std::string &args);
int cmd_SetParams(CmdConn *, const std::string &);
int cmd_OpenScanner(CmdConn *, const std::string &);
int cmd_SetPropertyCmd(CmdConn *, const std::string &);
int cmd_SecureScan(CmdConn *, const std::string &);
int cmd_CloseScanner(CmdConn *, const std::string &);
int cmd_GetBarcodeMRZ(CmdConn *, const std::string &);
int cmd_GetFileList(CmdConn *, const std::string &);
int cmd_GetFileData(CmdConn *, const std::string &);
int cmd_RmFiles(CmdConn *, const std::string &);
int cmd_RmAll(CmdConn *, const std::string &);
int cmd_MergePdf(CmdConn *, const std::string &);
int cmd_MergeOfd(CmdConn *, const std::string &);
int cmd_GetDevicesList(CmdConn *, const std::string &);
int cmd_DoCalibrate(CmdConn *, const std::string &);
int cmd_EjectPaper(CmdConn *, const std::string &);
int cmd_GetSerialNum(CmdConn *, const std::string &);
// Property JSON of a decoded "/SetParams" query; sets the split state.
std::string args_to_property(const std::string &query, int *split, int *single, int *merge_fmt);
std::string param_decode(const std::string &s);

}  // namespace ktz

#endif
