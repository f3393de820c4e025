/* Package loading: packages written by the export come back whole, and
 * hand-made packages show the reading rules and its refusals. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <unistd.h>
#include <cstring>
#include <thread>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;
using namespace ofdtest;

namespace {

const char kNs[] = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";

std::string g_jpeg;

bool WriteFixture(const char *path, IMAGEDATA **)
{
    WriteFile(path, g_jpeg);
    return true;
}

class OfdPackageRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(LoadZipLibrary("libzip.so"), 1);
        g_jpeg = MakeJpeg(40, 30, 300, 1);
    }
    void TearDown() override { ReleaseZipLibrary(); }

    /* A package of `pages` pages, each with one image and one line of text. */
    std::string Export(OFDPress &press, int pages, const std::vector<const char *> &chars)
    {
        OFDSETTINGS s{};
        s.nSize = sizeof s;
        strcpy(s.Title, "Scan title");
        strcpy(s.Author, "Ann Author");
        strcpy(s.Subject, "Invoices");
        s.PhysicalBox = {0, 0, 297, 210};
        EXPECT_EQ(press.SetSettings(&s), 0);
        ZEQOFD_IResourceBase *font = ZEQOFDResourceObjectFactory(0);
        EXPECT_EQ(font->SetID(0), 0);
        EXPECT_EQ(press.AddResource(font, 0), 0);
        std::vector<uint8_t> pixels(40 * 3 * 30, 128);
        for (int p = 0; p < pages; ++p) {
            ZEQOFD_IResourceBase *res = ZEQOFDResourceObjectFactory(1);
            auto *img = dynamic_cast<ZEQOFD_IImageResource *>(res);
            IMAGEDATA d{40, 40, 30, 24, 300, 300, 120, pixels.data()};
            EXPECT_EQ(img->SetImageWriteCallback(WriteFixture), 0);
            EXPECT_EQ(img->SetImageData(&d), 0);
            EXPECT_EQ(res->SetName(("scan" + std::to_string(p) + ".jpg").c_str()), 0);
            EXPECT_EQ(press.AddResource(res, 0), 0);
            OcrPage ocr;
            for (size_t i = 0; i < chars.size(); ++i)
                ocr.Char(10 + 20 * (int)i, 10, 28 + 20 * (int)i, 40, chars[i]);
            ocr.Line(0, (int)chars.size(), 10, 10, 30 + 20 * (int)chars.size(), 40);
            int count = 0;
            ZEQOFD_ITextObject **texts = ZEQOFDConvertToOFDTextObject(ocr.Get(), {12, 300, 300}, &count);
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(texts[i]->SetResource(font), 0);
                EXPECT_EQ(press.AddGraphicUnit(texts[i], 0, p), 0);
            }
            free(texts);
            ZEQOFD_IGraphicUnitBase *io = ZEQOFDGraphicUnitFactory(1);
            EXPECT_EQ(io->SetResource(res), 0);
            EXPECT_EQ(io->SetBoundary({0, 0, 2.54, 3.387}), 0);
            EXPECT_EQ(press.AddGraphicUnit(io, 0, p), 0);
        }
        char *out = nullptr;
        EXPECT_EQ(press.ExportOFD(&out), 0);
        std::string path = out ? out : "";
        free(out);
        std::string kept = dir / "package.ofd";
        CopyFile(path, kept);
        return kept;
    }

    /* A package from its three parts and what `extra` adds or replaces. */
    std::string Package(const std::string &name, const std::vector<ZipItem> &extra,
                        const std::string &docRoot = "Doc_0/Document.xml", const std::string &title = "T")
    {
        std::vector<ZipItem> items = {
            {"OFD.xml", OfdXml(docRoot, title)},
            {"Doc_0/Document.xml", DocumentXml("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")},
            {"Doc_0/DocumentRes.xml", Res("Res", "<ofd:MultiMedias><ofd:MultiMedia ID=\"3\" Type=\"Image\">"
                                                 "<ofd:MediaFile>a.jpg</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>")},
            {"Doc_0/PublicRes.xml", Res("Res", "<ofd:Fonts><ofd:Font ID=\"2\" FontName=\"F\"/></ofd:Fonts>")},
            {"Doc_0/Pages/Page_0/Content.xml", Content(3)},
            {"Doc_0/Res/a.jpg", g_jpeg}};
        for (const ZipItem &e : extra) {
            bool replaced = false;
            for (ZipItem &i : items)
                if (i.name == e.name) {
                    i.bytes = e.bytes;
                    replaced = true;
                }
            if (!replaced)
                items.push_back(e);
        }
        items.erase(std::remove_if(items.begin(), items.end(), [](const ZipItem &i) { return i.bytes == "-"; }),
                    items.end());
        std::string path = dir / name;
        EXPECT_TRUE(MakeZip(path, items));
        return path;
    }
    static std::string OfdXml(const std::string &docRoot = "Doc_0/Document.xml", const std::string &title = "T")
    {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:OFD ") + kNs +
               " DocType=\"OFD\" Version=\"1.0\"><ofd:DocBody><ofd:DocInfo><ofd:DocID>abc</ofd:DocID>"
               "<ofd:Title>" + title + "</ofd:Title><ofd:DocUsage>EBook</ofd:DocUsage>"
               "</ofd:DocInfo><ofd:DocRoot>" + docRoot + "</ofd:DocRoot></ofd:DocBody></ofd:OFD>";
    }
    static std::string DocumentXml(const std::string &pages, const std::string &box = "0 0 210 297")
    {
        return std::string("<ofd:Document ") + kNs + "><ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID>"
               "<ofd:PageArea><ofd:PhysicalBox>" + box + "</ofd:PhysicalBox></ofd:PageArea>"
               "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>"
               "</ofd:CommonData><ofd:Pages>" + pages + "</ofd:Pages></ofd:Document>";
    }
    static std::string Res(const std::string &baseLoc, const std::string &body)
    {
        return std::string("<ofd:Res ") + kNs + " BaseLoc=\"" + baseLoc + "\">" + body + "</ofd:Res>";
    }
    static std::string Content(int resource)
    {
        return std::string("<ofd:Page ") + kNs + "><ofd:Area><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:Area>"
               "<ofd:Content><ofd:Layer ID=\"5\" Type=\"Background\"><ofd:ImageObject ID=\"6\" Boundary=\"0 0 210 297\""
               " ResourceID=\"" + std::to_string(resource) + "\" CTM=\"210 0 0 297 0 0\"/></ofd:Layer></ofd:Content></ofd:Page>";
    }
    static OFD_Document *Doc(OFDPress &press, int i = 0)
    {
        ZEQOFD_IOFDDocument *d = nullptr;
        return press.GetDocument(&d, i) == 0 ? dynamic_cast<OFD_Document *>(d) : nullptr;
    }
    TempDir dir;
};

TEST_F(OfdPackageRead, ExportedPackageLoadsWhole)
{
    std::string pkg;
    {
        OFDPress out;
        pkg = Export(out, 2, {"&", "<", "&lt;"});
    }
    OFDPress press;
    ASSERT_EQ(press.LoadOFD(pkg.c_str()), 0);
    ASSERT_EQ(press.GetDocumentCount(), 1);
    OFD_Document *doc = Doc(press);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->SettingsCopy().Title, "Scan title");
    EXPECT_STREQ(doc->SettingsCopy().Author, "Ann Author");
    EXPECT_STREQ(doc->SettingsCopy().Subject, "Invoices");
    EXPECT_EQ(doc->SettingsCopy().PhysicalBox.right, 210);
    EXPECT_EQ(doc->SettingsCopy().PhysicalBox.bottom, 297);
    ASSERT_NE(doc->DocInfoCopy().DocID, nullptr);
    EXPECT_EQ(strlen(doc->DocInfoCopy().DocID), 32u);
    EXPECT_STREQ(doc->DocInfoCopy().Creator, "OFDPressDLL");
    EXPECT_STREQ(doc->DocInfoCopy().CreatorVersion, "1.0");
    EXPECT_EQ(doc->m_strDocFolder, "Doc_0");
    ASSERT_EQ(doc->GetPageCount(), 2);
    ASSERT_EQ(doc->GetImageResourceCount(), 2);
    ASSERT_EQ(doc->GetFontResourceCount(), 1);
    for (int p = 0; p < 2; ++p) {
        InnerImageResource *img = doc->GetImageResourceAt(p);
        EXPECT_EQ(img->Name(), "scan" + std::to_string(p) + ".jpg");
        EXPECT_TRUE(img->IsInPackage());
        EXPECT_EQ(Str(img->GetPackageFolder()), "Doc_0/Res");
        OFD_Page *page = doc->GetPageAt(p);
        ASSERT_EQ(page->Images().size(), 1u);
        EXPECT_EQ(page->Images()[0]->GetResource(), static_cast<ZEQOFD_IResourceBase *>(img));
        ASSERT_EQ(page->Texts().size(), 1u);
        /* Entities come back as the characters the page held, once. */
        EXPECT_EQ(Str(page->Texts()[0]->GetText(true)), "&<&lt;");
        EXPECT_EQ(page->Texts()[0]->GetResource(), static_cast<ZEQOFD_IResourceBase *>(doc->GetFontResourceAt(0)));
        std::string copy = dir / ("img" + std::to_string(p));
        ASSERT_EQ(img->ExportImageFile(copy.c_str()), 0);
        EXPECT_TRUE(ReadFile(copy) == g_jpeg);
    }
    EXPECT_GT(doc->LastObjectID(), 0);
}

TEST_F(OfdPackageRead, ReadingRulesOfHandMadePackages)
{
    struct Case {
        const char *what;
        std::vector<ZipItem> extra;
        std::string docRoot;
        int result, documents, pages, images;
    } cases[] = {
        {"plain", {}, "Doc_0/Document.xml", 0, 1, 1, 1},
        {"entry part in a folder", {{"OFD.xml", "-"}, {"sub/OFD.xml", OfdXml()}}, "Doc_0/Document.xml", 0, 1, 1, 1},
        {"root without folder", {}, "Document.xml", 1, 0, 0, 0},
        {"repeated page location loaded once",
         {{"Doc_0/Document.xml", DocumentXml("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
                                             "<ofd:Page ID=\"7\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")}},
         "Doc_0/Document.xml", 0, 1, 1, 1},
        {"missing public resources", {{"Doc_0/PublicRes.xml", "-"}}, "Doc_0/Document.xml", 1, 1, 0, 1},
        {"a page that does not open is the only one lost",
         {{"Doc_0/Document.xml", DocumentXml("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Gone/Content.xml\"/>"
                                             "<ofd:Page ID=\"7\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")}},
         "Doc_0/Document.xml", 0, 1, 1, 1},
        {"absolute locations from the package root",
         {{"Doc_0/Document.xml", DocumentXml("<ofd:Page ID=\"1\" BaseLoc=\"/P/Content.xml\"/>")},
          {"P/Content.xml", Content(3)},
          {"Doc_0/DocumentRes.xml", Res("/Media", "<ofd:MultiMedias><ofd:MultiMedia ID=\"3\" Type=\"Image\">"
                                                  "<ofd:MediaFile>a.jpg</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>")},
          {"Media/a.jpg", "jpeg"}},
         "Doc_0/Document.xml", 0, 1, 1, 1},
        {"non-image media not kept",
         {{"Doc_0/DocumentRes.xml", Res("Res", "<ofd:MultiMedias><ofd:MultiMedia ID=\"3\" Type=\"Audio\">"
                                               "<ofd:MediaFile>a.mp3</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>")}},
         "Doc_0/Document.xml", 0, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string pkg = Package(std::string(c.what) + ".ofd", c.extra, c.docRoot);
        OFDPress press;
        EXPECT_EQ(press.LoadOFD(pkg.c_str()), c.result);
        EXPECT_TRUE(press.HasLoadedOFD());
        ASSERT_EQ(press.GetDocumentCount(), c.documents);
        if (!c.documents)
            continue;
        OFD_Document *doc = Doc(press);
        EXPECT_EQ(doc->GetPageCount(), c.pages);
        EXPECT_EQ(doc->GetImageResourceCount(), c.images);
        if (c.pages && c.images) {
            InnerImageResource *img = doc->GetImageResourceAt(0);
            EXPECT_EQ(doc->GetPageAt(0)->Images().at(0)->GetResource(), static_cast<ZEQOFD_IResourceBase *>(img));
            std::string copy = dir / "copy";
            EXPECT_EQ(img->ExportImageFile(copy.c_str()), 0) << Str(img->GetPackageFolder());
        }
    }
}

TEST_F(OfdPackageRead, SecondLoadWhileOneRunsIsRefused)
{
    std::string big, small = Package("small.ofd", {});
    {
        OFDPress out;
        big = Export(out, 150, {"a", "b"});
    }
    OFDPress press;
    std::atomic<int> first{-1};
    std::thread loader([&] { first = press.LoadOFD(big.c_str()); });
    /* The second load starts while the first is reading its pages. */
    while (!press.IsLoadingOFD() && first.load() < 0)
        std::this_thread::yield();
    int second = press.IsLoadingOFD() ? press.LoadOFD(small.c_str()) : -1;
    loader.join();
    EXPECT_EQ(first.load(), 0);
    if (second != -1) {
        EXPECT_EQ(second, 1);
        ASSERT_NE(Doc(press), nullptr);
        EXPECT_EQ(Doc(press)->GetPageCount(), 150) << "the refused load disturbed the first";
    }
}

TEST_F(OfdPackageRead, DocumentInformationAndBounds)
{
    std::string title(2000, 't');
    std::string pkg = Package("title.ofd", {}, "Doc_0/Document.xml", title);
    OFDPress press;
    ASSERT_EQ(press.LoadOFD(pkg.c_str()), 0);
    OFD_Document *doc = Doc(press);
    EXPECT_EQ(strlen(doc->SettingsCopy().Title), 1023u);
    EXPECT_EQ(doc->SettingsCopy().DocUsage, 1);
    EXPECT_STREQ(doc->DocInfoCopy().DocID, "abc");
    EXPECT_EQ(doc->DocInfoCopy().Creator, nullptr);

    /* Failures before the entry part leave a builder that held documents as it was. */
    std::string notZip = dir / "not.ofd";
    WriteFile(notZip, "plain text, no archive");
    std::string noEntry = Package("noentry.ofd", {{"OFD.xml", "-"}});
    for (const std::string &bad : {notZip, noEntry, std::string(dir / "missing.ofd")}) {
        EXPECT_EQ(press.LoadOFD(bad.c_str()), 1) << bad;
        EXPECT_EQ(press.GetDocumentCount(), 1);
        EXPECT_EQ(Str(press.GetLoadedOFDPath()), pkg);
    }
    EXPECT_EQ(press.LoadOFD(nullptr), 1);
}

TEST_F(OfdPackageRead, NumbersIgnoreTheProcessLocale)
{
    TempDir locales;
    if (Shell("localedef -i de_DE -f UTF-8 " + Quote(locales / "de_DE.UTF-8")) != 0)
        GTEST_SKIP() << "no comma-decimal locale can be made here";
    setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    std::string pkg = Package("locale.ofd", {{"Doc_0/Document.xml",
                                              DocumentXml("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                                          "0 0 210.5 297.25")}});
    OFDPress press;
    EXPECT_EQ(press.LoadOFD(pkg.c_str()), 0);
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    OFD_Document *doc = Doc(press);
    ASSERT_NE(doc, nullptr);
    EXPECT_DOUBLE_EQ(doc->SettingsCopy().PhysicalBox.right, 210.5);
    EXPECT_DOUBLE_EQ(doc->SettingsCopy().PhysicalBox.bottom, 297.25);
}

/* Hostile packages answer 1 or load without what they aim at, and reading
 * them writes nothing. */
TEST_F(OfdPackageRead, HostilePackagesAreRefused)
{
    auto media = [&](const std::string &name) {
        return std::vector<ZipItem>{{"Doc_0/DocumentRes.xml",
                                     Res("Res", "<ofd:MultiMedias><ofd:MultiMedia ID=\"3\" Type=\"Image\"><ofd:MediaFile>" +
                                                    name + "</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>")}};
    };
    struct Case {
        const char *what;
        std::vector<ZipItem> extra;
        int images;
    } cases[] = {
        {"parent in media file", media("../../etc/passwd"), 0},
        {"absolute media file", media("/etc/passwd"), 0},
        {"backslash media file", media("a\\..\\b"), 0},
        {"parent in base location",
         {{"Doc_0/DocumentRes.xml", Res("../../x", "<ofd:MultiMedias><ofd:MultiMedia ID=\"3\" Type=\"Image\">"
                                                   "<ofd:MediaFile>a.jpg</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>")}},
         0},
        {"parent in font file",
         {{"Doc_0/PublicRes.xml", Res("Res", "<ofd:Fonts><ofd:Font ID=\"2\"><ofd:FontFile>../f.ttf</ofd:FontFile>"
                                             "</ofd:Font></ofd:Fonts>")}},
         1},
        {"hostile entry names beside", {{"../evil.txt", "x"}, {"/abs.txt", "x"}}, 1},
    };
    std::vector<std::string> before = ListTree(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string pkg = Package("hostile.ofd", c.extra);
        OFDPress press;
        int rc = press.LoadOFD(pkg.c_str());
        EXPECT_TRUE(rc == 0 || rc == 1);
        if (OFD_Document *doc = Doc(press)) {
            EXPECT_EQ(doc->GetImageResourceCount(), c.images);
            for (int i = 0; i < doc->GetFontResourceCount(); ++i)
                EXPECT_EQ(doc->GetFontResourceAt(i)->Name().find(".."), std::string::npos);
        }
        unlink(pkg.c_str());
    }
    EXPECT_EQ(ListTree(dir.path()), before);
}

/* A part declaring more than the bound, a truncated archive, and an archive
 * of 100,000 entries: refused with bounded memory. */
TEST_F(OfdPackageRead, OversizedAndBrokenArchivesAreRefused)
{
    std::string bomb = Package("bomb.ofd", {{"Doc_0/Document.xml", "@spaces:272629760"}});
    std::string whole = ReadFile(Package("whole.ofd", {}));
    std::string cut = dir / "cut.ofd";
    WriteFile(cut, whole.substr(0, whole.size() / 2));
    std::string manyPath = dir / "many.ofd";
    ASSERT_TRUE(MakeZip(manyPath, {{"OFD.xml", OfdXml()}, {"@many:100000", ""}}));
    for (const std::string &p : {bomb, cut, manyPath}) {
        OFDPress press;
        EXPECT_EQ(press.LoadOFD(p.c_str()), 1) << p;
    }
}

} // namespace
