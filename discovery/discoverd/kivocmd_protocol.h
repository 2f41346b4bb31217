#pragma once
#include <cstddef>
#include <cstdint>

// The discovery protocol on UDP and TCP port 4000: constants and layouts.
// Multi-byte fields are big-endian unless noted.
namespace kivocmd {

constexpr uint16_t kPort = 4000;
constexpr uint16_t kDeviceType = 0x8001; // GKivoCmdDevType

// UDP requests.
constexpr size_t kMaxDatagram = 512;
constexpr size_t kMinDatagram = 6; // 5 bytes or less are ignored
constexpr size_t kCommandOffset = 0;
constexpr size_t kLengthOffset = 2;
constexpr size_t kRequestIdOffset = 4;
constexpr size_t kExclusionListOffset = 6;
constexpr size_t kMacBytes = 6;
constexpr size_t kDeviceTypeOffset = 22; // directed requests
constexpr size_t kSerialOffset = 24;     // directed requests
constexpr size_t kDirectedIdentityEnd = 26;

// Searches: answered by broadcast; request length 6 to 198.
constexpr uint8_t kSearchInfo = 0x01;
constexpr uint8_t kSearchIdentity = 0x48;
constexpr uint8_t kSearchBoot = 0x4a;
constexpr size_t kSearchMinLength = 6;
constexpr size_t kSearchMaxLength = 198;
constexpr uint8_t kIdentityReplyCode = 0xC9; // for 0x48; every other reply is command | 0x80
constexpr uint8_t kReplyBit = 0x80;

// Directed commands 0x33 to 0x4a and their minimum request lengths.
constexpr uint8_t kFirstDirected = 0x33;
constexpr uint8_t kLastDirected = 0x4a;
constexpr uint8_t kDirectedMinLength[kLastDirected - kFirstDirected + 1] = {
    0x22, 0x12, 0x1a, 0x38, 0x2a, 0x42, 0x28, 0x1c, 0x1c, 0x20, 0x1e, 0x5c,
    0x1c, 0x1c, 0x1a, 0x1c, 0x36, 0x2a, 0x1c, 0x2e, 0x28, 0x1c, 0x0a, 0x0a};

// Reply status.
constexpr uint8_t kServed = 0;
constexpr uint8_t kNotSupported = 4;
constexpr uint8_t kBadLength = 7;

// UDP reply header (18 bytes).
constexpr size_t kReplyHeaderSize = 18;
constexpr size_t kReplyCodeOffset = 0;
constexpr size_t kReplyStatusOffset = 1;
constexpr size_t kReplyLengthOffset = 2;
constexpr size_t kReplyIdOffset = 4;
constexpr size_t kReplyHttpPortOffset = 6;
constexpr size_t kReplyDeviceTypeOffset = 10;
constexpr size_t kReplySerialOffset = 12;
constexpr size_t kReplyRequesterOffset = 14;

// Reply lengths with their payloads.
constexpr size_t kInfoReplyLength = 98;
constexpr size_t kIdentityReplyLength = 64;
constexpr size_t kBootReplyLength = 30;
constexpr size_t kInfoModelBytes = 30;
constexpr size_t kIdentityModelBytes = 40;
constexpr uint16_t kInfoWord1 = 1;
constexpr uint16_t kInfoWord2 = 0x0080;

// TCP commands (one connection at a time).
constexpr uint8_t kHello = 0x00;
constexpr uint8_t kRandom = 0x14;
constexpr uint8_t kTextDump = 0x21;
constexpr uint8_t kProductionWrite = 0x23;
constexpr uint8_t kHelloAnswer = 0x01;
constexpr uint8_t kRandomLength = 4;
constexpr uint8_t kWritten = 0x01;
constexpr uint8_t kWriteFailed = 0xff;
constexpr uint8_t kNotServed = 0x00;

// Production write: command, 2 ignored bytes, u32 flag and u32 burn-in time
// (both little-endian), then the proof: the MD5 digest of the 4 bytes of the
// random number handed out on this connection followed by the administrator's
// password.
constexpr size_t kWriteFlagOffset = 3;
constexpr size_t kWriteTimeOffset = 7;
constexpr size_t kWriteProofOffset = 11;
constexpr size_t kProofBytes = 16;
constexpr size_t kProductionWriteLength = kWriteProofOffset + kProofBytes;

constexpr size_t kTcpReadMax = 256;
constexpr size_t kTextMax = 512;
constexpr size_t kTextPiece = 1024;
constexpr int kIdleSeconds = 5;
constexpr int kConnectionSeconds = 30; // a utility's whole exchange takes about a second
constexpr int kSelectSeconds = 2;

} // namespace kivocmd
