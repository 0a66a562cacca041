#pragma once
// ZanfoCameraRecordSource: the device camera as a record source. A capture session over the
// virtual camera (platform::VirtualCamera: one device per position, front and back) delivers every
// frame to the data-source delegate on "com.zanfo.nerbo.record.video.output"; a frame that comes
// while the previous one is still being delivered is dropped (late frames are discarded, never
// queued). No session preset: the source picks the device format itself from the target
// resolution, the size of the picture on the canvas and the frame rate, and fixes the frame
// duration at the chosen rate. start and stop queue the session's start and stop on
// "com.zanfo.nerbo.record.camera"; whichever was asked last wins when the queued block runs.
//
// Values: pixelFormat 1 '420v', 2 'BGRA', other '420f'; position 1 back, 2 front; orientation 1..4
// (degrees 0, 180, 90, 270; capture orientations 1, 2, 4, 3); resolution 0..4 (352x288, 640x480,
// 960x540, 1280x720, 1920x1080, portrait for orientations 1 and 2).
// Events (30100, "src_type" "camera"): "srcPrepare" ("rcode"), "srcStart", "srcStop" (11 entries),
// "firstFrameReach" ("ut").
// Threads: control calls from one control thread (the main queue); getters from any thread.
// needOpenCamera and every field the queues read are atomic or locked. Safe to release while
// frames are in flight: queued work holds the source weakly.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/record/ZanfoRecordSource.h"
#include "platform/Geometry.h"
#include "platform/capture/VirtualCamera.h"
#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class ZanfoRecorderMirdleHelper;
class ZanfoSerialQueue;

// The camera controller's view of mirroring changes; the member is optional.
class ZanfoCameraRecordSourceControllerDelegate {
  public:
    enum Selector : uint32_t { kMirroredDidChange = 1u << 0 };

    explicit ZanfoCameraRecordSourceControllerDelegate(uint32_t implemented = kMirroredDidChange)
        : implemented_(implemented) {}
    virtual ~ZanfoCameraRecordSourceControllerDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onCameraMirroredDidChange(bool /*mirrored*/) {}

  private:
    uint32_t implemented_;
};

class ZanfoCameraRecordSource : public ZanfoRecordDataSource,
                                public ZanfoRecordSourceFPS,
                                public ZanfoVideoSourceOrientation,
                                public std::enable_shared_from_this<ZanfoCameraRecordSource> {
    struct Token {
        explicit Token() = default;
    };

  public:
    static constexpr const char* kClassName = "ZanfoCameraRecordSource";
    static constexpr const char* kOutputQueueName = "com.zanfo.nerbo.record.video.output";
    static constexpr const char* kCameraQueueName = "com.zanfo.nerbo.record.camera";
    static constexpr int64_t kPositionBack = 1;
    static constexpr int64_t kPositionFront = 2;
    static constexpr double kMaxZoomFactor = 10.0;

    // A source of pixel format `pixelFormat` at `fps` (raised to at least 1).
    static std::shared_ptr<ZanfoCameraRecordSource> initWithPixelFormat(int64_t pixelFormat,
                                                                        int32_t fps);
    ZanfoCameraRecordSource(Token, int64_t pixelFormat, int32_t fps);
    ~ZanfoCameraRecordSource() override;
    ZanfoCameraRecordSource(const ZanfoCameraRecordSource&) = delete;
    ZanfoCameraRecordSource& operator=(const ZanfoCameraRecordSource&) = delete;

    // The capture device's base configuration (pacing, clock, media file); size, rate, format
    // and position come from the source. Takes effect when the session is built.
    void setCaptureConfig(const platform::VirtualCameraConfig& config);

    // ZanfoRecordSource.
    bool prepare() override;
    void start() override;
    void stop() override;
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeBuffer; }
    ZanfoRecordMediaType mediaType() const override { return ZanfoRecordMediaTypeVideo; }
    bool isRunning() const override;
    ZanfoRecordControllerClass SourceSpecifyController() const override;
    std::string description() const override;

    // ZanfoRecordSourceFPS.
    int32_t fps() const override { return fps_; }
    int32_t maxFPS() const override { return maxFPS_.load(); }
    // Raised to at least 1; a changed real rate re-chooses the format.
    void setMaxFPS(int32_t maxFPS) override;
    int32_t realFPS() const override { return realFPS_.load(); }

    // ZanfoVideoSourceOrientation.
    int32_t rotateToOrientation(int64_t orientation) override;
    int32_t rotateToGravity() override { return rotateToGravity_.load(); }
    void updateGravityRotate(int64_t orientation) override;

    int64_t pixelFormat() const { return pixelFormat_; }
    platform::PixelFormat capturePixelFormat() const;

    uint64_t resolution() const;
    void setResolution(uint64_t resolution);
    uint64_t suggestResolution() const;
    platform::Size adapterToOutputSize() const;
    void setAdapterToOutputSize(platform::Size size);
    // The size of `resolution` for `orientation`; zero for an index of 5 or more.
    platform::Size presetResolution() const;
    static platform::Size presetResolutionFor(uint64_t resolution, int64_t orientation);

    int64_t position() const { return position_.load(); }
    // 1 back, 2 front; other values are refused with a log line.
    void setPosition(int64_t position);
    int64_t orientation() const { return orientation_.load(); }
    void setOrientation(int64_t orientation);
    int64_t captureOrientation() const { return captureOrientation_.load(); }
    void setCaptureOrientation(int64_t captureOrientation);
    // Degrees of an orientation (1..4); -1 outside.
    static int32_t degreesOfOrientation(int64_t orientation);

    bool isVideoMirror() const { return isVideoMirror_.load(); }
    void setIsVideoMirror(bool mirror);

    double videoZoomFactor() const;
    void setVideoZoomFactor(double factor);
    double videoMaxZoomFactor() const;
    bool isSupportVideoZoomForFront() const { return isSupportVideoZoomForFront_.load(); }
    void setIsSupportVideoZoomForFront(bool support) { isSupportVideoZoomForFront_.store(support); }

    double aspectRatio() const;
    void setAspectRatio(double aspectRatio);
    // The normalised part of the chosen format that the output shows (height over width
    // `aspectRatio`); the whole picture while aspectRatio is not above 0 or no format is chosen.
    platform::Rect cropRegion() const;
    platform::Point adjustFocusPoint(platform::Point point) const;
    void adjustForceWithNormalizedPoint(platform::Point point);

    int torchMode() const;
    void setTorchMode(int mode);
    int flashMode() const;
    void setFlashMode(int mode);
    bool hasTorch() const;
    bool hasFlash() const;
    int exposureMode() const;
    void setExposureMode(int mode);
    // Normalised -1..1 (clamped; NaN refused); reads back the device's bias in EV.
    double exposureValue() const;
    void setExposureValue(double value);
    int stabilizationMode() const;
    void setStabilizationMode(int mode);
    // Cycles the device's torch off -> on -> auto -> off; whether it switched.
    bool switchTorchModeWithVideoDevice(platform::VirtualCamera& device);

    bool needOpenCamera() const { return needOpenCamera_.load(); }
    void setNeedOpenCamera(bool open) { needOpenCamera_.store(open); }

    // The capture device (the current position's); a session exists after the first start.
    const std::shared_ptr<platform::VirtualCamera>& currentDevice() const { return device_; }
    bool hasCaptureSession() const { return sessionBuilt_.load(); }
    // The format choice over the current device's list (nullopt: none large enough).
    std::optional<platform::CameraDeviceFormat> sessionFormat() const;
    // The choice over `formats` for a target of `longSide` x `shortSide` at `realFPS`: the index.
    static std::optional<size_t> chooseFormat(
        const std::vector<platform::CameraDeviceFormat>& formats, int longSide, int shortSide,
        int32_t realFPS);
    // 10 24-bit RGB, 9 32-bit RGB, 8 4:2:0, 7 4:2:2, 6 4:4:4 ('v' and 'f' alike), 0 others.
    static int32_t pixelPreference(uint32_t mediaSubtype);
    // Re-chooses and applies the format (nothing before the session exists).
    void resetSessionFormat();

    // Frames delivered since the last start; frames dropped because the previous one was late.
    uint64_t frameCount() const { return frameCount_.load(); }
    uint64_t lateDropCount() const;

    std::shared_ptr<ZanfoCameraRecordSourceControllerDelegate> cameraControllerDelegate() const;
    void setCameraControllerDelegate(std::weak_ptr<ZanfoCameraRecordSourceControllerDelegate> d);
    std::shared_ptr<ZanfoRecorderMirdleHelper> mirdleHelper() const;
    void setMirdleHelper(std::weak_ptr<ZanfoRecorderMirdleHelper> helper);
    void sendMirdleEvent(const std::string& api, const ZanfoParamDict& param = {});

  private:
    struct Output;
    void setupCaptureSession();
    void updateSessionFormat(const std::optional<platform::CameraDeviceFormat>& format);
    void applyConnection();
    void deliver(const std::shared_ptr<platform::SampleBuffer>& sample);
    ZanfoParamDict stopEventParam() const;

    const int64_t pixelFormat_;
    const int32_t fps_;
    std::atomic<int32_t> maxFPS_;
    std::atomic<int32_t> realFPS_;
    std::atomic<int64_t> position_{kPositionFront};
    std::atomic<int64_t> orientation_{1};
    std::atomic<int64_t> captureOrientation_{1};
    std::atomic<int32_t> rotateToGravity_{0};
    std::atomic<bool> isVideoMirror_{false};
    std::atomic<bool> isSupportVideoZoomForFront_{false};
    std::atomic<bool> needOpenCamera_{false};
    std::atomic<bool> sessionBuilt_{false};

    mutable std::mutex mutex_;  // the settings below
    uint64_t resolution_ = 3;
    platform::Size adapterToOutputSize_{720, 1280};
    double videoZoomFactor_ = 1.0;
    double aspectRatio_ = 0;
    platform::VirtualCameraConfig captureConfig_;
    std::weak_ptr<ZanfoCameraRecordSourceControllerDelegate> cameraControllerDelegate_;
    std::weak_ptr<ZanfoRecorderMirdleHelper> mirdleHelper_;

    // Marks in host time; the frame statistics.
    std::atomic<uint64_t> firstStartTime_{0};
    std::atomic<uint64_t> lastStartTime_{0};
    std::atomic<bool> firstFrameSeen_{false};
    std::atomic<uint64_t> firstFrameElapsedMs_{0};
    std::atomic<uint64_t> frameCount_{0};
    std::atomic<int32_t> lastBufferWidth_{0};
    std::atomic<int32_t> lastBufferHeight_{0};

    // Declared before the device: the device (its thread joined) goes first.
    std::shared_ptr<ZanfoSerialQueue> cameraSwitchQueue_;
    std::shared_ptr<Output> output_;
    std::shared_ptr<platform::VirtualCamera> device_;
};

}  // namespace zanfo
