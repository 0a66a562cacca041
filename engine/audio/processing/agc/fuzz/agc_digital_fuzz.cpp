// Arbitrary bytes as a script for one digital compressor: each step takes an opcode byte and
// computes a gain table from raw configuration values, processes a capture frame (samples from the
// input, full-scale squares or silence; rate, band count and in-place use from the input, the
// unsupported ones included), feeds a far-end frame of any length, or re-initialises. Results must
// be 0 or -1, a refused table must stay untouched, the detectors' ratios within +-2048, and no
// output sample may have the opposite sign of its input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/agc/AgcDigital.h"
#include "testing/FuzzBytes.h"

namespace agc_digital_fuzz_detail {

void Quiet(const char*, int) {}

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "agc_digital_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

constexpr int32_t kRates[6] = {8000, 16000, 32000, 48000, 44100, 0};

}  // namespace agc_digital_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace agc_digital_fuzz_detail;
    using namespace zanfo_apm;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    testkit::FuzzBytes in(data, size);
    DigitalAgc agc;
    Check(Agc_InitDigital(&agc) == 0);
    Check(Agc_CalculateGainTable(agc.gaintable, 9, 3, 1, 9) == 0);
    int16_t input[3][160];
    int16_t output[3][160];
    for (int step = 0; step < 400 && !in.empty(); ++step) {
        switch (in.Byte() % 4) {
            case 0: {
                int32_t before[32];
                std::memcpy(before, agc.gaintable, sizeof(before));
                const int16_t gain = in.Int16();
                const int16_t target = in.Int16();
                const uint8_t limiter = in.Byte();
                const int16_t analog = in.Byte() & 1 ? gain : in.Int16();
                const int32_t r =
                    Agc_CalculateGainTable(agc.gaintable, gain, target, limiter, analog);
                Check(r == 0 || r == -1);
                if (r != 0) Check(std::memcmp(before, agc.gaintable, sizeof(before)) == 0);
                break;
            }
            case 1: {
                const int32_t rate = kRates[in.Byte() % 6];
                const int32_t bands = in.Byte() % 5;
                const bool in_place = in.Byte() & 1;
                const int pattern = in.Byte() % 3;
                const int n = rate == 8000 ? 80 : 160;
                for (int b = 0; b < 3; ++b) {
                    for (int i = 0; i < n; ++i) {
                        if (pattern == 0) input[b][i] = in.Int16();
                        if (pattern == 1) input[b][i] = (i / 4) % 2 ? 32767 : -32768;
                        if (pattern == 2) input[b][i] = 0;
                    }
                }
                int16_t copy[3][160];
                std::memcpy(copy, input, sizeof(copy));
                const int16_t* ins[3] = {input[0], input[1], input[2]};
                int16_t* outs[3] = {in_place ? input[0] : output[0],
                                    in_place ? input[1] : output[1],
                                    in_place ? input[2] : output[2]};
                const int32_t r = Agc_ProcessDigital(&agc, ins, bands, outs, rate, 0);
                Check(r == 0 || r == -1);
                if (r == 0) {
                    for (int b = 0; b < bands; ++b) {
                        for (int i = 0; i < n; ++i) Check(int32_t{copy[b][i]} * outs[b][i] >= 0);
                    }
                }
                Check(agc.nearvad.logratio >= -2048 && agc.nearvad.logratio <= 2048);
                break;
            }
            case 2: {
                const int32_t n = in.Byte() % 3 == 0 ? in.Byte() : (in.Byte() & 1 ? 80 : 160);
                for (int i = 0; i < 160; ++i) input[0][i] = in.Int16();
                const int32_t r = Agc_AddFarendToDigital(&agc, input[0], n > 160 ? 160 : n);
                Check(r == 0 || r == -1);
                Check(agc.farvad.logratio >= -2048 && agc.farvad.logratio <= 2048);
                Check(agc.farvad.counter <= 250);
                break;
            }
            default:
                Check(Agc_InitDigital(&agc) == 0);
                Check(Agc_CalculateGainTable(agc.gaintable, static_cast<int16_t>(in.Byte()),
                                             in.Byte() % 32, 1, 0) <= 0);
                break;
        }
    }
    return 0;
}
