#pragma once
// ZanfoPlayerRecordControllerImpl: the controller of a player source. Pictures take the video
// controller's road (the view source's snapshots); the preview shows the player view itself. Sound
// comes from the player view's audio tap: each block is converted (libswresample) to the inner
// format, signed 16-bit interleaved at the player's rate and channel count, copied into an owned
// buffer and handed to the recorder on "com.zanfo.nerbo.record.play.audio.output" in tap order
// (freed there when the recorder is gone). Nothing is sent before the native model is in the
// engine or while muted. The sound format is fixed once the model is in the engine; its first
// valid description makes the audio side ready.
//
// Threads: control calls on the main thread; the tap's prepare and blocks on the player's thread.
// prepareAudio and the conversion share one lock, so the converter is never replaced under a
// block being converted; the mute flag is atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/record/ZanfoPlayerRecordSource.h"
#include "api/record/ZanfoVideoRecordControllerImpl.h"

namespace zanfo {

class TesqoNativeAudioSourceController;
class TesqoNativeAudioSourceInfo;
class TesqoNativeRecorderAVSource;
class ZanfoPcmConverter;
class ZanfoSerialQueue;

class ZanfoPlayerRecordControllerImpl : public ZanfoVideoRecordControllerImpl,
                                        public virtual ZanfoPlayerRecordController,
                                        public ZanfoPlayerRecordSourceViewDelegate {
  public:
    static constexpr const char* kClassName = "ZanfoPlayerRecordControllerImpl";
    static constexpr const char* kAudioOutputQueueName = "com.zanfo.nerbo.record.play.audio.output";

    // Null for a source that is not a player source.
    static std::shared_ptr<ZanfoPlayerRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);
    explicit ZanfoPlayerRecordControllerImpl(Token token);
    ~ZanfoPlayerRecordControllerImpl() override;

    const char* className() const override { return kClassName; }

    // The inner sound format.
    static uint64_t InnerAudioPCMFormat() { return 3; }
    static bool InnerAudioPCMIsInterleaved() { return true; }
    static bool IsMatchInnerAudioPCM(const TesqoNativeAudioSourceInfo* info);
    // Target = source's channels and rate, format 3, interleaved (0 and 0 for a null source).
    static void FillInnerABBD(TesqoNativeAudioSourceInfo& target,
                              const TesqoNativeAudioSourceInfo* source);

    bool onPrepare() override;
    bool prepareAudio();
    // Tap side (player's thread).
    void onZanfoPlayerRecordSourceView(ZanfoPlayerRecordSourceView& view,
                                       const platform::AudioStreamDescription* asbd) override;
    void onZanfoPlayerRecordSourceView(ZanfoPlayerRecordSourceView& view,
                                       const platform::AudioBufferList* list,
                                       int64_t numberFrame) override;
    // Converts one tap block into `out` (frames x channels x 2 bytes). Without a converter the
    // assertion "conversion needs a converter (checked by the caller)"; a failed conversion logs
    // "convert fail!! : %s". False in both cases.
    bool audioPCMCover(const platform::AudioBufferList* list, uint32_t frameCount,
                       std::vector<uint8_t>& out);

    std::shared_ptr<platform::View> setupContentView() override;
    void setLayoutParam(const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout) override;
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeType,
                            const ZanfoRenderValue& from, const ZanfoRenderValue& to) override;
    using ZanfoVideoRecordControllerImpl::onZanfoRenderModel;
    // Seeks the player; no log line.
    void seek(double seconds) override;

    // ZanfoAudioRecordController.
    int32_t volume() const override;
    void setVolume(int32_t volume) override;
    bool isMute() const override { return isMute_.load(); }
    void setIsMute(bool isMute) override;
    bool isMix() const override;
    void setIsMix(bool isMix) override;
    // Forwarded to the native audio controller's fade-in like the other sound settings.
    std::shared_ptr<const ZanfoAudioFade> fadeIn() const override;
    void setFadeIn(const std::shared_ptr<const ZanfoAudioFade>& fadeIn) override;

    // ZanfoPlayerRecordController.
    std::shared_ptr<platform::View> preview() const override {
        return ZanfoVideoRecordControllerImpl::preview();
    }
    void setPreview(std::weak_ptr<platform::View> preview) override {
        ZanfoVideoRecordControllerImpl::setPreview(std::move(preview));
    }
    std::shared_ptr<ZanfoPlayerRecordSource> player() const override;
    std::shared_ptr<TesqoNativeRecorderAVSource> avNativeModel() const;
    ZanfoSerialQueue& audioOutputQueue() const { return *audioOutputQueue_; }
    bool hasAudioPCMConvert() const;
    std::string mirdleEventSrcType() const override { return "video_file"; }

  protected:
    void handOnMirdleHelper(const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper) override;

  private:
    std::shared_ptr<TesqoNativeAudioSourceController> audioController() const;

    std::unique_ptr<ZanfoSerialQueue> audioOutputQueue_;
    std::atomic<bool> isMute_{false};
    mutable std::mutex convertMutex_;  // prepareAudio and conversion
    std::unique_ptr<ZanfoPcmConverter> audioPCMConvert_;
    std::vector<const uint8_t*> planes_;
};

}  // namespace zanfo
