/*
 * Turns plugins, links and data into log text and forwards data, messages and life-cycle commands
 * to a plugin. The link form of Info builds its text from the plugin and configuration forms, so a
 * missing part becomes text instead of a null dereference. The five life-cycle calls share one
 * template and differ only in the message class they name. Nothing is kept between calls.
 */
#include "engine/core/plugin/PluginHelper.h"

#include <cstdio>

#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginInterface.h"
#include "engine/core/plugin/PluginLinkConfig.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/TesqoPlugin.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kNull = "nullptr";

// The message class alone selects the transition, since its constructor sets the type id that the
// receiver reads.
template <typename Msg>
int32_t SendControl(const std::shared_ptr<TesqoPlugin>& plugin, bool sync) {
    auto msg = std::make_shared<Msg>();
    if (!plugin) return kErrHelperNoPlugin;
    return plugin->SendMsg(msg, sync);
}

}  // namespace

std::string PluginHelper::Info(const PluginInterface* plugin) {
    return plugin ? plugin->Description() : kNull;
}

std::string PluginHelper::Info(const PluginLinkInfo* link) {
    if (!link) return kNull;
    // Each weak end is locked once and held until the text is built, so a plugin released
    // meanwhile on another thread stays valid while it is described.
    const auto source = link->source();
    const auto destination = link->destination();
    const std::string source_text = Info(source.get());
    const std::string destination_text = Info(destination.get());
    const std::string config_text = Info(link->config().get());
    char buf[128];
    // The configuration comes last and is cut first: two 25-character ends plus 7 separator
    // characters take 57 of the 127, leaving 70.
    std::snprintf(buf, sizeof(buf), "%s -> %s : %s", source_text.c_str(), destination_text.c_str(),
                  config_text.c_str());
    return buf;
}

std::string PluginHelper::Info(const PluginLinkConfig* config) {
    return config ? config->ToString() : kNull;
}

std::string PluginHelper::Info(const PluginData* data) {
    if (!data) return kNull;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "data[%d]", static_cast<int>(data->data_type()));
    return buf;
}

// Only the plugin is checked here; empty data is passed on to the plugin's own SendData.
int32_t PluginHelper::SendData(const std::shared_ptr<TesqoPlugin>& plugin,
                               const std::shared_ptr<PluginData>& data) {
    if (!plugin) return kErrHelperNoPlugin;
    return plugin->SendData(data, false);
}

int32_t PluginHelper::SendMsg(const std::shared_ptr<TesqoPlugin>& plugin,
                              const std::shared_ptr<PluginMsg>& msg, bool sync) {
    if (!plugin) return kErrHelperNoPlugin;
    return plugin->SendMsg(msg, sync);
}

int32_t PluginHelper::Prepare(const std::shared_ptr<TesqoPlugin>& plugin, bool sync) {
    return SendControl<PluginPrepareMsg>(plugin, sync);
}
int32_t PluginHelper::UnPrepare(const std::shared_ptr<TesqoPlugin>& plugin, bool sync) {
    return SendControl<PluginUnPrepareMsg>(plugin, sync);
}
int32_t PluginHelper::Play(const std::shared_ptr<TesqoPlugin>& plugin, bool sync) {
    return SendControl<PluginPlayMsg>(plugin, sync);
}
int32_t PluginHelper::Stop(const std::shared_ptr<TesqoPlugin>& plugin, bool sync) {
    return SendControl<PluginStopMsg>(plugin, sync);
}
int32_t PluginHelper::Pause(const std::shared_ptr<TesqoPlugin>& plugin, bool sync) {
    return SendControl<PluginPauseMsg>(plugin, sync);
}

}  // namespace zerivo::nerbo
