// Camera-type devices on the simulated camera: the control families and
// exports, opening and closing, capture batches, beeps and calibration.
#include <gtest/gtest.h>
#include <libusb.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/cam_internal.h"
#include "qss_internal.h"
#include "sdk_test_util.h"
#include "zuvedezo.h"

using namespace sdktest;

namespace {

// Guards g_reports. The callback appends under it, and SetUp and the test that reads the list take
// it too, so a report delivered from another thread cannot race with them.
std::mutex g_reports_lock;
std::vector<CB_INFO> g_reports;
void OnPage(CB_INFO info) {
    std::lock_guard<std::mutex> g(g_reports_lock);
    g_reports.push_back(info);
}

// Pictures a camera shows: a card under white light, its infrared and its
// ultraviolet look, and a vignetted white sheet. Made once for every test
// process of the build (into a folder renamed into place when complete).
struct Pictures {
    std::string root = QVX_CAMERA_PICTURES;
    bool ok = false;
    std::string file(const std::string &name) const { return root + "/" + name; }
    Pictures() {
        // The marker is the last thing written into the folder before the folder is moved into
        // place, so finding it means all four pictures are there and the drawing can be skipped.
        if (access(file("done").c_str(), F_OK) == 0) {
            ok = true;
            return;
        }
        TempDir dir;
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        // True when convert exits with 0. The PNG24 prefix forces 24-bit colour, so a grey picture
        // is stored like the others. Results are chained with &&, so the first failure stops the
        // drawing and leaves ok false.
        auto make = [&](const std::string &out, const std::string &args) {
            std::string cmd = "convert -size 2048x1536 " + args + " 'PNG24:" + dir.file(out) + "' 2>/dev/null";
            return system(cmd.c_str()) == 0;
        };
        // The pictures differ enough to tell a swapped one. White background 236,230,214 against
        // infrared 128,128,128 differs by 108, 102 and 86, about 99 on average, far above the
        // limit of 20 used by the infrared test.
        ok = make("white.png", "xc:'rgb(236,230,214)' -font " + font +
                                   " -fill 'rgb(40,40,60)' -pointsize 96 -draw \"text 180,360 'IDENTITY CARD'\""
                                   " -pointsize 60 -draw \"text 180,620 'SURNAME  MERIDEN'\""
                                   " -fill 'rgb(150,60,50)' -draw 'rectangle 1400,700 1850,1300'"
                                   " -attenuate 0.1 +noise Gaussian") &&
             make("ir.png", "xc:'rgb(128,128,128)' -font " + font +
                                " -fill 'rgb(20,20,20)' -pointsize 60 -draw \"text 180,620 'SURNAME  MERIDEN'\""
                                " -fill 'rgb(210,210,210)' -draw 'rectangle 200,900 900,1300'") &&
             make("uv.png", "xc:'rgb(20,20,70)' -fill 'rgb(120,230,255)' -draw 'circle 1000,760 1000,1100'"
                            " -draw 'rectangle 200,200 500,500'") &&
             make("vignette.png", "radial-gradient:'rgb(250,250,250)'-'rgb(130,130,130)' -gravity center -extent 2048x1536");
        if (!ok) return;
        WriteFile(dir.file("done"), "");
        std::string tmp = root + ".tmp" + std::to_string(getpid());
        // Copies beside the target first, then renames in one step, so no process sees a
        // half-filled folder. The pid keeps parallel copies apart. With -T the target is never
        // taken as a folder to move into: if another process was first, the rename onto its filled
        // folder fails and the copy is removed.
        std::string cmd = "cp -r '" + dir.path() + "' '" + tmp + "' && mv -T '" + tmp + "' '" + root + "' 2>/dev/null || rm -rf '" + tmp + "'";
        (void)!system(cmd.c_str());
        // Judges the shared folder, not the command: a process that lost the race still succeeds
        // through the winner's marker.
        ok = access(file("done").c_str(), F_OK) == 0;
    }
};
// The local static is built on the first call, so the pictures are looked up or drawn once per
// process, and only if a test of the fixture runs.
Pictures &Pics() {
    static Pictures p;
    return p;
}

// A file that cannot be opened gives an empty list, so a light log that was never written reads as
// no events.
std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream f(path);
    std::string l;
    while (std::getline(f, l)) out.push_back(l);
    return out;
}

// The events of the light log without their times.
std::vector<std::string> Events(const std::string &log) {
    std::vector<std::string> out;
    // Keeps what follows the first space. Without a space, find gives npos and npos + 1 wraps to
    // 0, so the whole line is kept.
    for (const std::string &l : Lines(log)) out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

// Durations in ms between each "beep on" and the following "beep off".
std::vector<double> BeepLengths(const std::string &log) {
    std::vector<double> out;
    // -1 means no "beep on" seen yet; a "beep off" before the first one is ignored.
    long long on = -1;
    for (const std::string &l : Lines(log)) {
        long long t = std::stoll(l.substr(0, l.find(' ')));
        std::string e = l.substr(l.find(' ') + 1);
        if (e == "beep on") on = t;
        // Log times are in nanoseconds: on at 5000000 and off at 85000000 gives 80 ms.
        if (e == "beep off" && on >= 0) out.push_back((t - on) / 1e6);
    }
    return out;
}

// A file as 24-bit colour, top row first, red first (whatever the file held).
struct Rgb {
    int w = 0, h = 0;
    // Rows are packed without padding, w * 3 bytes each. An empty vector means the picture could
    // not be read. The accessor below does no bounds check.
    std::vector<uint8_t> px;
    uint8_t at(int y, int x, int k) const { return px[(size_t(y) * w + x) * 3 + k]; }
};
Rgb ReadRgb(const std::string &path) {
    Rgb out;
    IL_IMAGE img = nullptr;
    int fmt = IL_FORMAT_AUTO;
    if (IL_ReadImage(&img, path.c_str(), &fmt, 1, 0, 0, nullptr, nullptr) != 0 || !img) return out;
    IL_CONVERT_OPTIONS opt = {0, nullptr};
    // An image that is already 24-bit is used as it is, so c may be img itself; the release below
    // must compare the two, or the same image would be freed twice.
    IL_IMAGE c = int(img->block->type) == IL_TYPE_RGB24 ? img : IL_Convert(img, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr);
    if (c) {
        out.w = int(c->block->width);
        out.h = int(c->block->height);
        out.px.resize(size_t(out.w) * out.h * 3);
        const bool bgr = c->flags & IL_FLAG_BGR, up = c->flags & IL_FLAG_BOTTOMUP;
        for (int y = 0; y < out.h; ++y) {
            // Rows are addressed by stride, which may be larger than width * 3. For a bottom-up
            // image the order is turned: with 100 rows, output row 0 comes from stored row 99.
            const uint8_t *r = c->block->rows + size_t(up ? out.h - 1 - y : y) * c->block->stride;
            for (int x = 0; x < out.w; ++x)
                for (int k = 0; k < 3; ++k) out.px[(size_t(y) * out.w + x) * 3 + k] = r[x * 3 + (bgr ? 2 - k : k)];
        }
    }
    if (c != img) IL_FreeImage(c);
    IL_FreeImage(img);
    return out;
}

// Mean absolute difference of two pictures' samples (every third row).
double MeanDifference(const std::string &a, const std::string &b) {
    Rgb ia = ReadRgb(a), ib = ReadRgb(b);
    // An unreadable picture counts as hugely different, so it fails the checks that ask for a
    // small difference.
    if (ia.px.empty() || ib.px.empty()) return 1e9;
    // Pictures of different size are compared over their common top left area, without scaling.
    const int w = std::min(ia.w, ib.w), h = std::min(ia.h, ib.h);
    double sum = 0;
    long n = 0;
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k, ++n) sum += std::abs(int(ia.at(y, x, k)) - int(ib.at(y, x, k)));
    return sum / double(n);
}

// Fixture for one simulated camera at a time. A scenario must be written and named in the
// environment before QSS_Init; OpenCamera does this in the right order, and Set then gives the
// settings that a scan or calibration works with. Lights, beeps and driver detaches are checked
// afterwards through the light log.
class Camera : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pics().ok) << "ImageMagick could not make the pictures";
        // Moves HOME into the test's temporary folder, so nothing looked up or written there
        // touches the user's real one.
        setenv("HOME", home_.path().c_str(), 1);
        setenv("QVX_SIM_DIR", QVX_STAGE_DIR "/scansdk/lib/sanesim", 1);
        mkdir(save_.c_str(), 0755);
        // The reports are global to the process, so those of an earlier test have to be dropped
        // here.
        std::lock_guard<std::mutex> g(g_reports_lock);
        g_reports.clear();
    }
    // Runs also when an assertion ended the test early, so no open camera is carried into the next
    // test. Tests that already shut down call it a second time.
    void TearDown() override { QSS_DeInit(); }

    // Frame period of the stand-in: the still family counts stream frames
    // after its request, so its frames come nearer the real two a second.
    static std::string FrameMs(int pid) { return (pid & 0xFF00) == 0x1500 ? "200" : "30"; }
    // A scenario with one camera of product `pid` (and a scanner beside it).
    void UseCamera(int pid, const std::string &extra = "") {
        char id[16];
        snprintf(id, sizeof id, "0x%04X", pid);
        // The extra lines land before the second [device] header and so belong to the camera; this
        // is how a test adds its fault. A key given there, such as white, comes after the default
        // one.
        std::string text = "[device]\nmodel = camera\nbackend = qvxcam\nbus = 1\naddress = 9\nvendor = quorvex\n"
                           "product = " + std::string(id) + "\nframe_ms = " + FrameMs(pid) + "\nwhite = " + Pics().file("white.png") +
                           "\nir = " + Pics().file("ir.png") + "\nuv = " + Pics().file("uv.png") +
                           "\nlight_log = " + log_ + "\n" + extra +
                           "\n[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\n"
                           "product = 0x1001\nserial = none\npage = generated size=A5\n";
        // A new number for each call, so a test that opens several cameras gets s1.scn, s2.scn and
        // so on instead of rewriting one file.
        std::string path = home_.file("s" + std::to_string(++n_) + ".scn");
        WriteFile(path, text);
        setenv("QVX_SIM_SCENARIO", path.c_str(), 1);
        ASSERT_EQ(qvx_get_device_id_list_from(QVX_STAGE_DIR "/scansdk/get_device_id_list.db"), 0);
    }
    std::string Name(int pid) {
        for (const SupportedId &s : g_supported_ids)
            if (s.product_id == pid) return std::string("Quorvex ") + s.model + " scanner";
        return "?";
    }
    // A fatal assertion in here or in UseCamera returns only from that helper; the calling test
    // goes on with its next line.
    void OpenCamera(int pid, const std::string &extra = "") {
        UseCamera(pid, extra);
        ASSERT_EQ(QSS_Init(OnPage), 0);
        ASSERT_EQ(QSS_OpenScanner(Name(pid).c_str()), 0) << Name(pid);
        ASSERT_TRUE(g_cam.cam);
    }
    // Adds the separating comma only when needed: members that are empty or already start with a
    // comma are appended as they stand.
    int Set(const std::string &members) {
        // No deskew: these pictures are cards without a page edge.
        std::string json = "{\"source\":\"Camera\",\"swdeskew\":0,\"savepath\":\"" + save_ + "\"" +
                           (members.empty() || members[0] == ',' ? "" : ",") + members + "}";
        return QSS_SetProperty(json.c_str());
    }
    std::vector<std::string> Saved() {
        std::vector<std::string> out;
        // ls sorts by name and the tests rely on it: in byte order '.' comes before '_', so
        // "-0001.jpg" precedes "-0001_ir.jpg" and index 0 is the white picture. The listing goes
        // outside the save folder, so it does not list itself.
        std::string cmd = "ls " + save_ + " > " + home_.file("ls.txt");
        if (system(cmd.c_str()) != 0) return out;
        return Lines(home_.file("ls.txt"));
    }
    // Gives the command's output without trailing newlines, or an empty string when it exits with
    // an error, so a failed tool shows up as a mismatch in the comparison.
    std::string Run(const std::string &cmd) {
        std::string out = home_.file("out.txt");
        if (system((cmd + " > " + out + " 2>/dev/null").c_str()) != 0) return "";
        std::string s = ReadFile(out);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    // Has to stay the first of these members: the initialisers of save_ and log_ call it, and
    // members are built in the order of declaration.
    TempDir home_;
    std::string save_ = home_.file("save");
    std::string log_ = home_.file("light.log");
    int n_ = 0;
};

TEST_F(Camera, ExportsRefuseNullAndUnknownHandles) {
    CAMERA_DEVICE rec{};
    rec.product_id = 77;
    qvx_attach_device(nullptr, 0, 0x1234, &rec);
    EXPECT_EQ(rec.product_id, 77);  // unknown product: untouched
    qvx_attach_device(nullptr, 0, 0x1A00, &rec);
    EXPECT_EQ(rec.product_id, 0x1A00);
    EXPECT_EQ(rec.frame_width, 2592);
    EXPECT_EQ(rec.flag, 0);
    OpenCamera(0x1505);
    int stranger = 0;
    // Each case has one wrong argument: a null handle, a foreign handle, a null record, and a
    // record that is filled in but is not the one of the open camera.
    struct Case {
        void *h;
        CAMERA_DEVICE *dev;
    } cases[] = {{nullptr, g_cam.rec}, {&stranger, g_cam.rec}, {g_cam.usb, nullptr}, {g_cam.usb, &rec}};
    for (const Case &c : cases) {
        EXPECT_EQ(qvx_wled_open(c.h, c.dev), -84);
        EXPECT_EQ(qvx_buzzer_open(c.h, c.dev), -84);
        EXPECT_EQ(qvx_get_sensor_status(c.h, c.dev), -84);
    }
    EXPECT_EQ(Events(log_), std::vector<std::string>{});  // nothing reached the camera
    // The matching handle and record are accepted, which shows that the refusals above came from
    // the arguments and not from the camera.
    EXPECT_EQ(qvx_wled_open(g_cam.usb, g_cam.rec), 0);
    QVX_REVISION r;
    qvx_get_revision(&r);
    EXPECT_STREQ(r.first, "1.0.5.13703");
    EXPECT_STREQ(r.second, "1.76.1.21294");
}

TEST_F(Camera, RegisterWhiteOffAlsoSwitchesInfraredOff) {
    OpenCamera(0x1506);
    EXPECT_EQ(qvx_wled_open(g_cam.usb, g_cam.rec), 0);
    EXPECT_EQ(qvx_ir_open(g_cam.usb, g_cam.rec), 0);
    EXPECT_EQ(qvx_uv_open(g_cam.usb, g_cam.rec), 0);
    // The test never closes infrared itself, so the "ir off" in the log must come from this call.
    // Ultraviolet stays on until its own close.
    EXPECT_EQ(qvx_wled_close(g_cam.usb, g_cam.rec), 0);
    EXPECT_EQ(qvx_uv_close(g_cam.usb, g_cam.rec), 0);
    EXPECT_EQ(Events(log_), (std::vector<std::string>{"white on", "ir on", "uv on", "white off", "ir off", "uv off"}));
}

TEST_F(Camera, AcknowledgedCommandsRetrySixTimes) {
    struct Case {
        // Six attempts in all: after 5 refusals the sixth succeeds and gives 0, while 6 refusals
        // use up every attempt and give -1.
        int failing, result;
    } cases[] = {{0, 0}, {5, 0}, {6, -1}};
    for (const Case &c : cases) {
        OpenCamera(0x1A00, "ack_fail = " + std::to_string(c.failing));
        EXPECT_EQ(camera_request(497), c.result) << c.failing;
        QSS_DeInit();
    }
}

TEST_F(Camera, SensorStatesOfBothFamilies) {
    for (int pid : {0x1501, 0x1A01}) {
        for (int state = 0; state < 4; ++state) {
            // All four states, 0 to 3, must come back unchanged, once from a 0x15 and once from a
            // 0x1A product.
            OpenCamera(pid, "sensor = 0 " + std::to_string(state));
            EXPECT_EQ(qvx_get_sensor_status(g_cam.usb, g_cam.rec), state) << std::hex << pid;
            QSS_DeInit();
        }
    }
}

TEST_F(Camera, PaperCheckReportsEachInsertionOnce) {
    // The sensor read through the device itself, once per state.
    std::vector<int> got;
    // State 3 is reported as 200 only when the reading before it was not 3: 0 gives 0, 3 gives
    // 200, the second 3 stays 3, then 0, 200 again, and 2 as it is. Each reading opens the camera
    // anew, so the last state has to outlive QSS_DeInit.
    for (int sensor : {0, 3, 3, 0, 3, 2}) {
        OpenCamera(0x1A00, "sensor = 0 " + std::to_string(sensor));
        got.push_back(check_paper_ready());
        QSS_DeInit();
    }
    EXPECT_EQ(got, (std::vector<int>{0, 200, 3, 0, 200, 2}));
}

TEST_F(Camera, OpenFaultsFreeEverythingAndScannersStillOpen) {
    UseCamera(0x1A00, "find_fail = yes");
    ASSERT_EQ(QSS_Init(OnPage), 0);
    // Calls the inner open directly, to see the code of the USB layer itself.
    EXPECT_EQ(open_camera_device(QVX_VID_QUORVEX, 0x1A00), UVC_ERROR_NO_DEVICE);
    EXPECT_EQ(g_cam.cam, nullptr);
    QSS_DeInit();
    UseCamera(0x1A00, "claim_fail = yes");
    ASSERT_EQ(QSS_Init(OnPage), 0);
    // Repeated because each failed try must leave nothing behind that changes the next: all three
    // have to report the same busy error.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(open_camera_device(QVX_VID_QUORVEX, 0x1A00), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(g_cam.cam, nullptr);  // context and record freed before the next try (ASan: no leak)
    EXPECT_EQ(g_cam.rec, nullptr);
    QSS_DeInit();

    OpenCamera(0x1A00, "kernel_driver = yes");
    // Both interfaces, 0 and 1, must be detached from the kernel driver when the camera is opened.
    EXPECT_EQ(Events(log_), (std::vector<std::string>{"detach 0", "detach 1"}));
    ASSERT_EQ(QSS_CloseScanner(), 0);
    EXPECT_EQ(g_cam.cam, nullptr);
    // After a close, the SDK is initialised again before the next open. The scanner of the same
    // scenario must then take the scanner path, with camera type 0 and a SANE handle.
    ASSERT_EQ(QSS_Init(OnPage), 0);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    EXPECT_EQ(g_qss.camera_type, 0);
    EXPECT_NE(g_qss.sane, nullptr);
}

TEST_F(Camera, RealAccessFindsNoCameraHere) {
    // Without a scenario this goes to the real USB access, so the test expects that no such camera
    // is plugged into the machine. The output pointer must stay null.
    unsetenv("QVX_SIM_SCENARIO");
    CamAccess *c = nullptr;
    EXPECT_EQ(cam_uvc_ops()->open(QVX_VID_QUORVEX, 0x1505, &c), UVC_ERROR_NO_DEVICE);
    EXPECT_EQ(c, nullptr);
}

TEST_F(Camera, RegisterModelTakesFrameTwoAsTheWhitePicture) {
    OpenCamera(0x1505);
    ASSERT_EQ(Set("\"filename-format\":\"PIC-tick-4\""), 0);
    ASSERT_EQ(QSS_Scan(), 0);
    std::vector<std::string> files = Saved();
    ASSERT_EQ(files.size(), 1u);
    // The format gives date, time and a four-digit counter, as in 20240131_101500-0001.jpg.
    EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9]{8}_[0-9]{6}-0001\\.jpg"))) << files[0];
    // A fixed path outside the test's own folder: it holds the full path of the saved picture and
    // a newline.
    EXPECT_EQ(ReadFile("/tmp/secure_path.txt"), save_ + "/" + files[0] + "\n");
    // A small difference is allowed because the saved picture has been through JPEG compression.
    EXPECT_LT(MeanDifference(save_ + "/" + files[0], Pics().file("white.png")), 3.0);
    EXPECT_EQ(Run("identify -format '%x' '" + save_ + "/" + files[0] + "'"), "400");
    std::lock_guard<std::mutex> g(g_reports_lock);
    EXPECT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].Status, 300);
    EXPECT_EQ(Events(log_), std::vector<std::string>{"still"});
}

TEST_F(Camera, InfraredPictureMatchesItsOwnSource) {
    OpenCamera(0x1506);
    ASSERT_EQ(Set("\"ext-capturetype\":[\"w\",\"ir\"]"), 0);
    ASSERT_EQ(QSS_Scan(), 0);
    std::vector<std::string> files = Saved();
    ASSERT_EQ(files.size(), 2u);
    std::string white = save_ + "/" + files[0], ir = save_ + "/" + files[1];
    ASSERT_NE(ir.find("-0001_ir.jpg"), std::string::npos) << ir;
    EXPECT_LT(MeanDifference(white, Pics().file("white.png")), 3.0);
    EXPECT_LT(MeanDifference(ir, Pics().file("ir.png")), 3.0);
    // The crossed comparisons make sure the two files are not swapped and that the infrared file
    // is not a second white picture.
    EXPECT_GT(MeanDifference(white, Pics().file("ir.png")), 20.0);
    EXPECT_GT(MeanDifference(ir, Pics().file("white.png")), 20.0);
}

TEST_F(Camera, UltravioletModelTakesThreeThenBeeps) {
    OpenCamera(0x1507);
    ASSERT_EQ(Set("\"ext-capturetype\":[\"w\",\"ir\",\"uv\"]"), 0);
    ASSERT_EQ(QSS_Scan(), 0);
    std::vector<std::string> files = Saved();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(files[2].find("-0001_uv.jpg"), std::string::npos);
    EXPECT_LT(MeanDifference(save_ + "/" + files[2], Pics().file("uv.png")), 3.0);
    // A single "still" serves all three pictures on this model, and no light is switched through
    // the log.
    EXPECT_EQ(Events(log_), (std::vector<std::string>{"still", "beep on", "beep off"}));
    std::vector<double> beeps = BeepLengths(log_);
    ASSERT_EQ(beeps.size(), 1u);
    // Only a lower bound, since a busy machine can stretch a beep but not shorten it.
    EXPECT_GE(beeps[0], 80.0);
}

TEST_F(Camera, CommandModelTakesWhiteAndInfraredWithAllLights) {
    OpenCamera(0x1A00);
    ASSERT_EQ(Set("\"ext-capturetype\":[\"w\",\"ir\",\"uv\"]"), 0);
    ASSERT_EQ(QSS_Scan(), 0);
    std::vector<std::string> files = Saved();
    // Ultraviolet is asked for, but this product delivers only two pictures, and the log below
    // shows no ultraviolet event.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[1].find("-0001_ir.jpg"), std::string::npos);
    EXPECT_EQ(Run("identify -format '%x' '" + save_ + "/" + files[0] + "'"), "420");
    // Every light the batch switched on is off at its end.
    EXPECT_EQ(Events(log_),
              (std::vector<std::string>{"white on", "ir on", "white off", "beep on", "beep off", "ir off"}));
}

TEST_F(Camera, CommandModelSwitchesEveryLightOffAfterTheBatch) {
    OpenCamera(0x1A01);
    ASSERT_EQ(Set("\"size\":\"1600x1200\",\"ext-capturetype\":[\"w\",\"ir\",\"uv\"]"), 0);
    ASSERT_EQ(QSS_Scan(), 0);
    EXPECT_EQ(Saved().size(), 3u);
    // White goes off before ultraviolet comes on, while infrared stays on through the batch; the
    // last two lights go off only after the beep.
    EXPECT_EQ(Events(log_), (std::vector<std::string>{"white on", "ir on", "white off", "uv on", "beep on", "beep off",
                                                      "ir off", "uv off"}));
}

TEST_F(Camera, BeepPatterns) {
    // The barcode flag is a kept setting: the cases without it come first.
    struct Case {
        // The members start with a comma because they are appended to the settings below.
        // beep-control holds count and length for success, then count and length for failure:
        // "3","100","1","500" gives three beeps of 100 ms on success and one of 500 on failure. A
        // success count of -1 gives one short beep of 70 instead, which is also sounded before the
        // failure beeps.
        const char *what, *members;
        std::vector<double> beeps;  // lengths asked
    } cases[] = {
        {"default", "", {70}},
        {"success pattern", ",\"beep-control\":[\"3\",\"100\",\"1\",\"500\"]", {100, 100, 100}},
        {"one short only", ",\"beep-control\":[\"-1\",\"100\",\"2\",\"300\"]", {70}},
        {"failure only", ",\"beep-control\":[\"3\",\"100\",\"1\",\"500\"],\"recognize-type\":\"barcode\"", {500}},
        {"one short then failure", ",\"beep-control\":[\"-1\",\"100\",\"2\",\"300\"],\"recognize-type\":\"barcode\"",
         {70, 300, 300}},
    };
    for (const Case &c : cases) {
        OpenCamera(0x1A01);
        // Smaller frames (still above the 10,000 bytes of a seen JPEG frame).
        ASSERT_EQ(Set(std::string("\"size\":\"1600x1200\",\"ext-capturetype\":[\"w\"]") + c.members), 0) << c.what;
        ASSERT_EQ(QSS_Scan(), 0) << c.what;
        std::vector<double> got = BeepLengths(log_);
        // Fatal on purpose: the loop below indexes the expected lengths by the number of beeps
        // found.
        ASSERT_EQ(got.size(), c.beeps.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_GE(got[i], c.beeps[i]) << c.what << " beep " << i;
        QSS_DeInit();
        // The log must not carry over, or the next case would count this case's beeps as well.
        unlink(log_.c_str());
    }
}

// Mean of each channel's samples in a square of `side` at (x, y).
double SquareMean(const Rgb &img, int x, int y, int side) {
    // No bounds check: the square has to lie inside the picture.
    double sum = 0;
    for (int r = y; r < y + side; ++r)
        for (int c = x; c < x + side; ++c)
            for (int k = 0; k < 3; ++k) sum += img.at(r, c, k);
    return sum / (3.0 * side * side);
}

TEST_F(Camera, CalibrationWritesEachLightsShadingAndLaterPicturesComeOutFlat) {
    // 1600 x 1200 in blocks of 3: 400 block rows of 533, three gains each.
    const off_t size = 400 * 533 * 12;
    // The file size above is 1200 / 3 = 400 rows by 1600 / 3 = 533 blocks, the last odd column
    // left out, with 12 bytes each for three four-byte gains: 2558400 bytes per light.
    struct Case {
        int pid;
        std::vector<std::string> lights, files;
    } cases[] = {{0x1A01,
                  {"white on", "ir on", "white off", "uv on", "beep on", "beep off", "ir off", "uv off"},
                  {"ShadingG.SHD", "ShadingIR.SHD", "ShadingUV.SHD"}},
                 {0x1A00,
                  {"white on", "ir on", "white off", "beep on", "beep off", "ir off"},
                  {"ShadingG.SHD", "ShadingIR.SHD"}}};  // no ultraviolet light
    for (const Case &c : cases) {
        const std::string cal = home_.file("cal" + std::to_string(c.pid));
        mkdir(cal.c_str(), 0755);
        const std::string settings = "\"size\":\"1600x1200\",\"shadingpath\":\"" + cal + "\"";
        // Shows the uneven sheet instead of the card, so the shading has something to correct.
        OpenCamera(c.pid, "white = " + Pics().file("vignette.png"));
        EXPECT_EQ(QSS_DoCalibration(), -83);  // no stream before the settings
        ASSERT_EQ(Set(settings), 0);
        // Set by hand so that the check after the call can show that calibration clears it.
        g_scan.autoscan = 1;
        EXPECT_EQ(QSS_DoCalibration(), 0);
        EXPECT_EQ(g_scan.autoscan.load(), 0);
        EXPECT_EQ(Saved(), std::vector<std::string>{});  // calibration frames deleted
        std::vector<std::string> written;
        for (const char *f : {"ShadingG.SHD", "ShadingIR.SHD", "ShadingUV.SHD"}) {
            struct stat st;
            // A file that does not exist is skipped, so the list holds just what was written, and
            // comparing it with the expected names also catches an unwanted ultraviolet file.
            if (stat((cal + "/" + f).c_str(), &st) != 0) continue;
            written.push_back(f);
            EXPECT_EQ(st.st_size, size) << f;
        }
        EXPECT_EQ(written, c.files) << std::hex << c.pid;
        // Has to be read before the scan below adds its own events to the log.
        EXPECT_EQ(Events(log_), c.lights) << std::hex << c.pid;
        EXPECT_FALSE(qss_batch_running());
        if (c.pid == 0x1A01) {
            // The vignetted sheet again (250 in the middle, 130 in the
            // corners): after its own shading it is one level all over.
            ASSERT_EQ(Set(settings + ",\"ext-capturetype\":[\"w\"]"), 0);
            ASSERT_EQ(QSS_Scan(), 0);
            std::vector<std::string> files = Saved();
            ASSERT_EQ(files.size(), 1u);
            Rgb img = ReadRgb(save_ + "/" + files[0]);
            ASSERT_EQ(img.w, 1600);
            // The middle and four corners, 100 pixels square. The furthest one starts at 1490,
            // 1090 and ends at 1590, 1190, still inside 1600 x 1200.
            std::vector<double> means;
            for (auto [x, y] : {std::pair{750, 550}, {10, 10}, {1490, 10}, {10, 1090}, {1490, 1090}})
                means.push_back(SquareMean(img, x, y, 100));
            // The first check fixes the level, the second the evenness. To reach 240, a middle at
            // 250 needs a gain of 0.96 and a corner at 130 one of about 1.85.
            for (double m : means) {
                EXPECT_NEAR(m, 240.0, 8.0);
                EXPECT_NEAR(m, means[0], 8.0);
            }
            // The next case expects an empty save folder after its calibration, so this picture
            // has to go.
            for (const std::string &f : files) unlink((save_ + "/" + f).c_str());
        }
        QSS_DeInit();
        unlink(log_.c_str());
    }
    // Far more refusals than the six attempts of a command, so the request fails for good and the
    // calibration reports 9.
    OpenCamera(0x1A00, "ack_fail = 1000");
    ASSERT_EQ(Set("\"shadingpath\":\"" + home_.path() + "\""), 0);
    EXPECT_EQ(QSS_DoCalibration(), 9);  // a refused request
}

TEST_F(Camera, LostPicturesEndTheBatchWithNine) {
    struct Case {
        int pid;
        const char *fault;
        // The scan must really wait for a picture before it gives up: at least 5 s on the 0x1505
        // product and 1 s on the 0x1A00 one. The upper limit of 30 s catches a hang.
        double at_least_s;
    } cases[] = {{0x1505, "frames_stop = 0", 5.0}, {0x1505, "short_frames = yes", 5.0}, {0x1A00, "stall = yes", 1.0}};
    for (const Case &c : cases) {
        OpenCamera(c.pid, c.fault);
        Set("\"ext-capturetype\":[\"w\"]");
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(QSS_Scan(), 9) << c.fault;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(s, c.at_least_s) << c.fault;
        EXPECT_LT(s, 30.0) << c.fault;
        // A failed batch must leave both counters at 0 and the running flag cleared, with no
        // request still pending.
        EXPECT_EQ(g_cam.taking.load(), 0);
        EXPECT_EQ(g_cam.sem_ok.load(), 0);
        EXPECT_FALSE(qss_batch_running());
        QSS_DeInit();
    }
}

TEST_F(Camera, ShortJpegFramesAreSavedUnpatched) {
    // Twelve bytes of a JFIF start: too short for the density bytes 14..17.
    OpenCamera(0x1A00, "short_frames = yes");
    ASSERT_EQ(Set("\"ext-capturetype\":[\"w\"]"), 0);
    // The result is left unchecked: this test is about the bytes of the saved file.
    QSS_Scan();
    std::vector<std::string> files = Saved();
    ASSERT_EQ(files.size(), 1u);
    const std::string bytes = ReadFile(save_ + "/" + files[0]);
    // The explicit length is needed because the text contains zero bytes and would otherwise end
    // at the first. Patching bytes 14..17 would need at least 18 bytes, so all 12 must come
    // through unchanged.
    EXPECT_EQ(bytes, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12));
}

TEST_F(Camera, SecurePathNeverFollowsLinks) {
    TempDir d;
    const std::string target = d.file("victim"), link = d.file("link"), twice = d.file("twice");
    WriteFile(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(write_secure_path(link.c_str(), "/x.jpg"), -1);
    // A hard link is an ordinary file to the path lookup, so refusing it takes a check other than
    // the one for symbolic links.
    ASSERT_EQ(::link(target.c_str(), twice.c_str()), 0);
    EXPECT_EQ(write_secure_path(twice.c_str(), "/x.jpg"), -1);
    // The refusal must come before anything is truncated or written: the target still has its old
    // content after both tries.
    EXPECT_EQ(ReadFile(target), "keep\n");
    const std::string fresh = d.file("fresh");
    ASSERT_EQ(write_secure_path(fresh.c_str(), "/a/b.jpg"), 0);
    EXPECT_EQ(ReadFile(fresh), "/a/b.jpg\n");
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // The mask drops the file type bits; the owner may write, everyone else may only read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
