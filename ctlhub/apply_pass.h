#pragma once
#include "ini_element.h"

#include <cstdint>

// One apply pass of ctlhub, run after a writer's commit while the store lock is
// held: each pending section is applied by the command code of its first
// pending key (the high byte, the command group, selects the applier), then
// additional/processsuccess becomes "1" and the INI file is saved.
namespace hub {

// An applier: applies the section given the first pending key and its command
// code; its result is the section's (1 applied with a trap, 0 nothing to report).
using SectionApplier = int (*)(uint16_t code, tag_IniElement* section, tag_IniElement* key);

// The applier of a command group. Every group commits its staged values until it
// is given an action of its own.
SectionApplier applierFor(uint8_t group);

// Dispatches code to the applier of its group.
int DispatchCommand(uint16_t code, tag_IniElement* section, tag_IniElement* key);
// Finds the first pending key of the section that has a default row and
// dispatches its command code; 0 when there is none.
int ProcessLocalSettings(tag_IniElement* section);
// The commit step: every pending key takes its staged value (unless also
// marked), then the key and the section lose both marks.
void NothingToDo(tag_IniElement* section);

// The whole pass short of releasing the store lock; returns the first non-zero
// section result.
int RunApplyPass();

} // namespace hub
