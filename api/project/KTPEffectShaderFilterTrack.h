#pragma once
// A whole-timeline shader filter chosen through the editor's filter manager, saved exactly as the
// filter track (tag "filter"). updateWithZanfoFilterController keeps the controller, takes its
// model's path as the source's and as the path of the public filter, which it makes (plain) when
// the track has none; trackId and the timeline span are left alone, so a track made from a
// controller keeps 0..0 and the public filter its default span.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoShaderFilterController.h"
#include "api/project/KTPEffectFilterTrack.h"

namespace zanfo {

class KTPEffectShaderFilterTrack final : public KTPEffectFilterTrack {
  public:
    // The track of the controller; nothing (logged) for no controller.
    static std::shared_ptr<KTPEffectShaderFilterTrack> initWithZanfoFilterController(
        const std::shared_ptr<ZanfoShaderFilterController>& controller);

    const std::shared_ptr<ZanfoShaderFilterController>& nativeFilterController() const {
        return nativeFilterController_;
    }
    void setNativeFilterController(std::shared_ptr<ZanfoShaderFilterController> controller) {
        nativeFilterController_ = std::move(controller);
    }

    // No controller is refused with a warning; a controller without a model clears the path.
    void updateWithZanfoFilterController(
        const std::shared_ptr<ZanfoShaderFilterController>& controller);

  private:
    std::shared_ptr<ZanfoShaderFilterController> nativeFilterController_;
};

}  // namespace zanfo
