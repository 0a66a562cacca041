#pragma once
// TranscodeCallbackImpl: the transcoder's callback of a ZanfoCrop. It holds the crop weakly and
// forwards each event to the crop's receivers (which move it to the main queue): errors to
// cropErrorCallBack, the end to cropTaskComplete, progress to cropTaskProgress. Events that come
// after the crop is gone do nothing.
// Thread contract: called on the transcoder's threads; made and destroyed by the crop, after the
// transcoder it serves has been released.

#include <cstdint>
#include <memory>

#include "engine/tools/transcode/ITranscodeV2.h"

namespace zanfo {

class ZanfoCrop;

class TranscodeCallbackImpl : public Ob::ITranscodeCallback {
  public:
    explicit TranscodeCallbackImpl(std::weak_ptr<ZanfoCrop> crop) : crop_(std::move(crop)) {}

    void on_error(int32_t code) override;
    void on_exit() override;
    void on_reserved0() override {}
    void on_progress(int32_t percent) override;
    void on_reserved1() override {}

    // Whether the calling thread is inside one of these callbacks (a crop released there must not
    // release its transcoder on that thread).
    static bool isDispatching();

  private:
    const std::weak_ptr<ZanfoCrop> crop_;
};

}  // namespace zanfo
