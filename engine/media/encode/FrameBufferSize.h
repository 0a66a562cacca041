#pragma once
// Byte size of a raw frame of a given layout code: codes 1, 2, 10, 13, 14 (4:2:0 planar and
// semi-planar) w*h + ceil(h/2) * (w rounded up to even); 3: w*h*3; 4, 5, 15, 16: w*h*4; 6, 7, 8,
// 9, 11: w*h*2; any other code 0. Computed in 64 bits: a size above INT32_MAX (or a negative
// dimension) also gives 0. The software encoder sizes its output buffer with code 1.

#include <cstdint>

namespace zerivo::nerbo {

inline constexpr int32_t kFrameLayoutI420 = 1;

int32_t FrameBufferSize(int32_t code, int32_t width, int32_t height);

}  // namespace zerivo::nerbo
