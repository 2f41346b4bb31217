/*
 * Converts between tick counts and TimePair values and compares times. Conversions use a tick rate
 * read once and kept, and whole milliseconds per tick, so results are multiples of that step.
 */
#include "time_arith.h"

#include "tick_clock.h"

namespace {

unsigned ticksPerSec()
{
    static const unsigned hz = [] {
        unsigned v = GetTicksPerSec();
        // Keeps the divisions by the rate defined.
        return v == 0 ? 1u : v;
    }();
    return hz;
}

unsigned msPerTick()
{
    // Rates above 1000 give 0 here and count as 1 ms.
    unsigned ms = 1000 / ticksPerSec();
    return ms == 0 ? 1u : ms;
}

uint32_t toTicks(const TimePair& t) { return ticksPerSec() * t.sec + t.msec / msPerTick(); }

TimePair fromTicks(uint32_t ticks) { return {ticks / ticksPerSec(), ticks % ticksPerSec() * msPerTick()}; }

} // namespace

unsigned CompareTick(unsigned a, unsigned b) { return a - b; }

int checkTickInterval(unsigned t, unsigned low, unsigned high) { return low <= t && t <= high ? 1 : 0; }

long long CompareTime(long s1, long us1, long s2, long us2)
{
    // Widened first, so the product cannot overflow a 32-bit long.
    return (static_cast<long long>(s1) - s2) * 1000000 + us1 - us2;
}

int checkTimeInterval(long tS, long tUs, long lowS, long lowUs, long highS, long highUs)
{
    return CompareTime(tS, tUs, lowS, lowUs) >= 0 && CompareTime(highS, highUs, tS, tUs) >= 0 ? 1 : 0;
}

unsigned GetSecondSinceBoot() { return GetTicksSinceBoot() / ticksPerSec(); }

unsigned GetBootOfTime(TimePair* now)
{
    *now = fromTicks(GetTicksSinceBoot());
    return msPerTick();
}

int TimeCompare(const TimePair* a, const TimePair* b)
{
    if (a->sec != b->sec)
        return a->sec > b->sec ? 1 : -1;
    if (a->msec != b->msec)
        return a->msec > b->msec ? 1 : -1;
    return 0;
}

int TimeAddTime(TimePair* a, const TimePair* b)
{
    uint32_t ta = toTicks(*a);
    uint32_t sum = ta + toTicks(*b);
    *a = fromTicks(sum);
    // An unsigned sum below one of its terms means it wrapped.
    return sum < ta ? 1 : 0;
}
