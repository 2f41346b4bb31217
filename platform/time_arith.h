#pragma once
#include <cstdint>

// Time arithmetic over the tick clock. Tick values wrap at 2^32.

// {seconds, milliseconds} since boot.
struct TimePair {
    uint32_t sec;
    uint32_t msec;
};

// a - b as an unsigned 32-bit number (correct across one wrap of the counter).
unsigned CompareTick(unsigned a, unsigned b);
// 1 when low <= t <= high (unsigned), else 0.
int checkTickInterval(unsigned t, unsigned low, unsigned high);

// (s1 - s2) * 1,000,000 + us1 - us2, for {seconds, microseconds} pairs.
long long CompareTime(long s1, long us1, long s2, long us2);
// 1 when low <= t <= high by CompareTime, else 0.
int checkTimeInterval(long tS, long tUs, long lowS, long lowUs, long highS, long highUs);

unsigned GetSecondSinceBoot();
// Fills {ticks / hz, (ticks mod hz) * (1000 / hz)}; returns milliseconds per tick.
unsigned GetBootOfTime(TimePair* now);
// 1 when a is later than b, 0 when equal, -1 when earlier.
int TimeCompare(const TimePair* a, const TimePair* b);
// a += b, computed in ticks modulo 2^32; 1 when the tick sum wrapped, else 0.
int TimeAddTime(TimePair* a, const TimePair* b);
