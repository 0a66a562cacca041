#pragma once
// ZanfoCrop: cuts a time range out of a video file into an MP4, either by copying its packets
// (passthrough: shouldOptimize, a video track, and neither a crop rectangle nor an output size that
// differs from the picture) or through the engine's transcoder, which crops or fits the picture
// into outputSize and encodes it at fps, gop and bitrate, leaving out excludeClips. Progress, the
// end, cancellation and errors reach the delegate on the main queue (ZanfoCropDelegate.h); events
// 8002 (cancel), 8003 (an error, "ec") and 8004 (the output's facts) go to the crop's reporter.
//
// startCrop answers 0 once the export runs, else (nothing started, no delegate call):
//   -20003004 input not set, missing or empty;   -20010004 output not set, or the input itself
//   (the same device and inode, through a hard or symbolic link too: the input is never touched);
//   -20004001 / -20004002 an unsupported video / audio codec (event 8003);
//   -20003010 a time range that is not 0 <= start < end <= the source's duration (finite), or an
//   exclude clip that is not finite;  -20003009 an output size that is not finite or not within
//   0..16384;  -20010002 a crop rectangle that is not finite or leaves -16384..16384;
//   the transcoder's code when its Init or Start fails.
// Each started crop ends with exactly one of cropTaskOnComplete, cropOnError (once, also when the
// transcoder then stops) and cropTaskOnCancel; progress never falls and stops before that end. A
// new startCrop supersedes a running crop, whose later events are dropped.
//
// Lifetime: made by init / initWithDelegate, held by std::shared_ptr; the transcoder's callback,
// the export's completion, timers and main-queue tasks hold it weakly. Released, it releases the
// transcoder (waiting for its threads), cancels a running copy, removes its resign-active observer
// and destroys its reporter; events still on their way then do nothing.
// Thread contract: properties, startCrop, cancel and the notification calls from one thread at a
// time (usually the main queue); the receivers (cropTaskProgress, cropTaskComplete,
// cropErrorCallBack) from the transcoder's threads; every delegate call on the main queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tools/transcode/TranscodeWaiter.h"
#include "platform/Geometry.h"
#include "platform/Mutex.h"
#include "platform/PlatformColor.h"
#include "sdk/public/media/TranscodeCallbackImpl.h"
#include "sdk/public/media/ZanfoCropDelegate.h"
#include "sdk/public/media/ZanfoCropExcludeClip.h"

namespace avbase {
class MainQueueTimer;
}
namespace zerivo::nerbo {
class StreamCopyExport;
struct StreamCopyResult;
}  // namespace zerivo::nerbo

namespace zanfo {

class TesqoEventReporterUGC;

// The crop's event ids.
inline constexpr int32_t kZanfoCropEventCancel = 8002;
inline constexpr int32_t kZanfoCropEventError = 8003;
inline constexpr int32_t kZanfoCropEventFinish = 8004;
// Largest side of an output size or a crop rectangle.
inline constexpr double kZanfoCropMaxSide = 16384;

class ZanfoCrop : public std::enable_shared_from_this<ZanfoCrop> {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    // The defaults below and the reporter (module "crop"; the once-per-process device event when
    // it has not been sent).
    static std::shared_ptr<ZanfoCrop> init();
    static std::shared_ptr<ZanfoCrop> initWithDelegate(std::weak_ptr<ZanfoCropDelegate> delegate);
    explicit ZanfoCrop(PrivateKey);
    ~ZanfoCrop();
    ZanfoCrop(const ZanfoCrop&) = delete;
    ZanfoCrop& operator=(const ZanfoCrop&) = delete;

    // The framework's version.
    static std::string version();

    std::shared_ptr<ZanfoCropDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZanfoCropDelegate> delegate);
    // Empty means not set.
    const std::string& inputPath() const { return inputPath_; }
    void setInputPath(std::string path) { inputPath_ = std::move(path); }
    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(std::string path) { outputPath_ = std::move(path); }
    // Pixels; zero by default. The setter truncates each side and makes it even (1081 gives
    // 1080), logging when that changes the size. A side that is not finite or not in 0..16384 is
    // kept as given (logged), and startCrop refuses it.
    platform::Size outputSize() const { return outputSize_; }
    void setOutputSize(platform::Size size);
    // Seconds of the source; the end must be set.
    float startTime() const { return startTime_; }
    void setStartTime(float seconds) { startTime_ = seconds; }
    float endTime() const { return endTime_; }
    void setEndTime(float seconds) { endTime_ = seconds; }
    // 0 fills the output with the whole picture over fillBackgroundColor; else cuts realRect out.
    int64_t cropMode() const { return cropMode_; }
    void setCropMode(int64_t mode) { cropMode_ = mode; }
    // Source pixels, displayed orientation.
    platform::Rect rect() const { return rect_; }
    void setRect(platform::Rect rect) { rect_ = rect; }
    // Transcode only, as are the settings up to fillBackgroundColor.
    const std::vector<ZanfoCropExcludeClip>& excludeClips() const { return excludeClips_; }
    void setExcludeClips(std::vector<ZanfoCropExcludeClip> clips) {
        excludeClips_ = std::move(clips);
    }
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t quality) { videoQuality_ = quality; }
    int32_t fps() const { return fps_; }
    void setFps(int32_t fps) { fps_ = fps; }
    int32_t gop() const { return gop_; }
    void setGop(int32_t gop) { gop_ = gop; }
    // 0 asks for the hardware encoder, anything else for the software one.
    int32_t encodeMode() const { return encodeMode_; }
    void setEncodeMode(int32_t mode) { encodeMode_ = mode; }
    // Bits per second; handed over in kilobits.
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t bitsPerSecond) { bitrate_ = bitsPerSecond; }
    const std::optional<platform::PlatformColor>& fillBackgroundColor() const {
        return fillBackgroundColor_;
    }
    void setFillBackgroundColor(std::optional<platform::PlatformColor> color) {
        fillBackgroundColor_ = std::move(color);
    }
    // Allows the passthrough copy.
    bool shouldOptimize() const { return shouldOptimize_; }
    void setShouldOptimize(bool optimize) { shouldOptimize_ = optimize; }
    // Kept for the application; no export reads them.
    bool useHW() const { return useHW_; }
    void setUseHW(bool use) { useHW_ = use; }
    int64_t fadeDuration() const { return fadeDuration_; }
    void setFadeDuration(int64_t duration) { fadeDuration_ = duration; }
    // A crop runs.
    bool isCutting() const { return isCutting_.load(std::memory_order_acquire); }

    int32_t startCrop();
    // Sends event 8002; then stops the running export, which ends with cropTaskOnCancel (unless
    // it had already ended otherwise). Nothing else on an idle crop.
    void cancel();
    // Cancel when the application resigns active (AppStateNotificationHandler); the cancel runs on
    // the main queue. Release removes the observer too.
    void addNotification();
    void removeNotification();

    // Answers of the last parseBasicInfo (startCrop runs it).
    bool hasVideoTrack() const { return hasVideoTrack_; }
    bool hasAudioTrack() const { return hasAudioTrack_; }
    platform::Rect videoCleanApertureRect() const { return videoCleanApertureRect_; }
    // rect within the clean aperture: an origin above 0 moves in from the aperture's origin and
    // shortens the side available; each side is the smaller of rect's and the one available.
    platform::Rect realRect() const;
    // Whether startCrop would copy packets rather than transcode (after parseBasicInfo).
    bool shouldPassthrough() const;
    // A colour as 0xRRGGBB drawn over a cleared pixel (pemrik_colorRGB).
    static int32_t colorRGB(const platform::PlatformColor& color);
    // The codec names the crop accepts (the engine parser's names).
    static bool isSupportedVideoCodec(const std::string& name);
    static bool isSupportedAudioCodec(const std::string& name);
    // The report id the transcoder reports into.
    int64_t eventReportId() const;

    // Receivers of the transcoder's callback: each moves its event to the main queue (the error
    // after 10 ms) and answers at once; cropErrorCallBack answers the code.
    void cropTaskProgress(int32_t percent);
    void cropTaskComplete();
    int32_t cropErrorCallBack(int32_t code);

  private:
    class ResignObserver;

    void initMirdle();
    void parseBasicInfo();
    int32_t checkRangeAndGeometry(double sourceDuration) const;
    int32_t passthroughExport(uint64_t run);
    int32_t transcodeExport();
    void updateProgress();
    void releaseTranscode();
    void releaseExports();
    void reportFinishEvent();
    void sendErrorEvent(int32_t code);
    void applicationWillResignActive();

    // Main queue: the end of a run and what may still be delivered for it.
    bool isActiveRun(uint64_t run) const;
    std::shared_ptr<ZanfoCropDelegate> delegateForRun(uint64_t run);
    void deliverProgress(uint64_t run, float progress);
    void onTranscodeComplete(uint64_t run);
    void onTranscodeError(uint64_t run, int32_t code);
    void onPassthroughDone(uint64_t run, const zerivo::nerbo::StreamCopyResult& result);
    void endWithError(uint64_t run, int32_t code);

    // Properties (the caller's thread).
    std::string inputPath_;
    std::string outputPath_;
    platform::Size outputSize_;
    float startTime_ = 0.0f;
    float endTime_ = 0.0f;
    int64_t cropMode_ = 0;
    platform::Rect rect_;
    std::vector<ZanfoCropExcludeClip> excludeClips_;
    int64_t videoQuality_ = 2;
    int32_t fps_ = 25;
    int32_t gop_ = 5;
    int32_t encodeMode_ = 1;
    int32_t bitrate_ = 0;
    std::optional<platform::PlatformColor> fillBackgroundColor_;
    bool shouldOptimize_ = false;
    bool useHW_ = true;
    int64_t fadeDuration_ = 0;

    // Source facts (the caller's thread).
    bool hasVideoTrack_ = false;
    bool hasAudioTrack_ = false;
    double sourceDuration_ = 0.0;
    platform::Rect videoCleanApertureRect_;

    std::atomic<bool> isCutting_{false};
    // The run that the live exports belong to (0: none yet); its first engine error.
    std::atomic<uint64_t> activeRun_{0};
    std::atomic<uint64_t> errorRun_{0};
    std::atomic<int32_t> errorCode_{0};

    // Main queue only: the last run that got its end, the last progress given and its run.
    uint64_t endedRun_ = 0;
    uint64_t progressRun_ = 0;
    float lastProgress_ = 0.0f;

    // What the finish report reads, fixed at the start of a run.
    mutable platform::Mutex mutex_;
    std::weak_ptr<ZanfoCropDelegate> delegate_ GUARDED_BY(mutex_);
    std::string runOutputPath_ GUARDED_BY(mutex_);
    double startTimeInterval_ GUARDED_BY(mutex_) = 0.0;

    // The running exports, shared by the caller's thread and the main queue. Stop and release
    // happen under the lock: the transcoder's threads never take it.
    mutable platform::Mutex exportMutex_;
    Ob::TranscodePtr handle_ GUARDED_BY(exportMutex_);
    std::unique_ptr<TranscodeCallbackImpl> cb_ GUARDED_BY(exportMutex_);
    std::unique_ptr<zerivo::nerbo::StreamCopyExport> session_ GUARDED_BY(exportMutex_);
    std::unique_ptr<avbase::MainQueueTimer> progressTimer_ GUARDED_BY(exportMutex_);
    std::vector<std::unique_ptr<avbase::MainQueueTimer>> errorTimers_ GUARDED_BY(exportMutex_);

    std::shared_ptr<TesqoEventReporterUGC> mirdleEvent_;
    std::unique_ptr<ResignObserver> observer_;
    bool observing_ = false;
};

}  // namespace zanfo
