/* Image probing without plug-ins (JPEG marker scan, PNM reader) and the
 * library's own image record. */
#include <gtest/gtest.h>

#include <cstring>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;
using namespace ofdtest;

namespace {

IMAGEDATA *Probe(const std::string &path, bool pixels)
{
    IMAGEDATA *d = nullptr;
    if (!GetImageDataInfo(path, &d, pixels))
        return nullptr;
    return d;
}

void Free(IMAGEDATA *d)
{
    if (d)
        free(d->pixels);
    free(d);
}

/* Rewrites the JFIF density fields of a JPEG made by MakeJpeg. */
std::string WithDensity(std::string jpeg, int unit, int x, int y)
{
    size_t at = jpeg.find("JFIF");
    jpeg[at + 7] = (char)unit;
    jpeg[at + 8] = (char)(x >> 8);
    jpeg[at + 9] = (char)x;
    jpeg[at + 10] = (char)(y >> 8);
    jpeg[at + 11] = (char)y;
    return jpeg;
}

} // namespace

TEST(OfdProbe, JpegMarkerScanReadsSizeAndDensity)
{
    TempDir d;
    WriteFile(d / "a.jpg", MakeJpeg(33, 17, 240, 0));
    IMAGEDATA *r = Probe(d / "a.jpg", false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 33);
    EXPECT_EQ(r->height, 17);
    EXPECT_EQ(r->bitsPerPixel, 24);
    EXPECT_EQ(r->xResolution, 240);
    EXPECT_EQ(r->bytesPerLine, 0);
    Free(r);
    EXPECT_EQ(Probe(d / "a.jpg", true), nullptr); /* pixels need the plug-in */

    WriteFile(d / "cm.JPEG", WithDensity(MakeJpeg(8, 8, 72, 0), 2, 118, 118));
    r = Probe(d / "cm.JPEG", false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->xResolution, 299);
    EXPECT_EQ(r->yResolution, 299);
    Free(r);
    WriteFile(d / "bad.jpg", WithDensity(MakeJpeg(8, 8, 72, 0), 7, 1, 1));
    EXPECT_EQ(Probe(d / "bad.jpg", false), nullptr);

    /* No JFIF segment before the scan: the APP0 marker renamed to a comment. */
    std::string noJfif = MakeJpeg(8, 8, 72, 0);
    noJfif[3] = (char)0xFE;
    WriteFile(d / "nojfif.jpg", noJfif);
    EXPECT_EQ(Probe(d / "nojfif.jpg", false), nullptr); /* the scan starts before a resolution is known */
    for (const char *bad : {"photo.jpg", ""})
        EXPECT_EQ(Probe(bad, false), nullptr) << bad;
    WriteFile(d / "short.jpg", std::string("\xFF\xD8\xFF\xE0\x00", 5));
    EXPECT_EQ(Probe(d / "short.jpg", false), nullptr);
    /* A segment length of 0 or 1 jumps far ahead and must still end. */
    WriteFile(d / "loop.jpg", std::string("\xFF\xD8\xFF\xE2\x00\x00\xFF\xE2\x00\x01", 10) + std::string(600, '\0'));
    EXPECT_EQ(Probe(d / "loop.jpg", false), nullptr);
}

TEST(OfdProbe, PnmReader)
{
    TempDir d;
    std::string rows = std::string("\xF0\x0F", 2) + std::string("\xAA\x55", 2);
    WriteFile(d / "a.pbm", "P4\n# comment\n\n10 2\n" + rows);
    IMAGEDATA *r = Probe(d / "a.pbm", true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bitsPerPixel, 1);
    EXPECT_EQ(r->bytesPerLine, 4);
    EXPECT_EQ(r->xResolution, 300);
    EXPECT_EQ(memcmp(r->pixels, "\x0F\xF0\x00\x00\x55\xAA", 6), 0);
    Free(r);

    WriteFile(d / "c.PNM", std::string("P6\n1 1\n255\n\x01\x02\x03", 14));
    r = Probe(d / "c.PNM", true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(memcmp(r->pixels, "\x03\x02\x01", 3), 0); /* blue first */
    Free(r);

    WriteFile(d / "deep.pgm", "P5\n2 2\n65535\n");
    EXPECT_EQ(Probe(d / "deep.pgm", false), nullptr);
    WriteFile(d / "tiff.TIFF", "II*\0");
    EXPECT_EQ(Probe(d / "tiff.TIFF", false), nullptr);
}

TEST(OfdProbe, OwnImageRecord)
{
    IL_IMAGE g = OFD_CreateImage(IL_TYPE_GRAY8, nullptr, 5, 0, 3, 300, 200, IL_FLAG_PAD4 | IL_FLAG_BGR, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->block->stride, 8u);
    EXPECT_EQ(g->flags, (uint32_t)IL_FLAG_PAD4); /* blue-first only for 24/48-bit */
    EXPECT_EQ(g->block->bih.biXPelsPerMeter, 11811);
    EXPECT_EQ(g->block->palette[200].red, 200);
    OFD_DestroyImage(g);
    OFD_DestroyImage(nullptr);
    EXPECT_EQ(OFD_CreateImage(IL_TYPE_PAL8, nullptr, 5, 0, 3, 300, 300, 0, 0), nullptr);
    EXPECT_EQ(OFD_CreateImage(9, nullptr, 5, 0, 3, 300, 300, 0, 0), nullptr);
    EXPECT_EQ(OFD_CreateImage(IL_TYPE_RGB48, nullptr, 0x7fffffff, 0, 0x7fffffff, 1, 1, 0, 0), nullptr);
    IL_IMAGE p = OFD_CreateImage(IL_TYPE_PAL8, reinterpret_cast<const void *>(uintptr_t(1)), 4, 0, 1, 1, 1, 0, 0);
    ASSERT_NE(p, nullptr);
    OFD_DestroyImage(p);
}
