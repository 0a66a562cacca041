// The gain control's control layer: configuration (accepted and refused records, the limiter-only
// and fixed-gain flags, the output scale), status after init, the analysis's gain steps, the
// analog mode's microphone, boost, history, music and render decisions, saturating counters, and
// refusals of bad input with a log line.
#include "engine/audio/processing/agc/ZanfoAgc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/processing/agc/tests/support/AgcTestSignals.h"

namespace zanfo_apm::zanfo_agc_test {
namespace {

using agc_test_support::LogCapture;

// Looks for the text as a part of a line, so callers can give just the telling words of a message.
// With no lines it returns false.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Fields not set here stay zero, so boost control is off unless a test turns it on. A history
// value of -1 means none: the history test below shows that the incoming microphone level and the
// configured gain then stay as they are.
ZanfoAgcConfig Config(uint16_t target, int16_t gain, uint16_t limiter, uint16_t mode) {
    ZanfoAgcConfig c{};
    c.targetLevelDbfs = target;
    c.compressionGaindB = gain;
    c.limiterEnable = limiter;
    c.gainAdaptiveMode = mode;
    c.historyBoostLevel = c.historyMicLevel = c.historyDigitalGain = -1;
    return c;
}

// Returns a handle that is initialised but not configured; the tests apply their own record next.
// The checks are EXPECT because gtest's ASSERT macros return without a value and so cannot be used
// in a function that returns one.
ZanfoAgcPtr Make(int32_t agcMode, int32_t rate = 16000, int32_t channels = 1) {
    ZanfoAgcPtr h(Zanfo_Agc_Create());
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(Zanfo_Agc_Init(h.get(), rate, channels, 0, 255, agcMode), 0);
    return h;
}

// One mono 16 kHz frame, processed in place through raw, analysis and capture.
struct Frame {
    std::vector<int16_t> pcm = std::vector<int16_t>(160, 0);
    // Input and output point at the same buffer, and bands 1 to 5 stay null because the tests pass
    // one band. The pointers are set once in the constructor, so pcm must not be resized, and a
    // copied Frame would still point into the original's samples.
    const int16_t* in[6] = {};
    int16_t* out[6] = {};
    // A value that the saturation check does not report, so a test can tell "nothing written" from
    // a written 0 or 1.
    int16_t saturation = -7;
    int16_t outMic = 0;
    int16_t outBoost = 0;

    Frame() {
        in[0] = pcm.data();
        out[0] = pcm.data();
    }
    void Fill(int16_t v) { std::fill(pcm.begin(), pcm.end(), v); }
    // The caller keeps the phase, so the tone runs on without a jump from frame to frame. At 1 kHz
    // a cycle is 16 samples, ten cycles to a frame. The amplitude must stay within the 16-bit
    // range because the cast does not clamp.
    void Sine(double amp, int64_t& phase) {
        for (auto& s : pcm)
            s = static_cast<int16_t>(amp * std::sin(2 * M_PI * 1000.0 * phase++ / 16000.0));
    }
    // Runs the three capture stages in their working order and stops at the first refusal. The
    // last stage overwrites pcm, so a test that compares input with output must copy the samples
    // first, and must refill the frame if it wants a fresh signal.
    int Run(ZanfoAgcState* h, int32_t mic, int32_t boost = 0, int16_t music = 0) {
        if (Zanfo_Agc_ProcessCaptureRawAudio(h, in, in, 1, 160, 0, &saturation) != 0) return -1;
        if (Zanfo_Agc_AnalyzeCaptureAudio(h, in, 1, 160, 1) != 0) return -1;
        return Zanfo_Agc_ProcessCaptureAudio(h, in, out, 1, 160, mic, &outMic, boost, &outBoost, 0,
                                             music);
    }
};

// Each record goes to a fresh handle, so no row depends on an earlier one. The columns after the
// message are the values held after the call, which may differ from the ones given; in a refused
// row they are fillers that are not read.
TEST(ZanfoAgcConfig, RecordsAreTakenOrRefusedWithTheirMessage) {
    struct Case {
        const char* what;
        int32_t agcMode;
        ZanfoAgcConfig cfg;
        int32_t rc;
        const char* message;
        int16_t target, gain;
        float alph, offset;
        int16_t limiterOnly, fixedGainOnly;
    };
    // In the adaptive modes a target above 1 becomes a working target of 1 plus an output scale
    // that makes up the difference. Target 9 leaves an offset of 8 dB, and 10^(-8/20) = 0.398 =
    // 11626/29203; target 6 leaves 5 dB, which is 0.5623. With mode 0 the target stays as given,
    // the offset is 0 and the scale is 1.
    const Case cases[] = {
        {"target 31", 1, Config(31, 9, 1, 3), 0, nullptr, 1, 9, 923.0f / 29203, 30, 0, 0},
        {"target 32", 1, Config(32, 9, 1, 3), -1, "the ranger is [0, 30]", 0, 0, 0, 0, 0, 0},
        {"negative gain", 1, Config(3, -1, 1, 3), -1, "it must be > 0", 0, 0, 0, 0, 0, 0},
        {"limiter 2", 1, Config(3, 9, 2, 3), -1, "limiterEnable", 0, 0, 0, 0, 0, 0},
        {"limiter only", 1, Config(3, 0, 1, 0), 0, "as a limiter only", 3, 0, 1, 0, 1, 0},
        {"fixed gain", 1, Config(3, 12, 1, 0), 0, "fixed digital gainer only", 3, 12, 1, 0, 0, 1},
        {"mode 7 acts as 0", 1, Config(3, 12, 1, 7), 0, "we set default", 3, 12, 1, 0, 0, 1},
        {"target 9 scales", 1, Config(9, 9, 1, 3), 0, nullptr, 1, 9, 11626.0f / 29203, 8, 0, 0},
        {"digital adds target", 2, Config(9, 9, 1, 3), 0, nullptr, 1, 10, 11626.0f / 29203, 8, 0,
         0},
        {"low caps at 15", 1, Config(9, 20, 1, 1), 0, nullptr, 1, 15, 11626.0f / 29203, 8, 0, 0},
        {"medium caps at 22", 1, Config(9, 30, 1, 2), 0, nullptr, 1, 22, 11626.0f / 29203, 8, 0, 0},
        {"target 6", 1, Config(6, 9, 1, 3), 0, nullptr, 1, 9, 0.5623f, 5, 0, 0},
        {"main speaker aggressive", 1, Config(3, 9, 1, 5), 0, "MainSpeakerAggressive mode", 1, 9,
         23197.0f / 29203, 2, 0, 0},
    };
    for (const Case& c : cases) {
        ZanfoAgcPtr h = Make(c.agcMode);
        // Starts after Make, so lines logged by the init cannot disturb the count below.
        LogCapture log;
        ZanfoAgcState before;
        // Copies raw bytes because the memcmp below also compares padding, which a plain struct
        // assignment need not carry over.
        std::memcpy(static_cast<void*>(&before), h.get(), sizeof(before));
        EXPECT_EQ(Zanfo_Agc_Set_Config(h.get(), c.cfg), c.rc) << c.what;
        const auto lines = log.Take();
        if (c.message != nullptr) EXPECT_TRUE(Logged(lines, c.message)) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(lines.size(), 1u) << c.what;
            // A refusal must leave the whole state as it was, not just the fields that came from
            // the record.
            EXPECT_EQ(std::memcmp(&before, h.get(), sizeof(before)), 0) << c.what;
            continue;
        }
        EXPECT_EQ(h->targetLevelDbfs, c.target) << c.what;
        EXPECT_EQ(h->compressionGaindB, c.gain) << c.what;
        EXPECT_NEAR(h->alph, c.alph, 1e-3) << c.what;
        EXPECT_FLOAT_EQ(h->offset, c.offset) << c.what;
        EXPECT_EQ(h->limiterOnly, c.limiterOnly) << c.what;
        EXPECT_EQ(h->fixedGainOnly, c.fixedGainOnly) << c.what;
        // Builds the table again from the expected gain and target, which proves that the handle's
        // table follows the adjusted values. For "target 9 scales" that means gain 9 with target
        // 1; a table built for the given target 9 would differ.
        int32_t table[32];
        ASSERT_EQ(Agc_CalculateGainTable(table, c.gain, c.target, 1, c.gain), 0);
        EXPECT_EQ(std::memcmp(table, h->digital[0].gaintable, sizeof(table)), 0) << c.what;
    }
}

TEST(ZanfoAgcConfig, AnAdaptiveRecordAfterLimiterOrFixedGainAdaptsAgain) {
    // With mode 0, gain 0 selects the limiter alone and gain 12 the fixed gain, so the flags add
    // up to 1 in both passes. The adaptive record that follows must clear whichever one was set.
    for (int16_t gain : {0, 12}) {
        ZanfoAgcPtr h = Make(1);
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, gain, 1, 0)), 0);
        EXPECT_EQ(h->limiterOnly + h->fixedGainOnly, 1);
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 9, 1, 3)), 0);
        EXPECT_EQ(h->limiterOnly, 0) << gain;
        EXPECT_EQ(h->fixedGainOnly, 0) << gain;
    }
}

TEST(ZanfoAgcConfig, UpdateChecksTheWholeRecordBeforeTakingAnything) {
    ZanfoAgcPtr h = Make(1);
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 9, 1, 3)), 0);
    // Each bad record pairs one refused field with valid fields that differ from the held ones:
    // target 40 comes with gain 20 and the limiter off, gain -4 with the limiter off. If a valid
    // field were stored before the bad one was found, the byte comparison would show it.
    for (const ZanfoAgcConfig& bad : {Config(40, 20, 0, 3), Config(3, -4, 0, 3)}) {
        ZanfoAgcState before;
        std::memcpy(static_cast<void*>(&before), h.get(), sizeof(before));
        LogCapture log;
        EXPECT_EQ(Zanfo_Agc_Update_Config(h.get(), bad), -1);
        EXPECT_EQ(log.Take().size(), 1u);
        EXPECT_EQ(std::memcmp(&before, h.get(), sizeof(before)), 0);
    }
    // The gain is capped at the mode's maximum above the target.
    EXPECT_EQ(Zanfo_Agc_Update_Config(h.get(), Config(1, 60, 1, 3)), 0);
    EXPECT_EQ(h->compressionGaindB, 31);
}

TEST(ZanfoAgcConfig, BoostCounterSurvivesOnlyWhileBoostStaysAvailable) {
    ZanfoAgcPtr h = Make(1);
    ZanfoAgcConfig c = Config(3, 9, 1, 3);
    c.boostIsAvailable = 1;
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), c), 0);
    // Set by hand to stand for earlier boost changes. The same record given again must keep the 5.
    h->boostAdjustCounter = 5;
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), c), 0);
    EXPECT_EQ(h->boostAdjustCounter, 5);
    c.boostIsAvailable = 0;
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), c), 0);
    // The record is given twice before the check, so the test fixes the counter's value after two
    // records without boost and says nothing about the state after the first.
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), c), 0);
    EXPECT_EQ(h->boostAdjustCounter, 0);
}

TEST(ZanfoAgcStatus, EveryLevelReadsMinusFiftyAfterInitWithTheGivenHistory) {
    for (int32_t rate : {8000, 16000, 32000, 48000}) {
        ZanfoAgcPtr h = Make(1, rate, 2);
        ZanfoAgcConfig c = Config(9, 9, 1, 3);
        c.historyMicLevel = 120;
        c.historyDigitalGain = 7;
        c.historyBoostLevel = 6;
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), c), 0);
        ZanfoAgcStatus s{};
        ASSERT_EQ(Zanfo_Agc_GetStatus(h.get(), &s), 0);
        for (float v : {s.renderLeveldB, s.rawDataLeveldB, s.procdDataLeveldB, s.rawFrameLeveldB,
                        s.outFrameLeveldB, s.noisyDataLeveldB, s.outNoiseLeveldB, s.babbleLeveldB})
            EXPECT_EQ(v, -50.0f) << rate;
        // No frame has run yet, so this is the level set by the init and not the history's 120.
        // The history fields only echo the record here; they take effect on the first processed
        // frame.
        EXPECT_EQ(s.curMicLevel, 225);
        EXPECT_EQ(s.comGain, 1);  // 9 - offset 8
        EXPECT_EQ(s.historyMicLevel, 120);
        EXPECT_EQ(s.historyDigitalGain, 7);
        EXPECT_EQ(s.historyBoostLevel, 6);
    }
}

// Speech measured at -20 dBFS in mode 3: the target gain is 18 and the gain climbs 3, 2, then 1
// per closed voiced window.
TEST(ZanfoAgcAnalysis, GainFollowsTheMeasuredSpeechLevelInSteps) {
    ZanfoAgcPtr h = Make(1);
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(9, 9, 1, 3)), 0);
    // Clears the start hold and seeds the measured levels, so the gain can move from the first
    // window without seconds of speech being fed in.
    h->holdFrames = 0;
    h->inputSpeechLeveldB = -20.0f;
    h->outNoiseLeveldB = -60.0f;
    h->outFrameLeveldB = -20.0f;
    Frame f;
    int64_t phase = 0;
    std::vector<int> gains;
    for (int window = 0; window < 8; ++window) {
        f.Sine(3270.0, phase);  // -20.02 dBFS
        // Filled up before every call so that a single 10 ms frame closes a voiced window. Without
        // this the eight passes would add up to only 80 ms of signal.
        h->voicedMs = 330;
        h->frameMs = 400;
        ASSERT_EQ(Zanfo_Agc_AnalyzeCaptureAudio(h.get(), f.in, 1, 160, 1), 0);
        gains.push_back(h->compressionGaindB);
        EXPECT_EQ(h->tarCompGaindB, 18);
        EXPECT_EQ(h->speechReliable, 5);
    }
    // Starting from 9, the distances to 18 are 9, 6 and 4 dB when the steps of 3, 2 and 1 are
    // taken. The last three entries show that the gain stops on the target and does not overshoot.
    EXPECT_EQ(gains, (std::vector<int>{12, 14, 15, 16, 17, 18, 18, 18}));
}

// Every 800th frame a loud output noise estimate cuts the gain by 2 dB, never below 4.
TEST(ZanfoAgcAnalysis, OutputNoiseCutsTheGainEveryEightSeconds) {
    struct Case {
        int16_t gain;
        uint64_t frame;
        int16_t after;
    };
    // The cases cover a plain cut (12 to 10), a cut that lands on the limit (6 to 4), one that the
    // limit shortens (5 would become 3 but stays at 4), and frame 801, which is no multiple of 800
    // and so changes nothing.
    for (const Case& c :
         {Case{12, 800, 10}, Case{6, 1600, 4}, Case{5, 800, 4}, Case{12, 801, 12}}) {
        ZanfoAgcPtr h = Make(1);
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(9, c.gain, 1, 3)), 0);
        // Placing the count directly avoids running 800 frames, which is 8 s of audio at 10 ms
        // each.
        h->frameCount = c.frame;
        h->outNoiseLeveldB = -30.0f;
        LogCapture log;
        Frame f;
        ASSERT_EQ(Zanfo_Agc_AnalyzeCaptureAudio(h.get(), f.in, 1, 160, 1), 0);
        EXPECT_EQ(h->compressionGaindB, c.after) << c.gain << " " << c.frame;
        // The message must appear exactly when the gain has changed, so the frame 801 case also
        // checks that it stays out of the log.
        EXPECT_EQ(Logged(log.Take(), "output noise level was limited"), c.after != c.gain);
    }
}

TEST(ZanfoAgcCapture, ReinitRequestResetsTheLearnedLevels) {
    ZanfoAgcPtr h = Make(1);
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(9, 9, 1, 3)), 0);
    h->holdFrames = 0;
    h->rawDataLeveldB = h->inputSpeechLeveldB = -20.0f;
    h->mainSpeakerFound = 1;
    h->controlCount = 40;
    // The update raises the gain to 20, so the 9 checked at the end can only come from the record
    // given to Set_Config; a reset that reused the updated record would fail.
    h->currentConfig.compressionGaindB = 20;
    ASSERT_EQ(Zanfo_Agc_Update_Config(h.get(), h->currentConfig), 0);
    h->reinitRequest = 1;
    LogCapture log;
    Frame f;
    ASSERT_EQ(Zanfo_Agc_ProcessCaptureAudio(h.get(), f.in, f.out, 1, 160, 100, &f.outMic, 0,
                                            &f.outBoost, 0, 0),
              0);
    EXPECT_TRUE(Logged(log.Take(), "reinit zanfo agc"));
    EXPECT_EQ(h->reinitRequest, 0);
    // The hold was 0 before the call, so 99 shows that the reset has started it anew.
    EXPECT_EQ(h->holdFrames, 99);
    EXPECT_EQ(h->mainSpeakerFound, 0);
    EXPECT_EQ(h->rawDataLeveldB, -50.0f);
    EXPECT_EQ(h->inputSpeechLeveldB, -50.0f);
    EXPECT_EQ(h->compressionGaindB, 9);  // the given record again
}

TEST(ZanfoAgcAnalysis, WindowCountersSaturateInsteadOfWrapping) {
    ZanfoAgcPtr h = Make(1);
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 9, 1, 3)), 0);
    // The counters start 15 below the limit. At 10 ms a frame the first frame still fits and the
    // second would pass the limit, where plain signed addition is undefined in C++; four frames
    // therefore also check that the value stays at the top.
    h->frameMs = h->noiseFrameMs = h->speechFrameMs = INT32_MAX - 15;
    h->noiseMs = 0;
    // With the noise time at 0 and its trigger at the largest value, four frames cannot reach the
    // trigger and disturb the counters under test.
    h->noiseMsTrigger = INT32_MAX;
    Frame f;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(f.Run(h.get(), 100), 0);
    EXPECT_EQ(h->frameMs, INT32_MAX);
    EXPECT_EQ(h->noiseFrameMs, INT32_MAX);
    EXPECT_EQ(h->speechFrameMs, INT32_MAX);
    EXPECT_EQ(h->speechReliable, 0);
}

TEST(ZanfoAgcAnalog, SaturationEventsCountEighthFrames) {
    struct Case {
        int loud;
        int quietAfter;
        uint32_t events;
        int16_t lastSaturation;
    };
    // The check gives its verdict on every eighth frame. Seven loud frames alone leave the output
    // at -7, as nothing has been written; a quiet eighth frame brings the verdict 0; eight loud
    // frames count one event and sixteen count two.
    for (const Case& c :
         {Case{7, 1, 0, 0}, Case{8, 0, 1, 1}, Case{16, 0, 2, 1}, Case{7, 0, 0, -7}}) {
        ZanfoAgcPtr h = Make(1);
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 9, 1, 3)), 0);
        Frame f;
        for (int i = 0; i < c.loud + c.quietAfter; ++i) {
            f.Fill(i < c.loud ? 32500 : 100);
            ASSERT_EQ(
                Zanfo_Agc_ProcessCaptureRawAudio(h.get(), f.in, f.in, 1, 160, 0, &f.saturation), 0);
        }
        EXPECT_EQ(h->saturationCount, c.events) << c.loud;
        EXPECT_EQ(f.saturation, c.lastSaturation) << c.loud;
        // In both rows with events the last frame fed is the one that raises the event, so the
        // hold is read at its full 200, before later frames can lower it.
        EXPECT_EQ(h->saturationHold, c.events > 0 ? 200 : 0);
    }
}

// Microphone decisions on a control frame with loud speech (lowering) or after saturation.
TEST(ZanfoAgcAnalog, LoweringStopsAtTheFloor) {
    struct Case {
        int32_t in;
        int16_t step;
        bool saturated;
        int16_t out;
    };
    // The floor is 25. From 30 a step of 8 would give 22, so the result is 25; from 34 it gives
    // 26, which is still allowed. Saturation leads to the same values as loud speech, and 100 with
    // a step of 16 gives 84.
    for (const Case& c : {Case{30, 8, false, 25}, Case{34, 8, false, 26}, Case{34, 8, true, 26},
                          Case{30, 8, true, 25}, Case{100, 16, true, 84}}) {
        ZanfoAgcPtr h = Make(1);
        ZanfoAgcConfig cfg = Config(3, 9, 1, 3);
        cfg.historyMicLevel = -1;
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), cfg), 0);
        // Marks the first-frame history step as done, so that the level returned by this call
        // comes from the lowering decision alone.
        h->historyApplied = 1;
        h->micLevelStep = c.step;
        // A control count equal to the update period makes this single call a control frame; on
        // other frames the decision under test would not be taken.
        h->controlCount = 8;
        h->micUpdatePeriod = 8;
        h->inputSpeechLeveldB = -5.0f;
        h->noisyDataLeveldB = -30.0f;
        // The hold that a saturation event leaves behind, set here without feeding eight loud
        // frames.
        if (c.saturated) h->saturationHold = 200;
        Frame f;
        ASSERT_EQ(Zanfo_Agc_ProcessCaptureAudio(h.get(), f.in, f.out, 1, 160, c.in, &f.outMic, 0,
                                                &f.outBoost, 0, 0),
                  0);
        EXPECT_EQ(f.outMic, c.out) << c.in << " " << c.saturated;
    }
}

TEST(ZanfoAgcAnalog, BoostStepsMoveTheMicLevelTheOtherWay) {
    struct Case {
        bool raise;
        int32_t inBoost;
        int16_t outBoost, outMic;
    };
    // One boost step of 6 is balanced by 50 on the microphone level: boost 12 to 6 lifts the level
    // from 25 to 75, and 12 to 18 drops it from 255 to 205. When the boost is already at its end,
    // 0 or 30, neither value moves.
    for (const Case& c : {Case{false, 12, 6, 75}, Case{true, 12, 18, 205}, Case{false, 0, 0, 25},
                          Case{true, 30, 30, 255}}) {
        ZanfoAgcPtr h = Make(1);
        ZanfoAgcConfig cfg = Config(3, 9, 1, 3);
        cfg.boostIsAvailable = 1;
        cfg.minBoostLevel = 0;
        cfg.maxBoostLevel = 30;
        cfg.boostLevelStep = 6;
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), cfg), 0);
        h->historyApplied = 1;
        h->holdFrames = 0;
        h->mainSpeakerFound = 1;
        h->controlCount = 8;
        h->micUpdatePeriod = 8;
        h->noisyDataLeveldB = -60.0f;
        // Each branch seeds the count of periods spent at one end of the microphone range together
        // with speech levels that call for going further: quiet speech at the ceiling, loud speech
        // at the floor. The incoming level chosen below has to match that end.
        if (c.raise) {
            h->micCeilingPeriods = 6;
            h->mainSpeakerLeveldB = -30.0f;
            h->inputSpeechLeveldB = -30.0f;
        } else {
            h->micFloorPeriods = 6;
            h->mainSpeakerLeveldB = -2.0f;
            h->inputSpeechLeveldB = -5.0f;
        }
        Frame f;
        const int32_t inMic = c.raise ? 255 : 25;
        ASSERT_EQ(Zanfo_Agc_ProcessCaptureAudio(h.get(), f.in, f.out, 1, 160, inMic, &f.outMic,
                                                c.inBoost, &f.outBoost, 0, 0),
                  0);
        EXPECT_EQ(f.outBoost, c.outBoost) << c.raise << c.inBoost;
        EXPECT_EQ(f.outMic, c.outMic) << c.raise << c.inBoost;
    }
}

TEST(ZanfoAgcAnalog, HistoryIsCalibratedAndBoostStartsOnTheStepGrid) {
    struct Case {
        int16_t historyMic, historyGain;
        uint16_t boostAvailable;
        int16_t maxBoost, step;
        int32_t inBoost;
        int16_t outMic, outBoost, gain;
    };
    // Without boost control the history is limited before use: microphone 240 becomes 225 and 50
    // becomes 80, gain 25 becomes 20 and 2 becomes 4, while 120 and 7 pass unchanged. With boost
    // control the history's level and gain are left aside and the boost starts from the range, not
    // from the incoming 3: 18 is three steps of 6, and a step of 40, wider than the range, ends at
    // the maximum 30.
    const Case cases[] = {
        {240, 25, 0, 0, 0, 0, 225, 0, 20}, {50, 2, 0, 0, 0, 0, 80, 0, 4},
        {120, 7, 0, 0, 0, 0, 120, 0, 7},   {-1, -1, 0, 0, 0, 0, 100, 0, 9},
        {120, 7, 1, 30, 6, 3, 100, 18, 9}, {120, 7, 1, 30, 40, 3, 100, 30, 9},
    };
    for (const Case& c : cases) {
        ZanfoAgcPtr h = Make(1);
        ZanfoAgcConfig cfg = Config(3, 9, 1, 3);
        cfg.historyMicLevel = c.historyMic;
        cfg.historyDigitalGain = c.historyGain;
        cfg.historyBoostLevel = 0;
        cfg.boostIsAvailable = c.boostAvailable;
        cfg.maxBoostLevel = c.maxBoost;
        cfg.boostLevelStep = c.step;
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), cfg), 0);
        Frame f;
        ASSERT_EQ(f.Run(h.get(), 100, c.inBoost), 0);
        EXPECT_EQ(f.outMic, c.outMic) << c.historyMic;
        // Without boost control the incoming boost level must come back unchanged.
        EXPECT_EQ(f.outBoost, c.boostAvailable ? c.outBoost : c.inBoost) << c.historyMic;
        EXPECT_EQ(h->compressionGaindB, c.gain) << c.historyMic;
        EXPECT_EQ(h->historyApplied, 1);
    }
}

TEST(ZanfoAgcAnalog, DigitalModeNeverMovesTheLevels) {
    ZanfoAgcPtr h = Make(2);
    ZanfoAgcConfig cfg = Config(3, 9, 1, 3);
    cfg.historyMicLevel = 200;
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), cfg), 0);
    // Loud speech and a saturation hold are what lower the level in the analog mode. Here they,
    // and the history level of 200, must have no effect on the 140 and 7 passed through.
    h->inputSpeechLeveldB = -5.0f;
    h->saturationHold = 200;
    Frame f;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(f.Run(h.get(), 140, 7), 0);
        EXPECT_EQ(f.outMic, 140);
        EXPECT_EQ(f.outBoost, 7);
    }
}

TEST(ZanfoAgcAnalog, MusicStrategyLatchesAfterTwoSecondsOfMusic) {
    ZanfoAgcPtr h = Make(1);
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 9, 1, 3)), 0);
    Frame f;
    // The limit is 200 frames of 10 ms in a row. Stopping at 199 and breaking the run shows that
    // the count restarts: if the first 199 were kept, the strategy would already switch early in
    // the second run.
    for (int i = 0; i < 199; ++i) ASSERT_EQ(f.Run(h.get(), 100, 0, 1), 0);
    ASSERT_EQ(f.Run(h.get(), 100, 0, 0), 0);  // one frame without restarts the count
    EXPECT_EQ(h->musicFrames, 0);
    for (int i = 0; i < 199; ++i) ASSERT_EQ(f.Run(h.get(), 100, 0, 1), 0);
    EXPECT_EQ(h->musicStrategy, 0);
    ASSERT_EQ(f.Run(h.get(), 100, 0, 1), 0);
    EXPECT_EQ(h->musicStrategy, 1);
    // The strategy stays on after the music ends, unlike the frame count, which one frame without
    // music clears.
    ASSERT_EQ(f.Run(h.get(), 100, 0, 0), 0);
    EXPECT_EQ(h->musicStrategy, 1);
}

TEST(ZanfoAgcAnalog, RenderCheckClearsAStaleFarEnd) {
    ZanfoAgcPtr h = Make(1);
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 9, 1, 3)), 0);
    h->controlCount = 8;
    h->micUpdatePeriod = 3;  // keep the control count still
    Frame f;
    // A constant 20000 lies about 4.3 dB below full scale, loud enough for the render level to
    // climb from -50 past -16 within the 30 rounds.
    std::vector<int16_t> far(160, 20000);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(Zanfo_Agc_ProcessRenderAudio(h.get(), far.data(), 160), 0);
        ASSERT_EQ(f.Run(h.get(), 100), 0);
    }
    EXPECT_EQ(h->renderActive, 1);
    EXPECT_GT(h->renderLeveldB, -16.0f);
    LogCapture log;
    // This capture frame has no render call before it, and here that one frame is enough to drop
    // the flag and put the level back to its starting value.
    ASSERT_EQ(f.Run(h.get(), 100), 0);
    EXPECT_EQ(h->renderActive, 0);
    EXPECT_EQ(h->renderLeveldB, -50.0f);
    EXPECT_TRUE(Logged(log.Take(), "there is no render audio delivered"));
}

// A full-scale square and a loud tone never come out with the opposite sign.
TEST(ZanfoAgcCapture, OutputNeverWraps) {
    for (uint16_t mode : {0, 3}) {
        ZanfoAgcPtr h = Make(2);
        ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 30, 1, mode)), 0);
        Frame f;
        int64_t phase = 0;
        for (int i = 0; i < 300; ++i) {
            // Even frames carry a full-scale square wave of 16 samples a cycle, odd frames a tone,
            // so the gain has to deal with a change of signal at each frame border.
            if (i % 2 == 0) {
                for (int k = 0; k < 160; ++k) f.pcm[k] = (k / 8) % 2 ? 32767 : -32768;
            } else {
                f.Sine(23000.0, phase);
            }
            const std::vector<int16_t> in = f.pcm;
            ASSERT_EQ(f.Run(h.get(), 100), 0);
            for (int k = 0; k < 160; ++k)
                ASSERT_GE(static_cast<int32_t>(in[k]) * f.pcm[k], 0) << i << " " << k;
        }
    }
}

// Fixed digital gain passes the compressor's output unscaled.
TEST(ZanfoAgcCapture, FixedGainIsTheCompressorAlone) {
    ZanfoAgcPtr h = Make(2);
    ASSERT_EQ(Zanfo_Agc_Set_Config(h.get(), Config(3, 9, 1, 0)), 0);
    DigitalAgc ref;
    ASSERT_EQ(Agc_InitDigital(&ref), 0);
    // The record asks for 9 dB, and the digital mode adds the target of 3, so the bare compressor
    // needs a gain of 12 to match.
    ASSERT_EQ(Agc_CalculateGainTable(ref.gaintable, 12, 3, 1, 12), 0);
    Frame f;
    int64_t phase = 0;
    for (int i = 0; i < 100; ++i) {
        f.Sine(1000.0, phase);
        // The bare compressor works on its own copy because Run changes pcm in place. Both
        // compressors carry state from frame to frame, so they must start together and see the
        // same frames for the samples to be equal.
        std::vector<int16_t> expect = f.pcm;
        const int16_t* in[1] = {expect.data()};
        int16_t* out[1] = {expect.data()};
        ASSERT_EQ(Agc_ProcessDigital(&ref, in, 1, out, 16000, 0), 0);
        ASSERT_EQ(f.Run(h.get(), 100), 0);
        ASSERT_EQ(f.pcm, expect) << i;
    }
}

TEST(ZanfoAgcBadInput, RefusalsReturnTheirCodeWithOneLogLine) {
    ZanfoAgcPtr h = Make(1);
    // Stays uninitialised throughout: its init calls below are all refused, and the later "before
    // init" rows rely on that.
    ZanfoAgcPtr fresh(Zanfo_Agc_Create());
    Frame f;
    int16_t mic = 0, boost = 0;
    LogCapture log;
    struct Case {
        const char* what;
        int32_t rc;
        int32_t expected;
    };
    // The calls run while this array is being built, in the order of the rows, so all return codes
    // and log lines exist before the first check.
    const Case cases[] = {
        {"init null", Zanfo_Agc_Init(nullptr, 16000, 1, 0, 255, 1), -1},
        {"init rate", Zanfo_Agc_Init(fresh.get(), 44100, 1, 0, 255, 1), -2},
        {"init channels", Zanfo_Agc_Init(fresh.get(), 16000, 3, 0, 255, 1), -2},
        {"init mode", Zanfo_Agc_Init(fresh.get(), 16000, 1, 0, 255, 0), -3},
        {"config before init", Zanfo_Agc_Set_Config(fresh.get(), Config(3, 9, 1, 3)), -1},
        {"config null", Zanfo_Agc_Set_Config(nullptr, Config(3, 9, 1, 3)), -1},
        {"update before init", Zanfo_Agc_Update_Config(fresh.get(), Config(3, 9, 1, 3)), -1},
        {"status null", Zanfo_Agc_GetStatus(nullptr, nullptr), -1},
        {"raw null", Zanfo_Agc_ProcessCaptureRawAudio(nullptr, f.in, f.in, 1, 160, 0, &mic), -1},
        {"raw size", Zanfo_Agc_ProcessCaptureRawAudio(h.get(), f.in, f.in, 1, 80, 0, &mic), -1},
        {"raw bands", Zanfo_Agc_ProcessCaptureRawAudio(h.get(), f.in, f.in, 2, 160, 0, &mic), -1},
        {"raw before init",
         Zanfo_Agc_ProcessCaptureRawAudio(fresh.get(), f.in, f.in, 1, 160, 0, &mic), -1},
        {"raw null frame",
         Zanfo_Agc_ProcessCaptureRawAudio(h.get(), nullptr, f.in, 1, 160, 0, &mic), -1},
        {"analysis null", Zanfo_Agc_AnalyzeCaptureAudio(nullptr, f.in, 1, 160, 1), -1},
        {"analysis size", Zanfo_Agc_AnalyzeCaptureAudio(h.get(), f.in, 1, 161, 1), -1},
        {"analysis bands", Zanfo_Agc_AnalyzeCaptureAudio(h.get(), f.in, 3, 160, 1), -1},
        {"capture null",
         Zanfo_Agc_ProcessCaptureAudio(nullptr, f.in, f.out, 1, 160, 1, &mic, 0, &boost, 0, 0), -1},
        {"capture size",
         Zanfo_Agc_ProcessCaptureAudio(h.get(), f.in, f.out, 1, 0, 1, &mic, 0, &boost, 0, 0), -1},
        {"capture bands",
         Zanfo_Agc_ProcessCaptureAudio(h.get(), f.in, f.out, 0, 160, 1, &mic, 0, &boost, 0, 0), -1},
        {"capture null level",
         Zanfo_Agc_ProcessCaptureAudio(h.get(), f.in, f.out, 1, 160, 1, nullptr, 0, &boost, 0, 0),
         -1},
        {"render null", Zanfo_Agc_ProcessRenderAudio(nullptr, f.pcm.data(), 160), -1},
        {"render length", Zanfo_Agc_ProcessRenderAudio(h.get(), f.pcm.data(), 159), -1},
        {"render before init", Zanfo_Agc_ProcessRenderAudio(fresh.get(), f.pcm.data(), 160), -1},
    };
    const auto lines = log.Take();
    // One line per row in total: a refusal that logs nothing, or logs twice, changes the count.
    EXPECT_EQ(lines.size(), std::size(cases));
    for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
    EXPECT_TRUE(Logged(lines, ":Zanfo_Agc_Init::agcMode = 0 is not support."));
    EXPECT_TRUE(Logged(lines, "wrong input sub frame size(80), it should be 160."));
    EXPECT_TRUE(Logged(lines, "wrong input bands number(3), it should be 1."));
    EXPECT_TRUE(Logged(lines, ":Zanfo_Agc_ProcessCaptureRawAudio::zanfo Agc handle is null."));
}

}  // namespace
}  // namespace zanfo_apm::zanfo_agc_test
