#pragma once
// ZanfoPcmRecordControllerImpl: the controller of PCM pushed by the application
// (ZanfoPcmRecordSource): stream audio whose sound is rendered (need render on); the buffers the
// source converted to signed 16-bit interleaved reach the recorder on the controller's output
// queue in push order.

#include <memory>

#include "api/record/ZanfoAudioStreamRecordControllerImpl.h"

namespace zanfo {

class ZanfoPcmRecordControllerImpl : public ZanfoAudioStreamRecordControllerImpl,
                                     public virtual ZanfoPcmRecordController {
  public:
    static constexpr const char* kClassName = "ZanfoPcmRecordControllerImpl";

    // Null unless `source` is a ZanfoPcmRecordSource with an audio info.
    static std::shared_ptr<ZanfoPcmRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoPcmRecordControllerImpl(Token token)
        : ZanfoAudioStreamRecordControllerImpl(token) {}
    const char* className() const override { return kClassName; }

    std::shared_ptr<ZanfoPcmRecordSource> pcmSource() const override;
};

}  // namespace zanfo
