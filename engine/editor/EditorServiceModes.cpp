// Progress, end and seek of the editor service, and the muxer's completion and failure.

#include <algorithm>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {

void EditorService::OnNotifyReferenceTime(int64_t time_us) {
    if (state() != kStatePlaying) return;
    const int64_t total = totalDuration_.load();
    const int64_t t = std::min(time_us, total);
    // Progress never goes back.
    if (t > lastProgress_ && !endSent_) {
        lastProgress_ = t;
        lastReferenceTime_.store(t);
        Notify(kEditorEventProgress, t, GetStreamPlayedTime(t));
    }
    if (mode_.load() == kEditorModeExport) {
        CheckExportEnd();
    } else if (total > 0 && time_us >= total) {
        OnPreviewEnd();
    }
}

int64_t EditorService::ClockTime() const {
    const auto clock = GetClock();
    return clock ? clock->GetReferencePlayedtime() : lastReferenceTime_.load();
}

int64_t EditorService::GetStreamPlayedTime(int64_t t) const {
    const std::vector<FileStreamTrack>& list = effectVideo_.empty() ? mainVideo_ : effectVideo_;
    int64_t spans = 0, overlaps = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const FileStreamTrack& track = list[i];
        // The effects rewrite the overlaps of their lists; the main list keeps them as given.
        if (i > 0) {
            overlaps +=
                i < mainVideo_.size() ? mainVideo_[i].mOverlapDuration : track.mOverlapDuration;
        }
        if (track.mEndTime > t) {
            const int64_t mapped = track.MapToStreamTime(t);
            return mapped < 0 ? 0 : spans - overlaps + mapped;
        }
        spans += track.mOriginEndTime - track.mOriginStartTime;
    }
    if (list.empty() || timeEffectType_.load() == kTimeEffectInvert) return 0;
    return spans - overlaps;
}

int32_t EditorService::Seek(int64_t timeUs) {
    if (timeUs < 0) return kEditorBadArgument;
    // Seeks closer than 0.1 s to the last time collapse into it; a seek to 0 always goes.
    const int64_t last = lastReferenceTime_.load();
    if (timeUs != 0 && timeUs - last <= 99999 && last - timeUs <= 99999) {
        UMB_LOGI(kEditorServiceTag, "seek time offset too small pts %lld,return",
                 static_cast<long long>(timeUs));
        return 0;
    }
    if (state() < kStatePrepared) {
        UMB_LOGE(kEditorServiceTag, "Invalid status, cannot seek!");
        return kEditorWrongState;
    }
    lastReferenceTime_.store(timeUs);
    const int64_t mapped = MapToEffectTime(timeUs);
    UMB_LOGD(kEditorServiceTag, "seek time is %lld", static_cast<long long>(mapped));
    const int32_t rc = SeekTo(mapped);
    if (rc != 0) UMB_LOGE(kEditorServiceTag, "seek time failed, ret is %d", rc);
    return rc;
}

int32_t EditorService::SeekTo(int64_t timeUs) {
    UMB_LOGD(kEditorServiceTag, "seek to %lld", static_cast<long long>(timeUs));
    if (state() < kStatePrepared) {
        UMB_LOGE(kEditorServiceTag, "Invalid status, cannot seek!");
        return kEditorWrongState;
    }
    lastProgress_ = timeUs - 1;
    if (mode_.load() == kEditorModeExport) return 0;
    seekBeforePlay_ = false;
    // The speaker starts over and the clocks follow the new time; without this the clock kept
    // the old played time and a preview that had ended ended again at once.
    if (audioRender_) {
        core_->SendMsg(audioRender_->id(), std::make_shared<AudioRenderFlushReq>());
        if (auto clock = audioRender_->GetClock()) clock->UpdatePlayedTime(timeUs);
    }
    const int32_t rc =
        core_->SendMsg(audioProcess_->id(), std::make_shared<AudioProcessSeekReq>(timeUs));
    if (rc != 0) {
        UMB_LOGD(kEditorServiceTag, "send audio_process seek msg failed ,ret is %d", rc);
        return kEditorSeekFailed;
    }
    return 0;
}

void EditorService::OnMuxerComplete() {
    // The muxer finished on its own: the file is only complete for us once the encoders were
    // drained and the muxer closed, which FinishExport does.
    UMB_LOGI(kEditorServiceTag, "muxer complete");
    CheckExportEnd();
}

void EditorService::OnMuxerError(int32_t code) {
    UMB_LOGE(kEditorServiceTag, "muxer failed %d", code);
    FailExport(code);
}

}  // namespace zerivo::nerbo
