#pragma once
#include "ini_element.h"

#include <cstdint>

// One apply pass of ctlhub, run after a writer's commit while the store lock is
// held: each pending section is applied by the command code of its first
// pending key (the high byte, the command group, selects the applier), then
// the INI file is saved, additional/processsuccess becomes "1" ("2" when the
// save failed), the configuration-changed trap is queued when the pass applied
// settings, and a pending restart is carried out.
namespace hub {

// An applier: applies the section given the first pending key and its command
// code; its result is the section's (1 applied with a trap, 0 nothing to report).
using SectionApplier = int (*)(uint16_t code, tag_IniElement* section, tag_IniElement* key);

// The applier of a command group, or null for a group without an action.
SectionApplier applierFor(uint8_t group);
// False for the codes without an action (groups 0x03 and 0x24, and the keys of
// additional other than its five flows): their staged values are dropped, so
// they neither change the live value nor stay pending and hide the keys after them.
bool hasAction(uint16_t code);

// Dispatches code to the applier of its group; a code without an action drops
// the key's staged value and gives 0.
int DispatchCommand(uint16_t code, tag_IniElement* section, tag_IniElement* key);
// Dispatches the section by its first pending key that has a default row and an
// action; 0 when there is none.
int ProcessLocalSettings(tag_IniElement* section);
// The commit step: every pending key takes its staged value (unless also
// marked), then the key and the section lose both marks.
void NothingToDo(tag_IniElement* section);

// The whole pass short of releasing the store lock; returns the first non-zero
// section result.
int RunApplyPass();

} // namespace hub
