#pragma once
// VirtualCamera: the camera stand-in. Configured with a size, a rate and a format (NV12 video
// or full range, BGRA), it delivers one SampleBuffer per frame to a callback: a moving test pattern
// (white at each whole second of a flash epoch when one is given, so that A/V sync can be
// measured against a capture device beeping at the same epoch) or the pictures of a media file,
// decoded, scaled and looped. Each sample carries its capture time in µs of the camera's clock
// (the system clock unless the configuration names another) as presentation time, and one
// frame's duration. Position (front, back), torch, zoom and focus are state, as a real device
// reports them.
//
// Pacing: in real time a thread of the camera's delivers frame i at start + i / rate (steady
// clock), stamped with the clock's time at delivery; a frame delivered more than a quarter period
// late counts as late, and frames a whole period or more behind are dropped (counted) so the
// camera never falls behind. Stepped, nothing runs by itself: DeliverDue delivers every frame whose
// time (start + i x 1e6 / rate µs, floored, start being the clock at Start) the clock has reached,
// stamped with that time.
//
// Device: a list of formats (size as the sensor reports it, landscape; frame-rate ranges; pixel
// subtype as a four-character code; maximum zoom; stabilisation modes), an active format and frame
// duration, an exposure target bias within a range, torch and flash modes (back camera only),
// exposure mode, preferred stabilisation, the connection's video orientation and mirroring, and a
// configuration lock that a test can make refuse. Once a format is active, frames have its size
// (portrait orientations 1 and 2 swap the sides) at the frame duration's rate, mirrored when asked;
// a change made while running takes effect at the next frame, whose time starts a new schedule.
// Before that, the configuration's size and rate rule.
//
// Thread contract: Configure, Start and Stop from one controlling thread; Stop waits for the
// thread, after which no callback runs. The state setters and getters and the counters may be
// called from any thread, also inside the callback. The callback runs on the camera's thread (real
// time) or DeliverDue's caller (stepped) and must not call Start, Stop or Configure. Frames come
// from a pool, so steady delivery does not allocate.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/CaptureClock.h"
#include "platform/Mutex.h"
#include "platform/capture/CameraMediaSource.h"
#include "platform/capture/CameraTestPattern.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"

namespace platform {

enum class CameraPosition { kBack, kFront };

struct CameraFrameRateRange {
    double minFrameRate = 1;
    double maxFrameRate = 30;
};

struct CameraDeviceFormat {
    int width = 1280;  // landscape, as the sensor reports it
    int height = 720;
    std::vector<CameraFrameRateRange> frameRateRanges{CameraFrameRateRange{}};
    uint32_t mediaSubtype = static_cast<uint32_t>(PixelFormat::kNV12VideoRange);
    double videoMaxZoomFactor = 16.0;
    std::vector<int> stabilizationModes{0};  // supported preferred stabilisation modes
};

// Torch and flash modes.
inline constexpr int kCameraModeOff = 0;
inline constexpr int kCameraModeOn = 1;
inline constexpr int kCameraModeAuto = 2;
enum class CameraPacing { kRealTime, kStepped };

struct VirtualCameraConfig {
    int width = 720;
    int height = 1280;
    int fps = 30;
    PixelFormat format = PixelFormat::kNV12VideoRange;  // or kNV12FullRange (pattern), kBGRA32
    CameraPosition position = CameraPosition::kBack;
    CameraPacing pacing = CameraPacing::kRealTime;
    std::string mediaPath;                // empty: the test pattern
    std::optional<int64_t> flashEpochUs;  // pattern only: white at its whole seconds
    const CaptureClock* clock = nullptr;  // null: the system clock; must outlive the camera
};

class VirtualCamera {
  public:
    static constexpr int kMaxFps = 240;
    static constexpr int kMaxSide = 8192;
    static constexpr double kMaxZoom = 10.0;
    using FrameCallback = std::function<void(const std::shared_ptr<SampleBuffer>& sample)>;

    VirtualCamera() = default;
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // kMediaOk; kMediaInvalidArgument (size outside 2..kMaxSide or odd for NV12, rate outside
    // 1..kMaxFps, a running camera), kMediaInvalidPixelFormat (neither NV12 nor BGRA) or
    // kMediaCannotOpen (the media file); each refusal with a log line, the old configuration kept.
    int32_t Configure(const VirtualCameraConfig& config);
    // kMediaOk; kMediaInvalidArgument without a callback or configuration, or when running.
    int32_t Start(FrameCallback callback);
    void Stop();
    bool running() const { return running_.load(); }
    // Stepped: delivers the frames due by the clock's now; the number delivered (0 when not
    // stepped or not running). A failing frame ends the call (logged, counted as dropped).
    int64_t DeliverDue();

    // State. Torch: back camera only (kMediaUnsupported on the front one; switching to the front
    // turns it off). Zoom: 1..kMaxZoom. Focus: lens position 0 (near) .. 1 (far). Bad values give
    // kMediaInvalidArgument and change nothing.
    int32_t SetPosition(CameraPosition position);
    int32_t SetTorch(bool on);
    int32_t SetZoom(double factor);
    int32_t SetFocus(double lensPosition);
    CameraPosition position() const;
    bool torch() const;
    double zoom() const;
    double focus() const;

    // Device formats. A list is valid when every format has even sides in 2..kMaxSide and at least
    // one range with 1 <= min <= max <= kMaxFps; an invalid list is refused (kMediaInvalidArgument,
    // log line). The default list: 352x288, 640x480, 960x540, 1280x720, 1920x1080 at 1..30 fps in
    // '420v', and 1920x1080 at 1..60.
    static std::vector<CameraDeviceFormat> DefaultFormats();
    int32_t SetFormats(std::vector<CameraDeviceFormat> formats);
    std::vector<CameraDeviceFormat> formats() const;
    // Makes format `index` active with the frame duration of its first range's maximum rate.
    int32_t SetActiveFormat(size_t index);
    std::optional<CameraDeviceFormat> activeFormat() const;
    // Minimum and maximum frame duration alike (a fixed rate). Refused without an active format,
    // for an invalid or non-positive duration, or a rate (rounded) outside every range.
    int32_t SetActiveFrameDuration(MediaTime duration);
    MediaTime activeFrameDuration() const;  // invalid before a format is active
    // The frame rate frames are delivered at (the configuration's before a format is active).
    int deliveryFps() const;

    // Exposure target bias in EV, within [min, max] (-8..8 unless set; min <= 0 <= max).
    int32_t SetExposureTargetBiasRange(float minBias, float maxBias);
    int32_t SetExposureTargetBias(float bias);
    float exposureTargetBias() const;
    float minExposureTargetBias() const;
    float maxExposureTargetBias() const;
    // 0 locked, 1 auto, 2 continuous auto (initially 2); others unsupported.
    int32_t SetExposureMode(int mode);
    int exposureMode() const;
    bool IsExposureModeSupported(int mode) const { return mode >= 0 && mode <= 2; }

    // Torch and flash: back camera only (kMediaUnsupported at the front); modes 0..2.
    bool hasTorch() const;
    bool hasFlash() const;
    int32_t SetTorchMode(int mode);
    int torchMode() const;
    int32_t SetFlashMode(int mode);
    int flashMode() const;

    // A mode the active format lists (0 always).
    int32_t SetPreferredStabilizationMode(int mode);
    int preferredStabilizationMode() const;
    // The connection: orientation 1 portrait, 2 upside down, 3 landscape right, 4 landscape left.
    int32_t SetVideoOrientation(int orientation);
    int videoOrientation() const;
    void SetVideoMirrored(bool mirrored);
    bool videoMirrored() const;

    // Focus and exposure point of interest, normalised 0..1 in sensor coordinates (initially the
    // centre); focus mode 0 locked, 1 auto, 2 continuous auto (initially 2).
    int32_t SetPointOfInterest(double x, double y);
    std::pair<double, double> pointOfInterest() const;
    int32_t SetFocusMode(int mode);
    int focusMode() const;

    // The configuration lock: false when a test made the device refuse it.
    bool LockForConfiguration();
    void UnlockForConfiguration();
    void SetLockRefusedForTesting(bool refused);

    uint64_t delivered() const { return delivered_.load(); }
    uint64_t late() const { return late_.load(); }
    uint64_t dropped() const { return dropped_.load(); }

  private:
    struct Delivery {
        int width = 0;
        int height = 0;
        int fps = 0;
        bool mirrored = false;
    };
    Delivery WantedDeliveryLocked() const REQUIRES(state_mutex_);
    // On the delivering thread: takes a changed device state; true when the schedule restarts.
    bool RefreshDelivery();
    int32_t Produce(int64_t index, int64_t stampUs);
    int64_t DueUs(int64_t index) const;
    void Loop();

    VirtualCameraConfig config_;
    bool configured_ = false;
    const CaptureClock* clock_ = &CaptureClock::System();
    std::shared_ptr<PixelBufferPool> pool_;
    Delivery delivery_;  // the delivering thread's
    uint64_t delivery_generation_ = 0;
    std::unique_ptr<CameraMediaSource> media_;
    CameraTestPattern pattern_;
    FrameCallback callback_;
    int64_t start_us_ = 0;
    int64_t next_index_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;

    mutable Mutex state_mutex_;
    CameraPosition position_ GUARDED_BY(state_mutex_) = CameraPosition::kBack;
    double zoom_ GUARDED_BY(state_mutex_) = 1.0;
    double focus_ GUARDED_BY(state_mutex_) = 0.5;
    std::vector<CameraDeviceFormat> formats_ GUARDED_BY(state_mutex_) = DefaultFormats();
    std::optional<size_t> active_format_ GUARDED_BY(state_mutex_);
    MediaTime frame_duration_ GUARDED_BY(state_mutex_) = MediaTime::Invalid();
    float min_bias_ GUARDED_BY(state_mutex_) = -8.0f;
    float max_bias_ GUARDED_BY(state_mutex_) = 8.0f;
    float bias_ GUARDED_BY(state_mutex_) = 0.0f;
    int exposure_mode_ GUARDED_BY(state_mutex_) = 2;
    int torch_mode_ GUARDED_BY(state_mutex_) = kCameraModeOff;
    int flash_mode_ GUARDED_BY(state_mutex_) = kCameraModeOff;
    int stabilization_ GUARDED_BY(state_mutex_) = 0;
    int orientation_ GUARDED_BY(state_mutex_) = 1;
    bool mirrored_ GUARDED_BY(state_mutex_) = false;
    bool lock_refused_ GUARDED_BY(state_mutex_) = false;
    std::pair<double, double> point_of_interest_ GUARDED_BY(state_mutex_){0.5, 0.5};
    int focus_mode_ GUARDED_BY(state_mutex_) = 2;
    Delivery configured_delivery_ GUARDED_BY(state_mutex_);
    std::atomic<uint64_t> generation_{1};

    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> late_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace platform
