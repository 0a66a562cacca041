#include "sdk/native/NativeEventReporting.h"

#include "engine/media/decode/video/DecoderEventReport.h"
#include "sdk/native/TesqoMirdleReporter.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/stat/StatPipeline.h"

namespace zerivo::nerbo {

void SetupNativeEventReporting(const std::string& stat_cache_dir) {
    umb_stat::InstallStatPipeline();
    SetDecoderEventSender([](int64_t report_id, uint32_t event_id, const std::string& text) {
        // Decoder events are statistics of priority high, as every report object records them.
        TesqoMirdleReporter::SendEventById(report_id, event_id, text.c_str(), 1);
    });
    if (!stat_cache_dir.empty()) {
        avbase::mirdle::TesqoEventReport::SetGlobalStatCacheDir(stat_cache_dir);
    }
}

}  // namespace zerivo::nerbo
