/*
 * Feeds the plugin's clock with recording time taken from a shared elapsed clock. Init starts a
 * looper on the task queue, OnPlay restarts the elapsed clock, and each looper step then copies
 * the elapsed time over while the plugin is playing. A stop message leaves the looper running and
 * only limits how far the elapsed clock goes. The looper is ended by UnInit, by a further Init or
 * by the destructor.
 */
#include "engine/recorder/TimelinePlugin.h"

#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/recorder/RecorderMessages.h"

namespace zerivo::nerbo {

namespace timeline_plugin_detail {
constexpr const char* kTag = "TimelinePlugin";
}  // namespace timeline_plugin_detail

TimelinePlugin::TimelinePlugin(MicroCoreHandler* core, int32_t type, ElapsedClock::NowNanos nowNs)
    : TesqoPlugin(core, type, "timeline_plugin", "timeline_p", 1),
      elapsed_(std::make_shared<ElapsedClock>(std::move(nowNs))) {
    SetHandler(PluginMsgHandlerOf<TimelinePlugin>::Create(
        [](auto& table) { table.template AddMsg<StopMsg>(&TimelinePlugin::OnStopMsg); }));
}

TimelinePlugin::~TimelinePlugin() {
    // A plugin released without CommonUninit still ends its looper.
    if (looper_) GetTaskQueue()->StopLooperTask(looper_);
}

int32_t TimelinePlugin::OnMsg(const std::shared_ptr<PluginMsg>& msg) {
    // The base answers 0 for every handled message; the sender gets the handler's code here.
    if (msg && msg->type_id() == StopMsg::s_type_id) {
        return OnStopMsg(std::static_pointer_cast<StopMsg>(msg));
    }
    return TesqoPlugin::OnMsg(msg);
}

int32_t TimelinePlugin::StepNow() {
    return ReceiveSyncTask([this] {
        Step();
        return 0;
    });
}

int32_t TimelinePlugin::Init() {
    if (looper_) GetTaskQueue()->StopLooperTask(looper_);  // initialised again
    // A strong pointer in the looper would keep the plugin alive, and the destructor could not run
    // to stop the looper.
    std::weak_ptr<TimelinePlugin> weak =
        std::static_pointer_cast<TimelinePlugin>(shared_from_this());
    looper_ = GetTaskQueue()->StartLooperTask(kLooperPeriodMs, [weak] {
        if (auto self = weak.lock()) self->Step();
    });
    if (!looper_) UMB_LOGE(timeline_plugin_detail::kTag, "timeline looper not started");
    return TesqoPlugin::Init();
}

int32_t TimelinePlugin::UnInit() {
    if (looper_) {
        GetTaskQueue()->StopLooperTask(looper_);
        // The empty handle tells the destructor that no looper is left to stop.
        looper_.reset();
    }
    return TesqoPlugin::UnInit();
}

int32_t TimelinePlugin::OnPlay(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGD(timeline_plugin_detail::kTag, "OnPlay");
    elapsed_->Start();
    return TesqoPlugin::OnPlay(msg);
}

void TimelinePlugin::Step() {
    if (state() != kStatePlaying) return;
    const std::shared_ptr<Clock> clock = GetClock();
    if (!clock) return;
    const int64_t elapsed = elapsed_->GetElapsedTime();
    // Once the elapsed clock stands at its limit, steps read the same value again; this check
    // spares the clock an update that changes nothing.
    if (elapsed == clock->GetPlayedTime()) return;
    clock->UpdatePlayedTime(elapsed);
}

int32_t TimelinePlugin::OnStopMsg(const std::shared_ptr<StopMsg>& msg) {
    UMB_LOGD(timeline_plugin_detail::kTag, "StopMsg : %lld", static_cast<long long>(msg->stopTime));
    if (msg->stopTime < 1) return -2;
    // A stop time of 5000000 µs puts the limit at 6000000.
    elapsed_->SetStopTime(msg->stopTime + kStopGraceUs);
    return 0;
}

}  // namespace zerivo::nerbo
