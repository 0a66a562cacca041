#pragma once
// The clip effect "blur_background": a blurred background behind its main-track owner between
// clipIn and clipOut (seconds in the owner's stream), mirroring a ZanfoEffectBlurBackground.
// Saved as "In", "Out" and "BlurRadius" (single precision). effectId follows the public object's
// effectVid both ways; targetStreamId is left to the owner. The public object is built on first
// read. Not thread-safe: one thread at a time.

#include <memory>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/project/KTPEffect.h"

namespace zanfo {

class KTPBlurBackgroundEffect final : public KTPEffect {
  public:
    static constexpr std::string_view kType = "blur_background";

    std::string type() const override { return std::string(kType); }

    double clipIn() const { return clipIn_; }
    void setClipIn(double value) { clipIn_ = value; }
    double clipOut() const { return clipOut_; }
    void setClipOut(double value) { clipOut_ = value; }
    float blurRadius() const { return blurRadius_; }
    void setBlurRadius(float value) { blurRadius_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    // Takes a ZanfoEffectBlurBackground; any other object is refused with a warning and changes
    // nothing.
    void updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) override;
    // A new public object: effectVid from effectId, stream times narrowed to single precision.
    std::shared_ptr<ZanfoJSONModel> toNativeEffect() const override;
    // nativeEffect as its kind; nothing when another kind of object was set.
    std::shared_ptr<ZanfoEffectBlurBackground> editorEffect();

  private:
    double clipIn_ = 0.0;
    double clipOut_ = 0.0;
    float blurRadius_ = 0.0f;
};

}  // namespace zanfo
