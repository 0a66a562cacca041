// Arbitrary bytes as a script for one voice activity detector, one scoring monitor and one
// A-weighted level ratio: each step takes an opcode byte and runs an initialisation with values
// from the input (in range or not), a frame of a size from the input (20 ms or another) with PCM
// from the input, from noise or at full scale, or a ratio configuration and block. Every result
// must be -1 (a refusal) or in its documented range, and the levels must stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/detect/AwLevel.h"
#include "engine/audio/processing/detect/Vad.h"
#include "engine/audio/processing/detect/VadScore.h"
#include "testing/FuzzBytes.h"

namespace detectors_fuzz_detail {

void Quiet(const char*, int) {}

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "detectors_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

constexpr int32_t kRates[] = {16000, 8000, 32000, 44100, 48000, 22050, 0, -8000};
constexpr int32_t kWindows[] = {5000, 20, 10000, 20000, 20020, 0, 1, -5};
constexpr int32_t kMaxSamples = 4096;

// n samples (0..kMaxSamples) filled from the input, noise or full scale.
void Fill(testkit::FuzzBytes& in, std::vector<int16_t>& pcm, int32_t n, uint32_t* seed) {
    const uint8_t kind = in.Byte() % 3;
    for (int32_t i = 0; i < n; ++i) {
        if (kind == 0) {
            pcm[static_cast<size_t>(i)] = in.Int16();
        } else if (kind == 1) {
            *seed = *seed * 1664525u + 1013904223u;
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(*seed >> 16);
        } else {
            pcm[static_cast<size_t>(i)] = (i / 7) % 2 ? 32767 : -32768;
        }
    }
}

}  // namespace detectors_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace detectors_fuzz_detail;
    using namespace zanfo_apm;
    ZanfoApm_SetLogCallback(Quiet);
    testkit::FuzzBytes in(data, size);
    VAD* raw = nullptr;
    Check(vadcreate(&raw) == 0);
    VadPtr vad(raw);
    auto score = std::make_unique<VadScore>();
    bool scoring = false;
    auto aw = std::make_unique<AwLevel>();
    bool ratio = false;
    std::vector<int16_t> pcm(kMaxSamples);
    uint32_t seed = 1;
    for (int step = 0; step < 400 && !in.empty(); ++step) {
        const uint8_t op = in.Byte() % 6;
        if (op == 0) {
            const int32_t rate = kRates[in.Byte() % 8];
            const int32_t mode = static_cast<int8_t>(in.Byte()) % 13;
            const int32_t channel = in.Byte() % 3;
            const int32_t result = vadinit(vad.get(), channel, rate, mode, in.Byte() % 2);
            Check(result == 0 || result == -1);
        } else if (op == 1) {
            const bool whole = in.Byte() % 4 != 0;
            const int32_t n =
                whole && vad->samplerate > 0 ? vad->samplerate / 50 : in.Int16() % kMaxSamples;
            Fill(in, pcm, n > 0 ? n : 0, &seed);
            const int32_t r = vadproc(vad.get(), pcm.data(), n);
            Check(r >= -1);
            Check(std::isfinite(vadgetmeandb(vad.get())) && std::isfinite(vadgetrefdb(vad.get())));
        } else if (op == 2) {
            if (scoring) vadscore_free(score.get());
            scoring = vadscore_init(score.get(), 1 + in.Byte() % 3, kRates[in.Byte() % 8],
                                    kWindows[in.Byte() % 8]) == 0;
        } else if (op == 3 && scoring) {
            const bool whole = in.Byte() % 4 != 0;
            const int32_t n =
                whole ? score->samplerate / 50 * score->channel : in.Int16() % kMaxSamples;
            Fill(in, pcm, n > 0 ? n : 0, &seed);
            const float s = vadscore_proc(score.get(), pcm.data(), n);
            Check(s == -1.0f || (s >= 0.0f && s <= 1.0f));
        } else if (op == 4) {
            aw->channel = in.Byte() % 3;
            aw->samplerate = kRates[in.Byte() % 8];
            aw->windowms = kWindows[in.Byte() % 8];
            aw->aweight = in.Byte() % 2;
            ratio = awlevel_cfg(aw.get()) == 0 && awlevel_reset(aw.get()) == 0;
        } else if (op == 5 && ratio) {
            const bool whole = in.Byte() % 4 != 0;
            const int32_t n = whole ? aw->samplerate / 100 * aw->channel : in.Int16() % kMaxSamples;
            Fill(in, pcm, n > 0 ? n : 0, &seed);
            const float r = awlevel_proc(aw.get(), pcm.data(), n);
            Check(r == -1.0f || (r >= 0.0f && r <= 1.0f));
            Check(std::isfinite(aw->lv.meandb) && std::isfinite(aw->lv.noisedb));
        }
    }
    if (scoring) vadscore_free(score.get());
    return 0;
}
