// The gain control against the reference gain control, one thread: 60 s of voiced speech-like
// sound (pitch pulses through a moving formant, syllables of 200 ms) in pink noise, at 16 kHz (one
// band) and 48 kHz (three bands through the base's three-band bank). Fixed digital gain (gain 9,
// target 3, limiter) against the reference's fixed-digital mode, and adaptive mode 5 (pitch
// analysis and classifier included) against the reference's adaptive digital mode; A/B alternated,
// medians of thread CPU per round. Prints microseconds per 10 ms frame and the ratio
// ours / reference (< 1.0: ours costs less), and the size of one state.
//
// Run: zanfo_bench_agc [rounds, 5 by default]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/SpeechLikeSignal.h"
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/processing/agc/ZanfoAgc.h"
#include "tools/apm_reference/ReferenceRuns.h"

namespace agc_bench_detail {

constexpr int32_t kSeconds = 60;

std::vector<int16_t> MakeSignal(int32_t rate) {
    return benchsupport::SpeechLikeSignal(rate, kSeconds);
}

// Thread CPU seconds of the gain control over the whole signal (band split included).
double RunOurs(const std::vector<int16_t>& in, int32_t rate, uint16_t adaptive) {
    const size_t frame = static_cast<size_t>(rate / 100);
    const bool split = rate == 48000;
    const size_t band_len = split ? frame / 3 : frame;
    const double start = benchsupport::ThreadCpuSeconds();
    zanfo_apm::ZanfoAgcPtr agc(zanfo_apm::Zanfo_Agc_Create());
    zanfo_apm::Zanfo_Agc_Init(agc.get(), rate, 1, 0, 255, zanfo_apm::ZanfoAgcModeAdaptiveDigital);
    zanfo_apm::ZanfoAgcConfig cfg{};
    cfg.targetLevelDbfs = 3;
    cfg.compressionGaindB = 9;
    cfg.limiterEnable = 1;
    cfg.gainAdaptiveMode = adaptive;
    cfg.historyBoostLevel = cfg.historyMicLevel = cfg.historyDigitalGain = -1;
    zanfo_apm::Zanfo_Agc_Set_Config(agc.get(), cfg);
    zanfo_apm::ThreeBandBankPtr analysis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    zanfo_apm::ThreeBandBankPtr synthesis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    std::vector<float> full(frame);
    std::array<std::vector<float>, 3> data;
    std::array<float*, 3> band{};
    std::array<std::vector<int16_t>, 3> pcm;
    const int16_t* ip[6] = {};
    int16_t* op[6] = {};
    for (size_t k = 0; k < 3; ++k) {
        data[k].assign(band_len, 0.0f);
        band[k] = data[k].data();
        pcm[k].assign(band_len, 0);
        ip[k] = op[k] = pcm[k].data();
    }
    const auto nb = static_cast<int16_t>(split ? 3 : 1);
    const auto sub = static_cast<int16_t>(band_len);
    std::vector<int16_t> out(in.size());
    // One band goes in and comes out as 16-bit samples, as on the reference's side; three bands
    // pass the float band bank.
    for (size_t at = 0; at + frame <= in.size(); at += frame) {
        const auto from = in.begin() + static_cast<std::ptrdiff_t>(at);
        if (split) {
            std::copy_n(from, frame, full.begin());
            zanfo_apm::ThreeBandBank_Analysis(analysis.get(), full.data(), frame, band.data());
            for (int b = 0; b < nb; ++b)
                for (size_t i = 0; i < band_len; ++i)
                    pcm[b][i] = benchsupport::SaturateS16(band[b][i]);
        } else {
            std::copy_n(from, frame, pcm[0].begin());
        }
        int16_t sat = 0, mic = 0, boost = 0;
        zanfo_apm::Zanfo_Agc_ProcessCaptureRawAudio(agc.get(), ip, ip, nb, sub, 0, &sat);
        zanfo_apm::Zanfo_Agc_AnalyzeCaptureAudio(agc.get(), ip, nb, sub, 1);
        zanfo_apm::Zanfo_Agc_ProcessCaptureAudio(agc.get(), ip, op, nb, sub, 128, &mic, 0, &boost,
                                                 0, 0);
        const auto to = out.begin() + static_cast<std::ptrdiff_t>(at);
        if (split) {
            for (int b = 0; b < nb; ++b)
                for (size_t i = 0; i < band_len; ++i) band[b][i] = pcm[b][i];
            zanfo_apm::ThreeBandBank_Synthesis(synthesis.get(), band.data(), band_len, full.data());
            for (size_t i = 0; i < frame; ++i) to[i] = benchsupport::SaturateS16(full[i]);
        } else {
            std::copy_n(pcm[0].begin(), frame, to);
        }
    }
    return benchsupport::ThreadCpuSeconds() - start;
}

double RunReference(const std::vector<int16_t>& in, int32_t rate, bool fixed) {
    zanfo_apm_reference::AgcSettings settings;
    settings.fixed_digital = fixed;
    const double start = benchsupport::ThreadCpuSeconds();
    const auto result = zanfo_apm_reference::RunAgc({rate, in}, settings);
    const double cpu = benchsupport::ThreadCpuSeconds() - start;
    if (!result.error.empty()) std::fprintf(stderr, "reference: %s\n", result.error.c_str());
    return cpu;
}

void Quiet(const char*, int) {}

}  // namespace agc_bench_detail

int main(int argc, char** argv) {
    using namespace agc_bench_detail;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(5);
    std::printf(
        "gain control, %d s of speech-like sound in pink noise, gain 9, target 3, limiter, "
        "%d rounds, medians of thread CPU\n",
        kSeconds, rounds);
    for (int32_t rate : {16000, 48000}) {
        const std::vector<int16_t> signal = MakeSignal(rate);
        for (const bool fixed : {true, false}) {
            std::vector<double> ours, theirs;
            for (int r = 0; r < rounds; ++r) {
                ours.push_back(RunOurs(signal, rate, fixed ? 0 : 5));
                theirs.push_back(RunReference(signal, rate, fixed));
            }
            const double a = benchsupport::Median(ours);
            const double b = benchsupport::Median(theirs);
            const double frames = kSeconds * 100.0;
            std::printf("%5d Hz %-30s ours %6.1f us/10ms  reference %6.1f us/10ms  ratio %.2f\n",
                        rate, fixed ? "fixed digital" : "adaptive mode 5 / adaptive",
                        a / frames * 1e6, b / frames * 1e6, a / b);
        }
    }
    std::printf("one state: %zu bytes (+ classifier %zu)\n", sizeof(zanfo_apm::ZanfoAgcState),
                sizeof(zanfo_apm::TonalityState));
    return 0;
}
