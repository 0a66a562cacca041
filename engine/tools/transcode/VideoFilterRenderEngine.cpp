/*
 * Runs video pictures through a worker thread between two queues. PushBack fills the input queue.
 * The thread started by Init takes one item at a time in HandleOneItem, which passes it on,
 * transforms it on the CPU or draws it with GL, and PushOutput puts the result where Front and
 * PopFront find it. pauseMutex_ and cond_ cover the run flag and the request that park or wake the
 * thread, engineMutex_ and engineCond_ carry its answers back to Init and Stop, and processMutex_
 * is held while an item is handled. The order of calls is Init, Start, Stop, Uninit, and a Stop
 * can be followed by another Start.
 */
#include "engine/tools/transcode/VideoFilterRenderEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/tools/transcode/I420Transform.h"
#include "platform/MutexLock.h"
#include "platform/ThreadName.h"
#include "renderer/nodes/RendererForTranscoder.h"
#include "renderer/nodes/VideoFrameOutput.h"

namespace Ob {
namespace {

constexpr const char* kVideoFilterRenderEngineTag = "VideoFilterRenderEngine";
constexpr auto kVideoFilterRenderEngineWait = std::chrono::seconds(1);
constexpr uint32_t kVideoFilterOutputFormat = 9;  // I420

// Read once by each constructor, so a change leaves filters that already exist as they were.
std::atomic<bool> videoFilterCpuPathDefault{true};

}  // namespace

// The render engine's receiver of drawn pictures.
class VideoFilterRenderEngine::BufferCallback : public zerivo::nerbo::VideoFrameOutput {
  public:
    explicit BufferCallback(VideoFilterRenderEngine* owner) : owner_(owner) {}
    bool HasOutput() override { return true; }
    bool Output(std::shared_ptr<zerivo::nerbo::VideoFrame> frame) override {
        if (!frame) return false;
        owner_->OnBuffer(std::move(frame));
        return true;
    }
    uint64_t GetOutputSink() override { return reinterpret_cast<uintptr_t>(this); }

  private:
    // Not owned. The filter owns this object and detaches it from the renderer before destroying
    // it, so the pointer stays valid for each call.
    VideoFilterRenderEngine* owner_;
};

VideoFilterRenderEngine::VideoFilterRenderEngine()
    : cpuPath_(videoFilterCpuPathDefault.load()),
      cpuPool_(zerivo::nerbo::FrameBufferPool::Create()) {
    // The pool is held twice: CpuBlocksAllocated reads cpuPool_ from any thread, while cpuBuffers_
    // belongs to the filter's thread.
    cpuBuffers_.pool = cpuPool_;
}

void VideoFilterRenderEngine::SetCpuPathDefault(bool enabled) {
    videoFilterCpuPathDefault.store(enabled);
}

VideoFilterRenderEngine::~VideoFilterRenderEngine() {
    // Owners stop and uninitialise first; a filter released with its thread alive ends it here,
    // without calling back.
    if (thread_.joinable()) {
        {
            // A joinable std::thread must not be destroyed, as that terminates the process.
            // Joining also means the render engine is already gone, since Runnable destroys it
            // before it returns.
            std::lock_guard<std::mutex> lock(pauseMutex_);
            runFlag_.store(0);
        }
        cond_.notify_all();
        thread_.join();
    }
}

void* VideoFilterRenderEngine::RTTI_DynamicCast(uint64_t clsId) {
    if (clsId == VideoFilterRenderEngine::RTTI_GetClsId()) return this;
    return IMediaFilter::RTTI_DynamicCast(clsId);
}

bool VideoFilterRenderEngine::IsPassThrough(const MediaFilterParam& param,
                                            const zerivo::nerbo::VideoFrame& frame) {
    if (frame.format != zerivo::nerbo::IMAGE_FORMAT_YUV420P || frame.ImagePixelBuffer()) {
        return false;
    }
    // Whole turns count as upright: 360 passes, 90 does not.
    if (frame.rotation % 360 != 0 || frame.flipHorizontal || frame.flipVertical ||
        frame.displayMatrix || frame.displayRatio != 1.0f) {
        return false;
    }
    const int32_t w = int32_t(frame.width), h = int32_t(frame.height);
    if (w <= 0 || h <= 0) return false;
    // No output size at all means "as the input". One dimension alone does not: 640x0 for a
    // 640x480 picture fails both halves, since 0 is neither paired with another 0 nor equal to
    // 480.
    const bool sameSize = (param.outputWidth <= 0 && param.outputHeight <= 0) ||
                          (param.outputWidth == w && param.outputHeight == h);
    if (!sameSize) return false;
    // A crop mode other than 0 still passes when its rectangle is the whole picture, such as
    // 0,0,1280,720 on 1280x720.
    if (param.cropMode != 0 &&
        !(param.cropX == 0 && param.cropY == 0 && param.cropWidth == w && param.cropHeight == h)) {
        return false;
    }
    return frame.CheckPlanes() == zerivo::nerbo::FramePlaneStatus::kOk;
}

void VideoFilterRenderEngine::SetInputGeometry(int32_t width, int32_t height, int32_t rotation) {
    // These are plain fields without a lock. Starting the thread in Init makes them visible to it,
    // which is why they must be set before Init.
    geometryKnown_ = true;
    inputWidth_ = width;
    inputHeight_ = height;
    inputRotation_ = rotation;
}

void VideoFilterRenderEngine::SetRenderEngineStart(RenderEngineStart start) {
    engineStart_ = std::move(start);
}

void VideoFilterRenderEngine::SetCapacity(int64_t n) {
    bufferCount_.store(n);
}

void VideoFilterRenderEngine::SetHardwareEncoder(bool flag) {
    hardwareEncoder_.store(flag);
}

int32_t VideoFilterRenderEngine::Init(const MediaFilterParam* param) {
    if (!param) {
        UMB_LOGE(kVideoFilterRenderEngineTag, "Init without a configuration");
        return -1;
    }
    if (state_.load() != 0) {
        UMB_LOGE(kVideoFilterRenderEngineTag, "Init in state %d refused", state_.load());
        return -1;
    }
    // Copied before the thread exists, as the thread reads it without a lock. The callback inside
    // is a raw pointer that is still called by the Clear in Uninit, so it must live at least that
    // long.
    param_ = *param;
    runFlag_.store(1);
    state_.store(1);
    // Request 0 keeps the new thread parked although the run flag is already 1; Start raises it to
    // 1.
    request_.store(0);
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        // Reset so that the wait below cannot be satisfied by the answer to an earlier Init.
        engineTried_ = false;
        engineResult_ = -1;
        acknowledged_ = true;
    }
    thread_ = std::thread([this] { Runnable(); });
    int32_t result;
    {
        std::unique_lock<std::mutex> lock(engineMutex_);
        engineCond_.wait(lock, [this] { return engineTried_; });
        result = engineResult_;
    }
    if (result != 0) {
        UMB_LOGE(kVideoFilterRenderEngineTag, "render engine not made: %d", result);
        // The join has to come before state 0 allows another Init, because assigning a new thread
        // over a joinable one terminates the process.
        thread_.join();  // the thread ends at once without a render engine
        runFlag_.store(0);
        state_.store(0);
    }
    return result;
}

int32_t VideoFilterRenderEngine::Start() {
    UMB_LOGI(kVideoFilterRenderEngineTag, "Start.");
    const int32_t state = state_.load();
    if (state == 0) return -1;
    if (state == 2 || state == 1) {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        // From a Stop after a Pause the run flag still says pause.
        runFlag_.store(1);
        // Only state 1 needs this. Pause leaves the request at 1, so resuming from state 2 takes
        // no more than the run flag. In state 3 Start changes neither and answers 0.
        if (state == 1) request_.store(1);
    }
    cond_.notify_all();
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        // Arms the wait of the next Stop; Acknowledge sets it again.
        acknowledged_ = false;
    }
    state_.store(3);
    return 0;
}

void VideoFilterRenderEngine::Pause() {
    if (state_.load() != 3) return;
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        // Value 2 makes WorkPossible false, so the thread parks but stays alive; value 0 would end
        // it.
        runFlag_.store(2);
    }
    // From the filter's own thread (a callback) the item in work is the caller's own.
    if (OnOwnThread()) {
        // Items are handled with processMutex_ held, so locking it here from a callback would
        // deadlock.
        state_.store(2);
        return;
    }
    // The picture in work finishes first.
    std::lock_guard<std::mutex> wait(processMutex_);
    state_.store(2);
}

void VideoFilterRenderEngine::Stop() {
    if (OnOwnThread()) {
        UMB_LOGE(kVideoFilterRenderEngineTag, "Stop from the filter's own thread refused");
        return;
    }
    const int32_t state = state_.load();
    if (state != 2 && state != 3) return;
    state_.store(1);
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        // The thread keeps drawing until the input is empty or the output is full, then answers.
        // With 3 CPU pictures waiting, 2 items in the output and nobody popping, two are made, the
        // output reaches 4 and the third stays queued. After a Pause nothing is drawn and the
        // whole input stays.
        request_.store(2);
    }
    cond_.notify_all();
    std::unique_lock<std::mutex> lock(engineMutex_);
    engineCond_.wait(lock, [this] { return acknowledged_; });
}

void VideoFilterRenderEngine::Uninit() {
    if (OnOwnThread()) {
        UMB_LOGE(kVideoFilterRenderEngineTag, "Uninit from the filter's own thread refused");
        return;
    }
    const int32_t state = state_.load();
    // Stop leaves state 1, which leads into the branch that ends the thread.
    if (state == 2 || state == 3) Stop();
    if (state_.load() == 1) {
        {
            std::lock_guard<std::mutex> lock(pauseMutex_);
            runFlag_.store(0);
        }
        cond_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Runs after the join, so no picture in work can add output behind it.
    Clear();
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        engineResult_ = -1;
        acknowledged_ = true;
    }
    state_.store(0);
}

void VideoFilterRenderEngine::Release() {
    delete this;  // made by CreateMediaFilter, given back here
}

// Looks at the output side, whereas IsFull and Count look at the input side: the consumer asks
// this one, the producer the other two.
bool VideoFilterRenderEngine::IsEmpty() {
    return queues_.OutputEmpty();
}

bool VideoFilterRenderEngine::IsFull() {
    return queues_.InputCount() >= kInputCapacity;
}

int64_t VideoFilterRenderEngine::Count() {
    return queues_.InputCount();
}

MediaItem VideoFilterRenderEngine::Front() {
    return queues_.OutputFront();
}

void VideoFilterRenderEngine::PopFront() {
    queues_.PopOutput();
    // Room in the output can make work possible again when the thread was held back by
    // kOutputLimit.
    Wake();
}

void VideoFilterRenderEngine::PushBack(MediaItem item) {
    queues_.PushInput(std::move(item));
    Wake();
}

void VideoFilterRenderEngine::Clear() {
    queues_.ClearInput();
    // Called once however many items were dropped, even none, and on the thread that called Clear.
    if (param_.callback) param_.callback->OnConsumed();
    queues_.ClearOutput();
    Wake();
}

// The empty lock is needed. WaitForWork checks its conditions and begins to wait under
// pauseMutex_, so passing through the mutex makes a queue change fall either before the check or
// after the wait has begun. Without it the notification could be missed until the timed wait ends.
void VideoFilterRenderEngine::Wake() {
    { std::lock_guard<std::mutex> lock(pauseMutex_); }
    cond_.notify_all();
}

bool VideoFilterRenderEngine::WorkPossible() {
    // Request 2 (a Stop in progress) still draws what can be drawn.
    if (runFlag_.load() != 1 || request_.load() == 0) return false;
    // The limit is tested before an item is taken, so a full output leaves the item in the input.
    return !queues_.InputEmpty() && queues_.OutputCount() < kOutputLimit;
}

void VideoFilterRenderEngine::Acknowledge() {
    {
        // Called with pauseMutex_ held, so the lock order is pauseMutex_, then engineMutex_.
        // Taking them the other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> lock(engineMutex_);
        acknowledged_ = true;
        request_.store(0);
    }
    engineCond_.notify_all();
}

bool VideoFilterRenderEngine::WaitForWork() {
    UMB_LOGD(kVideoFilterRenderEngineTag, "VideoFilter pause.");
    std::unique_lock<std::mutex> lock(pauseMutex_);
    for (;;) {
        // A Stop is acknowledged once nothing more can be drawn.
        const bool work = WorkPossible();
        if (request_.load() == 2 && !work) Acknowledge();
        if (runFlag_.load() == 0 || work) break;
        // The timeout only repeats the checks; pushes, pops and state changes wake the thread
        // through cond_.
        cond_.wait_for(lock, kVideoFilterRenderEngineWait);
    }
    UMB_LOGD(kVideoFilterRenderEngineTag, "VideoFilter resume.");
    return runFlag_.load() != 0;
}

bool VideoFilterRenderEngine::StreamNeedsNoEngine() const {
    if (!geometryKnown_) return false;
    // Holds for any size, crop or turn. A picture that the CPU path does not accept makes the
    // engine later, in DrawFrame.
    if (cpuPath_) return true;
    if (inputRotation_ % 360 != 0) return false;
    // The same size and crop rules as IsPassThrough, applied to the announced stream. Each picture
    // is still checked on its own when it arrives.
    const bool sameSize =
        (param_.outputWidth <= 0 && param_.outputHeight <= 0) ||
        (param_.outputWidth == inputWidth_ && param_.outputHeight == inputHeight_);
    const bool noCrop = param_.cropMode == 0 ||
                        (param_.cropX == 0 && param_.cropY == 0 &&
                         param_.cropWidth == inputWidth_ && param_.cropHeight == inputHeight_);
    return sameSize && noCrop;
}

void VideoFilterRenderEngine::Runnable() {
    // Set before anything can call back, so that OnOwnThread is right inside each callback.
    threadId_.store(std::this_thread::get_id());
    platform::SetCurrentThreadName("tesqo.VideoFilterRenderEngine");
    const int32_t result = StreamNeedsNoEngine() ? 0 : MakeRenderEngine();
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        engineResult_ = result;
        engineTried_ = true;
    }
    engineCond_.notify_all();
    if (result != 0) {
        // Cleared because the system may give the id of an ended thread to a new one, which
        // OnOwnThread would then take for this thread.
        threadId_.store(std::thread::id());
        return;
    }
    while (runFlag_.load() != 0) {
        // While there is work WaitForWork is not entered, so a Stop is answered only when the work
        // runs out.
        if (!WorkPossible() && !WaitForWork()) break;
        std::lock_guard<std::mutex> lock(processMutex_);
        // Checked again under processMutex_: a Pause may have come since the test above, and once
        // it returns no new item may begin.
        if (runFlag_.load() == 1) HandleOneItem();
    }
    DestroyRenderEngine();
    threadId_.store(std::thread::id());
}

int32_t VideoFilterRenderEngine::MakeRenderEngine() {
    if (renderer_) return 0;
    auto renderer = std::make_unique<tolm::RendererForTranscoder>();
    if (!(engineStart_ ? engineStart_(*renderer) : renderer->Init())) {
        UMB_LOGE(kVideoFilterRenderEngineTag, "render engine init failed");
        // renderer_ stays null, so a later picture that needs GL tries again.
        return -1;
    }
    enginesMade_.fetch_add(1);
    bufferCallback_ = std::make_unique<BufferCallback>(this);
    renderer->SetFrameListener(bufferCallback_.get());
    renderer->SetOutputPixelFormat(kVideoFilterOutputFormat);
    renderer_ = std::move(renderer);
    return 0;
}

void VideoFilterRenderEngine::DestroyRenderEngine() {
    if (renderer_) {
        // The renderer holds a raw pointer to the callback, so it is detached and destroyed first
        // and the callback last.
        renderer_->SetFrameListener(nullptr);
        renderer_->Release();
    }
    renderer_.reset();
    bufferCallback_.reset();
}

bool VideoFilterRenderEngine::TransformFrame(const zerivo::nerbo::VideoFrame& frame) {
    CropRect stored{0, 0, int32_t(frame.width), int32_t(frame.height)};
    if (param_.cropMode != 0) {
        stored =
            MapCropToStored({param_.cropX, param_.cropY, param_.cropWidth, param_.cropHeight},
                            int32_t(frame.width), int32_t(frame.height), int32_t(frame.rotation));
    }
    auto out = I420Transform(frame, stored, param_.outputWidth, param_.outputHeight,
                             param_.cropMode == 0, param_.fillColor, &cpuBuffers_);
    // A null result reaches the callback as kDrawFailed through HandleOneItem, and the pass is not
    // counted.
    if (!out) return false;
    cpuPasses_.fetch_add(1);
    PushOutput(std::move(out));
    return true;
}

bool VideoFilterRenderEngine::DrawFrame(const std::shared_ptr<zerivo::nerbo::VideoFrame>& frame) {
    if (!renderer_ && MakeRenderEngine() != 0) return false;
    const int32_t w = int32_t(frame->width), h = int32_t(frame->height);
    const int32_t rotation = int32_t(frame->rotation);
    CropRect stored{0, 0, w, h};
    if (param_.cropMode != 0) {
        stored = MapCropToStored({param_.cropX, param_.cropY, param_.cropWidth, param_.cropHeight},
                                 w, h, rotation);
    }
    UMB_LOGD(kVideoFilterRenderEngineTag, "frame rotate is %d", rotation);
    // With the default count this is 5 + 4 = 9 buffers. Read for each picture, so SetCapacity also
    // works while running.
    renderer_->SetPoolBase(bufferCount_.load() + kOutputLimit);
    renderer_->SetPixelBufferMode(hardwareEncoder_.load() ? 1 : 0);
    // Takes edges, not sizes: x 2 with width 40 gives a right edge of 42.
    renderer_->SetCropRect(stored.x, stored.y, stored.x + stored.width, stored.y + stored.height);
    // Red, green and blue from the high byte down: 0xFF8040 gives 255, 128, 64.
    renderer_->SetBackgroundColor((param_.fillColor >> 16) & 0xFF, (param_.fillColor >> 8) & 0xFF,
                                  param_.fillColor & 0xFF);
    renderer_->SetOutputSize(param_.outputWidth, param_.outputHeight, param_.cropMode == 0 ? 0 : 1);
    UMB_LOGD(kVideoFilterRenderEngineTag, "render_engine Draw one frame size is %d w is %d h is %d",
             int32_t(frame->payloadSize()), param_.outputWidth, param_.outputHeight);
    // Counted before the outcome is known, so a failed Render counts too.
    glPasses_.fetch_add(1);
    return renderer_->Render(zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>(frame.get()));
}

void VideoFilterRenderEngine::HandleOneItem() {
    // The item stays in the queue while it is handled, so Count and IsFull still include it.
    const MediaItem item = queues_.InputFront();
    // A Clear from another thread can empty the queue after WorkPossible saw an item.
    if (!item) return;
    // The item leaves the input once handled, unless a Clear took it meanwhile.
    auto removeItem = [this, &item] { queues_.RemoveInput(item); };
    IMediaFilterCallback* callback = param_.callback;
    if (auto frame = zerivo::nerbo::PluginDataCast<zerivo::nerbo::VideoFrame>(item)) {
        bool drawn;
        if (IsPassThrough(param_, *frame)) {
            // The same frame object goes to the output; no pixels are copied.
            PushOutput(frame);
            drawn = true;
        } else if (cpuPath_ && I420TransformAccepts(*frame)) {
            drawn = TransformFrame(*frame);
        } else {
            drawn = DrawFrame(frame);
        }
        if (drawn) {
            // Reports the end of the picture: pts 80 with duration 40 gives 120.
            if (callback) callback->OnProgress(frame->pts + frame->GetDuration());
        } else {
            UMB_LOGE(kVideoFilterRenderEngineTag, "render_engine Draw one frame failed ");
            // A failed picture leaves no output, and the stream goes on with the next item.
            if (callback) callback->OnError(kDrawFailed);
        }
        // Removed before OnConsumed, so that a producer called back there already finds the room.
        removeItem();
        if (callback) callback->OnConsumed();
        return;
    }
    UMB_LOGI(kVideoFilterRenderEngineTag, "occur end frame.");
    // Whatever is not a VideoFrame is forwarded untouched, in its turn.
    PushOutput(item);
    removeItem();
    if (callback) callback->OnConsumed();
}

void VideoFilterRenderEngine::OnBuffer(std::shared_ptr<zerivo::nerbo::VideoFrame> frame) {
    UMB_LOGD(kVideoFilterRenderEngineTag, "BufferCallback frame %p, pts is %lld",
             static_cast<void*>(frame.get()), static_cast<long long>(frame->pts));
    PushOutput(std::move(frame));
}

void VideoFilterRenderEngine::PushOutput(MediaItem item) {
    queues_.PushOutput(std::move(item));
    // The item is queued first, so a consumer called back here can find it. During HandleOneItem
    // this runs with processMutex_ held, so the callback must not wait for a thread that is inside
    // Pause.
    if (param_.callback) param_.callback->OnProduced();
}

}  // namespace Ob
