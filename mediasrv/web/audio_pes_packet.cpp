#include "audio_pes_packet.h"

#include <sys/time.h>

namespace {

// '1', bits 21..11, '1', bits 10..0 of a size, in three bytes.
uint32_t sizeField(uint32_t size) { return 0x800000 | (size >> 11 & 0x7FF) << 12 | 0x800 | (size & 0x7FF); }

// A 33-bit time stamp in the PES layout: prefix, bits 32..30, marker,
// bits 29..15, marker, bits 14..0, marker.
void writeTimeStamp(uint8_t* p, unsigned prefix, uint64_t ts)
{
    p[0] = uint8_t(prefix << 4 | (ts >> 30 & 0x07) << 1 | 1);
    p[1] = uint8_t(ts >> 22);
    p[2] = uint8_t((ts >> 15 & 0x7F) << 1 | 1);
    p[3] = uint8_t(ts >> 7);
    p[4] = uint8_t((ts & 0x7F) << 1 | 1);
}

} // namespace

void GenPesHeader(uint8_t* buffer, uint32_t value, int count, int offset)
{
    for (int i = 0; i < count; ++i)
        buffer[offset + i] = uint8_t(value >> (8 * (count - 1 - i)));
}

int GenerateAudioPacketAt(uint8_t* buffer, int n, uint32_t previousSize, uint32_t milliseconds)
{
    const uint32_t total = uint32_t(n) + kAudioPesHeaderSize;
    GenPesHeader(buffer, 0x000001C0, 4, 0);
    GenPesHeader(buffer, total - 6, 2, 4);
    buffer[6] = 0x87;
    buffer[7] = 0xC0;
    buffer[8] = 0x17;
    const uint64_t stamp = uint64_t(milliseconds) << 1;
    writeTimeStamp(buffer + 9, 0x3, stamp);
    writeTimeStamp(buffer + 14, 0x1, stamp);
    buffer[19] = 0x0F;
    buffer[20] = 0x8B;
    GenPesHeader(buffer, previousSize == kNoPreviousPacket ? 0xFFFFFF : sizeField(previousSize), 3, 21);
    GenPesHeader(buffer, sizeField(total), 3, 24);
    buffer[27] = 0x00;
    GenPesHeader(buffer, 0xFFFFFFFF, 4, 28);
    return int(total);
}

int GenerateAudioPacket(uint8_t* buffer, int n, uint32_t previousSize)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    uint32_t ms = uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000);
    return GenerateAudioPacketAt(buffer, n, previousSize, ms);
}
