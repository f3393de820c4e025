/* Device discovery and naming: the supported-id file, the USB listing into the
 * device table, stable names for devices known only by serial number
 * (device_mapping.ini), the exported list, serial and capability queries, and
 * the per-model data folder.
 *
 *   qvx_get_device_id_list(_from), qvx_get_device_list, qvx_mapping_device
 *   QSS_GetDeviceList, QSS_GetDeviceListEx, QSS_GetSerialNumber
 *   GetDeviceSerialNumber, QSS_GetDeviceCapability, GetSaneDir */
#include <ctype.h>
#include <errno.h>
#include <minIni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qss_internal.h"
#include "usb_enum.h"
#include "zcommon/zcommon.h"

// device_table_list clears this table and fills it from the front without gaps. The first entry
// with an empty device_name therefore ends the list, and an empty entry 0 means that no device was
// found.
DeviceEntry g_devices[QSS_MAX_DEVICES];
// Kept in file order, which matters because a listing takes the first entry with the right product
// id.
std::vector<SupportedId> g_supported_ids;

namespace {

struct Vendor {
    uint16_t id;
    const char *label;
};
// Serves twice: as the filter for the USB listing and as the source of the vendor word in scanner
// names.
const Vendor kVendors[3] = {{QVX_VID_QUORVEX, "Quorvex"}, {QVX_VID_MERIDEL, "Meridel"}, {QVX_VID_LUSK, "Lusk"}};

// Null for an unknown id. is_known_vendor builds on that, and device_table_list passes it to the
// USB listing as the filter.
const char *vendor_label(uint16_t vid) {
    for (const auto &v : kVendors)
        if (v.id == vid) return v.label;
    return nullptr;
}
bool is_known_vendor(uint16_t vid) { return vendor_label(vid) != nullptr; }

/* Model named by its serial number. */
constexpr int kSerialNamedProduct = 0x1B02;
// Put before the slot's section name: section "Device-1" gives the scanner name "MN4471Device-1".
constexpr const char *kMappedPrefix = "MN4471";

// The two slots outlive a single listing, so a device keeps its name when the bus is listed again.
MappingSlot g_slots[2];
/* Table entries that were named by their serial number in this listing. */
bool g_serial_named[QSS_MAX_DEVICES];
// Bundles the globals so that the table functions can work on them through one argument. The null
// vendor word makes names use the label of the vendor id.
DeviceTable g_single_table = {g_devices, &g_supported_ids, g_slots, g_serial_named, nullptr};

// An empty string means there is no place for the file, because HOME is unset or empty or the
// folder could not be made. An existing folder counts as success. Naming still works then, but
// isn't saved.
std::string mapping_file_path(bool create_folder) {
    const char *home = getenv("HOME");
    if (!home || !*home) {
        QSS_LOG("getenv failed");
        return std::string();
    }
    std::string dir = std::string(home) + "/.qvx_scansdk";
    /* Private to the user: it records which serial numbers were attached. */
    if (create_folder && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return dir + "/device_mapping.ini";
}

// Fills at most two slots in the order of the file's sections. A section without a serial number
// is skipped and uses up no slot.
void load_mapping(MappingSlot *g_slots, const std::string &file) {
    int filled = 0;
    char section[64];
    for (int idx = 0; filled < 2 && ini_getsection(idx, section, sizeof section, file.c_str()) > 0; ++idx) {
        char serial[16] = {0};
        if (ini_gets(section, "serial_number", "", serial, sizeof serial, file.c_str()) <= 0) {
            QSS_LOG("ini_gets failed");
            continue;
        }
        qss_copy(g_slots[filled].section, sizeof g_slots[filled].section, section);
        qss_copy(g_slots[filled].serial, sizeof g_slots[filled].serial, serial);
        // Known from the file but not yet seen on the bus: device_table_map may give the slot to
        // another device if its owner is absent.
        g_slots[filled].assigned = 0;
        ++filled;
    }
}

}  // namespace

int is_camera_product(int pid) {
    switch (pid) {
    case 0x1501: case 0x1505: case 0x1506: case 0x1507: case 0x1A00: case 0x1A01: return 1;
    default: return 0;
    }
}

// A "#name" line sets the backend for the entries after it. An entry is a hex product id, a comma,
// one skipped character and the model: "1a00, X200" gives id 0x1A00 and model "X200". A line has
// to fit in 14 characters with its newline, because the rest of a longer one is handled as a line
// of its own.
static int read_id_list(std::vector<SupportedId> &g_supported_ids, const char *path) {
    QSS_LOG("Call %s() \n", "qvx_get_device_id_list");
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        QSS_LOG("error: open %s failed!\n", path ? path : "");
        return QVXSS_ERRCODE_FAIL;
    }
    // Cleared after the file has opened, so a failed open keeps the ids read earlier.
    g_supported_ids.clear();
    char backend[15] = {0};
    char piece[15];
    while (fgets(piece, sizeof piece, f)) {
        size_t n = strlen(piece);
        if (n && piece[n - 1] == '\n') piece[--n] = '\0';
        if (n == 0 || isspace((unsigned char)piece[0])) continue;
        if (piece[0] == '#') {
            qss_copy(backend, sizeof backend, piece + 1);
            continue;
        }
        // Entries beyond 256 are ignored, though the file is still read to its end.
        if (g_supported_ids.size() >= 256) continue;
        char *end = nullptr;
        long pid = strtol(piece, &end, 16);
        // The id needs at least one hex digit, a comma directly after it and a value of 0 to
        // 0xFFFF; other lines are passed over without an error.
        if (end == piece || *end != ',' || pid < 0 || pid > 0xFFFF) continue;
        const char *model = end + 1;
        if (*model) ++model; /* one character is skipped */
        SupportedId e{};
        qss_copy(e.backend, sizeof e.backend, backend);
        size_t ml = 0;
        while (model[ml] && !isspace((unsigned char)model[ml]) && ml < sizeof e.model - 1) ++ml;
        memcpy(e.model, model, ml);
        e.model[ml] = '\0';
        e.product_id = (int32_t)pid;
        g_supported_ids.push_back(e);
    }
    fclose(f);
    return 0;
}

int qvx_get_device_id_list_from(const char *path) { return read_id_list(g_supported_ids, path); }

int device_table_read_ids(DeviceTable &t) {
    // No slash is inserted, so the install root has to end in one.
    std::string path = std::string(ZC_InstallRoot()) + "scansdk/get_device_id_list.db";
    return read_id_list(*t.ids, path.c_str());
}

int qvx_get_device_id_list(void) { return device_table_read_ids(g_single_table); }

int qvx_get_device_list(void) { return device_table_list(g_single_table); }

void qvx_mapping_device(void) { device_table_map(g_single_table); }

int device_table_list(DeviceTable &t) {
    // These locals hide the globals of the same names, so the body works on the table it was
    // given.
    DeviceEntry *g_devices = t.entries;
    bool *g_serial_named = t.serial_named;
    const std::vector<SupportedId> &g_supported_ids = *t.ids;
    // Cleared before the bus is read, so a failed listing leaves an empty table rather than old
    // devices. The sizes are spelled out because these are pointers; both arrays must have
    // QSS_MAX_DEVICES elements.
    memset(g_devices, 0, sizeof(DeviceEntry) * QSS_MAX_DEVICES);
    memset(g_serial_named, 0, sizeof(bool) * QSS_MAX_DEVICES);
    std::vector<UsbListing> usb;
    if (usb_enumerate(usb, is_known_vendor) != 0) return QVXSS_ERRCODE_FAIL;
    int used = 0;
    bool need_mapping = false;
    for (const auto &d : usb) {
        if (used >= QSS_MAX_DEVICES) break;
        const SupportedId *match = nullptr;
        // Compares the product id alone; the vendor was left to the filter passed to
        // usb_enumerate.
        for (const auto &s : g_supported_ids)
            if (s.product_id == d.product) {
                match = &s;
                break;
            }
        // An unsupported device takes no entry, which keeps the table free of gaps.
        if (!match) continue;
        DeviceEntry &e = g_devices[used];
        // Builds a SANE device name: backend "abc" on bus 1 at address 12 gives
        // "abc:libusb:001:012".
        snprintf(e.device_name, sizeof e.device_name, "%s:libusb:%03u:%03u", match->backend, d.bus, d.address);
        snprintf(e.scanner_name, sizeof e.scanner_name, "%s %s scanner",
                 t.vendor_word ? t.vendor_word : vendor_label(d.vendor), match->model);
        if (d.has_serial && d.serial_ok) {
            qss_copy(e.serial, sizeof e.serial, d.serial.c_str());
            if (d.product == kSerialNamedProduct && !d.serial.empty()) {
                // The serial number stands in as the name until device_table_map replaces it. That
                // function finds its devices by comparing this field with the serial numbers in
                // the slots.
                qss_copy(e.scanner_name, sizeof e.scanner_name, e.serial);
                g_serial_named[used] = true;
                need_mapping = true;
            }
        }
        e.vendor_id = d.vendor;
        e.product_id = match->product_id;
        e.camera_type = is_camera_product(match->product_id);
        ++used;
    }
    // Without such a device the mapping file is neither read nor written.
    if (need_mapping) device_table_map(t);
    return 0;
}

// Works in three steps: devices whose serial number is in a slot get their earlier name back, the
// remaining ones take free slots, and the slots are saved. Known serials must go first, or a new
// device could take the slot of one that is attached.
void device_table_map(DeviceTable &t) {
    DeviceEntry *g_devices = t.entries;
    bool *g_serial_named = t.serial_named;
    MappingSlot *g_slots = t.slots;
    QSS_LOG("Call %s() \n", "qvx_mapping_device");
    std::string file = mapping_file_path(true);
    // The file is read only while both slots are empty; after that the slots in memory count and
    // the file is merely written.
    if (!file.empty() && access(file.c_str(), F_OK) == 0 && !g_slots[0].serial[0] && !g_slots[1].serial[0])
        load_mapping(g_slots, file);
    for (int k = 0; k < 2; ++k) {
        MappingSlot &slot = g_slots[k];
        if (!slot.serial[0]) continue;
        for (int i = 0; i < QSS_MAX_DEVICES && g_devices[i].device_name[0]; ++i) {
            if (strcmp(g_devices[i].scanner_name, slot.serial) == 0) {
                // If slot section "Device-2" holds this device's serial number, the device is
                // named "MN4471Device-2" whichever port it is on.
                snprintf(g_devices[i].scanner_name, sizeof g_devices[i].scanner_name, "%s%s", kMappedPrefix,
                         slot.section);
                slot.assigned = 1;
                break;
            }
        }
    }
    /* Only devices still known by their serial number take a free slot; a
     * device with a model name keeps it. */
    for (int i = 0; i < QSS_MAX_DEVICES && g_devices[i].device_name[0]; ++i) {
        DeviceEntry &e = g_devices[i];
        if (!g_serial_named[i] || strncmp(e.scanner_name, "Quorvex", 7) == 0 ||
            strncmp(e.scanner_name, kMappedPrefix, strlen(kMappedPrefix)) == 0)
            continue;
        for (int s = 0; s < 2; ++s) {
            // assigned is not reset by a new listing, so a slot in use stays with its serial
            // number after the device is unplugged. A slot loaded from the file whose device did
            // not show up is overwritten. With both slots taken, a further device keeps its serial
            // number as its name.
            if (g_slots[s].assigned) continue;
            // Slot 0 becomes "Device-1" and slot 1 "Device-2".
            snprintf(g_slots[s].section, sizeof g_slots[s].section, "Device-%c", char('1' + s));
            qss_copy(g_slots[s].serial, sizeof g_slots[s].serial, e.serial);
            snprintf(e.scanner_name, sizeof e.scanner_name, "%s%s", kMappedPrefix, g_slots[s].section);
            g_slots[s].assigned = 1;
            break;
        }
    }
    if (file.empty()) return;
    for (int k = 0; k < 2; ++k) {
        const MappingSlot &slot = g_slots[k];
        if (!slot.section[0]) continue;
        if (!ini_puts(slot.section, "serial_number", slot.serial, file.c_str()))
            fprintf(stderr, "ini_puts failed: %s\n", strerror(errno));
    }
}

// Unused output entries are zeroed, so the caller can find the end by an empty name. Each memcpy
// takes the size of the output field, so the table's fields must be at least as large.
void copy_device_list(const DeviceEntry *table, SCAN_INFO *devices) {
    for (int i = 0; i < QSS_MAX_DEVICES; ++i) {
        memset(&devices[i], 0, sizeof devices[i]);
        if (!table[i].device_name[0]) continue;
        memcpy(devices[i].device_name, table[i].device_name, sizeof devices[i].device_name);
        memcpy(devices[i].scanner_name, table[i].scanner_name, sizeof devices[i].scanner_name);
    }
}

void copy_device_list_ex(const DeviceEntry *table, SCAN_INFO_EX *devices, bool clear_ids) {
    for (int i = 0; i < QSS_MAX_DEVICES; ++i) {
        memset(devices[i].device_name, 0, sizeof devices[i].device_name);
        memset(devices[i].scanner_name, 0, sizeof devices[i].scanner_name);
        memset(devices[i].serial_number, 0, sizeof devices[i].serial_number);
        // With clear_ids false, the ids of unused entries keep whatever the caller had there; an
        // empty device_name is what marks them as unused.
        if (clear_ids) devices[i].vendor_id = devices[i].product_id = 0;
        if (!table[i].device_name[0]) continue;
        memcpy(devices[i].device_name, table[i].device_name, sizeof devices[i].device_name);
        memcpy(devices[i].scanner_name, table[i].scanner_name, sizeof devices[i].scanner_name);
        memcpy(devices[i].serial_number, table[i].serial, sizeof devices[i].serial_number);
        devices[i].vendor_id = table[i].vendor_id;
        devices[i].product_id = table[i].product_id;
    }
}

/* Lists the bus, retrying while it fails (about three seconds). */
static int list_with_retries(void) {
    int rc = QVXSS_ERRCODE_FAIL;
    // 30 tries with 100 ms between them. An empty bus is a successful listing and ends the loop at
    // once; only a failed enumeration is repeated.
    for (int i = 0; i < 30; ++i) {
        rc = qvx_get_device_list();
        if (rc == 0) return 0;
        usleep(100 * 1000);
    }
    QSS_LOG("get_device_list() failed: %d No device found!\n", rc);
    return rc;
}

// Common start of both exported lists: checks that the SDK is initialised and not being
// reinitialised, loads the supported ids if there are none yet, then lists the bus.
static int prepare_listing(const char *fn) {
    QSS_LOG("Call %s() \n", fn);
    if (!g_qss.initialised.load() || g_qss.reinit.load()) return QVXSS_ERRCODE_NO_INIT;
    if (g_supported_ids.empty() || !g_supported_ids[0].model[0]) {
        int st = qvx_get_device_id_list();
        if (st != 0) {
            QSS_LOG("get_device_id_list() failed! status(%d)\n", st);
            return QVXSS_ERRCODE_FAIL;
        }
    }
    return list_with_retries();
}

extern "C" QSS_API int QSS_GetDeviceList(SCAN_INFO devices[QSS_MAX_DEVICES]) {
    // A null array still reports a missing initialisation first, and a bad parameter only after
    // that.
    if (!devices) return g_qss.initialised.load() ? QVXSS_ERRCODE_INVALID_PARAM : QVXSS_ERRCODE_NO_INIT;
    int rc = prepare_listing("QSS_GetDeviceList");
    if (rc) return rc;
    if (!g_devices[0].device_name[0]) {
        QSS_LOG("No Device found!\n");
        // Here the caller's array is cleared when nothing is found; QSS_GetDeviceListEx returns
        // the same code but leaves its array untouched.
        memset(devices, 0, sizeof(SCAN_INFO) * QSS_MAX_DEVICES);
        return QVXSS_ERRCODE_NO_DEVICES;
    }
    copy_device_list(g_devices, devices);
    return 0;
}

extern "C" QSS_API int QSS_GetDeviceListEx(SCAN_INFO_EX devices[QSS_MAX_DEVICES]) {
    if (!devices) return g_qss.initialised.load() ? QVXSS_ERRCODE_INVALID_PARAM : QVXSS_ERRCODE_NO_INIT;
    int rc = prepare_listing("QSS_GetDeviceListEx");
    if (rc) return rc;
    if (!g_devices[0].device_name[0]) {
        QSS_LOG("No Device found!\n");
        return QVXSS_ERRCODE_NO_DEVICES;
    }
    copy_device_list_ex(g_devices, devices, false);
    return 0;
}

extern "C" QSS_API int QSS_GetSerialNumber(SERIAL_INFO serials[QSS_MAX_DEVICES]) {
    QSS_LOG("Call %s() \n", "QSS_GetSerialNumber");
    if (!serials) return QVXSS_ERRCODE_INVALID_PARAM;
    // Lists the bus anew, replacing the shared device table, but does not load the supported ids.
    // With none loaded no device can match, and the answer is that there are no devices.
    int rc = list_with_retries();
    if (rc) return rc;
    if (!g_devices[0].device_name[0]) {
        QSS_LOG("No Device found!\n");
        return QVXSS_ERRCODE_NO_DEVICES;
    }
    for (int i = 0; i < QSS_MAX_DEVICES; ++i) {
        memset(&serials[i], 0, sizeof serials[i]);
        if (!g_devices[i].device_name[0]) continue;
        qss_copy(serials[i].scanner_name, sizeof serials[i].scanner_name, g_devices[i].scanner_name);
        qss_copy(serials[i].serial_number, sizeof serials[i].serial_number, g_devices[i].serial);
    }
    return 0;
}

extern "C" QSS_API int GetDeviceSerialNumber(char *buffer, int size) {
    int rc = qss_guard_open();
    if (rc) return rc;
    if (buffer && size) {
        QSS_LOG("Call %s() get OK!!\n", "GetDeviceSerialNumber");
        return 0;
    }
    QSS_LOG("Call %s() ERROR!!\n", "GetDeviceSerialNumber");
    return -1;
}

// Returns 0 when the resolution can't be determined: no open device, no such option, no
// descriptor, or a constraint that is neither a word list nor a range.
int device_max_resolution(void) {
    if (!g_qss.sane) return 0;
    fetch_options_if_needed();
    if (!op_index[OPTION_IDX_RESOLUTION]) return 0;
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, op_index[OPTION_IDX_RESOLUTION]);
    if (!d) return 0;
    // SANE fixed-point words carry 16 fraction bits, so 300 dpi arrives as 19660800 and has to be
    // converted; integer words are used as they are.
    auto word = [d](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? (int)SANE_UNFIX(w) : (int)w; };
    int dpi = 0;
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        const SANE_Word *w = d->constraint.word_list;
        // The first word of a SANE word list is its length: {3, 200, 300, 600} is read from index
        // 1 to 3 and gives 600.
        for (SANE_Word i = 1; i <= w[0]; ++i) dpi = std::max(dpi, word(w[i]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        dpi = word(d->constraint.range->max);
    }
    return dpi;
}

static std::string build_capability(const char *name) {
    std::string dev;
    /* The name is the caller's text: escaped, and cut so the text stays below 1024 bytes. */
    json_escape_append(std::string(name, strnlen(name, 600)).c_str(), dev);
    char text[1024];
    if (g_qss.camera_type) {
        // Camera devices get a fixed description, with no SANE options consulted.
        snprintf(text, sizeof text,
                 "{\"devicename\":\"%s\",\"source\":6,\"duplex\":false,\"jpegtransfer\":false,\"dpi\":300,"
                 "\"max_papersize_x\":0,\"max_papersize_y\":0 ,\"longpaper\":false}",
                 dev.c_str());
        QSS_LOG("SecureScan Cap:%s\n", text);
        return text;
    }
    fetch_options_if_needed();
    bool adf = false, sheetfed = false, flatbed = false, duplex = false;
    if (op_index[OPTION_IDX_SOURCE]) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, op_index[OPTION_IDX_SOURCE]);
        if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
            // The names are searched without regard to case, and one entry can set several flags:
            // "ADF Duplex" sets both adf and duplex.
            for (const SANE_String_Const *s = d->constraint.string_list; *s; ++s) {
                if (strcasestr(*s, "ADF")) adf = true;
                if (strcasestr(*s, "SHEETFED")) sheetfed = true;
                if (strcasestr(*s, "FLATBED")) flatbed = true;
                if (strcasestr(*s, "DUPLEX")) duplex = true;
            }
        }
    }
    // ADF with flatbed gives 5, ADF with sheetfed 3, ADF alone 1. Without ADF, sheetfed gives 2
    // and flatbed 4. Where both could apply, flatbed wins beside an ADF and sheetfed wins without
    // one.
    int source = adf ? (flatbed ? 5 : sheetfed ? 3 : 1) : (sheetfed ? 2 : flatbed ? 4 : 0);
    int dpi = 0;
    if (op_index[OPTION_IDX_RESOLUTION]) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, op_index[OPTION_IDX_RESOLUTION]);
        // Only a word list yields a dpi here; for another kind of constraint the type is logged
        // and dpi stays 0.
        if (d && d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list)
            dpi = device_max_resolution();
        else if (d)
            QSS_LOG("Scanner Cap:[OPTION_IDX_RESOLUTION] type:%d\n", (int)d->constraint_type);
    }
    snprintf(text, sizeof text,
             "{\"devicename\":\"%s\",\"source\":%d,\"duplex\":%s,\"jpegtransfer\":%s,\"dpi\":%d,"
             "\"max_papersize_x\":%.1f,\"max_papersize_y\":%.1f,\"longpaper\":%s}",
             dev.c_str(), source, duplex ? "true" : "false", op_index[OPTION_IDX_JPEG] ? "true" : "false", dpi,
             g_max_area_x_inch, g_max_area_y_inch, op_index[OPTION_IDX_LONGPAPER] ? "true" : "false");
    QSS_LOG("Scanner Cap:%s\n", text);
    return text;
}

extern "C" QSS_API int QSS_GetDeviceCapability(const char *deviceName, char **capJson) {
    int rc = qss_guard_open();
    if (rc) return rc;
    QSS_LOG("Call %s()\n", "QSS_GetDeviceCapability");
    if (!capJson) return QVXSS_ERRCODE_INVALID_PARAM;
    std::string text = build_capability(deviceName ? deviceName : "");
    // The block passes to the caller, and no pointer to it is kept here. Its 1024 bytes match the
    // buffer in which build_capability formats the text, so the copy loses nothing.
    char *block = (char *)calloc(1024, 1);
    if (!block) return QVXSS_ERRCODE_FAIL;
    qss_copy(block, 1024, text.c_str());
    *capJson = block;
    QSS_LOG("*szOutCapJsonString:%s\n", block);
    return 0;
}

// The buffer must hold 1024 bytes, and clear must not exceed its size. Returns the length of the
// path, or 0 for a null buffer.
int GetSaneDir(char *buffer, int clear) {
    if (!buffer) return 0;
    if (clear > 0) memset(buffer, 0, (size_t)clear);
    // Product 0x1A00 gives "/usr/share/sane/quorvex_1a00/"; with no current device the folder is
    // "quorvex_0000".
    int pid = g_qss.current_device ? g_qss.current_device->product_id : 0;
    /* The system folder is the package's: never created or re-permissioned
     * here; only the model's own folder below it is made. */
    int n = snprintf(buffer, 1024, "/usr/share/sane/quorvex_%04x/", pid & 0xFFFF);
    // mkdir makes just the last level, so it fails if the system folder is absent. A folder that
    // already exists is the normal case.
    if (mkdir(buffer, 0755) != 0 && errno != EEXIST) {
        /* ignored: callers find out when they use the folder */
    }
    QSS_LOG("[%s](%d) GetSaneDir(%s)\n", __func__, __LINE__, buffer);
    return n;
}
