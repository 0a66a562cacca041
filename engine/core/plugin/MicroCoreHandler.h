#pragma once
// The hub of one group of plugins: its message centre knows every plugin by id, it keeps the list
// of links between plugins, and it passes events out through the facade's external handler. It
// runs nothing itself: every effect on a plugin is a task posted to that plugin's queue (or a
// direct call for an inline queue).
//
// Order: linking tells the destination, then the source; unlinking tells the source, then the
// destination. Each plugin sees a link added before any later removal of it.
// Lifecycle: the owner makes the core, registers its external handler, creates its plugins (each
// joins through CommonInit), links and runs them; at the end it calls UnInit (takes every link
// down, drops the message centre), each plugin's CommonUninit stops its queue, and the last
// reference to the core gives back its start of the task dispatcher.
// Ownership: held by its owner through std::shared_ptr; plugins keep a plain pointer to it.
// Thread contract: any operation from any thread. The mutex guards the message centre pointer and
// the link list, and is never held while a task is posted, a plugin is called or the message
// centre is entered.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/plugin/MsgCenter.h"
#include "platform/Mutex.h"

namespace zerivo {
class PluginData;
class PluginInterface;
class PluginLinkConfig;
class PluginLinkInfo;
class PluginMsg;

class MicroCoreHandler {
  public:
    MicroCoreHandler();
    virtual ~MicroCoreHandler();
    MicroCoreHandler(const MicroCoreHandler&) = delete;
    MicroCoreHandler& operator=(const MicroCoreHandler&) = delete;

    // Drops the message centre (later SendMsg answers 0x800003E9) and unlinks every link.
    void UnInit();

    // Registers the plugin with the message centre (nothing without one). 0, or 0x80000066.
    int32_t AddPlugin(const std::shared_ptr<zerivo::PluginInterface>& plugin);
    // Unlinks every link that has the plugin as either end, then unregisters it. 0, or 0x80000066.
    int32_t RemovePlugin(const std::shared_ptr<zerivo::PluginInterface>& plugin);

    // 0; -1 (and a warning line) when an equal link exists; 0x80000066 for an empty end.
    int32_t LinkSourceDest(const std::shared_ptr<zerivo::PluginInterface>& source,
                           const std::shared_ptr<zerivo::PluginInterface>& destination,
                           const std::shared_ptr<zerivo::PluginLinkConfig>& config);
    // 0; 0x800003EA when there is no such link; 0x80000066 for an empty end.
    int32_t UnLinkSourceDest(const std::shared_ptr<zerivo::PluginInterface>& source,
                             const std::shared_ptr<zerivo::PluginInterface>& destination,
                             const std::shared_ptr<zerivo::PluginLinkConfig>& config);

    // Hands data to the plugin without a link: a data task on its queue, or a direct call for an
    // inline queue (then 0 whatever OnData answered). The queue's answer; 0x80000066 when empty.
    int32_t SendData(const std::shared_ptr<zerivo::PluginInterface>& plugin,
                     const std::shared_ptr<zerivo::PluginData>& data);
    // Posts the message to the plugin with that id (see MsgCenter::SendMsg); 0x80000066 for id 0
    // or an empty message; 0x800003E9 without a message centre.
    int32_t SendMsg(int32_t id, const std::shared_ptr<zerivo::PluginMsg>& msg);
    // The external handler's answer on the caller's thread; 0 without a handler; 0x800003E9
    // after UnInit.
    int32_t SendExternMsg(const std::shared_ptr<zerivo::PluginMsg>& msg);
    // Replaces the external handler (ignored after UnInit).
    void RegisterExternMsgHandler(MsgCenter::ExternMsgHandler handler);

    // The links made and not yet removed, in creation order.
    std::vector<std::shared_ptr<zerivo::PluginLinkInfo>> GetLinks();

  private:
    struct LinkEntry {
        std::shared_ptr<zerivo::PluginLinkInfo> link;
        // Set once both ends have been sent their link task; only announced links can be unlinked
        // by UnLinkSourceDest, so a removal is never posted ahead of the addition.
        bool announced = false;
    };

    std::shared_ptr<MsgCenter> msg_center();
    static void UnlinkByLinkInfo(const std::shared_ptr<zerivo::PluginLinkInfo>& link);

    platform::Mutex mutex_;
    std::shared_ptr<MsgCenter> msg_center_ GUARDED_BY(mutex_);
    std::vector<LinkEntry> links_ GUARDED_BY(mutex_);
};

}  // namespace zerivo
