#pragma once
// NativeRecorder: the engine object behind the classic recorder. It owns a micro core, creates a
// recorder service in it at Prepare (mode 0: the single-source service) and turns each method into
// one service operation with a request record built on its stack; it adds no behaviour beyond the
// prepare and release sequences, the mode gates and a few argument defaults. Any other mode
// creates the multi-source service (capture layouts, backgrounds, borders, audio sources; the
// audio-source and echo-cancellation methods answer only in mode 1). Every failure is
// logged at error level (file "native_recorder", tag "RecorderService").
//
// Results: 0 or a positive value on success; -4 without a service; -1 and -2 for some mode and
// argument gates; kRecorderErrNotSupported for a method of the multi-source service called in
// mode 0 (audio sources: in a mode other than 1); otherwise the operation's own code.
//
// Thread contract: every method may be called from any thread, also from inside a service
// callback. Prepare waits for a take-down in progress; a call racing Release either runs
// on the live service (Release waits for it before taking the service down) or answers -4, never
// a freed service. Release twice is harmless.
// Ownership: the facade holds the service and its micro core from Prepare to Release;
// callbacks are handed to the service, which keeps them; a PCM block passes to the service with
// AddSourceData whatever the answer.

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "engine/core/media/MemoryBlock.h"
#include "engine/core/plugin/ElapsedClock.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {
class OffscreenView;
class PixelBuffer;
class SampleBuffer;
}  // namespace platform

namespace zerivo {
class MicroCoreHandler;
}  // namespace zerivo

namespace zerivo::nerbo {

class RecorderService;
class RecorderAudioSourceModel;

// The capture layout's resolution policy value (the multi-source service reads it).
using ResolutionPolicy = int32_t;

inline constexpr int32_t kNativeRecorderNoService = -4;

class NativeRecorder {
  public:
    NativeRecorder();
    // Releases a service still held.
    ~NativeRecorder();
    NativeRecorder(const NativeRecorder&) = delete;
    NativeRecorder& operator=(const NativeRecorder&) = delete;

    // 0; -4 when a service exists (the mode then stays as it was); the code of the step that
    // failed (control message, Init), having taken the half-made service down. Mode 0 makes the
    // single-source service, any other mode the multi-source one.
    int32_t Prepare(int64_t reportId, int32_t mode);
    void Release();
    int32_t mode() const;
    // The time source (monotonic ns) of the multi-source service's timeline, taken by the next
    // Prepare with a mode other than 0; empty (the default) means the steady clock. Lets a feeder
    // that runs faster or slower than real time keep recording time in step with what it pushes
    // (FlushMedia then runs one timeline step); its camera frames are then stamped with the same
    // clock (µs).
    void SetTimelineClock(ElapsedClock::NowNanos nowNs);

    int32_t CreateTextureId();
    void SetParam(int32_t key, int32_t value);
    void QuietAudioStream(bool quiet);
    void SetRecVideoSize(int32_t width, int32_t height);
    int32_t Start(const char* path, int64_t maxDuration);
    int32_t Stop();
    void Cancel();
    int32_t StitchPart(const char** paths, int32_t count, const char* output);
    int32_t StartPreview();
    int32_t SetDisplay(std::shared_ptr<platform::OffscreenView> display);
    int32_t SetDisplaySize(int32_t width, int32_t height);
    void SetSurfaceMatrix(float* matrix, int32_t width, int32_t height);
    // `surface` is passed along, never dereferenced by the engine.
    int32_t SetCaptureSurface(void* surface, int32_t width, int32_t height, int32_t param);
    int32_t SetPureColorBorder(int32_t displayId, float borderWidth, uint32_t color,
                               float cornerRadius);
    void RemovePureColorBorder(int32_t displayId);
    void SetBeautyLevel(int32_t level);
    int32_t ApplyFilter(const char* path);
    int32_t RemoveFilter();
    int32_t ApplyAnimationFilter(const char* path, const char* param);
    int32_t RemoveAnimationFilter();
    int32_t UpdateAnimationFilter(int32_t index, const char* value);
    int32_t AddGifView(const char* path, int32_t vid, float x, float y, float width, float height,
                       float rotation, bool flip, int64_t duration, int32_t endless);
    int32_t AddImageView(int32_t kind, const char* path, int32_t vid, float x, float y, float width,
                         float height, float rotation);
    int32_t AddImageView(int32_t kind, const unsigned char* data, int32_t vid, int32_t pixelWidth,
                         int32_t pixelHeight, int32_t stride, float x, float y, float width,
                         float height, float rotation);
    int32_t DeleteView(int32_t kind, int32_t vid);
    void SetFace(int32_t vid, float* points, int32_t count);
    int32_t FrameAvailable(int32_t textureId, int64_t pts, bool flag, int32_t param);
    int32_t FrameAvailable(std::shared_ptr<platform::SampleBuffer> pixelBuffer, int64_t pts,
                           bool flag, int32_t param);
    int32_t TakePhoto();
    int32_t UpdateViewPosition(int32_t kind, int32_t vid, float x, float y, float width,
                               float height);
    void MapScreenToOriginalPreview(float* point);
    int32_t SetVideoFlip(int32_t kind, bool flip);
    int32_t AddCaptureLayout(int32_t level, float* rect, bool flag, ResolutionPolicy policy);
    int32_t UpdateCaptureLayout(int32_t layoutId, int32_t level, float* rect);
    int32_t RemoveCaptureLayout(int32_t layoutId);
    int32_t AddBgMusic(const char* path, int64_t startTime, int64_t duration, int64_t maxDuration);
    int32_t AddAudioSource(RecorderAudioSourceModel* model, bool useDefaultId);
    int32_t UpdateAudioSource(RecorderAudioSourceModel* model);
    int32_t RemoveAudioSource(int32_t sourceId);
    int32_t SetAECConfig(int32_t first, int32_t second, bool flag);
    int32_t RemoveAECConfig();
    int32_t SetAudioSeek(int64_t seekTime);
    // `data` holds `size` bytes of 16-bit PCM and passes to the service.
    int32_t AddSourceData(MallocBytes data, int32_t size, int32_t sampleCount, int64_t pts,
                          int32_t sourceId = -1);
    int32_t SetVideoTempo(float tempo);
    int32_t ForceRenderDestroyCallback();
    int32_t SetCallback(const std::shared_ptr<NativeRecCallback>& callback);
    int32_t SetTextureCallback(const std::shared_ptr<NativeRecTextureCallback>& callback);
    int32_t SetScreenshotCallback(const std::shared_ptr<NativeScreenshotCallback>& callback);
    int32_t SetBackgroundColor(int32_t layoutId, int64_t color);
    int32_t SetBackgroundDisplayMode(int32_t layoutId, int32_t mode);
    // One-plane RGBA or BGRA pixels, copied in the call (-2 for a picture the service refuses).
    int32_t SetBackgroundBuffer(int32_t layoutId,
                                const std::shared_ptr<platform::PixelBuffer>& buffer);
    int32_t ClearBackground(int32_t layoutId);

    // Waits until the camera frames and PCM handed over so far have reached the encoders: a
    // feeder faster than real time (a file, a test's stepped capture) calls it between frames so
    // that no frame is dropped for a full queue; with the multi-source service it then runs one
    // step of the timeline (see SetTimelineClock). 0, or -4 without a service. Not from a
    // callback.
    int32_t FlushMedia();
    // Picture passes the service's render plugin has drawn; 0 without a service. Not from a
    // callback.
    uint64_t RenderPassCount();

  private:
    // The service for one call, counted in flight until destroyed (Release waits for it).
    class Use;
    // The live service, or an empty Use (and the wrong-state line when `wrongState` is given).
    Use Acquire(const char* wrongState);
    // Runs `op` on the live service; -4 without one. A negative result is logged as
    // "<failure> ret[%d]" when `failure` is given.
    template <typename Op>
    int32_t Invoke(const char* wrongState, const char* failure, Op&& op);
    // Stop and unprepare messages, the queue flush, UnInit (when initialised), CommonUninit.
    void TakeDown(const std::shared_ptr<RecorderService>& service, bool initialised);
    void Release(bool quiet);

    platform::Mutex lifecycle_;  // serialises Prepare calls (a take-down is waited for)
    mutable platform::Mutex mutex_;
    std::condition_variable idle_;  // in-flight calls ended, a take-down finished
    std::shared_ptr<MicroCoreHandler> core_ GUARDED_BY(mutex_);  // empty after Release
    std::shared_ptr<RecorderService> service_ GUARDED_BY(mutex_);
    int32_t mode_ GUARDED_BY(mutex_) = 0;
    int32_t inFlight_ GUARDED_BY(mutex_) = 0;
    ElapsedClock::NowNanos timelineNowNs_ GUARDED_BY(mutex_);
    bool takingDown_ GUARDED_BY(mutex_) = false;
};

}  // namespace zerivo::nerbo
