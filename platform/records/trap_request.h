#pragma once

// Queues a trap request for the trap sender in a free slot of shared memory
// 1247 (layout: snmp_trap_buffer.h). Value type 2 carries intValue, value type
// 4 the text (cut to 99 characters), other types neither. 1 when queued; 0 when
// no slot was free or the slots could not be reached. Never blocks.
int SendTrap(int trapKind, int valueType, int intValue, const char* text);
