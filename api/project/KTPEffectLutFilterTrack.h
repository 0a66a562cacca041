#pragma once
// The effect track "lut_filter": a whole-timeline look-up-table filter chosen through the editor's
// filter manager. Saved as the filter track plus "Intensity" (single precision). It has no public
// effect object: nativeEffectFilter and editorEffect always answer none.
// updateWithZanfoFilterController keeps the controller and takes its model's path and intensity;
// the timeline span is left alone.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoLutFilterController.h"
#include "api/project/KTPEffectFilterTrack.h"

namespace zanfo {

class KTPEffectLutFilterTrack final : public KTPEffectFilterTrack {
  public:
    static constexpr std::string_view kType = "lut_filter";

    // The track of the controller; nothing (logged) for no controller.
    static std::shared_ptr<KTPEffectLutFilterTrack> initWithZanfoFilterController(
        const std::shared_ptr<ZanfoLutFilterController>& controller);

    std::string type() const override { return std::string(kType); }
    std::string description() const override { return describe("KTPEffectLutFilterTrack"); }

    float intensity() const { return intensity_; }
    void setIntensity(float value) { intensity_ = value; }
    const std::shared_ptr<ZanfoLutFilterController>& nativeFilterController() const {
        return nativeFilterController_;
    }
    void setNativeFilterController(std::shared_ptr<ZanfoLutFilterController> controller) {
        nativeFilterController_ = std::move(controller);
    }

    std::shared_ptr<ZanfoEffectFilter> nativeEffectFilter() const override { return nullptr; }
    std::shared_ptr<ZanfoEffectFilter> editorEffect() override { return nullptr; }

    // No controller is refused with a warning; a controller without a model clears the path.
    void updateWithZanfoFilterController(
        const std::shared_ptr<ZanfoLutFilterController>& controller);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

  private:
    float intensity_ = 0.0f;
    std::shared_ptr<ZanfoLutFilterController> nativeFilterController_;
};

}  // namespace zanfo
