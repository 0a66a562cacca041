#pragma once
// The clip effect "running_display_mode": the display mode its main-track owner takes between
// clipIn and clipOut (seconds in the owner's stream), mirroring a ZanfoEffectRunningDisplayMode.
// Saved as "In", "Out" (single precision) and "Mode" (32-bit integer). effectId follows the public
// object's effectVid both ways; targetStreamId is left to the owner. The public object is built on
// first read. Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "api/project/KTPEffect.h"

namespace zanfo {

class KTPRunningDisplayEffect final : public KTPEffect {
  public:
    static constexpr std::string_view kType = "running_display_mode";

    std::string type() const override { return std::string(kType); }

    double clipIn() const { return clipIn_; }
    void setClipIn(double value) { clipIn_ = value; }
    double clipOut() const { return clipOut_; }
    void setClipOut(double value) { clipOut_ = value; }
    int32_t mode() const { return mode_; }
    void setMode(int32_t value) { mode_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    // Takes a ZanfoEffectRunningDisplayMode (its mode cut to 32 bits); any other object is refused
    // with a warning and changes nothing.
    void updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) override;
    // A new public object: effectVid from effectId, stream times narrowed to single precision.
    std::shared_ptr<ZanfoJSONModel> toNativeEffect() const override;
    // nativeEffect as its kind; nothing when another kind of object was set.
    std::shared_ptr<ZanfoEffectRunningDisplayMode> editorEffect();

  private:
    double clipIn_ = 0.0;
    double clipOut_ = 0.0;
    int32_t mode_ = 0;
};

}  // namespace zanfo
