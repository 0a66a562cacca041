// Arbitrary bytes as frames for one pitch analysis: each step takes an opcode byte and analyses a
// frame of raw samples, of a pulse train at a period from the input, of full-scale values or of
// silence, or calls the search core with raw thresholds and rates. The mode flag must be 0 or 1,
// the lag 0 or within the search range (2 to 18 ms), the activity within 0..255 and every
// correlation finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/agc/PitchAnalysis.h"
#include "testing/FuzzBytes.h"

namespace pitch_analysis_fuzz_detail {

void Quiet(const char*, int) {}

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "pitch_analysis_fuzz: expectation at line %d broken\n", line);
    std::abort();
}

float RawFloat(testkit::FuzzBytes& in) {
    const uint32_t bits = static_cast<uint32_t>(in.Int32());
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

}  // namespace pitch_analysis_fuzz_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pitch_analysis_fuzz_detail;
    using namespace zanfo_apm;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    testkit::FuzzBytes in(data, size);
    static PitchAnalysis pa;
    std::memset(&pa, 0, sizeof(pa));
    Check(pitch_analysis_init(&pa) == 0);
    int16_t frame[kPitchFrame];
    int phase = 0;
    for (int step = 0; step < 300 && !in.empty(); ++step) {
        const uint8_t op = in.Byte() % 5;
        if (op == 4) {
            static float core[480];
            for (float& v : core) v = static_cast<float>(in.Int16());
            int32_t lags[4];
            int16_t index = 0;
            int32_t contour = 0;
            float corr = std::fabs(RawFloat(in));
            if (!std::isfinite(corr) || corr > 1.0f) corr = 0.5f;
            const float t1 = RawFloat(in);
            const float t2 = RawFloat(in);
            const int32_t fs = in.Byte() % 2 ? 16 : in.Byte();
            const int32_t r = ZanfoApm_silk_pitch_analysis_core_FLP(
                core, lags, &index, &contour, &corr, in.Int16(), t1, t2, fs, in.Byte() % 4, 2);
            Check(r == 0 || r == 1);
            Check(std::isfinite(corr));
            if (r == 0) Check(lags[0] >= 32 && lags[0] <= 288 && contour >= 0 && contour < 12);
            continue;
        }
        for (int i = 0; i < kPitchFrame; ++i) {
            if (op == 0) frame[i] = in.Int16();
            if (op == 2) frame[i] = (i / 3) % 2 ? 32767 : -32768;
            if (op == 3) frame[i] = 0;
        }
        if (op == 1) {
            const int period = 20 + in.Byte() % 300;
            const int16_t amplitude = in.Int16();
            for (int i = 0; i < kPitchFrame; ++i, ++phase)
                frame[i] = phase % period == 0 ? amplitude : 0;
        }
        float lag = -1.0f;
        const int32_t mode = pitch_analysis_proc(frame, &lag, &pa);
        Check(mode == 0 || mode == 1);
        Check(lag == 0.0f || (lag >= 2.0f && lag <= 18.0f));
        Check(std::isfinite(pa.corr));
        Check(pa.vad.activity_q8 >= 0 && pa.vad.activity_q8 <= 255);
    }
    return 0;
}
