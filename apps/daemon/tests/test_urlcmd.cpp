// The URL-command protocol "webktzscan" through a real client: the command
// table, file fragments, the status queue written by an independent writer,
// file commands confined to the allowed folders, scans and device services.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "daemon_test_util.h"

using namespace dtest;

namespace {

// A status record as the queue carries it.
struct Record {
    long mtype;
    int32_t func;
    char text[256];
    char pad[4];
};

void PutRecord(int key, const std::string &text, long type = 1) {
    int q = msgget((key_t)key, IPC_CREAT | 0600);
    ASSERT_GE(q, 0);
    Record r{};
    r.mtype = type;
    r.func = 1;
    snprintf(r.text, sizeof r.text, "%s", text.c_str());
    ASSERT_EQ(msgsnd(q, &r, sizeof r - sizeof r.mtype, IPC_NOWAIT), 0);
}

// Permission bits of the queue.
int QueueMode(int key) {
    int q = msgget((key_t)key, 0);
    msqid_ds ds{};
    return q >= 0 && msgctl(q, IPC_STAT, &ds) == 0 ? (int)(ds.msg_perm.mode & 0777) : -1;
}

// Records still waiting in the queue.
long Waiting(int key) {
    int q = msgget((key_t)key, 0);
    msqid_ds ds{};
    return q >= 0 && msgctl(q, IPC_STAT, &ds) == 0 ? (long)ds.msg_qnum : -1;
}

// One handshake sent by hand (a query longer than the library's client
// sends) and the first text frame of the reply; empty when none came.
std::string RawFirstText(int port, const std::string &target) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) return "";
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Protocol: webktzscan\r\n\r\n";
    // A server that turns the request away may close before it is all sent.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
        close(fd);
        return "";
    }
    std::string in;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, (size_t)n);
        size_t h = in.find("\r\n\r\n");
        if (h == std::string::npos || in.size() < h + 6) continue;
        size_t len = (unsigned char)in[h + 5] & 0x7f;
        if (len < 126 && in.size() >= h + 6 + len) {
            close(fd);
            return in.substr(h + 6, len);
        }
    }
    close(fd);
    return "";
}

class UrlCmd : public ::testing::Test {
protected:
    void SetUp() override {
        dir = work.path() + "/files";
        std::filesystem::create_directories(dir);
        d.ini = "\"port\"=\"" + std::to_string(d.port) + "\"\n\"allowed-folders\"=\"" + dir + "\"\n";
    }
    void Start() { ASSERT_TRUE(d.Start()); }
    // Opens a connection on the command path and query.
    bool Open(WsClient &c, const std::string &path) {
        WsClient::Options o;
        o.protocol = "webktzscan";
        o.path = path;
        return c.Connect(d.cmd_port(), o);
    }
    // Texts of a connection until it closes (or the bound passes).
    std::vector<std::string> Texts(const std::string &path, int seconds = 20) {
        WsClient c;
        std::vector<std::string> out;
        if (!Open(c, path)) return {"<no connection>"};
        c.WaitFor([&] { return c.closed; }, seconds);
        for (auto &m : c.messages) out.push_back(m.text);
        return out;
    }
    std::string At(const std::string &n) const { return dir + "/" + n; }
    TempDir work;
    std::string dir;
    Daemon d;
};

TEST_F(UrlCmd, CommandTableAndFragments) {
    Start();
    for (const char *n : {"a.jpg", "tha.jpg", "b.pdf", "notes.txt", "t1.jpeg"}) WriteFile(At(n), "x");
    // Prefix match, except "/OpenScanner" which must be whole.
    EXPECT_EQ(Texts("/GetFileListing?filepath=" + dir),
              (std::vector<std::string>{"data:1,a.jpg,", "data:2,b.pdf,", "finish"}));
    EXPECT_EQ(Texts("/OpenScannerX"), std::vector<std::string>{});
    {
        WsClient tls;
        WsClient::Options o;
        o.protocol = "webktzscan";
        o.tls = true;
        o.path = "/GetFileList?filepath=" + dir;
        ASSERT_TRUE(tls.Connect(d.cmd_port() + 10000, o));
        ASSERT_TRUE(tls.WaitFor([&] { return tls.closed; }, 20));
        ASSERT_EQ(tls.messages.size(), 3u);
        EXPECT_EQ(tls.messages.back().text, "finish");
    }
    {
        // A foreign page is refused at the handshake.
        WsClient foreign;
        WsClient::Options o;
        o.protocol = "webktzscan";
        o.origin = "http://evil.example";
        o.path = "/GetFileList?filepath=" + dir;
        EXPECT_FALSE(foreign.Connect(d.cmd_port(), o));
    }
    EXPECT_EQ(Texts("/NoSuchCommand?a=1"), std::vector<std::string>{});
    {
        // A path over 127 characters is no path: nothing runs, the connection stays.
        WsClient c;
        ASSERT_TRUE(Open(c, "/GetFileList" + std::string(120, 'x') + "?filepath=" + dir));
        EXPECT_FALSE(c.WaitFor([&] { return !c.messages.empty() || c.closed; }, 1));
    }

    struct Case {
        size_t size;
        std::vector<size_t> frames;
    } cases[] = {{2048, {2048}}, {2049, {2048, 1}}, {4096 * 3, {2048, 2048, 2048, 2048, 2048, 2048}}};
    for (const Case &k : cases) {
        std::string body(k.size, 'q');
        for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i * 7);
        WriteFile(At("f.jpg"), body);
        WsClient c;
        ASSERT_TRUE(Open(c, "/GetFileData?filename=" + At("f.jpg")));
        Message m;
        ASSERT_TRUE(c.Next(m)) << k.size;
        EXPECT_EQ(m.text, body);
        ASSERT_EQ(m.frames.size(), k.frames.size());
        for (size_t i = 0; i < m.frames.size(); ++i) {
            EXPECT_TRUE(m.frames[i].binary);
            EXPECT_EQ(m.frames[i].size, k.frames[i]);
            EXPECT_EQ(m.frames[i].first, i == 0);
            EXPECT_EQ(m.frames[i].final, i + 1 == m.frames.size());
        }
        EXPECT_FALSE(c.closed) << "the connection stays open after a file";
        EXPECT_FALSE(ReadFile(At("f.jpg")).empty()) << "a .jpg is kept";
    }
    // A file larger than the ring holds is refused before anything is queued
    // (a sparse file: no disk is used).
    {
        int fd = open(At("huge.jpg").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (off_t)512000 * 2048 + 1), 0);
        close(fd);
        WsClient big;
        ASSERT_TRUE(Open(big, "/GetFileData?filename=" + At("huge.jpg")));
        Message m;
        ASSERT_TRUE(big.Next(m, 20));
        EXPECT_EQ(m.text, "error:file too large");
        EXPECT_FALSE(m.frames.front().binary);
        unlink(At("huge.jpg").c_str());
    }
    // An empty file queues nothing; the connection stays open for the client to close.
    WriteFile(At("e.jpg"), "");
    WsClient c;
    ASSERT_TRUE(Open(c, "/GetFileData?filename=" + At("e.jpg")));
    EXPECT_FALSE(c.WaitFor([&] { return !c.messages.empty() || c.closed; }, 1));
}

TEST_F(UrlCmd, FileCommandsStayInsideTheAllowedFolders) {
    Start();
    WriteFile(At("x.pdf"), "pdf");
    WriteFile(At("thx.pdf"), "th");
    WriteFile(At("y.jpg"), "jpg");
    WriteFile(At("thy.jpg"), "thumb");
    TempDir outside;
    WriteFile(outside.path() + "/s.jpg", "secret");
    ASSERT_EQ(symlink((outside.path() + "/s.jpg").c_str(), At("link.jpg").c_str()), 0);

    struct Case {
        std::string path;
        std::string first;  // first message
        bool deleted;       // the named file is gone afterwards
        std::string file;
    } cases[] = {
        {"/GetFileData?filename=" + At("x.pdf"), "pdf", true, At("x.pdf")},
        {"/GetFileData?filename=" + At("y.jpg") + "&thumbnail=true", "thumb", false, At("thy.jpg")},
        {"/GetFileData?filename=" + At("y.jpg"), "jpg", false, At("y.jpg")},
        {"/GetFileData?filename=a.b.jpg", "error:invalid path", false, ""},
        {"/GetFileData?filename=" + At("link.jpg"), "error:file not found", false, ""},
        {"/GetFileData?filename=" + outside.path() + "/s.jpg", "error:file not found", false, ""},
        {"/GetFileData?filename=" + dir + "/%2E%2E/files/y.jpg", "error:", false, ""},
    };
    for (const Case &k : cases) {
        WsClient c;
        ASSERT_TRUE(Open(c, k.path));
        Message m;
        ASSERT_TRUE(c.Next(m, 10)) << k.path;
        if (k.first == "error:") {
            EXPECT_EQ(m.text.rfind("error:", 0), 0u) << k.path << ": " << m.text;
        } else {
            EXPECT_EQ(m.text, k.first) << k.path;
        }
        if (!k.file.empty()) {
            // The file goes once it is queued, which may be after the client holds it.
            auto gone = [&] { return access(k.file.c_str(), F_OK) != 0; };
            EXPECT_EQ(k.deleted ? d.WaitFor(gone, 10) : gone(), k.deleted) << k.path;
        }
    }
    EXPECT_TRUE(d.WaitFor([&] { return access(At("thx.pdf").c_str(), F_OK) != 0; }, 10))
        << "the thumbnail goes with the document";

    EXPECT_EQ(Texts("/RmFiles?filename=" + At("gone.jpg")), (std::vector<std::string>{"error: file not found"}));
    EXPECT_EQ(Texts("/RmFiles?filename=" + At("y.jpg")), (std::vector<std::string>{"data:ok"}));
    EXPECT_NE(access(At("y.jpg").c_str(), F_OK), 0);
    EXPECT_NE(access(At("thy.jpg").c_str(), F_OK), 0);
    EXPECT_EQ(Texts("/RmFiles?filename=" + At("link.jpg")), (std::vector<std::string>{"error: file not found"}));
    EXPECT_EQ(ReadFile(outside.path() + "/s.jpg"), "secret");
    // /tmp is not among this daemon's folders.
    EXPECT_EQ(Texts("/RmFiles=*"), (std::vector<std::string>{"error: file not found"}));
    EXPECT_EQ(Texts("/GetFileList?filepath=" + outside.path()), (std::vector<std::string>{"error: invalid path"}));
    EXPECT_EQ(Texts("/GetFileList?filepath=" + dir + "/.."), (std::vector<std::string>{"error: invalid path"}));
    EXPECT_EQ(Texts("/MergeOfd"), (std::vector<std::string>{"error:failed", "finish"}));
    // Arguments are never cut to fit: too long is refused with the command's error.
    EXPECT_EQ(RawFirstText(d.cmd_port(), "/GetFileList?filepath=" + dir + "/" + std::string(4100, 'a')),
              "error: invalid path");
    EXPECT_EQ(RawFirstText(d.cmd_port(), "/GetFileList?filepath=" + dir).rfind("data:1,", 0), 0u);
}

TEST_F(UrlCmd, StatusQueueTexts) {
    // A queue others could write to is taken over as ours alone.
    ASSERT_GE(msgget((key_t)d.queue_key, IPC_CREAT | 0666), 0);
    // Stale records of both kinds are drained before the ports are served.
    PutRecord(d.queue_key, "status:9,stale.jpg");
    PutRecord(d.queue_key, "page", 2);
    d.env.push_back("QVX_DAEMON_SYS_ROOT=" + work.path());
    Start();
    EXPECT_EQ(Waiting(d.queue_key), 0);
    EXPECT_EQ(QueueMode(d.queue_key), 0600);
    // With nobody connected a record is lost.
    PutRecord(d.queue_key, "status:lost");
    ASSERT_TRUE(d.WaitLog("status record dropped: no client"));
    WsClient c;
    ASSERT_TRUE(Open(c, "/GetSerialNum?nothing"));
    Message m;
    ASSERT_TRUE(c.Next(m));
    EXPECT_EQ(m.text, "None");

    WriteFile(At("o1.pnm"), "side one");
    WriteFile(At("o2.pnm"), "side two");
    for (const char *t : {"check_dev_pass", "check_dev_fail", "reset", "status:3,/tmp/a.jpg", "finish", "device:x",
                          "fatal", "info:297", "error:end"})
        PutRecord(d.queue_key, t);
    PutRecord(d.queue_key, "preview:2," + dir + "/o%d.pnm");
    PutRecord(d.queue_key, "preview:1," + work.path() + "/o%d.pnm");  // outside: refused
    PutRecord(d.queue_key, "preview:1,%s%n%d");
    PutRecord(d.queue_key, "data:done");
    std::vector<std::string> want = {"error: -81", "status:3,/tmp/a.jpg", "error:end", "side one", "side two",
                                     "data:done"};
    for (const std::string &w : want) {
        ASSERT_TRUE(c.Next(m, 10)) << w;
        EXPECT_EQ(m.text, w);
    }
    EXPECT_NE(access(At("o1.pnm").c_str(), F_OK), 0);
    EXPECT_NE(access(At("o2.pnm").c_str(), F_OK), 0);

}

}  // namespace

namespace {

// A worker that never ends is stopped with everything it started, and the
// command tells so instead of a success.
TEST_F(UrlCmd, AWorkerThatHangsIsEndedWithItsGroup) {
    const std::string pidfile = work.path() + "/worker.pid";
    WriteFile(d.bin() + "/pagetaker", "#!/bin/sh\nsleep 60 &\necho $! > '" + pidfile + "'\nwait\n");
    ASSERT_EQ(chmod((d.bin() + "/pagetaker").c_str(), 0755), 0);
    d.env.push_back("QVX_DAEMON_PROGRAM_SECONDS=2");
    Start();
    WsClient c;
    ASSERT_TRUE(Open(c, "/DoCalibrate"));
    ASSERT_TRUE(d.WaitFor([&] { return !ReadFile(pidfile).empty(); }, 20, {work.path()}));
    int child = (int)syscall(SYS_pidfd_open, atoi(ReadFile(pidfile).c_str()), 0);
    ASSERT_TRUE(c.WaitFor([&] { return c.closed; }, 20));
    std::vector<std::string> t;
    for (auto &m : c.messages) t.push_back(m.text);
    EXPECT_EQ(t, (std::vector<std::string>{"error:timeout", "finish"}));
    if (child >= 0) {
        // The worker's own child went with its group.
        pollfd p{child, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 10000), 1);
        close(child);
    }
}

class UrlScan : public UrlCmd {
protected:
    void SetUp() override {
        UrlCmd::SetUp();
        std::string path = work.path() + "/sim.scn";
        WriteFile(path, TwoSheetScenario());
        d.scenario = path;
        // The install's worker, device-id script and device database beside the daemon.
        std::string stage = QVX_STAGE_DIR;
        for (const char *f : {"bin/pagetaker", "bin/get_device_id.sh", "webktzscand/get_device_id_list.db"}) {
            std::filesystem::create_directories(std::filesystem::path(d.root() + "/" + f).parent_path());
            std::filesystem::create_symlink(stage + "/" + f, d.root() + "/" + f);
        }
    }
};

TEST_F(UrlScan, SetParamsReportsEveryPageThenEnds) {
    Start();
    std::vector<std::string> t =
        Texts("/SetParams?source=ADF%20Front&mode=Gray&resolution=100&imagefmt=jpg&filepath=" + dir, 60);
    ASSERT_EQ(t.size(), 5u) << ::testing::PrintToString(t);
    for (int i = 0; i < 2; ++i) {
        std::string prefix = "status:" + std::to_string(i + 1) + "," + dir + "/";
        EXPECT_EQ(t[i].rfind(prefix, 0), 0u) << t[i];
        EXPECT_FALSE(ReadFile(t[i].substr(t[i].find(',') + 1)).empty()) << t[i];
    }
    EXPECT_EQ(std::vector<std::string>(t.begin() + 2, t.end()),
              (std::vector<std::string>{"data:scan_success", "data:scan_success", "finish"}));
    // A savepath outside the allowed folders scans nothing.
    EXPECT_EQ(Texts("/SetParams?source=ADF%20Front&filepath=" + work.path(), 60),
              (std::vector<std::string>{"error: invalid path", "finish"}));
}

TEST_F(UrlScan, DeviceServices) {
    std::string usb = work.path() + "/sys/bus/usb/devices";
    struct Dev {
        const char *dir, *vid, *pid, *serial;
    } devs[] = {{"1-1", "32f1\n", "1001\n", "QA410-7\n"}, {"1-2", "1234\n", "1001\n", "OTHER\n"}};
    for (const Dev &v : devs) {
        std::filesystem::create_directories(usb + "/" + v.dir);
        WriteFile(usb + "/" + v.dir + "/idVendor", v.vid);
        WriteFile(usb + "/" + v.dir + "/idProduct", v.pid);
        WriteFile(usb + "/" + v.dir + "/serial", v.serial);
    }
    d.env.push_back("QVX_DAEMON_SYS_ROOT=" + work.path() + "/sys");
    // What the backend is asked to do, as it logs it.
    const std::string ejects = work.path() + "/eject.log", buttons = work.path() + "/button.log";
    WriteFile(d.scenario, TwoSheetScenario() + "eject_log = " + ejects + "\nbutton_log = " + buttons + "\n");
    Start();
    EXPECT_EQ(Texts("/GetDevicesList"), std::vector<std::string>{"Quorvex QA410 scanner"});
    const std::vector<std::string> done = {"data:scan_success,1,/tmp/", "finish"};
    struct Case {
        std::string path;
        std::vector<std::string> texts;
        std::string ejected, pressed;  // the backend's logs afterwards
    } cases[] = {
        {"/DoCalibrate?device_name=QA4", done, "", "calibrate\n"},
        {"/EjectPaper?device_name=QA4&front-eject=false", done, "Forward\n", "calibrate\n"},
        {"/EjectPaper?device_name=QA4&front-eject=true", done, "Forward\nBackward\n", "calibrate\n"},
        {"/EjectPaper?device_name=QA4&front-eject=maybe", done, "Forward\nBackward\n", "calibrate\n"},
        {"/EjectPaper?device_name=XYZ&front-eject=true", {"error:SANE device not found", "finish"},
         "Forward\nBackward\n", "calibrate\n"},
    };
    for (const Case &k : cases) {
        // The command's own end texts come last, after what the worker told.
        std::vector<std::string> t = Texts(k.path, 60);
        ASSERT_GE(t.size(), k.texts.size()) << k.path;
        EXPECT_EQ(std::vector<std::string>(t.end() - (long)k.texts.size(), t.end()), k.texts) << k.path;
        for (size_t i = 0; i + k.texts.size() < t.size(); ++i)
            EXPECT_EQ(t[i].rfind("data:scan_success,", 0), 0u) << k.path << ": " << t[i];
        EXPECT_EQ(ReadFile(ejects), k.ejected) << k.path;
        EXPECT_EQ(ReadFile(buttons), k.pressed) << k.path;
    }
    // A calibration the device refuses is no success; the worker's error comes first.
    WriteFile(d.scenario, TwoSheetScenario() + "calibrate = cover_open\n");
    EXPECT_EQ(Texts("/DoCalibrate?device_name=QA4", 60),
              (std::vector<std::string>{"error: -82", "error:failed", "finish"}));
    // Each ejection scanned into a folder of its own, gone afterwards.
    std::string out = d.out();
    size_t runs = 0;
    for (size_t p = out.find("--batch="); p != std::string::npos; p = out.find("--batch=", p + 1), ++runs) {
        std::string path = out.substr(p + 8, out.find_first_of(" \n", p) - p - 8);
        EXPECT_NE(path, "/tmp/out.pnm");
        EXPECT_NE(access(path.substr(0, path.rfind('/')).c_str(), F_OK), 0) << path;
    }
    EXPECT_EQ(runs, 3u);

    WsClient c;
    ASSERT_TRUE(Open(c, "/GetSerialNum?QA410"));
    Message m;
    ASSERT_TRUE(c.Next(m));
    EXPECT_EQ(m.text, "QA410-7\n");
    WsClient none;
    ASSERT_TRUE(Open(none, "/GetSerialNum?QA850"));
    ASSERT_TRUE(none.Next(m));
    EXPECT_EQ(m.text, "None");
}

}  // namespace

namespace {

std::vector<std::string> Named(const std::string &dir, const std::string &ext) {
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename();
        if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0 && n[0] != 't')
            out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The camera steps hold the save folder to the allowed folders as
// "/SetParams" does: a refused text changes nothing, and the scan checks the
// folder it would write to.
TEST_F(UrlScan, SetPropertyKeepsTheSaveFolderInside) {
    std::string outside = work.path() + "/outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(dir + "/cam");
    std::filesystem::create_symlink(outside, dir + "/away");
    Start();
    // The first text of one command (pages may be reported before it).
    auto reply = [&](const std::string &path) -> std::string {
        WsClient c;
        if (!Open(c, path)) return "<no connection>";
        Message m;
        while (c.Next(m, 60))
            if (m.text.rfind("status:", 0) != 0) return m.text;
        return "<none>";
    };
    auto set = [&](const std::string &json) {
        std::string q;
        for (char ch : json) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", (unsigned char)ch);
            q += isalnum((unsigned char)ch) || strchr("/-_.:,", ch) ? std::string(1, ch) : hex;
        }
        return reply("/SetProperty?json=" + q);
    };
    ASSERT_EQ(reply("/OpenScanner").rfind("data:", 0), 0u);
    const std::string scan = R"("source":"ADF-Front","mode":"gray","resolution":100)";
    const char *refused[] = {
        R"({"source":"ADF-Front","savepath":"%s"})",
        R"({"savepath":"%s/../outside"})",
        R"({"savepath":"@/away"})",
        R"({"savepath":"@","savepath":"%s"})",
        R"({"save\u0070ath":"%s"})",
        R"({'source':'ADF-Front','savepath':'%s'})",
        R"({"savepath":["%s"]})",
    };
    for (const char *f : refused) {
        std::string json = f;
        for (size_t k; (k = json.find("%s")) != std::string::npos;) json.replace(k, 2, outside);
        for (size_t k; (k = json.find('@')) != std::string::npos;) json.replace(k, 1, dir);
        EXPECT_EQ(set(json), "error:QSS_SetProperty failed") << json;
    }
    // Nothing was taken: no folder is stored, so nothing is scanned.
    EXPECT_EQ(reply("/SecureScan"), "error:SecureScan failed!");
    // A text without a savepath leaves the SDK none either.
    EXPECT_EQ(set("{" + scan + "}"), "data:0,success");
    EXPECT_EQ(reply("/SecureScan"), "error:SecureScan failed!");

    EXPECT_EQ(set("{" + scan + R"(,"savepath":")" + dir + "/cam\"}"), "data:0,success");
    EXPECT_EQ(reply("/SecureScan"), "data:scan_success");
    EXPECT_FALSE(Named(dir + "/cam", ".jpg").empty());
    // The folder swapped for a link to outside after it was set.
    std::filesystem::rename(dir + "/cam", dir + "/cam.old");
    std::filesystem::create_symlink(outside, dir + "/cam");
    EXPECT_EQ(reply("/SecureScan"), "error:SecureScan failed!");
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(UrlScan, DocumentsRecognitionFilesAndCameraTemplate) {
    Start();
    // A multi-page TIFF is reported once, at the end, with the last page number.
    std::vector<std::string> t = Texts(
        "/SetParams?source=ADF%20Front&mode=Gray&resolution=100&multi-page=true&imagefmt=tif&filepath=" + dir, 60);
    ASSERT_EQ(t.size(), 4u) << ::testing::PrintToString(t);
    EXPECT_EQ(t[0], "data:scan_success");
    EXPECT_EQ(t[1].rfind("status:2," + dir + "/", 0), 0u) << t[1];
    EXPECT_NE(t[1].find(".tif"), std::string::npos) << t[1];
    EXPECT_EQ(RunCommand("tiffinfo '" + t[1].substr(t[1].find(',') + 1) + "' >/dev/null 2>&1"), 0);

    // Pages merged into a PDF by the URL command.
    t = Texts("/SetParams?source=ADF%20Front&mode=Gray&resolution=100&imagefmt=jpg&filepath=" + dir, 60);
    std::vector<std::string> jpgs = Named(dir, ".jpg");
    ASSERT_EQ(jpgs.size(), 2u);
    t = Texts("/MergePdf?file_angle_list=" + jpgs[0] + ",0," + jpgs[1] + ",90");
    std::vector<std::string> pdfs = Named(dir, ".pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    // The SDK's report of the document, then the command's texts.
    EXPECT_EQ(t, (std::vector<std::string>{"status:1," + At(pdfs[0]), "data:scan_success-MergPdf", "finish"}));
    EXPECT_EQ(RunCommand("qpdf --check '" + At(pdfs[0]) + "' >/dev/null 2>&1"), 0);
    // A failed merge is also told through the status queue, to the client still connected.
    EXPECT_EQ(Texts("/MergePdf?file_angle_list=../x.jpg,0"),
              (std::vector<std::string>{"error:failed", "error: -1", "finish"}));

    // Recognition results of a page stem, only inside the allowed folders.
    WriteFile(At("PIC-1_MRZ.json"), R"({"mrz":"P<X"})");
    WriteFile(work.path() + "/PIC-2_BC.json", "{}");
    struct Case {
        std::string path, text;
    } cases[] = {{"/GetBarcodeMRZ?file=" + At("PIC-1"), R"(data:M{"mrz":"P<X"})"},
                 {"/GetBarcodeMRZ?file=" + work.path() + "/PIC-2", "error:neither Barcode_Info nor MRZ_Info exists"}};
    for (const Case &k : cases) {
        WsClient c;
        ASSERT_TRUE(Open(c, k.path));
        Message m;
        ASSERT_TRUE(c.Next(m));
        EXPECT_EQ(m.text, k.text);
    }

    WsClient cam;
    ASSERT_TRUE(Open(cam, "/OpenScanner"));
    Message m;
    ASSERT_TRUE(cam.Next(m, 30));
    ASSERT_EQ(m.text.rfind("data:", 0), 0u) << m.text;
    std::string tmpl = m.text.substr(5);
    EXPECT_EQ(tmpl.size(), 559u);
    Json j = Json::parse(tmpl, nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 23u);
    EXPECT_EQ(j["gamma"], 1.4);
}

}  // namespace

namespace {

// Pages P1, P2, a blank sheet and P3: the kept blank page (303) cuts the batch.
TEST_F(UrlScan, BlankPagesSplitTheBatchIntoDocuments) {
    WriteFile(d.scenario,
              "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
              "serial = QA410-1\nsources = ADF Front\nrefill = yes\npage = generated size=A6 margin=5 seed=1\n"
              "page = generated size=A6 margin=5 seed=2\npage = blank size=A6\n"
              "page = generated size=A6 margin=5 seed=3\n");
    Start();
    const std::string query = "/SetParams?source=ADF%20Front&mode=Gray&resolution=100&blank-page-parted=true&filepath=";
    struct Case {
        const char *fmt;
        std::vector<int> documents;  // pages of each merged PDF
    } cases[] = {{"pdf", {2, 1}}, {"jpg", {}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fmt);
        std::string folder = dir + "/" + k.fmt;
        std::filesystem::create_directories(folder);
        std::vector<std::string> t = Texts(query + folder + "&imagefmt=" + k.fmt, 60);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back(), "finish");
        EXPECT_EQ(std::count(t.begin(), t.end(), "data:scan_success"), 2) << ::testing::PrintToString(t);
        std::vector<std::string> reports;
        for (const std::string &x : t)
            if (x.rfind("status:", 0) == 0) reports.push_back(x);
        EXPECT_EQ(reports.size() + 3, t.size()) << ::testing::PrintToString(t);
        std::vector<std::string> pdfs = Named(folder, ".pdf");
        ASSERT_EQ(pdfs.size(), k.documents.size()) << ::testing::PrintToString(reports);
        for (size_t i = 0; i < pdfs.size(); ++i) {
            std::string pages;
            EXPECT_EQ(RunCommand("qpdf --check '" + folder + "/" + pdfs[i] + "' >/dev/null 2>&1"), 0) << pdfs[i];
            RunCommand("qpdf --show-npages '" + folder + "/" + pdfs[i] + "'", &pages);
            EXPECT_EQ(atoi(pages.c_str()), k.documents[i]) << pdfs[i];
        }
        if (k.documents.empty()) {
            // Without a merge format the page before the blank one is reported, nothing else.
            ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
            EXPECT_EQ(reports[0].rfind("status:2," + folder + "/", 0), 0u) << reports[0];
            EXPECT_NE(reports[0].find(".jpg"), std::string::npos) << reports[0];
        } else {
            // Each document is reported; no single page is.
            ASSERT_EQ(reports.size(), pdfs.size()) << ::testing::PrintToString(reports);
            for (const std::string &r : reports) {
                EXPECT_EQ(r.rfind("status:", 0), 0u) << r;
                EXPECT_NE(r.find(".pdf"), std::string::npos) << r;
            }
        }
    }
}

// Texts of a running command go to its own connection, never to one opened
// meanwhile; abrupt closes and unknown paths during the batch leave it whole.
TEST_F(UrlScan, RunningCommandKeepsItsTextsUnderLoad) {
    Start();
    WsClient scan;
    ASSERT_TRUE(Open(scan, "/SetParams?source=ADF%20Front&mode=Gray&resolution=100&imagefmt=jpg&filepath=" + dir));
    WsClient other;
    ASSERT_TRUE(Open(other, "/GetSerialNum?QA850"));
    const char *paths[] = {"/GetFileList?filepath=", "/NoSuch", "/RmFiles?filename=/x/y", "/OpenScannerX",
                           "/GetFileData?filename=a.b.c"};
    std::string list = "/GetFileList?filepath=" + dir;
    for (int i = 0; i < 200; ++i) {
        WsClient c;
        Open(c, i % 6 == 5 ? list : paths[i % 5]);
        // Closed at once by leaving the scope, whatever is queued for it.
    }
    ASSERT_TRUE(scan.WaitFor([&] { return scan.closed; }, 60));
    std::vector<std::string> t;
    for (auto &m : scan.messages) t.push_back(m.text);
    ASSERT_EQ(t.size(), 5u) << ::testing::PrintToString(t);
    EXPECT_EQ(t[0].rfind("status:1,", 0), 0u);
    EXPECT_EQ(t[1].rfind("status:2,", 0), 0u);
    Message m;
    ASSERT_TRUE(other.Next(m, 30));
    EXPECT_EQ(m.text, "None");
    EXPECT_TRUE(other.messages.empty());
    // A 1 MiB query is turned away at the handshake.
    EXPECT_EQ(RawFirstText(d.cmd_port(), "/GetFileList?filepath=" + std::string(1 << 20, 'q')), "");
    // Still serving.
    EXPECT_EQ(Texts("/GetFileList?filepath=" + dir).back(), "finish");
}

}  // namespace
