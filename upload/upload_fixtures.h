#pragma once
// Test material for the upload clients: a pre-alarm store in plain memory with
// a clip written into chosen blocks, and chip JPEG records.

#include "chip_jpeg.h"
#include "prealarm_layout.h"

#include <cstdint>
#include <string>
#include <vector>

// Deterministic bytes spread over all 256 values (not text).
inline std::string patternBytes(size_t n, uint8_t seed)
{
    std::string s(n, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = char(x >> 24);
    }
    return s;
}

class BlockStoreFixture {
public:
    BlockStoreFixture() : segment_(size_t(ipc::kPreAlarmStoreSize), '\0') {}

    tag_AllocTable* entries() { return prealarm::allocTable(segment_.data()); }
    char* blocks() { return prealarm::blockArea(segment_.data()); }

    // Writes a clip into the blocks in `order` (block order[i] holds
    // lengths[i] bytes), links them in that order and returns the clip's bytes.
    std::string writeChain(const std::vector<int>& order, const std::vector<size_t>& lengths, uint8_t seed)
    {
        std::string clip = patternBytes(total(lengths), seed);
        size_t at = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            int n = order[i];
            clip.copy(blocks() + size_t(n) * prealarm::kBlockSize, lengths[i], at);
            at += lengths[i];
            entries()[n].usedLength = uint16_t(lengths[i]);
            entries()[n].prevBlock = int16_t(i > 0 ? order[i - 1] : -1);
            if (i + 1 < order.size())
                entries()[n].nextBlock = uint16_t(order[i + 1]);
        }
        return clip;
    }

private:
    static size_t total(const std::vector<size_t>& lengths)
    {
        size_t t = 0;
        for (size_t l : lengths)
            t += l;
        return t;
    }

    std::vector<char> segment_;
};

// A chip JPEG record as a snapshot element holds it: u 32-byte units at
// offset 2 (little-endian), PES header data length h at offset 16. The JPEG
// the record carries is returned in *jpeg.
inline std::vector<uint8_t> chipJpegRecord(uint16_t units, uint8_t headerData, std::string* jpeg, uint8_t seed = 7)
{
    std::vector<uint8_t> record(upload::kChipRecordCapacity, 0);
    record[2] = uint8_t(units & 0xff);
    record[3] = uint8_t(units >> 8);
    record[16] = headerData;
    size_t length = 32u * units - 9u - headerData;
    *jpeg = patternBytes(length, seed);
    jpeg->copy(reinterpret_cast<char*>(record.data()) + 17 + headerData, length);
    return record;
}
