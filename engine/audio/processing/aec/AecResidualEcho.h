#pragma once
// The residual-echo estimator of the speex path: once per block, after the canceller
// (SpeexEchoState.h) has run, it estimates the echo power left in the canceller's output for the
// preprocessor (SpeexPreprocess.h), per bin of the 256-point packed transform scaled by 1/256
// (power |X_k|^2, bins 0..128). It follows the far end's activity and the canceller's far-burst
// hold, correlates the echo estimate with near and output, tracks the return loss of the linear
// stage, a noise floor, double talk and near-end speech, and keeps its values in the canceller's
// state (SpeexResidualEstimatorState.h). A block whose output is digitally silent in the band it
// measures the return loss in reports no residual echo and leaves the quotient smoothers as they
// were, so every value stays finite.
// Thread contract: the canceller's thread; no call allocates.

#include <cstdint>

namespace zanfo_apm {

struct SpeexEchoState;

// The canceller's block length: a preprocessor can take a canceller only at this frame size.
constexpr int32_t kAecResidualEchoFrame = 128;
// Values written to residual by the estimator and by speex_echo_get_residual.
constexpr int32_t kAecResidualEchoBins = kAecResidualEchoFrame + 1;

// Writes residual[0..128] for the canceller's last block. `near` is the preprocessor's block (not
// read); `noise` the preprocessor's noise estimate per bin (bins 2..7 are read; null counts as no
// noise). A null state or residual logs one line and writes nothing.
void aec_residual_echo_estimate(SpeexEchoState* st, float* residual, const int16_t* near,
                                const float* noise);

}  // namespace zanfo_apm
