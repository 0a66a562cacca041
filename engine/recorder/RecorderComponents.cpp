/*
 * Takes a group of plugins through play, pause, queue flushing and release, one plugin at a time
 * in the caller's order. Null plugins are skipped, so a service can pass its full set whatever it
 * has created. No state is kept between calls; the log unit comes in with each call that logs.
 */
#include "engine/recorder/RecorderComponents.h"

#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/RecorderServiceLog.h"

// Expects a variable named logUnit in the calling scope, and takes the level as a bare umb_logger
// name.
#define RECORDER_COMPONENTS_LOG(level, ...) \
    RECORDER_SERVICE_LOG(logUnit, ::umb_logger::level, __VA_ARGS__)

namespace zerivo::nerbo::recorder_components {

int32_t PlayAll(std::initializer_list<std::shared_ptr<TesqoPlugin>> order, const char* logUnit) {
    for (const auto& plugin : order) {
        if (!plugin) continue;
        const int32_t ret = PluginHelper::Play(plugin, true);
        if (ret != 0) {
            RECORDER_COMPONENTS_LOG(kLevelError, "send play msg to %s failed, ret[%d]",
                                    plugin->name().c_str(), ret);
            // Plugins already started stay started. If the second of three fails, the first is
            // playing and the third was never asked, so undoing is up to the caller.
            return ret;
        }
        RECORDER_COMPONENTS_LOG(kLevelDebug, "send play msg to %s", plugin->name().c_str());
    }
    return 0;
}

void PauseAll(std::initializer_list<std::shared_ptr<TesqoPlugin>> order, const char* logUnit) {
    for (const auto& plugin : order) {
        if (!plugin) continue;
        const int32_t ret = PluginHelper::Pause(plugin, true);
        if (ret != 0) {
            RECORDER_COMPONENTS_LOG(kLevelWarning, "send pause msg to %s failed [%d]",
                                    plugin->name().c_str(), ret);
        } else {
            RECORDER_COMPONENTS_LOG(kLevelDebug, "send pause msg to %s", plugin->name().c_str());
        }
    }
}

void FlushQueues(std::span<const std::shared_ptr<TesqoPlugin>> stages) {
    for (const auto& stage : stages) {
        // Each queue is flushed once, so work that one stage posts to another is covered only if
        // the posting stage comes first.
        if (stage && stage->GetTaskQueue()) stage->GetTaskQueue()->Flush(true, true);
    }
}

void FlushQueues(std::initializer_list<std::shared_ptr<TesqoPlugin>> stages) {
    // The span only views the list's array, which lives until this call ends.
    FlushQueues(std::span<const std::shared_ptr<TesqoPlugin>>(stages.begin(), stages.size()));
}

void Release(const std::shared_ptr<TesqoPlugin>& plugin, bool isRender, const char* logUnit) {
    if (!plugin) return;
    if (isRender) {
        // Sent before unprepare, while the render plugin is still prepared; a failure does not
        // stop the teardown.
        const int32_t ret =
            PluginHelper::SendMsg(plugin, std::make_shared<RenderReleaseTextureReq>(), true);
        if (ret != 0) {
            RECORDER_COMPONENTS_LOG(kLevelError, "send msg_type[%lli] failed, ret[%d]",
                                    static_cast<long long>(RenderReleaseTextureReq::s_type_id),
                                    ret);
        }
    }
    const int32_t ret = PluginHelper::UnPrepare(plugin, true);
    if (ret != 0) {
        RECORDER_COMPONENTS_LOG(kLevelError, "send unprepare msg to %s failed, ret[%d]",
                                plugin->name().c_str(), ret);
    } else {
        RECORDER_COMPONENTS_LOG(kLevelDebug, "send unprepare msg to %s", plugin->name().c_str());
    }
    // Tasks already queued run before CommonUninit, even after a failed unprepare.
    if (const auto& queue = plugin->GetTaskQueue()) queue->Flush(true, true);
    plugin->CommonUninit();
}

}  // namespace zerivo::nerbo::recorder_components

#undef RECORDER_COMPONENTS_LOG
