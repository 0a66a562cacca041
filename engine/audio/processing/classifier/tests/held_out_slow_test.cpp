// The classifier on held-out material (tests/py/classifier_material.py: the voice awb and texts
// the training never used, synth music from unused seeds): music sets the flag within 2 s; 60 s
// of speech in noise never does; the speech network gives >= 0.85 on at least 80 % of the voiced
// blocks and < 0.35 on at least 80 % of the noise-only blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/processing/classifier/Tonality.h"
#include "testing/TestKit.h"

namespace zanfo_apm::held_out_slow_test {
namespace {

constexpr const char* kMaterial =
    "engine/audio/processing/classifier/tests/py/classifier_material.py";

// Reads raw 16-bit samples in the host's byte order; an odd last byte is dropped. A file of the
// wrong length is caught by the callers' size assertions.
std::vector<int16_t> ReadPcm(const std::string& path) {
    const auto bytes = testkit::ReadFileBytes(path);
    std::vector<int16_t> x(bytes.size() / 2);
    std::memcpy(x.data(), bytes.data(), x.size() * 2);
    return x;
}

// Anything but a JSON array gives an empty list, which then fails the caller's comparison with the
// number of records. The entries must be integers.
std::vector<int> ReadLabels(const std::string& path) {
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(path).c_str());
    std::vector<int> labels;
    if (!doc.IsArray()) return labels;
    for (const auto& v : doc.GetArray()) labels.push_back(v.GetInt());
    return labels;
}

// `music` and `speech` grow together, so one index names the same block in both; `flags` has its
// own index, one per call.
struct Outputs {
    std::vector<float> music;    // per record, the music network's output
    std::vector<float> speech;   // per record, the speech network's output
    std::vector<int32_t> flags;  // per 10 ms call, musicFlag of the music instance
};

// Feeds the same audio to two states, since each is set up for one network. Samples after the last
// full 160 are left out.
Outputs Classify(const std::vector<int16_t>& x) {
    auto music = std::make_unique<TonalityState>();
    auto speech = std::make_unique<TonalityState>();
    EXPECT_EQ(tonality_init(music.get(), 16000, 0), 0);
    EXPECT_EQ(tonality_init(speech.get(), 16000, 1), 0);
    TonalityStateGuard music_guard{music.get()};
    TonalityStateGuard speech_guard{speech.get()};
    Outputs run;
    TonalityResult m{}, s{};
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
        const int32_t before = music->count;
        EXPECT_EQ(tonality_analyze(music.get(), x.data() + at, 160, 160, 16000, &m), 0);
        EXPECT_EQ(tonality_analyze(speech.get(), x.data() + at, 160, 160, 16000, &s), 0);
        EXPECT_EQ(s.musicFlag, 0);
        run.flags.push_back(m.musicFlag);
        // A changed count means this call finished a block. The music state's count serves for
        // both, as both get identical samples; at most one record is taken per call.
        if (music->count != before) {
            run.music.push_back(m.musicProb);
            run.speech.push_back(s.speechProb);
        }
    }
    return run;
}

class ClassifierHeldOut : public ::testing::Test {
  protected:
    void SetUp() override {
        python_ = testkit::ScientificPython("numpy");
        // A fatal failure in SetUp keeps the test body from running, so a missing Python or numpy
        // fails the test instead of skipping it.
        ASSERT_FALSE(python_.empty());
        ASSERT_FALSE(dir_.path().empty());
    }
    std::string Material(const std::string& args) {
        return testkit::PythonCommand(python_, kMaterial) + " " + args;
    }
    std::string python_;
    testkit::TempDir dir_{"zanfo_classifier"};
};

TEST_F(ClassifierHeldOut, SpeechInNoiseNeverSetsTheMusicFlagAndTheSpeechNetworkSeparates) {
    struct Case {
        const char* noise;
        int snr;
    };
    const Case cases[] = {
        {"whitenoise", 10}, {"pinknoise", 5}, {"brownnoise", 20}, {"pinknoise", 0}};
    std::vector<std::string> commands;
    for (const auto& c : cases) {
        // The SNR is part of the name because pinknoise appears twice; without it the two cases
        // would overwrite each other's files.
        const std::string stem = dir_.File(std::string(c.noise) + "_" + std::to_string(c.snr));
        commands.push_back(Material("speech --noise " + std::string(c.noise) + " --snr " +
                                    std::to_string(c.snr) + " --seconds 60 --seed 7 " +
                                    testkit::ShellQuote(stem + ".raw") + " " +
                                    testkit::ShellQuote(stem + ".json")));
    }
    ASSERT_TRUE(testkit::RunAll(commands));
    for (const auto& c : cases) {
        const std::string stem = dir_.File(std::string(c.noise) + "_" + std::to_string(c.snr));
        const auto x = ReadPcm(stem + ".raw");
        const auto labels = ReadLabels(stem + ".json");
        ASSERT_EQ(x.size(), 60u * 16000u) << stem;
        const Outputs run = Classify(x);
        for (size_t i = 0; i < run.flags.size(); ++i) {
            // Fatal, so one wrong flag ends the test instead of printing up to 6000 failures.
            ASSERT_EQ(run.flags[i], 0) << stem << " call " << i;
        }
        // Label k belongs to record k. Surplus labels at the end are harmless, but too few would
        // make the loop read past the list.
        ASSERT_GE(labels.size(), run.speech.size());
        int voiced = 0, voiced_high = 0, quiet = 0, quiet_low = 0;
        for (size_t k = 0; k < run.speech.size(); ++k) {
            // Blocks with a label other than 1 or 0 count towards neither share.
            if (labels[k] == 1) {
                ++voiced;
                voiced_high += run.speech[k] >= 0.85f;
            } else if (labels[k] == 0) {
                ++quiet;
                quiet_low += run.speech[k] < 0.35f;
            }
        }
        // Minimum counts keep the shares below from passing on a handful of blocks, or on none.
        ASSERT_GT(voiced, 500) << stem;
        ASSERT_GT(quiet, 200) << stem;
        // Integer division rounds the limit down: 501 voiced blocks need 400 high ones.
        EXPECT_GE(voiced_high, voiced * 8 / 10) << stem << ": " << voiced_high << " of " << voiced;
        EXPECT_GE(quiet_low, quiet * 8 / 10) << stem << ": " << quiet_low << " of " << quiet;
    }
}

TEST_F(ClassifierHeldOut, SynthMusicSetsTheFlagWithinTwoSeconds) {
    const int seeds[] = {9001, 9002, 9003, 9004};
    std::vector<std::string> commands;
    for (const int seed : seeds) {
        commands.push_back(Material("music --seconds 4 --seed " + std::to_string(seed) + " " +
                                    testkit::ShellQuote(dir_.File(std::to_string(seed) + ".raw"))));
    }
    ASSERT_TRUE(testkit::RunAll(commands));
    for (const int seed : seeds) {
        const auto x = ReadPcm(dir_.File(std::to_string(seed) + ".raw"));
        ASSERT_EQ(x.size(), 4u * 16000u) << seed;
        const Outputs run = Classify(x);
        // The size stands for "never set". Four seconds give 400 calls, so a flag that never rises
        // leaves 400 here and fails the limit of 200, and the loop after it has nothing to check.
        size_t first = run.flags.size();
        for (size_t i = 0; i < run.flags.size() && first == run.flags.size(); ++i) {
            if (run.flags[i] == 1) first = i;
        }
        EXPECT_LT(first, 200u) << "seed " << seed;  // 200 calls of 10 ms
        // Once set, the flag stays through the rest of the music.
        for (size_t i = first; i < run.flags.size(); ++i)
            EXPECT_EQ(run.flags[i], 1) << seed << " " << i;
    }
}

}  // namespace
}  // namespace zanfo_apm::held_out_slow_test
