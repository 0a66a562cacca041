/*
 * Looks up plugins by id and posts messages to their queues, and passes external messages to a
 * single replaceable handler. Each operation copies or swaps pointers under the mutex and does the
 * rest after unlocking. That matters for releases too: dropping the last reference to a plugin or
 * handler runs its destructor, which could otherwise re-enter the centre with the mutex held.
 */
#include "engine/core/plugin/MsgCenter.h"

#include <utility>

#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginInterface.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/task/CoreTask.h"
#include "platform/MutexLock.h"

namespace zerivo {

MsgCenter::~MsgCenter() {
    ClearPlugins();
}

int32_t MsgCenter::RegisterPlugin(const std::shared_ptr<PluginInterface>& plugin) {
    if (!plugin) return zerivo::kErrNullObject;
    std::shared_ptr<PluginInterface> replaced;  // released after the mutex
    {
        platform::MutexLock lock(mutex_);
        auto& slot = plugins_[plugin->id()];
        // Logged before the slot is overwritten, since its old content decides between "Replace"
        // and "New".
        RTC_LOG(avbase::kRtcLsInfo)
            << "msg center register plugin=" << plugin.get() << ", name=" << plugin->name()
            << ", id =" << plugin->id() << (slot ? ", Replace" : ", New");
        replaced = std::move(slot);
        slot = plugin;
    }
    return 0;
}

int32_t MsgCenter::UnregisterPlugin(const std::shared_ptr<PluginInterface>& plugin) {
    if (!plugin) return zerivo::kErrNullObject;
    std::shared_ptr<PluginInterface> removed;  // released after the mutex
    {
        platform::MutexLock lock(mutex_);
        auto it = plugins_.find(plugin->id());
        if (it != plugins_.end() && it->second == plugin) {
            removed = std::move(it->second);
            plugins_.erase(it);
        }
    }
    return 0;
}

std::shared_ptr<PluginInterface> MsgCenter::FindPlugin(int32_t id) {
    platform::MutexLock lock(mutex_);
    auto it = plugins_.find(id);
    return it == plugins_.end() ? nullptr : it->second;
}

int32_t MsgCenter::SendMsg(int32_t id, const std::shared_ptr<PluginMsg>& msg) {
    if (!msg) return zerivo::kErrNullObject;
    std::shared_ptr<PluginInterface> plugin = FindPlugin(id);
    if (!plugin) return zerivo::kErrNoSuchItem;

    // The waiting task does not prolong the plugin's life; if the plugin is gone when the task
    // runs, the message is dropped silently.
    std::weak_ptr<PluginInterface> weak = plugin;
    auto task = avbase::CoreTask::create(AVBASE_LOCATION("SendMsg"), "PluginMsgProcess",
                                         avbase::kTaskTypeCommand, [weak, msg] {
                                             if (auto target = weak.lock()) target->OnMsg(msg);
                                         });
    return plugin->GetTaskQueue()->PostTask(task);
}

int32_t MsgCenter::SendExternMsg(const std::shared_ptr<PluginMsg>& msg) {
    std::shared_ptr<const ExternMsgHandler> handler;
    {
        platform::MutexLock lock(mutex_);
        // Copying the shared pointer keeps this handler alive through the call, even if it is
        // replaced meanwhile.
        handler = extern_handler_;
    }
    return handler ? (*handler)(msg) : 0;
}

void MsgCenter::RegisterExternMsgHandler(ExternMsgHandler handler) {
    // An empty callable becomes a null pointer, so SendExternMsg needs to test only the pointer.
    auto installed =
        handler ? std::make_shared<const ExternMsgHandler>(std::move(handler)) : nullptr;
    std::shared_ptr<const ExternMsgHandler> replaced;  // released after the mutex
    {
        platform::MutexLock lock(mutex_);
        replaced = std::exchange(extern_handler_, std::move(installed));
    }
    RTC_LOG(avbase::kRtcLsInfo) << "msg center register extern msg.handler";
}

void MsgCenter::ClearPlugins() {
    // Declared before the lock, because locals are destroyed in reverse order: the mutex is
    // released first, then the plugins.
    std::map<int64_t, std::shared_ptr<PluginInterface>> released;  // released after the mutex
    platform::MutexLock lock(mutex_);
    released.swap(plugins_);
}

}  // namespace zerivo
