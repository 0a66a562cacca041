// Progress, end and seek of the editor service, and the muxer's completion and failure.

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kTag = "EditorService";
}  // namespace

void EditorService::OnNotifyReferenceTime(int64_t time_us) {
    if (state() != kStatePlaying) return;
    const int64_t total = totalDuration_.load();
    const int64_t t = std::min(time_us, total);
    // Progress never goes back.
    if (t > lastProgress_) {
        lastProgress_ = t;
        lastReferenceTime_.store(t);
        Notify(kEditorEventProgress, t, t);
    }
}

int32_t EditorService::Seek(int64_t timeUs) {
    if (timeUs < 0) return kEditorBadArgument;
    lastReferenceTime_.store(timeUs);
    lastProgress_ = timeUs - 1;
    return 0;
}

void EditorService::OnMuxerComplete() {
    if (endSent_) return;
    endSent_ = true;
    UMB_LOGI(kTag, "export complete");
    Notify(kEditorEventEnd, 0, 0);
}

void EditorService::OnMuxerError(int32_t code) {
    UMB_LOGE(kTag, "muxer failed %d", code);
    endSent_ = true;
    Notify(kEditorEventError, code, 0);
}

void EditorService::RemoveModePlugins() {}

}  // namespace zerivo::nerbo
