#pragma once
// Peak measurements over the even positions of a 16-bit block (the left channel of a stereo
// block): x[0], x[2], x[4], ... below n. No state, any thread; a null pointer is refused with one
// log line.

#include <cstdint>

namespace zanfo_aem {

// The largest magnitude; -32768 counts as 0. 0 for n <= 0.
int16_t maxin(const int16_t* x, int n);
// Minimum and maximum, starting from 32767 and -32768 (left so for n <= 0).
void minmaxin(const int16_t* x, int n, int16_t* min, int16_t* max);

}  // namespace zanfo_aem
