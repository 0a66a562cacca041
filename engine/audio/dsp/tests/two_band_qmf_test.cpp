// The two-band QMF: tones land in their band and come back from the merge at their level (the
// branches are all-pass, so the merge restores magnitudes, not the waveform), states carry over
// between frames, refusals write nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/TwoBandQmf.h"

namespace zanfo_apm::two_band_qmf_test {
namespace {

// Sine tones pass frame by frame through apm_qmf_analysis and straight on into apm_qmf_synthesis,
// after which the energies of the low band, the high band and the merged signal are compared. Both
// calls work on the arrays of one States, which must stay the same from the first frame to the
// last. A second test passes too many samples or a null pointer and expects untouched buffers and
// one log line per call.
constexpr size_t kFrame = 320;
constexpr size_t kBand = kFrame / 2;

struct States {
    int32_t a1[kQmfStateValues] = {};
    int32_t a2[kQmfStateValues] = {};
    int32_t s1[kQmfStateValues] = {};
    int32_t s2[kQmfStateValues] = {};
};

double Energy(const std::vector<int16_t>& x, size_t from) {
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

TEST(TwoBandQmf, TonesLandInTheirBand) {
    struct Case {
        double hz;
        bool low;
    };
    // The tones lie on both sides of 8000 Hz, where two equal bands meet at a sampling rate of
    // 32000 Hz.
    for (const Case c : {Case{300.0, true}, Case{3000.0, true}, Case{7000.0, true},
                         Case{9000.0, false}, Case{12000.0, false}, Case{15000.0, false}}) {
        SCOPED_TRACE(c.hz);
        States st;
        std::vector<int16_t> low, high, merged, input;
        int16_t in[kFrame], l[kBand], h[kBand], out[kFrame];
        for (size_t f = 0; f < 20; ++f) {
            for (size_t i = 0; i < kFrame; ++i) {
                in[i] = static_cast<int16_t>(
                    10000.0 * std::sin(2.0 * M_PI * c.hz * double(f * kFrame + i) / 32000.0));
            }
            apm_qmf_analysis(in, kFrame, l, h, st.a1, st.a2);
            apm_qmf_synthesis(l, h, kBand, out, st.s1, st.s2);
            low.insert(low.end(), l, l + kBand);
            high.insert(high.end(), h, h + kBand);
            merged.insert(merged.end(), out, out + kFrame);
            input.insert(input.end(), in, in + kFrame);
        }
        // The first frame is left out because the filters start from zeroed states, so 6080 of the
        // 6400 samples count.
        EXPECT_NEAR(10.0 * std::log10(Energy(merged, kFrame) / Energy(input, kFrame)), 0.0, 0.5);
        const double ratio_db = 10.0 * std::log10(Energy(low, kBand) / Energy(high, kBand));
        if (c.low) {
            EXPECT_GT(ratio_db, 20.0);
        } else {
            EXPECT_LT(ratio_db, -20.0);
        }
    }
}

int g_lines = 0;
void CountLine(const char*, int) {
    ++g_lines;
}

TEST(TwoBandQmf, RefusalsWriteNothing) {
    ZanfoApm_SetLogCallback(CountLine);
    States st;
    // Enough input for kQmfMaxBand + 1 samples per band, one more than is accepted.
    std::vector<int16_t> in(2 * (kQmfMaxBand + 1), 100);
    std::vector<int16_t> l(kQmfMaxBand + 1, 7), h(kQmfMaxBand + 1, 7), out(in.size(), 7);
    g_lines = 0;
    apm_qmf_analysis(in.data(), in.size(), l.data(), h.data(), st.a1, st.a2);
    apm_qmf_analysis(nullptr, kFrame, l.data(), h.data(), st.a1, st.a2);
    apm_qmf_synthesis(l.data(), h.data(), kQmfMaxBand + 1, out.data(), st.s1, st.s2);
    apm_qmf_synthesis(l.data(), nullptr, kBand, out.data(), st.s1, st.s2);
    ZanfoApm_SetLogCallback(nullptr);
    // Four refused calls, one line each.
    EXPECT_EQ(g_lines, 4);
    for (int16_t v : l) EXPECT_EQ(v, 7);
    for (int16_t v : out) EXPECT_EQ(v, 7);
    for (int32_t v : st.a1) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace zanfo_apm::two_band_qmf_test
