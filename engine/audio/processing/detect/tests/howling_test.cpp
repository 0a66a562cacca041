// The howling detector: refusals, the delay line, the steady-tone rule, the score, the work-mode
// treatments and creation without memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/audio/processing/detect/Howling.h"
#include "engine/audio/processing/detect/tests/support/DetectSignals.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace howling_test_detail {

using namespace zanfo_apm;

constexpr int32_t kRate = 16000;
// At 16 kHz this is 160 samples, 10 ms. howling_proc2 takes one such block per call, while
// howling_proc_detectonly takes two, 320 samples or 20 ms.
constexpr int32_t kBand = kRate / 100;

// The settings go in after howling_reset and before howling_cfg, which checks them. A failed
// creation or a refused configuration both come back as an empty pointer, so callers assert on the
// result before they use it.
HowlingPtr Make(int32_t workmode, int32_t delaymin = 120) {
    HowlingPtr h(howling_create());
    if (!h) return h;
    howling_reset(h.get());
    h->delaymin = delaymin;
    h->channel = 1;
    h->samplerate = kRate;
    h->workmode = workmode;
    h->alwaysdetect = 0;
    h->sensitivity = 1;
    h->loudfloormode = 1;
    h->bands = 1;
    if (howling_cfg(h.get()) != 0) h.reset();
    return h;
}

int32_t Queued(const Howling& h) {
    // Adding the slot count before the modulo keeps the result from going negative once the write
    // index has wrapped below the read index: wr = 10 and rd = slots - 20 give 30. Equal indices
    // read as 0.
    return (h.loopbuf.wr - h.loopbuf.rd + zanfo_aem::kBufMemorySlots) % zanfo_aem::kBufMemorySlots;
}

TEST(Howling, BrokenConfigurationIsRefusedAndLogged) {
    const struct {
        const char* what;
        std::function<void(Howling*)> spoil;
    } cases[] = {
        {"two channels", [](Howling* h) { h->channel = 2; }},
        {"delaymin 100", [](Howling* h) { h->delaymin = 100; }},
        {"delaymin 300", [](Howling* h) { h->delaymin = 300; }},
        {"workmode 0", [](Howling* h) { h->workmode = 0; }},
        {"workmode 5", [](Howling* h) { h->workmode = 5; }},
        {"sensitivity 3", [](Howling* h) { h->sensitivity = 3; }},
        {"sensitivity -1", [](Howling* h) { h->sensitivity = -1; }},
        {"rate 44100", [](Howling* h) { h->samplerate = 44100; }},
        {"bands 4", [](Howling* h) { h->bands = 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh detector that has already passed howling_cfg is made for each case, so the one
        // spoiled field is the only possible cause of the refusal.
        HowlingPtr h = Make(1);
        ASSERT_TRUE(h);
        c.spoil(h.get());
        // The capture starts after Make, so the line looked for below comes from the second
        // howling_cfg call.
        testkit::ApmLogCapture log;
        EXPECT_EQ(howling_cfg(h.get()), -1);
        EXPECT_TRUE(log.Contains("howling_cfg")) << log.Joined();
    }
    testkit::ApmLogCapture log;
    EXPECT_EQ(howling_cfg(nullptr), -1);
    // A null handle gives 0 here, unlike howling_cfg, which answers -1 to null.
    EXPECT_EQ(howling_set_workmode(nullptr, 2), 0);
}

TEST(Howling, BadFramesAndModesAreRefusedAndTheModeKept) {
    HowlingPtr h = Make(3);
    ASSERT_TRUE(h);
    testkit::ApmLogCapture log;
    for (int32_t mode : {0, 5, -1}) EXPECT_EQ(howling_set_workmode(h.get(), mode), -1);
    EXPECT_EQ(h->workmode, 3);
    EXPECT_TRUE(log.Contains("howling_set_workmode")) << log.Joined();
    // Four blocks long, so that even the longest length tried below, 480 samples, stays inside the
    // buffer.
    std::vector<float> band(4 * kBand, 1000.0f);
    const float* in[1] = {band.data()};
    float* out[1] = {band.data()};
    for (int32_t n : {0, kBand / 2, 2 * kBand, 3 * kBand}) {
        EXPECT_EQ(howling_proc2(h.get(), in, n, out), -1) << n;
    }
    std::vector<int16_t> pcm(4 * kBand, 100);
    // The two detect-only entry points differ in frame length: the first refuses 320 samples and
    // the second refuses 160, each being the length the other name is used with or close to it.
    EXPECT_EQ(howling_proc_detectonly10(h.get(), pcm.data(), 2 * kBand), -1);
    EXPECT_EQ(howling_proc_detectonly(h.get(), pcm.data(), kBand), -1);
    EXPECT_EQ(howling_proc2(nullptr, in, kBand, out), -1);
    EXPECT_TRUE(log.Contains("howling_proc2")) << log.Joined();
    h->workmode = 7;  // written past the setter
    EXPECT_EQ(howling_proc2(h.get(), in, kBand, out), -1);
}

// 101 and 299 are the inner edges of the accepted range, since 100 and 300 are refused. Before a
// match the getter answers delaymin - 123, which can be negative: -22 for 101, -3 for 120 and 176
// for 299.
TEST(Howling, LoopDelayBeforeAnyMatch) {
    for (int32_t delaymin : {101, 120, 250, 299}) {
        HowlingPtr h = Make(1, delaymin);
        ASSERT_TRUE(h);
        EXPECT_FLOAT_EQ(howling_get_loopdelay(h.get()), static_cast<float>(delaymin - 123));
        // The delay line is already filled to delaymin when configuration ends: 120 ms is 16000 *
        // 120 / 1000 = 1920 samples.
        EXPECT_EQ(Queued(*h), kRate * delaymin / 1000);
    }
}

// A steady tone in band 2 or higher reports in the 93rd frame after its flags begin, and the
// delay line keeps its length through the reports.
TEST(Howling, SteadyToneReportsInThe93rdFrameAndKeepsTheDelayLine) {
    HowlingPtr h = Make(1);
    ASSERT_TRUE(h);
    const auto tone = detect_test_support::Tone(4.0, kRate, 1000.0, -20.0);
    const int32_t frame = 2 * kBand;
    int32_t first_flag = -1;
    int32_t first_report = -1;
    for (int32_t k = 0; (k + 1) * frame <= static_cast<int32_t>(tone.size()); ++k) {
        const int32_t r = howling_proc_detectonly(h.get(), tone.data() + k * frame, frame);
        ASSERT_GE(r, 0);
        bool flagged = false;
        // A frame counts as flagged when the last column is set in at least one row of peakflags,
        // whichever row the tone falls in.
        for (const auto& row : h->peakflags) flagged = flagged || row[kHowlingPeakFrames - 1];
        if (flagged && first_flag < 0) first_flag = k;
        if (r == 1 && first_report < 0) first_report = k;
        // Each call must take out as many samples as it puts in, so 1920 stay queued. A drift here
        // would shift the delay at which the loop is matched.
        ASSERT_EQ(Queued(*h), kRate * 120 / 1000) << "frame " << k;
    }
    ASSERT_GE(first_flag, 0);
    // The first flagged frame counts as number 1, so the 93rd lies 92 frames later. If no report
    // comes, first_report stays -1 and the comparison fails as well.
    EXPECT_EQ(first_report - first_flag, 92);
}

// The pitch statistics see whole lags through the detector's short gate (runs of 2, no
// averaging), from the first frames of a vowel on.
TEST(Howling, PitchStatisticsUseWholeLagsFromTheStart) {
    HowlingPtr h = Make(1);
    ASSERT_TRUE(h);
    // 200 Hz is a lag of 80 samples at 16 kHz, and the 3 % vibrato moves it between about 77.7 and
    // 82.5, so fractional lags would show up if they were let through.
    const auto vowel = detect_test_support::Voiced(0.5, kRate, -20.0, 200.0, false);
    const int32_t frame = 2 * kBand;
    int32_t first = -1;
    for (int32_t k = 0; (k + 1) * frame <= static_cast<int32_t>(vowel.size()); ++k) {
        ASSERT_GE(howling_proc_detectonly(h.get(), vowel.data() + k * frame, frame), 0);
        // Zero would pass the multiple-of-100 check, so frames without a pitch are skipped and do
        // not count as the first one either.
        if (h->lastpitch == 0) continue;
        if (first < 0) first = k;
        EXPECT_EQ(h->lastpitch % 100, 0) << "frame " << k << ": " << h->lastpitch;
    }
    ASSERT_GE(first, 0);
    // The frame index starts at 0, so a pitch must be there by the fifth frame, within 100 ms.
    EXPECT_LE(first, 4);
}

// Each match adds 3 and the pairs bracket the score needed at each floor: 123 reports and 120 does
// not at -28 dB, 51 against 48 at -36 dB, 33 against 30 at -45 dB. The quieter the floor, the
// fewer matches it takes.
TEST(Howling, ScoreAgainstTheFloor) {
    const struct {
        float floor;
        int32_t matches;
        int32_t reports;
    } cases[] = {
        {-28.0f, 41, 1}, {-28.0f, 40, 0}, {-36.0f, 17, 1},
        {-36.0f, 16, 0}, {-45.0f, 11, 1}, {-45.0f, 10, 0},
    };
    for (const auto& c : cases) {
        HowlingPtr h = Make(1);
        ASSERT_TRUE(h);
        // The floor is written directly, so the score is tested without any audio.
        h->floorlevel = c.floor;
        int32_t r = 0;
        for (int32_t i = 0; i < c.matches; ++i) r = howling_score(h.get(), 1);
        EXPECT_EQ(r, c.reports) << c.floor << " dB, " << c.matches << " matches";
        EXPECT_EQ(h->howlscore, 3 * c.matches);
    }
    HowlingPtr h = Make(1);
    ASSERT_TRUE(h);
    h->howlscore = 123;
    // A call without a match takes 2 off, 123 to 121, which is still enough to report.
    EXPECT_EQ(howling_score(h.get(), 0), 1);  // 121 at a floor above -32 dB
    EXPECT_EQ(h->howlscore, 121);
    h->voicehold = 5;
    EXPECT_EQ(howling_score(h.get(), 1), 0);
    // The match still adds its 3 while the voice hold takes 60: 121 + 3 - 60 = 64.
    EXPECT_EQ(h->howlscore, 64);
}

// Work mode 3: a floor above -18 dB keeps the frames written to the delay line at 0.1 for 248
// calls after it falls back; the 249th is written as it is.
TEST(Howling, WorkMode3HoldsTheAttenuationFor248Calls) {
    HowlingPtr h = Make(3);
    ASSERT_TRUE(h);
    // Set by hand, this flag starts the treatment without a real howl having to be detected first.
    h->memneedhowling = 1;
    // A constant 10000 is about -10 dB of full scale and 1000 about -30 dB, so the two levels lie
    // on either side of the -18 dB limit.
    std::vector<float> loud(kBand, 10000.0f);
    std::vector<float> quiet(kBand, 1000.0f);
    std::vector<float> out(kBand, 0.0f);
    float* outs[1] = {out.data()};
    const float* in[1] = {loud.data()};
    for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(howling_proc2(h.get(), in, kBand, outs), 3);
    in[0] = quiet.data();
    int32_t attenuated = 0;
    bool released = false;
    // The bound of 400 calls ends the loop if the attenuation is never released, and the check on
    // released then fails.
    for (int32_t i = 0; i < 400 && !released; ++i) {
        ASSERT_EQ(howling_proc2(h.get(), in, kBand, outs), 3);
        if (h->floorlevel > -18.0f) {
            // The floor takes some calls to fall after the input drops. Restarting the count until
            // then makes it cover only the calls after the floor has left the limit.
            attenuated = 0;
            ASSERT_EQ(h->treated[0], 100);
        } else if (h->treated[0] == 100) {
            ++attenuated;
        } else {
            ASSERT_EQ(h->treated[0], 1000);
            released = true;
        }
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(attenuated, 248);
    EXPECT_EQ(out[0], 0.0f);  // the caller's output is not written in this mode
}

TEST(Howling, WorkMode4WritesATenth) {
    HowlingPtr h = Make(4);
    ASSERT_TRUE(h);
    std::vector<float> band(kBand, -12345.0f);
    const float* in[1] = {band.data()};
    float* out[1] = {band.data()};
    // Without the flag the call answers 0. Input and output share one buffer, so the value checked
    // below also shows that this call did not scale the samples: a second tenth would give about
    // -123.
    EXPECT_EQ(howling_proc2(h.get(), in, kBand, out), 0);
    h->memneedhowling = 1;
    EXPECT_EQ(howling_proc2(h.get(), in, kBand, out), 4);
    // A tenth of -12345 is -1234.5, and the stored integer is -1234, not -1235.
    EXPECT_EQ(h->treated[0], -1234);
}

// Work mode 2 with three bands: band 0 through the canceller, the upper bands scaled by band 0's
// gain of the frame, never above 1.
TEST(Howling, WorkMode2ScalesTheUpperBandsByBand0Gain) {
    HowlingPtr h = Make(2);
    ASSERT_TRUE(h);
    // The band count is raised after Make has configured one band, and howling_cfg is not run
    // again.
    h->bands = 3;
    h->memneedhowling = 1;
    const auto sig =
        detect_test_support::Mix(detect_test_support::Voiced(3.0, kRate, -20.0, 140.0, true),
                                 detect_test_support::Noise(3.0, kRate, -40.0, 7));
    std::vector<float> in[3], out[3];
    for (int b = 0; b < 3; ++b) {
        in[b].assign(kBand, 0.0f);
        out[b].assign(kBand, 0.0f);
    }
    int32_t reduced = 0;
    for (size_t f = 0; (f + 1) * kBand <= sig.size(); ++f) {
        for (int32_t i = 0; i < kBand; ++i) {
            in[0][i] = sig[f * kBand + i];
            // The upper bands are scaled copies of band 0, one with its sign turned, so the
            // expected output is the input times the gain.
            in[1][i] = 0.5f * sig[f * kBand + i];
            in[2][i] = -0.25f * sig[f * kBand + i];
        }
        const float* ins[3] = {in[0].data(), in[1].data(), in[2].data()};
        float* outs[3] = {out[0].data(), out[1].data(), out[2].data()};
        ASSERT_EQ(howling_proc2(h.get(), ins, kBand, outs), 2);
        double ein = 0.0, eout = 0.0;
        for (int32_t i = 0; i < kBand; ++i) {
            ein += double(in[0][i]) * in[0][i];
            eout += double(out[0][i]) * out[0][i];
        }
        // The gain is recovered from the energies of band 0: a quarter of the energy left means
        // 0.5. It is capped at 1, and a silent block counts as 1 to avoid dividing by zero.
        const double g = ein > 0.0 ? std::sqrt(std::min(1.0, eout / ein)) : 1.0;
        // Counting clearly reduced frames keeps the test from passing when the canceller leaves
        // every frame untouched.
        if (g < 0.9) ++reduced;
        for (int b = 1; b < 3; ++b) {
            for (int32_t i = 0; i < kBand; i += 17) {
                ASSERT_NEAR(out[b][i], in[b][i] * g, 1e-3 * std::fabs(in[b][i]) + 1e-3)
                    << "frame " << f << " band " << b;
            }
        }
    }
    EXPECT_GT(reduced, 0);
}

TEST(Howling, CreateWithoutMemoryLeavesNothing) {
    testkit::ApmLogCapture log;
    // The first and then the second allocation fails. Failed() confirms that creation got as far
    // as the chosen one, and howling_free must accept the null that results.
    for (int nth : {1, 2}) {
        testkit::AllocationFailure failure(nth);
        Howling* h = howling_create();
        EXPECT_TRUE(failure.Failed()) << nth;
        EXPECT_EQ(h, nullptr) << nth;
        howling_free(h);
    }
    EXPECT_TRUE(log.Contains("howling_create")) << log.Joined();
}

TEST(Howling, FramesAllocateNothing) {
    HowlingPtr h = Make(2);
    ASSERT_TRUE(h);
    const auto sig = detect_test_support::Noise(1.0, kRate, -20.0, 3);
    std::vector<float> band(kBand), out(kBand);
    const float* in[1] = {band.data()};
    float* outs[1] = {out.data()};
    // Counting starts once the detector, the signal and the buffers exist, so only allocations
    // made while frames run are seen.
    testkit::AllocationCounter counter;
    for (size_t f = 0; (f + 1) * kBand <= sig.size(); ++f) {
        for (int32_t i = 0; i < kBand; ++i) band[i] = sig[f * kBand + i];
        // Half way through the 100 frames the treatment is switched on, so both the plain and the
        // treated path are counted.
        if (f == 50) h->memneedhowling = 1;
        howling_proc2(h.get(), in, kBand, outs);
        howling_get_loopdelay(h.get());
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace howling_test_detail
