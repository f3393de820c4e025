/* Font files chosen at export from the font folder beside the library, and
 * image resources read through the plug-ins or held in memory. */
#include <gtest/gtest.h>

#include <cstring>

#include "ofd_test_util.h"

using namespace ofdtest;

namespace {

// System folder holding the real TrueType files used as sample fonts; a test that reads from it
// has to skip when the package is not installed.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/";

// Each test gets its own temporary copy of the library with the four image plug-ins beside it, so
// a test can add or leave out a Font folder without touching the others. SetUp loads and
// initialises that copy, and TearDown releases and unloads it. Objects obtained through api have
// to be freed in the test body, because TearDown does not call FreeResources and their code is
// gone after Unload.
class OfdFontsImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before Load, which opens the library from this folder.
        CopyLibrary(lib.path(), {"IL_BMP.fmt", "IL_JPEG.fmt", "IL_PNG.fmt", "IL_TIFF.fmt"});
        std::string err;
        ASSERT_TRUE(api.Load(lib.path(), &err)) << err;
        ASSERT_EQ(api.Init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(api.Release(), 0);
        api.Unload();
    }
    // Creates an image resource for the path and keeps the base pointer for FreeResources. The
    // result is a second view of the same object, so callers must not free it separately. A
    // refused path is recorded as a failure, but the object is still tracked and returned.
    ZEQOFD_IImageResource *Image(const std::string &path)
    {
        ZEQOFD_IResourceBase *r = api.NewResource(1);
        EXPECT_EQ(r->SetSrcPathOfResource(path.c_str()), 0) << path;
        resources.push_back(r);
        return dynamic_cast<ZEQOFD_IImageResource *>(r);
    }
    void FreeResources()
    {
        for (ZEQOFD_IResourceBase *r : resources) {
            // The release call takes the address of a void pointer, and the value has to be the
            // base pointer the factory returned; a pointer to the image interface of the same
            // object may hold another address.
            void *p = r;
            EXPECT_EQ(api.FreeResource(&p), 0);
        }
        resources.clear();
    }

    TempDir lib, files;
    Api api;
    std::vector<ZEQOFD_IResourceBase *> resources;
};

TEST_F(OfdFontsImages, DefaultFontIsTheFileThatCoversTheText)
{
    /* Font folder: two OpenType-wrapped fonts of the system with character lists. */
    ASSERT_EQ(Shell("mkdir -p " + Quote(lib / "Font/CharList")), 0);
    // Skipping here, before the press and the font exist, leaves nothing to free.
    if (!Exists(std::string(kDejaVu) + "DejaVuSans.ttf"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // Stored under an .otf name because the folder scan passes over .ttf files.
    CopyFile(std::string(kDejaVu) + "DejaVuSans.ttf", lib / "Font/DejaVuSans.otf");
    CopyFile(std::string(kDejaVu) + "DejaVuSerif.ttf", lib / "Font/DejaVuSerif.otf");
    // "Hello World" has seven different visible characters, H e l o W r d. This list holds them
    // all and the Serif list holds none, so only one font can win.
    WriteFile(lib / "Font/CharList/DejaVuSans.clfs", "Helo\nWrd\n");
    WriteFile(lib / "Font/CharList/DejaVuSerif.clfs", "xyz");

    ZEQOFD_IOFDPress *press = api.NewPress();
    ZEQOFD_IResourceBase *font = api.NewResource(0);
    auto *f = dynamic_cast<ZEQOFD_IFontResource *>(font);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->SetFontType(1), 0);
    // No source path is set, so the resource still counts as a default and its file is picked
    // during export.
    ASSERT_TRUE(f->IsFromDefaultSetting());
    ASSERT_EQ(press->AddResource(font, 0), 0);
    ZEQOFD_IGraphicUnitBase *u = api.NewUnit(0);
    ASSERT_EQ(u->SetBoundary({10, 10, 20, 60}), 0);
    ASSERT_EQ(u->SetResource(font), 0);
    ASSERT_EQ(dynamic_cast<ZEQOFD_ITextObject *>(u)->SetText("Hello World"), 0);
    ASSERT_EQ(dynamic_cast<ZEQOFD_ITextObject *>(u)->SetCharCount(11), 0);
    ASSERT_EQ(press->AddGraphicUnit(u, 0, 0), 0);

    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    std::string pkg = Str(out), pub, bytes;
    ASSERT_EQ(Shell("unzip -p " + Quote(pkg) + " Doc_0/PublicRes.xml", &pub), 0);
    // ID 3 comes from the renumbering at export: the page and its one used layer take 1 and 2,
    // then the font follows.
    EXPECT_NE(pub.find("<ofd:Font ID=\"3\" FontName=\"DejaVuSans.otf\">\n"
                       "            <ofd:FontFile>DejaVuSans.otf</ofd:FontFile>\n"),
              std::string::npos)
        << pub;
    ASSERT_EQ(Shell("unzip -p " + Quote(pkg) + " Doc_0/Res/DejaVuSans.otf", &bytes), 0);
    // The whole file is embedded unchanged, not a subset of its glyphs.
    EXPECT_EQ(bytes, ReadFile(std::string(kDejaVu) + "DejaVuSans.ttf"));
    // The press owns the font and the text unit since they were added, so freeing it is enough.
    void *p = press;
    EXPECT_EQ(api.FreePress(&p), 0);
}

TEST_F(OfdFontsImages, DefaultFontWithoutFontFolderFailsTheExport)
{
    // The staged folder has no Font subfolder here, so there is no file to choose. The press must
    // be freed even after the failed export.
    ZEQOFD_IOFDPress *press = api.NewPress();
    ZEQOFD_IResourceBase *font = api.NewResource(0);
    ASSERT_EQ(dynamic_cast<ZEQOFD_IFontResource *>(font)->SetFontType(1), 0);
    ASSERT_EQ(press->AddResource(font, 0), 0);
    EXPECT_EQ(press->ExportOFD(nullptr), 1);
    void *p = press;
    EXPECT_EQ(api.FreePress(&p), 0);
}

TEST_F(OfdFontsImages, PluginsReadSizeResolutionAndPixels)
{
    WriteFile(files / "a.jpg", MakeJpeg(30, 20, 150, 1));
    // Different densities for x and y make swapped resolutions show up.
    ASSERT_EQ(Shell("convert -size 7x5 xc:blue -units PixelsPerInch -density 100x200 BMP3:" + Quote(files / "b.bmp")),
              0);
    ASSERT_EQ(Shell("convert -size 9x4 xc:gray50 -depth 8 " + Quote(files / "c.png")), 0);
    // Rows are padded to a multiple of 4 bytes: 30 * 3 = 90 gives 92, 7 * 3 = 21 gives 24, and 9 *
    // 1 gives 12. The PNG is made without a density and reports 0 for both resolutions.
    struct {
        const char *name;
        int w, h, bits, xres, yres, bpl;
    } cases[] = {{"a.jpg", 30, 20, 24, 150, 150, 92}, {"b.bmp", 7, 5, 24, 100, 200, 24}, {"c.png", 9, 4, 8, 0, 0, 12}};
    for (auto &c : cases) {
        ZEQOFD_IImageResource *img = Image(files / c.name);
        IMAGEDATA *d = img->GetImageProperty(true);
        ASSERT_NE(d, nullptr) << c.name;
        // Seven 4-byte fields make 28 bytes, padding brings them to 32, and the 8-byte pixel
        // pointer ends the block at 40.
        EXPECT_EQ(d->size, 40u);
        EXPECT_EQ(d->width, c.w) << c.name;
        EXPECT_EQ(d->height, c.h) << c.name;
        EXPECT_EQ(d->bitsPerPixel, c.bits) << c.name;
        EXPECT_EQ(d->xResolution, c.xres) << c.name;
        EXPECT_EQ(d->yResolution, c.yres) << c.name;
        EXPECT_EQ(d->bytesPerLine, c.bpl) << c.name;
        ASSERT_NE(d->pixels, nullptr);
        if (std::string(c.name) == "b.bmp") { /* blue, stored blue first */
            EXPECT_EQ(memcmp(d->pixels, "\xff\x00\x00", 3), 0);
        }
        // The caller owns both blocks. The pixels go first because their pointer is stored in d.
        free(d->pixels);
        free(d);
    }
    /* The TIFF extension is recognised but not probed. */
    ASSERT_EQ(Shell("convert -size 4x4 xc:white " + Quote(files / "d.tiff")), 0);
    // Made by hand because Image expects success. The object exists although its path is refused,
    // so it joins the list to be freed.
    ZEQOFD_IResourceBase *r = api.NewResource(1);
    EXPECT_EQ(r->SetSrcPathOfResource((files / "d.tiff").c_str()), 1);
    resources.push_back(r);
    FreeResources();
}

// The callback has no argument for caller data, so it reports through this flag.
bool g_written = false;
bool WriteRaw(const char *path, IMAGEDATA **data)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    // Writes bare rows with no header, here 2 * 4 = 8 bytes, so the packed entry can be compared
    // directly with the pixel array.
    fwrite((*data)->pixels, 1, (size_t)(*data)->height * (*data)->bytesPerLine, f);
    fclose(f);
    g_written = true;
    return true;
}

TEST_F(OfdFontsImages, ImageDataInMemoryIsWrittenByTheCallback)
{
    ZEQOFD_IOFDPress *press = api.NewPress();
    ZEQOFD_IResourceBase *r = api.NewResource(1);
    auto *img = dynamic_cast<ZEQOFD_IImageResource *>(r);
    uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IMAGEDATA d{40, 2, 2, 8, 300, 300, 4, px};
    ASSERT_EQ(img->SetImageData(&d), 0);
    // There is no source path to take a name from; this one becomes the entry name below
    // Doc_0/Res.
    ASSERT_EQ(r->SetName("mem.raw"), 0);
    EXPECT_EQ(img->ExportImageFile((files / "x").c_str()), 9); /* no callback yet */
    ASSERT_EQ(img->SetImageWriteCallback(WriteRaw), 0);
    ASSERT_EQ(press->AddResource(r, 0), 0);
    char *out = nullptr;
    ASSERT_EQ(press->ExportOFD(&out), 0);
    EXPECT_TRUE(g_written);
    std::string bytes;
    ASSERT_EQ(Shell("unzip -p " + Quote(Str(out)) + " Doc_0/Res/mem.raw", &bytes), 0);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<char *>(px), 8));
    void *p = press;
    EXPECT_EQ(api.FreePress(&p), 0);
}

} // namespace
