// The pitch estimator's lag scores: every kernel this processor runs gives the plain kernel's
// bits on loud, quiet, extreme and partly silent windows.

#include "engine/audio/dsp/PitchLagScores.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zanfo_aem {
namespace pitch_lag_scores_test {
namespace {

constexpr int kWindow = kPitchLagMax + N_FRAMELEN;

std::vector<int16_t> Window(std::mt19937& rng, int kind) {
    std::vector<int16_t> w(kWindow);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::uniform_int_distribution<int> small(-40, 40);
    for (int j = 0; j < kWindow; ++j) {
        switch (kind) {
            case 0:
                w[j] = static_cast<int16_t>(full(rng));
                break;
            case 1:
                w[j] = static_cast<int16_t>(small(rng));
                break;
            case 2:  // the extremes only, where products reach 2^30
                w[j] = static_cast<int16_t>(rng() % 2 ? -32768 : 32767);
                break;
            default:  // silence before the frame's last samples: undefined scores
                w[j] = j >= kWindow - 30 ? static_cast<int16_t>(full(rng)) : int16_t{0};
                break;
        }
    }
    return w;
}

TEST(PitchLagScoresTest, WideKernelsGiveThePlainBits) {
    std::mt19937 rng(4410);
    for (PitchLanes lanes : {PitchLanes::kAvx2, PitchLanes::kAvx512}) {
        if (!PitchLanesSupported(lanes)) continue;
        for (int run = 0; run < 40; ++run) {
            SCOPED_TRACE("lanes " + std::to_string(static_cast<int>(lanes)) + " run " +
                         std::to_string(run));
            const std::vector<int16_t> w = Window(rng, run % 4);
            const int16_t* current = w.data() + kPitchLagMax;
            float plain[kPitchLagCount];
            float wide[kPitchLagCount];
            PitchLagScores(current, plain, PitchLanes::kPlain);
            PitchLagScores(current, wide, lanes);
            ASSERT_EQ(std::memcmp(plain, wide, sizeof plain), 0);
        }
    }
}

}  // namespace
}  // namespace pitch_lag_scores_test
}  // namespace zanfo_aem
