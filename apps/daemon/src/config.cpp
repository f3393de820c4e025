// webktzscand settings and process-wide state: webktzscand.ini, the test-only
// moves, the daemon log stream and ScanStatusShm.
//   IniValue, ReadIniPort, LoadConfig    configuration
//   attach_status_shm, Set*Status        ScanStatusShm
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemon.h"

namespace ktz {

FILE *g_log = nullptr;

// Value of a quoted key: after the first '=' behind it, past every '=' and '"',
// up to the next '"'. False when the key is not there.
bool IniValue(const std::string &text, const char *key, std::string &value) {
    size_t k = text.find(std::string("\"") + key + "\"");
    if (k == std::string::npos) return false;
    size_t p = text.find('=', k);
    if (p == std::string::npos) p = text.size();
    while (p < text.size() && (text[p] == '=' || text[p] == '"')) ++p;
    size_t e = text.find('"', p);
    value = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    return true;
}


namespace {

Config g_config;
ScanStatus *g_status = nullptr;
const char kInstallRoot[] = "/opt/apps/scanner-driver-quorvex-common";

std::vector<std::string> List(const std::string &v) {
    std::vector<std::string> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
        size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t\r\n");
        if (a != std::string::npos) out.push_back(item.substr(a, b - a + 1));
    }
    return out;
}

// Test builds let the environment move the roots, ports and keys; a release
// build holds neither the switches nor their names.
#ifdef QVX_TEST_HOOKS
#define TEST_SWITCH(name) TestText(getenv(name))
#else
#define TEST_SWITCH(name) ((const char *)nullptr)
#endif

[[maybe_unused]] const char *TestText(const char *v) { return v && *v ? v : nullptr; }

std::string OwnRoot() {
    if (const char *r = TEST_SWITCH("QVX_DAEMON_ROOT")) return r;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return kInstallRoot;
    std::string p(exe, (size_t)n);
    p = p.substr(0, p.rfind('/'));  // bin
    size_t s = p.rfind('/');
    return s == std::string::npos || s == 0 ? kInstallRoot : p.substr(0, s);
}

std::string Hex4(int v) {
    char b[8];
    snprintf(b, sizeof b, "%04x", v & 0xffff);
    return b;
}

int SwitchInt(const char *v, int dflt) { return v ? (int)strtol(v, nullptr, 0) : dflt; }

}  // namespace

// Returns false when the configured port cannot be served (TLS past 65535).
bool LoadConfig() {
    g_config.root = OwnRoot();
    std::ifstream f(g_config.root + "/bin/webktzscand.ini", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    bool printed = false;
    g_config.json_port = ReadIniPort(text.substr(0, 255), &printed);
    if (g_config.json_port > 55535) {
        printf("Web2.0 port %d refused: its TLS port %d would pass 65535\n", g_config.json_port,
               g_config.json_port + 10000);
        return false;
    }
    std::string v;
    g_config.origins = IniValue(text, "allowed-origins", v) ? List(v)
                                                             : std::vector<std::string>{"localhost", "127.0.0.1", "[::1]"};
    g_config.save_roots =
        IniValue(text, "allowed-save-roots", v) ? List(v) : std::vector<std::string>{DefaultSaveFolder()};
    g_config.cmd_folders = IniValue(text, "allowed-folders", v)
                               ? List(v)
                               : std::vector<std::string>{"/tmp", DefaultSaveFolder()};
    g_config.vendor_ids = IniValue(text, "usb-vendor-ids", v) ? List(v) : std::vector<std::string>{Hex4(QVX_VID_QUORVEX), Hex4(QVX_VID_MERIDEL)};
    if (const char *r = TEST_SWITCH("QVX_DAEMON_SYS_ROOT")) g_config.sys_root = r;
    if (IniValue(text, "autoscan-models", v)) g_config.autoscan_models = List(v);
    if (IniValue(text, "jpegxfer-models", v)) g_config.jpegxfer_models = List(v);
    // Test-only moves of the fixed ports and the shared-memory key.
    g_config.cmd_port = SwitchInt(TEST_SWITCH("QVX_DAEMON_CMD_PORT"), 17777);
    g_config.plain_port = SwitchInt(TEST_SWITCH("QVX_DAEMON_PLAIN_PORT"), 17776);
    g_config.shm_key = SwitchInt(TEST_SWITCH("QVX_DAEMON_SHM_KEY"), 0x70010);
    // Test-only: a shorter bound for the programs the URL commands run.
    int bound = SwitchInt(TEST_SWITCH("QVX_DAEMON_PROGRAM_SECONDS"), 60);
    g_config.program_seconds = bound > 0 ? bound : 60;
    return true;
}

int attach_status_shm() {
    int id = shmget((key_t)g_config.shm_key, sizeof(ScanStatus), IPC_CREAT | 0644);
    void *p = id < 0 ? (void *)-1 : shmat(id, nullptr, 0);
    if (p == (void *)-1) {
        fprintf(stderr, "shmat failed\n");
        return 1;
    }
    g_status = (ScanStatus *)p;
    g_status->connect_status = 0;
    g_status->scanner_status = 0;
    return 0;
}

const Config &config() { return g_config; }
std::string DefaultSaveFolder() { return g_config.root + "/bin/scandoc"; }
FILE *LogStream() { return g_log ? g_log : stderr; }
void SetConnectStatus(int v) {
    if (g_status) g_status->connect_status = v;
}
void SetScannerStatus(int v) {
    if (g_status) g_status->scanner_status = v;
}
int ConnectStatus() { return g_status ? g_status->connect_status : 0; }
int ScannerStatus() { return g_status ? g_status->scanner_status : 0; }

int ReadIniPort(const std::string &text, bool *printed_default) {
    std::string v;
    *printed_default = false;
    if (!IniValue(text, "port", v)) return 17778;
    int port = atoi(v.c_str());
    if (port >= 1024 && port <= 65535) {
        printf("Web2.0 use port %d\n", port);
        return port;
    }
    printf("Web2.0 use default port %d\n", 17778);
    *printed_default = true;
    return 17778;
}


}  // namespace ktz
