/*
 * Installs the statistics pipeline, then routes engine events by report id to TesqoMirdleReporter.
 */
#include "sdk/native/NativeEventReporting.h"

#include "engine/core/event/EngineEventReport.h"
#include "sdk/native/TesqoMirdleReporter.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/stat/StatPipeline.h"

namespace zerivo::nerbo {

void SetupNativeEventReporting(const std::string& stat_cache_dir) {
    umb_stat::InstallStatPipeline();
    // Priority moves behind the text, where SendEventById takes it.
    SetEngineEventSender(
        [](int64_t report_id, uint32_t event_id, uint8_t priority, const std::string& text) {
            TesqoMirdleReporter::SendEventById(report_id, event_id, text.c_str(), priority);
        });
    // An empty argument leaves a folder set by an earlier call in place.
    if (!stat_cache_dir.empty()) {
        avbase::mirdle::TesqoEventReport::SetGlobalStatCacheDir(stat_cache_dir);
    }
}

}  // namespace zerivo::nerbo
