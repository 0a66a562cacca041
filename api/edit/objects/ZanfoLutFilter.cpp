/*
 * Carries out intensity changes and cloning for a look-up-table filter, where only setIntensity
 * tells the delegate.
 */
#include "api/edit/objects/ZanfoLutFilter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zanfo {

void ZanfoLutFilter::setIntensity(float intensity) {
    // Has to come first: NaN fails every comparison, so clamping would not bring it into range and
    // the equality test would never stop it.
    if (std::isnan(intensity)) {
        UMB_LOGW("ZanfoLutFilter", "intensity NaN refused");
        return;
    }
    const float clamped = std::clamp(intensity, 0.0f, 1.0f);
    if (clamped == intensity_) return;
    intensity_ = clamped;
    notifyUpdate(kUpdateTypeIntensity);
}

void ZanfoLutFilter::cloneFrom(const ZanfoBaseFilter* other) {
    ZanfoBaseFilter::cloneFrom(other);
    if (const auto* lut = dynamic_cast<const ZanfoLutFilter*>(other)) {
        path_ = lut->path_;
        intensity_ = lut->intensity_;
    }
}

std::shared_ptr<ZanfoBaseFilter> ZanfoLutFilter::makeEmpty() const {
    return std::make_shared<ZanfoLutFilter>();
}

}  // namespace zanfo
