/*
 * Simulates a camera: it produces timed sample buffers from a test pattern or a media file and
 * keeps the device settings an application can change. Configure comes first, then Start; frames
 * then come from a thread running Loop, or from DeliverDue when pacing is stepped, and both go
 * through Produce to the callback. Setters write the device state under state_mutex_, and those
 * that affect size, rate or mirroring also raise generation_. The producing side works on its own
 * copy, delivery_, and RefreshDelivery updates it between frames when the generation has moved.
 */
#include "platform/capture/VirtualCamera.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/MutexLock.h"
#include "platform/SystemLog.h"
#include "platform/media/MediaStatus.h"

namespace platform {

namespace {
namespace virtual_camera_detail {

constexpr int64_t kMicrosPerSecond = 1000000;

// The % operator keeps the sign of the dividend: -300000 % 1000000 is -300000, which becomes
// 700000 here. The modulus must be positive.
int64_t PositiveModulo(int64_t value, int64_t modulus) {
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Even sides fit the halved chroma of NV12, and SetActiveFormat relies on there being at least one
// rate range.
bool ValidFormat(const CameraDeviceFormat& format) {
    if (format.width < 2 || format.height < 2 || format.width > VirtualCamera::kMaxSide ||
        format.height > VirtualCamera::kMaxSide || format.width % 2 != 0 ||
        format.height % 2 != 0 || format.frameRateRanges.empty()) {
        return false;
    }
    for (const CameraFrameRateRange& range : format.frameRateRanges) {
        // Written as a negated conjunction so that a NaN rate is refused too.
        if (!(range.minFrameRate >= 1 && range.minFrameRate <= range.maxFrameRate &&
              range.maxFrameRate <= VirtualCamera::kMaxFps)) {
            return false;
        }
    }
    return true;
}

// Flips left to right. Both buffers need the same size and format, which Produce ensures by taking
// them from one pool.
int32_t MirrorInto(PixelBuffer& source, PixelBuffer& target) {
    PixelBufferLock read(source, kLockReadOnly);
    PixelBufferLock write(target, kLockReadWrite);
    const int width = static_cast<int>(source.Width());
    const int height = static_cast<int>(source.Height());
    const auto stride = [](const PixelBuffer& b, size_t plane) {
        return static_cast<int>(b.BytesPerRowOfPlane(plane));
    };
    int result = -1;
    if (source.Format() == PixelFormat::kBGRA32) {
        result = libyuv::ARGBMirror(source.BaseAddressOfPlane(0), stride(source, 0),
                                    target.BaseAddressOfPlane(0), stride(target, 0), width, height);
    } else {
        result = libyuv::NV12Mirror(source.BaseAddressOfPlane(0), stride(source, 0),
                                    source.BaseAddressOfPlane(1), stride(source, 1),
                                    target.BaseAddressOfPlane(0), stride(target, 0),
                                    target.BaseAddressOfPlane(1), stride(target, 1), width, height);
    }
    return result == 0 ? kMediaOk : kMediaInvalidArgument;
}

}  // namespace virtual_camera_detail
}  // namespace

VirtualCamera::~VirtualCamera() {
    // The thread uses this object's members, and destroying a joinable std::thread ends the
    // process.
    Stop();
}

// Everything that can fail is checked or built before the first member changes, so a refused
// configuration leaves the previous one in force.
int32_t VirtualCamera::Configure(const VirtualCameraConfig& config) {
    if (running_.load()) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera configure refused while running");
        return kMediaInvalidArgument;
    }
    const bool nv12 = config.format == PixelFormat::kNV12VideoRange ||
                      config.format == PixelFormat::kNV12FullRange;
    if (!nv12 && config.format != PixelFormat::kBGRA32) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera unsupported format %s",
                     PixelFormatName(config.format).c_str());
        return kMediaInvalidPixelFormat;
    }
    // In NV12 each 2x2 block of pixels shares one chroma pair, so 641x480 is refused there but
    // accepted for BGRA.
    const bool odd = nv12 && (config.width % 2 != 0 || config.height % 2 != 0);
    if (config.width < 2 || config.height < 2 || config.width > kMaxSide ||
        config.height > kMaxSide || odd) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad size %dx%d for %s", config.width,
                     config.height, PixelFormatName(config.format).c_str());
        return kMediaInvalidArgument;
    }
    if (config.fps < 1 || config.fps > kMaxFps) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad rate %d", config.fps);
        return kMediaInvalidArgument;
    }
    std::unique_ptr<CameraMediaSource> media;
    if (!config.mediaPath.empty() && config.format == PixelFormat::kNV12FullRange) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera media files give video range only");
        return kMediaInvalidPixelFormat;
    }
    if (!config.mediaPath.empty()) {
        media = std::make_unique<CameraMediaSource>();
        const int32_t status = media->Open(config.mediaPath);
        if (status != kMediaOk) return status;
    }
    std::shared_ptr<PixelBufferPool> pool;
    PixelBufferPool::PixelBufferAttributes buffers;
    buffers.format = config.format;
    buffers.width = static_cast<size_t>(config.width);
    buffers.height = static_cast<size_t>(config.height);
    const int32_t status = PixelBufferPool::Create({}, buffers, &pool);
    if (status != kMediaOk) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera buffer pool failed: %d", status);
        return status;
    }
    config_ = config;
    clock_ = config.clock ? config.clock : &CaptureClock::System();
    media_ = std::move(media);
    pool_ = std::move(pool);
    configured_ = true;
    delivery_ = Delivery{config.width, config.height, config.fps, false};
    {
        MutexLock lock(state_mutex_);
        position_ = config.position;
        if (position_ == CameraPosition::kFront) torch_mode_ = kCameraModeOff;
        configured_delivery_ = delivery_;
        // Without an active format the configured size and rate apply again.
        active_format_.reset();
        frame_duration_ = MediaTime::Invalid();
    }
    delivery_generation_ = 0;  // the next frame reads the device state
    return kMediaOk;
}

// The caller holds state_mutex_. An active format replaces the configured size and rate; mirroring
// applies either way.
VirtualCamera::Delivery VirtualCamera::WantedDeliveryLocked() const {
    Delivery wanted = configured_delivery_;
    if (active_format_) {
        const CameraDeviceFormat& format = formats_[*active_format_];
        const int longSide = std::max(format.width, format.height);
        const int shortSide = std::min(format.width, format.height);
        // Orientations 1 and 2 are upright: a 1280x720 format is delivered as 720x1280 there and
        // as 1280x720 for 3 and 4.
        const bool portrait = orientation_ == 1 || orientation_ == 2;
        wanted.width = portrait ? shortSide : longSide;
        wanted.height = portrait ? longSide : shortSide;
        // The rate is rounded to whole frames: a duration of 1001/30000 s gives 29.97 and so 30.
        // SetActiveFormat sets the duration together with the format, so it is valid here.
        wanted.fps = std::max(
            1, static_cast<int>(std::lround(static_cast<double>(frame_duration_.timescale) /
                                            static_cast<double>(frame_duration_.value))));
    }
    wanted.mirrored = mirrored_;
    return wanted;
}

// Returns true when size or rate changed and the caller has to restart its timeline at frame 0. A
// change of mirroring alone takes effect without a restart.
bool VirtualCamera::RefreshDelivery() {
    // Read before the state: a change arriving in between is then picked up again at the next
    // frame instead of being missed.
    const uint64_t generation = generation_.load();
    if (generation == delivery_generation_) return false;
    Delivery wanted;
    {
        MutexLock lock(state_mutex_);
        wanted = WantedDeliveryLocked();
    }
    // Marked as seen even if the pool fails below, so the failure is not repeated each frame but
    // only tried again after another change.
    delivery_generation_ = generation;
    const bool resized = wanted.width != delivery_.width || wanted.height != delivery_.height;
    const bool restart = resized || wanted.fps != delivery_.fps;
    if (resized) {
        std::shared_ptr<PixelBufferPool> pool;
        PixelBufferPool::PixelBufferAttributes buffers;
        buffers.format = config_.format;
        buffers.width = static_cast<size_t>(wanted.width);
        buffers.height = static_cast<size_t>(wanted.height);
        const int32_t status = PixelBufferPool::Create({}, buffers, &pool);
        if (status != kMediaOk) {
            PLATFORM_LOG(kWarning, "camera", "VirtualCamera buffer pool failed: %d", status);
            return false;  // keeps delivering the old size
        }
        pool_ = std::move(pool);
    }
    delivery_ = wanted;
    return restart;
}

int32_t VirtualCamera::Start(FrameCallback callback) {
    if (!callback || !configured_ || running_.load()) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera start refused: %s",
                     !callback      ? "no callback"
                     : !configured_ ? "not configured"
                                    : "running");
        return kMediaInvalidArgument;
    }
    callback_ = std::move(callback);
    // The result does not matter here, since the timeline starts fresh just below.
    RefreshDelivery();
    start_us_ = clock_->NowUs();
    next_index_ = 0;
    // Set before the thread starts, because Loop ends as soon as it finds the flag false.
    running_.store(true);
    if (config_.pacing == CameraPacing::kRealTime) thread_ = std::thread([this] { Loop(); });
    return kMediaOk;
}

// May be called repeatedly. With real-time pacing it waits for the frame in progress, and it must
// not be called from the callback there, as the thread would join itself.
void VirtualCamera::Stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
}

// Multiplying before dividing keeps rounding errors from adding up: at 30 fps frame 30 is due
// after exactly 1000000 us, while 30 steps of 33333 would give 999990.
int64_t VirtualCamera::DueUs(int64_t index) const {
    return start_us_ + index * virtual_camera_detail::kMicrosPerSecond / delivery_.fps;
}

// Delivers every frame due by now on the calling thread and returns how many. At 30 fps, 100000 us
// after the start, the first call delivers frames 0 to 3.
int64_t VirtualCamera::DeliverDue() {
    if (config_.pacing != CameraPacing::kStepped || !running_.load()) return 0;
    // Read once, so a clock that moves on during delivery cannot prolong the loop.
    const int64_t now = clock_->NowUs();
    int64_t count = 0;
    while (DueUs(next_index_) <= now) {
        // Taken at the old rate before the refresh, so the new timeline joins on without a gap:
        // going from 30 to 15 fps at 100000 us puts the next frame at 166666 us.
        const int64_t dueUs = DueUs(next_index_);
        if (RefreshDelivery()) {
            start_us_ = dueUs;
            next_index_ = 0;
        }
        const int64_t index = next_index_++;
        // The index has already moved on, so after a failure the next call continues with the
        // following frame.
        if (Produce(index, DueUs(index)) != kMediaOk) {
            dropped_.fetch_add(1);
            break;
        }
        ++count;
    }
    return count;
}

// Body of the real-time thread. Frames are paced by the steady clock, while their timestamps come
// from clock_.
void VirtualCamera::Loop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point origin = Clock::now();
    // Captures origin and delivery_ by reference, so a restart or a new rate applies at once.
    const auto due = [&](int64_t index) {
        return origin + std::chrono::nanoseconds(index * 1000000000 / delivery_.fps);
    };
    int64_t index = 0;
    while (running_.load()) {
        // Computed anew for each frame, as a refresh may have changed the rate.
        const auto period = std::chrono::nanoseconds(1000000000 / delivery_.fps);
        // Short sleeps keep Stop prompt at low rates.
        while (running_.load() && Clock::now() < due(index)) {
            std::this_thread::sleep_until(std::min(due(index), Clock::now() + period));
        }
        // The wait also ends on Stop, and no frame may go out then.
        if (!running_.load()) break;
        if (RefreshDelivery()) {
            origin = Clock::now();
            index = 0;
        }
        const auto behind = Clock::now() - due(index);
        // Missed frames are skipped rather than sent in a burst. At 30 fps, 80 ms behind means two
        // are dropped and the index moves on by two; the remaining 13.3 ms exceed a quarter period
        // of 8.3 ms, so the frame counts as late.
        if (behind >= period) {
            const int64_t skipped = behind / period;
            dropped_.fetch_add(static_cast<uint64_t>(skipped));
            index += skipped;
        }
        if (Clock::now() - due(index) > period / 4) late_.fetch_add(1);
        if (Produce(index, clock_->NowUs()) != kMediaOk) {
            dropped_.fetch_add(1);
            PLATFORM_LOG(kWarning, "camera", "VirtualCamera stops delivering at frame %lld",
                         static_cast<long long>(index));
            // running_ stays true, so Start is refused until Stop has joined this thread.
            break;
        }
        ++index;
    }
}

// Draws one frame, wraps it with its timing and calls the callback on the current thread. No lock
// is held during that call, so the callback may use the setters.
int32_t VirtualCamera::Produce(int64_t index, int64_t stampUs) {
    std::shared_ptr<PixelBuffer> buffer;
    int32_t status = pool_->CreatePixelBuffer(&buffer);
    // Without mirroring both pointers name the same buffer. With it the picture is drawn into a
    // second one and flipped into buffer.
    std::shared_ptr<PixelBuffer> drawn = buffer;
    if (status == kMediaOk && delivery_.mirrored) status = pool_->CreatePixelBuffer(&drawn);
    if (status == kMediaOk) {
        if (media_) {
            status = media_->Draw(index, delivery_.fps, *drawn);
        } else {
            bool flash = false;
            if (config_.flashEpochUs) {
                // Time left until the next whole second counted from the epoch. The frame whose
                // display time contains that moment flashes: with the epoch at 510000 and a 30 fps
                // frame stamped 500000, 10000 us are left, less than its 33333, so it is white.
                const int64_t since = virtual_camera_detail::PositiveModulo(
                    *config_.flashEpochUs - stampUs, virtual_camera_detail::kMicrosPerSecond);
                // The difference of two due times follows the rounding of the timeline, which
                // keeps neighbouring frames from both claiming a flash under stepped pacing.
                flash = since < DueUs(index + 1) - DueUs(index);
            }
            status = pattern_.Draw(index, flash, *drawn);
        }
    }
    if (status == kMediaOk && drawn != buffer) {
        status = virtual_camera_detail::MirrorInto(*drawn, *buffer);
    }
    if (status != kMediaOk) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera frame %lld failed: %d",
                     static_cast<long long>(index), status);
        return status;
    }
    SampleTimingInfo timing;
    timing.presentationTimeStamp = MediaTime::FromMicroseconds(stampUs);
    timing.duration = MediaTime::Make(1, delivery_.fps);
    const auto sample = SampleBuffer::CreateForImageBuffer(std::move(buffer), timing);
    // Counted before the callback, which thus finds its own frame included.
    delivered_.fetch_add(1);
    callback_(sample);
    return kMediaOk;
}

int32_t VirtualCamera::SetPosition(CameraPosition position) {
    MutexLock lock(state_mutex_);
    position_ = position;
    // The front has neither torch nor flash. Going back to the rear does not restore the old
    // modes.
    if (position == CameraPosition::kFront) {
        torch_mode_ = kCameraModeOff;
        flash_mode_ = kCameraModeOff;
    }
    return kMediaOk;
}

int32_t VirtualCamera::SetTorch(bool on) {
    return SetTorchMode(on ? kCameraModeOn : kCameraModeOff);
}

int32_t VirtualCamera::SetZoom(double factor) {
    // The negated test also refuses NaN. The factor is only stored for zoom() to report; frames
    // are drawn the same.
    if (!(factor >= 1.0 && factor <= kMaxZoom)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad zoom %g", factor);
        return kMediaInvalidArgument;
    }
    MutexLock lock(state_mutex_);
    zoom_ = factor;
    return kMediaOk;
}

int32_t VirtualCamera::SetFocus(double lensPosition) {
    // The range runs from 0 to 1 inclusive and NaN is refused; like the zoom, the value does not
    // alter the frames.
    if (!(lensPosition >= 0.0 && lensPosition <= 1.0)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad focus %g", lensPosition);
        return kMediaInvalidArgument;
    }
    MutexLock lock(state_mutex_);
    focus_ = lensPosition;
    return kMediaOk;
}

CameraPosition VirtualCamera::position() const {
    MutexLock lock(state_mutex_);
    return position_;
}
bool VirtualCamera::torch() const {
    MutexLock lock(state_mutex_);
    // Automatic mode does not count as on.
    return torch_mode_ == kCameraModeOn;
}
double VirtualCamera::zoom() const {
    MutexLock lock(state_mutex_);
    return zoom_;
}
double VirtualCamera::focus() const {
    MutexLock lock(state_mutex_);
    return focus_;
}

// Gives six formats: five sizes with the default rate ranges, then 1920x1080 again at index 5 with
// rates from 1 to 60.
std::vector<CameraDeviceFormat> VirtualCamera::DefaultFormats() {
    std::vector<CameraDeviceFormat> formats;
    for (const auto& [w, h] : {std::pair{352, 288}, std::pair{640, 480}, std::pair{960, 540},
                               std::pair{1280, 720}, std::pair{1920, 1080}}) {
        CameraDeviceFormat format;
        format.width = w;
        format.height = h;
        format.stabilizationModes = {0, 1};
        formats.push_back(format);
    }
    CameraDeviceFormat fast = formats.back();
    fast.frameRateRanges = {CameraFrameRateRange{1, 60}};
    formats.push_back(fast);
    return formats;
}

int32_t VirtualCamera::SetFormats(std::vector<CameraDeviceFormat> formats) {
    // One bad format refuses the whole list. An empty list passes and leaves nothing to activate.
    if (!std::all_of(formats.begin(), formats.end(), virtual_camera_detail::ValidFormat)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera format list refused");
        return kMediaInvalidArgument;
    }
    MutexLock lock(state_mutex_);
    formats_ = std::move(formats);
    // The active index refers to the old list, so it must not outlive it; delivery falls back to
    // the configured size and rate.
    active_format_.reset();
    frame_duration_ = MediaTime::Invalid();
    generation_.fetch_add(1);
    return kMediaOk;
}

std::vector<CameraDeviceFormat> VirtualCamera::formats() const {
    MutexLock lock(state_mutex_);
    return formats_;
}

int32_t VirtualCamera::SetActiveFormat(size_t index) {
    MutexLock lock(state_mutex_);
    if (index >= formats_.size()) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera no format %zu", index);
        return kMediaInvalidArgument;
    }
    active_format_ = index;
    // Starts at the top rate of the first range, cut to a whole number: 60 gives a duration of
    // 1/60 s, and 29.97 gives 1/29 s.
    const double rate = formats_[index].frameRateRanges.front().maxFrameRate;
    frame_duration_ = MediaTime::Make(1, std::max(1, static_cast<int32_t>(rate)));
    const auto& modes = formats_[index].stabilizationModes;
    // A stabilisation mode the new format does not list falls back to 0.
    if (std::find(modes.begin(), modes.end(), stabilization_) == modes.end()) stabilization_ = 0;
    generation_.fetch_add(1);
    return kMediaOk;
}

std::optional<CameraDeviceFormat> VirtualCamera::activeFormat() const {
    MutexLock lock(state_mutex_);
    if (!active_format_) return std::nullopt;
    return formats_[*active_format_];
}

// Needs an active format, whose ranges decide which durations are allowed.
int32_t VirtualCamera::SetActiveFrameDuration(MediaTime duration) {
    MutexLock lock(state_mutex_);
    if (!active_format_ || !duration.IsValid() || duration.value <= 0) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera frame duration refused");
        return kMediaInvalidArgument;
    }
    // The rate is the inverse of the duration: value 1 with timescale 30 gives 30.
    const double rate =
        static_cast<double>(duration.timescale) / static_cast<double>(duration.value);
    const auto& ranges = formats_[*active_format_].frameRateRanges;
    const bool supported = std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
        // The small tolerance keeps rounding in the division from refusing a rate exactly at a
        // limit.
        return rate >= range.minFrameRate - 1e-6 && rate <= range.maxFrameRate + 1e-6;
    });
    if (!supported) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera rate %g outside the format's ranges", rate);
        return kMediaInvalidArgument;
    }
    frame_duration_ = duration;
    generation_.fetch_add(1);
    return kMediaOk;
}

MediaTime VirtualCamera::activeFrameDuration() const {
    MutexLock lock(state_mutex_);
    return frame_duration_;
}

int VirtualCamera::deliveryFps() const {
    MutexLock lock(state_mutex_);
    // Computed from the device state, so a new rate shows here before the next frame has taken it
    // over.
    return WantedDeliveryLocked().fps;
}

int32_t VirtualCamera::SetExposureTargetBiasRange(float minBias, float maxBias) {
    // The range has to contain 0, which also guarantees the ordered limits std::clamp needs below.
    if (!(minBias <= 0 && maxBias >= 0)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad bias range %g..%g", minBias, maxBias);
        return kMediaInvalidArgument;
    }
    MutexLock lock(state_mutex_);
    min_bias_ = minBias;
    max_bias_ = maxBias;
    // A bias outside the new range moves to its nearest limit: 2 becomes 1 when the range is -1 to
    // 1.
    bias_ = std::clamp(bias_, minBias, maxBias);
    return kMediaOk;
}

int32_t VirtualCamera::SetExposureTargetBias(float bias) {
    // Locked before the test, because the limits can change together with the bias.
    MutexLock lock(state_mutex_);
    if (!(bias >= min_bias_ && bias <= max_bias_)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bias %g outside %g..%g", bias, min_bias_,
                     max_bias_);
        return kMediaInvalidArgument;
    }
    bias_ = bias;
    return kMediaOk;
}

float VirtualCamera::exposureTargetBias() const {
    MutexLock lock(state_mutex_);
    return bias_;
}
float VirtualCamera::minExposureTargetBias() const {
    MutexLock lock(state_mutex_);
    return min_bias_;
}
float VirtualCamera::maxExposureTargetBias() const {
    MutexLock lock(state_mutex_);
    return max_bias_;
}

int32_t VirtualCamera::SetExposureMode(int mode) {
    if (!IsExposureModeSupported(mode)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera exposure mode %d unsupported", mode);
        return kMediaUnsupported;
    }
    MutexLock lock(state_mutex_);
    exposure_mode_ = mode;
    return kMediaOk;
}

int VirtualCamera::exposureMode() const {
    MutexLock lock(state_mutex_);
    return exposure_mode_;
}

bool VirtualCamera::hasTorch() const {
    return position() == CameraPosition::kBack;
}
bool VirtualCamera::hasFlash() const {
    return position() == CameraPosition::kBack;
}

int32_t VirtualCamera::SetTorchMode(int mode) {
    MutexLock lock(state_mutex_);
    // Tested before the position, so an unknown mode is an invalid argument on either side, while
    // a known one other than off is unsupported at the front.
    if (mode < kCameraModeOff || mode > kCameraModeAuto) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad torch mode %d", mode);
        return kMediaInvalidArgument;
    }
    if (mode != kCameraModeOff && position_ == CameraPosition::kFront) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera has no torch at the front");
        return kMediaUnsupported;
    }
    torch_mode_ = mode;
    return kMediaOk;
}

int VirtualCamera::torchMode() const {
    MutexLock lock(state_mutex_);
    return torch_mode_;
}

int32_t VirtualCamera::SetFlashMode(int mode) {
    MutexLock lock(state_mutex_);
    if (mode < kCameraModeOff || mode > kCameraModeAuto) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad flash mode %d", mode);
        return kMediaInvalidArgument;
    }
    // Switching off is accepted at the front too.
    if (mode != kCameraModeOff && position_ == CameraPosition::kFront) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera has no flash at the front");
        return kMediaUnsupported;
    }
    flash_mode_ = mode;
    return kMediaOk;
}

int VirtualCamera::flashMode() const {
    MutexLock lock(state_mutex_);
    return flash_mode_;
}

int32_t VirtualCamera::SetPreferredStabilizationMode(int mode) {
    MutexLock lock(state_mutex_);
    // Mode 0 is accepted even without an active format; other modes must be listed by the active
    // one.
    bool supported = mode == 0;
    if (active_format_) {
        const auto& modes = formats_[*active_format_].stabilizationModes;
        supported = supported || std::find(modes.begin(), modes.end(), mode) != modes.end();
    }
    if (!supported) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera stabilisation mode %d unsupported", mode);
        return kMediaUnsupported;
    }
    stabilization_ = mode;
    return kMediaOk;
}

int VirtualCamera::preferredStabilizationMode() const {
    MutexLock lock(state_mutex_);
    return stabilization_;
}

// Affects the delivered size only while a format is active. Going from 1 to 2, or from 3 to 4,
// keeps the size, so the timeline does not restart.
int32_t VirtualCamera::SetVideoOrientation(int orientation) {
    if (orientation < 1 || orientation > 4) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad orientation %d", orientation);
        return kMediaInvalidArgument;
    }
    MutexLock lock(state_mutex_);
    orientation_ = orientation;
    generation_.fetch_add(1);
    return kMediaOk;
}

int VirtualCamera::videoOrientation() const {
    MutexLock lock(state_mutex_);
    return orientation_;
}

void VirtualCamera::SetVideoMirrored(bool mirrored) {
    MutexLock lock(state_mutex_);
    mirrored_ = mirrored;
    // The producing side notices the new generation at its next frame and starts or stops using
    // the second buffer.
    generation_.fetch_add(1);
}

bool VirtualCamera::videoMirrored() const {
    MutexLock lock(state_mutex_);
    return mirrored_;
}

int32_t VirtualCamera::SetPointOfInterest(double x, double y) {
    // Coordinates are fractions of the picture, from 0 to 1 on both axes, and NaN is refused.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad point of interest %g, %g", x, y);
        return kMediaInvalidArgument;
    }
    MutexLock lock(state_mutex_);
    point_of_interest_ = {x, y};
    return kMediaOk;
}

std::pair<double, double> VirtualCamera::pointOfInterest() const {
    MutexLock lock(state_mutex_);
    return point_of_interest_;
}

int32_t VirtualCamera::SetFocusMode(int mode) {
    if (mode < 0 || mode > 2) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera focus mode %d unsupported", mode);
        return kMediaUnsupported;
    }
    MutexLock lock(state_mutex_);
    focus_mode_ = mode;
    return kMediaOk;
}

int VirtualCamera::focusMode() const {
    MutexLock lock(state_mutex_);
    return focus_mode_;
}

// Only reports whether configuration is granted. Nothing stays locked afterwards, and the setters
// do not depend on this call.
bool VirtualCamera::LockForConfiguration() {
    MutexLock lock(state_mutex_);
    return !lock_refused_;
}

// Empty because LockForConfiguration holds nothing that would need releasing.
void VirtualCamera::UnlockForConfiguration() {}

// Makes LockForConfiguration return false until called again with false.
void VirtualCamera::SetLockRefusedForTesting(bool refused) {
    MutexLock lock(state_mutex_);
    lock_refused_ = refused;
}

}  // namespace platform
