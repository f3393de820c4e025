// Barcode naming: the barcode text, export-name length limit, and the
// barcode thread's order of reports.
#include "backend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The parser hands back a C string that the caller owns, so it is copied into a std::string before
// being released with free().
std::string text(const std::string& json) {
    char* t = parseBarcodeData_Data(json.c_str());
    std::string s = t;
    std::free(t);
    return s;
}

// Builds the scanner's JSON answer by hand. Values go in unescaped, so a case must not contain a
// double quote or a backslash. Two values "a" and "b" give Count 2 and two QR entries.
std::string result(const std::vector<std::string>& values) {
    std::string j = "{\"Count\":" + std::to_string(values.size()) + ",\"Data\":[";
    for (size_t i = 0; i < values.size(); ++i)
        j += std::string(i ? "," : "") + "{\"Type\":\"QR\",\"Barcode\":\"" + values[i] + "\"}";
    return j + "]}";
}

// fromUtf8 puts a replacement character in place of malformed bytes, so a text cut inside a
// character comes back different and the comparison fails.
bool wholeUtf8(const std::string& s) {
    return QString::fromUtf8(s.c_str()).toUtf8() == QByteArray(s.c_str());
}

// Values are joined with "_" and blanks and tabs are dropped. An empty value still gets its
// separator, so "a", "", "b" gives "a__b". Reserved characters become %XX, while a "%" in the
// input stays as it is.
TEST(BarcodeText, ValuesBecomeOneFileNameText) {
    struct Case {
        std::vector<std::string> values;
        const char* expected;
    } cases[] = {
        {{"AB/12", "X Y"}, "AB%2F12_XY"},
        {{"a.b:c"}, "a%2Eb%3Ac"},
        {{"50%"}, "50%"},
        {{"!#$&'()*+,;=?@[]"}, "%21%23%24%26%27%28%29%2A%2B%2C%3B%3D%3F%40%5B%5D"},
        {{"<-> 名\t"}, "<->名"},
        {{"a", "", "b"}, "a__b"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(result(c.values)), c.expected) << c.expected;
    EXPECT_EQ(text("{\"Count\":0,\"Data\":[]}"), "");
    EXPECT_EQ(text(""), "");
}

TEST(BarcodeText, LongValuesStopAtWholeCharactersWithin252Bytes) {
    for (const std::string& unit : {std::string("A"), std::string("名"), std::string("/"), std::string("😀")}) {
        // Shifts of 0 to 3 leading bytes move the character boundaries against the limit, so a
        // four-byte character meets it at each possible offset.
        for (int shift = 0; shift < 4; ++shift) {
            std::string v = std::string(shift, 'x');
            while (v.size() < 400) v += unit;
            // The first value alone exceeds the limit, so neither "tail" nor the separator before
            // it may show up; the check on the last character covers the separator.
            std::string t = text(result({v, "tail"}));
            EXPECT_LE(t.size(), 252u) << unit;
            // Stopping before a four-byte character gives up at most 3 bytes: one "x" and 62 emoji
            // make 249. The bound of 246 catches a text cut much too early.
            EXPECT_GE(t.size(), 246u) << unit;
            EXPECT_NE(t.back(), '_') << unit;
            EXPECT_TRUE(wholeUtf8(t)) << unit << " " << shift;
        }
    }
}

TEST(ExportName, LimitedTo250BytesOfWholeCharacters) {
    BackEnd b;
    EXPECT_EQ(b.limitOutputNameLength(QString(300, 'n')).toUtf8().size(), 250);
    EXPECT_EQ(b.limitOutputNameLength(QString(20, 'n')), QString(20, 'n'));
    QString wide = QString::fromUtf8("名").repeated(100);  // 300 bytes
    QString cut = b.limitOutputNameLength(wide);
    // Each character takes 3 bytes, so 83 make 249 and an 84th would reach 252, over the limit of
    // 250.
    EXPECT_EQ(cut, QString::fromUtf8("名").repeated(83));
}

TEST(BarcodeThread, ReportsInQueueOrderThenFinishesOnce) {
    // QCoreApplication keeps references to argc and argv, so both must outlive it.
    static int argc = 1;
    static char name[] = "test_barcode";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qvx-bc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "home");
    // The temporary stream closes at the end of the statement, so the scenario file is complete
    // before init() runs.
    std::ofstream(dir / "none.scn") << "# no device\n";
    setenv("QVX_SIM_SCENARIO", (dir / "none.scn").c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    BackEnd b;
    ASSERT_EQ(b.init(), 0);
    // Both spies must exist before recognition starts, or an early report would be missed.
    QSignalSpy data(&b, &BackEnd::barcodeData), finished(&b, &BackEnd::sigRecognizeFinished);
    // Names longer than 254 bytes are reported whole.
    QString longName = "/tmp/dir/" + QString(300, 'p') + ".jpg";
    for (const QString& f : {QString("/a/one.jpg"), QString("two.jpg"), longName}) b.addFileToBarcodeQueue(f);
    startRecognizeBarcode();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 1; }, 20000));
    // An assertion that ends the test, because the lines below index three entries.
    ASSERT_EQ(data.count(), 3);
    // The second signal argument is the file name without its directory, "/a/one.jpg" giving
    // "one.jpg".
    EXPECT_EQ(data[0].at(1).toString(), QString("one.jpg"));
    EXPECT_EQ(data[1].at(1).toString(), QString("two.jpg"));
    EXPECT_EQ(data[2].at(1).toString(), QString(300, 'p') + ".jpg");
    for (const auto& d : data) EXPECT_EQ(d.at(2).toString(), QString());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(b.ifBarcodeRecognizeFinished(), 0);
    b.deInit();
    std::filesystem::remove_all(dir);
}

}  // namespace
