/*
 * Turns what a plugin receives into calls on its hooks: control messages drive the state machine
 * in OnMsg, while data and unrecognised messages go to the installed handler. Synchronous entry
 * points all pass through RunOnOwnQueue, which waits for the plugin's queue; asynchronous ones go
 * through the micro core or are posted as tasks. CommonInit has to come first, since prepare is
 * accepted only in the initialised state it sets. One mutex guards the handler, the clock and the
 * run mode, and it is released before the handler or the clock is called.
 */
#include "engine/core/plugin/TesqoPlugin.h"

#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/core/task/CoreTask.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kTesqoPluginTag = "TesqoPlugin";

void LogRefused(const char* what, uint32_t state) {
    UMB_LOGE(kTesqoPluginTag, "tesqo plugin change %s state error : [%d]", what,
             static_cast<int>(state));
}

}  // namespace

TesqoPlugin::TesqoPlugin(MicroCoreHandler* core, int32_t id, const std::string& name,
                         const std::string& short_name, uint32_t queue_mode,
                         std::shared_ptr<avbase::TaskBaseThread> thread)
    : PluginInterface(core, id, name, short_name, nullptr, queue_mode, std::move(thread)) {}

TesqoPlugin::~TesqoPlugin() = default;

// The pointer is a TesqoPlugin* turned into void*, so a caller must cast it back to exactly that
// type. Casting it straight to ClockHandler* would skip the adjustment between the two bases.
void* TesqoPlugin::RTTI_CastTo(uint64_t cls_id) {
    return cls_id == TesqoPlugin::RTTI_GetClsId() ? this : nullptr;
}

int32_t TesqoPlugin::OnData(const std::shared_ptr<PluginData>& data,
                            const std::shared_ptr<PluginLinkInfo>&) {
    std::shared_ptr<PluginMsgHandler> handler;
    {
        // The copy keeps the handler alive through the dispatch even if SetHandler replaces it
        // meanwhile, and the handler can call back into SetHandler or GetClock without the mutex
        // being held.
        platform::MutexLock lock(mutex_);
        handler = handler_;
    }
    return handler ? handler->DispatchData(*this, data) : 0;
}

int32_t TesqoPlugin::OnMsg(const std::shared_ptr<PluginMsg>& msg) {
    if (!msg) return 0;
    // Type ids are assigned at load time and are not compile-time constants, hence the chain of
    // comparisons instead of a switch.
    const uint64_t t = msg->type_id();
    uint32_t state = state_.load();
    if (t == PluginPrepareMsg::s_type_id) {
        if (state != kStateInitialised) {
            LogRefused("prepared", state);
            return 0;
        }
        state_.store(kStatePrepared);
        const int32_t rc = OnPrepare(msg);
        if (rc != 0) {
            // A plugin that could not prepare is not prepared.
            state_.store(kStateInitialised);
            UMB_LOGE(kTesqoPluginTag, "tesqo plugin prepare failed : [%d], back to state [%d]", rc,
                     static_cast<int>(kStateInitialised));
            return rc;
        }
    } else if (t == PluginPlayMsg::s_type_id) {
        if (state != kStatePrepared) {
            LogRefused("play", state);
            return 0;
        }
        state_.store(kStatePlaying);
        // The codes of OnPlay, OnStop, OnPause and OnUnPrepare are dropped: only a failed prepare
        // rolls the state back.
        OnPlay(msg);
    } else if (t == PluginStopMsg::s_type_id) {
        // A stop takes 4 or 2 straight to 1 without OnUnPrepare running, so a subclass that
        // releases resources there must cover OnStop as well.
        if (state != kStatePlaying && state != kStatePrepared) {
            LogRefused("stop", state);
            return 0;
        }
        state_.store(kStateInitialised);
        OnStop(msg);
    } else if (t == PluginPauseMsg::s_type_id) {
        if (state != kStatePlaying) {
            LogRefused("pause", state);
            return 0;
        }
        state_.store(kStatePrepared);
        OnPause(msg);
    } else if (t == PluginUnPrepareMsg::s_type_id) {
        // Refused while playing: a pause has to bring 4 down to 2 first.
        if (state != kStatePrepared) {
            LogRefused("unprepared", state);
            return 0;
        }
        state_.store(kStateInitialised);
        OnUnPrepare(msg);
    } else if (t == PluginReferenceTimeMsg::s_type_id) {
        // The matching type id is what permits the unchecked downcast. Unlike the control
        // messages, a time is accepted in any state.
        OnNotifyReferenceTime(static_cast<const PluginReferenceTimeMsg&>(*msg).reference_time_us());
    } else {
        std::shared_ptr<PluginMsgHandler> handler;
        {
            platform::MutexLock lock(mutex_);
            handler = handler_;
        }
        // The handler sees the message first and OnOtherMsg gets it too; the sender receives 0
        // whatever they do.
        if (handler) handler->DispatchMsg(*this, msg);
        OnOtherMsg(msg);
    }
    return 0;
}

int32_t TesqoPlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>&) {
    return 0;
}
int32_t TesqoPlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>&) {
    return 0;
}
int32_t TesqoPlugin::AddInputLink(const std::shared_ptr<PluginLinkInfo>&) {
    return 0;
}
int32_t TesqoPlugin::RemoveInputLink(const std::shared_ptr<PluginLinkInfo>&) {
    return 0;
}

int32_t TesqoPlugin::CommonInit() {
    const uint32_t state = state_.load();
    if (state != kStateCreated) {
        UMB_LOGW(kTesqoPluginTag, "Plugin CommonInit warning, wrong state[%d].",
                 static_cast<int>(state));
    }
    // Set before the base call registers the plugin, so messages from then on are checked against
    // state 1 and Init already sees it.
    state_.store(kStateInitialised);
    const int32_t rc = PluginInterface::CommonInit();
    if (rc != 0) return rc;
    // A queue that could not start (no thread) never runs Init: that is not a success.
    return RunOnOwnQueue(AVBASE_LOCATION("CommonInit"), [this] { return Init(); });
}

int32_t TesqoPlugin::CommonUninit() {
    // Must precede the base call, which stops the queue UnInit runs on. UnInit's code is dropped,
    // so the teardown goes ahead even when it fails.
    RunOnOwnQueue(AVBASE_LOCATION("CommonUninit"), [this] { return UnInit(); });
    return PluginInterface::CommonUninit();
}

int32_t TesqoPlugin::Flush() {
    GetTaskQueue()->Flush(true, true);
    return 0;
}

int32_t TesqoPlugin::SendData(const std::shared_ptr<PluginData>& data, bool sync) {
    // Capturing data by reference works because ReceiveSyncTask does not return while the lambda
    // can still run. The link is null on this path, so an OnData override must cope with that.
    if (sync) return ReceiveSyncTask([this, &data] { return OnData(data, nullptr); });
    MicroCoreHandler* core = GetMicroCore();
    if (!core) return kErrNotReady;
    // shared_from_this needs a live shared_ptr owner; without one it throws std::bad_weak_ptr, so
    // this path cannot be used from a constructor.
    return core->SendData(std::static_pointer_cast<TesqoPlugin>(shared_from_this()), data);
}

int32_t TesqoPlugin::SendMsg(const std::shared_ptr<PluginMsg>& msg, bool sync) {
    if (sync) return ReceiveSyncTask([this, &msg] { return OnMsg(msg); });
    MicroCoreHandler* core = GetMicroCore();
    if (!core) return kErrNotReady;
    return core->SendMsg(id(), msg);
}

void TesqoPlugin::NotifyReferenceTime(int64_t time_us) {
    {
        platform::MutexLock lock(mutex_);
        // A tick that arrives after the clock was removed is dropped here.
        if (!clock_) return;
    }
    if (MicroCoreHandler* core = GetMicroCore()) {
        core->SendMsg(id(), std::make_shared<PluginReferenceTimeMsg>(time_us));
    }
}

void TesqoPlugin::SetHandler(std::shared_ptr<PluginMsgHandler> handler) {
    platform::MutexLock lock(mutex_);
    // An empty handler turns dispatching off. A dispatch already under way finishes with its own
    // copy of the old handler.
    handler_ = std::move(handler);
}

void TesqoPlugin::SetClock(const std::shared_ptr<Clock>& clock) {
    std::shared_ptr<Clock> old;
    {
        platform::MutexLock lock(mutex_);
        // Swapping in one locked step means that, with concurrent callers, each replaced clock is
        // handed to just one of them for detaching.
        old = std::exchange(clock_, clock);
    }
    // Outside the plugin's mutex: a clock calls NotifyReferenceTime while holding its own mutex.
    if (old && old != clock) old->ResetReferenceHandler(this);
    if (clock) {
        // The plugin already owns the clock through clock_, so the clock gets a weak pointer;
        // strong pointers both ways would keep the two alive for good.
        clock->SetReferenceHandler(
            std::weak_ptr<ClockHandler>(std::static_pointer_cast<TesqoPlugin>(shared_from_this())));
    }
}

std::shared_ptr<Clock> TesqoPlugin::GetClock() const {
    platform::MutexLock lock(mutex_);
    return clock_;
}

int32_t TesqoPlugin::SendEventMsg(const std::shared_ptr<PluginMsg>& msg) {
    const int32_t addr = event_addr_.load();
    // Zero means unset, so a plugin with id 0 cannot be the event target.
    if (addr == 0) {
        UMB_LOGD(kTesqoPluginTag, "tesqo plugin SendEventMsg event addr not set");
        return -1;
    }
    MicroCoreHandler* core = GetMicroCore();
    return core ? core->SendMsg(addr, msg) : kErrNotReady;
}

int32_t TesqoPlugin::ReceiveSyncTask(const std::function<int32_t()>& fn) {
    return RunOnOwnQueue(AVBASE_LOCATION("ReceiveSyncTask"), fn);
}

int32_t TesqoPlugin::RunOnOwnQueue(const avbase::Location& location,
                                   const std::function<int32_t()>& fn) {
    // Carries the function in and its code out through the untyped ctx pointer. It lives on this
    // stack frame, which is valid only because InvokeInternal waits. A caller cannot tell an fn
    // that never ran from one that itself returned kErrNotReady.
    struct Call {
        const std::function<int32_t()>* fn;
        int32_t result = kErrNotReady;  // stays when the queue could not run it
    } call{&fn};
    GetTaskQueue()->InvokeInternal(location, &call, [](void* ctx) {
        auto* c = static_cast<Call*>(ctx);
        c->result = (*c->fn)();
    });
    return call.result;
}

// fn may run after this returns, so it must own what it captures; references to the caller's
// locals suit only ReceiveSyncTask.
int32_t TesqoPlugin::ReceiveAsyncTask(std::function<void()> fn) {
    auto task = avbase::CoreTask::create(AVBASE_LOCATION("ReceiveAsyncTask"), "ReceiveTask",
                                         avbase::kTaskTypeInvoke, std::move(fn));
    if (!task) return kErrInvalidArgument;
    return GetTaskQueue()->PostTask(task);
}

void TesqoPlugin::SetRunMode(int32_t mode) {
    // Held until the idle function is installed, so concurrent changes cannot leave run_mode_ and
    // the installed function disagreeing.
    platform::MutexLock lock(mutex_);
    if (mode == run_mode_) return;
    run_mode_ = mode;
    if (mode != 1) {
        std::weak_ptr<PluginInterface> weak = weak_from_this();
        // The weak pointer keeps the idle function from prolonging the plugin's life. Once the
        // plugin is gone, -1 makes the thread wait for a task instead of calling again.
        GetTaskQueue()->SetThreadIdleFunction([weak]() -> int32_t {
            auto self = weak.lock();
            return self ? static_cast<TesqoPlugin*>(self.get())->OnProcess() : -1;
        });
    } else {
        GetTaskQueue()->SetThreadIdleFunction({});
    }
}

int32_t TesqoPlugin::run_mode() const {
    platform::MutexLock lock(mutex_);
    return run_mode_;
}

int32_t TesqoPlugin::OnOtherMsg(const std::shared_ptr<PluginMsg>&) {
    return 0;
}
// The default of -1 lets the thread sleep when a run mode other than 1 is set without an override;
// 0 would make it spin.
int32_t TesqoPlugin::OnProcess() {
    return -1;
}
int32_t TesqoPlugin::Init() {
    return 0;
}
int32_t TesqoPlugin::UnInit() {
    return 0;
}
void TesqoPlugin::OnNotifyReferenceTime(int64_t) {}
// Answering 0 by default lets a subclass without a prepare step still reach state 2.
int32_t TesqoPlugin::OnPrepare(const std::shared_ptr<PluginMsg>&) {
    return 0;
}
int32_t TesqoPlugin::OnPlay(const std::shared_ptr<PluginMsg>&) {
    return 0;
}
int32_t TesqoPlugin::OnPause(const std::shared_ptr<PluginMsg>&) {
    return 0;
}
int32_t TesqoPlugin::OnStop(const std::shared_ptr<PluginMsg>&) {
    return 0;
}
int32_t TesqoPlugin::OnUnPrepare(const std::shared_ptr<PluginMsg>&) {
    return 0;
}

}  // namespace zerivo::nerbo
