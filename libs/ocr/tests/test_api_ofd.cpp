/* OFD output and reading of libZEQOCR through its staged exports: packages
 * checked by unzip, xmllint and ofd_check.py, texts read back, page images
 * written out, medium files, hostile packages and a racing termination. */
#include <dirent.h>
#include <dlfcn.h>
#include <glob.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "ocr_test_api.h"
#include "ocr_test_util.h"
#include "ofd_test_util.h"
#include "zeqocr/ZEQOCR.h"

using namespace ocrtest;

namespace {

// Drives OFD writing, reading, image extraction and medium files through the function table of
// Lib(), and judges the results with outside tools run by Shell. A test calls Start first, builds
// its input as rendered JPEGs, raw pixels or a hand-made zip, calls the library, then compares
// return codes, package parts and the files on disk. The fixture holds the shared state: a scratch
// folder, the count of successful initialisations, and the temporary folders seen before the test.
// TearDown has to undo the initialisations before it looks for leftovers in /tmp.
std::string Quote(const std::string &s) { return ofdtest::Quote(s); }

/* Paths matching a pattern, for what a call leaves in /tmp. */
std::set<std::string> Glob(const std::string &pattern) {
    // No match and a failed search both make glob return non-zero and so give an empty set. The
    // zeroed glob_t keeps the globfree below valid on that path too.
    std::set<std::string> out;
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) out.insert(g.gl_pathv[i]);
    globfree(&g);
    return out;
}

// Hands back the entry's bytes as unzip prints them, so it serves XML parts and stored JPEGs
// alike.
std::string Unzip(const std::string &pkg, const std::string &entry) {
    return Shell("unzip -p " + Quote(pkg) + " " + Quote(entry));
}

/* unzip -t, xmllint on every XML part and ofd_check.py; the checker's
 * texts per page ("page n: text" lines). */
std::string CheckPackage(const std::string &pkg) {
    // The checks here are EXPECTs, so one bad part does not stop the rest and the caller still
    // gets the checker's texts.
    int st = -1;
    std::string out = Shell("unzip -tq " + Quote(pkg), &st);
    EXPECT_EQ(st, 0) << out;
    // -Z1 prints bare entry names, one to a line, which is what the getline loop below relies on.
    std::string list = Shell("unzip -Z1 " + Quote(pkg), &st);
    std::istringstream names(list);
    std::string tmp = TempFolder("xml");
    int parts = 0;
    for (std::string n; std::getline(names, n);) {
        // The length test comes first because size() - 4 is unsigned: for a three-letter name it
        // would wrap to a huge offset and compare would throw.
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".xml") != 0) continue;
        ++parts;
        // One scratch name serves the whole loop; the shell's > truncates it, so nothing of a
        // longer previous part is left behind the next one.
        std::string file = tmp + "/part.xml";
        Shell("unzip -p " + Quote(pkg) + " " + Quote(n) + " > " + Quote(file));
        out = Shell("xmllint --noout " + Quote(file), &st);
        EXPECT_EQ(st, 0) << n << ": " << out;
    }
    // Guards against a package whose listing is empty or lacks XML, which would otherwise pass the
    // loop without a single check.
    EXPECT_GE(parts, 4);
    std::string texts = Shell("/usr/bin/python3 " + Quote(OCR_TEST_DIR "/ofd_check.py") + " " + Quote(pkg), &st);
    EXPECT_EQ(st, 0) << texts;
    return texts;
}

/* Numbers of the first element `tag` in an XML text. */
std::vector<double> Numbers(const std::string &xml, const std::string &tag, size_t from = 0) {
    std::vector<double> v;
    size_t p = xml.find(tag, from);
    if (p == std::string::npos) return v;
    p = xml.find_first_of(">\"", p + tag.size());
    std::istringstream in(xml.substr(p + 1, xml.find_first_of("<\"", p + 1) - p - 1));
    for (double d; in >> d;) v.push_back(d);
    return v;
}

// Fixture for the tests below. SetUp records which temporary folders already exist, so that
// TearDown blames the test just for new ones.
class OfdApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().h, nullptr) << dlerror();
        dir_ = TempFolder("ofd");
        tmpBefore_ = Glob("/tmp/OFDPressTmp*");
        zeqBefore_ = Glob("/tmp/ZEQOFDTmp*");
    }
    void TearDown() override {
        while (inits_-- > 0) Lib().ZEQTerminateEngine();
        ExpectGone(tmpBefore_, "/tmp/OFDPressTmp*");
        ExpectGone(zeqBefore_, "/tmp/ZEQOFDTmp*");
    }
    /* Folders that appeared while the test ran are gone; those of tests
     * running beside it in other processes go when their builders end, so
     * their removal is awaited (inotify, bounded). */
    static void ExpectGone(const std::set<std::string> &before, const std::string &pattern) {
        int fd = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The watch is placed before the first scan of the folder. A removal that falls between a
        // scan and the poll is then already queued and wakes the poll at once, instead of being
        // missed.
        inotify_add_watch(fd, "/tmp", IN_DELETE | IN_MOVED_FROM);
        // Scans again on each call and keeps the paths absent from the earlier snapshot.
        auto left = [&] {
            std::set<std::string> now = Glob(pattern), out;
            for (const std::string &p : now)
                if (!before.count(p)) out.insert(p);
            return out;
        };
        // A steady clock keeps the 20 second limit independent of changes to the system time.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::set<std::string> rest;
        while (!(rest = left()).empty() && std::chrono::steady_clock::now() < deadline) {
            // Waits at most one second, so the folder is scanned again even if no event arrives
            // and the deadline is looked at regularly.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) {
                // The events are read just to empty the queue; left there, they would make the
                // next poll return immediately and turn the wait into a busy loop. Their content
                // does not matter, since left() looks at the folder itself.
                char buf[4096];
                if (read(fd, buf, sizeof buf) < 0) break;
            }
        }
        close(fd);
        // The message is evaluated only when the expectation fails, so begin() is not dereferenced
        // on an empty set.
        EXPECT_TRUE(rest.empty()) << "left in /tmp: " << *rest.begin();
    }
    // Without tesseract all 32 paths stay null, and the initialisation is still expected to
    // succeed. With it, slot 4 names the binding, and the tests then ask for engine 16.
    void Start(bool tesseract) {
        const char *paths[32] = {};
        int results[32] = {};
        std::string tess = TessBindingPath();
        if (tesseract) paths[4] = tess.c_str();
        // A failed assertion returns from here before the count goes up, so TearDown does not
        // terminate an initialisation that did not happen.
        ASSERT_EQ(Lib().ZEQInitializeEngine2(paths, results), 0);
        ++inits_;
    }
    // Draws a circle around the middle whose rim passes ten rows below the top edge, so the page
    // is not blank. The density goes into the JPEG and is what the page size is later worked out
    // from: pixels / dpi * 25.4 gives millimetres.
    std::string Jpeg(const std::string &name, int w, int h, int dpi) {
        std::string path = dir_ + "/" + name;
        Shell("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:white -fill gray -draw 'circle " +
              std::to_string(w / 2) + "," + std::to_string(h / 2) + " " + std::to_string(w / 2) + ",10' -density " +
              std::to_string(dpi) + " -units PixelsPerInch -quality 80 " + Quote(path));
        EXPECT_TRUE(FileExists(path)) << path;
        return path;
    }
    // Joins the names with "*", the separator of the multi-image calls: two files become
    // "a.jpg*b.jpg". The options are null here, and so are the languages unless the caller names
    // some.
    int Write(int engine, const std::vector<std::string> &files, int format, const std::string &out,
              const char *languages = nullptr) {
        std::string list;
        for (const auto &f : files) list += (list.empty() ? "" : "*") + f;
        return Lib().ZEQMultiImage2FileEx(engine, list.c_str(), languages, format, nullptr, out.c_str());
    }
    // Scratch folder of the test; inputs and nearly all outputs are created below it, which lets a
    // test list it to see what a call wrote.
    std::string dir_;
    std::set<std::string> tmpBefore_, zeqBefore_;
    // Successful calls of Start not yet undone.
    int inits_ = 0;
};

/* Texts of a text record, page by page ("\n" between the texts of a page). */
std::vector<std::string> Pages(const OFDTEXTINFO *info) {
    std::vector<std::string> pages;
    for (int d = 0; info && d < info->documentCount; ++d)
        for (int p = 0; p < info->documents[d]->pageCount; ++p) {
            std::string t;
            for (int i = 0; i < info->documents[d]->pages[p]->textCount; ++i)
                t += std::string(i ? "\n" : "") + info->documents[d]->pages[p]->texts[i];
            pages.push_back(t);
        }
    return pages;
}

TEST_F(OfdApi, ImageOnlyPackagesMeasurePagesFromTheirResolution) {
    Start(false);
    // At 127 dpi a pixel is 0.2 mm, so 1000 x 1250 pixels make 200 x 250 mm and the turned page
    // 250 x 200 mm, all whole numbers that can be compared exactly.
    std::string a = Jpeg("a.jpg", 1000, 1250, 127), b = Jpeg("b.jpg", 1250, 1000, 127);
    std::string out = dir_ + "/two.ofd";
    ASSERT_EQ(Write(0, {a, b}, 16, out), 0);
    CheckPackage(out);
    std::string doc = Unzip(out, "Doc_0/Document.xml");
    // The document's box takes the larger width and the larger height over both pages: 250 from
    // the second and 250 from the first. Each page keeps its own size in its Boundary.
    EXPECT_EQ(Numbers(doc, "ofd:PhysicalBox"), (std::vector<double>{0, 0, 250, 250}));
    EXPECT_EQ(Numbers(Unzip(out, "Doc_0/Pages/Page_0/Content.xml"), "Boundary"), (std::vector<double>{0, 0, 200, 250}));
    EXPECT_EQ(Numbers(Unzip(out, "Doc_0/Pages/Page_1/Content.xml"), "Boundary"), (std::vector<double>{0, 0, 250, 200}));
    // Compared inside EXPECT_TRUE, so a difference does not print two whole JPEGs.
    EXPECT_TRUE(Unzip(out, "Doc_0/Res/a.jpg") == ReadFile(a)) << "the page JPEG is not stored as it was";
    EXPECT_TRUE(Unzip(out, "Doc_0/Res/b.jpg") == ReadFile(b));

    // The code form, and an older output replaced.
    std::string c = Jpeg("c.jpg", 1200, 1500, 150);
    // Leaves a plain text file at the target; the package read back below shows that it was
    // replaced, not kept or appended to.
    ofdtest::WriteFile(out, "older");
    std::string list = c;
    // This call takes a number where the Ex form takes a language list. 1200 x 1500 pixels at 150
    // dpi give 203.2 x 254 mm.
    ASSERT_EQ(Lib().ZEQMultiImage2File(0, list.c_str(), 0, 16, out.c_str()), 0);
    EXPECT_EQ(Numbers(Unzip(out, "Doc_0/Document.xml"), "ofd:PhysicalBox"),
              (std::vector<double>{0, 0, 203.2, 254}));

    // Refusals: nothing is created.
    std::string png = dir_ + "/p.png";
    Shell("convert -size 20x20 xc:white " + Quote(png));
    std::string none = dir_ + "/none.ofd";
    // The first name is a good JPEG and the second is not, so the refusal has to cover the whole
    // list and leave no one-page package behind.
    EXPECT_EQ(Write(0, {a, png}, 16, none), 2);
    EXPECT_EQ(Write(0, {a, dir_ + "/missing.jpg"}, 16, none), 2);
    // A language is named here and the answer is 6. The in-memory test below uses format 17 with
    // engine 0 and a null language list, and there success is expected.
    EXPECT_EQ(Write(0, {a}, 17, none, "English"), 6) << "format 17 without an engine";
    EXPECT_EQ(Lib().ZEQMultiImage2FileEx(0, a.c_str(), nullptr, 16, nullptr, nullptr), 2);
    EXPECT_FALSE(FileExists(none));
}

TEST_F(OfdApi, InMemoryImagesAndMovesAcrossFileSystems) {
    Start(false);
    // One byte per pixel and rows of 2400 bytes without padding, matching the stride given in the
    // image description.
    std::vector<unsigned char> pixels(size_t(2400) * 3000, 200);
    struct Case {
        int xdpi, ydpi;
        double w, h;
    } cases[] = {{300, 300, 203.2, 254.0}, {0, 200, 304.8, 381.0}, {0, 0, 203.2, 254.0}};
    // Covers resolutions that are partly or wholly unknown. With x = 0 and y = 200 the y value
    // serves both ways: 2400 / 200 * 25.4 = 304.8 mm. With both zero the size comes out as for 300
    // dpi: 2400 / 300 * 25.4 = 203.2 mm.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.xdpi) + " x " + std::to_string(c.ydpi) + " dpi");
        ZEQOCR_IMAGEINFO info{2400, 3000, 8, c.xdpi, c.ydpi, 2400};
        std::string out = dir_ + "/mem.ofd";
        ASSERT_EQ(Lib().ZEQImage2FileEx(0, pixels.data(), &info, nullptr, 16, nullptr, out.c_str()), 0);
        CheckPackage(out);
        std::vector<double> box = Numbers(Unzip(out, "Doc_0/Document.xml"), "ofd:PhysicalBox");
        // Has to be an ASSERT: the two lines below index the vector, which is empty when the box
        // is missing.
        ASSERT_EQ(box.size(), 4u);
        EXPECT_NEAR(box[2], c.w, 1e-6);
        EXPECT_NEAR(box[3], c.h, 1e-6);
        // Written to a file so that identify can open it. The bitmap must keep the full pixel size
        // whatever resolution was given, since that affects the page measure alone.
        Shell("unzip -p " + Quote(out) + " Doc_0/Res/MainImage.bmp > " + Quote(dir_ + "/main.bmp"));
        EXPECT_EQ(Shell("identify -format '%w %h' " + Quote(dir_ + "/main.bmp")), "2400 3000");
    }
    // Formats 16 and 17 write the same image-only package.
    ZEQOCR_IMAGEINFO info{2400, 3000, 8, 300, 300, 2400};
    std::string p16 = dir_ + "/16.ofd", p17 = dir_ + "/17.ofd";
    ASSERT_EQ(Lib().ZEQImage2FileEx(0, pixels.data(), &info, nullptr, 16, nullptr, p16.c_str()), 0);
    ASSERT_EQ(Lib().ZEQImage2FileEx(0, pixels.data(), &info, nullptr, 17, nullptr, p17.c_str()), 0);
    // The entry lists are compared first, then selected parts, not the raw files.
    EXPECT_EQ(Shell("unzip -Z1 " + Quote(p16)), Shell("unzip -Z1 " + Quote(p17)));
    for (const char *part : {"Doc_0/Document.xml", "Doc_0/Pages/Page_0/Content.xml", "Doc_0/Res/MainImage.bmp"})
        EXPECT_TRUE(Unzip(p16, part) == Unzip(p17, part)) << part;
    // Null pixels are refused with 2 even though the description and the target are usable.
    EXPECT_EQ(Lib().ZEQImage2FileEx(0, nullptr, &info, nullptr, 16, nullptr, p16.c_str()), 2);

    // Onto another file system: copied beside the target, then put in place.
    struct stat tmp{}, shm{};
    // Different device numbers mean a plain rename between the two folders cannot work, which is
    // the case wanted here. Without such a pair the rest is skipped; the checks above have already
    // run.
    if (stat("/tmp", &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // A writable array, because mkdtemp replaces the X characters in place.
    char shmDir[] = "/dev/shm/ofdtest-XXXXXX";
    ASSERT_NE(mkdtemp(shmDir), nullptr);
    std::string far = std::string(shmDir) + "/far.ofd";
    ofdtest::WriteFile(far, "older");
    EXPECT_EQ(Lib().ZEQImage2FileEx(0, pixels.data(), &info, nullptr, 16, nullptr, far.c_str()), 0);
    CheckPackage(far);
    // The target has to be the single entry left, so an intermediate copy beside it must be gone
    // by now.
    EXPECT_EQ(ofdtest::ListTree(shmDir), std::vector<std::string>{"far.ofd"});
    // This folder lies outside dir_ and is removed by hand.
    Shell(std::string("rm -rf ") + shmDir);
}

TEST_F(OfdApi, SearchableOfdTextsReadBackAsRecognised) {
    Start(true);
    std::vector<std::vector<std::string>> lines = {{"Scanned invoice number 4711", "Total due in thirty days"},
                                                   {"The quick brown fox jumps", "over the lazy dog"}};
    std::vector<std::string> pages;
    for (size_t i = 0; i < lines.size(); ++i) {
        pages.push_back(dir_ + "/page" + std::to_string(i) + ".jpg");
        // The second page is rendered in grey and the first in colour, so both kinds of JPEG go
        // through recognition and into the package.
        ASSERT_TRUE(RenderText(pages.back(), lines[i], 200, i ? "-colorspace Gray -quality 90" : "-quality 90"));
    }
    std::string searchable = dir_ + "/s.ofd", plain = dir_ + "/i.ofd";
    ASSERT_EQ(Write(16, pages, 17, searchable, "English"), 0);
    std::string checked = CheckPackage(searchable);
    ASSERT_EQ(Write(0, pages, 16, plain), 0);
    CheckPackage(plain);

    OFDTEXTINFO *text = nullptr;
    ASSERT_EQ(Lib().ZEQGetTextFromOFD(searchable.c_str(), &text, nullptr), 0);
    std::vector<std::string> got = Pages(text);
    // Built in the checker's "page n: text" form with pages counted from 1, and before the record
    // is freed, because the texts belong to it.
    std::string fromChecker;
    for (int p = 0; p < text->documents[0]->pageCount; ++p)
        for (int i = 0; i < text->documents[0]->pages[p]->textCount; ++i)
            fromChecker += "page " + std::to_string(p + 1) + ": " + text->documents[0]->pages[p]->texts[i] + "\n";
    Lib().ZEQFreeOFDTEXTINFO(&text);
    // Freeing also clears the caller's pointer, which the later calls with the same variable start
    // from.
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(got.size(), 2u);
    for (size_t p = 0; p < got.size(); ++p) {
        // What ZEQDoOCR2 recognises in the same file, line by line.
        ZEQOCR_DOOCR_REQUEST r{};
        // Kind 3 passes the input as a file name.
        r.inputKind = 3;
        r.input = pages[p].c_str();
        r.level = 3;
        r.languages = "English";
        ZEQOCR_RESULT *res = nullptr;
        ASSERT_EQ(Lib().ZEQDoOCR2(16, 1, &r, sizeof r, 1, &res), 0);
        std::string want;
        const ZEQOCR_PAGE &pg = res->document.pages[0];
        for (int b = 0; b < pg.blockCount; ++b)
            for (int q = 0; q < pg.blocks[b].paragraphCount; ++q) {
                const ZEQOCR_PARAGRAPH &par = pg.blocks[b].paragraphs[q];
                for (int l = 0; l < par.lineCount; ++l) {
                    const ZEQOCR_RESULTLINE &ln = par.lines[l];
                    if (!want.empty()) want += "\n";
                    // The line's range is cut off at the paragraph's own character count. A
                    // character without text stands for a space, so words do not run together.
                    for (int c = ln.firstChar; c < ln.firstChar + ln.charCount && c < par.charCount; ++c)
                        want += par.chars[c].text ? par.chars[c].text : " ";
                }
            }
        Lib().ZEQDoOCRFreeResult(&res);
        // Exact comparison, line breaks included. The next check is looser and compares with the
        // words that were rendered, so a recognition error common to both paths is noticed as
        // well.
        EXPECT_EQ(got[p], want) << "page " << p + 1;
        EXPECT_EQ(Normalise(got[p]), Normalise(lines[p][0] + " " + lines[p][1])) << "page " << p + 1;
    }
    // The independent reader sees the same texts on the same pages.
    EXPECT_EQ(Normalise(checked), Normalise(fromChecker));

    // The image-only package recognised gives the same texts.
    ZEQOCR_OFDTEXT_OPTIONS o{};
    // The structure carries its own size, which has to be filled in; a size of 24 is refused
    // further down.
    o.size = sizeof o;
    o.recogniseImages = 1;
    o.engine = 16;
    o.languages = "English";
    ASSERT_EQ(Lib().ZEQGetTextFromOFD(plain.c_str(), &text, &o), 0);
    EXPECT_EQ(Pages(text), got);
    Lib().ZEQFreeOFDTEXTINFO(&text);

    // Options and packages without text.
    struct Case {
        const char *what;
        int size, engine, recognise, byte28, result;
    } cases[] = {{"size 24", 24, 16, 1, 0, 2}, {"stray byte", 32, 16, 1, 1, 2}, {"engine 32", 32, 32, 1, 0, 6}};
    // Starts from the options that just worked and changes one thing per case, so the answer can
    // be put down to that change: 2 for the wrong size or the stray byte, 6 for the engine.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char block[32] = {};
        ZEQOCR_OFDTEXT_OPTIONS x = o;
        x.size = c.size;
        x.engine = c.engine;
        x.recogniseImages = (uint8_t)c.recognise;
        // Goes through a raw 32 byte block so that byte 28 can be set directly, without a field
        // for it.
        memcpy(block, &x, sizeof block);
        block[28] = (unsigned char)c.byte28;
        EXPECT_EQ(Lib().ZEQGetTextFromOFD(plain.c_str(), &text, reinterpret_cast<ZEQOCR_OFDTEXT_OPTIONS *>(block)),
                  c.result);
        EXPECT_EQ(text, nullptr);
    }
    // Without options the images are not recognised, so a package holding nothing but page images
    // succeeds with a null record. Callers must therefore check the pointer as well as the return
    // code.
    EXPECT_EQ(Lib().ZEQGetTextFromOFD(plain.c_str(), &text, nullptr), 0);
    EXPECT_EQ(text, nullptr) << "a package without text gives no record";
    EXPECT_EQ(Lib().ZEQGetTextFromOFD((dir_ + "/missing.ofd").c_str(), &text, nullptr), 2);
}

/* A hand-made package: page 2 of document 1 holds three images. */
std::string ImagePackage(const std::string &path, const std::string &third, bool withThird = true) {
    const std::string ns = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";
    // Resource IDs come from the caller; object IDs count up from 20 on each page, apart from the
    // layer's 9 and the resources' 3 to 5.
    auto content = [&](std::vector<int> ids) {
        std::string objs;
        int id = 20;
        for (int r : ids)
            objs += "<ofd:ImageObject ID=\"" + std::to_string(id++) + "\" Boundary=\"0 0 10 10\" ResourceID=\"" +
                    std::to_string(r) + "\" CTM=\"10 0 0 10 0 0\"/>";
        return "<ofd:Page " + ns + "><ofd:Area><ofd:PhysicalBox>0 0 10 10</ofd:PhysicalBox></ofd:Area><ofd:Content>"
               "<ofd:Layer ID=\"9\" Type=\"Background\">" + objs + "</ofd:Layer></ofd:Content></ofd:Page>";
    };
    auto media = [&](int id, const std::string &name) {
        return "<ofd:MultiMedia ID=\"" + std::to_string(id) + "\" Type=\"Image\"><ofd:MediaFile>" + name +
               "</ofd:MediaFile></ofd:MultiMedia>";
    };
    // The "images" are short texts, so extraction can be checked as a plain copy of bytes. Image 3
    // is used on both pages, and image 4 has no extension.
    std::vector<ofdtest::ZipItem> items = {
        {"OFD.xml", "<ofd:OFD " + ns + " DocType=\"OFD\" Version=\"1.0\"><ofd:DocBody><ofd:DocInfo><ofd:DocID>x"
                    "</ofd:DocID></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"},
        {"Doc_0/Document.xml", "<ofd:Document " + ns + "><ofd:CommonData><ofd:MaxUnitID>30</ofd:MaxUnitID>"
                               "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml"
                               "</ofd:DocumentRes></ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/P0/"
                               "Content.xml\"/><ofd:Page ID=\"2\" BaseLoc=\"Pages/P1/Content.xml\"/></ofd:Pages>"
                               "</ofd:Document>"},
        {"Doc_0/DocumentRes.xml", "<ofd:Res " + ns + " BaseLoc=\"Res\"><ofd:MultiMedias>" + media(3, "first.jpg") +
                                      media(4, "noext") + media(5, third) + "</ofd:MultiMedias></ofd:Res>"},
        {"Doc_0/PublicRes.xml", "<ofd:Res " + ns + " BaseLoc=\"Res\"><ofd:Fonts/></ofd:Res>"},
        {"Doc_0/Pages/P0/Content.xml", content({3})},
        {"Doc_0/Pages/P1/Content.xml", content({3, 4, 5})},
        {"Doc_0/Res/first.jpg", "first image"},
        {"Doc_0/Res/noext", "second image"}};
    if (withThird) items.push_back({"Doc_0/Res/" + third, "third image"});
    EXPECT_TRUE(ofdtest::MakeZip(path, items));
    return path;
}

TEST_F(OfdApi, PageImagesAndMediumFilesComeOutAsTheyWent) {
    Start(false);
    std::string pkg = ImagePackage(dir_ + "/img.ofd", "scan.jpg"), out = dir_ + "/out";
    mkdir(out.c_str(), 0700);
    ASSERT_EQ(Lib().ZEQGetImageFromOFD(pkg.c_str(), out.c_str()), 0);
    // Output names hold the page and the image's place on it, both from 0, plus the source's
    // extension if it has one. The shared first.jpg therefore comes out twice, once for each page.
    EXPECT_EQ(ofdtest::ListTree(out), (std::vector<std::string>{"Doc_0_Page_0_0.jpg", "Doc_0_Page_1_0.jpg",
                                                                 "Doc_0_Page_1_1", "Doc_0_Page_1_2.jpg"}));
    EXPECT_EQ(ReadFile(out + "/Doc_0_Page_1_2.jpg"), "third image");
    EXPECT_EQ(ReadFile(out + "/Doc_0_Page_1_1"), "second image");
    // An image whose file is not in the package: 1, the others still written.
    std::string broken = ImagePackage(dir_ + "/broken.ofd", "gone.jpg", false), out2 = dir_ + "/out2";
    mkdir(out2.c_str(), 0700);
    EXPECT_EQ(Lib().ZEQGetImageFromOFD(broken.c_str(), out2.c_str()), 1);
    EXPECT_TRUE(FileExists(out2 + "/Doc_0_Page_1_1"));
    // The destination folder must exist beforehand; it is not created on demand.
    EXPECT_EQ(Lib().ZEQGetImageFromOFD(pkg.c_str(), (dir_ + "/nofolder").c_str()), 2);

    // Medium files: three files round trip byte for byte.
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir_ + "/m" + std::to_string(i) + ".bin");
        // Sizes of 1001, 2001 and 3001 bytes with a different letter each, so mixed-up or
        // shortened contents cannot compare equal.
        ofdtest::WriteFile(files.back(), std::string(size_t(1000 * (i + 1)), char('a' + i)) + "\n");
    }
    const char *names[3] = {files[0].c_str(), files[1].c_str(), files[2].c_str()};
    std::string medium = dir_ + "/box.med", back = dir_ + "/back";
    mkdir(back.c_str(), 0700);
    ASSERT_EQ(Lib().ZEQMultiFile2MediumFile(names, 3, medium.c_str(), nullptr), 0);
    ASSERT_EQ(Lib().ZEQDecompressMediumFileToDstDir(medium.c_str(), back.c_str(), nullptr), 0);
    // Looks for the last six characters, such as "m0.bin", anywhere below the destination, so the
    // test does not depend on the folders in which files are put back. Exactly one match is
    // required.
    for (const std::string &f : files) {
        std::vector<std::string> found;
        for (const std::string &e : ofdtest::ListTree(back))
            if (e.size() >= 6 && e.compare(e.size() - 6, 6, f.substr(f.size() - 6)) == 0) found.push_back(e);
        ASSERT_EQ(found.size(), 1u) << f;
        EXPECT_TRUE(ReadFile(back + "/" + found[0]) == ReadFile(f)) << f;
    }
    const char *withNull[2] = {names[0], nullptr};
    std::string none = dir_ + "/none.med";
    // One null name refuses the whole call, although the first name is good.
    EXPECT_EQ(Lib().ZEQMultiFile2MediumFile(withNull, 2, none.c_str(), nullptr), 2);
    EXPECT_FALSE(FileExists(none));
    std::string empty = dir_ + "/empty.med";
    // A count of zero is not an error: an empty container is still written.
    ASSERT_EQ(Lib().ZEQMultiFile2MediumFile(names, 0, empty.c_str(), nullptr), 0);
    EXPECT_TRUE(FileExists(empty));
    EXPECT_EQ(Lib().ZEQDecompressMediumFileToDstDir(medium.c_str(), (dir_ + "/nofolder").c_str(), nullptr), 2);
}

TEST_F(OfdApi, HostilePackagesWriteNothingOutside) {
    Start(false);
    // The destination lies two folders below dir_, so "../../escape.jpg" taken from it would land
    // in dir_ itself, where the listing shows it.
    std::string jail = dir_ + "/jail", out = jail + "/out";
    mkdir(jail.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    struct Case {
        const char *what;
        std::string third;
    } names[] = {{"parent", "../../escape.jpg"}, {"absolute", "/tmp/escape.jpg"}, {"backslash", "a\\..\\b.jpg"},
                 {"dot dot", "..jpg"}};
    for (const Case &c : names) {
        SCOPED_TRACE(c.what);
        std::string pkg = ImagePackage(dir_ + "/hostile.ofd", c.third);
        // Taken after the package is built, since the package itself lies in dir_ and would
        // otherwise count as a stray file.
        std::vector<std::string> before = ofdtest::ListTree(dir_);
        int rc = Lib().ZEQGetImageFromOFD(pkg.c_str(), out.c_str());
        // Whether such an image is skipped or written under a harmless name is left open; what
        // counts is where files appear.
        EXPECT_TRUE(rc == 0 || rc == 1);
        OFDTEXTINFO *t = nullptr;
        ZEQOCR_OFDTEXT_OPTIONS o{};
        o.size = sizeof o;
        o.recogniseImages = 1;
        o.engine = 16;
        o.languages = "English";
        rc = Lib().ZEQGetTextFromOFD(pkg.c_str(), &t, &o);
        EXPECT_TRUE(rc == 0 || rc == 1) << rc;
        Lib().ZEQFreeOFDTEXTINFO(&t);
        for (const std::string &e : ofdtest::ListTree(dir_)) {
            // rfind with position 0 tests for a prefix. Entries below the destination may be new;
            // the others must have been there before the calls.
            if (e.rfind("jail/out/", 0) != 0) {
                EXPECT_NE(std::find(before.begin(), before.end(), e), before.end()) << "written outside: " << e;
            }
        }
        // An absolute name would end up outside dir_, where the listing cannot show it, and so
        // needs its own check.
        EXPECT_FALSE(FileExists("/tmp/escape.jpg"));
        // The star stays outside the quotes so that the shell expands it. Emptying the folder
        // keeps one case's output from the next.
        Shell("rm -rf " + Quote(out) + "/*");
    }
    // Medium containers naming paths out of the destination.
    std::string medium = dir_ + "/hostile.med";
    ASSERT_TRUE(ofdtest::MakeZip(medium, {{"../../outside.txt", "x"}, {"/tmp/abs-outside.txt", "x"}, {"ok.txt", "y"}}));
    // Listed anew, because the container has been added since the last snapshot.
    std::vector<std::string> before = ofdtest::ListTree(dir_);
    int rc = Lib().ZEQDecompressMediumFileToDstDir(medium.c_str(), out.c_str(), nullptr);
    EXPECT_TRUE(rc == 0 || rc == 1 || rc == 2);
    for (const std::string &e : ofdtest::ListTree(dir_)) {
        if (e.rfind("jail/out/", 0) != 0) {
            EXPECT_NE(std::find(before.begin(), before.end(), e), before.end()) << e;
        }
    }
    EXPECT_FALSE(FileExists("/tmp/abs-outside.txt"));
    // Not an archive, a cut archive.
    std::string junk = dir_ + "/junk.ofd";
    ofdtest::WriteFile(junk, "no archive here");
    std::string whole = ReadFile(ImagePackage(dir_ + "/whole.ofd", "scan.jpg")), cut = dir_ + "/cut.ofd";
    // A zip keeps its directory of entries at the end, so the first half of the bytes lacks it
    // although the opening bytes still look like an archive.
    ofdtest::WriteFile(cut, whole.substr(0, whole.size() / 2));
    for (const std::string &p : {junk, cut}) {
        OFDTEXTINFO *t = nullptr;
        // Unreadable content answers 1, unlike a missing file, which answered 2 above.
        EXPECT_EQ(Lib().ZEQGetTextFromOFD(p.c_str(), &t, nullptr), 1) << p;
        EXPECT_EQ(Lib().ZEQGetImageFromOFD(p.c_str(), out.c_str()), 1) << p;
        EXPECT_EQ(Lib().ZEQDecompressMediumFileToDstDir(p.c_str(), out.c_str(), nullptr), 1) << p;
    }
}

TEST_F(OfdApi, TerminationRacingReadsNeitherCrashesNorHangs) {
    Start(false);
    std::string pkg = ImagePackage(dir_ + "/race.ofd", "scan.jpg");
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    // The thread number is captured by value because the loop variable changes while the threads
    // run. The other variables are captured by reference and outlive the threads, which are joined
    // before the test returns.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            std::string out = dir_ + "/r" + std::to_string(t);
            mkdir(out.c_str(), 0700);
            for (int i = 0; i < 15; ++i) {
                int rc = Lib().ZEQGetImageFromOFD(pkg.c_str(), out.c_str());
                OFDTEXTINFO *text = nullptr;
                int rc2 = Lib().ZEQGetTextFromOFD(pkg.c_str(), &text, nullptr);
                // Called whatever the read returned; this package has no text, so the pointer may
                // well be null here.
                Lib().ZEQFreeOFDTEXTINFO(&text);
                // A read that meets a terminated library may answer 1; other codes are counted and
                // checked after the join, on the main thread.
                if ((rc != 0 && rc != 1) || (rc2 != 0 && rc2 != 1)) ++bad;
            }
        });
    const char *paths[32] = {};
    int results[32] = {};
    // Each round ends the engine and starts it again, so the one initialisation made by Start is
    // still there for TearDown to undo.
    for (int i = 0; i < 10; ++i) {
        Lib().ZEQTerminateEngine();
        Lib().ZEQInitializeEngine2(paths, results);
    }
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
