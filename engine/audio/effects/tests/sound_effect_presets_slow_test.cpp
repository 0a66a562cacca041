// The sound-effect handle's twelve voice presets on 44.1 kHz mono in 441-sample blocks, each
// against an outside reference: pitch presets against sox's pitch effect (SoundTouch's windows)
// and numpy spectra, the amplitude modulator's sidebands, the phaser's repeats, the reverb presets'
// RT60 against sox's reverb, the feedback echo against scipy's lfilter, the vibrato's swing, the
// voice changer core's F0, the pitch corrector's held pitch and gain, the ten-band equaliser as
// the stage alone with the preset's bands, and flite speech's median F0 through the pitch presets.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/effects/SoundEffectInterface.h"
#include "engine/audio/effects/tests/support/SoundEffectRuns.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::sound_effect_presets_test {
namespace {

using sound_effect_support::kBlock;
using sound_effect_support::kRate;
using sound_effect_support::Noise;
using sound_effect_support::Pass;

// Every test keeps the handles' log lines (preset selection) out of its output.
class SoundEffectPresetsTest : public ::testing::Test {
  private:
    testkit::AemLogCapture log_;
};

SoundEffectPtr MakePreset(int mode) {
    SoundEffectPtr h = sound_effect_support::Make();
    if (h && SoundEffect_SetVoiceChangerPreMode(h.get(), mode) != 0) h.reset();
    return h;
}

std::vector<int16_t> Tone(double hz, size_t n, double amplitude = 10000.0) {
    return sound_effect_support::Tone(n, hz, kRate, amplitude);
}

// Twenty equal harmonics of f0 with spread phases: a voice-like buzz.
std::vector<int16_t> Harmonics(double f0, size_t n) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        double v = 0;
        for (int h = 1; h <= 20; ++h)
            v += 1000.0 * std::sin(2 * M_PI * f0 * h * i / kRate + 0.7 * h * h);
        x[i] = static_cast<int16_t>(std::lround(v));
    }
    return x;
}

std::string Python(const std::string& script) {
    return testkit::PythonCommand(testkit::ScientificPython(),
                                  "engine/audio/effects/tests/py/" + script);
}

bool WriteRaw(const std::string& path, const std::vector<int16_t>& x) {
    return testkit::WriteFileBytes(path, x.data(), x.size() * sizeof(int16_t));
}

rapidjson::Document ReadJson(const std::string& path) {
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(path).c_str());
    return doc;
}

// Spectral peaks of a raw file after skip_ms, and its levels at the given frequencies.
struct Peaks {
    std::vector<double> hz;  // strongest first
    std::vector<double> at_db;
    double bin_hz = 0;
};

Peaks SpectralPeaks(const std::string& raw, int skip_ms, const std::vector<double>& at = {}) {
    std::string command = Python("v75_peaks.py") + " " + raw + " " + std::to_string(kRate) + " " +
                          std::to_string(skip_ms) + " " + raw + ".json";
    for (double f : at) command += " " + std::to_string(f);
    const auto run = testkit::RunCommand(command);
    EXPECT_TRUE(run.ok()) << run.output;
    Peaks p;
    const rapidjson::Document doc = ReadJson(raw + ".json");
    if (!doc.IsObject()) return p;
    for (const auto& peak : doc["peaks"].GetArray()) p.hz.push_back(peak[0].GetDouble());
    for (const auto& level : doc["at"].GetArray()) p.at_db.push_back(level.GetDouble());
    p.bin_hz = doc["bin_hz"].GetDouble();
    return p;
}

// sox's pitch effect with SoundTouch's windows on a raw file.
bool SoxPitch(const std::string& in, const std::string& out, double cents) {
    const std::string raw = "-t raw -r 44100 -e signed-integer -b 16 -c 1 ";
    return testkit::RunCommand("sox -V1 -D " + raw + in + " " + raw + out + " pitch " +
                               std::to_string(cents) + " 40 15 8")
        .ok();
}

// Presets that move a 440 Hz tone: the output's strongest peak where sox's pitch effect puts it,
// and the amplitude modulator's sidebands of preset 5 at 0.25 / 0.7 of the carrier.
TEST_F(SoundEffectPresetsTest, PitchPresetsPutTheToneWhereSoxDoes) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    struct Case {
        int mode;
        double cents;  // sox's pitch for the same ratio
        double hz;
        bool sidebands;
    };
    const Case cases[] = {
        {1, 1200 * std::log2(0.75), 330.0, false},
        {2, 1200 * std::log2(double(1.414f)), 440.0 * double(1.414f), false},
        {5, 1200 * std::log2(0.75), 330.0, true},
        {9, 1200 * std::log2(0.75), 330.0, false},
    };
    testkit::TempDir dir("p75_pitch");
    const std::vector<int16_t> tone = Tone(440, 2 * kRate);
    const std::string in = dir.File("tone.raw");
    ASSERT_TRUE(WriteRaw(in, tone));
    for (const Case& c : cases) {
        SCOPED_TRACE("preset " + std::to_string(c.mode));
        SoundEffectPtr h = MakePreset(c.mode);
        ASSERT_TRUE(h);
        const std::vector<int16_t> out = Pass(h.get(), tone, kBlock);
        // The pitch stage gives nothing while SoundTouch fills, then one block per block.
        ASSERT_EQ(out.size() % kBlock, 0u);
        ASSERT_GE(out.size(), tone.size() - 8 * kBlock);
        const std::string ours = dir.File("ours" + std::to_string(c.mode) + ".raw");
        const std::string sox = dir.File("sox" + std::to_string(c.mode) + ".raw");
        ASSERT_TRUE(WriteRaw(ours, out));
        ASSERT_TRUE(SoxPitch(in, sox, c.cents));
        const double sb = 40.0;
        const Peaks mine = SpectralPeaks(ours, 500, {c.hz - sb, c.hz, c.hz + sb});
        const Peaks theirs = SpectralPeaks(sox, 500);
        ASSERT_FALSE(mine.hz.empty());
        ASSERT_FALSE(theirs.hz.empty());
        std::printf(
            "preset %d: peak %.2f Hz, sox %.2f Hz (bin %.2f Hz); at -40/0/+40 Hz %.1f "
            "%.1f %.1f dB\n",
            c.mode, mine.hz[0], theirs.hz[0], mine.bin_hz, mine.at_db[0], mine.at_db[1],
            mine.at_db[2]);
        EXPECT_NEAR(mine.hz[0], theirs.hz[0], mine.bin_hz);
        EXPECT_NEAR(mine.hz[0], c.hz, mine.bin_hz);
        const double sideband_db = 20 * std::log10(0.25 / 0.7);
        for (int side : {0, 2}) {
            if (c.sidebands)
                EXPECT_NEAR(mine.at_db[side], sideband_db, 1.0) << side;
            else
                EXPECT_LT(mine.at_db[side], sideband_db - 10.0) << side;
        }
    }
}

// The phaser preset: once the equalised impulse has passed, every sample is 0.8 times the one 575
// samples earlier (feedback 0.8 over the 13 ms delay and its two extra samples).
TEST_F(SoundEffectPresetsTest, PhaserRepeatsEvery575SamplesAtFourFifths) {
    SoundEffectPtr h = MakePreset(4);
    ASSERT_TRUE(h);
    std::vector<int16_t> in(kRate, 0);
    in[0] = 30000;
    const std::vector<int16_t> out = Pass(h.get(), in, kBlock);
    ASSERT_EQ(out.size(), in.size());
    // The period: the lag of the strongest correlation between 400 and 800 samples.
    const int from = 10000, to = 30000;
    int best_lag = 0;
    double best = -1;
    for (int lag = 400; lag <= 800; ++lag) {
        double r = 0, e = 0;
        for (int t = from; t < to; ++t) {
            r += double(out[t]) * out[t - lag];
            e += double(out[t - lag]) * out[t - lag];
        }
        if (e > 0 && r / e > best) best = r / e, best_lag = lag;
    }
    EXPECT_EQ(best_lag, 575);
    EXPECT_NEAR(best, 0.8, 0.01);
    int peak = 0, worst = 0;
    for (int t = from; t < to; ++t) {
        peak = std::max(peak, std::abs(int(out[t])));
        worst = std::max(worst, int(std::lround(std::abs(out[t] - 0.8 * out[t - 575]))));
    }
    EXPECT_GT(peak, 20) << "the repeats have died out too early to tell";
    EXPECT_LE(worst, 2);
}

// The echo preset against scipy: y = 0.5 x + 0.5 y[t - 8820], within the two 16-bit steps that
// truncating every fed-back output can add up to.
TEST_F(SoundEffectPresetsTest, EchoPresetFollowsScipyFeedbackFilter) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    testkit::TempDir dir("p75_echo");
    // Noise bursts with silences between them, so repeats land on silence and on sound alike.
    std::vector<int16_t> in = Noise(3 * size_t(kRate), 75, 8000.0);
    for (size_t i = 0; i < in.size(); ++i)
        if ((i / 6000) % 3 == 2) in[i] = 0;
    in[100] = 32767;
    in[101] = -32767;
    SoundEffectPtr h = MakePreset(7);
    ASSERT_TRUE(h);
    const std::vector<int16_t> out = Pass(h.get(), in, kBlock);
    ASSERT_EQ(out.size(), in.size());
    ASSERT_TRUE(WriteRaw(dir.File("in.raw"), in));
    ASSERT_TRUE(WriteRaw(dir.File("out.raw"), out));
    const auto run =
        testkit::RunCommand(Python("p75_feedback_echo_ref.py") + " " + dir.File("in.raw") + " " +
                            dir.File("out.raw") + " 8820 0.5 " + dir.File("echo.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    const rapidjson::Document doc = ReadJson(dir.File("echo.json"));
    ASSERT_TRUE(doc.IsObject());
    std::printf("echo: max difference %.2f steps over %d samples (reference peak %.0f)\n",
                doc["max_diff"].GetDouble(), doc["length"].GetInt(), doc["ref_peak"].GetDouble());
    EXPECT_LE(doc["max_diff"].GetDouble(), 2.0);
    EXPECT_GT(doc["ref_peak"].GetDouble(), 10000.0);

    // Selecting the preset again starts from an empty line.
    ASSERT_EQ(SoundEffect_SetVoiceChangerPreMode(h.get(), 7), 0);
    const std::vector<int16_t> again = Pass(h.get(), in, kBlock);
    EXPECT_EQ(again, out);
}

// The reverb presets' impulse responses: their RT60 in the 300 Hz - 3 kHz band against sox's
// reverb with the preset's values (the r74 reference, which also applies our tone filters).
// Preset 6's response is its wet part (the dry impulse sample removed); preset 9's goes on through
// the pitch shifter, which moves the sound and keeps its decay within 10 % (its overlapping
// sequences smear the dry click into the first part of the tail).
TEST_F(SoundEffectPresetsTest, ReverbPresetsDecayLikeSoxReverb) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    struct Case {
        int mode;
        const char* sox;  // reverberance, HF damping, room scale, stereo depth, pre-delay, wet dB
        double tol;       // relative, against sox alone and sox followed by our tone filters
    };
    const Case cases[] = {
        {6, "40, 50, 85, 0, 10, 0", 0.05},
        {9, "40, 50, 75, 0, 10, -1", 0.10},
    };
    const int length = kRate * 5 / 2 / kBlock * kBlock, amplitude = 32000;
    testkit::TempDir dir("p75_reverb");
    std::string items;
    for (const Case& c : cases) {
        SoundEffectPtr h = MakePreset(c.mode);
        ASSERT_TRUE(h);
        std::vector<int16_t> in(length, 0);
        in[0] = amplitude;
        std::vector<int16_t> out = Pass(h.get(), in, kBlock);
        // Preset 9's pitch stage holds back its first blocks while SoundTouch fills.
        ASSERT_GE(out.size(), in.size() - 8 * kBlock);
        out.resize(in.size(), 0);
        if (c.mode == 6) out[0] = 0;
        const std::string raw = dir.File("preset" + std::to_string(c.mode) + ".raw");
        ASSERT_TRUE(WriteRaw(raw, out));
        const Reverb_memory& r = *h->reverb[0];
        char item[512];
        std::snprintf(item, sizeof item,
                      "%s{\"name\": \"%d\", \"raw\": \"%s\", \"sox\": [%s], \"tone\": [[%.9g, "
                      "%.9g, %.9g], [%.9g, %.9g, %.9g]]}",
                      items.empty() ? "" : ", ", c.mode, raw.c_str(), c.sox, r.highpass.b0,
                      r.highpass.b1, r.highpass.a1, r.lowpass.b0, r.lowpass.b1, r.lowpass.a1);
        items += item;
    }
    char head[128];
    std::snprintf(head, sizeof head, "{\"rate\": %d, \"amplitude\": %d, \"length\": %d, ", kRate,
                  amplitude, length);
    ASSERT_TRUE(testkit::WriteFileText(dir.File("cases.json"),
                                       std::string(head) + "\"cases\": [" + items + "]}"));
    const auto run = testkit::RunCommand(Python("r74_preset_ref.py") + " " +
                                         dir.File("cases.json") + " " + dir.File("out.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    const rapidjson::Document doc = ReadJson(dir.File("out.json"));
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("preset " + std::to_string(c.mode));
        const auto& rt = doc[rapidjson::SizeType(i)]["rt60"];
        const double ours = rt[0].GetDouble(), toned = rt[1].GetDouble(), plain = rt[2].GetDouble();
        std::printf("preset %d: rt60 %.3f s, sox with our tone filters %.3f s, sox alone %.3f s\n",
                    c.mode, ours, toned, plain);
        EXPECT_NEAR(ours, toned, c.tol * toned);
        EXPECT_NEAR(ours, plain, c.tol * plain);
    }
}

// Preset 8's vibrato swings a 1 kHz tone between 830 and 1170 Hz.
TEST_F(SoundEffectPresetsTest, VibratoPresetSwingsAToneBetween830And1170Hz) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    SoundEffectPtr h = MakePreset(8);
    ASSERT_TRUE(h);
    const std::vector<int16_t> out = Pass(h.get(), Tone(1000, 3 * kRate), kBlock);
    ASSERT_EQ(out.size(), size_t(3 * kRate));
    testkit::TempDir dir("p75_vibrato");
    ASSERT_TRUE(WriteRaw(dir.File("out.raw"), out));
    const auto run = testkit::RunCommand(Python("r74_vibrato.py") + " " + dir.File("out.raw") +
                                         " 44100 50 " + dir.File("o.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    const rapidjson::Document doc = ReadJson(dir.File("o.json"));
    ASSERT_TRUE(doc.IsObject());
    const double bin = doc["bin_hz"].GetDouble();
    std::printf("preset 8: %.1f .. %.1f Hz, period %.1f ms\n", doc["min_hz"].GetDouble(),
                doc["max_hz"].GetDouble(), doc["period_ms"].GetDouble());
    EXPECT_NEAR(doc["min_hz"].GetDouble(), 830.0, 2 * bin);
    EXPECT_NEAR(doc["max_hz"].GetDouble(), 1170.0, 2 * bin);
}

// F0 of 40 ms windows by numpy autocorrelation (a74_f0.py); one list per raw file.
std::vector<std::vector<double>> F0s(const testkit::TempDir& dir,
                                     const std::vector<std::string>& raws, size_t first,
                                     size_t step, size_t count) {
    std::string cases = "[";
    for (size_t r = 0; r < raws.size(); ++r) {
        cases += std::string(r ? ", " : "") + "{\"raw\": \"" + raws[r] + "\", \"rate\": 44100, " +
                 "\"windows\": [";
        for (size_t w = 0; w < count; ++w)
            cases += std::string(w ? ", " : "") + "[" + std::to_string(first + w * step) + ", " +
                     std::to_string(kRate * 40 / 1000) + "]";
        cases += "]}";
    }
    cases += "]";
    EXPECT_TRUE(testkit::WriteFileText(dir.File("f0_cases.json"), cases));
    const auto run = testkit::RunCommand(Python("a74_f0.py") + " " + dir.File("f0_cases.json") +
                                         " " + dir.File("f0.json"));
    EXPECT_TRUE(run.ok()) << run.output;
    std::vector<std::vector<double>> f0;
    const rapidjson::Document doc = ReadJson(dir.File("f0.json"));
    if (!doc.IsArray()) return f0;
    for (const auto& list : doc.GetArray()) {
        f0.emplace_back();
        for (const auto& v : list.GetArray()) f0.back().push_back(v.GetDouble());
    }
    return f0;
}

// Preset 3 raises a voice-like tone's F0 by 1.8 (the core's pitch; its timbre 1.2 moves only the
// envelope); preset 10 holds a 450 Hz tone at 441 Hz with the corrector's semitone warble (both
// pitches present) and scales it by 1.2: exactly the corrector alone followed by the gain.
TEST_F(SoundEffectPresetsTest, CorePresetAndCorrectorPresetMoveTheF0) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    testkit::TempDir dir("p75_f0");
    const size_t n = 3 * kRate;
    SoundEffectPtr core = MakePreset(3);
    SoundEffectPtr corrector = MakePreset(10);
    ASSERT_TRUE(core && corrector);
    const std::vector<int16_t> buzz = Harmonics(200, n);
    const std::vector<int16_t> tone = Tone(450, n, 9000);
    const std::vector<int16_t> raised = Pass(core.get(), buzz, kBlock);
    const std::vector<int16_t> held = Pass(corrector.get(), tone, kBlock);
    ASSERT_EQ(raised.size(), n);
    ASSERT_EQ(held.size(), n);
    ASSERT_TRUE(WriteRaw(dir.File("raised.raw"), raised));
    ASSERT_TRUE(WriteRaw(dir.File("held.raw"), held));
    const size_t windows = 40, first = kRate / 2, step = (n - first - kRate / 10) / windows;
    const auto f0 = F0s(dir, {dir.File("raised.raw"), dir.File("held.raw")}, first, step, windows);
    ASSERT_EQ(f0.size(), 2u);
    for (double v : f0[0]) EXPECT_NEAR(v, 360.0, 0.02 * 360.0);
    const double low = 441.0, high = 441.0 * std::pow(2.0, 1.0 / 12);
    int lows = 0, highs = 0;
    for (double v : f0[1]) {
        const bool at_low = std::fabs(v - low) <= 2.5, at_high = std::fabs(v - high) <= 2.5;
        lows += at_low;
        highs += at_high;
        // A window may straddle a warble step; it then lies between the two pitches.
        EXPECT_TRUE(at_low || at_high || (v > low && v < high)) << v;
    }
    std::printf("preset 3: F0 %.1f .. %.1f Hz; preset 10: %d windows at 441 Hz, %d a semitone up\n",
                *std::min_element(f0[0].begin(), f0[0].end()),
                *std::max_element(f0[0].begin(), f0[0].end()), lows, highs);
    EXPECT_GE(lows, 5);
    EXPECT_GE(highs, 5);

    // The gain of 1.2 after the corrector alone, truncated and kept off -32768.
    PitchCorrectorPtr alone(PitchCorrector_Create(kRate));
    ASSERT_TRUE(alone);
    ASSERT_EQ(PitchCorrector_SetMode(alone.get(), 1), 0);
    std::vector<int16_t> expected(n);
    for (size_t at = 0; at + kBlock <= n; at += kBlock) {
        int count = 0;
        ASSERT_EQ(PitchCorrector_Process(alone.get(), tone.data() + at, kBlock,
                                         expected.data() + at, &count),
                  0);
    }
    for (int16_t& v : expected)
        v = static_cast<int16_t>(std::clamp(std::trunc(v * 1.2f), -32767.0f, 32767.0f));
    EXPECT_EQ(held, expected);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Starts of the 40 ms windows (20 ms apart) whose RMS reaches a third of the loudest window's:
// the voiced parts of speech.
std::vector<size_t> LoudWindows(const std::vector<int16_t>& x) {
    const size_t length = kRate * 40 / 1000, hop = length / 2;
    std::vector<double> rms;
    for (size_t at = 0; at + length <= x.size(); at += hop) {
        double e = 0;
        for (size_t i = at; i < at + length; ++i) e += double(x[i]) * x[i];
        rms.push_back(std::sqrt(e / length));
    }
    const double loudest = rms.empty() ? 0 : *std::max_element(rms.begin(), rms.end());
    std::vector<size_t> starts;
    for (size_t w = 0; w < rms.size(); ++w)
        if (rms[w] >= loudest / 3) starts.push_back(w * hop);
    return starts;
}

// Speech through the pitch presets: the median F0 of its loud windows moves by the preset's
// factor (SoundTouch's 0.75 and 1.414, the core's 1.8).
TEST_F(SoundEffectPresetsTest, PitchPresetsMoveTheMedianF0OfSpeech) {
    const std::string python = testkit::ScientificPython();
    ASSERT_FALSE(python.empty()) << "no python3 with scipy";
    testkit::TempDir dir("p75_speech");
    const std::string wav = dir.File("speech.wav"), raw = dir.File("speech.raw");
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(python, "tools/voice_scenarios.py") +
            " speech --voice slt --text 1 --rate 44100 " + testkit::ShellQuote(wav),
        true);
    ASSERT_TRUE(made.ok()) << made.output;
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(wav) + " -f s16le -acodec pcm_s16le " +
                                testkit::ShellQuote(raw)));
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(raw);
    std::vector<int16_t> speech(bytes.size() / 2);
    for (size_t i = 0; i < speech.size(); ++i)
        speech[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    ASSERT_GT(speech.size(), size_t(3 * kRate));

    struct Case {
        int mode;
        double factor;
    };
    const Case cases[] = {{1, 0.75}, {2, double(1.414f)}, {3, 1.8}};
    std::vector<std::string> raws = {raw};
    std::vector<std::vector<size_t>> windows = {LoudWindows(speech)};
    for (const Case& c : cases) {
        SoundEffectPtr h = MakePreset(c.mode);
        ASSERT_TRUE(h);
        const std::vector<int16_t> out = Pass(h.get(), speech, kBlock);
        raws.push_back(dir.File("preset" + std::to_string(c.mode) + ".raw"));
        ASSERT_TRUE(WriteRaw(raws.back(), out));
        windows.push_back(LoudWindows(out));
    }
    std::string json = "[";
    for (size_t r = 0; r < raws.size(); ++r) {
        json += std::string(r ? ", " : "") + "{\"raw\": \"" + raws[r] +
                "\", \"rate\": 44100, \"windows\": [";
        for (size_t w = 0; w < windows[r].size(); ++w)
            json += std::string(w ? ", " : "") + "[" + std::to_string(windows[r][w]) + ", " +
                    std::to_string(kRate * 40 / 1000) + "]";
        json += "]}";
    }
    ASSERT_TRUE(testkit::WriteFileText(dir.File("cases.json"), json + "]"));
    const auto run = testkit::RunCommand(Python("a74_f0.py") + " " + dir.File("cases.json") + " " +
                                         dir.File("f0.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    const rapidjson::Document doc = ReadJson(dir.File("f0.json"));
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), raws.size());
    std::vector<double> medians;
    for (const auto& list : doc.GetArray()) {
        std::vector<double> f0;
        for (const auto& v : list.GetArray()) f0.push_back(v.GetDouble());
        ASSERT_GE(f0.size(), 20u);
        medians.push_back(Median(f0));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("preset " + std::to_string(cases[i].mode));
        const double ratio = medians[i + 1] / medians[0];
        std::printf("speech, preset %d: median F0 %.1f Hz from %.1f Hz, x%.3f (expected x%.3f)\n",
                    cases[i].mode, medians[i + 1], medians[0], ratio, cases[i].factor);
        EXPECT_NEAR(ratio, cases[i].factor, 0.05 * cases[i].factor);
    }
}

// Preset 11 is the ten-band equaliser with the preset's bands: the handle's output equals the
// stage's own, set up from this table, sample for sample.
TEST_F(SoundEffectPresetsTest, EqualiserPresetIsTheStageWithThePresetBands) {
    struct Band {
        int type;  // 2 peaking, 3 low shelf, 4 high shelf
        float gain_db, q;
    };
    const Band bands[kEq2Bands] = {{3, -20, 1}, {2, -20, 1}, {2, -20, 1}, {3, -20, 1}, {3, -10, 1},
                                   {2, 6, 1},   {2, 6, 1},   {4, -30, 1}, {4, -20, 2}, {4, -10, 1}};
    effects_eq2_memory alone;
    ASSERT_EQ(EffectsEQ2Create(&alone, kRate), 0);
    for (int b = 0; b < kEq2Bands; ++b)
        ASSERT_EQ(EffectsEQ2SetBandGain2(&alone, b, bands[b].type, bands[b].gain_db, bands[b].q),
                  0);
    SoundEffectPtr h = MakePreset(11);
    ASSERT_TRUE(h);
    std::vector<int16_t> in = Noise(2 * size_t(kRate), 11, 5000);
    const std::vector<int16_t> tone = Tone(1000, in.size(), 20000);
    in.insert(in.end(), tone.begin(), tone.end());  // and a loud tone the 6 dB bands push to clip
    const std::vector<int16_t> out = Pass(h.get(), in, kBlock);
    std::vector<int16_t> expected(in.size());
    for (size_t at = 0; at < in.size(); at += kBlock) {
        int count = 0;
        ASSERT_EQ(EffectsEQ2Process(&alone, in.data() + at, kBlock, expected.data() + at, &count),
                  0);
    }
    EXPECT_EQ(out, expected);
    EffectsEQ2Free(&alone);
}

}  // namespace
}  // namespace zanfo_aem::sound_effect_presets_test
