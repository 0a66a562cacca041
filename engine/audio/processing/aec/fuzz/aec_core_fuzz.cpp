// Arbitrary bytes as a script for one echo canceller core: the first byte picks the rate, then
// each step takes an opcode byte and processes frames (near and far from the input, from a
// generator, or full-scale), changes the mode, a switch or the known delay, sends a request with a
// value from the input (valid and invalid), toggles the dumps, or re-initialises. Every result
// must be 0 or -1, the output finite and within the 16-bit range, the partition counts and the
// partition delay index within their storage.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecCore.h"
#include "platform/DataRoot.h"
#include "testing/FuzzBytes.h"

namespace aec_core_fuzz_detail {

// Refused requests are routine under random input, so their log lines are dropped.
void Quiet(const char*, int) {}

using Reader = testkit::FuzzBytes;

// As a default argument, the builtin yields the caller's line, so the message names the broken
// expectation. The abort makes the fuzzer record the input as a crash.
void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "aec_core_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

// Takes the line itself and passes it on; otherwise each failure would be reported at the call
// below.
void CheckResult(int32_t r, int line = __builtin_LINE()) {
    Check(r == 0 || r == -1, line);
}

constexpr int32_t kRates[4] = {8000, 16000, 32000, 48000};
constexpr int32_t kF = zanfo_apm::kAecFrameLength;
constexpr int32_t kB = zanfo_apm::kAecBlockLength;

}  // namespace aec_core_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace aec_core_fuzz_detail;
    using namespace zanfo_apm;
    ZanfoApm_SetLogCallback(Quiet);
    // A static initialiser runs this once per process, before the first core exists, however many
    // inputs follow.
    static const bool rooted = [] {
        // Dumps land in a throw-away folder, never in the user's Documents.
        const char* tmp = std::getenv("TMPDIR");
        platform::SetDataRoot(std::string(tmp && *tmp ? tmp : "/tmp") + "/zanfo_aec_core_fuzz");
        return true;
    }();
    (void)rooted;
    Reader in(data, size);
    AecCorePtr core(aec_core_create(0));
    Check(core != nullptr);
    int32_t rate = kRates[in.Byte() % 4];
    Check(aec_core_init(core.get(), rate) == 0);
    // Gives 1 band at 8000 and 16000 Hz, 2 at 32000 and 3 at 48000.
    int32_t bands = rate <= 16000 ? 1 : rate / 16000;
    // A step processes at most two frames, so each band needs room for 2 * kF samples.
    float near[kAecMaxBands][2 * kF];
    float out[kAecMaxBands][2 * kF];
    float far[kB];
    // The fixed seed makes a saved input replay the same samples.
    uint32_t generator = 12345;
    int32_t known_delay = 0;
    int steps = 0;
    // The step cap bounds the running time of long inputs.
    while (!in.empty() && steps++ < 400) {
        const uint8_t op = in.Byte();
        switch (op % 12) {
            case 0:
            case 1:
            case 2: {  // frames: 0 from the input, 1 generated, 2 full scale
                const int32_t frames = 1 + in.Byte() % 2;
                for (int32_t b = 0; b < bands; ++b) {
                    for (int32_t i = 0; i < frames * kF; ++i) {
                        // The unsigned product wraps by definition. The upper 16 bits become the
                        // sample, as the low bits of such a generator repeat quickly.
                        generator = generator * 1664525u + 1013904223u;
                        near[b][i] = op % 12 == 0 ? static_cast<float>(in.Int16())
                                     : op % 12 == 1
                                         ? static_cast<float>(static_cast<int16_t>(generator >> 16))
                                         : ((i & 1) ? 32767.0f : -32768.0f);
                    }
                }
                const int32_t far_blocks = in.Byte() % 4;
                for (int32_t f = 0; f < far_blocks; ++f) {
                    for (int32_t i = 0; i < kB; ++i) {
                        generator = generator * 1664525u + 1013904223u;
                        // Full-scale far samples change sign every two samples and near ones every
                        // sample, so the two signals differ. Opcodes 0 and 1 both take the far end
                        // from the generator.
                        far[i] = op % 12 == 2
                                     ? ((i & 2) ? 32767.0f : -32768.0f)
                                     : static_cast<float>(static_cast<int16_t>(generator >> 16));
                    }
                    CheckResult(aec_core_buffer_far_block(core.get(), far));
                }
                const float* nb[kAecMaxBands] = {near[0], near[1], near[2]};
                float* ob[kAecMaxBands] = {out[0], out[1], out[2]};
                // About one call in eight offers kF + 1 samples, a length that is no whole number
                // of frames yet fits the buffers.
                const int32_t n = (in.Byte() % 8 == 0) ? kF + 1 : frames * kF;
                const int32_t r =
                    aec_core_process_frames(core.get(), nb, bands, n, known_delay, ob);
                CheckResult(r);
                // Output is examined only after success, since a refused call may leave it
                // unwritten.
                if (r == 0) {
                    for (int32_t b = 0; b < bands; ++b) {
                        for (int32_t i = 0; i < n; ++i) {
                            Check(std::isfinite(out[b][i]) && std::fabs(out[b][i]) <= 32768.0f);
                        }
                    }
                }
                break;
            }
            case 3:
                // The signed remainder spans -8 to 8, so negative modes are tried too.
                CheckResult(aec_core_set_config(core.get(), static_cast<int8_t>(in.Byte()) % 9,
                                                in.Byte() % 3, in.Byte() % 2));
                break;
            case 4:
                CheckResult(aec_core_enable_speex(core.get(), in.Byte() % 3));
                break;
            case 5:
                CheckResult(aec_core_set_extended_filter(core.get(), in.Byte() % 3));
                CheckResult(aec_core_set_refine_filter(core.get(), in.Byte() % 3));
                CheckResult(aec_core_set_delay_agnostic(core.get(), in.Byte() % 3));
                break;
            case 6:
                // The delay is only stored here and reaches the core with the next frames,
                // negative values included.
                known_delay = in.Int16();
                break;
            case 7:
                // Requests range from -49 to 49 partitions; the check after the switch confirms
                // that the count stays within storage.
                CheckResult(aec_core_set_speex_partitions(core.get(), in.Int32() % 50));
                break;
            case 8:
                CheckResult(aec_core_set_audio_device_mode(core.get(), in.Byte() % 4));
                CheckResult(aec_core_reset_echo_budget(core.get()));
                break;
            case 9:
                CheckResult(aec_core_enable_dumps(core.get(), in.Byte() % 2, in.Byte() % 2));
                break;
            case 10:
                // The signed byte moves the read position both ways, before the system delay is
                // set to an unrelated value.
                aec_core_move_far_read(core.get(), static_cast<int8_t>(in.Byte()));
                CheckResult(aec_core_set_system_delay(core.get(), in.Int16()));
                if (in.Byte() % 8 == 0) CheckResult(aec_core_reinit_far_buffer(core.get()));
                break;
            default: {
                // The band count has to follow the new rate, because later frame steps fill and
                // check that many bands.
                rate = kRates[in.Byte() % 4];
                CheckResult(aec_core_init(core.get(), rate));
                bands = rate <= 16000 ? 1 : rate / 16000;
                break;
            }
        }
        // These hold after each step, including refused ones, so a broken index is caught at the
        // step that caused it and not at a later memory error.
        Check(core->num_partitions == 12 || core->num_partitions == kAecMaxPartitions);
        Check(core->speex_echo->M >= 2 && core->speex_echo->M <= kSpeexEchoMaxPartitions);
        Check(core->partition_delay_index >= -1 && core->partition_delay_index < kAecMaxPartitions);
        Check(aec_block_buffer_size(core.get()) <= kAecFarBufferBlocks);
    }
    // Read before the reset, after which core is null. An open file counts as well as the switch.
    const bool dumped = core->dump_enabled || core->near_file;
    core.reset();
    if (dumped) {
        std::error_code ignored;
        // Removes the whole documents folder, which makes the SetDataRoot call above a
        // precondition. The error_code overload reports failure without throwing.
        std::filesystem::remove_all(platform::DocumentsDir(), ignored);
    }
    return 0;
}
