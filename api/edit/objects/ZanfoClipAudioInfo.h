#pragma once
// The audio settings of a picture-in-picture clip: volume and noise reduction in percent, a voice
// effect and two fades. The effect and fades are copied on set, so the caller's objects stay its
// own; none means none. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"

namespace zanfo {

class ZanfoClipAudioInfo {
  public:
    virtual ~ZanfoClipAudioInfo() = default;

    // The property names, in the order the setters of cloneFrom run.
    static const std::vector<std::string>& AllPropertyList();

    // The stored volume, or 50 while it is negative.
    int32_t volume() const { return volume_ < 0 ? 50 : volume_; }
    void setVolume(int32_t volume);
    int32_t denoiseWeight() const { return denoiseWeight_; }
    void setDenoiseWeight(int32_t denoiseWeight);
    const std::shared_ptr<ZanfoAudioEffect>& effect() const { return effect_; }
    void setEffect(const std::shared_ptr<const ZanfoAudioEffect>& effect);
    const std::shared_ptr<ZanfoAudioFade>& fadeIn() const { return fadeIn_; }
    void setFadeIn(const std::shared_ptr<const ZanfoAudioFade>& fadeIn);
    const std::shared_ptr<ZanfoAudioFade>& fadeOut() const { return fadeOut_; }
    void setFadeOut(const std::shared_ptr<const ZanfoAudioFade>& fadeOut);

    // All five values of another object through the setters (its volume as its getter answers);
    // itself or none is ignored.
    void cloneFrom(const std::shared_ptr<const ZanfoClipAudioInfo>& other);

  protected:
    // Called by every setter once the value is stored, changed or not. The base does nothing.
    virtual void didSetValueForKey(const std::string& key);

  private:
    int32_t volume_ = 50;
    int32_t denoiseWeight_ = 0;
    std::shared_ptr<ZanfoAudioEffect> effect_;
    std::shared_ptr<ZanfoAudioFade> fadeIn_;
    std::shared_ptr<ZanfoAudioFade> fadeOut_;
};

}  // namespace zanfo
