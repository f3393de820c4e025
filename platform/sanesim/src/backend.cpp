// SANE backend of the simulated scanner. Built once per backend name
// (SANESIM_BACKEND), each build exporting sane_<name>_* for libsane's dll
// backend. Devices, feeder contents, timed states and faults come from the
// scenario named by QVX_SIM_SCENARIO.
//   entry points     - init/exit/get_devices/open/close/options/start/read/cancel
//   Handle           - per-open state: option values, feeder position, page data
//   option table     - BuildOptions, SetOption, GetOption (one constraint check)
//   page production  - StartPage (faults, rendering, frame encoding), Read
#include <openssl/evp.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "imageio.h"
#include "pagegen.h"
#include "scenario.h"

#ifndef SANESIM_BACKEND
#error SANESIM_BACKEND must name the backend
#endif
// Implements the SANE entry points of a scanner that exists only as a scenario. Opening copies the
// scenario's device into a Handle and builds the option table from it. Each start renders and
// encodes a page into memory, and reads hand out its bytes in pieces, with the scenario's delays
// and faults put in on the way. Options, status values, page production and cancelling share the
// Handle's state under its own mutex, while g_mu guards the device list and the open handles of
// the process. A cancel ends the batch and may refill the feeder.
#define SIM_CAT3(a, b, c) a##b##c
// The extra step makes the preprocessor expand SANESIM_BACKEND before pasting; pasted directly,
// the symbol would contain the macro's own name. With a backend called abc, ENTRY(_init) becomes
// sane_abc_init.
#define SIM_ENTRY(b, f) SIM_CAT3(sane_, b, f)
#define ENTRY(f) SIM_ENTRY(SANESIM_BACKEND, f)
#define SIM_STR2(x) #x
#define SIM_STR(x) SIM_STR2(x)
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace sanesim;
using Clock = std::chrono::steady_clock;

const char* const kBackend = SIM_STR(SANESIM_BACKEND);
constexpr SANE_Int kBuild = 0;

void Log(const std::string& m) { std::fprintf(stderr, "[sanesim %s] %s\n", kBackend, m.c_str()); }

// These values index desc, word and str of a Handle, and their order is the order front ends see.
// OPT_NUM must stay first, because SANE reserves option 0 for the option count. IsStatus takes
// everything behind GRP_STATUS as read-only, so a new settable option has to go before that group.
enum Opt {
  OPT_NUM = 0,
  GRP_MODE, OPT_SOURCE, OPT_MODE, OPT_RESOLUTION, OPT_THRESHOLD, OPT_DROPOUT, OPT_BRIGHTNESS, OPT_CONTRAST,
  OPT_JPEG, OPT_THUMBNAIL,
  GRP_GEOMETRY, OPT_PAPER_SIZE, OPT_LANDSCAPE, OPT_TL_X, OPT_TL_Y, OPT_BR_X, OPT_BR_Y, OPT_LONGPAPER, OPT_OVERSCAN,
  GRP_FEEDER, OPT_FEEDER_MODE, OPT_DOUBLE_FEED, OPT_DF_IMAGE_OUT, OPT_SCAN_COUNT, OPT_FEED_SPEED, OPT_FWD_EJECT,
  OPT_BWD_EJECT, OPT_AUTO_EJECT, OPT_MANUAL_EJECT,
  GRP_IP, OPT_AUTO_DESKEW, OPT_AUTO_CROP, OPT_SKIP_IP, OPT_GAMMA_TABLE,
  GRP_DEVICE, OPT_POWER_SAVE, OPT_CALIBRATE, OPT_UPDATE_FW,
  GRP_STATUS, OPT_PAPER_STATUS, OPT_FS_STATUS, OPT_BS_STATUS, OPT_CS_STATUS, OPT_DS_STATUS, OPT_SCAN_STATUS,
  OPT_DEVICE_STATUS, OPT_BUTTON_STATUS, OPT_LED_STATUS, OPT_SENSOR_STATUS, OPT_SKEW_STATUS, OPT_FIRMWARE_VER,
  OPT_BACKEND_VER,
  NUM_OPTIONS
};

const SANE_String_Const kModes[] = {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY,
                                    SANE_VALUE_SCAN_MODE_LINEART, nullptr};
const SANE_String_Const kDropout[] = {"None", "Red", "Green", "Blue", nullptr};
const SANE_String_Const kFeederModes[] = {"continuous", "single", nullptr};
const SANE_String_Const kAutoEject[] = {"On", "Off", nullptr};
const SANE_String_Const kEject[] = {"Forward", "Backward", "ForwardStop", "BackwardStop", nullptr};
// The first word counts the values behind it, as SANE word lists require. BuildOptions copies that
// count plus one words, so it must be changed together with the list.
const SANE_Word kResolutions[] = {8, 75, 100, 150, 200, 240, 300, 400, 600};
const SANE_Range kRangeBC = {-100, 100, 1};
const SANE_Range kRangeThreshold = {0, 255, 1};
constexpr size_t kGammaWords = 8;
const SANE_Range kRangeCount = {0, 255, 1};
const SANE_Range kRangeSpeed = {0, 5, 1};
const SANE_Range kRangePowerSave = {0, 240, 1};

struct PaperName {
  const char* name;
  double w, h;
};
const PaperName kPapers[] = {{"A3", 297, 420},  {"A4", 210, 297},       {"A5", 148, 210},       {"A6", 105, 148},
                             {"B4", 250, 353},  {"B5", 176, 250},       {"B6", 125, 176},       {"Letter", 215.9, 279.4},
                             {"Legal", 215.9, 355.6}, {"Executive", 184.2, 266.7}, {"Card", 85.6, 54}, {"Check", 200, 90}};

// Sources are told apart by their text alone: exactly "Flatbed" is the glass and any other name is
// a feeder, where "Duplex" or "Back" in the name selects the sides to scan.
bool IsFeeder(const std::string& src) { return src != "Flatbed"; }
bool IsDuplex(const std::string& src) { return src.find("Duplex") != std::string::npos; }
bool IsBackOnly(const std::string& src) { return src.find("Back") != std::string::npos; }

struct FrameData {
  SANE_Parameters p{};
  std::vector<uint8_t> bytes;
};

constexpr uint32_t kMagic = 0x51565853;  // marks a live handle

// The state of one open device. The descriptors hold raw pointers into this object: to
// source_list, resolution_list and the ranges, and through source_list to the strings of
// dev.sources. The handle must therefore stay at one address, and those members must not be
// changed after BuildOptions.
struct Handle {
  std::atomic<uint32_t> magic{kMagic};
  std::mutex mu;  // one handle's state; status reads may come from other threads
  // sane_cancel may come from a signal handler or another thread while a call
  // holds `mu`: it then only sets this flag and the next call acts on it.
  std::atomic<bool> cancel_req{false};
  Device dev;
  std::vector<SANE_Option_Descriptor> desc;
  std::vector<SANE_Word> word;
  std::vector<SANE_Word> gamma;  // the array option "gamma-table"
  std::vector<std::string> str;
  std::vector<SANE_String_Const> source_list;
  std::vector<SANE_Word> resolution_list;
  SANE_Range resolution_range{};
  std::vector<int> exposed;  // option numbers as the front end sees them -> table index
  SANE_Range range_x{}, range_y{}, range_y_long{};
  Clock::time_point opened = Clock::now();

  // Feeder: next sheet and, in duplex, whether its back comes next.
  size_t sheet = 0;
  // 0 means the front is due, 1 the back. It becomes 1 when the front of a duplex sheet has been
  // started; sheet moves on only after the back.
  int side_next = 0;
  // Set when a start found the tray used up. Cancel refills only in that case, so cancelling in
  // the middle of a stack keeps the position.
  bool empty_seen = false;
  bool held = false;  // terminal path: the scanned sheet waits in the path for its ejection
  bool flatbed_done = false;
  // Counts sides, not sheets, and is compared with the scan-count option.
  int pages_in_batch = 0;
  std::vector<bool> fired;  // per scenario fault
  // Paper-path state left by a fault, until sane_cancel or an ejection.
  int fault_state = 0;
  bool lost = false;  // I/O error: the device answers nothing until closed
  double last_skew = 0;
  std::set<size_t> buttons_reported;

  // Page in progress.
  bool scanning = false;
  bool cancelled = false;
  std::vector<FrameData> frames;
  size_t frame = 0;
  size_t pos = 0;
  bool frame_open = false;  // sane_start called for frames[frame]
  int chunk = 0;
  int read_delay = 0;
  size_t fault_pos = SIZE_MAX;
  int read_fault = 0, end_fault = 0;
  // Page-sized buffers kept from page to page (see RenderSide), until close.
  Raster canvas, paper;
  std::vector<std::vector<uint8_t>> spare;
};

std::mutex g_mu;
bool g_inited = false;
std::vector<SANE_Device*> g_devlist;
std::vector<Handle*> g_handles;
std::map<std::pair<int, int>, int> g_open_count;  // open attempts per bus/address in this process

// The last entry of a finished list is its null terminator, hence the check. The strings come from
// Dup and need the array form of delete.
void FreeDevList() {
  for (SANE_Device* d : g_devlist) {
    if (!d) continue;
    delete[] d->name;
    delete[] d->vendor;
    delete[] d->model;
    delete[] d->type;
    delete d;
  }
  g_devlist.clear();
}

char* Dup(const std::string& s) {
  char* p = new char[s.size() + 1];
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Bus 1, address 4 gives "libusb:001:004". sane_open compares names with this text, so listing and
// opening must both use it.
std::string DevName(const Device& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "libusb:%03d:%03d", d.bus, d.address);
  return buf;
}

const char* VendorLabel(uint16_t vid) {
  if (vid == QVX_VID_MERIDEL) return "Meridel";
  if (vid == QVX_VID_LUSK) return "Lusk";
  return "Quorvex";
}

// Compares addresses without reading through h, so it can be asked about a handle that was closed.
// The caller holds g_mu.
bool Handled(const Handle* h) { return std::find(g_handles.begin(), g_handles.end(), h) != g_handles.end(); }

int ElapsedMs(const Handle& h) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - h.opened).count());
}

// ---- option table --------------------------------------------------------

void Define(Handle& h, int i, const char* name, const char* title, const char* descr, SANE_Value_Type type,
            SANE_Unit unit, SANE_Int size, SANE_Int cap) {
  SANE_Option_Descriptor& d = h.desc[i];
  d.name = name;
  d.title = title;
  d.desc = descr;
  d.type = type;
  d.unit = unit;
  d.size = size;
  d.cap = cap;
  // Each option starts without a constraint; a caller that wants one has to set it after Define,
  // or it would be lost here.
  d.constraint_type = SANE_CONSTRAINT_NONE;
}

constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
// Status options: the maker's front ends only pick up settable options, so
// they are marked settable and refuse every write.
constexpr SANE_Int kStatusCap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

void Group(Handle& h, int i, const char* title) {
  Define(h, i, "", title, "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0, 0);
}
void Bool(Handle& h, int i, const char* name, const char* title, const char* descr, bool v) {
  Define(h, i, name, title, descr, SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), kSettable);
  h.word[i] = v ? SANE_TRUE : SANE_FALSE;
}
void Int(Handle& h, int i, const char* name, const char* title, const char* descr, SANE_Unit unit,
         const SANE_Range* range, SANE_Word v, SANE_Int cap = kSettable) {
  Define(h, i, name, title, descr, SANE_TYPE_INT, unit, sizeof(SANE_Word), cap);
  if (range) {
    h.desc[i].constraint_type = SANE_CONSTRAINT_RANGE;
    h.desc[i].constraint.range = range;
  }
  h.word[i] = v;
}
void List(Handle& h, int i, const char* name, const char* title, const char* descr, const SANE_String_Const* list,
          const std::string& v) {
  // SANE string options state their buffer size, so it must fit the longest choice and its
  // terminator: "BackwardStop" makes the manual ejection option 13 bytes.
  size_t len = 0;
  for (const SANE_String_Const* p = list; *p; ++p) len = std::max(len, std::strlen(*p));
  Define(h, i, name, title, descr, SANE_TYPE_STRING, SANE_UNIT_NONE, static_cast<SANE_Int>(len + 1), kSettable);
  h.desc[i].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  h.desc[i].constraint.string_list = list;
  h.str[i] = v;
}

// Works out from mode, source and paper size which options are active, and which limit the bottom
// edge has. It has to run after a change to any of these, because reads and writes of inactive
// options are refused by the flag set here.
void UpdateActive(Handle& h) {
  auto set = [&](int i, bool on) {
    if (on)
      h.desc[i].cap &= ~SANE_CAP_INACTIVE;
    else
      h.desc[i].cap |= SANE_CAP_INACTIVE;
  };
  std::string mode = h.str[OPT_MODE];
  bool feeder = IsFeeder(h.str[OPT_SOURCE]);
  set(OPT_THRESHOLD, mode == SANE_VALUE_SCAN_MODE_LINEART);
  set(OPT_DROPOUT, mode != SANE_VALUE_SCAN_MODE_COLOR);
  set(OPT_LANDSCAPE, h.str[OPT_PAPER_SIZE] != "user_def");
  for (int i : {OPT_FEEDER_MODE, OPT_DOUBLE_FEED, OPT_DF_IMAGE_OUT, OPT_LONGPAPER, OPT_FEED_SPEED, OPT_FWD_EJECT,
                OPT_BWD_EJECT, OPT_AUTO_EJECT, OPT_MANUAL_EJECT, OPT_SCAN_COUNT})
    set(i, feeder);
  // Only the pointer changes. The value in h.word is not adjusted here, so whoever turns long
  // paper off must bring the bottom edge back into the shorter range first.
  h.desc[OPT_BR_Y].constraint.range = h.word[OPT_LONGPAPER] ? &h.range_y_long : &h.range_y;
}

SANE_Status Constrain(const SANE_Option_Descriptor& d, SANE_Word& v, SANE_Int* info);

// Needs h.dev to be filled in and to have at least one source, since the first one becomes the
// default. The order inside matters too: defaults come first, then UpdateActive, which reads them,
// and last the list of exposed options.
void BuildOptions(Handle& h) {
  h.desc.assign(NUM_OPTIONS, SANE_Option_Descriptor{});
  h.word.assign(NUM_OPTIONS, 0);
  h.str.assign(NUM_OPTIONS, "");
  const Device& d = h.dev;
  Define(h, OPT_NUM, SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS, SANE_TYPE_INT,
         SANE_UNIT_NONE, sizeof(SANE_Word), SANE_CAP_SOFT_DETECT);

  Group(h, GRP_MODE, "Scan Mode");
  h.source_list.clear();
  size_t len = 0;
  for (const auto& s : d.sources) {
    h.source_list.push_back(s.c_str());
    len = std::max(len, s.size());
  }
  h.source_list.push_back(nullptr);
  // The size covers the longest source name and its terminator, but is at least 16 bytes even if
  // the scenario's names are all shorter.
  Define(h, OPT_SOURCE, SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, SANE_DESC_SCAN_SOURCE, SANE_TYPE_STRING,
         SANE_UNIT_NONE, static_cast<SANE_Int>(std::max<size_t>(len, 15) + 1), kSettable);
  h.desc[OPT_SOURCE].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  h.desc[OPT_SOURCE].constraint.string_list = h.source_list.data();
  h.str[OPT_SOURCE] = d.sources.front();
  List(h, OPT_MODE, SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE, kModes, SANE_VALUE_SCAN_MODE_COLOR);
  Define(h, OPT_RESOLUTION, SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION, SANE_DESC_SCAN_RESOLUTION,
         SANE_TYPE_INT, SANE_UNIT_DPI, sizeof(SANE_Word), kSettable);
  if (d.resolution_max > 0) {
    h.resolution_range = {d.resolution_min, d.resolution_max, 1};
    h.desc[OPT_RESOLUTION].constraint_type = SANE_CONSTRAINT_RANGE;
    h.desc[OPT_RESOLUTION].constraint.range = &h.resolution_range;
    // 300 dpi if the range allows it, otherwise the nearer end: a range of 75 to 200 starts at
    // 200.
    h.word[OPT_RESOLUTION] = std::clamp(300, d.resolution_min, d.resolution_max);
  } else {
    if (d.resolutions.empty()) {
      h.resolution_list.assign(kResolutions, kResolutions + kResolutions[0] + 1);
    } else {
      // The count goes in first, as in kResolutions, so a scenario with three resolutions yields
      // four words.
      h.resolution_list = {static_cast<SANE_Word>(d.resolutions.size())};
      h.resolution_list.insert(h.resolution_list.end(), d.resolutions.begin(), d.resolutions.end());
    }
    h.desc[OPT_RESOLUTION].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    h.desc[OPT_RESOLUTION].constraint.word_list = h.resolution_list.data();
    SANE_Word def = 300;  // or the listed value nearest to it
    Constrain(h.desc[OPT_RESOLUTION], def, nullptr);
    h.word[OPT_RESOLUTION] = def;
  }
  Int(h, OPT_THRESHOLD, SANE_NAME_THRESHOLD, SANE_TITLE_THRESHOLD, SANE_DESC_THRESHOLD, SANE_UNIT_NONE,
      &kRangeThreshold, 128);
  List(h, OPT_DROPOUT, "dropoutcolor", "Drop-out colour", "Colour left out of gray and lineart scans", kDropout, "None");
  Int(h, OPT_BRIGHTNESS, SANE_NAME_BRIGHTNESS, SANE_TITLE_BRIGHTNESS, SANE_DESC_BRIGHTNESS, SANE_UNIT_NONE, &kRangeBC,
      d.brightness);
  Int(h, OPT_CONTRAST, SANE_NAME_CONTRAST, SANE_TITLE_CONTRAST, SANE_DESC_CONTRAST, SANE_UNIT_NONE, &kRangeBC,
      d.contrast);
  Bool(h, OPT_JPEG, "jpeg", "JPEG transfer", "Pages arrive as JPEG files (frame format JPEG)", false);
  Bool(h, OPT_THUMBNAIL, "thumbnail", "Thumbnail", "Device-side thumbnail of each page", false);

  Group(h, GRP_GEOMETRY, "Geometry");
  // Free text: front ends pass the paper names their users see.
  Define(h, OPT_PAPER_SIZE, "paper-size", "Paper size",
         "Sets the scan area: user_def, A3, A4, A5, A6, B4, B5, B6, Letter, Legal, Executive, Card, Check, "
         "or long_paper_<anything> for the longest area",
         SANE_TYPE_STRING, SANE_UNIT_NONE, 32, kSettable);
  h.str[OPT_PAPER_SIZE] = "user_def";
  Bool(h, OPT_LANDSCAPE, "landscape", "Landscape", "Turns the paper size by 90 degrees", false);
  // A step of 0 means that any fixed-point value within the limits is taken unrounded.
  h.range_x = {0, SANE_FIX(d.max_width_mm), 0};
  h.range_y = {0, SANE_FIX(d.max_height_mm), 0};
  // The long range is not allowed to be shorter than the normal one, so turning long paper on
  // cannot make the current bottom edge invalid.
  h.range_y_long = {0, SANE_FIX(std::max(d.long_height_mm, d.max_height_mm)), 0};
  auto geo = [&](int i, const char* n, const char* t, const char* ds, const SANE_Range* r, SANE_Word v) {
    Define(h, i, n, t, ds, SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word), kSettable);
    h.desc[i].constraint_type = SANE_CONSTRAINT_RANGE;
    h.desc[i].constraint.range = r;
    h.word[i] = v;
  };
  geo(OPT_TL_X, SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, &h.range_x, 0);
  geo(OPT_TL_Y, SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, &h.range_y, 0);
  geo(OPT_BR_X, SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, &h.range_x, h.range_x.max);
  geo(OPT_BR_Y, SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, &h.range_y, h.range_y.max);
  Bool(h, OPT_LONGPAPER, "longpaper", "Long paper", "Allows a scan area up to the long-paper length", false);
  Bool(h, OPT_OVERSCAN, "overscan", "Overscan", "Scans a little beyond the paper", false);

  Group(h, GRP_FEEDER, "Feeder");
  List(h, OPT_FEEDER_MODE, "feeder-mode", "Feeder mode", "continuous or single", kFeederModes, "continuous");
  Bool(h, OPT_DOUBLE_FEED, "double-feed", "Double-feed detection", "Detects two sheets fed at once", false);
  Bool(h, OPT_DF_IMAGE_OUT, "double-feed-image-out", "Double-feed image out",
       "Delivers the image of a double-fed sheet", false);
  Int(h, OPT_SCAN_COUNT, "scan-count", "Scan count", "Pages per batch, 0 for all", SANE_UNIT_NONE, &kRangeCount, 0);
  Int(h, OPT_FEED_SPEED, "paper-feeding-speed", "Feeding speed", "Paper feeding speed", SANE_UNIT_NONE, &kRangeSpeed, 2);
  Int(h, OPT_FWD_EJECT, "fwd-eject-speed", "Forward eject speed", "Forward ejection speed", SANE_UNIT_NONE,
      &kRangeSpeed, 2);
  Int(h, OPT_BWD_EJECT, "bwd-eject-speed", "Backward eject speed", "Backward ejection speed", SANE_UNIT_NONE,
      &kRangeSpeed, 2);
  List(h, OPT_AUTO_EJECT, "auto-eject-paper", "Automatic ejection", "Ejects each sheet after its scan", kAutoEject, "On");
  List(h, OPT_MANUAL_EJECT, "manual-eject-paper", "Manual ejection", "Moves the sheet in the paper path out", kEject,
       "Forward");

  Group(h, GRP_IP, "Device image processing");
  Bool(h, OPT_AUTO_DESKEW, "auto-deskew", "Automatic deskew", "The device straightens skewed pages", false);
  Bool(h, OPT_AUTO_CROP, "auto-crop", "Automatic crop", "The device crops pages to the paper", false);
  Bool(h, OPT_SKIP_IP, "skip-ip", "Skip image processing", "Skips the host-side image processing", false);
  Int(h, OPT_GAMMA_TABLE, "gamma-table", "Gamma table", "Tone table (offered with the gamma_table key)",
      SANE_UNIT_NONE, &kRangeThreshold, 0);
  // Int set the size of a single word. The table has eight, so front ends pass and receive 32
  // bytes, and the values live in h.gamma instead of h.word.
  h.desc[OPT_GAMMA_TABLE].size = static_cast<SANE_Int>(sizeof(SANE_Word) * kGammaWords);
  h.gamma.assign(kGammaWords, 0);

  Group(h, GRP_DEVICE, "Device");
  Int(h, OPT_POWER_SAVE, "power-save-time", "Power-save time", "Minutes until power saving", SANE_UNIT_NONE,
      &kRangePowerSave, 15);
  Define(h, OPT_CALIBRATE, "calibrate", "Calibrate", "Calibrates the sensor", SANE_TYPE_BUTTON, SANE_UNIT_NONE, 0,
         kSettable);
  Define(h, OPT_UPDATE_FW, "updating-fw", "Update firmware", "Writes new firmware", SANE_TYPE_BUTTON, SANE_UNIT_NONE,
         0, kSettable);

  Group(h, GRP_STATUS, "Status");
  Int(h, OPT_PAPER_STATUS, "paper-status", "Paper status", "0 none, 1 ready, 5 jam, 7 cover open, 9 multi-feed, -80 lost",
      SANE_UNIT_NONE, nullptr, 0, kStatusCap);
  Int(h, OPT_FS_STATUS, "fs-status", "Front sensor", "Paper at the front sensor", SANE_UNIT_NONE, nullptr, 0, kStatusCap);
  Int(h, OPT_BS_STATUS, "bs-status", "Back sensor", "Paper at the back sensor", SANE_UNIT_NONE, nullptr, 0, kStatusCap);
  Int(h, OPT_CS_STATUS, "cs-status", "Cover sensor", "Cover open", SANE_UNIT_NONE, nullptr, 0, kStatusCap);
  Int(h, OPT_DS_STATUS, "ds-status", "Double-feed status", "A double feed was detected", SANE_UNIT_NONE, nullptr, 0,
      kStatusCap);
  Int(h, OPT_SCAN_STATUS, "scan-status", "Scan status", "1 while scanning", SANE_UNIT_NONE, nullptr, 0, kStatusCap);
  Int(h, OPT_DEVICE_STATUS, "device-status", "Device status", "Status of the last fault, 0 none", SANE_UNIT_NONE,
      nullptr, 0, kStatusCap);
  Int(h, OPT_BUTTON_STATUS, "button-status", "Button status", "Pressed button, 0xFF none", SANE_UNIT_NONE, nullptr,
      0xFF, kStatusCap);
  Int(h, OPT_LED_STATUS, "led-status", "LED status", "1 ready, 2 scanning, 3 error, 4 power saving", SANE_UNIT_NONE,
      nullptr, 1, kStatusCap);
  Int(h, OPT_SENSOR_STATUS, "sensor-status", "Sensor status", "Bits 2 cover, 4 right, 5 scan, 6 left, 7 back, 8 front",
      SANE_UNIT_NONE, nullptr, 0xF0, kStatusCap);
  Int(h, OPT_SKEW_STATUS, "skew-status", "Skew status", "14 when the last page was skewed", SANE_UNIT_NONE, nullptr, 0,
      kStatusCap);
  Define(h, OPT_FIRMWARE_VER, "firmware-ver", "Firmware version", "Firmware version", SANE_TYPE_STRING, SANE_UNIT_NONE,
         32, kStatusCap);
  h.str[OPT_FIRMWARE_VER] = d.firmware.substr(0, 31);
  Define(h, OPT_BACKEND_VER, "backend-ver", "Backend version", "Backend version", SANE_TYPE_STRING, SANE_UNIT_NONE, 32,
         kStatusCap);
  h.str[OPT_BACKEND_VER] = std::string(kBackend) + " 1.0." + std::to_string(kBuild);
  UpdateActive(h);
  // Options the scenario leaves out are not offered at all.
  h.exposed.clear();
  // Builds the map from the numbers front ends use to table indices. If "jpeg" at index 9 is left
  // out, number 9 stands for index 10, the thumbnail option, and all later ones shift as well.
  // Group titles and OPT_NUM are kept, so number 0 remains the option count.
  for (int i = 0; i < NUM_OPTIONS; ++i) {
    bool gone = h.desc[i].type != SANE_TYPE_GROUP && i != OPT_NUM &&
                std::find(d.without.begin(), d.without.end(), h.desc[i].name) != d.without.end();
    if (i == OPT_GAMMA_TABLE && !d.gamma_table) gone = true;
    if (!gone) h.exposed.push_back(i);
  }
  h.word[OPT_NUM] = static_cast<SANE_Word>(h.exposed.size());
}

bool IsStatus(int i) { return i > GRP_STATUS && i < NUM_OPTIONS; }

// Paper is there once its time has come and, if the scenario names a file, while that file exists.
// The file is looked up on each call, so removing it takes the paper away again.
bool PaperOnTray(const Handle& h) {
  return ElapsedMs(h) >= h.dev.paper_at_ms && (h.dev.paper_file.empty() || access(h.dev.paper_file.c_str(), F_OK) == 0);
}

bool SheetsLeft(const Handle& h) { return h.sheet < h.dev.sheets.size(); }

// The flatbed's page stays on the glass after it was scanned.
bool GlassHoldsPage(const Handle& h) { return h.dev.flatbed || !h.dev.sheets.empty(); }

// Finds the newest scenario event that has already happened and names this option; of two events
// with the same time, the later in the list wins. With values 1 at 0 ms and 7 at 500 ms, a read at
// 600 ms gives 7. found stays false if no event applies.
int Forced(const Handle& h, const char* name, bool& found) {
  int now = ElapsedMs(h), at = -1, v = 0;
  for (const StateEvent& e : h.dev.states) {
    auto it = e.values.find(name);
    if (it != e.values.end() && e.at_ms <= now && e.at_ms >= at) {
      at = e.at_ms;
      v = it->second;
    }
  }
  found = at >= 0;
  return v;
}

// A value forced by the scenario replaces the computed one for any status option. Otherwise the
// answer comes from the fault, the scan in progress and the paper, in that order for the paper
// status. Reading the button status changes the handle, so the caller must hold its mutex.
SANE_Word StatusValue(Handle& h, int i) {
  bool forced;
  int v = Forced(h, h.desc[i].name, forced);
  if (forced) return v;
  // On a feeder, paper counts only if it has arrived and sheets are left. The glass has no arrival
  // time.
  bool paper = IsFeeder(h.str[OPT_SOURCE]) ? PaperOnTray(h) && SheetsLeft(h) : GlassHoldsPage(h);
  switch (i) {
    case OPT_PAPER_STATUS:
      if (h.lost) return -80;
      switch (h.fault_state) {
        case SANE_STATUS_JAMMED: return 5;
        case SANE_STATUS_COVER_OPEN: return 7;
        case 11: case 12: return 9;
        case 13: return 6;
        default: break;
      }
      if (h.scanning) return 8;
      return paper ? 1 : 0;
    case OPT_FS_STATUS: return paper ? 1 : 0;
    case OPT_BS_STATUS: return h.fault_state == SANE_STATUS_JAMMED ? 1 : 0;
    case OPT_CS_STATUS: return h.fault_state == SANE_STATUS_COVER_OPEN ? 1 : 0;
    case OPT_DS_STATUS: return (h.fault_state == 11 || h.fault_state == 12) ? 1 : 0;
    case OPT_SCAN_STATUS: return h.scanning ? 1 : 0;
    case OPT_DEVICE_STATUS: return h.lost ? SANE_STATUS_IO_ERROR : h.fault_state;
    case OPT_LED_STATUS:
      if (h.lost || h.fault_state) return 3;
      if (h.scanning) return 2;
      return h.dev.terminal_path ? 0 : 1;
    case OPT_SENSOR_STATUS: {
      // Terminal path: inserted 0x180, held after the scan 0x150, gone 0xF0.
      if (h.dev.terminal_path && !h.fault_state && !h.scanning) return h.held ? 0x150 : paper ? 0x180 : 0xF0;
      // Bits 4..7 set mean their sensors see no paper; bit 8 set means paper at the front.
      if (h.fault_state == SANE_STATUS_COVER_OPEN) return 0xF8 | (paper ? 0x100 : 0);
      if (h.fault_state == SANE_STATUS_JAMMED) return 0x180;
      return paper ? 0x1F0 : 0xF0;
    }
    // Skew counts in both directions from 5 degrees on. last_skew is 0 after a page scanned with
    // automatic deskew, so such a page does not report it.
    case OPT_SKEW_STATUS: return std::fabs(h.last_skew) >= 5.0 ? 14 : 0;
    case OPT_BUTTON_STATUS: {
      int now = ElapsedMs(h);
      // Each press is reported once, and one read returns at most one press. If two buttons are
      // due, the first in the scenario's list comes first and the next read gives the other; after
      // that the answer is 0xFF again.
      for (size_t k = 0; k < h.dev.buttons.size(); ++k)
        if (h.dev.buttons[k].at_ms <= now && !h.buttons_reported.count(k) &&
            (h.dev.buttons[k].after_file.empty() || access(h.dev.buttons[k].after_file.c_str(), F_OK) == 0)) {
          h.buttons_reported.insert(k);
          return h.dev.buttons[k].button;
        }
      return 0xFF;
    }
    default: return 0;
  }
}

// Turns a paper name into scan-area edges. "user_def" leaves the area as it is, and an unknown
// name returns false before anything was changed, so SetOption can refuse it without undoing work.
bool ApplyPaperSize(Handle& h, const std::string& name) {
  if (name == "user_def") return true;
  if (name.rfind("long_paper_", 0) == 0) {
    // The switch goes on and the descriptor's range is renewed before the edge is moved, so the
    // new value lies within the range front ends are shown. Only the bottom edge changes; the
    // width stays as it was.
    h.word[OPT_LONGPAPER] = SANE_TRUE;
    UpdateActive(h);
    h.word[OPT_BR_Y] = h.range_y_long.max;
    return true;
  }
  for (const auto& p : kPapers)
    if (name == p.name) {
      double w = p.w, ht = p.h;
      if (h.word[OPT_LANDSCAPE]) std::swap(w, ht);
      // The size is laid out from the current top-left corner and cut at the device's limit. A4
      // with a left edge of 10 mm would end at 220 mm, or at 216 mm on a device that is 216 mm
      // wide.
      h.word[OPT_BR_X] = std::min(h.word[OPT_TL_X] + SANE_FIX(w), h.range_x.max);
      // Taken from the descriptor because UpdateActive points it at the normal or the long range,
      // so Legal is cut or not according to the long-paper switch and the device's limits.
      const SANE_Range* ry = h.desc[OPT_BR_Y].constraint.range;
      h.word[OPT_BR_Y] = std::min(h.word[OPT_TL_Y] + SANE_FIX(ht), ry->max);
      return true;
    }
  return false;
}

// One constraint check for every settable value; INEXACT when it was changed.
SANE_Status Constrain(const SANE_Option_Descriptor& d, SANE_Word& v, SANE_Int* info) {
  // A wrong truth value is an error and is not corrected, unlike numbers, which are moved to the
  // nearest permitted value.
  if (d.type == SANE_TYPE_BOOL) return (v == SANE_TRUE || v == SANE_FALSE) ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
  SANE_Word orig = v;
  if (d.constraint_type == SANE_CONSTRAINT_RANGE) {
    const SANE_Range* r = d.constraint.range;
    v = std::clamp(v, r->min, r->max);
    // Rounds to the nearest step counted from the minimum. With a minimum of 0 and a step of 10,
    // 14 becomes 10 and 15 becomes 20; a step of 1 changes nothing.
    if (r->quant > 0) v = r->min + (v - r->min + r->quant / 2) / r->quant * r->quant;
  } else if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
    const SANE_Word* l = d.constraint.word_list;
    SANE_Word best = l[1];
    // The comparison is strict, so on a tie the value listed first wins: with the default list 350
    // becomes 300, and 250 becomes 240. The wider type keeps the difference from overflowing for
    // extreme input.
    for (int k = 1; k <= l[0]; ++k)
      if (std::llabs(static_cast<long long>(l[k]) - v) < std::llabs(static_cast<long long>(best) - v)) best = l[k];
    v = best;
  }
  if (v != orig && info) *info |= SANE_INFO_INEXACT;
  return SANE_STATUS_GOOD;
}

void Eject(Handle& h, const std::string& how) {
  // The sheet in the paper path leaves it; backwards it returns to the tray.
  if (h.dev.terminal_path && h.held && how.find("Stop") == std::string::npos) {
    h.held = false;
    if (how == "Backward") {
      // While the back is still due, sheet points at the sheet in the path, and its front is
      // simply scanned again. Otherwise sheet has already moved on and has to step back by one.
      if (h.side_next == 1) h.side_next = 0;
      else if (h.sheet > 0) --h.sheet;
    }
  }
  if (h.fault_state == SANE_STATUS_JAMMED || h.fault_state == 11 || h.fault_state == 12 || h.fault_state == 13) {
    if (how.rfind("Backward", 0) == 0 && h.sheet > 0) {
      --h.sheet;
      h.side_next = 0;
    }
  }
  // An ejection in any direction ends the fault, so the status options stop reporting it. A lost
  // device is not brought back by this.
  h.fault_state = 0;
}

// The checks run in a fixed order: an option that is not settable, is inactive or is a status
// value gives INVAL, a page in progress gives DEVICE_BUSY, and a lost device gives IO_ERROR. Only
// then is the value looked at, and it is stored after it has passed its own check.
SANE_Status SetOption(Handle& h, int i, void* val, SANE_Int* info) {
  SANE_Option_Descriptor& d = h.desc[i];
  if (!(d.cap & SANE_CAP_SOFT_SELECT)) return SANE_STATUS_INVAL;
  if (d.cap & SANE_CAP_INACTIVE) return SANE_STATUS_INVAL;
  if (IsStatus(i)) return SANE_STATUS_INVAL;
  if (h.scanning) return SANE_STATUS_DEVICE_BUSY;
  if (h.lost) return SANE_STATUS_IO_ERROR;
  if (d.type == SANE_TYPE_BUTTON) {
    // The press is logged before its result is known, so a calibration refused because of an open
    // cover shows up in the log as well.
    if (!h.dev.button_log.empty()) {
      if (FILE* f = std::fopen(h.dev.button_log.c_str(), "a")) {
        std::fprintf(f, "%s\n", d.name);
        std::fclose(f);
      }
    }
    if (i == OPT_UPDATE_FW) return static_cast<SANE_Status>(h.dev.updating_fw_status);
    if (i == OPT_CALIBRATE) {
      if (h.fault_state == SANE_STATUS_COVER_OPEN) return SANE_STATUS_COVER_OPEN;
      // An I/O error here has the same effect as one during a page: the handle answers with errors
      // from then on and has to be closed.
      if (h.dev.calibrate_status == SANE_STATUS_IO_ERROR) h.lost = true;
      return static_cast<SANE_Status>(h.dev.calibrate_status);
    }
    return SANE_STATUS_GOOD;
  }
  if (!val) return SANE_STATUS_INVAL;
  if (i == OPT_GAMMA_TABLE) {
    // The words are checked in a copy, so one bad value leaves the old table fully in place. The
    // front end's buffer must hold the whole 32 bytes.
    std::vector<SANE_Word> t(h.gamma.size());
    std::memcpy(t.data(), val, t.size() * sizeof(SANE_Word));
    for (SANE_Word w : t)
      if (w < kRangeThreshold.min || w > kRangeThreshold.max) return SANE_STATUS_INVAL;
    h.gamma = t;
    return SANE_STATUS_GOOD;
  }
  if (d.type == SANE_TYPE_STRING) {
    // Reads no more than the option's declared size, so text without a terminator inside that size
    // is cut there.
    std::string s(static_cast<const char*>(val), strnlen(static_cast<const char*>(val), d.size));
    if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      // An exact match is preferred, then one that ignores case. "color" is stored in the list's
      // own spelling and reported as inexact, which lets the rest of the code compare with the
      // SANE constants directly.
      const char* match = nullptr;
      for (const SANE_String_Const* p = d.constraint.string_list; *p; ++p)
        if (s == *p) match = *p;
      if (!match)
        for (const SANE_String_Const* p = d.constraint.string_list; *p; ++p)
          if (strcasecmp(s.c_str(), *p) == 0) match = *p;
      if (!match) return SANE_STATUS_INVAL;
      if (s != match && info) *info |= SANE_INFO_INEXACT;
      s = match;
    }
    if (i == OPT_PAPER_SIZE) {
      if (!ApplyPaperSize(h, s)) return SANE_STATUS_INVAL;
      if (info) *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
    } else if (i == OPT_MANUAL_EJECT) {
      // With the cover open no ejection takes place and the fault stays. Nothing is logged or
      // stored either.
      if (h.fault_state == SANE_STATUS_COVER_OPEN) return SANE_STATUS_COVER_OPEN;
      Eject(h, s);
      if (!h.dev.eject_log.empty()) {
        if (FILE* f = std::fopen(h.dev.eject_log.c_str(), "a")) {
          std::fprintf(f, "%s\n", s.c_str());
          std::fclose(f);
        }
      }
    } else if (i == OPT_MODE || i == OPT_SOURCE) {
      if (info && s != h.str[i]) *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
    }
    h.str[i] = s;
    UpdateActive(h);
    return SANE_STATUS_GOOD;
  }
  SANE_Word v = *static_cast<SANE_Word*>(val);
  // v is a copy of the caller's value. A rounded result goes into h.word, and the front end learns
  // from the inexact flag that it should read the option back.
  SANE_Status st = Constrain(d, v, info);
  if (st != SANE_STATUS_GOOD) return st;
  bool changed = v != h.word[i];
  h.word[i] = v;
  switch (i) {
    case OPT_RESOLUTION:
    case OPT_TL_X: case OPT_TL_Y: case OPT_BR_X: case OPT_BR_Y:
    case OPT_JPEG: case OPT_AUTO_CROP: case OPT_THRESHOLD:
      if (info) *info |= SANE_INFO_RELOAD_PARAMS;
      break;
    case OPT_LONGPAPER:
      // Must happen before UpdateActive puts the shorter range back, or the stored edge could lie
      // beyond the limit that front ends see.
      if (!v) h.word[OPT_BR_Y] = std::min(h.word[OPT_BR_Y], h.range_y.max);
      if (info && changed) *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
      break;
    case OPT_LANDSCAPE:
      // h.word already holds the new orientation here, so applying the same paper name again swaps
      // width and height. With "user_def" the area stays untouched.
      if (changed) ApplyPaperSize(h, h.str[OPT_PAPER_SIZE]);
      if (info && changed) *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
      break;
    default: break;
  }
  UpdateActive(h);
  return SANE_STATUS_GOOD;
}

// ---- page production -------------------------------------------------------

RenderRequest Request(const Handle& h) {
  RenderRequest r;
  r.dpi = h.word[OPT_RESOLUTION];
  // Edges set the wrong way round give 0 instead of a negative size; StartPage answers such a
  // window with INVAL.
  r.window_w_mm = std::max(0.0, SANE_UNFIX(h.word[OPT_BR_X] - h.word[OPT_TL_X]));
  r.window_h_mm = std::max(0.0, SANE_UNFIX(h.word[OPT_BR_Y] - h.word[OPT_TL_Y]));
  r.deskew = h.word[OPT_AUTO_DESKEW];
  r.crop = h.word[OPT_AUTO_CROP];
  return r;
}

// A frame type given by the sheet wins over everything; next comes the JPEG option, and the scan
// mode decides last. StartPage and EstimateParams both use this, so the announced format fits the
// delivered one.
Frame EffectiveFrame(const Handle& h, const Sheet& s) {
  if (s.frame != Frame::Auto) return s.frame;
  if (h.word[OPT_JPEG]) return Frame::Jpeg;
  const std::string& m = h.str[OPT_MODE];
  if (m == SANE_VALUE_SCAN_MODE_GRAY) return Frame::Gray;
  if (m == SANE_VALUE_SCAN_MODE_LINEART) return Frame::Lineart;
  return Frame::Rgb;
}

void Tone(const Handle& h, Raster& r) {
  int b = h.word[OPT_BRIGHTNESS], c = h.word[OPT_CONTRAST];
  if (b == 0 && c == 0) return;
  // Contrast stretches around 128 and brightness shifts by up to 127. With contrast 50 and
  // brightness 10, 200 becomes 72 * 1.5 + 128 + 12.7 = 248.7, stored as 249. The table avoids
  // repeating this for each sample.
  uint8_t lut[256];
  for (int v = 0; v < 256; ++v) {
    double x = (v - 128) * (1.0 + c / 100.0) + 128 + b * 1.27;
    lut[v] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(x)), 0, 255));
  }
  for (auto& p : r.data) p = lut[p];
}

// Gray value of an RGB pixel; a drop-out colour takes that channel alone (0..2), -1 none.
inline uint8_t Luma(const uint8_t* p, int dropout) {
  if (dropout >= 0) return p[dropout];
  // The weights add up to 1000 and the 500 rounds, so white stays 255 and pure red becomes 76.
  return static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

// Luma of n RGB pixels, as loops the compiler can vectorise.
void GrayRow(const uint8_t* src, size_t n, int dropout, uint8_t* dst) {
  // Has to give the same values as Luma, which the 16-bit and lineart frames use pixel by pixel; a
  // change of the weights belongs in both.
  if (dropout >= 0) {
    for (size_t k = 0; k < n; ++k) dst[k] = src[k * 3 + dropout];
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    uint32_t v = 299u * src[k * 3] + 587u * src[k * 3 + 1] + 114u * src[k * 3 + 2] + 500u;
    dst[k] = static_cast<uint8_t>(v / 1000u);
  }
}

// Largest buffer a handle keeps between pages; rarer huge pages give theirs back.
constexpr size_t kKeepBytes = 128u << 20;

// Frame buffers go back to the handle's pool instead of to the allocator.
void RecycleFrames(Handle& h) {
  for (FrameData& fd : h.frames) {
    size_t c = fd.bytes.capacity();
    // At most four buffers are kept, none above kKeepBytes. The others are released when frames is
    // cleared, as are empty ones that would be of no use to SpareBuffer.
    if (c > 0 && c <= kKeepBytes && h.spare.size() < 4) h.spare.push_back(std::move(fd.bytes));
  }
  h.frames.clear();
}

void TrimScratch(Raster& r) {
  // Clearing the vector would keep its memory, so a new empty one is assigned to give it back.
  if (r.data.capacity() > kKeepBytes) r.data = std::vector<uint8_t>();
}

// Returns an empty vector that still owns memory if the pool has one. Callers must set its size
// before writing into it.
std::vector<uint8_t> SpareBuffer(Handle& h) {
  if (h.spare.empty()) return {};
  std::vector<uint8_t> b = std::move(h.spare.back());
  h.spare.pop_back();
  b.clear();
  return b;
}

// Turns the RGB raster into one frame, or three for a three-pass page, each with the parameters
// that sane_get_parameters reports while it is read. The raster's content may be gone afterwards,
// since the plain RGB case takes its buffer. The only failure is that of the JPEG encoder.
bool Encode(Handle& h, Frame f, bool unknown_height, Raster& r, std::vector<FrameData>& out, std::string& err) {
  RecycleFrames(h);
  int w = r.width, ht = r.height;
  size_t n = static_cast<size_t>(w) * ht;
  auto params = [&](SANE_Frame fmt, int depth, int bpl, bool last) {
    FrameData fd;
    fd.bytes = SpareBuffer(h);
    fd.p.format = fmt;
    fd.p.last_frame = last;
    fd.p.pixels_per_line = w;
    // SANE uses -1 for a height not known in advance. The frame still holds all its lines, so the
    // front end has to count them up to EOF.
    fd.p.lines = unknown_height ? -1 : ht;
    fd.p.depth = depth;
    fd.p.bytes_per_line = bpl;
    return fd;
  };
  const std::string& dc = h.str[OPT_DROPOUT];
  // A drop-out colour has no effect in colour mode, even if one is still stored from an earlier
  // gray setting.
  int drop = h.str[OPT_MODE] == SANE_VALUE_SCAN_MODE_COLOR ? -1
             : dc == "Red"                                ? 0
             : dc == "Green"                              ? 1
             : dc == "Blue"                               ? 2
                                                          : -1;
  switch (f) {
    case Frame::Auto:
    case Frame::Rgb: {
      FrameData fd = params(SANE_FRAME_RGB, 8, w * 3, true);
      fd.bytes.swap(r.data);  // the raster is not needed after encoding; it keeps the spare
      out.push_back(std::move(fd));
      break;
    }
    case Frame::Rgb16: {
      FrameData fd = params(SANE_FRAME_RGB, 16, w * 6, true);
      fd.bytes.resize(n * 6);
      for (size_t k = 0; k < n * 3; ++k) {
        // Multiplying by 257 repeats the byte in both halves, so 0 stays 0 and 255 becomes 65535,
        // the full 16-bit range.
        uint16_t v = static_cast<uint16_t>(r.data[k] * 257);
        std::memcpy(&fd.bytes[k * 2], &v, 2);  // native byte order, as SANE defines
      }
      out.push_back(std::move(fd));
      break;
    }
    case Frame::Gray:
    case Frame::Gray16: {
      bool deep = f == Frame::Gray16;
      FrameData fd = params(SANE_FRAME_GRAY, deep ? 16 : 8, w * (deep ? 2 : 1), true);
      fd.bytes.resize(n * (deep ? 2 : 1));
      if (!deep) {
        GrayRow(r.data.data(), n, drop, fd.bytes.data());
      } else {
        for (size_t k = 0; k < n; ++k) {
          uint16_t v = static_cast<uint16_t>(Luma(&r.data[k * 3], drop) * 257);
          std::memcpy(&fd.bytes[k * 2], &v, 2);
        }
      }
      out.push_back(std::move(fd));
      break;
    }
    case Frame::Lineart: {
      // Each line starts on a whole byte: 10 pixels take 2 bytes, with the last 6 bits left at 0.
      int bpl = (w + 7) / 8;
      FrameData fd = params(SANE_FRAME_GRAY, 1, bpl, true);
      fd.bytes.assign(static_cast<size_t>(bpl) * ht, 0);
      int thr = h.word[OPT_THRESHOLD];
      // A pixel darker than the threshold sets its bit, since 1 is black in SANE's one-bit frames.
      // The leftmost pixel is the highest bit: x = 10 lands in byte 1 as 0x20.
      for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x)
          if (Luma(r.row(y) + x * 3, drop) < thr) fd.bytes[static_cast<size_t>(y) * bpl + x / 8] |= 0x80 >> (x % 8);
      out.push_back(std::move(fd));
      break;
    }
    case Frame::ThreePass: {
      const SANE_Frame fmts[] = {SANE_FRAME_RED, SANE_FRAME_GREEN, SANE_FRAME_BLUE};
      for (int c = 0; c < 3; ++c) {
        // Only the blue frame is marked as the last one. The front end takes that as the sign to
        // call sane_start again after red and green.
        FrameData fd = params(fmts[c], 8, w, c == 2);
        fd.bytes.resize(n);
        for (size_t k = 0; k < n; ++k) fd.bytes[k] = r.data[k * 3 + c];
        out.push_back(std::move(fd));
      }
      break;
    }
    case Frame::Jpeg: {
      bool gray = h.str[OPT_MODE] != SANE_VALUE_SCAN_MODE_COLOR;
      Raster src;
      const Raster* use = &r;
      if (gray) {
        src.width = w;
        src.height = ht;
        src.channels = 1;
        src.data.resize(n);
        GrayRow(r.data.data(), n, drop, src.data.data());
        use = &src;
      }
      // These parameters describe the decoded picture. The number of bytes read is that of the
      // JPEG file, so it does not equal lines times bytes per line.
      FrameData fd = params(static_cast<SANE_Frame>(sanesim::kFrameJpeg), 8, w * (gray ? 1 : 3), true);
      if (!EncodeJpeg(*use, 85, h.word[OPT_RESOLUTION], fd.bytes, err)) return false;
      out.push_back(std::move(fd));
      break;
    }
  }
  return true;
}

const Sheet& FlatbedSheet(const Handle& h) {
  // A static object, because the function returns a reference that must outlive the call when
  // there is neither a flatbed page nor a sheet.
  static const Sheet kEmpty;
  if (h.dev.flatbed) return *h.dev.flatbed;
  if (!h.dev.sheets.empty()) return h.dev.sheets.front();
  return kEmpty;
}

void Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Records what the status options report later and passes the status on to the caller. Running out
// of paper is not a fault and leaves no trace; an I/O error also marks the device as lost, which
// lasts until it is closed.
SANE_Status FireFault(Handle& h, int status) {
  if (status == SANE_STATUS_IO_ERROR) h.lost = true;
  if (status != SANE_STATUS_NO_DOCS) h.fault_state = status;
  return static_cast<SANE_Status>(status);
}

void Cancel(Handle& h);

// Faults marked "once" fire for the first handle of the process only.
bool FirstFiring(const Device& d, size_t k) {
  static std::mutex mu;
  static std::set<std::tuple<int, int, size_t>> fired;
  std::lock_guard<std::mutex> lk(mu);
  // insert reports true only the first time this bus, address and fault number is seen. The set
  // belongs to the process, so reopening the device or refilling its tray does not bring the fault
  // back.
  return fired.insert({d.bus, d.address, k}).second;
}

// Renders the next page completely before returning, so that ReadPage only has to copy. The feeder
// position moves on at the very end; a start that fails earlier leaves the sheet where it is, to
// be tried again by the next call.
SANE_Status StartPage(Handle& h) {
  if (h.cancel_req.exchange(false)) {
    Cancel(h);
    return SANE_STATUS_CANCELLED;
  }
  if (h.lost) return SANE_STATUS_IO_ERROR;
  // Next frame of a three-pass page.
  if (!h.frames.empty() && h.frame + 1 < h.frames.size() && !h.frame_open && h.scanning) {
    ++h.frame;
    h.pos = 0;
    h.frame_open = true;
    return SANE_STATUS_GOOD;
  }
  h.scanning = false;
  h.cancelled = false;
  RecycleFrames(h);
  h.fault_state = 0;
  const std::string& src = h.str[OPT_SOURCE];
  const Sheet* sheet;
  const Side* side;
  int sheet_no = 0, side_no = 0;
  if (!IsFeeder(src)) {
    // The glass gives one page per batch, so a front end that scans until NO_DOCS stops after it.
    // Cancel makes the page available again.
    if (h.flatbed_done) return SANE_STATUS_NO_DOCS;
    sheet = &FlatbedSheet(h);
    side = &sheet->front;
  } else {
    int limit = h.word[OPT_SCAN_COUNT];
    // The limit counts sides: a scan count of 3 in duplex ends after the front of the second
    // sheet. Stopping here does not set empty_seen, so the tray is not refilled.
    if (!PaperOnTray(h) || (limit > 0 && h.pages_in_batch >= limit)) return SANE_STATUS_NO_DOCS;
    if (!SheetsLeft(h)) {
      h.empty_seen = true;
      return SANE_STATUS_NO_DOCS;
    }
    // Scenario faults count sheets from 1. On the flatbed sheet_no stays 0, so only faults for
    // sheet 0 apply there.
    sheet_no = static_cast<int>(h.sheet) + 1;
    side_no = IsDuplex(src) ? h.side_next : IsBackOnly(src) ? 1 : 0;
    sheet = &h.dev.sheets[h.sheet];
    side = side_no ? &sheet->back : &sheet->front;
  }
  h.read_fault = h.end_fault = 0;
  h.fault_pos = SIZE_MAX;
  int read_fault = 0;
  for (size_t k = 0; k < h.dev.faults.size(); ++k) {
    const Fault& f = h.dev.faults[k];
    // A negative side in the scenario matches both sides. A fault that has fired is skipped until
    // Cancel refills the tray.
    if (h.fired[k] || f.sheet != sheet_no || (f.side >= 0 && f.side != side_no)) continue;
    if (f.once && !FirstFiring(h.dev, k)) {
      // Marked as used for this handle as well, so that the shared set is not asked again for each
      // page.
      h.fired[k] = true;
      continue;
    }
    // Because the fault is marked before it is returned, the next start gets past it and scans the
    // same sheet.
    if (f.at == FaultAt::Start) {
      h.fired[k] = true;
      return FireFault(h, f.status);  // the sheet stays on the tray
    }
    h.fired[k] = true;
    (f.at == FaultAt::Read ? read_fault : h.end_fault) = f.status;
  }
  Raster& img = h.canvas;
  // The plain RGB path swaps the canvas buffer into a frame and may leave nothing behind; a
  // recycled buffer then saves a page-sized allocation.
  if (img.data.capacity() == 0) img.data = SpareBuffer(h);
  std::string err;
  RenderRequest req = Request(h);
  if (req.window_w_mm <= 0 || req.window_h_mm <= 0) return SANE_STATUS_INVAL;
  if (!RenderSide(*sheet, *side, req, img, h.paper, err)) {
    Log(err);
    return SANE_STATUS_NO_MEM;
  }
  Tone(h, img);
  bool encoded = Encode(h, EffectiveFrame(h, *sheet), sheet->unknown_height, img, h.frames, err);
  TrimScratch(h.canvas);
  TrimScratch(h.paper);
  if (!encoded) {
    Log(err);
    return SANE_STATUS_IO_ERROR;
  }
  if (read_fault) {
    h.read_fault = read_fault;
    // The fault strikes halfway through the first frame, so the front end has part of the page by
    // then. It cannot be placed before the frame has been encoded, because JPEG sizes are known
    // only afterwards.
    h.fault_pos = h.frames[0].bytes.size() / 2;
  }
  h.last_skew = req.deskew ? 0 : sheet->skew_deg;
  if (IsFeeder(src)) {
    if (h.dev.terminal_path) h.held = true;
    // After the front, the same sheet stays current for its back. After the back, or on a simplex
    // source, the next sheet is due.
    if (IsDuplex(src) && h.side_next == 0) {
      h.side_next = 1;
    } else {
      h.side_next = 0;
      ++h.sheet;
    }
  } else {
    h.flatbed_done = true;
  }
  ++h.pages_in_batch;
  h.frame = 0;
  h.pos = 0;
  h.frame_open = true;
  h.chunk = sheet->chunk;
  h.read_delay = sheet->read_delay_ms;
  h.scanning = true;
  return SANE_STATUS_GOOD;
}

// Copies the next piece of the open frame. Less than max may be delivered, because of the
// scenario's chunk size or a coming fault, so front ends have to read until EOF. Between the
// frames of a three-pass page it answers EOF, and with no page in progress INVAL.
SANE_Status ReadPage(Handle& h, SANE_Byte* data, SANE_Int max, SANE_Int* len) {
  if (h.cancel_req.exchange(false)) Cancel(h);
  if (h.cancelled) return SANE_STATUS_CANCELLED;
  if (!h.scanning || !h.frame_open) return h.scanning ? SANE_STATUS_EOF : SANE_STATUS_INVAL;
  FrameData& fd = h.frames[h.frame];
  // Reached only when the bytes before the fault are delivered. The fault is cleared and the scan
  // ended first, so the error is returned once for this page.
  if (h.read_fault && h.frame == 0 && h.pos >= h.fault_pos) {
    int st = h.read_fault;
    h.read_fault = 0;
    h.scanning = false;
    return FireFault(h, st);
  }
  size_t left = fd.bytes.size() - h.pos;
  if (left == 0) {
    h.frame_open = false;
    // After the last frame the page is finished; for earlier frames scanning stays set, which
    // StartPage needs to go on with the next one.
    if (h.frame + 1 >= h.frames.size()) {
      h.scanning = false;
      // The front end has the whole page here but gets the fault in place of EOF, as with a jam
      // noticed at the sheet's end.
      if (h.end_fault) {
        int st = h.end_fault;
        h.end_fault = 0;
        return FireFault(h, st);
      }
    }
    return SANE_STATUS_EOF;
  }
  size_t n = std::min<size_t>(left, static_cast<size_t>(max));
  if (h.chunk > 0) n = std::min<size_t>(n, static_cast<size_t>(h.chunk));
  // Cuts the piece exactly at the fault. With a frame of 1000 bytes and reads of 300, the front
  // end gets 300, then 200, then the error.
  if (h.read_fault && h.frame == 0) n = std::min(n, h.fault_pos - h.pos);
  std::memcpy(data, fd.bytes.data() + h.pos, n);
  h.pos += n;
  *len = static_cast<SANE_Int>(n);
  return SANE_STATUS_GOOD;
}

// Ends the batch, whether a page is in progress or not, since SANE front ends also call it after
// the last page. The caller holds the handle's mutex. Options keep their values, and a lost device
// stays lost.
void Cancel(Handle& h) {
  // Only an interrupted page makes the following reads return CANCELLED; the flag lasts until the
  // next start.
  if (h.scanning) h.cancelled = true;
  // The sheet in the path leaves the feeder; in duplex its back goes with it.
  if (h.side_next == 1) {
    h.side_next = 0;
    ++h.sheet;
  }
  h.scanning = false;
  h.frame_open = false;
  RecycleFrames(h);
  h.pages_in_batch = 0;
  h.flatbed_done = false;
  h.fault_state = 0;
  // A refilled tray starts again at the first sheet, and the faults may fire again, except those
  // marked "once", which FirstFiring still holds back.
  if (h.empty_seen && h.dev.refill) {
    h.sheet = 0;
    h.side_next = 0;
    std::fill(h.fired.begin(), h.fired.end(), false);
  }
  h.empty_seen = false;
}

// Predicts the parameters of the next page without rendering it, for front ends that ask before
// sane_start. It picks the sheet and side as StartPage does and must be kept in step with it and
// with the formats in Encode.
SANE_Parameters EstimateParams(const Handle& h) {
  SANE_Parameters p{};
  RenderRequest req = Request(h);
  const std::string& src = h.str[OPT_SOURCE];
  const Sheet* sheet = nullptr;
  const Side* side = nullptr;
  if (!IsFeeder(src)) {
    sheet = &FlatbedSheet(h);
    side = &sheet->front;
  } else if (SheetsLeft(h)) {
    sheet = &h.dev.sheets[h.sheet];
    int s = IsDuplex(src) ? h.side_next : IsBackOnly(src) ? 1 : 0;
    side = s ? &sheet->back : &sheet->front;
  }
  // Size of the scan window in pixels, used if the page itself gives no other: 210 mm at 300 dpi
  // is 2480.3, cut to 2480. At least one pixel is reported, even for an empty window.
  int w = std::max(1, static_cast<int>(req.window_w_mm * req.dpi / 25.4));
  int ht = std::max(1, static_cast<int>(req.window_h_mm * req.dpi / 25.4));
  Frame f = EffectiveFrame(h, sheet ? *sheet : Sheet{});
  if (sheet && (side->kind != Side::Image || side->image)) RenderedSize(*sheet, *side, req, w, ht);
  p.last_frame = SANE_TRUE;
  p.pixels_per_line = w;
  p.lines = (sheet && sheet->unknown_height) ? -1 : ht;
  switch (f) {
    case Frame::Gray: p.format = SANE_FRAME_GRAY; p.depth = 8; p.bytes_per_line = w; break;
    case Frame::Gray16: p.format = SANE_FRAME_GRAY; p.depth = 16; p.bytes_per_line = 2 * w; break;
    case Frame::Lineart: p.format = SANE_FRAME_GRAY; p.depth = 1; p.bytes_per_line = (w + 7) / 8; break;
    case Frame::Rgb16: p.format = SANE_FRAME_RGB; p.depth = 16; p.bytes_per_line = 6 * w; break;
    // Describes the first of the three frames, so it is red and not the last.
    case Frame::ThreePass: p.format = SANE_FRAME_RED; p.depth = 8; p.bytes_per_line = w; p.last_frame = SANE_FALSE; break;
    case Frame::Jpeg:
      p.format = static_cast<SANE_Frame>(sanesim::kFrameJpeg);
      p.depth = 8;
      p.bytes_per_line = w * (h.str[OPT_MODE] == SANE_VALUE_SCAN_MODE_COLOR ? 3 : 1);
      break;
    default: p.format = SANE_FRAME_RGB; p.depth = 8; p.bytes_per_line = 3 * w; break;
  }
  return p;
}

void TraceEvent(const Handle& h, const char* event) {
  Trace(h.dev.trace_log, std::string(kBackend) + ":" + DevName(h.dev), event);
}

// A device that left the bus answers nothing more.
void CheckPlug(Handle& h) {
  // This goes one way only: a device that comes back on the bus stays lost for this handle and has
  // to be opened again.
  if (!h.lost && Unplugged(h.dev)) h.lost = true;
}

// Returns null for a pointer that is not an open handle of this process, so the entry points can
// answer INVAL. g_mu is released on return, and callers take the handle's own mutex afterwards.
Handle* Checked(SANE_Handle hh) {
  auto* h = static_cast<Handle*>(hh);
  std::lock_guard<std::mutex> lk(g_mu);
  return (h && Handled(h)) ? h : nullptr;
}

// Wait of the next sane_start (a delay, or a file to wait for with the delay as
// its bound), waited without holding the handle.
void NextStartWait(const Handle& h, int& delay_ms, std::string& after) {
  // Looks at the sheet that is next at this moment. With an empty feeder there is nothing to wait
  // for, so NO_DOCS comes back without delay.
  const std::string& src = h.str[OPT_SOURCE];
  const Sheet* sheet = !IsFeeder(src) ? &FlatbedSheet(h) : SheetsLeft(h) ? &h.dev.sheets[h.sheet] : nullptr;
  delay_ms = sheet ? sheet->start_delay_ms : 0;
  after = sheet ? sheet->start_after : std::string();
}

void WaitForFile(const std::string& path, int bound_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  // Looks every 10 ms and gives up silently at the bound. The scan then goes on as if the file had
  // appeared.
  while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

SANE_Auth_Callback g_authorize = nullptr;

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  char hex[2 * EVP_MAX_MD_SIZE + 1] = {0};
  for (unsigned i = 0; i < len; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Asks the front end's callback and checks the answer (MD5 of salt and password).
bool Authorised(const Device& d) {
  // Without a callback from sane_init nobody can be asked, so a protected device refuses to open.
  if (!g_authorize) return false;
  std::string resource = std::string(kBackend) + ":" + DevName(d);
  // The "$MD5$" suffix is SANE's way of asking for a digest: the front end then answers with the
  // same mark and the MD5 of salt and password instead of the plain password.
  if (!d.auth_salt.empty()) resource += "$MD5$" + d.auth_salt;
  SANE_Char user[SANE_MAX_USERNAME_LEN] = {0}, pass[SANE_MAX_PASSWORD_LEN] = {0};
  g_authorize(resource.c_str(), user, pass);
  // Ends both texts inside their buffers even if the callback filled them completely, before they
  // are compared as strings.
  user[SANE_MAX_USERNAME_LEN - 1] = pass[SANE_MAX_PASSWORD_LEN - 1] = 0;
  if (d.auth_user != user) return false;
  if (d.auth_salt.empty()) return d.auth_password == pass;
  // An answer given in the scenario replaces the computed digest. Both are compared as text, so
  // the front end has to use lower-case hex like Md5Hex.
  const std::string answer = d.auth_answer.empty() ? Md5Hex(d.auth_salt + d.auth_password) : d.auth_answer;
  return std::string(pass) == "$MD5$" + answer;
}

}  // namespace

EXPORT SANE_Status ENTRY(_init)(SANE_Int* version_code, SANE_Auth_Callback authorize) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_authorize = authorize;
  if (version_code) *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, kBuild);
  g_inited = true;
  return SANE_STATUS_GOOD;
}

EXPORT void ENTRY(_exit)(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  {
    // The scenario is loaded once more just to find its trace file, because no device needs to be
    // open at this point.
    Scenario sc;
    std::string err;
    if (std::getenv("QVX_SIM_SCENARIO") && LoadScenarioFromEnv(false, sc, err)) Trace(sc.trace_log, kBackend, "exit");
  }
  // Releases the handles the front end left open; their pointers must not be used after sane_exit.
  for (Handle* h : g_handles) {
    h->magic.store(0);
    delete h;
  }
  g_handles.clear();
  FreeDevList();
  g_inited = false;
}

// Reads the scenario anew on each call, so devices that were added or unplugged since show up. The
// list and its strings belong to the backend and are valid only until the next call or sane_exit.
EXPORT SANE_Status ENTRY(_get_devices)(const SANE_Device*** list, SANE_Bool) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!list) return SANE_STATUS_INVAL;
  FreeDevList();
  Scenario sc;
  std::string err;
  if (std::getenv("QVX_SIM_SCENARIO") && !LoadScenarioFromEnv(false, sc, err)) Log(err);
  for (const Device& d : sc.devices) {
    if (d.backend != kBackend || Unplugged(d)) continue;
    auto* sd = new SANE_Device;
    sd->name = Dup(DevName(d));
    sd->vendor = Dup(VendorLabel(d.vendor));
    sd->model = Dup(d.model);
    bool flat = std::find(d.sources.begin(), d.sources.end(), "Flatbed") != d.sources.end();
    // Only a device whose single source is the flatbed is called a flatbed scanner; one with a
    // feeder as well counts as sheetfed.
    sd->type = Dup(flat && d.sources.size() == 1 ? "flatbed scanner" : "sheetfed scanner");
    g_devlist.push_back(sd);
  }
  // SANE device lists end with a null pointer, so even a list without devices has one entry.
  g_devlist.push_back(nullptr);
  *list = const_cast<const SANE_Device**>(g_devlist.data());
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status ENTRY(_open)(SANE_String_Const name, SANE_Handle* handle) {
  if (!handle) return SANE_STATUS_INVAL;
  *handle = nullptr;
  Scenario sc;
  std::string err;
  if (!LoadScenarioFromEnv(true, sc, err)) {
    Log(err);
    return SANE_STATUS_INVAL;
  }
  std::string want = name ? name : "";
  std::string prefix = std::string(kBackend) + ":";
  // The name is accepted with or without the backend prefix. An empty name opens the first device
  // that belongs to this backend.
  if (want.rfind(prefix, 0) == 0) want = want.substr(prefix.size());
  const Device* found = nullptr;
  for (const Device& d : sc.devices)
    if (d.backend == kBackend && (want.empty() || want == DevName(d))) {
      found = &d;
      break;
    }
  if (!found) {
    Log("no simulated device '" + want + "' in " + sc.path);
    return SANE_STATUS_INVAL;
  }
  if (Unplugged(*found)) return SANE_STATUS_INVAL;
  // Asked before g_mu is taken, since the callback may wait for the user, and before the attempt
  // is counted, so a refused login does not use up one of the planned failures.
  if (found->auth && !Authorised(*found)) return SANE_STATUS_ACCESS_DENIED;
  std::lock_guard<std::mutex> lk(g_mu);
  int& count = g_open_count[{found->bus, found->address}];
  ++count;
  // With open_fail at 2 the first two attempts fail and the third succeeds; a negative number
  // makes each attempt fail. The count runs per bus and address for the life of the process.
  if (found->open_fail < 0 || count <= found->open_fail) return static_cast<SANE_Status>(found->open_fail_status);
  auto* h = new Handle;
  // The handle keeps its own copy, because the scenario is local to this call and the option table
  // points into the device's strings.
  h->dev = *found;
  h->fired.assign(h->dev.faults.size(), false);
  BuildOptions(*h);
  // The times in the scenario count from here, after the table was built, so setting up the handle
  // does not use any of them.
  h->opened = Clock::now();
  g_handles.push_back(h);
  *handle = h;
  TraceEvent(*h, "open");
  return SANE_STATUS_GOOD;
}

EXPORT void ENTRY(_close)(SANE_Handle hh) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto* h = static_cast<Handle*>(hh);
  auto it = std::find(g_handles.begin(), g_handles.end(), h);
  if (!h || it == g_handles.end()) return;
  g_handles.erase(it);
  TraceEvent(*h, "close");
  h->magic.store(0);
  delete h;
}

EXPORT const SANE_Option_Descriptor* ENTRY(_get_option_descriptor)(SANE_Handle hh, SANE_Int option) {
  Handle* h = Checked(hh);
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lk(h->mu);
  if (option < 0 || option >= static_cast<SANE_Int>(h->exposed.size())) return nullptr;
  // Points into the handle, so it is valid until the device is closed, and its flags and ranges
  // change in place when UpdateActive runs.
  return &h->desc[h->exposed[option]];
}

EXPORT SANE_Status ENTRY(_control_option)(SANE_Handle hh, SANE_Int option, SANE_Action action, void* val,
                                         SANE_Int* info) {
  if (info) *info = 0;
  Handle* h = Checked(hh);
  if (!h) return SANE_STATUS_INVAL;
  std::lock_guard<std::mutex> lk(h->mu);
  CheckPlug(*h);
  if (option < 0 || option >= static_cast<SANE_Int>(h->exposed.size())) return SANE_STATUS_INVAL;
  // From here on option is a table index and no longer the front end's number; the comparisons
  // with OPT_ values below rely on that.
  option = h->exposed[option];
  const SANE_Option_Descriptor& d = h->desc[option];
  if (d.type == SANE_TYPE_GROUP) return SANE_STATUS_INVAL;
  switch (action) {
    case SANE_ACTION_GET_VALUE:
      if (d.type == SANE_TYPE_BUTTON || !val) return SANE_STATUS_INVAL;
      if (d.cap & SANE_CAP_INACTIVE) return SANE_STATUS_INVAL;
      if (d.type == SANE_TYPE_STRING) {
        // The front end's buffer has to be d.size bytes long. strncpy may leave out the
        // terminator, so the last byte is set separately.
        std::strncpy(static_cast<char*>(val), h->str[option].c_str(), d.size - 1);
        static_cast<char*>(val)[d.size - 1] = 0;
      } else if (option == OPT_GAMMA_TABLE) {
        std::memcpy(val, h->gamma.data(), h->gamma.size() * sizeof(SANE_Word));
      } else {
        // Status values are worked out at the moment of reading, also while a page is being
        // scanned or the device is lost; others come from the table.
        SANE_Word v = IsStatus(option) ? StatusValue(*h, option) : h->word[option];
        std::memcpy(val, &v, sizeof v);
      }
      return SANE_STATUS_GOOD;
    case SANE_ACTION_SET_VALUE:
      return SetOption(*h, option, val, info);
    case SANE_ACTION_SET_AUTO:
      // No option in the table carries the automatic flag, so the answer is INVAL for each of
      // them.
      return (d.cap & SANE_CAP_AUTOMATIC) ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_INVAL;
  }
  return SANE_STATUS_INVAL;
}

EXPORT SANE_Status ENTRY(_get_parameters)(SANE_Handle hh, SANE_Parameters* params) {
  Handle* h = Checked(hh);
  if (!h || !params) return SANE_STATUS_INVAL;
  std::lock_guard<std::mutex> lk(h->mu);
  // During a page the answer comes from the frame being read and is exact. Before and after it is
  // an estimate for the next page.
  if (h->scanning && !h->frames.empty())
    *params = h->frames[h->frame].p;
  else
    *params = EstimateParams(*h);
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status ENTRY(_start)(SANE_Handle hh) {
  Handle* h = Checked(hh);
  if (!h) return SANE_STATUS_INVAL;
  int delay;
  std::string after;
  {
    // The wait is looked up under the lock and then spent without it, so that status reads and
    // sane_cancel are not held up. A cancel in that time is noticed by StartPage or has already
    // been carried out.
    std::lock_guard<std::mutex> lk(h->mu);
    NextStartWait(*h, delay, after);
  }
  if (after.empty())
    Sleep(delay);
  else
    WaitForFile(after, delay);
  std::lock_guard<std::mutex> lk(h->mu);
  // The device is checked after the wait, so one unplugged meanwhile fails this start.
  CheckPlug(*h);
  const SANE_Status st = StartPage(*h);
  if (st == SANE_STATUS_GOOD) TraceEvent(*h, "start");
  return st;
}

EXPORT SANE_Status ENTRY(_read)(SANE_Handle hh, SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
  if (length) *length = 0;
  Handle* h = Checked(hh);
  if (!h || !data || !length || max_length <= 0) return SANE_STATUS_INVAL;
  if (!h->dev.read_log.empty()) {
    // Logs the size the front end asked for, one line per valid call, including those that end in
    // EOF or an error.
    if (FILE* f = fopen(h->dev.read_log.c_str(), "a")) {
      fprintf(f, "%d\n", (int)max_length);
      fclose(f);
    }
  }
  int delay;
  {
    std::lock_guard<std::mutex> lk(h->mu);
    // Only a page in progress is slowed down; a read outside a page gets its error at once.
    delay = h->scanning ? h->read_delay : 0;
  }
  Sleep(delay);
  bool cancelled;
  {
    std::lock_guard<std::mutex> lk(h->mu);
    // A cancel can arrive during the sleep above, either finished or only requested because the
    // mutex was taken. Both count here.
    cancelled = h->cancelled || h->cancel_req.load();
  }
  if (cancelled) Sleep(h->dev.cancel_delay_ms);  // a scanner slow to stop
  std::lock_guard<std::mutex> lk(h->mu);
  CheckPlug(*h);
  // Comes before ReadPage, so a lost device reports an I/O error even if the page was cancelled
  // too.
  if (h->lost) return SANE_STATUS_IO_ERROR;
  // Compared with the state after the read to trace the end of a page once: not between the frames
  // of a three-pass page, and not when a fault took the place of EOF.
  const bool was_scanning = h->scanning;
  const SANE_Status st = ReadPage(*h, data, max_length, length);
  if (was_scanning && !h->scanning && st == SANE_STATUS_EOF) TraceEvent(*h, "end");
  return st;
}

EXPORT void ENTRY(_cancel)(SANE_Handle hh) {
  // No blocking lock here: front ends call this from signal handlers.
  auto* h = static_cast<Handle*>(hh);
  if (!h || h->magic.load() != kMagic) return;
  h->cancel_req.store(true);
  TraceEvent(*h, "cancel");
  // If the mutex is free, the cancel is carried out at once. If not, the flag stays set and the
  // call that holds the mutex, or the next start or read, acts on it. The exchange keeps it from
  // being carried out twice.
  if (h->mu.try_lock()) {
    if (h->cancel_req.exchange(false)) Cancel(*h);
    h->mu.unlock();
  }
}

EXPORT SANE_Status ENTRY(_set_io_mode)(SANE_Handle hh, SANE_Bool non_blocking) {
  if (!Checked(hh)) return SANE_STATUS_INVAL;
  // Reads block until data is there, so only a request for blocking mode succeeds.
  return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

EXPORT SANE_Status ENTRY(_get_select_fd)(SANE_Handle hh, SANE_Int* fd) {
  // There is no descriptor to poll, because pages come from memory; front ends have to call
  // sane_read directly.
  return SANE_STATUS_UNSUPPORTED;
}
