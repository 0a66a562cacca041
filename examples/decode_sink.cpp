/*
 * Sorts incoming decoder output into video frames, audio frames and state messages, and folds each
 * into one set of counters under a single mutex. OnData passes video on to OnVideoFrame and
 * handles audio itself, while OnOtherMsg collects negative codes and the flush answer. Video
 * frames and the flush answer also signal the condition variable, which wakes the two wait methods
 * to test their conditions again.
 */
#include "examples/decode_sink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/media/decode/audio/AudioDecoderPlugin.h"
#include "engine/media/decode/video/VideoDecoderPluginMsgs.h"

namespace example {

using zerivo::MicroCoreHandler;

using zerivo::nerbo::AudioFrame;
using zerivo::nerbo::PluginDataCast;
using zerivo::nerbo::RcPluginData;
using zerivo::nerbo::VideoFrame;

DecodeSink::DecodeSink(MicroCoreHandler* core, int32_t id, std::vector<int64_t> thumbnailTimes)
    : TesqoPlugin(core, id, "decode_sink", "sink", 1), thumbnailTimes_(std::move(thumbnailTimes)) {}

DecodeSink::Counts DecodeSink::counts() const {
    // The whole struct is copied under one lock, so its fields belong to the same moment.
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

std::vector<std::shared_ptr<VideoFrame>> DecodeSink::thumbnails() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

bool DecodeSink::WaitForVideoFlush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag is never cleared, so once a flush answer has come, later calls return true at once.
    return changed_.wait_for(lock, timeout, [this] { return videoFlushed_; });
}

bool DecodeSink::WaitForVideoFrames(int64_t frames, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counts_.videoFrames >= frames; });
}

int32_t DecodeSink::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                           const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    if (auto video = PluginDataCast<RcPluginData<VideoFrame>>(data)) {
        if (video->frame()) OnVideoFrame(video->frame());
        return 0;
    }
    auto audio = PluginDataCast<RcPluginData<AudioFrame>>(data);
    if (!audio || !audio->frame()) return 0;
    const AudioFrame& frame = *audio->frame();
    int32_t peak = 0;
    // Other sample formats still count as frames and samples but leave the peak at 0.
    if (frame.format == zerivo::nerbo::kSoundFormatS16) {
        const uint32_t count = frame.payloadSize() / sizeof(int16_t);
        for (uint32_t i = 0; i < count; ++i) {
            int16_t sample = 0;
            std::memcpy(&sample, frame.payload() + i * sizeof(int16_t), sizeof(sample));
            // Widening first matters for -32768, whose absolute value 32768 does not fit in 16
            // bits.
            peak = std::max(peak, std::abs(int32_t(sample)));
        }
    }
    // The sample scan is done before locking, so getters are not held up by it.
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.audioFrames;
    counts_.audioSamples += frame.GetSampleCount();
    counts_.audioPeak = std::max(counts_.audioPeak, peak);
    return 0;
}

void DecodeSink::OnVideoFrame(const std::shared_ptr<VideoFrame>& frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must run before lastPts is overwritten, as each frame is compared with its predecessor
        // only: for pts 0, 40, 20, 30 just the 20 counts.
        if (counts_.videoFrames > 0 && frame->pts <= counts_.lastPts) ++counts_.outOfOrder;
        if (counts_.videoFrames == 0) counts_.firstPts = frame->pts;
        ++counts_.videoFrames;
        counts_.lastPts = frame->pts;
        // Frames come in display order: the first one at or after the next chosen time is kept.
        if (kept_.size() < thumbnailTimes_.size() && frame->pts >= thumbnailTimes_[kept_.size()]) {
            // The size of kept_ is also the index of the next time, so a frame fills at most one
            // slot: times 5000 and 10000 with frames at 0, 33333 and 66666 keep the last two.
            kept_.push_back(frame);
        }
    }
    changed_.notify_all();
}

int32_t DecodeSink::OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    using namespace zerivo::nerbo;
    std::unique_lock<std::mutex> lock(mutex_);
    if (msg->type_id() == VideoDecoderPluginStateRsp::TypeId()) {
        const int32_t code = static_cast<const VideoDecoderPluginStateRsp&>(*msg).code;
        if (code < 0) counts_.errors.push_back(code);  // positive: states and warnings
    } else if (msg->type_id() == AudioDecoderStateRsp::TypeId()) {
        const int32_t code = static_cast<const AudioDecoderStateRsp&>(*msg).code;
        if (code < 0) counts_.errors.push_back(code);
    } else if (msg->type_id() == VideoDecoderPluginFlushRsp::TypeId()) {
        videoFlushed_ = true;
        // Unlocking first lets a woken waiter take the mutex without blocking on this thread.
        lock.unlock();
        changed_.notify_all();
    }
    return 0;
}

}  // namespace example
