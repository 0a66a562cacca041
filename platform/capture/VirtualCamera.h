#pragma once
// VirtualCamera: the camera stand-in. Configured with a size, a rate and a format (NV12 video
// range or BGRA), it delivers one SampleBuffer per frame to a callback: a moving test pattern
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

#include "platform/CaptureClock.h"
#include "platform/Mutex.h"
#include "platform/capture/CameraMediaSource.h"
#include "platform/capture/CameraTestPattern.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"

namespace platform {

enum class CameraPosition { kBack, kFront };
enum class CameraPacing { kRealTime, kStepped };

struct VirtualCameraConfig {
    int width = 720;
    int height = 1280;
    int fps = 30;
    PixelFormat format = PixelFormat::kNV12VideoRange;  // or kBGRA32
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

    uint64_t delivered() const { return delivered_.load(); }
    uint64_t late() const { return late_.load(); }
    uint64_t dropped() const { return dropped_.load(); }

  private:
    int32_t Produce(int64_t index, int64_t stampUs);
    int64_t DueUs(int64_t index) const;
    void Loop();

    VirtualCameraConfig config_;
    bool configured_ = false;
    const CaptureClock* clock_ = &CaptureClock::System();
    std::shared_ptr<PixelBufferPool> pool_;
    std::unique_ptr<CameraMediaSource> media_;
    CameraTestPattern pattern_;
    FrameCallback callback_;
    int64_t start_us_ = 0;
    int64_t next_index_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;

    mutable Mutex state_mutex_;
    CameraPosition position_ GUARDED_BY(state_mutex_) = CameraPosition::kBack;
    bool torch_ GUARDED_BY(state_mutex_) = false;
    double zoom_ GUARDED_BY(state_mutex_) = 1.0;
    double focus_ GUARDED_BY(state_mutex_) = 0.5;

    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> late_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace platform
