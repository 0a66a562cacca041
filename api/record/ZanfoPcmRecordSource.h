#pragma once
// ZanfoPcmRecordSource: PCM that the application pushes (a game's sound, a call's far end) as one
// more audio source of the multi-source recorder. Channel count and rate are fixed at creation;
// the first accepted push names the sample layout (ZanfoRecordPcmFormat) for the life of the
// source. Every push is converted to the recorder's inner layout (signed 16-bit interleaved, same
// rate and channels), stamped by counting frames since the last start (pts = frames / rate,
// independent of the wall clock) and handed to the data-source delegate as a PCM sample buffer.
//
// Results of addAudioBufferList, with the message put into the error (domain
// "com.zanfo.nerbo.record", code = the result):
//    0 delivered;  1 "current pcm source is not running";
//   -1 "bufferList is nil", "frameCount must > 0", an unknown layout code, a buffer list whose
//      buffers do not hold frameCount frames of the layout (count, null data, byte sizes);
//   -2 "pcm format can not be change from(%d) to(%d)";  -3 the conversion failed;
//   -5 the sample buffer could not be made.
// Only frameCount x frame size bytes of each buffer are read, whatever larger size it states.
// A refused push changes nothing, except that the first push that passes the checks fixes the
// layout even if its conversion then fails.
//
// Threads: pushes from any thread, serialised by the source, so buffers reach the delegate in
// presentation order, on the pushing thread (the delegate must not push from inside its call).
// start, stop and the readers from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/ZanfoRecordPcmFormat.h"
#include "api/record/ZanfoRecordSource.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

class ZanfoPcmConverter;

class ZanfoPcmRecordSource : public ZanfoRecordDataSource {
    struct Token {
        explicit Token() = default;
    };

  public:
    static constexpr const char* kErrorDomain = "com.zanfo.nerbo.record";
    static constexpr int32_t kMaxChannelCount = 64;
    static constexpr int32_t kMaxSampleRate = 768000;

    // Result codes of addAudioBufferList.
    static constexpr int32_t kPushOk = 0;
    static constexpr int32_t kPushNotRunning = 1;
    static constexpr int32_t kPushBadArgument = -1;
    static constexpr int32_t kPushFormatChanged = -2;
    static constexpr int32_t kPushConvertFailed = -3;
    static constexpr int32_t kPushBufferFailed = -5;

    // Layout still open: -1. Channels 1 to 64 and a rate of 1 to 768000 Hz; null, with a log line,
    // otherwise.
    static std::shared_ptr<ZanfoPcmRecordSource> initWithChannelCount(int32_t channelCount,
                                                                      int32_t sampleRate);

    ZanfoPcmRecordSource(Token, int32_t channelCount, int32_t sampleRate,
                         std::shared_ptr<TesqoNativeAudioSourceInfo> audioSourceInfo);
    ~ZanfoPcmRecordSource() override;
    ZanfoPcmRecordSource(const ZanfoPcmRecordSource&) = delete;
    ZanfoPcmRecordSource& operator=(const ZanfoPcmRecordSource&) = delete;

    // ZanfoRecordSource.
    bool prepare() override { return true; }
    // Running; frames counted from 0 again.
    void start() override;
    void stop() override;
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeBuffer; }
    ZanfoRecordMediaType mediaType() const override { return ZanfoRecordMediaTypeAudio; }
    bool isRunning() const override { return isRunning_.load(); }
    // ZanfoPcmRecordControllerImpl.
    ZanfoRecordControllerClass SourceSpecifyController() const override;

    // One push of `frameCount` frames in layout `pcmFormat`: one buffer for an interleaved
    // layout, one per channel for a planar one. `error` may be null.
    int32_t addAudioBufferList(const platform::AudioBufferList* bufferList, uint32_t frameCount,
                               int64_t pcmFormat, ZanfoError* error);

    int32_t channelCount() const { return channelCount_; }
    int32_t sampleRate() const { return sampleRate_; }
    // The layout code of the first accepted push; -1 until then.
    int64_t format() const { return pcmFormat_.load(); }
    // The inner format (signed 16-bit interleaved, the source's channels and rate).
    std::shared_ptr<TesqoNativeAudioSourceInfo> audioBufferBasicDescription() const {
        return audioSourceInfo_;
    }
    // The pushed format, from the first accepted push; null until then.
    std::shared_ptr<TesqoNativeAudioSourceInfo> originSourceInfo() const;
    // The inner format as a stream description ('lpcm', signed integer and packed, 16 bits).
    const platform::AudioStreamDescription& asbd() const { return asbd_; }
    // Frames delivered since the last start.
    uint64_t gotFrameCount() const;
    // Whether pushes are converted (any layout but 0).
    bool hasConverter() const { return hasConverter_.load(); }

    // Converts one list of the fixed layout into `out` (frames x channels signed 16-bit
    // interleaved samples) with the source's converter, as a push does. False, with the error
    // -3, while the layout is open or needs no conversion, or when the conversion fails; -1 for
    // a list that does not hold the frames.
    bool audioPCMCover(const platform::AudioBufferList* bufferList, uint32_t frameCount,
                       std::vector<int16_t>& out, ZanfoError* error);

    // Hands `buffer` to the data-source delegate; answers its answer (false without delegate).
    bool onOutputBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer);

  private:
    int32_t fail(ZanfoError* error, int32_t code, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    // Validates the list against the layout; on success fills one pointer per plane.
    bool readPlanes(const platform::AudioBufferList* bufferList, uint32_t frameCount,
                    int64_t pcmFormat, const uint8_t** planes, ZanfoError* error) const;

    const int32_t channelCount_;
    const int32_t sampleRate_;
    const std::shared_ptr<TesqoNativeAudioSourceInfo> audioSourceInfo_;
    const platform::AudioStreamDescription asbd_;

    std::atomic<bool> isRunning_{false};
    std::atomic<int64_t> pcmFormat_{-1};

    std::atomic<bool> hasConverter_{false};

    // Serialises pushes: held for a whole push, delivery included.
    std::mutex pushMutex_;
    std::unique_ptr<ZanfoPcmConverter> converter_;  // guarded by pushMutex_

    // Guards what start, stop and the readers share with a push; never held while calling out,
    // so start and stop may come from inside a delivery.
    mutable std::mutex stateMutex_;
    std::shared_ptr<TesqoNativeAudioSourceInfo> originSourceInfo_;  // guarded by stateMutex_
    uint64_t gotFrameCount_ = 0;                                    // guarded by stateMutex_
    uint64_t runGeneration_ = 0;  // guarded by stateMutex_; bumped by start and stop
};

}  // namespace zanfo
