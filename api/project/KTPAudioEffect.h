#pragma once
// The clip effect "audio_effect": a voice effect on its owner's audio, mirroring a
// ZanfoAudioEffect (effectType is its type, effectParam its weight). Saved as "EffectType" and
// "EffectParam", both 32-bit integers (a wider effectType keeps its low 32 bits). Loading builds
// the public object from the loaded fields; one never set is built on first read. Keeps its
// generated effectId. Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/project/KTPEffect.h"

namespace zanfo {

class KTPAudioEffect final : public KTPEffect {
  public:
    static constexpr std::string_view kType = "audio_effect";

    std::string type() const override { return std::string(kType); }

    int64_t effectType() const { return effectType_; }
    void setEffectType(int64_t value) { effectType_ = value; }
    int32_t effectParam() const { return effectParam_; }
    void setEffectParam(int32_t value) { effectParam_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    // Takes a ZanfoAudioEffect; any other object is refused with a warning and changes nothing.
    void updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) override;
    std::shared_ptr<ZanfoJSONModel> toNativeEffect() const override {
        return toNativeAudioEffect();
    }
    // A new public object from the stored fields.
    std::shared_ptr<ZanfoAudioEffect> toNativeAudioEffect() const;
    // nativeEffect as its kind; nothing when another kind of object was set.
    std::shared_ptr<ZanfoAudioEffect> editorEffect();

  private:
    int64_t effectType_ = 0;
    int32_t effectParam_ = 0;
};

}  // namespace zanfo
