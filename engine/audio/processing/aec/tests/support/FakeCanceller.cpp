/*
 * Plays back scripted residual spectra through the two callbacks of a SpeexResidualSource. Attach
 * hands the preprocessor this object as the callbacks' context, and both callbacks advance the one
 * cursor, next, through WriteNext, so mixing the two modes still takes spectra in queue order.
 */
#include "engine/audio/processing/aec/tests/support/FakeCanceller.h"

#include <algorithm>

namespace fake_canceller_detail {

void WriteNext(aec_test::FakeCanceller* fake, float* residual) {
    const int32_t bins = zanfo_apm::kAecResidualEchoBins;
    if (fake->residuals.empty()) {
        std::fill(residual, residual + bins, 0.0f);
        return;
    }
    // The index is clamped but the cursor is not: with two spectra queued, calls read 0, 1, 1. A
    // queued vector must hold at least kAecResidualEchoBins values, since that many are copied.
    const std::vector<float>& next =
        fake->residuals[std::min(fake->next, fake->residuals.size() - 1)];
    std::copy(next.begin(), next.begin() + bins, residual);
    ++fake->next;
}

void Estimate(void* context, zanfo_apm::SpeexEchoState*, float* residual, const int16_t* near,
              const float* noise) {
    auto* fake = static_cast<aec_test::FakeCanceller*>(context);
    ++fake->estimate_calls;
    // Only the pointer is kept, so it is valid no longer than the caller's block.
    fake->last_near = near;
    fake->last_noise.assign(noise, noise + zanfo_apm::kAecResidualEchoBins);
    if (fake->keep_noise_history) {
        fake->noise_history.insert(fake->noise_history.end(), noise,
                                   noise + zanfo_apm::kAecResidualEchoFrame);
    }
    WriteNext(fake, residual);
}

void Residual(void* context, zanfo_apm::SpeexEchoState*, float* residual) {
    auto* fake = static_cast<aec_test::FakeCanceller*>(context);
    ++fake->residual_calls;
    WriteNext(fake, residual);
}

}  // namespace fake_canceller_detail

aec_test::FakeCanceller::FakeCanceller()
    : canceller(zanfo_apm::speex_echo_state_init_mc(zanfo_apm::kSpeexEchoFrame, 5376, 1, 1)) {}

int aec_test::FakeCanceller::Attach(zanfo_apm::SpeexPreprocessState* st) {
    const zanfo_apm::SpeexResidualSource source{this, fake_canceller_detail::Estimate,
                                                fake_canceller_detail::Residual};
    // The echo state is set only once the source is installed.
    if (zanfo_apm::speex_preprocess_set_residual_source(st, &source) != 0) return -1;
    return zanfo_apm::speex_preprocess_ctl(st, zanfo_apm::kPreprocessSetEchoState, handle());
}
