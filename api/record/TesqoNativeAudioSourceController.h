#pragma once
// TesqoNativeAudioSourceController: the live sound settings of one source over the engine's
// AudioSourceController (shared with the engine, which picks each change up through its modify
// mask). Units: volume and effect weight are percent here and fractions in the engine; fades are
// seconds here and microseconds in the engine; denoise is 0..100 in both.
// - volume is kept clamped to 0..100 (default 50); the engine volume is 0 while muted, else
//   volume / 100.
// - denoise: a negative value clears the engine weight and keeps the stored value; otherwise the
//   value clamped to 0..100 is stored and given to the engine.
// - effect, fades: null clears the engine value; the getters build new objects from the engine
//   (effect weight and fade length rounded to the nearest unit, so what was set reads back).
// - aecFarSourceId 0 clears the engine's echo-cancellation far end; it then reads 0.
// A new wrapper sets engine volume 0.5 and need-output on.
// Thread contract: no lock of its own (the engine controller locks each access); use it from the
// owning controller's queue or the main queue.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/TesqoNativeControllerBase.h"
#include "engine/model/media_source/AudioSourceController.h"

namespace zanfo {

class TesqoNativeAudioSourceController : public TesqoNativeControllerBase {
    struct Token {
        explicit Token() = default;
    };

  public:
    using NativeController = zerivo::nerbo::media_source::AudioSourceController;

    // Null, with a log line, for a null engine controller.
    static std::shared_ptr<TesqoNativeAudioSourceController> initWithController(
        std::shared_ptr<NativeController> controller);
    // Not usable: reports "please use initWithController:" and answers null.
    static std::shared_ptr<TesqoNativeAudioSourceController> init();

    TesqoNativeAudioSourceController(Token, std::shared_ptr<NativeController> controller);

    bool needOutput() const override;
    void setNeedOutput(bool needOutput) override;
    bool needRender() const override;
    void setNeedRender(bool needRender) override;

    bool isMute() const { return isMute_; }
    void setIsMute(bool mute);
    int32_t volume() const { return volume_; }
    void setVolume(int32_t volume);
    int32_t denoise() const { return denoise_; }
    void setDenoise(int32_t denoise);
    bool usingVoiceProcessingIO() const;
    void setUsingVoiceProcessingIO(bool on);
    uint64_t aecFarSourceId() const;
    void setAecFarSourceId(uint64_t sourceId);

    std::shared_ptr<ZanfoAudioEffect> effect() const;
    void setEffect(const std::shared_ptr<const ZanfoAudioEffect>& effect);
    std::shared_ptr<ZanfoAudioFade> fadeIn() const;
    void setFadeIn(const std::shared_ptr<const ZanfoAudioFade>& fade);
    std::shared_ptr<ZanfoAudioFade> fadeOut() const;
    void setFadeOut(const std::shared_ptr<const ZanfoAudioFade>& fade);

    const std::shared_ptr<TesqoNativeAudioSourceInfo>& info() const { return info_; }
    const std::shared_ptr<NativeController>& nativeController() const { return nativeController_; }

  private:
    void updateVolume();

    bool isMute_ = false;
    int32_t volume_ = 50;
    int32_t denoise_ = 0;
    std::shared_ptr<TesqoNativeAudioSourceInfo> info_;
    const std::shared_ptr<NativeController> nativeController_;
};

}  // namespace zanfo
