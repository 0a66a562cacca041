#pragma once
// The base of every engine plugin. Adds to PluginInterface the life-cycle state machine driven by
// the plugin control messages, a per-class handler table, a media clock with reference-time
// notification, an event address, synchronous and asynchronous entry points onto the plugin's own
// queue, and an optional idle-processing hook called by the plugin's own thread.
//
// States: 0 created, 1 initialised, 2 prepared, 4 playing. Transitions:
//   prepare 1->2 OnPrepare | play 2->4 OnPlay | pause 4->2 OnPause | stop 2,4->1 OnStop |
//   unprepare 2->1 OnUnPrepare; CommonInit moves any state to 1.
// The state changes before the hook runs. A prepare hook that fails puts the plugin back into
// state 1 and its code is the answer of OnMsg. A transition the state machine refuses changes
// nothing, writes one error line and answers 0: a sender never sees a refusal.
//
// Thread contract: OnMsg, OnData and every hook run on the plugin's queue (its own thread, or the
// caller's thread for an inline queue), one at a time. Subclass hooks need no locks against each
// other. A plugin with an inline queue may get direct data deliveries on its senders' threads
// while a message runs on another thread: state() is atomic for that reason. NotifyReferenceTime
// runs on the clock driver's thread and only posts a message. SetClock, SetRunMode, SetHandler and
// SetEventAddr may be called from any thread.
// Ownership: always held by std::shared_ptr; the clock is shared with its owner; the idle function
// holds the plugin weakly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/plugin/ClockHandler.h"
#include "engine/core/plugin/PluginInterface.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/core/rtc/Location.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class Clock;
class PluginMsgHandler;

class TesqoPlugin : public PluginInterface, public ClockHandler {
  public:
    enum State : uint32_t {
        kStateCreated = 0,
        kStateInitialised = 1,
        kStatePrepared = 2,
        kStatePlaying = 4,
    };

    AVBASE_RTTI_CLASS_ID(TesqoPlugin)

    // queue_mode as PluginInterface's; `thread` is the shared thread of modes 0 and 3.
    TesqoPlugin(MicroCoreHandler* core, int32_t id, const std::string& name,
                const std::string& short_name, uint32_t queue_mode,
                std::shared_ptr<avbase::TaskBaseThread> thread = nullptr);
    ~TesqoPlugin() override;

    int32_t OnData(const std::shared_ptr<PluginData>& data,
                   const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    // Sets state 1 (warning when it was not 0), registers with the micro core and runs Init on
    // the own queue; Init's code, the micro core's refusal, or 0x800003E9 when the queue could
    // not run Init (it has no thread).
    int32_t CommonInit() override;
    // Runs UnInit on the own queue, then unlinks, unregisters and stops the queue.
    int32_t CommonUninit() override;

    // This plugin when cls_id is TesqoPlugin's class id, else null. Subclasses that are cast to
    // accept their own id, then call this.
    virtual void* RTTI_CastTo(uint64_t cls_id);
    // Runs every queued command and data task; 0.
    virtual int32_t Flush();
    // Synchronous: OnData on the own queue, waiting for its code. Asynchronous: a data task on the
    // own queue (a direct call for an inline queue) with the queue's answer.
    virtual int32_t SendData(const std::shared_ptr<PluginData>& data, bool sync);
    // Synchronous: OnMsg on the own queue, waiting for its code. Asynchronous: a
    // "PluginMsgProcess" task through the micro core, with the post's answer.
    virtual int32_t SendMsg(const std::shared_ptr<PluginMsg>& msg, bool sync);
    // With a clock: posts the time to the own queue, where OnNotifyReferenceTime gets it. Called on
    // the clock driver's thread.
    void NotifyReferenceTime(int64_t time_us) override;

    void SetHandler(std::shared_ptr<PluginMsgHandler> handler);
    // Makes this plugin the clock's reference handler; a clock set before is detached (it no
    // longer names this plugin). An empty clock only detaches.
    void SetClock(const std::shared_ptr<Clock>& clock);
    std::shared_ptr<Clock> GetClock() const;
    void SetEventAddr(int32_t id) { event_addr_.store(id); }
    int32_t event_addr() const { return event_addr_.load(); }
    // Sends the event to the event address through the micro core; -1 without an address.
    int32_t SendEventMsg(const std::shared_ptr<PluginMsg>& msg);

    // Runs fn on the own queue and returns its code once it has run (at once from the own queue).
    // 0x800003E9 when the queue is stopped and fn could not run.
    int32_t ReceiveSyncTask(const std::function<int32_t()>& fn);
    // Posts fn as a "ReceiveTask" to the own queue without waiting; the post's answer.
    int32_t ReceiveAsyncTask(std::function<void()> fn);
    // 1: no idle processing. Any other mode: the own thread calls OnProcess whenever it is idle
    // (a negative answer waits for a task, 0 calls again at once, n > 0 waits at most n ms).
    // Without an own thread (inline queue) the mode is stored but has no effect.
    void SetRunMode(int32_t mode);
    int32_t run_mode() const;

    uint32_t state() const { return state_.load(); }

  protected:
    virtual int32_t OnOtherMsg(const std::shared_ptr<PluginMsg>& msg);
    virtual int32_t OnProcess();
    virtual int32_t Init();
    virtual int32_t UnInit();
    virtual void OnNotifyReferenceTime(int64_t time_us);
    virtual int32_t OnPrepare(const std::shared_ptr<PluginMsg>& msg);
    virtual int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg);
    virtual int32_t OnPause(const std::shared_ptr<PluginMsg>& msg);
    virtual int32_t OnStop(const std::shared_ptr<PluginMsg>& msg);
    virtual int32_t OnUnPrepare(const std::shared_ptr<PluginMsg>& msg);

  private:
    // fn's code once it has run on the own queue; 0x800003E9 when the queue could not run it.
    int32_t RunOnOwnQueue(const avbase::Location& location, const std::function<int32_t()>& fn);

    std::atomic<uint32_t> state_{kStateCreated};
    std::atomic<int32_t> event_addr_{0};
    mutable platform::Mutex mutex_;
    std::shared_ptr<Clock> clock_ GUARDED_BY(mutex_);
    std::shared_ptr<PluginMsgHandler> handler_ GUARDED_BY(mutex_);
    int32_t run_mode_ GUARDED_BY(mutex_) = 1;
};

}  // namespace zerivo::nerbo
