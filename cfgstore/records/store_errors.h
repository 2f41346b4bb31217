#pragma once

// Result codes of the store's checks and transactions; getErrorString gives
// their texts. Positive results mean valid.
namespace store_error {
constexpr int kValid = 1;
constexpr int kItemNotExist = 0;
constexpr int kReadOnly = -1;
constexpr int kWriteOnly = -2;
constexpr int kInvalidIP = -3;
constexpr int kStringLength = -4;
constexpr int kNotNumeric = -5;
constexpr int kNumericRange = -6;
constexpr int kInvalidPort = -7;
constexpr int kInvalidMulticastIP = -8;
constexpr int kInvalidNumber = -9;
constexpr int kTimeFormat = -10;
constexpr int kMacAddress = -11;
constexpr int kUserNameDuplicate = -12;
constexpr int kPortDuplicate = -13;
constexpr int kHexString = -14;
constexpr int kDateFormat = -15;
constexpr int kBadCharacter = -16;
constexpr int kMulticastPortsClose = -17;
constexpr int kCommitAfterError = -18;
} // namespace store_error
