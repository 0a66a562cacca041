// Arbitrary bytes drive one preprocessor: the first two choose the frame size and rate (refused
// ones included), the rest are read as commands: a block of samples (raw bytes, full-scale
// patterns or silence), an NLP mode, a request with a random number, attaching a real canceller
// (at 128 samples) or detaching it. While attached, each block first goes through the canceller
// (near = the block, far = the block reversed), so the residual-echo estimator and the
// canceller's residual see the same arbitrary signals. Every run must answer 1, every sample must
// stay within -32767..32767, every gain must be finite in 0..1.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/SpeexPreprocess.h"

namespace speex_preprocess_fuzz {

void Quiet(const char*, int) {}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

}  // namespace speex_preprocess_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace speex_preprocess_fuzz;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    Reader in{data, size};
    const int32_t sizes[] = {128, 160, 64, 32, 256, 0, 127, 2048};
    const int32_t rates[] = {16000, 8000, 32000, 48000, 7999, 44100};
    const int32_t n = sizes[in.byte() % std::size(sizes)];
    const int32_t rate = rates[in.byte() % std::size(rates)];
    zanfo_apm::SpeexPreprocessPtr st(zanfo_apm::speex_preprocess_state_init(n, rate));
    if (!st) return 0;
    float* gains = nullptr;
    if (zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessGetGains, &gains) != 0) {
        __builtin_trap();
    }
    std::vector<int16_t> block(static_cast<size_t>(n));
    std::vector<int16_t> far(static_cast<size_t>(n));
    zanfo_apm::SpeexEchoStatePtr echo;
    bool attached = false;
    for (int steps = 0; in.more() && steps < 2000; ++steps) {
        const uint8_t command = in.byte();
        switch (command % 6) {
            case 0:
            case 1: {  // raw samples
                for (auto& v : block) v = static_cast<int16_t>(in.byte() | (in.byte() << 8));
                break;
            }
            case 2: {  // a pattern: full scale, alternating, silence
                const uint8_t kind = in.byte();
                for (size_t i = 0; i < block.size(); ++i) {
                    block[i] = kind % 3 == 0   ? -32768
                               : kind % 3 == 1 ? static_cast<int16_t>(i % 2 ? 32767 : -32768)
                                               : 0;
                }
                break;
            }
            case 3: {
                int32_t mode = static_cast<int8_t>(in.byte());
                zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessSetNlpMode, &mode);
                continue;
            }
            case 4: {
                int32_t value[4] = {0, 0, 0, 0};
                const int32_t request = static_cast<int8_t>(in.byte());
                if (request == zanfo_apm::kPreprocessSetEchoState) continue;  // needs a canceller
                zanfo_apm::speex_preprocess_ctl(st.get(), request, value);
                continue;
            }
            default: {
                attached = n == zanfo_apm::kSpeexEchoFrame && in.byte() % 2 == 0;
                if (attached && !echo) {
                    echo.reset(zanfo_apm::speex_echo_state_init_mc(n, 5376, 1, 1));
                    if (!echo) __builtin_trap();
                    zanfo_apm::speex_echo_state_reset(echo.get());
                }
                zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessSetEchoState,
                                                attached ? echo.get() : nullptr);
                continue;
            }
        }
        if (attached) {
            std::copy(block.rbegin(), block.rend(), far.begin());
            if (zanfo_apm::speex_echo_cancellation(echo.get(), block.data(), far.data(),
                                                   block.data(), nullptr) != 0) {
                __builtin_trap();
            }
        }
        if (zanfo_apm::speex_preprocess_run(st.get(), block.data()) != 1) __builtin_trap();
        for (int16_t v : block) {
            if (v < -32767) __builtin_trap();
        }
        for (int32_t k = 0; k < n + zanfo_apm::kSpeexPreprocessBands; ++k) {
            if (!std::isfinite(gains[k]) || gains[k] < 0.0f || gains[k] > 1.0f) __builtin_trap();
        }
    }
    return 0;
}
