// The sound-effect handle's memory: a handle whose making fails at any one allocation returns
// null, logs why and leaks nothing (the leak checker runs at exit), and once warmed up no preset,
// tempo or pitch setting allocates while processing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/SoundEffectInterface.h"
#include "testing/AllocationCounter.h"

namespace zanfo_aem::sound_effect_alloc_test {
namespace {

// A log sink that allocates nothing: the line count and the last line.
int g_lines = 0;
// Fixed storage, so keeping a line needs no heap even while allocations are being made to fail.
// Longer lines are cut to 511 characters.
char g_last[512];

void QuietSink(const char* line, int) {
    ++g_lines;
    std::snprintf(g_last, sizeof g_last, "%s", line);
}

// Installs the quiet sink for its scope and puts the previous one back. The count and last line
// are globals reset on construction, so each instance starts from zero.
class QuietLog {
  public:
    QuietLog() : previous_(aem_log_sink) {
        g_lines = 0;
        g_last[0] = '\0';
        aem_log_sink = &QuietSink;
    }
    ~QuietLog() { aem_log_sink = previous_; }

  private:
    AemLogSink previous_;
};

// Fails allocation 1, then 2, and so on, until a creation finishes before the chosen one is
// reached; by then each allocation of the creation has failed once.
TEST(SoundEffectMemory, CreateFailingAtAnyAllocationReturnsNullAndFreesEverything) {
    for (int channels : {1, 2}) {
        int nth = 1;
        for (;; ++nth) {
            SCOPED_TRACE("channels " + std::to_string(channels) + ", allocation " +
                         std::to_string(nth));
            QuietLog log;
            sound_effect_memory* h = nullptr;
            bool failed = false;
            {
                // Confined to the creation: the strings and traces of the checks below allocate
                // too and must not fail.
                testkit::AllocationFailure failure(nth);
                h = SoundEffect_Create(44100, channels);
                failed = failure.Failed();
            }
            if (!failed) {
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(SoundEffect_Destroy(h), 0);
                break;
            }
            ASSERT_EQ(h, nullptr) << "made although allocation " << nth << " failed";
            EXPECT_GE(g_lines, 1);
            const std::string last = g_last;
            EXPECT_TRUE(last.find("SoundEffect_Create") != std::string::npos ||
                        last.find("memory") != std::string::npos)
                << last;
            // Stops the search if the failure is reported for ever, which would otherwise loop
            // endlessly.
            if (nth > 2000) FAIL() << "no end to the allocations";
        }
        // At least ten allocations must have failed, which shows that the failures really reached
        // the creation.
        EXPECT_GT(nth, 10);
    }
}

TEST(SoundEffectMemory, WarmedUpProcessingAllocatesNothing) {
    struct Case {
        const char* name;
        int mode;
        float tempo;
        // NAN marks a missing pitch because 0 semitones is a valid setting.
        float pitch;  // semitones, NAN: none
        int channels;
    };
    std::vector<Case> cases;
    for (int mode = 0; mode < 12; ++mode) cases.push_back({"preset", mode, 0.0f, NAN, 1});
    cases.push_back({"preset 5, stereo", 5, 0.0f, NAN, 2});
    cases.push_back({"tempo +50", 0, 50.0f, NAN, 1});
    cases.push_back({"tempo -50 with preset 6", 6, -50.0f, NAN, 1});
    cases.push_back({"tempo +100, stereo", 0, 100.0f, NAN, 2});
    cases.push_back({"pitch -7 and tempo +20", 0, 20.0f, -7.0f, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
        QuietLog log;
        SoundEffectPtr h(SoundEffect_Create(44100, c.channels));
        ASSERT_TRUE(h);
        ASSERT_EQ(SoundEffect_SetVoiceChangerPreMode(h.get(), c.mode), 0);
        if (c.tempo != 0.0f) ASSERT_EQ(SoundEffect_SetTempoChange(h.get(), c.tempo), 0);
        if (!std::isnan(c.pitch)) ASSERT_EQ(SoundEffect_SetPitchSemiTones(h.get(), c.pitch), 0);
        const int block = 441 * c.channels;
        std::vector<int16_t> in(static_cast<size_t>(block));
        // Room for two blocks, since a tempo of -50 % plays at half speed and gives about two
        // samples for each one taken in.
        std::vector<int16_t> out(2 * static_cast<size_t>(block));
        // start is the index of the first block, so the second run continues the sines where the
        // first stopped.
        auto run = [&](int calls, int start) {
            for (int k = 0; k < calls; ++k) {
                for (int i = 0; i < block; ++i) {
                    // The integer division gives both samples of a stereo frame the same time.
                    const double t = double((start + k) * 441 + i / c.channels) / 44100.0;
                    in[size_t(i)] = int16_t(6000 * std::sin(2 * M_PI * 220 * t) +
                                            3000 * std::sin(2 * M_PI * 1370 * t));
                }
                int got = 0;
                SoundEffect_Process(h.get(), in.data(), block, out.data(), &got);
            }
        };
        run(200, 0);  // 2 s
        // Counting starts only after the warm-up, in which buffers may still grow.
        testkit::AllocationCounter counter;
        run(200, 200);
        EXPECT_EQ(counter.Stop(), 0);
    }
}

}  // namespace
}  // namespace zanfo_aem::sound_effect_alloc_test
