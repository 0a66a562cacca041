// The first configurations of the process race on the shared level table: it is filled once and
// every thread reads the finished table (run under ThreadSanitizer as well).

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/audio/dsp/DbTable.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/LevelVad.h"
#include "testing/TestKit.h"

namespace zanfo_apm::levels_threads_test {
namespace {

constexpr int kThreads = 4;

// Every 16-bit magnitude once, through the envelope with an instant release: the table itself.
std::vector<float> Levels(Envelope* env) {
    std::vector<int16_t> ramp(32769);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(-static_cast<int>(i));
    env->decay = 1000.0f;
    std::vector<float> out(ramp.size());
    envelope_proc(env, ramp.data(), static_cast<int32_t>(ramp.size()), out.data());
    return out;
}

TEST(LevelsThreads, RacingFirstConfigurationsShareOneFilledTable) {
    testkit::Gate start;
    std::vector<std::vector<float>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ASSERT_TRUE(start.Wait());
            if (t % 2 == 0) {
                Envelope env{};
                env.channel = 1;
                env.samplerate = 16000;
                env.releasems = 100.0f;
                envelope_cfg(&env);
                envelope_reset(&env);
                seen[t] = Levels(&env);
            } else {
                LevelVad vad{};
                vad.channel = 1;
                vad.samplerate = 48000;
                levelvad_cfg(&vad);
                levelvad_reset(&vad);
                seen[t] = Levels(&vad.env);
            }
        });
    }
    start.Open();
    for (auto& thread : threads) thread.join();

    const float* table = LevelDbTable();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(seen[t].size(), 32769u);
        EXPECT_EQ(seen[t][0], -150.0f);  // silence rests at -150, not at table[0]
        for (size_t i = 1; i < seen[t].size(); ++i) {
            const float want = static_cast<float>(20.0 * std::log10(i / 32768.0));
            ASSERT_EQ(seen[t][i], want) << i;
            ASSERT_EQ(table[i], want) << i;
        }
    }
}

}  // namespace
}  // namespace zanfo_apm::levels_threads_test
