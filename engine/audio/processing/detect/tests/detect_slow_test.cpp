// The voice activity detector on labelled speech (tools/voice_scenarios.py labelled: four flite
// voices with 2-4 s gaps in pink noise at 10 and 20 dB SNR), modes 2 and 3 as the module runs
// them, against the reference runner's voice detection on the same audio (zanfo_apm_reference vad).
// Speech frames within 100 ms of a boundary and noise frames within a mode's hangover after speech
// are not scored: 0.9 s for mode 2 (44 frames), 2 s for mode 3 (the level VAD's 100 blocks).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/detect/Vad.h"
#include "testing/TestKit.h"

namespace detect_slow_test_detail {

using namespace zanfo_apm;

constexpr int32_t kRate = 16000;
constexpr int32_t kFrame = kRate / 50;
constexpr int32_t kEdgeFrames = 5;  // 100 ms

// Segments are half-open ranges of sample indices, start included and end excluded, in the same
// units as positions in pcm.
struct Scenario {
    std::vector<int16_t> pcm;
    std::vector<std::pair<int64_t, int64_t>> segments;
};

// Shared by MakeScenario, which has the file written, and the test, which hands it to the
// reference runner, so both sides judge the same audio.
std::string WavPath(const std::string& dir, int snr_db) {
    return dir + "/labelled" + std::to_string(snr_db) + ".wav";
}

// Generates the audio and its labels, then loads both. Failures are reported through error,
// because gtest's ASSERT macros cannot be used in a function that returns a value; the caller has
// to check error before it uses the scenario.
Scenario MakeScenario(const std::string& dir, int snr_db, std::string* error) {
    const std::string wav = WavPath(dir, snr_db);
    const std::string labels = dir + "/labels" + std::to_string(snr_db) + ".json";
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " labelled --snr-db " + std::to_string(snr_db) + " --labels " +
            testkit::ShellQuote(labels) + " " + testkit::ShellQuote(wav),
        true);
    Scenario s;
    if (!made.ok()) {
        *error = made.output;
        return s;
    }
    int channels = 0, rate = 0, bits = 0;
    const int bytes = zanfo_aem::freadwavhead(&channels, &rate, &bits, wav.c_str());
    // The rest of the test counts in mono 16-bit samples at kRate, so any other format would
    // misplace the labels; bytes / 2 is the sample count only under this check.
    if (bytes <= 0 || channels != 1 || rate != kRate || bits != 16) {
        *error = "unexpected WAV " + wav;
        return s;
    }
    s.pcm.resize(static_cast<size_t>(bytes / 2));
    const int got = zanfo_aem::freadwav_dg(s.pcm.data(), 2, bytes / 2, wav.c_str());
    // Closed by path and before the length check, so a short read releases the file too. The error
    // set for it stays in place while the labels are parsed.
    zanfo_aem::fclose_dg(wav.c_str());
    if (got != bytes / 2) *error = "short read of " + wav;
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(labels).c_str());
    if (doc.HasParseError() || !doc.HasMember("segments")) {
        *error = "labels unreadable";
        return s;
    }
    for (const auto& seg : doc["segments"].GetArray())
        s.segments.emplace_back(seg[0].GetInt64(), seg[1].GetInt64());
    return s;
}

struct Score {
    double speech_pct;  // speech frames detected
    double noise_pct;   // scored noise frames raised
};

// Judges each frame by its midpoint and returns percentages. For a segment ending at sample 32000,
// frames 95 to 104 are skipped as too close to the edge, and with a hangover of 45 frames (14400
// samples) noise counts again from frame 145, whose midpoint is 46560. Decisions must be 0 or 1,
// as they are added up directly.
Score Rate(const Scenario& s, const std::vector<uint8_t>& decisions, int32_t hangover_frames) {
    int64_t speech = 0, hits = 0, noise = 0, raised = 0;
    for (size_t i = 0; i < decisions.size(); ++i) {
        const int64_t mid = static_cast<int64_t>(i) * kFrame + kFrame / 2;
        bool is_speech = false, near_edge = false, in_hangover = false;
        for (const auto& [a, b] : s.segments) {
            if (mid >= a && mid < b) is_speech = true;
            if (std::abs(mid - a) < kEdgeFrames * kFrame ||
                std::abs(mid - b) < kEdgeFrames * kFrame)
                near_edge = true;
            if (mid >= b && mid < b + hangover_frames * kFrame) in_hangover = true;
        }
        if (near_edge) continue;
        // Speech is tested first, so a segment that starts within the hangover of the previous one
        // is still scored as speech.
        if (is_speech) {
            ++speech;
            hits += decisions[i];
        } else if (!in_hangover) {
            ++noise;
            raised += decisions[i];
        }
    }
    // Needs at least one scored frame of each kind: 0 / 0 gives NaN, which fails the comparisons
    // in the test.
    return {100.0 * double(hits) / double(speech), 100.0 * double(raised) / double(noise)};
}

// The reference runner's decisions, one per 20 ms; empty with a message on failure.
std::vector<uint8_t> ReferenceDecisions(const std::string& wav, std::string* error) {
    const auto run = testkit::RunCommand(
        std::string(ZANFO_APM_REFERENCE) + " vad " + testkit::ShellQuote(wav), true);
    const size_t at = run.output.find("decisions ");
    if (!run.ok() || at == std::string::npos) {
        *error = run.output;
        return {};
    }
    std::vector<uint8_t> out;
    // The marker with its space is 10 characters long. Reading stops at the first character that
    // is not 0 or 1, so "decisions 0110" followed by a newline gives four entries.
    for (size_t i = at + 10;
         i < run.output.size() && (run.output[i] == '0' || run.output[i] == '1'); ++i)
        out.push_back(run.output[i] == '1' ? 1 : 0);
    return out;
}

// Runs a fresh detector over the whole signal, so no state carries over between modes. Any
// positive result becomes 1, while a refusal (-1) counts as no speech; a trailing part of a frame
// is dropped.
std::vector<uint8_t> OwnDecisions(const std::vector<int16_t>& pcm, int32_t mode) {
    VAD* raw = nullptr;
    EXPECT_EQ(vadcreate(&raw), 0);
    VadPtr vad(raw);
    EXPECT_EQ(vadinit(vad.get(), 1, kRate, mode, 0), 0);
    std::vector<uint8_t> out;
    for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame)
        out.push_back(vadproc(vad.get(), pcm.data() + at, kFrame) > 0 ? 1 : 0);
    return out;
}

TEST(VadLabelled, ModesTwoAndThreeMatchTheReference) {
    testkit::TempDir temp("zanfo_detect_labelled");
    for (int snr_db : {20, 10}) {
        SCOPED_TRACE(testing::Message() << "SNR " << snr_db << " dB");
        std::string error;
        const Scenario s = MakeScenario(temp.path(), snr_db, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(s.segments.size(), 8u);

        const std::vector<uint8_t> reference =
            ReferenceDecisions(WavPath(temp.path(), snr_db), &error);
        ASSERT_TRUE(error.empty()) << error;
        // The reference also decides on a last partial frame, hence the rounding up: 1000 samples
        // give 4 decisions there and 3 from OwnDecisions. Rate runs over the length of the list it
        // is given, so the two may differ.
        ASSERT_EQ(reference.size(), (s.pcm.size() + kFrame - 1) / kFrame);
        struct Mode {
            int32_t mode;
            int32_t hangover_frames;
        };
        // 45 frames are 0.9 s and 100 frames are 2 s. The same reference decisions are scored
        // again for each mode, so that both results leave out the same stretch after speech.
        for (const Mode m : {Mode{2, 45}, Mode{3, 100}}) {
            SCOPED_TRACE(testing::Message() << "mode " << m.mode);
            const Score ref = Rate(s, reference, m.hangover_frames);
            const Score own = Rate(s, OwnDecisions(s.pcm, m.mode), m.hangover_frames);
            std::printf(
                "SNR %d dB, mode %d: speech %.1f %% noise %.1f %%; reference %.1f %% %.1f %%\n",
                snr_db, m.mode, own.speech_pct, own.noise_pct, ref.speech_pct, ref.noise_pct);
            EXPECT_GE(own.speech_pct, 90.0);
            EXPECT_LE(own.noise_pct, 5.0);
            // The stricter of the fixed and the relative limit decides: with the reference at 96 %
            // speech the detector needs 93 %, with the reference at 91 % it still needs 90 %.
            EXPECT_GE(own.speech_pct, ref.speech_pct - 3.0);
            EXPECT_LE(own.noise_pct, ref.noise_pct + 3.0);
        }
    }
}

}  // namespace detect_slow_test_detail
