#pragma once
// TranscodeWaiter: a transcode callback for callers that wait for the end. It keeps the first
// error, hands each progress step to an optional function (on the transcoder's thread), and
// Wait() blocks until on_exit, answering the first error (0 when there was none).
// TranscodePtr owns a transcoder made by TranscodeFactory::CreateV2 and releases it through the
// factory. Thread contract: callbacks from the transcoder's threads, Wait from any other.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/tools/transcode/ITranscodeV2.h"
#include "engine/tools/transcode/TranscodeFactory.h"

namespace Ob {

class TranscodeWaiter : public ITranscodeCallback {
  public:
    explicit TranscodeWaiter(std::function<void(int32_t)> onProgress = {})
        : on_progress_(std::move(onProgress)) {}

    void on_error(int32_t code) override;
    void on_exit() override;
    void on_progress(int32_t percent) override;
    int32_t Wait();

  private:
    const std::function<void(int32_t)> on_progress_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int32_t error_ = 0;
};

struct TranscodeRelease {
    void operator()(ITranscodeV2* transcode) const { TranscodeFactory::Release(transcode); }
};
using TranscodePtr = std::unique_ptr<ITranscodeV2, TranscodeRelease>;

}  // namespace Ob
