#include "platform/capture/VirtualCamera.h"

#include <chrono>
#include <cmath>

#include "platform/MutexLock.h"
#include "platform/SystemLog.h"
#include "platform/media/MediaStatus.h"

namespace platform {

namespace {
namespace virtual_camera_detail {

constexpr int64_t kMicrosPerSecond = 1000000;

int64_t PositiveModulo(int64_t value, int64_t modulus) {
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

}  // namespace virtual_camera_detail
}  // namespace

VirtualCamera::~VirtualCamera() {
    Stop();
}

int32_t VirtualCamera::Configure(const VirtualCameraConfig& config) {
    if (running_.load()) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera configure refused while running");
        return kMediaInvalidArgument;
    }
    if (config.format != PixelFormat::kNV12VideoRange && config.format != PixelFormat::kBGRA32) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera unsupported format %s",
                     PixelFormatName(config.format).c_str());
        return kMediaInvalidPixelFormat;
    }
    const bool odd = config.format == PixelFormat::kNV12VideoRange &&
                     (config.width % 2 != 0 || config.height % 2 != 0);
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
    {
        MutexLock lock(state_mutex_);
        position_ = config.position;
        if (position_ == CameraPosition::kFront) torch_ = false;
    }
    return kMediaOk;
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
    start_us_ = clock_->NowUs();
    next_index_ = 0;
    running_.store(true);
    if (config_.pacing == CameraPacing::kRealTime) thread_ = std::thread([this] { Loop(); });
    return kMediaOk;
}

void VirtualCamera::Stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
}

int64_t VirtualCamera::DueUs(int64_t index) const {
    return start_us_ + index * virtual_camera_detail::kMicrosPerSecond / config_.fps;
}

int64_t VirtualCamera::DeliverDue() {
    if (config_.pacing != CameraPacing::kStepped || !running_.load()) return 0;
    const int64_t now = clock_->NowUs();
    int64_t count = 0;
    while (DueUs(next_index_) <= now) {
        const int64_t index = next_index_++;
        if (Produce(index, DueUs(index)) != kMediaOk) {
            dropped_.fetch_add(1);
            break;
        }
        ++count;
    }
    return count;
}

void VirtualCamera::Loop() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point origin = Clock::now();
    const auto due = [&](int64_t index) {
        return origin + std::chrono::nanoseconds(index * 1000000000 / config_.fps);
    };
    const auto period = std::chrono::nanoseconds(1000000000 / config_.fps);
    int64_t index = 0;
    while (running_.load()) {
        // Short sleeps keep Stop prompt at low rates.
        while (running_.load() && Clock::now() < due(index)) {
            std::this_thread::sleep_until(std::min(due(index), Clock::now() + period));
        }
        if (!running_.load()) break;
        const auto behind = Clock::now() - due(index);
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
            break;
        }
        ++index;
    }
}

int32_t VirtualCamera::Produce(int64_t index, int64_t stampUs) {
    std::shared_ptr<PixelBuffer> buffer;
    int32_t status = pool_->CreatePixelBuffer(&buffer);
    if (status == kMediaOk) {
        if (media_) {
            status = media_->Draw(index, config_.fps, *buffer);
        } else {
            bool flash = false;
            if (config_.flashEpochUs) {
                const int64_t since = virtual_camera_detail::PositiveModulo(
                    *config_.flashEpochUs - stampUs, virtual_camera_detail::kMicrosPerSecond);
                flash = since < DueUs(index + 1) - DueUs(index);
            }
            status = pattern_.Draw(index, flash, *buffer);
        }
    }
    if (status != kMediaOk) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera frame %lld failed: %d",
                     static_cast<long long>(index), status);
        return status;
    }
    SampleTimingInfo timing;
    timing.presentationTimeStamp = MediaTime::FromMicroseconds(stampUs);
    timing.duration = MediaTime::Make(1, config_.fps);
    const auto sample = SampleBuffer::CreateForImageBuffer(std::move(buffer), timing);
    delivered_.fetch_add(1);
    callback_(sample);
    return kMediaOk;
}

int32_t VirtualCamera::SetPosition(CameraPosition position) {
    MutexLock lock(state_mutex_);
    position_ = position;
    if (position == CameraPosition::kFront) torch_ = false;
    return kMediaOk;
}

int32_t VirtualCamera::SetTorch(bool on) {
    MutexLock lock(state_mutex_);
    if (on && position_ == CameraPosition::kFront) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera has no torch at the front");
        return kMediaUnsupported;
    }
    torch_ = on;
    return kMediaOk;
}

int32_t VirtualCamera::SetZoom(double factor) {
    if (!(factor >= 1.0 && factor <= kMaxZoom)) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera bad zoom %g", factor);
        return kMediaInvalidArgument;
    }
    MutexLock lock(state_mutex_);
    zoom_ = factor;
    return kMediaOk;
}

int32_t VirtualCamera::SetFocus(double lensPosition) {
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
    return torch_;
}
double VirtualCamera::zoom() const {
    MutexLock lock(state_mutex_);
    return zoom_;
}
double VirtualCamera::focus() const {
    MutexLock lock(state_mutex_);
    return focus_;
}

}  // namespace platform
