/*
 * Resets the estimator's running averages by filling each listed spectrum through a pointer, then
 * its scalars; a null pointer is ignored.
 */
#include "engine/audio/processing/aec/SpeexResidualEstimatorState.h"

#include <algorithm>

namespace zanfo_apm {

void speex_residual_estimator_clear(SpeexResidualEstimatorState* est) {
    if (!est) return;
    // Each listed array must hold kSpeexEstimatorBins floats, as the fill length is shared.
    for (float* spectrum :
         {est->psd_near, est->psd_out, est->psd_ref, est->cross_near_ref_re, est->cross_near_ref_im,
          est->cross_out_ref_re, est->cross_out_ref_im, est->psd_clean, est->psd_clean_ref,
          est->cross_clean_ref_re, est->cross_clean_ref_im}) {
        std::fill(spectrum, spectrum + kSpeexEstimatorBins, 0.0f);
    }
    est->cyd = 0.0f;
    est->cyo = 0.0f;
    est->forced_limit_count = 0;
}

}  // namespace zanfo_apm
