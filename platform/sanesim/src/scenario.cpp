// Scenario file parser.
//   LoadScenario / LoadScenarioFromEnv - text to Scenario, with file:line errors
//   StatusName                         - scenario names of SANE status codes
// Barcode symbols are drawn by the zint program at load (run without a shell,
// the symbol text passed as one argument) and kept as 1-pixel-per-module bitmaps.
#include "scenario.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "imageio.h"

// Turns line-based "key = value" text into a Scenario: a [device] line opens a device and the keys
// below it fill that device. Parser::Run sends each trimmed line through Line, DeviceKey and, for
// page and fault values, PageSpec and FaultSpec, then lets Finish fill defaults and check the
// devices. A step that fails leaves its message in err_ and returns false, and Run puts the path
// and line number in front. Parsing fills a local Scenario that reaches the caller only when the
// whole text was accepted. The functions at the end serve a running simulation: they measure the
// process age, decide whether a device is unplugged and append trace lines.
extern char** environ;

namespace sanesim {
namespace {

// One row of the table that ParseStatus searches by name and StatusName by code. Names must be
// lower case, because ParseStatus lowers its input but not the table.
struct StatusEntry {
  const char* name;
  int code;
};
constexpr StatusEntry kStatuses[] = {
    {"good", 0},        {"unsupported", 1}, {"cancelled", 2},  {"device_busy", 3},  {"inval", 4},
    {"eof", 5},         {"jammed", 6},      {"no_docs", 7},    {"cover_open", 8},   {"io_error", 9},
    {"no_mem", 10},     {"access_denied", 11}, {"double_feed", 12}, {"feed_error", 13},
};

// Width and height are in millimetres, as fed: the A and B sizes stand upright, while Card and
// Check are wider than high.
struct Paper {
  const char* name;
  double w, h;
};
constexpr Paper kPapers[] = {
    {"A3", 297, 420}, {"A4", 210, 297},  {"A5", 148, 210},  {"A6", 105, 148},        {"B4", 250, 353},
    {"B5", 176, 250}, {"B6", 125, 176},  {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6},
    {"Card", 85.6, 54}, {"Check", 200, 90},
};

// Removes the carriage return too, so a file with CRLF line ends parses the same as one with LF. A
// string of nothing but blanks gives an empty string.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The cast to unsigned char is required: tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts s only if the whole of it is a number within lo..hi, both included; v keeps its old
// value on failure. "0x1F" gives 31 and "010" gives 10, while "0x" alone is read in base 10, stops
// at the x and is refused.
bool ParseInt(const std::string& s, long lo, long hi, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an older error
  // would otherwise reject a good number.
  errno = 0;
  // Hexadecimal only with 0x: "010" is a bus number, not octal.
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  long r = std::strtol(s.c_str(), &end, hex ? 16 : 10);
  // *end is nonzero when characters are left over, as in "12mm", which is refused instead of being
  // read as 12.
  if (errno || *end || r < lo || r > hi) return false;
  v = r;
  return true;
}

bool ParseDouble(const std::string& s, double lo, double hi, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  double r = std::strtod(s.c_str(), &end);
  // The range test is written as a negated "inside" test so that NaN, which strtod accepts as
  // text, fails it: every comparison with NaN is false.
  if (*end || !(r >= lo && r <= hi)) return false;
  v = r;
  return true;
}

bool ParseBool(const std::string& s, bool& v) {
  std::string l = Lower(s);
  // The comma expression stores the value first and then returns true, so the result says whether
  // s was understood and not which value it had. ParseFrame, ParseStatus and ParseSize use the
  // same form.
  if (l == "yes" || l == "true" || l == "on" || l == "1") return v = true, true;
  if (l == "no" || l == "false" || l == "off" || l == "0") return v = false, true;
  return false;
}

bool ParseFrame(const std::string& s, Frame& f) {
  static const std::pair<const char*, Frame> kFrames[] = {
      {"auto", Frame::Auto},       {"gray", Frame::Gray},       {"rgb", Frame::Rgb},
      {"threepass", Frame::ThreePass}, {"lineart", Frame::Lineart}, {"gray16", Frame::Gray16},
      {"rgb16", Frame::Rgb16},     {"jpeg", Frame::Jpeg}};
  for (auto& [n, v] : kFrames)
    if (Lower(s) == n) return f = v, true;
  return false;
}

// Takes a table name in any letter case or a plain number from 0 to 255, so codes without a name
// can be used as well. Code 0 is a successful parse; callers that need a real failure must refuse
// it themselves.
bool ParseStatus(const std::string& s, int& code) {
  for (auto& e : kStatuses)
    if (Lower(s) == e.name) return code = e.code, true;
  long v;
  if (ParseInt(s, 0, 255, v)) return code = static_cast<int>(v), true;
  return false;
}

// Tries the paper names first, then "<width>x<height>" in millimetres, each side 10 to 6000.
// "148x210" is cut at the x into 148 and 210. The width may already be stored when the height
// turns out bad, so the values count only when the result is true.
bool ParseSize(const std::string& s, double& w, double& h) {
  for (auto& p : kPapers)
    if (Lower(s) == Lower(p.name)) return w = p.w, h = p.h, true;
  size_t x = s.find('x');
  if (x == std::string::npos) return false;
  return ParseDouble(s.substr(0, x), 10, 6000, w) && ParseDouble(s.substr(x + 1), 10, 6000, h);
}

// Splits "kind k=v k="v w" ..." into words; quotes keep blanks inside a value.
bool SplitWords(const std::string& s, std::vector<std::string>& out, std::string& err) {
  std::string cur;
  // any records that a word has begun even if cur is empty, so "" yields an empty word while a run
  // of blanks yields none.
  bool quoted = false, any = false;
  for (char c : s) {
    if (c == '"') {
      // A quote only toggles the state and is not copied, and it may stand inside a word:
      // barcode="qr:A B" becomes the single word barcode=qr:A B. There is no escape, so a value
      // cannot contain a quote.
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (quoted) return err = "unterminated quote", false;
  // The last word has no blank after it to push it out of the loop.
  if (any) out.push_back(cur);
  return true;
}

// Runs zint into a private temporary folder and reads its PNG back.
bool DrawSymbol(Symbol& sym, std::string& err) {
  // The second string of each pair is the symbology number handed to zint's --barcode option. A
  // new kind needs a row here and nothing else in this function.
  static const std::pair<const char*, const char*> kKinds[] = {
      {"code128", "20"}, {"qr", "58"}, {"pdf417", "55"}, {"datamatrix", "71"}, {"ean13", "13"}, {"code39", "8"}};
  const char* type = nullptr;
  for (auto& [n, t] : kKinds)
    if (sym.kind == n) type = t;
  if (!type) return err = "unknown barcode kind '" + sym.kind + "'", false;
  if (sym.text.empty()) return err = "empty barcode text", false;
  char dir[] = "/tmp/sanesim-zint-XXXXXX";
  // mkdtemp replaces the X characters in dir with a unique suffix, so out can be built only after
  // this call. Processes that load scenarios at the same time each get their own folder.
  if (!mkdtemp(dir)) return err = std::string("mkdtemp: ") + std::strerror(errno), false;
  std::string out = std::string(dir) + "/s.png";
  // The text is joined to --data= in one argument, so text that starts with a dash is still data
  // and not an option.
  std::string oarg = "--output=" + out, darg = "--data=" + sym.text;
  std::string barg = std::string("--barcode=") + type;
  // At scale 0.5 zint draws one pixel per module, which is the form Symbol::bitmap keeps. The
  // pointers refer to the strings above, which must live until the spawn call returns.
  const char* argv[] = {"zint", barg.c_str(), darg.c_str(), "--notext", "--scale=0.5", oarg.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's output and error streams go to /dev/null, so zint's messages do not mix with those
  // of the program that loads the scenario.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawnp searches PATH and returns the error number itself, which is why the message below
  // uses rc and not errno.
  int rc = posix_spawnp(&pid, "zint", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  bool ok = false;
  if (rc != 0) {
    err = std::string("cannot run zint: ") + std::strerror(rc);
  } else {
    int st = 0, w;
    // A signal handled during the wait interrupts waitpid with EINTR; the child is still running
    // then, so the wait is repeated.
    while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    // A host that ignores SIGCHLD gets no exit status (ECHILD); the output file decides then.
    if (w < 0 && errno == ECHILD && access(out.c_str(), R_OK) == 0) st = 0;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      err = "zint refused barcode " + sym.kind + ":" + sym.text;
    } else {
      Raster rgb;
      std::ifstream f(out, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (ReadPngMemory(bytes, rgb, err)) {
        auto bm = std::make_shared<Raster>();
        bm->width = rgb.width;
        bm->height = rgb.height;
        bm->channels = 1;
        bm->data.resize(static_cast<size_t>(rgb.width) * rgb.height);
        // Looks at the first channel of each pixel only, which is enough for a black and white
        // symbol. Values below 128 become 0 (bar) and the rest 255, so a gray 127 counts as bar
        // and 128 as background.
        for (size_t i = 0; i < bm->data.size(); ++i) bm->data[i] = rgb.data[i * rgb.channels] < 128 ? 0 : 255;
        sym.bitmap = bm;
        ok = true;
      }
    }
  }
  // Reached on success and on failure once the folder exists. The file has to go first, since
  // rmdir removes only an empty folder.
  unlink(out.c_str());
  rmdir(dir);
  return ok;
}

// Holds the state of one parse: the current line number, the last message and a reference to the
// Scenario being filled, which must outlive the parser. Use one object per text, since line_ and
// the devices carry over between calls.
class Parser {
 public:
  Parser(const std::string& path, bool media, Scenario& sc) : path_(path), media_(media), sc_(sc) {
    size_t slash = path.rfind('/');
    // The folder keeps its slash, so it can be put straight in front of a relative name:
    // "sim/a.txt" gives "sim/". A path without a slash gives an empty prefix.
    dir_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  }

  bool Run(std::istream& f, std::string& err) {
    std::string raw;
    while (std::getline(f, raw)) {
      ++line_;
      if (!Line(Trim(raw))) {
        err = path_ + ":" + std::to_string(line_) + ": " + err_;
        return false;
      }
    }
    line_ = 0;
    // Runs after the last line because these steps need the whole file: trace_log may stand below
    // the devices that receive a copy of it, and the bus and address check compares every pair of
    // devices.
    for (auto& d : sc_.devices) {
      d.trace_log = sc_.trace_log;
      if (!Finish(d)) {
        // Errors of a whole device are reported at its [device] line, since no single key line is
        // to blame.
        err = path_ + ":" + std::to_string(d.line) + ": " + err_;
        return false;
      }
    }
    return true;
  }

 private:
  // Stores the message and returns false, so that a caller can write "return Fail(...)" in one
  // step.
  bool Fail(const std::string& m) {
    err_ = m;
    return false;
  }

  bool Line(const std::string& l) {
    // Comments take a whole line. A # or ; further along belongs to the value, so text and file
    // names may contain them.
    if (l.empty() || l[0] == '#' || l[0] == ';') return true;
    if (l[0] == '[') {
      if (l != "[device]") return Fail("unknown section " + l);
      sc_.devices.emplace_back();
      sc_.devices.back().line = line_;
      return true;
    }
    // Splits at the first equals sign only; later ones stay in the value, as page and state lines
    // need for their name=value words.
    size_t eq = l.find('=');
    if (eq == std::string::npos) return Fail("expected 'key = value'");
    std::string key = Trim(l.substr(0, eq)), val = Trim(l.substr(eq + 1));
    // list_fail and trace_log belong to the scenario as a whole, so they are handled before the
    // device check and may stand above, between or below the device sections.
    if (key == "list_fail") {
      long n;
      if (val == "always") {
        sc_.list_fail = -1;
      } else {
        if (!ParseInt(val, 0, 1000000, n)) return Fail("bad value '" + val + "' for " + key);
        sc_.list_fail = static_cast<int>(n);
      }
      return true;
    }
    if (key == "trace_log") {
      if (val.empty()) return Fail("bad value '" + val + "' for " + key);
      sc_.trace_log = val[0] == '/' ? val : dir_ + val;
      return true;
    }
    // back() on an empty vector is undefined, so this test must come before the call below. Device
    // keys go to the section opened last.
    if (sc_.devices.empty()) return Fail("'" + key + "' outside a [device] section");
    return DeviceKey(sc_.devices.back(), key, val);
  }

  // Stores one setting in d. For most keys a repeated line replaces the earlier value, while page,
  // fault, state, sensor, button and without add to what is there. An unknown key is an error, so
  // a misspelt name cannot pass unnoticed.
  bool DeviceKey(Device& d, const std::string& key, const std::string& val) {
    long n;
    double x;
    auto bad = [&] { return Fail("bad value '" + val + "' for " + key); };
    if (key == "model") {
      if (val.empty()) return bad();
      d.model = val;
    } else if (key == "backend") {
      if (val.empty() || val.size() > 14) return bad();
      for (char c : val)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return bad();
      d.backend = val;
    } else if (key == "bus") {
      if (!ParseInt(val, 1, 255, n)) return bad();
      d.bus = n;
    } else if (key == "address") {
      if (!ParseInt(val, 1, 127, n)) return bad();
      d.address = n;
    } else if (key == "vendor") {
      std::string l = Lower(val);
      if (l == "quorvex") {
        d.vendor = QVX_VID_QUORVEX;
      } else if (l == "meridel") {
        d.vendor = QVX_VID_MERIDEL;
      } else if (l == "lusk") {
        // The maker names are tried first, then a number, so a vendor without a name here can be
        // given as 0x1234 or in decimal.
        d.vendor = QVX_VID_LUSK;
      } else if (ParseInt(val, 0, 0xFFFF, n)) {
        d.vendor = n;
      } else {
        return bad();
      }
    } else if (key == "product") {
      if (!ParseInt(val, 0, 0xFFFF, n)) return bad();
      d.product = n;
    } else if (key == "serial") {
      // "none" in any letter case means the device has no serial; any other text is the serial
      // itself.
      d.has_serial = Lower(val) != "none";
      d.serial = d.has_serial ? val : "";
    } else if (key == "sources") {
      static const char* kKnown[] = {"ADF Front",      "ADF Back",      "ADF Duplex",     "Flatbed",
                                     "Sheetfed Front", "Sheetfed Back", "Sheetfed Duplex"};
      // Cleared first, so a second sources line replaces the list instead of extending it.
      d.sources.clear();
      std::stringstream ss(val);
      std::string s;
      while (std::getline(ss, s, ',')) {
        s = Trim(s);
        bool ok = false;
        // Names must match exactly, letter case included, because they are stored and offered as
        // the option texts.
        for (auto* k : kKnown) ok = ok || s == k;
        if (!ok) return Fail("unknown source '" + s + "'");
        d.sources.push_back(s);
      }
      if (d.sources.empty()) return bad();
    } else if (key == "refill") {
      if (!ParseBool(val, d.refill)) return bad();
    } else if (key == "unplug") {
      if (!ParseInt(val, 0, 86400000, n)) return bad();
      d.unplug_ms = static_cast<int>(n);
    } else if (key == "unplug_file") {
      if (val.empty()) return bad();
      d.unplug_file = val;
    } else if (key == "paper_at") {
      if (!ParseInt(val, 0, 86400000, n)) return bad();
      d.paper_at_ms = n;
    } else if (key == "paper_file") {
      if (val.empty()) return bad();
      d.paper_file = val;
    } else if (key == "open_fail") {
      // -1 stands for "every open fails"; a number gives how many opens fail before one succeeds,
      // with 0 for none.
      if (Lower(val) == "always") {
        d.open_fail = -1;
      } else if (ParseInt(val, 0, 1000, n)) {
        d.open_fail = n;
      } else {
        return bad();
      }
    } else if (key == "gamma_table") {
      d.gamma_table = Lower(val) == "yes";
    } else if (key == "read_log") {
      if (val.empty()) return bad();
      d.read_log = val;
    } else if (key == "auth") {
      // "plain <user> <password>", "md5 <salt> <user> <password>" or
      // "md5-answer <salt> <user> <hex digest>" (the answer given, not computed here)
      std::istringstream in(val);
      std::string kind, a, b, c;
      in >> kind >> a >> b >> c;
      // The first word fixes how many words must follow. "plain" needs c to be empty, so a third
      // word is an error there, while both md5 forms need three. The digest must be 32 hexadecimal
      // digits in lower case.
      if (kind == "plain" && !a.empty() && !b.empty() && c.empty()) {
        d.auth_user = a;
        d.auth_password = b;
      } else if (kind == "md5" && !a.empty() && !b.empty() && !c.empty()) {
        d.auth_salt = a;
        d.auth_user = b;
        d.auth_password = c;
      } else if (kind == "md5-answer" && !a.empty() && !b.empty() && c.size() == 32 &&
                 c.find_first_not_of("0123456789abcdef") == std::string::npos) {
        d.auth_salt = a;
        d.auth_user = b;
        d.auth_answer = c;
      } else {
        return bad();
      }
      d.auth = true;
    } else if (key == "open_fail_status") {
      // Status 0 means success, so it is refused as the status of a failing open. The two keys
      // below do accept 0, as they set the outcome of an operation that may well succeed.
      if (!ParseStatus(val, d.open_fail_status) || d.open_fail_status == 0) return bad();
    } else if (key == "calibrate") {
      if (!ParseStatus(val, d.calibrate_status)) return bad();
    } else if (key == "updating_fw") {
      if (!ParseStatus(val, d.updating_fw_status)) return bad();
    } else if (key == "paper_path") {
      if (Lower(val) == "terminal") d.terminal_path = true;
      else if (Lower(val) != "feeder") return bad();
    } else if (key == "eject_log" || key == "button_log") {
      if (val.empty()) return bad();
      (key == "eject_log" ? d.eject_log : d.button_log) = val[0] == '/' ? val : dir_ + val;
    } else if (key == "brightness" || key == "contrast") {
      if (!ParseInt(val, -100, 100, n)) return bad();
      (key == "brightness" ? d.brightness : d.contrast) = n;
    } else if (key == "max_width" || key == "max_height" || key == "long_height") {
      if (!ParseDouble(val, 20, 6000, x)) return bad();
      (key == "max_width" ? d.max_width_mm : key == "max_height" ? d.max_height_mm : d.long_height_mm) = x;
    } else if (key == "without") {
      static const char* kNames[] = {
          "source", "mode", "resolution", "threshold", "dropoutcolor", "brightness", "contrast", "jpeg",
          "thumbnail", "paper-size", "landscape", "tl-x", "tl-y", "br-x", "br-y", "longpaper", "overscan",
          "feeder-mode", "double-feed", "double-feed-image-out", "scan-count", "paper-feeding-speed",
          "fwd-eject-speed", "bwd-eject-speed", "auto-eject-paper", "manual-eject-paper", "auto-deskew",
          "auto-crop", "skip-ip", "power-save-time", "calibrate", "updating-fw", "paper-status", "fs-status",
          "bs-status", "cs-status", "ds-status", "scan-status", "device-status", "button-status", "led-status",
          "sensor-status", "skew-status", "firmware-ver", "backend-ver"};
      // The list is not cleared here, so several without lines add up. An unknown name stops the
      // parse, since it would otherwise hide nothing and go unseen.
      std::stringstream ss(val);
      std::string name;
      while (std::getline(ss, name, ',')) {
        name = Trim(name);
        bool known = false;
        for (auto* k : kNames) known = known || name == k;
        if (!known) return Fail("unknown option '" + name + "' in without");
        d.without.push_back(name);
      }
    } else if (key == "resolutions") {
      // Both forms are reset first, so the last resolutions line decides alone whether the device
      // has a list or a range.
      d.resolutions.clear();
      d.resolution_min = d.resolution_max = 0;
      size_t dots = val.find("..");
      if (dots != std::string::npos) {
        long lo, hi;
        // lo is the lower limit for hi, so "100..600" is accepted and "600..100" is refused. The
        // order matters: the second call reads lo, which the first one has set.
        if (!ParseInt(Trim(val.substr(0, dots)), 10, 4800, lo) || !ParseInt(Trim(val.substr(dots + 2)), lo, 4800, hi))
          return bad();
        d.resolution_min = lo;
        d.resolution_max = hi;
      } else {
        std::stringstream ss(val);
        std::string r;
        while (std::getline(ss, r, ',')) {
          if (!ParseInt(Trim(r), 10, 4800, n)) return bad();
          d.resolutions.push_back(n);
        }
        if (d.resolutions.empty()) return bad();
      }
    } else if (key == "firmware") {
      d.firmware = val;
    } else if (key == "frame") {
      if (!ParseFrame(val, d.frame)) return bad();
    } else if (key == "height") {
      if (val != "unknown" && val != "known") return bad();
      d.unknown_height = val == "unknown";
    } else if (key == "chunk") {
      if (!ParseInt(val, 1, 1 << 24, n)) return bad();
      d.chunk = n;
    } else if (key == "start_delay" || key == "read_delay") {
      if (!ParseInt(val, 0, 60000, n)) return bad();
      (key == "start_delay" ? d.start_delay_ms : d.read_delay_ms) = n;
    } else if (key == "cancel_delay") {
      if (!ParseInt(val, 0, 60000, n)) return bad();
      d.cancel_delay_ms = n;
    } else if (key == "page" || key == "flatbed") {
      Sheet s;
      s.line = line_;
      // The sheet copies the device's frame, height, chunk and delay settings as they are at this
      // line. A chunk line below a page line therefore affects only the pages after it, and words
      // in the page value can still override the copy.
      s.frame = d.frame;
      s.unknown_height = d.unknown_height;
      s.chunk = d.chunk;
      s.start_delay_ms = d.start_delay_ms;
      s.read_delay_ms = d.read_delay_ms;
      s.front.seed = static_cast<uint32_t>(line_ * 2 + 1);
      if (!PageSpec(s, val)) return false;
      if (key == "page") {
        // Each page line adds a sheet in file order, which gives the sheets the numbers that fault
        // lines refer to. A second flatbed line replaces the first.
        d.sheets.push_back(std::move(s));
      } else {
        d.flatbed = std::make_shared<Sheet>(std::move(s));
      }
    } else if (key == "fault") {
      return FaultSpec(d, val);
    } else if (key == "state") {
      std::vector<std::string> w;
      if (!SplitWords(val, w, err_)) return false;
      StateEvent ev;
      // Needs the time and at least one name=value word. The size test comes first, so w[0] is not
      // read from an empty list.
      if (w.size() < 2 || !ParseInt(w[0], 0, 86400000, n)) return Fail("expected 'state = <ms> name=value ...'");
      ev.at_ms = n;
      static const char* kNames[] = {"paper-status", "fs-status",  "bs-status",     "ds-status",
                                     "scan-status",  "device-status", "led-status", "sensor-status",
                                     "skew-status",  "cs-status"};
      for (size_t i = 1; i < w.size(); ++i) {
        size_t e = w[i].find('=');
        // Without an equals sign e is npos and name becomes the whole word; the test below then
        // refuses it before e + 1 is used.
        std::string name = w[i].substr(0, e);
        bool known = false;
        for (auto* k : kNames) known = known || name == k;
        if (e == std::string::npos || !known) return Fail("unknown status '" + w[i] + "'");
        if (!ParseInt(w[i].substr(e + 1), -1000000, 1000000, n)) return Fail("bad value in '" + w[i] + "'");
        // The values of one line form one event with a shared time. A name repeated in the line
        // keeps its last value.
        ev.values[name] = n;
      }
      d.states.push_back(ev);
    } else if (key == "white" || key == "ir" || key == "uv" || key == "light_log") {
      if (val.empty()) return bad();
      // A relative name is taken from the scenario file's folder, so the result does not depend on
      // the working directory.
      std::string f = val[0] == '/' ? val : dir_ + val;
      (key == "white" ? d.camera.white : key == "ir" ? d.camera.ir : key == "uv" ? d.camera.uv : d.camera.light_log) = f;
    } else if (key == "sensor") {
      std::vector<std::string> w;
      long ms, st;
      if (!SplitWords(val, w, err_) || w.size() != 2 || !ParseInt(w[0], 0, 86400000, ms) || !ParseInt(w[1], 0, 3, st))
        return Fail("expected 'sensor = <ms> <0..3>'");
      d.camera.sensor.push_back({static_cast<int>(ms), static_cast<int>(st)});
    } else if (key == "frame_ms" || key == "ack_fail" || key == "frames_stop") {
      if (!ParseInt(val, 0, 1000000, n)) return bad();
      (key == "frame_ms" ? d.camera.frame_ms : key == "ack_fail" ? d.camera.ack_fail : d.camera.frames_stop) = n;
    } else if (key == "stall" || key == "short_frames" || key == "find_fail" || key == "claim_fail" ||
               key == "kernel_driver") {
      bool on = Lower(val) == "yes";
      if (!on && Lower(val) != "no") return bad();
      (key == "stall" ? d.camera.stall : key == "short_frames" ? d.camera.short_frames
                                         : key == "find_fail" ? d.camera.find_fail
                                         : key == "claim_fail" ? d.camera.claim_fail : d.camera.kernel_driver) = on;
    } else if (key == "button") {
      std::vector<std::string> w;
      long ms, btn;
      if (!SplitWords(val, w, err_) || w.size() < 2 || w.size() > 3 || !ParseInt(w[0], 0, 86400000, ms) ||
          !ParseInt(w[1], 0, 254, btn))
        return Fail("expected 'button = <ms> <button number> [<file>]'");
      // The third word is optional; without it the file name stays empty and the time alone is the
      // condition.
      d.buttons.push_back({static_cast<int>(ms), static_cast<int>(btn), w.size() == 3 ? w[2] : std::string()});
    } else {
      return Fail("unknown key '" + key + "'");
    }
    return true;
  }

  // Sets only the kind and, for images, the file name. Reading the picture is left to LoadImage,
  // because file= and dpi= may still follow on the line. "generated" and "text" mean the same.
  bool SideSpec(Side& s, const std::string& kind, std::string& err) {
    if (kind == "generated" || kind == "text") {
      s.kind = Side::Generated;
    } else if (kind == "blank") {
      s.kind = Side::Blank;
    } else if (kind.rfind("image:", 0) == 0) {
      s.kind = Side::Image;
      s.file = kind.substr(6);
    } else {
      return err = "unknown page kind '" + kind + "'", false;
    }
    return true;
  }

  bool LoadImage(Side& s) {
    if (s.file.empty()) return Fail("image page without file");
    // The folder is added even when media is not loaded, so s.file is already a full name for
    // whoever reads it.
    if (s.file[0] != '/') s.file = dir_ + s.file;
    if (!media_) return true;
    auto r = std::make_shared<Raster>();
    std::string e;
    if (!ReadImageFile(s.file, *r, e)) return Fail(e);
    s.image = r;
    // The paper size follows from the picture and replaces any size= value: 2480 pixels at 300 dpi
    // make 2480 * 25.4 / 300, about 210 mm.
    s.width_mm = r->width * 25.4 / s.file_dpi;
    s.height_mm = r->height * 25.4 / s.file_dpi;
    return true;
  }

  // Reads "<kind> name=value ..." into the sheet. The words set the front or the whole sheet; the
  // back takes its own kind from back= and gets its size and seed from the front once the loop is
  // done, so the order of the words does not matter for these.
  bool PageSpec(Sheet& s, const std::string& val) {
    std::vector<std::string> w;
    if (!SplitWords(val, w, err_)) return false;
    if (w.empty()) return Fail("empty page");
    // A bare "image" becomes "image:" with an empty name, to be filled by file=. If no file=
    // follows, LoadImage reports the missing name.
    std::string kind = w[0] == "image" ? "image:" : w[0];
    if (!SideSpec(s.front, kind, err_)) return false;
    std::string back = "generated";
    long n;
    for (size_t i = 1; i < w.size(); ++i) {
      size_t e = w[i].find('=');
      if (e == std::string::npos) return Fail("expected name=value, got '" + w[i] + "'");
      std::string k = w[i].substr(0, e), v = w[i].substr(e + 1);
      auto bad = [&] { return Fail("bad page value '" + w[i] + "'"); };
      if (k == "size") {
        if (!ParseSize(v, s.front.width_mm, s.front.height_mm)) return bad();
      } else if (k == "file") {
        s.front.file = v;
      } else if (k == "dpi") {
        if (!ParseInt(v, 50, 1200, n)) return bad();
        s.front.file_dpi = n;
      } else if (k == "color") {
        if (!ParseBool(v, s.front.color)) return bad();
      } else if (k == "text") {
        if (!ParseBool(v, s.front.text)) return bad();
      } else if (k == "seed") {
        if (!ParseInt(v, 0, 0x7FFFFFFF, n)) return bad();
        s.front.seed = n;
      } else if (k == "skew") {
        if (!ParseDouble(v, -45, 45, s.skew_deg)) return bad();
      } else if (k == "turn") {
        if (v != "0" && v != "180") return bad();
        s.turned = v == "180";
      } else if (k == "margin") {
        if (!ParseDouble(v, 0, 100, s.margin_mm)) return bad();
      } else if (k == "backing") {
        if (v == "black") {
          n = 0;
        } else if (v == "white") {
          n = 255;
        } else if (v.find(',') != std::string::npos) {
          // red,green,blue
          long c[3];
          size_t at = 0;
          for (int j = 0; j < 3; ++j) {
            size_t end = v.find(',', at);
            // The first two parts must be followed by a comma and the third must not, so exactly
            // three numbers pass. For "10,20,30" the commas are found at 2 and 5, and the third
            // search finds none.
            if ((j < 2) != (end != std::string::npos)) return bad();
            if (!ParseInt(v.substr(at, end == std::string::npos ? std::string::npos : end - at), 0, 255, c[j]))
              return bad();
            at = end + 1;
          }
          // The three channels are stored only after all have parsed. The continue then skips the
          // gray assignment below, which would overwrite them with n.
          for (int j = 0; j < 3; ++j) s.backing[j] = static_cast<uint8_t>(c[j]);
          continue;
        } else if (!ParseInt(v, 0, 255, n)) {
          return bad();
        }
        s.backing[0] = s.backing[1] = s.backing[2] = static_cast<uint8_t>(n);
      } else if (k == "frame") {
        if (!ParseFrame(v, s.frame)) return bad();
      } else if (k == "height") {
        if (v != "unknown" && v != "known") return bad();
        s.unknown_height = v == "unknown";
      } else if (k == "chunk") {
        if (!ParseInt(v, 1, 1 << 24, n)) return bad();
        s.chunk = n;
      } else if (k == "start_delay" || k == "read_delay") {
        if (!ParseInt(v, 0, 60000, n)) return bad();
        (k == "start_delay" ? s.start_delay_ms : s.read_delay_ms) = n;
      } else if (k == "start_after") {
        if (v.empty()) return bad();
        s.start_after = v;
      } else if (k == "barcode" || k == "back_barcode") {
        // kind:text[@x,y[,module]] with millimetre positions
        Symbol sym;
        // The kind ends at the first colon, so the text itself may contain colons.
        size_t c = v.find(':');
        if (c == std::string::npos) return bad();
        sym.kind = Lower(v.substr(0, c));
        std::string rest = v.substr(c + 1);
        // Cuts at the last @, so "qr:HELLO@20,30,0.5" gives the text HELLO at x 20 mm and y 30 mm
        // with modules of 0.5 mm. Text that contains an @ must be followed by a position, since
        // whatever comes after the last @ is read as one.
        size_t at = rest.rfind('@');
        if (at != std::string::npos) {
          std::stringstream ss(rest.substr(at + 1));
          std::string a, b2, m;
          std::getline(ss, a, ',');
          std::getline(ss, b2, ',');
          std::getline(ss, m, ',');
          // Both coordinates are required once there is an @. Without it they keep -1, which
          // stands for automatic placement.
          if (!ParseDouble(a, 0, 6000, sym.x_mm) || !ParseDouble(b2, 0, 6000, sym.y_mm)) return bad();
          if (!m.empty() && !ParseDouble(m, 0.1, 5, sym.module_mm)) return bad();
          rest = rest.substr(0, at);
        }
        sym.text = rest;
        // When media is off the symbol is kept without a bitmap and its kind is not checked, so
        // zint need not be installed for such a load.
        if (media_ && !DrawSymbol(sym, err_)) return false;
        (k == "barcode" ? s.front : s.back).symbols.push_back(std::move(sym));
      } else if (k == "mrz") {
        if (v.empty() || v.size() > 44) return bad();
        for (char ch : v)
          if (!std::isdigit(static_cast<unsigned char>(ch)) && !(ch >= 'A' && ch <= 'Z') && ch != '<') return bad();
        // Each mrz word adds one line to the zone, in the order written.
        s.front.mrz.push_back(v);
      } else if (k == "back") {
        back = v;
      } else {
        return Fail("unknown page key '" + k + "'");
      }
    }
    // The pictures are read after all words, when file= and dpi= are final. This must also come
    // before the copy below, so that the back gets the size measured from the front picture.
    if (s.front.kind == Side::Image && !LoadImage(s.front)) return false;
    if (!SideSpec(s.back, back, err_)) return false;
    s.back.width_mm = s.front.width_mm;
    s.back.height_mm = s.front.height_mm;
    s.back.color = false;
    // Derived from the front seed, so the back differs from the front yet stays the same from run
    // to run: 25 gives 25 * 7919 + 17 = 197992. The arithmetic is unsigned, so a large seed wraps
    // around without harm.
    s.back.seed = s.front.seed * 7919u + 17u;
    s.back.file_dpi = s.front.file_dpi;
    // A back picture sets its own size from its pixels and replaces the one copied from the front.
    // It uses the dpi of the front.
    if (s.back.kind == Side::Image && !LoadImage(s.back)) return false;
    return true;
  }

  // Reads one fault. "2b read jammed once" is sheet 2, back side, status 6, and it strikes once in
  // the process; without the letter the side stays -1 and either side matches.
  bool FaultSpec(Device& d, const std::string& val) {
    std::vector<std::string> w;
    bool once = false;
    if (!SplitWords(val, w, err_)) return false;
    if (w.size() == 4 && w[3] == "once") {
      // Dropping the optional word leaves the same three words in both forms, so the checks below
      // need no second case.
      w.pop_back();
      once = true;
    }
    if (w.size() != 3) return Fail("expected 'fault = <sheet>[f|b] <start|read|end> <status> [once]'");
    Fault f;
    f.line = line_;
    std::string sheet = w[0];
    // A quoted empty word can reach this point, and back() on an empty string is undefined.
    // ParseInt then refuses the empty number.
    if (!sheet.empty() && (sheet.back() == 'f' || sheet.back() == 'b')) {
      f.side = sheet.back() == 'f' ? 0 : 1;
      sheet.pop_back();
    }
    long n;
    if (!ParseInt(sheet, 1, 100000, n)) return Fail("bad sheet number '" + w[0] + "'");
    f.sheet = n;
    if (w[1] == "start") {
      f.at = FaultAt::Start;
    } else if (w[1] == "read") {
      f.at = FaultAt::Read;
    } else if (w[1] == "end") {
      f.at = FaultAt::End;
    } else {
      return Fail("bad fault place '" + w[1] + "'");
    }
    // 0 (good) and 5 (eof) are refused because they report a normal course and not a failure.
    if (!ParseStatus(w[2], f.status) || f.status == 0 || f.status == 5) return Fail("bad fault status '" + w[2] + "'");
    f.once = once;
    d.faults.push_back(f);
    return true;
  }

  // Backend, bus and address have no default and must be given; model and sources get one.
  bool Finish(Device& d) {
    if (d.backend.empty()) return Fail("device without backend");
    if (d.bus == 0 || d.address == 0) return Fail("device without bus and address");
    if (d.model.empty()) d.model = "Simulated scanner";
    if (d.sources.empty()) d.sources = {"ADF Front", "ADF Back", "ADF Duplex"};
    for (auto& o : sc_.devices)
      if (&o != &d && o.bus == d.bus && o.address == d.address)
        return Fail("two devices at bus " + std::to_string(d.bus) + " address " + std::to_string(d.address));
    return true;
  }

  std::string path_, dir_;
  bool media_;
  Scenario& sc_;
  int line_ = 0;
  std::string err_;
};

}  // namespace

bool LoadScenario(const std::string& path, bool load_media, Scenario& out, std::string& err) {
  std::ifstream f(path);
  if (!f) return err = path + ": cannot open scenario file", false;
  // The parser fills this local object, and out is assigned only after success, so the caller's
  // old scenario survives a bad file.
  Scenario sc;
  sc.path = path;
  Parser p(path, load_media, sc);
  if (!p.Run(f, err)) return false;
  out = std::move(sc);
  return true;
}

// Opens no scenario file itself, so path need not exist. With load_media set, pictures named in
// the text are still read from disk, relative to the folder part of path.
bool ParseScenario(const std::string& text, const std::string& path, bool load_media, Scenario& out,
                   std::string& err) {
  std::istringstream f(text);
  Scenario sc;
  sc.path = path;
  Parser p(path, load_media, sc);
  if (!p.Run(f, err)) return false;
  out = std::move(sc);
  return true;
}

bool LoadScenarioFromEnv(bool load_media, Scenario& out, std::string& err) {
  const char* p = std::getenv("QVX_SIM_SCENARIO");
  // An empty variable counts as unset, which gives a clearer message than trying to open a file
  // with no name.
  if (!p || !*p) return err = "QVX_SIM_SCENARIO is not set", false;
  return LoadScenario(p, load_media, out, err);
}

// The reverse of ParseStatus for codes that have a name. The result points to constant text and
// must not be freed.
const char* StatusName(int status) {
  for (auto& e : kStatuses)
    if (e.code == status) return e.name;
  return "unknown";
}

// Takes the start time the kernel keeps for the process, so the result needs no stored start value
// and does not depend on when this code was loaded. It returns 0 when the stat text cannot be
// read.
long ProcessAgeMs() {
  std::ifstream f("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Field 22 (start time in clock ticks since boot) counts from after the
  // command name, which may hold blanks.
  size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream rest(text.substr(at + 1));
  std::string field;
  unsigned long long start = 0;
  // The first word after the closing parenthesis is field 3, the process state, so counting starts
  // at 3.
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
  struct timespec now;
  // CLOCK_BOOTTIME also runs on during suspend, as the kernel's start time does. CLOCK_MONOTONIC
  // would stand still then and make the age too small.
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long ticks = sysconf(_SC_CLK_TCK);
  const long long since_boot_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  // Converts clock ticks to milliseconds, multiplying first to keep the fraction: 12345 ticks at
  // 100 per second give 123450 ms.
  const long long start_ms = ticks > 0 ? static_cast<long long>(start) * 1000 / ticks : 0;
  return static_cast<long>(since_boot_ms - start_ms);
}

// Either condition is enough: the file exists, or the time has passed. A negative unplug_ms turns
// the timer off, and 0 means the device is gone from the start. The file is looked up at each
// call, so removing it brings the device back unless the timer has run out.
bool Unplugged(const Device& d) {
  if (!d.unplug_file.empty() && access(d.unplug_file.c_str(), F_OK) == 0) return true;
  return d.unplug_ms >= 0 && ProcessAgeMs() >= d.unplug_ms;
}

// Failures are ignored on purpose of the call's type: it returns nothing, so a trace file that
// cannot be opened leaves the simulation running without trace lines.
void Trace(const std::string& file, const std::string& device, const char* event) {
  if (file.empty()) return;
  struct timespec ts;
  // The monotonic clock is shared by all processes of the machine and does not jump when the time
  // of day is set, so lines from several processes can be put in order.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[512];
  int n = std::snprintf(line, sizeof line, "%lld %s %s\n", ts.tv_sec * 1000000000LL + ts.tv_nsec, device.c_str(), event);
  if (n <= 0) return;
  // snprintf returns the length the full line would have had. Without this limit the write below
  // would read past the end of the buffer.
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  // O_APPEND moves to the end of the file as part of each write, so processes sharing the file do
  // not overwrite each other's lines. O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, static_cast<size_t>(n));
  close(fd);
}

}  // namespace sanesim
