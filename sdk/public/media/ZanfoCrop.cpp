/*
 * Cuts a time range and picture area out of one media file, one run at a time. startCrop reads the
 * source, checks the settings, retires the previous run and then either copies the streams or
 * starts the transcoder. Both paths report from their own threads by posting to the main queue
 * with a run number, and an event whose run is superseded or already ended does not reach the
 * delegate. exportMutex_ guards the export objects and timers, mutex_ the delegate and the run's
 * output path and start time, while atomics carry the cutting flag, run number and last error.
 */
#include "sdk/public/media/ZanfoCrop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "engine/core/async/TaskLooper.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/task/MainQueue.h"
#include "engine/core/task/MainQueueTimer.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/media/container/MediaAsset.h"
#include "engine/media/container/StreamCopyExport.h"
#include "engine/tools/media_utils/MediaPathChecks.h"
#include "engine/tools/transcode/TranscodeFactory.h"
#include "engine/tools/transcode/TranscodeProperty.h"
#include "platform/MutexLock.h"
#include "sdk/ZanfoNerboUtils.h"
#include "sdk/ZanfoSDKColor.h"
#include "sdk/public/TesqoEventReporterConfigUGC.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "sdk/public/media/ZanfoParser.h"

namespace zanfo {

namespace {

constexpr const char* kCropTag = "ZanfoCrop";

// Public codes of the crop's refusals.
constexpr int32_t kCropErrorNoInput = -20003004;
// Stands for two refusals: no output path set, and an output that is the same file as the input.
constexpr int32_t kCropErrorBadOutput = -20010004;
constexpr int32_t kCropErrorVideoCodec = -20004001;
constexpr int32_t kCropErrorAudioCodec = -20004002;
// Also returned for an exclude clip whose times are not finite or are too large.
constexpr int32_t kCropErrorBadRange = -20003010;
constexpr int32_t kCropErrorBadSize = -20003009;
constexpr int32_t kCropErrorBadRect = -20010002;

// Engine parser keys of the codec names.
constexpr int32_t kCropKeyVideoCodec = 1;
constexpr int32_t kCropKeyAudioCodec = 16;

// Transcoder parameter keys.
// The transcoder's encoder choice: 0 tries the hardware encoder first, 1 keeps to the software one.
constexpr int32_t kCropParamEncoderChoice = 0;
constexpr int32_t kCropParamQuality = 5;
constexpr int32_t kCropParamGop = 6;
// Takes the bitrate in thousands, unlike the other values here, which are passed on unscaled.
constexpr int32_t kCropParamBps = 7;
constexpr int32_t kCropParamFps = 8;

// Polling period for the stream copy, which has to be asked for its progress; the transcoder
// pushes its own through the callback.
constexpr int64_t kCropProgressIntervalMs = 30;
// Wait between a transcoder error reaching the main queue and its delivery. An end that arrives
// within it delivers the stored code instead.
constexpr int64_t kCropErrorDelayMs = 10;
// An end this far past the source's duration is still its end (float rounding of the seconds).
constexpr double kCropEndSlack = 0.001;
// Largest magnitude of a time handed to the engine, in seconds (microseconds stay in 64 bits).
constexpr double kCropMaxSeconds = 1e12;

// Wall-clock seconds with their fraction. startCrop keeps one reading, and the finish report
// subtracts it from a later one to get the elapsed time.
double CropWallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file's size in bytes; 0 when it does not exist or is no regular file.
int64_t CropFileSize(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file gives its target's size. An empty file gives
    // 0 as well, and startCrop therefore refuses it just like a missing one.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Seconds in single precision times 1,000,000, truncated to microseconds.
int64_t CropMicros(float seconds) {
    // The product is a float with 24 significant bits, so from 16.777216 s (2^24 microseconds)
    // upwards results move in steps of 2 microseconds or more. The cast needs a value that has
    // passed CropFiniteTime.
    return static_cast<int64_t>(seconds * 1000000.0f);
}

bool CropFiniteTime(double seconds) {
    // The bound keeps the later conversion in range: 1e12 s is 1e18 microseconds, below the 64-bit
    // limit of about 9.2e18. Negative times pass here; a caller that forbids them tests the sign
    // itself.
    return std::isfinite(seconds) && std::fabs(seconds) <= kCropMaxSeconds;
}

// The whole-pixel value of a checked geometry value (finite, within the side limit).
int32_t CropPixels(double value) {
    // Drops the fraction towards zero, so 99.9 becomes 99. Converting NaN or a value beyond 32
    // bits would be undefined, hence the check that must come first.
    return static_cast<int32_t>(value);
}

}  // namespace

// Hands the application's resign-active notification to the main queue, where the crop cancels.
class ZanfoCrop::ResignObserver : public zerivo::nerbo::AppStateObserver {
  public:
    // The weak reference matters because the crop owns this observer: a strong one would form a
    // cycle and keep both alive.
    explicit ResignObserver(std::weak_ptr<ZanfoCrop> crop) : crop_(std::move(crop)) {}
    void appWillResignActive() override {
        // Posted, never run inline: the handler calls observers under its lock.
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [crop = crop_] {
            // The task captured its own copy of the weak pointer rather than the observer, so it
            // can still run after both the observer and the crop are gone, and then does nothing.
            if (const auto self = crop.lock()) self->applicationWillResignActive();
        });
    }
    // Becoming active does not resume anything: a run cancelled on resigning has to be started
    // again with startCrop.
    void appDidBecomeActive() override {}

  private:
    const std::weak_ptr<ZanfoCrop> crop_;
};

ZanfoCrop::ZanfoCrop(PrivateKey) {}

std::shared_ptr<ZanfoCrop> ZanfoCrop::init() {
    // The crop must be owned by a shared_ptr before a run starts. Callbacks, timers and posted
    // tasks reach it through weak_from_this, which is empty for an unowned object, so their events
    // would be dropped.
    auto crop = std::make_shared<ZanfoCrop>(PrivateKey());
    crop->initMirdle();
    return crop;
}

std::shared_ptr<ZanfoCrop> ZanfoCrop::initWithDelegate(std::weak_ptr<ZanfoCropDelegate> delegate) {
    auto crop = init();
    crop->setDelegate(std::move(delegate));
    return crop;
}

ZanfoCrop::~ZanfoCrop() {
    if (TranscodeCallbackImpl::isDispatching()) {
        // Released by the last reference a transcoder callback held, on the transcoder's own
        // thread: its release (which waits for that thread) moves to the default looper.
        std::shared_ptr<Ob::ITranscodeV2> handle;
        std::shared_ptr<TranscodeCallbackImpl> cb;
        {
            platform::MutexLock lock(exportMutex_);
            handle = std::shared_ptr<Ob::ITranscodeV2>(std::move(handle_));
            cb = std::shared_ptr<TranscodeCallbackImpl>(std::move(cb_));
        }
        auto teardown = [handle, cb]() mutable {
            handle.reset();  // the transcoder first: the callback must outlive it
            cb.reset();
        };
        if (!avbase::async_task::PostTask(teardown,
                                          avbase::async_task::TaskTag("teardown", kCropTag))) {
            UMB_LOGW(kCropTag, "no looper: the transcoder is released on a thread of its own");
            std::thread(std::move(teardown)).detach();
        }
    }
    releaseTranscode();
    releaseExports();
    // The handler was given a raw pointer to the observer, so it is unregistered while observer_
    // still exists.
    removeNotification();
    if (mirdleEvent_) mirdleEvent_->destroy();
}

std::string ZanfoCrop::version() {
    return ZanfoVideoSDKInfo::version();
}

void ZanfoCrop::initMirdle() {
    TesqoEventReporterConfigUGC config;
    config.businessType = 1;
    config.useExternalAuth = false;
    mirdleEvent_ = TesqoEventReporterUGC::createWithConfig(config);
    // The crop works without a reporter. That is why each later use of mirdleEvent_ tests it
    // first.
    if (!mirdleEvent_) {
        UMB_LOGE(kCropTag, "no event reporter");
        return;
    }
    // The id is made once per crop, so successive runs of the same object share a session.
    mirdleEvent_->setSessionId(ZanfoNerboUtils::generateUUID());
    mirdleEvent_->setBuildIdCommitIdString(
        ZanfoVideoSDKInfo::videoSDKBuildId() + "+" + ZanfoVideoSDKInfo::tesqoCommitId() + "+" +
        ZanfoVideoSDKInfo::mediaCoreCommitId() + "+" + ZanfoVideoSDKInfo::videoSDKCommitId());
    mirdleEvent_->setSDKVersion(ZanfoVideoSDKInfo::version());
    mirdleEvent_->setModuleName("crop");
    mirdleEvent_->updateUserId(ZanfoVideoSDKInfo::userId());
    // The flag is kept by ZanfoVideoSDKInfo and not by the crop, so a later crop that finds it set
    // skips this event.
    if (!ZanfoVideoSDKInfo::deviceInfoUpload()) {
        mirdleEvent_->sendOnceEvent();
        ZanfoVideoSDKInfo::setDeviceInfoUpload(true);
    }
}

// Returns a strong reference, which keeps the delegate alive while the caller uses it. The lock is
// already free by then, so a delegate can call setDelegate from inside its own callback.
std::shared_ptr<ZanfoCropDelegate> ZanfoCrop::delegate() const {
    platform::MutexLock lock(mutex_);
    return delegate_.lock();
}

void ZanfoCrop::setDelegate(std::weak_ptr<ZanfoCropDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

int64_t ZanfoCrop::eventReportId() const {
    // Without a reporter the id is -1, and the transcoder receives that value as its reportId.
    return mirdleEvent_ ? mirdleEvent_->getEventReportId() : -1;
}

void ZanfoCrop::setOutputSize(platform::Size size) {
    const auto usable = [](double side) {
        return std::isfinite(side) && side >= 0 && side <= kZanfoCropMaxSide;
    };
    if (!usable(size.width) || !usable(size.height)) {
        UMB_LOGE(kCropTag, "invalid parameter: crop output size %g x %g is not within 0..%g",
                 size.width, size.height, kZanfoCropMaxSide);
        // The unusable size is stored as given rather than ignored, so the next startCrop refuses
        // it with kCropErrorBadSize instead of running with an older size.
        outputSize_ = size;
        return;
    }
    const auto even = [](double side) {
        // The fraction goes first, then an odd pixel: 721.9 becomes 721 and then 720. A side below
        // 2 ends up as 0.
        const int32_t whole = static_cast<int32_t>(side);
        return static_cast<double>(whole / 2 * 2);
    };
    outputSize_ = {even(size.width), even(size.height)};
    if (!(outputSize_ == size)) {
        UMB_LOGW(kCropTag,
                 "invalid parameter: crop output resolution must be even; it has been corrected");
    }
}

// Refreshes what the checks and both export paths know about the source: its duration, which
// tracks it has and its visible picture area. It has to run before they read those members.
void ZanfoCrop::parseBasicInfo() {
    const zerivo::nerbo::MediaAsset asset(inputPath_);
    sourceDuration_ = asset.zanfoDuration();
    hasVideoTrack_ = asset.hasVideoTrack();
    hasAudioTrack_ = asset.hasAudioTrack();
    const zerivo::nerbo::MediaAssetRect clean = asset.zanfoCleanApertureRect();
    videoCleanApertureRect_ = {
        {static_cast<double>(clean.x), static_cast<double>(clean.y)},
        {static_cast<double>(clean.width), static_cast<double>(clean.height)}};
    // If either side of the clean aperture is zero, the whole natural picture is used instead,
    // starting at the corner.
    if (clean.width == 0 || clean.height == 0) {
        const zerivo::nerbo::MediaAssetSize natural = asset.zanfoNaturalSize();
        videoCleanApertureRect_ = {
            {0, 0}, {static_cast<double>(natural.width), static_cast<double>(natural.height)}};
    }
}

// Places the requested rectangle inside the clean aperture. Its origin is measured from the
// aperture's own origin, and an origin of zero or less counts as that edge. The size is cut to
// what remains to the right and below.
platform::Rect ZanfoCrop::realRect() const {
    const platform::Rect& a = videoCleanApertureRect_;
    const platform::Rect& r = rect_;
    double x = a.origin.x;
    double width = a.size.width;
    if (r.origin.x > 0) {
        width = a.size.width - r.origin.x;
        x = a.origin.x + r.origin.x;
    }
    double y = a.origin.y;
    double height = a.size.height;
    if (r.origin.y > 0) {
        height = a.size.height - r.origin.y;
        y = a.origin.y + r.origin.y;
    }
    // With an aperture of 1920 x 1080 at (0, 0) and a rectangle of 1900 x 500 at (100, 0), 1820
    // columns remain, so the result is 1820 x 500 at (100, 0). A rectangle of zero size stays
    // zero.
    return {{x, y}, {std::min(r.size.width, width), std::min(r.size.height, height)}};
}

// Decides between stream copy and transcoding. Copied streams keep their pixels, so a crop or a
// change of size rules the copy out, and a source without video always goes to the transcoder.
bool ZanfoCrop::shouldPassthrough() const {
    if (!shouldOptimize_ || !hasVideoTrack_) return false;
    const platform::Rect& a = videoCleanApertureRect_;
    if (a.origin.x != 0 || a.origin.y != 0) return false;
    const platform::Rect real = realRect();
    // An empty result means no rectangle was asked for, and one equal to the aperture removes
    // nothing, so neither prevents the copy.
    if (!(real == platform::Rect{}) && !(real == a)) return false;
    // An 854 x 480 source passes with no output size or with 854 x 480. For a source 853 wide
    // setOutputSize stores 852, which does not match, so it is transcoded.
    return outputSize_ == platform::Size{} || outputSize_ == a.size;
}

int32_t ZanfoCrop::colorRGB(const platform::PlatformColor& color) {
    return static_cast<int32_t>(pemrik_colorRGB(color));
}

// The match is exact and case-sensitive, so "H264" or an empty name is refused.
bool ZanfoCrop::isSupportedVideoCodec(const std::string& name) {
    static const std::array<const char*, 5> kNames = {"h264", "mpeg4", "3gp", "h263", "hevc"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return false;
}

bool ZanfoCrop::isSupportedAudioCodec(const std::string& name) {
    static const std::array<const char*, 4> kNames = {"aac", "mp3", "amr", "pcm"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return false;
}

// Returns the code of the first check that fails, in the order range, exclude clips, output size,
// rectangle, or 0 when all pass. The casts to integers in the export paths rely on these limits.
int32_t ZanfoCrop::checkRangeAndGeometry(double sourceDuration) const {
    const double start = startTime_;
    const double end = endTime_;
    // For a 10 s source an end of 10.0005 passes and 10.01 does not. An empty range, with start
    // equal to end, is refused too.
    if (!std::isfinite(sourceDuration) || !CropFiniteTime(start) || !CropFiniteTime(end) ||
        !(start >= 0 && start < end && end <= sourceDuration + kCropEndSlack)) {
        UMB_LOGE(kCropTag,
                 "crop failed: time range [%g, %g) s is not within the source's %g s (the end "
                 "must be set)",
                 start, end, sourceDuration);
        return kCropErrorBadRange;
    }
    for (size_t i = 0; i < excludeClips_.size(); ++i) {
        const ZanfoCropExcludeClip& clip = excludeClips_[i];
        // Clips are only checked for being convertible to microseconds. Their order, overlap and
        // position within the range are not examined here.
        if (!CropFiniteTime(clip.startTime) || !CropFiniteTime(clip.endTime)) {
            UMB_LOGE(kCropTag, "crop failed: exclude clip %zu (%g, %g) s is not a time range", i,
                     static_cast<double>(clip.startTime), static_cast<double>(clip.endTime));
            return kCropErrorBadRange;
        }
    }
    const platform::Size& size = outputSize_;
    const auto side = [](double v) { return std::isfinite(v) && v >= 0 && v <= kZanfoCropMaxSide; };
    if (!side(size.width) || !side(size.height)) {
        UMB_LOGE(kCropTag, "crop failed: output size %g x %g is not within 0..%g", size.width,
                 size.height, kZanfoCropMaxSide);
        return kCropErrorBadSize;
    }
    // Unlike the output size, the rectangle may hold negative values, because realRect reads a
    // negative origin as the aperture's edge.
    const auto value = [](double v) {
        return std::isfinite(v) && std::fabs(v) <= kZanfoCropMaxSide;
    };
    const platform::Rect& r = rect_;
    if (!value(r.origin.x) || !value(r.origin.y) || !value(r.size.width) || !value(r.size.height)) {
        UMB_LOGE(kCropTag, "crop failed: rectangle (%g, %g, %g, %g) is not within +-%g", r.origin.x,
                 r.origin.y, r.size.width, r.size.height, kZanfoCropMaxSide);
        return kCropErrorBadRect;
    }
    return 0;
}

// Returns 0 once a run is accepted, otherwise a code. The checks come before anything is released,
// so a refused call leaves a crop that is already running alone.
int32_t ZanfoCrop::startCrop() {
    parseBasicInfo();

    std::string videoFmt;
    std::string audioFmt;
    {
        ZanfoParser parser(inputPath_);
        videoFmt = parser.fmtWithKey(kCropKeyVideoCodec);
        audioFmt = parser.fmtWithKey(kCropKeyAudioCodec);
        UMB_LOGI(kCropTag, "~~~~~videoFmt:%s  audioFme:%s", videoFmt.c_str(), audioFmt.c_str());
        parser.reset();
        parser.destroy();
    }

    if (CropFileSize(inputPath_) == 0) {
        UMB_LOGE(kCropTag, "crop failed: input path not set or file does not exist (%s)",
                 inputPath_.c_str());
        return kCropErrorNoInput;
    }
    if (outputPath_.empty()) {
        UMB_LOGE(kCropTag, "crop failed: output path not set");
        return kCropErrorBadOutput;
    }
    // Compared as files, so that a link to the input is refused too; nothing is deleted here.
    if (outputPath_ == inputPath_ ||
        zerivo::nerbo::RefuseOutputOverInput(kCropTag, outputPath_, {inputPath_})) {
        UMB_LOGE(kCropTag, "crop failed: input and output are the same file (%s)",
                 outputPath_.c_str());
        return kCropErrorBadOutput;
    }
    // The codec name only counts when the track exists, so a file without video is not refused for
    // an empty name. Codec refusals are also sent as an error event, while the other refusals are
    // only returned.
    if (hasVideoTrack_ && !isSupportedVideoCodec(videoFmt)) {
        UMB_LOGE(kCropTag, "video fmt:%s , not support", videoFmt.c_str());
        sendErrorEvent(kCropErrorVideoCodec);
        return kCropErrorVideoCodec;
    }
    if (hasAudioTrack_ && !isSupportedAudioCodec(audioFmt)) {
        UMB_LOGE(kCropTag, "audio fmt:%s , not support", audioFmt.c_str());
        sendErrorEvent(kCropErrorAudioCodec);
        return kCropErrorAudioCodec;
    }
    const int32_t checked = checkRangeAndGeometry(sourceDuration_);
    if (checked != 0) return checked;

    // A running crop is superseded: its exports go before the new run begins.
    releaseTranscode();
    releaseExports();
    // The number changes only after the old exports are gone. The transcoder's receivers read
    // activeRun_ when they are called, so a late event from the old transcoder would otherwise be
    // tagged as belonging to the new run. fetch_add returns the old number, hence the + 1.
    const uint64_t run = activeRun_.fetch_add(1, std::memory_order_acq_rel) + 1;
    {
        platform::MutexLock lock(mutex_);
        startTimeInterval_ = CropWallSeconds();
        // The finish report reads this copy, so a change of outputPath_ during the run does not
        // point it at another file.
        runOutputPath_ = outputPath_;
    }
    return shouldPassthrough() ? passthroughExport(run) : transcodeExport();
}

int32_t ZanfoCrop::passthroughExport(uint64_t run) {
    zerivo::nerbo::StreamCopyOptions options;
    options.input = inputPath_;
    options.output = outputPath_;
    options.copyVideo = hasVideoTrack_;
    options.copyAudio = hasAudioTrack_;
    // Milliseconds in single precision, as the platform's time range of scale 1000.
    const auto startMs = static_cast<int64_t>(startTime_ * 1000.0f);
    // Start 1.5 s and end 4.25 s give 1500 ms and a duration of 2750 ms, passed on as 1,500,000
    // and 2,750,000 microseconds. Parts below a millisecond are dropped.
    const auto durationMs = static_cast<int64_t>((endTime_ - startTime_) * 1000.0f);
    options.startUs = startMs * 1000;
    options.durationUs = durationMs * 1000;

    // A missing old file is the normal case. Any other failure is only logged, and the export
    // still goes ahead.
    if (::unlink(outputPath_.c_str()) != 0 && errno != ENOENT) {
        UMB_LOGW(kCropTag, "cannot remove the old output %s: %s", outputPath_.c_str(),
                 std::strerror(errno));
    }
    const std::weak_ptr<ZanfoCrop> weak = weak_from_this();
    // Set before the export starts, because deliverProgress drops whatever arrives while the flag
    // is clear.
    isCutting_.store(true, std::memory_order_release);
    // Held until the export and its timer are in place, so that even an at once completion on
    // the main queue finds (and ends) both.
    platform::MutexLock lock(exportMutex_);
    session_ = std::make_unique<zerivo::nerbo::StreamCopyExport>(std::move(options));
    progressTimer_ =
        avbase::MainQueueTimer::Repeating(AVBASE_FROM_HERE, kCropProgressIntervalMs, [weak] {
            if (const auto self = weak.lock()) self->updateProgress();
        });
    // The completion only posts. The result is captured by value, as the task runs after this
    // callback's reference may have ended.
    const int32_t started = session_->Start([weak, run](const zerivo::nerbo::StreamCopyResult& r) {
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak, run, r] {
            if (const auto self = weak.lock()) self->onPassthroughDone(run, r);
        });
    });
    if (started != 0) {
        // No thread: the failure reaches the delegate as an export error would.
        const zerivo::nerbo::StreamCopyResult failed{zerivo::nerbo::StreamCopyStatus::kFailed,
                                                     started, "the export could not start"};
        avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak, run, failed] {
            if (const auto self = weak.lock()) self->onPassthroughDone(run, failed);
        });
    }
    // Zero is returned even when Start failed; in that case the caller learns of it through
    // cropOnError and not from this value.
    return 0;
}

int32_t ZanfoCrop::transcodeExport() {
    // The property holds raw character pointers into these two strings, so they are local copies
    // that stay unchanged until the method returns.
    const std::string input = inputPath_;
    const std::string output = outputPath_;
    const bool needv = hasVideoTrack_;
    const bool needa = hasAudioTrack_;
    releaseTranscode();

    Ob::TranscodeProperty property;
    property.inputPath = input.c_str();
    property.outputPath = output.c_str();
    property.reportId = eventReportId();
    property.needa = needa;
    property.needv = needv;
    property.startT = CropMicros(startTime_);
    property.endT = CropMicros(endTime_);
    property.cropMode = static_cast<int32_t>(cropMode_);
    const platform::Rect real = realRect();
    property.crop_x = CropPixels(real.origin.x);
    property.crop_y = CropPixels(real.origin.y);
    property.crop_width = CropPixels(real.size.width);
    property.crop_height = CropPixels(real.size.height);
    // Without a background colour the transcoder gets 0.
    property.fillColor = fillBackgroundColor_ ? colorRGB(*fillBackgroundColor_) : 0;
    property.output_width = CropPixels(outputSize_.width);
    property.output_height = CropPixels(outputSize_.height);
    property.useHWDecoder = true;
    property.reserved0 = false;
    property.reserved1 = true;
    for (const ZanfoCropExcludeClip& clip : excludeClips_) {
        property.excludeClips.emplace_back(CropMicros(clip.startTime), CropMicros(clip.endTime));
    }

    int32_t result = 0;
    {
        platform::MutexLock lock(exportMutex_);
        handle_.reset(Ob::TranscodeFactory::CreateV2());
        cb_ = std::make_unique<TranscodeCallbackImpl>(weak_from_this());
        property.cb = cb_.get();
        handle_->SetParam(kCropParamQuality, static_cast<int32_t>(videoQuality_));
        handle_->SetParam(kCropParamGop, gop_);
        handle_->SetParam(kCropParamFps, fps_);
        // Any encode mode other than 0 selects the software encoder.
        handle_->SetParam(kCropParamEncoderChoice, encodeMode_ == 0 ? 0 : 1);
        // A bitrate of 2,000,000 is passed as 2000.
        handle_->SetParam(kCropParamBps, bitrate_ / 1000);
        result = handle_->Init(&property);
    }
    if (result != 0) {
        UMB_LOGE(kCropTag, "crop initialisation failed: %d", result);
        cropErrorCallBack(result);
        releaseTranscode();
        return result;
    }
    // Set before Start, because an early end that found the flag clear would be taken for a cancel
    // by onTranscodeComplete.
    isCutting_.store(true, std::memory_order_release);
    {
        platform::MutexLock lock(exportMutex_);
        // The lock was free for a moment, so the handle may have been released since Init; then
        // there is nothing to start and the result is 0.
        result = handle_ ? handle_->Start() : 0;
    }
    if (result != 0) {
        // Nothing runs that could end the crop: it is not left cutting.
        UMB_LOGE(kCropTag, "crop start failed: %d", result);
        releaseTranscode();
    }
    return result;
}

void ZanfoCrop::updateProgress() {
    double progress = 0;
    {
        platform::MutexLock lock(exportMutex_);
        // A timer tick can still run after the copy's completion has taken the session away.
        if (!session_) return;
        progress = session_->progress();
    }
    // Progress is cut to whole percents: 0.256 becomes 25 and reaches the delegate as 0.25.
    cropTaskProgress(static_cast<int32_t>(progress * 100));
}

// Serves both the transcoder's threads and the copy's timer. The run number is read on arrival, so
// a report that waits in the queue while a new run starts is recognised as old.
void ZanfoCrop::cropTaskProgress(int32_t percent) {
    const uint64_t run = activeRun_.load(std::memory_order_acquire);
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak = weak_from_this(), run, percent] {
        if (const auto self = weak.lock()) {
            self->deliverProgress(run, static_cast<float>(percent) / 100.0f);
        }
    });
}

// The transcoder's end means either completion or the result of a cancel; onTranscodeComplete
// tells them apart on the main queue.
void ZanfoCrop::cropTaskComplete() {
    const uint64_t run = activeRun_.load(std::memory_order_acquire);
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak = weak_from_this(), run] {
        if (const auto self = weak.lock()) self->onTranscodeComplete(run);
    });
}

int32_t ZanfoCrop::cropErrorCallBack(int32_t code) {
    const uint64_t run = activeRun_.load(std::memory_order_acquire);
    // Kept at once, so that an end that reaches the main queue before the delayed error still
    // ends the run as failed.
    errorCode_.store(code, std::memory_order_release);
    // The code is stored before the run number. A reader that sees this run in errorRun_ with
    // acquire order is then sure to see its code as well.
    errorRun_.store(run, std::memory_order_release);
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak = weak_from_this(), run, code] {
        const auto self = weak.lock();
        if (!self) return;
        auto timer =
            avbase::MainQueueTimer::Once(AVBASE_FROM_HERE, kCropErrorDelayMs, [weak, run, code] {
                if (const auto again = weak.lock()) again->onTranscodeError(run, code);
            });
        platform::MutexLock lock(self->exportMutex_);
        // The list owns the timers, including those that have fired, until releaseExports takes it
        // at the next start or in the destructor.
        self->errorTimers_.push_back(std::move(timer));
    });
    return code;
}

// Run 0 stands for no run. endedRun_ needs no lock because its readers and its writer are all
// reached from main-queue tasks and timers.
bool ZanfoCrop::isActiveRun(uint64_t run) const {
    return run != 0 && run == activeRun_.load(std::memory_order_acquire) && run != endedRun_;
}

std::shared_ptr<ZanfoCropDelegate> ZanfoCrop::delegateForRun(uint64_t run) {
    // Marked as ended before the delegate is called, and even when there is none, so a second end
    // of the same run is ignored.
    endedRun_ = run;
    return delegate();
}

void ZanfoCrop::deliverProgress(uint64_t run, float progress) {
    if (!isActiveRun(run) || !isCutting()) return;
    // The first report of a new run resets the floor, otherwise the last value of the run before
    // would suppress it.
    if (progressRun_ != run) {
        progressRun_ = run;
        lastProgress_ = 0.0f;
    }
    progress = std::clamp(progress, 0.0f, 1.0f);
    // After 0.45 a late 0.40 is dropped, while a repeated 0.45 is delivered again.
    if (progress < lastProgress_) return;  // never backwards
    lastProgress_ = progress;
    const auto delegate = this->delegate();
    if (ZanfoCropProgressDelegate* listener = ZanfoCropProgressOf(delegate.get())) {
        listener->cropTaskOnProgress(progress);
    }
}

void ZanfoCrop::onTranscodeComplete(uint64_t run) {
    if (!isActiveRun(run)) {
        // The current run has already ended, so only its transcoder is left to release. The end of
        // an older run must not touch the new run's transcoder.
        if (run == activeRun_.load(std::memory_order_acquire)) releaseTranscode();
        return;
    }
    // A cancel clears the cutting flag, so a cancelled run skips this branch and ends as cancelled
    // even if an error was recorded.
    if (errorRun_.load(std::memory_order_acquire) == run && isCutting()) {
        // The engine failed and its end came first: the run ends with the error.
        endWithError(run, errorCode_.load(std::memory_order_acquire));
        return;
    }
    // Reading and clearing happen in one step, so this end and a cancel on another thread cannot
    // both find the flag set. If the cancel was first, the delegate is told of a cancel.
    const bool cutting = isCutting_.exchange(false, std::memory_order_acq_rel);
    const auto delegate = delegateForRun(run);
    if (cutting) {
        if (delegate) delegate->cropTaskOnComplete();
        reportFinishEvent();
    } else if (ZanfoCropCancelDelegate* listener = ZanfoCropCancelOf(delegate.get())) {
        listener->cropTaskOnCancel();
    }
    releaseTranscode();
}

void ZanfoCrop::onTranscodeError(uint64_t run, int32_t code) {
    // A failed Init never started the run: the code went back as startCrop's answer.
    if (!isActiveRun(run) || !isCutting()) return;
    endWithError(run, code);
}

void ZanfoCrop::endWithError(uint64_t run, int32_t code) {
    const auto delegate = delegateForRun(run);
    // As a cancel: event 8002 and the transcoder stopped (its end then delivers nothing).
    isCutting_.store(false, std::memory_order_release);
    if (mirdleEvent_) mirdleEvent_->sendEvent(kZanfoCropEventCancel, {});
    releaseTranscode();
    sendErrorEvent(code);
    // Called last, when the transcoder is gone and the flag is clear, so a delegate that starts a
    // new crop from here does not have it released by the code above.
    if (delegate) delegate->cropOnError(code);
}

void ZanfoCrop::onPassthroughDone(uint64_t run, const zerivo::nerbo::StreamCopyResult& result) {
    std::unique_ptr<zerivo::nerbo::StreamCopyExport> session;
    std::unique_ptr<avbase::MainQueueTimer> timer;
    // The completion of a superseded copy leaves the new run's session and timer where they are.
    if (run == activeRun_.load(std::memory_order_acquire)) {
        platform::MutexLock lock(exportMutex_);
        session = std::move(session_);
        timer = std::move(progressTimer_);
    }
    if (timer) timer->Invalidate();
    if (!isActiveRun(run)) return;
    // Cleared before the delegate is called, so isCutting() is already false inside the callback
    // and a crop started there keeps its own flag.
    isCutting_.store(false, std::memory_order_release);
    const auto delegate = delegateForRun(run);
    switch (result.status) {
        case zerivo::nerbo::StreamCopyStatus::kCompleted:
            reportFinishEvent();
            if (delegate) delegate->cropTaskOnComplete();
            break;
        case zerivo::nerbo::StreamCopyStatus::kCancelled:
            if (ZanfoCropCancelDelegate* listener = ZanfoCropCancelOf(delegate.get())) {
                listener->cropTaskOnCancel();
            }
            break;
        // A failure, or any status not named above, is treated as an error with the result's own
        // code.
        default:
            UMB_LOGE(kCropTag, "%s", result.message.c_str());
            sendErrorEvent(result.code);
            if (delegate) delegate->cropOnError(result.code);
            break;
    }
}

void ZanfoCrop::cancel() {
    // Sent on each call, even when nothing is running.
    if (mirdleEvent_) mirdleEvent_->sendEvent(kZanfoCropEventCancel, {});
    platform::MutexLock lock(exportMutex_);
    if (session_) {
        // The copy's completion reports the cancellation.
        session_->Cancel();
        return;
    }
    // For the transcoder the flag is cleared here, so a second cancel of the same run returns
    // without another Stop. In the copy branch above it stays set until the completion arrives.
    if (!isCutting_.exchange(false, std::memory_order_acq_rel)) return;
    // The transcoder's end then reaches the delegate as cropTaskOnCancel.
    if (handle_) handle_->Stop();
}

void ZanfoCrop::applicationWillResignActive() {
    cancel();
}

void ZanfoCrop::addNotification() {
    // Repeated calls register once. The observer object is kept after removal and used again by
    // the next registration.
    if (observing_) return;
    if (!observer_) observer_ = std::make_unique<ResignObserver>(weak_from_this());
    zerivo::nerbo::AppStateNotificationHandler::GetInstance().RegisterNotiObserver(observer_.get());
    observing_ = true;
}

void ZanfoCrop::removeNotification() {
    if (!observing_) return;
    zerivo::nerbo::AppStateNotificationHandler::GetInstance().RemoveNotiObserver(observer_.get());
    observing_ = false;
}

// Does nothing when no transcoder exists. It takes exportMutex_ itself and must be called without
// it. Destruction happens outside the lock, since waiting for the transcoder under it would hold
// up cancel and the progress timer.
void ZanfoCrop::releaseTranscode() {
    Ob::TranscodePtr handle;
    std::unique_ptr<TranscodeCallbackImpl> cb;
    {
        platform::MutexLock lock(exportMutex_);
        handle = std::move(handle_);
        cb = std::move(cb_);
        // Cleared only when a transcoder was really taken, so that a call made while a stream copy
        // runs does not mark the copy as finished.
        if (handle) isCutting_.store(false, std::memory_order_release);
    }
    // The transcoder first (waiting for its threads), then the callback it calls.
    handle.reset();
    cb.reset();
}

void ZanfoCrop::releaseExports() {
    std::unique_ptr<zerivo::nerbo::StreamCopyExport> session;
    std::unique_ptr<avbase::MainQueueTimer> timer;
    std::vector<std::unique_ptr<avbase::MainQueueTimer>> errors;
    {
        // The members are only moved out under the lock. They are destroyed on return with the
        // lock free, in reverse order of declaration: error timers, progress timer, then the
        // session.
        platform::MutexLock lock(exportMutex_);
        session = std::move(session_);
        timer = std::move(progressTimer_);
        errors = std::move(errorTimers_);
    }
    if (session) isCutting_.store(false, std::memory_order_release);
}

void ZanfoCrop::sendErrorEvent(int32_t code) {
    if (mirdleEvent_) mirdleEvent_->sendEvent(kZanfoCropEventError, {{"ec", code}});
}

void ZanfoCrop::reportFinishEvent() {
    std::string output;
    double started = 0;
    {
        platform::MutexLock lock(mutex_);
        output = runOutputPath_;
        started = startTimeInterval_;
    }
    // The report holds the reporter and copies of the run's values and never uses the crop, which
    // may be gone by the time it runs.
    const std::shared_ptr<TesqoEventReporterUGC> reporter = mirdleEvent_;
    if (!reporter) return;
    // Opening and parsing the output is left to the task, because this method is called on the
    // main queue. The elapsed time is taken when the report runs, so it includes any wait in the
    // looper.
    auto report = [reporter, output, started] {
        const int64_t size = CropFileSize(output);
        const zerivo::nerbo::MediaAsset asset(output);
        const zerivo::nerbo::MediaAssetSize natural = asset.zanfoNaturalSize();
        const auto micros = [](double seconds) {
            return static_cast<int32_t>(seconds * 1000000.0);
        };
        reporter->sendEvent(kZanfoCropEventFinish, {{"dr", micros(asset.zanfoDuration())},
                                                    {"adr", micros(asset.zanfoAudioDuration())},
                                                    {"vdr", micros(asset.zanfoVideoDuration())},
                                                    {"tc", micros(CropWallSeconds() - started)},
                                                    {"op", output},
                                                    {"sz", size},
                                                    {"wd", natural.width},
                                                    {"ht", natural.height},
                                                    {"cc", "h264"},
                                                    {"fm", "mp4"},
                                                    {"fps", asset.zanfoFrameRate()},
                                                    {"br", asset.zanfoBitrate()}});
    };
    // The named lambda is passed without being moved, so it can still be called here when no
    // looper accepts it.
    if (!avbase::async_task::PostTask(report, avbase::async_task::TaskTag("finish", kCropTag))) {
        UMB_LOGW(kCropTag, "no looper: the finish report is sent here");
        report();
    }
}

}  // namespace zanfo
