// Symbology and strategy tables.
#include <gtest/gtest.h>

#include "tables.h"

using namespace BarcodeRecognizeObject;

// Each table is checked with pairs of input and expected output, including values outside its
// range, which must give the fallback and not a read past the table.
TEST(RecognizeTables, Translations) {
    struct Pair {
        int in, out;
    };
    // Reported codes: the highest code of each symbology, 100 without one;
    // Micro QR (17) as QR.
    for (const Pair &p : {Pair{4, 5}, Pair{8, 16}, Pair{2, 17}, Pair{12, 100}, Pair{13, 100}, Pair{16, 100},
                          Pair{11, 20}, Pair{10, 12}, Pair{-1, 100}, Pair{17, 20}, Pair{18, 100}})
        EXPECT_EQ(ZEQToILBarcodeType(p.in), p.out) << p.in;
    for (const Pair &p : {Pair{11, -1}, Pair{23, -1}, Pair{-1, -1}, Pair{0, 2}, Pair{17, 2}, Pair{22, 0}, Pair{1, 8}})
        EXPECT_EQ(ILBarcodeTypeToZEQ(p.in), p.out) << p.in;
    // Every code maps to a symbology whose reported code is the highest of its codes.
    for (int code = 0; code <= 22; ++code) {
        // Code 0 belongs to symbology 2, which reports 17, and 17 leads back to 2. Codes without a
        // symbology, such as 11, are skipped.
        int s = ILBarcodeTypeToZEQ(code);
        if (s < 0) continue;
        int reported = ZEQToILBarcodeType(s);
        EXPECT_EQ(ILBarcodeTypeToZEQ(reported), s) << code;
        EXPECT_GE(reported, code);
    }
    // The numbering is shifted, not copied: 1 becomes 4, while 2 to 4 move down by one. Anything
    // outside 0 to 4 gives -1.
    for (const Pair &p : {Pair{-1, -1}, Pair{0, 0}, Pair{1, 4}, Pair{2, 1}, Pair{3, 2}, Pair{4, 3}, Pair{5, -1},
                          Pair{7, -1}, Pair{-2, -1}})
        EXPECT_EQ(RequestStrategyToZEQ(p.in), p.out) << p.in;
    // 0, 1 and 2 pass through unchanged. A positive answer the table does not know, such as 4,
    // becomes the same general failure as -9.
    for (const Pair &p : {Pair{0, 0}, Pair{1, 1}, Pair{2, 2}, Pair{-3, -32766}, Pair{-4, -32765}, Pair{-5, -1},
                          Pair{-6, -3}, Pair{-7, -32766}, Pair{-8, -32766}, Pair{-9, -32767}, Pair{4, -32767}})
        EXPECT_EQ(DecoderStatusToIL(p.in), p.out) << p.in;
    for (const Pair &p : {Pair{0, 0}, Pair{9, 0}, Pair{-1, 0}, Pair{17, 3}, Pair{18, 0}, Pair{5, 1}, Pair{10, 2},
                          Pair{11, 3}, Pair{4, 0}, Pair{12, 0}})
        EXPECT_EQ(GetLocTypeOfBarcodeType(p.in), p.out) << p.in;
}

TEST(RecognizeTables, Words) {
    // The round trip fails if two symbologies share a name or one has none. Code 17 lies beyond
    // this range: it can be translated to a reported code but has no name.
    for (int s = 0; s < kSymbologyCount; ++s) EXPECT_EQ(SymbologyByName(SymbologyName(s)), s);
    EXPECT_STREQ(SymbologyName(2), "3OF9");
    EXPECT_STREQ(SymbologyName(8), "2OF5INTERLEAVED");
    EXPECT_EQ(SymbologyName(17), nullptr);
    EXPECT_EQ(SymbologyByName("qrcode"), -1);
    // Names are case sensitive, and the location type is spelled QRCode where the symbology is
    // QRCODE, so the two words cannot be exchanged in a configuration.
    EXPECT_EQ(LocTypeByName("QRCode"), 3);
    EXPECT_EQ(LocTypeByName("QRCODE"), -1);
    EXPECT_EQ(DetectMethodByName("TraditionalIP"), 1);
    EXPECT_STREQ(DetectMethodName(0), "MachineLearning");
    EXPECT_EQ(DetectMethodName(2), nullptr);
    EXPECT_EQ(StrategyReaders(4), (std::set<std::string>{"Zbar", "Zxing"}));
    EXPECT_EQ(StrategyReaders(0), (std::set<std::string>{"RaviziZxing", "Zbar"}));
    // An unknown strategy gives an empty set.
    EXPECT_TRUE(StrategyReaders(5).empty());
}
