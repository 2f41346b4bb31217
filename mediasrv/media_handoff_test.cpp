// The media hand-off entry points against a real store (built by ctlhub's own
// start-up steps in this process, cfgcore bound by path).
#include "media_handoff.h"

#include "store_test_support.h"

#include "store_loader.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char kMpeg4[] = "1,[1,1,(1,1)]";

// Calls the entry points directly, with lambdas in place of the streaming servers. The store, its
// library and the device root are shared by the tests, so what a test changes in them has to be
// put back in TearDown.
class MediaHandOff : public ::testing::Test {
protected:
    // One store for the whole suite: RegisterHTTPClient keeps the pointer it
    // took on its first call.
    static void SetUpTestSuite()
    {
        root_ = new TempDeviceRoot;
        root_->writeFile("/userdisk/sys_config.ini", store_test::templateIni());
        ASSERT_TRUE(store_test::bootStore());
        // The library has to be in the device root under this path before openDLL is asked for it.
        std::filesystem::copy_file(buildDir() + "/cfgstore/cfgcore.so", root_->file("/userdisk/cfgcore.so"));
        handle_ = openDLL("/userdisk/cfgcore.so");
        ASSERT_NE(handle_, nullptr);
    }
    static void TearDownTestSuite()
    {
        // The root goes last, since the store's ini file and the library were placed in it.
        store::endConfigShareMemory();
        closeDLL(handle_);
        delete root_;
    }
    void TearDown() override
    {
        // The tests install lambdas that capture their locals by reference; a hook left in place
        // would use dead variables when the next test calls an entry point.
        mediasrv::setPushRegistrar({});
        mediasrv::setRtspHandOff({});
        setCodecType(kMpeg4);
    }

    // Overwrites the text inside the existing row. RegisterHTTPClient holds a static pointer to
    // the live value, so a new codec type has to appear in the same storage to be seen. A failed
    // ASSERT here leaves this helper but not the calling test.
    static void setCodecType(const char* value)
    {
        tag_IniElement* row = store::getConfigValueExist("video", "codectype");
        ASSERT_NE(row, nullptr);
        std::snprintf(row->value, sizeof row->value, "%s", value);
    }

    static TempDeviceRoot* root_;
    static void* handle_;
};

TempDeviceRoot* MediaHandOff::root_ = nullptr;
void* MediaHandOff::handle_ = nullptr;

struct PushCall {
    int kind = -1, sock = -1;
    std::string cookie;
    int calls = 0;
};

TEST_F(MediaHandOff, PushRequestsReachThePushServerOnlyWhileTheCodecIsMjpeg)
{
    PushCall seen;
    int answer = 0;
    // answer is captured by reference, so the copy stored as the hook returns whatever the current
    // case has put there. A null cookie is recorded as a marker, because a std::string cannot be
    // built from a null pointer.
    auto registrar = [&](int kind, int sock, char* cookie) {
        seen.kind = kind;
        seen.sock = sock;
        seen.cookie = cookie != nullptr ? cookie : "<null>";
        ++seen.calls;
        return answer;
    };
    struct Case {
        const char* codecType;
        bool registrarInstalled;
        int registrarAnswer;
        int expected;
        bool reachesRegistrar;
    };
    // In the first three rows the registrar would answer 1, so the expected -1 shows that the
    // codec check came first. In the last row the answer 1 goes unused: with no registrar the
    // result is 0.
    const Case cases[] = {
        {kMpeg4, true, 1, -1, false},
        {"2,[1,1,(1,2)]", true, 1, -1, false},
        {"", true, 1, -1, false},
        {mediasrv::kMjpegCodecType, true, 1, 1, true},   // taken over
        {mediasrv::kMjpegCodecType, true, 0, 0, true},   // no free viewer pair
        {mediasrv::kMjpegCodecType, false, 1, 0, false}, // no push server
    };
    char cookie[] = "c00kie";
    for (const Case& c : cases) {
        // The value changes in place, as when ctlhub applies a new codec type.
        setCodecType(c.codecType);
        mediasrv::setPushRegistrar(c.registrarInstalled ? mediasrv::PushRegistrar(registrar) : nullptr);
        answer = c.registrarAnswer;
        seen = PushCall{};
        EXPECT_EQ(RegisterHTTPClient(1, 37, cookie), c.expected) << c.codecType;
        EXPECT_EQ(seen.calls, c.reachesRegistrar ? 1 : 0) << c.codecType;
        if (c.reachesRegistrar) {
            EXPECT_EQ(seen.kind, 1);
            EXPECT_EQ(seen.sock, 37);
            EXPECT_EQ(seen.cookie, "c00kie");
        }
    }
    setCodecType(mediasrv::kMjpegCodecType);
    mediasrv::setPushRegistrar(registrar);
    answer = 1;
    // Kind 0 and a null cookie are passed on as they are; the entry point looks at neither.
    EXPECT_EQ(RegisterHTTPClient(0, 5, nullptr), 1);
    EXPECT_EQ(seen.cookie, "<null>");
}

TEST_F(MediaHandOff, TunnelPairsReachTheRtspServerWhileOneExists)
{
    char cookie[] = "abc";
    char data[] = "T1BUSU9OUw==";
    // No server: both connections are closed, since the web server let go of them.
    int post[2], get[2];
    // Each pair leaves the test one end, on which it can see whether the end it gave away was
    // closed.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, post), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, get), 0);
    addRTSPClient(post[0], get[0], cookie, data, 12);
    for (int* pair : {post, get}) {
        char c;
        // On a connection still open and silent, MSG_DONTWAIT would make this -1 instead of 0.
        EXPECT_EQ(recv(pair[1], &c, 1, MSG_DONTWAIT), 0); // end of stream: the far end is closed
        close(pair[1]);
    }

    int calls = 0;
    mediasrv::setRtspHandOff([&](int sock, int peer, char* c, char* d, int len) {
        ++calls;
        EXPECT_EQ(sock, 7);
        EXPECT_EQ(peer, 8);
        EXPECT_STREQ(c, "abc");
        EXPECT_EQ(std::string(d, size_t(len)), "T1BUSU9OUw==");
    });
    addRTSPClient(7, 8, cookie, data, 12);
    EXPECT_EQ(calls, 1);

    mediasrv::setRtspHandOff({});
    // With the hook gone this takes the closing branch, which skips negative descriptors, so calls
    // stays at 1.
    addRTSPClient(-1, -1, cookie, data, 12);
    EXPECT_EQ(calls, 1);
}

// Holds one hand-off open inside the hook while a second thread withdraws the hook. Both need the
// same mutex, so the withdrawal can return only after the hand-off has finished.
TEST_F(MediaHandOff, WithdrawingTheServerWaitsForAHandOffInProgress)
{
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> handOffDone{false};
    mediasrv::setRtspHandOff([&](int, int, char*, char*, int) {
        entered.set_value();
        // The time limit lets the hook return even if release is never set.
        released.wait_for(5s);
        handOffDone = true;
    });
    std::thread web([] {
        char cookie[] = "x";
        // 1 and 2 are just numbers here: with a hook installed, addRTSPClient does not close them.
        addRTSPClient(1, 2, cookie, cookie, 0);
    });
    // Once entered is set, the web thread is inside the hook and holds the lock; starting the
    // withdrawal earlier could let it win the lock.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    std::atomic<bool> withdrawn{false};
    std::thread stopPath([&] {
        mediasrv::setRtspHandOff({});
        withdrawn = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(withdrawn); // the server must outlive the hand-off
    // Must come before the joins: the web thread waits for it in the hook, and the stop thread
    // waits for the web thread's lock.
    release.set_value();
    web.join();
    stopPath.join();
    EXPECT_TRUE(handOffDone);
    EXPECT_TRUE(withdrawn);
}

} // namespace
