#include "sdk/public/media/TranscodeCallbackImpl.h"

#include "sdk/public/media/ZanfoCrop.h"

namespace zanfo {
namespace {

thread_local int tTranscodeCallbackDepth = 0;

// Marks the thread as inside a callback for the forwarding call and the release of the crop
// reference it took.
class TranscodeCallbackScope {
  public:
    TranscodeCallbackScope() { ++tTranscodeCallbackDepth; }
    ~TranscodeCallbackScope() { --tTranscodeCallbackDepth; }
    TranscodeCallbackScope(const TranscodeCallbackScope&) = delete;
    TranscodeCallbackScope& operator=(const TranscodeCallbackScope&) = delete;
};

}  // namespace

bool TranscodeCallbackImpl::isDispatching() {
    return tTranscodeCallbackDepth > 0;
}

void TranscodeCallbackImpl::on_error(int32_t code) {
    TranscodeCallbackScope scope;
    if (const auto crop = crop_.lock()) crop->cropErrorCallBack(code);
}

void TranscodeCallbackImpl::on_exit() {
    TranscodeCallbackScope scope;
    if (const auto crop = crop_.lock()) crop->cropTaskComplete();
}

void TranscodeCallbackImpl::on_progress(int32_t percent) {
    TranscodeCallbackScope scope;
    if (const auto crop = crop_.lock()) crop->cropTaskProgress(percent);
}

}  // namespace zanfo
