/* The document model: builder indices and settings, object IDs and their
 * renumbering, units and text objects, the page content reader, and the
 * conversion of OCR pages into text objects. */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;
using namespace ofdtest;

// IDs are given out in the order things are added, and RenumberIDs later maps them to a gapless
// sequence that GetNewID looks up by the old ID.
TEST(OfdModel, DocumentHandsOutAndRenumbersIDs)
{
    OFD_Document doc;
    EXPECT_EQ(doc.GetMaxUnitID(), 1);
    // The document owns what it accepts, so res and obj are not deleted here, unlike the refused
    // stray below.
    auto *res = new InnerImageResource();
    ASSERT_EQ(doc.AddResource(res), 0);
    EXPECT_EQ(res->GetObjectID(), 1);
    auto *obj = new InnerImageObject();
    // Adding to page 0 of an empty document creates the page first. The page takes ID 2 and its
    // three layers 3 to 5, before the object gets 6.
    ASSERT_EQ(doc.AddGraphicUnit(obj, 0), 0);
    OFD_Page *page = doc.GetPageAt(0);
    EXPECT_EQ(page->m_nPageID, 2);
    EXPECT_EQ(page->m_nBackgroundLayerID, 3);
    EXPECT_EQ(page->m_nBodyLayerID, 4);
    EXPECT_EQ(page->m_nForegroundLayerID, 5);
    EXPECT_EQ(obj->GetObjectID(), 6);
    EXPECT_EQ(doc.GetNewID(2), -1); /* not renumbered yet */
    ASSERT_EQ(doc.RenumberIDs(), 0);
    // The new order is page, used layer, resource, object. The image sits on the background layer,
    // so the empty body and foreground layers get no number and answer -1.
    EXPECT_EQ(doc.GetNewID(2), 1);
    EXPECT_EQ(doc.GetNewID(3), 2);
    EXPECT_EQ(doc.GetNewID(1), 3);
    EXPECT_EQ(doc.GetNewID(6), 4);
    EXPECT_EQ(doc.GetNewID(5), -1);
    EXPECT_EQ(doc.GetNewID(4), -1);
    // This is the next free ID, not the highest in use: 1 for an empty document, 5 after numbering
    // four items.
    EXPECT_EQ(doc.GetMaxUnitID(), 5);

    auto *stray = new InnerImageObject();
    // With one page, index 1 would append; index 2 would leave a gap and is refused.
    EXPECT_EQ(doc.AddGraphicUnit(stray, 2), 4);
    EXPECT_EQ(doc.AddGraphicUnit(stray, -1), 4);
    delete stray;
    InnerResourceBase plain;
    EXPECT_EQ(doc.AddResource(&plain), 1);

    ZEQOFD_IOFDPage *out = nullptr;
    // The two lookups report a miss differently: an unknown page gives 0 and a null pointer, an
    // unknown resource gives 1. Callers of GetPageByID have to test the pointer.
    EXPECT_EQ(doc.GetPageByID(&out, 99), 0);
    EXPECT_EQ(out, nullptr);
    ZEQOFD_IResourceBase *r = nullptr;
    EXPECT_EQ(doc.GetResourceByID(&r, 99), 1);
    // A reset empties the page but keeps its place, and its ID goes back to -1.
    ASSERT_EQ(doc.ResetPage(0), 0);
    EXPECT_EQ(doc.GetPageCount(), 1);
    EXPECT_EQ(doc.GetPageAt(0)->GetImageObjectCount(), 0);
    EXPECT_EQ(doc.GetPageAt(0)->m_nPageID, -1);

    OFDSETTINGS s{};
    // A block of 100 bytes is too short here, and the refused call leaves the stored settings at
    // their full size.
    s.nSize = 100;
    EXPECT_EQ(doc.SetSettingsCopy(&s), 4);
    EXPECT_EQ(doc.SettingsCopy().nSize, 3232u);
}

TEST(OfdModel, BuilderIndicesAndSettingsBlock)
{
    OFDPress b;
    EXPECT_EQ(b.GetDocumentCount(), 0);
    ZEQOFD_IOFDDocument *d = nullptr;
    EXPECT_EQ(b.GetDocument(&d, 0), 4);
    EXPECT_FALSE(b.IsExportingOFD());
    EXPECT_TRUE(FolderExists(b.TmpPath()));
    // TmpPath ends with a slash, which is cut off for the listing. The folder exists as soon as
    // the builder does and starts empty.
    EXPECT_EQ(ListTree(b.TmpPath().substr(0, b.TmpPath().size() - 1)).size(), 0u);

    ZEQOFD_IResourceBase *res = ZEQOFDResourceObjectFactory(0);
    // An index may name an existing document or the one right after the last. With none yet, 1 is
    // out of range and 0 creates the first. The refused calls do not take res over, so it can
    // still be added.
    EXPECT_EQ(b.AddResource(res, 1), 4);
    EXPECT_EQ(b.AddResource(res, -1), 4);
    EXPECT_EQ(b.AddResource(nullptr, 0), 1);
    ASSERT_EQ(b.AddResource(res, 0), 0);
    EXPECT_EQ(b.GetDocumentCount(), 1);
    ZEQOFD_IGraphicUnitBase *t = ZEQOFDGraphicUnitFactory(0);
    // Document 1 may be created here, but its first page has to be 0.
    EXPECT_EQ(b.AddGraphicUnit(t, 1, 1), 4);
    ASSERT_EQ(b.AddGraphicUnit(t, 1, 0), 0);
    EXPECT_EQ(b.GetDocumentCount(), 2);
    // Serves only as a non-null value: the output pointer must be null on entry.
    ZEQOFD_IOFDDocument *busy = reinterpret_cast<ZEQOFD_IOFDDocument *>(&b);
    EXPECT_EQ(b.GetDocument(&busy, 0), 4);
    ASSERT_EQ(b.ResetDocument(0), 0);
    EXPECT_EQ(b.GetDocumentCount(), 2);

    OFDSETTINGS s{};
    // 136 bytes reach past PhysicalBox but end before Title, so the box is copied and the title is
    // not.
    s.nSize = 136;
    s.PhysicalBox = {0, 0, 5, 6};
    strcpy(s.Title, "not copied");
    ASSERT_EQ(b.SetSettings(&s), 0);
    EXPECT_EQ(b.Settings().nSize, 136u);
    EXPECT_EQ(b.Settings().PhysicalBox.right, 6);
    EXPECT_STREQ(b.Settings().Title, "");
    // The stored size limits later copies too. It is 136 from the call before, so passing 3232
    // still does not reach the title.
    s.nSize = 3232;
    ASSERT_EQ(b.SetSettings(&s), 0);
    EXPECT_STREQ(b.Settings().Title, ""); /* still only 136 bytes */
    // Restores the full stored size. Then 5000 is accepted although the structure is smaller,
    // because the smaller of the stored and the passed size bounds the copy.
    ASSERT_EQ(b.ResetSettings(), 0);
    s.nSize = 5000;
    ASSERT_EQ(b.SetSettings(&s), 0);
    EXPECT_STREQ(b.Settings().Title, "not copied");
    s.nSize = 0;
    EXPECT_EQ(b.SetSettings(&s), 4);

    std::string a = b.DocID();
    // The second half of the ID changes with each of these calls, while the first half belongs to
    // the builder. The pause of 2 ms lets a time-based part move on.
    usleep(2000);
    std::string c = b.DocID();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.substr(0, 16), c.substr(0, 16));
    EXPECT_NE(a.substr(16), c.substr(16));
    OFDPress other;
    EXPECT_NE(other.DocID().substr(0, 16), a.substr(0, 16));
}

TEST(OfdModel, GraphicUnitsAndTextObjects)
{
    InnerImageObject io;
    EXPECT_EQ(io.GetUnitType(), 1);
    EXPECT_EQ(io.GetObjectID(), -1);
    // The box order is top, left, bottom, right, so the width is 100 and the height 200. Until a
    // scale is set, the image fills its boundary.
    ASSERT_EQ(io.SetBoundary({0, 0, 200, 100}), 0);
    EXPECT_EQ(io.GetScale().x, 100);
    EXPECT_EQ(io.GetScale().y, 200);
    ASSERT_EQ(io.SetOffset(10, 20), 0);
    // A new boundary rescales what was set for the old one: at half the size, the scale goes from
    // 100 and 200 to 50 and 100, and the offset from 10 and 20 to 5 and 10.
    ASSERT_EQ(io.SetBoundary({0, 0, 100, 50}), 0);
    EXPECT_EQ(io.GetScale().x, 50);
    EXPECT_EQ(io.GetScale().y, 100);
    EXPECT_EQ(io.GetOffset().x, 5);
    EXPECT_EQ(io.GetOffset().y, 10);
    // Top equals bottom, so the box has no height.
    EXPECT_EQ(io.SetBoundary({5, 0, 5, 10}), 4);
    EXPECT_EQ(io.SetScale(0, 1), 4);
    InnerFontResource font;
    // An image object refuses a font and keeps its resource empty, just as the text object below
    // refuses an image.
    EXPECT_EQ(io.SetResource(&font), 1);
    EXPECT_EQ(io.GetResource(), nullptr);
    EXPECT_EQ(io.SetResource(nullptr), 1);
    InnerGraphicUnitBase plain;
    EXPECT_EQ(plain.GetUnitType(), -999);
    EXPECT_EQ(plain.SetResource(nullptr), 4);

    InnerTextObject t;
    InnerImageResource img;
    EXPECT_EQ(t.SetResource(&img), 1);
    EXPECT_EQ(t.GetResource(), nullptr);
    ASSERT_EQ(t.SetText(""), 0);
    EXPECT_EQ(Str(t.GetText(true)), "");
    // Decoding covers the named forms of < and > and the numeric forms of &, ' and ", but "&amp;"
    // comes back as written.
    ASSERT_EQ(t.SetText("&lt;&gt;&#38;&#39;&#34;&amp;"), 0);
    EXPECT_EQ(Str(t.GetText(true)), "<>&'\"&amp;");
    EXPECT_EQ(t.SetCharCount(-1), 4);
    EXPECT_EQ(t.SetCharCount(0), 0);
    const double v[] = {1, 2};
    ASSERT_EQ(t.SetDeltaX(v, 2), 0);
    // A null array with a count is refused and the two stored values stay; null with a count of 0
    // clears them.
    EXPECT_EQ(t.SetDeltaX(nullptr, 3), 4);
    EXPECT_EQ(t.DeltaX().size(), 2u);
    ASSERT_EQ(t.SetDeltaX(nullptr, 0), 0);
    double *block = nullptr;
    int32_t n = -1;
    // Even with no values the call hands out a block that the caller has to free. The repeat below
    // is refused because block is no longer null, which keeps the first one from being lost.
    ASSERT_EQ(t.GetDeltaX(&block, &n), 0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(t.GetDeltaX(&block, &n), 4);
    free(block);

    InnerFontResource f;
    EXPECT_EQ(f.GetFontType(), 0);
    EXPECT_EQ(f.FontName(), "\xE5\xAE\x8B\xE4\xBD\x93");
    EXPECT_TRUE(f.IsFromDefaultSetting());
    EXPECT_FALSE(f.HasFontFile());
    EXPECT_EQ(f.SetFontType(2), 4);
    ASSERT_EQ(f.SetFontType(1), 0);
    EXPECT_EQ(Str(f.GetName()), "DefaultFont.otf");
    // A name without a folder part is refused and the stored path stays empty.
    EXPECT_EQ(f.SetSrcPathOfResource("bare.otf"), 4);
    EXPECT_EQ(Str(f.GetSrcPathOfResource()), "");
    // A backslash also separates folders, so the name becomes the part after the last one. The
    // path alone makes HasFontFile true; the file need not exist.
    ASSERT_EQ(f.SetSrcPathOfResource("C:\\fonts\\x.otf"), 0);
    EXPECT_EQ(Str(f.GetName()), "x.otf");
    EXPECT_TRUE(f.HasFontFile());
    EXPECT_EQ(f.SetPackageFolder("a"), 1);
    EXPECT_EQ(f.GetPackagePath(), nullptr);

    // The codes separate two stages: 1 while there is neither a file nor data, 9 once data is in
    // memory but no write callback is set.
    InnerImageResource mem;
    EXPECT_EQ(mem.ExportImageFile("/tmp/never-written"), 1); /* no source file */
    IMAGEDATA d{40, 2, 2, 8, 300, 300, 4, nullptr};
    ASSERT_EQ(mem.SetImageData(&d), 0);
    EXPECT_TRUE(mem.IsImageDataInMemory());
    EXPECT_EQ(mem.ExportImageFile("/tmp/never-written"), 9);
    // Returns a block the caller frees. For data held in memory its size field is 0, not the 40
    // passed in.
    IMAGEDATA *prop = mem.GetImageProperty(false);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->size, 0u);
    EXPECT_EQ(prop->width, 2);
    free(prop);
}

TEST(OfdModel, PageContentReader)
{
    OFD_Document doc;
    auto *img = new InnerImageResource();
    // ResourceID="1" in the page text resolves through the document, so this resource must be
    // added before reading.
    ASSERT_EQ(doc.AddResource(img), 0); /* object ID 1 */
    OFD_Page page(&doc);
    // Each odd element tests one rule: a CTM with a rotation part, a layer of unknown type, a
    // layer ID that is no number, a font that does not exist, and a second page after the first.
    std::istringstream in(
        "<?xml version=\"1.0\"?><ofd:Page><ofd:Area><ofd:PhysicalBox>0 0 100 200</ofd:PhysicalBox></ofd:Area>"
        "<ofd:Content>"
        "<ofd:Layer ID=\"5\" Type=\"Background\">"
        "<ofd:ImageObject ID=\"7\" Boundary=\"20 10 200 100\" ResourceID=\"1\" CTM=\"3 0 0 4 5 6\"/>"
        "<ofd:ImageObject ID=\"8\" Boundary=\"20 10 200 100\" CTM=\"3 1 0 4 5 6\"/>"
        "</ofd:Layer>"
        "<ofd:Layer ID=\"6\" Type=\"Other\"><ofd:ImageObject ID=\"9\"/></ofd:Layer>"
        "<ofd:Layer ID=\"x\" Type=\"Body\">"
        "<ofd:TextObject ID=\"10\" Boundary=\"0 0 10 5\" Fill=\"yes\">"
        "<ofd:TextCode DeltaX=\"1.5 2 2.5\">a&lt;b</ofd:TextCode></ofd:TextObject>"
        "<ofd:TextObject ID=\"11\" Font=\"99\"/>"
        "<ofd:TextObject ID=\"12\"/>"
        "</ofd:Layer></ofd:Content></ofd:Page><ofd:Page/>");
    page.ReadContent(in);
    EXPECT_EQ(page.m_physicalBox.bottom, 200);
    EXPECT_EQ(page.m_nBackgroundLayerID, 5);
    // The ID "x" cannot be read as a number and becomes -1, yet the content of the layer is still
    // read.
    EXPECT_EQ(page.m_nBodyLayerID, -1);
    // Image 9 lies in the layer of type Other, which is skipped, so 7 and 8 remain.
    ASSERT_EQ(page.GetImageObjectCount(), 2);
    EXPECT_EQ(page.Images()[0]->GetScale().x, 3);
    EXPECT_EQ(page.Images()[0]->GetResource(), static_cast<ZEQOFD_IResourceBase *>(img));
    // The scale falls back to the boundary width. In the file a boundary is x, y, width and
    // height, so "20 10 200 100" gives 200.
    EXPECT_EQ(page.Images()[1]->GetScale().x, 200); /* a rotating CTM is ignored */
    /* Text 11 names no resource: it and every later object are dropped. */
    ASSERT_EQ(page.GetTextObjectCount(), 1);
    InnerTextObject *t = page.Texts()[0];
    // Taken from the number of gaps plus one, 3 + 1 = 4, not from the text, which has three
    // characters once decoded.
    EXPECT_EQ(t->GetCharCount(), 4);
    EXPECT_EQ(t->DeltaX(), (std::vector<double>{1.5, 2, 2.5}));
    EXPECT_TRUE(t->GetFill());
    EXPECT_EQ(t->Text(), "a&lt;b");

    // An unknown ID is no error: the call gives 0 and leaves the pointer null. A negative index,
    // in contrast, gives 4.
    ZEQOFD_IGraphicUnitBase *u = nullptr;
    EXPECT_EQ(page.GetGraphicUnitByID(&u, 42), 0);
    EXPECT_EQ(u, nullptr);
    ZEQOFD_ITextObject *to = nullptr;
    EXPECT_EQ(page.GetTextObject(&to, -1), 4);

    // Without an Area element before the content nothing is read, so the text object is not
    // counted.
    OFD_Page noArea(&doc);
    std::istringstream in2("<ofd:Page><ofd:Content><ofd:Layer Type=\"Body\"><ofd:TextObject ID=\"1\"/>"
                           "</ofd:Layer></ofd:Content></ofd:Page>");
    noArea.ReadContent(in2);
    EXPECT_EQ(noArea.GetTextObjectCount(), 0);
}

TEST(OfdModel, ContentBoxCountsImagesAndFilledText)
{
    OFD_Page page(nullptr);
    auto *i = new InnerImageObject();
    i->SetBoundary({10, 20, 110, 220});
    page.AddGraphicUnit(i);
    auto *t = new InnerTextObject();
    t->SetBoundary({5, 30, 15, 300});
    t->SetFill(true);
    page.AddGraphicUnit(t);
    auto *hidden = new InnerTextObject();
    hidden->SetBoundary({0, 0, 500, 500});
    page.AddGraphicUnit(hidden);
    // The result is the union of the image and the filled text: top min(10, 5), left min(20, 30),
    // bottom max(110, 15), right max(220, 300). The third unit has no fill set and does not count,
    // or bottom and right would be 500.
    OFDBOX b = page.GetContentBox();
    EXPECT_EQ(b.top, 5);
    EXPECT_EQ(b.left, 20);
    EXPECT_EQ(b.bottom, 110);
    EXPECT_EQ(b.right, 300);
}

namespace {
// Copies the returned pointers into a vector and frees only the array; the text objects stay alive
// until ReleaseAll. A null result becomes an empty vector, so count is read only when there is an
// array.
std::vector<ZEQOFD_ITextObject *> Convert(const ZEQOCR_PAGE &page, int vres, int hres, int *count)
{
    ZEQOFD_ITextObject **arr = ZEQOFDConvertToOFDTextObject(&page, {12, vres, hres}, count);
    std::vector<ZEQOFD_ITextObject *> v;
    if (arr)
        v.assign(arr, arr + *count);
    free(arr);
    return v;
}
// Frees the objects but leaves the stale pointers in v, so v has to be assigned anew before
// further use.
void ReleaseAll(std::vector<ZEQOFD_ITextObject *> &v)
{
    for (ZEQOFD_ITextObject *t : v) {
        void *p = t;
        EXPECT_EQ(ZEQOFDReleaseGraphicUnit(&p), 0);
    }
}
} // namespace

TEST(OfdModel, OcrPageConversion)
{
    ofdtest::OcrPage ocr;
    ocr.Char(0, 0, 10, 30, "a");
    ocr.Char(12, 0, 20, 30, "<");
    ocr.Char(30, 0, 40, 30, nullptr);
    ocr.Char(45, 0, 50, 30, "d");
    ocr.Char(60, 0, 70, 30, "e");
    // One line over all five characters gives one text object. The character without text becomes
    // a blank, and "<" is stored escaped.
    ocr.Line(0, 5, 0, 0, 70, 30);
    const ZEQOCR_PAGE &page = *ocr.Get();
    int count = 0;
    auto v = Convert(page, 300, 300, &count);
    ASSERT_EQ(v.size(), 1u);
    auto *t = dynamic_cast<InnerTextObject *>(v[0]);
    EXPECT_EQ(t->Text(), "a&lt; de");
    ASSERT_EQ(t->DeltaX().size(), 4u);
    // Each value is the distance between two left edges in millimetres: 12 pixels at 300 dpi are
    // 12 * 25.4 / 300 = 1.016. Five characters have four distances; the last is 60 - 45 = 15
    // pixels.
    EXPECT_NEAR(t->DeltaX()[0], 12 * 25.4 / 300, 1e-12);
    EXPECT_NEAR(t->DeltaX()[3], 15 * 25.4 / 300, 1e-12);
    ReleaseAll(v);

    ocr.lines[0] = {}; /* count cut at the paragraph end */
    // The line starts at character 2 and claims five where three are left. Characters 0 and 1
    // belong to no line, and each becomes an object of its own.
    ocr.lines[0].firstChar = 2, ocr.lines[0].charCount = 5, ocr.lines[0].left = 30, ocr.lines[0].right = 70,
    ocr.lines[0].bottom = 30;
    v = Convert(page, 300, 300, &count);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(dynamic_cast<InnerTextObject *>(v[0])->Text(), "a");
    EXPECT_EQ(v[1]->GetCharCount(), 1);
    EXPECT_EQ(dynamic_cast<InnerTextObject *>(v[2])->Text(), " de");
    // The claimed count of 5 is kept, while text and distances follow the three characters really
    // present, hence two distances.
    EXPECT_EQ(v[2]->GetCharCount(), 5);
    EXPECT_EQ(dynamic_cast<InnerTextObject *>(v[2])->DeltaX().size(), 2u);
    ReleaseAll(v);

    count = 77;
    // A zero resolution gives no result and leaves count untouched, whereas a null page sets it to
    // 0.
    EXPECT_TRUE(Convert(page, 0, 300, &count).empty());
    EXPECT_EQ(count, 77);
    EXPECT_EQ(ZEQOFDConvertToOFDTextObject(nullptr, {12, 300, 300}, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(OfdModel, FactoriesAndReleaseRules)
{
    EXPECT_EQ(ZEQOFDResourceObjectFactory(2), nullptr);
    EXPECT_EQ(ZEQOFDGraphicUnitFactory(-1), nullptr);
    ZEQOFD_IGraphicUnitBase *t = ZEQOFDGraphicUnitFactory(0);
    void *p = t;
    // A refused release leaves both the object and p as they were, so the right function can still
    // free it.
    EXPECT_EQ(ZEQOFDReleaseResourceObject(&p), 1); /* wrong kind */
    EXPECT_EQ(p, t);
    EXPECT_EQ(ZEQOFDReleaseGraphicUnit(&p), 0);
    EXPECT_EQ(p, nullptr);
    p = t;
    // The address is stale by now, so release has to recognise it without reading the object. The
    // same holds for the plain int below.
    EXPECT_EQ(ZEQOFDReleaseGraphicUnit(&p), 1); /* already released */
    int local = 0;
    p = &local;
    EXPECT_EQ(ZEQOFDReleaseOFDPress(&p), 1); /* not an object of the library */
    EXPECT_EQ(ZEQOFDReleaseOFDPress(nullptr), 1);

    /* A unit handed to a builder is the builder's: releasing it is refused. */
    ZEQOFD_IOFDPress *b = ZEQOFDGenerateOFDPress();
    ZEQOFD_IGraphicUnitBase *u = ZEQOFDGraphicUnitFactory(1);
    ASSERT_EQ(u->SetBoundary({0, 0, 1, 1}), 0);
    ASSERT_EQ(b->AddGraphicUnit(u, 0, 0), 0);
    p = u;
    EXPECT_EQ(ZEQOFDReleaseGraphicUnit(&p), 1);
    // A second add would give the unit two owners and have it freed twice.
    EXPECT_EQ(b->AddGraphicUnit(u, 0, 0), 1); /* taken once only */
    // Lives on the stack, so a builder must not take it over and free it later.
    InnerImageObject foreign; /* not made by a factory */
    EXPECT_EQ(b->AddGraphicUnit(&foreign, 0, 0), 1);
    EXPECT_EQ(b->AddGraphicUnit(reinterpret_cast<ZEQOFD_IGraphicUnitBase *>(&local), 0, 0), 1);
    ZEQOFD_IResourceBase *r = ZEQOFDResourceObjectFactory(1);
    ASSERT_EQ(b->AddResource(r, 0), 0);
    EXPECT_EQ(b->AddResource(r, 0), 1);
    // This also ends u and r, which the builder took over.
    p = b;
    EXPECT_EQ(ZEQOFDReleaseOFDPress(&p), 0);
}
