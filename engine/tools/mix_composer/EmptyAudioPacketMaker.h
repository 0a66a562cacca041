#pragma once
// EmptyAudioPacketMaker: silence for a stretch of media time. A thread of its own makes zeroed
// PCM frames of 1024 samples, each one frame duration after the last (the first one after the
// start time), encodes them to AAC (64 kbit/s) with an encoder of its own, and keeps at most four
// results queued for the consumer: encoded AudioPackets, the configuration packet (type 10)
// first, the n-th audio packet at start + n frame durations (whatever the encoder's delay), or,
// without encoding, the frames themselves. With encoding the thread ends by itself once
// an encoded packet is later than the end time; without, it runs four frames ahead until stopped.
//
// States: 1 idle, 2 running, 4 stopping. Start: 0, -1 (no encoder, state stays idle), -4 when not
// idle. Stop joins the thread and empties the queue; the destructor stops too.
// Thread contract: Start, GetPacket, IsFinished and Stop from the consumer's thread; the encoder
// is used and destroyed on the production thread, whose OnEncoded calls fill the queue. One mutex
// guards the state, the queue and the last output time.
// Times are microseconds.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/media/MediaFrame.h"
#include "engine/media/encode/AudioEncoder.h"

namespace zerivo::nerbo {

class EmptyAudioPacketMaker : public AudioEncoderCallback {
  public:
    static constexpr int32_t kStateIdle = 1;
    static constexpr int32_t kStateRunning = 2;
    static constexpr int32_t kStateStopping = 4;
    static constexpr size_t kQueueLimit = 4;
    static constexpr int32_t kSamplesPerFrame = 1024;
    static constexpr uint32_t kBitRateKbps = 64;

    // A channel count or sample rate of 0 (or below) keeps the default: 1 channel, 44100 Hz.
    // `sampleFormat` in AudioFrame's numbering (1: signed 16-bit interleaved).
    EmptyAudioPacketMaker(int32_t channels, int32_t sampleRate, int32_t sampleFormat,
                          int64_t endTime, int64_t startTime, bool encode);
    ~EmptyAudioPacketMaker() override;
    EmptyAudioPacketMaker(const EmptyAudioPacketMaker&) = delete;
    EmptyAudioPacketMaker& operator=(const EmptyAudioPacketMaker&) = delete;

    int32_t Start();
    // The oldest queued packet (an AudioPacket with encoding, else an AudioFrame), or null when
    // none is ready; wakes the production thread.
    std::shared_ptr<MediaFrame> GetPacket();
    // An encoded packet later than the end time came out, the thread has ended and the queue is
    // empty: no packet comes any more.
    bool IsFinished();
    // Always 0.
    int32_t Stop();

    // AudioEncoderCallback, on the production thread.
    int32_t OnEncoded(const std::shared_ptr<AudioPacket>& packet) override;
    int32_t OnEncoderEvent(int32_t code) override;

    int32_t state();
    int32_t channels() const { return channels_; }
    int32_t sampleRate() const { return sampleRate_; }
    // 1,024,000,000 / sample rate (23219 at 44100 Hz).
    int64_t frameDuration() const { return frameDuration_; }

  private:
    void Produce();

    std::mutex mutex_;
    std::condition_variable cond_;
    int32_t state_ = kStateIdle;
    int32_t channels_ = 1;
    int32_t sampleRate_ = 44100;
    int32_t sampleFormat_ = 1;
    int64_t endTime_ = 0;
    int64_t startTime_ = 0;
    int64_t lastFrameTime_ = 0;   // production thread only
    int64_t lastOutputTime_ = 0;  // guarded by mutex_
    int64_t encodedFrames_ = 0;   // production thread only
    bool encode_ = true;
    AudioEncoderPtr encoder_;
    std::deque<std::shared_ptr<MediaFrame>> queue_;
    int64_t frameDuration_ = 0;
    std::thread thread_;
};

}  // namespace zerivo::nerbo
