#include "engine/editor/EditorMusicLayout.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegDemuxer.h"

namespace zerivo::nerbo {

void RepeatToCover(FileStreamTrack& track, int64_t from, int64_t to) {
    int64_t u = 0, span = 0;
    if (__builtin_sub_overflow(track.mStreamAbsEndPts, track.mStreamAbsStartPts, &u)) u = 0;
    if (__builtin_sub_overflow(to, from, &span)) to = from;  // no span that can be measured
    track.mStartTime = from;
    track.mEndTime = std::max(from, to);
    track.mTimeEffectList.clear();
    if (u <= 0 || to <= from) {
        // Nothing to repeat, or no span to cover: one part that plays what there is.
        track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, from, track.mEndTime, 0, 0);
        return;
    }
    // Whole stretches first; the last part holds the rest (a whole stretch when the span is a
    // multiple of it, so there is never an empty last part).
    int64_t whole = (span - 1) / u;
    if (whole >= kMaxRepeatParts) {
        // A tiny stretch over a long span: the parts stop at the cap instead of filling memory.
        UMB_LOGE("EditorMusic", "track %d: %lld repeats cut to %d", track.mid,
                 static_cast<long long>(whole + 1), int(kMaxRepeatParts));
        whole = kMaxRepeatParts - 1;
        to = from + kMaxRepeatParts * u;
        track.mEndTime = to;
    }
    track.mTimeEffectList.reserve(size_t(whole) + 1);
    for (int64_t i = 0; i < whole; ++i) {
        track.mTimeEffectList.emplace_back(int32_t(i), TimeEffect::kTypePlain, from + i * u,
                                           from + (i + 1) * u, 0, u);
    }
    const int64_t last = from + whole * u;
    track.mTimeEffectList.emplace_back(int32_t(whole), TimeEffect::kTypePlain, last, to, 0,
                                       to - last);
}

void RelayLengthFollowing(std::vector<FileStreamTrack>& tracks, const std::vector<int32_t>& ids,
                          int64_t length) {
    for (FileStreamTrack& track : tracks) {
        if (std::find(ids.begin(), ids.end(), track.mid) == ids.end()) continue;
        RepeatToCover(track, track.mStartTime, length);
    }
}

int64_t AudioPiece(int64_t streamDuration, int64_t audioDuration) {
    return streamDuration > 0 && streamDuration < audioDuration ? streamDuration : audioDuration;
}

FileStreamTrack MusicTrack(const std::string& path, int32_t id, int64_t start, int64_t end,
                           int64_t fileStart, int64_t piece) {
    FileStreamTrack track;
    track.Setup(path, id, start, end, fileStart, fileStart + piece, 0);
    RepeatToCover(track, start, end);
    return track;
}

FileStreamTrack DubTrack(const std::string& path, int32_t id, int64_t start, int64_t end,
                         int64_t fileStart, int64_t piece) {
    FileStreamTrack track;
    track.Setup(path, id, start, end, fileStart, fileStart + piece, 0);
    track.mTimeEffectList = {TimeEffect(0, TimeEffect::kTypePlain, start, end, 0, piece)};
    return track;
}

int32_t PlayVolumeLevel(int32_t volume) {
    if (volume == 0) return 0;
    return std::min(volume / 11, 9) + 1;
}

int64_t FileAudioDuration(const std::string& path) {
    FFmpegDemuxer demuxer;
    if (path.empty() || demuxer.Init(path) != 0) {
        demuxer.UnInit();
        return -1;
    }
    const int64_t duration = demuxer.GetAudioStreamIndex() < 0 ? -1 : demuxer.GetAudioDuration();
    demuxer.UnInit();
    return duration;
}

}  // namespace zerivo::nerbo
