#pragma once
// The root of every plugin: a named, numbered unit of work that owns one serial task queue and
// belongs to one micro core. Messages, data, link changes and service calls reach a plugin as tasks
// on its queue, so its handlers run one at a time on the queue's thread; deliveries to an inline
// queue (mode 2), or between plugins that share a thread, run on the caller's thread instead.
//
// Lifecycle: construct through std::make_shared, call CommonInit (joins the micro core), use,
// call CommonUninit (unlinks, unregisters and stops the queue), release. Destruction does not stop
// the queue; CommonUninit must have done so.
// Ownership: always held by std::shared_ptr; the micro core pointer is not owned and must outlive
// the plugin's CommonUninit. Links hold their ends weakly.
// Thread contract: OnData/OnMsg/link hooks run on the plugin's queue (see above). CommonInit and
// CommonUninit are meant for the thread that owns the plugin; CommonUninit does its work once even
// when called from two threads at once. The rest may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TaskBaseThread.h"
#include "engine/core/task/TaskQueueStatistics.h"

namespace zerivo {

class MicroCoreHandler;
class PluginData;
class PluginLinkInfo;
class PluginMsg;

class PluginInterface : public std::enable_shared_from_this<PluginInterface> {
  public:
    // The queue is named like the plugin: `name` + "_" + id. statistics may be empty (the queue
    // makes its own). queue_mode: 1 own thread, 2 inline, 0 and 3 on `thread`, shared with other
    // queues (without one the queue is stopped from the start).
    PluginInterface(MicroCoreHandler* core, int32_t id, const std::string& name,
                    const std::string& short_name,
                    std::shared_ptr<avbase::TaskQueueStatistics> statistics, uint32_t queue_mode,
                    std::shared_ptr<avbase::TaskBaseThread> thread = nullptr);
    virtual ~PluginInterface();
    PluginInterface(const PluginInterface&) = delete;
    PluginInterface& operator=(const PluginInterface&) = delete;

    // An item arrives; `link` is the link it came along, or empty.
    virtual int32_t OnData(const std::shared_ptr<PluginData>& data,
                           const std::shared_ptr<PluginLinkInfo>& link);
    virtual int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg);
    // No plugin of the engine offers an extension: empty.
    virtual std::shared_ptr<void> GetExtension();
    virtual int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) = 0;
    virtual int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) = 0;
    virtual int32_t AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) = 0;
    virtual int32_t RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) = 0;
    // Registers with the micro core; returns its answer.
    virtual int32_t CommonInit();
    // Once: removes the plugin's links, unregisters it and stops its queue; 0.
    virtual int32_t CommonUninit();

    // "<address>_<name>_<id>", e.g. "0x55d0c8_mix_plugin_11_11".
    std::string Description() const;
    const std::shared_ptr<avbase::SerialTaskQueue>& GetTaskQueue() const { return task_queue_; }
    MicroCoreHandler* GetMicroCore() const { return core_; }
    int32_t id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& short_name() const { return short_name_; }
    uint32_t queue_mode() const { return queue_mode_; }
    bool initialised() const { return initialised_.load(); }
    bool uninitialised() const { return uninitialised_.load(); }

  private:
    MicroCoreHandler* const core_;
    const std::string name_;
    const std::string short_name_;
    const int32_t id_;
    const uint32_t queue_mode_;
    const std::shared_ptr<avbase::TaskBaseThread> thread_;  // modes 0 and 3 only
    std::shared_ptr<avbase::SerialTaskQueue> task_queue_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> uninitialised_{false};
    std::atomic<bool> uninit_claimed_{false};  // the one CommonUninit call that does the work
};

}  // namespace zerivo
