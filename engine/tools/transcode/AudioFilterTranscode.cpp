/*
 * Runs a decode and encode chain on one worker thread between an input and an output queue.
 * Runnable waits until there is input and room for output, then HandleOneItem gives the front
 * packet to the decoder; decoded frames come back through DecoderCallback into the encoder, and
 * encoded packets through EncoderCallback into the output queue. state_ is the owner's view of the
 * life cycle, while runFlag_ steers the thread: 0 ends it, 1 lets it work, 2 holds it. pauseMutex_
 * guards the sleep and wake-up, processMutex_ is held while an item is handled. Init must succeed
 * before Start.
 */
#include "engine/tools/transcode/AudioFilterTranscode.h"

#include <chrono>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/EndFrame.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/media/decode/audio/AudioDecoderFactory.h"
#include "platform/MutexLock.h"

namespace Ob {
namespace {

constexpr const char* kAudioFilterTranscodeTag = "AudioFilterTranscode";
// The longest sleep before the thread looks at its flag and queues again, even without a
// notification.
constexpr auto kAudioFilterTranscodeWait = std::chrono::seconds(1);
// Decoded output: 16-bit interleaved, what the AAC encoder takes.
constexpr int32_t kAudioFilterTranscodeSampleFormat = 1;

}  // namespace

// Passes decoder results to the filter. The owner pointer is not counted: the filter owns this
// object and destroys it after the decoder.
class AudioFilterTranscode::DecoderCallback : public zerivo::nerbo::AudioDecoderCallback {
  public:
    explicit DecoderCallback(AudioFilterTranscode* owner) : owner_(owner) {}
    int32_t OnDecoded(zerivo::nerbo::AudioFrame* frame) override {
        owner_->OnDecodedFrame(frame);
        return 0;
    }
    int32_t OnDecodedMsgHandle(int32_t code) override {
        owner_->ReportError(code);
        return 0;
    }

  private:
    AudioFilterTranscode* owner_;
};

class AudioFilterTranscode::EncoderCallback : public zerivo::nerbo::AudioEncoderCallback {
  public:
    explicit EncoderCallback(AudioFilterTranscode* owner) : owner_(owner) {}
    int32_t OnEncoded(const std::shared_ptr<zerivo::nerbo::AudioPacket>& packet) override {
        owner_->OnEncodedPacket(packet);
        return 0;
    }
    int32_t OnEncoderEvent(int32_t code) override {
        owner_->ReportError(code);
        return 0;
    }

  private:
    AudioFilterTranscode* owner_;
};

AudioFilterTranscode::AudioFilterTranscode() = default;

AudioFilterTranscode::~AudioFilterTranscode() {
    // Owners stop and uninitialise first; a filter released while running is ended here, without
    // calling back.
    if (thread_.joinable()) {
        {
            // Changing the flag under the mutex keeps the change from falling between the thread's
            // check and its wait, where the notification would be lost.
            std::lock_guard<std::mutex> lock(pauseMutex_);
            runFlag_.store(0);
        }
        cond_.notify_all();
        thread_.join();
    }
    ReleaseCodecs();
}

void* AudioFilterTranscode::RTTI_DynamicCast(uint64_t clsId) {
    if (clsId == AudioFilterTranscode::RTTI_GetClsId()) return this;
    return IMediaFilter::RTTI_DynamicCast(clsId);
}

int32_t AudioFilterTranscode::Init(const MediaFilterParam* param) {
    if (!param) {
        UMB_LOGE(kAudioFilterTranscodeTag, "Init without a configuration");
        return -1;
    }
    if (state_.load() != 0) {
        UMB_LOGE(kAudioFilterTranscodeTag, "Init in state %d refused", state_.load());
        return -1;
    }
    // The configuration is copied, but the callback in it is only a pointer and must stay valid
    // until Uninit is done, since Clear still calls it.
    param_ = *param;
    // Made before the codecs, which are given raw pointers to them.
    decoderCallback_ = std::make_unique<DecoderCallback>(this);
    encoderCallback_ = std::make_unique<EncoderCallback>(this);

    zerivo::nerbo::AudioDecoderPluginInitReq dec;
    dec.mSampleRate = uint32_t(param_.inSampleRate);
    dec.mChannels = uint32_t(param_.inChannels);
    dec.mSoundFormat = param_.inSampleFormat;
    dec.mOutSampleRate = 0;
    dec.mOutChannels = 0;
    dec.mOutputSoundFormat = kAudioFilterTranscodeSampleFormat;
    dec.mCodec = param_.inCodec;
    dec.mStrategy = 0;
    decoder_ = zerivo::nerbo::CreateAudioDecoder(dec, decoderCallback_.get());
    if (!decoder_) {
        UMB_LOGE(kAudioFilterTranscodeTag, "failed to create decoder");
        ReleaseCodecs();
        return -1;
    }
    encoderConfig_ = zerivo::nerbo::AudioEncodeConfig{};
    encoderConfig_.mSampleRate =
        uint32_t(param_.outSampleRate > 0 ? param_.outSampleRate : param_.inSampleRate);
    encoderConfig_.mChannels =
        uint32_t(param_.outChannels > 0 ? param_.outChannels : param_.inChannels);
    encoderConfig_.mBitRate = 64;
    // Raw frames: the MP4 muxer stores AAC without transport headers.
    encoderConfig_.mBitStreamType = zerivo::nerbo::kAacBitStreamRaw;
    encoderConfig_.mAudioFormat = uint32_t(kAudioFilterTranscodeSampleFormat);
    encoder_ = zerivo::nerbo::CreateAudioEncoder(encoderConfig_, encoderCallback_.get());
    if (!encoder_) {
        UMB_LOGE(kAudioFilterTranscodeTag, "failed to create encoder");
        ReleaseCodecs();
        return -1;
    }
    // Set only once both codecs exist, so Start cannot run with half a chain.
    state_.store(1);
    return 0;
}

int32_t AudioFilterTranscode::Start() {
    UMB_LOGI(kAudioFilterTranscodeTag, "Start.");
    switch (state_.load()) {
        case 1:
            // Must be set before the thread exists: Runnable leaves its loop at once when it reads
            // 0.
            runFlag_.store(1);
            thread_ = std::thread([this] { Runnable(); });
            break;
        // A paused filter still has its thread, asleep in Runnable, so it is woken and no second
        // one is made.
        case 2: {
            std::lock_guard<std::mutex> lock(pauseMutex_);
            runFlag_.store(1);
            cond_.notify_all();
            break;
        }
        case 3:
            return 0;
        default:
            return -1;
    }
    state_.store(3);
    return 0;
}

// Once this returns to another thread no further item is begun, because Runnable reads the flag
// again after taking processMutex_.
void AudioFilterTranscode::Pause() {
    if (state_.load() != 3) return;
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        runFlag_.store(2);
    }
    // From the filter's own thread (a callback) the item in work is the caller's own.
    if (OnOwnThread()) {
        state_.store(2);
        return;
    }
    // The item in work finishes first.
    std::lock_guard<std::mutex> wait(processMutex_);
    state_.store(2);
}

// Works from paused as well as running, as flag 0 also ends the waiting loop. Queued items and
// codecs are kept, so a later Start makes a new thread that goes on with them.
void AudioFilterTranscode::Stop() {
    if (OnOwnThread()) {
        UMB_LOGE(kAudioFilterTranscodeTag, "Stop from the filter's own thread refused");
        return;
    }
    const int32_t state = state_.load();
    if (state != 2 && state != 3) return;
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        runFlag_.store(0);
    }
    cond_.notify_all();
    if (thread_.joinable()) thread_.join();
    state_.store(1);
}

void AudioFilterTranscode::Uninit() {
    if (OnOwnThread()) {
        UMB_LOGE(kAudioFilterTranscodeTag, "Uninit from the filter's own thread refused");
        return;
    }
    const int32_t state = state_.load();
    if (state == 2 || state == 3) {
        Stop();
        if (state_.load() != 1) return;  // refused
    }
    // The thread has been joined by now, so nothing is using the codecs when they are released
    // next.
    Clear();
    ReleaseCodecs();
    state_.store(0);
}

void AudioFilterTranscode::Release() {
    delete this;  // made by CreateMediaFilter, given back here
}

// The decoder goes first because its frames lead into the encoder, and the callback objects last
// because the codecs point at them. Null members are skipped, so this also serves a partly
// finished Init and a repeated call.
void AudioFilterTranscode::ReleaseCodecs() {
    if (decoder_) decoder_->UnInit();
    decoder_.reset();
    encoder_.reset();
    decoderCallback_.reset();
    encoderCallback_.reset();
}

// The queue questions look at different ends: IsEmpty, Front and PopFront concern the output,
// IsFull, Count and PushBack the input.
bool AudioFilterTranscode::IsEmpty() {
    return queues_.OutputEmpty();
}

bool AudioFilterTranscode::IsFull() {
    return queues_.InputCount() >= kQueueCapacity;
}

int64_t AudioFilterTranscode::Count() {
    return queues_.InputCount();
}

MediaItem AudioFilterTranscode::Front() {
    return queues_.OutputFront();
}

// Taking an output item may make the room the thread is waiting for.
void AudioFilterTranscode::PopFront() {
    queues_.PopOutput();
    Wake();
}

// The capacity is not checked here; a producer asks IsFull beforehand.
void AudioFilterTranscode::PushBack(MediaItem item) {
    queues_.PushInput(std::move(item));
    Wake();
}

void AudioFilterTranscode::Clear() {
    queues_.ClearInput();
    if (param_.callback) param_.callback->OnConsumed();
    queues_.ClearOutput();
    Wake();
}

// Queues change outside pauseMutex_, so taking it briefly makes sure the thread is either already
// waiting, and hears the notification, or has yet to check and sees the change.
void AudioFilterTranscode::Wake() {
    { std::lock_guard<std::mutex> lock(pauseMutex_); }
    cond_.notify_all();
}

// Room is judged between items only: with 3 outputs waiting, an item that yields 2 packets leaves
// 5.
bool AudioFilterTranscode::WorkPossible() {
    if (runFlag_.load() != 1) return false;
    return !queues_.InputEmpty() && queues_.OutputCount() < kQueueCapacity;
}

void AudioFilterTranscode::Runnable() {
    threadId_.store(std::this_thread::get_id());
    while (runFlag_.load() != 0) {
        if (!WorkPossible()) {
            std::unique_lock<std::mutex> lock(pauseMutex_);
            // Checked again under the mutex, since the first check was made without it and
            // wake-ups can be spurious.
            while (runFlag_.load() != 0 && !WorkPossible()) {
                cond_.wait_for(lock, kAudioFilterTranscodeWait);
            }
            if (runFlag_.load() == 0) break;
        }
        std::lock_guard<std::mutex> lock(processMutex_);
        // Pause or Stop may have changed the flag while this thread waited for processMutex_.
        if (runFlag_.load() == 1) HandleOneItem();
    }
    // A thread id can be reused after the join, so a stale one could make an outside caller look
    // like the filter's thread.
    threadId_.store(std::thread::id());
}

// The item stays at the front of the input while it is worked on, so it still counts towards
// IsFull. Whatever is not an AudioPacket is treated as the end marker.
void AudioFilterTranscode::HandleOneItem() {
    const MediaItem item = queues_.InputFront();
    // A Clear can empty the queue between WorkPossible and here.
    if (!item) return;
    // The item leaves the input once handled, unless a Clear took it meanwhile.
    auto removeItem = [this, &item] { queues_.RemoveInput(item); };
    IMediaFilterCallback* callback = param_.callback;
    if (auto packet = zerivo::nerbo::PluginDataCast<zerivo::nerbo::AudioPacket>(item)) {
        const int64_t endTime = packet->pts + packet->duration;
        const int32_t r = decoder_ ? decoder_->Decode(*packet) : -1;
        // Removed before OnConsumed, so that a producer reacting to the call already finds the
        // free place.
        removeItem();
        if (callback) {
            callback->OnConsumed();
            if (r != 0) callback->OnError(r);
            // Progress is reported for a packet that failed to decode as well, so it moves on past
            // damaged data.
            callback->OnProgress(endTime);
        }
        return;
    }
    // The end marker: both codecs hand over what they hold before it goes out.
    if (decoder_) decoder_->Flush();
    // Comes after the decoder's flush, whose last frames still have to pass through the encoder.
    if (encoder_) {
        const int32_t r = encoder_->Flush();
        if (r != 0) ReportError(r);
    }
    // The marker is queued behind the flushed packets, so a consumer that reaches it has seen them
    // first.
    queues_.PushOutput(item);
    if (callback) callback->OnProduced();
    removeItem();
    if (callback) callback->OnConsumed();
}

void AudioFilterTranscode::OnDecodedFrame(zerivo::nerbo::AudioFrame* frame) {
    if (!encoder_ || !frame) return;
    const int32_t r = encoder_->Encode(frame);
    if (r != 0) ReportError(r);
}

void AudioFilterTranscode::OnEncodedPacket(
    const std::shared_ptr<zerivo::nerbo::AudioPacket>& packet) {
    if (!packet) return;
    queues_.PushOutput(packet);
    if (param_.callback) param_.callback->OnProduced();
}

void AudioFilterTranscode::ReportError(int32_t code) {
    if (param_.callback) param_.callback->OnError(code);
}

}  // namespace Ob
