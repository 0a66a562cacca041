// Arbitrary bytes drive one noise suppressor: the first byte chooses the rate (refused ones
// included), the rest are commands: a frame of raw samples, a patterned frame (full scale,
// alternating full scale, silence), a policy (any byte, so refusals too), a frame mode, music
// flags, a re-initialisation at another rate, or a call with a wrong band count. Every result
// must be one of the documented codes, and every output sample finite within the 16-bit range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/ns/ZanfoNs.h"
#include "testing/FuzzBytes.h"

namespace ns_fuzz {

void Quiet(const char*, int) {}

constexpr int32_t kRates[] = {16000, 8000, 32000, 48000, 44100, 0};

}  // namespace ns_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ns_fuzz;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    testkit::FuzzBytes in(data, size);
    zanfo_apm::ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    if (!ns) __builtin_trap();
    int32_t rate = kRates[in.Byte() % std::size(kRates)];
    const int32_t init = zanfo_apm::ZanfoNs_Init(ns.get(), rate);
    if (init != 0 && init != -2) __builtin_trap();
    std::vector<float> bands[3] = {std::vector<float>(160), std::vector<float>(160),
                                   std::vector<float>(160)};
    float* ptr[3] = {bands[0].data(), bands[1].data(), bands[2].data()};
    for (int steps = 0; !in.empty() && steps < 3000; ++steps) {
        const uint8_t command = in.Byte();
        const int32_t num_bands = ns->num_bands;
        switch (command % 9) {
            case 0:
            case 1:
            case 2:
                for (auto& band : bands) {
                    for (float& v : band) v = in.Int16();
                }
                break;
            case 3: {
                const uint8_t kind = in.Byte();
                for (auto& band : bands) {
                    for (size_t i = 0; i < band.size(); ++i) {
                        band[i] = kind % 3 == 0   ? -32768.0f
                                  : kind % 3 == 1 ? (i % 2 ? 32767.0f : -32768.0f)
                                                  : 0.0f;
                    }
                }
                break;
            }
            case 4: {
                const uint32_t policy = static_cast<uint32_t>(static_cast<int8_t>(in.Byte()));
                const int32_t result = zanfo_apm::ZanfoNs_set_policy(ns.get(), policy, in.Int16());
                if (result != 0 && result != -1) __builtin_trap();
                if (result == 0) zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), in.Byte() % 2);
                continue;
            }
            case 5:
                zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), in.Byte());
                continue;
            case 6: {
                const uint8_t flags = in.Byte();
                zanfo_apm::ZanfoNs_set_music_flags(ns.get(), flags & 1, (flags >> 1) & 1);
                continue;
            }
            case 7: {
                rate = kRates[in.Byte() % std::size(kRates)];
                const int32_t result = zanfo_apm::ZanfoNs_Init(ns.get(), rate);
                if (result != 0 && result != -2) __builtin_trap();
                continue;
            }
            default: {
                const int32_t wrong = num_bands % 3 + 1;
                const int32_t result = zanfo_apm::ZanfoNs_Process(ns.get(), ptr, wrong, ptr);
                if (result != (num_bands == 0 ? -1 : -2)) __builtin_trap();
                continue;
            }
        }
        zanfo_apm::ZanfoNs_Analyze(ns.get(), ptr[0]);
        const int32_t result = zanfo_apm::ZanfoNs_Process(ns.get(), ptr, num_bands, ptr);
        if (result != (num_bands == 0 ? -1 : 0)) __builtin_trap();
        for (int32_t k = 0; k < num_bands; ++k) {
            for (float v : bands[k]) {
                if (!std::isfinite(v) || v < -32768.0f || v > 32767.0f) __builtin_trap();
            }
        }
    }
    return 0;
}
