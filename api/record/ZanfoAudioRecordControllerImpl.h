#pragma once
// ZanfoAudioRecordControllerImpl: the controller of an audio-only source: an audio file the engine
// reads itself (background music), and the base of the pushed-audio controllers. Its native model
// is a TesqoNativeAudioSource; the per-source sound settings (volume in percent, mute, mix = the
// engine's need-output flag, fade-in) live in that model's audio controller and every change is
// sent to the recorder (updateSource: at once, or once at the end of an edit bracket).
//
// initWithSource: a buffer source (type 0) must be a microphone or PCM source with an audio info
// ("Audio info not found" is reported and no controller is made otherwise); a file source (type
// 1) must name a readable file ("Only audio files are supported for now" for a source without a
// file; the error line "Create ZanfoAudioRecordControllerImpl ERROR! can not read file: <path>"
// and no controller for an unreadable one). A file controller renders its sound (need render),
// starts at volume 50 and is ready for audio as soon as it is prepared.
// Threads: control members on the main queue.

#include <cstdint>
#include <memory>

#include "api/record/ZanfoRecordControllerImpl.h"

namespace zanfo {

class TesqoNativeAudioSourceController;

class ZanfoAudioRecordControllerImpl : public ZanfoRecordControllerImpl,
                                       public virtual ZanfoAudioRecordController {
  public:
    static constexpr const char* kClassName = "ZanfoAudioRecordControllerImpl";

    static std::shared_ptr<ZanfoAudioRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoAudioRecordControllerImpl(Token token) : ZanfoRecordControllerImpl(token) {}
    const char* className() const override { return kClassName; }

    // The audio controller of the native model (an audio source or an audio-video source); null,
    // reported as "self.nativeModel CAN NOT BE NULL!!", for any other model.
    std::shared_ptr<TesqoNativeAudioSourceController> nativeAudioController() const;
    std::shared_ptr<TesqoNativeControllerBase> nativeController() const override;
    // Whether the audio is pushed by the source (ready with its first buffer, not at prepare).
    virtual bool isStreamAudio() const { return false; }
    bool onPrepare() override;

    // ZanfoAudioRecordController; the setters send the change to the recorder.
    int32_t volume() const override;
    void setVolume(int32_t volume) override;
    bool isMute() const override;
    void setIsMute(bool isMute) override;
    bool isMix() const override;
    void setIsMix(bool isMix) override;
    std::shared_ptr<const ZanfoAudioFade> fadeIn() const override;
    void setFadeIn(const std::shared_ptr<const ZanfoAudioFade>& fadeIn) override;

  protected:
    // Builds the native model for the source's kind; false when the controller must be refused.
    bool initAudioModel();
    bool initBufferSource();
    bool initFileSource();
};

}  // namespace zanfo
