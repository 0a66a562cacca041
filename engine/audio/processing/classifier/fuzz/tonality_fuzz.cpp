// Arbitrary bytes drive one classifier: the first bytes choose the set-up rate (including rates
// that write nothing) and the network; the rest are commands: a frame (analysis and frame sizes
// from a table of usual, odd, oversized and refused values; the call's rate from a table that
// includes refused rates; samples as raw bytes, full-scale patterns or silence), a summary
// alone, a null PCM pointer, or a re-init. Every call must return 0 exactly when its arguments
// are acceptable, and leave finite probabilities in [0, 1], flags of 0 or 1 and the state's
// positions within their ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/classifier/Tonality.h"
#include "testing/FuzzBytes.h"

// Prints the failed condition and traps, so the fuzzer sees a crash whether or not assertions are
// compiled in. The do-while makes the macro a single statement.
#define TONALITY_FUZZ_CHECK(condition)                                            \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "tonality_fuzz:%d: %s\n", __LINE__, #condition); \
            __builtin_trap();                                                     \
        }                                                                         \
    } while (0)

namespace tonality_fuzz {

void Quiet(const char*, int) {}

bool Probability(float p) {
    return std::isfinite(p) && p >= 0.0f && p <= 1.0f;
}

// memFill and writePos must stay strictly below their sizes, while count and musicHold may reach
// their limits. Every history slot is checked, including slots not yet written, so set-up must
// already leave valid probabilities there.
void CheckState(const zanfo_apm::TonalityState& st, const zanfo_apm::TonalityResult& r) {
    TONALITY_FUZZ_CHECK(r.musicFlag == 0 || r.musicFlag == 1);
    TONALITY_FUZZ_CHECK(r.musicNow == 0 || r.musicNow == 1);
    TONALITY_FUZZ_CHECK(Probability(r.musicProb) && Probability(r.speechProb));
    TONALITY_FUZZ_CHECK(st.memFill >= 0 && st.memFill < zanfo_apm::kTonalityBufferSize);
    TONALITY_FUZZ_CHECK(st.writePos >= 0 && st.writePos < zanfo_apm::kTonalityHistory);
    TONALITY_FUZZ_CHECK(st.count >= 0 && st.count <= zanfo_apm::kTonalityMaxCount);
    TONALITY_FUZZ_CHECK(st.musicHold >= 0 && st.musicHold <= zanfo_apm::kTonalityMusicHold);
    for (const auto& rec : st.info) {
        TONALITY_FUZZ_CHECK(Probability(rec.musicProb) && Probability(rec.speechProb));
    }
}

}  // namespace tonality_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tonality_fuzz;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    testkit::FuzzBytes in(data, size);
    const int32_t setup_rates[] = {16000, 48000, 24000, 8000, 0, -16000};
    const int32_t call_rates[] = {16000, 8000, 32000, 48000, 44100, 24000, 7999, 48001, 0, -8000};
    // 7999 and 48001 lie just outside the accepted range of 8000 to 48000, whose two ends are also
    // in the table.
    const int32_t sizes[] = {160, 80, 320, 480, 960, 159, 1, 0, -160, 1920, 4000};
    auto st = std::make_unique<zanfo_apm::TonalityState>();
    if (zanfo_apm::tonality_init(st.get(), setup_rates[in.Byte() % std::size(setup_rates)],
                                 in.Byte() % 2) != 0) {
        return 0;
    }
    // Declared after `st`, so it is destroyed first, while the state still exists.
    zanfo_apm::TonalityStateGuard guard{st.get()};
    // Larger than the biggest entry of `sizes` (4000), so no chosen size reads or writes past the
    // end.
    std::vector<int16_t> frame(4096);
    // Zeroed and kept across commands: a summary writes only one of the two probabilities, yet
    // CheckState reads both.
    zanfo_apm::TonalityResult result{};
    // The step limit bounds the time one long input can take.
    for (int steps = 0; !in.empty() && steps < 400; ++steps) {
        const uint8_t command = in.Byte();
        // Values 0 to 2 pick the special commands; the other five of eight analyse a frame.
        switch (command % 8) {
            case 0:
                TONALITY_FUZZ_CHECK(zanfo_apm::tonality_summary(st.get(), &result) == 0);
                break;
            case 1:
                TONALITY_FUZZ_CHECK(
                    zanfo_apm::tonality_analyze(st.get(), nullptr, 160, 160, 16000, &result) == 0);
                break;
            case 2:
                // The old set-up must be released before tonality_init reuses the same record, or
                // its FFT memory would leak.
                zanfo_apm::tonality_free(st.get());
                TONALITY_FUZZ_CHECK(zanfo_apm::tonality_init(
                                        st.get(), setup_rates[in.Byte() % std::size(setup_rates)],
                                        in.Byte() % 2) == 0);
                result = {};
                break;
            default: {
                const int32_t analysis = sizes[in.Byte() % std::size(sizes)];
                // Three quarters of the byte values keep both sizes equal; the rest draw the frame
                // size separately, so mismatched pairs occur too.
                const int32_t frame_size =
                    in.Byte() % 4 == 0 ? sizes[in.Byte() % std::size(sizes)] : analysis;
                const int32_t rate = call_rates[in.Byte() % std::size(call_rates)];
                const uint8_t kind = in.Byte();
                // A zero or negative size fills nothing; the call below must then refuse it.
                const int32_t n = analysis > 0 ? analysis : 0;
                for (int32_t i = 0; i < n; ++i) {
                    switch (kind % 4) {
                        case 0:
                            frame[static_cast<size_t>(i)] = in.Int16();
                            break;
                        case 1:
                            // A full-scale square wave with a half period of 1 + kind / 4 samples,
                            // from 1 to 64. For kind = 5, samples 0 and 1 are -32768, samples 2
                            // and 3 are 32767.
                            frame[static_cast<size_t>(i)] =
                                (i / (1 + kind / 4)) % 2 ? 32767 : -32768;
                            break;
                        case 2:
                            frame[static_cast<size_t>(i)] = 0;
                            break;
                        default:
                            // One input byte becomes the sample's high byte, so the full range is
                            // covered in steps of 256 at half the input cost of case 0.
                            frame[static_cast<size_t>(i)] = static_cast<int16_t>(in.Byte() << 8);
                            break;
                    }
                }
                const bool fits = rate >= 8000 && rate <= 48000 && analysis >= 1 && frame_size >= 1;
                const int32_t status = zanfo_apm::tonality_analyze(st.get(), frame.data(), analysis,
                                                                   frame_size, rate, &result);
                // Checked both ways: a refused argument must not return 0, and an acceptable one
                // must not fail. Differing analysis and frame sizes alone are no reason to refuse.
                TONALITY_FUZZ_CHECK((status == 0) == fits);
                break;
            }
        }
        // Runs after refused calls as well, which must also leave state and result within range.
        CheckState(*st, result);
    }
    return 0;
}
