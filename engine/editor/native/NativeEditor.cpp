/*
 * Runs the editor's life cycle and carries service events to the user's callback. Init builds a
 * service on the long-lived core, registers a handler that posts each event to the service's
 * queue, and marks the editor initialised once the service's own Init task succeeds. Release goes
 * the other way: it closes the editor to new operations, revokes the callback, then stops and
 * drops the service. A token made for each Init stands between events and callback, so late events
 * find it revoked. One mutex serialises Init and Release, while the other guards the shared
 * members for short copies and is not held while a task or callback runs.
 */
#include "engine/editor/native/NativeEditor.h"

#include <condition_variable>
#include <cstdio>
#include <thread>

#include "engine/core/log/UmbLog.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditorSupport.h"
#include "engine/model/Caption.h"
#include "platform/MutexLock.h"
#include "telemetry/event_report/TesqoEventReport.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kEventTag = "EditorProxyService";
constexpr int32_t kEditorServiceType = 13;
constexpr uint32_t kSdfPadding = 12;
}  // namespace

// Shared by the facade and its external handler. Call runs the callback unless revoked; Revoke
// clears it and waits for a call in progress (unless that call is on the revoking thread).
class NativeEditorCallbackToken {
  public:
    explicit NativeEditorCallbackToken(EditorCallback* callback) : callback_(callback) {}

    template <typename F>
    bool Call(F&& fn) {
        // The check, the count and the runner are updated under one lock, so Revoke either stops
        // this call or sees it as active and waits.
        platform::MutexLock lock(mutex_);
        if (!callback_) return false;
        EditorCallback* callback = callback_;
        ++active_;
        runner_ = std::this_thread::get_id();
        // The callback runs unlocked so that it may call back into the editor, even Release,
        // without blocking on this mutex. The local pointer is needed because Revoke can clear the
        // member meanwhile.
        lock.unlock();
        fn(*callback);
        lock.lock();
        // With a nested call the count drops from 2 to 1 and the runner stays set, so Revoke still
        // recognises the outer call's thread.
        if (--active_ == 0) runner_ = {};
        done_.notify_all();
        return true;
    }

    // A snapshot that may be out of date at once; Call tests the callback again under its own
    // lock.
    bool Live() {
        platform::MutexLock lock(mutex_);
        return callback_ != nullptr;
    }

    void Revoke() {
        platform::MutexLock lock(mutex_);
        // Cleared before the wait, so no new call can start and the active count can only fall.
        callback_ = nullptr;
        // A call on this same thread cannot finish until Revoke returns, so waiting for it would
        // deadlock.
        if (active_ > 0 && runner_ == std::this_thread::get_id()) return;
        done_.wait(lock.native(), [this] {
            // The condition variable evaluates this with the mutex held; the assertion tells the
            // thread-safety analysis so, since it checks the lambda on its own.
            mutex_.AssertHeld();
            return active_ == 0;
        });
    }

  private:
    platform::Mutex mutex_;
    std::condition_variable done_;
    EditorCallback* callback_ GUARDED_BY(mutex_);
    int32_t active_ GUARDED_BY(mutex_) = 0;
    std::thread::id runner_ GUARDED_BY(mutex_);
};

namespace {

// The event-to-callback step, shared by the posted task and HandlerExternalMsg.
int32_t DispatchEvent(NativeEditorCallbackToken& token,
                      const std::shared_ptr<zerivo::PluginMsg>& msg) {
    // A revoked token answers 0 before the message is looked at, even for a null message or one of
    // another class.
    if (!token.Live()) return 0;
    // The type id must be checked first, because the static_cast below does no check of its own.
    // Unknown events of the right class are ignored and answer 0.
    if (!msg || msg->type_id() != EditorNotifyMsg::TypeId()) return -1;
    const auto& notify = static_cast<const EditorNotifyMsg&>(*msg);
    switch (notify.event) {
        case kEditorEventEnd:
            token.Call([&](EditorCallback& cb) { cb.OnEnd(int32_t(notify.param1)); });
            break;
        case kEditorEventProgress:
            token.Call([&](EditorCallback& cb) { cb.OnProgress(notify.param1, notify.param2); });
            break;
        case kEditorEventError:
            UMB_LOGE(kEventTag,
                     "%s, case NERBO_EDITOR_EVENT_MEDIA_POOL_ERROR, notifyMsg->param1 %lld",
                     "HandlerExternalMsg", static_cast<long long>(notify.param1));
            token.Call([&](EditorCallback& cb) { cb.OnError(int32_t(notify.param1)); });
            break;
        case kEditorEventSeekDone:
            token.Call([](EditorCallback& cb) { cb.OnSeekDone(); });
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace

NativeEditor::NativeEditor()
    : core_(std::make_shared<MicroCoreHandler>()), rollScheduler_(), sdf_(kSdfPadding) {}

NativeEditor::~NativeEditor() {
    // The service was given a raw pointer to the core, so it is released before the core is shut
    // down.
    if (initialised_.load()) Release();
    core_->UnInit();
}

std::shared_ptr<EditorService> NativeEditor::Service() {
    platform::MutexLock lock(mutex_);
    return service_;
}

void NativeEditor::SetServiceHooks(EditorServiceHooks hooks) {
    platform::MutexLock lock(mutex_);
    serviceHooks_ = std::make_unique<EditorServiceHooks>(std::move(hooks));
}

EditorCallback* NativeEditor::Callback() {
    platform::MutexLock lock(mutex_);
    return callback_;
}

// Holds the init mutex to the end, so Release waits for a running Init. A failed Init leaves the
// editor uninitialised, and Init may then be called again.
int32_t NativeEditor::Init(int32_t width, int32_t height, int32_t apiLevel, int64_t reporterId,
                           EditorCallback* callback) {
    platform::MutexLock serial(initMutex_);
    UMB_LOGD(kNativeEditorTag, "native editor[%p] init, width[%d] height[%d] apiLevel[%d]",
             static_cast<void*>(this), width, height, apiLevel);
    // Checks come before any store, so a refused call leaves a live editor as it was.
    if (initialised_.load()) {
        UMB_LOGE(kNativeEditorTag, "editor already inited");
        return kNativeEditorNotReady;
    }
    if (!callback) {
        UMB_LOGE(kNativeEditorTag, "init callback is null");
        return kNativeEditorBadArgument;
    }
    if (width < 1 || height < 1) {
        UMB_LOGE(kNativeEditorTag, "init width or height param error, width is %d , height is %d",
                 width, height);
        return kNativeEditorBadArgument;
    }
    auto reporter = avbase::mirdle::TesqoEventReport::FindEventReport(reporterId);
    displayWidth_.store(width);
    displayHeight_.store(height);

    auto service = std::make_shared<EditorService>(core_.get(), kEditorServiceType);
    {
        platform::MutexLock lock(mutex_);
        if (serviceHooks_) service->SetHooks(*serviceHooks_);
    }
    service->CommonInit();
    // Each Init gets a new token, so events left over from an earlier service stay tied to their
    // revoked one and cannot reach the new callback.
    auto token = std::make_shared<NativeEditorCallbackToken>(callback);
    // A weak reference, because the handler is stored in the core, which outlives the service; a
    // strong one would keep the queue alive after Release.
    std::weak_ptr<avbase::SerialTaskQueue> queue = service->GetTaskQueue();
    core_->RegisterExternMsgHandler([token, queue](const std::shared_ptr<zerivo::PluginMsg>& msg) {
        auto target = queue.lock();
        // Worked out here because the log lines below need it even when the task never runs; -1
        // stands for a null message or one of another class.
        const int64_t event = msg && msg->type_id() == EditorNotifyMsg::TypeId()
                                  ? static_cast<const EditorNotifyMsg&>(*msg).event
                                  : -1;
        if (!target) {
            UMB_LOGE(kEventTag, "event %lld lost: the editor service is gone",
                     static_cast<long long>(event));
            return 0;
        }
        // The task owns copies of the token and message pointers, so both outlast this handler
        // call.
        auto task = avbase::CoreTask::create(avbase::Location("operator()", "native_editor:114"),
                                             "ExternalMsg", avbase::kTaskTypeCommand,
                                             [token, msg] { DispatchEvent(*token, msg); });
        task->set_drop_function([event] {
            UMB_LOGE(kEventTag, "event %lld lost: the editor service's queue refused it",
                     static_cast<long long>(event));
        });
        const int32_t rc = target->PostTask(task);
        if (rc != 0) {
            UMB_LOGE(kEventTag, "event %lld not queued, ret[%d]", static_cast<long long>(event),
                     rc);
        }
        return 0;
    });

    {
        // Set before the Init task runs, so an event handled meanwhile finds the token. Operations
        // that go through Live are still refused, since the initialised flag is not set yet.
        platform::MutexLock lock(mutex_);
        callback_ = callback;
        reporter_ = reporter;
        service_ = service;
        token_ = token;
    }

    EditorInitParams params;
    params.width = uint32_t(width);
    params.height = uint32_t(height);
    params.apiLevel = uint32_t(apiLevel);
    params.sceneDelay = prepareCount_.load();
    params.renderFlags = callback->renderFlags;
    params.packetOutput = uint8_t(callback->streamExport ? 1 : 0);
    params.eventReportId = reporterId;
    const int32_t rc = RunTask(service, "Init", params);
    if (rc != 0) {
        UMB_LOGE(kNativeEditorTag, "editor service init failed. ret[%d]", rc);
        // The half-made service goes at once; no event of it reaches the callback.
        token->Revoke();
        // Shut down after the token is revoked, and the members are cleared last. The flag was
        // never set, so the destructor will not release this service again.
        service->CommonUninit();
        platform::MutexLock lock(mutex_);
        service_.reset();
        token_.reset();
        return rc;
    }
    initialised_.store(true);
    RunTask(service, "CustomRender", callback);
    Report(3001, "width=%d&height=%d", width, height);
    return 0;
}

void NativeEditor::Release() {
    platform::MutexLock serial(initMutex_);
    UMB_LOGD(kNativeEditorTag, "native editor[%p] Release", static_cast<void*>(this));
    // The exchange lets one caller through and turns away operations that start later; a second
    // Release just logs.
    if (!initialised_.exchange(false)) {
        UMB_LOGE(kNativeEditorTag, "editor is not inited");
        return;
    }
    // Copied out so that the mutex is free during the wait and the task below. A callback in
    // progress may itself need that mutex, and holding it here would deadlock.
    std::shared_ptr<EditorService> service;
    std::shared_ptr<NativeEditorCallbackToken> token;
    {
        platform::MutexLock lock(mutex_);
        service = service_;
        token = token_;
    }
    // No callback runs once this returns: events still queued find the token revoked.
    if (token) token->Revoke();
    const int32_t rc = RunTask(service, "Release");
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "release message send failed. ret[%d]", rc);
    if (service) service->CommonUninit();
    {
        platform::MutexLock lock(mutex_);
        service_.reset();
        token_.reset();
        captions_.clear();
        callback_ = nullptr;
    }
    // The reporter is kept through Release, so this event can still be sent.
    Report(3021, "result=%d", rc);
    // Called from a callback, this runs on the service's own queue thread: its last reference must
    // go elsewhere, or the queue would be torn down under the task that is running.
    if (service && service->GetTaskQueue()->IsRunningOnCurrentThread()) {
        // The reference is moved into the thread, which leaves none behind here. The thread is
        // detached because joining it would make the queue's thread wait for its own teardown.
        std::thread([last = std::move(service)]() mutable { last.reset(); }).detach();
    }
}

// Dispatches directly on the caller's thread instead of through the queue. Without a token, as
// before Init or after Release, it answers 0 whatever the message is.
int32_t NativeEditor::HandlerExternalMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    std::shared_ptr<NativeEditorCallbackToken> token;
    {
        platform::MutexLock lock(mutex_);
        token = token_;
    }
    if (!token) return 0;
    return DispatchEvent(*token, msg);
}

std::shared_ptr<EditorService> NativeEditor::Live(const char* op) {
    std::shared_ptr<EditorService> service;
    // The flag is tested as well as the pointer, since the service pointer is already set while
    // Init is still running. The returned reference keeps the service alive for an operation that
    // races Release.
    if (initialised_.load()) {
        platform::MutexLock lock(mutex_);
        service = service_;
    }
    if (!service) UMB_LOGE(kNativeEditorTag, "editor is not inited");
    (void)op;
    return service;
}

int32_t NativeEditor::RunTask(const std::shared_ptr<EditorService>& service, const char* name,
                              const std::any& record) {
    // Accepts null so that callers can pass on the result of Live unchecked.
    if (!service) return kNativeEditorNotReady;
    return service->RunTask(name, record);
}

void NativeEditor::Report(uint32_t eventId, const char* format, ...) {
    std::shared_ptr<avbase::mirdle::TesqoEventReport> reporter;
    {
        platform::MutexLock lock(mutex_);
        reporter = reporter_;
    }
    if (!reporter) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    // Text longer than 4095 characters is cut, not dropped; a negative result means a formatting
    // error and sends nothing.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    // Sent through "%s" because the finished text may itself contain percent signs, which must not
    // be read as a format again.
    reporter->SendEvent(eventId, umb_stat::StatPriority::kLow, "%s", text);
}

// Uses no fixed buffer, so long text is not cut here as it is in Report.
void NativeEditor::ReportText(uint32_t eventId, const std::string& text) {
    std::shared_ptr<avbase::mirdle::TesqoEventReport> reporter;
    {
        platform::MutexLock lock(mutex_);
        reporter = reporter_;
    }
    if (reporter) reporter->SendEventParams(eventId, text.c_str(), umb_stat::StatPriority::kLow);
}

}  // namespace zerivo::nerbo
