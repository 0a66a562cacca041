#pragma once
// The clip effect "audio_fade": a fade-in (fadeIn true) or fade-out of its owner's audio,
// mirroring a ZanfoAudioFade (shapeType is its shape, duration its length in seconds). The public
// fade carries no direction: updateWithEffect leaves fadeIn to the caller. Saved as "FadeIn"
// (boolean), "ShapeType" (32-bit integer, low 32 bits) and "Duration" (single precision). The
// public object is built on first read. Keeps its generated effectId. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/project/KTPEffect.h"

namespace zanfo {

class KTPAudioFadeEffect final : public KTPEffect {
  public:
    static constexpr std::string_view kType = "audio_fade";

    std::string type() const override { return std::string(kType); }

    // The first fade of the direction in an owner's effect list, or nothing.
    static std::shared_ptr<KTPAudioFadeEffect> firstInList(
        const std::vector<std::shared_ptr<KTPEffect>>& effects, bool fadeIn) {
        for (const std::shared_ptr<KTPEffect>& effect : effects) {
            auto fade = std::dynamic_pointer_cast<KTPAudioFadeEffect>(effect);
            if (fade && fade->fadeIn() == fadeIn) return fade;
        }
        return nullptr;
    }

    bool fadeIn() const { return fadeIn_; }
    void setFadeIn(bool value) { fadeIn_ = value; }
    uint64_t shapeType() const { return shapeType_; }
    void setShapeType(uint64_t value) { shapeType_ = value; }
    double duration() const { return duration_; }
    void setDuration(double value) { duration_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    // Takes a ZanfoAudioFade; any other object is refused with a warning and changes nothing.
    void updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) override;
    // A new ZanfoAudioFade from the stored fields (duration narrowed to single precision).
    std::shared_ptr<ZanfoJSONModel> toNativeEffect() const override;
    // nativeEffect as its kind; nothing when another kind of object was set.
    std::shared_ptr<ZanfoAudioFade> editorEffect();

  private:
    bool fadeIn_ = false;
    uint64_t shapeType_ = 0;
    double duration_ = 0.0;
};

}  // namespace zanfo
