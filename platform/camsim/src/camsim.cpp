// Simulated camera-type device: the device-access table of the SDK's camera
// code over a scenario device with `backend = qvxcam`. It receives the bytes
// libusb would send (setup packets and data), keeps the registers and lights,
// and streams frames showing the scenario's pictures.
#include <fcntl.h>
#include <libusb.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/cam_access.h"
#include "imageio.h"
#include "scenario.h"

using sanesim::Device;
using sanesim::Raster;

// Holds the state of one opened device, created by Open and deleted by Close. Control requests
// arrive through Control, which dispatches on the device family to registers or five-byte
// commands; both end in Lights. StreamStart renders four pictures up front, and the stream thread
// sends one per period, chosen by the lights lit at that moment or by a pending still request. The
// mutex guards the state shared between callers and the stream thread, and the one condition
// variable carries stop, re-expose and close signals. Internal helpers such as Command, Lights and
// Showing expect the caller to hold the lock.
struct CamAccess {
  Device dev;
  long opened_ms = 0;
  bool register_family = true;
  std::mutex lock;
  std::condition_variable wake;
  bool closing = false;
  // Register family: selectors 1 (command byte), 2 (address), 3 (address and value).
  std::map<int, int> regs;
  int mode = 1, address = 0;
  // Command family: the answer to the last command, the light register.
  uint8_t answer[5] = {};
  int light_reg = 0, cmd_address = 0;
  int acks_failed = 0;
  bool white = false, ir = false, uv = false, beep = false;
  int since_still = -1;  // frames since the still request (register family), -1: none
  bool reexpose = false;  // a still request restarts the frame clock
  // Indexed by interface number; true while a kernel driver still holds that interface.
  bool driver[2] = {false, false};
  // Stream.
  std::thread stream;
  bool streaming = false;
  int format = 0, width = 0, height = 0, fps = 1;
  cam_frame_fn cb = nullptr;
  void* user = nullptr;
  std::vector<uint8_t> pictures[4];  // white, ir, uv, dark (YUYV frames or JPEG files)
  // Frames delivered since StreamStart; it also becomes the frame's sequence number, so the first
  // frame is 1.
  int sent = 0;
};

namespace {

// Monotonic time in nanoseconds as decimal text: 12 s and 5 ns give 12000000005.
std::string Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec);
}

void Log(CamAccess* c, const std::string& what) {
  if (c->dev.camera.light_log.empty()) return;
  // Opened and closed for each line, so no descriptor is kept; a failed open drops the line
  // silently and never disturbs the simulated device.
  int fd = open(c->dev.camera.light_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = Now() + " " + what + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

// Logs every light or beeper that changed.
void Lights(CamAccess* c, bool white, bool ir, bool uv, bool beep) {
  // The reference members make the assignment in the loop write straight into CamAccess. Callers
  // pass the current value for a light they don't want to change.
  struct {
    bool& cur;
    bool next;
    const char* name;
  } all[] = {{c->white, white, "white"}, {c->ir, ir, "ir"}, {c->uv, uv, "uv"}, {c->beep, beep, "beep"}};
  for (auto& l : all) {
    if (l.cur == l.next) continue;
    l.cur = l.next;
    Log(c, std::string(l.name) + (l.next ? " on" : " off"));
  }
}

// Derives the lights from two registers after each register write. For example, 0x06 in 0x183
// turns white and infrared on; 0x40 in 0x180 is ultraviolet and 0x08 the beeper. A register never
// written reads as 0, so its lights are off.
void RegisterLights(CamAccess* c) {
  const int a = c->regs[0x183], b = c->regs[0x180];
  Lights(c, a & 0x02, a & 0x04, b & 0x40, b & 0x08);
}

// Walks the whole script and lets the last entry that is already due win, so entries must be
// listed in ascending time. Before the first one is due the state is 0. Times count from Open, not
// from process start.
int SensorState(CamAccess* c) {
  const long age = sanesim::ProcessAgeMs() - c->opened_ms;
  int s = 0;
  for (const auto& e : c->dev.camera.sensor)
    if (e.at_ms <= age) s = e.state;
  return s;
}

// Command family: one five-byte command on selector 2.
void Command(CamAccess* c, const uint8_t* d) {
  uint8_t* a = c->answer;
  // The answer stays until the next command replaces it, so a GET_CUR can fetch it repeatedly. By
  // default it echoes the command byte followed by zeros.
  memset(a, 0, 5);
  a[0] = d[0];
  // The first `ack_fail` light or beeper commands on this handle answer 0x00 instead of 0xF1. The
  // light still switches, so only the acknowledgement differs.
  auto ack = [&] {
    if (c->acks_failed < c->dev.camera.ack_fail) {
      ++c->acks_failed;
      a[0] = 0x00;
    } else {
      a[0] = 0xF1;
    }
  };
  switch (d[0]) {
    case 0xF1: ack(); Lights(c, d[1], c->ir, c->uv, c->beep); break;
    case 0xF2: ack(); Lights(c, c->white, d[1], c->uv, c->beep); break;
    case 0xF3: ack(); Lights(c, c->white, c->ir, c->uv, d[1]); break;
    case 0xF6: break;
    case 0xF0: {
      const int s = SensorState(c);
      // The argument 0xF1 selects bit 1 of the sensor state, any other value bit 0. State 2
      // therefore answers 1 for 0xF1 and 0 otherwise.
      a[1] = d[1] == 0xF1 ? (s >> 1) & 1 : s & 1;
      break;
    }
    case 0x01: a[1] = uint8_t(c->light_reg); break;
    case 0x03:
      c->light_reg = d[1];
      // Only bit 0x40 reaches a lamp here; the whole byte is kept so that command 0x01 can read it
      // back.
      Lights(c, c->white, c->ir, d[1] & 0x40, c->beep);
      break;
    case 0x00:
      // Low byte first: 0x34, 0x12 gives 0x1234. The address is remembered because command 0x02
      // carries only a value and writes to the address set here.
      c->cmd_address = d[1] | d[2] << 8;
      a[1] = uint8_t(c->regs[c->cmd_address]);
      break;
    case 0x02: c->regs[c->cmd_address] = d[1] | d[2] << 8; break;
    default: break;
  }
}

// Moves the two sensor bits to their places in register 0x184: state 1 gives 4, state 2 gives 1,
// state 3 gives 5.
int RegisterSensorBits(int s) { return (s & 2 ? 1 : 0) | (s & 1 ? 4 : 0); }

// Decodes the eight-byte setup packet and returns the byte count or a negative libusb error, as a
// synchronous transfer would. It holds the lock throughout, so a request is never interleaved with
// frame selection.
int Control(CamAccess* c, const uint8_t s[8], uint8_t* data, unsigned timeout_ms) {
  std::unique_lock<std::mutex> g(c->lock);
  if (c->dev.camera.stall) {
    // Waiting releases the lock, so other calls still run during the stall; setting `closing` ends
    // the wait before the timeout.
    c->wake.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return c->closing; });
    return LIBUSB_ERROR_TIMEOUT;
  }
  const uint8_t type = s[0], req = s[1];
  // The selector is the high byte of wValue; index and length are little-endian 16-bit fields.
  const int sel = s[3], index = s[4] | s[5] << 8, len = s[6] | s[7] << 8;
  if (type == 0xA1 && req == 0x85) {  // GET_LEN
    if (len < 2) return LIBUSB_ERROR_OVERFLOW;
    // The length is a 16-bit little-endian value: always 5 for the command family, 3 or 2 for the
    // register family by selector.
    data[0] = c->register_family ? (sel == 3 ? 3 : 2) : 5;
    data[1] = 0;
    return 2;
  }
  if (index == 1) {  // streaming interface: still controls
    if (type == 0x21 && sel == 5 && len >= 1 && data[0] == 1) {
      c->since_still = 0;
      // The camera exposes anew: its next frame comes a whole period later.
      c->reexpose = true;
      c->wake.notify_all();
      Log(c, "still");
    }
    if (type == 0xA1) memset(data, 0, size_t(len));
    return len;
  }
  if (index != 0x0400) return LIBUSB_ERROR_PIPE;
  if (type == 0x21 && req == 0x01) {  // SET_CUR
    if (!c->register_family) {
      if (sel != 2 || len != 5) return LIBUSB_ERROR_PIPE;
      Command(c, data);
      return len;
    }
    if (sel == 1 && len == 1) {
      c->mode = data[0];
    } else if (sel == 2 && len == 2) {
      c->address = data[0] | data[1] << 8;
    } else if (sel == 3 && len == 3) {
      // Writes take effect only after selector 1 was set to 3; in another mode the transfer
      // succeeds but changes nothing. The bytes 0x83, 0x01, 0x06 store 6 in register 0x183.
      if (c->mode == 3) {
        c->regs[data[0] | data[1] << 8] = data[2];
        RegisterLights(c);
      }
    } else {
      return LIBUSB_ERROR_PIPE;
    }
    return len;
  }
  if (type == 0xA1 && req == 0x81) {  // GET_CUR
    if (!c->register_family) {
      if (sel != 2 || len != 5) return LIBUSB_ERROR_PIPE;
      memcpy(data, c->answer, 5);
      return 5;
    }
    // A register read takes three steps: set mode 2 on selector 1, set the address on selector 2,
    // then get one byte from selector 2.
    if (sel != 2 || len != 1 || c->mode != 2) return LIBUSB_ERROR_PIPE;
    // Register 0x184 is computed from the sensor script at each read, so a value written to it is
    // never seen here.
    int v = c->address == 0x184 ? RegisterSensorBits(SensorState(c)) : c->regs[c->address];
    data[0] = uint8_t(v);
    return 1;
  }
  return LIBUSB_ERROR_PIPE;
}

int ControlNowait(CamAccess* c, const uint8_t s[8], const uint8_t* data, unsigned timeout_ms) {
  if (c->dev.camera.stall) return 0;  // never completes; close cancels it
  // Control may write into its buffer while the caller's data is const, so it works on a copy.
  // Whatever a device-to-host request returns is dropped, and a byte count becomes 0.
  std::vector<uint8_t> buf(size_t(s[6] | s[7] << 8));
  if (data && !(s[0] & 0x80)) std::copy(data, data + buf.size(), buf.begin());
  int rc = Control(c, s, buf.data(), timeout_ms);
  return rc < 0 ? rc : 0;
}

// Bilinear resample of a picture to the frame size, as RGB.
void Scaled(const Raster& in, int w, int h, std::vector<uint8_t>& rgb) {
  rgb.assign(size_t(w) * h * 3, 0);
  for (int y = 0; y < h; ++y) {
    // Aligns pixel centres rather than corners. Going from 8 to 16 columns, x = 1 maps to 0.25, a
    // quarter of the way from source pixel 0 to 1; x = 0 maps to -0.25 and is clamped to the edge.
    double fy = (y + 0.5) * in.height / h - 0.5;
    int y0 = std::clamp(int(fy), 0, in.height - 1), y1 = std::min(y0 + 1, in.height - 1);
    double wy = std::clamp(fy - y0, 0.0, 1.0);
    for (int x = 0; x < w; ++x) {
      double fx = (x + 0.5) * in.width / w - 0.5;
      int x0 = std::clamp(int(fx), 0, in.width - 1), x1 = std::min(x0 + 1, in.width - 1);
      double wx = std::clamp(fx - x0, 0.0, 1.0);
      for (int k = 0; k < 3; ++k) {
        // A picture without exactly three channels uses its first channel for red, green and blue
        // alike.
        auto at = [&](int yy, int xx) { return double(in.row(yy)[xx * in.channels + (in.channels == 3 ? k : 0)]); };
        double v = (at(y0, x0) * (1 - wx) + at(y0, x1) * wx) * (1 - wy) + (at(y1, x0) * (1 - wx) + at(y1, x1) * wx) * wy;
        rgb[(size_t(y) * w + x) * 3 + k] = uint8_t(std::lround(v));
      }
    }
  }
}

// BT.709 studio range, chroma averaged over each pair.
void ToYuyv(const std::vector<uint8_t>& rgb, int w, int h, std::vector<uint8_t>& out) {
  out.assign(size_t(w) * h * 2, 0);
  for (size_t i = 0; i + 1 < size_t(w) * h; i += 2) {
    double y[2], cb = 0, cr = 0;
    for (int j = 0; j < 2; ++j) {
      const uint8_t* p = &rgb[(i + j) * 3];
      double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
      double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      y[j] = 16 + 219 * l;
      // The divisors 1.8556 and 1.5748 scale the colour differences to -0.5..0.5, and the extra 2
      // averages the pair. Two pure red pixels come out as 63, 102, 63, 240.
      cb += (b - l) / 1.8556 / 2;
      cr += (r - l) / 1.5748 / 2;
    }
    uint8_t* o = &out[i * 2];
    o[0] = uint8_t(std::clamp(std::lround(y[0]), 16L, 235L));
    o[1] = uint8_t(std::clamp(std::lround(128 + 224 * cb), 16L, 240L));
    o[2] = uint8_t(std::clamp(std::lround(y[1]), 16L, 235L));
    o[3] = uint8_t(std::clamp(std::lround(128 + 224 * cr), 16L, 240L));
  }
}

// Renders all four pictures before streaming, so the stream thread only copies bytes. It needs
// format, width and height set first.
void Prepare(CamAccess* c) {
  const std::string* files[3] = {&c->dev.camera.white, &c->dev.camera.ir, &c->dev.camera.uv};
  for (int i = 0; i < 4; ++i) {
    Raster r;
    std::string err;
    // Index 3 is tested first because `files` has only three entries. A missing or unreadable
    // picture falls back to the same dark image.
    if (i == 3 || files[i]->empty() || !sanesim::ReadImageFile(*files[i], r, err)) {
      r.width = r.height = 8;
      r.channels = 3;
      r.data.assign(8 * 8 * 3, 4);  // dark
    }
    std::vector<uint8_t> rgb;
    Scaled(r, c->width, c->height, rgb);
    if (c->format == CAM_STREAM_YUYV) {
      ToYuyv(rgb, c->width, c->height, c->pictures[i]);
    } else {
      Raster s;
      s.width = c->width;
      s.height = c->height;
      s.channels = 3;
      s.data = std::move(rgb);
      sanesim::EncodeJpeg(s, 90, 72, c->pictures[i], err);
    }
  }
}

// Picks the picture index for the next frame and advances the still sequence, so call it exactly
// once per delivered frame. After a still request, frame 1 follows the lights, frames 2, 3 and 4
// show white, infrared and ultraviolet, and frame 5 ends the sequence. If several lights are on,
// ultraviolet wins over infrared, and infrared over white.
int Showing(CamAccess* c) {
  if (c->register_family && c->since_still >= 0) {
    const int k = ++c->since_still;
    if (k > 4) c->since_still = -1;
    if (k >= 2 && k <= 4) return k - 2;
  }
  return c->uv ? 2 : c->ir ? 1 : c->white ? 0 : 3;
}

void StreamLoop(CamAccess* c) {
  // A positive `frame_ms` overrides the requested rate; otherwise 30 fps gives 33 ms, and a rate
  // of 0 or less counts as 1.
  const int period = c->dev.camera.frame_ms > 0 ? c->dev.camera.frame_ms : 1000 / std::max(1, c->fps);
  std::unique_lock<std::mutex> g(c->lock);
  while (c->streaming) {
    // A true result means a signal, not a due frame: either leave, or begin a whole new period.
    // Only a timeout goes on to send a frame.
    if (c->wake.wait_for(g, std::chrono::milliseconds(period), [&] { return !c->streaming || c->reexpose; })) {
      if (!c->streaming) break;
      c->reexpose = false;
      continue;
    }
    // Past the limit the thread keeps waiting without sending, so the stream looks frozen but can
    // still be stopped normally.
    if (c->dev.camera.frames_stop >= 0 && c->sent >= c->dev.camera.frames_stop) continue;
    const std::vector<uint8_t>& pic = c->pictures[Showing(c)];
    ++c->sent;
    size_t n = pic.size();
    // Truncates the data while width, height and step keep describing a full frame.
    if (c->dev.camera.short_frames) n = c->format == CAM_STREAM_YUYV ? n / 2 : std::min<size_t>(n, 12);
    // A block of exactly the frame's length, so a reader past its end is caught.
    std::vector<uint8_t> bytes(pic.begin(), pic.begin() + long(n));
    uvc_frame_t f{};
    // Points into a local buffer, so the frame is valid only during the callback.
    f.data = bytes.data();
    f.data_bytes = bytes.size();
    f.width = uint32_t(c->width);
    f.height = uint32_t(c->height);
    f.frame_format = c->format == CAM_STREAM_YUYV ? UVC_FRAME_FORMAT_YUYV : UVC_FRAME_FORMAT_MJPEG;
    f.step = c->format == CAM_STREAM_YUYV ? size_t(c->width) * 2 : 0;
    f.sequence = uint32_t(c->sent);
    // Copied while the lock is held, since the call itself happens without it.
    cam_frame_fn cb = c->cb;
    void* user = c->user;
    // The callback sends control transfers of its own: not under the lock.
    g.unlock();
    cb(&f, user);
    g.lock();
  }
}

int Open(int vendor, int product, CamAccess** out) {
  *out = nullptr;
  sanesim::Scenario sc;
  std::string err;
  if (!sanesim::LoadScenarioFromEnv(false, sc, err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return UVC_ERROR_NO_DEVICE;
  }
  for (const Device& d : sc.devices) {
    // The first plugged-in match is taken; `*out` stays null on every failure path.
    if (d.backend != "qvxcam" || d.vendor != vendor || d.product != product || sanesim::Unplugged(d)) continue;
    if (d.camera.find_fail) return UVC_ERROR_NO_DEVICE;
    auto* c = new CamAccess;
    c->dev = d;
    c->opened_ms = sanesim::ProcessAgeMs();
    // Products 0x1500 to 0x15FF speak the register protocol, all others the five-byte commands.
    c->register_family = (product & 0xFF00) == 0x1500;
    c->driver[0] = c->driver[1] = d.camera.kernel_driver;
    *out = c;
    return 0;
  }
  return UVC_ERROR_NO_DEVICE;
}

void* UsbHandle(CamAccess* c) { return c; }

int DriverActive(CamAccess* c, int iface) {
  std::lock_guard<std::mutex> g(c->lock);
  return iface >= 0 && iface < 2 && c->driver[iface] ? 1 : 0;
}

int Detach(CamAccess* c, int iface) {
  std::lock_guard<std::mutex> g(c->lock);
  if (iface < 0 || iface > 1 || !c->driver[iface]) return LIBUSB_ERROR_NOT_FOUND;
  c->driver[iface] = false;
  Log(c, "detach " + std::to_string(iface));
  return 0;
}

int Claim(CamAccess* c, int iface) {
  std::lock_guard<std::mutex> g(c->lock);
  if (c->dev.camera.claim_fail) return LIBUSB_ERROR_BUSY;
  // Interface 0 stays busy until Detach has released its driver; a driver on interface 1 does not
  // block a claim.
  if (iface == 0 && c->driver[0]) return LIBUSB_ERROR_BUSY;
  return 0;
}

void StreamStop(CamAccess* c) {
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->streaming = false;
  }
  c->wake.notify_all();
  // Joined after the lock is released, because the loop must take it again to leave. Once this
  // returns no further callback runs. It does nothing if no stream was started, but must not be
  // called from the frame callback, as a thread cannot join itself.
  if (c->stream.joinable()) c->stream.join();
}

int StreamStart(CamAccess* c, int format, int width, int height, int fps, cam_frame_fn cb, void* user) {
  const bool yuyv_ok = c->register_family && format == CAM_STREAM_YUYV;
  const bool mjpeg_ok = !c->register_family && format == CAM_STREAM_MJPEG;
  if ((!yuyv_ok && !mjpeg_ok) || width <= 0 || height <= 0) return UVC_ERROR_INVALID_MODE;
  // The old thread must be gone before its pictures are rebuilt, and assigning over a joinable
  // std::thread would terminate the process.
  StreamStop(c);
  std::lock_guard<std::mutex> g(c->lock);
  c->format = format;
  c->width = width;
  c->height = height;
  c->fps = fps;
  c->cb = cb;
  c->user = user;
  c->sent = 0;
  Prepare(c);
  c->streaming = true;
  // The new thread blocks on the lock until this function returns, so it sees the complete setup.
  c->stream = std::thread(StreamLoop, c);
  return 0;
}

void Close(CamAccess* c) {
  // The stream goes first, since its thread uses the object and destroying a joinable std::thread
  // terminates the process.
  StreamStop(c);
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->closing = true;
  }
  c->wake.notify_all();
  delete c;
}

// Filled by position, so the order must match the members of CamAccessOps.
const CamAccessOps kOps = {Open,    UsbHandle,     DriverActive, Detach,     Claim, Control,
                           ControlNowait, StreamStart, StreamStop, Close};

}  // namespace

// C linkage and default visibility let the table be looked up by its plain name in a shared
// library. The table is static and must not be freed.
extern "C" __attribute__((visibility("default"))) const CamAccessOps* qvxcam_sim_ops(void) { return &kOps; }
