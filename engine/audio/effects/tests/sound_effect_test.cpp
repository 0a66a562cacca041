// The sound-effect handle: a new handle passes blocks through bit-exact; stereo runs as two mono
// handles; the presets' switches, refused modes, gain and timbre as tables; the tempo switch
// shared by tempo and rate; the block limits, odd stereo blocks, in-place blocks and empty
// blocks; Clear; null handles and buffers and non-finite values (code, the exact log line,
// nothing changed).

#include "engine/audio/effects/SoundEffectInterface.h"

#include <gtest/gtest.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/tests/support/SoundEffectRuns.h"
#include "testing/DspLogCapture.h"

namespace zanfo_aem::sound_effect_test {
namespace {

using sound_effect_support::kBlock;
using sound_effect_support::kRate;
using sound_effect_support::Make;
using sound_effect_support::Noise;
using sound_effect_support::Pass;
using sound_effect_support::Tone;

// Snapshot of a handle's stage switches and gain, filled by position in Of. The tempo switch is
// left out because presets do not touch it; tests that care read h->tempo_on themselves.
struct Switches {
    int pitch, reverb, echo, phaser, ampmod, eq2, vc, autotalent, vcm;
    float gain;
    // Gain takes part in this comparison as an exact float, so an expected value must be the very
    // float the handle stores, such as 1.2f and not a computed neighbour.
    bool operator==(const Switches&) const = default;
};

Switches Of(const sound_effect_memory* h) {
    // The initialisers go by position and must keep the field order of Switches. Eight of the nine
    // switches are plain ints, so two swapped entries would still compile and report the wrong
    // stage.
    return {h->pitch_on, h->reverb_on, h->echo_on,       h->phaser_on, h->ampmod_on,
            h->eq2_on,   h->vc_on,     h->autotalent_on, h->vcm_on,    h->gain};
}

std::string Show(const Switches& s) {
    // With one-digit switches the text takes about 81 characters, so 160 leaves room for odd
    // values, and snprintf cuts the text rather than overrun. Tests compare these strings instead
    // of the structs so that a failure names the differing switch. Gain shows two decimals, so
    // 1.201 and 1.20 look equal here but not under operator==.
    char text[160];
    std::snprintf(
        text, sizeof text,
        "pitch %d reverb %d echo %d phaser %d ampmod %d eq2 %d vc %d autotalent %d vcm %d "
        "gain %.2f",
        s.pitch, s.reverb, s.echo, s.phaser, s.ampmod, s.eq2, s.vc, s.autotalent, s.vcm,
        double(s.gain));
    return text;
}

// The switches each preset leaves on.
Switches PresetSwitches(int mode) {
    // Value initialisation clears the switches, so each case below names just what it turns on.
    // Gain is the one field whose neutral value is not zero. Mode 0 and unknown modes fall to the
    // default and mean no stage and gain 1.
    Switches s{};
    s.gain = 1.0f;
    switch (mode) {
        case 1:
        case 2:
            // Modes 1 and 2 differ in the shift they apply, not in their switches, so this table
            // cannot tell them apart.
            s.pitch = 1;
            break;
        case 3:
            // Preset 3 also sets the core's timbre and pitch, which are not part of Switches;
            // SequencesOfCalls checks them.
            s.vcm = 1;
            break;
        case 4:
            s.phaser = 1;
            break;
        case 5:
            s.pitch = s.phaser = s.ampmod = 1;
            break;
        case 6:
            s.reverb = 1;
            break;
        case 7:
            s.echo = 1;
            break;
        case 8:
            s.vc = 1;
            break;
        case 9:
            s.pitch = s.reverb = 1;
            break;
        case 10:
            s.autotalent = 1;
            s.gain = 1.2f;
            break;
        case 11:
            s.eq2 = 1;
            break;
        default:
            break;
    }
    return s;
}

// --- a new handle -------------------------------------------------------------------------------

TEST(SoundEffectHandle, NewHandlePassesBlocksBitExact) {
    struct Case {
        // The block is a count of samples over both channels, not frames: 960 samples at 48000 Hz
        // stereo are 480 frames, or 10 ms. The two cases of 1024 sit at the largest block the
        // handle takes.
        int rate, channels, block;
        bool in_place;
    };
    const Case cases[] = {
        {44100, 1, 441, false}, {44100, 1, 1024, true}, {8000, 1, 80, false},
        {48000, 2, 960, false}, {16000, 2, 320, true},  {32000, 2, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(c.block) + (c.in_place ? ", in place" : ""));
        SoundEffectPtr h = Make(c.rate, c.channels);
        ASSERT_TRUE(h);
        const std::vector<int16_t> in = Noise(size_t(c.block) * 20, unsigned(c.rate + c.block));
        // Twice the block, the room a call can need when the tempo stage slows the sound to half
        // speed. A new handle fills only the first half.
        std::vector<int16_t> buf(2 * size_t(c.block));
        for (size_t pos = 0; pos < in.size(); pos += size_t(c.block)) {
            std::copy(in.begin() + long(pos), in.begin() + long(pos) + c.block, buf.begin());
            int got = -1;
            // In place, the source and the destination are the same buffer, so the result is
            // compared with the untouched copy in `in`.
            const int16_t* src = c.in_place ? buf.data() : in.data() + pos;
            ASSERT_EQ(SoundEffect_Process(h.get(), src, c.block, buf.data(), &got), 0);
            ASSERT_EQ(got, c.block);
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + c.block, in.begin() + long(pos)));
        }
        // Exact comparison on purpose: with no tempo or rate set the ratio must be 1 itself, not a
        // rounded quotient.
        EXPECT_EQ(SoundEffect_GetInputOutputSampleRatio(h.get()), 1.0f);
    }
}

// Pins the order of the length checks. A stereo length is first made even and then held against
// the limit: 1025 becomes 1024 and passes, while 1026 is already even and is refused with -2. One
// stereo sample becomes 0, which is a valid empty block.
TEST(SoundEffectHandle, BlockLengthsAndOddStereo) {
    struct Case {
        const char* name;
        int channels;
        int n;
        int result;
        // The expected count, where -1 is the value `got` starts with: a refused call must leave
        // the caller's count as it was.
        int outcount;
    };
    const Case cases[] = {
        {"mono at the limit", 1, 1024, 0, 1024},
        {"mono over the limit", 1, 1025, -2, -1},
        {"stereo at the limit", 2, 1024, 0, 1024},
        {"stereo odd at the limit drops the last sample", 2, 1025, 0, 1024},
        {"stereo over the limit", 2, 1026, -2, -1},
        {"stereo odd", 2, 883, 0, 882},
        {"stereo one sample", 2, 1, 0, 0},
        {"empty block", 1, 0, 0, 0},
        {"negative length", 1, -2, -2, -1},
    };
    const std::vector<int16_t> in = Noise(2048, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundEffectPtr h = Make(kRate, c.channels);
        // The marker value shows which samples the call wrote. After a good call the first sample
        // past the output must still hold it, and after a refused one the first sample of the
        // buffer.
        std::vector<int16_t> out(4096, 0x5A5A);
        int got = -1;
        testkit::AemLogCapture log;
        EXPECT_EQ(SoundEffect_Process(h.get(), in.data(), c.n, out.data(), &got), c.result);
        EXPECT_EQ(got, c.outcount);
        EXPECT_EQ(log.lines().size(), c.result == 0 ? 0u : 1u) << log.Joined();
        if (c.result == 0) {
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, in.begin()));
            // The max keeps the index in range if a failing call left `got` at -1, which would
            // otherwise turn into a huge size_t. For an empty result this checks out[0].
            EXPECT_EQ(out[size_t(std::max(got, 0))], 0x5A5A);
        } else {
            EXPECT_EQ(out[0], 0x5A5A);
        }
    }
}

TEST(SoundEffectHandle, CreateRefusesRatesAndChannelCountsItCannotRun) {
    struct Case {
        int rate, channels;
        bool made;
    };
    const Case cases[] = {
        {8000, 1, true},   {16000, 2, true},  {32000, 1, true},
        {44100, 2, true},  {48000, 1, true},  {22050, 1, false},
        {44100, 0, false}, {44100, 3, false}, {-44100, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels));
        // The capture has to exist before Create runs, since the lines wanted here are logged
        // during creation, for refused handles as well.
        testkit::AemLogCapture log;
        SoundEffectPtr h(SoundEffect_Create(c.rate, c.channels));
        EXPECT_EQ(bool(h), c.made);
        EXPECT_TRUE(log.Contains("[ZanfoAem]: (sound_effect_interface: ")) << log.Joined();
        EXPECT_TRUE(log.Contains("SoundEffect_Create v=")) << log.Joined();
        if (!c.made) {
            EXPECT_TRUE(log.Contains("refused")) << log.Joined();
            // A refused handle is null, so the field reads and the destroy check below must be
            // skipped.
            continue;
        }
        EXPECT_EQ(Of(h.get()), PresetSwitches(0));
        EXPECT_EQ(h->tempo_on, 0);
        // Cleared so that the count below covers the destroy call alone, which logs a single line.
        log.clear();
        h.reset();
        EXPECT_EQ(log.Count("(sound_effect_interface: "), 1u) << log.Joined();
        EXPECT_TRUE(log.Contains("SoundEffect_Destroy \n")) << log.Joined();
    }
}

// Compares one stereo handle, sample by sample, with two mono handles given the same settings. A
// stage that shares state between channels, or handles the second channel differently, shows up as
// the first differing index.
TEST(SoundEffectHandle, StereoChannelsRunAsTwoMonoHandles) {
    struct Case {
        const char* name;
        int mode;
        float tempo;
    };
    const Case cases[] = {
        {"lower pitch", 1, 0.0f},
        {"core", 3, 0.0f},
        {"phaser and ampmod", 5, 0.0f},
        {"reverb", 6, 0.0f},
        {"echo", 7, 0.0f},
        {"vibrato engine", 8, 0.0f},
        {"equaliser", 11, 0.0f},
        {"tempo +100", 0, 100.0f},
        {"tempo -50, reverb", 6, -50.0f},
        {"higher pitch", 2, 0.0f},
        {"phaser", 4, 0.0f},
        {"reverb, lower pitch", 9, 0.0f},
        {"corrector and gain", 10, 0.0f},
    };
    const std::vector<int16_t> left = Tone(kBlock * 60, 330);
    // A tone on the left and noise on the right, so a swapped or leaking channel cannot go
    // unnoticed as it could with equal signals.
    const std::vector<int16_t> right = Noise(kBlock * 60, 21);
    std::vector<int16_t> both(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        both[2 * i] = left[i];
        both[2 * i + 1] = right[i];
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundEffectPtr stereo = Make(kRate, 2);
        SoundEffectPtr mono[2] = {Make(), Make()};
        // The three handles get the same calls in the same order. The preset comes first and the
        // tempo after it; a tempo of 0 leaves the tempo stage off.
        for (sound_effect_memory* h : {stereo.get(), mono[0].get(), mono[1].get()}) {
            ASSERT_EQ(SoundEffect_SetVoiceChangerPreMode(h, c.mode), 0);
            ASSERT_EQ(SoundEffect_SetTempoChange(h, c.tempo), 0);
        }
        // The stereo block is twice the mono one, so the three handles see the same number of
        // frames per call. Stages that work in blocks then meet the same boundaries in both runs.
        const std::vector<int16_t> out = Pass(stereo.get(), both, 2 * kBlock);
        const std::vector<int16_t> l = Pass(mono[0].get(), left, kBlock);
        const std::vector<int16_t> r = Pass(mono[1].get(), right, kBlock);
        // These checks must come before the loop, which indexes the three outputs by l's length.
        // The last one stops three empty outputs from passing as equal.
        ASSERT_EQ(out.size(), 2 * l.size());
        ASSERT_EQ(l.size(), r.size());
        ASSERT_GT(l.size(), 0u);
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(out[2 * i], l[i]) << "left " << i;
            ASSERT_EQ(out[2 * i + 1], r[i]) << "right " << i;
        }
    }
}

// --- presets ------------------------------------------------------------------------------------

TEST(SoundEffectPresets, EachModeSwitchesExactlyItsStages) {
    for (int channels : {1, 2}) {
        for (int mode = 0; mode < 12; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", channels " + std::to_string(channels));
            SoundEffectPtr h = Make(kRate, channels);
            // Every switch on first: the preset must clear what it does not name.
            ASSERT_EQ(SoundEffect_SetPitchSemiTones(h.get(), 3.0f), 0);
            // Setting a timbre also switches the core on, which is why vcm is missing from the
            // direct assignments below.
            ASSERT_EQ(SoundEffect_SetTimbre(h.get(), 1.5), 0);
            h->reverb_on = h->echo_on = h->phaser_on = h->ampmod_on = h->eq2_on = h->vc_on =
                h->autotalent_on = 1;
            // Neither the neutral gain nor preset 10's, so a preset that forgets to set the gain
            // is caught.
            h->gain = 0.5f;
            testkit::AemLogCapture log;
            ASSERT_EQ(SoundEffect_SetVoiceChangerPreMode(h.get(), mode), 0);
            EXPECT_TRUE(log.Contains("SoundEffect_SetVoiceChangerPreMode:mode " +
                                     std::to_string(mode) + "\n"))
                << log.Joined();
            EXPECT_EQ(Show(Of(h.get())), Show(PresetSwitches(mode)));
            // Every preset keeps the block count (the pitch stage gives 0 while it fills).
            const std::vector<int16_t> in = Noise(size_t(kBlock * channels) * 40, 11, 12000);
            std::vector<int> counts;
            const std::vector<int16_t> out = Pass(h.get(), in, kBlock * channels, &counts);
            // A call gives nothing or a whole block, never part of one, because these presets
            // leave the tempo alone.
            for (int n : counts) EXPECT_TRUE(n == 0 || n == kBlock * channels) << n;
            // Zero is allowed for a single call above, so this makes sure that more than half of
            // the 40 blocks really came out.
            EXPECT_GT(out.size(), in.size() / 2);
        }
    }
}

// Runs short chains of setter calls on a fresh handle and checks the state they leave together. It
// covers what single calls cannot show: whether a refused mode keeps the earlier preset, and what
// a preset or timbre call does to settings made before it.
TEST(SoundEffectPresets, SequencesOfCalls) {
    using Step = std::function<int(sound_effect_memory*)>;
    auto mode = [](int m) -> Step {
        return [m](sound_effect_memory* h) { return SoundEffect_SetVoiceChangerPreMode(h, m); };
    };
    auto timbre = [](double t) -> Step {
        return [t](sound_effect_memory* h) { return SoundEffect_SetTimbre(h, t); };
    };
    auto pitch = [](float p) -> Step {
        return [p](sound_effect_memory* h) { return SoundEffect_SetPitchSemiTones(h, p); };
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Only the last step's result is checked, so an earlier step is assumed to succeed and
        // shows its failure through the switches.
        int last_result;
        Switches expected;
        float timbre;  // the core's timbre afterwards
        float core_pitch;
        // The log holds the value as asked for, not as applied: a timbre of 3.0 is logged as 3.00
        // although the core gets 2.0.
        const char* log;  // a line the last step logs
    };
    // Preset 3 already has the core on, so a timbre call after it changes no switch.
    Switches three_plus = PresetSwitches(3);
    // On a preset without the core, a timbre call adds it and keeps the preset's own stage, here
    // the reverb.
    Switches reverb_vcm = PresetSwitches(6);
    reverb_vcm.vcm = 1;
    Switches pitch_only = PresetSwitches(0);
    pitch_only.pitch = 1;
    const Case cases[] = {
        {"mode 12 refused, preset 5 stays",
         {mode(5), mode(12)},
         -2,
         PresetSwitches(5),
         1.0f,
         1.0f,
         "SoundEffect SetVoiceChangerPreMode:mode is erro!!! mode 12\n"},
        {"mode -1 refused, preset 7 stays",
         {mode(7), mode(-1)},
         -2,
         PresetSwitches(7),
         1.0f,
         1.0f,
         "SoundEffect SetVoiceChangerPreMode:mode is erro!!! mode -1\n"},
        {"11 then 0: every stage off",
         {mode(11), mode(0)},
         0,
         PresetSwitches(0),
         1.0f,
         1.0f,
         "SoundEffect_SetVoiceChangerPreMode:mode 0\n"},
        {"10 then 1: gain back to 1",
         {mode(10), mode(1)},
         0,
         PresetSwitches(1),
         1.0f,
         1.0f,
         "SoundEffect_SetVoiceChangerPreMode:mode 1\n"},
        {"timbre 3.0 is 2.0 and adds the core",
         {mode(6), timbre(3.0)},
         0,
         reverb_vcm,
         2.0f,
         1.0f,
         "SoundEffect_SetTimbe,value 3.00 \n"},
        {"timbre 0.1 is 0.5",
         {timbre(0.1)},
         0,
         [] {
             // The lambda is called on the spot, which builds the expected switches inside the
             // table: preset 0 plus the core.
             Switches s = PresetSwitches(0);
             s.vcm = 1;
             return s;
         }(),
         0.5f,
         1.0f,
         "SoundEffect_SetTimbe,value 0.10 \n"},
        {"preset 3 sets timbre 1.2 and pitch 1.8, timbre keeps the pitch",
         {mode(3), timbre(1.5)},
         0,
         three_plus,
         1.5f,
         1.8f,
         "SoundEffect_SetTimbe,value 1.50 \n"},
        {"pitch 20 logs 20 and switches the pitch stage",
         {pitch(20.0f)},
         0,
         pitch_only,
         1.0f,
         1.0f,
         "SoundEffect_SetPitchSemiTones,value 20 \n"},
        {"preset 6 switches a pitch shift off",
         {pitch(5.0f), mode(6)},
         0,
         PresetSwitches(6),
         1.0f,
         1.0f,
         "SoundEffect_SetVoiceChangerPreMode:mode 6\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundEffectPtr h = Make();
        int result = 0;
        testkit::AemLogCapture log;
        for (const Step& step : c.steps) {
            // Cleared before each step so that only the last step's lines remain for the checks
            // below. A refused mode must log one line too.
            log.clear();
            result = step(h.get());
        }
        EXPECT_EQ(result, c.last_result);
        EXPECT_EQ(log.Count("(sound_effect_interface: "), 1u) << log.Joined();
        EXPECT_TRUE(log.Contains(c.log)) << log.Joined();
        EXPECT_EQ(Show(Of(h.get())), Show(c.expected));
        // Make() gives a mono handle here, so the core's state is read from channel 0. In the
        // preset 3 case timbre moves from 1.2 to 1.5 while pitch must stay 1.8, which shows the
        // timbre setter does not reset the core.
        EXPECT_FLOAT_EQ(h->vcm[0]->timbre, c.timbre);
        EXPECT_FLOAT_EQ(h->vcm[0]->pitch, c.core_pitch);
    }
}

TEST(SoundEffectPresets, GainStageTruncatesAndNeverReachesMinus32768) {
    SoundEffectPtr h = Make();
    // Written straight into the field so that no other stage runs and the output is the gain's
    // arithmetic alone.
    h->gain = 1.2f;  // preset 10's gain without its pitch corrector
    struct Case {
        int16_t in, out;
    };
    // Results are cut towards zero: -1001 * 1.2 is -1201.2 and gives -1201, and -4 * 1.2 is -4.8
    // and gives -4, where rounding would give -5. 30000 * 1.2 is 36000 and stops at 32767. The
    // negative side stops at -32767, so the range is symmetric.
    const Case cases[] = {{30000, 32767}, {-30000, -32767}, {-32768, -32767},
                          {32767, 32767}, {1000, 1200},     {-1001, -1201},
                          {1, 1},         {-4, -4},         {0, 0}};
    std::vector<int16_t> in;
    for (const Case& c : cases) in.push_back(c.in);
    std::vector<int16_t> out(2 * in.size());
    int got = 0;
    ASSERT_EQ(SoundEffect_Process(h.get(), in.data(), int(in.size()), out.data(), &got), 0);
    ASSERT_EQ(got, int(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << "input " << in[i];
    // The real preset: loud noise never gives -32768.
    ASSERT_EQ(SoundEffect_SetVoiceChangerPreMode(h.get(), 10), 0);
    const std::vector<int16_t> loud = Pass(h.get(), Noise(kBlock * 40, 3, 30000), kBlock);
    EXPECT_EQ(std::count(loud.begin(), loud.end(), int16_t(-32768)), 0);
    // Shows that the loud noise really reached the upper limit; without it, the check for -32768
    // could pass on a signal that never clipped.
    EXPECT_GT(std::count(loud.begin(), loud.end(), int16_t(32767)), 0);
}

TEST(SoundEffectPresets, TempoChangeKeepsWorkingAfterEveryPreset) {
    SoundEffectPtr h = Make();
    // Set once, before the loop. Each preset must leave it in force, so it is not set again.
    ASSERT_EQ(SoundEffect_SetTempoChange(h.get(), 100.0f), 0);
    const std::vector<int16_t> in = Tone(kRate, 440);
    // One handle goes through the whole list and is not cleared in between, so each preset also
    // starts from the state the previous one left. The closing 0 checks the way back to no preset.
    for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(SoundEffect_SetVoiceChangerPreMode(h.get(), mode), 0);
        EXPECT_EQ(h->tempo_on, 1);
        EXPECT_FLOAT_EQ(SoundEffect_GetInputOutputSampleRatio(h.get()), 0.5f);
        std::vector<int> counts;
        const std::vector<int16_t> out = Pass(h.get(), in, kBlock, &counts);
        for (int n : counts) EXPECT_TRUE(n == 0 || n == kBlock) << n;
        // Half a second for a second, give or take what the pipelines hold.
        EXPECT_NEAR(double(out.size()) / kRate, 0.5, 0.06);
    }
}

// --- tempo, rate and pitch ----------------------------------------------------------------------

TEST(SoundEffectTempo, TempoAndRateShareTheStageWithoutCancellingEachOther) {
    using Step = std::function<int(sound_effect_memory*)>;
    auto tempo = [](float v) -> Step {
        return [v](sound_effect_memory* h) { return SoundEffect_SetTempoChange(h, v); };
    };
    auto rate = [](float v) -> Step {
        return [v](sound_effect_memory* h) { return SoundEffect_SetRateChange(h, v); };
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int on;
        // Output samples per input sample: 1 / ((1 + tempo/100) * (1 + rate/100)), after clamping.
        // Rate 25 gives 1 / 1.25 = 0.8; tempo 100 with rate -50 gives 1 / (2 * 0.5) = 1. In that
        // last case the stage stays on, since the switch follows the two values and not their
        // product.
        float ratio;
        double length;  // output / input over 2 s
    };
    const Case cases[] = {
        {"rate 0 after tempo 20 keeps the tempo", {tempo(20), rate(0)}, 1, 1 / 1.2f, 1 / 1.2},
        {"tempo 0 after rate 25 keeps the rate", {rate(25), tempo(0)}, 1, 0.8f, 0.8},
        {"tempo 0 switches off", {tempo(20), tempo(0)}, 0, 1.0f, 1.0},
        {"below 0.01 is off, ratio 1", {tempo(0.005f)}, 0, 1.0f, 1.0},
        {"tempo -70 clamps to -50", {tempo(-70)}, 1, 2.0f, 2.0},
        {"rate 150 clamps to 100", {rate(150)}, 1, 0.5f, 0.5},
        {"tempo and rate multiply", {tempo(100), rate(-50)}, 1, 1.0f, 1.0},
    };
    const std::vector<int16_t> in = Tone(size_t(kRate) * 2, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundEffectPtr h = Make();
        testkit::AemLogCapture log;
        for (const Step& step : c.steps) ASSERT_EQ(step(h.get()), 0);
        EXPECT_EQ(h->tempo_on, c.on);
        EXPECT_NEAR(SoundEffect_GetInputOutputSampleRatio(h.get()), c.ratio, 1e-6);
        const std::vector<int16_t> out = Pass(h.get(), in, kBlock);
        EXPECT_NEAR(double(out.size()) / double(in.size()), c.length, 0.05 * c.length);
        // Switched off, the stage must be bypassed, not run at ratio 1: the output equals the
        // input to the last sample, with no delay.
        if (!c.on) EXPECT_EQ(out, in);
    }
    SoundEffectPtr h = Make();
    testkit::AemLogCapture log;
    // The log shows the requested value without its fraction and before clamping, so -70.4 reads
    // -70 and not -50, and a rate of 150 reads 150 and not 100.
    ASSERT_EQ(SoundEffect_SetTempoChange(h.get(), -70.4f), 0);
    EXPECT_TRUE(log.Contains("SoundEffect_SetTempoChange,value -70 \n")) << log.Joined();
    ASSERT_EQ(SoundEffect_SetRateChange(h.get(), 150.0f), 0);
    EXPECT_TRUE(log.Contains("SoundEffect_SetRateChange,value 150 \n")) << log.Joined();
}

// Pins how far Clear reaches: it empties the pitch stage's SoundTouch object. The tempo stage, the
// ring buffers of both stages and the two switches keep what they had.
TEST(SoundEffectTempo, ClearEmptiesThePitchStageOnly) {
    SoundEffectPtr h = Make();
    ASSERT_EQ(SoundEffect_SetPitchSemiTones(h.get(), 4.0f), 0);
    ASSERT_EQ(SoundEffect_SetTempoChange(h.get(), -50.0f), 0);
    Pass(h.get(), Tone(kBlock * 30, 440), kBlock);
    soundtouch::SoundTouch& pitch = *h->pitch_st[0]->soundtouch;
    soundtouch::SoundTouch& tempo = *h->tempo_st[0]->soundtouch;
    // SoundTouch holds samples in two places, finished output and input still waiting to be
    // processed, so both counts are needed to know what it holds.
    const unsigned tempo_held = tempo.numSamples() + tempo.numUnprocessedSamples();
    const size_t tempo_ring = zanfo_apm::RingBuffer_AvailableRead(h->tempo_st[0]->ring.get());
    const size_t pitch_ring = zanfo_apm::RingBuffer_AvailableRead(h->pitch_st[0]->ring.get());
    // Both stages must hold something before Clear; otherwise the checks for emptied and for
    // unchanged would pass without proving anything.
    ASSERT_GT(pitch.numSamples() + pitch.numUnprocessedSamples(), 0u);
    ASSERT_GT(tempo_held + tempo_ring, 0u);
    testkit::AemLogCapture log;
    EXPECT_EQ(SoundEffect_Clear(h.get()), 0);
    EXPECT_TRUE(log.lines().empty()) << log.Joined();
    EXPECT_EQ(pitch.numSamples() + pitch.numUnprocessedSamples(), 0u);
    EXPECT_EQ(tempo.numSamples() + tempo.numUnprocessedSamples(), tempo_held);
    EXPECT_EQ(zanfo_apm::RingBuffer_AvailableRead(h->tempo_st[0]->ring.get()), tempo_ring);
    EXPECT_EQ(zanfo_apm::RingBuffer_AvailableRead(h->pitch_st[0]->ring.get()), pitch_ring);
    EXPECT_EQ(h->tempo_on, 1);
    EXPECT_EQ(h->pitch_on, 1);
}

// --- refusals -----------------------------------------------------------------------------------

TEST(SoundEffectRefusals, NullHandlesAndBuffersGiveTheirCodesAndLines) {
    int16_t buf[882] = {};
    int got = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        // Part of the expected line only. The null-buffer cases stop short of the other pointer,
        // whose printed address changes from run to run.
        const char* line;
    };
    SoundEffectPtr h = Make();
    // The calls capture `h`, `buf` and `got` by reference, so those must be declared before the
    // table and outlive it.
    const Case cases[] = {
        {"Destroy", [] { return SoundEffect_Destroy(nullptr); }, -1,
         "SoundEffect_Destroy handle is NULL \n"},
        {"Process", [&] { return SoundEffect_Process(nullptr, buf, 441, buf, &got); }, -1,
         "SoundEffect_Process handle is NULL \n"},
        {"Process null in", [&] { return SoundEffect_Process(h.get(), nullptr, 441, buf, &got); },
         -2, "SoundEffect_Process: input is erro in (nil),out "},
        {"Process null out", [&] { return SoundEffect_Process(h.get(), buf, 441, nullptr, &got); },
         -2, ",out (nil)\n"},
        {"Process null count", [&] { return SoundEffect_Process(h.get(), buf, 441, buf, nullptr); },
         -2, "outcount is NULL"},
        {"SetPitchSemiTones", [] { return SoundEffect_SetPitchSemiTones(nullptr, 1.0f); }, -1,
         "SoundEffect_SetPitchSemiTones handle is NULL \n"},
        {"SetTempoChange", [] { return SoundEffect_SetTempoChange(nullptr, 1.0f); }, -1,
         "SoundEffect_SetTempoChange handle is NULL \n"},
        {"SetRateChange", [] { return SoundEffect_SetRateChange(nullptr, 1.0f); }, -1,
         "SoundEffect_SetRateChange handle is NULL \n"},
        {"SetTimbre", [] { return SoundEffect_SetTimbre(nullptr, 1.0); }, -1,
         "SoundEffect_SetTimbe handle is NULL \n"},
        {"SetVoiceChangerPreMode", [] { return SoundEffect_SetVoiceChangerPreMode(nullptr, 1); },
         -1, "SoundEffect SetVoiceChangerPreMode handle is NULL \n"},
        {"Clear", [] { return SoundEffect_Clear(nullptr); }, -1,
         "SoundEffect_Clear handle is NULL \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker reset for each case; a refused Process must not write the count, even when the
        // pointer to it is valid.
        got = 77;
        testkit::AemLogCapture log;
        EXPECT_EQ(c.call(), c.result);
        // An assert and not an expect, because the prefix check below reads lines()[0].
        ASSERT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_TRUE(log.Contains(c.line)) << log.Joined();
        // rfind from position 0 can match only at the start, so a result of 0 means the line
        // begins with this prefix.
        EXPECT_EQ(log.lines()[0].rfind("[ZanfoAem]: (sound_effect_interface: ", 0), 0u);
        EXPECT_EQ(got, 77);
    }
    testkit::AemLogCapture log;
    // Kept out of the table because it returns a float ratio, not a code: a null handle gives the
    // neutral 1, which callers can still multiply by.
    EXPECT_EQ(SoundEffect_GetInputOutputSampleRatio(nullptr), 1.0f);
    EXPECT_TRUE(log.Contains("SoundEffect_GetInputOutputSampleRatio handle is NULL \n"));
}

TEST(SoundEffectRefusals, NonFiniteValuesChangeNothing) {
    struct Case {
        const char* name;
        // Takes a double so that one table can hold the float setters and the double timbre
        // setter; NaN and the infinities survive the conversion to float.
        int (*call)(sound_effect_memory*, double);
    };
    const Case cases[] = {
        {"tempo",
         [](sound_effect_memory* h, double v) { return SoundEffect_SetTempoChange(h, float(v)); }},
        {"rate",
         [](sound_effect_memory* h, double v) { return SoundEffect_SetRateChange(h, float(v)); }},
        {"pitch", [](sound_effect_memory* h,
                     double v) { return SoundEffect_SetPitchSemiTones(h, float(v)); }},
        {"timbre", [](sound_effect_memory* h, double v) { return SoundEffect_SetTimbre(h, v); }},
    };
    const double values[] = {NAN, INFINITY, -INFINITY};
    const std::vector<int16_t> in = Tone(kBlock * 60, 440);
    for (const Case& c : cases) {
        for (double v : values) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(v));
            SoundEffectPtr h = Make();
            SoundEffectPtr twin = Make();
            // Both handles start from settings other than the defaults, so a refused call that
            // reset something to its default would be noticed as well.
            for (sound_effect_memory* x : {h.get(), twin.get()}) {
                ASSERT_EQ(SoundEffect_SetTempoChange(x, 20.0f), 0);
                ASSERT_EQ(SoundEffect_SetPitchSemiTones(x, 2.0f), 0);
            }
            testkit::AemLogCapture log;
            EXPECT_EQ(c.call(h.get(), v), -2);
            EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
            EXPECT_TRUE(log.Contains("not finite")) << log.Joined();
            EXPECT_EQ(Of(h.get()), Of(twin.get()));
            EXPECT_EQ(h->tempo_on, 1);
            // Of does not cover the stored tempo and rate, so they are read directly. The 20 must
            // survive a refused tempo call, and the rate must remain at its initial 0.
            EXPECT_EQ(h->tempo_change, 20.0f);
            EXPECT_EQ(h->rate_change, 0.0f);
            // The same output as an untouched twin: nothing reached SoundTouch or the core.
            EXPECT_EQ(Pass(h.get(), in, kBlock), Pass(twin.get(), in, kBlock));
        }
    }
}

}  // namespace
}  // namespace zanfo_aem::sound_effect_test
