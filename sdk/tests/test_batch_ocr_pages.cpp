// Searchable documents of whole pages: a page's layout read in reading order
// beside Tesseract run directly, page sizes from each page's resolution and
// turn, OFD text codes, damaged pages, and the recognition's thread count.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "batch_fixture.h"
#include "live_threads.h"

using namespace batchtest;

extern char **environ;

namespace {

using textmetrics::Cer;

// Tesseract alone on the page file: automatic segmentation, its own data, its
// regions kept on this thread as the binding keeps them.
std::string Anchor(const std::string &path, const char *lang) {
    std::string text;
    std::thread t([&] {
        using Levels = void (*)(int);
        if (auto set = reinterpret_cast<Levels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
        tesseract::TessBaseAPI api;
        if (api.Init(nullptr, lang, tesseract::OEM_LSTM_ONLY) != 0) return;
        api.SetPageSegMode(tesseract::PSM_AUTO);
        Pix *pix = pixRead(path.c_str());
        if (!pix) return;
        api.SetImage(pix);
        api.SetSourceResolution(pixGetYRes(pix));
        std::unique_ptr<char[]> s(api.GetUTF8Text());
        pixDestroy(&pix);
        if (s) text = s.get();
    });
    t.join();
    return text;
}

struct TextCode {
    std::string text;
    std::vector<double> dx;
};

std::string XmlText(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            o += s[i];
            continue;
        }
        size_t semi = s.find(';', i);
        std::string e = s.substr(i + 1, semi - i - 1);
        o += e == "lt" ? "<" : e == "gt" ? ">" : e == "amp" ? "&" : e == "quot" ? "\"" : e == "apos" ? "'"
             : e == "#10" || e == "#xA" ? "\n" : e == "#13" || e == "#xD" ? "\r" : "?";
        i = semi;
    }
    return o;
}

size_t Utf8Length(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The text codes of every page of a package, read with unzip and xmllint.
std::vector<TextCode> TextCodes(const std::string &pkg, const std::string &scratch) {
    std::vector<TextCode> codes;
    std::string list;
    RunTool("unzip -Z1 '" + pkg + "'", &list);
    std::istringstream names(list);
    for (std::string e; std::getline(names, e);) {
        if (e.find("/Pages/") == std::string::npos || e.find("Content.xml") == std::string::npos) continue;
        RunTool("unzip -p '" + pkg + "' '" + e + "' > '" + scratch + "'");
        std::string out;
        if (RunTool("xmllint --xpath \"//*[local-name()='TextCode']\" '" + scratch + "'", &out) != 0) continue;
        std::regex code("<ofd:TextCode([^>]*)>([^<]*)</ofd:TextCode>");
        std::regex delta("DeltaX=\"([^\"]*)\"");
        for (std::sregex_iterator it(out.begin(), out.end(), code), end; it != end; ++it) {
            TextCode c;
            c.text = XmlText((*it)[2]);
            std::string attrs = (*it)[1];
            std::smatch d;
            if (std::regex_search(attrs, d, delta)) {
                std::istringstream v(d[1].str());
                for (double x; v >> x;) c.dx.push_back(x);
            }
            codes.push_back(c);
        }
    }
    return codes;
}

class OcrPageTest : public SaveFolderTest {
protected:
    void SetUp() override {
        SaveFolderTest::SetUp();
        UseScenario(
            "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
            "product = 0x3001\nserial = QS-O2\nsources = Sheetfed Front\npage = generated size=Card\n");
        ASSERT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_GetDeviceList(devices), 0);
        ASSERT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        Settings("");
    }
    void Settings(const std::string &extra) {
        std::string j = "{\"savepath\":\"" + out_ + "\",\"mode\":\"gray\"" + extra + "}";
        ASSERT_EQ(QSS_SetProperty(j.c_str()), 0);
    }
    // A seeded page of the layout generator; its text in reading order.
    std::string Layout(const char *layout, int seed, int dpi, const std::string &name) {
        std::string truth = work_.file(name + ".txt");
        EXPECT_EQ(RunTool(std::string("/usr/bin/python3 ") + LAYOUT_PAGES + " " + layout + " " + std::to_string(seed) +
                          " " + std::to_string(dpi) + " '" + out_ + "/" + name + "' '" + truth + "'"),
                  0);
        return sdktest::ReadFile(truth);
    }
    int Merge(const std::string &list, const std::string &name, int format, const char *lang, int flag = 0) {
        std::string out = name, l = lang;
        return QSS_MergeImgEx(list.c_str(), out.data(), format, l.data(), nullptr, flag);
    }
};

/* The two-column page alternated its columns line by line (a CER of about
 * two thirds); it must read as Tesseract reads it, column after column. */
TEST_F(OcrPageTest, TwoColumnPageReadsAsTesseractReadsIt) {
    std::string want = Layout("two-column-small", 43, 300, "article.png");
    ASSERT_EQ(Merge("article.png,0", "article", 12, "English"), 0);
    std::string pdfText;
    ASSERT_EQ(RunTool("pdftotext -raw '" + out_ + "/article.pdf' -", &pdfText), 0);
    ASSERT_EQ(Merge("article.png,0", "article", 13, "English"), 0);
    std::string ofdText;
    std::vector<TextCode> codes = TextCodes(out_ + "/article.ofd", work_.file("content.xml"));
    ASSERT_FALSE(codes.empty());
    for (const TextCode &c : codes) {
        ofdText += c.text + "\n";
        EXPECT_EQ(c.text.find('\n'), std::string::npos) << "[" << c.text << "]";
        size_t chars = Utf8Length(c.text);
        EXPECT_EQ(c.dx.size(), chars ? chars - 1 : 0) << c.text;
        for (double d : c.dx) EXPECT_GE(d, 0) << c.text;
    }
    std::string scratch = work_.file("page.xml"), box;
    RunTool("unzip -p '" + out_ + "/article.ofd' Doc_0/Pages/Page_0/Content.xml > '" + scratch + "'");
    ASSERT_EQ(RunTool("xmllint --xpath \"string(//*[local-name()='ImageObject']/@Boundary)\" '" + scratch + "'", &box),
              0);
    double x, y, w, h;
    ASSERT_EQ(sscanf(box.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h), 4) << box;
    EXPECT_NEAR(w, 2481 * 25.4 / 300, 0.05);
    EXPECT_NEAR(h, 3507 * 25.4 / 300, 0.05);
    std::string anchor = Anchor(out_ + "/article.png", "eng");
    double pdf = Cer(pdfText, want), ofd = Cer(ofdText, want), tess = Cer(anchor, want);
    printf("layout            CER pdf   CER ofd   CER Tesseract\n");
    printf("two-column-small  %6.2f %%  %6.2f %%  %6.2f %%\n", 100 * pdf, 100 * ofd, 100 * tess);
    EXPECT_LE(pdf, tess + 0.01) << pdfText;
    EXPECT_LE(ofd, tess + 0.01) << ofdText;
    EXPECT_LT(pdf, 0.05);
}

/* Every page of a searchable PDF and OFD measures pixels / dpi, sides and
 * resolutions swapped by a quarter turn; lossless pages stay lossless. A PNM
 * page, which holds no resolution, takes the batch's setting. */
TEST_F(OcrPageTest, PagesMeasureTheirResolutionAndTurn) {
    struct Case {
        const char *ext;
        int dpi;
        bool a4;
        int turn;
    } cases[] = {{"jpg", 150, true, 0},    {"jpg", 300, false, 90}, {"png", 150, false, 270},
                 {"png", 300, false, 180}, {"pnm", 200, true, 90},  {"pnm", 200, false, 0}};
    Settings(",\"resolution\":200");
    std::string list;
    std::vector<std::pair<int, int>> sizes;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        int w = int(std::lround((c.a4 ? 8.27 : 8.5) * c.dpi)), h = int(std::lround((c.a4 ? 11.69 : 11.0) * c.dpi));
        std::string name = "p" + std::to_string(i) + "." + c.ext;
        std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " xc:white -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize " +
                          std::to_string(14 * 300 / c.dpi) + " -density " + std::to_string(c.dpi) +
                          " -units PixelsPerInch -annotate +" + std::to_string(c.dpi) + "+" + std::to_string(c.dpi) +
                          " 'Page " + std::to_string(i + 1) + "' -colorspace Gray -depth 8 " +
                          (std::string(c.ext) == "pnm" ? "pgm:" : "") + "'" + out_ + "/" + name + "'";
        ASSERT_EQ(RunTool(cmd), 0) << cmd;
        list += (list.empty() ? "" : ",") + name + "," + std::to_string(c.turn);
        sizes.push_back(c.turn % 180 ? std::make_pair(h, w) : std::make_pair(w, h));
    }
    ASSERT_EQ(Merge(list, "sizes", 12, "English"), 0);
    std::string pdf = out_ + "/sizes.pdf", out;
    EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'", &out), 0) << out;
    ASSERT_EQ(RunTool("pdfinfo -f 1 -l 99 '" + pdf + "'", &out), 0);
    std::string images;
    ASSERT_EQ(RunTool("pdfimages -list '" + pdf + "'", &images), 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.dpi) + " dpi turned " + std::to_string(c.turn));
        std::smatch m;
        std::regex line("Page +" + std::to_string(i + 1) + " size: +([0-9.]+) x ([0-9.]+) pts");
        ASSERT_TRUE(std::regex_search(out, m, line)) << out;
        EXPECT_NEAR(std::stod(m[1]), sizes[i].first * 72.0 / c.dpi, 0.5);
        EXPECT_NEAR(std::stod(m[2]), sizes[i].second * 72.0 / c.dpi, 0.5);
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi
        std::regex row("\\n +" + std::to_string(i + 1) +
                       " +[0-9]+ +image +([0-9]+) +([0-9]+) +\\S+ +[0-9]+ +[0-9]+ +(\\S+) +\\S+ +[0-9]+ +[0-9]+ +([0-9]+) +([0-9]+)");
        ASSERT_TRUE(std::regex_search(images, m, row)) << images;
        EXPECT_EQ(std::stoi(m[1]), sizes[i].first);
        EXPECT_EQ(std::stoi(m[4]), c.dpi);
        EXPECT_EQ(std::stoi(m[5]), c.dpi);
        if (std::string(c.ext) != "jpg") {
            EXPECT_NE(m[3].str(), "jpeg") << "lossless page stored lossy";
        }
    }

    /* The searchable OFD measures its pages as the image-only one does (the
     * two-column page checks that road). */
    ASSERT_EQ(Merge(list, "sizes", 5, ""), 0);
    std::string pkg = out_ + "/sizes.ofd";
    EXPECT_EQ(RunTool("unzip -tq '" + pkg + "'", &out), 0) << out;
    std::string scratch = work_.file("page.xml");
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.dpi) + " dpi turned " + std::to_string(c.turn));
        ASSERT_EQ(RunTool("unzip -p '" + pkg + "' 'Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml' > '" +
                          scratch + "'"),
                  0);
        EXPECT_EQ(RunTool("xmllint --noout '" + scratch + "'", &out), 0) << out;
        ASSERT_EQ(RunTool("xmllint --xpath \"string(//*[local-name()='ImageObject']/@Boundary)\" '" + scratch + "'",
                          &out),
                  0);
        double x, y, w, h;
        ASSERT_EQ(sscanf(out.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h), 4) << out;
        EXPECT_NEAR(w, sizes[i].first * 25.4 / c.dpi, 0.05);
        EXPECT_NEAR(h, sizes[i].second * 25.4 / c.dpi, 0.05);
    }
}

/* A page JPEG cut short passed the header check and was packed into an OFD
 * as a good page. Every document format fails, writes nothing, keeps the
 * pages, and names the page it could not use. */
TEST_F(OcrPageTest, TruncatedJpegFailsEveryDocumentFormat) {
    Layout("invoice", 5, 200, "good.jpg");
    Layout("invoice", 6, 200, "cut.jpg");
    std::string whole = sdktest::ReadFile(out_ + "/cut.jpg");
    FILE *f = fopen((out_ + "/cut.jpg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(whole.data(), 1, whole.size() / 3, f);
    fclose(f);
    for (int format : {5, 7, 12, 13}) {
        SCOPED_TRACE("format " + std::to_string(format));
        recorder().clear();
        std::string list = format == 7 ? "cut.jpg,0" : "good.jpg,0,cut.jpg,0";
        std::string name = "doc";
        std::string lang = format == 12 || format == 13 ? "English" : "";
        EXPECT_EQ(QSS_MergeImg(list.c_str(), name.data(), format, lang.data(), nullptr), -100);
        auto reports = recorder().snapshot();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, -283);
        EXPECT_EQ(reports[0].file, out_ + "/cut.jpg");
        EXPECT_TRUE(Exists(out_ + "/good.jpg"));
        EXPECT_TRUE(Exists(out_ + "/cut.jpg"));
        for (auto &n : ListFolder(out_)) EXPECT_TRUE(n == "good.jpg" || n == "cut.jpg") << n;
    }
}

/* Run as it is, and again in a child without OMP_THREAD_LIMIT: Tesseract's
 * OpenMP teams would add three threads to every page worker. */
TEST_F(OcrPageTest, FourPagesOnTwoWorkersRunOnTwoThreads) {
    std::string list;
    for (int i = 0; i < 4; ++i) {
        std::string name = "t" + std::to_string(i) + ".png";
        Layout("invoice", 20 + i, 200, name);
        list += (list.empty() ? "" : ",") + name + ",0";
    }
    setenv("ZEQTESS_WORKERS", "2", 1);
    const size_t before = size_t(qvxtest::LiveThreads());
    std::mutex lock;
    std::condition_variable stop;
    bool done = false;
    std::atomic<size_t> most{before};
    // Samples the thread count every 2 ms until the merge has returned.
    std::thread watch([&] {
        std::unique_lock<std::mutex> g(lock);
        while (!stop.wait_for(g, std::chrono::milliseconds(2), [&] { return done; })) {
            size_t n = size_t(qvxtest::LiveThreads());
            if (n > most) most = n;
        }
    });
    int rc = Merge(list, "threads", 12, "English");
    {
        std::lock_guard<std::mutex> g(lock);
        done = true;
    }
    stop.notify_all();
    watch.join();
    unsetenv("ZEQTESS_WORKERS");
    ASSERT_EQ(rc, 0);
    printf("threads before %zu, at most %zu while merging\n", before, most.load());
    EXPECT_LE(most.load(), before + 2 + 2);
}

TEST(OcrThreads, BoundWithoutTheEnvironmentLimit) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "OMP_", 4) != 0) env.push_back(*e);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self(4096, '\0');
    ssize_t len = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(len, 0);
    self.resize(size_t(len));
    std::string filter = "--gtest_filter=OcrPageTest.FourPagesOnTwoWorkersRunOnTwoThreads";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        char *argv[] = {self.data(), filter.data(), nullptr};
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
