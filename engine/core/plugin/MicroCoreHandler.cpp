/*
 * Keeps the list of links between plugins and turns each change to it into tasks on the queues of
 * the two ends. A change is decided under the mutex, by finding, adding or taking out entries, and
 * the tasks are posted after it is released, so a plugin can call back into the core without
 * deadlock. Messages go through a copy of the message centre pointer, which stays valid while
 * another thread runs UnInit. Data sent with SendData bypasses both the links and the centre.
 */
#include "engine/core/plugin/MicroCoreHandler.h"

#include <algorithm>

#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginInterface.h"
#include "engine/core/plugin/PluginLinkConfig.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/TaskBaseDispatcher.h"
#include "platform/MutexLock.h"

#ifndef ZANFO_SOURCE_REVISION
// Fallback that keeps the constructor's log line compiling when the build defines no revision.
#define ZANFO_SOURCE_REVISION "unknown"
#endif

namespace zerivo {

namespace {

std::string ConfigText(const std::shared_ptr<PluginLinkConfig>& config) {
    return config ? config->ToString() : std::string(" ");
}

// Posts a link task running `body` on the plugin's queue; the task holds the plugin and the link.
void PostLinkTask(const avbase::Location& location, const std::shared_ptr<PluginInterface>& plugin,
                  std::function<void()> body) {
    auto task = avbase::CoreTask::create(location, "link", avbase::kTaskTypeLink, std::move(body));
    plugin->GetTaskQueue()->PostTask(task);  // a stopped or full queue misses the link change
}

}  // namespace

MicroCoreHandler::MicroCoreHandler() {
    RTC_LOG(avbase::kRtcLsInfo) << "micro core git version=" << ZANFO_SOURCE_REVISION;
    msg_center_ = std::make_shared<MsgCenter>();
    // The dispatcher is one shared instance, so this start must stay paired with the Stop in the
    // destructor, once per core.
    avbase::TaskBaseDispatcher::GetInstance().Start();
}

MicroCoreHandler::~MicroCoreHandler() {
    avbase::TaskBaseDispatcher::GetInstance().Stop();
}

// Returns a copy, so the caller can enter the centre without holding the mutex. The result is
// empty after UnInit, and callers must test it.
std::shared_ptr<MsgCenter> MicroCoreHandler::msg_center() {
    platform::MutexLock lock(mutex_);
    return msg_center_;
}

std::vector<std::shared_ptr<PluginLinkInfo>> MicroCoreHandler::GetLinks() {
    platform::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<PluginLinkInfo>> out;
    out.reserve(links_.size());
    for (const auto& entry : links_) out.push_back(entry.link);
    return out;
}

void MicroCoreHandler::UnInit() {
    // Declared first and so destroyed last: if this is the final reference, the centre lets go of
    // its plugins only after the unlink tasks below have been posted.
    std::shared_ptr<MsgCenter> dropped;
    std::vector<LinkEntry> taken;
    {
        platform::MutexLock lock(mutex_);
        dropped = std::move(msg_center_);
        // Emptying the list in one step means each entry is unlinked by one caller only; a second
        // UnInit finds nothing to do.
        taken.swap(links_);
    }
    for (const auto& entry : taken) UnlinkByLinkInfo(entry.link);
}

// The link holds its ends weakly, so either may be gone and is then skipped. The pointers captured
// by the tasks keep a living end alive until its task has run. The destination is posted to first
// here, the reverse of UnLinkSourceDest.
void MicroCoreHandler::UnlinkByLinkInfo(const std::shared_ptr<PluginLinkInfo>& link) {
    auto destination = link->destination();
    auto source = link->source();
    if (destination) {
        PostLinkTask(AVBASE_LOCATION("UnlinkPluginByLinkInfo"), destination,
                     [destination, link] { destination->RemoveInputLink(link); });
    }
    if (source) {
        PostLinkTask(AVBASE_LOCATION("UnlinkPluginByLinkInfo"), source,
                     [source, link] { source->RemoveOutputLink(link); });
    }
}

int32_t MicroCoreHandler::AddPlugin(const std::shared_ptr<PluginInterface>& plugin) {
    if (!plugin) return zerivo::kErrInvalidArgument;
    if (auto center = msg_center()) center->RegisterPlugin(plugin);
    return 0;
}

int32_t MicroCoreHandler::RemovePlugin(const std::shared_ptr<PluginInterface>& plugin) {
    if (!plugin) return zerivo::kErrInvalidArgument;
    const int32_t id = plugin->id();
    std::vector<LinkEntry> taken;
    std::shared_ptr<MsgCenter> center;
    {
        platform::MutexLock lock(mutex_);
        center = msg_center_;
        // The predicate is true for links to keep. Removing plugin 2 from 1->2, 3->4, 2->5 leaves
        // 3->4 and takes the other two. The stable form preserves creation order, which GetLinks
        // promises. An end that has expired matches no id.
        auto keep = std::stable_partition(links_.begin(), links_.end(), [id](const LinkEntry& e) {
            auto destination = e.link->destination();
            auto source = e.link->source();
            return !((destination && destination->id() == id) || (source && source->id() == id));
        });
        // Moves the entries out before the erase destroys the emptied remainder; the two lines
        // cannot be swapped.
        taken.assign(std::make_move_iterator(keep), std::make_move_iterator(links_.end()));
        links_.erase(keep, links_.end());
    }
    for (const auto& entry : taken) UnlinkByLinkInfo(entry.link);
    // Uses the pointer copied under the mutex, so the plugin is unregistered even if UnInit drops
    // the centre in the meantime.
    if (center) center->UnregisterPlugin(plugin);
    return 0;
}

int32_t MicroCoreHandler::LinkSourceDest(const std::shared_ptr<PluginInterface>& source,
                                         const std::shared_ptr<PluginInterface>& destination,
                                         const std::shared_ptr<PluginLinkConfig>& config) {
    if (!source || !destination) return zerivo::kErrInvalidArgument;
    RTC_LOG(avbase::kRtcLsInfo) << "link plugin: source=" << source->Description()
                                << ", dest=" << destination->Description() << ", link conf=["
                                << ConfigText(config) << "]";
    // Built before the lock to keep the critical section short; if an equal link exists, this one
    // is simply discarded.
    auto link = std::make_shared<PluginLinkInfo>(source, destination, config);
    bool exists = false;
    {
        // Finding an equal link and appending the new one are one critical section, so two
        // concurrent calls cannot both make the link.
        platform::MutexLock lock(mutex_);
        exists = std::any_of(links_.begin(), links_.end(), [&](const LinkEntry& e) {
            return e.link->Matches(source, destination, config);
        });
        // Entered as not announced: it already blocks duplicates, but UnLinkSourceDest cannot find
        // it until both tasks below are posted.
        if (!exists) links_.push_back({link, false});
    }
    if (exists) {
        RTC_LOG(avbase::kRtcLsError)
            << "MicroCoreHandler::LinkSourceDest, link is already exist, srcid=" << source->id()
            << ", dstid=" << destination->id();
        return zerivo::kErrDuplicateLink;
    }
    // The destination is posted to first, so that its input link is on the way before the source
    // learns of an output to send to.
    PostLinkTask(AVBASE_LOCATION("LinkSourceDest"), destination,
                 [destination, link] { destination->AddInputLink(link); });
    PostLinkTask(AVBASE_LOCATION("LinkSourceDest"), source,
                 [source, link] { source->AddOutputLink(link); });
    {
        platform::MutexLock lock(mutex_);
        // Searches again by pointer, because the list may have changed while the mutex was free.
        // If the entry has been taken out by then, nothing is marked.
        for (auto& entry : links_) {
            if (entry.link == link) entry.announced = true;
        }
    }
    return 0;
}

int32_t MicroCoreHandler::UnLinkSourceDest(const std::shared_ptr<PluginInterface>& source,
                                           const std::shared_ptr<PluginInterface>& destination,
                                           const std::shared_ptr<PluginLinkConfig>& config) {
    if (!source || !destination) return zerivo::kErrInvalidArgument;
    RTC_LOG(avbase::kRtcLsInfo) << "unlink plugin: source=" << source->Description()
                                << ", dest=" << destination->Description() << ", link conf=["
                                << ConfigText(config) << "]";
    std::shared_ptr<PluginLinkInfo> link;
    {
        // Taking the link out in the same critical section that finds it lets exactly one of two
        // concurrent unlinks post the removal.
        platform::MutexLock lock(mutex_);
        auto it = std::find_if(links_.begin(), links_.end(), [&](const LinkEntry& e) {
            return e.announced && e.link->Matches(source, destination, config);
        });
        // A link still being announced by another thread counts as absent here, so the caller gets
        // the same answer as for a link that was never made.
        if (it == links_.end()) return zerivo::kErrNoSuchItem;
        link = it->link;
        links_.erase(std::remove_if(links_.begin(), links_.end(),
                                    [&](const LinkEntry& e) { return e.link == link; }),
                     links_.end());
    }
    // The source is posted to first, so that it is asked to stop sending before the destination
    // drops its input. Each task runs on its own plugin's queue, so this fixes the order of
    // posting, not of running.
    PostLinkTask(AVBASE_LOCATION("UnLinkSourceDest"), source,
                 [source, link] { source->RemoveOutputLink(link); });
    PostLinkTask(AVBASE_LOCATION("UnLinkSourceDest"), destination,
                 [destination, link] { destination->RemoveInputLink(link); });
    return 0;
}

int32_t MicroCoreHandler::SendData(const std::shared_ptr<PluginInterface>& plugin,
                                   const std::shared_ptr<PluginData>& data) {
    if (!plugin || !data) return zerivo::kErrInvalidArgument;
    const auto& queue = plugin->GetTaskQueue();
    const auto& stats = queue->statistics();
    const int32_t kind =
        avbase::TaskQueueStatistics::DataKind(static_cast<int32_t>(data->data_type()));
    // Counted before the task is posted, since the task may run and count out on another thread
    // before PostTask returns.
    stats->CountIn(kind);
    if (plugin->queue_mode() != avbase::kQueueModeInline) {
        auto task = avbase::CoreTask::create(
            AVBASE_LOCATION("SendData"), "data", avbase::kTaskTypeData, [plugin, data, kind] {
                // The empty second argument stands for the link: this data came without one.
                plugin->OnData(data, nullptr);
                plugin->GetTaskQueue()->statistics()->CountOut(kind);
            });
        return queue->PostTask(task);
    }
    // An inline plugin runs on the caller's thread, so SendData returns only after OnData has
    // finished, and the time it took is recorded in microseconds.
    const int64_t start = avbase::TimeMicros();
    plugin->OnData(data, nullptr);
    stats->CountOut(kind);
    stats->RecordDirectRun(avbase::TimeMicros() - start);
    return 0;
}

int32_t MicroCoreHandler::SendMsg(int32_t id, const std::shared_ptr<PluginMsg>& msg) {
    // Id 0 is refused here, before any lookup, so a plugin with id 0 cannot be reached by message
    // through the core.
    if (id == 0 || !msg) return zerivo::kErrInvalidArgument;
    auto center = msg_center();
    if (!center) {
        RTC_LOG(avbase::kRtcLsError) << "msg center must registe first";
        return zerivo::kErrNotReady;
    }
    return center->SendMsg(id, msg);
}

int32_t MicroCoreHandler::SendExternMsg(const std::shared_ptr<PluginMsg>& msg) {
    auto center = msg_center();
    if (!center) return zerivo::kErrNotReady;
    return center->SendExternMsg(msg);
}

void MicroCoreHandler::RegisterExternMsgHandler(MsgCenter::ExternMsgHandler handler) {
    if (auto center = msg_center()) center->RegisterExternMsgHandler(std::move(handler));
}

}  // namespace zerivo
