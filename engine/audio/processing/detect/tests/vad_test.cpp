// The voice activity detector and the speech peak level on synthetic voiced signals: hangover
// lengths by mode, the peak level's no-estimate value and its 10 dB step, refusals and hostile
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/audio/processing/detect/Vad.h"
#include "engine/audio/processing/detect/VoicePeak.h"
#include "engine/audio/processing/detect/tests/support/DetectSignals.h"
#include "testing/DspLogCapture.h"

namespace vad_test_detail {

using namespace zanfo_apm;
using namespace detect_test_support;

struct FrameResults {
    std::vector<int32_t> results;  // one per 20 ms frame
};

// Cuts the signal into 20 ms frames, 882 samples at 44.1 kHz, and drops a shorter tail. The
// detector keeps its state between calls, so two Feed calls in a row act as one continuous stream.
FrameResults Feed(VAD* vad, const std::vector<int16_t>& pcm, int32_t rate) {
    const int32_t frame = rate / 50;
    FrameResults run;
    for (size_t at = 0; at + static_cast<size_t>(frame) <= pcm.size(); at += frame)
        run.results.push_back(vadproc(vad, pcm.data() + at, frame));
    return run;
}

VadPtr MakeVad(int32_t rate, int32_t mode, int32_t uselevel2) {
    VAD* raw = nullptr;
    EXPECT_EQ(vadcreate(&raw), 0);
    // The owner takes the raw pointer before vadinit runs, so the detector is freed even if a
    // later check ends the test.
    VadPtr vad(raw);
    EXPECT_EQ(vadinit(vad.get(), 1, rate, mode, uselevel2), 0);
    return vad;
}

// After a steady vowel over a quiet floor, the count keeps growing through the hangover and the
// first frame past it answers 0.
TEST(Vad, HangoverEndsOnTheFrameItsModeNames) {
    struct Case {
        int32_t rate;
        int32_t mode;
        int32_t uselevel2;
        int32_t first_zero;  // 1-based quiet frame
    };
    // A first zero at quiet frame 44 means 43 frames, 860 ms, of hangover. Mode 7 holds for 131
    // frames, 2.62 s, and the sampling rate must not change either figure.
    const Case cases[] = {
        {16000, 2, 0, 44},  {16000, 7, 0, 132}, {48000, 2, 1, 44},
        {44100, 7, 1, 132}, {8000, 4, 0, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " mode " << c.mode);
        VadPtr vad = MakeVad(c.rate, c.mode, c.uselevel2);
        const auto floor = Noise(1.0, c.rate, -75.0, 3);
        const auto vowel =
            Mix(Voiced(2.0, c.rate, -20.0, 140.0, false), Noise(2.0, c.rate, -75.0, 4));
        // The second of quiet noise lets the detector meet the background before the vowel starts.
        const FrameResults lead = Feed(vad.get(), Concat(floor, vowel), c.rate);
        ASSERT_GT(lead.results.back(), 0);
        const int32_t last = lead.results.back();
        // Four seconds are 200 frames, more than the longest hangover of 132 needs.
        const FrameResults quiet = Feed(vad.get(), Noise(4.0, c.rate, -75.0, 5), c.rate);
        int32_t first_zero = 0;
        for (size_t i = 0; i < quiet.results.size() && first_zero == 0; ++i) {
            if (quiet.results[i] == 0) {
                first_zero = static_cast<int32_t>(i) + 1;
            } else {
                // The count runs on from the last vowel frame without a gap: after 90, the first
                // quiet frame must answer 91.
                EXPECT_EQ(quiet.results[i], last + static_cast<int32_t>(i) + 1) << "frame " << i;
            }
        }
        EXPECT_EQ(first_zero, c.first_zero);
    }
}

TEST(VoicePeak, NoEstimateBeforeVoiceThenFollowsATenDecibelStep) {
    constexpr int32_t kRate = 16000;
    VWLevel vw{};
    vw.cfgchannel = 1;
    vw.cfgsamplerate = kRate;
    ASSERT_EQ(VW_Peak_envelope_init(&vw), 0);
    // 1234 lies far outside the levels expected, so it cannot be taken for a real estimate. The
    // quiet noise fed next must leave it in place.
    EXPECT_EQ(VW_Peak_envelope_get(&vw), 1234.0f);
    // A failed ASSERT inside the lambda leaves only the lambda, and the test itself goes on.
    auto feed = [&](const std::vector<int16_t>& pcm) {
        for (size_t at = 0; at + 320 <= pcm.size(); at += 320)
            ASSERT_EQ(VW_Peak_envelope_proc(&vw, pcm.data() + at, 320), 0);
    };
    feed(Noise(2.0, kRate, -80.0, 1));
    EXPECT_EQ(VW_Peak_envelope_get(&vw), 1234.0f);
    feed(Mix(Voiced(10.0, kRate, -32.0, 150.0, true), Noise(10.0, kRate, -80.0, 2)));
    const float quiet = VW_Peak_envelope_get(&vw);
    // A negative level also rules out the no-estimate value before the difference is taken.
    ASSERT_LT(quiet, 0.0f);
    // Voice and noise both rise by 10 dB, so the distance between them is unchanged and the
    // estimate should move by the same step.
    feed(Mix(Voiced(10.0, kRate, -22.0, 150.0, true), Noise(10.0, kRate, -70.0, 3)));
    const float loud = VW_Peak_envelope_get(&vw);
    EXPECT_NEAR(loud - quiet, 10.0f, 1.0f) << quiet << " -> " << loud;
}

// The same detector state after a refused call as before it; one log line per refusal.
TEST(Vad, RefusalsLogAndChangeNothing) {
    testkit::ApmLogCapture log;
    VadPtr vad = MakeVad(16000, 2, 1);
    const std::vector<int16_t> frame(640, 1000);
    struct Init {
        int32_t channel, rate, mode;
    };
    const Init inits[] = {{2, 16000, 2}, {1, 22050, 2}, {1, 0, 2}, {1, 16000, 11}, {1, 16000, -1}};
    for (const Init& i : inits) {
        log.clear();
        EXPECT_EQ(vadinit(vad.get(), i.channel, i.rate, i.mode, 0), -1);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        // The values given by MakeVad must survive each refusal, whichever argument was the bad
        // one.
        EXPECT_EQ(vad->samplerate, 16000);
        EXPECT_EQ(vad->mode, 2);
    }
    // At 16 kHz 320 samples is the one length accepted, so its direct neighbours, half and double
    // are all refused. The 640-sample buffer covers the largest.
    const int32_t sizes[] = {160, 319, 321, 640, 0, -320};
    for (int32_t n : sizes) {
        log.clear();
        EXPECT_EQ(vadproc(vad.get(), frame.data(), n), -1) << n;
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
    }
    log.clear();
    EXPECT_EQ(vadproc(vad.get(), nullptr, 320), -1);
    EXPECT_EQ(vadproc(nullptr, frame.data(), 320), -1);
    EXPECT_EQ(vadinit(nullptr, 1, 16000, 2, 0), -1);
    EXPECT_EQ(vadfree(nullptr), -1);
    EXPECT_EQ(vadcreate(nullptr), -1);
    // One line for each of the five null calls since the last clear.
    EXPECT_EQ(log.lines().size(), 5u) << log.Joined();
    // No frame has been accepted since MakeVad, so the activity and the mean level must still hold
    // their starting values.
    EXPECT_EQ(vad->active, 0);
    EXPECT_EQ(vad->lv.meandb, -95.0f);

    VAD* fresh = nullptr;
    ASSERT_EQ(vadcreate(&fresh), 0);
    VadPtr owned(fresh);
    log.clear();
    // Creation alone is not enough: frames are refused until vadinit has run.
    EXPECT_EQ(vadproc(fresh, frame.data(), 320), -1) << "never initialised";
    EXPECT_EQ(log.lines().size(), 1u);

    VWLevel vw{};
    vw.cfgchannel = 3;
    vw.cfgsamplerate = 16000;
    log.clear();
    EXPECT_EQ(VW_Peak_envelope_init(&vw), -1);
    vw.cfgchannel = 1;
    vw.cfgsamplerate = 192000;
    EXPECT_EQ(VW_Peak_envelope_init(&vw), -1);
    EXPECT_EQ(VW_Peak_envelope_proc(nullptr, frame.data(), 320), -1);
    // The log is not cleared between the three calls, so this counts the bad channel, the bad rate
    // and the null handle together.
    EXPECT_EQ(log.lines().size(), 3u) << log.Joined();
}

// Silence, full-scale noise and clipped tones at every rate: results in range, no NaN.
TEST(Vad, HostileInputStaysInRange) {
    testkit::ApmLogCapture log;
    const int32_t rates[] = {8000, 16000, 32000, 44100, 48000};
    for (int32_t rate : rates) {
        // The tone at 6 dB would peak near 92000 and is clipped almost to a square wave; the last
        // signal is a constant at the negative limit.
        const std::vector<std::vector<int16_t>> signals = {
            std::vector<int16_t>(static_cast<size_t>(rate), 0),
            Noise(1.0, rate, 0.0, 9),
            Tone(1.0, rate, 300.0, 6.0),
            std::vector<int16_t>(static_cast<size_t>(rate), -32768),
        };
        for (int32_t mode = 0; mode <= kVadMaxMode; ++mode) {
            // One detector takes all four signals in turn, so it also meets the jump from silence
            // to full scale. The level option alternates with the mode.
            VadPtr vad = MakeVad(rate, mode, mode % 2);
            for (const auto& signal : signals) {
                for (int32_t r : Feed(vad.get(), signal, rate).results) ASSERT_GE(r, 0);
                EXPECT_TRUE(std::isfinite(vadgetmeandb(vad.get())));
                EXPECT_TRUE(std::isfinite(vadgetrefdb(vad.get())));
                EXPECT_TRUE(std::isfinite(vad->nccfsmooth));
            }
        }
    }
}

}  // namespace vad_test_detail
