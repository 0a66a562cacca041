// The voice changer engine: the "key" presets and the other keys, the vibrato and reverb presets
// against the effect stages run directly, "vt" taking effect at "set", the robot voice's shift
// and sidebands and the tracked pitch of preset 2 from numpy spectra, the chunk limits, refusals
// (code, one log line, nothing changed), the pitch delta's held and converged shifts, in-place
// and stereo blocks, tempo output counts, and no allocation outside SoundTouch once warmed up.

#include "engine/audio/effects/VoiceChangerEngine.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::voice_changer_engine_test {
namespace {

constexpr int16_t kUntouched = 0x5A5A;

VoiceChangerPtr Make(int channel = 1, int rate = 44100, float tempo = 0.0f, float semitones = -7.0f,
                     float pitch_rate = 0.0f) {
    vc_channel_memory* raw = nullptr;
    if (audio_voicechange_create(&raw) != kVcOk) return nullptr;
    VoiceChangerPtr e(raw);
    if (audio_voicechange_init(e.get(), channel, rate, 1, tempo, semitones, pitch_rate) != kVcOk)
        e.reset();
    return e;
}

int Set(vc_channel_memory* e, const char* key, int value = 0) {
    int result = 0;
    return audio_voicechange_set(e, key, value, &result);
}

std::vector<int16_t> Tone(size_t frames, int rate, std::vector<double> amps, double f0,
                          int channels = 1) {
    std::vector<int16_t> x(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        double v = 0;
        for (size_t h = 0; h < amps.size(); ++h)
            v += amps[h] * std::sin(2 * M_PI * f0 * double(h + 1) * double(i) / rate);
        for (int c = 0; c < channels; ++c)
            x[i * channels + c] = static_cast<int16_t>(std::lround(v));
    }
    return x;
}

std::vector<int16_t> Noise(size_t count, unsigned seed, double sigma) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<int16_t> x(count);
    for (auto& v : x) v = static_cast<int16_t>(std::clamp(normal(random), -32768.0, 32767.0));
    return x;
}

// Runs the engine over `in` in blocks of `block` samples; every call's count goes to `counts`.
std::vector<int16_t> RunBlocks(vc_channel_memory* e, const std::vector<int16_t>& in, int block,
                               std::vector<int>* counts = nullptr, bool in_place = false) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(size_t(block) * kVcOutFactor);
    for (size_t pos = 0; pos + block <= in.size(); pos += block) {
        int got = -1;
        if (in_place) {
            std::copy(in.begin() + pos, in.begin() + pos + block, buf.begin());
            EXPECT_EQ(audio_voicechange_proc(e, buf.data(), block, buf.data(), &got), kVcOk);
        } else {
            EXPECT_EQ(audio_voicechange_proc(e, in.data() + pos, block, buf.data(), &got), kVcOk);
        }
        if (counts) counts->push_back(got);
        out.insert(out.end(), buf.begin(), buf.begin() + std::max(got, 0));
    }
    return out;
}

std::vector<unsigned char> Bytes(const vc_channel_memory* e) {
    std::vector<unsigned char> b(sizeof *e);
    std::memcpy(b.data(), static_cast<const void*>(e), sizeof *e);
    return b;
}

struct Spectrum {
    std::vector<std::pair<double, double>> peaks;  // hz, dB; strongest first
    std::vector<double> at;
    double bin_hz = 0;
};

// The numpy spectrum of a mono signal after `skip_ms`.
Spectrum Peaks(const std::vector<int16_t>& x, int rate, int skip_ms,
               const std::vector<double>& freqs) {
    Spectrum s;
    testkit::TempDir dir("v75_peaks");
    EXPECT_TRUE(testkit::WriteFileBytes(dir.File("x.raw"), x.data(), x.size() * 2));
    std::string cmd =
        testkit::ScientificPython("numpy") + " " +
        testkit::ShellQuote(testkit::SourceDir() + "/engine/audio/effects/tests/py/v75_peaks.py") +
        " " + dir.File("x.raw") + " " + std::to_string(rate) + " " + std::to_string(skip_ms) + " " +
        dir.File("o.json");
    for (const double f : freqs) cmd += " " + std::to_string(f);
    const auto run = testkit::RunCommand(cmd);
    EXPECT_TRUE(run.ok()) << run.output;
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(dir.File("o.json")).c_str());
    if (!doc.IsObject()) return s;
    for (const auto& p : doc["peaks"].GetArray())
        s.peaks.emplace_back(p[0].GetDouble(), p[1].GetDouble());
    for (const auto& a : doc["at"].GetArray()) s.at.push_back(a.GetDouble());
    s.bin_hz = doc["bin_hz"].GetDouble();
    return s;
}

TEST(VoiceChangerEngineTest, KeysLoadTheirSettingsAndRefuseOthers) {
    struct Case {
        const char* key;
        int value;
        int result;
        int vt, et;
        float semitones;
    };
    const Case cases[] = {
        {"key", 1, kVcOk, 10, 4, -6.7f},
        {"key", 2, kVcOk, 4, -1, 7.0f},
        {"key", 3, kVcOk, 5, -1, 7.0f},
        {"key", 4, kVcOk, 13, 1, 0.0f},
        {"key", 5, kVcOk, -1, 5, 0.0f},
        {"key", 6, kVcOk, -1, 1, 0.0f},
        {"robot", 0, kVcOk, 0, 4, -6.7f},
        // Refused: the previous preset (key 3 below) stays.
        {"key", 0, kVcUnknownKey, 5, -1, 7.0f},
        {"key", 7, kVcUnknownKey, 5, -1, 7.0f},
        {"key", -1, kVcUnknownKey, 5, -1, 7.0f},
        {"robot_", 0, kVcUnknownKey, 5, -1, 7.0f},
        {"", 0, kVcUnknownKey, 5, -1, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        VoiceChangerPtr e = Make();
        ASSERT_TRUE(e);
        ASSERT_EQ(Set(e.get(), "key", 3), kVcOk);
        RunBlocks(e.get(), Noise(4410, 3, 3000), 441);
        const auto before = Bytes(e.get());
        testkit::AemLogCapture log;
        EXPECT_EQ(Set(e.get(), c.key, c.value), c.result);
        EXPECT_EQ(e->vt, c.vt);
        EXPECT_EQ(e->et, c.et);
        EXPECT_EQ(e->p_semitones, c.semitones);
        EXPECT_EQ(e->p_tempo, 0.0f);
        EXPECT_EQ(e->p_rate, 0.0f);
        EXPECT_EQ(e->p_seqsettings, 1);
        if (c.result != kVcOk) {
            EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
            EXPECT_EQ(Bytes(e.get()), before);
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.Joined();
            EXPECT_EQ(e->outbuf.len, 0) << "applying a preset empties the queues";
        }
    }
    VoiceChangerPtr e = Make();
    ASSERT_TRUE(e);
    int version = 0;
    EXPECT_EQ(audio_voicechange_set(e.get(), "getversion", 0, &version), kVcOk);
    EXPECT_EQ(version, 5);
    // Tracking type 1111 and effect type 0 (a copy) are applied like the others.
    ASSERT_EQ(Set(e.get(), "vt", 1111), kVcOk);
    ASSERT_EQ(Set(e.get(), "et", 0), kVcOk);
    ASSERT_EQ(Set(e.get(), "set"), kVcOk);
    EXPECT_EQ(e->active_vt, 1111);
    EXPECT_EQ(e->track.delta.vt, 1111);
    std::vector<int> counts;
    RunBlocks(e.get(), Tone(44100, 44100, {8000}, 200), 441, &counts);
    EXPECT_EQ(counts, std::vector<int>(100, 441));
    EXPECT_EQ(e->track.frames, 50);
}

// Presets 5 and 6 bypass SoundTouch: every 10 ms call returns the block through the stage.
TEST(VoiceChangerEngineTest, VibratoAndReverbPresetsMatchTheirStagesBlockForBlock) {
    struct Case {
        int key;
        std::function<void(const int16_t*, int, int16_t*)> stage;
    };
    AU_echo_memory echo{};
    echo = {};
    echo.channels = 1, echo.samplerate = 44100, echo.delay_ms = 13, echo.depth_ms = 11;
    echo.lfo_hz = 2.461f, echo.wet = 1, echo.fb = 0, echo.dry = 0;
    ASSERT_EQ(AU_echo_cfg(&echo), kAuEchoOk);
    ASSERT_EQ(AU_echo_clear(&echo), kAuEchoOk);
    AuReverbPtr reverb(AU_reverb_create());
    ASSERT_TRUE(reverb);
    reverb->drygain = 0.38f, reverb->wetgain = 0.09f, reverb->ap1 = 2.3f, reverb->ap2 = 1.2f;
    reverb->rt_ms = 1300, reverb->combmode = 0, reverb->channels = 1, reverb->samplerate = 44100;
    ASSERT_EQ(AU_reverb_cfg(reverb.get()), kAuReverbOk);
    const Case cases[] = {
        {5, [&](const int16_t* in, int n, int16_t* out) { AU_echo_proc(&echo, in, n, out); }},
        {6,
         [&](const int16_t* in, int n, int16_t* out) { AU_reverb_proc(reverb.get(), in, n, out); }},
    };
    const std::vector<int16_t> in = Noise(44100, 5, 4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        VoiceChangerPtr e = Make();
        ASSERT_TRUE(e);
        ASSERT_EQ(Set(e.get(), "key", c.key), kVcOk);
        std::vector<int> counts;
        const std::vector<int16_t> out = RunBlocks(e.get(), in, 441, &counts);
        EXPECT_EQ(counts, std::vector<int>(100, 441));
        std::vector<int16_t> want(in.size());
        for (size_t pos = 0; pos < in.size(); pos += 441)
            c.stage(in.data() + pos, 441, want.data() + pos);
        EXPECT_EQ(out, want);
    }
}

// "set" starts the effect over: an engine whose reverb or vibrato has run on a loud signal gives,
// after "set", a fresh engine's samples (no tail of the earlier signal), as it does a second time.
TEST(VoiceChangerEngineTest, SetAfterUseMatchesAFreshEngine) {
    const std::vector<int16_t> loud = Noise(8820, 7, 12000);
    const std::vector<int16_t> in = Noise(8820, 8, 4000);
    for (const int et : {1, 5}) {
        SCOPED_TRACE(et);
        VoiceChangerPtr fresh = Make(), used = Make();
        ASSERT_TRUE(fresh && used);
        for (vc_channel_memory* e : {fresh.get(), used.get()}) {
            ASSERT_EQ(Set(e, "vt", -1), kVcOk);
            ASSERT_EQ(Set(e, "et", et), kVcOk);
            ASSERT_EQ(Set(e, "set"), kVcOk);
        }
        const std::vector<int16_t> want = RunBlocks(fresh.get(), in, 441);
        for (int round = 0; round < 2; ++round) {
            RunBlocks(used.get(), loud, 441);
            ASSERT_EQ(Set(used.get(), "set"), kVcOk);
            EXPECT_EQ(RunBlocks(used.get(), in, 441), want) << "round " << round;
        }
    }
}

TEST(VoiceChangerEngineTest, VoiceTypeTakesEffectAtSet) {
    const std::vector<int16_t> in = Tone(44100, 44100, {8000}, 440);
    VoiceChangerPtr plain = Make();
    VoiceChangerPtr e = Make();
    ASSERT_TRUE(plain && e);
    // init: SoundTouch at -7 semitones; "vt" -1 alone changes nothing.
    ASSERT_EQ(Set(e.get(), "vt", -1), kVcOk);
    const std::vector<int16_t> first = RunBlocks(e.get(), in, 441);
    EXPECT_EQ(first, RunBlocks(plain.get(), in, 441));
    EXPECT_NE(first, in) << "SoundTouch shifts the voice";
    // "set" applies it: the block goes straight through.
    ASSERT_EQ(Set(e.get(), "set"), kVcOk);
    EXPECT_EQ(RunBlocks(e.get(), in, 441), in);
    // "et" 4 then "set": the ring modulator alone, the input times a unit sine of 16.741497 Hz
    // (the base generator run directly on the same blocks).
    ASSERT_EQ(Set(e.get(), "et", 4), kVcOk);
    EXPECT_EQ(RunBlocks(e.get(), in, 441), in);
    ASSERT_EQ(Set(e.get(), "set"), kVcOk);
    const std::vector<int16_t> ring = RunBlocks(e.get(), in, 441);
    generator_memory gen{};
    gen.mode = 8, gen.gain_db = -90.309f, gen.freq = 16.741497f, gen.mult = 1;
    gen.fs = 44100, gen.channels = 1;
    gr_reset(&gen);
    gr_cfg(&gen);
    EXPECT_NEAR(gen.amp, 1.0f, 1e-4f);
    std::vector<int16_t> want(in.size());
    for (size_t pos = 0; pos < in.size(); pos += 441)
        gr_proc(&gen, in.data() + pos, 441, want.data() + pos);
    EXPECT_EQ(ring, want);
    int64_t in_energy = 0, ring_energy = 0;
    for (size_t i = 0; i < in.size(); ++i)
        in_energy += int64_t(in[i]) * in[i], ring_energy += int64_t(ring[i]) * ring[i];
    EXPECT_NEAR(double(ring_energy) / double(in_energy), 0.5, 0.05)
        << "a unit sine halves the power";
    // "vt" 0 and "set": the stored preset values (-7 semitones) again.
    ASSERT_EQ(Set(e.get(), "vt", 0), kVcOk);
    ASSERT_EQ(Set(e.get(), "et", -1), kVcOk);
    ASSERT_EQ(Set(e.get(), "set"), kVcOk);
    EXPECT_EQ(e->st.semitones, -7.0f);
}

TEST(VoiceChangerEngineTest, RobotLowersByTheRingModulatedShift) {
    ASSERT_FALSE(testkit::ScientificPython("numpy").empty()) << "no python3 with numpy";
    VoiceChangerPtr e = Make();
    ASSERT_TRUE(e);
    ASSERT_EQ(Set(e.get(), "robot"), kVcOk);
    const std::vector<int16_t> in = Tone(44100 * 3, 44100, {10000}, 440);
    std::vector<int> counts;
    const std::vector<int16_t> out = RunBlocks(e.get(), in, 441, &counts);
    EXPECT_EQ(counts, std::vector<int>(300, 441));
    // SoundTouch's latency comes out as zeros first.
    EXPECT_EQ(out[0], 0);
    const double centre = 440 * std::pow(2.0, -6.7 / 12);
    const Spectrum s = Peaks(out, 44100, 500, {centre, centre - 16.741497, centre + 16.741497});
    ASSERT_GE(s.peaks.size(), 2u);
    const double lo = std::min(s.peaks[0].first, s.peaks[1].first);
    const double hi = std::max(s.peaks[0].first, s.peaks[1].first);
    std::printf("robot: sidebands %.2f and %.2f Hz (want %.2f, %.2f), centre %.1f dB\n", lo, hi,
                centre - 16.741497, centre + 16.741497, s.at[0]);
    EXPECT_NEAR(lo, centre - 16.741497, 1.0);
    EXPECT_NEAR(hi, centre + 16.741497, 1.0);
    EXPECT_NEAR((lo + hi) / 2, centre, 0.5) << "6.7 semitones down";
    // sox's pitch shift of the same tone with the same windows puts its peak at the centre.
    testkit::TempDir dir("v75_sox");
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("in.raw"), in.data(), in.size() * 2));
    const std::string raw = "-t raw -r 44100 -e signed -b 16 -c 1 ";
    const auto sox = testkit::RunCommand("sox " + raw + dir.File("in.raw") + " " + raw +
                                         dir.File("sox.raw") + " pitch -670 40 15 8");
    ASSERT_TRUE(sox.ok()) << sox.output;
    std::vector<int16_t> shifted(in.size());
    const std::string bytes = testkit::ReadFileText(dir.File("sox.raw"));
    ASSERT_GE(bytes.size(), in.size());
    shifted.resize(bytes.size() / 2);
    std::memcpy(shifted.data(), bytes.data(), shifted.size() * 2);
    const Spectrum ref = Peaks(shifted, 44100, 500, {});
    ASSERT_FALSE(ref.peaks.empty());
    std::printf("robot: sox pitch -670 peak %.2f Hz\n", ref.peaks[0].first);
    EXPECT_NEAR((lo + hi) / 2, ref.peaks[0].first, 0.5);
    EXPECT_NEAR(s.peaks[0].second - s.peaks[1].second, 0.0, 1.0) << "equal sidebands";
    EXPECT_LT(s.at[0], -20.0) << "the carrier is suppressed";
}

TEST(VoiceChangerEngineTest, TrackedPresetTwoRaisesA160HzVoiceTo275Hz) {
    ASSERT_FALSE(testkit::ScientificPython("numpy").empty()) << "no python3 with numpy";
    VoiceChangerPtr e = Make();
    ASSERT_TRUE(e);
    ASSERT_EQ(Set(e.get(), "key", 2), kVcOk);
    const std::vector<int16_t> in = Tone(44100 * 3, 44100, {8000, 4000, 2600, 2000}, 160);
    const std::vector<int16_t> head(in.begin(), in.begin() + 2 * 44100);
    std::vector<int> counts;
    const std::vector<int16_t> first = RunBlocks(e.get(), head, 441, &counts);
    EXPECT_EQ(counts, std::vector<int>(200, 441));
    EXPECT_EQ(e->track.lag, 50) << "8000 / 160";
    EXPECT_NEAR(e->track.semitones, 9.415, 0.01);
    const std::vector<int16_t> tail =
        RunBlocks(e.get(), std::vector<int16_t>(in.begin() + 2 * 44100, in.end()), 441);
    const double want = 160 * std::pow(2.0, 9.415 / 12);
    const Spectrum s = Peaks(tail, 44100, 100, {});
    ASSERT_FALSE(s.peaks.empty());
    std::printf("preset 2: %.2f Hz (want %.2f)\n", s.peaks[0].first, want);
    EXPECT_NEAR(s.peaks[0].first, want, want * 0.02);
}

TEST(VoiceChangerEngineTest, ChunksUpTo20MsAnd1056SamplesAreAccepted) {
    struct Case {
        int channel, rate, n, result;
    };
    const Case cases[] = {
        {1, 44100, 882, kVcOk},     {1, 44100, 883, kVcRefused},  {1, 8000, 160, kVcOk},
        {1, 8000, 161, kVcRefused}, {2, 16000, 640, kVcOk},       {2, 16000, 642, kVcRefused},
        {2, 48000, 1056, kVcOk},    {2, 48000, 1058, kVcRefused}, {2, 44100, 441, kVcRefused},
        {1, 48000, 0, kVcOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + " ch " + std::to_string(c.rate) + " Hz n " +
                     std::to_string(c.n));
        VoiceChangerPtr e = Make(c.channel, c.rate);
        ASSERT_TRUE(e);
        ASSERT_EQ(Set(e.get(), "key", 5), kVcOk);
        const std::vector<int16_t> in = Noise(1100, 1, 3000);
        std::vector<int16_t> out(1100 * kVcOutFactor, kUntouched);
        const auto before = Bytes(e.get());
        int got = -5;
        testkit::AemLogCapture log;
        EXPECT_EQ(AU_vc_proc(e.get(), in.data(), c.n, out.data(), &got), c.result);
        if (c.result == kVcOk) {
            EXPECT_EQ(got, c.n);
            EXPECT_TRUE(log.lines().empty()) << log.Joined();
        } else {
            EXPECT_EQ(got, -5);
            EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
            EXPECT_EQ(Bytes(e.get()), before);
            EXPECT_EQ(out, std::vector<int16_t>(out.size(), kUntouched));
        }
    }
}

TEST(VoiceChangerEngineTest, RefusalsLogOnceAndChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<int16_t> in = Noise(9000, 2, 3000);
    std::vector<int16_t> out(9000 * kVcOutFactor, kUntouched);
    struct Case {
        const char* name;
        std::function<int(vc_channel_memory*)> call;
        int result;
    };
    int got = -5;
    const Case cases[] = {
        {"init with 3 channels",
         [](auto* e) { return audio_voicechange_init(e, 3, 44100, 1, 0, 0, 0); }, kVcRefused},
        {"init at 22050 Hz",
         [](auto* e) { return audio_voicechange_init(e, 1, 22050, 1, 0, 0, 0); }, kVcRefused},
        {"init with NaN tempo",
         [nan](auto* e) { return audio_voicechange_init(e, 1, 44100, 1, nan, 0, 0); },
         kVcNotFinite},
        {"init with infinite pitch",
         [inf](auto* e) { return audio_voicechange_init(e, 1, 44100, 1, 0, -inf, 0); },
         kVcNotFinite},
        {"init with NaN rate",
         [nan](auto* e) { return audio_voicechange_init(e, 1, 44100, 1, 0, 0, nan); },
         kVcNotFinite},
        {"init with tempo -100 (no progress)",
         [](auto* e) { return audio_voicechange_init(e, 1, 44100, 1, -100, 0, 0); }, kVcRefused},
        {"init with rate 150",
         [](auto* e) { return audio_voicechange_init(e, 1, 44100, 1, 0, 0, 150); }, kVcRefused},
        {"init with pitch 30",
         [](auto* e) { return audio_voicechange_init(e, 1, 44100, 1, 0, 30, 0); }, kVcRefused},
        {"null key", [](auto* e) { return Set(e, nullptr); }, kVcRefused},
        {"vt 7", [](auto* e) { return Set(e, "vt", 7); }, kVcRefused},
        {"vt 1112", [](auto* e) { return Set(e, "vt", 1112); }, kVcRefused},
        {"et 2", [](auto* e) { return Set(e, "et", 2); }, kVcRefused},
        {"et 6", [](auto* e) { return Set(e, "et", 6); }, kVcRefused},
        {"getversion without result",
         [](auto* e) { return audio_voicechange_set(e, "getversion", 0, nullptr); }, kVcRefused},
        {"proc over the block limit",
         [&](auto* e) { return audio_voicechange_proc(e, in.data(), 4097, out.data(), &got); },
         kVcRefused},
        {"proc with null input",
         [&](auto* e) { return audio_voicechange_proc(e, nullptr, 441, out.data(), &got); },
         kVcRefused},
        {"proc with null output",
         [&](auto* e) { return audio_voicechange_proc(e, in.data(), 441, nullptr, &got); },
         kVcRefused},
        {"proc without count",
         [&](auto* e) { return audio_voicechange_proc(e, in.data(), 441, out.data(), nullptr); },
         kVcRefused},
        {"proc with a negative count",
         [&](auto* e) { return audio_voicechange_proc(e, in.data(), -2, out.data(), &got); },
         kVcRefused},
        {"AU_vc_cfg with a damaged voice type",
         [](auto* e) {
             const int keep = e->vt;
             e->vt = 3;
             const int r = AU_vc_cfg(e);
             e->vt = keep;
             return r;
         },
         kVcRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceChangerPtr e = Make();
        ASSERT_TRUE(e);
        ASSERT_EQ(Set(e.get(), "key", 1), kVcOk);
        RunBlocks(e.get(), Noise(8820, 7, 3000), 441);
        const auto before = Bytes(e.get());
        got = -5;
        testkit::AemLogCapture log;
        EXPECT_EQ(c.call(e.get()), c.result);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_NE(log.Joined().find("[ZanfoAem]: (audiovoicechange: "), std::string::npos);
        EXPECT_EQ(Bytes(e.get()), before);
        EXPECT_EQ(got, -5);
        EXPECT_EQ(out, std::vector<int16_t>(out.size(), kUntouched));
    }
    // Stereo engines take whole frames only; an engine that was never initialised takes nothing.
    VoiceChangerPtr stereo = Make(2);
    ASSERT_TRUE(stereo);
    vc_channel_memory* raw = nullptr;
    ASSERT_EQ(audio_voicechange_create(&raw), kVcOk);
    VoiceChangerPtr fresh(raw);
    testkit::AemLogCapture log;
    EXPECT_EQ(audio_voicechange_proc(stereo.get(), in.data(), 441, out.data(), &got), kVcRefused);
    EXPECT_EQ(audio_voicechange_proc(fresh.get(), in.data(), 441, out.data(), &got), kVcRefused);
    EXPECT_EQ(Set(fresh.get(), "key", 1), kVcRefused);
    EXPECT_EQ(audio_voicechange_free(nullptr), kVcRefused);
    EXPECT_EQ(audio_voicechange_init(nullptr, 1, 44100, 1, 0, 0, 0), kVcRefused);
    EXPECT_EQ(Set(nullptr, "set"), kVcRefused);
    EXPECT_EQ(audio_voicechange_create(nullptr), kVcRefused);
    EXPECT_EQ(log.lines().size(), 7u) << log.Joined();
    EXPECT_EQ(out, std::vector<int16_t>(out.size(), kUntouched));
}

// The shift for a steady lag: the held value's fixed point, clamped and offset by type.
TEST(VoiceChangerEngineTest, PitchDeltaHoldsThenConvergesByType) {
    struct Case {
        int vt;
        int lag;
        float held;       // result while unvoiced
        float converged;  // result after a long steady run
    };
    const Case cases[] = {
        {4, 50, 9.09f, 9.415f},
        {1111, 50, 9.09f, 9.415f},
        {10, 50, 9.05f - 15.6f + 0.04f, 9.375f - 15.6f + 0.04f},
        {13, 50, 9.05f - 15.0f + 0.04f, 9.375f - 15.0f + 0.04f},
        {13, 140, 9.05f - 15.0f + 0.04f, 10.9f - 15.0f + 0.04f},  // clamped
        {5, 50, -4.49f, -3.085f},                                 // (50 - 75) / 8
        {5, 140, -4.49f, -1.16f},                                 // clamped at -1.2
        {6, 100, 5.44f, 10.04f},                                  // 10.25 clamped at 10
        {6, 60, 5.44f, 5.29f},                                    // (60 - 18) / 8
        {7, 50, 0.04f, 0.04f},
        {0, 50, 0.04f, 0.04f},
        {-1, 50, 0.04f, 0.04f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("vt " + std::to_string(c.vt) + " lag " + std::to_string(c.lag));
        AutoPitchDelta_channel_memory pd{};
        pd.vt = c.vt;
        ASSERT_EQ(AU_pitchdelta_clear(&pd), kVcOk);
        testkit::AemLogCapture log;
        EXPECT_EQ(AU_pitchdelta_cfg(&pd), c.vt == 7 ? kVcRefused : kVcOk);
        for (int i = 0; i < 10; ++i) EXPECT_NEAR(AU_pitchdelta_proc(&pd, 0), c.held, 1e-4);
        float last = 0;
        for (int i = 0; i < 400; ++i) last = AU_pitchdelta_proc(&pd, c.lag);
        EXPECT_NEAR(last, c.converged, 2e-3);
        EXPECT_EQ(log.lines().size(), c.vt == 7 ? 1u : 0u) << log.Joined();
    }
}

TEST(VoiceChangerEngineTest, BlocksInPlaceStereoAndWithATempoChange) {
    // In place gives what a separate output gives (robot: SoundTouch and the ring modulator).
    {
        const std::vector<int16_t> in = Noise(44100, 4, 3000);
        VoiceChangerPtr a = Make(), b = Make();
        ASSERT_TRUE(a && b);
        ASSERT_EQ(Set(a.get(), "robot"), kVcOk);
        ASSERT_EQ(Set(b.get(), "robot"), kVcOk);
        EXPECT_EQ(RunBlocks(a.get(), in, 441, nullptr, true), RunBlocks(b.get(), in, 441));
    }
    // Stereo at 48 kHz: 10 ms blocks in chunks of 528 frames; both channels ring-modulated alike.
    {
        const std::vector<int16_t> in = Tone(48000, 48000, {9000}, 300, 2);
        VoiceChangerPtr e = Make(2, 48000);
        ASSERT_TRUE(e);
        ASSERT_EQ(Set(e.get(), "robot"), kVcOk);
        std::vector<int> counts;
        const std::vector<int16_t> out = RunBlocks(e.get(), in, 960, &counts);
        EXPECT_EQ(counts, std::vector<int>(100, 960));
        int64_t energy = 0;
        for (size_t i = 0; i < out.size(); i += 2) {
            ASSERT_EQ(out[i], out[i + 1]) << i;
            energy += int64_t(out[i]) * out[i];
        }
        EXPECT_GT(energy, int64_t(out.size() / 2) * 1000 * 1000);
    }
    // Tempo -50 through vt 0: about twice the input once the pipeline runs, whole blocks of the
    // chunk length, never more than five times a call's input.
    {
        VoiceChangerPtr e = Make(1, 44100, -50.0f, 0.0f, 0.0f);
        ASSERT_TRUE(e);
        const std::vector<int16_t> in = Tone(44100 * 4, 44100, {8000}, 440);
        std::vector<int> counts;
        const std::vector<int16_t> out = RunBlocks(e.get(), in, 441, &counts);
        for (const int n : counts) {
            ASSERT_EQ(n % 441, 0);
            ASSERT_LE(n, 441 * kVcOutFactor);
        }
        const double ratio = double(out.size()) / double(in.size());
        std::printf("tempo -50: %zu samples out of %zu (%.3f)\n", out.size(), in.size(), ratio);
        EXPECT_NEAR(ratio, 2.0, 0.1);
    }
}

// Loading libSoundTouch switches flush-to-zero on; the engine's library puts IEEE arithmetic back.
TEST(VoiceChangerEngineTest, SubnormalsSurviveSoundTouch) {
    VoiceChangerPtr e = Make();
    ASSERT_TRUE(e);
    volatile float tiny = 1e-40f;
    volatile float half = 0.5f;
    EXPECT_NE(tiny * half, 0.0f);
}

// After two seconds no voice type allocates outside SoundTouch. The input stays below the
// tracker's energy threshold, so the tracked types hold their shift and SoundTouch (which
// recomputes its anti-alias filter on the heap when the pitch moves) has no reason to allocate.
TEST(VoiceChangerEngineTest, NoAllocationOnceWarm) {
    struct Case {
        const char* key;
        int value;
        int channel;
        float tempo;
    };
    const Case cases[] = {
        {"key", 1, 1, 0},   {"key", 2, 1, 0}, {"key", 3, 1, 0},   {"key", 4, 1, 0},
        {"key", 5, 1, 0},   {"key", 6, 1, 0}, {"robot", 0, 1, 0}, {"set", 0, 1, -50},
        {"set", 0, 1, 100}, {"key", 2, 2, 0}, {"robot", 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value) + " ch " +
                     std::to_string(c.channel) + " tempo " + std::to_string(c.tempo));
        VoiceChangerPtr e = Make(c.channel, 44100, c.tempo, -7.0f, 0.0f);
        ASSERT_TRUE(e);
        ASSERT_EQ(Set(e.get(), c.key, c.value), kVcOk);
        const int block = 441 * c.channel;
        const std::vector<int16_t> in = Noise(size_t(block) * 500, 6, 5);
        std::vector<int16_t> buf(size_t(block) * kVcOutFactor);
        int got = 0;
        for (int b = 0; b < 200; ++b) {
            std::copy(in.begin() + b * block, in.begin() + (b + 1) * block, buf.begin());
            audio_voicechange_proc(e.get(), buf.data(), block, buf.data(), &got);
        }
        testkit::AllocationCounter counter;
        for (int b = 200; b < 500; ++b) {
            std::copy(in.begin() + b * block, in.begin() + (b + 1) * block, buf.begin());
            audio_voicechange_proc(e.get(), buf.data(), block, buf.data(), &got);
        }
        EXPECT_EQ(counter.Stop(), 0);
    }
}

}  // namespace
}  // namespace zanfo_aem::voice_changer_engine_test
