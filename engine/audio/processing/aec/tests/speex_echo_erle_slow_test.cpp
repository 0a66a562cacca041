// Echo return-loss enhancement of the speex-path linear stage alone against Debian's speexdsp
// canceller (frame 128, tail 5376) on 30 s of far single talk at 16 kHz: white noise and flite
// speech through a room of decaying noise (direct path 40 ms, RT60 250 ms) plus noise at
// -60 dBFS. ERLE = 10 log10(sum near^2 / sum out^2) over seconds 5-30.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/tests/support/EchoScenario.h"
#include "engine/audio/processing/aec/tests/support/SpeexdspReference.h"

namespace zanfo_apm::speex_echo_erle_test {
namespace {

constexpr int32_t kN = kSpeexEchoFrame;

std::vector<int16_t> RunOurs(const aec_test_support::EchoScenario& s) {
    SpeexEchoStatePtr st(speex_echo_state_init_mc(kN, 5376, 1, 1));
    if (!st) return {};
    speex_echo_state_reset(st.get());
    const size_t blocks = s.far.size() / kN;
    std::vector<int16_t> out(blocks * kN);
    for (size_t b = 0; b < blocks; ++b) {
        int32_t d = 0;
        speex_echo_cancellation(st.get(), s.near.data() + b * kN, s.far.data() + b * kN,
                                out.data() + b * kN, &d);
    }
    return out;
}

TEST(SpeexEchoErle, WithinThreeDbOfSpeexdspOverThirtySeconds) {
    struct Case {
        const char* far;  // "noise" or a flite voice
        uint32_t seed;
    };
    for (const Case c : {Case{"noise", 17}, Case{"slt", 19}, Case{"rms", 23}}) {
        SCOPED_TRACE(c.far);
        std::vector<int16_t> far;
        if (std::string(c.far) == "noise") {
            far = aec_test_support::WhiteNoise(30.0, -20.0, c.seed);
        } else {
            std::string error;
            far = aec_test_support::FliteSpeech(c.far, 30.0, &error);
            ASSERT_FALSE(far.empty()) << error;
        }
        const auto s = aec_test_support::MakeScenario(
            std::move(far), aec_test_support::RoomResponse(40.0, 250.0, c.seed + 1), -60.0, c.seed);
        const auto ours = RunOurs(s);
        ASSERT_FALSE(ours.empty());
        aec_test_support::SpeexdspCanceller reference(kN, 5376);
        const auto theirs = reference.Run(s.near, s.far);
        const size_t begin = 5 * 16000, end = 30 * 16000;
        const double erle_ours = aec_test_support::Erle(s.near, ours, begin, end);
        const double erle_theirs = aec_test_support::Erle(s.near, theirs, begin, end);
        RecordProperty(std::string("erle_ours_") + c.far, std::to_string(erle_ours));
        RecordProperty(std::string("erle_speexdsp_") + c.far, std::to_string(erle_theirs));
        std::printf("%s: ERLE ours %.2f dB, speexdsp %.2f dB\n", c.far, erle_ours, erle_theirs);
        EXPECT_GE(erle_ours, erle_theirs - 3.0);
        EXPECT_GT(erle_ours, 15.0);
    }
}

}  // namespace
}  // namespace zanfo_apm::speex_echo_erle_test
