#pragma once
// The plugin at the end of the example's decoding graph: the video and the audio decoder plugins
// send their frames to it over links and their states to it as its event address. It counts
// video frames (checking that presentation times rise), keeps the first frame at or after each
// of a few chosen times for the thumbnails, measures the decoded audio (16-bit interleaved PCM)
// and records every error code and the video decoder's flush answer.
//
// Thread contract: OnData and OnOtherMsg run on the plugin's own queue; the getters and
// WaitForVideoFlush may be called from any thread (everything they read is under the mutex).
// Ownership: held by std::shared_ptr like every plugin; kept frames are shared with the decoders'
// pixel buffers until the sink is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/TesqoPlugin.h"

namespace example {

using zerivo::MicroCoreHandler;

class DecodeSink : public zerivo::nerbo::TesqoPlugin {
  public:
    struct Counts {
        int64_t videoFrames = 0;
        int64_t firstPts = -1;  // microseconds, of the first video frame
        int64_t lastPts = -1;
        int64_t outOfOrder = 0;  // video frames whose pts did not rise
        int64_t audioFrames = 0;
        int64_t audioSamples = 0;  // per channel
        int32_t audioPeak = 0;     // largest absolute 16-bit sample
        std::vector<int32_t> errors;
    };

    // `thumbnailTimes`: rising presentation times (microseconds) to keep a frame for.
    DecodeSink(MicroCoreHandler* core, int32_t id, std::vector<int64_t> thumbnailTimes);

    Counts counts() const;
    std::vector<std::shared_ptr<zerivo::nerbo::VideoFrame>> thumbnails() const;
    // Waits for the video decoder's flush answer; false on time-out.
    bool WaitForVideoFlush(std::chrono::milliseconds timeout);
    // Waits until at least `frames` video frames arrived; false on time-out.
    bool WaitForVideoFrames(int64_t frames, std::chrono::milliseconds timeout);

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    // The sink has no outputs and keeps no link state of its own.
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

  private:
    void OnVideoFrame(const std::shared_ptr<zerivo::nerbo::VideoFrame>& frame);

    const std::vector<int64_t> thumbnailTimes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Counts counts_;                                                 // guarded by mutex_
    std::vector<std::shared_ptr<zerivo::nerbo::VideoFrame>> kept_;  // guarded by mutex_
    bool videoFlushed_ = false;                                     // guarded by mutex_
};

}  // namespace example
