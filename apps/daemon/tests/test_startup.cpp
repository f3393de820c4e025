// Start-up of webktzscand: ports on loopback only, the TLS pair, failures
// with status 255, SIGINT, and ScanStatusShm read by another process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon_test_util.h"

using namespace dtest;

// Each test starts its own Daemon and judges it from outside, through its ports, its output, its
// exit status and its shared memory. Settings such as with_tls, ini and port are put in place
// before Start, since they shape the launch. Start(false) serves the cases where the test itself
// then checks the outcome with Wait or WaitLog.
TEST(Startup, SixPortsOnLoopbackOnly) {
    Daemon d;
    ASSERT_TRUE(d.Start());
    for (int p : {d.port, d.cmd_port(), d.plain_port()}) ASSERT_TRUE(PortAccepts(p) && PortAccepts(p + 10000)) << p;
    std::string ss;
    ASSERT_EQ(RunCommand("ss -ltnH", &ss), 0);
    for (int p : {d.port, d.cmd_port(), d.plain_port()}) {
        for (int q : {p, p + 10000}) {
            std::string port = ":" + std::to_string(q) + " ";
            EXPECT_EQ(Count(ss, "127.0.0.1" + port), 1u) << q << "\n" << ss;
            EXPECT_EQ(Count(ss, port), 1u) << "listens elsewhere too: " << q << "\n" << ss;
        }
    }
    EXPECT_NE(d.out().find("Web2.0 use port " + std::to_string(d.port)), std::string::npos);
    WsClient tls;
    WsClient::Options o;
    o.tls = true;
    ASSERT_TRUE(tls.Connect(d.port + 10000, o));
    Json r = tls.Call("LibKTZ_Init");
    EXPECT_EQ(r["data"]["err_code"], 0) << r.dump();
}

TEST(Startup, FailuresEndWith255) {
    {
        Daemon d;
        d.with_tls = false;
        ASSERT_TRUE(d.Start(false));
        EXPECT_EQ(d.Wait(30), 255);
        // The first server to fail names the TLS vhost; the leader then ends
        // the others, which may not have reached theirs.
        ASSERT_TRUE(d.WaitLog("Failed to create wss vhost")) << d.err();
    }
    {
        Daemon d;
        // Occupies the command port before the daemon starts, so that its own bind meets
        // EADDRINUSE.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)d.cmd_port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(listen(s, 1), 0);
        ASSERT_TRUE(d.Start(false));
        EXPECT_EQ(d.Wait(30), 255);
        // The text includes the descriptor number, so opening more or fewer descriptors before
        // this bind changes the expected message.
        EXPECT_NE(d.err().find("ERROR on binding fd 11 to port " + std::to_string(d.cmd_port()) + "(EADDRINUSE)"),
                  std::string::npos)
            << d.err();
        close(s);
    }
    {
        Daemon d;
        // The companion port lies 10000 higher: 55536 + 10000 = 65536, one past the largest TCP
        // port.
        d.ini = "\"port\"=\"55536\"";
        ASSERT_TRUE(d.Start(false));
        EXPECT_EQ(d.Wait(30), 255);
        EXPECT_NE(d.out().find("refused"), std::string::npos) << d.out();
    }
}

TEST(Startup, SigintEndsEachProcessAndStatusIsShared) {
    Daemon d;
    ASSERT_TRUE(d.Start());
    // Without IPC_CREAT this only finds an existing segment, so success shows that the daemon made
    // it.
    int id = shmget((key_t)d.shm_key, 8, 0);
    ASSERT_GE(id, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u);
    // Volatile makes each poll below read the memory again, as another process changes it.
    auto *st = (volatile int32_t *)shmat(id, nullptr, SHM_RDONLY);
    ASSERT_NE((void *)st, (void *)-1);
    {
        // The inner scope destroys the client, and the wait after it relies on that disconnect.
        WsClient c;
        ASSERT_TRUE(c.Connect(d.port));
        Json r = c.Call("LibKTZ_GetPaperStatus");
        EXPECT_EQ(st[0], 1) << "connect_status while a client is connected";
    }
    ASSERT_TRUE(d.WaitFor([&] { return st[0] == 0; }, 10)) << "connect_status after the close";
    shmdt((const void *)st);
    d.Interrupt();
    EXPECT_EQ(d.Wait(20), 1);
    EXPECT_TRUE(d.WaitLog("received signal 2", 10, 3)) << d.err();
}

// A stop signal to the first process alone ends all three, so that a restart
// binds every port again.
TEST(Startup, StopSignalToTheLeaderEndsTheServers) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(kill(d.pid(), sig), 0);
        EXPECT_EQ(d.Wait(30), 1);
        for (int port : {d.port, d.cmd_port(), d.plain_port()}) {
            EXPECT_FALSE(PortAccepts(port)) << port;
            EXPECT_FALSE(PortAccepts(port + 10000)) << port + 10000;
        }
        // The restart on the same port is tried only in the SIGTERM round.
        if (sig != SIGTERM) continue;
        Daemon again;
        again.port = d.port;
        ASSERT_TRUE(again.Start(false));
        EXPECT_TRUE(again.WaitLog("[Serve] listening on", 30, 3)) << again.out() << again.err();
        EXPECT_EQ(again.err().find("EADDRINUSE"), std::string::npos) << again.err();
    }
}
