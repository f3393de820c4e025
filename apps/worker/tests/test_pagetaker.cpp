// The staged pagetaker on the simulated scanner: command line, listings,
// batches with and without the post-processing child, faults, signals and the
// instance rules.

#include <algorithm>
#include <chrono>
#include <thread>

#include "pagetaker_fixture.h"

namespace {

using namespace pagetaker_test;

// One run of the program and what it must give. The status has to match exactly, while out and err
// are pieces that may stand anywhere in the stream. Both pointers are dereferenced to see whether
// there is a text to look for, so a row writes "" for "don't check" and never a null pointer.
struct CommandLine {
  std::vector<std::string> args;
  int status;
  const char* out;  // expected in standard output (or empty)
  const char* err;  // expected in standard error (or empty)
};

// Adds the table loop to the common fixture, so that the tests below hold their cases as data.
// TEST_F takes the class name as its first argument, so a test must name CommandLines to reach
// RunCommandLines.
class CommandLines : public Pagetaker {
 protected:
  // Runs the rows in order on the same fixture and resets nothing between them. The checks are
  // EXPECT, not ASSERT, so a row that fails does not keep the later rows from running.
  void RunCommandLines(const std::vector<CommandLine>& cases) {
    for (const auto& c : cases) {
      // Joins the arguments with spaces for the failure message; without it a failure would not
      // tell which row of the table it came from.
      std::string line;
      for (const auto& a : c.args) line += a + " ";
      Outcome r = Go(c.args);
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
      if (*c.out) { EXPECT_NE(r.out.find(c.out), std::string::npos) << line << "\n" << r.out; }
      if (*c.err) { EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err; }
    }
  }
};

// Good and bad values stand in one run, and the expected text holds both result lines, so their
// order is checked too. For zeqContrast the words 101 and -100 must give "is:0" and then
// "is:-100": a value past the range becomes 0, while the limit itself is kept. The rotation row
// does the same with -90, which becomes 0, and 360, which stays.
TEST_F(CommandLines, WordsListingsAndChecks) {
  const std::vector<CommandLine> cases = {
      {{"-V"}, 1, "pagetaker (quorvex) vv; backend version 1.", ""},
      {{"-L"}, 1, "name_list:device:qvxadf:libusb:001:005@Quorvex QA410", ""},
      {{"-f", "%d|%i%n"}, 1, "qvxadf:libusb:001:005|0\n", ""},
      {{"-f", "%z"}, 1, "%", "unknown format specifier %z"},
      {{"-d", kDevice, "-n", "zeqContrast=101", "zeqContrast=-100", "zeqQuality=1"}, 1, "",
       "zeq_contrast is:0\nzeq_contrast is:-100\n"},
      {{"-d", kDevice, "-n", "manual-rotate-front=-90", "manual-rotate-front=360", "zeqQuality=1"}, 1, "",
       "zeq_RotateFrontAngle is:0\nzeq_RotateFrontAngle is:360\n"},
      // The trailing-argument rule: the last word decides, and is named.
      {{"-d", kDevice, "-n", "x", "zeqBW=yes"}, 255, "", "the last argument zeqBW=yes is none of the words"},
      {{"-d", kDevice, "-n", "x", "zeqpreviewmode=1"}, 255, "", "the last argument zeqpreviewmode=1 is none"},
      {{"-d", kDevice, "-n", "x", "zeqQuality=90"}, 1, "", ""},
  };
  RunCommandLines(cases);
}

// The first row holds good values and ends with status 1 like the bad ones, because -n runs end
// that way here. The status therefore cannot tell a refused value from an accepted one; the
// message in standard error does.
TEST_F(CommandLines, DeviceOptionValues) {
  const std::vector<CommandLine> cases = {
      // Device option values.
      {{"-d", kDevice, "-n", "--mode=Gray", "--resolution=100dpi", "-l", "1cm", "--brightness", "10"}, 1, "", ""},
      {{"-d", kDevice, "-n", "--resolution=100mm"}, 1, "", "option --resolution: illegal unit (rest of option: mm)"},
      {{"-d", kDevice, "-n", "--brightness=abc"}, 1, "", "option --brightness: bad option value (rest of option: abc)"},
      {{"-d", kDevice, "-n", "--jpeg=maybe"}, 1, "", "option --jpeg: bad option value `maybe'"},
      {{"-d", kDevice, "-n", "--no-such-option"}, 1, "", "no-such-option"},
      {{"-d", "qvxadf:libusb:009:009", "-n"}, 1, "", "open of device qvxadf:libusb:009:009 failed"},
  };
  RunCommandLines(cases);
}

// The long pattern is 5 + 130 + 6 = 141 characters, past the limit of 127. The row with the
// 241-character filepath has a short, valid pattern, so it reaches the other limit, that of the
// page records. The two %s and %d_%d rows must be refused before a page number is ever formatted
// with them.
TEST_F(CommandLines, NumbersHelpAndPatterns) {
  const std::vector<CommandLine> cases = {
      // Numbers of the fixed options are checked as the device's are.
      {{"-d", kDevice, "-n", "--batch-count=abc"}, 1, "", "option --batch-count: bad option value (rest of option: abc)"},
      {{"-d", kDevice, "-n", "--batch-start=2x"}, 1, "", "option --batch-start: bad option value (rest of option: 2x)"},
      {{"-d", kDevice, "-n", "-Bk"}, 1, "", "option --buffer-size: bad option value (rest of option: k)"},
      // The value the device took, not the one asked for.
      {{"-d", kDevice, "-n", "--resolution", "5000"}, 1, "", "rounded value of resolution from 5000 to 600\n"},
      {{"-h"}, 1, "in kB, default 64", ""},
      {{"-h"}, 1, "  zeqQuality=1..100", ""},
      // Page-name patterns and records.
      {{"-d", kDevice, "-n", "--batch=/tmp/x_%s.pnm", "zeqQuality=1"}, 1, "", "needs exactly one %d conversion"},
      {{"-d", kDevice, "-n", "--batch=/tmp/x_%d_%d.pnm", "zeqQuality=1"}, 1, "", "needs exactly one %d conversion"},
      {{"-d", kDevice, "-n", "--batch=/tmp/" + std::string(130, 'a') + "%d.pnm", "zeqQuality=1"}, 1, "", "longer than 127"},
      {{"-d", kDevice, "-n", "--batch=/tmp/x%d.pnm", "filepath=/" + std::string(240, 'b'), "zeqQuality=1"}, 1, "",
       "too long for the page records"},
  };
  RunCommandLines(cases);
}

// Runs up to the empty scenario use the device the fixture offers; the last two need a bus without
// one. UseScenario therefore comes late, and a new check that needs the scanner has to go above
// it.
TEST_F(Pagetaker, ListingsAndDeviceCheck) {
  Outcome l = Go({"-L"});
  EXPECT_TRUE(l.Queued("device:qvxadf:libusb:001:005@Quorvex QA410 sheetfed scanner,"));

  Outcome a = Go({"-d", kDevice, "-A"});
  EXPECT_EQ(a.status, 1);
  EXPECT_NE(a.out.find("    --mode Color|Gray|Lineart [Color]"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("dpi [300]"), std::string::npos);
  EXPECT_NE(a.out.find("    -l --tl-x 0..216mm [0]"), std::string::npos);
  EXPECT_NE(a.out.find("    -x --width 0..216mm [216]"), std::string::npos);
  EXPECT_NE(a.out.find("[inactive]"), std::string::npos);
  EXPECT_NE(a.out.find("[=(yes|no)]"), std::string::npos);
  std::istringstream lines(a.out);
  // Reads the listing line by line and allows at most 78 characters each, so a long list of values
  // must be wrapped or shortened by the program.
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 79u) << line;

  Outcome h = Go({"-d", kDevice, "-h"});
  EXPECT_EQ(h.status, 1);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The same idiom is used for prefixes further down.
  EXPECT_EQ(h.out.rfind("Usage: pagetaker [OPTION]...", 0), 0u);
  EXPECT_NE(h.out.find("List of available devices: qvxadf:libusb:001:005"), std::string::npos);

  Outcome pass = Go({"-d", kDevice, "-n"});
  EXPECT_EQ(pass.status, 1);
  EXPECT_TRUE(pass.Queued("check_dev_pass"));
  // The same device that cannot be opened is tried with and without -n. As a device check it must
  // queue check_dev_fail and not "fatal"; as a real scan it must queue "fatal".
  Outcome fail = Go({"-d", "qvxadf:libusb:009:009", "-n"});
  EXPECT_EQ(fail.status, 1);
  EXPECT_TRUE(fail.Queued("check_dev_fail"));
  EXPECT_FALSE(fail.Queued("fatal"));
  Outcome fatal = Go({"-d", "qvxadf:libusb:009:009"});
  EXPECT_TRUE(fatal.Queued("fatal"));

  UseScenario("# nothing on the bus\n");
  Outcome none = Go({"-L"});
  // An exit status keeps the low eight bits of a number, so -90 arrives as 256 - 90 = 166. It is
  // the same code that the queue carries as "error: -90".
  EXPECT_EQ(none.status, 166);
  EXPECT_NE(none.out.find("\nNo scanners were identified."), std::string::npos);
  EXPECT_TRUE(none.Queued("error: -90"));
  Outcome nodev = Go({"-n"});
  EXPECT_EQ(nodev.status, 1);
  EXPECT_NE(nodev.err.find("pagetaker: no SANE devices found"), std::string::npos);
  EXPECT_TRUE(nodev.Queued("error:No devices found"));
}

// Ten sheets with an unlimited batch: the run must end by itself when the feeder is empty, with
// status 0. Standard output is compared as a whole, so one additional line there, such as a stray
// debug print, fails the test.
TEST_F(Pagetaker, PlainBatchWritesRawPagesInOrder) {
  UseScenario(Scenario(Pages(10)));
  // "-b" alone does not split: raw pages stay as they are.
  Outcome r = Go({"-d", kDevice, "--resolution=75", "--batch-print", "-B", Batch("p%03d.pnm"), kOneProcess});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected = "g_szFilePath: " + out_ + "\n";
  for (int i = 1; i <= 10; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/p%03d.pnm", i);
    EXPECT_TRUE(Exists(out_ + name)) << name;
    // While a page is being read its file carries the ending .part, so none may remain once the
    // page is complete.
    EXPECT_FALSE(Exists(out_ + name + std::string(".part")));
    expected += out_ + name + "\n";
  }
  EXPECT_EQ(r.out, expected);
  // Status 5 is SANE's end-of-file, the normal end of a page. Page 11 is announced and then finds
  // no paper, which is why "Scanning page 11" appears after ten pages without a "Scanned page 11".
  EXPECT_NE(r.err.find("Scanning page 10\nScanned page 10. (scanner status = 5)\nScanning page 11\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(Shell("identify -format '%m %w %h\\n' " + out_ + "/p001.pnm").substr(0, 3), "PPM");
}

// The queue is compared as a whole: the five status texts must come in page order even though the
// workers finish in another order, followed by the batch summary and "finish". A missing, doubled
// or swapped text fails.
TEST_F(Pagetaker, BatchWithChildReportsPagesInOrder) {
  // Page 1 is by far the largest, so it finishes last.
  UseScenario(Scenario("page = generated size=A4 color=yes\n" + Pages(4, "generated size=30x30 text=no")));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no", "zeqQuality=60"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) {
    char path[512];
    snprintf(path, sizeof path, "status:%d,%s/1700000000_%04d.jpeg", i, out_.c_str(), i);
    expected.push_back(path);
  }
  // The summary carries the file name pattern itself, not a name: "%04d" stays unexpanded here,
  // since this is plain string joining, whereas snprintf above fills in the number.
  expected.push_back("data:scan_success,5," + out_ + "/,1700000000_%04d.jpeg");
  expected.push_back("finish");
  EXPECT_EQ(r.queue, expected);
  EXPECT_NE(r.err.find("status:0\n"), std::string::npos);
  for (int i = 1; i <= 5; ++i) {
    char name[64];
    snprintf(name, sizeof name, "1700000000_%04d", i);
    std::string base = out_ + "/" + name;
    // %Q is the quality identify works out from the picture's tables, so this shows that
    // zeqQuality=60 reached the encoder and not just the option parser.
    EXPECT_EQ(Shell("identify -format '%m %Q' " + base + ".jpeg"), "JPEG 60");
    std::string th = Shell("identify -format '%w %h' " + out_ + "/th" + name + ".jpeg");
    // The text is "width height"; what follows the space is the height, which must be 512 for a
    // thumbnail. If identify printed nothing, find gives npos, npos + 1 wraps to 0, and the whole
    // empty text is compared and fails.
    EXPECT_EQ(th.substr(th.find(' ') + 1), "512") << th;
  }
}

// Both cases hold the same two words in opposite order. The second needs zeqQuality=75 at the end
// because the last word of a command line must be one the program accepts there.
TEST_F(Pagetaker, SplitDecisionFollowsTheLastWord) {
  // "--batch=" asks for the child and "manual-eject-paper=Forward" forbids
  // it, whichever comes later; only the child makes a JPEG of the raw page.
  UseScenario(Scenario(Pages(1)));
  struct Case {
    std::vector<std::string> words;
    bool child;
  } cases[] = {{{Batch(), kOneProcess}, false}, {{kOneProcess, Batch(), "zeqQuality=75"}, true}};
  for (const Case& c : cases) {
    // Both cases would write the same page names, so a file left by one could answer for the
    // other.
    Shell("rm -rf " + out_ + "/*");
    std::vector<std::string> args = {"-d", kDevice, "--resolution=75"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Outcome r = Go(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Exists(out_ + "/1700000000_0001.jpeg"), c.child) << c.words[0];
    if (!c.child) {
      EXPECT_TRUE(Exists(out_ + "/1700000000_0001.pnm"));  // (the debug switch may keep it too)
    }
  }
}

// Two pages are scanned under a pattern that is not the one the child was given. The run still
// ends with status 0, the raw file stays under its default name, and no JPEG of it appears in the
// output folder.
TEST_F(Pagetaker, ChildTakesOnlyPagesOfItsBatch) {
  // A later "-b" names pages by the default pattern in the working folder:
  // the child refuses them and they stay.
  UseScenario(Scenario(Pages(2)));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch("a_%d.pnm"), "-b",
              "StandaloneMode=no", "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("not a page of this batch"), std::string::npos);
  EXPECT_TRUE(Exists(tmp_ + "/out1.pnm"));
  EXPECT_FALSE(Exists(out_ + "/out1.jpeg"));
}

// One scanner fault and its traces. The texts in queue_has and err_has must each be found, in
// whatever order, and others may be present, so a row lists only what matters for that fault.
struct Fault {
  // Lines put after the pages of the scenario, such as "fault = 2 start jammed": sheet number,
  // moment and kind. Empty means a run without a fault.
  std::string scenario_extra;
  int pages;
  int status;
  std::vector<std::string> queue_has;
  std::vector<std::string> err_has;
};

class Faults : public Pagetaker {
 protected:
  // Runs one batch with the child for each row. The first page must not leave a .part file behind
  // even when the fault strikes while it is being read, and the folder is emptied after each row
  // because the next one uses the same names.
  void RunFaults(const std::vector<Fault>& cases) {
    for (const auto& c : cases) {
      std::string f = c.scenario_extra;
      UseScenario(Scenario(Pages(c.pages), "") + f);
      Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no", "zeqQuality=75"});
      EXPECT_EQ(r.status, c.status) << f << r.err;
      for (const auto& q : c.queue_has) EXPECT_TRUE(r.Queued(q)) << f << q;
      for (const auto& e : c.err_has) EXPECT_NE(r.err.find(e), std::string::npos) << f << e << "\n" << r.err;
      EXPECT_FALSE(Exists(out_ + "/1700000000_0001.pnm.part"));
      Shell("rm -f " + out_ + "/*");
    }
  }
};

// The exit status is the SANE status of the fault, such as 6 for a jam or 8 for an open cover,
// while the queue and the "status:" line use numbers of their own. A jam, for example, is 6 as
// exit status, "error: -98" in the queue and "status:3" in standard error. 12 for a double feed
// lies beyond SANE's own list.
TEST_F(Faults, AtTheStartOfASheet) {
  // An empty feeder at the very first sheet is an error with status 7. The same condition after
  // two pages, tested below the table, is the normal end of the batch with status 0.
  RunFaults({
      {"", 0, 7, {"error: 5", "ERR", "finish"}, {"status:1\n"}},
      {"fault = 2 start jammed\n", 3, 6, {"error: -98"}, {"status:3\n"}},
      {"fault = 1 start io_error\n", 3, 9, {"reset"}, {"status:2\n"}},
      {"fault = 1 start double_feed\n", 3, 12, {"error: -84"}, {"status:4\n"}},
      {"fault = 2 start cover_open\n", 3, 8, {"error: -82", "ERR"}, {"status:5\n"}},
      {"fault = 2 start access_denied\n", 3, 11, {"error: -84", "ERR"}, {"status:4\n"}},
      {"fault = 2 start device_busy\n", 3, 3, {"error: 3", "ERR"},
       {"]: sane_start: ", "error: The paper feeding error. The scan cannot start. 3"}},
  });
  // No documents at page 3: a normal end with two pages.
  UseScenario(Scenario(Pages(2)));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no", "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.Queued("data:scan_success,2," + out_ + "/,1700000000_%04d.jpeg"));
}

// "read" strikes inside a page and "end" at its close, after the data. Both must give the same
// exit status for the same kind, as the two double_feed rows with 12 show, because a page that has
// fully arrived can still be reported as misfed.
TEST_F(Faults, DuringAndAtTheEndOfARead) {
  RunFaults({
      {"fault = 1 read cover_open\n", 3, 8, {"error: -82"},
       {"status:5\n", "Scanned page 1. (scanner status = 8)", "error: The paper cover is open. The scan cannot start."}},
      {"fault = 1 read feed_error\n", 3, 13, {"error: ADF Feed Error Detected.", "error: -81"},
       {"error: ADF Feed Error Detected!!.status:13\n", "paper feed error detected!!(5681)"}},
      {"fault = 1 end double_feed\n", 3, 12, {"error: -84"}, {"Double Feed Detected!!(5671)"}},
      {"fault = 1 read double_feed\n", 3, 12, {"error: -84", "ERR"}, {"status:4\n", "Double Feed Detected!!(5671)"}},
      {"fault = 1 read io_error\n", 3, 9, {"error: 9", "ERR"},
       {"[scan_it(3591)]: sane_read: ", "error: The paper feeding error. The scan cannot start. 9"}},
      {"fault = 1 end jammed\n", 3, 6, {"error: -98", "ERR"}, {"[scan_it(3591)]: sane_read: ", "Paper Jam!!(5690)"}},
  });
}

TEST_F(Pagetaker, ChildWaitsBeforeItsErrorTextOnlyAfterSeveralPages) {
  // A jam at the third sheet: two pages went to the workers, so the child
  // waits 2 s after the scanner's end message before "ERR" and "finish"; a
  // jam at the second sheet (one page) ends the child at once. The wait is
  // taken between the scanner's "error: -98", sent right before its end
  // message, and the child's "ERR", as they arrive on the status queue: no
  // start-up or exit of either process lies in between.
  struct Text {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  // Sheet 3 leaves two pages for the workers and sheet 2 leaves one, which are the two sides of
  // the rule about several pages.
  for (int sheet : {3, 2}) {
    UseScenario(Scenario(Pages(4), "") + "fault = " + std::to_string(sheet) + " start jammed\n");
    // The queue is made before the scanner starts, so the reader thread has something to block on
    // and misses no early text.
    int id = msgget(key_, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    // The layout of one message. msgrcv and msgsnd want a long first and a size that leaves that
    // long out, which is why the calls pass sizeof m - sizeof m.type. With a long of 8 bytes this
    // is 272 - 8 = 264. The pad fills the structure to a multiple of 8, so the compiler adds no
    // hidden bytes.
    struct Record {
      long type;
      int32_t func;
      char text[256];
      char pad[4];
    };
    std::vector<Text> texts;
    // Takes each text as it arrives and stamps it with a clock that cannot be set back.
    // MSG_NOERROR cuts a longer message instead of failing. The thread ends at the stop text, or
    // when msgrcv fails, for example because the queue was removed.
    std::thread reader([&] {
      Record m;
      while (msgrcv(id, &m, sizeof m - sizeof m.type, 1, MSG_NOERROR) >= 0) {
        m.text[sizeof m.text - 1] = 0;
        if (strcmp(m.text, "#reader-stop#") == 0) return;
        texts.push_back({m.text, std::chrono::steady_clock::now()});
      }
    });
    pid_t scanner = Start({"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no", "zeqQuality=75"});
    EXPECT_EQ(WaitExit(scanner), 6);
    pid_t child = RecordedChild(scanner);
    // waitpid with WNOHANG gives 0 only while the child still runs. If it has ended, this call has
    // already collected it, and a second wait would find nothing.
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) WaitExit(child);
    // Sent after both processes have ended. Messages of one type leave the queue in the order they
    // came, so the reader sees "finish" before this text and loses nothing.
    Record stop{1, 0, "#reader-stop#", {}};
    msgsnd(id, &stop, sizeof stop - sizeof stop.type, 0);
    // The join must come before the checks below. From here on texts belongs to this thread alone,
    // and an ASSERT that returned with the thread still joinable would end the whole test program.
    reader.join();
    ASSERT_GT(child, 0);
    // Three texts are the least a jam can give: the scanner's error, "ERR" and "finish". The index
    // size() - 2 used next also depends on it.
    ASSERT_GE(texts.size(), 3u) << sheet;
    EXPECT_EQ(texts[texts.size() - 2].text, "ERR") << sheet;
    EXPECT_EQ(texts.back().text, "finish") << sheet;
    auto jam = std::find_if(texts.begin(), texts.end(), [](const Text& t) { return t.text == "error: -98"; });
    ASSERT_NE(jam, texts.end()) << sheet;
    const double waited = std::chrono::duration<double>(texts[texts.size() - 2].at - jam->at).count();
    // The limits leave room for timer and scheduling slack: 1.9 s is just under the 2 s wait, and
    // 1.5 s is well below it, so a slow machine does not turn the short case into the long one.
    if (sheet == 3) EXPECT_GE(waited, 1.9);
    else EXPECT_LT(waited, 1.5);
  }
}

// The same words in two orders. With --batch-count=1 before zeqpreviewmode=1 a preview text is
// queued; the other way round none may be. The program therefore looks at the count known when it
// meets the preview word, and sorting the words here would empty the test.
TEST_F(Pagetaker, PreviewTextFollowsTheWordOrder) {
  UseScenario(Scenario(Pages(3)));
  Outcome r = Go({"-d", kDevice, "--resolution=75", "--batch-count=1", "zeqpreviewmode=1", Batch(), "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.Queued("preview:0," + out_ + "/1700000000_%04d.pnm"));
  Outcome s = Go({"-d", kDevice, "--resolution=75", "zeqpreviewmode=1", "--batch-count=1", Batch(), "zeqQuality=75"});
  for (const auto& q : s.queue) EXPECT_NE(q.rfind("preview:", 0), 0u) << q;
}

TEST_F(Pagetaker, TiffAndSingleScan) {
  Outcome t = Go({"-d", kDevice, "--resolution=75", "--mode=Gray", "--format=tiff", "--batch-count=1",
                     Batch("t%d.tif"), kOneProcess});
  EXPECT_EQ(t.status, 0) << t.err;
  std::string dump = Shell("tiffdump " + out_ + "/t1.tif");
  // 0x4d4d is "MM", the TIFF mark for big-endian numbers, expected for 8-bit samples. The 16-bit
  // page further down must start with 0x4949, "II", for little-endian.
  EXPECT_NE(dump.find("Magic: 0x4d4d <big-endian>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("XResolution (282) RATIONAL (5) 1<75>"), std::string::npos) << dump;
  EXPECT_EQ(Shell("identify -format '%m %x' " + out_ + "/t1.tif").substr(0, 4), "TIFF");

  // An ICC profile goes into tag 34675; 16-bit samples make a little-endian file.
  std::string icc(132, '\0');
  // An ICC profile starts with its own length as a four-byte big-endian number. The length is 132
  // = 0x84, so only the fourth byte is set, and tiffdump shows it as 00 00 00 0x84. The short file
  // keeps this length but holds just 60 bytes.
  icc[3] = (char)132;
  WriteFile(tmp_ + "/p.icc", icc);
  WriteFile(tmp_ + "/short.icc", icc.substr(0, 60));
  UseScenario(Scenario(Pages(2, "generated size=A6 text=no frame=gray16")));
  Outcome i = Go({"-d", kDevice, "--resolution=75", "--format=tiff", "-i", tmp_ + "/p.icc", "--batch-count=1",
                  Batch("i%d.tif"), kOneProcess});
  EXPECT_EQ(i.status, 0) << i.err;
  dump = Shell("tiffdump " + out_ + "/i1.tif");
  EXPECT_NE(dump.find("Magic: 0x4949 <little-endian>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ICC Profile (34675) UNDEFINED (7) 132<00 00 00 0x84"), std::string::npos) << dump;
  Outcome sh = Go({"-d", kDevice, "--resolution=75", "--format=tiff", "-i", tmp_ + "/short.icc",
                   "--batch-count=1", Batch("j%d.tif"), kOneProcess});
  EXPECT_NE(sh.err.find("ICC profile " + tmp_ + "/short.icc is too short"), std::string::npos) << sh.err;

  // Single scan to a file descriptor that is not a terminal.
  Outcome s = Go({"-d", kDevice, "--resolution=75", "--mode=Gray"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.rfind("P5\n# SANE data follows\n", 0), 0u);
}

// An odd read length cuts samples in two: 1001 bytes are 500 whole samples and one byte whose
// partner comes with the next read. If that byte were dropped or paired wrongly, the rest of the
// page would shift. The equal seed gives both pages the same picture, so the 8-bit one serves as
// the reference.
TEST_F(Pagetaker, SixteenBitPagesKeepTheirSamplesAcrossOddReads) {
  // The same page as 16-bit gray in 1001-byte reads and as 8-bit gray.
  UseScenario(Scenario("page = generated size=A6 seed=7 frame=gray16 chunk=1001\n"
                       "page = generated size=A6 seed=7 frame=gray\n"));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch("g%d.pnm"), kOneProcess});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string wide = ReadFile(out_ + "/g1.pnm"), narrow = ReadFile(out_ + "/g2.pnm");
  const std::string head16 = "P5\n# SANE data follows\n", tail16 = "\n65535\n", tail8 = "\n255\n";
  ASSERT_EQ(wide.rfind(head16, 0), 0u);
  size_t w0 = wide.find(tail16), n0 = narrow.find(tail8);
  ASSERT_NE(w0, std::string::npos);
  ASSERT_NE(n0, std::string::npos);
  // The pixel data begins right after the line with the highest sample value. Its first occurrence
  // is the one in the header, since the header precedes the pixels.
  std::string w = wide.substr(w0 + tail16.size()), n = narrow.substr(n0 + tail8.size());
  ASSERT_EQ(w.size(), n.size() * 2);
  size_t differ = 0;
  // In the expected 16-bit page both bytes of a sample equal the 8-bit value: 0x80 becomes 0x8080.
  // Differences are counted rather than reported singly, which keeps a broken page from printing
  // thousands of failures.
  for (size_t i = 0; i < n.size(); ++i) differ += w[2 * i] != n[i] || w[2 * i + 1] != n[i];
  EXPECT_EQ(differ, 0u);
}

// Three-pass colour arrives as three whole frames one after another, while PPM wants the three
// colours side by side. A PBM header needs the row count ahead of the data, which an unknown
// height does not give. Such pages cannot be passed straight through, yet each file must equal its
// twin byte for byte, header included.
TEST_F(Pagetaker, BufferedFramesEqualTheirDirectTwins) {
  // Three-pass colour against one-pass colour, unknown height against known.
  UseScenario(Scenario("page = generated size=A6 seed=3 frame=threepass\n"
                       "page = generated size=A6 seed=3 frame=rgb\n"
                       "page = generated size=A6 seed=4 frame=lineart height=unknown\n"
                       "page = generated size=A6 seed=4 frame=lineart\n"));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch("f%d.pnm"), kOneProcess});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out_ + "/f1.pnm"), ReadFile(out_ + "/f2.pnm"));
  EXPECT_EQ(ReadFile(out_ + "/f3.pnm"), ReadFile(out_ + "/f4.pnm"));
  EXPECT_EQ(Shell("identify -format '%m' " + out_ + "/f1.pnm"), "PPM");
  EXPECT_EQ(Shell("identify -format '%m' " + out_ + "/f3.pnm"), "PBM");
}

// The read delay keeps the scan going long enough for the signal to land in it. Waiting for the
// first line matters: a signal that came before the handler was installed would kill the process
// by default instead of giving the status 255.
TEST_F(Pagetaker, SignalsEndTheScannerProcess) {
  UseScenario(Scenario(Pages(3, "generated size=A6 text=no read_delay=200")));
  pid_t pid = Start({"-d", kDevice, "--resolution=75", Batch("s%d.pnm"), kOneProcess});
  // The first "Scanning page" line shows the process is reading.
  ASSERT_TRUE(WaitForText(tmp_ + "/run.err", "Scanning page 1"));
  kill(pid, SIGUSR1);
  EXPECT_EQ(WaitExit(pid), 255);
}

// Even a call as small as -V ends the instance that is on record, and that one exits with 255. A
// process that merely has the name must be left alone, so the name is not enough to pick the one
// to end.
TEST_F(Pagetaker, NewInstanceEndsOnlyTheRecordedOne) {
  // An unrelated program called pagetaker survives.
  std::string fake = tmp_ + "/pagetaker";
  Shell("cp /bin/sleep " + fake);
  pid_t other = fork();
  if (other == 0) {
    // execl returns only if it failed. The copy of the test program then has to leave through
    // _exit, or it would go on running tests beside its parent.
    execl(fake.c_str(), "pagetaker", "30", (char*)nullptr);
    _exit(127);
  }
  UseScenario(Scenario(Pages(3, "generated size=A6 text=no read_delay=300")));
  pid_t first = Start({"-d", kDevice, "--resolution=75", Batch("s%d.pnm"), kOneProcess}, "first");
  ASSERT_TRUE(WaitForText(tmp_ + "/first.err", "Scanning page 1"));
  Outcome v = Go({"-V"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(WaitExit(first), 255);
  EXPECT_EQ(kill(other, 0), 0) << "unrelated process was signalled";
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  struct stat st;
  ASSERT_EQ(stat((tmp_ + "/pagetaker-" + std::to_string(getuid())).c_str(), &st), 0);
  // The folder is named after the user id and must be open to its owner alone. The mask drops the
  // file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A folder already bearing the name makes the save of page 2 fail while pages 1 and 3 are
// unaffected. The error text takes page 2's place in the order, the raw file survives as the only
// copy of the sheet, and the run still counts as good.
TEST_F(Pagetaker, FailedPageIsReportedAndLaterPagesFlow) {
  // A folder where page 2's JPEG should go makes its save fail.
  UseScenario(Scenario(Pages(3)));
  ASSERT_EQ(mkdir((out_ + "/1700000000_0002.jpeg").c_str(), 0755), 0);
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no", "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string raw2 = out_ + "/1700000000_0002.pnm";
  std::vector<std::string> expected = {
      "status:1," + out_ + "/1700000000_0001.jpeg", "error: page 2 failed, raw file kept: " + raw2,
      "status:3," + out_ + "/1700000000_0003.jpeg", "data:scan_success,3," + out_ + "/,1700000000_%04d.jpeg",
      "finish"};
  EXPECT_EQ(r.queue, expected);
  EXPECT_TRUE(Exists(raw2));
}

TEST_F(Pagetaker, LongBatchLosesNoPage) {
  constexpr int kPages = 60;
  UseScenario(Scenario(Pages(kPages, "generated size=30x40 text=no")));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no", "thumbnail=no"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 60 page texts plus the summary and "finish". This has to be an ASSERT, because the loop below
  // indexes the queue up to page 60.
  ASSERT_EQ(r.queue.size(), (size_t)kPages + 2);
  for (int i = 1; i <= kPages; ++i) {
    char want[512];
    snprintf(want, sizeof want, "status:%d,%s/1700000000_%04d.jpeg", i, out_.c_str(), i);
    EXPECT_EQ(r.queue[(size_t)i - 1], want);
    // Skips the front of the expected text to reach the path: for page 12 that is "status:" with 7
    // characters, 2 digits and the comma, 10 in all.
    EXPECT_TRUE(Exists(want + strlen("status:") + std::to_string(i).size() + 1));
  }
}

// The option counts in units of 1024 bytes: none gives 64 * 1024 = 65536, -B128 gives 131072 and
// =2 gives 2048. A bare -B means 1024 units, and the word after it is not taken as its value: the
// batch option follows it here.
TEST_F(Pagetaker, BufferSizeIsTheReadLength) {
  struct Case {
    std::vector<std::string> args;
    const char* length;  // every read asks for this many bytes
  };
  for (const Case& c : {Case{{}, "65536"}, Case{{"-B"}, "1048576"}, Case{{"-B128"}, "131072"},
                        Case{{"--buffer-size=2"}, "2048"}}) {
    std::string log = tmp_ + "/reads.log";
    // Each case uses the same log name, so lines from the case before would be counted as reads of
    // this one.
    unlink(log.c_str());
    UseScenario(Scenario(Pages(1, "generated size=A6 color=yes"), "read_log = " + log + "\n"));
    std::vector<std::string> args = {"-d", kDevice, "--resolution=75"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Batch("r%d.pnm"));
    args.push_back(kOneProcess);
    Outcome r = Go(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream reads(ReadFile(log));
    std::string line;
    int n = 0;
    while (std::getline(reads, line)) {
      ++n;
      EXPECT_EQ(line, c.length) << (c.args.empty() ? "default" : c.args[0]);
    }
    // Without this check a run that logged no reads at all would pass, since the loop above would
    // have compared nothing.
    EXPECT_GT(n, 0);
  }
}

// "[2]20-[4]40" sets both ends and fills the line between them, so index 3 becomes 30 and
// untouched entries stay 0. "[7]9,1" puts 9 at the last index and then moves on to 8, one past the
// end. The exit status is 1 for good and bad values alike, so the text decides.
TEST_F(Pagetaker, ArrayOptionsTakeIndexesAndRanges) {
  UseScenario(Scenario(Pages(1), "gamma_table = yes\n"));
  struct Case {
    const char* value;
    int status;
    const char* text;  // in the listing, or in standard error
  };
  for (const Case& c : {Case{"--gamma-table=[2]20-[4]40", 1, "[0, 0, 20, 30, 40, 0, 0, 0]"},
                        Case{"--gamma-table=1,2,3", 1, "[1, 2, 3, 0, 0, 0, 0, 0]"},
                        Case{"--gamma-table=[7]9,1", 1, "index 8 out of range [0..7]"},
                        Case{"--gamma-table=[3", 1, "closing bracket missing"}}) {
    Outcome r = Go({"-d", kDevice, c.value, "-A"});
    EXPECT_EQ(r.status, c.status) << c.value;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.value << "\n" << r.out << r.err;
  }
}

// Height and width of a picture, through identify.
std::pair<int, int> PictureSize(const std::string& path) {
  // The zeros stay if identify gives no numbers, for example for a missing file. Such a result
  // cannot match the real page sizes it is compared with, so the failure shows up in the caller.
  int w = 0, h = 0;
  sscanf(Shell("identify -format '%w %h' " + path).c_str(), "%d %d", &w, &h);
  return {w, h};
}

// Runs `args` once with each split word put before its last word: the halves
// of a w x h page, left and right, then top and bottom.
template <class Go>
void ExpectHalves(Go go, const std::string& out, const std::vector<std::string>& args, int w, int h) {
  // An odd pixel goes to the second half: a width of 311 is split into 155 and 311 - 155 = 156.
  // Writing the second size as a difference keeps the sum equal to the page.
  struct Case {
    const char* word;
    int first_w, first_h, second_w, second_h;
  };
  for (const Case& c : {Case{"split=Horizontal", w / 2, h, w - w / 2, h},
                        Case{"split=Vertical", w, h / 2, w, h - h / 2}}) {
    Shell("rm -rf " + out + "/*");
    std::vector<std::string> with = args;
    // args must not be empty, as end() - 1 has to point at a word. Putting the split word in front
    // of the last one leaves the command line ending in a word the program accepts there.
    with.insert(with.end() - 1, c.word);  // the last word stays last
    Outcome r = go(with);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PictureSize(out + "/sp/1700000000_0001.jpeg"), std::make_pair(c.first_w, c.first_h)) << c.word;
    EXPECT_EQ(PictureSize(out + "/sp/1700000000_0002.jpeg"), std::make_pair(c.second_w, c.second_h)) << c.word;
  }
}

// 210 mm at 75 dpi is 620 columns. A width of 200 mm gives about 590, so columns are added, and
// 216 mm gives about 637, so some are cut. The 290 mm height gives about 856 rows, short of the
// target in both cases. The height is allowed one row of rounding.
TEST_F(Pagetaker, FitToA4At75DpiAddsAndTrimsMargins) {
  // A4 at 75 dpi is 620 x 876; a narrower page gets white columns, a wider
  // one is trimmed, a shorter one gets white rows.
  for (const char* width : {"200", "216"}) {
    Shell("rm -rf " + out_ + "/*");
    UseScenario(Scenario(Pages(1, "generated size=A4 text=no")));
    Outcome r = Go({"-d", kDevice, "--resolution=75", "--mode=Gray", "-x", width, "-y", "290", Batch(),
                    "image-fit-paper-size=true", "zeqQuality=75"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto [w, h] = PictureSize(out_ + "/1700000000_0001.jpeg");
    EXPECT_EQ(w, 620) << width << r.out;
    EXPECT_NEAR(h, 876, 1) << width;
  }
}

// 271.6 mm at 300 dpi is 3208 rows, 300 fewer than a full page. That page must come out untouched,
// which shows in its width as well: it stays 2480 and does not get the one column that the full
// page receives.
TEST_F(Pagetaker, FitToA4At300DpiKeepsAFullPageAndSkipsAShortOne) {
  // At 300 dpi the target is 2481 x 3507: a full page keeps its 3508 rows and
  // gets one white column; a page 300 rows short would need too much padding.
  struct Case {
    const char* height;
    int w, h;
  } const cases[] = {{"297", 2481, 3508}, {"271.6", 2480, 3208}};
  for (const Case& c : cases) {
    Shell("rm -rf " + out_ + "/*");
    UseScenario(Scenario(Pages(1, "generated size=A4 text=no")));
    Outcome r = Go({"-d", kDevice, "--resolution=300", "--mode=Gray", "-x", "210", "-y", c.height, Batch(),
                    "image-fit-paper-size=true", "zeqQuality=75"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PictureSize(out_ + "/1700000000_0001.jpeg"), std::make_pair(c.w, c.h)) << c.height;
  }
}

TEST_F(Pagetaker, SplitHalvesAndBorderFill) {
  UseScenario(Scenario(Pages(1, "generated size=A6 color=yes")));
  // A run without any picture steps supplies the reference: its width and height are the measure
  // for the halves, and its left edge is the measure for the border.
  Outcome plain = Go({"-d", kDevice, "--resolution=75", Batch()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto [w, h] = PictureSize(out_ + "/1700000000_0001.jpeg");
  ASSERT_GT(w, 40);
  // Mean brightness of the leftmost 12 columns over the full height, from 0 for black to 1 for
  // white. Twelve matches the borderfill value used below.
  auto band_mean = [&](const std::string& page) {
    return atof(Shell("convert " + page + " -crop 12x" + std::to_string(h) +
                      "+0+0 -colorspace Gray -format '%[fx:mean]' info:").c_str());
  };
  // Measured before ExpectHalves runs, because that function empties the output folder and this
  // page with it.
  const double plain_band = band_mean(out_ + "/1700000000_0001.jpeg");

  auto go = [&](const std::vector<std::string>& a) { return Go(a); };
  ExpectHalves(go, out_, {"-d", kDevice, "--resolution=75", Batch(), "zeqQuality=75"}, w, h);

  // The painted band keeps the page size and is white.
  Shell("rm -rf " + out_ + "/*");
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "borderfill=12", "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string page = out_ + "/1700000000_0001.jpeg";
  EXPECT_EQ(PictureSize(page), std::make_pair(w, h));
  // 0.98 rather than 1 leaves room for JPEG loss. The comparison with the plain page that follows
  // makes sure the band was painted and had not simply been white from the start.
  EXPECT_GT(band_mean(page), 0.98) << plain_band;
  EXPECT_GT(band_mean(page), plain_band);
}

TEST_F(Pagetaker, SplitAtAnotherOutputResolutionHalvesThePage) {
  // Scanned at 150 dpi and written at 75: the resized page is split at its
  // half, left and right or top and bottom as at the scan resolution.
  UseScenario(Scenario(Pages(1, "generated size=A6 color=yes")));
  // The size is taken from the written page, not from the scan. The halves must follow the 75 dpi
  // picture; cutting at the half of the 150 dpi width would put the cut at the right edge of the
  // resized page.
  Outcome whole = Go({"-d", kDevice, "--resolution=150", "ZEQExpResolution=75", Batch(), "zeqQuality=75"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  auto [w, h] = PictureSize(out_ + "/1700000000_0001.jpeg");
  ASSERT_GT(w, 40);
  auto go = [&](const std::vector<std::string>& a) { return Go(a); };
  ExpectHalves(go, out_, {"-d", kDevice, "--resolution=150", "ZEQExpResolution=75", Batch(), "zeqQuality=75"}, w, h);
}

// The dropped page keeps its number: the sheet after it is still page 3, in its file name and in
// its status text. Since texts are sent in page order, a dropped page must release its place, or
// page 3 would wait for it.
TEST_F(Pagetaker, BlankPageIsDroppedWithoutHoldingUpLaterOnes) {
  UseScenario(Scenario("page = generated size=A6\npage = blank size=A6\npage = generated size=A6\n"));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no", "remove-blank-page=true",
                  "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.Queued("status:1," + out_ + "/1700000000_0001.jpeg")) << r.out;
  EXPECT_TRUE(r.Queued("status:3," + out_ + "/1700000000_0003.jpeg")) << r.out;
  EXPECT_FALSE(r.Queued("status:2," + out_ + "/1700000000_0002.jpeg"));
  EXPECT_FALSE(Exists(out_ + "/1700000000_0002.jpeg"));
  EXPECT_TRUE(Exists(out_ + "/1700000000_0003.jpeg"));
}

TEST_F(Pagetaker, EnhancementAndBackgroundSteps) {
  UseScenario(Scenario(Pages(1, "generated size=A6 color=yes")));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "autoenhance=true", "remove-background=true", "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[1]IL_CharEnhanceOtsuHSV ilResult:0\nIL_AutoEnhance Success. \n"), std::string::npos) << r.out;
  EXPECT_EQ(Shell("identify -format '%m' " + out_ + "/1700000000_0001.jpeg"), "JPEG");
}

// zeqQuality=40 stands last and would normally set the quality, yet black and white must be saved
// with 100.
TEST_F(Pagetaker, BlackAndWhiteSavesWithQuality100) {
  UseScenario(Scenario(Pages(2)));
  Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "zeqBW=yes", "zeqQuality=40"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* name : {"/1700000000_0001.jpeg", "/1700000000_0002.jpeg"}) {
    EXPECT_EQ(Shell("identify -format '%Q' " + out_ + name), "100") << name;
    // A text page stays mostly paper with its ink kept.
    double mean = atof(Shell("convert " + out_ + name + " -format '%[fx:mean]' info:").c_str());
    // The two limits catch opposite failures: a threshold that turns paper black pulls the mean
    // down, and one that loses the print pushes it to almost 1.
    EXPECT_GT(mean, 0.6) << name;
    EXPECT_LT(mean, 0.995) << name;
  }
}

// The child of a run, once its pid file records it.
pid_t ChildOf(const std::string& tmp, pid_t scanner) {
  // Stays 0 if the wait ends without a record, so callers must check the result before they use it
  // as a process id. kill with 0 would signal the caller's whole process group.
  pid_t child = 0;
  WaitOnFolders({tmp, tmp + "/pagetaker-" + std::to_string(getuid())},
                [&] { return (child = RecordedChildIn(tmp, scanner)) != 0; });
  return child;
}

// True once the process catches SIGUSR1 (its handler is installed).
bool WaitCatchesUsr1(pid_t pid) {
  // Polls every 10 ms, up to about 30 s. The pid file may exist before the handler does, so having
  // the child's id is not enough to signal it.
  for (int i = 0; i < 3000; ++i) {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("SigCgt:");
    // SigCgt is a hexadecimal mask in which signal n has bit n - 1. Where SIGUSR1 is 10, bit 9 is
    // tested, so a mask containing 0x200 counts as caught.
    if (at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) >> (SIGUSR1 - 1)) & 1) return true;
    usleep(10000);
  }
  return false;
}


// The same signal meets an idle child, which must end, and a busy one, which must finish its pages
// first. The two answers are told apart by the texts the child prints about its queue.
TEST_F(Pagetaker, SignalEndsAnIdleChildOnly) {
  // Idle: the scanner process waits in a slow start, nothing is queued.
  UseScenario(Scenario(Pages(2, "generated size=A6 text=no start_delay=20000")));
  pid_t scanner = Start({"-d", kDevice, "--resolution=75", Batch(), "zeqQuality=75"});
  pid_t child = ChildOf(tmp_, scanner);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitForText(tmp_ + "/run.err", "Scanning page 1"));
  ASSERT_TRUE(WaitCatchesUsr1(child));
  kill(child, SIGUSR1);
  // A pidfd becomes readable when the process ends, and polling it does not collect the exit
  // status, so waitpid below can still fetch it.
  int fd = (int)syscall(SYS_pidfd_open, child, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, kTimeoutMs), 1);
  close(fd);
  // The scanner process is signalled only after the child was seen to end. In the other order the
  // child might have ended because its partner was gone, not because of its own signal.
  kill(scanner, SIGUSR1);
  EXPECT_EQ(WaitExit(scanner), 255);
  int ws = 0;
  ASSERT_EQ(waitpid(child, &ws, 0), child);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 255);
  EXPECT_NE(ReadFile(tmp_ + "/run.out").find("IP Queue is empty, Kill it!!!"), std::string::npos);

  // Busy: a worker holds a large page (its save takes long); the child goes on and finishes.
  UseScenario(Scenario(Pages(2, "generated size=A4 color=yes")));
  scanner = Start({"-d", kDevice, "--resolution=400", Batch(), "StandaloneMode=no", "zeqQuality=75"}, "busy");
  child = ChildOf(tmp_, scanner);
  ASSERT_GT(child, 0);
  // This text shows that a worker has begun on a page. A signal sent earlier could find nothing in
  // hand and meet the idle case instead.
  ASSERT_TRUE(WaitForText(tmp_ + "/busy.out", "IL_RemoveBlankPage bIsbPage"));
  ASSERT_TRUE(WaitCatchesUsr1(child));
  kill(child, SIGUSR1);
  Outcome r = Finish(scanner, "busy");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("IP Queue is NOT empty, Don't Kill it!!!"), std::string::npos) << r.out;
  EXPECT_TRUE(r.Queued("status:2," + out_ + "/1700000000_0002.jpeg"));
}

TEST_F(Pagetaker, BookletOrderOfSplitHalves) {
  struct Case {
    const char* order;
    // numbers[i - 1] is the file number that half i receives. With BindingLeft the halves of page
    // 1 become files 8 and 1, those of page 2 become 2 and 7.
    std::vector<int> numbers;  // new number of the halves 1..8
  };
  // Four pages of their own heights; one worker numbers the halves in page order.
  std::string pages;
  // The heights 40, 50, 60 and 70 act as marks: the height of a half tells which sheet it was cut
  // from, whatever number its file got.
  for (int k = 1; k <= 4; ++k) pages += "page = generated size=41x" + std::to_string(30 + 10 * k) + "\n";
  // The started programs inherit this setting. With several workers the halves could be numbered
  // in another order than the pages, and the fixed table would not hold.
  setenv("QVX_WORKER_THREADS", "1", 1);
  for (const Case& c : {Case{"reorder-type=BindingLeft", {8, 1, 2, 7, 6, 3, 4, 5}},
                        Case{"reorder-type=BindingRightX", {1, 8, 7, 2, 3, 6, 5, 4}}}) {
    Shell("rm -rf " + out_ + "/*");
    UseScenario(Scenario(pages));
    Outcome r = Go({"-d", kDevice, "--resolution=75", Batch(), "split=Horizontal", c.order, "zeqQuality=75"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<int, int>> sizes;  // of the halves 1..8
    for (int i = 1; i <= 8; ++i) {
      char name[64];
      snprintf(name, sizeof name, "/1700000000_%04d.jpeg", c.numbers[(size_t)i - 1]);
      sizes.push_back(PictureSize(out_ + name));
    }
    // Looks the halves up in their old order. The two of one page must share its height, the first
    // may not be wider than the second because the odd column goes to the second, and each page
    // must be taller than the one before. A wrong number breaks at least one of these.
    for (int k = 0; k < 4; ++k) {
      auto [w1, h1] = sizes[(size_t)2 * k];
      auto [w2, h2] = sizes[(size_t)2 * k + 1];
      EXPECT_EQ(h1, h2) << c.order << " page " << k + 1;
      EXPECT_LE(w1, w2) << c.order << " page " << k + 1;
      if (k) { EXPECT_GT(h1, sizes[(size_t)2 * k - 1].second) << c.order << " page " << k + 1; }
    }
  }
  // Removed again, since the environment belongs to the test program and would otherwise reach
  // later tests.
  unsetenv("QVX_WORKER_THREADS");
}

TEST_F(Pagetaker, DeviceButtonsTestModeAndStopSignals) {
  UseScenario(Scenario(Pages(2), "calibrate = cover_open\n"));
  // The button fails because the scenario says the cover is open, and that is reported in standard
  // error and in the queue. The device itself did open, so the check still ends with
  // check_dev_pass.
  Outcome cal = Go({"-d", kDevice, "--calibrate", "-n"});
  EXPECT_EQ(cal.status, 1);
  EXPECT_NE(cal.err.find("setting of option --calibrate failed"), std::string::npos) << cal.err;
  EXPECT_NE(cal.err.find("status:5\n"), std::string::npos);
  EXPECT_TRUE(cal.Queued("error: -82"));
  EXPECT_TRUE(cal.Queued("check_dev_pass"));
  Outcome eject = Go({"-d", kDevice, "--manual-eject-paper=Forward", "-n"});
  EXPECT_EQ(eject.status, 1) << eject.err;
  EXPECT_EQ(eject.err.find("failed"), std::string::npos) << eject.err;

  Outcome t = Go({"-d", kDevice, "--resolution=75", "-T"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.err.find("PASS\n"), std::string::npos) << t.err;
  EXPECT_EQ(t.err.find("FAIL"), std::string::npos) << t.err;

  // Pages read in many small parts, so the first signal comes in the middle of
  // one, and a scanner that takes its time to stop, so the second comes while it does.
  UseScenario(Scenario(Pages(2, "generated size=A6 text=no read_delay=300 chunk=4096"), "cancel_delay = 1500\n"));
  pid_t pid = Start({"-d", kDevice, "--resolution=75", Batch("s%d.pnm"), kOneProcess});
  // The page's file is opened once the scan has started (a cancel before
  // that start would go to no scan).
  ASSERT_TRUE(WaitOnFolders({out_}, [&] { return Exists(out_ + "/s1.pnm.part"); }));
  kill(pid, SIGINT);
  ASSERT_TRUE(WaitForText(tmp_ + "/run.err", "trying to stop scanner"));
  // Sent only after the program said it is stopping. Two equal signals sent close together can
  // merge into one, and the second must fall into the 1500 ms the scanner takes to stop in order
  // to meet the "aborting" branch.
  kill(pid, SIGINT);
  ASSERT_TRUE(WaitForText(tmp_ + "/run.err", "aborting"));
  Outcome s = Finish(pid);
  EXPECT_EQ(s.status, SANE_STATUS_CANCELLED_VALUE) << s.err;
  EXPECT_NE(s.err.find("pagetaker: received signal 2\npagetaker: trying to stop scanner\n"
                       "pagetaker: received signal 2\npagetaker: aborting\n"), std::string::npos) << s.err;
  // An aborted page is not kept, unlike one cut short by an empty feeder.
  EXPECT_FALSE(Exists(out_ + "/s1.pnm.part"));
}

TEST_F(Pagetaker, PassFileAnswersTheMd5Question) {
  UseScenario(Scenario(Pages(1), "auth = md5 s4lt alice wonder\n"));
  mkdir((tmp_ + "/.sane").c_str(), 0700);
  const std::string pass = tmp_ + "/.sane/pass";
  // The first line belongs to another user and must be passed over. The device name contains
  // colons itself, so a line may be split at its first two colons only, and the carriage return at
  // the end must not become part of the name.
  WriteFile(pass, "bob:nope:other\nalice:wonder:qvxadf:libusb:001:005\r\n");
  chmod(pass.c_str(), 0600);
  Outcome ok = Go({"-d", kDevice, "-n"});
  EXPECT_TRUE(ok.Queued("check_dev_pass")) << ok.err;

  // The content is still right; only the rights have changed. The file must then be ignored, so
  // the check fails although the password would have matched.
  chmod(pass.c_str(), 0644);
  Outcome wide = Go({"-d", kDevice, "-n"});
  EXPECT_NE(wide.err.find(pass + " has wrong permissions (use at least 0600)"), std::string::npos) << wide.err;
  EXPECT_TRUE(wide.Queued("check_dev_fail"));

  chmod(pass.c_str(), 0600);
  WriteFile(pass, "alice:wrong:qvxadf:libusb:001:005\n");
  Outcome bad = Go({"-d", kDevice, "-n"});
  EXPECT_TRUE(bad.Queued("check_dev_fail"));
  EXPECT_NE(bad.err.find("Access to resource has been denied"), std::string::npos) << bad.err;

  // The answer is the digest md5sum gives for salt and password.
  const std::string digest = Shell("printf %s s4ltwonder | md5sum").substr(0, 32);
  ASSERT_EQ(digest.size(), 32u);
  UseScenario(Scenario(Pages(1), "auth = md5-answer s4lt alice " + digest + "\n"));
  WriteFile(pass, "alice:wonder:qvxadf:libusb:001:005\n");
  EXPECT_TRUE(Go({"-d", kDevice, "-n"}).Queued("check_dev_pass"));

  // A plain question: the user typed, the password from the file; refused with --accept-md5-only.
  UseScenario(Scenario(Pages(1), "auth = plain alice wonder\n"));
  UseInput("alice\n");
  Outcome plain = Go({"-d", kDevice, "-n"});
  EXPECT_TRUE(plain.Queued("check_dev_pass")) << plain.err;
  EXPECT_NE(plain.err.find("WARNING: backend requested plain-text password\n"), std::string::npos) << plain.err;
  // The input and the file are the same as in the run before, so the refusal can only come from
  // the option.
  Outcome strict = Go({"--accept-md5-only", "-d", kDevice, "-n"});
  EXPECT_TRUE(strict.Queued("check_dev_fail"));
  EXPECT_NE(strict.err.find("ERROR: backend requested plain-text password\n"), std::string::npos) << strict.err;
}

TEST_F(Pagetaker, StatusQueueIsPrivate) {
  // Our own queue that others could reach is tightened to 0600.
  int id = msgget(key_, IPC_CREAT | 0666);
  ASSERT_GE(id, 0);
  Outcome r = Go({"-L"});
  msqid_ds ds;
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  EXPECT_FALSE(r.queue.empty());
  // The queue must go before the second half, which has another user create one under the same
  // key.
  msgctl(id, IPC_RMID, nullptr);

  // A queue of another user is not written to.
  if (getuid() != 0) GTEST_SKIP() << "needs a second user";
  pid_t maker = fork();
  // The forked copy takes the other user's id, makes the queue and leaves through _exit. Its
  // status separates the outcomes: 0 for made, 1 for no queue and 2 for no change of user. The
  // queue outlives it.
  if (maker == 0) {
    if (setuid(65534) != 0) _exit(2);
    _exit(msgget(key_, IPC_CREAT | 0666) >= 0 ? 0 : 1);
  }
  ASSERT_EQ(WaitExit(maker), 0);
  Outcome other = Go({"-L"});
  EXPECT_TRUE(other.queue.empty());
  EXPECT_NE(other.out.find(">>>>>>message queue error"), std::string::npos) << other.out;
}

// Files of the folder whose names end in one of `endings`.
std::vector<std::string> FilesEndingIn(const std::string& folder, const std::vector<std::string>& endings) {
  // The folder is listed with ls -a, so hidden files count as well. The length test comes first
  // because the subtraction would wrap around for a name shorter than the ending. A name that
  // matches two endings is listed twice.
  std::vector<std::string> hits;
  std::istringstream names(Shell("ls -a '" + folder + "'"));
  for (std::string n; std::getline(names, n);)
    for (const auto& e : endings)
      if (n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0) hits.push_back(n);
  return hits;
}

// The interrupt reaches both processes at once, as it does from a terminal. The scanner must stop
// with the cancelled status, while the child must ignore its copy until the delivered pages are
// saved and "finish" has been sent.
TEST_F(Pagetaker, CtrlCToTheGroupLetsTheChildFinishEveryDeliveredPage) {
  // Pages that take the child longer than the scanner, so some wait or are
  // under way when the whole job gets the interrupt.
  UseScenario(Scenario(Pages(11, "generated size=A5 color=yes read_delay=15")));
  pid_t scanner = Start({"-d", kDevice, "--resolution=150", Batch(), "StandaloneMode=no", "zeqQuality=75"}, "run",
                        true);
  ASSERT_TRUE(WaitForText(tmp_ + "/run.err", "Scanning page 4\n"));
  // A negative id addresses the whole process group of that number, so the scanner must lead a
  // group of its own. In the group of the test program the signal would hit the test itself.
  ASSERT_EQ(kill(-scanner, SIGINT), 0);
  Outcome r = Finish(scanner);
  EXPECT_EQ(r.status, SANE_STATUS_CANCELLED_VALUE) << r.err;
  EXPECT_NE(r.err.find("pagetaker: scan stopped by signal 2\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("paper feeding error"), std::string::npos) << r.err;
  // Counts the pages whose end the scanner reported, and stops at the first one without such a
  // line. How many there are depends on timing, so what must exist is taken from the log and not
  // from a fixed number.
  int delivered = 0;
  for (int n = 1; n <= 11; ++n) {
    if (r.err.find("Scanned page " + std::to_string(n) + ". (scanner status = 5)") == std::string::npos) break;
    delivered = n;
    char name[64];
    snprintf(name, sizeof name, "1700000000_%04d", n);
    EXPECT_EQ(Shell("identify -format '%m' " + out_ + "/" + name + ".jpeg"), "JPEG") << name;
    EXPECT_TRUE(Exists(out_ + "/th" + name + ".jpeg")) << name;
    EXPECT_TRUE(r.Queued("status:" + std::to_string(n) + "," + out_ + "/" + name + ".jpeg")) << name;
  }
  // "Scanning page 4" was seen before the signal, so three pages were certainly complete. Without
  // this line, a run that delivered nothing would skip the checks above.
  EXPECT_GE(delivered, 3);
  EXPECT_EQ(FilesEndingIn(out_, {".pnm", ".part", ".tmp"}), std::vector<std::string>{});
  ASSERT_FALSE(r.queue.empty());
  EXPECT_EQ(r.queue.back(), "finish");
}

// The raw pages are TIFF here, one in colour and one with 16-bit gray samples, and the child must
// turn both into JPEGs. The gray page has to stay gray, and both must carry 150 dpi, the
// resolution of the scan. The raw files must be gone afterwards.
TEST_F(Pagetaker, TiffPagesBecomeJpegsTaggedWithTheirResolution) {
  UseScenario(Scenario("page = generated size=A6 color=yes\npage = generated size=A6 frame=gray16\n"));
  Outcome r = Go({"-d", kDevice, "--resolution=150", "--format=tiff", Batch("t_%04d.tif"), "StandaloneMode=no",
                  "zeqQuality=75"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = {"status:1," + out_ + "/t_0001.jpeg", "status:2," + out_ + "/t_0002.jpeg",
                                       "data:scan_success,2," + out_ + "/,t_%04d.jpeg", "finish"};
  EXPECT_EQ(r.queue, expected);
  EXPECT_EQ(Shell("identify -format '%m %x %y %U %[colorspace]\\n' " + out_ + "/t_0001.jpeg " + out_ + "/t_0002.jpeg"),
            "JPEG 150 150 PixelsPerInch sRGB\nJPEG 150 150 PixelsPerInch Gray\n");
  EXPECT_EQ(FilesEndingIn(out_, {".tif", ".part"}), std::vector<std::string>{});
}

TEST_F(Pagetaker, JpegsCarryTheResolutionTheDeviceScannedAt) {
  UseScenario(Scenario(Pages(1, "generated size=30x40 text=no")));
  struct Case {
    std::vector<std::string> resolution;
    const char* dpi;
  } cases[] = {{{"--resolution=150"}, "150"}, {{"--resolution", "150"}, "150"},
               {{"--resolution", "5000"}, "600"}, {{}, "300"}};
  for (const Case& c : cases) {
    Shell("rm -rf " + out_ + "/*");
    std::vector<std::string> args = {"-d", kDevice, "--mode=Gray"};
    args.insert(args.end(), c.resolution.begin(), c.resolution.end());
    args.insert(args.end(), {Batch(), "zeqQuality=75"});
    Outcome r = Go(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string want = std::string(c.dpi) + " " + c.dpi + " PixelsPerInch";
    EXPECT_EQ(Shell("identify -format '%x %y %U' " + out_ + "/1700000000_0001.jpeg"), want) << args[3];
    // A second reader checks the same tag, so the test does not depend on how identify interprets
    // it. exiftool ends its value with a newline, hence the "\n".
    EXPECT_EQ(Shell("exiftool -s3 -XResolution " + out_ + "/1700000000_0001.jpeg"), std::string(c.dpi) + "\n");
  }
}

TEST_F(Pagetaker, PageCutShortByAnEmptyFeederIsKeptAndReportedFailed) {
  // The feeder runs empty half-way through sheet 2: its rows are kept as a
  // shorter page, reported as failed, and the run says so by its status.
  struct Case {
    const char* kind;
    std::vector<std::string> words;
    // Must contain "0002", because the names of the other sheets are made from it by replacing
    // those four characters.
    const char* kept;  // the page file of sheet 2
    const char* reader;
  } cases[] = {
      {"generated size=A6 color=yes", {Batch("c_%04d.pnm"), kOneProcess}, "c_0002.pnm", "PPM"},
      {"generated size=A6 frame=gray16", {"--format=tiff", Batch("t_%04d.tif"), kOneProcess}, "t_0002.tif", "TIFF"},
      {"generated size=A6 frame=lineart height=unknown", {Batch("u_%04d.pnm"), kOneProcess}, "u_0002.pnm", "PBM"},
      {"generated size=A6 color=yes", {Batch("j_%04d.pnm"), "StandaloneMode=no", "zeqQuality=75"}, "j_0002.jpeg",
       "JPEG"},
  };
  for (const Case& c : cases) {
    UseScenario(Scenario(Pages(3, c.kind), "fault = 2 read no_docs\n"));
    std::vector<std::string> args = {"-d", kDevice, "--resolution=75"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Outcome r = Go(args);
    // 7 is SANE's "no documents". Between two sheets it ends a batch normally with 0, but inside a
    // sheet it has to reach the caller as the exit status.
    EXPECT_EQ(r.status, 7) << c.kept << "\n" << r.err;
    EXPECT_NE(r.err.find("Scanned page 2. (scanner status = 7)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("page 2 cut short"), std::string::npos) << r.err;
    auto sheet = [&](const char* number) {
      std::string name = c.kept;
      return out_ + "/" + name.replace(name.find("0002"), 4, number);
    };
    const std::string kept = sheet("0002");
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    sscanf(Shell("identify -format '%w %h' " + sheet("0001")).c_str(), "%d %d", &w1, &h1);
    // Read without a warning (a header that promises more rows gives one).
    std::string format = Shell("identify -regard-warnings -format '%m %w %h' " + kept + " 2>&1");
    char reader[16] = "";
    ASSERT_EQ(sscanf(format.c_str(), "%15s %d %d", reader, &w2, &h2), 3) << format;
    // Rebuilds the line from the values just read and compares it whole. Standard error was joined
    // to the output, so a warning from identify makes the text differ even when the sizes are
    // right.
    EXPECT_EQ(format, std::string(c.reader) + " " + std::to_string(w2) + " " + std::to_string(h2));
    EXPECT_EQ(w2, w1) << c.kept;
    EXPECT_GT(h2, 0) << c.kept;
    // The height must lie strictly between nothing and the full sheet 1: the rows that arrived are
    // kept, and the missing ones are not filled up.
    EXPECT_LT(h2, h1) << c.kept;
    if (std::string(c.reader) == "TIFF") {
      std::string info = Shell("tiffinfo " + kept + " 2>&1");
      EXPECT_NE(info.find("Image Length: " + std::to_string(h2)), std::string::npos) << info;
      // "rror" matches both "Error" and "error".
      EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    }
    EXPECT_TRUE(r.Queued("error: page 2 cut short, kept: " + kept)) << c.kept;
    EXPECT_EQ(FilesEndingIn(out_, {".part"}), std::vector<std::string>{});
    EXPECT_FALSE(Exists(sheet("0003")));
    Shell("rm -rf " + out_ + "/*");
  }
}

// Status 11 must come before the first "Scanning page" line, so no sheet is pulled in for a page
// that could not be saved. The first run names the missing folder in the page pattern, the second
// in filepath, where the raw pages would still have had a valid place.
TEST_F(Pagetaker, MissingOutputFolderIsNamedBeforePaperMoves) {
  UseScenario(Scenario(Pages(2)));
  const std::string missing = out_ + "/missing";
  Outcome raw = Go({"-d", kDevice, "--resolution=75", "--batch=" + missing + "/p%d.pnm", kOneProcess});
  EXPECT_EQ(raw.status, 11);
  EXPECT_NE(raw.err.find("cannot write page files into " + missing + ": No such file or directory"),
            std::string::npos) << raw.err;
  EXPECT_EQ(raw.err.find("Scanning page"), std::string::npos) << raw.err;
  Outcome jpeg = Go({"-d", kDevice, "--resolution=75", Batch(), "filepath=" + missing, "zeqQuality=75"});
  EXPECT_EQ(jpeg.status, 11);
  EXPECT_NE(jpeg.err.find("cannot write pages into " + missing + ": No such file or directory"), std::string::npos)
      << jpeg.err;
  EXPECT_FALSE(Exists(out_ + "/1700000000_0001.pnm"));
}

}  // namespace
