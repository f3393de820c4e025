// The desktop window on the simulated scanner.
//  - StartUp: exec of the staged folivant2 to its first painted frame (median of 10), and its idle CPU.
//  - Batch: 20 A4 pages at 300 dpi; SDK page report to the page in the scan-folder listing
//    and to its cell painted (p50, p95), the longest gap between frames while the window
//    keeps drawing, and the export of the 20 pages to PDF through the panel beside the SDK's
//    merge called directly on the same pages (three rounds, alternating; medians).
#include "QVX_SCANSDK.h"
#include "road_harness.h"
#include "x_session.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QJSValue>
#include <QQuickWindow>
#include <QUrl>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::string scenario(int sheets) {
    std::vector<std::string> pages;
    for (int i = 0; i < sheets; ++i) pages.push_back("generated size=A4 seed=" + std::to_string(100 + i) + " margin=3");
    return road::device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", pages, "refill = yes\n");
}

// Calls a function when a property's change signal comes.
class Probe : public QObject {
    Q_OBJECT
public:
    std::function<void()> fn;
public slots:
    void fire() { fn(); }
};

// Test driver around the window fixture.
class Driver : public road::Window {
public:
    void TestBody() override {}
    using Window::call;
    using Window::choose;
    using Window::click;
    using Window::docs_;
    using Window::home_;
    using Window::item;
    using Window::load;
    using Window::popupShown;
    using Window::answerPopup;
    using Window::prop;
    using Window::root;
    using Window::SetUp;
    using Window::showTab;
    using Window::TearDown;
    using Window::waitForBatchShown;
    using Window::window;
};

void BM_ExecToFirstFrame(benchmark::State& state) {
    const std::string bin = std::string(QVX_STAGE_DIR) + "/bin";
    fs::path root = fs::temp_directory_path() / ("qvx-bench-start-" + std::to_string(getpid()));
    fs::create_directories(root / "home");
    fs::create_directories(root / "xdg");
    fs::permissions(root / "xdg", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(root / "s.scn") << scenario(1);
    Display* d = XOpenDisplay(road::xDisplay().c_str());
    std::vector<double> starts;
    double idleCpu = -1;
    for (auto _ : state) {
        for (int run = 0; run < 10; ++run) {
            auto t0 = Clock::now();
            pid_t pid = fork();
            if (pid == 0) {
                setenv("FOLIVANT_TEST_HOME", (root / "home").c_str(), 1);
                setenv("FOLIVANT_TEST_INSTANCE_KEY", ("bench-" + std::to_string(getppid())).c_str(), 1);
                setenv("QVX_SIM_SCENARIO", (root / "s.scn").c_str(), 1);
                setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
                setenv("QT_LOGGING_RULES", "*.debug=false;qml=false", 1);
                if (chdir(bin.c_str()) != 0) _exit(126);
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execl((bin + "/folivant2").c_str(), "folivant2", static_cast<char*>(nullptr));
                _exit(127);
            }
            // The window, then its first pixels drawn (the root shows black until then).
            auto wins = qvx::xtest::windowsOf(road::xDisplay(), pid, 1, 20);
            double first = -1;
            if (!wins.empty()) {
                Window w = static_cast<Window>(std::stoul(wins[0]));
                for (int k = 0; k < 20000 && first < 0; ++k) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
                        XImage* img = XGetImage(d, w, a.width / 2, 2, 1, 1, AllPlanes, ZPixmap);
                        if (img) {
                            if (XGetPixel(img, 0, 0) != 0) first = ms(Clock::now() - t0);
                            XDestroyImage(img);
                        }
                    }
                    if (first < 0) usleep(1000);  // a benchmark's sampling step, not a test wait
                }
            }
            starts.push_back(first);
            if (run == 9) {
                // Idle: CPU time over five quiet seconds.
                auto cpu = [&] {
                    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
                    std::string line;
                    std::getline(st, line);
                    std::istringstream in(line.substr(line.rfind(')') + 2));
                    std::string f;
                    long ut = 0, stt = 0;
                    for (int i = 3; i <= 15 && in >> f; ++i) {
                        if (i == 14) ut = std::stol(f);
                        if (i == 15) stt = std::stol(f);
                    }
                    return static_cast<double>(ut + stt) / static_cast<double>(sysconf(_SC_CLK_TCK));
                };
                sleep(2);
                double c0 = cpu();
                auto w0 = Clock::now();
                sleep(5);
                idleCpu = 100.0 * (cpu() - c0) / (ms(Clock::now() - w0) / 1000.0);
            }
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    XCloseDisplay(d);
    fs::remove_all(root);
    state.counters["start_median_ms"] = percentile(starts, 0.5);
    state.counters["start_max_ms"] = percentile(starts, 1.0);
    state.counters["idle_cpu_percent"] = idleCpu;
}

// Records page reports (SDK thread), listings, painted cells and frames (GUI thread), by page name.
struct Timeline {
    std::mutex m;
    std::map<std::string, Clock::time_point> reports, listed, painted;
    std::vector<Clock::time_point> frames;
    void first(std::map<std::string, Clock::time_point>& at, const std::string& name, Clock::time_point t) {
        std::lock_guard<std::mutex> lk(m);
        at.emplace(name, t);
    }
};

std::string nameOf(const QString& path) {
    QString n = path.mid(path.lastIndexOf('/') + 1);
    if (n.startsWith("th")) n = n.mid(2);
    return n.toStdString();
}

// The time the window last had a mouse button released over it.
class ReleaseClock : public QObject {
public:
    Clock::time_point at{};
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) at = Clock::now();
        return false;
    }
};

void BM_Batch20AndExport(benchmark::State& state) {
    Driver drv;
    drv.SetUp();
    drv.load(scenario(20));
    // Single-sided, so 20 sheets make 20 pages.
    drv.choose(drv.item("cboScanType"), 0);
    Timeline tl;
    // The callback logs its status, then the page's name (one call at a time, on the SDK's thread).
    std::atomic<bool> written{false};
    std::atomic<Clock::rep> mergeStart{0};  // logged on the merging thread
    std::atomic<Clock::rep> mergeTaken{0};  // the writing step has the merge's result
    std::atomic<Clock::rep> exportEnd{0};
    road::observeMessages([&](const QString& line) {
        // The merge is logged when it starts and when it has ended.
        Clock::rep none = 0;
        if (line.contains(" outFilename_char:"))
            mergeStart.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        if (line.startsWith("backend merge ret:")) mergeTaken = Clock::now().time_since_epoch().count();
        // The export's end as it is logged (the wait below sees it only after the message has been drawn).
        if (line.contains("export finished:")) exportEnd = Clock::now().time_since_epoch().count();
        static const QRegularExpression status("^\\[beckend callback function call!\\].*status :\\s*(-?\\d+)");
        auto m = status.match(line);
        if (m.hasMatch()) written = m.captured(1) == "300";
        else if (written && line.startsWith("[callback filename ]")) tl.first(tl.reports, nameOf(line.trimmed()), Clock::now());
    });
    QObject* folder = drv.prop("rectPreview.folderModel").value<QObject*>();
    QObject* grid = drv.prop("rectPreview.gridModel").value<QObject*>();
    QQuickWindow* win = drv.window();
    bool batch = false;
    // Frames: while the batch runs the window is asked for a new frame after each one.
    auto frames = QObject::connect(win, &QQuickWindow::frameSwapped, win, [&] {
        auto now = Clock::now();
        int c = grid->property("count").toInt();
        // Cells drawn in this frame: their pages count as painted now.
        for (int i = 0; i < c; ++i) {
            QJSValue e;
            QMetaObject::invokeMethod(grid, "get", Q_RETURN_ARG(QJSValue, e), Q_ARG(int, i));
            tl.first(tl.painted, nameOf(QUrl(e.property("fileUrl").toString()).path()), now);
        }
        if (batch) {
            tl.frames.push_back(now);
            win->update();
        }
    }, Qt::DirectConnection);
    // The listing is seen when it changes, not only at the next frame.
    Probe listing;
    listing.fn = [&] {
        auto now = Clock::now();
        int n = folder->property("count").toInt();
        for (int i = 0; i < n; ++i) {
            QVariant v;
            QMetaObject::invokeMethod(folder, "get", Q_RETURN_ARG(QVariant, v), Q_ARG(int, i), Q_ARG(QString, "fileName"));
            tl.first(tl.listed, nameOf(v.toString()), now);
        }
    };
    QQmlProperty(folder, "count").connectNotifySignal(&listing, SLOT(fire()));
    // The export is timed from the moment the window has the click on Export
    // (the release; the harness's own xdotool run before it is not the program's)
    // and, for comparison, from the start of that run.
    ReleaseClock release;
    win->installEventFilter(&release);
    std::vector<double> exportPanel, exportClick, beforeMerge, mergeTakenAt, mergeDirect;
    constexpr int kRounds = 3;
    size_t firstRoundFrames = 0;
    std::vector<size_t> batchStarts;  // index of each batch's first frame
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            drv.showTab(0);
            batchStarts.push_back(tl.frames.size());
            batch = true;
            win->update();
            auto t0 = Clock::now();
            drv.click(drv.item("btnScan"));
            road::waitFor([&] { return drv.prop("rectPreview.gridCount").toInt() >= 20; }, 180000);
            drv.waitForBatchShown();
            batch = false;
            state.counters["batch_s"] = ms(Clock::now() - t0) / 1000.0;
            if (round == 0) firstRoundFrames = tl.frames.size();

            // The same pages kept aside for the direct merge.
            fs::path scan = drv.home_ / "Folivant" / "ScanDoc";
            fs::path keep = drv.home_ / "kept";
            fs::remove_all(keep);
            fs::create_directories(keep);
            std::vector<std::string> names;
            for (auto& e : fs::directory_iterator(scan))
                if (e.is_regular_file()) {
                    fs::copy_file(e.path(), keep / e.path().filename());
                    if (e.path().filename().string().rfind("PIC", 0) == 0) names.push_back(e.path().filename().string());
                }
            std::sort(names.begin(), names.end());

            road::clearLog();
            drv.showTab(1);
            mergeStart = 0;
            auto e0 = Clock::now();
            drv.click(drv.item("btnExport"));
            road::waitFor([&] { return road::logCount("export finished:") > 0; }, 300000);
            auto e1 = Clock::time_point(Clock::duration(exportEnd.load()));
            exportPanel.push_back(ms(e1 - release.at));
            exportClick.push_back(ms(e1 - e0));
            beforeMerge.push_back(ms(Clock::time_point(Clock::duration(mergeStart.load())) - release.at));
            mergeTakenAt.push_back(ms(Clock::time_point(Clock::duration(mergeTaken.load())) - release.at));
            std::fprintf(stderr, "round %d: export %.1f ms (merge taken at %.1f), from xdotool %.1f\n", round,
                         exportPanel.back(), mergeTakenAt.back(), exportClick.back());
            road::waitFor([&] { return drv.popupShown(); }, 10000);
            drv.answerPopup();

            for (auto& e : fs::directory_iterator(keep))
                fs::copy_file(e.path(), scan / e.path().filename(), fs::copy_options::overwrite_existing);
            std::string list;
            for (auto& n : names) list += (list.empty() ? "" : ",") + n + ",0";
            char out[] = "bench_direct";
            char langs[8] = {};
            auto m0 = Clock::now();
            int r = QSS_MergeImg(list.c_str(), out, QSS_IMAGE_FORMAT_PDF, langs, nullptr);
            mergeDirect.push_back(ms(Clock::now() - m0));
            if (r != 0) state.SkipWithError("QSS_MergeImg failed");
            // The next batch starts from an empty scan folder, as after an export.
            for (auto& e : fs::directory_iterator(scan))
                if (e.is_regular_file()) fs::remove(e.path());
        }
    }
    QObject::disconnect(frames);
    road::observeMessages(nullptr);
    // A page listed before its report counts 0 (the listing can see the file first).
    std::vector<double> toListed, toPainted, gaps, gapsAfterFirst;
    Clock::time_point firstReport = Clock::time_point::max();
    for (auto& [name, at] : tl.reports) {
        firstReport = std::min(firstReport, at);
        if (tl.listed.count(name)) toListed.push_back(std::max(0.0, ms(tl.listed[name] - at)));
        if (tl.painted.count(name)) toPainted.push_back(std::max(0.0, ms(tl.painted[name] - at)));
    }
    for (size_t i = 1; i < tl.frames.size(); ++i) {
        // Only gaps inside one batch (not from one batch's last frame to the next one's first).
        if (std::find(batchStarts.begin(), batchStarts.end(), i) != batchStarts.end()) continue;
        gaps.push_back(ms(tl.frames[i] - tl.frames[i - 1]));
        if (tl.frames[i - 1] >= firstReport) gapsAfterFirst.push_back(gaps.back());
    }
    state.counters["pages_reported"] = static_cast<double>(tl.reports.size());
    state.counters["report_to_listed_p50_ms"] = percentile(toListed, 0.5);
    state.counters["report_to_listed_p95_ms"] = percentile(toListed, 0.95);
    state.counters["report_to_cell_p50_ms"] = percentile(toPainted, 0.5);
    state.counters["report_to_cell_p95_ms"] = percentile(toPainted, 0.95);
    state.counters["pages_listed"] = static_cast<double>(toListed.size());
    state.counters["cells_painted"] = static_cast<double>(toPainted.size());
    state.counters["longest_frame_gap_ms"] = percentile(gaps, 1.0);
    state.counters["longest_frame_gap_first_batch_ms"] =
        percentile(std::vector<double>(gaps.begin(), gaps.begin() + std::min(gaps.size(), firstRoundFrames ? firstRoundFrames - 1 : 0)), 1.0);
    state.counters["longest_gap_after_first_page_ms"] = percentile(gapsAfterFirst, 1.0);
    // Medians over the rounds, panel and direct merge alternating.
    double panel = percentile(exportPanel, 0.5), direct = percentile(mergeDirect, 0.5);
    state.counters["export_panel_ms"] = panel;
    state.counters["export_from_xdotool_ms"] = percentile(exportClick, 0.5);
    state.counters["export_before_merge_ms"] = percentile(beforeMerge, 0.5);
    state.counters["export_merge_taken_ms"] = percentile(mergeTakenAt, 0.5);
    state.counters["merge_direct_ms"] = direct;
    state.counters["export_ratio"] = direct > 0 ? panel / direct : -1;
    state.counters["export_ratio_max"] = [&] {
        double worst = 0;
        for (size_t i = 0; i < exportPanel.size() && i < mergeDirect.size(); ++i)
            worst = std::max(worst, exportPanel[i] / mergeDirect[i]);
        return worst;
    }();
    drv.TearDown();
}

BENCHMARK(BM_ExecToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Batch20AndExport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!road::startProcess()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    road::stopProcess();
    return 0;
}

#include "bench_desktop.moc"
