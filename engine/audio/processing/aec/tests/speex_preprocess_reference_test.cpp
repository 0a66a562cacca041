// The speex path's preprocessor against references: a numpy implementation of its rules
// (tests/py/speex_preprocess_ref.py) on speech with a changing residual-echo spectrum, sample for
// sample; and Debian's speexdsp preprocessor on flite speech in white noise, where this
// preprocessor, told the noise spectrum as residual echo, must attenuate the noise and keep the
// speech about as well as speexdsp's own denoiser does.
#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/SpeexPreprocess.h"
#include "engine/audio/processing/aec/tests/support/FakeCanceller.h"
#include "testing/TestKit.h"

namespace speex_preprocess_reference_test {

// Builds one speech signal, adds seeded white noise, runs the sum through the preprocessor and
// compares the result with an outside reference. Speech() is made once and shared by both tests,
// while RunOurs() and RunSpeexdsp() overwrite the buffer they are given. The first test hands
// input and residuals to a Python script through files and compares samples, gains and noise
// estimates. The second reduces outputs to attenuation and SDR with Score(), which expects them
// one block late, so the untouched input is delayed by hand before it is scored.
constexpr int kN = 128;
constexpr int kB = zanfo_apm::kSpeexPreprocessBands;
constexpr int kRate = 16000;

// Copies the bytes as they are, so the host must store int16_t in the file's little-endian order.
// An odd last byte is dropped by the division, and an empty file gives an empty vector.
std::vector<int16_t> ReadS16(const std::string& path) {
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Flite sentences of two voices with 0.8 s pauses, at an active level of about -26 dBFS, a
// multiple of kN samples long; empty when ffmpeg cannot speak.
const std::vector<int16_t>& Speech() {
    // The function-local static runs the lambda on the first call, so ffmpeg speaks once per
    // process and both tests get the same samples. A failure is cached as an empty vector as well,
    // which is why callers check for it.
    static const std::vector<int16_t> speech = [] {
        testkit::TempDir dir("speex_preprocess_ref");
        const char* texts[][2] = {
            {"slt", "The birch canoe slid on the smooth planks."},
            {"rms", "Glue the sheet to the dark blue background."},
            {"slt", "It is easy to tell the depth of a well."},
            {"rms", "These days a chicken leg is a rare dish."},
        };
        std::vector<std::string> runs;
        for (size_t i = 0; i < std::size(texts); ++i) {
            runs.push_back("-f lavfi -i " +
                           testkit::ShellQuote(std::string("flite=voice=") + texts[i][0] +
                                               ":text='" + texts[i][1] + "'") +
                           " -af aresample=16000 -ac 1 -f s16le -acodec pcm_s16le " +
                           testkit::ShellQuote(dir.File(std::to_string(i) + ".raw")));
        }
        std::vector<int16_t> all;
        if (!testkit::FfmpegAll(runs)) return all;
        // 16000 * 8 / 10 = 12800 zeros, exactly 100 blocks. Score() takes its noise figure from
        // these stretches.
        const std::vector<int16_t> pause(kRate * 8 / 10, 0);
        all = pause;
        for (size_t i = 0; i < std::size(texts); ++i) {
            const std::vector<int16_t> part = ReadS16(dir.File(std::to_string(i) + ".raw"));
            if (part.empty()) return std::vector<int16_t>();
            all.insert(all.end(), part.begin(), part.end());
            all.insert(all.end(), pause.begin(), pause.end());
        }
        // Cuts the tail to whole blocks, so that the block loops cover every sample and the
        // lengths compared later agree.
        all.resize(all.size() / kN * kN);
        double energy = 0;
        size_t active = 0;
        for (int16_t v : all) {
            // Leaves the pauses and very quiet samples out of the level, which would otherwise
            // depend on how much silence was inserted.
            if (std::abs(v) > 100) {
                energy += static_cast<double>(v) * v;
                ++active;
            }
        }
        // 1640 is the wanted RMS of the active samples: 20 * log10(1640 / 32768) is about -26 dB.
        // Scaling keeps the zeros of the pauses exactly zero, as the silence check in Score()
        // needs. The max() avoids dividing by zero when no sample is active.
        const double scale = 1640.0 / std::sqrt(energy / std::max<size_t>(active, 1));
        for (int16_t& v : all) v = static_cast<int16_t>(std::lround(v * scale));
        return all;
    }();
    return speech;
}

// A fixed seed repeats the same noise on every run with the same library. The values stay
// unrounded and unclipped, so Score() measures against the noise as drawn.
std::vector<double> WhiteNoise(size_t n, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, sigma);
    std::vector<double> out(n);
    for (double& v : out) v = dist(rng);
    return out;
}

// Reads b at every index of a, so b must be at least as long. Sums are rounded and then limited to
// the int16_t range, because a loud peak plus noise would wrap in the cast; the bounds are long to
// match what lround returns.
std::vector<int16_t> Mix(const std::vector<int16_t>& a, const std::vector<double>& b) {
    std::vector<int16_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        out[i] = static_cast<int16_t>(std::clamp(std::lround(a[i] + b[i]), -32768L, 32767L));
    }
    return out;
}

// Runs our preprocessor over x in place; with `fake`, attached in NLP mode 0.
void RunOurs(std::vector<int16_t>& x, aec_test::FakeCanceller* fake,
             std::vector<float>* gains = nullptr) {
    zanfo_apm::SpeexPreprocessPtr st(zanfo_apm::speex_preprocess_state_init(kN, kRate));
    ASSERT_NE(st, nullptr);
    if (fake) {
        ASSERT_EQ(fake->Attach(st.get()), 0);
    }
    // The pointer is fetched once, before the first block, and read again after each run. This
    // relies on the state keeping its gains in one place and updating them there.
    float* g = nullptr;
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessGetGains, &g), 0);
    for (size_t i = 0; i + kN <= x.size(); i += kN) {
        ASSERT_EQ(zanfo_apm::speex_preprocess_run(st.get(), x.data() + i), 1);
        // Appends one record of kN + kB gains per block, the layout in which the script's gains
        // are compared.
        if (gains) gains->insert(gains->end(), g, g + kN + kB);
    }
}

// The leading :: picks the C library's functions over the ones of the same name in zanfo_apm. The
// library's denoiser gets no noise spectrum from outside and must estimate it from x. The state is
// a raw pointer, so it is destroyed by hand at the end.
void RunSpeexdsp(std::vector<int16_t>& x) {
    ::SpeexPreprocessState* st = ::speex_preprocess_state_init(kN, kRate);
    ASSERT_NE(st, nullptr);
    int on = 1;
    ::speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    for (size_t i = 0; i + kN <= x.size(); i += kN) ::speex_preprocess_run(st, x.data() + i);
    ::speex_preprocess_state_destroy(st);
}

struct Scores {
    double attenuation_db;  // noise power in the pauses, before over after
    double sdr_db;          // speech blocks: scaled clean speech over what differs from it
};

// out is one block late against clean and noise. Pauses: blocks of silent clean speech after
// the first second; speech: blocks above -50 dBFS.
Scores Score(const std::vector<int16_t>& clean, const std::vector<double>& noise,
             const std::vector<int16_t>& out) {
    double noise_in = 0, noise_out = 0, ss = 0, so = 0, oo = 0;
    // Starts at block 16000 / 128 = 125, which gives both preprocessors a second to settle. The
    // bound leaves one more block after blk, because the output is read kN samples ahead.
    for (size_t blk = kRate / kN; (blk + 2) * kN <= clean.size(); ++blk) {
        double e = 0;
        for (int i = 0; i < kN; ++i)
            e += static_cast<double>(clean[blk * kN + i]) * clean[blk * kN + i];
        // An exact comparison works here because the inserted pauses are true zeros. Blocks that
        // are neither silent nor above the speech threshold count toward neither score.
        const bool silent = e == 0;
        // -50 dBFS is an amplitude of about 103.6, so the mean square must exceed roughly 10737.
        const bool speech = e / kN > std::pow(32768.0 * std::pow(10.0, -50.0 / 20), 2);
        for (int i = 0; i < kN; ++i) {
            const size_t t = blk * kN + i;
            const double o = out[t + kN];
            if (silent) {
                noise_in += noise[t] * noise[t];
                noise_out += o * o;
            } else if (speech) {
                ss += static_cast<double>(clean[t]) * clean[t];
                so += clean[t] * o;
                oo += o * o;
            }
        }
    }
    // The least-squares gain that fits clean speech to the output, so an overall level change does
    // not count as distortion. The error below is the expanded sum of (o - alpha * clean)^2. With
    // clean {1, 2} and output {1, 3}: ss = 5, so = 7, oo = 10, alpha = 1.4, target = 9.8, error =
    // 0.2, an SDR of about 16.9 dB.
    const double alpha = so / ss;
    const double target = alpha * alpha * ss;
    const double error = oo - 2 * alpha * so + target;
    return {10 * std::log10(noise_in / noise_out), 10 * std::log10(target / error)};
}

TEST(SpeexPreprocessReference, OutputAndGainsFollowTheNumpyImplementationOfTheRules) {
    const std::string python = testkit::ScientificPython("numpy");
    ASSERT_FALSE(python.empty()) << "no python3 with numpy";
    const std::vector<int16_t>& speech = Speech();
    ASSERT_FALSE(speech.empty()) << "ffmpeg's flite source failed";
    const std::vector<int16_t> input = Mix(speech, WhiteNoise(speech.size(), 300, 11));
    const size_t blocks = input.size() / kN;

    // A residual spectrum that moves in level and shape; silent at first, with two unusable
    // blocks (a NaN, a negative bin) later on.
    std::vector<std::vector<float>> residuals(blocks,
                                              std::vector<float>(zanfo_apm::kAecResidualEchoBins));
    for (size_t t = 20; t < blocks; ++t) {
        // Swings between 0 and 1.2e5 with a period of 150 blocks, or 1.2 s. The shape factor below
        // stays between 0.2 and 1.8, so no bin turns negative by itself.
        const double level = 3e4 * std::pow(1.0 + std::sin(2 * M_PI * t / 150.0), 2);
        for (int k = 0; k < zanfo_apm::kAecResidualEchoBins; ++k) {
            residuals[t][k] =
                static_cast<float>(level * (1.0 + 0.8 * std::sin(0.37 * k + 0.11 * t)));
        }
    }
    // Both indices exist whatever the sentence lengths, since the five pauses in Speech() alone
    // make 500 blocks.
    residuals[200][3] = std::nanf("");
    residuals[201][0] = -1.0f;

    struct Case {
        const char* name;
        bool attached;
    };
    for (const Case& c : {Case{"no canceller", false}, Case{"changing residual", true}}) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("speex_preprocess_ref");
        std::vector<float> flat;
        // Without a canceller the residual file is written empty, so the script takes the same
        // arguments in both cases.
        if (c.attached) {
            for (const auto& r : residuals) flat.insert(flat.end(), r.begin(), r.end());
        }
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File("in.s16"), input.data(), input.size() * 2));
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File("res.f32"), flat.data(), flat.size() * 4));
        const testkit::CommandResult run = testkit::RunCommand(
            testkit::PythonCommand(python,
                                   "engine/audio/processing/aec/tests/py/speex_preprocess_ref.py") +
            " " + testkit::ShellQuote(dir.File("in.s16")) + " " +
            testkit::ShellQuote(dir.File("res.f32")) + " " +
            testkit::ShellQuote(dir.File("out.s16")) + " " +
            testkit::ShellQuote(dir.File("gains.f32")) + " " +
            testkit::ShellQuote(dir.File("noise.f32")));
        ASSERT_TRUE(run.ok()) << run.output;
        const std::vector<int16_t> expected = ReadS16(dir.File("out.s16"));
        const std::vector<uint8_t> gain_bytes = testkit::ReadFileBytes(dir.File("gains.f32"));
        std::vector<float> expected_gains(gain_bytes.size() / 4);
        std::memcpy(expected_gains.data(), gain_bytes.data(), gain_bytes.size());
        ASSERT_EQ(expected.size(), input.size());
        ASSERT_EQ(expected_gains.size(), blocks * (kN + kB));

        aec_test::FakeCanceller fake;
        fake.residuals = residuals;
        fake.keep_noise_history = true;
        // RunOurs() works in place, so it gets a copy and the input stays intact for the next
        // case.
        std::vector<int16_t> out = input;
        std::vector<float> gains;
        RunOurs(out, c.attached ? &fake : nullptr, &gains);
        // A fatal check inside RunOurs() returns from that function alone. A run that stopped
        // early shows up here as too few gains, before the loop below indexes both vectors.
        ASSERT_EQ(gains.size(), expected_gains.size());

        // Finds the largest deviation first and checks that one, so a failure prints a single
        // block and entry instead of thousands of lines.
        size_t worst_gain = 0;
        for (size_t i = 0; i < gains.size(); ++i) {
            if (std::abs(gains[i] - expected_gains[i]) >
                std::abs(gains[worst_gain] - expected_gains[worst_gain])) {
                worst_gain = i;
            }
        }
        EXPECT_NEAR(gains[worst_gain], expected_gains[worst_gain], 1e-4)
            << "block " << worst_gain / (kN + kB) << " entry " << worst_gain % (kN + kB);
        size_t worst = 0, off = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (std::abs(out[i] - expected[i]) > std::abs(out[worst] - expected[worst])) worst = i;
            // Counts every differing sample. With the limit of one step on the worst sample, this
            // allows rounding differences in under 1 % of the output but not a steady offset.
            off += out[i] != expected[i];
        }
        EXPECT_LE(std::abs(out[worst] - expected[worst]), 1)
            << "sample " << worst << ": " << out[worst] << " vs " << expected[worst];
        EXPECT_LT(off, out.size() / 100) << "samples off by one";

        // The noise estimate the estimator gets: bins whose minimum-tracking decision flips on a
        // rounding difference drift apart for a few dozen blocks, so a few may differ.
        if (!c.attached) continue;
        const std::vector<uint8_t> noise_bytes = testkit::ReadFileBytes(dir.File("noise.f32"));
        std::vector<float> expected_noise(noise_bytes.size() / 4);
        std::memcpy(expected_noise.data(), noise_bytes.data(), noise_bytes.size());
        ASSERT_EQ(fake.noise_history.size(), expected_noise.size());
        size_t far_off = 0;
        for (size_t i = 0; i < expected_noise.size(); ++i) {
            // The tolerance is 0.1 % of the expected value plus 0.001, so 1000 may be off by
            // 1.001, and the fixed part keeps values near zero from failing on rounding.
            far_off += std::abs(fake.noise_history[i] - expected_noise[i]) >
                       1e-3f * expected_noise[i] + 1e-3f;
        }
        EXPECT_LT(far_off, expected_noise.size() / 200) << "noise values off by more than 0.1 %";
    }
}

TEST(SpeexPreprocessReference, DenoisesWhiteNoiseAboutAsWellAsSpeexdspWhenToldTheNoiseSpectrum) {
    const std::vector<int16_t>& speech = Speech();
    ASSERT_FALSE(speech.empty()) << "ffmpeg's flite source failed";
    struct Case {
        double snr_db;  // active speech over noise
    };
    const Case cases[] = {{0.0}, {5.0}, {10.0}, {20.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SNR " << c.snr_db << " dB");
        // 1640 is the active speech RMS set in Speech(), so sigma is 1640 at 0 dB and 164 at 20
        // dB.
        const double sigma = 1640.0 / std::pow(10.0, c.snr_db / 20);
        const std::vector<double> noise = WhiteNoise(speech.size(), sigma, 21);
        const std::vector<int16_t> input = Mix(speech, noise);

        // Without a canceller the gains stay at about 0.983: nothing is denoised.
        std::vector<int16_t> plain = input;
        RunOurs(plain, nullptr);
        // With the noise's own power spectrum reported as residual echo.
        aec_test::FakeCanceller fake;
        // The same value in every bin, as white noise has a flat spectrum. At 0 dB it is 1640^2 /
        // 512, about 5253.
        fake.Report(std::vector<float>(zanfo_apm::kAecResidualEchoBins,
                                       static_cast<float>(sigma * sigma / (4.0 * kN))));
        std::vector<int16_t> told = input;
        RunOurs(told, &fake);
        std::vector<int16_t> reference = input;
        RunSpeexdsp(reference);
        std::vector<int16_t> delayed(input.size());
        // Shifts the input by one block, leaving zeros in front, to give it the delay that Score()
        // expects from the processed signals.
        std::copy(input.begin(), input.end() - kN, delayed.begin() + kN);

        const Scores in = Score(speech, noise, delayed);
        const Scores ours_plain = Score(speech, noise, plain);
        const Scores ours = Score(speech, noise, told);
        const Scores theirs = Score(speech, noise, reference);
        std::printf(
            "SNR %4.1f dB: attenuation / SDR (dB): input %.2f / %.2f, no canceller "
            "%.2f / %.2f, noise reported %.2f / %.2f, speexdsp %.2f / %.2f\n",
            c.snr_db, in.attenuation_db, in.sdr_db, ours_plain.attenuation_db, ours_plain.sdr_db,
            ours.attenuation_db, ours.sdr_db, theirs.attenuation_db, theirs.sdr_db);
        // A constant gain of 0.98284 lowers the noise by about 0.15 dB. Its effect on the SDR
        // cancels through alpha, so that score must match the input's.
        EXPECT_NEAR(ours_plain.attenuation_db, -20 * std::log10(0.98284), 0.05);
        EXPECT_NEAR(ours_plain.sdr_db, in.sdr_db, 0.1);
        // Makes sure that the reference really denoises; otherwise the comparison below could pass
        // with hardly any attenuation.
        EXPECT_GT(theirs.attenuation_db, 6.0);
        EXPECT_GT(ours.attenuation_db, theirs.attenuation_db - 1.0);
        // Checked together with attenuation, because muting everything would reduce the noise too
        // but would damage the speech.
        EXPECT_GT(ours.sdr_db, theirs.sdr_db - 1.0);
    }
}

}  // namespace speex_preprocess_reference_test
