#pragma once
// NV12 scaling for the encoders: copies the two planes at equal sizes, otherwise splits the
// interleaved chroma into the scratch buffer, scales all three planes with a box filter and
// interleaves the scaled chroma again. The scratch buffer holds four chroma planes (source U
// and V, destination U and V) of NV12ScaleScratchSize bytes; equal sizes never touch it.
// Thread contract: a pure function over the caller's buffers.

#include <cstddef>
#include <cstdint>

namespace zerivo::nerbo {

// (ceil(sw / 2) * ceil(sh / 2) + ceil(dw / 2) * ceil(dh / 2)) * 2; 0 for a size below 1.
size_t NV12ScaleScratchSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

// False (nothing written) for a null plane, a size below 1, a stride below its row, or a null
// scratch buffer when the sizes differ.
bool NV12Scale(uint8_t* scratch, const uint8_t* srcY, int srcStrideY, const uint8_t* srcUV,
               int srcStrideUV, int srcWidth, int srcHeight, uint8_t* dstY, int dstStrideY,
               uint8_t* dstUV, int dstStrideUV, int dstWidth, int dstHeight);

}  // namespace zerivo::nerbo
