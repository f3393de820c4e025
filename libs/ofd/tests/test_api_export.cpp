/* Building and exporting OFD packages through the exported factories of the
 * staged libOFDPress, checked with unzip and an XML parser. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <pugixml.hpp>
#include <sstream>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "ofd_test_util.h"

using namespace ofdtest;

namespace {

// Namespace URI that the expected XML below declares for the ofd prefix.
const char kNs[] = "http://www.ofdspec.org/2016";

// Gives each test its own loaded Api, a scratch folder and at most one builder to clean up. Tests
// call NewPress first, add resources and units, then export and read the package back through
// Entry. Added resources and units are not freed by the tests.
class OfdExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err;
        // A failed ASSERT here skips the test body, but TearDown still runs, which is why it
        // checks what was really set up.
        ASSERT_TRUE(api.Load(StageLib(), &err)) << err;
        ASSERT_EQ(api.Init(), 0);
    }
    void TearDown() override
    {
        // The builder's code lives in the library, so it has to be freed before Release and
        // Unload. FreePress gets the address of a local copy, so press itself keeps its old value;
        // a test that frees the builder must set press to null.
        if (press) {
            void *p = press;
            EXPECT_EQ(api.FreePress(&p), 0);
        }
        // If dlopen failed, Release was never resolved and calling it would crash.
        if (api.handle) {
            EXPECT_EQ(api.Release(), 0);
        }
        api.Unload();
    }

    ZEQOFD_IOFDPress *NewPress(double bottom, double right)
    {
        press = api.NewPress();
        OFDSETTINGS s{};
        s.nSize = sizeof s;
        // The box is given as top, left, bottom, right, while the XML has x, y, width, height:
        // NewPress(300, 200) is exported as "0 0 200 300".
        s.PhysicalBox = {0, 0, bottom, right};
        EXPECT_EQ(press->SetSettings(&s), 0);
        return press;
    }

    ZEQOFD_IResourceBase *ImageResource(const std::string &path)
    {
        // Kind 1 is an image and kind 0 a font. The same numbers passed to NewUnit give an image
        // object and a text object.
        ZEQOFD_IResourceBase *r = api.NewResource(1);
        EXPECT_EQ(r->SetSrcPathOfResource(path.c_str()), 0);
        return r;
    }

    /* Unpacks the package with unzip (an independent reader). */
    std::string Entry(const std::string &pkg, const std::string &name)
    {
        std::string out;
        // A non-fatal check: after a failed unzip the caller goes on with whatever output there
        // was, and the name in the message tells which part was wanted.
        EXPECT_EQ(Shell("unzip -p " + Quote(pkg) + " " + Quote(name), &out), 0) << name;
        return out;
    }

    Api api;
    ZEQOFD_IOFDPress *press = nullptr;
    // Destroyed after TearDown, so the source images outlive the builder that refers to them by
    // path.
    TempDir dir;
};

void ExpectWellFormed(const std::string &xml, const std::string &what)
{
    pugi::xml_document d;
    // pugixml checks syntax only; this says nothing about whether the elements fit the OFD schema.
    pugi::xml_parse_result r = d.load_buffer(xml.data(), xml.size());
    EXPECT_TRUE(r) << what << ": " << r.description();
}

/* One page with one image object and one text object, one font and one image. */
TEST_F(OfdExport, SinglePagePartsAreWrittenByteForByte)
{
    NewPress(300, 200);
    WriteFile(dir / "page0.jpg", MakeJpeg(40, 20, 300, 1));

    ZEQOFD_IResourceBase *font = api.NewResource(0);
    ASSERT_EQ(press->AddResource(font, 0), 0);
    ZEQOFD_IResourceBase *img = ImageResource(dir / "page0.jpg");
    ASSERT_EQ(press->AddResource(img, 0), 0);

    ZEQOFD_IGraphicUnitBase *io = api.NewUnit(1);
    // Top 10, left 20, bottom 110, right 220 should come out as x 20, y 10, width 200, height 100.
    ASSERT_EQ(io->SetBoundary({10, 20, 110, 220}), 0);
    ASSERT_EQ(io->SetResource(img), 0);
    ASSERT_EQ(press->AddGraphicUnit(io, 0, 0), 0);

    ZEQOFD_IGraphicUnitBase *tu = api.NewUnit(0);
    auto *text = dynamic_cast<ZEQOFD_ITextObject *>(tu);
    ASSERT_NE(text, nullptr) << "the interface's type information must reach the caller";
    // 5 high and 20 wide. The height returns in the expected XML as the font Size and as the Y of
    // TextCode.
    ASSERT_EQ(tu->SetBoundary({10, 20, 15, 40}), 0);
    ASSERT_EQ(tu->SetResource(font), 0);
    // The text is handed over already escaped and must not be escaped a second time. It shows
    // three characters but has six bytes, which is why the character count is set separately.
    ASSERT_EQ(text->SetText("a&lt;b"), 0);
    ASSERT_EQ(text->SetCharCount(3), 0);
    // Three characters have two gaps, so two advances are given.
    const double dx[] = {1.5, 2};
    ASSERT_EQ(text->SetDeltaX(dx, 2), 0);
    ASSERT_EQ(press->AddGraphicUnit(tu, 0, 0), 0);

    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string pkg = Str(out);
    ASSERT_NE(pkg.find("/tmp/OFDPressTmp"), std::string::npos);
    // 15 is the length of "/Tolvan_Tmp.ofd" with its slash.
    ASSERT_EQ(pkg.substr(pkg.size() - 15), "/Tolvan_Tmp.ofd");
    ASSERT_EQ(Shell("unzip -tq " + Quote(pkg)), 0);

    std::string listing;
    // -Z1 prints one bare name per line. Searching for the name plus a newline keeps "Doc_0/" from
    // matching merely as the start of "Doc_0/Document.xml".
    Shell("unzip -Z1 " + Quote(pkg), &listing);
    for (const char *name : {"OFD.xml", "Doc_0/", "Doc_0/Document.xml", "Doc_0/PublicRes.xml", "Doc_0/DocumentRes.xml",
                             "Doc_0/Pages/", "Doc_0/Pages/Page_0/", "Doc_0/Pages/Page_0/Content.xml", "Doc_0/Res/",
                             "Doc_0/Res/page0.jpg"})
        EXPECT_NE(listing.find(std::string(name) + "\n"), std::string::npos) << name << " missing:\n" << listing;

    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string ns = std::string(" xmlns:ofd=\"") + kNs + "\"";
    // IDs run through the document: page 1, body layer 2, background layer 3, font 4, image 5,
    // then the units 6 and 7 in the order added. The background is written first although its ID
    // is higher. The page area is the image's boundary, not the box from the settings, and the CTM
    // scales by the image's width and height.
    EXPECT_EQ(Entry(pkg, "Doc_0/Pages/Page_0/Content.xml"),
              decl + "<ofd:Page" + ns + ">\n"
              "    <ofd:Area>\n"
              "        <ofd:PhysicalBox>20.000000 10.000000 200.000000 100.000000</ofd:PhysicalBox>\n"
              "    </ofd:Area>\n"
              "    <ofd:Content>\n"
              "        <ofd:Layer ID=\"3\" Type=\"Background\">\n"
              "            <ofd:ImageObject ID = \"6\" Boundary=\"20.000000 10.000000 200.000000 100.000000\" "
              "ResourceID=\"5\" CTM = \"200.000000 0 0 100.000000 0.000000 0.000000\" />\n"
              "        </ofd:Layer>\n"
              "        <ofd:Layer ID=\"2\" Type=\"Body\">\n"
              "            <ofd:TextObject ID = \"7\" Boundary=\"20.000000 10.000000 20.000000 5.000000\" "
              "Size=\"5.000000\" Font=\"4\" CTM = \"1 0 0 1 0 0\" Fill=\"false\" >\n"
              "              <ofd:FillColor Value=\"0 0 0\"/>\n"
              "              <ofd:StrokeColor Value=\"0 0 0\" Alpha=\"0\"/>\n"
              "              <ofd:TextCode X=\"0\" Y=\"5.000000\" DeltaX=\"1.500000 2.000000\" "
              "DeltaY=\"0 0 0\">a&lt;b</ofd:TextCode>\n"
              "            </ofd:TextObject>\n"
              "        </ofd:Layer>\n"
              "    </ofd:Content>\n"
              "</ofd:Page>\n");
    // MaxUnitID is one above the last ID used (7). Unlike the page's own area, this one comes from
    // the settings.
    EXPECT_EQ(Entry(pkg, "Doc_0/Document.xml"),
              decl + "<ofd:Document" + ns + ">\n"
              "    <ofd:CommonData>\n"
              "        <ofd:MaxUnitID>8</ofd:MaxUnitID>\n"
              "        <ofd:PageArea>\n"
              "            <ofd:PhysicalBox>0.000000 0.000000 200.000000 300.000000</ofd:PhysicalBox>\n"
              "        </ofd:PageArea>\n"
              "        <ofd:PublicRes>PublicRes.xml</ofd:PublicRes>\n"
              "        <ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>\n"
              "    </ofd:CommonData>\n"
              "    <ofd:Pages>\n"
              "        <ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>\n"
              "    </ofd:Pages>\n"
              "</ofd:Document>\n");
    // The test never named the font, so this is the name the library supplies by itself, spelled
    // as UTF-8 bytes.
    EXPECT_EQ(Entry(pkg, "Doc_0/PublicRes.xml"),
              decl + "<ofd:Res" + ns + " BaseLoc=\"Res\">\n"
              "    <ofd:Fonts>\n"
              "        <ofd:Font ID=\"4\" FontName=\"\xE5\xAE\x8B\xE4\xBD\x93\">\n"
              "        </ofd:Font>\n"
              "    </ofd:Fonts>\n"
              "</ofd:Res>\n");
    // Without a SetName call, the image goes by the last part of its source path.
    EXPECT_EQ(Entry(pkg, "Doc_0/DocumentRes.xml"),
              decl + "<ofd:Res" + ns + " BaseLoc=\"Res\">\n"
              "    <ofd:MultiMedias>\n"
              "        <ofd:MultiMedia ID=\"5\" Type=\"Image\">\n"
              "            <ofd:MediaFile>page0.jpg</ofd:MediaFile>\n"
              "        </ofd:MultiMedia>\n"
              "    </ofd:MultiMedias>\n"
              "</ofd:Res>\n");

    std::string ofd = Entry(pkg, "OFD.xml");
    /* The identifier and the dates vary: check their form, then compare the rest. */
    auto cut = [&ofd](const std::string &tag, size_t len, const char *chars) {
        // Finds the value between the tags, checks its length and character set, then replaces it
        // with "*" so that the whole part can be compared as one string. The ASSERT macros return
        // from the lambda only, so a missing tag does not end the test itself.
        size_t at = ofd.find("<" + tag + ">");
        ASSERT_NE(at, std::string::npos) << tag;
        at += tag.size() + 2;
        size_t end = ofd.find("</" + tag + ">", at);
        ASSERT_EQ(end - at, len) << tag;
        // The first character outside the set must be the "<" of the closing tag, which is exactly
        // at end.
        EXPECT_EQ(ofd.find_first_not_of(chars, at), end) << tag;
        ofd.replace(at, len, "*");
    };
    cut("ofd:DocID", 32, "0123456789abcdef");
    // Only the form is checked: ten digits or dashes, not that they make a real date.
    cut("ofd:CreationDate", 10, "0123456789-");
    cut("ofd:ModDate", 10, "0123456789-");
    EXPECT_EQ(ofd, decl + "<ofd:OFD" + ns + " DocType=\"OFD\" Version=\"1.0\">\n"
                   "     <ofd:DocBody>\n"
                   "         <ofd:DocInfo>\n"
                   "             <ofd:DocID>*</ofd:DocID>\n"
                   "             <ofd:Title></ofd:Title>\n"
                   "             <ofd:Author></ofd:Author>\n"
                   "             <ofd:Subject></ofd:Subject>\n"
                   "             <ofd:Abstract></ofd:Abstract>\n"
                   "             <ofd:CreationDate>*</ofd:CreationDate>\n"
                   "             <ofd:ModDate>*</ofd:ModDate>\n"
                   "             <ofd:DocUsage></ofd:DocUsage>\n"
                   "             <ofd:Creator>OFDPressDLL</ofd:Creator>\n"
                   "             <ofd:CreatorVersion>1.0</ofd:CreatorVersion>\n"
                   "         </ofd:DocInfo>\n"
                   "         <ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>\n"
                   "     </ofd:DocBody>\n"
                   "</ofd:OFD>\n");
    EXPECT_EQ(Entry(pkg, "Doc_0/Res/page0.jpg"), ReadFile(dir / "page0.jpg"));

    /* After a successful export the temporary folder holds only the package. */
    std::string tmp = pkg.substr(0, pkg.size() - strlen("Tolvan_Tmp.ofd"));
    // tmp ends in a slash, which is cut off because ListTree counts the root's length without one.
    EXPECT_EQ(ListTree(tmp.substr(0, tmp.size() - 1)), std::vector<std::string>{"Tolvan_Tmp.ofd"});
}

/* Several pages of JPEG images, each with recognised text lines. */
TEST_F(OfdExport, MultiPageDocumentWithConvertedTextIsAValidPackage)
{
    NewPress(297, 210);
    ZEQOFD_IResourceBase *font = api.NewResource(0);
    ASSERT_EQ(press->AddResource(font, 0), 0);

    const int pages = 3;
    for (int p = 0; p < pages; ++p) {
        std::string file = dir / ("scan" + std::to_string(p) + ".jpg");
        // The page number as seed changes the blue channel, so the images differ and a mix-up
        // between pages would show in the byte comparison at the end.
        WriteFile(file, MakeJpeg(210, 297, 300, p));
        ZEQOFD_IResourceBase *img = ImageResource(file);
        ASSERT_EQ(press->AddResource(img, 0), 0);
        ZEQOFD_IGraphicUnitBase *io = api.NewUnit(1);
        ASSERT_EQ(io->SetBoundary({0, 0, 297, 210}), 0);
        ASSERT_EQ(io->SetResource(img), 0);
        ASSERT_EQ(press->AddGraphicUnit(io, 0, p), 0);

        /* One paragraph: "Hi <p>" as one line of 5 characters at 300 dpi. */
        OcrPage ocr;
        ocr.Char(100, 50, 130, 90, "H");
        ocr.Char(130, 50, 150, 90, "i");
        // A character with null text has to come out as a blank: the exported line reads "Hi <p".
        ocr.Char(160, 50, 170, 90, nullptr);
        ocr.Char(170, 50, 200, 90, "<");
        ocr.Char(200, 50, 230, 90, "p");
        ocr.Line(0, 5, 100, 50, 230, 90);
        const ZEQOCR_PAGE &page = *ocr.Get();
        // An impossible count, so that a Convert which never writes it is noticed.
        int count = -7;
        ZEQOFD_ITextObject **objs = api.Convert(&page, {12, 300, 300}, &count);
        ASSERT_NE(objs, nullptr);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(objs[0]->SetResource(font), 0);
        ASSERT_EQ(objs[0]->SetFill(false), 0);
        ASSERT_EQ(press->AddGraphicUnit(objs[0], 0, p), 0);
        // Frees only the array. The text object in it has been handed to the builder and must not
        // be freed here.
        free(objs);
    }
    ZEQOFD_IOFDDocument *doc = nullptr;
    ASSERT_EQ(press->GetDocument(&doc, 0), 0);
    ASSERT_EQ(doc->GetPageCount(), pages);

    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string pkg = Str(out);
    ASSERT_EQ(Shell("unzip -tq " + Quote(pkg)), 0);

    std::string listing;
    Shell("unzip -Z1 " + Quote(pkg), &listing);
    std::vector<std::string> xmlParts;
    std::istringstream ls(listing);
    for (std::string name; std::getline(ls, name);)
        if (name.size() > 4 && name.substr(name.size() - 4) == ".xml")
            xmlParts.push_back(name);
    // The four are OFD.xml, Document.xml, PublicRes.xml and DocumentRes.xml; each page adds its
    // Content.xml, which makes 7.
    EXPECT_EQ(xmlParts.size(), 4u + pages);
    for (const std::string &name : xmlParts)
        ExpectWellFormed(Entry(pkg, name), name);

    /* IDs: pages 1, 4, 7 (each with body 2/5/8 and background 3/6/9), font 10,
     * images 11-13, then per page its image object and its text object. */
    pugi::xml_document d;
    std::string docXml = Entry(pkg, "Doc_0/Document.xml");
    ASSERT_TRUE(d.load_buffer(docXml.data(), docXml.size()));
    // The last page's text object has ID 15 + 2 * 2 = 19, and the maximum is one more.
    EXPECT_STREQ(d.child("ofd:Document").child("ofd:CommonData").child_value("ofd:MaxUnitID"), "20");
    int p = 0;
    for (pugi::xml_node pg : d.child("ofd:Document").child("ofd:Pages").children("ofd:Page")) {
        EXPECT_EQ(pg.attribute("ID").as_int(), 1 + 3 * p);
        std::string content = Entry(pkg, "Doc_0/" + std::string(pg.attribute("BaseLoc").value()));
        pugi::xml_document c;
        ASSERT_TRUE(c.load_buffer(content.data(), content.size()));
        pugi::xml_node layers = c.child("ofd:Page").child("ofd:Content");
        pugi::xml_node bg = layers.find_child_by_attribute("ofd:Layer", "Type", "Background");
        pugi::xml_node body = layers.find_child_by_attribute("ofd:Layer", "Type", "Body");
        EXPECT_EQ(bg.attribute("ID").as_int(), 3 + 3 * p);
        EXPECT_EQ(body.attribute("ID").as_int(), 2 + 3 * p);
        EXPECT_EQ(bg.child("ofd:ImageObject").attribute("ID").as_int(), 14 + 2 * p);
        EXPECT_EQ(bg.child("ofd:ImageObject").attribute("ResourceID").as_int(), 11 + p);
        pugi::xml_node to = body.child("ofd:TextObject");
        EXPECT_EQ(to.attribute("ID").as_int(), 15 + 2 * p);
        EXPECT_STREQ(to.attribute("Font").value(), "10");
        // Pixels become millimetres by 25.4 / 300: left 100 gives 8.466667, top 50 gives 4.233333,
        // width 130 gives 11.006667 and height 40 gives 3.386667.
        EXPECT_STREQ(to.attribute("Boundary").value(), "8.466667 4.233333 11.006667 3.386667");
        pugi::xml_node code = to.child("ofd:TextCode");
        EXPECT_STREQ(code.child_value(), "Hi <p");
        // Each advance is the distance between the left edges of neighbours: 30, 30, 10 and 30
        // pixels. Five characters give four advances but five DeltaY zeros.
        EXPECT_STREQ(code.attribute("DeltaX").value(), "2.540000 2.540000 0.846667 2.540000");
        EXPECT_STREQ(code.attribute("DeltaY").value(), "0 0 0 0 0");
        EXPECT_STREQ(c.child("ofd:Page").child("ofd:Area").child_value("ofd:PhysicalBox"),
                     "0.000000 0.000000 210.000000 297.000000");
        ++p;
    }
    // Without this, a document listing too few pages would pass, since the loop would simply end
    // early.
    EXPECT_EQ(p, pages);
    for (int i = 0; i < pages; ++i) {
        std::string name = "scan" + std::to_string(i) + ".jpg";
        EXPECT_EQ(Entry(pkg, "Doc_0/Res/" + name), ReadFile(dir / name)) << name;
    }
}

TEST_F(OfdExport, SettingsTextAndResourceNamesAreEscaped)
{
    NewPress(100, 100);
    // Replaces the settings made by NewPress, so size and box have to be filled in again.
    OFDSETTINGS s{};
    s.nSize = sizeof s;
    s.PhysicalBox = {0, 0, 100, 100};
    strcpy(s.Title, "R&D <report> \"q\" 'a'");
    strcpy(s.Author, "A</ofd:Author><x>");
    // Settings are plain text: this must read back as the literal "x&amp;y", so its ampersand has
    // to be escaped again. The text of a text object, further down, is treated differently.
    strcpy(s.Subject, "x&amp;y");
    ASSERT_EQ(press->SetSettings(&s), 0);
    WriteFile(dir / "a&b.jpg", MakeJpeg(8, 8, 72, 0));
    ZEQOFD_IResourceBase *img = ImageResource(dir / "a&b.jpg");
    ASSERT_EQ(press->AddResource(img, 0), 0);
    ZEQOFD_IGraphicUnitBase *tu = api.NewUnit(0);
    ASSERT_EQ(tu->SetBoundary({1, 1, 2, 2}), 0);
    /* Text that was not escaped by its setter still gives well-formed XML. */
    ASSERT_EQ(dynamic_cast<ZEQOFD_ITextObject *>(tu)->SetText("1 < 2 & 3 &#38; 4"), 0);
    ASSERT_EQ(press->AddGraphicUnit(tu, 0, 0), 0);

    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string pkg = Str(out);
    pugi::xml_document d;
    std::string ofd = Entry(pkg, "OFD.xml");
    ASSERT_TRUE(d.load_buffer(ofd.data(), ofd.size())) << ofd;
    pugi::xml_node info = d.child("ofd:OFD").child("ofd:DocBody").child("ofd:DocInfo");
    // Parsing undoes the escaping, so equality with the original shows that nothing was lost or
    // escaped twice.
    EXPECT_STREQ(info.child_value("ofd:Title"), s.Title);
    EXPECT_STREQ(info.child_value("ofd:Author"), s.Author);
    EXPECT_STREQ(info.child_value("ofd:Subject"), s.Subject);

    std::string res = Entry(pkg, "Doc_0/DocumentRes.xml");
    pugi::xml_document r;
    ASSERT_TRUE(r.load_buffer(res.data(), res.size())) << res;
    EXPECT_STREQ(r.child("ofd:Res").child("ofd:MultiMedias").child("ofd:MultiMedia").child_value("ofd:MediaFile"),
                 "a&b.jpg");
    std::string content = Entry(pkg, "Doc_0/Pages/Page_0/Content.xml");
    pugi::xml_document c;
    ASSERT_TRUE(c.load_buffer(content.data(), content.size())) << content;
    // Compared in raw form, because parsing would hide the difference: the bare "&" becomes
    // "&#38;", while the "&#38;" already there stays as it is.
    EXPECT_NE(content.find(">1 &lt; 2 &#38; 3 &#38; 4</ofd:TextCode>"), std::string::npos) << content;
}

TEST_F(OfdExport, EmptyBuilderAndRepeatedExports)
{
    NewPress(300, 200);
    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string pkg = Str(out);
    std::string listing;
    ASSERT_EQ(Shell("unzip -Z1 " + Quote(pkg), &listing), 0);
    // With no document added, the package still has its root part and nothing else.
    EXPECT_EQ(listing, "OFD.xml\n");

    /* *outPath already set: the package is written, the pointer left alone. */
    char keep[] = "mine";
    char *set = keep;
    // keep is a local array, so an export that freed or replaced the caller's pointer would show
    // up here.
    EXPECT_EQ(press->ExportOFD(&set), 0);
    EXPECT_EQ(set, keep);
    EXPECT_EQ(press->ExportOFD(nullptr), 0);

    /* The temporary folder removed from outside is made again. */
    std::string tmp = pkg.substr(0, pkg.size() - strlen("/Tolvan_Tmp.ofd"));
    ASSERT_EQ(Shell("rm -rf " + Quote(tmp)), 0);
    out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string again = Str(out);
    // The new folder has a new name, so a path returned earlier no longer leads to the package.
    EXPECT_NE(again, pkg);
    EXPECT_EQ(Shell("unzip -tq " + Quote(again)), 0);

    /* Destroying the builder removes its folder with the package. */
    void *p = press;
    ASSERT_EQ(api.FreePress(&p), 0);
    // Keeps TearDown from freeing the builder a second time.
    press = nullptr;
    EXPECT_FALSE(Exists(again));
    EXPECT_FALSE(Exists(again.substr(0, again.size() - strlen("/Tolvan_Tmp.ofd"))));
}

TEST_F(OfdExport, ResourceNameCannotLeaveThePackageFolder)
{
    NewPress(100, 100);
    WriteFile(dir / "p.jpg", MakeJpeg(8, 8, 72, 0));
    ZEQOFD_IResourceBase *img = ImageResource(dir / "p.jpg");
    // The setter accepts the name; the refusal comes at export, which returns 1 and leaves out
    // null.
    ASSERT_EQ(img->SetName("../../escaped.jpg"), 0);
    ASSERT_EQ(press->AddResource(img, 0), 0);
    char *out = nullptr;
    EXPECT_EQ(press->ExportOFD(&out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(Exists("/tmp/escaped.jpg"));
}

TEST_F(OfdExport, ExportWithoutLibzipReportsZipFailure)
{
    // Drops libzip before the export. TearDown calls Release once more, which must again return 0.
    ASSERT_EQ(api.Release(), 0);
    NewPress(100, 100);
    char *out = nullptr;
    EXPECT_EQ(press->ExportOFD(&out), 6);
    // Whether a path is set on this failure is left open; free() accepts null as well.
    free(out);
}

TEST_F(OfdExport, SecondExportWhileOneRunsIsRefused)
{
    NewPress(300, 200);
    /* Enough pages that the first export takes a while. */
    WriteFile(dir / "big.jpg", MakeJpeg(1200, 1600, 300, 3));
    // All pages read the same source file, but each resource gets its own name so that the copies
    // inside the package do not collide.
    for (int p = 0; p < 40; ++p) {
        ZEQOFD_IResourceBase *img = api.NewResource(1);
        ASSERT_EQ(img->SetSrcPathOfResource((dir / "big.jpg").c_str()), 0);
        ASSERT_EQ(img->SetName(("big" + std::to_string(p) + ".jpg").c_str()), 0);
        ASSERT_EQ(press->AddResource(img, 0), 0);
        ZEQOFD_IGraphicUnitBase *io = api.NewUnit(1);
        ASSERT_EQ(io->SetBoundary({0, 0, 297, 210}), 0);
        ASSERT_EQ(io->SetResource(img), 0);
        ASSERT_EQ(press->AddGraphicUnit(io, 0, p), 0);
    }
    // -1 means still running. The thread stores the export's result when it returns, which also
    // ends the polling loop below if the export was never seen in progress.
    std::atomic<int> first{-1};
    std::thread t([&] { first = press->ExportOFD(nullptr); });
    int refused = -1, resets = -1;
    bool observed = false;
    while (first == -1 && !observed)
        if (press->IsExportingOFD()) {
            observed = true;
            refused = press->ExportOFD(nullptr);
            resets = press->ResetAll();
        }
    // Must precede every check that can leave the function: destroying a joinable thread ends the
    // process, and the thread uses locals by reference.
    t.join();
    EXPECT_EQ(first, 0);
    // Depends on timing, so a machine that is too fast skips the test instead of failing it.
    if (!observed)
        GTEST_SKIP() << "the export finished before it could be observed";
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(resets, 1);
    // The refused ResetAll must have left the document in place.
    EXPECT_EQ(press->GetDocumentCount(), 1);
}

TEST_F(OfdExport, DeltaListsFollowTheCharacterCount)
{
    NewPress(300, 200);
    // A count of n allows at most n - 1 DeltaX values and gives n zeros in DeltaY. With count 2
    // and {1, 2, 3} only "1.000000" is kept; with count 3 and {1.5} the list stays short and is
    // not padded. A count of 0 drops both attributes.
    struct {
        int count;
        std::vector<double> dx;
        const char *deltaX; /* null: no attribute */
        const char *deltaY;
    } cases[] = {{1, {}, nullptr, "0"},
                 {3, {1.5, 2}, "1.500000 2.000000", "0 0 0"},
                 {3, {1.5}, "1.500000", "0 0 0"},
                 {2, {1, 2, 3}, "1.000000", "0 0"},
                 {0, {4}, nullptr, nullptr}};
    for (auto &c : cases) {
        ZEQOFD_IGraphicUnitBase *u = api.NewUnit(0);
        auto *t = dynamic_cast<ZEQOFD_ITextObject *>(u);
        ASSERT_EQ(u->SetBoundary({1, 1, 2, 2}), 0);
        ASSERT_EQ(t->SetCharCount(c.count), 0);
        ASSERT_EQ(t->SetDeltaX(c.dx.data(), (unsigned)c.dx.size()), 0);
        ASSERT_EQ(t->SetText("x"), 0);
        ASSERT_EQ(press->AddGraphicUnit(u, 0, 0), 0);
    }
    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string content = Entry(Str(out), "Doc_0/Pages/Page_0/Content.xml");
    pugi::xml_document d;
    ASSERT_TRUE(d.load_buffer(content.data(), content.size()));
    // Takes the first layer, which is the body here because the page has no image objects.
    pugi::xml_node body = d.child("ofd:Page").child("ofd:Content").child("ofd:Layer");
    size_t i = 0;
    for (pugi::xml_node to : body.children("ofd:TextObject")) {
        // Guards the index into cases should more text objects come back than were added.
        ASSERT_LT(i, std::size(cases));
        pugi::xml_node code = to.child("ofd:TextCode");
        EXPECT_EQ(code.attribute("DeltaX").empty(), cases[i].deltaX == nullptr) << i;
        if (cases[i].deltaX) {
            EXPECT_STREQ(code.attribute("DeltaX").value(), cases[i].deltaX) << i;
        }
        EXPECT_EQ(code.attribute("DeltaY").empty(), cases[i].deltaY == nullptr) << i;
        if (cases[i].deltaY) {
            EXPECT_STREQ(code.attribute("DeltaY").value(), cases[i].deltaY) << i;
        }
        EXPECT_FALSE(to.attribute("Font")) << "a text object without a font names none";
        ++i;
    }
    // Catches objects lost on the way, which the loop alone would not notice.
    EXPECT_EQ(i, std::size(cases));
    /* Only unfilled text: the area is the settings' PhysicalBox. */
    EXPECT_STREQ(d.child("ofd:Page").child("ofd:Area").child_value("ofd:PhysicalBox"),
                 "0.000000 0.000000 200.000000 300.000000");
}

TEST_F(OfdExport, SecondDocumentAndEmptiedPage)
{
    NewPress(300, 200);
    // Adding to document 1 while only document 0 exists creates it, as the count of 2 below
    // confirms.
    for (int doc = 0; doc < 2; ++doc) {
        ZEQOFD_IGraphicUnitBase *u = api.NewUnit(1); /* an image object without a resource */
        ASSERT_EQ(u->SetBoundary({0, 0, 10, 10}), 0);
        ASSERT_EQ(press->AddGraphicUnit(u, doc, 0), 0);
    }
    ASSERT_EQ(press->GetDocumentCount(), 2);
    // Empties the page but keeps it: it is still exported, with no layers and with the area taken
    // from the settings.
    ASSERT_EQ(press->ResetPage(1, 0), 0);
    // Only documents 0 and 1 exist, so index 2 is rejected with 4.
    EXPECT_EQ(press->ResetPage(2, 0), 4);
    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string pkg = Str(out);
    std::string ofd = Entry(pkg, "OFD.xml");
    // A single DocBody makes 18 lines in all, and a second would add 15 more. The parts of Doc_1
    // are in the package even so, as the checks below show.
    EXPECT_EQ(std::count(ofd.begin(), ofd.end(), '\n'), 18); /* one DocBody */
    EXPECT_NE(ofd.find("<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"), std::string::npos);
    // ID 3 follows page 1 and a single layer 2. CTM comes right after Boundary because an image
    // object without a resource has no ResourceID.
    EXPECT_NE(Entry(pkg, "Doc_0/Pages/Page_0/Content.xml").find("<ofd:ImageObject ID = \"3\" Boundary="
                                                                "\"0.000000 0.000000 10.000000 10.000000\" CTM"),
              std::string::npos);
    EXPECT_EQ(Entry(pkg, "Doc_1/Pages/Page_0/Content.xml"),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:Page xmlns:ofd=\"") + kNs +
                  "\">\n"
                  "    <ofd:Area>\n"
                  "        <ofd:PhysicalBox>0.000000 0.000000 200.000000 300.000000</ofd:PhysicalBox>\n"
                  "    </ofd:Area>\n"
                  "    <ofd:Content>\n"
                  "    </ofd:Content>\n"
                  "</ofd:Page>\n");
    // IDs start afresh in each document: the emptied page uses 1, so the maximum is 2.
    EXPECT_NE(Entry(pkg, "Doc_1/Document.xml").find("<ofd:MaxUnitID>2</ofd:MaxUnitID>"), std::string::npos);
}

} // namespace
