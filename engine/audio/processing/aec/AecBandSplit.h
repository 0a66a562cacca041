#pragma once
// Full-band 10 ms frames of 16-bit PCM to the echo canceller's bands and back, for callers that
// have no band-split path of their own (tools, tests, benches): 8 and 16 kHz one band (the
// frame), 32 kHz two bands by the two-band QMF (TwoBandQmf.h), 48 kHz three bands by the
// three-band filter bank; bands of 160 floats (80 at 8 kHz) on the 16-bit scale. The far end's
// band 0, the near end's bands and the merged output each keep their own filter states.
// Thread contract: one splitter per signal set, one thread at a time. Ownership: the splitter
// owns its banks; no allocation after construction.

#include <cstddef>
#include <cstdint>

#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/dsp/TwoBandQmf.h"

namespace zanfo_apm {

inline constexpr size_t kAecSplitBand = 160;

class AecBandSplitter {
  public:
    // rate: 8000, 16000, 32000 or 48000 (valid() is false for others).
    explicit AecBandSplitter(int32_t rate);

    bool valid() const { return bands_ > 0; }
    int32_t bands() const { return bands_; }
    size_t frame() const { return frame_; }        // full-band samples per 10 ms
    size_t band_samples() const { return band_; }  // 80 or 160

    // Band 0 of one far frame (frame() samples in, band_samples() out).
    void SplitFar(const int16_t* in, float* band0);
    // Every band of one near frame.
    void SplitNear(const int16_t* in, float (&bands)[3][kAecSplitBand]);
    // The output bands merged and saturated to frame() samples.
    void Merge(const float (&bands)[3][kAecSplitBand], int16_t* out);

  private:
    struct Qmf {
        int32_t state1[kQmfStateValues] = {};
        int32_t state2[kQmfStateValues] = {};
    };
    void Split(const int16_t* in, Qmf* qmf, ThreeBandBank* bank, float (&bands)[3][kAecSplitBand]);

    int32_t bands_ = 0;
    size_t frame_ = 0;
    size_t band_ = 0;
    Qmf far_qmf_, near_qmf_, out_qmf_;
    ThreeBandBankPtr far_bank_, near_bank_, out_bank_;
};

}  // namespace zanfo_apm
