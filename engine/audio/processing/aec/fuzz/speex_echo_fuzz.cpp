// Arbitrary bytes as a script for one speex-path echo canceller: each step takes an opcode byte
// and runs a block (near and far from the input, from a generator, or full-scale), a control
// request with a value from the input (known and unknown numbers), the canceller's residual or the
// residual-echo estimator's, the echo blocks or a reset. Every result must be 0 or -1, the
// partition count must stay in 2..42, the delay index in 0..M-1, and the residual and histories
// finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "testing/FuzzBytes.h"

namespace speex_echo_fuzz_detail {

void Quiet(const char*, int) {}

using Reader = testkit::FuzzBytes;

// Stops with the line of the broken expectation.
void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "speex_echo_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

bool Finite(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

}  // namespace speex_echo_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace speex_echo_fuzz_detail;
    using namespace zanfo_apm;
    ZanfoApm_SetLogCallback(Quiet);
    Reader in(data, size);
    const int32_t length = 129 + (in.Byte() % 41) * kSpeexEchoFrame;  // 2..42 partitions
    SpeexEchoStatePtr st(speex_echo_state_init_mc(kSpeexEchoFrame, length, 1, 1));
    Check(st != nullptr);
    if (in.Byte() & 1) speex_echo_state_reset(st.get());
    constexpr int32_t kN = kSpeexEchoFrame;
    std::vector<int16_t> near(kN), far(kN), out(kN);
    std::vector<float> residual(kN + 1), a(kSpeexEchoWindow), b(kSpeexEchoWindow);
    std::vector<int32_t> value(kSpeexEchoMaxPartitions * kN + 1);
    uint32_t noise = 1;
    for (int step = 0; step < 2000 && !in.empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {
                // A block: 0 from the input, 1 generated noise with a level, 2 full scale.
                const int kind = op % 3;
                const int shift = in.Byte() % 16;
                for (int32_t i = 0; i < kN; ++i) {
                    if (kind == 0) {
                        near[static_cast<size_t>(i)] = in.Int16();
                        far[static_cast<size_t>(i)] = in.Int16();
                    } else if (kind == 1) {
                        noise = noise * 1664525u + 1013904223u;
                        far[static_cast<size_t>(i)] =
                            static_cast<int16_t>(static_cast<int32_t>(noise >> 16) >> shift);
                        near[static_cast<size_t>(i)] =
                            static_cast<int16_t>(far[static_cast<size_t>(i)] / 2);
                    } else {
                        far[static_cast<size_t>(i)] = (i / (1 + shift)) % 2 ? 32767 : -32768;
                        near[static_cast<size_t>(i)] =
                            static_cast<int16_t>(-1 - far[static_cast<size_t>(i)]);
                    }
                }
                const int blocks = 1 + in.Byte() % 32;
                for (int k = 0; k < blocks; ++k) {
                    int32_t d = -5;
                    Check(speex_echo_cancellation(st.get(), near.data(), far.data(), out.data(),
                                                  &d) == 0);
                    Check(d >= 0 && d < st->M);
                }
                break;
            }
            case 3: {
                const int32_t request = (in.Byte() & 0x80) ? in.Int32() : 20 + in.Byte() % 32;
                std::fill(value.begin(), value.end(), 0);
                value[0] = in.Int32();
                const int32_t result = speex_echo_ctl(st.get(), request, value.data());
                Check(result == 0 || result == -1);
                Check(st->M >= 2 && st->M <= kSpeexEchoMaxPartitions);
                break;
            }
            case 4:
                if (op & 16) {
                    // The residual-echo estimator, with a noise estimate from the input.
                    float noise[kSpeexEchoBins];
                    for (float& v : noise) v = static_cast<float>(in.Byte()) * 1000.0f;
                    aec_residual_echo_estimate(st.get(), residual.data(), out.data(), noise);
                } else {
                    Check(speex_echo_get_residual(st.get(), residual.data()) == 0);
                }
                Check(Finite(residual.data(), residual.size()));
                break;
            case 5:
                Check(aec_get_echo_blocks(st.get(), (op & 8) ? a.data() : nullptr, b.data()) == 0);
                Check(Finite(b.data(), b.size()));
                break;
            case 6:
                speex_echo_state_reset(st.get());
                break;
            default: {
                int32_t m = 2 + in.Byte() % 41;
                Check(speex_echo_ctl(st.get(), kSpeexEchoSetPartitions, &m) == 0);
                break;
            }
        }
        Check(Finite(st->echo_history, 2 * kN) && Finite(st->out_history, 2 * kN));
    }
    ZanfoApm_SetLogCallback(nullptr);
    return 0;
}
