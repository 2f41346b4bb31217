#pragma once
#include "ini_element.h"

#include <cstdint>

// The command flags of section additional that have a flow of their own:
// firmware upgrade (0x2001), upgrade status (0x2002), factory default (0x2004),
// rtspstop (0x2006) and the codec chip reset (0x2009).
namespace hub {

constexpr uint16_t kFirmwareUpgradeCode = 0x2001;
constexpr uint16_t kFirmwareStatusCode = 0x2002;
constexpr uint16_t kFactoryDefaultCode = 0x2004;
constexpr uint16_t kRtspStopCode = 0x2006;
constexpr uint16_t kResetCodecCode = 0x2009;

// True for the codes above; the other keys of additional have no action.
bool additionalHasAction(uint16_t code);
// Runs the flow of code; its pass result (1 only for factory default).
int applyAdditional(uint16_t code, tag_IniElement* section, tag_IniElement* key);

} // namespace hub
