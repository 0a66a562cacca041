// The howling detector in a simulated closed loop at 16 kHz: its output returns to its input
// after 200 ms through a room response (a quarter of the signal broadband plus a resonance at
// 1.5 kHz) whose gain at the resonance is the loop gain, with flite speech
// (tools/voice_scenarios.py) added at the microphone. The loop is closed from the first sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/detect/Howling.h"
#include "testing/TestKit.h"

namespace howling_slow_test_detail {

using namespace zanfo_apm;

constexpr int32_t kRate = 16000;
constexpr int32_t kBand = kRate / 100;
constexpr int32_t kLoopSamples = kRate / 5;  // 200 ms
constexpr double kReportWithin = 7.0;        // seconds after the loop closes
constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Speech(const std::string& dir, std::string* error) {
    const std::string wav = dir + "/speech.wav";
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " speech --voice slt --copies 12 --lead 0.5 --gap 0.5 --noise-dbfs -70 " +
            testkit::ShellQuote(wav),
        true);
    std::vector<int16_t> pcm;
    if (!made.ok()) {
        *error = made.output;
        return pcm;
    }
    int channels = 0, rate = 0, bits = 0;
    const int bytes = zanfo_aem::freadwavhead(&channels, &rate, &bits, wav.c_str());
    if (bytes <= 0 || channels != 1 || rate != kRate || bits != 16) {
        *error = "unexpected WAV " + wav;
        return pcm;
    }
    pcm.resize(static_cast<size_t>(bytes / 2));
    const int got = zanfo_aem::freadwav_dg(pcm.data(), 2, bytes / 2, wav.c_str());
    zanfo_aem::fclose_dg(wav.c_str());
    if (got != bytes / 2) *error = "short read of " + wav;
    return pcm;
}

// gain x (0.25 x + 0.75 resonator(x)); the resonator is a band-pass of unit gain at 1.5 kHz.
class Room {
  public:
    explicit Room(double gain) : gain_(gain) {
        const double w0 = 2.0 * kPi * 1500.0 / kRate;
        const double alpha = std::sin(w0) / (2.0 * 8.0);
        const double a0 = 1.0 + alpha;
        b0_ = alpha / a0;
        a1_ = -2.0 * std::cos(w0) / a0;
        a2_ = (1.0 - alpha) / a0;
    }
    double Run(double x) {
        const double y = b0_ * x - b0_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return gain_ * (0.25 * x + 0.75 * y);
    }

  private:
    double gain_, b0_, a1_, a2_;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

struct LoopRun {
    double first_report_s = -1.0;
    float loopdelay_ms = 0.0f;
    std::vector<float> out;  // the loudspeaker signal
};

LoopRun RunLoop(const std::vector<int16_t>& speech, double seconds, double gain, int32_t workmode) {
    HowlingPtr h(howling_create());
    LoopRun run;
    if (!h) return run;
    howling_reset(h.get());
    h->delaymin = 120;
    h->channel = 1;
    h->samplerate = kRate;
    h->workmode = workmode;
    h->alwaysdetect = 0;
    h->sensitivity = 1;
    h->loudfloormode = 1;
    h->bands = 1;
    if (howling_cfg(h.get()) != 0) return run;
    Room room(gain);
    const size_t total = std::min(speech.size(), static_cast<size_t>(seconds * kRate));
    run.out.assign(total, 0.0f);
    std::vector<float> mic(kBand), out(kBand);
    for (size_t at = 0; at + kBand <= total; at += kBand) {
        for (int32_t i = 0; i < kBand; ++i) {
            const size_t t = at + static_cast<size_t>(i);
            const double back = t >= kLoopSamples ? room.Run(run.out[t - kLoopSamples]) : 0.0;
            mic[i] = static_cast<float>(std::clamp(speech[t] + back, -32768.0, 32767.0));
        }
        out = mic;
        const float* in[1] = {mic.data()};
        float* outs[1] = {out.data()};
        const int32_t r = howling_proc2(h.get(), in, kBand, outs);
        const float delay = howling_get_loopdelay(h.get());
        if (r > 0 && run.first_report_s < 0.0) {
            run.first_report_s = static_cast<double>(at + kBand) / kRate;
        }
        if (run.first_report_s >= 0.0 && run.loopdelay_ms == 0.0f) run.loopdelay_ms = delay;
        for (int32_t i = 0; i < kBand; ++i) {
            run.out[at + static_cast<size_t>(i)] = std::clamp(out[i], -32768.0f, 32767.0f);
        }
    }
    return run;
}

template <typename T>
double RmsDb(const std::vector<T>& x, size_t from, size_t to) {
    double e = 0.0;
    for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(e / static_cast<double>(to - from) + 1e-9);
}

class HowlingLoop : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        testkit::TempDir temp("zanfo_howling_loop");
        speech_ = Speech(temp.path(), &error_);
    }
    static inline std::vector<int16_t> speech_;
    static inline std::string error_;
};

TEST_F(HowlingLoop, ReportedWithTheLoopDelayAndTreatedInWorkMode2) {
    ASSERT_TRUE(error_.empty()) << error_;
    ASSERT_GE(speech_.size(), static_cast<size_t>(21 * kRate));
    const LoopRun plain = RunLoop(speech_, 20.0, 1.2, 1);
    ASSERT_GE(plain.first_report_s, 0.0) << "never reported";
    // Speech keeps the voice hold set (the pitch stays defined through speech and howl, so the
    // count of distinct pitches never resets) and the hold takes 60 off the score each frame, so
    // the report comes from the narrow-band rule in a speech pause: the peak stands 10 dB above
    // the speech bands from about 3 s, then needs 91 flags in 149 frames (about 6 s here).
    EXPECT_LE(plain.first_report_s, kReportWithin);
    EXPECT_NEAR(plain.loopdelay_ms, 200.0f, 20.0f);
    float peak = 0.0f;
    for (size_t i = plain.out.size() - 2 * kRate; i < plain.out.size(); ++i)
        peak = std::max(peak, std::fabs(plain.out[i]));
    EXPECT_GE(peak, 32000.0f) << "without treatment the loop grows to full scale";

    const LoopRun treated = RunLoop(speech_, 20.0, 1.2, 2);
    ASSERT_GE(treated.first_report_s, 0.0);
    EXPECT_LE(treated.first_report_s, kReportWithin);
    // From the report on, the treated loop stays within 6 dB of the speech alone.
    const size_t n = treated.out.size();
    const size_t start = static_cast<size_t>(treated.first_report_s * kRate);
    EXPECT_LE(RmsDb(treated.out, start, n), RmsDb(speech_, start, n) + 6.0);
    for (size_t from = start; from + 2 * kRate <= n; from += 2 * kRate) {
        EXPECT_LE(RmsDb(treated.out, from, from + 2 * kRate),
                  RmsDb(speech_, from, from + 2 * kRate) + 6.0)
            << "at " << from / kRate << " s";
    }
}

TEST_F(HowlingLoop, StableLoopIsNotReported) {
    ASSERT_TRUE(error_.empty()) << error_;
    const LoopRun run = RunLoop(speech_, 60.0, 0.5, 1);
    EXPECT_LT(run.first_report_s, 0.0) << "reported at " << run.first_report_s << " s";
}

}  // namespace howling_slow_test_detail
