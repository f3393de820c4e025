// Files of the save folder through the daemon: listing, reading, deleting,
// recycling, merging into a PDF, and every name kept inside the allowed roots.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "daemon_test_util.h"

using namespace dtest;

namespace {

// Each test gets its own daemon with a two-sheet feeder and a connected client. A failed ASSERT in
// SetUp keeps the test body from running, so the tests may rely on the initialised session and the
// device list.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = d.root() + "/sim.scn";
        WriteFile(path, TwoSheetScenario());
        d.scenario = path;
        ASSERT_TRUE(d.Start());
        ASSERT_TRUE(c.Connect(d.port));
        ASSERT_EQ(c.Call("LibKTZ_Init")["data"]["err_code"], 0);
        ASSERT_EQ(c.Call("LibKTZ_GetDeviesList")["data"]["err_code"], 0);
    }
    // Strips the envelope of the reply, so tests look straight at err_code and message.
    Json Call(const char *func, const Json &data) { return c.Call(func, &data)["data"]; }
    std::string At(const std::string &name) const { return d.savedir() + "/" + name; }
    // Scans the feeder in gray at 100 dpi; the page names delivered.
    std::vector<std::string> ScanGrayPages() {
        std::vector<std::string> pages;
        Json p = {{"device-name", "QA410"}, {"source", "ADF-Front"}, {"resolution", 100}, {"mode", "gray"}};
        // The checks here are EXPECT because ASSERT needs a function returning void; a failure is
        // recorded and the helper goes on.
        EXPECT_EQ(Call("LibKTZ_SetProperty", p)["err_code"], 0);
        EXPECT_EQ(c.Call("LibKTZ_AsynchronizeScan")["data"]["err_code"], 0);
        Json j;
        // Ends at the end event or when no message comes within the bound, so the list may be
        // short and callers check its size. The message field is JSON text inside the JSON event,
        // hence the second parse.
        while (c.NextJson(j, 40) && j["func"] != "LIBKTZ_NOTIFY_END")
            pages.push_back(Json::parse(j["data"]["message"].get<std::string>())["name"]);
        return pages;
    }
    // The client is declared after the daemon and so destroyed first, while the daemon still runs.
    Daemon d;
    WsClient c;
};

TEST_F(Files, ListReadDelete) {
    for (const char *n : {"PIC-1.jpg", "thPIC-1.jpg", "scan.pdf", "test.ofd", "notes.txt"}) WriteFile(At(n), "x");
    // Of the five files only two are listed: the th-prefixed picture, the .ofd and the .txt are
    // left out.
    EXPECT_EQ(c.Call("LibKTZ_GetFileList")["data"]["message"], Json::parse(R"(["PIC-1.jpg","scan.pdf"])"));

    WriteFile(At("ocr.txt"), "two words\n");
    // The text comes back percent-encoded and without its line end, while base64 stays empty. A
    // picture is the other way round: the single byte x (0x78) encodes to eA==.
    EXPECT_EQ(Call("LibKTZ_GetFileData", {{"filename", "ocr.txt"}})["message"],
              Json::parse(R"({"name":"ocr.txt","base64":"","recognizedata":"two%20words"})"));
    EXPECT_EQ(Call("LibKTZ_GetFileData", {{"filename", "PIC-1.jpg"}})["message"]["base64"], "eA==");

    struct Del {
        std::vector<std::string> names;
        int err;
    } dels[] = {{{"scan.pdf", "gone.pdf"}, 1007}, {{"gone.pdf", "test.ofd"}, 0}};
    // A missing name does not stop the others from being deleted. With gone.pdf last the result is
    // 1007 although scan.pdf goes; with gone.pdf first and test.ofd deleted after it the result is
    // 0.
    for (const Del &k : dels) EXPECT_EQ(Call("LibKTZ_DeleteFile", {{"filename", k.names}})["err_code"], k.err);
    EXPECT_TRUE(ReadFile(At("scan.pdf")).empty());
    EXPECT_TRUE(ReadFile(At("test.ofd")).empty());
}

TEST_F(Files, NamesAndFoldersStayInsideTheAllowedRoots) {
    TempDir outside;
    WriteFile(outside.path() + "/secret.jpg", "secret");
    ASSERT_EQ(symlink((outside.path() + "/secret.jpg").c_str(), At("link.jpg").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), At("dir").c_str()), 0);
    struct Case {
        const char *name;
        int err;
    } reads[] = {{"link.jpg", 1007}, {"../bin/webktzscand.ini", 1008}, {"dir/secret.jpg", 1008}, {"", 1007}};
    // A link as the last part of the name gives 1007, like an empty name; a name with a folder
    // part, whether it climbs with .. or passes through a linked folder, gives 1008.
    for (const Case &k : reads) EXPECT_EQ(Call("LibKTZ_GetFileData", {{"filename", k.name}})["err_code"], k.err) << k.name;
    // One character more than the 255 a Linux file name may usually have, so the length alone is
    // refused, without any slash.
    EXPECT_EQ(Call("LibKTZ_GetFileData", {{"filename", std::string(256, 'a')}})["err_code"], 1008);

    // Recycling removes the links themselves, never what they point at.
    WriteFile(At(".keep"), "k");
    EXPECT_EQ(c.Call("LibKTZ_RecycleSaveFolder")["data"]["err_code"], 0);
    EXPECT_EQ(ReadFile(outside.path() + "/secret.jpg"), "secret");
    std::vector<std::string> left;
    for (auto &e : std::filesystem::directory_iterator(d.savedir())) left.push_back(e.path().filename());
    // The iterator also reports links and hidden files, so equality shows that both links went and
    // that the dot file stayed.
    EXPECT_EQ(left, std::vector<std::string>{".keep"});
    ASSERT_EQ(symlink(outside.path().c_str(), At("dir").c_str()), 0);
    // Recycling removed the folder link, so it was made again above. The three paths leave the
    // roots directly, through a link, and by climbing from the save folder.
    for (const std::string &sp : {outside.path(), At("dir"), d.savedir() + "/../.."}) {
        Json p = {{"savepath", sp}, {"device-name", "QA410"}};
        EXPECT_EQ(Call("LibKTZ_SetProperty", p)["err_code"], 1012) << sp;
    }
}

TEST_F(Files, ScannedPagesMergeIntoAValidPdf) {
    std::vector<std::string> pages = ScanGrayPages();
    ASSERT_EQ(pages.size(), 2u);
    Json r = Call("LibKTZ_MergePdfByFileName", {{"filelist", pages}});
    ASSERT_EQ(r["err_code"], 0) << r.dump();
    // The PDF takes the first page's name up to its first dot: pages a.jpg and b.jpg would give
    // a.pdf.
    std::string pdf = At(pages[0].substr(0, pages[0].find('.')) + ".pdf");
    EXPECT_EQ(r["message"]["name"], pdf.substr(pdf.rfind('/') + 1)) << r.dump();
    EXPECT_EQ(RunCommand("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    std::string info;
    RunCommand("pdfinfo '" + pdf + "'", &info);
    // The line end in the pattern keeps a count such as 20 from matching.
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    EXPECT_EQ(Call("LibKTZ_MergePdfByFileName", {{"filelist", {"../x.jpg"}}})["err_code"], 1008);

    // A page read again through the image pipeline with a rotation.
    Json re = Call("LibKTZ_ReadImageByFileName",
                   {{"filename", pages[0]}, {"command", {{"rotate", 90}, {"filename-format", "x"}}}});
    ASSERT_EQ(re["err_code"], 0) << re.dump();
    std::string out = re["message"]["name"];
    // Here the name is a full path, unlike the bare file name the merge returns; rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(out.rfind(d.savedir(), 0), 0u) << out;
    EXPECT_FALSE(ReadFile(out).empty()) << out;
    EXPECT_EQ(Call("LibKTZ_ReadImageByFileName", {{"filename", "none.jpg"}})["err_code"], 1007);
}

}  // namespace

namespace {

TEST_F(Files, ExportEcoAndCalibration) {
    std::vector<std::string> pages = ScanGrayPages();
    ASSERT_FALSE(pages.empty());

    // A page exported as a PDF comes back as Base64, and the export file goes.
    Json e = Call("LibKTZ_ExportReadImageByFileName",
                  {{"filename", pages[0]}, {"command", {{"filename-format", "exp"}, {"imagefmt", "pdf"}}}});
    ASSERT_EQ(e["err_code"], 0) << e.dump();
    Json msg = e["message"];
    EXPECT_EQ(msg["name"], "exp.pdf");
    std::string pdf = Base64Decode(msg["base64"].get<std::string>());
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    WriteFile(At("copy.pdf"), pdf);
    EXPECT_EQ(RunCommand("qpdf --check '" + At("copy.pdf") + "' >/dev/null 2>&1"), 0);
    EXPECT_TRUE(ReadFile(At("exp.pdf")).empty()) << "the export file is removed once read";
    // The first request climbs out with the source name, the second puts a slash into the output
    // name.
    for (const Json &bad : {Json{{"filename", "../" + pages[0]}, {"command", {{"filename-format", "x"}}}},
                            Json{{"filename", pages[0]}, {"command", {{"filename-format", "a/b"}}}}})
        EXPECT_EQ(Call("LibKTZ_ExportReadImageByFileName", bad)["err_code"], 1008) << bad.dump();

    // The power-save time goes to the device with the stored settings.
    EXPECT_EQ(Call("LibKTZ_ECOControl", {{"time", 30}})["err_code"], 0);

    // The staged library is opened only to see whether it exports the calibration call. The skip
    // leaves the test body, so this part stays last, after the checks that need no calibration.
    void *sdk = dlopen((std::string(QVX_STAGE_DIR) + "/scansdk/lib/libqvxscansdk.so.1").c_str(), RTLD_LAZY);
    bool has = sdk && dlsym(sdk, "QSS_DoCalibration");
    if (sdk) dlclose(sdk);
    if (!has) GTEST_SKIP() << "the SDK has no calibration";
    Json cal = c.Call("LibKTZ_Calibrate")["data"];
    EXPECT_EQ(cal["err_code"], 0) << cal.dump();
}

}  // namespace
