#pragma once

// The additive feedback generator of BSD random(3), type 3 (degree 31,
// separation 3), seeded from the kernel's random source on first use so RTP
// sequence numbers and SSRCs differ from one start to the next.

// The next 31-bit value.
long our_random();
// Two draws a and b combined as a | b << 31.
unsigned our_random32();
