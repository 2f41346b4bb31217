// Talk to a small server on 127.0.0.1 standing in for the device, named by
// its dotted address and by its host name.
#include "client_test_support.h"
#include "g711.h"
#include "talk_sender.h"

#include <gtest/gtest.h>

#include <iterator>

namespace media {
namespace {

TEST(TalkSender, ReachesTheDeviceByAddressOrHostNameAndNamesItByAddress)
{
    const int16_t samples[] = {12000, -12000, 12000, -12000};
    std::string sound;
    for (int16_t s : samples)
        sound += char(LinearToMuLaw(s));
    for (const char* address : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(address);
        uint16_t port = 0;
        const sock_t listener = clienttest::Listen(port);
        ASSERT_NE(listener, kNoSocket);
        TalkSender talk(address, port, "a", "b");
        EXPECT_TRUE(talk.Start());
        const sock_t device = clienttest::Accept(listener, 10000);
        CloseSocket(listener);
        ASSERT_NE(device, kNoSocket);
        EXPECT_EQ(clienttest::ReadUntil(device, "\r\n\r\n"),
                  TalkSender::RequestHead("127.0.0.1", "Authorization: Basic YTpi\r\n"));
        talk.Queue(samples, std::size(samples));
        EXPECT_EQ(clienttest::ReadUntil(device, sound), sound);
        talk.Stop();
        CloseSocket(device);
    }
}

} // namespace
} // namespace media
