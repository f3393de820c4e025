// The simulated scanner seen through libsane's public C API only: devices by
// name, the option set the maker's front ends expect, scripted feeders,
// injected faults, frame formats, timed states and bad scenarios.
#include <gtest/gtest.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zbar.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imageio.h"
#include "sanesim/sim.h"
#include "scenario.h"

namespace {

// The trailing slash lets tests append a bare file name, as in kScenarios + "demo.scn".
const std::string kScenarios = std::string(QVX_SOURCE_DIR) + "/platform/sanesim/scenarios/";

// The test program does not stand in the install tree, so it names the staged simulator.
const bool kSimDirSet = setenv("QVX_SIM_DIR", QVX_STAGE_DIR "/scansdk/lib/sanesim", 0) == 0;

// mkdtemp replaces the X characters in place, so the template must be a writable array and not a
// pointer to a literal. The result is empty when no directory could be made.
std::string TempDir() {
  char tmpl[] = "/tmp/sanesim-test-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

// Binary mode and a length-carrying string keep image bytes intact, embedded zeros included, so
// the same helper writes scenarios, PNM, PNG and JPEG files.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// What one call of Sim::Scan collected. The entries of params and data run in parallel: data[i]
// holds the bytes of the frame that params[i] describes, and after a failing read the last entry
// holds what arrived before the failure.
struct Page {
  SANE_Status status = SANE_STATUS_GOOD;  // of sane_start, or the failing read
  std::vector<SANE_Parameters> params;     // one per frame
  std::vector<std::vector<uint8_t>> data;  // one per frame
  // The most bytes a single sane_read returned, over the frames of the page; it is compared with
  // the chunk limit of a scenario.
  size_t largest_read = 0;
};

// Fixture that drives the simulator as a front end would. A test calls Use once to choose a
// scenario and start libsane, then Open, then sets options by name and calls Scan once per page.
// Scan never cancels, so repeated calls continue one batch until the test calls sane_cancel
// itself. The open handle, the init flag and the temporary directory are shared state that
// TearDown releases.
class Sim : public ::testing::Test {
 protected:
  // The order matters: the handle has to be closed before sane_exit, and the scenario directory
  // goes last. Tests that close h_ themselves set it to null, which keeps it from being closed
  // twice here.
  void TearDown() override {
    if (h_) sane_close(h_);
    if (inited_) sane_exit();
    if (!tmp_.empty()) std::system(("rm -rf '" + tmp_ + "'").c_str());
  }

  // Switches the simulation on for this process with the given scenario.
  void Use(const std::string& scenario) {
    // The overwrite flag 1 replaces a scenario path left behind by an earlier test in the same
    // process.
    setenv("QVX_SIM_SCENARIO", scenario.c_str(), 1);
    std::string err;
    // PrepareSane must come before sane_init, because it sets the config directory and library
    // path through which libsane finds the simulated backends. A failing ASSERT leaves just this
    // helper, so callers wrap Use in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(sanesim::PrepareSane(err)) << err;
    SANE_Int version = 0;
    ASSERT_EQ(sane_init(&version, nullptr), SANE_STATUS_GOOD);
    // Set after sane_init has succeeded, so TearDown does not call sane_exit for a library that
    // never started.
    inited_ = true;
    EXPECT_EQ(SANE_VERSION_MAJOR(version), SANE_CURRENT_MAJOR);
  }

  // Overwrites h_ without closing what it held. A test that opens a second device closes the first
  // and nulls h_ beforehand.
  void Open(const std::string& name) { ASSERT_EQ(sane_open(name.c_str(), &h_), SANE_STATUS_GOOD) << name; }

  // The directory is made on first use, so tests that run shipped scenarios create none. Later
  // calls return the same path.
  const std::string& Tmp() {
    if (tmp_.empty()) tmp_ = TempDir();
    return tmp_;
  }

  // Option numbers depend on what a model offers, so tests look them up by name. Returns -1 when
  // the name is missing, which is a result some tests expect.
  int Find(const char* name) {
    SANE_Int count = 0;
    EXPECT_EQ(sane_control_option(h_, 0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
    // Option 0 holds the number of options, itself included, so the named ones run from 1 to count
    // - 1. An entry without a name is skipped before strcmp.
    for (int i = 1; i < count; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
      if (d && d->name && std::strcmp(d->name, name) == 0) return i;
    }
    return -1;
  }
  // Returns the raw word. For lengths in millimetres this is SANE fixed point, and the caller
  // converts it with SANE_UNFIX. Reading can change state: each read of button-status takes one
  // waiting press.
  SANE_Word Word(const char* name) {
    int i = Find(name);
    EXPECT_GT(i, 0) << name;
    SANE_Word v = 0;
    EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_GET_VALUE, &v, nullptr), SANE_STATUS_GOOD) << name;
    return v;
  }
  std::string Text(const char* name) {
    int i = Find(name);
    EXPECT_GT(i, 0) << name;
    // One zeroed byte beyond the declared size guarantees a terminator even if the backend fills
    // the whole option size.
    std::vector<char> buf(sane_get_option_descriptor(h_, i)->size + 1, 0);
    EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr), SANE_STATUS_GOOD);
    return buf.data();
  }
  // Hands the status back instead of checking it, so tests can expect refusals. A backend may
  // write the value it really took into v, but that is a local copy; tests read the option again
  // with Word to see it.
  SANE_Status SetWord(const char* name, SANE_Word v, SANE_Int* info = nullptr) {
    int i = Find(name);
    EXPECT_GT(i, 0) << name;
    return sane_control_option(h_, i, SANE_ACTION_SET_VALUE, &v, info);
  }
  SANE_Status SetText(const char* name, const std::string& v, SANE_Int* info = nullptr) {
    int i = Find(name);
    EXPECT_GT(i, 0) << name;
    // The buffer is at least as large as the option declares, since a backend may use that full
    // size, and larger when the text is longer, so an overlong or unknown value still arrives
    // whole and terminated.
    std::vector<char> buf(std::max<size_t>(v.size() + 1, sane_get_option_descriptor(h_, i)->size), 0);
    std::memcpy(buf.data(), v.c_str(), v.size());
    return sane_control_option(h_, i, SANE_ACTION_SET_VALUE, buf.data(), info);
  }

  // One page as a front end reads it: every frame to its end of file.
  Page Scan(size_t buf_size = 65536) {
    Page p;
    std::vector<SANE_Byte> buf(buf_size);
    // One turn per frame. SANE wants a new sane_start for each frame of a page, so a page sent as
    // separate red, green and blue frames takes three turns and a normal page takes one.
    for (;;) {
      p.status = sane_start(h_);
      // No frame is added for a failed start, so an empty feeder gives SANE_STATUS_NO_DOCS with
      // params and data empty.
      if (p.status != SANE_STATUS_GOOD) return p;
      SANE_Parameters par;
      EXPECT_EQ(sane_get_parameters(h_, &par), SANE_STATUS_GOOD);
      p.params.push_back(par);
      // The frame's buffer is added before the first read, which keeps data as long as params even
      // if that read fails.
      p.data.emplace_back();
      for (;;) {
        SANE_Int len = 0;
        SANE_Status st = sane_read(h_, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        // End of file is the normal end of a frame, so p.status keeps the SANE_STATUS_GOOD of
        // sane_start.
        if (st == SANE_STATUS_EOF) break;
        // Any other status ends the page at once, but the bytes read so far stay in p.data for
        // tests that inject faults in mid-page.
        if (st != SANE_STATUS_GOOD) {
          p.status = st;
          return p;
        }
        p.largest_read = std::max(p.largest_read, static_cast<size_t>(len));
        p.data.back().insert(p.data.back().end(), buf.begin(), buf.begin() + len);
      }
      if (par.last_frame) return p;
    }
  }

  // Null means that no device is open; TearDown closes whatever else it finds here.
  SANE_Handle h_ = nullptr;
  bool inited_ = false;
  std::string tmp_;
};

TEST_F(Sim, ListsDevicesOfEachBackendUnderItsUsbName) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  const SANE_Device** list = nullptr;
  ASSERT_EQ(sane_get_devices(&list, SANE_TRUE), SANE_STATUS_GOOD);
  std::map<std::string, std::string> found;
  // libsane ends the device list with a null pointer. Keying by name makes the checks independent
  // of the order in which backends report.
  for (int i = 0; list[i]; ++i) found[list[i]->name] = std::string(list[i]->vendor) + " " + list[i]->model;
  // operator[] yields an empty string for a missing device, so its absence shows up as a plain
  // mismatch.
  EXPECT_EQ(found["qvxadf:libusb:001:005"], "Quorvex QA410");
  EXPECT_EQ(found["qvxflat:libusb:001:006"], "Quorvex QF600");
  SANE_Handle other = nullptr;
  EXPECT_EQ(sane_open("qvxadf:libusb:001:006", &other), SANE_STATUS_INVAL);  // wrong backend for that address
  EXPECT_EQ(sane_open("qvxadf:libusb:009:009", &other), SANE_STATUS_INVAL);
}

// Compares the option descriptors with a fixed table, then checks which options are active and
// what some of them read directly after opening. Everything is found by name, so the order of
// options is not part of the contract.
TEST_F(Sim, OffersEveryOptionByNameWithItsKind) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:005"));
  const SANE_Option_Descriptor* d0 = sane_get_option_descriptor(h_, 0);
  ASSERT_NE(d0, nullptr);
  EXPECT_EQ(d0->type, SANE_TYPE_INT);
  // The expected descriptor of one option; the loop below compares the fields one to one.
  struct Want {
    const char* name;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Constraint_Type constraint;
  };
  const Want wants[] = {
      {"source", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST},
      {"resolution", SANE_TYPE_INT, SANE_UNIT_DPI, SANE_CONSTRAINT_WORD_LIST},
      {"mode", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST},
      {"tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
      {"tl-y", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
      {"br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
      {"br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
      {"brightness", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"contrast", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"threshold", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"paper-size", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"feeder-mode", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST},
      {"dropoutcolor", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST},
      {"auto-eject-paper", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST},
      {"manual-eject-paper", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST},
      {"jpeg", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"longpaper", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"double-feed", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"double-feed-image-out", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"thumbnail", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"auto-deskew", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"auto-crop", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"skip-ip", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"overscan", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"landscape", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"scan-count", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"power-save-time", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"fwd-eject-speed", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"bwd-eject-speed", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"paper-feeding-speed", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
      {"calibrate", SANE_TYPE_BUTTON, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"updating-fw", SANE_TYPE_BUTTON, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"paper-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"fs-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"bs-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"ds-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"scan-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"device-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"button-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"led-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"sensor-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"skew-status", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"firmware-ver", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {"backend-ver", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    int i = Find(w.name);
    ASSERT_GT(i, 0);
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
    EXPECT_EQ(d->type, w.type);
    EXPECT_EQ(d->unit, w.unit);
    EXPECT_EQ(d->constraint_type, w.constraint);
    // The maker's front ends only pick up options software can set.
    EXPECT_TRUE(d->cap & SANE_CAP_SOFT_SELECT);
    EXPECT_TRUE(d->cap & SANE_CAP_SOFT_DETECT);
    // String options have sizes of their own and buttons carry no value, so the one-word size is
    // required of the numeric and boolean options.
    if (w.type != SANE_TYPE_BUTTON && w.type != SANE_TYPE_STRING) {
      EXPECT_EQ(d->size, (SANE_Int)sizeof(SANE_Word));
    }
  }
  // Inactive at open: the lineart threshold, the drop-out colour of colour scans, and landscape without a
  // paper size. Everything else is active, because the SDK records only options active at open.
  for (const Want& w : wants) {
    // Converting to bool turns the capability bit into true or false, so that it can be compared
    // with expected.
    bool inactive = sane_get_option_descriptor(h_, Find(w.name))->cap & SANE_CAP_INACTIVE;
    bool expected = !std::strcmp(w.name, "threshold") || !std::strcmp(w.name, "dropoutcolor") ||
                    !std::strcmp(w.name, "landscape");
    EXPECT_EQ(inactive, expected) << w.name;
  }
  const SANE_Option_Descriptor* src = sane_get_option_descriptor(h_, Find("source"));
  std::vector<std::string> sources;
  // SANE string lists end with a null pointer.
  for (auto* p = src->constraint.string_list; *p; ++p) sources.push_back(*p);
  EXPECT_EQ(sources, (std::vector<std::string>{"ADF Front", "ADF Back", "ADF Duplex"}));
  // 0xFF is what the option reads when no button press is waiting; the timeline test sees the same
  // value after it has taken two presses.
  EXPECT_EQ(Word("button-status"), 0xFF);
  EXPECT_EQ(Word("paper-status"), 1);
  EXPECT_EQ(Word("sensor-status"), 0x1F0);
  EXPECT_EQ(Text("firmware-ver"), "1.02.0007");
  // rfind with position 0 tests for a prefix, which leaves the version text after the name open.
  EXPECT_EQ(Text("backend-ver").rfind("qvxadf ", 0), 0u);
  // Millimetres travel as 16.16 fixed point, so the comparison allows a small rounding error.
  EXPECT_NEAR(SANE_UNFIX(Word("br-x")), 216, 0.01);  // the current area after open is the largest
}

// Checks the value an option really takes and the info bits that tell a front end what to read
// again. The steps build on one another: mode decides whether threshold may be set, and longpaper
// decides how far br-y may go.
TEST_F(Sim, SetsOptionsWithInexactAndReloadAnswers) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:005"));
  SANE_Int info = 0;
  // 290 is not offered, so the backend takes the nearest resolution, 300, and reports the change
  // with the inexact bit.
  EXPECT_EQ(SetWord("resolution", 290, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(Word("resolution"), 300);
  EXPECT_TRUE(info & SANE_INFO_INEXACT);
  EXPECT_TRUE(info & SANE_INFO_RELOAD_PARAMS);
  // info still holds the inexact bit of the call before, so this also checks that the backend
  // writes the word afresh instead of adding bits to it.
  EXPECT_EQ(SetWord("resolution", 600, &info), SANE_STATUS_GOOD);
  EXPECT_FALSE(info & SANE_INFO_INEXACT);

  // A value beyond a range is clamped to its end, here 150 to 100, and not refused.
  EXPECT_EQ(SetWord("brightness", 150, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(Word("brightness"), 100);
  EXPECT_TRUE(info & SANE_INFO_INEXACT);

  EXPECT_EQ(SetText("mode", "Lineart", &info), SANE_STATUS_GOOD);
  // Both bits must be set: lineart activates threshold, so the options need reading again, and it
  // changes the frame layout as well.
  EXPECT_EQ(info & (SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS),
            SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
  EXPECT_FALSE(sane_get_option_descriptor(h_, Find("threshold"))->cap & SANE_CAP_INACTIVE);
  EXPECT_EQ(SetText("mode", "gray", &info), SANE_STATUS_GOOD);  // matched without regard to case
  EXPECT_EQ(Text("mode"), "Gray");
  // Correcting the spelling from gray to Gray counts as an inexact match.
  EXPECT_TRUE(info & SANE_INFO_INEXACT);
  EXPECT_EQ(SetWord("threshold", 10), SANE_STATUS_INVAL);  // inactive again

  // Choosing a paper size moves the scan area, so br-x and br-y change without being set and the
  // front end is told to reload.
  EXPECT_EQ(SetText("paper-size", "A4", &info), SANE_STATUS_GOOD);
  EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
  EXPECT_NEAR(SANE_UNFIX(Word("br-x")), 210, 0.01);
  EXPECT_NEAR(SANE_UNFIX(Word("br-y")), 297, 0.01);
  EXPECT_EQ(SetWord("landscape", SANE_TRUE, &info), SANE_STATUS_GOOD);
  EXPECT_NEAR(SANE_UNFIX(Word("br-x")), 216, 0.01);  // 297 clamped to the width
  EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
  // paper-size publishes no list of values, so libsane's constraint data cannot rule this name
  // out; the backend has to refuse it itself.
  EXPECT_EQ(SetText("paper-size", "Tabloid-ish"), SANE_STATUS_INVAL);

  // Long paper widens the br-y range.
  EXPECT_EQ(SetWord("br-y", SANE_FIX(1000), &info), SANE_STATUS_GOOD);
  EXPECT_TRUE(info & SANE_INFO_INEXACT);
  // Without long paper the range of br-y ends at 356 mm, so the requested 1000 was clamped.
  EXPECT_NEAR(SANE_UNFIX(Word("br-y")), 356, 0.01);
  EXPECT_EQ(SetWord("longpaper", SANE_TRUE, &info), SANE_STATUS_GOOD);
  EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
  // The same request now fits the wider range and is taken exactly.
  EXPECT_EQ(SetWord("br-y", SANE_FIX(1000), &info), SANE_STATUS_GOOD);
  EXPECT_FALSE(info & SANE_INFO_INEXACT);

  // Refusals.
  EXPECT_EQ(SetWord("jpeg", 2), SANE_STATUS_INVAL);
  EXPECT_EQ(SetText("source", "Flatbed"), SANE_STATUS_INVAL);  // not offered by this model
  // The descriptor claims that software can set this option, as the table test demands, yet the
  // backend must still refuse the write.
  EXPECT_EQ(SetWord("paper-status", 3), SANE_STATUS_INVAL);    // read only
  EXPECT_EQ(SetText("feeder-mode", "single"), SANE_STATUS_GOOD);
  EXPECT_EQ(Text("feeder-mode"), "single");
  EXPECT_EQ(SetText("manual-eject-paper", "BackwardStop"), SANE_STATUS_GOOD);
  // A button takes no value, hence the null pointer.
  EXPECT_EQ(sane_control_option(h_, Find("calibrate"), SANE_ACTION_SET_VALUE, nullptr, nullptr), SANE_STATUS_GOOD);
  // Option 0, the option count, can be read but not set.
  EXPECT_EQ(sane_control_option(h_, 0, SANE_ACTION_SET_VALUE, &info, nullptr), SANE_STATUS_INVAL);
  EXPECT_EQ(sane_control_option(h_, 9999, SANE_ACTION_GET_VALUE, &info, nullptr), SANE_STATUS_INVAL);
}

// Models differ in what they offer: options left out, resolution as a range.
TEST_F(Sim, ScenarioShapesTheOptionSet) {
  // Two devices on one bus, written once as 010 and once as 10. Both must appear as 010 in the
  // device name. The first gives resolutions as a range and leaves options out; the second gives a
  // list and relies on defaults for the rest.
  WriteFile(Tmp() + "/o.scn",
            "[device]\nbackend = qvxflat\nbus = 010\naddress = 2\nsources = Flatbed, ADF Front\n"
            "without = paper-status, brightness, jpeg\nresolutions = 50..1200\n"
            "[device]\nbackend = qvxflat\nbus = 10\naddress = 3\nresolutions = 100, 200\n");
  ASSERT_NO_FATAL_FAILURE(Use(Tmp() + "/o.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxflat:libusb:010:002"));
  SANE_Int count = 0;
  ASSERT_EQ(sane_control_option(h_, 0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
  // Valid numbers end at count - 1, so count itself must give no descriptor while the one before
  // it must. Leaving options out therefore closes the gap in the numbering.
  EXPECT_EQ(sane_get_option_descriptor(h_, count), nullptr);
  ASSERT_NE(sane_get_option_descriptor(h_, count - 1), nullptr);
  for (const char* gone : {"paper-status", "brightness", "jpeg"}) EXPECT_EQ(Find(gone), -1) << gone;
  EXPECT_GT(Find("contrast"), 0);
  const SANE_Option_Descriptor* res = sane_get_option_descriptor(h_, Find("resolution"));
  ASSERT_EQ(res->constraint_type, SANE_CONSTRAINT_RANGE);
  EXPECT_EQ(res->constraint.range->max, 1200);
  // A range takes a value as it is; 1199 would have been moved to a neighbour had this been a
  // list.
  EXPECT_EQ(SetWord("resolution", 1199), SANE_STATUS_GOOD);
  EXPECT_EQ(Word("resolution"), 1199);
  // Feeder options are inactive while the flatbed is chosen.
  EXPECT_TRUE(sane_get_option_descriptor(h_, Find("feeder-mode"))->cap & SANE_CAP_INACTIVE);
  SANE_Int info = 0;
  EXPECT_EQ(SetText("source", "ADF Front", &info), SANE_STATUS_GOOD);
  EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
  EXPECT_FALSE(sane_get_option_descriptor(h_, Find("feeder-mode"))->cap & SANE_CAP_INACTIVE);
  // Open would overwrite the handle, so it is closed first. Nulling it keeps TearDown from closing
  // it again if the next open fails.
  sane_close(h_);
  h_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(Open("qvxflat:libusb:010:003"));
  EXPECT_EQ(Word("resolution"), 200);  // the listed value nearest to 300
  // 120 is 20 away from 100 and 80 away from 200, so 100 wins.
  EXPECT_EQ(SetWord("resolution", 120, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(Word("resolution"), 100);
  EXPECT_TRUE(info & SANE_INFO_INEXACT);
}

// Runs the feeder empty twice. The second round can succeed only if sane_cancel made the scenario
// load the tray again.
TEST_F(Sim, DuplexFeederScansToNoDocsAndRefillsAfterCancel) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:005"));
  ASSERT_EQ(SetText("source", "ADF Duplex"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord("resolution", 75), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText("mode", "Gray"), SANE_STATUS_GOOD);
  for (int round = 0; round < 2; ++round) {
    int pages = 0;
    for (;;) {
      Page p = Scan();
      // An empty feeder is the normal end of a batch, so it is tested before the assertion that
      // rejects other failures.
      if (p.status == SANE_STATUS_NO_DOCS) break;
      ASSERT_EQ(p.status, SANE_STATUS_GOOD) << "page " << pages;
      ASSERT_EQ(p.params.size(), 1u);
      const SANE_Parameters& par = p.params[0];
      EXPECT_EQ(par.format, SANE_FRAME_GRAY);
      EXPECT_EQ(par.depth, 8);
      // A4 plus 3 mm of backing on each side at 75 dpi.
      EXPECT_EQ(par.pixels_per_line, static_cast<int>(std::lround(216 * 75 / 25.4)));
      // At 75 dpi, 216 mm gives 637.8 and so 638 pixels, and 303 mm gives 894.7 and so 895 lines.
      EXPECT_EQ(par.lines, static_cast<int>(std::lround(303 * 75 / 25.4)));
      EXPECT_EQ(p.data[0].size(), static_cast<size_t>(par.bytes_per_line) * par.lines);
      ++pages;
    }
    // Five sheets with two sides each; the same scenario gives five pages when just the front is
    // scanned.
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(Word("paper-status"), 0);
    EXPECT_EQ(Scan().status, SANE_STATUS_NO_DOCS);  // stays empty until the batch ends
    sane_cancel(h_);                                // the scenario refills the tray
  }
}

// Two devices of different backends scan at the same time, each with its own state.
TEST_F(Sim, TwoDevicesScanSideBySide) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  // Local handles are used because the fixture holds one; TearDown knows nothing of these, so the
  // test closes them itself.
  SANE_Handle adf = nullptr, flat = nullptr;
  ASSERT_EQ(sane_open("qvxadf:libusb:001:005", &adf), SANE_STATUS_GOOD);
  ASSERT_EQ(sane_open("qvxflat:libusb:001:006", &flat), SANE_STATUS_GOOD);
  auto run = [](SANE_Handle h, int* pages, size_t* bytes) {
    const SANE_Option_Descriptor* d;
    // Walks up until the descriptor is null, which marks the end of the option set, so the count
    // in option 0 is not needed.
    for (int i = 1; (d = sane_get_option_descriptor(h, i)); ++i)
      if (d->name && std::strcmp(d->name, "resolution") == 0) {
        SANE_Word v = 75;
        sane_control_option(h, i, SANE_ACTION_SET_VALUE, &v, nullptr);
      }
    std::vector<SANE_Byte> buf(4096);
    // Any status but good ends the batch, the normal SANE_STATUS_NO_DOCS included. The thread
    // checks nothing itself; a failure shows in the totals compared after the join.
    while (sane_start(h) == SANE_STATUS_GOOD) {
      SANE_Int len;
      while (sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD) *bytes += len;
      ++*pages;
    }
    sane_cancel(h);
  };
  int pages_a = 0, pages_f = 0;
  size_t bytes_a = 0, bytes_f = 0;
  // Each thread has its own handle and its own counters, so the test needs no lock. The counters
  // are read after both joins.
  std::thread ta(run, adf, &pages_a, &bytes_a), tf(run, flat, &pages_f, &bytes_f);
  ta.join();
  tf.join();
  sane_close(adf);
  sane_close(flat);
  EXPECT_EQ(pages_a, 5);  // ADF Front: one page per sheet
  EXPECT_EQ(pages_f, 1);
  // 210 mm gives 620 pixels and 297 mm gives 877 lines at 75 dpi. With three bytes per colour
  // pixel that is 1631220 bytes.
  EXPECT_EQ(bytes_f, static_cast<size_t>(std::lround(210 * 75 / 25.4)) * std::lround(297 * 75 / 25.4) * 3);
  // A loose lower bound: five feeder pages must exceed the bytes of two and a half flatbed pages,
  // here 4078050.
  EXPECT_GT(bytes_a, 5 * bytes_f / 2);
}

TEST_F(Sim, FlatbedGivesOnePagePerBatch) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxflat:libusb:001:006"));
  ASSERT_EQ(SetWord("resolution", 75), SANE_STATUS_GOOD);
  // The page lies on the glass before, between and after the batches.
  EXPECT_EQ(Word("paper-status"), 1);
  EXPECT_EQ(Word("fs-status"), 1);
  EXPECT_EQ(Scan().status, SANE_STATUS_GOOD);
  // The page still lies on the glass, but a second start in the same batch must report no
  // documents; otherwise a front end that scans until the feeder is empty would never stop.
  EXPECT_EQ(Scan().status, SANE_STATUS_NO_DOCS);
  // Cancel ends the batch, which makes the glass available for one more page.
  sane_cancel(h_);
  EXPECT_EQ(Word("paper-status"), 1);
  Page p = Scan();
  EXPECT_EQ(p.status, SANE_STATUS_GOOD);
  EXPECT_EQ(p.params[0].format, SANE_FRAME_RGB);
}

// Walks through the scripted sheets in order, so each step relies on the one before it. A fault at
// the start of a sheet leaves it in the feeder, and the next scan after recovery takes it again,
// as with sheets 2 and 5. A fault after data has begun to flow uses the sheet up, as with sheets 3
// and 4.
TEST_F(Sim, InjectedFaultsArriveAtTheScriptedPages) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "faults.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:002:003"));
  ASSERT_EQ(SetWord("resolution", 75), SANE_STATUS_GOOD);
  EXPECT_EQ(Scan().status, SANE_STATUS_GOOD);  // sheet 1

  EXPECT_EQ(Scan().status, SANE_STATUS_JAMMED);  // sheet 2 at start
  EXPECT_EQ(Word("paper-status"), 5);
  EXPECT_EQ(Word("bs-status"), 1);
  EXPECT_EQ(Word("led-status"), 3);
  // Cancel clears the jam, and paper-status goes back from 5 to 1.
  sane_cancel(h_);
  EXPECT_EQ(Word("paper-status"), 1);
  EXPECT_EQ(Scan().status, SANE_STATUS_GOOD);  // the jammed sheet again, now fed

  Page p = Scan();  // sheet 3: the cover opens half-way through the data
  EXPECT_EQ(p.status, SANE_STATUS_COVER_OPEN);
  ASSERT_EQ(p.params.size(), 1u);
  EXPECT_GT(p.data[0].size(), 0u);
  // Some rows arrived but not the whole page, which shows that the fault struck during the
  // transfer.
  EXPECT_LT(p.data[0].size(), static_cast<size_t>(p.params[0].bytes_per_line) * p.params[0].lines);
  EXPECT_EQ(Word("paper-status"), 7);
  // Ejecting is refused with the device's fault as long as that fault lasts.
  EXPECT_EQ(SetText("manual-eject-paper", "Forward"), SANE_STATUS_COVER_OPEN);
  EXPECT_EQ(sane_read(h_, nullptr, 0, nullptr), SANE_STATUS_INVAL);
  sane_cancel(h_);

  p = Scan();  // sheet 4: all data, then the double feed instead of the end of file
  // 12, like 13 below, lies beyond the standard SANE_Status values, which end at 11. Scan treats
  // it as a failure and still returns the full page data.
  EXPECT_EQ(p.status, 12);
  EXPECT_EQ(p.data[0].size(), static_cast<size_t>(p.params[0].bytes_per_line) * p.params[0].lines);
  EXPECT_EQ(Word("ds-status"), 1);
  EXPECT_EQ(Word("paper-status"), 9);
  sane_cancel(h_);

  EXPECT_EQ(Scan().status, 13);  // sheet 5, feed error at start
  EXPECT_EQ(Word("paper-status"), 6);
  // No sane_cancel is needed after this fault: the ejection alone brings paper-status back to 1.
  EXPECT_EQ(SetText("manual-eject-paper", "Forward"), SANE_STATUS_GOOD);  // ejection clears the state
  EXPECT_EQ(Word("paper-status"), 1);
  EXPECT_EQ(Scan().status, SANE_STATUS_GOOD);

  EXPECT_EQ(Scan().status, SANE_STATUS_IO_ERROR);  // sheet 6: the device is lost
  EXPECT_EQ(Word("paper-status"), -80);
  // Unlike the faults above, a lost device survives cancel, and the next start fails in the same
  // way.
  sane_cancel(h_);
  EXPECT_EQ(Scan().status, SANE_STATUS_IO_ERROR);  // until it is closed
  sane_close(h_);
  h_ = nullptr;
  Open("qvxadf:libusb:002:003");  // a new handle starts with a fresh feeder
  EXPECT_EQ(Word("paper-status"), 1);
}

TEST_F(Sim, CancelDuringAPageEndsItAndTheNextStartTakesTheNextSheet) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "faults.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:002:003"));
  ASSERT_EQ(SetWord("resolution", 75), SANE_STATUS_GOOD);
  ASSERT_EQ(sane_start(h_), SANE_STATUS_GOOD);
  // A small buffer makes sure that the page is far from finished when the cancel comes.
  SANE_Byte buf[100];
  SANE_Int len = 0;
  ASSERT_EQ(sane_read(h_, buf, sizeof buf, &len), SANE_STATUS_GOOD);
  sane_cancel(h_);
  // After a cancel the read must report it with a length of zero, so that a caller does not use
  // stale buffer contents.
  EXPECT_EQ(sane_read(h_, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
  EXPECT_EQ(len, 0);
  // The cancelled sheet counts as used, so the scan meets the jam that the scenario puts on sheet
  // 2.
  EXPECT_EQ(Scan().status, SANE_STATUS_JAMMED);  // sheet 2 comes next
}

// Another thread (or a signal handler) cancels a page that is still being read.
TEST_F(Sim, CancelFromAnotherThreadEndsASlowRead) {
  // Small chunks with a delay stretch the page to roughly 51000 reads, so a cancel from the side
  // is sure to land in mid-page. The second page is there for the start at the end of the test.
  WriteFile(Tmp() + "/slow.scn",
            "[device]\nbackend = qvxadf\nbus = 1\naddress = 2\nread_delay = 2\nchunk = 512\n"
            "page = generated size=A4\npage = generated size=A4\n");
  ASSERT_NO_FATAL_FAILURE(Use(Tmp() + "/slow.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:002"));
  ASSERT_EQ(sane_start(h_), SANE_STATUS_GOOD);  // about 26 MB in 512-byte reads: minutes
  // The cancel comes once the read is under way.
  std::promise<void> reading;
  std::future<void> started = reading.get_future();
  std::thread canceller([this, &started] {
    // The wait is bounded so that the thread ends even if the main thread never signals.
    started.wait_for(std::chrono::seconds(20));
    sane_cancel(h_);
  });
  SANE_Byte buf[512];
  SANE_Int len;
  SANE_Status st;
  bool told = false;
  auto t0 = std::chrono::steady_clock::now();
  // If the cancel has no effect, the time limit ends the loop with st still good, and the
  // expectation below fails instead of the test hanging.
  while ((st = sane_read(h_, buf, sizeof buf, &len)) == SANE_STATUS_GOOD &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    // A promise can be fulfilled once; a second set_value would throw, hence the flag.
    if (!told) reading.set_value();
    told = true;
  }
  // When the very first read fails, the loop body never ran. Signalling here frees the canceller,
  // so the join does not sit through the full wait.
  if (!told) reading.set_value();
  // The join comes before any further use of h_, so the two threads do not call into the backend
  // at the same time from here on.
  canceller.join();
  EXPECT_EQ(st, SANE_STATUS_CANCELLED);
  sane_cancel(h_);
  EXPECT_EQ(sane_start(h_), SANE_STATUS_GOOD);  // the next sheet
}

TEST_F(Sim, ScanCountEndsTheBatchEarly) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:005"));
  ASSERT_EQ(SetWord("resolution", 75), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord("scan-count", 2), SANE_STATUS_GOOD);
  EXPECT_EQ(Scan().status, SANE_STATUS_GOOD);
  EXPECT_EQ(Scan().status, SANE_STATUS_GOOD);
  // The tray still holds sheets, but the count of two is used up, so the batch ends as if it were
  // empty. Cancel starts the count again without putting the first two sheets back.
  EXPECT_EQ(Scan().status, SANE_STATUS_NO_DOCS);
  sane_cancel(h_);
  EXPECT_EQ(Scan().status, SANE_STATUS_GOOD);  // sheet 3 in the next batch
}

// An image page comes back pixel for pixel at its own resolution.
TEST_F(Sim, ImagePagesArriveUnchanged) {
  sanesim::Raster img;
  // 37 is odd and no multiple of 4 or 8, so padding or rounding of row lengths would show up in
  // the comparison.
  img.width = 37;
  img.height = 23;
  img.channels = 3;
  img.data.resize(37 * 23 * 3);
  // i / 111 is the row number, as a row has 37 * 3 = 111 bytes. The first byte of row 1 is 777 + 1
  // = 778, stored as 10. Shifted rows or swapped channels therefore change the data.
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i * 7 + i / 111);
  std::string err;
  ASSERT_TRUE(sanesim::WritePng(Tmp() + "/page.png", img, err)) << err;
  // The header carries a comment line to exercise the PNM reader. After 255 comes exactly one
  // whitespace byte, and then the raw pixels begin.
  std::string ppm = "P6\n# comment\n37 23\n255\n" + std::string(img.data.begin(), img.data.end());
  WriteFile(Tmp() + "/page.ppm", ppm);
  // The pages name their files without a directory, so the loader has to look beside the scenario
  // file.
  WriteFile(Tmp() + "/s.scn",
            "[device]\nbackend = qvxsheet\nbus = 4\naddress = 1\nvendor = lusk\nproduct = 0x5002\nserial = none\n"
            "sources = Sheetfed Front\nrefill = yes\n"
            "page = image file=page.png dpi=100\npage = image file=page.ppm dpi=100 back=blank\n");
  ASSERT_NO_FATAL_FAILURE(Use(Tmp() + "/s.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxsheet:libusb:004:001"));
  // Matches the dpi=100 of both pages, so no resampling takes place and bytes can be compared
  // directly.
  ASSERT_EQ(SetWord("resolution", 100), SANE_STATUS_GOOD);
  // Page 0 comes from the PNG and page 1 from the PPM; both hold the same picture.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    Page p = Scan();
    ASSERT_EQ(p.status, SANE_STATUS_GOOD);
    EXPECT_EQ(p.params[0].pixels_per_line, 37);
    EXPECT_EQ(p.params[0].lines, 23);
    EXPECT_EQ(p.data[0], img.data);
  }
  EXPECT_EQ(Scan().status, SANE_STATUS_NO_DOCS);
  // With refill = yes this puts both pages back, which the two gray scans below use up.
  sane_cancel(h_);
  // Gray: the luminance; with a drop-out colour, that channel alone.
  ASSERT_EQ(SetText("mode", "Gray"), SANE_STATUS_GOOD);
  std::vector<uint8_t> luma(37 * 23), red(37 * 23);
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* q = &img.data[i * 3];
    // Integer luminance; the weights add up to 1000 and the 500 rounds to nearest. The first pixel
    // is 0, 7, 14: 4109 + 1596 + 500 = 6205, which gives 6.
    luma[i] = static_cast<uint8_t>((299 * q[0] + 587 * q[1] + 114 * q[2] + 500) / 1000);
    red[i] = q[0];
  }
  Page p = Scan();
  ASSERT_EQ(p.status, SANE_STATUS_GOOD);
  EXPECT_EQ(p.data[0], luma);
  // The drop-out colour is inactive in colour scans, so the mode has to be gray before it is set.
  ASSERT_EQ(SetText("dropoutcolor", "Red"), SANE_STATUS_GOOD);
  p = Scan();
  ASSERT_EQ(p.status, SANE_STATUS_GOOD);
  EXPECT_EQ(p.data[0], red);
}

TEST_F(Sim, FrameFormatsFollowTheScenario) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "frames.scn"));
  // One device and the frames it should deliver per page. The number of formats is also the number
  // of frames expected.
  struct Case {
    const char* device;
    std::vector<SANE_Frame> formats;
    int depth;
    bool known_height;
    size_t largest_read;  // 0: not checked
  };
  const Case cases[] = {
      {"qvxsheet:libusb:003:001", {SANE_FRAME_GRAY}, 16, true, 1000},
      {"qvxsheet:libusb:003:002", {SANE_FRAME_RED, SANE_FRAME_GREEN, SANE_FRAME_BLUE}, 8, true, 0},
      {"qvxsheet:libusb:003:003", {SANE_FRAME_GRAY}, 1, false, 333},
      {"qvxsheet:libusb:003:004", {static_cast<SANE_Frame>(sanesim::kFrameJpeg)}, 8, true, 0},
      {"qvxsheet:libusb:003:005", {SANE_FRAME_RGB}, 16, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ASSERT_NO_FATAL_FAILURE(Open(c.device));
    ASSERT_EQ(SetWord("resolution", 150), SANE_STATUS_GOOD);
    Page p = Scan();
    ASSERT_EQ(p.status, SANE_STATUS_GOOD);
    ASSERT_EQ(p.params.size(), c.formats.size());
    for (size_t f = 0; f < c.formats.size(); ++f) {
      const SANE_Parameters& par = p.params[f];
      EXPECT_EQ(par.format, c.formats[f]);
      EXPECT_EQ(par.depth, c.depth);
      EXPECT_EQ(par.last_frame, f + 1 == c.formats.size() ? SANE_TRUE : SANE_FALSE);
      // 85.6 mm at 150 dpi is 505.5 pixels, rounded to 506.
      const int w = static_cast<int>(std::lround(85.6 * 150 / 25.4));
      EXPECT_EQ(par.pixels_per_line, w);
      if (!c.known_height) {
        // SANE reports -1 lines when the height is not known in advance. The real height then
        // follows from the data: it must consist of whole rows, and 54 mm at 150 dpi makes 319 of
        // them.
        EXPECT_EQ(par.lines, -1);
        EXPECT_EQ(p.data[f].size() % par.bytes_per_line, 0u);
        EXPECT_EQ(p.data[f].size() / par.bytes_per_line, static_cast<size_t>(std::lround(54 * 150 / 25.4)));
      } else if (par.format == sanesim::kFrameJpeg) {
        // Compressed data has no size that follows from the frame parameters, so the JPEG markers
        // are checked instead: FF D8 at the start and D9 as the last byte. The length check comes
        // first because the lines below index into the data.
        ASSERT_GT(p.data[f].size(), 4u);
        EXPECT_EQ(p.data[f][0], 0xFF);
        EXPECT_EQ(p.data[f][1], 0xD8);
        EXPECT_EQ(p.data[f].back(), 0xD9);
      } else {
        EXPECT_EQ(p.data[f].size(), static_cast<size_t>(par.bytes_per_line) * par.lines);
      }
    }
    // Scan offers a 64 KB buffer, so staying within 1000 or 333 bytes shows that the device limits
    // the reads and not the caller.
    if (c.largest_read) {
      EXPECT_LE(p.largest_read, c.largest_read);
    }
    sane_close(h_);
    h_ = nullptr;
  }
}

TEST_F(Sim, JpegTransferDeliversAFileOtherReadersAccept) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "demo.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:005"));
  ASSERT_EQ(SetWord("resolution", 100), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord("jpeg", SANE_TRUE), SANE_STATUS_GOOD);
  SANE_Parameters par;
  // Asked before sane_start, so this is the device's forecast. The decoded file must match its
  // size at the end of the test.
  ASSERT_EQ(sane_get_parameters(h_, &par), SANE_STATUS_GOOD);
  EXPECT_EQ(par.format, sanesim::kFrameJpeg);
  Page p = Scan();
  ASSERT_EQ(p.status, SANE_STATUS_GOOD);
  std::string f = Tmp() + "/p.jpg";
  WriteFile(f, std::string(p.data[0].begin(), p.data[0].end()));
  // ImageMagick's identify serves as the independent reader. Its error output goes into the same
  // file, so a warning about a damaged JPEG breaks the comparison too.
  std::string cmd = "identify -format '%wx%h %[colorspace]' '" + f + "' > '" + f + ".txt' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(f + ".txt");
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, std::to_string(par.pixels_per_line) + "x" + std::to_string(par.lines) + " sRGB");
}

TEST_F(Sim, StatusesButtonsAndPaperFollowTheTimeline) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "faults.scn"));
  // The device's clock starts inside sane_open, so it never runs ahead of this one.
  auto t0 = std::chrono::steady_clock::now();
  // Polls a status until it shows `want`; false after a bound far above the timeline.
  auto reaches = [&](const char* name, SANE_Word want) {
    // The limit exists to stop a hanging test. Exact times are checked separately, against t0.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Word(name) != want)
      if (std::chrono::steady_clock::now() > limit) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(Open("qvxterm:libusb:002:004"));
  // The card arrives at 500 ms, presses at 100 and 200 ms. A machine slower
  // than that skips only the checks of the first moment.
  SANE_Word paper = Word("paper-status"), sensor = Word("sensor-status");
  // Scanned before the card is due, so the feeder should be empty; the cancel then ends this
  // batch.
  SANE_Status first = Scan().status;
  sane_cancel(h_);
  // The clock is read after the three values were taken. If less than 450 ms have passed now, they
  // surely date from before the card's arrival at 500 ms.
  if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(450)) {
    EXPECT_EQ(paper, 0);
    EXPECT_EQ(sensor, 0xF0);
    EXPECT_EQ(first, SANE_STATUS_NO_DOCS);
  }
  // Once the card has arrived, both earlier presses are waiting, so the reads below do not depend
  // on timing.
  ASSERT_TRUE(reaches("paper-status", 1));
  EXPECT_EQ(Word("button-status"), 3);  // each press is reported once, in order
  EXPECT_EQ(Word("button-status"), 1);
  EXPECT_EQ(Word("button-status"), 0xFF);
  EXPECT_EQ(Word("fs-status"), 1);
  EXPECT_EQ(sane_control_option(h_, Find("calibrate"), SANE_ACTION_SET_VALUE, nullptr, nullptr),
            SANE_STATUS_COVER_OPEN);
  ASSERT_TRUE(reaches("paper-status", 7));  // forced from 1500 ms
  // Only a lower bound is checked: t0 lies before the device's own clock started, so an early
  // change would be caught, while a slow machine merely arrives later.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_EQ(Word("sensor-status"), 0x1F8);
  ASSERT_TRUE(reaches("paper-status", 1));  // and back from 2500 ms
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  EXPECT_EQ(Word("sensor-status"), 0x1F0);
}

// The terminal paper path: the sensor word follows one sheet from the entry
// through its scan to each kind of ejection.
TEST_F(Sim, TerminalPathFollowsTheSheet) {
  WriteFile(Tmp() + "/t.scn",
            "[device]\nmodel = VT210\nbackend = qvxterm\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x4002\n"
            "paper_path = terminal\nupdating_fw = device_busy\npage = generated size=Check\n");
  ASSERT_NO_FATAL_FAILURE(Use(Tmp() + "/t.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxterm:libusb:001:005"));
  ASSERT_EQ(SetText("source", "ADF Front"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord("resolution", 75), SANE_STATUS_GOOD);
  EXPECT_EQ(Word("led-status"), 0);
  EXPECT_EQ(Word("sensor-status"), 0x180) << "inserted";
  // The steps run in order on one sheet. ForwardStop and BackwardStop leave the sensor word as it
  // was after the scan, Backward returns it to the value for an inserted sheet, so the sheet can
  // be scanned again, and Forward sends the sheet away for good.
  struct Step {
    const char* eject;  // nullptr: scan the sheet
    SANE_Word sensor;
  } steps[] = {{nullptr, 0x150}, {"ForwardStop", 0x150}, {"BackwardStop", 0x150}, {"Backward", 0x180},
               {nullptr, 0x150}, {"Forward", 0x0F0}};
  for (const auto& s : steps) {
    if (s.eject) {
      ASSERT_EQ(SetText("manual-eject-paper", s.eject), SANE_STATUS_GOOD);
    } else {
      ASSERT_EQ(Scan().status, SANE_STATUS_GOOD);
      // Ends the batch after each scan, so the next scan step starts a new one with the same
      // sheet.
      sane_cancel(h_);
    }
    EXPECT_EQ(Word("sensor-status"), s.sensor) << (s.eject ? s.eject : "scan");
  }
  EXPECT_EQ(Scan().status, SANE_STATUS_NO_DOCS) << "the sheet has gone";
  // The scenario line updating_fw = device_busy decides what pressing this button returns.
  EXPECT_EQ(sane_control_option(h_, Find("updating-fw"), SANE_ACTION_SET_VALUE, nullptr, nullptr),
            SANE_STATUS_DEVICE_BUSY);
}

TEST_F(Sim, OpenFailsAsOftenAsTheScenarioSays) {
  ASSERT_NO_FATAL_FAILURE(Use(kScenarios + "faults.scn"));
  // The scenario lets two opens fail and the third succeed, so these calls must stay in this
  // number and order.
  EXPECT_EQ(sane_open("qvxoem:libusb:002:005", &h_), SANE_STATUS_DEVICE_BUSY);
  EXPECT_EQ(sane_open("qvxoem:libusb:002:005", &h_), SANE_STATUS_DEVICE_BUSY);
  // Makes sure TearDown has nothing to close if the third open fails as well.
  h_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(Open("qvxoem:libusb:002:005"));
}

// Checks a generated page twice: first as a skewed colour scan, by its backing, edge slope and
// amount of print, then deskewed in gray, by decoding its barcodes.
TEST_F(Sim, GeneratedPageLooksLikeADocument) {
  WriteFile(Tmp() + "/g.scn",
            "[device]\nbackend = qvxadf\nbus = 1\naddress = 9\nvendor = quorvex\nproduct = 0x1001\nserial = X1\n"
            "page = generated size=A5 skew=3 margin=10 backing=black color=yes seed=5 "
            "barcode=code128:SIM-CODE-128@80,20 barcode=qr:QVX-QR-TEXT@95,150 "
            "mrz=P<UTOSMITH<<JOHN<PAUL<<<<<<<<<<<<<<<<<<<<<<< mrz=L898902C36UTO7408122M1204159ZE184226B<<<<<10\n");
  ASSERT_NO_FATAL_FAILURE(Use(Tmp() + "/g.scn"));
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:009"));
  ASSERT_EQ(SetWord("resolution", 200), SANE_STATUS_GOOD);
  Page p = Scan();
  ASSERT_EQ(p.status, SANE_STATUS_GOOD);
  const SANE_Parameters& par = p.params[0];
  // Wraps the scanned bytes as a Raster so that the PNG writer and row() can be used; this relies
  // on rows of exactly width * 3 bytes.
  sanesim::Raster img;
  img.width = par.pixels_per_line;
  img.height = par.lines;
  img.channels = 3;
  img.data = p.data[0];
  // Written to the build tree and not to Tmp, so the picture is still there to look at after
  // TearDown.
  std::string dir = std::string(QVX_BINARY_DIR) + "/test-artefacts/sanesim";
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::string err;
  ASSERT_TRUE(sanesim::WritePng(dir + "/generated_page.png", img, err)) << err;

  // Reads the first channel, which is enough to tell black backing from light paper.
  auto px = [&](int x, int y) { return img.row(y)[x * 3]; };
  // The 10 mm margin in pixels: 78.7, rounded to 79.
  const int m = static_cast<int>(std::lround(10 * 200 / 25.4));
  // Backing shows in the corners, paper in the middle.
  EXPECT_EQ(px(2, 2), 0);
  EXPECT_EQ(px(img.width - 3, img.height - 3), 0);
  // Two points are added up because one of them may fall on dark print; the check fails only if
  // both are black.
  EXPECT_GT(px(img.width / 2, img.height / 2) + px(img.width / 2 + 5, img.height / 2 + 37), 0);
  // The paper's left edge moves by tan(3 degrees) per row.
  auto left_edge = [&](int y) {
    // The first pixel brighter than 100 from the left is taken as the paper's edge; -1 means that
    // the row has none.
    for (int x = 0; x < img.width; ++x)
      if (px(x, y) > 100) return x;
    return -1;
  };
  // Both rows lie 100 pixels inside the margins, clear of the slanted top and bottom edges.
  int y1 = m + 100, y2 = img.height - m - 100;
  // Positive when the edge moves left on the way down. tan(3 degrees) is 0.052, or about 10 pixels
  // over 200 rows.
  double slope = static_cast<double>(left_edge(y1) - left_edge(y2)) / (y2 - y1);
  EXPECT_NEAR(slope, std::tan(3 * M_PI / 180), 0.01);
  // Text-like content: many rows with dark strokes on the paper.
  int dark_rows = 0;
  // Looks at the middle half of the width, away from the backing. A row counts as printed with
  // more than 5 dark pixels, and over a fifth of the image height must be such rows.
  for (int y = m; y < img.height - m; ++y) {
    int dark = 0;
    for (int x = img.width / 4; x < img.width * 3 / 4; ++x) dark += px(x, y) < 80;
    dark_rows += dark > 5;
  }
  EXPECT_GT(dark_rows, img.height / 5);

  // The symbols are real: an independent decoder reads them (straight page).
  sane_cancel(h_);
  ASSERT_EQ(SetWord("auto-deskew", SANE_TRUE), SANE_STATUS_GOOD);
  // The scenario has one page and no refill line, so the device is opened anew to get a full
  // feeder. The options are then set again on the new handle.
  sane_close(h_);
  h_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(Open("qvxadf:libusb:001:009"));
  ASSERT_EQ(SetWord("resolution", 200), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord("auto-deskew", SANE_TRUE), SANE_STATUS_GOOD);
  // Gray delivers one byte per pixel, the layout that the Y800 format below tells zbar to expect.
  ASSERT_EQ(SetText("mode", "Gray"), SANE_STATUS_GOOD);
  p = Scan();
  ASSERT_EQ(p.status, SANE_STATUS_GOOD);
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_t* zi = zbar::zbar_image_create();
  zbar::zbar_image_set_format(zi, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(zi, p.params[0].pixels_per_line, p.params[0].lines);
  // With no cleanup handler zbar does not free the pixels, so p must stay unchanged until the
  // image is destroyed.
  zbar::zbar_image_set_data(zi, p.data[0].data(), p.data[0].size(), nullptr);
  zbar::zbar_scan_image(scanner, zi);
  std::vector<std::string> texts;
  // The symbols belong to the image, so their texts are copied out before it is destroyed.
  for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(zi); s; s = zbar::zbar_symbol_next(s))
    texts.push_back(zbar::zbar_symbol_get_data(s));
  zbar::zbar_image_destroy(zi);
  zbar::zbar_image_scanner_destroy(scanner);
  // The order in which zbar finds the symbols does not matter after sorting. A missing, misread or
  // extra symbol still fails the comparison.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"QVX-QR-TEXT", "SIM-CODE-128"}));
}

// Writes each faulty scenario to its own file and checks that loading fails with a message that
// begins with the file's path.
TEST(SimScenario, BadFilesNameTheFileAndLine) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string head = "[device]\nbackend = qvxadf\nbus = 1\naddress = 2\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // expected after "<file>:"
  };
  const Case cases[] = {
      {"syntax", head + "page generated\n", "5: expected 'key = value'"},
      {"unknown_key", head + "colour = red\n", "5: unknown key 'colour'"},
      {"unknown_page_key", head + "page = generated sizes=A4\n", "5: unknown page key 'sizes'"},
      {"bad_image", head + "page = image file=missing.png\n", "5: cannot open image file '"},
      {"not_image", head + "page = image file=bad.scn\n", "not a PNG, JPEG or PNM file"},
      {"bad_fault", head + "fault = 2 middle jammed\n", "5: bad fault place 'middle'"},
      {"section", "[scanner]\n", "1: unknown section [scanner]"},
      {"outside", "backend = qvxadf\n", "1: 'backend' outside a [device] section"},
      {"no_backend", "# nothing\n[device]\nbus = 1\naddress = 1\n", "2: device without backend"},
      {"bad_barcode", head + "page = generated barcode=ean13:NOTDIGITS\n", "5: zint refused barcode"},
      {"huge_pnm", head + "page = image file=huge.ppm\n", "image size 100000x100000 out of range"},
      {"short_pnm", head + "page = image file=short.pgm\n", "PNM: truncated pixel data"},
      {"short_png", head + "page = image file=short.png\n", "PNG: "},
  };
  // Doubles as the file that is no image in the not_image case. The loop writes <name>.scn for
  // each case, so a case named bad would replace it.
  WriteFile(dir + "/bad.scn", "garbage");
  // Just a header without pixels: the size has to be refused from the numbers alone, before memory
  // is set aside for it.
  WriteFile(dir + "/huge.ppm", "P6\n100000 100000\n255\n");
  // A 4x4 gray image needs 16 bytes, but only 3 follow the header.
  WriteFile(dir + "/short.pgm", "P5 4 4 255\nabc");
  {
    sanesim::Raster r;
    r.width = r.height = 16;
    r.channels = 1;
    r.data.assign(256, 7);
    std::string e;
    ASSERT_TRUE(sanesim::WritePng(dir + "/full.png", r, e)) << e;
    std::ifstream in(dir + "/full.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Half of a valid PNG keeps its signature, so the reader is chosen correctly and must then
    // notice that the data ends early.
    WriteFile(dir + "/short.png", bytes.substr(0, bytes.size() / 2));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name + ".scn";
    WriteFile(path, c.text);
    sanesim::Scenario sc;
    std::string err;
    EXPECT_FALSE(sanesim::LoadScenario(path, true, sc, err));
    // rfind with position 0 requires the message to begin with the path and a colon.
    EXPECT_EQ(err.rfind(path + ":", 0), 0u) << err;
    EXPECT_NE(err.find(c.want), std::string::npos) << err;
  }
  sanesim::Scenario sc;
  std::string err;
  EXPECT_FALSE(sanesim::LoadScenario(dir + "/none.scn", true, sc, err));
  // A file that cannot be opened has no line to name, so the whole message is compared.
  EXPECT_EQ(err, dir + "/none.scn: cannot open scenario file");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(Sim, BadScenarioMakesOpenFailWithASaneError) {
  WriteFile(Tmp() + "/bad.scn", "[device]\nbackend = qvxadf\nbus = 1\naddress = 2\npage = image file=nope.png\n");
  ASSERT_NO_FATAL_FAILURE(Use(Tmp() + "/bad.scn"));
  // Libsane started without trouble; the faulty page shows up at open, as an ordinary SANE error
  // and without a handle.
  EXPECT_EQ(sane_open("qvxadf:libusb:001:002", &h_), SANE_STATUS_INVAL);
  EXPECT_EQ(h_, nullptr);
  std::vector<sanesim::UsbDevice> usb;
  std::string err;
  EXPECT_TRUE(sanesim::ListUsb(usb, err));  // the USB listing does not read page images
  // Changed after sane_init on purpose: the next open and the next listing must both look at the
  // new path.
  setenv("QVX_SIM_SCENARIO", (Tmp() + "/missing.scn").c_str(), 1);
  EXPECT_EQ(sane_open("qvxadf:libusb:001:002", &h_), SANE_STATUS_INVAL);
  EXPECT_FALSE(sanesim::ListUsb(usb, err));
  EXPECT_NE(err.find("missing.scn: cannot open scenario file"), std::string::npos) << err;
}

// The SDK forms device names from the id list's backend for a product id, so
// every shipped device must be listed under the backend that serves it.
TEST(SimScenario, ShippedScenariosLoadAndMatchTheDeviceIdList) {
  std::ifstream db(std::string(QVX_SOURCE_DIR) + "/config/get_device_id_list.db");
  ASSERT_TRUE(db);
  // Maps a product id to the backend under which the list places it.
  std::map<int, std::string> backend_of;
  std::string line, backend;
  while (std::getline(db, line)) {
    ASSERT_LE(line.size(), 14u) << line;  // the SDK reads the file in pieces of 14 characters
    ASSERT_FALSE(line.empty() || std::isspace(static_cast<unsigned char>(line[0])));
    // A line that starts with # names the backend for the entries below it, up to the next such
    // line.
    if (line[0] == '#') {
      backend = line.substr(1);
      continue;
    }
    size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    // The subtraction is unsigned: a line that ends right at its comma wraps to a huge number and
    // fails the limit too.
    ASSERT_LE(line.size() - comma - 2, 9u) << line;
    // The id is hexadecimal; stoi with base 16 takes it with or without a leading 0x.
    int pid = std::stoi(line.substr(0, comma), nullptr, 16);
    backend_of.emplace(pid, backend);  // the first entry of a product id wins
  }
  for (const char* name : {"demo.scn", "faults.scn", "frames.scn", "mapping.scn", "models.scn"}) {
    SCOPED_TRACE(name);
    sanesim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sanesim::LoadScenario(kScenarios + name, true, sc, err)) << err;
    for (const sanesim::Device& d : sc.devices) {
      // For a product id that the list lacks, operator[] gives an empty backend, so the comparison
      // fails and names the model.
      EXPECT_EQ(backend_of[d.product], d.backend) << d.model;
      EXPECT_TRUE(d.vendor == QVX_VID_QUORVEX || d.vendor == QVX_VID_MERIDEL || d.vendor == QVX_VID_LUSK) << d.model;
    }
  }
}

TEST(SimClient, ListsTheScenarioDevicesAsTheUsbBusWould) {
  // Earlier tests may have left a scenario set in this process, so it is removed before the
  // switched-off state is checked.
  unsetenv("QVX_SIM_SCENARIO");
  EXPECT_FALSE(sanesim::Enabled());
  std::vector<sanesim::UsbDevice> usb;
  std::string err;
  EXPECT_FALSE(sanesim::ListUsb(usb, err));
  setenv("QVX_SIM_SCENARIO", (kScenarios + "faults.scn").c_str(), 1);
  EXPECT_TRUE(sanesim::Enabled());
  ASSERT_TRUE(sanesim::ListUsb(usb, err)) << err;
  // The entries are then checked by position, so the listing has to keep a fixed order.
  ASSERT_EQ(usb.size(), 3u);
  EXPECT_EQ(usb[0].bus, 2);
  EXPECT_EQ(usb[0].address, 3);
  EXPECT_EQ(usb[0].vendor, QVX_VID_QUORVEX);
  EXPECT_EQ(usb[0].product, 0x1002);
  EXPECT_TRUE(usb[0].has_serial);
  EXPECT_EQ(usb[0].serial, "QA620-0007");
  EXPECT_EQ(usb[0].model, "QA620");
  EXPECT_EQ(usb[2].vendor, QVX_VID_MERIDEL);
  EXPECT_FALSE(usb[2].has_serial);
}

TEST(SimClient, PrepareSanePointsLibsaneAtTheStagedBackends) {
  // A known starting value makes the exact result after the simulator's directory is put in front
  // predictable.
  setenv("LD_LIBRARY_PATH", "/somewhere/else", 1);
  std::string err;
  ASSERT_TRUE(sanesim::PrepareSane(err)) << err;
  std::string dir = std::getenv("QVX_SIM_DIR");
  EXPECT_EQ(std::string(std::getenv("SANE_CONFIG_DIR")), dir + "/etc");
  EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), dir + ":/somewhere/else");
  // Use calls PrepareSane for each test in the same process, so a repeated call must not keep
  // lengthening the path.
  ASSERT_TRUE(sanesim::PrepareSane(err));  // twice does not stack
  EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), dir + ":/somewhere/else");
  std::ifstream dll(dir + "/etc/dll.conf");
  std::string all((std::istreambuf_iterator<char>(dll)), std::istreambuf_iterator<char>());
  for (const char* b : {"qvxadf", "qvxflat", "qvxsheet", "qvxterm", "qvxoem"}) {
    // The line end in the search text keeps a longer backend name with the same beginning from
    // counting as a match.
    EXPECT_NE(all.find(std::string(b) + "\n"), std::string::npos) << b;
    struct stat st;
    EXPECT_EQ(stat((dir + "/libsane-" + b + ".so.1").c_str(), &st), 0) << b;
  }
  // Points at a directory that does not exist; the error must name the dll.conf that PrepareSane
  // missed.
  setenv("QVX_SIM_DIR", "/nonexistent/sanesim", 1);
  EXPECT_FALSE(sanesim::PrepareSane(err));
  EXPECT_NE(err.find("/nonexistent/sanesim/etc/dll.conf"), std::string::npos) << err;
}

}  // namespace
