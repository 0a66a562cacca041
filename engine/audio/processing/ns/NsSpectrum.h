#pragma once
// The block steps shared by the suppressor's analysis and processing: the history update of the
// input buffers and the windowed transform into real and imaginary parts and magnitudes.
// Internal to the noise suppressor; every array is sized by the caller for the largest block.
// Thread contract: plain functions over the caller's arrays.

#include <cstddef>

#include "engine/audio/processing/ns/NsCore.h"

namespace zanfo_apm {

// Shifts the ana_len-sample history left by block_len and appends `block` (zeros when null).
void NsBufferUpdate(const NsCore& core, float* history, const float* block);

// windowed = window x history; the sum of its squares.
float NsWindowed(const NsCore& core, const float* history, float* windowed);

// Forward transform of `windowed` (destroyed) into magn_len bins: real, imag and magn
// (magnitude + 1).
void NsTransform(NsCore* core, float* windowed, float* real, float* imag, float* magn);

}  // namespace zanfo_apm
