/*
 * Runs a camera device as a video source: settings decide which device format is active, and
 * captured frames pass through a serial queue to the data-source delegate. Setters store their
 * value first and touch the device format only once the session is built, so setupCaptureSession
 * applies whatever was set before the first start. Size, position, orientation and rate settings
 * lead to the format chain sessionFormat, chooseFormat, updateSessionFormat. A frame goes from the
 * device's callback through Output to deliver, which keeps the statistics and calls the delegate.
 * mutex_ is not recursive and the getters take it, so it has to be released before any call back
 * into this class.
 */
#include "api/record/ZanfoCameraRecordSource.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "api/record/ZanfoCaptureDeviceAuthorizationHelper.h"
#include "api/record/ZanfoElapsedTimeStat.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoSerialQueue.h"
#include "api/record/ZanfoVideoCameraControllerImpl.h"
#include "platform/capture/CapturePermission.h"
#include "platform/media/MediaStatus.h"

namespace zanfo {

namespace {
namespace camera_source_detail {

// Sides are stored without an orientation; presetResolutionFor turns them to portrait or
// landscape, while chooseFormat compares long with long and short with short.
struct Preset {
    int longSide;
    int shortSide;
};
// The position in this table is the public resolution index and the order runs from small to
// large. suggestResolution returns the first entry that fits and sessionFormat takes the smaller
// of two indices, so both depend on that order.
constexpr Preset kPresets[] = {{352, 288}, {640, 480}, {960, 540}, {1280, 720}, {1920, 1080}};
// Has to match the length of kPresets, because loops and range checks use it instead of the
// array's own size.
constexpr uint64_t kPresetCount = 5;

// Packs the first character into the highest byte, so '4','2','0','f' gives 0x34323066. The
// uint8_t casts stop a negative char from spreading its sign bits over the other bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// Orientation (1..4) to the connection's capture orientation.
int64_t CaptureOrientationOf(int64_t orientation) {
    // Only the two landscape values trade places. Anything outside 1..4 passes through unchanged,
    // so setOrientation filters the range before it calls this.
    switch (orientation) {
        case 3:
            return 4;
        case 4:
            return 3;
        default:
            return orientation;
    }
}

// A mark of 0 means that no start has been recorded yet; it yields 0 rather than the time since
// host time zero.
uint64_t MsSince(uint64_t hostTime) {
    return hostTime == 0 ? 0 : ZanfoElapsedTimeStat::End(hostTime);
}

// The device's configuration lock for one block of changes; skipped silently when refused.
class DeviceLock {
  public:
    explicit DeviceLock(platform::VirtualCamera& device)
        : device_(device), locked_(device.LockForConfiguration()) {}
    // Unlocks only what was really locked, so a refused lock is not paired with a stray unlock.
    // Being a destructor, it also covers the early returns in updateSessionFormat and
    // adjustForceWithNormalizedPoint.
    ~DeviceLock() {
        if (locked_) device_.UnlockForConfiguration();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    // Callers have to test this before changing the device, since construction succeeds even when
    // the lock was refused.
    explicit operator bool() const { return locked_; }

  private:
    platform::VirtualCamera& device_;
    bool locked_;
};

}  // namespace camera_source_detail
}  // namespace

// What the device's thread touches: the output queue and the one-frame-in-flight flag. Kept alive
// by the device's callback, so the source may go while a frame is delivered.
struct ZanfoCameraRecordSource::Output {
    explicit Output(std::shared_ptr<ZanfoSerialQueue> q) : queue(std::move(q)) {}
    std::shared_ptr<ZanfoSerialQueue> queue;
    // Set by the device's callback and cleared by the output queue's block, or by the callback
    // itself when the queue refuses the block.
    std::atomic<bool> inFlight{false};
    std::atomic<uint64_t> lateDrops{0};
};

// Token is private, so outside code has to come through here. That guarantees a shared_ptr owner,
// which weak_from_this in start and stop needs in order to give a usable pointer.
std::shared_ptr<ZanfoCameraRecordSource> ZanfoCameraRecordSource::initWithPixelFormat(
    int64_t pixelFormat, int32_t fps) {
    return std::make_shared<ZanfoCameraRecordSource>(Token{}, pixelFormat, fps);
}

// fps_ is the fixed request, maxFPS_ the adjustable cap and realFPS_ the smaller of the two. All
// three start at the same value of at least 1, so a request of 0 or -5 becomes 1.
ZanfoCameraRecordSource::ZanfoCameraRecordSource(Token, int64_t pixelFormat, int32_t fps)
    : ZanfoVideoSourceOrientation(kRotateToOrientation | kRotateToGravity | kUpdateGravityRotate),
      pixelFormat_(pixelFormat),
      fps_(std::max(1, fps)),
      maxFPS_(std::max(1, fps)),
      realFPS_(std::max(1, fps)),
      cameraSwitchQueue_(std::make_shared<ZanfoSerialQueue>(kCameraQueueName)),
      output_(std::make_shared<Output>(std::make_shared<ZanfoSerialQueue>(kOutputQueueName))),
      device_(std::make_shared<platform::VirtualCamera>()) {
    // Matches the initial value of position_, since setPosition returns early when asked for the
    // position already held.
    device_->SetPosition(platform::CameraPosition::kFront);
}

ZanfoCameraRecordSource::~ZanfoCameraRecordSource() {
    device_->Stop();
}

// The session is configured once, from a copy taken under the same lock, so a call after that no
// longer reaches the device.
void ZanfoCameraRecordSource::setCaptureConfig(const platform::VirtualCameraConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    captureConfig_ = config;
}

ZanfoRecordControllerClass ZanfoCameraRecordSource::SourceSpecifyController() const {
    return ZanfoRecordControllerClassOf<ZanfoVideoCameraControllerImpl>();
}

std::string ZanfoCameraRecordSource::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<%s: %p>", kClassName, static_cast<const void*>(this));
    return text;
}

platform::PixelFormat ZanfoCameraRecordSource::capturePixelFormat() const {
    switch (pixelFormat_) {
        case 1:
            return platform::PixelFormat::kNV12VideoRange;
        case 2:
            return platform::PixelFormat::kBGRA32;
        default:
            return platform::PixelFormat::kNV12FullRange;
    }
}

// --- life cycle ---------------------------------------------------------------------------------

bool ZanfoCameraRecordSource::prepare() {
    if (auto helper = mirdleHelper()) helper->markRecordSourceApiForElapsed("srcPrepare");
    // Opens nothing: it reports the permission as the return value and as rcode, 0 when granted
    // and -1 otherwise.
    const bool authorized = ZanfoCaptureDeviceAuthorizationHelper::authorizationWithType(
        std::string(platform::kCaptureMediaTypeVideo));
    sendMirdleEvent("srcPrepare", {{"rcode", authorized ? 0 : -1}});
    return authorized;
}

void ZanfoCameraRecordSource::start() {
    // The exchange makes a repeated start a no-op until stop clears the flag, so marks and
    // counters are not reset halfway through a recording.
    if (needOpenCamera_.exchange(true)) return;
    if (auto helper = mirdleHelper()) helper->markRecordSourceApiForElapsed("srcStart");
    // Runs on the calling thread before the block is queued, so the device has been configured by
    // the time the block starts it. Once the session is built, later starts return from it at
    // once.
    setupCaptureSession();
    std::weak_ptr<ZanfoCameraRecordSource> weak = weak_from_this();
    cameraSwitchQueue_->async([weak] {
        const auto self = weak.lock();
        // The wish is checked when the block runs, not when it was queued. With start, stop, start
        // in quick succession, a stop block that runs late sees the flag set and leaves the
        // session alone, and a second start block finds it running and returns.
        if (!self || !self->needOpenCamera_.load() || self->device_->running()) return;
        // The callback captures this copy and a weak pointer, not the source itself. A strong
        // capture would make a cycle, source to device to callback to source, and the source would
        // never be released.
        const std::shared_ptr<Output> held = self->output_;
        const int32_t status =
            self->device_->Start([held, weak](const std::shared_ptr<platform::SampleBuffer>& s) {
                // The device's thread: hand over to the output queue, one frame at a time.
                if (held->inFlight.exchange(true)) {
                    // The exchange returned true, so the earlier frame still owns the flag; this
                    // path must not clear it.
                    held->lateDrops.fetch_add(1);
                    return;
                }
                const bool queued = held->queue->async([held, weak, s] {
                    // When the source is gone the frame is skipped, but the flag is still cleared
                    // on the next line. The flag stays set while the delegate works, so a slow
                    // delegate causes drops instead of a growing queue.
                    if (const auto source = weak.lock()) source->deliver(s);
                    held->inFlight.store(false);
                });
                // A refused block will not run and so cannot clear the flag; without this, every
                // later frame would count as late.
                if (!queued) held->inFlight.store(false);
            });
        if (status != platform::kMediaOk) {
            ZANFO_RECORD_LOGE("camera session start failed: %d", status);
        }
    });
    sendMirdleEvent("srcStart");
    const uint64_t now = ZanfoElapsedTimeStat::Begin();
    lastStartTime_.store(now);
    frameCount_.store(0);
    uint64_t none = 0;
    // Succeeds only while the mark is still 0, so firstStartTime_ keeps the very first start and
    // lastStartTime_ follows each new one. The first-frame time is measured from the former, the
    // duration in the stop event from the latter.
    firstStartTime_.compare_exchange_strong(none, now);
}

void ZanfoCameraRecordSource::stop() {
    if (!needOpenCamera_.exchange(false)) return;
    if (auto helper = mirdleHelper()) helper->markRecordSourceApiForElapsed("srcStop");
    // Light modes are reset here on the calling thread, before the session's stop is queued. Both
    // setters return at once if the device lacks the light or it is already off.
    setFlashMode(platform::kCameraModeOff);
    setTorchMode(platform::kCameraModeOff);
    std::weak_ptr<ZanfoCameraRecordSource> weak = weak_from_this();
    // The block holds its own reference, so the device outlives the wait in the queue even if the
    // source is released meanwhile.
    std::shared_ptr<platform::VirtualCamera> session = device_;
    cameraSwitchQueue_->async([weak, session] {
        const auto self = weak.lock();
        // A released source has already stopped its session.
        if (!self || self->needOpenCamera_.load() || !session->running()) return;
        session->Stop();
    });
    // Statistics are read at the moment of the call; the queued stop may not have run yet, so
    // frames can still arrive after these numbers were taken.
    sendMirdleEvent("srcStop", stopEventParam());
}

bool ZanfoCameraRecordSource::isRunning() const {
    return device_->running();
}

// cw and ch are the size asked for through resolution_, acw and ach that of the last image buffer
// delivered. They can differ, because the device format may be larger than the preset and a small
// output can lower the preset used.
ZanfoParamDict ZanfoCameraRecordSource::stopEventParam() const {
    const platform::Size preset = presetResolution();
    const platform::Size output = adapterToOutputSize();
    return {
        {"fps", fps_},
        {"cw", static_cast<int64_t>(preset.width)},
        {"ch", static_cast<int64_t>(preset.height)},
        {"acw", lastBufferWidth_.load()},
        {"ach", lastBufferHeight_.load()},
        {"duration", camera_source_detail::MsSince(lastStartTime_.load())},
        {"frame_count", frameCount_.load()},
        {"ow", static_cast<int64_t>(output.width)},
        {"oh", static_cast<int64_t>(output.height)},
        {"rotation", degreesOfOrientation(orientation_.load())},
        {"position", position_.load() == kPositionFront ? "FRONT" : "BACK"},
    };
}

void ZanfoCameraRecordSource::setupCaptureSession() {
    // A failed Configure leaves the flag false, so the next start that gets here tries again.
    if (sessionBuilt_.load()) return;
    platform::VirtualCameraConfig config;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock and used outside it, because the steps below call getters that
        // take mutex_ themselves.
        config = captureConfig_;
    }
    config.format = capturePixelFormat();
    config.fps = realFPS_.load();
    config.position = position_.load() == kPositionBack ? platform::CameraPosition::kBack
                                                        : platform::CameraPosition::kFront;
    const int32_t status = device_->Configure(config);
    if (status != platform::kMediaOk) {
        ZANFO_RECORD_LOGE("camera session setup failed: %d", status);
        return;
    }
    sessionBuilt_.store(true);
    realFPS_.store(std::min(maxFPS_.load(), fps_));
    const bool front = position_.load() == kPositionFront;
    // Orientation changes made before the session existed were only stored, so they are pushed to
    // the device here. Mirroring follows the position instead: front is mirrored, back is not,
    // whatever isVideoMirror_ held before.
    device_->SetVideoOrientation(static_cast<int>(captureOrientation_.load()));
    device_->SetVideoMirrored(front);
    setIsVideoMirror(front);
    updateSessionFormat(sessionFormat());
}

// --- format choice ------------------------------------------------------------------------------

int32_t ZanfoCameraRecordSource::pixelPreference(uint32_t subtype) {
    using camera_source_detail::FourCC;
    // The result is only a rank that breaks ties in chooseFormat; a higher one wins between
    // formats of equal area and rate.
    if (subtype == 24 || subtype == FourCC('2', '4', 'B', 'G')) return 10;
    if (subtype == 32 || subtype == FourCC('A', 'B', 'G', 'R') ||
        subtype == FourCC('B', 'G', 'R', 'A') || subtype == FourCC('R', 'G', 'B', 'A')) {
        return 9;
    }
    // Only the last character is affected: 'v' is 0x76 and 'f' is 0x66, so clearing 0x10 turns
    // '420v' into '420f' and one comparison covers both.
    const uint32_t folded = subtype & ~uint32_t{0x10};  // 'v' and 'f' alike
    if (folded == FourCC('4', '2', '0', 'f')) return 8;
    if (folded == FourCC('4', '2', '2', 'f')) return 7;
    if (folded == FourCC('4', '4', '4', 'f')) return 6;
    return 0;
}

std::optional<size_t> ZanfoCameraRecordSource::chooseFormat(
    const std::vector<platform::CameraDeviceFormat>& formats, int longSide, int shortSide,
    int32_t realFPS) {
    // A, F and P describe the held format: surplus area, surplus rate and pixel rank. They mean
    // nothing until held is set, which is why the first usable format is taken without comparing.
    std::optional<size_t> held;
    int64_t A = 0;
    int32_t F = 0;
    int32_t P = 0;
    for (size_t i = 0; i < formats.size(); ++i) {
        const platform::CameraDeviceFormat& format = formats[i];
        const int w = format.width;
        const int h = format.height;
        // Comparing short with short and long with long makes a format's own orientation
        // irrelevant. Whatever passes covers the target on both sides, so the surplus area below
        // cannot be negative.
        if (std::min(w, h) < shortSide || std::max(w, h) < longSide) continue;
        // The rate is read from front() of this list, here and again in updateSessionFormat, so a
        // format without ranges must not be chosen.
        if (format.frameRateRanges.empty()) continue;
        // Surplus pixels over the target: for 1280x720, a 1920x1080 format gives 2073600 - 921600
        // = 1152000. The 64-bit factors keep large sizes from overflowing int.
        const int64_t a = int64_t{w} * h - int64_t{longSide} * shortSide;
        // The cast cuts towards zero, so a 29.97 format against a target of 30 gives -0.03, hence
        // 0, and counts as reaching the rate.
        const auto f = static_cast<int32_t>(format.frameRateRanges.front().maxFrameRate - realFPS);
        const int32_t p = pixelPreference(format.mediaSubtype);
        bool replace = false;
        if (!held) {
            replace = true;
        } else if (F < 0 && f >= 0) {
            // Reaching the rate outweighs size: the first format that is fast enough replaces a
            // slower one even if it is much larger.
            replace = true;
        } else if (F >= 0 && f >= 0) {
            // Among formats that reach the rate, least surplus area wins, then least surplus rate,
            // then pixel rank. For 1280x720 at 30, a 1280x720 format with maximum 30 (a 0, f 0)
            // beats the same size with maximum 60 (f 30), and both beat 1920x1080.
            replace = a < A || (a == A && f < F) || (a == A && f == F && p > P);
        } else if (f < 0) {
            // A format that misses the rate replaces only a held one that misses it by as much or
            // more and is no smaller; an exact tie keeps the earlier one.
            replace = F <= f && A >= a && !(F == f && A == a);
        }
        if (replace) {
            held = i;
            A = a;
            F = f;
            P = p;
        }
    }
    return held;
}

std::optional<platform::CameraDeviceFormat> ZanfoCameraRecordSource::sessionFormat() const {
    // Takes no more than the output needs and no more than was asked for. In orientation 1, an
    // output of 480x640 suggests index 1, so a resolution of 3 still selects 640x480. As the
    // suggestion is at most 4, an oversized resolution_ cannot push the index past the table.
    const uint64_t r = std::min(suggestResolution(), resolution());
    if (r >= camera_source_detail::kPresetCount) return std::nullopt;
    const auto& preset = camera_source_detail::kPresets[r];
    const std::vector<platform::CameraDeviceFormat> formats = device_->formats();
    const auto index = chooseFormat(formats, preset.longSide, preset.shortSide, realFPS_.load());
    if (!index) return std::nullopt;
    return formats[*index];
}

void ZanfoCameraRecordSource::updateSessionFormat(
    const std::optional<platform::CameraDeviceFormat>& format) {
    if (!format) {
        ZANFO_RECORD_LOGW("camera: no device format covers the target; the active one stays");
        return;
    }
    camera_source_detail::DeviceLock lock(*device_);
    if (!lock) return;
    // The argument carries no index, so the format is found again in the device's list by size,
    // subtype and top rate.
    const std::vector<platform::CameraDeviceFormat> formats = device_->formats();
    size_t index = 0;
    while (index < formats.size() &&
           !(formats[index].width == format->width && formats[index].height == format->height &&
             formats[index].mediaSubtype == format->mediaSubtype &&
             formats[index].frameRateRanges.front().maxFrameRate ==
                 format->frameRateRanges.front().maxFrameRate)) {
        ++index;
    }
    if (index == formats.size() || device_->SetActiveFormat(index) != platform::kMediaOk) return;
    // A rate of 0 would make a zero frame duration: at least 1 frame per second.
    const double maxRate = format->frameRateRanges.front().maxFrameRate;
    // Limits the rate to what the format can do and drops fractions: a wish of 30 on a 24 fps
    // format gives a frame duration of 1/24 s, and a 29.97 maximum gives 1/29 s.
    const int32_t n =
        std::max(1, static_cast<int32_t>(std::min(maxRate, static_cast<double>(realFPS_.load()))));
    device_->SetActiveFrameDuration(platform::MediaTime::Make(1, n));
}

void ZanfoCameraRecordSource::resetSessionFormat() {
    // Nothing is lost by returning early: setupCaptureSession chooses the format from the stored
    // settings when it builds the session.
    if (!sessionBuilt_.load()) return;
    updateSessionFormat(sessionFormat());
}

// --- settings -----------------------------------------------------------------------------------

void ZanfoCameraRecordSource::setMaxFPS(int32_t maxFPS) {
    const int32_t value = std::max(1, maxFPS);
    if (maxFPS_.exchange(value) == value) return;
    const int32_t real = std::min(value, fps_);
    // The format is chosen again only if the effective rate moves. With fps_ 30, lowering the cap
    // from 60 to 45 leaves it at 30 and does nothing more; lowering it to 15 makes it 15 and
    // triggers a new choice.
    if (realFPS_.exchange(real) != real) resetSessionFormat();
}

uint64_t ZanfoCameraRecordSource::resolution() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resolution_;
}

void ZanfoCameraRecordSource::setResolution(uint64_t resolution) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (resolution_ == resolution) return;
        resolution_ = resolution;
    }
    // Must come after the locked block ends, because sessionFormat reads resolution() and
    // adapterToOutputSize(), which lock mutex_ again; calling it inside would deadlock.
    resetSessionFormat();
}

platform::Size ZanfoCameraRecordSource::adapterToOutputSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adapterToOutputSize_;
}

void ZanfoCameraRecordSource::setAdapterToOutputSize(platform::Size size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (adapterToOutputSize_ == size) return;
        adapterToOutputSize_ = size;
    }
    resetSessionFormat();
}

platform::Size ZanfoCameraRecordSource::presetResolutionFor(uint64_t resolution,
                                                            int64_t orientation) {
    // Index 3, for example, gives 720x1280 in orientation 1 and 1280x720 in orientation 3.
    if (resolution >= camera_source_detail::kPresetCount) return {};
    const auto& preset = camera_source_detail::kPresets[resolution];
    if (orientation == 3 || orientation == 4) {
        return {static_cast<double>(preset.longSide), static_cast<double>(preset.shortSide)};
    }
    return {static_cast<double>(preset.shortSide), static_cast<double>(preset.longSide)};
}

platform::Size ZanfoCameraRecordSource::presetResolution() const {
    return presetResolutionFor(resolution(), orientation_.load());
}

// Returns the smallest preset that covers the output in both directions for the current
// orientation, or the largest if none does. The default 720x1280 output gives 3 in orientation 1;
// in orientation 3 even 1920x1080 is too low for a height of 1280, so the fallback gives 4.
uint64_t ZanfoCameraRecordSource::suggestResolution() const {
    const platform::Size output = adapterToOutputSize();
    for (uint64_t r = 0; r < camera_source_detail::kPresetCount; ++r) {
        const platform::Size size = presetResolutionFor(r, orientation_.load());
        if (size.width >= output.width && size.height >= output.height) return r;
    }
    return camera_source_detail::kPresetCount - 1;
}

void ZanfoCameraRecordSource::setPosition(int64_t position) {
    if (position != kPositionBack && position != kPositionFront) {
        ZANFO_RECORD_LOGW("camera: unknown position %" PRId64, position);
        return;
    }
    if (position_.load() == position) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Zoom does not carry over to the other camera. The device is set to 1.0 directly below,
        // since setVideoZoomFactor would ignore the front camera unless zoom is enabled for it.
        videoZoomFactor_ = 1.0;
    }
    position_.store(position);
    const bool front = position == kPositionFront;
    // The device has to change position before the format is chosen, because sessionFormat reads
    // the list of the device now in use. Orientation and mirroring are then applied again for the
    // new position.
    device_->SetPosition(front ? platform::CameraPosition::kFront
                               : platform::CameraPosition::kBack);
    device_->SetZoom(1.0);
    if (sessionBuilt_.load()) {
        updateSessionFormat(sessionFormat());
        device_->SetVideoOrientation(static_cast<int>(captureOrientation_.load()));
        device_->SetVideoMirrored(front);
    }
    setIsVideoMirror(front);
}

int32_t ZanfoCameraRecordSource::degreesOfOrientation(int64_t orientation) {
    switch (orientation) {
        case 1:
            return 0;
        case 2:
            return 180;
        case 3:
            return 90;
        case 4:
            return 270;
        default:
            return -1;
    }
}

void ZanfoCameraRecordSource::setOrientation(int64_t orientation) {
    // Values outside 1..4 are ignored without a log line, so orientation_ stays within the range
    // degreesOfOrientation knows.
    if (orientation < 1 || orientation > 4 || orientation_.load() == orientation) return;
    orientation_.store(orientation);
    setCaptureOrientation(camera_source_detail::CaptureOrientationOf(orientation));
}

void ZanfoCameraRecordSource::setCaptureOrientation(int64_t captureOrientation) {
    if (captureOrientation_.exchange(captureOrientation) == captureOrientation) return;
    // Until the session exists the value is only stored; setupCaptureSession sends it to the
    // device later.
    if (!sessionBuilt_.load()) return;
    if (captureOrientation < 1 || captureOrientation > 4) {
        ZANFO_RECORD_LOGE("The camera does not support this rotation!!");
        return;
    }
    ZANFO_RECORD_LOGI("update orientation : %d", static_cast<int>(captureOrientation));
    device_->SetVideoOrientation(static_cast<int>(captureOrientation));
    device_->SetVideoMirrored(isVideoMirror_.load());
}

int32_t ZanfoCameraRecordSource::rotateToOrientation(int64_t orientation) {
    if (orientation < 1 || orientation > 4) return 0;
    const int32_t own = std::max(0, degreesOfOrientation(orientation_.load()));
    // Difference of the two angles brought into 0..359. From own orientation 4 (270) to 1 (0) it
    // is -270, and adding 360 gives 90; without that step the C++ remainder would stay negative.
    return ((degreesOfOrientation(orientation) - own) % 360 + 360) % 360;
}

void ZanfoCameraRecordSource::updateGravityRotate(int64_t orientation) {
    // Worked out against orientation_ as it is at this call and stored, so rotateToGravity is a
    // plain atomic read.
    rotateToGravity_.store(rotateToOrientation(orientation));
}

void ZanfoCameraRecordSource::setIsVideoMirror(bool mirror) {
    // The delegate hears only of real changes. It is called with mutex_ released, so it may use
    // this source's getters. The device is not touched here; callers set the device's mirroring
    // themselves.
    if (isVideoMirror_.exchange(mirror) == mirror) return;
    const auto delegate = cameraControllerDelegate();
    if (delegate &&
        delegate->respondsTo(ZanfoCameraRecordSourceControllerDelegate::kMirroredDidChange)) {
        delegate->onCameraMirroredDidChange(mirror);
    }
}

double ZanfoCameraRecordSource::videoZoomFactor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoZoomFactor_;
}

double ZanfoCameraRecordSource::videoMaxZoomFactor() const {
    const auto format = device_->activeFormat();
    // Without an active format there is no device limit to consult, so the general cap stands
    // alone.
    return format ? std::min(format->videoMaxZoomFactor, kMaxZoomFactor) : kMaxZoomFactor;
}

void ZanfoCameraRecordSource::setVideoZoomFactor(double factor) {
    if (std::isnan(factor)) {
        ZANFO_RECORD_LOGW("camera: zoom NaN refused");
        return;
    }
    // Compares with the stored, already clamped factor: repeating a request of 50 while 10 is held
    // passes this test and ends at 10 again.
    if (factor == videoZoomFactor()) return;
    if (position_.load() == kPositionFront && !isSupportVideoZoomForFront_.load()) return;
    camera_source_detail::DeviceLock lock(*device_);
    if (!lock) return;
    // Clamped to 1.0 up to the device's limit, so infinities also end at a bound; NaN has no
    // order, which is why it was turned away above. The value is stored only once the device lock
    // is held, so a refused lock leaves the old factor in place.
    const double zoom = std::max(1.0, std::min(factor, videoMaxZoomFactor()));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        videoZoomFactor_ = zoom;
    }
    device_->SetZoom(zoom);
}

double ZanfoCameraRecordSource::aspectRatio() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return aspectRatio_;
}

void ZanfoCameraRecordSource::setAspectRatio(double aspectRatio) {
    std::lock_guard<std::mutex> lock(mutex_);
    aspectRatio_ = aspectRatio;
}

platform::Rect ZanfoCameraRecordSource::cropRegion() const {
    const double aspect = aspectRatio();
    const auto format = device_->activeFormat();
    // Written as a negated comparison so that NaN takes this path as well as zero and negative
    // values.
    if (!(aspect > 0) || !format) return {{0, 0}, {1, 1}};
    const double longSide = std::max(format->width, format->height);
    const double shortSide = std::min(format->width, format->height);
    const double r = longSide / shortSide;
    if (r > aspect) {
        // The picture is taller than the output wants, so equal strips go at top and bottom. For
        // 1280x720 and aspect 1, r is 1.778, h is 0.5625 and the region starts at y 0.21875.
        const double h = aspect / r;
        return {{0, (1 - h) / 2}, {1, h}};
    }
    // The picture is too wide for the output, so the strips go left and right: with r 1.778 and
    // aspect 2, w is about 0.889 and the region starts at x 0.056.
    const double w = r / aspect;
    return {{(1 - w) / 2, 0}, {w, 1}};
}

platform::Point ZanfoCameraRecordSource::adjustFocusPoint(platform::Point point) const {
    const platform::Rect region = cropRegion();
    // Maps the point into the visible region, then swaps the axes and flips one, a quarter turn
    // from the upright view to device coordinates. With the region of height 0.5625 starting at
    // 0.21875, the top centre (0.5, 0) becomes (0.21875, 0.5).
    return {region.origin.y + region.size.height * point.y,
            1 - (region.origin.x + region.size.width * point.x)};
}

void ZanfoCameraRecordSource::adjustForceWithNormalizedPoint(platform::Point point) {
    const platform::Point adjusted = adjustFocusPoint(point);
    camera_source_detail::DeviceLock lock(*device_);
    if (!lock) return;
    // Focus point with continuous auto focus, exposure point with continuous auto exposure.
    if (device_->SetPointOfInterest(adjusted.x, adjusted.y) != platform::kMediaOk) return;
    device_->SetFocusMode(2);
    if (device_->IsExposureModeSupported(2)) device_->SetExposureMode(2);
}

int ZanfoCameraRecordSource::torchMode() const {
    return device_->torchMode();
}

void ZanfoCameraRecordSource::setTorchMode(int mode) {
    // Tested before locking, so an unchanged mode or a device without a torch costs no
    // configuration lock.
    if (mode == device_->torchMode() || !device_->hasTorch()) return;
    camera_source_detail::DeviceLock lock(*device_);
    if (lock) device_->SetTorchMode(mode);
}

int ZanfoCameraRecordSource::flashMode() const {
    return device_->flashMode();
}

void ZanfoCameraRecordSource::setFlashMode(int mode) {
    if (mode == device_->flashMode() || !device_->hasFlash()) return;
    camera_source_detail::DeviceLock lock(*device_);
    if (lock) device_->SetFlashMode(mode);
}

bool ZanfoCameraRecordSource::hasTorch() const {
    return device_->hasTorch();
}

bool ZanfoCameraRecordSource::hasFlash() const {
    return device_->hasFlash();
}

int ZanfoCameraRecordSource::exposureMode() const {
    return device_->exposureMode();
}

void ZanfoCameraRecordSource::setExposureMode(int mode) {
    if (!device_->IsExposureModeSupported(mode)) return;
    camera_source_detail::DeviceLock lock(*device_);
    if (lock) device_->SetExposureMode(mode);
}

double ZanfoCameraRecordSource::exposureValue() const {
    return device_->exposureTargetBias();
}

void ZanfoCameraRecordSource::setExposureValue(double value) {
    if (std::isnan(value)) {
        ZANFO_RECORD_LOGW("camera: exposure NaN refused");
        return;
    }
    // The input is a share of the device's range, not EV. Each sign scales by its own end of the
    // range: with limits of -4 and 8, 0.5 gives 4 EV and -0.5 gives -2 EV. Exactly 0 matches
    // neither branch and resets the bias to 0.
    const double clamped = std::clamp(value, -1.0, 1.0);
    double bias = 0;
    if (clamped > 0) bias = clamped * device_->maxExposureTargetBias();
    if (clamped < 0) bias = clamped * -device_->minExposureTargetBias();
    camera_source_detail::DeviceLock lock(*device_);
    if (lock) device_->SetExposureTargetBias(static_cast<float>(bias));
}

int ZanfoCameraRecordSource::stabilizationMode() const {
    return device_->preferredStabilizationMode();
}

void ZanfoCameraRecordSource::setStabilizationMode(int mode) {
    const auto format = device_->activeFormat();
    if (!format) return;
    const auto& modes = format->stabilizationModes;
    // Modes the active format does not list are ignored without a log line, so the result depends
    // on the format chosen at the time of the call.
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) return;
    device_->SetPreferredStabilizationMode(mode);
}

bool ZanfoCameraRecordSource::switchTorchModeWithVideoDevice(platform::VirtualCamera& device) {
    // Acts on the device passed in, which need not be this source's own device_. A refused lock or
    // a missing torch returns false and changes nothing.
    camera_source_detail::DeviceLock lock(device);
    if (!lock || !device.hasTorch()) return false;
    const int next = (device.torchMode() + 1) % 3;  // off -> on -> auto -> off
    return device.SetTorchMode(next) == platform::kMediaOk;
}

uint64_t ZanfoCameraRecordSource::lateDropCount() const {
    return output_->lateDrops.load();
}

// --- delivery and events ------------------------------------------------------------------------

void ZanfoCameraRecordSource::deliver(const std::shared_ptr<platform::SampleBuffer>& sample) {
    // Runs on the output queue. A frame that was still queued when the device stopped is dropped
    // here, neither counted nor passed on.
    if (!device_->running() || !sample) return;
    // The flag is not reset by stop or start, so the first-frame event is sent once in the life of
    // the source.
    if (!firstFrameSeen_.exchange(true)) {
        const uint64_t elapsed = camera_source_detail::MsSince(firstStartTime_.load());
        firstFrameElapsedMs_.store(elapsed);
        sendMirdleEvent("firstFrameReach", {{"ut", elapsed}});
    }
    // A sample without an image buffer keeps the last known size, but is still counted and
    // forwarded.
    if (const auto pixels = sample->ImageBuffer()) {
        lastBufferWidth_.store(static_cast<int32_t>(pixels->Width()));
        lastBufferHeight_.store(static_cast<int32_t>(pixels->Height()));
    }
    frameCount_.fetch_add(1);
    if (const auto delegate = dataSourceDelegate()) {
        delegate->onZanfoRecordSourceDidOutputVideoBuffer(*this, sample,
                                                          platform::Transform3D::Identity());
    }
}

std::shared_ptr<ZanfoCameraRecordSourceControllerDelegate>
ZanfoCameraRecordSource::cameraControllerDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a strong reference, so the delegate cannot vanish between the caller's null check
    // and its call. The source itself keeps only a weak one and does not prolong the delegate's
    // life.
    return cameraControllerDelegate_.lock();
}

void ZanfoCameraRecordSource::setCameraControllerDelegate(
    std::weak_ptr<ZanfoCameraRecordSourceControllerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    cameraControllerDelegate_ = std::move(delegate);
}

std::shared_ptr<ZanfoRecorderMirdleHelper> ZanfoCameraRecordSource::mirdleHelper() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mirdleHelper_.lock();
}

void ZanfoCameraRecordSource::setMirdleHelper(std::weak_ptr<ZanfoRecorderMirdleHelper> helper) {
    std::lock_guard<std::mutex> lock(mutex_);
    mirdleHelper_ = std::move(helper);
}

void ZanfoCameraRecordSource::sendMirdleEvent(const std::string& api, const ZanfoParamDict& param) {
    // Works on a strong reference fetched under the lock and sends without holding it; with no
    // helper set, or one already released, the event is dropped.
    const auto helper = mirdleHelper();
    if (!helper) return;
    ZanfoParamDict copy = param;
    copy.emplace_back("src_type", "camera");
    helper->sendRecordSourceApi(api, copy);
}

}  // namespace zanfo
