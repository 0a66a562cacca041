/*
 * Produces silence on its own thread and hands it out through a short queue that the consumer
 * polls. Start creates the encoder and the thread; Produce feeds silent frames to the encoder,
 * whose OnEncoded calls restamp the packets and queue them, or queues the frames directly when
 * there is no encoder. GetPacket takes results off the queue and so lets a waiting thread go on.
 * The thread itself sets the state back to idle as its last step, so a new Start is refused until
 * then.
 */
#include "engine/tools/mix_composer/EmptyAudioPacketMaker.h"

#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RefCounted.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kEmptyAudioMakerTag = "EmptyAudioPacketMaker";

}  // namespace

// The duration is cut to whole microseconds: 1024000000 / 48000 gives 21333. A rate of 0 or below
// is replaced in the division too, so it cannot divide by zero.
EmptyAudioPacketMaker::EmptyAudioPacketMaker(int32_t channels, int32_t sampleRate,
                                             int32_t sampleFormat, int64_t endTime,
                                             int64_t startTime, bool encode)
    : channels_(channels > 0 ? channels : 1),
      sampleRate_(sampleRate > 0 ? sampleRate : 44100),
      sampleFormat_(sampleFormat),
      endTime_(endTime),
      startTime_(startTime),
      encode_(encode),
      frameDuration_(1024000000LL / (sampleRate > 0 ? sampleRate : 44100)) {}

EmptyAudioPacketMaker::~EmptyAudioPacketMaker() {
    // The thread works on this object's members, so it has to be joined before they go.
    Stop();
}

int32_t EmptyAudioPacketMaker::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kStateIdle) {
        UMB_LOGE(kEmptyAudioMakerTag, "Invalid status!Current Status %d", state_);
        return -4;
    }
    // A thread that ended by itself is joined before the next one starts.
    if (thread_.joinable()) thread_.join();
    if (encode_) {
        AudioEncodeConfig config;
        config.mSampleRate = uint32_t(sampleRate_);
        config.mChannels = uint32_t(channels_);
        config.mBitRate = kBitRateKbps;
        config.mBitStreamType = kAacBitStreamRaw;
        config.mAudioFormat = uint32_t(sampleFormat_);
        config.mStrategy = 0;
        encoder_ = CreateAudioEncoder(config, this);
        if (!encoder_) {
            UMB_LOGE(kEmptyAudioMakerTag, "Create audio encoder failed!");
            return -1;
        }
    }
    state_ = kStateRunning;
    thread_ = std::thread([this] { Produce(); });
    return 0;
}

void EmptyAudioPacketMaker::Produce() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Ends on a packet strictly later than endTime_. Without encoding lastOutputTime_
            // stays 0, so with an end time of 0 or more the loop then runs until the state
            // changes.
            if (state_ != kStateRunning || endTime_ < lastOutputTime_) break;
            cond_.wait(lock,
                       [&] { return queue_.size() < kQueueLimit || state_ != kStateRunning; });
            if (state_ != kStateRunning) break;
        }
        // A lastFrameTime_ of 0 means no frame yet. From start time 1000000 at 44100 Hz the frames
        // get 1023219, then 1046438.
        lastFrameTime_ = (lastFrameTime_ != 0 ? lastFrameTime_ : startTime_) + frameDuration_;
        RefPtr<AudioFrame> frame = AudioFrame::CreateWithSamples(
            sampleRate_, channels_, sampleFormat_, kSamplesPerFrame, lastFrameTime_);
        if (!frame) continue;
        frame->dts = lastFrameTime_;
        if (encoder_) {
            // Called without the mutex, because OnEncoded locks it on this same thread.
            encoder_->Encode(frame.get());
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(ToShared(std::move(frame)));
        }
    }
    // Closing the encoder flushes it: its last packets arrive through OnEncoded.
    if (encoder_) {
        encoder_->Flush();
        encoder_.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kStateIdle;
}

std::shared_ptr<MediaFrame> EmptyAudioPacketMaker::GetPacket() {
    std::shared_ptr<MediaFrame> packet;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return nullptr;
        packet = std::move(queue_.front());
        queue_.pop_front();
    }
    // The freed place may be what Produce waits for; notifying after the unlock lets it take the
    // mutex at once.
    cond_.notify_all();
    return packet;
}

bool EmptyAudioPacketMaker::IsFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread's end (idle) is waited for too: the encoder's flush there still adds packets.
    return lastOutputTime_ > endTime_ && queue_.empty() && state_ == kStateIdle;
}

int32_t EmptyAudioPacketMaker::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == kStateRunning) state_ = kStateStopping;
        queue_.clear();
    }
    cond_.notify_all();
    // Joined without the mutex, which the thread needs to leave its loop and set the idle state.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // The encoder's flush may have queued packets after the first clear, so the queue is emptied
    // again once the thread is gone.
    queue_.clear();
    return 0;
}

int32_t EmptyAudioPacketMaker::OnEncoded(const std::shared_ptr<AudioPacket>& packet) {
    if (!packet) return 0;
    // The encoder stamps its packets from the first frame's time less its own delay; silence
    // has no content to align, so the n-th packet is placed n frame durations after the start,
    // right behind the packet that precedes the silence.
    if (!packet->IsConfig()) {
        ++encodedFrames_;
        // With start 1000000 and 23219 per frame, the third audio packet gets 1069657.
        packet->pts = startTime_ + encodedFrames_ * frameDuration_;
        packet->dts = packet->pts;
        packet->duration = frameDuration_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A configuration packet takes no media time, so it must not move the time that ends
    // production.
    if (!packet->IsConfig()) lastOutputTime_ = packet->pts;
    queue_.push_back(packet);
    return 0;
}

int32_t EmptyAudioPacketMaker::OnEncoderEvent(int32_t) {
    return 0;
}

int32_t EmptyAudioPacketMaker::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

}  // namespace zerivo::nerbo
