// The scoring monitor: after speech, non-speech near the speech level scores 1 and far below it 0,
// louder non-speech never scores less; a frozen history holds the score; a stereo block is scored
// by its first channel; refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/processing/detect/VadScore.h"
#include "engine/audio/processing/detect/tests/support/DetectSignals.h"
#include "testing/DspLogCapture.h"

namespace vad_score_test_detail {

using namespace zanfo_apm;
using namespace detect_test_support;

constexpr int32_t kRate = 16000;
constexpr int32_t kFrame = kRate / 50;

struct ScoreFree {
    void operator()(VadScore* vs) const {
        vadscore_free(vs);
        delete vs;
    }
};
using ScorePtr = std::unique_ptr<VadScore, ScoreFree>;

ScorePtr MakeScore(int32_t channel) {
    ScorePtr vs(new VadScore{});
    EXPECT_EQ(vadscore_init(vs.get(), channel, kRate, 5000), 0);
    return vs;
}

float Feed(VadScore* vs, const std::vector<int16_t>& pcm, int32_t channel = 1) {
    float last = -2.0f;
    const size_t n = static_cast<size_t>(kFrame * channel);
    for (size_t at = 0; at + n <= pcm.size(); at += n)
        last = vadscore_proc(vs, pcm.data() + at, static_cast<int32_t>(n));
    return last;
}

std::vector<int16_t> Speech() {
    return Mix(Voiced(12.0, kRate, -20.0, 150.0, true), Noise(12.0, kRate, -75.0, 1));
}

// The speech (-20 dBFS vowels) sets the reference near -16 dB; white noise reads about 8 dB above
// its RMS on the level VAD, so each level below lies inside one band of the score, away from its
// edges (19, 24, 28 dB under the reference).
TEST(VadScore, NonSpeechScoresByItsDistanceToTheSpeechLevel) {
    struct Case {
        double noise_dbfs;
        float score;
    };
    const Case cases[] = {{-62.0, 0.0f}, {-50.5, 0.5f}, {-46.0, 0.7f}, {-36.0, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noise_dbfs);
        ScorePtr vs = MakeScore(1);
        Feed(vs.get(), Speech());
        const float s = Feed(vs.get(), Noise(12.0, kRate, c.noise_dbfs, 2));
        EXPECT_NEAR(vadgetrefdb(vs->vad), -16.4f, 1.0f);
        EXPECT_NEAR(s, c.score, 0.02f);
    }
}

TEST(VadScore, FrozenHistoryAndStereoFirstChannel) {
    ScorePtr vs = MakeScore(1);
    Feed(vs.get(), Speech());
    const float held = Feed(vs.get(), Noise(10.0, kRate, -75.0, 2));
    vs->freeze = 1;
    EXPECT_EQ(Feed(vs.get(), Noise(6.0, kRate, -24.0, 3)), held);

    // Left carries the scenario, right loud noise: the same scores as the left alone.
    const auto left = Concat(Speech(), Noise(10.0, kRate, -36.0, 4));
    const auto right = Noise(22.0, kRate, -10.0, 5);
    std::vector<int16_t> stereo(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
    }
    ScorePtr mono = MakeScore(1);
    ScorePtr two = MakeScore(2);
    EXPECT_EQ(Feed(two.get(), stereo, 2), Feed(mono.get(), left));
}

TEST(VadScore, RefusalsLogAndReturnMinusOne) {
    testkit::ApmLogCapture log;
    auto vs = std::make_unique<VadScore>();
    struct Init {
        int32_t channel, rate, windowms;
    };
    const Init inits[] = {{3, kRate, 5000}, {1, 22050, 5000}, {1, kRate, 19}, {1, kRate, 20020}};
    for (const Init& i : inits) {
        log.clear();
        EXPECT_EQ(vadscore_init(vs.get(), i.channel, i.rate, i.windowms), -1);
        EXPECT_FALSE(log.lines().empty());
        EXPECT_EQ(vs->vad, nullptr);
    }
    ScorePtr ok = MakeScore(1);
    const std::vector<int16_t> pcm(2 * kFrame, 0);
    const int32_t sizes[] = {kFrame / 2, 8, 0, kFrame + 1};
    for (int32_t n : sizes) {
        log.clear();
        EXPECT_EQ(vadscore_proc(ok.get(), pcm.data(), n), -1.0f) << n;
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
    }
    EXPECT_EQ(vadscore_proc(nullptr, pcm.data(), kFrame), -1.0f);
    EXPECT_EQ(vadscore_proc(ok.get(), nullptr, kFrame), -1.0f);
    EXPECT_EQ(vadscore_free(nullptr), -1);
}

}  // namespace vad_score_test_detail
