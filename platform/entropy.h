#pragma once
#include <cstddef>

// Fills buf with bytes from the kernel's random source (getrandom, not waiting
// for the pool at early boot; the clock and pid stand in when it has nothing).
void fillRandom(void* buf, size_t size);
