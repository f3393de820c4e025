// Barcode result text, names, the result file and the page barcode table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "results/barcode_results.h"
#include "results/page_results.h"

namespace {

// A result list as the recognizer hands it out.
struct Result {
    IL_BARCODE_RESULT *r = nullptr;
    // Fills the entries that IL_BarcodeResultCreate has already made, one for each item. Each text
    // gets its own new[] block, and the destructor hands the whole list back through
    // IL_BarcodeResultFree.
    explicit Result(const std::vector<std::pair<int, std::string>> &items) {
        IL_BarcodeResultCreate(&r, uint32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            IL_BARCODE_RESULT_ENTRY *e = r->ppEntries[i];
            e->iType = items[i].first;
            e->uiTextLen = uint32_t(items[i].second.size());
            e->pszText = new char[e->uiTextLen + 1];
            // The extra byte is the string's own terminator, which uiTextLen leaves out.
            memcpy(e->pszText, items[i].second.data(), e->uiTextLen + 1);
        }
    }
    ~Result() { IL_BarcodeResultFree(&r); }
};

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(BarcodeJson, ExactTextAndSymbologyNames) {
    Result two({{20, "AB"}, {5, "A1"}});
    int n = 0;
    EXPECT_EQ(BarcodeResultJson(two.r, 4095, &n),
              "{\"Count\":2,\"Data\":[{\"Type\":\"QRCODE\",\"Barcode\":\"AB\"},{\"Type\":\"CODE128\",\"Barcode\":\"A1\"}]}");
    EXPECT_EQ(n, 2);
    // Codes the recognizer reports name the symbology by its first name.
    struct Case {
        int code;
        const char *name;
    } cases[] = {{5, "CODE128"}, {4, "CODE128"}, {17, "3OF9"}, {16, "2OF5INTERLEAVED"}, {18, "CODABAR"},
                 {12, "PDF417"}, {21, "DATAMATRIX"}, {10, "EAN13"},  {100, "UNSUPPORTED"}, {-1, "UNSUPPORTED"}};
    for (const Case &c : cases) EXPECT_STREQ(BarcodeResultName(c.code), c.name) << c.code;
    char buf[32];
    // Code 5 is UCC128 here but CODE128 from BarcodeResultName above, so the two lookups are not
    // interchangeable. An unknown code returns 1 and still fills the buffer; a null buffer returns
    // -1.
    EXPECT_EQ(barcode_type_name(buf, 5), 0);
    EXPECT_STREQ(buf, "UCC128");
    EXPECT_EQ(barcode_type_name(buf, 23), 1);
    EXPECT_STREQ(buf, "UNSUPPORTED");
    EXPECT_EQ(barcode_type_name(nullptr, 1), -1);
    // An empty list gives an empty string, not an object with a zero count.
    Result none({});
    EXPECT_EQ(BarcodeResultJson(none.r, 4095), "");
}

TEST(BarcodeJson, Escaping) {
    const std::string raw = std::string("q\"l\nt\tb\\c") + char(1) + char(0x7F) + "\r\b\f" + "\xC3\xA9";
    EXPECT_EQ(EscapeBarcodeText(raw.data(), raw.size()), "q\\\"l\\nt\\tb\\\\c\\u0001\\u007f\\r\\b\\f\xC3\xA9");
}

TEST(BarcodeJson, OnlyWholeEntriesWithinTheLimitCountMatching) {
    std::vector<std::pair<int, std::string>> items;
    // Each entry takes 630 bytes: 600 of text and 30 of wrapping. Six need 3806 with commas,
    // header and closing brackets; a seventh would make 4437, over the 4095 limit.
    for (int i = 0; i < 10; ++i) items.push_back({20, std::string(600, char('a' + i))});
    Result big(items);
    int n = 0;
    const std::string json = BarcodeResultJson(big.r, 4095, &n);
    EXPECT_LE(json.size(), 4095u);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(json.rfind("{\"Count\":6,\"Data\":[", 0), 0u);
    EXPECT_EQ(json.substr(json.size() - 2), "]}");
    // The letter g fills the seventh entry, the first one left out.
    EXPECT_EQ(json.find(std::string(600, 'g')), std::string::npos);
    // One entry larger than the limit: nothing to write.
    Result huge({{20, std::string(5000, 'x')}});
    EXPECT_EQ(BarcodeResultJson(huge.r, 4095), "");
}

TEST(BarcodeJson, FileIs0644WhateverTheUmaskAndNamesKeepTheFolder) {
    char tmpl[] = "/tmp/bcjsonXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // This mask would turn 0644 into 0600, so the mode check below proves that the writer gets
    // past it.
    const mode_t old = umask(077);
    const std::string path = PageResultName(dir + "/x.png", "_BC.json");
    EXPECT_EQ(path, dir + "/x.png_BC.json");
    EXPECT_EQ(WriteBarcodeJson(path, "{\"Count\":0}"), 0);
    // One call both reads the current mask and restores the one saved above.
    EXPECT_EQ(umask(old), mode_t(077));  // the mask is left as it was
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(slurp(path), "{\"Count\":0}");
    // A folder name with an extension-like part does not cut the name.
    EXPECT_EQ(PageResultName("/d.jpg/scan.tif", "_BC.json"), "/d.jpg/scan_BC.json");
    // The file goes first because rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(BarcodeTable, ReplacedWholeAndCopiedOut) {
    Result two({{20, "AB"}, {5, std::string(3000, 'z')}});
    ASSERT_TRUE(replace_front_barcode_table(two.r));
    auto t = front_barcode_table();
    ASSERT_EQ(t.size(), 2u);
    // The first row's count holds the number of rows in the table.
    EXPECT_EQ(t[0].count, 2);
    EXPECT_STREQ(t[0].szType, "QRCODE");
    EXPECT_STREQ(t[0].szText, "AB");
    EXPECT_EQ(strlen(t[1].szText), 2047u);  // cut to the field
    Result one({{21, "DM"}});
    // A shorter list must leave no row of the earlier one behind.
    ASSERT_TRUE(replace_front_barcode_table(one.r));
    t = front_barcode_table();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].count, 1);
    free_front_barcode_table();
    EXPECT_TRUE(front_barcode_table().empty());
}
