#pragma once

namespace hub {

// Queues a trap request in the first free trap slot (1247), trying each slot's
// semaphore without waiting: value type 2 carries the integer 1, value type 4
// the text. 1 when queued, 0 when every slot was busy (the trap is dropped).
int SendLocalTrap(int kind, int valueType, const char* text);

} // namespace hub
