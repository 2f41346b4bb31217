// The PES audio packet for the decoder, byte by byte.
#include "audio_pes_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> header(const std::vector<uint8_t>& packet) { return {packet.begin(), packet.begin() + 32}; }

TEST(AudioPesPacket, HeaderFieldsForTheFirstAndALaterPacket)
{
    const struct {
        const char* what;
        int n;
        uint32_t previous;
        uint32_t milliseconds;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"first packet after start: previous size all ones",
         160,
         kNoPreviousPacket,
         0,
         {0x00, 0x00, 0x01, 0xC0, 0x00, 0xBA, 0x87, 0xC0, 0x17, 0x31, 0x00, 0x01, 0x00, 0x01, // PTS 0, prefix '0011'
          0x11, 0x00, 0x01, 0x00, 0x01,                                                       // DTS 0, prefix '0001'
          0x0F, 0x8B, 0xFF, 0xFF, 0xFF, 0x80, 0x08, 0xC0,                                     // '1', 0, '1', 192
          0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"2,048 bytes after a 192-byte packet; the clock in the top bits",
         2048,
         192,
         0x80000001u,
         {0x00, 0x00, 0x01, 0xC0, 0x08, 0x1A, 0x87, 0xC0, 0x17, 0x39,
          0x00, 0x01, 0x00, 0x05,                                     // 0x80000001 << 1: bit 32 and bit 1
          0x19, 0x00, 0x01, 0x00, 0x05, 0x0F, 0x8B, 0x80, 0x08, 0xC0, // the previous packet's 192
          0x80, 0x18, 0x20,                                           // 2,080: '1', 1, '1', 32
          0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> packet(32 + size_t(c.n), 0x55);
        EXPECT_EQ(GenerateAudioPacketAt(packet.data(), c.n, c.previous, c.milliseconds), c.n + 32);
        EXPECT_EQ(header(packet), c.expected);
        EXPECT_EQ(packet[32], 0x55) << "the audio bytes are left alone";
    }
}

TEST(AudioPesPacket, GenPesHeaderWritesTheLowBytesBigEndian)
{
    uint8_t buffer[6] = {};
    GenPesHeader(buffer, 0x11223344, 3, 2);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{0, 0, 0x22, 0x33, 0x44, 0}));
}

} // namespace
