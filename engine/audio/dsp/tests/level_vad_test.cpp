// The level VADs: hangover and threshold tables, the reference-level variant, the gain step,
// blocks without frames, speech against ffmpeg's silence detector, broken preconditions, null
// pointers, and no allocation per block in any of the level and spectrum modules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/BandLevels.h"
#include "engine/audio/dsp/DftSpectra.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/LevelVad.h"
#include "engine/audio/dsp/NoiseLevel.h"
#include "engine/audio/dsp/WindowedFrames.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::level_vad_test {
namespace {

// Checks the decisions, hangover counts and gain of the level VAD, then drives the level and
// spectrum modules together. A LevelVad is also a Noiselevel with an envelope inside, so one
// record carries envelope, noise level, hangover and gain from block to block, and the three block
// functions share it. The table tests set fields after MakeVad and feed constant blocks whose
// levels are exact. Real speech is compared with ffmpeg, and the remaining tests cover null
// pointers, allocations, random setups and fatal checks.
constexpr int32_t kRate = 16000;
constexpr int32_t kBlock = 160;  // 10 ms

// Caps each record at 131072 bytes when compiling. Several of them are local variables in these
// tests, so a grown array shows up here and not as a stack overflow.
static_assert(sizeof(Envelope) <= 128 * 1024 && sizeof(Noiselevel) <= 128 * 1024 &&
              sizeof(LevelVad) <= 128 * 1024 && sizeof(OWAS) <= 128 * 1024 &&
              sizeof(RFFTCFG) <= 128 * 1024 && sizeof(AHRAFS) <= 128 * 1024);

// Setup and reset both run before the record is returned, so whatever a test assigns afterwards
// replaces their values. The inputs have to be in place before levelvad_cfg.
LevelVad MakeVad(int32_t channel = 1, int32_t samplerate = kRate) {
    LevelVad vad{};
    vad.channel = channel;
    vad.samplerate = samplerate;
    levelvad_cfg(&vad);
    levelvad_reset(&vad);
    return vad;
}

// A block whose first half holds `first` and second half `second` (constant levels).
struct Block {
    int16_t first;
    int16_t second;
    // Used as the number of samples, so stereo callers pass kBlock * channel. An odd value puts
    // the extra sample in the second half: 175 gives 87 and 88.
    int32_t frames = kBlock;
    std::vector<int16_t> Samples() const {
        std::vector<int16_t> pcm(static_cast<size_t>(frames), second);
        std::fill(pcm.begin(), pcm.begin() + frames / 2, first);
        return pcm;
    }
};
Block Dc(int16_t value) {
    return Block{value, value};
}

// DC 32 is -60.2 dB, 92 is -51.0 dB, 1036 is -30.0 dB. With an instant release (a huge decay)
// every frame's envelope is its own level, so each block's mean and halves are exact.
struct SequenceCase {
    const char* name;
    float noisedb;  // set after the reset
    std::vector<Block> blocks;
    std::vector<int32_t> decisions;
    std::vector<int32_t> hangovers;
    int32_t vadstate;
};

// Takes the head by value, so the shared speech start stays as it is and calls can be nested to
// append a further run.
std::vector<Block> Repeat(std::vector<Block> head, Block block, int count) {
    head.insert(head.end(), static_cast<size_t>(count), block);
    return head;
}

TEST(LevelVad, HangoverAndThresholdTable) {
    const std::vector<Block> speech = {Dc(32), Dc(1036)};
    // In the first row the decision turns 0 while the hangover still reads 2, so a remaining
    // hangover alone does not hold speech. The second row reaches the same count with a block from
    // 86 to 98, whose mean is about that of a constant 92, and still gets 1: the rise between its
    // halves makes the difference. 2620 is -21.94 dB and 2580 is -22.08 dB, one on each side of
    // the -22 dB limit.
    const SequenceCase cases[] = {
        {"quiet blocks after speech hold it while the shrinking threshold stays below them",
         0.0f,
         Repeat(speech, Dc(92), 12),
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
         {10, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0},
         0},
        {"a rising block lowers the threshold by 0.17 and 0.67 dB",
         0.0f,
         Repeat(Repeat(speech, Dc(92), 8), Block{86, 98}, 1),
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {10, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2},
         0},
        {"a mean of -22 dB or more is speech whatever the noise level",
         -10.0f,
         {Dc(2620)},
         {1},
         {11},
         1},
        {"just below -22 dB under a high noise level only the hangover holds",
         -10.0f,
         {Dc(2580)},
         {1},
         {10},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LevelVad vad = MakeVad();
        vad.env.decay = 1000.0f;
        vad.noisedb = c.noisedb;
        std::vector<int32_t> decisions, hangovers;
        for (const auto& block : c.blocks) {
            const auto pcm = block.Samples();
            decisions.push_back(levelvad_proc(&vad, pcm.data(), block.frames));
            // Read after the call, so each entry is what the block left behind: 11 after a speech
            // block, one less after a quiet one, and never below 0.
            hangovers.push_back(vad.hangover);
        }
        EXPECT_EQ(decisions, c.decisions);
        EXPECT_EQ(hangovers, c.hangovers);
        EXPECT_EQ(vad.vadstate, c.vadstate);
    }
}

// Blocks at -20 dB over a noise level of -60 dB. hmax is 200 below 11 ms (160 and 175 frames)
// and 100 from 11 ms (176 and 320 frames).
TEST(LevelVad, ReferenceVariantTable) {
    struct Case {
        const char* name;
        int32_t vadstate;
        int32_t hangover;
        int32_t frames;
        float refdb;
        float force;
        int32_t decision;
        int32_t vadstate_after;
        int32_t hangover_after;
    };
    // The level is -20 dB throughout, so a reference of -20 makes the block loud and a reference
    // of 0 puts it 20 dB down, past the 14 dB allowed. From silence a loud block returns to speech
    // when more than half of hmax is left or a force is given: 101 of 200 does, 100 does not. The
    // length is cut to whole milliseconds, 175 / 16 = 10.9 becoming 10, which is why hmax changes
    // at 176 frames.
    const Case cases[] = {
        {"silence, short hangover, no force: no return to speech", 0, 50, 160, -20, 0, 1, 0, 49},
        {"the same with force", 0, 50, 160, -20, 5, 1, 1, 200},
        {"silence with more than half the hangover left", 0, 101, 160, -20, 0, 1, 1, 200},
        {"exactly half is not more", 0, 100, 160, -20, 0, 1, 0, 99},
        {"speech renews the hangover", 1, 3, 160, -20, 0, 1, 1, 200},
        {"175 frames are 10 ms", 1, 3, 175, -20, 0, 1, 1, 200},
        {"176 frames are 11 ms", 1, 3, 176, -20, 0, 1, 1, 100},
        {"20 ms blocks", 1, 3, 320, -20, 0, 1, 1, 100},
        {"more than 14 dB below the reference is not loud", 1, 150, 160, 0, 5, 1, 0, 149},
        {"no hangover left", 0, 0, 160, -20, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LevelVad vad = MakeVad();
        vad.env.decay = 1000.0f;
        vad.noisedb = -60.0f;
        vad.vadstate = c.vadstate;
        vad.hangover = c.hangover;
        const auto pcm = Block{3277, 3277, c.frames}.Samples();
        EXPECT_EQ(levelvad_proc2(&vad, pcm.data(), c.frames, c.refdb, c.force), c.decision);
        EXPECT_EQ(vad.vadstate, c.vadstate_after);
        EXPECT_EQ(vad.hangover, c.hangover_after);
        // Loud blocks must not pull the noise level up; it stays at the value set before the call.
        EXPECT_FLOAT_EQ(vad.noisedb, -60.0f);
    }
}

// 100 blocks at -60.2 dB settle the noise level, 100 at -54.2 dB raise it by 6.02 dB: the gain
// step then attenuates by the rise (at most maxdb), once 201 ms have passed.
TEST(LevelVad, GainStepAttenuatesByTheNoiseRise) {
    struct Case {
        float maxdb;
        int32_t bypass;
        float gain;
    };
    const Case cases[] = {
        {10.0f, 0, 0.5f}, {3.0f, 0, 0.70795f}, {10.0f, 1, 1.0f}, {-5.0f, 0, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "maxdb " << c.maxdb << " bypass " << c.bypass);
        LevelVad vad = MakeVad();
        std::vector<int16_t> out(kBlock);
        for (int block = 1; block <= 201; ++block) {
            // Block 1 drops the noise level from 0 to -60.2 and leaves the history empty. Blocks 2
            // to 101 fill it once without changing the level, and the hundred louder blocks from
            // 102 on complete it again exactly at block 201. Switching at another block would
            // shift the moment the gain changes.
            const auto pcm = Dc(block <= 101 ? 32 : 64).Samples();
            levelvad_gainproc(&vad, pcm.data(), kBlock, out.data(), c.bypass, c.maxdb);
            // The noise level is already at -60.2 after block 1, but the minimum is not taken over
            // during the first 21 blocks.
            if (block < 22) {
                EXPECT_EQ(vad.minnoisedb, 0.0f) << block;
            }
            if (block < 201) {
                ASSERT_EQ(vad.gain, 1.0f) << block;
                ASSERT_EQ(out[0], pcm[0]) << block;
            }
        }
        EXPECT_NEAR(vad.minnoisedb, -60.206f, 1e-3f);
        EXPECT_NEAR(vad.noisedb, -54.185f, 1e-3f);
        // The rise is 6.02 dB, which gives 0.5. With a limit of 3 dB the gain is 10^(-3/20) =
        // 0.708; bypass and a negative limit both leave it at 1.
        EXPECT_NEAR(vad.gain, c.gain, 1e-4f);
        // The expectation uses the stored gain, because the cast truncates: a gain a hair under
        // 0.5 turns 64 into 31 and not 32.
        EXPECT_EQ(out[0], static_cast<int16_t>(64.0f * vad.gain));
        // 201 blocks of 10 ms are 2010 ms, so the counter stops at 1000 and can't overflow in a
        // long run.
        EXPECT_EQ(vad.gainms, 1000);
    }
    // In place, full scale: the attenuated -32768 stays in range.
    LevelVad vad = MakeVad();
    // Skips the waiting time and fakes a very low minimum. The rise is then far above the limit of
    // 6 dB, so the limit decides the gain: 10^(-6/20) = 0.50119.
    vad.gainms = 1000;
    vad.minnoisedb = -90.0f;
    std::vector<int16_t> loud(kBlock, -32768);
    levelvad_gainproc(&vad, loud.data(), kBlock, loud.data(), 0, 6.0f);
    EXPECT_NEAR(vad.gain, 0.50119f, 1e-4f);
    EXPECT_EQ(loud[0], static_cast<int16_t>(-32768.0f * vad.gain));
}

// A block without a whole frame repeats the last decision (1 in a hangover, where vadstate is
// already 0) and leaves every field alone.
TEST(LevelVad, BlockWithoutFramesRepeatsTheDecision) {
    for (int32_t channel : {1, 2}) {
        SCOPED_TRACE(channel);
        LevelVad vad = MakeVad(channel);
        vad.env.decay = 1000.0f;
        // Noise, speech, then two quiet blocks: the second quiet one leaves the decision at 1 with
        // vadstate 0. In that state a repeated decision and a decision rebuilt from vadstate would
        // differ.
        for (int16_t level : {32, 1036, 92, 92}) {
            const auto pcm = Block{level, level, kBlock * channel}.Samples();
            levelvad_proc(&vad, pcm.data(), kBlock * channel);
        }
        ASSERT_EQ(vad.lastdecision, 1);
        ASSERT_EQ(vad.vadstate, 0);
        const int16_t half[1] = {12000};
        // For mono both values are 0; for stereo the second is 1, half a frame.
        for (int32_t n : {0, channel - 1}) {
            const LevelVad before = vad;
            EXPECT_EQ(levelvad_proc(&vad, half, n), 1);
            EXPECT_EQ(levelvad_proc2(&vad, half, n, -20.0f, 5.0f), 1);
            int16_t out[1] = {7};
            EXPECT_EQ(levelvad_gainproc(&vad, half, n, out, 0, 10.0f), 1);
            // The lone sample is still passed on to the output although it makes no frame, so the
            // sample stream has no gap. With n = 0 the 7 stays.
            EXPECT_EQ(out[0], n == 1 ? 12000 : 7);
            EXPECT_EQ(std::memcmp(&before, &vad, sizeof(vad)), 0) << "n " << n;
        }
    }
}

struct Interval {
    double start;
    double end;
};

// The silent stretches ffmpeg's silencedetect reports; an open one runs to the end.
std::vector<Interval> SilenceIntervals(const std::string& log) {
    std::vector<Interval> silences;
    size_t at = 0;
    while ((at = log.find("silence_", at)) != std::string::npos) {
        // Steps over the 8 characters of the tag. This also moves the search forward; without it
        // the same match would be found again for ever.
        at += 8;
        if (log.compare(at, 7, "start: ") == 0) {
            // The end is a placeholder until the matching end line arrives. "silence_start: 1.5"
            // followed by "silence_end: 2.25 | silence_duration: 0.75" gives 1.5 to 2.25: atof
            // stops at the blank, and the duration tag matches neither branch. An end without a
            // start is ignored, as there is no interval to close.
            silences.push_back({std::atof(log.c_str() + at + 7), 1e9});
        } else if (log.compare(at, 5, "end: ") == 0 && !silences.empty()) {
            silences.back().end = std::atof(log.c_str() + at + 5);
        }
    }
    return silences;
}

// Three copies of flite speech (the one-sentence text 0) with 1 s gaps and white noise at
// -60 dBFS, 10 ms blocks: the decisions against silencedetect=noise=-45dB:d=0.1 (a block counts
// as silent when its middle lies in a reported silence). The 150 ms after each speech end are
// left out of the second figure: the release and the hangover hold speech there by design, so
// the first figure falls with every pause inside the speech.
TEST(LevelVad, AgreesWithFfmpegSilenceDetectionOnSpeech) {
    testkit::TempDir dir("zanfo_levelvad");
    ASSERT_FALSE(dir.path().empty());
    const std::string python = testkit::ScientificPython("numpy");
    for (const char* voice : {"slt", "rms", "awb", "kal16"}) {
        SCOPED_TRACE(voice);
        const std::string wav = dir.File(std::string(voice) + ".wav");
        const std::string raw = dir.File(std::string(voice) + ".raw");
        const auto made = testkit::RunCommand(
            testkit::PythonCommand(python, "tools/voice_scenarios.py") + " speech --voice " +
                voice + " --copies 3 --gap 1.0 --noise-dbfs -60 --rate 16000 " +
                testkit::ShellQuote(wav),
            true);
        ASSERT_TRUE(made.ok()) << made.output;
        // Headerless little-endian samples, so the bytes can be copied straight into int16_t on a
        // little-endian machine.
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(wav) +
                                    " -f s16le -acodec pcm_s16le " + testkit::ShellQuote(raw)));
        // silencedetect reports through ffmpeg's log on stderr, so stderr is merged into the
        // captured output; the null muxer throws the audio itself away.
        const auto detected =
            testkit::RunCommand("ffmpeg -hide_banner -nostdin -i " + testkit::ShellQuote(wav) +
                                    " -af silencedetect=noise=-45dB:d=0.1 -f null - 2>&1",
                                false);
        ASSERT_TRUE(detected.ok()) << detected.output;
        const auto silences = SilenceIntervals(detected.output);
        // Guards the comparison: if the log held no intervals, every block would count as speech
        // and the percentages would mean nothing.
        ASSERT_GE(silences.size(), 3u) << detected.output;

        const auto bytes = testkit::ReadFileBytes(raw);
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        LevelVad vad = MakeVad();
        int blocks = 0, agree = 0, outside = 0, outside_agree = 0;
        // Takes whole blocks only; a shorter rest at the end of the recording is left out of the
        // counts.
        for (size_t at = 0; at + kBlock <= pcm.size(); at += kBlock) {
            const int32_t ours = levelvad_proc(&vad, pcm.data() + at, kBlock);
            // The block starting at sample 16000 begins at 1.0 s and has its middle at 1.005 s.
            // The middle decides between silent and not, while the beginning decides whether the
            // block falls into the 150 ms after speech.
            const double middle = (static_cast<double>(at) + kBlock / 2.0) / kRate;
            const double begin = static_cast<double>(at) / kRate;
            bool silent = false, after_speech = false;
            for (const auto& s : silences) {
                silent = silent || (middle >= s.start && middle < s.end);
                after_speech = after_speech || (begin >= s.start && begin < s.start + 0.15);
            }
            // True for a speech decision outside a silence and for a 0 inside one, the two ways to
            // agree.
            const bool same = (ours == 1) != silent;
            ++blocks;
            agree += same;
            if (!after_speech) {
                ++outside;
                outside_agree += same;
            }
        }
        const double overall = 100.0 * agree / blocks;
        const double steady = 100.0 * outside_agree / outside;
        std::printf(
            "%s: %d blocks, %zu silences; agreement %.1f %%, %.1f %% outside 150 ms "
            "after speech ends\n",
            voice, blocks, silences.size(), overall, steady);
        EXPECT_GE(overall, 95.0);
        EXPECT_GE(steady, 98.0);
    }
}

// Null records and buffers: one log line each, nothing written, no crash.
TEST(LevelModules, NullPointersLogOneLineAndWriteNothing) {
    testkit::ApmLogCapture log;
    LevelVad vad = MakeVad();
    int16_t out[4] = {1, 2, 3, 4};
    float values[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        // The functions differ in signature and result, so each call is wrapped, and those with a
        // return value check it inside the wrapper.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"envelope_proc", [&] { envelope_proc(nullptr, out, 4, values); }},
        {"envelope_proc out", [&] { envelope_proc(&vad.env, out, 4, nullptr); }},
        {"envelopeagvdb_proc", [&] { EXPECT_EQ(envelopeagvdb_proc(&vad.env, nullptr, 4), -150); }},
        {"GetNoiseLevel_proc", [&] { EXPECT_EQ(GetNoiseLevel_proc(&vad, nullptr, 4), 0); }},
        {"levelvad_proc", [&] { EXPECT_EQ(levelvad_proc(nullptr, out, 4), 0); }},
        {"levelvad_proc2", [&] { EXPECT_EQ(levelvad_proc2(&vad, nullptr, 4, 0, 0), 0); }},
        {"levelvad_gainproc", [&] { levelvad_gainproc(&vad, out, 4, nullptr, 0, 6); }},
        {"estnoise_db", [&] { estnoise_db(0, nullptr, nullptr, nullptr, 100, 0, -56, -80); }},
        {"winopt_frame", [&] { winopt_frame(nullptr, out, values); }},
        {"opt_rfft", [&] { EXPECT_EQ(opt_rfft(nullptr, values, 4), -1); }},
        {"opt_powspec", [&] { opt_powspec(values, nullptr, 3); }},
        {"freqana_proc", [&] { EXPECT_EQ(freqana_proc(nullptr, out, 4), 0); }},
    };
    const LevelVad before = vad;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting around each call ties the one line to its own case; a total at the end would
        // let a silent function hide behind one that logs twice.
        const size_t lines = log.lines().size();
        c.call();
        EXPECT_EQ(log.lines().size(), lines + 1);
    }
    // The record is shared by several cases, so one comparison at the end catches a write by any
    // of them.
    EXPECT_EQ(std::memcmp(&before, &vad, sizeof(vad)), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(values[0], 1.0f);
}

// Every block entry of the level and spectrum modules, after setup, allocates nothing.
TEST(LevelModules, BlocksAllocateNothing) {
    LevelVad vad = MakeVad(2);
    // Copies just the Noiselevel part of the record, so this tracker advances on its own state
    // while the VAD uses the original.
    Noiselevel noise = vad;
    auto analyser = std::make_unique<AHRAFS>();
    analyser->samplerate = kRate;
    analyser->nbands = 96;
    analyser->avoidclipping = 1;
    freqana_reset(analyser.get());
    freqana_cfg(analyser.get());
    OWAS owas{};
    owas.N = 256;
    owas.Offset = 64;
    owas.wintype = 1;
    winopt_cfg(&owas);
    RFFTCFG fft{};
    opt_rfftcfg(&fft, 256);
    std::vector<int16_t> pcm(2 * 480), out(pcm.size());
    // Multiplying by a large odd constant scatters neighbouring indices, giving noise-like samples
    // that are the same in each run.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 2654435761u) >> 20);
    std::vector<float> frame(256), env(pcm.size()), re(256), im(256), pow(129);

    // Created after the vectors and records, whose allocations belong to setup and must not be
    // counted.
    testkit::AllocationCounter counter;
    for (int round = 0; round < 20; ++round) {
        envelope_proc(&vad.env, pcm.data(), 960, env.data());
        envelopeagvdb_proc(&vad.env, pcm.data(), 960);
        GetNoiseLevel_proc(&noise, pcm.data(), 960);
        levelvad_proc(&vad, pcm.data(), 960);
        levelvad_proc2(&vad, pcm.data(), 960, -20.0f, 5.0f);
        levelvad_gainproc(&vad, pcm.data(), 960, out.data(), 0, 6.0f);
        winopt_frame(&owas, pcm.data(), frame.data());
        // Order matters here: the transform works in place on the frame just windowed, and the
        // next two calls read the spectrum it leaves there. 129 is 256 / 2 + 1 bins.
        opt_rfft(&fft, frame.data(), 256);
        opt_powspec(frame.data(), pow.data(), 129);
        opt_rfft2complex(re.data(), im.data(), frame.data(), 256);
        freqana_proc(analyser.get(), pcm.data(), 960);
    }
    EXPECT_EQ(counter.Stop(), 0);
}

// Random valid configurations and block lengths (0 to 2100 samples, partial frames included)
// through every block entry: values stay in their ranges and nothing is read or written outside
// the buffers (ASan/UBSan in CI).
TEST(LevelModules, RandomConfigurationsAndBlockLengthsStayInBounds) {
    // The fixed seed repeats the same cases with one standard library. uniform_int_distribution is
    // not specified bit for bit, so another library may draw different ones.
    std::mt19937 random(73);
    auto pick = [&random](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    const int32_t rates[] = {8000, 16000, 32000, 44100, 48000};
    // One analyser serves all rounds, so freqana_reset and freqana_cfg also have to turn a used
    // record into a fresh one with other band counts and rates.
    auto analyser = std::make_unique<AHRAFS>();
    for (int round = 0; round < 40; ++round) {
        const int32_t channel = pick(1, 2);
        const int32_t rate = rates[pick(0, 4)];
        LevelVad vad = MakeVad(channel, rate);
        Envelope env{};
        env.channel = channel;
        env.samplerate = rate;
        env.releasems = static_cast<float>(pick(10, 15000));
        envelope_cfg(&env);
        envelope_reset(&env);
        OWAS owas{};
        owas.N = pick(1, WIN_MAX);
        // Keeps the overlap N - Offset within OVERLAP_MAX and the hop at 1 or more; for N = 1 the
        // hop can only be 1.
        owas.Offset = pick(std::max(1, owas.N - OVERLAP_MAX), owas.N);
        owas.wintype = pick(0, 2);
        winopt_clear(&owas);
        winopt_cfg(&owas);
        analyser->samplerate = rate;
        analyser->nbands = pick(1, 256);
        analyser->avoidclipping = pick(0, 1);
        freqana_reset(analyser.get());
        freqana_cfg(analyser.get());
        std::vector<int16_t> hop(static_cast<size_t>(owas.Offset));
        std::vector<float> frame(static_cast<size_t>(owas.N));
        for (int block = 0; block < 25; ++block) {
            const int32_t n = pick(0, 2100);
            const int amplitude = pick(0, 32768);
            std::vector<int16_t> pcm(static_cast<size_t>(n)), out(pcm.size());
            for (auto& x : pcm) x = static_cast<int16_t>(pick(-amplitude, amplitude - 1));
            // One value more than there are samples, so even for mono there is a slot behind the
            // last frame. 99 lies outside the envelope's range and shows a write too many.
            std::vector<float> values(pcm.size() + 1, 99.0f);
            envelope_proc(&env, pcm.data(), n, values.data());
            const size_t frames = static_cast<size_t>(n / channel);
            for (size_t i = 0; i < frames; ++i)
                ASSERT_TRUE(values[i] >= -150.0f && values[i] <= 0.0f) << values[i];
            ASSERT_EQ(values[frames], 99.0f);
            // A mono block of up to 2100 samples can exceed the frame limit, which would end the
            // process, so the mean is taken for shorter blocks only.
            if (frames <= static_cast<size_t>(kEnvelopeAvgMaxFrames)) {
                const float mean = envelopeagvdb_proc(&env, pcm.data(), n);
                ASSERT_TRUE(mean >= -150.0f && mean <= 0.0f) << mean;
            }
            const int32_t d1 = levelvad_proc(&vad, pcm.data(), n);
            const int32_t d2 = levelvad_proc2(&vad, pcm.data(), n, -20.0f, pick(0, 1));
            const int32_t d3 =
                levelvad_gainproc(&vad, pcm.data(), n, out.data(), pick(0, 1), pick(0, 20));
            // With none of the three negative, the combined bits being at most 1 means that each
            // decision is 0 or 1.
            ASSERT_TRUE((d1 | d2 | d3) <= 1 && d1 >= 0 && d2 >= 0 && d3 >= 0);
            ASSERT_TRUE(vad.gain > 0.0f && vad.gain <= 1.0f) << vad.gain;
            ASSERT_TRUE(vad.noisedb >= -80.0f && vad.noisedb <= 0.0f) << vad.noisedb;
            // 200 is the largest hangover levelvad_proc2 sets. The three functions run in turn on
            // this record, so each must cope with a count the others left.
            ASSERT_TRUE(vad.hangover >= 0 && vad.hangover <= 200) << vad.hangover;
            for (auto& x : hop) x = static_cast<int16_t>(pick(-amplitude, amplitude - 1));
            winopt_frame(&owas, hop.data(), frame.data());
            // No window may raise a sample above full scale.
            for (float v : frame) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 32768.0f);
            freqana_proc(analyser.get(), pcm.data(), n);
        }
        // Looks at the configured bands only, since the analyser may hold values for more bands
        // from an earlier round.
        for (int32_t b = 0; b < analyser->nbands; ++b)
            ASSERT_TRUE(analyser->maxdb[b] >= -150.0f && analyser->maxdb[b] < 10.0f);
    }
}

std::string Report(const std::string& check) {
    return "^\n\n#\n# Fatal error in vadlevel, line [0-9]+\n# last system error:    \n"
           "# Check failed: " +
           check + "\n# \n#\n$";
}

TEST(LevelVadDeathTest, BrokenPreconditionsStopWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int16_t pcm[640] = {};
    EXPECT_DEATH(
        {
            LevelVad vad = MakeVad(3);
            levelvad_proc(&vad, pcm, 480);
        },
        Report("channel <= 2 \\(3 vs\\. 2\\)"));
    // The record's own channel stays 1 and just the envelope's copy is broken, so the report shows
    // that the check reads the inner one.
    EXPECT_DEATH(
        {
            LevelVad vad = MakeVad();
            vad.env.channel = 0;
            levelvad_proc(&vad, pcm, 160);
        },
        Report("channel >= 1 \\(0 vs\\. 1\\)"));
    // A rate of 0 has to be caught because the block length in milliseconds is obtained by
    // dividing by the rate.
    EXPECT_DEATH(
        {
            LevelVad vad = MakeVad(1, 0);
            levelvad_proc2(&vad, pcm, 160, -20, 0);
        },
        Report("samplerate >= 1 \\(0 vs\\. 1\\)"));
    EXPECT_DEATH(
        {
            LevelVad vad = MakeVad(1, 0);
            levelvad_gainproc(&vad, pcm, 160, pcm, 0, 6);
        },
        Report("samplerate >= 1 \\(0 vs\\. 1\\)"));
    EXPECT_DEATH(
        {
            LevelVad vad = MakeVad();
            levelvad_proc(&vad, pcm, -160);
        },
        Report("n >= 0 \\(-160 vs\\. 0\\)"));
    // The noise tracker inside reports this one under its own name, so the pattern for vadlevel
    // can't be used. This one is not anchored, and its middle part has to span the system error
    // line to reach the check.
    EXPECT_DEATH(
        {
            LevelVad vad = MakeVad();
            vad.noiseupthreshold = 250;
            levelvad_proc(&vad, pcm, 160);
        },
        "Fatal error in noiselevel, line [0-9]+\n.*noiseupthreshold <= 200 \\(250 vs\\. 200\\)");
}

}  // namespace
}  // namespace zanfo_apm::level_vad_test
