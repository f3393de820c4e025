// JBIG2 files: the generic-region writer checked by jbig2dec, the header scanner's cases.
#include "file_test_util.h"

namespace {

using Jbig2Test = FileTest;

// A page of blocks and stripes, 0 and 255 only.
Image Page(int w, int h) {
    Image img = Make(w, h, 1);
    // With two levels only, the writer's grey threshold cannot change a sample, so exact
    // comparison is fair. At (0, 0) the block sum is 0 and gives black; at (7, 0) it is 1 and 0 %
    // 11 is 0, which leaves white.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) At(img, x, y)[0] = ((x / 7 + y / 5) % 3 == 0 || (x * y) % 11 == 1) ? 0 : 255;
    return img;
}

struct Seg {
    std::vector<unsigned char> header, data;
};

// The segments of a sequential file written by this writer (13-byte file header, 11-byte segment headers).
std::vector<Seg> Segments(const std::vector<unsigned char> &f) {
    std::vector<Seg> s;
    for (size_t p = 13; p + 11 <= f.size();) {
        // The length is big-endian in the header's last four bytes: 0, 0, 1, 2 give 258.
        const uint32_t len = uint32_t(f[p + 7]) << 24 | f[p + 8] << 16 | f[p + 9] << 8 | f[p + 10];
        s.push_back({std::vector<unsigned char>(f.begin() + long(p), f.begin() + long(p) + 11),
                     std::vector<unsigned char>(f.begin() + long(p) + 11, f.begin() + long(p + 11 + len))});
        p += 11 + len;
        // HeaderScanner hands in its whole 8192-byte buffer, so the stop at the end-of-file
        // segment keeps the unused tail from being read as more segments.
        if (s.back().header[4] == 51) break;
    }
    return s;
}

// Puts a file together from a header and segments. No length is recomputed, so a patched length
// reaches the loader unchanged. With random set, the bodies follow the last header, in the order
// of the headers.
std::vector<unsigned char> Join(const std::vector<unsigned char> &head, const std::vector<Seg> &segs, bool random) {
    std::vector<unsigned char> f = head;
    for (const auto &s : segs) {
        f.insert(f.end(), s.header.begin(), s.header.end());
        if (!random) f.insert(f.end(), s.data.begin(), s.data.end());
    }
    if (random)
        for (const auto &s : segs) f.insert(f.end(), s.data.begin(), s.data.end());
    return f;
}

// jbig2dec checks the file format, then the library's own loader checks pixels and metadata. A
// width of 61 is 7 full bytes and 5 bits, so rows end inside a byte.
TEST_F(Jbig2Test, WriterRoundTrip) {
    Image img = Page(61, 37);
    pxo_SetDpi(img.get(), 300, 200);
    const std::string p = Path("page.jb2"), pbm = Path("page.pbm");
    ASSERT_EQ(pxo_SaveImage(p.c_str(), img.get()), 0);
    Shell("jbig2dec -q -t pbm -o '" + pbm + "' '" + p + "'");
    EXPECT_EQ(ForeignPixels(pbm, true), Packed(img.get())) << "jbig2dec sees the same pixels";
    Image back(pxo_LoadImage(p.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Packed(back.get()), Packed(img.get()));
    EXPECT_EQ(back->xdpi, 300);
    EXPECT_EQ(back->ydpi, 200);
    EXPECT_EQ(back->bits, 1);
    EXPECT_EQ(back->pages, 1);

    // Grey samples: black below the threshold (188 by default, or parameter 2).
    Image grey = MakeFrom(4, 1, 1, {10, 187, 188, 250});
    std::vector<unsigned char> buf(4096);
    PxoStreamDesc mem{};
    mem.kind = 2, mem.ptr = buf.data(), mem.length = int(buf.size());
    ASSERT_EQ(pxo_SaveToStream(&mem, "x.jbig2", grey.get(), nullptr, nullptr, 0), 0);
    Image g(pxo_LoadFromStream(&mem, nullptr, 0));
    ASSERT_NE(g, nullptr);
    // 187 turns black and 188 turns white, so the threshold itself belongs to the white side.
    EXPECT_EQ(Packed(g.get()), std::vector<unsigned char>({0, 0, 255, 255}));
    PxoParam t{};
    t.id = 2, t.value.i = 100;
    ASSERT_EQ(pxo_SaveToStream(&mem, "x.jbig2", grey.get(), nullptr, &t, 1), 0);
    Image g2(pxo_LoadFromStream(&mem, nullptr, 0));
    EXPECT_EQ(Packed(g2.get()), std::vector<unsigned char>({0, 255, 255, 255}));
}

// Covers refused input and the split output of the generic mode: parameter 20 chooses the mode,
// parameter 22 carries the second stream.
TEST_F(Jbig2Test, WriterParameters) {
    Reports reports;
    Image img = Page(20, 10);
    Image colour = Pattern(20, 10, 3);
    EXPECT_EQ(pxo_SaveImage(Path("c.jb2").c_str(), colour.get()), -1);
    EXPECT_EQ(reports.TakeLast(), -2);
    // The 0xEE fill makes untouched memory recognisable: main[0] must still hold it after the
    // split save.
    std::vector<unsigned char> main(4096, 0xEE), page(4096, 0xEE);
    PxoStreamDesc mainDesc{}, pageDesc{};
    mainDesc.kind = 2, mainDesc.ptr = main.data(), mainDesc.length = 4096;
    pageDesc.kind = 2, pageDesc.ptr = page.data(), pageDesc.length = 4096;
    PxoParam split{};
    split.id = 20, split.value.i = 2;
    EXPECT_EQ(pxo_SaveToStream(&mainDesc, "x.jb2", img.get(), nullptr, &split, 1), -1) << "no second stream";
    PxoParam two[2]{};
    two[0].id = 20, two[0].value.i = 2;
    two[1].id = 22, two[1].value.desc = &pageDesc;
    ASSERT_EQ(pxo_SaveToStream(&mainDesc, "x.jb2", img.get(), nullptr, two, 2), 0);
    EXPECT_EQ(page[4], 48) << "the page stream starts with the page information";
    EXPECT_EQ(main[0], 0xEE) << "generic mode puts nothing in the main stream";
    // The page part with a file header before it decodes.
    std::vector<unsigned char> file = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 1, 0, 0, 0, 1};
    // The whole buffer is appended, so the loader also meets the leftover 0xEE bytes behind the
    // segments and has to finish the page in spite of them.
    file.insert(file.end(), page.begin(), page.end());
    Image back(pxo_LoadFromMem(file.data(), unsigned(file.size())));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Packed(back.get()), Packed(img.get()));
}

// Glyphs stamped many times: identical shapes fall into one class each.
Image Stamped(int w, int h) {
    static const char *const kGlyphs[3][7] = {
        {"..##..", ".#..#.", "#....#", "######", "#....#", "#....#", "#....#"},
        {"#####.", "#....#", "#####.", "#....#", "#....#", "#....#", "#####."},
        {"######", ".#..#.", "..##..", "..##..", "..##..", ".#..#.", "######"}};
    Image img = Make(w, h, 1);
    std::memset(img->data, 255, size_t(img->widthStep) * size_t(h));
    int k = 0;
    // Steps of 11 and 9 leave 4 blank rows and 3 blank columns between glyphs, so neighbours do
    // not touch. The start column depends on y % 5 (5, 6, 2, 3, 4 for the first rows), so equal
    // shapes fall on different bit positions. A 200 by 120 page gets 216 stamps.
    for (int y = 3; y + 7 < h; y += 11)
        for (int x = 2 + (y % 5); x + 6 < w; x += 9, ++k)
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 6; ++gx)
                    if (kGlyphs[k % 3][gy][gx] == '#') At(img, x + gx, y + gy)[0] = 0;
    return img;
}

// The repeated glyphs are identical, so sharing symbols loses nothing and the test can demand
// equal pixels; SymbolModeOnText has to allow a margin.
TEST_F(Jbig2Test, SymbolMode) {
    Image img = Stamped(200, 120);
    pxo_SetDpi(img.get(), 300, 300);
    const std::string sym = Path("sym.jb2"), gen = Path("gen.jb2"), pbm = Path("sym.pbm");
    PxoParam one{};
    one.id = 20, one.value.i = 1;
    PxoStreamDesc mem{};
    mem.kind = 1, mem.ptr = const_cast<char *>(sym.c_str());
    ASSERT_EQ(pxo_SaveToStream(&mem, "x.jb2", img.get(), nullptr, &one, 1), 0);
    ASSERT_EQ(pxo_SaveImage(gen.c_str(), img.get()), 0);
    Shell("jbig2dec -q -t pbm -o '" + pbm + "' '" + sym + "'");
    EXPECT_EQ(ForeignPixels(pbm, true), Packed(img.get())) << "jbig2dec rebuilds the page from the symbols";
    Image back(pxo_LoadImage(sym.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Packed(back.get()), Packed(img.get()));
    const std::vector<unsigned char> f = ReadFile(sym);
    ASSERT_GT(f.size(), 13u + 11u);
    // Byte 4 of a segment header holds the type; 13 skips the file header, which the split streams
    // below do not have.
    EXPECT_EQ(f[13 + 4], 0) << "a symbol dictionary comes first";
    EXPECT_LT(f.size(), ReadFile(gen).size()) << "repeated shapes cost less than the generic region";

    // Split: the dictionary in the main stream, the page without file headers in the second.
    const std::string globals = Path("globals.jb2"), pagePath = Path("page.jb2"), pbm2 = Path("split.pbm");
    PxoStreamDesc mainDesc{}, pageDesc{};
    mainDesc.kind = 1, mainDesc.ptr = const_cast<char *>(globals.c_str());
    pageDesc.kind = 1, pageDesc.ptr = const_cast<char *>(pagePath.c_str());
    PxoParam two[2]{};
    // Value 1 asked for symbols and WriterParameters used 2 for the split; 3 asks for both.
    two[0].id = 20, two[0].value.i = 3;
    two[1].id = 22, two[1].value.desc = &pageDesc;
    ASSERT_EQ(pxo_SaveToStream(&mainDesc, "x.jb2", img.get(), nullptr, two, 2), 0);
    const std::vector<unsigned char> g = ReadFile(globals), pg = ReadFile(pagePath);
    ASSERT_GT(g.size(), 11u);
    EXPECT_EQ(g[4], 0) << "the main stream holds only the dictionary";
    ASSERT_GT(pg.size(), 11u);
    EXPECT_EQ(pg[4], 48);
    // The -e option lets jbig2dec read segments without a file header; the globals come before the
    // page that refers to them.
    Shell("jbig2dec -q -e -t pbm -o '" + pbm2 + "' '" + globals + "' '" + pagePath + "'");
    EXPECT_EQ(ForeignPixels(pbm2, true), Packed(img.get()));

    // A blank page and a classifier threshold outside its range still encode.
    Image blank = Make(40, 30, 1);
    std::memset(blank->data, 255, size_t(blank->widthStep) * 30);
    PxoParam low[2]{};
    low[0] = one;
    low[1].id = 21, low[1].value.d = 0.2;
    // mem still names sym.jb2, so this overwrites the earlier symbol file, whose bytes are already
    // in f.
    ASSERT_EQ(pxo_SaveToStream(&mem, "x.jb2", blank.get(), nullptr, low, 2), 0);
    Image b(pxo_LoadImage(sym.c_str()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Packed(b.get()), Packed(blank.get()));
}

// Rendered text: similar glyphs share symbols, so a few pixels move, and the file shrinks.
TEST_F(Jbig2Test, SymbolModeOnText) {
    const std::string pgm = Path("text.pgm"), sym = Path("text.jb2"), gen = Path("gen.jb2");
    // The 50% threshold removes the grey edges of the rendered text; otherwise the writer's own
    // thresholding would count as moved pixels.
    Shell("/usr/bin/convert -size 900x260 xc:white -font DejaVu-Sans -pointsize 22 -fill black "
          "-annotate +10+40 'The quick brown fox jumps over the lazy dog 0123456789' "
          "-annotate +10+90 'Pack my box with five dozen liquor jugs, then wait.' "
          "-annotate +10+140 'Sphinx of black quartz, judge my vow; the end.' "
          "-threshold 50% -depth 8 '" + pgm + "'");
    Image page(pxo_LoadImage(pgm.c_str()));
    ASSERT_NE(page, nullptr);
    PxoParam one{};
    one.id = 20, one.value.i = 1;
    PxoStreamDesc out{};
    out.kind = 1, out.ptr = const_cast<char *>(sym.c_str());
    ASSERT_EQ(pxo_SaveToStream(&out, "x.jb2", page.get(), nullptr, &one, 1), 0);
    ASSERT_EQ(pxo_SaveImage(gen.c_str(), page.get()), 0);
    Image back(pxo_LoadImage(sym.c_str()));
    ASSERT_NE(back, nullptr);
    const std::vector<unsigned char> a = Packed(page.get()), b = Packed(back.get());
    ASSERT_EQ(a.size(), b.size());
    size_t ink = 0, moved = 0;
    for (size_t i = 0; i < a.size(); ++i) ink += a[i] == 0, moved += a[i] != b[i];
    printf("symbol mode: %zu ink pixels, %zu differ; %zu bytes against %zu generic\n", ink, moved,
           ReadFile(sym).size(), ReadFile(gen).size());
    // Guards against a page on which the text was not drawn, where the ratio below would say
    // nothing.
    ASSERT_GT(ink, 1000u);
    EXPECT_LT(moved, ink / 10) << "glyphs stay where they were";
    EXPECT_LT(ReadFile(sym).size(), ReadFile(gen).size());
}

// Writes one good file, takes it apart with Segments and feeds changed copies back through Join.
// Each case starts from a fresh copy, so the changes do not add up.
TEST_F(Jbig2Test, HeaderScanner) {
    Image img = Page(24, 16);
    std::vector<unsigned char> f(8192);
    PxoStreamDesc mem{};
    mem.kind = 2, mem.ptr = f.data(), mem.length = int(f.size());
    ASSERT_EQ(pxo_SaveToStream(&mem, "a.jb2", img.get(), nullptr, nullptr, 0), 0);
    const std::vector<Seg> segs = Segments(f);
    ASSERT_GE(segs.size(), 4u);
    const std::vector<unsigned char> head(f.begin(), f.begin() + 13);
    auto info = [](const std::vector<unsigned char> &bytes, PxoImageInfo *out) {
        PxoStreamDesc d{};
        d.kind = 2, d.ptr = const_cast<unsigned char *>(bytes.data()), d.length = int(bytes.size());
        return pxo_GetImageInfoFromStream(&d, out, nullptr, 0);
    };
    auto load = [](const std::vector<unsigned char> &bytes) {
        return Image(pxo_LoadFromMem(bytes.data(), unsigned(bytes.size())));
    };

    // Random-access organisation: all headers, then all bodies.
    auto random = head;
    // Bit 0 of the flags byte marks sequential order; clearing it announces the layout that Join
    // builds when its last argument is true.
    random[8] = 0;
    Image r = load(Join(random, segs, true));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Packed(r.get()), Packed(img.get()));

    // Unknown page count.
    std::vector<unsigned char> unknown(head.begin(), head.begin() + 9);
    // Bit 1 says the page count is unknown. The four count bytes are then absent, so the first
    // segment starts at byte 9 instead of 13.
    unknown[8] = 0x03;
    PxoImageInfo pi{};
    ASSERT_EQ(info(Join(unknown, segs, false), &pi), 0);
    EXPECT_EQ(pi.pages, 0);
    EXPECT_EQ(pi.width, 24);

    // Only page 2.
    auto page2 = segs;
    // Byte 6 is the page a segment belongs to. A 0 stands for the file as a whole and stays, so
    // only page segments move to page 2.
    for (auto &s : page2) s.header[6] = s.header[6] ? 2 : 0;
    EXPECT_EQ(load(Join(head, page2, false)), nullptr);
    EXPECT_EQ(info(Join(head, page2, false), &pi), -1);

    // Striped page of unknown height: the stripe size is the height.
    auto striped = segs;
    // Bytes 4 to 7 of the page information are the height; set to 0xFFFFFFFF they mean unknown.
    striped[0].data[4] = striped[0].data[5] = striped[0].data[6] = striped[0].data[7] = 0xFF;
    // The top bit of this 16-bit field marks a striped page and the rest is the largest stripe:
    // 0x8010 gives 16 rows. That equals the real height, so the pixels still match.
    striped[0].data[17] = 0x80, striped[0].data[18] = 16;
    ASSERT_EQ(info(Join(head, striped, false), &pi), 0);
    EXPECT_EQ(pi.height, 16);
    Image tall = load(Join(head, striped, false));
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(Packed(tall.get()), Packed(img.get()));

    // A data length of 0xFFFFFFFF before the end of the page: the page is never complete.
    auto endless = segs;
    endless[1].header[7] = endless[1].header[8] = endless[1].header[9] = endless[1].header[10] = 0xFF;
    EXPECT_EQ(load(Join(head, endless, false)), nullptr);

    const auto whole = Join(head, segs, false);
    // The cuts fall right after the signature, one byte short of the file header, inside the first
    // segment header, inside the page information, and one byte into the segment before the final
    // 11-byte end-of-file header.
    for (size_t cut : {size_t(8), size_t(12), size_t(20), size_t(40), whole.size() - 12})
        EXPECT_EQ(load(std::vector<unsigned char>(whole.begin(), whole.begin() + long(cut))), nullptr) << cut;
    auto huge = whole;
    // The first body byte is the top byte of the width, so 24 becomes 0x7F000018.
    huge[13 + 11] = 0x7F;  // width 2^31 - ...
    EXPECT_EQ(load(huge), nullptr);
}

}  // namespace
