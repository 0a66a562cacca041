// Arbitrary bytes as a script for one howling detector: each step takes an opcode byte and runs
// a configuration with values from the input (in range or not), a 10 ms frame through
// howling_proc2 (band 0 from the input, noise, a loud tone or full scale; one to three bands; a
// length from the input at times), a 20 ms detection frame, a work-mode change or a reset.
// Results must be -1 (a refusal) or in their documented range, outputs and the loop delay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/detect/Howling.h"
#include "testing/FuzzBytes.h"

namespace howling_fuzz_detail {

void Quiet(const char*, int) {}

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "howling_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

constexpr int32_t kRates[] = {16000, 8000, 32000, 48000, 0, -16000, 44100, 16001};
constexpr int32_t kMaxSamples = 1100;

void Fill(testkit::FuzzBytes& in, std::vector<float>& x, int32_t n, uint32_t* seed) {
    const uint8_t kind = in.Byte() % 4;
    for (int32_t i = 0; i < n; ++i) {
        float v = 0.0f;
        if (kind == 0) {
            v = in.Int16();
        } else if (kind == 1) {
            *seed = *seed * 1664525u + 1013904223u;
            v = static_cast<int16_t>(*seed >> 16);
        } else if (kind == 2) {
            v = 20000.0f * std::sin(0.6f * static_cast<float>(i));
        } else {
            v = (i / 5) % 2 ? 40000.0f : -40000.0f;
        }
        x[static_cast<size_t>(i)] = v;
    }
}

}  // namespace howling_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace howling_fuzz_detail;
    using namespace zanfo_apm;
    ZanfoApm_SetLogCallback(Quiet);
    testkit::FuzzBytes in(data, size);
    HowlingPtr h(howling_create());
    Check(h != nullptr);
    howling_reset(h.get());
    std::vector<float> band[3], out[3];
    for (int b = 0; b < 3; ++b) {
        band[b].assign(kMaxSamples, 0.0f);
        out[b].assign(kMaxSamples, 0.0f);
    }
    std::vector<int16_t> pcm(kMaxSamples);
    uint32_t seed = 1;
    bool configured = false;
    for (int step = 0; step < 300 && !in.empty(); ++step) {
        const uint8_t op = in.Byte() % 5;
        if (op == 0) {
            h->delaymin = 90 + in.Byte() * 4 / 3;
            h->channel = in.Byte() % 3;
            h->samplerate = kRates[in.Byte() % 8];
            h->workmode = static_cast<int8_t>(in.Byte()) % 6;
            h->alwaysdetect = in.Byte() % 3;
            h->sensitivity = static_cast<int8_t>(in.Byte()) % 4;
            h->loudfloormode = in.Byte() % 3;
            h->bands = in.Byte() % 5;
            const int32_t r = howling_cfg(h.get());
            Check(r == 0 || r == -1);
            configured = configured || r == 0;
        } else if (op == 1) {
            const bool whole = in.Byte() % 4 != 0;
            const int32_t n = whole ? h->samplerate / 100 : in.Int16() % kMaxSamples;
            const int32_t m = n > 0 && n <= kMaxSamples ? n : 0;
            for (int b = 0; b < 3; ++b) Fill(in, band[b], m, &seed);
            const float* ins[3] = {band[0].data(), band[1].data(), band[2].data()};
            float* outs[3] = {out[0].data(), out[1].data(), out[2].data()};
            const int32_t r = howling_proc2(h.get(), ins, n, outs);
            Check(r >= -1 && r <= 4);
            for (int b = 0; b < 3; ++b) {
                for (int32_t i = 0; i < m; ++i) Check(std::isfinite(out[b][i]));
            }
            Check(std::isfinite(howling_get_loopdelay(h.get())));
        } else if (op == 2) {
            const int32_t n = in.Byte() % 2 ? h->samplerate / 50 : in.Int16() % kMaxSamples;
            const int32_t m = n > 0 && n <= kMaxSamples ? n : 0;
            Fill(in, band[0], m, &seed);
            for (int32_t i = 0; i < m; ++i)
                pcm[static_cast<size_t>(i)] = static_cast<int16_t>(
                    std::fmax(-32768.0f, std::fmin(32767.0f, band[0][static_cast<size_t>(i)])));
            const int32_t r = howling_proc_detectonly(h.get(), pcm.data(), n);
            Check(r >= -1 && r <= 1);
        } else if (op == 3) {
            const int32_t before = h->workmode;
            const int32_t mode = static_cast<int8_t>(in.Byte()) % 7;
            const int32_t r = howling_set_workmode(h.get(), mode);
            Check(r == 0 ? h->workmode == mode : (r == -1 && h->workmode == before));
        } else {
            howling_reset(h.get());
            if (configured) howling_cfg(h.get());
        }
    }
    return 0;
}
