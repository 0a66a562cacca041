#pragma once
// VideoFilterRenderEngine: the transcoder's video media filter. Each decoded picture is cropped
// (the rectangle is in displayed coordinates, mapped onto the stored picture), turned upright and
// scaled to the output size over the fill colour by a RendererForTranscoder on the filter's own
// thread ("tesqo.VideoFilterRenderEngine"), which makes, uses and destroys the GL render engine.
// Crop mode 0 fits the whole picture inside the output; any other mode stretches the crop
// rectangle to it. Pictures come out as I420 with the input's pts and duration; the EndFrame
// marker comes out after every picture pushed before it.
//
// CPU path (on unless SetCpuPath(false)): I420 and NV12 pictures in memory (in the frame's block or
// in a pixel buffer, as the hardware decoder hands them) are cropped, turned and scaled with
// libyuv instead (I420Transform.h), without a GL pass, into output blocks the filter reuses.
// Still drawn with GL: flipped pictures, pictures with a display matrix or a turn that is not a
// quarter, BGRA and other formats (the hardware decoder's wide-gamut output), and every picture
// with the CPU path off. Both paths give the same pictures within rounding.
//
// Fast path: an I420 picture in memory that already has the output size, no turn, no flip and
// no crop (mode 0, or a rectangle covering it) is handed on as it is: no GL pass. When
// SetInputGeometry announced such a stream (any stream, with the CPU path) before Init, no render
// engine is made up front; one is made on the thread the first time a picture needs GL.
// GlPassCount and CpuPassCount count the pictures of each path.
//
// States: 0 not initialised, 1 initialised (thread parked), 2 paused, 3 running. Init answers the
// render engine's creation result (-1 when it cannot be made; the thread has ended, state 0).
// Stop waits until the thread has drawn what it can and parked; Uninit ends the thread.
// Thread contract: queue operations from any thread; lifecycle calls from the owner's thread
// (Stop and Uninit from inside the callback are refused with a log line: they would wait for the
// thread itself). Callbacks run on the filter's thread (OnConsumed also on Clear's caller).
// Ownership: made by CreateMediaFilter(0); owns its thread and render engine.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/media/VideoFrame.h"
#include "engine/tools/transcode/CropMapping.h"
#include "engine/tools/transcode/I420Transform.h"
#include "engine/tools/transcode/IMediaFilter.h"
#include "engine/tools/transcode/MediaFilterQueues.h"

namespace tolm {
class RendererForTranscoder;
}

namespace Ob {

class VideoFilterRenderEngine : public IMediaFilter {
  public:
    AVBASE_RTTI_CLASS_ID(VideoFilterRenderEngine)

    static constexpr int64_t kInputCapacity = 4;
    static constexpr int64_t kOutputLimit = 4;
    static constexpr int64_t kDefaultBufferCount = 5;
    static constexpr int32_t kDrawFailed = -2;

    VideoFilterRenderEngine();

    void* RTTI_DynamicCast(uint64_t clsId) override;
    int32_t Init(const MediaFilterParam* param) override;
    int32_t Start() override;
    void Pause() override;
    void Stop() override;
    void Uninit() override;
    void Release() override;
    bool IsEmpty() override;
    bool IsFull() override;
    int64_t Count() override;
    MediaItem Front() override;
    void PopFront() override;
    void PushBack(MediaItem item) override;
    void Clear() override;

    // Output buffers of the render engine: n + the output limit.
    void SetCapacity(int64_t n);
    void SetHardwareEncoder(bool flag);
    // The stored size and display rotation of the stream, before Init: a stream that needs no GL
    // makes no render engine.
    void SetInputGeometry(int32_t width, int32_t height, int32_t rotation);
    // true (the default): pictures the CPU path takes (I420TransformAccepts) are cropped, turned
    // and scaled there instead of with GL, and an announced stream makes no render engine up front;
    // false: every picture that is not passed through is drawn with GL. Before Init.
    void SetCpuPath(bool enabled) { cpuPath_ = enabled; }
    // The CPU path setting of filters made from now on (true unless changed), for callers that
    // do not make the filter themselves (a transcoder under test). Any thread.
    static void SetCpuPathDefault(bool enabled);
    // How the thread starts a new render engine (default: its Init); before Init. Callers that
    // must see a failed start (tests) replace it.
    using RenderEngineStart = std::function<bool(tolm::RendererForTranscoder&)>;
    void SetRenderEngineStart(RenderEngineStart start);

    int32_t state() const { return state_.load(); }
    // Pictures drawn with GL so far.
    int64_t GlPassCount() const { return glPasses_.load(); }
    // Pictures made by the CPU path so far.
    int64_t CpuPassCount() const { return cpuPasses_.load(); }
    // Render engines made so far.
    int64_t RenderEnginesMade() const { return enginesMade_.load(); }
    // Output blocks the CPU path has allocated so far (blocks given back are reused). Any thread.
    uint64_t CpuBlocksAllocated() const { return cpuPool_->allocations(); }
    // Whether a picture goes through unchanged under this configuration.
    static bool IsPassThrough(const MediaFilterParam& param,
                              const zerivo::nerbo::VideoFrame& frame);

  protected:
    ~VideoFilterRenderEngine() override;

  private:
    class BufferCallback;

    void Runnable();
    bool OnOwnThread() const { return std::this_thread::get_id() == threadId_.load(); }
    bool WorkPossible();
    // Waits while parked or idle; false when the run flag is 0.
    bool WaitForWork();
    void Acknowledge();
    void HandleOneItem();
    bool DrawFrame(const std::shared_ptr<zerivo::nerbo::VideoFrame>& frame);
    bool TransformFrame(const zerivo::nerbo::VideoFrame& frame);
    // The announced stream goes through unchanged: no render engine up front.
    bool StreamNeedsNoEngine() const;
    // On the thread: makes the render engine when it does not exist; 0 or -1.
    int32_t MakeRenderEngine();
    void DestroyRenderEngine();
    void Wake();
    void OnBuffer(std::shared_ptr<zerivo::nerbo::VideoFrame> frame);
    void PushOutput(MediaItem item);

    MediaFilterParam param_;
    std::atomic<int32_t> state_{0};
    std::atomic<int32_t> request_{0};
    std::atomic<int32_t> runFlag_{0};
    std::mutex processMutex_;
    std::mutex pauseMutex_;
    std::condition_variable cond_;
    std::thread thread_;
    // The filter thread's id, set by the thread itself (the owner may still be storing thread_).
    std::atomic<std::thread::id> threadId_{};

    MediaFilterQueues queues_;

    std::atomic<int64_t> bufferCount_{kDefaultBufferCount};
    std::atomic<bool> hardwareEncoder_{false};
    bool geometryKnown_ = false;
    int32_t inputWidth_ = 0;
    int32_t inputHeight_ = 0;
    int32_t inputRotation_ = 0;

    RenderEngineStart engineStart_;
    // Thread-only.
    std::unique_ptr<tolm::RendererForTranscoder> renderer_;
    std::unique_ptr<BufferCallback> bufferCallback_;

    std::mutex engineMutex_;
    std::condition_variable engineCond_;
    int32_t engineResult_ = -1;
    bool engineTried_ = false;
    bool acknowledged_ = true;

    bool cpuPath_ = true;
    const std::shared_ptr<zerivo::nerbo::FrameBufferPool> cpuPool_;  // the CPU path's outputs
    I420TransformBuffers cpuBuffers_;                                // thread-only
    std::atomic<int64_t> glPasses_{0};
    std::atomic<int64_t> cpuPasses_{0};
    std::atomic<int64_t> enginesMade_{0};
};

}  // namespace Ob
