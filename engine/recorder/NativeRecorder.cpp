/*
 * Forwards the application's recording calls to a recorder service that Prepare builds and Release
 * takes down. A call takes a counted handle on the service, fills a request, runs it without
 * holding mutex_, and gives the count back when the handle ends. mutex_ guards the service, the
 * count, the mode and the core, while idle_ signals two separate conditions: no calls in flight,
 * and no take-down running. Release first empties the service field, then waits for the calls that
 * still hold the service, then dismantles it; Prepare waits for all of that before building the
 * next one. Settings, callbacks and media reach a service only between a successful Prepare and
 * the next Release, whereas the timeline clock is kept here for later Prepares.
 */
#include "engine/recorder/NativeRecorder.h"

#include <string>
#include <thread>
#include <utility>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/recorder/AudioAECConfig.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderService.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace native_recorder_detail {

constexpr const char* kUnit = "native_recorder";
constexpr const char* kTag = "RecorderService";
// Answer of the border and background setters when the prepared mode does not have them; the
// layout and audio-source methods answer kRecorderErrNotSupported in that case. Neither refusal
// writes a log line.
constexpr int32_t kGateNotThisMode = -1;

// Spells its constants with full namespaces so that it also works outside native_recorder_detail.
// Whatever goes through it is logged at error level, so it is meant for failures only.
#define NATIVE_RECORDER_LOG(...)                                          \
    UMB_LOG_AS(::umb_logger::kLevelError, ::umb_logger::kModuleFramework, \
               ::zerivo::nerbo::native_recorder_detail::kUnit,            \
               ::zerivo::nerbo::native_recorder_detail::kTag, __VA_ARGS__)

// Building a std::string from a null pointer is undefined behaviour, so optional C strings pass
// through here. After it the service cannot tell a null argument from an empty one.
std::string OrEmpty(const char* text) {
    return text ? std::string(text) : std::string();
}

}  // namespace native_recorder_detail

using native_recorder_detail::kGateNotThisMode;

// One call's hold on the service. While it lives, inFlight_ counts it and a take-down cannot
// begin, so the service stays usable for the whole call although mutex_ is free.
class NativeRecorder::Use {
  public:
    Use() = default;
    // Does not raise inFlight_ itself: Acquire has already done so under mutex_, and the
    // destructor lowers it again. Building a handle without that step would unbalance the count.
    Use(NativeRecorder* owner, std::shared_ptr<RecorderService> service)
        : owner_(owner), service_(std::move(service)) {}
    // Clears the source's owner, so only one of the two handles lowers the count when they are
    // destroyed.
    Use(Use&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), service_(std::move(other.service_)) {}
    Use& operator=(Use&&) = delete;
    ~Use() {
        if (!owner_) return;
        // The reference goes before the count does. When a waiter sees 0, no finished call still
        // holds the service, and the last reference cannot end up being dropped on a caller's
        // thread.
        service_.reset();
        platform::MutexLock lock(owner_->mutex_);
        // Notifies with the mutex still held: a woken thread can go on only after the unlock, so
        // idle_ is not touched once a waiting destructor has been let through. notify_all is
        // needed because threads wait on idle_ for different conditions.
        if (--owner_->inFlight_ == 0) owner_->idle_.notify_all();
    }
    RecorderService* get() const { return service_.get(); }
    explicit operator bool() const { return service_ != nullptr; }

  private:
    NativeRecorder* owner_ = nullptr;
    std::shared_ptr<RecorderService> service_;
};

NativeRecorder::NativeRecorder() : core_(std::make_shared<MicroCoreHandler>()) {}

NativeRecorder::~NativeRecorder() {
    // Quiet, because destroying a recorder that was never prepared or is already released is
    // normal and deserves no error line.
    Release(/*quiet=*/true);
    // A take-down handed to a thread of its own (Release from a callback) uses this object.
    platform::MutexLock lock(mutex_);
    // Also covers a Release still running on another thread: the quiet one above then finds no
    // service and returns at once, and this wait is what keeps the members alive until that
    // take-down ends.
    idle_.wait(lock.native(), [&]() REQUIRES(mutex_) { return !takingDown_; });
}

// Takes effect at the next Prepare with a mode other than 0; a service that already exists is not
// told. Prepare copies the function, so it serves later Prepares too.
void NativeRecorder::SetTimelineClock(ElapsedClock::NowNanos nowNs) {
    platform::MutexLock lock(mutex_);
    timelineNowNs_ = std::move(nowNs);
}

// Release does not reset the mode, so after it the mode checks below still answer for the last
// successful Prepare.
int32_t NativeRecorder::mode() const {
    platform::MutexLock lock(mutex_);
    return mode_;
}

// Hands out the service and counts the caller in one locked step. Release empties service_ under
// the same mutex, so a call is either counted before the take-down waits or finds no service at
// all. A null `wrongState` makes the failure silent.
NativeRecorder::Use NativeRecorder::Acquire(const char* wrongState) {
    {
        platform::MutexLock lock(mutex_);
        if (service_) {
            ++inFlight_;
            return Use(this, service_);
        }
    }
    if (wrongState) NATIVE_RECORDER_LOG("%s", wrongState);
    return Use();
}

// Common path of the forwarding methods. `op` runs at most once, which is why callers may move
// their arguments into the request inside it. It runs without mutex_, so code reached from it can
// call this recorder again without blocking on that lock.
template <typename Op>
int32_t NativeRecorder::Invoke(const char* wrongState, const char* failure, Op&& op) {
    Use use = Acquire(wrongState);
    if (!use) return kNativeRecorderNoService;
    const int32_t rc = op(*use.get());
    // Only negative results count as failures here; zero and positive values pass through
    // unlogged. For example -3 is logged and returned, 5 is just returned. With a null `failure`
    // the caller gets the code and the log gets nothing.
    if (rc < 0 && failure) NATIVE_RECORDER_LOG("%s ret[%d]", failure, rc);
    return rc;
}

int32_t NativeRecorder::Prepare(int64_t reportId, int32_t mode) {
    // Held for the whole method, because service_ is filled only at the very end: without it two
    // Prepares at once could both find the field empty and build a service each. mutex_ is taken
    // only briefly, so other calls meanwhile get kNativeRecorderNoService instead of blocking.
    platform::MutexLock serial(lifecycle_);
    std::shared_ptr<MicroCoreHandler> core;
    {
        platform::MutexLock lock(mutex_);
        // The old take-down still needs core_ and clears it near its end, so looking at the core
        // before this wait could pick up one that is about to be shut down.
        idle_.wait(lock.native(), [&]() REQUIRES(mutex_) { return !takingDown_; });
        if (service_) {
            NATIVE_RECORDER_LOG("Recorder prepare failed, wrong state");
            return kNativeRecorderNoService;
        }
        // Release drops its core (its message centre is down and it holds the task dispatcher's
        // thread): a new one for each Prepare after it.
        if (!core_) core_ = std::make_shared<MicroCoreHandler>();
        // A failed Prepare leaves core_ in place, and the next attempt uses it again; only Release
        // drops it.
        core = core_;
    }

    // Mode 0 records one camera and one microphone; any other mode several sources.
    std::shared_ptr<RecorderService> service;
    if (mode == 0) {
        service = std::make_shared<SingleRecorderService>(core.get(), kRecorderServiceType);
    } else {
        // Copied under mutex_ and then moved into the service, so the constructor runs without the
        // lock.
        ElapsedClock::NowNanos timelineNowNs;
        {
            platform::MutexLock lock(mutex_);
            timelineNowNs = timelineNowNs_;
        }
        service = std::make_shared<MultiRecorderService>(core.get(), kRecorderServiceType,
                                                         std::move(timelineNowNs));
    }
    service->SetClock(std::make_shared<Clock>());
    int32_t rc = service->CommonInit();
    if (rc != 0) {
        NATIVE_RECORDER_LOG("service CommonInit failed. ret[%d]", rc);
        // No message has been sent to the service yet, so there is nothing to stop or unprepare. A
        // failed Prepare message below is undone in the same way.
        service->CommonUninit();
        return rc;
    }
    rc = core->SendMsg(service->id(), std::make_shared<PluginPrepareMsg>());
    if (rc != 0) {
        NATIVE_RECORDER_LOG("send Prepare failed. ret[%d]", rc);
        service->CommonUninit();
        return rc;
    }
    rc = core->SendMsg(service->id(), std::make_shared<PluginPlayMsg>());
    if (rc != 0) {
        NATIVE_RECORDER_LOG("send Play failed. ret[%d]", rc);
        // From here on the Prepare message has been accepted, so undoing needs Stop and UnPrepare
        // as well. `false` leaves out UnInit, because Init has not succeeded.
        TakeDown(service, false);
        return rc;
    }
    RecorderPrepareReq req;
    req.reportId = reportId;
    rc = service->Init(req);
    // Init fails only below zero, unlike the three steps before it, where any non-zero value does.
    // A positive result counts as success and Prepare then answers 0.
    if (rc < 0) {
        // A service whose Init failed has nothing to record with: take it down and say so.
        NATIVE_RECORDER_LOG("invoke RecorderPrepare failed. ret[%d]", rc);
        TakeDown(service, false);
        return rc;
    }
    // Published last, so no other call can reach a half-started service. The mode is written under
    // the same lock, and a failed Prepare leaves the previous mode as it was.
    platform::MutexLock lock(mutex_);
    service_ = std::move(service);
    mode_ = mode;
    return 0;
}

// Undoes Prepare in reverse: Stop, UnPrepare, queue flush, UnInit, CommonUninit. A failing step is
// logged and the rest still run, so a service is never left half up because of one error. Must be
// called without mutex_, which it takes itself to fetch the core.
void NativeRecorder::TakeDown(const std::shared_ptr<RecorderService>& service, bool initialised) {
    std::shared_ptr<MicroCoreHandler> core;
    {
        platform::MutexLock lock(mutex_);
        core = core_;
    }
    int32_t rc = core->SendMsg(service->id(), std::make_shared<PluginStopMsg>());
    if (rc != 0) NATIVE_RECORDER_LOG("send stop failed. ret[%d]", rc);
    rc = core->SendMsg(service->id(), std::make_shared<PluginUnPrepareMsg>());
    if (rc != 0) NATIVE_RECORDER_LOG("send unPrepare request failed. ret[%d]", rc);
    // Comes after the stop messages and before UnInit, so that queued work is dealt with before
    // the service gives up what Init set up. A service may have no queue, hence the test.
    if (const auto& queue = service->GetTaskQueue()) queue->Flush(true, true);
    // False when Prepare failed before Init succeeded: there is then nothing for UnInit to undo.
    if (initialised) {
        rc = service->UnInit();
        if (rc < 0) NATIVE_RECORDER_LOG("invoke RecorderReleaseReq failed. ret[%d]", rc);
    }
    service->CommonUninit();
}

void NativeRecorder::Release() {
    Release(/*quiet=*/false);
}

// The first caller takes the service; a second Release finds the field empty and returns at once,
// without waiting for the take-down the first one started.
void NativeRecorder::Release(bool quiet) {
    std::shared_ptr<RecorderService> service;
    {
        platform::MutexLock lock(mutex_);
        service = std::move(service_);
        // Set in the same locked step that empties service_. Otherwise a Prepare could slip in
        // between, see no service and no take-down, and start on a core that is about to go.
        if (service) takingDown_ = true;
    }
    if (!service) {
        if (!quiet) NATIVE_RECORDER_LOG("RecorderReleasefailed ,wrong state");
        return;
    }
    // Prepare waits while takingDown_ is set, so the take-down needs no other lock; its last touch
    // of this object is the unlock that the destructor's wait synchronises with.
    const auto finish = [this](std::shared_ptr<RecorderService> taken) {
        {
            // Calls that found the service before it left the field run to their end first.
            platform::MutexLock lock(mutex_);
            // The count can only fall now, since Acquire no longer finds a service, so this wait
            // cannot be prolonged by new calls. mutex_ is released before TakeDown, which locks it
            // again.
            idle_.wait(lock.native(), [&]() REQUIRES(mutex_) { return inFlight_ == 0; });
        }
        TakeDown(taken, true);
        // The service was built with a raw pointer to the core, so this reference is dropped
        // before the core is shut down and destroyed.
        taken.reset();
        std::shared_ptr<MicroCoreHandler> core;
        {
            platform::MutexLock lock(mutex_);
            // Taken out only after TakeDown, which reads core_ to send its messages. The empty
            // field makes the next Prepare create a new core.
            core = std::move(core_);
        }
        core->UnInit();
        // Destroyed before takingDown_ is cleared, so a waiting Prepare does not start while this
        // reference still keeps the old core alive.
        core.reset();
        platform::MutexLock lock(mutex_);
        takingDown_ = false;
        // Wakes both a waiting Prepare and a waiting destructor. It is done before the unlock,
        // because afterwards the recorder may already be gone.
        idle_.notify_all();
    };
    // From inside a callback on the service's own queue, the calls in flight may be waiting for
    // that very queue, and the queue cannot stop itself: the take-down runs on a thread of its
    // own; the next Prepare and the destructor wait for it.
    const auto& queue = service->GetTaskQueue();
    if (queue && queue->IsRunningOnCurrentThread()) {
        // Release returns here before the take-down is over. The service field is already empty,
        // so later calls get kNativeRecorderNoService straight away.
        std::thread(finish, std::move(service)).detach();
        return;
    }
    // On any other thread the take-down runs in place, and it is complete when Release returns.
    finish(std::move(service));
}

// Does not go through Invoke because 0 is a failure here too: a usable texture id is above 0,
// while Invoke would let 0 pass without a log line.
int32_t NativeRecorder::CreateTextureId() {
    Use use = Acquire("RecorderCreateTextureIdfailed ,wrong state");
    if (!use) return kNativeRecorderNoService;
    const int32_t rc = use.get()->CreateTexture();
    if (rc <= 0) NATIVE_RECORDER_LOG("send CreateTextureId message failed. ret[%d]", rc);
    return rc;
}

// Returns nothing, so a key or value that the service refuses shows only in the log. The same
// holds for the other void setters.
void NativeRecorder::SetParam(int32_t key, int32_t value) {
    Invoke("RecorderSetParamfailed ,wrong state", "invoke RecorderSetEncodeParamReq failed.",
           [&](RecorderService& s) {
               return s.SetEncodeParam(RecorderSetEncodeParamReq{key, value});
           });
}

void NativeRecorder::QuietAudioStream(bool quiet) {
    Invoke("RecorderQuietAudioStreamfailed ,wrong state", "invoke RecorderQuietAudioReq failed.",
           [&](RecorderService& s) { return s.Mute(quiet); });
}

void NativeRecorder::SetRecVideoSize(int32_t width, int32_t height) {
    Invoke("RecorderSetRecVideoSizefailed ,wrong state", "invoke SetRecVideoSize failed.",
           [&](RecorderService& s) {
               return s.SetVideoSize(RecorderVideoSizeReq{width, height});
           });
}

// A null path is not refused here; it reaches the service as an empty string, and the service's
// answer is returned unchanged.
int32_t NativeRecorder::Start(const char* path, int64_t maxDuration) {
    return Invoke("RecorderStartfailed ,wrong state", "invoke RecorderStartReq failed.",
                  [&](RecorderService& s) {
                      RecorderStartReq req;
                      req.path = native_recorder_detail::OrEmpty(path);
                      req.maxDuration = maxDuration;
                      return s.Start(req);
                  });
}

int32_t NativeRecorder::Stop() {
    return Invoke("RecorderStopfailed ,wrong state", "invoke RecorderStopReq failed.",
                  [](RecorderService& s) { return s.Stop(); });
}

void NativeRecorder::Cancel() {
    Invoke("RecorderCancelfailed ,wrong state", "invoke RecorderCancelReq failed.",
           [](RecorderService& s) { return s.Cancel(); });
}

int32_t NativeRecorder::StitchPart(const char** paths, int32_t count, const char* output) {
    return Invoke("RecorderStitchPartfailed ,wrong state", "invoke RecorderStitchReq failed.",
                  [&](RecorderService& s) { return s.StitchPart(paths, count, output); });
}

int32_t NativeRecorder::StartPreview() {
    // Checked before the service is looked up, so in mode 0 the caller gets the explanation about
    // the display and not the general wrong-state line.
    if (mode() == 0) {
        NATIVE_RECORDER_LOG(
            "Recorder prepare failed, single recorder not support preview without display");
        return kNativeRecorderNoService;
    }
    return Invoke("RecorderStartPreviewfailed ,wrong state",
                  "invoke RecorderStartPreviewReq failed.",
                  [](RecorderService& s) { return s.StartPreview(); });
}

int32_t NativeRecorder::SetDisplay(std::shared_ptr<platform::OffscreenView> display) {
    return Invoke("RecorderSetDisplayfailed ,wrong state", "invoke RecorderSetDisplayReq failed.",
                  [&](RecorderService& s) {
                      RecorderSetDisplayReq req;
                      // The display is moved only if a service exists; otherwise the reference
                      // ends with this call's parameter.
                      req.display = std::move(display);
                      return s.SetDisplay(req);
                  });
}

int32_t NativeRecorder::SetDisplaySize(int32_t width, int32_t height) {
    return Invoke("RecorderSetDisplaySizefailed ,wrong state",
                  "invoke RecorderSetDisplaySizeReq failed.", [&](RecorderService& s) {
                      return s.SetDisplaySize(RecorderSetDisplaySizeReq{width, height});
                  });
}

void NativeRecorder::SetSurfaceMatrix(float* matrix, int32_t width, int32_t height) {
    Invoke("RecorderSetSurfaceMatrixfailed ,wrong state", "invoke RecorderSurfaceMatrixReq failed.",
           [&](RecorderService& s) {
               return s.SetSurfaceMatrix(RecorderSurfaceMatrixReq{matrix, width, height});
           });
}

int32_t NativeRecorder::SetCaptureSurface(void* surface, int32_t width, int32_t height,
                                          int32_t param) {
    return Invoke(
        "RecorderSetCaptureSurfacefailed ,wrong state",
        "invoke RecorderSetCaptureSurfaceReq failed.", [&](RecorderService& s) {
            return s.SetCaptureSurface(RecorderSetCaptureSurfaceReq(surface, width, height, param));
        });
}

int32_t NativeRecorder::SetPureColorBorder(int32_t displayId, float borderWidth, uint32_t color,
                                           float cornerRadius) {
    if (mode() == 0) return kGateNotThisMode;
    // The mode is tested first: display -1 gives kGateNotThisMode in mode 0 and
    // kRecorderErrBadArgument in the others, whether or not a service is prepared.
    if (displayId < 0) return kRecorderErrBadArgument;
    return Invoke("RecorderSetPureColorBorderfailed ,wrong state",
                  "invoke RecorderPureColorBorderReq failed.", [&](RecorderService& s) {
                      RecorderPureColorBorderReq req;
                      req.borderWidth = borderWidth;
                      req.color = color;
                      req.cornerRadius = cornerRadius;
                      req.displayId = displayId;
                      return s.SetPureColorBorder(req);
                  });
}

// Has no result to report, so mode 0 is passed over silently. Unlike the setter, it leaves a
// negative display id for the service to judge.
void NativeRecorder::RemovePureColorBorder(int32_t displayId) {
    if (mode() == 0) return;
    Invoke("RecorderRemovePureColorBorderfailed ,wrong state",
           "invoke RemovePureColorBorder failed.", [&](RecorderService& s) {
               return s.RemovePureColorBorder(RecorderRemovePureColorBorderReq{displayId});
           });
}

void NativeRecorder::SetBeautyLevel(int32_t level) {
    Invoke("RecorderSetBeautyLevelfailed ,wrong state", "invoke RecorderBeautyLevelReq failed.",
           [&](RecorderService& s) { return s.SetBeautyLevel(RecorderBeautyLevelReq{level}); });
}

int32_t NativeRecorder::ApplyFilter(const char* path) {
    // Null means "no filter". An empty string is not null and goes to the service as a path.
    if (!path) return RemoveFilter();
    return Invoke("RecorderApplyFilterfailed ,wrong state", "invoke RecorderFilterReq failed.",
                  [&](RecorderService& s) {
                      RecorderFilterReq req;
                      req.path = path;
                      return s.ApplyFilter(req);
                  });
}

int32_t NativeRecorder::RemoveFilter() {
    return Invoke("RecorderRemoveFilterfailed ,wrong state", "invoke RecorderFilterReq failed.",
                  [](RecorderService& s) { return s.RemoveFilter(); });
}

int32_t NativeRecorder::ApplyAnimationFilter(const char* path, const char* param) {
    // Only the path decides between applying and removing; `param` is not looked at when the path
    // is null, and a null `param` with a valid path becomes an empty string.
    if (!path) return RemoveAnimationFilter();
    return Invoke("RecorderApplyAnimationFilterfailed ,wrong state",
                  "invoke RecorderAnimationFilterReq failed.", [&](RecorderService& s) {
                      RecorderAnimationFilterReq req;
                      req.path = path;
                      req.param = native_recorder_detail::OrEmpty(param);
                      return s.ApplyAnimationFilter(req);
                  });
}

int32_t NativeRecorder::RemoveAnimationFilter() {
    return Invoke("RecorderRecorderRemoveAnimationFilterReqfailed ,wrong state",
                  "send RecorderRemoveAnimationFilterReq message failed.",
                  [](RecorderService& s) { return s.RemoveAnimationFilter(); });
}

int32_t NativeRecorder::UpdateAnimationFilter(int32_t index, const char* value) {
    // The service is looked up before the value is checked, so a null value without a service
    // answers kNativeRecorderNoService and not kRecorderErrBadArgument. The early return still
    // gives the count back through the handle's destructor.
    Use use = Acquire("RecorderUpdateAnimationFilterfailed ,wrong state");
    if (!use) return kNativeRecorderNoService;
    if (!value) return kRecorderErrBadArgument;
    RecorderUpdateAnimationFilterReq req;
    req.index = index;
    req.value = value;
    const int32_t rc = use.get()->UpdateAnimationFilter(req);
    if (rc < 0) NATIVE_RECORDER_LOG("invoke RecorderUpdateAnimationFilterReq failed. ret[%d]", rc);
    return rc;
}

int32_t NativeRecorder::AddGifView(const char* path, int32_t vid, float x, float y, float width,
                                   float height, float rotation, bool flip, int64_t duration,
                                   int32_t endless) {
    return Invoke("RecorderRecorderAddGifReqfailed ,wrong state",
                  "invoke RecorderAddGifReq failed.", [&](RecorderService& s) {
                      RecorderAddGifReq req;
                      req.path = native_recorder_detail::OrEmpty(path);
                      req.x = x;
                      req.y = y;
                      req.width = width;
                      req.height = height;
                      req.rotation = rotation;
                      req.flip = flip;
                      req.duration = duration;
                      req.endless = endless;
                      req.vid = vid;
                      return s.AddGif(req);
                  });
}

int32_t NativeRecorder::AddImageView(int32_t kind, const char* path, int32_t vid, float x, float y,
                                     float width, float height, float rotation) {
    return Invoke("RecorderAddImageViewfailed ,wrong state", "invoke RecorderAddImageReq failed.",
                  [&](RecorderService& s) {
                      RecorderAddImageReq req;
                      req.path = native_recorder_detail::OrEmpty(path);
                      req.x = x;
                      req.y = y;
                      req.width = width;
                      req.height = height;
                      req.rotation = rotation;
                      req.vid = vid;
                      req.kind = kind;
                      return s.AddImage(req);
                  });
}

int32_t NativeRecorder::AddImageView(int32_t kind, const unsigned char* data, int32_t vid,
                                     int32_t pixelWidth, int32_t pixelHeight, int32_t stride,
                                     float x, float y, float width, float height, float rotation) {
    return Invoke("RecorderAddImageViewfailed ,wrong state",
                  "invoke RecorderAddImageDataReq failed.", [&](RecorderService& s) {
                      RecorderAddImageDataReq req;
                      req.data = data;
                      req.pixelWidth = pixelWidth;
                      req.pixelHeight = pixelHeight;
                      req.stride = stride;
                      req.x = x;
                      req.y = y;
                      req.width = width;
                      req.height = height;
                      req.rotation = rotation;
                      req.vid = vid;
                      req.kind = kind;
                      return s.AddImageData(req);
                  });
}

int32_t NativeRecorder::DeleteView(int32_t kind, int32_t vid) {
    return Invoke("RecorderDeleteViewfailed ,wrong state", "invoke RecorderDeleteViewReq failed.",
                  [&](RecorderService& s) {
                      // This request takes the id before the kind, the reverse of the method's
                      // parameters and of RecorderUpdateViewReq. Both are int32_t, so the compiler
                      // would not notice a swap.
                      return s.DeleteView(RecorderDeleteViewReq{vid, kind});
                  });
}

void NativeRecorder::SetFace(int32_t vid, float* points, int32_t count) {
    Invoke("RecorderSetFacefailed ,wrong state", "invoke RecorderSetFaceReq failed.",
           [&](RecorderService& s) {
               return s.SetFace(RecorderSetFaceReq{vid, points, count});
           });
}

// The two overloads fill the same request: this one sets the texture id and leaves pixelBuffer at
// its default, the other does the opposite. Either way mutex_ is held only to count the call in
// and out, not while the service takes the frame.
int32_t NativeRecorder::FrameAvailable(int32_t textureId, int64_t pts, bool flag, int32_t param) {
    return Invoke("RecorderFrameAvailablefailed ,wrong state", "invoke FrameAvailable failed.",
                  [&](RecorderService& s) {
                      RecorderVideoFrameReq req;
                      req.textureId = textureId;
                      req.param = param;
                      req.pts = pts;
                      req.flag = flag;
                      return s.AddVideoFrame(req);
                  });
}

int32_t NativeRecorder::FrameAvailable(std::shared_ptr<platform::SampleBuffer> pixelBuffer,
                                       int64_t pts, bool flag, int32_t param) {
    return Invoke("RecorderFrameAvailablefailed ,wrong state", "invoke FrameAvailable failed.",
                  [&](RecorderService& s) {
                      RecorderVideoFrameReq req;
                      req.param = param;
                      // Moved, so this layer keeps no reference to the frame once the request has
                      // it.
                      req.pixelBuffer = std::move(pixelBuffer);
                      req.pts = pts;
                      req.flag = flag;
                      return s.AddVideoFrame(req);
                  });
}

int32_t NativeRecorder::TakePhoto() {
    return Invoke("RecorderTakePhotofailed ,wrong state", "invoke RecorderTakePhotoReq failed.",
                  [](RecorderService& s) { return s.TakePhoto(RecorderTakePhotoReq{}); });
}

int32_t NativeRecorder::UpdateViewPosition(int32_t kind, int32_t vid, float x, float y, float width,
                                           float height) {
    return Invoke(
        "RecorderUpdateViewPositionfailed ,wrong state", "invoke UpdateViewPosition failed.",
        [&](RecorderService& s) {
            return s.UpdateViewPosition(RecorderUpdateViewReq{kind, vid, x, y, width, height});
        });
}

void NativeRecorder::MapScreenToOriginalPreview(float* point) {
    Invoke("RecorderMapScreenToOriginalPreviewfailed ,wrong state",
           "invoke MapScreenToOriginalPreview failed.", [&](RecorderService& s) {
               return s.MapScreenToOriginalPreview(RecorderMapPointReq{point});
           });
}

int32_t NativeRecorder::SetVideoFlip(int32_t kind, bool flip) {
    return Invoke("RecorderSetVideoFlipfailed ,wrong state", "invoke RecorderVideoFlipReq failed.",
                  [&](RecorderService& s) {
                      return s.SetVideoFlip(RecorderVideoFlipReq{kind, flip});
                  });
}

// The capture-layout, audio-source and echo-cancellation methods belong to the multi-source
// service: with mode 0 they do nothing and say so with kRecorderErrNotSupported.
int32_t NativeRecorder::AddCaptureLayout(int32_t level, float* rect, bool flag,
                                         ResolutionPolicy policy) {
    if (mode() == 0) return kRecorderErrNotSupported;
    if (!rect) return kRecorderErrBadArgument;
    // A negative answer is returned but not logged, as no failure text is given.
    return Invoke("RecorderAddCaptureLayoutfailed ,wrong state", nullptr, [&](RecorderService& s) {
        MsgCreateLayout req;
        // `rect` must point to at least four floats in the order x, y, width, height: {0, 0, 0.5,
        // 1} gives width 0.5 and height 1. UpdateCaptureLayout reads the same order.
        req.x = rect[0];
        req.y = rect[1];
        req.width = rect[2];
        req.height = rect[3];
        req.level = level;
        req.policy = policy;
        req.flag = flag;
        return s.AddCaptureLayout(req);
    });
}

int32_t NativeRecorder::UpdateCaptureLayout(int32_t layoutId, int32_t level, float* rect) {
    if (mode() == 0) return kRecorderErrNotSupported;
    if (!rect) return kRecorderErrBadArgument;
    return Invoke("RecorderUpdateCaptureLayoutfailed ,wrong state",
                  "invoke RecorderUpdateCaptureLayout failed.", [&](RecorderService& s) {
                      MsgUpdateLayout req;
                      req.layoutId = layoutId;
                      req.x = rect[0];
                      req.y = rect[1];
                      req.width = rect[2];
                      req.height = rect[3];
                      req.level = level;
                      // The method has no parameters for these two, so each update sends policy 1
                      // and flag false, whatever AddCaptureLayout was given for the layout.
                      req.policy = 1;
                      req.flag = false;
                      return s.UpdateCaptureLayout(req);
                  });
}

int32_t NativeRecorder::RemoveCaptureLayout(int32_t layoutId) {
    if (mode() == 0) return kRecorderErrNotSupported;
    return Invoke(
        "RecorderRemoveCaptureLayoutfailed ,wrong state", "invoke RemoveCaptureLayout failed.",
        [&](RecorderService& s) { return s.RemoveCaptureLayout(MsgRemoveLayout{layoutId}); });
}

int32_t NativeRecorder::AddBgMusic(const char* path, int64_t startTime, int64_t duration,
                                   int64_t maxDuration) {
    return Invoke("RecorderAddBgMusicfailed ,wrong state", "invoke RecorderBgMusicReq failed.",
                  [&](RecorderService& s) {
                      RecorderBgMusicReq req;
                      req.path = native_recorder_detail::OrEmpty(path);
                      req.startTime = startTime;
                      req.duration = duration;
                      req.maxDuration = maxDuration;
                      return s.AddBackgroundMusic(req);
                  });
}

int32_t NativeRecorder::AddAudioSource(RecorderAudioSourceModel* model, bool useDefaultId) {
    // Stricter than the layout methods, which refuse only mode 0. With mode 2, say, Prepare also
    // builds the multi-source service and layouts are passed on, but audio sources and echo
    // cancellation are refused.
    if (mode() != 1) return kRecorderErrNotSupported;
    return Invoke("RecorderAddAudioSourcefailed ,wrong state",
                  "invoke RecorderAddAudioSourceReq failed.", [&](RecorderService& s) {
                      return s.AddAudioSource(RecorderAddAudioSourceReq{useDefaultId, model});
                  });
}

// An unchanged model answers 0 before the service is looked up, so that result does not prove a
// service exists. A null model skips the test and is left for the service to judge.
int32_t NativeRecorder::UpdateAudioSource(RecorderAudioSourceModel* model) {
    if (mode() != 1) return kRecorderErrNotSupported;
    // A model without changes has nothing to apply.
    if (model && !model->hasModify()) return 0;
    return Invoke("RecorderUpdateAudioSourcefailed ,wrong state",
                  "invoke RecorderUpdateAudioSourceReq failed.", [&](RecorderService& s) {
                      return s.UpdateAudioSource(RecorderUpdateAudioSourceReq{model});
                  });
}

int32_t NativeRecorder::RemoveAudioSource(int32_t sourceId) {
    if (mode() != 1) return kRecorderErrNotSupported;
    return Invoke("RecorderRemoveAudioSourcefailed ,wrong state",
                  "invoke RecorderRemoveAudioSourceReq failed.", [&](RecorderService& s) {
                      return s.RemoveAudioSource(RecorderRemoveAudioSourceReq{sourceId});
                  });
}

// Traced: (1, 2) pairs the two sources; (2, 2) is refused; (3, -1) and (-1, -1) both remove the
// pairing, since one negative id is enough. The equality test needs `first >= 0` so that (-1, -1)
// is not refused.
int32_t NativeRecorder::SetAECConfig(int32_t first, int32_t second, bool flag) {
    if (mode() != 1) return kRecorderErrNotSupported;
    // Equal non-negative ids pair a source with itself: refused. Negative ids remove the pairing.
    if (first == second && first >= 0) return kRecorderErrBadArgument;
    return Invoke("RecorderSetAECConfigfailed ,wrong state", "invoke RecorderConfigAECReq failed.",
                  [&](RecorderService& s) {
                      const AudioAECConfig config{first, second, flag};
                      const bool remove = first < 0 || second < 0;
                      // A null config stands for removal. Otherwise the pointer leads to a local
                      // of this lambda and is valid only until ConfigAec returns.
                      return s.ConfigAec(RecorderConfigAECReq{remove ? nullptr : &config});
                  });
}

int32_t NativeRecorder::RemoveAECConfig() {
    // Any negative id would do; the flag is never read, because a removal sends no config.
    return SetAECConfig(-1, -1, false);
}

int32_t NativeRecorder::SetAudioSeek(int64_t seekTime) {
    return Invoke(
        "RecorderSetBgMusicSeekfailed ,wrong state", "invoke RecorderBgMusicSeekReq failed.",
        [&](RecorderService& s) { return s.SetAudioSeek(RecorderBgMusicSeekReq{seekTime}); });
}

int32_t NativeRecorder::AddSourceData(MallocBytes data, int32_t size, int32_t sampleCount,
                                      int64_t pts, int32_t sourceId) {
    return Invoke("RecorderAddSourceDatafailed ,wrong state", "invoke AddSourceData failed.",
                  [&](RecorderService& s) {
                      RecorderAudioFrameReq req;
                      // The bytes pass on to the request only if a service exists; without one
                      // they stay in the parameter and end with this call.
                      req.data = std::move(data);
                      req.size = size;
                      req.sampleCount = sampleCount;
                      req.pts = pts;
                      req.sourceId = sourceId;
                      return s.AddAudioFrame(req);
                  });
}

int32_t NativeRecorder::SetVideoTempo(float tempo) {
    return Invoke("RecorderSetVideoTempofailed ,wrong state", "invoke RecorderTempoReq failed.",
                  [&](RecorderService& s) { return s.SetVideoTempo(RecorderTempoReq(tempo)); });
}

int32_t NativeRecorder::ForceRenderDestroyCallback() {
    return Invoke("RecorderForceRenderDestroyCallbackfailed ,wrong state", nullptr,
                  [](RecorderService& s) { return s.ForceRenderDestroyCallback(); });
}

// The recorder keeps no copy of the callback: one set before Prepare is refused, and one set
// earlier has to be set again after a Release and a new Prepare, which builds another service. The
// two callback setters below work the same way.
int32_t NativeRecorder::SetCallback(const std::shared_ptr<NativeRecCallback>& callback) {
    return Invoke("RecorderSetCallbackfailed ,wrong state", nullptr,
                  [&](RecorderService& s) { return s.SetRecordCallback(callback); });
}

int32_t NativeRecorder::SetTextureCallback(
    const std::shared_ptr<NativeRecTextureCallback>& callback) {
    return Invoke("RecorderSetTextureCallbackfailed ,wrong state", nullptr,
                  [&](RecorderService& s) { return s.SetTextureCallback(callback); });
}

int32_t NativeRecorder::SetScreenshotCallback(
    const std::shared_ptr<NativeScreenshotCallback>& callback) {
    return Invoke("RecorderSetScreenshotCallbackfailed ,wrong state", nullptr,
                  [&](RecorderService& s) { return s.SetScreenshotCallback(callback); });
}

int32_t NativeRecorder::SetBackgroundColor(int32_t layoutId, int64_t color) {
    if (mode() != 1) return kGateNotThisMode;
    return Invoke("RecorderMsgSetBackgroundColorfailed ,wrong state",
                  "invoke MsgSetBackgroundColor failed.", [&](RecorderService& s) {
                      return s.SetBackgroundColor(MsgSetBackgroundColor{layoutId, color});
                  });
}

int32_t NativeRecorder::SetBackgroundDisplayMode(int32_t layoutId, int32_t mode) {
    // The parameter hides the method of the same name, so `this->` is needed; without it the line
    // would not compile.
    if (this->mode() != 1) return kGateNotThisMode;
    return Invoke(
        "RecorderSetBackgroundDisplayModefailed ,wrong state",
        "invoke SetBackgroundDisplayMode failed.", [&](RecorderService& s) {
            return s.SetBackgroundDisplayMode(MsgSetBackgroundDisplayMode{layoutId, mode});
        });
}

int32_t NativeRecorder::SetBackgroundBuffer(int32_t layoutId,
                                            const std::shared_ptr<platform::PixelBuffer>& buffer) {
    if (mode() != 1) return kGateNotThisMode;
    return Invoke("RecorderSetBackgroundBufferfailed ,wrong state",
                  "invoke SetBackgroundBuffer failed.", [&](RecorderService& s) {
                      // Named fields, so the pixels are tied to their layout id whatever order the
                      // struct declares them in. The buffer is passed as a shared pointer.
                      return s.SetBackgroundBuffer(
                          MsgSetBackgroundBuffer{.layoutId = layoutId, .pixels = buffer});
                  });
}

int32_t NativeRecorder::ClearBackground(int32_t layoutId) {
    if (mode() != 1) return kGateNotThisMode;
    return Invoke(
        "RecorderClearBackgroundfailed ,wrong state", "invoke ClearBackground failed.",
        [&](RecorderService& s) { return s.ClearBackground(MsgClearBackground{layoutId}); });
}

// Reaches the concrete class by dynamic_cast, trying each of the two that Prepare can build. The
// handle lives until the return, so the service cannot be taken down during the flush. The answer
// is 0 whenever a service exists and says nothing about the flush itself.
int32_t NativeRecorder::FlushMedia() {
    Use use = Acquire("RecorderFlushMediafailed ,wrong state");
    if (!use) return kNativeRecorderNoService;
    if (auto* single = dynamic_cast<SingleRecorderService*>(use.get())) single->FlushMedia();
    if (auto* multi = dynamic_cast<MultiRecorderService*>(use.get())) multi->FlushMedia();
    return 0;
}

uint64_t NativeRecorder::RenderPassCount() {
    // No wrong-state text, so asking without a service is not logged as an error. The 0 returned
    // then looks the same as a service that has counted no passes yet.
    Use use = Acquire(nullptr);
    if (!use) return 0;
    if (auto* single = dynamic_cast<SingleRecorderService*>(use.get())) {
        return single->GetRenderPassCount();
    }
    if (auto* multi = dynamic_cast<MultiRecorderService*>(use.get())) {
        return multi->GetRenderPassCount();
    }
    return 0;
}

}  // namespace zerivo::nerbo

#undef NATIVE_RECORDER_LOG
