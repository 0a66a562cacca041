/*
 * Cuts 10 ms PCM frames into bands and joins them again, with bands_ choosing the path: a plain
 * copy for one band, the QMF for two, the filter bank for three. SplitFar and SplitNear run the
 * same Split with different filter states, and Merge has a third set. The filters remember earlier
 * samples, so the frames of a signal have to arrive in order and without gaps.
 */
#include "engine/audio/processing/aec/AecBandSplit.h"

#include <algorithm>

#include "engine/audio/dsp/SignalRoutines.h"

namespace zanfo_apm {

AecBandSplitter::AecBandSplitter(int32_t rate) {
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return;
    // 8000 and 16000 give one band, 32000 two and 48000 three. At 48000 the frame is 480 samples
    // and the band 160; at 8000 both are 80.
    bands_ = rate <= 16000 ? 1 : rate / 16000;
    frame_ = static_cast<size_t>(rate / 100);
    band_ = frame_ / static_cast<size_t>(bands_);
    if (bands_ == 3) {
        far_bank_.reset(ThreeBandBank_Create(frame_));
        near_bank_.reset(ThreeBandBank_Create(frame_));
        out_bank_.reset(ThreeBandBank_Create(frame_));
        // One missing bank is enough to make valid() false.
        if (!far_bank_ || !near_bank_ || !out_bank_) bands_ = 0;
    }
}

void AecBandSplitter::Split(const int16_t* in, Qmf* qmf, ThreeBandBank* bank,
                            float (&bands)[3][kAecSplitBand]) {
    if (bands_ == 1) {
        std::copy(in, in + frame_, bands[0]);
    } else if (bands_ == 2) {
        int16_t low[kAecSplitBand], high[kAecSplitBand];
        apm_qmf_analysis(in, frame_, low, high, qmf->state1, qmf->state2);
        std::copy(low, low + band_, bands[0]);
        std::copy(high, high + band_, bands[1]);
    } else if (bands_ == 3) {
        float full[3 * kAecSplitBand];
        std::copy(in, in + frame_, full);
        float* out[3] = {bands[0], bands[1], bands[2]};
        ThreeBandBank_Analysis(bank, full, frame_, out);
    }
}

void AecBandSplitter::SplitFar(const int16_t* in, float* band0) {
    // Split writes every band, so the upper ones land here and are dropped.
    float bands[3][kAecSplitBand];
    Split(in, &far_qmf_, far_bank_.get(), bands);
    std::copy(bands[0], bands[0] + band_, band0);
}

void AecBandSplitter::SplitNear(const int16_t* in, float (&bands)[3][kAecSplitBand]) {
    Split(in, &near_qmf_, near_bank_.get(), bands);
}

void AecBandSplitter::Merge(const float (&bands)[3][kAecSplitBand], int16_t* out) {
    if (bands_ == 1) {
        FloatToS16Sat(bands[0], static_cast<int32_t>(frame_), out);
    } else if (bands_ == 2) {
        int16_t low[kAecSplitBand], high[kAecSplitBand];
        // The QMF works on 16-bit samples, so the bands are saturated before the synthesis as
        // well.
        FloatToS16Sat(bands[0], static_cast<int32_t>(band_), low);
        FloatToS16Sat(bands[1], static_cast<int32_t>(band_), high);
        apm_qmf_synthesis(low, high, band_, out, out_qmf_.state1, out_qmf_.state2);
    } else if (bands_ == 3) {
        const float* in[3] = {bands[0], bands[1], bands[2]};
        float full[3 * kAecSplitBand];
        ThreeBandBank_Synthesis(out_bank_.get(), in, band_, full);
        FloatToS16Sat(full, static_cast<int32_t>(frame_), out);
    }
}

}  // namespace zanfo_apm
