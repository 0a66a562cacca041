#pragma once
// AudioFilterTranscode: the media filter that decodes audio packets and encodes them again as AAC
// on a thread of its own. Input: AudioPackets, then the EndFrame marker; output: the encoded
// AudioPackets (the codec configuration first) and, after both codecs are flushed, the marker.
// The thread handles one input item while the output holds fewer than 4; producers see IsFull
// at 4 inputs. Decode and encode failures and codec messages go to OnError; the filter goes on.
//
// States: 0 not initialised, 1 initialised, 2 paused, 3 running. A failed Init releases what it
// made and stays in 0 (Start then answers -1). Stop joins the thread (state 1); Uninit stops,
// releases the codecs (state 0).
// Thread contract: queue operations from any thread (each queue has its own mutex); Init, Start,
// Pause, Stop, Uninit from the owner's thread (Stop and Uninit from inside the callback are
// refused with a log line: they would join the thread itself). The callback runs on the filter's
// thread (OnConsumed also on Clear's caller).
// Ownership: made by CreateMediaFilter(3); owns its codecs and thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/media/decode/audio/AudioDecoder.h"
#include "engine/media/encode/AudioEncodeConfig.h"
#include "engine/media/encode/AudioEncoder.h"
#include "engine/tools/transcode/IMediaFilter.h"
#include "engine/tools/transcode/MediaFilterQueues.h"

namespace Ob {

class AudioFilterTranscode : public IMediaFilter {
  public:
    AVBASE_RTTI_CLASS_ID(AudioFilterTranscode)

    static constexpr int64_t kQueueCapacity = 4;

    AudioFilterTranscode();

    void* RTTI_DynamicCast(uint64_t clsId) override;
    // 0, or -1 when a codec cannot be made (logged; state stays 0). Refused (-1) after Init.
    int32_t Init(const MediaFilterParam* param) override;
    int32_t Start() override;
    void Pause() override;
    void Stop() override;
    void Uninit() override;
    void Release() override;
    bool IsEmpty() override;
    bool IsFull() override;
    int64_t Count() override;
    MediaItem Front() override;
    void PopFront() override;
    void PushBack(MediaItem item) override;
    void Clear() override;

    int32_t state() const { return state_.load(); }
    // The encoder configuration Init made.
    zerivo::nerbo::AudioEncodeConfig encoderConfig() const { return encoderConfig_; }

  protected:
    ~AudioFilterTranscode() override;

  private:
    class DecoderCallback;
    class EncoderCallback;

    void Runnable();
    bool OnOwnThread() const { return std::this_thread::get_id() == threadId_.load(); }
    bool WorkPossible();
    void HandleOneItem();
    void ReleaseCodecs();
    void Wake();
    // From the codec callbacks.
    void OnDecodedFrame(zerivo::nerbo::AudioFrame* frame);
    void OnEncodedPacket(const std::shared_ptr<zerivo::nerbo::AudioPacket>& packet);
    void ReportError(int32_t code);

    MediaFilterParam param_;
    std::atomic<int32_t> state_{0};
    std::atomic<int32_t> runFlag_{0};
    std::mutex processMutex_;
    std::mutex pauseMutex_;
    std::condition_variable cond_;
    std::thread thread_;
    // The filter thread's id, set by the thread itself (the owner may still be storing thread_).
    std::atomic<std::thread::id> threadId_{};

    MediaFilterQueues queues_;

    std::unique_ptr<zerivo::nerbo::AudioDecoder> decoder_;
    zerivo::nerbo::AudioEncoderPtr encoder_;
    std::unique_ptr<DecoderCallback> decoderCallback_;
    std::unique_ptr<EncoderCallback> encoderCallback_;
    zerivo::nerbo::AudioEncodeConfig encoderConfig_;
};

}  // namespace Ob
