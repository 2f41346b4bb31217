#pragma once
// The Ethernet PHY's state, read over the interface's MII registers, and the
// fibre indication from the board EEPROM.

// Bits of the PHY status word.
constexpr int kPhyLinkUp = 0x10;
constexpr int kPhyFullDuplex = 0x20;
constexpr int kPhy100Mbit = 0x40;
constexpr int kPhyFibre = 0x80;
constexpr int kPhyAutoNegotiation = 0x100;
// Probe failures: the MII requests failed (no PHY behind the interface, as on
// a PC or in a container), or the EEPROM could not be read.
constexpr int kPhyMiiFailed = 2;
constexpr int kPhyEepromFailed = -1;

// The status word of the named interface, probed through sock (a datagram
// socket), or one of the failures above.
int detect_phy(int sock, const char* interfaceName);

// True when word holds a probed state rather than a failure.
inline bool phyProbed(int word) { return word != kPhyMiiFailed && word != kPhyEepromFailed; }
