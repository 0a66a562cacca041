// Progress, end and seek of the editor service, and the muxer's completion and failure.

#include <algorithm>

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
    if (t > lastProgress_ && !endSent_) {
        lastProgress_ = t;
        lastReferenceTime_.store(t);
        Notify(kEditorEventProgress, t, t);
    }
    if (mode_.load() == 2) CheckExportEnd();
}

int32_t EditorService::Seek(int64_t timeUs) {
    if (timeUs < 0) return kEditorBadArgument;
    lastReferenceTime_.store(timeUs);
    lastProgress_ = timeUs - 1;
    return 0;
}

void EditorService::OnMuxerComplete() {
    // The muxer finished on its own: the file is only complete for us once the encoders were
    // drained and the muxer closed, which FinishExport does.
    UMB_LOGI(kTag, "muxer complete");
    CheckExportEnd();
}

void EditorService::OnMuxerError(int32_t code) {
    UMB_LOGE(kTag, "muxer failed %d", code);
    if (endSent_) return;
    endSent_ = true;
    Notify(kEditorEventError, code, 0);
}

}  // namespace zerivo::nerbo
