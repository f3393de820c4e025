// Scenario model of the simulated scanner: devices, their feeders, timed
// events and injected faults, and the parser of the scenario text format
// (documented in platform/sanesim/README.md).
#ifndef SANESIM_SCENARIO_H
#define SANESIM_SCENARIO_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sanesim {

// A decoded raster: 1 (gray) or 3 (RGB) channels of 8 bits.
struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> data;
  uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * width * channels; }
  const uint8_t* row(int y) const { return data.data() + static_cast<size_t>(y) * width * channels; }
};

// SANE frame format of JPEG transfer: a complete baseline JPEG file. SANE 1.0
// defines frames 0..4; 5 is the first free value that C++ front ends can still
// load from the SANE_Frame enum without undefined behaviour.
constexpr int kFrameJpeg = 5;

// Frame formats a page can be delivered in; Auto follows the mode and jpeg options.
enum class Frame { Auto, Gray, Rgb, ThreePass, Lineart, Gray16, Rgb16, Jpeg };

struct Symbol {
  std::string kind;  // code128, qr, pdf417, datamatrix, ean13
  std::string text;
  double x_mm = -1, y_mm = -1;  // top-left on the paper; < 0 means automatic
  double module_mm = 0.33;
  std::shared_ptr<Raster> bitmap;  // 1 channel, 0 = bar, one pixel per module
};

// One side of a sheet.
struct Side {
  enum Kind { Generated, Image, Blank } kind = Generated;
  // Generated and blank sides.
  double width_mm = 210, height_mm = 297;
  bool color = false;
  bool text = true;
  uint32_t seed = 1;
  std::vector<Symbol> symbols;
  std::vector<std::string> mrz;  // lines of the machine-readable zone
  // Image sides.
  std::string file;
  int file_dpi = 300;
  std::shared_ptr<Raster> image;
};

struct Sheet {
  Side front, back;
  double skew_deg = 0;
  bool turned = false;   // the front lies upside down (half a turn)
  double margin_mm = 0;  // backing visible around the paper
  uint8_t backing[3] = {40, 40, 40};  // colour of the scanner backing (red, green, blue)
  Frame frame = Frame::Auto;
  bool unknown_height = false;
  int chunk = 0;          // largest sane_read answer in bytes, 0 = buffer size
  int start_delay_ms = 0;  // sane_start waits this long
  std::string start_after;  // sane_start waits for this file, start_delay_ms at most
  int read_delay_ms = 0;   // every sane_read waits this long
  int line = 0;            // scenario line
};

enum class FaultAt { Start, Read, End };
struct Fault {
  int sheet = 0;   // 1-based
  int side = -1;   // -1 either, 0 front, 1 back
  FaultAt at = FaultAt::Start;
  int status = 0;  // SANE status code (maker codes 11..13 included)
  bool once = false;  // once in the process, not once per handle
  int line = 0;
};

// Read-only status values forced from a time on (ms after sane_open).
struct StateEvent {
  int at_ms = 0;
  std::map<std::string, int> values;  // option name -> value
};

struct ButtonEvent {
  int at_ms = 0;
  int button = 0;
  std::string after_file;  // pressed only once this file exists
};

// A camera-type device's pictures, sensor and faults (backend qvxcam).
struct SensorEvent {
  int at_ms = 0;
  int state = 0;  // 0..3: bit 1 and bit 0 of the two card sensors
};
struct Camera {
  std::string white, ir, uv;  // pictures shown under each light (files)
  std::vector<SensorEvent> sensor;
  std::string light_log;      // light and beeper changes, one line each
  int frame_ms = 0;           // frame period; 0: the requested rate
  int ack_fail = 0;           // the first n acknowledged commands are answered without 0xF1
  bool stall = false;         // control transfers never complete
  int frames_stop = -1;       // the stream stops after n frames (-1: never)
  bool short_frames = false;  // frames shorter than width x height x 2
  bool find_fail = false, claim_fail = false, kernel_driver = false;
};

struct Device {
  std::string model;
  std::string backend;
  int bus = 0, address = 0;
  uint16_t vendor = 0, product = 0;
  bool has_serial = false;
  std::string serial;
  std::vector<std::string> sources;  // option texts of "source"
  bool refill = false;        // sane_cancel after an empty feeder puts the batch back
  int paper_at_ms = 0;        // sheets lie on the tray from this time on
  std::string paper_file;     // ... and once this file exists
  int open_fail = 0;          // the first n sane_open calls after loading fail (-1: all)
  int open_fail_status = 3;   // SANE_STATUS_DEVICE_BUSY
  // sane_open asks the authorisation callback for the device name (with
  // "$MD5$<salt>" when auth_salt is set) and wants this user and password.
  bool auth = false;
  std::string auth_user, auth_password, auth_salt;
  std::string auth_answer;  // expected MD5 in hexadecimal, when given instead of the password
  int cancel_delay_ms = 0;  // the sane_read that reports a cancel waits this long first
  int calibrate_status = 0;
  int updating_fw_status = 0;  // what the "updating-fw" button answers
  // The terminal paper path: LED and sensor words follow one sheet from the
  // entry slot through the scan (held in the path) to its ejection.
  bool terminal_path = false;
  std::string eject_log;      // each "manual-eject-paper" write is appended here, one line each
  std::string button_log;     // each button press appends its option name here
  int brightness = 0, contrast = 0;  // backend defaults (the SDK reads them as offsets)
  double max_width_mm = 216, max_height_mm = 356, long_height_mm = 5588;
  std::string firmware = "1.02.0007";
  std::vector<std::string> without;  // option names this backend does not offer
  std::vector<int> resolutions;      // dpi list; empty: the default list
  int resolution_min = 0, resolution_max = 0;  // > 0: a range instead of a list
  Frame frame = Frame::Auto;
  bool unknown_height = false;
  int chunk = 0;
  int start_delay_ms = 0, read_delay_ms = 0;
  std::string read_log;
  bool gamma_table = false;  // offer the 8-word array option "gamma-table"  // file that gets the length asked by each sane_read, one a line
  std::vector<Sheet> sheets;
  std::shared_ptr<Sheet> flatbed;  // page on the glass, else the first sheet
  std::vector<Fault> faults;
  std::vector<StateEvent> states;
  std::vector<ButtonEvent> buttons;
  int unplug_ms = -1;     // leaves the bus this long after the scenario was first read (-1: never)
  std::string unplug_file;  // ... or once this file exists
  std::string trace_log;  // the scenario's trace file (copied from Scenario)
  int line = 0;
  Camera camera;          // camera-type devices (backend qvxcam)
};

struct Scenario {
  std::string path;
  std::vector<Device> devices;
  int list_fail = 0;      // the first n USB listings of a process fail (-1: all)
  std::string trace_log;  // open, start, page end, cancel, close and exit are appended here
};

// Parses a scenario file. Relative image paths are taken from the file's
// folder. Images and barcode symbols are loaded when load_media is set.
// On failure returns false with a message "<file>:<line>: <what>".
bool LoadScenario(const std::string& path, bool load_media, Scenario& out, std::string& err);

// As LoadScenario, for text already in memory; `path` names it in messages and
// is the base of relative image paths.
bool ParseScenario(const std::string& text, const std::string& path, bool load_media, Scenario& out,
                   std::string& err);

// Scenario named by QVX_SIM_SCENARIO; false with a message when unset or bad.
bool LoadScenarioFromEnv(bool load_media, Scenario& out, std::string& err);

// Milliseconds since this process started (the clock of `unplug`: the same
// in the client and in every backend, whenever a backend is loaded again).
long ProcessAgeMs();
// The device has left the bus.
bool Unplugged(const Device& d);
// Appends "<monotonic ns> <device> <event>" to the trace file, one write a line.
void Trace(const std::string& file, const std::string& device, const char* event);

// Name of a SANE status code as scenario files write it ("jammed", ...).
const char* StatusName(int status);

}  // namespace sanesim

#endif
