// The editor service's tasks of music and dubbing: audio-only tracks over the timeline, their
// weights, the playback volume and fades. Every change sends the full audio stream list and the
// audio options again.

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorMusicLayout.h"
#include "engine/editor/EditorRetiming.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorServiceTaskArgs.h"

namespace zerivo::nerbo {
namespace {
// Weights are small volume indexes (10 is the file's own level); far larger ones are refused.
constexpr float kMaxWeight = 1.0e6f;

using editor_task::With;

// The result tells whether the id was in the list. RemoveMix and RemoveDub pass it on to
// SendWithout, while the undo in SendNewTrack ignores it, because a new track sits in only one of
// the two lists it tries.
bool EraseFirst(std::vector<FileStreamTrack>& list, int32_t id) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const FileStreamTrack& t) { return t.mid == id; });
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}
}  // namespace

// Mix and Dub answer with the id of the new track on success, while the removals and the volume
// tasks answer 0, so a non-zero result is not an error for every task here.
void EditorService::AddMusicTasks(TaskTable& table) {
    table["Mix"] = With<MixArgs>([](EditorService& s, const MixArgs& a) { return s.Mix(a); });
    table["Dub"] = With<MixArgs>([](EditorService& s, const MixArgs& a) { return s.Dub(a); });
    table["RemoveMix"] =
        With<int32_t>([](EditorService& s, int32_t id) { return s.RemoveMix(id); });
    table["RemoveDub"] =
        With<int32_t>([](EditorService& s, int32_t id) { return s.RemoveDub(id); });
    table["MixAlpha"] = With<MixAlphaArgs>(
        [](EditorService& s, const MixAlphaArgs& a) { return s.MixAlpha(a.streamId, a.weight); });
    table["Volume"] =
        With<int32_t>([](EditorService& s, int32_t volume) { return s.SetPlayVolume(volume); });
    table["Fade"] = With<FadeArgs>([](EditorService& s, const FadeArgs& f) {
        s.UpdateFadeInFadeOut(f.streamId, f.durationMs, f.shape, f.fadeIn);
        s.UpdateAudioOptionList();
        return 0;
    });
}

// 0 and the stretch of the file to play, cut to the file's audio past the stream start; -2 for a
// span that is empty, negative or overflows; -1 for a file that does not open or has no audio.
int32_t EditorService::CheckMixArgs(const MixArgs& args, int64_t* piece) const {
    // The overflow test subtracts instead of adding, so it cannot overflow itself; start is known
    // to be non-negative by then. Mix and Dub rely on it when they later add a length to start
    // without a check.
    if (args.path.empty() || args.start < 0 || args.duration <= 0 || args.streamStart < 0 ||
        args.duration > std::numeric_limits<int64_t>::max() - args.start) {
        UMB_LOGE(kEditorServiceTag, "input param invalid, startTime is %lld, duration is %lld",
                 static_cast<long long>(args.start), static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    const int64_t audio = FileAudioDuration(args.path);
    if (audio < 0) {
        UMB_LOGE(kEditorServiceTag, "Demuxer init failed, filepath[%s]", args.path.c_str());
        return -1;
    }
    // Past this point audio - streamStart is at least 1, so the cap below is positive: a 10 s file
    // entered at 4 s yields at most 6 s.
    if (audio == 0 || args.streamStart >= audio) {
        UMB_LOGE(kEditorServiceTag, "streamDuration <= 0, which is %lld",
                 static_cast<long long>(audio - args.streamStart));
        return -1;
    }
    *piece = std::min(AudioPiece(args.streamDuration, audio), audio - args.streamStart);
    UMB_LOGD(kEditorServiceTag, "streamDuration is %lld", static_cast<long long>(*piece));
    return 0;
}

// Dubs come from dubsInForce_, not dubs_, so the stream list carries them as placed by the rate
// effect. MapDubs must have run after the last change to dubs_.
void EditorService::AppendMusicStreams(std::vector<FileStreamTrack>& list) const {
    for (const auto* tracks : {&music_, &dubsInForce_}) {
        for (const FileStreamTrack& track : *tracks) {
            const bool present = std::any_of(list.begin(), list.end(),
                                             [&](const auto& t) { return t.mid == track.mid; });
            if (!present) list.push_back(track);
        }
    }
}

void EditorService::RelayMusic(int64_t length) {
    RelayLengthFollowing(music_, lengthFollowing_, length);
}

// The callback captures this, so it must not be called after the service is gone. Dubs are mapped
// again along with the music because dubsInForce_ is derived and would otherwise keep its old
// placement.
void EditorService::FollowTimelineLength() {
    SetLengthFollower("music", [this](int64_t length) {
        RelayMusic(length);
        MapDubs();
    });
}

// dubs_ holds the dubs as requested and dubsInForce_ is rebuilt from it in full each time, so a
// rate effect is never applied on top of an earlier one. Under any other effect the two lists are
// equal.
void EditorService::MapDubs() {
    const TimeEffectInForce effect = CurrentTimeEffect();
    dubsInForce_ =
        effect.type == kTimeEffectRate ? timeEffect_.SetRateForOverlay(dubs_, effect.rates) : dubs_;
}

// Resets only the service's own state: nothing is sent, and audioOptions_ is left alone, unlike in
// ResetMusic.
void EditorService::ClearMusic() {
    music_.clear();
    dubs_.clear();
    dubsInForce_.clear();
    lengthFollowing_.clear();
    playVolume_ = 0;
    playVolumeSet_ = false;
}

int32_t EditorService::Mix(const MixArgs& args) {
    if (!initialised_ || !audioProcess_) return kEditorWrongState;
    int64_t piece = 0;
    if (const int32_t rc = CheckMixArgs(args, &piece); rc != 0) return rc;
    const int64_t mainEnd = totalDuration_.load();
    const int64_t requestedEnd = args.start + args.duration;
    // The track is cut at the end of the timeline: with a timeline of 8 s, start 2 s and duration
    // 10 s, the requested end is 12 s and the track ends at 8 s.
    const int64_t end = std::min(mainEnd, requestedEnd);
    const int32_t id = int32_t(nextStreamId_++);
    // Only a track that covers the whole timeline follows its length. From 0 with a duration of 10
    // s, it follows a timeline of 8 s; on one of 12 s it stops at 10 s and is not listed.
    if (args.start == 0 && mainEnd <= requestedEnd) lengthFollowing_.push_back(id);
    music_.push_back(MusicTrack(args.path, id, args.start, end, args.streamStart, piece));
    music_.back().Dump();
    return SendNewTrack(id, args.weight);
}

int32_t EditorService::Dub(const MixArgs& args) {
    if (!initialised_ || !audioProcess_) return kEditorWrongState;
    int64_t piece = 0;
    if (const int32_t rc = CheckMixArgs(args, &piece); rc != 0) return rc;
    const int32_t id = int32_t(nextStreamId_++);
    // Played once: the stretch is cut to the span, and the track ends with the stretch when the
    // span asks for more.
    const int64_t played = std::min(args.duration, piece);
    // With start 2 s, duration 5 s and a piece of 3 s, the dub runs from 2 s to 5 s; with duration
    // 1 s it ends at 3 s. Unlike in Mix, the timeline's end plays no part.
    dubs_.push_back(
        DubTrack(args.path, id, args.start, args.start + played, args.streamStart, played));
    dubs_.back().Dump();
    return SendNewTrack(id, args.weight);
}

// Shared tail of Mix and Dub, called with the track already in music_ or dubs_. MapDubs has to run
// before the stream list is sent, or a new dub would be missing from dubsInForce_. The streams go
// first and the options that refer to them second.
int32_t EditorService::SendNewTrack(int32_t id, int32_t weight) {
    FollowTimelineLength();
    MapDubs();
    // A failed step takes the whole track back: the caller gets no id to remove it by.
    const auto undo = [&] {
        EraseFirst(music_, id);
        EraseFirst(dubs_, id);
        std::erase(lengthFollowing_, id);
        MapDubs();
        std::erase_if(audioOptions_, [&](const auto& o) { return o.mId == uint32_t(id); });
        // The id is handed back only if it was the last one given out: for id 7 the counter must
        // still be 8. Otherwise stepping back would give out ids already in use.
        if (nextStreamId_ == uint32_t(id) + 1) nextStreamId_ = uint32_t(id);
    };
    int32_t rc = SendAudioStreamList();
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "update audio repeat sreamlist failed");
        undo();
        return rc;
    }
    UMB_LOGD(kEditorServiceTag, "set volume value is %f", double(weight));
    // MixAlpha later finds this entry by id and type and replaces it.
    audioOptions_.push_back({uint32_t(id), SET_AUDIO_STREAM_VOL, 0, -1, float(weight), nullptr});
    // Rate parts of a dub placed through the rate effects play at their tempo.
    for (const FileStreamTrack& track : dubsInForce_) {
        // Only the new dub's parts get tempo options here; adding those of other dubs again would
        // duplicate entries.
        if (track.mid != id) continue;
        const AudioProcessOptionList tempo = timeEffect_.BuildRateOptions({track});
        audioOptions_.insert(audioOptions_.end(), tempo.begin(), tempo.end());
    }
    rc = UpdateAudioOptionList();
    // The stream list was already accepted here, so undoing the service's own state is not enough
    // and the list is sent again. The caller gets the error of the options, not the result of that
    // resend.
    if (rc != 0) {
        undo();
        SendAudioStreamList();
        return rc;
    }
    return id;
}

int32_t EditorService::RemoveMix(int32_t streamId) {
    if (!initialised_ || !audioProcess_) return kEditorWrongState;
    const bool removed = EraseFirst(music_, streamId);
    std::erase(lengthFollowing_, streamId);
    return SendWithout(streamId, removed);
}

int32_t EditorService::RemoveDub(int32_t streamId) {
    if (!initialised_ || !audioProcess_) return kEditorWrongState;
    const bool removed = EraseFirst(dubs_, streamId);
    // Must come before SendWithout, which looks at what is left to play.
    MapDubs();
    return SendWithout(streamId, removed);
}

int32_t EditorService::SendWithout(int32_t streamId, bool removed) {
    // Every option of the track goes with it (volume, fades, effects, tempo).
    std::erase_if(audioOptions_, [&](const auto& o) { return o.mId == uint32_t(streamId); });
    // The plugin refuses an empty list: the last stream is taken out by itself.
    const int32_t rc = removed && FullAudioList().empty()
                           ? audioProcess_->RemoveFileStream(uint32_t(streamId))
                           : SendAudioStreamList();
    // The options are sent only once the streams are accepted. On failure the track stays removed
    // from the service's lists, with no rollback as in SendNewTrack.
    if (rc != 0) {
        UMB_LOGD(kEditorServiceTag, "update audio stream list failed, ret is %d", rc);
        return rc;
    }
    return UpdateAudioOptionList();
}

// Drops the tracks added by Mix and keeps the dubs. The ids are collected before the list is
// cleared because both the options and the removal from the plugin are matched by id.
int32_t EditorService::ResetMusic() {
    if (!initialised_ || !audioProcess_) return kEditorWrongState;
    std::vector<int32_t> ids;
    for (const FileStreamTrack& track : music_) ids.push_back(track.mid);
    music_.clear();
    lengthFollowing_.clear();
    std::erase_if(audioOptions_, [&](const auto& o) {
        return std::find(ids.begin(), ids.end(), int32_t(o.mId)) != ids.end();
    });
    int32_t rc = 0;
    if (FullAudioList().empty()) {
        for (const int32_t id : ids) audioProcess_->RemoveFileStream(uint32_t(id));
    } else {
        rc = SendAudioStreamList();
    }
    return rc != 0 ? rc : UpdateAudioOptionList();
}

int32_t EditorService::MixAlpha(int32_t streamId, float weight) {
    UMB_LOGD(kEditorServiceTag, "EditorMixAlphaReq id is %d, weight is %f", streamId,
             double(weight));
    if (!audioProcess_) return 0;
    // The finite test is needed for NaN, which compares false with everything and would pass the
    // range test. Negative weights within the range are accepted.
    if (!std::isfinite(weight) || std::fabs(weight) > kMaxWeight) {
        UMB_LOGE(kEditorServiceTag, "mix weight %f out of range", double(weight));
        return kEditorBadArgument;
    }
    const auto same = [&](const AudioProcessOption& o) {
        return o.mId == uint32_t(streamId) && o.mType == SET_AUDIO_STREAM_VOL;
    };
    const auto found = std::find_if(audioOptions_.begin(), audioOptions_.end(), same);
    // The old entry is erased before the new one is appended, so a track keeps a single volume
    // option. An unchanged weight returns early and sends nothing.
    if (found != audioOptions_.end()) {
        if (found->mParam == weight) return 0;
        audioOptions_.erase(found);
    }
    audioOptions_.push_back({uint32_t(streamId), SET_AUDIO_STREAM_VOL, 0, -1, weight, nullptr});
    UMB_LOGD(kEditorServiceTag, "audioProcessOption id %d param %f", streamId, double(weight));
    const int32_t rc = UpdateAudioOptionList();
    if (rc != 0) UMB_LOGE(kEditorServiceTag, "send audioProcessControlReq failed");
    return rc;
}

// Does nothing until a volume has been set, so the 0 left by ClearMusic is not sent as if it were
// a choice.
void EditorService::ReapplyPlayVolume() {
    if (playVolumeSet_) SetPlayVolume(playVolume_);
}

int32_t EditorService::SetPlayVolume(int32_t volume) {
    // Stored before the plugin is checked, so a volume set early is kept for ReapplyPlayVolume.
    // The raw value is stored, not the level, so reapplying converts it just once.
    playVolume_ = volume;
    playVolumeSet_ = true;
    if (!audioProcess_) return 0;
    const int32_t level = PlayVolumeLevel(volume);
    UMB_LOGD(kEditorServiceTag, "set volume value is %d", level);
    const int32_t rc =
        core_->SendMsg(audioProcess_->id(), std::make_shared<AudioProcessControlReq>(0, level));
    if (rc != 0) UMB_LOGE(kEditorServiceTag, "send audioProcessControlReq failed");
    return rc;
}

}  // namespace zerivo::nerbo
