#pragma once
// A residual-echo source for the preprocessor's tests (SpeexResidualSource of SpeexPreprocess.h):
// Attach() gives a preprocessor a real, idle canceller (request 24) and installs this source in
// place of the canceller's own estimator, so that each block reports the next of the queued
// residual spectra (129 bins; the last one repeats; none queued: zeros) and records what the
// preprocessor handed it.
// Thread contract: the test's thread. Ownership: owns its canceller; it must outlive the
// attachment.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/SpeexPreprocess.h"

namespace aec_test {

struct FakeCanceller {
    FakeCanceller();

    std::vector<std::vector<float>> residuals;  // per call, kAecResidualEchoBins values each
    size_t next = 0;
    int estimate_calls = 0;  // the estimator's calls (modes 0, 3, 5)
    int residual_calls = 0;  // the canceller-residual calls (mode 6)
    const int16_t* last_near = nullptr;
    std::vector<float> last_noise;  // the noise estimate handed to the estimator
    bool keep_noise_history = false;
    std::vector<float> noise_history;  // bins 0..127 of every call's noise, when kept
    zanfo_apm::SpeexEchoStatePtr canceller;

    // The canceller a preprocessor is attached to.
    zanfo_apm::SpeexEchoState* handle() { return canceller.get(); }
    // Installs this source in `st` and attaches the canceller: 0, or the failing call's -1.
    int Attach(zanfo_apm::SpeexPreprocessState* st);
    // Queues one spectrum that every following call reports.
    void Report(const std::vector<float>& residual) {
        residuals.assign(1, residual);
        next = 0;
    }
};

}  // namespace aec_test
