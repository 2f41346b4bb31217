// httpnotify's workers against a recording HTTP receiver: which servers get a
// request and with what head, how every outcome is logged, and the dispatcher's
// hand-over with all five workers busy.
#include "event_server_thread.h"

#include "bounded_waits.h"
#include "http_receiver.h"
#include "ipc_layout.h"
#include "system_log.h"
#include "sysv_ipc.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/sem.h>

namespace {

using testsupport::eventually;

constexpr int kWorkers = 5;

// Settings of the four servers, as the store would hold them.
struct ServerSettings {
    char address[101] = "";
    char user[101] = "";
    char password[101] = "";
};

class Workers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log keeps its semaphore set for the life of the process: it stays.
        logSem_ = OpenSem(ipc::kSysLogSemKey, 1);
        if (logSem_ < 0)
            logSem_ = CreateSem(ipc::kSysLogSemKey, 1);
        ASSERT_GE(logSem_, 0);
        SetSemVal(logSem_, 0, 1);
        slotSem_ = CreateSem(ipc::kEventServerSemKey, kEventServerSlots);
        ASSERT_GE(slotSem_, 0);
        for (int k = 0; k < kEventServerSlots; ++k)
            SetSemVal(slotSem_, k, 1);
        for (EventServerThread& worker : workers_) {
            for (int n = 0; n < kEventServers; ++n)
                worker.bindServer(n, settings_[n].address, settings_[n].user, settings_[n].password);
            ASSERT_EQ(worker.Start(nullptr), 0);
        }
    }
    void TearDown() override
    {
        for (EventServerThread& worker : workers_)
            worker.Stop();
        semctl(slotSem_, 0, IPC_RMID);
    }

    void setServer(int n, const std::string& address, const char* user = "", const char* password = "")
    {
        std::strcpy(settings_[n - 1].address, address.c_str());
        std::strcpy(settings_[n - 1].user, user);
        std::strcpy(settings_[n - 1].password, password);
    }

    static tag_EventServer_Buffer request(int mask, const char* first, const char* second = "")
    {
        tag_EventServer_Buffer slot{};
        slot.state = 1;
        slot.serverMask = mask;
        std::strncpy(slot.firstQuery, first, sizeof slot.firstQuery - 1);
        std::strncpy(slot.secondQuery, second, sizeof slot.secondQuery - 1);
        return slot;
    }

    // The records of the system log that start with "HTTPEVENT".
    std::vector<std::string> logLines() const
    {
        std::string file = root_.readFile(kSysLogPath);
        std::vector<std::string> lines;
        for (size_t at = kSysLogHeaderSize; at + kSysLogRecordSize <= file.size(); at += kSysLogRecordSize) {
            std::string record(file.c_str() + at);
            size_t text = record.find("> HTTPEVENT");
            if (text != std::string::npos)
                lines.push_back(record.substr(text + 2));
        }
        return lines;
    }
    bool logged(size_t count, int timeoutMs = 5000)
    {
        return eventually([&] { return logLines().size() >= count; }, std::chrono::milliseconds(timeoutMs));
    }
    bool allIdle()
    {
        for (EventServerThread& worker : workers_)
            if (worker.busy())
                return false;
        return true;
    }

    TempDeviceRoot root_;
    ServerSettings settings_[kEventServers];
    int logSem_ = -1;
    int slotSem_ = -1;
    EventServerThread workers_[kWorkers];
};

TEST_F(Workers, MaskSelectsServersInOrderWithTheirOwnAuthorization)
{
    HttpReceiver one, two, three;
    setServer(1, one.url("/alarm.cgi"), "camera", "s3cret");
    setServer(2, two.url("/"));
    setServer(3, "HTTP://127.0.0.1:" + std::to_string(three.port()));
    setServer(4, ""); // selected, but without an address: nothing, not even a log line
    workers_[0].StartProcess(request(0x5 | 0x8, "event=DI1", "&cam=1"));
    ASSERT_TRUE(one.waitForRequests(1, 5000));
    ASSERT_TRUE(three.waitForRequests(1, 5000));
    ASSERT_TRUE(logged(2));
    ASSERT_TRUE(eventually([&] { return allIdle(); }));
    EXPECT_TRUE(two.requests().empty());
    EXPECT_EQ(one.requests()[0],
              "GET /alarm.cgi?event=DI1&cam=1 HTTP/1.1\r\n"
              "User-Agent: Nuvra Encoder V1.1\r\n"
              "Authorization: Basic Y2FtZXJhOnMzY3JldA==\r\n"
              "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(three.requests()[0].rfind("GET /?event=DI1&cam=1 HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(three.requests()[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"HTTPEVENT: Server 1 Send Success..", "HTTPEVENT: Server 3 Send Success.."}));
}

// Each outcome that is not a 2xx answer is logged as a failure; the silent
// server costs the read's 10 s bound.
TEST_F(Workers, FailuresAreLoggedAsFailures)
{
    HttpReceiver refusing, silent, closing;
    refusing.answer(HttpReceiver::Answer::kStatus, "HTTP/1.1 401 Unauthorized");
    silent.answer(HttpReceiver::Answer::kSilent);
    closing.answer(HttpReceiver::Answer::kStatus, ""); // closes after an empty line
    setServer(1, refusing.url("/"));
    setServer(2, silent.url("/"));
    setServer(3, closing.url("/"));
    setServer(4, "https://127.0.0.1/");
    for (int n = 0; n < 4; ++n)
        workers_[n].StartProcess(request(1 << n, "event=x"));
    ASSERT_TRUE(logged(4, 20000)) << ::testing::PrintToString(logLines());
    std::vector<std::string> lines = logLines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"HTTPEVENT: Server 1 Answer Error..(HTTP/1.1 401 Unauthorized)",
                                        "HTTPEVENT: Server 2 No Answer..", "HTTPEVENT: Server 3 Answer Error..()",
                                        "HTTPEVENT: Server 4 Parse Error.."}));
}

TEST_F(Workers, UnsafeQueryOrSettingsNeverReachTheServer)
{
    HttpReceiver receiver;
    setServer(1, receiver.url("/"));
    setServer(2, receiver.url("/"), "user\r\nX-Injected: 1", "pw");
    setServer(3, "http://127.0.0.1:1/"); // nobody listens
    workers_[0].StartProcess(request(0x1, "event=x HTTP/1.0\r\nX-Injected: 1"));
    workers_[1].StartProcess(request(0x2, "event=x"));
    workers_[2].StartProcess(request(0x4, "event=x"));
    ASSERT_TRUE(logged(3)) << ::testing::PrintToString(logLines());
    std::vector<std::string> lines = logLines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"HTTPEVENT: Server 1 Query Error..", "HTTPEVENT: Server 2 Parse Error..",
                                        "HTTPEVENT: Server 3 Connect Error.."}));
    EXPECT_TRUE(receiver.requests().empty());
}

// Five requests at once keep all five workers busy; a sixth stays in its slot
// until one of them is done.
TEST_F(Workers, BusyFlagWithFiveRequestsInFlight)
{
    HttpReceiver receiver;
    receiver.answer(HttpReceiver::Answer::kHold);
    setServer(1, receiver.url("/"));
    tag_EventServer_Buffer slots[kEventServerSlots] = {};
    for (int k = 0; k < 6; ++k)
        slots[k] = request(0x1, ("event=" + std::to_string(k)).c_str());
    dispatchPass(slots, slotSem_, workers_, kWorkers);
    for (EventServerThread& worker : workers_)
        EXPECT_TRUE(worker.busy());
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(slots[k].state, 0) << k;
    EXPECT_EQ(slots[5].state, 1) << "no idle worker";
    ASSERT_TRUE(receiver.waitForRequests(5, 5000));
    dispatchPass(slots, slotSem_, workers_, kWorkers);
    EXPECT_EQ(slots[5].state, 1) << "still no idle worker";

    receiver.release();
    ASSERT_TRUE(eventually([&] { return allIdle(); }));
    dispatchPass(slots, slotSem_, workers_, kWorkers);
    EXPECT_EQ(slots[5].state, 0);
    ASSERT_TRUE(receiver.waitForRequests(6, 5000));
    EXPECT_TRUE(eventually([&] { return allIdle(); }));
    EXPECT_NE(receiver.requests()[5].find("event=5 "), std::string::npos);

    // A slot whose semaphore another process holds is left alone.
    slots[6] = request(0x1, "event=6");
    ASSERT_EQ(P_Sem_nw(slotSem_, 6), 1);
    dispatchPass(slots, slotSem_, workers_, kWorkers);
    EXPECT_EQ(slots[6].state, 1);
    V_Sem(slotSem_, 6);
}

} // namespace
