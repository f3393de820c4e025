/* Loading and unloading libzip and the image-format plug-ins from the
 * library's own folder, with pieces missing. Each test works on a private
 * copy of the library, so its own folder can be arranged freely. */
#include <gtest/gtest.h>

#include <unistd.h>

#include "ofd_test_util.h"

using namespace ofdtest;

namespace {

struct Probe {
    Api &api;
    /* Result of giving an image resource this file. */
    int operator()(const std::string &file)
    {
        ZEQOFD_IResourceBase *r = api.NewResource(1);
        int rc = r->SetSrcPathOfResource(file.c_str());
        void *p = r;
        api.FreeResource(&p);
        return rc;
    }
};

TEST(OfdDependencies, AllPluginsLoadAndRepeatedCallsAreHarmless)
{
    TempDir lib;
    CopyLibrary(lib.path(), {"IL_BMP.fmt", "IL_JPEG.fmt", "IL_PNG.fmt", "IL_TIFF.fmt"});
    Api api;
    std::string err;
    ASSERT_TRUE(api.Load(lib.path(), &err)) << err;
    EXPECT_EQ(api.Release(), 0); /* nothing loaded yet */
    EXPECT_EQ(api.Init(), 0);    /* libzip found by name, plug-ins beside the library */
    EXPECT_EQ(api.Init(), 0);
    EXPECT_EQ(api.Release(), 0);
    EXPECT_EQ(api.Release(), 0);
    api.Unload();
}

TEST(OfdDependencies, MissingPluginsGiveEightAndTheirFormatsAreNotProbed)
{
    TempDir lib, files;
    CopyLibrary(lib.path(), {"IL_JPEG.fmt", "IL_PNG.fmt"});
    /* Not a plug-in: a library without the two entry points. */
    CopyFile(StageLib() + "/libOFDPress.so", lib / "IL_TIFF.fmt");
    Api api;
    std::string err;
    ASSERT_TRUE(api.Load(lib.path(), &err)) << err;
    EXPECT_EQ(api.Init(), 8);
    EXPECT_EQ(api.Init(), 8); /* the missing ones are tried again */

    WriteFile(files / "a.jpg", MakeJpeg(30, 20, 150, 1));
    ASSERT_EQ(Shell("convert -size 12x10 xc:red " + Quote(files / "b.png") + " " + Quote(files / "c.bmp") +
                    " 2>/dev/null || (convert -size 12x10 xc:red " + Quote(files / "b.png") +
                    " && convert -size 12x10 xc:red " + Quote(files / "c.bmp") + ")"),
              0);
    Probe probe{api};
    EXPECT_EQ(probe(files / "a.jpg"), 0);
    EXPECT_EQ(probe(files / "b.png"), 0);
    EXPECT_EQ(probe(files / "c.bmp"), 1);
    EXPECT_EQ(api.Release(), 0);
    api.Unload();
}

TEST(OfdDependencies, BrokenLibzipBesideTheLibraryFallsBackToTheSystemOne)
{
    TempDir lib;
    CopyLibrary(lib.path(), {"IL_BMP.fmt", "IL_JPEG.fmt", "IL_PNG.fmt", "IL_TIFF.fmt"});
    CopyFile(StageLib() + "/IL_PNG.fmt", lib / "libzip.so"); /* lacks every zip_ function */
    Api api;
    std::string err;
    ASSERT_TRUE(api.Load(lib.path(), &err)) << err;
    ASSERT_EQ(api.Init(), 0);
    ZEQOFD_IOFDPress *press = api.NewPress();
    char *out = nullptr;
    EXPECT_EQ(press->ExportOFD(&out), 0);
    EXPECT_EQ(Shell("unzip -tq " + Quote(Str(out))), 0);
    void *p = press;
    EXPECT_EQ(api.FreePress(&p), 0);
    EXPECT_EQ(api.Release(), 0);
    api.Unload();
}

TEST(OfdDependencies, HostileImageFilesAreRefused)
{
    TempDir lib, files;
    CopyLibrary(lib.path(), {"IL_BMP.fmt", "IL_JPEG.fmt", "IL_PNG.fmt", "IL_TIFF.fmt"});
    Api api;
    std::string err;
    ASSERT_TRUE(api.Load(lib.path(), &err)) << err;
    ASSERT_EQ(api.Init(), 0);

    /* A real JPEG whose frame header claims 65535 x 65535 pixels. */
    std::string jpeg = MakeJpeg(16, 16, 300, 0);
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if ((unsigned char)jpeg[i] == 0xFF && (unsigned char)jpeg[i + 1] == 0xC0) {
            for (int k = 5; k <= 8; ++k)
                jpeg[i + k] = '\xFF';
            break;
        }
    WriteFile(files / "huge.jpg", jpeg);
    /* PNM headers with absurd sizes and almost no data. */
    WriteFile(files / "huge.pnm", "P6\n100000 100000\n255\nxyz");
    WriteFile(files / "wide.pgm", "P5\n2147483647 2\n255\n");
    WriteFile(files / "neg.pbm", "P4\n-5 10\n");
    WriteFile(files / "deep.pgm", "P5\n4 4\n65535\n");
    WriteFile(files / "trunc.jpg", jpeg.substr(0, 40));
    WriteFile(files / "noise.bmp", "BM this is no bitmap");
    Probe probe{api};
    for (const char *name : {"huge.jpg", "huge.pnm", "wide.pgm", "neg.pbm", "deep.pgm", "trunc.jpg", "noise.bmp"})
        EXPECT_EQ(probe(files / name), 1) << name;

    /* Reading the pixels of a header-only PNM fails instead of allocating. */
    WriteFile(files / "short.pgm", "P5\n20000 20000\n255\n");
    ZEQOFD_IResourceBase *r = api.NewResource(1);
    ASSERT_EQ(r->SetSrcPathOfResource((files / "short.pgm").c_str()), 0);
    auto *ir = dynamic_cast<ZEQOFD_IImageResource *>(r);
    ASSERT_NE(ir, nullptr);
    EXPECT_EQ(ir->GetImageProperty(true), nullptr);
    IMAGEDATA *d = ir->GetImageProperty(false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 20000);
    EXPECT_EQ(d->pixels, nullptr);
    free(d);
    void *p = r;
    api.FreeResource(&p);
    EXPECT_EQ(api.Release(), 0);
    api.Unload();
}

/* Run in a private mount namespace in which the system libzip reads as an
 * empty file, so neither place offers libzip. */
TEST(OfdDependencies, WithoutAnyLibzipTheResultIsSeven)
{
    if (!getenv("OFD_TEST_NO_LIBZIP")) {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        exe[n] = 0;
        std::string cmd = "unshare -m sh -c " +
                          Quote("for f in /usr/lib/x86_64-linux-gnu/libzip.so* /lib/x86_64-linux-gnu/libzip.so*; do "
                                "[ -e \"$f\" ] && { mount --bind /dev/null \"$f\" || exit 77; }; done; "
                                "OFD_TEST_NO_LIBZIP=1 exec " +
                                std::string(exe) + " --gtest_filter=OfdDependencies.WithoutAnyLibzipTheResultIsSeven");
        std::string out;
        int rc = Shell(cmd, &out);
        if (rc == 77 || out.find("[ RUN      ]") == std::string::npos)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    TempDir lib, files;
    CopyLibrary(lib.path(), {"IL_BMP.fmt", "IL_JPEG.fmt", "IL_PNG.fmt", "IL_TIFF.fmt"});
    Api api;
    std::string err;
    ASSERT_TRUE(api.Load(lib.path(), &err)) << err;
    EXPECT_EQ(api.Init(), 7);
    /* The plug-ins were not tried: a PNG cannot be probed, a JPEG header still can. */
    WriteFile(files / "a.jpg", MakeJpeg(8, 8, 96, 0));
    WriteFile(files / "b.png", "\x89PNG\r\n\x1a\n");
    Probe probe{api};
    EXPECT_EQ(probe(files / "a.jpg"), 0);
    EXPECT_EQ(probe(files / "b.png"), 1);
    ZEQOFD_IOFDPress *press = api.NewPress();
    EXPECT_EQ(press->ExportOFD(nullptr), 6);
    void *p = press;
    EXPECT_EQ(api.FreePress(&p), 0);
    IMediumBuilder *m = api.NewMedium();
    WriteFile(files / "x.txt", "x");
    EXPECT_EQ(m->LoadMediumFile((files / "x.txt").c_str()), 1);
    p = m;
    EXPECT_EQ(api.FreeMedium(&p), 0);
    EXPECT_EQ(api.Release(), 0);
    api.Unload();
}

} // namespace
