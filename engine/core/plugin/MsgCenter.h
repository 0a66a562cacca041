#pragma once
// The registry inside each micro core: maps plugin ids to plugins, turns a message addressed to an
// id into a "PluginMsgProcess" command task on that plugin's queue, and holds the one external
// handler through which events leave the engine.
//
// Ownership: held by its micro core through std::shared_ptr. Registered plugins are held strongly
// until unregistered or the centre is destroyed; message tasks hold their plugin weakly.
// Thread contract: register, unregister and send from any thread; the mutex is released before a
// task is made or posted and before the external handler is called. The handler may be replaced
// while plugins send events: a call under way finishes with the handler it started with.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include "platform/Mutex.h"

namespace zerivo {
class PluginInterface;
class PluginMsg;

class MsgCenter {
  public:
    using ExternMsgHandler = std::function<int32_t(const std::shared_ptr<zerivo::PluginMsg>&)>;

    MsgCenter() = default;
    virtual ~MsgCenter();
    MsgCenter(const MsgCenter&) = delete;
    MsgCenter& operator=(const MsgCenter&) = delete;

    // Stores the plugin under its id, replacing (and releasing) a plugin registered under it
    // before. 0, or 0x80000102 for an empty plugin.
    int32_t RegisterPlugin(const std::shared_ptr<zerivo::PluginInterface>& plugin);
    // Removes the entry of the plugin's id when it holds this very plugin (a plugin that has
    // since taken over the id stays). 0, or 0x80000102 for an empty plugin.
    int32_t UnregisterPlugin(const std::shared_ptr<zerivo::PluginInterface>& plugin);
    // Posts the message to the plugin registered under `id`: the queue's answer (0 queued, -1
    // refused, 0x800003E9 stopped queue); 0x800003EA when no plugin has the id; 0x80000102 for an
    // empty message.
    int32_t SendMsg(int32_t id, const std::shared_ptr<zerivo::PluginMsg>& msg);
    // The handler's answer, called on the caller's thread; 0 without a handler.
    int32_t SendExternMsg(const std::shared_ptr<zerivo::PluginMsg>& msg);
    // Replaces the handler (an empty callable removes it).
    void RegisterExternMsgHandler(ExternMsgHandler handler);
    void ClearPlugins();

    // The plugin registered under `id`, or empty.
    std::shared_ptr<zerivo::PluginInterface> FindPlugin(int32_t id);

  private:
    platform::Mutex mutex_;
    std::shared_ptr<const ExternMsgHandler> extern_handler_ GUARDED_BY(mutex_);
    std::map<int64_t, std::shared_ptr<zerivo::PluginInterface>> plugins_ GUARDED_BY(mutex_);
};

}  // namespace zerivo
