// Arbitrary bytes drive one skew resampler: the first two bytes choose the device rate, the rest
// are commands: a frame (its size from a byte, up to past the limit; samples as raw bytes or
// patterns; a skew from a table of edge values or from raw float bits, NaN and infinities
// included), a raw skew value, or a re-init. An accepted frame must give at most
// SkewResamplerMaxOutput(n) samples, all finite, within the range of the input seen so far
// (linear interpolation never overshoots), and keep the carried position in [0, 2] (2 itself
// by rounding at skew 1).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/SkewResampler.h"

// Stops the run with the broken condition named.
#define SKEW_FUZZ_CHECK(condition)                                                      \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "skew_resampler_fuzz:%d: %s\n", __LINE__, #condition); \
            __builtin_trap();                                                           \
        }                                                                               \
    } while (0)

namespace skew_resampler_fuzz {

void Quiet(const char*, int) {}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
};

}  // namespace skew_resampler_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace skew_resampler_fuzz;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    Reader in{data, size};
    const int32_t rates[] = {48000, 16000, 8000, 44100, 96000, 1, 0, -48000};
    zanfo_apm::SkewResamplerPtr rec(zanfo_apm::SkewResampler_Create());
    if (!rec) return 0;
    zanfo_apm::SkewResampler_Init(rec.get(), rates[in.byte() % std::size(rates)]);
    in.byte();  // reserved

    const float skews[] = {0.0f,   0.001f, -0.001f, -0.5f, 1.0f,  -0.4999f, 0.9999f,
                           -0.51f, 1.01f,  -1.0f,   0.37f, 1e-7f, -1e-7f};
    constexpr size_t kMaxN = 600;
    std::vector<float> frame(kMaxN);
    std::vector<float> out(zanfo_apm::SkewResamplerMaxOutput(kMaxN));
    // The history starts at 0, so outputs lie between the smallest and largest input seen, and 0.
    float low = 0.0f;
    float high = 0.0f;
    for (int steps = 0; in.more() && steps < 3000; ++steps) {
        const uint8_t command = in.byte();
        switch (command % 4) {
            case 0:
            case 1: {
                const uint8_t size_byte = in.byte();
                const size_t n = size_byte < 200   ? size_byte
                                 : size_byte < 250 ? 479 - (size_byte - 200) % 3
                                                   : 480 + (size_byte - 250) * 20;
                const uint8_t kind = in.byte();
                for (size_t i = 0; i < n; ++i) {
                    float v = 0.0f;
                    if (kind % 3 == 0) {
                        v = static_cast<float>(static_cast<int16_t>(in.byte() | (in.byte() << 8)));
                    } else if (kind % 3 == 1) {
                        v = i % 2 ? 32767.0f : -32768.0f;
                    }
                    frame[i] = v;
                }
                float skew = 0.0f;
                const uint8_t skew_byte = in.byte();
                if (skew_byte < 200) {
                    skew = skews[skew_byte % std::size(skews)];
                } else {
                    const uint32_t bits = in.word();
                    std::memcpy(&skew, &bits, sizeof(skew));
                }
                size_t n_out = 12345;
                const int32_t result = zanfo_apm::SkewResampler_Resample(rec.get(), frame.data(), n,
                                                                         skew, out.data(), &n_out);
                const bool fits =
                    n <= zanfo_apm::kSkewResamplerMaxFrame && skew >= -0.5f && skew <= 1.0f;
                SKEW_FUZZ_CHECK((result == 0) == fits);
                if (result != 0) {
                    SKEW_FUZZ_CHECK(n_out == 12345);
                    break;
                }
                SKEW_FUZZ_CHECK(n_out <= zanfo_apm::SkewResamplerMaxOutput(n));
                for (size_t i = 0; i < n; ++i) {
                    low = std::min(low, frame[i]);
                    high = std::max(high, frame[i]);
                }
                for (size_t i = 0; i < n_out; ++i) {
                    SKEW_FUZZ_CHECK(std::isfinite(out[i]) && out[i] >= low - 0.01f &&
                                    out[i] <= high + 0.01f);
                }
                SKEW_FUZZ_CHECK(rec->position >= 0.0f && rec->position <= 2.0f);
                break;
            }
            case 2: {
                float estimate = 0.0f;
                const int32_t result = zanfo_apm::SkewResampler_GetSkew(
                    rec.get(), static_cast<int32_t>(in.word()), &estimate);
                SKEW_FUZZ_CHECK(result == 0 || result == -1);
                SKEW_FUZZ_CHECK(std::isfinite(estimate));
                break;
            }
            default:
                zanfo_apm::SkewResampler_Init(rec.get(), rates[in.byte() % std::size(rates)]);
                low = high = 0.0f;
                break;
        }
    }
    return 0;
}
