/*
 * Drives speexdsp through opaque state pointers, cast back to the library's types at each call.
 * The canceller processes a block first; the preprocessor then reads the residual echo from that
 * same canceller state while it cleans the canceller's output.
 */
#include "engine/audio/processing/aec/tests/support/SpeexdspReference.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

// Exported by speexdsp's static archive, declared only inside the library (float build: the
// residual is float power).
extern "C" void speex_echo_get_residual(SpeexEchoState* st, float* residual, int len);

namespace aec_test_support {

SpeexdspCanceller::SpeexdspCanceller(int frame, int tail)
    : state_(speex_echo_state_init(frame, tail)), frame_(frame) {
    int rate = 16000;
    // The library starts at 8000 Hz, so the rate is set before the first block.
    speex_echo_ctl(static_cast<SpeexEchoState*>(state_), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

SpeexdspCanceller::~SpeexdspCanceller() {
    speex_echo_state_destroy(static_cast<SpeexEchoState*>(state_));
}

void SpeexdspCanceller::Process(const int16_t* near, const int16_t* far, int16_t* out) {
    speex_echo_cancellation(static_cast<SpeexEchoState*>(state_), near, far, out);
}

std::vector<int16_t> SpeexdspCanceller::Run(const std::vector<int16_t>& near,
                                            const std::vector<int16_t>& far) {
    // The shorter signal decides: with frames of 128, inputs of 300 and 260 samples give 2 blocks
    // and 256 output samples.
    const size_t blocks = std::min(near.size(), far.size()) / static_cast<size_t>(frame_);
    std::vector<int16_t> out(blocks * static_cast<size_t>(frame_));
    for (size_t b = 0; b < blocks; ++b) {
        const size_t at = b * static_cast<size_t>(frame_);
        Process(near.data() + at, far.data() + at, out.data() + at);
    }
    return out;
}

void SpeexdspCanceller::Residual(float* residual) const {
    speex_echo_get_residual(static_cast<SpeexEchoState*>(state_), residual, frame_);
}

SpeexdspPreprocessor::SpeexdspPreprocessor(const SpeexdspCanceller& echo, int rate)
    : state_(speex_preprocess_state_init(echo.frame_, rate)) {
    // The state pointer itself is passed, not its address as with the rate above, and the
    // preprocessor keeps it.
    speex_preprocess_ctl(static_cast<SpeexPreprocessState*>(state_),
                         SPEEX_PREPROCESS_SET_ECHO_STATE, echo.state_);
}

SpeexdspPreprocessor::~SpeexdspPreprocessor() {
    speex_preprocess_state_destroy(static_cast<SpeexPreprocessState*>(state_));
}

// Call after the canceller's Process for the same block, or the residual belongs to another one.
void SpeexdspPreprocessor::Run(int16_t* block) {
    speex_preprocess_run(static_cast<SpeexPreprocessState*>(state_), block);
}

}  // namespace aec_test_support
