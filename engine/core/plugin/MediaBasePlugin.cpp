/*
 * Makes and removes the links this plugin is one end of, and sends items along the output links
 * picked by type bits. AddSource and AddSink only ask the micro core for a link; the entry in
 * outputs_ appears when the core's link task reaches AddOutputLink, so a send right after AddSink
 * may not reach the new sink yet. Removal takes the same route through RemoveSink and
 * RemoveOutputLink. The mutex covers the map alone: senders copy the links they need, and links
 * taken out of the map are released after it is unlocked.
 */
#include "engine/core/plugin/MediaBasePlugin.h"

#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/MediaBaseLinkConfig.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kMediaBasePluginTag = "media_base_plugin";

}  // namespace

MediaBasePlugin::MediaBasePlugin(MicroCoreHandler* core, int32_t id, const std::string& name,
                                 const std::string& short_name, uintptr_t context,
                                 uint32_t queue_mode)
    : TesqoPlugin(core, id, name, short_name, queue_mode), context_(context) {}

MediaBasePlugin::~MediaBasePlugin() {
    UMB_LOGD(kMediaBasePluginTag, "Destory : %s", PluginHelper::Info(this).c_str());
}

// Answers this class's own id and passes any other up to the base; a subclass with its own id
// needs the same pattern to stay castable to this type.
void* MediaBasePlugin::RTTI_CastTo(uint64_t cls_id) {
    if (cls_id == MediaBasePlugin::RTTI_GetClsId()) return this;
    return TesqoPlugin::RTTI_CastTo(cls_id);
}

int32_t MediaBasePlugin::Init() {
    // Set before the base Init, so that whatever the base sets up there already finds mode 0.
    SetRunMode(0);
    TesqoPlugin::Init();
    return 0;
}

void MediaBasePlugin::LogOp(const char* op, const char* label, const std::string& text,
                            bool with_type, uint32_t type) {
    const std::string self = PluginHelper::Info(this);
    if (with_type) {
        UMB_LOGD(kMediaBasePluginTag, "%s PluginInfo(this):%s  %s:%s  type:%lld ", op, self.c_str(),
                 label, text.c_str(), static_cast<long long>(type));
    } else {
        UMB_LOGD(kMediaBasePluginTag, "%s PluginInfo(this):%s  %s:%s ", op, self.c_str(), label,
                 text.c_str());
    }
}

int32_t MediaBasePlugin::AddSource(const std::shared_ptr<TesqoPlugin>& source, uint32_t type) {
    LogOp("AddSource", "PluginInfo(sourcePlugin)", PluginHelper::Info(source.get()), true, type);
    auto self = std::static_pointer_cast<TesqoPlugin>(shared_from_this());
    // A media source makes the link itself, so that the configuration names it as the source:
    // plugin 9 calling AddSource(plugin 4, 2) ends in plugin 4's AddSink with {4, 9, 2}. Another
    // kind of source gets a link without configuration.
    if (auto media = avbase::RTTI::DynamicPointerCast<MediaBasePlugin>(source)) {
        return media->AddSink(self, type);
    }
    MicroCoreHandler* core = GetMicroCore();
    return core ? core->LinkSourceDest(source, self, nullptr) : kErrNotReady;
}

int32_t MediaBasePlugin::AddSink(const std::shared_ptr<TesqoPlugin>& sink, uint32_t type) {
    LogOp("AddSink", "PluginInfo(sinkPlugin)", PluginHelper::Info(sink.get()), true, type);
    // Must come before sink->id() is read for the configuration.
    if (!sink) return kErrInvalidArgument;
    auto config = std::make_shared<MediaBaseLinkConfig>(id(), sink->id(), type);
    MicroCoreHandler* core = GetMicroCore();
    return core ? core->LinkSourceDest(shared_from_this(), sink, config) : kErrNotReady;
}

int32_t MediaBasePlugin::RemoveSource(const std::shared_ptr<TesqoPlugin>& source, uint32_t type) {
    LogOp("RemoveSource", "PluginInfo(sourcePlugin)", PluginHelper::Info(source.get()), true, type);
    auto self = std::static_pointer_cast<TesqoPlugin>(shared_from_this());
    if (auto media = avbase::RTTI::DynamicPointerCast<MediaBasePlugin>(source)) {
        return media->RemoveSink(self, type);
    }
    MicroCoreHandler* core = GetMicroCore();
    return core ? core->UnLinkSourceDest(source, self, nullptr) : kErrNotReady;
}

int32_t MediaBasePlugin::RemoveSink(const std::shared_ptr<TesqoPlugin>& sink, uint32_t type) {
    LogOp("RemoveSink", "PluginInfo(sinkPlugin)", PluginHelper::Info(sink.get()), true, type);
    if (!sink) return kErrInvalidArgument;
    // Rebuilds the same triple as AddSink, because the core finds a link by its ends and
    // configuration, not by a handle.
    auto config = std::make_shared<MediaBaseLinkConfig>(id(), sink->id(), type);
    MicroCoreHandler* core = GetMicroCore();
    return core ? core->UnLinkSourceDest(shared_from_this(), sink, config) : kErrNotReady;
}

int32_t MediaBasePlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    // The base class gets the link before the configuration is checked, so it is told of a refused
    // link too.
    TesqoPlugin::AddOutputLink(link);
    const auto* config = link ? link->config().get() : nullptr;
    // The type id test is what makes the static_cast below valid. It also turns away an empty
    // link, so the links stored in outputs_ are never empty.
    if (!config || config->type_id() != MediaBaseLinkConfig::s_type_id) {
        UMB_LOGE(kMediaBasePluginTag,
                 "Got Wrong Outputlink PluginInfo(this):%s  PluginInfo(link):%s ",
                 PluginHelper::Info(this).c_str(), PluginHelper::Info(link.get()).c_str());
        return kErrWrongOutputLink;
    }
    LogOp("AddOutputLink", "PluginInfo(config)", PluginHelper::Info(config), false, 0);
    const auto& media_config = static_cast<const MediaBaseLinkConfig&>(*config);
    std::shared_ptr<PluginLinkInfo> replaced;  // released after the mutex
    {
        platform::MutexLock lock(mutex_);
        // A new sink id creates an empty slot here, which is filled before the mutex is released,
        // so no reader meets an entry without a link.
        Output& slot = outputs_[media_config.sink_id()];
        replaced = std::move(slot.link);
        slot = {media_config.type(), link};
    }
    return 0;
}

int32_t MediaBasePlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    TesqoPlugin::RemoveOutputLink(link);
    auto destination = link ? link->destination() : nullptr;
    if (!destination) return 0;
    std::shared_ptr<PluginLinkInfo> removed;  // released after the mutex
    {
        platform::MutexLock lock(mutex_);
        // Only this link's entry: a later link to the same sink (another type) stays in use.
        auto it = outputs_.find(destination->id());
        if (it != outputs_.end() && it->second.link == link) {
            removed = std::move(it->second.link);
            outputs_.erase(it);
        }
    }
    return 0;
}

int32_t MediaBasePlugin::SendDataToOutputs(const std::shared_ptr<PluginData>& data, uint32_t mask) {
    // The copies keep the links alive while sending without the mutex; a link removed meanwhile
    // still gets this item.
    std::vector<std::shared_ptr<PluginLinkInfo>> links;
    {
        platform::MutexLock lock(mutex_);
        for (const auto& [sink_id, output] : outputs_) {
            // Any mask bit missing from the type rules the output out: mask 2 picks type 6 (2 & ~6
            // = 0), but mask 6 skips type 2 (6 & ~2 = 4).
            if ((mask & ~output.type) == 0) links.push_back(output.link);
        }
    }
    bool failed = false;
    for (const auto& link : links) {
        if (link->SendData(data) != 0) failed = true;
    }
    return failed ? kErrSendToOutputsFailed : 0;
}

std::vector<std::shared_ptr<PluginInterface>> MediaBasePlugin::GetOutputPlugins(uint32_t mask) {
    std::vector<std::shared_ptr<PluginInterface>> plugins;
    platform::MutexLock lock(mutex_);
    for (const auto& [sink_id, output] : outputs_) {
        if ((mask & ~output.type) == 0) plugins.push_back(output.link->destination());
    }
    return plugins;
}

}  // namespace zerivo::nerbo
