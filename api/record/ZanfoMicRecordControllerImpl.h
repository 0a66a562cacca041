#pragma once
// ZanfoMicRecordControllerImpl: the microphone's controller. Besides the stream audio behaviour it
// exposes the denoise weight (0..100) and the voice effect of the native audio controller; both
// setters send the change to the recorder like the other sound settings.
// Audio-session interruptions: when one begins while the microphone runs and the engine-side
// source is running, the engine-side source is marked stopped (so the engine stops waiting for
// microphone audio) and the change is sent; when it ends, the reverse. The source's own running
// state is untouched. Interruptions arrive on the posting thread.

#include <cstdint>
#include <memory>

#include "api/record/ZanfoAudioStreamRecordControllerImpl.h"
#include "platform/NotificationCenter.h"

namespace zanfo {

class ZanfoAudioEffect;

class ZanfoMicRecordControllerImpl : public ZanfoAudioStreamRecordControllerImpl,
                                     public virtual ZanfoMicRecordController {
  public:
    static constexpr const char* kClassName = "ZanfoMicRecordControllerImpl";

    // Null unless `source` is a ZanfoMicRecordSource.
    static std::shared_ptr<ZanfoMicRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoMicRecordControllerImpl(Token token)
        : ZanfoAudioStreamRecordControllerImpl(token) {}
    const char* className() const override { return kClassName; }

    int32_t denoiseWeight() const override;
    void setDenoiseWeight(int32_t weight) override;
    std::shared_ptr<ZanfoAudioEffect> effect() const;
    void setEffect(const std::shared_ptr<const ZanfoAudioEffect>& effect);
    std::shared_ptr<ZanfoMicRecordSource> micSource() const override;

    // The session's interruption type: 1 began, 0 ended, others ignored.
    void interruptionNotification(int64_t type);

  private:
    platform::NotificationCenter::Token interruptionToken_;
};

}  // namespace zanfo
