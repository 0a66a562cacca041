/*
 * Gives each plugin its identity and serial queue, and takes it into and out of the micro core.
 * The queue exists from construction, but the core learns of the plugin only through CommonInit.
 * CommonUninit undoes both steps, and a one-time flag guards it.
 */
#include "engine/core/plugin/PluginInterface.h"

#include <sstream>
#include <utility>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/rtc/RtcLog.h"

namespace zerivo {

PluginInterface::PluginInterface(MicroCoreHandler* core, int32_t id, const std::string& name,
                                 const std::string& short_name,
                                 std::shared_ptr<avbase::TaskQueueStatistics> statistics,
                                 uint32_t queue_mode,
                                 std::shared_ptr<avbase::TaskBaseThread> thread)
    : core_(core),
      name_(name + "_" + std::to_string(id)),
      short_name_(short_name),
      id_(id),
      queue_mode_(queue_mode),
      thread_(std::move(thread)) {
    // Runs in the body, once name_ and thread_ are set: the queue takes the full name with the id,
    // not the constructor's argument.
    task_queue_ =
        avbase::SerialTaskQueue::Create(queue_mode_, name_, thread_, std::move(statistics));
    RTC_LOG(avbase::kRtcLsInfo) << "create plugin=" << this << ", name=" << name_ << ", id=" << id_
                                << ", task.queue=" << task_queue_.get()
                                << ", task.queuue.tid=" << task_queue_->GetThreadName();
}

PluginInterface::~PluginInterface() {
    RTC_LOG(avbase::kRtcLsInfo) << "Plugin destroy. plugin=" << this << ", name=" << name_
                                << ", id=" << id_;
}

int32_t PluginInterface::OnData(const std::shared_ptr<PluginData>&,
                                const std::shared_ptr<PluginLinkInfo>&) {
    return 0;
}

int32_t PluginInterface::OnMsg(const std::shared_ptr<PluginMsg>&) {
    return 0;
}

std::shared_ptr<void> PluginInterface::GetExtension() {
    return nullptr;
}

int32_t PluginInterface::CommonInit() {
    // shared_from_this needs an owning shared pointer, so this registration cannot move into the
    // constructor.
    const int32_t rc = core_ ? core_->AddPlugin(shared_from_this()) : kErrInvalidArgument;
    initialised_.store(true);
    return rc;
}

int32_t PluginInterface::CommonUninit() {
    // The exchange lets one caller through; a later or concurrent one gets 0 at once, perhaps
    // before the queue has stopped, which uninitialised() reports.
    if (uninit_claimed_.exchange(true)) return 0;
    // Leaving the core comes before the stop, so the links are removed while the queue still
    // works.
    if (core_) core_->RemovePlugin(shared_from_this());
    task_queue_->Stop();
    uninitialised_.store(true);
    RTC_LOG(avbase::kRtcLsInfo) << "Plugin common UNinit success. plugin=" << this
                                << ", name=" << name_ << ", id=" << id_;
    return 0;
}

// name_ already ends in the id, so it appears twice: "mix_plugin" with id 11 gives
// "..._mix_plugin_11_11".
std::string PluginInterface::Description() const {
    std::ostringstream out;
    out << static_cast<const void*>(this) << "_" << name_ << "_" << id_;
    return out.str();
}

}  // namespace zerivo
