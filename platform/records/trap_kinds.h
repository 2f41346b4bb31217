#pragma once
// Kinds of the trap requests queued in the trap slots (tag_SNMP_Trap_Buffer).
// trapsend maps each kind to its enterprise and variable binding.

namespace trap_kind {

constexpr int kColdStart = 1;            // trapsend at start
constexpr int kConfigurationChanged = 3; // ctlhub, after an apply pass that applied settings
// Alarm kinds queued by the event engine.
constexpr int kDigitalInput1 = 4;
constexpr int kDigitalInput2 = 5;
constexpr int kVideoLoss = 6;
constexpr int kMotion = 7;
constexpr int kPowerFail1 = 8;
constexpr int kPowerFail2 = 9;
constexpr int kNetworkFail = 10;
constexpr int kAddressChanged = 11; // ctlhub, with the new address as text
constexpr int kCaseOpened = 12;

} // namespace trap_kind
