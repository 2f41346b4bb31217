/*
 * These constants are the allowed characters and numbers that value checks compare against. The
 * character sets are terminated strings, while the number lists have no end marker, so code that
 * walks one needs its element count. Being inline, each has a single definition however many
 * sources include the header.
 */
#pragma once
#include <cstdint>

// Named character sets and value lists the default table refers to. A string
// key allows a character found in either of its two sets.

inline constexpr char BasicString[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr char ExtraBasicString[] = " !^*()_{}[]|:./?-";
inline constexpr char ExtraHostAddressString[] = "._-";
// There is no '@' here or in BasicString, which is why "pass@word1" is refused while a space or
// underscore passes.
inline constexpr char ExtraPasswordString[] = " !^_-~`|";
inline constexpr char ExtraUserAttributeString[] = "|";
inline constexpr char ExtraMailAddressString[] = "@._-";
inline constexpr char ExtraUsernameString[] = "_.";
// The doubled backslash is one character in the set.
inline constexpr char ExtraFolderString[] = ":\\/_-";
inline constexpr char ExtraCGIString[] = "_-%+&=";
inline constexpr char ExtraCustCamStr[] = ",";
inline constexpr char BasicCustCamString[] = "abcdefABCDEF0123456789";
inline constexpr char ExtraURLString[] = "._-/:";
// Membership limits the characters only, not their order or the pairing of brackets. The digit 9
// is absent, so "1,[1,1,(1,9)]" fails.
inline constexpr char CodecTypeString[] = "012345678,[]()";

inline constexpr int32_t LH[] = {0, 1};
inline constexpr int32_t g_NTPInterval[] = {3600, 86400, 604800, 2592000};
inline constexpr int32_t NetworkType[] = {1, 2};
inline constexpr int32_t KeyInterval[] = {5, 15, 30, 60, 90};
inline constexpr int32_t VideoSize[] = {1, 2, 3, 4, 5};
inline constexpr int32_t SequentialSendAction[] = {1, 2};
inline constexpr int32_t Quant[] = {4, 6, 8, 11, 13};
inline constexpr int32_t BitRate[] = {20, 40, 60, 80, 100, 120, 140, 160, 180};
inline constexpr int32_t AudioSourceType[] = {1, 2};
inline constexpr int32_t MotionSensitivity[] = {1, 2, 3, 4, 5};
inline constexpr int32_t SnmpVersions[] = {1, 2, 3};
inline constexpr int32_t SnmpAuthType[] = {1, 2, 3};
// A list and not a range: 2401 lies between two entries and is still refused.
inline constexpr int32_t BaudRate[] = {110, 300, 600, 1200, 2400, 3600, 4800, 7200, 9600, 19200, 38400, 57600, 115200};
inline constexpr int32_t DataBit[] = {5, 6, 7, 8};
inline constexpr int32_t ParityBit[] = {0, 1, 2};
inline constexpr int32_t StopBit[] = {1, 1, 2};
