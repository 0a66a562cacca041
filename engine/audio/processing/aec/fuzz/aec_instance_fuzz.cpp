// Arbitrary bytes as a script for one canceller instance (AecWrapper.h): the first byte picks the
// rate, then each step takes an opcode byte and buffers far frames and processes near frames of
// any size and band count (PCM from the input, generated or full scale) with any reported delay
// and skew, changes settings with values in and out of range, toggles the bypass, the dumps and
// the re-initialisation, or initialises again at any rate. Every result must be one of the
// documented codes, the output finite and within the 16-bit scale.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "platform/DataRoot.h"
#include "testing/FuzzBytes.h"

namespace aec_instance_fuzz_detail {

void Quiet(const char*, int) {}

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "aec_instance_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

void CheckResult(int32_t r, int line = __builtin_LINE()) {
    using namespace zanfo_apm;
    Check(r == 0 || r == -1 || r == kAecBadFrame || r == kEcUnspecifiedError ||
              r == kEcUninitError || r == kEcNullPointerError || r == kEcBadParameterError ||
              r == kEcBadParameterWarning,
          line);
}

constexpr int32_t kRates[6] = {8000, 16000, 32000, 48000, 44100, 0};

}  // namespace aec_instance_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace aec_instance_fuzz_detail;
    using namespace zanfo_apm;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    static const bool rooted = [] {
        // Dumps land in a throw-away folder, never in the user's Documents.
        const char* tmp = std::getenv("TMPDIR");
        platform::SetDataRoot(std::string(tmp && *tmp ? tmp : "/tmp") + "/zanfo_aec_instance_fuzz");
        return true;
    }();
    (void)rooted;
    testkit::FuzzBytes in(data, size);
    AecInstPtr inst(Aec_Create());
    Check(inst != nullptr);
    CheckResult(Aec_Init(inst.get(), kRates[in.Byte() % 6], in.Byte() % 8, in.Byte() % 2));
    float near[kAecMaxBands][kAecMaxFrame];
    float out[kAecMaxBands][kAecMaxFrame];
    float far[kAecMaxFrame];
    uint32_t generator = 2024;
    bool dumped = false;
    int steps = 0;
    while (!in.empty() && steps++ < 300) {
        const uint8_t op = in.Byte();
        switch (op % 10) {
            case 0:
            case 1:
            case 2: {  // one far and one near frame: 0 from the input, 1 generated, 2 full scale
                const int32_t band = inst->band_samples > 0 ? inst->band_samples : 160;
                const uint8_t shape = in.Byte();
                // Mostly whole frames; sometimes any size up to the largest buffer.
                const int32_t far_n = shape % 8 == 0 ? in.Byte() * 2 % (kAecMaxFrame + 1) : band;
                const int32_t bands =
                    shape % 16 == 1 ? 1 + in.Byte() % 3 : (inst->bands > 0 ? inst->bands : 1);
                const int32_t samples =
                    shape % 16 == 2 ? in.Int16() % (kAecMaxBands * kAecMaxFrame + 1) : band * bands;
                for (int32_t i = 0; i < kAecMaxFrame; ++i) {
                    generator = generator * 1664525u + 1013904223u;
                    const float g = static_cast<float>(static_cast<int16_t>(generator >> 16));
                    far[i] = op % 10 == 0   ? static_cast<float>(in.Int16())
                             : op % 10 == 1 ? g
                                            : ((i & 2) ? 32767.0f : -32768.0f);
                    for (int32_t b = 0; b < kAecMaxBands; ++b) {
                        near[b][i] = op % 10 == 2 ? ((i & 1) ? 32767.0f : -32768.0f) : 0.5f * g;
                    }
                }
                if (in.Byte() % 4 != 0) CheckResult(Aec_BufferFarend(inst.get(), far, far_n));
                const float* nb[kAecMaxBands] = {near[0], near[1], near[2]};
                float* ob[kAecMaxBands] = {out[0], out[1], out[2]};
                const int16_t delay = in.Byte() % 4 == 0 ? in.Int16() : int16_t{in.Byte()};
                const int32_t r =
                    Aec_Process(inst.get(), nb, bands, ob, samples, delay, in.Int32());
                CheckResult(r);
                if (r == 0 || r == kEcBadParameterWarning) {
                    for (int32_t b = 0; b < inst->bands; ++b) {
                        for (int32_t i = 0; i < inst->band_samples; ++i) {
                            Check(std::isfinite(out[b][i]) && std::fabs(out[b][i]) <= 32768.0f);
                        }
                    }
                }
                break;
            }
            case 3:
                CheckResult(Aec_set_config(inst.get(), static_cast<int8_t>(in.Byte()) % 9,
                                           in.Byte() % 3, in.Byte() % 3, in.Byte() % 3));
                break;
            case 4:
                CheckResult(Aec_SetEnableSpeex(inst.get(), in.Byte() % 3));
                CheckResult(Aec_SetExtendedFilter(inst.get(), in.Byte() % 3));
                CheckResult(Aec_SetRefineFilter(inst.get(), in.Byte() % 3));
                break;
            case 5:
                CheckResult(Aec_SetDelayAgnostic(inst.get(), in.Byte() % 4));
                CheckResult(Aec_SetAlignMode(inst.get(), static_cast<int8_t>(in.Byte()) % 6));
                break;
            case 6:
                CheckResult(Aec_SetHardAecUsed(inst.get(), in.Byte() % 2));
                CheckResult(Aec_SetAudioDeviceMode(inst.get(), in.Byte() % 4));
                break;
            case 7:
                dumped = true;
                CheckResult(Aec_EnableAudioDump(inst.get(), in.Byte() % 2));
                CheckResult(Aec_SetReinit(inst.get(), in.Byte() % 2));
                break;
            case 8: {
                AecStatus status;
                CheckResult(Aec_GetStatus(inst.get(), &status));
                CheckResult(Aec_ReInitFarendBuffer(inst.get()));
                break;
            }
            default:
                CheckResult(Aec_Init(inst.get(), kRates[in.Byte() % 6], in.Byte() % 8, 1));
                break;
        }
        Check(inst->band_samples == 0 || inst->band_samples == 80 || inst->band_samples == 160);
    }
    inst.reset();
    if (dumped) {
        std::error_code ignored;
        std::filesystem::remove_all(platform::DocumentsDir(), ignored);
    }
    return 0;
}
