// The editor service's MV template: its clips and music as repeating streams over the timeline,
// its blends and animations in the layout.

#include <sys/stat.h>

#include <map>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorMvTemplate.h"
#include "engine/editor/EditorService.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/tools/MvEffectConfig.h"

namespace zerivo::nerbo {
namespace {

// The clip's video (or the music's audio) duration; <= 0 when it does not open or has none.
int64_t MediaDuration(const std::string& path, bool video) {
    FFmpegDemuxer demuxer;
    const int32_t rc = demuxer.Init(path);
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "Demux stream[%s] failed for MV, ret %d", path.c_str(), rc);
        demuxer.UnInit();
        return -1;
    }
    int64_t duration = -1;
    // A file that opens but lacks the wanted stream keeps the -1, so callers refuse it with the
    // same length <= 0 test that catches a failed open.
    if (video ? demuxer.GetVideoStreamIndex() >= 0 : demuxer.GetAudioStreamIndex() >= 0) {
        duration = video ? demuxer.GetVideoDuration() : demuxer.GetAudioDuration();
    }
    demuxer.UnInit();
    return duration;
}

}  // namespace

// Takes the template out of every place that holds a part of it: the track lists, the filter
// state, the atomic copy of the music id and the layout. Nothing is sent to the pools or the scene
// from here, so ApplyMv follows it with UpdateAllStreams. A length follower set earlier may still
// run afterwards; RelayMv then finds two empty lists and does nothing.
void EditorService::ClearMv() {
    mvVideo_.clear();
    mvAudio_.clear();
    filterState_.mvAudioStreamId = 0;
    mvAudioStreamId_.store(0);
    filterState_.mvAudioPath.clear();
    filterState_.mvBlends.clear();
    filterState_.mvAnimations.reset();
    filterState_.mvAnimationLength = 0;
    layout_.ClearMV();
}

void EditorService::LayOutMv() {
    // With no blend options the animation table is not handed over either.
    if (filterState_.mvBlends.empty()) return;
    // The layout clears the map it holds on ClearMV: it gets a copy.
    auto animations = filterState_.mvAnimations
                          ? std::make_shared<MvAnimationMap>(*filterState_.mvAnimations)
                          : std::make_shared<MvAnimationMap>();
    layout_.SetMVAnimationMap(animations, filterState_.mvAnimationLength);
    for (const auto& option : filterState_.mvBlends) {
        int32_t type = 0;
        // Only kBlend writes `type`, and only that case passes it on. A name that MvOperationOf
        // does not know ends in kPlainVideo, so each option reaches the layout in some form.
        switch (MvOperationOf(option->blendName, &type)) {
            case MvOperation::kBlend:
                layout_.SetMVBlend(option, type);
                break;
            case MvOperation::kAnimation:
                layout_.SetMVAnimation(option);
                break;
            case MvOperation::kFilter:
                layout_.SetMVFilter(option);
                break;
            case MvOperation::kFreeze:
                layout_.SetMVFreeze(option);
                break;
            case MvOperation::kPlainVideo:
                layout_.SetMVVideoStream(option);
                break;
        }
    }
}

// Lays the clips and the music again for a new timeline length, keeping each track's id, path and
// repeat period. A 3 s clip over 10 s has parts 0-3, 3-6, 6-9 and 9-10; when the total becomes 5 s
// it gets 0-3 and 3-5.
void EditorService::RelayMv(int64_t total) {
    for (auto* list : {&mvVideo_, &mvAudio_}) {
        for (FileStreamTrack& track : *list) {
            // LayMvRepeats runs Setup over the track, so these two values are kept aside and
            // written back after it.
            const bool freeze = track.mFreezeEnd;
            const int32_t kind = track.mStreamKind;
            // The period is the file stretch the track already plays, so the file need not be
            // probed again.
            const int64_t length = track.mStreamAbsEndPts - track.mStreamAbsStartPts;
            // A refused length leaves the track and its option on their old parts, because
            // LayMvRepeats changes nothing when it returns false.
            if (!LayMvRepeats(track, track.mFilePath, track.mid, total, length)) continue;
            track.mFreezeEnd = freeze;
            track.mStreamKind = kind;
            for (const auto& option : filterState_.mvBlends) {
                // Options hold their own copy of the track, tied to the list only by the stream
                // id. Without this copy the layout options would keep the parts of the old length.
                if (option->track.mid == track.mid) option->track = track;
            }
        }
    }
}

// Checks the folder before touching anything, so a missing folder leaves the template in force as
// it was. From ClearMv on, each failure ends with no template at all. The new state is filled in
// stages: tracks and music first, then blends and animations, then the layout, the streams and the
// scene.
int32_t EditorService::ApplyMv(const std::string& folder) {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        UMB_LOGE(kEditorServiceTag, "mv folder %s missing", folder.c_str());
        return kEditorPathMissing;
    }
    ClearMv();
    const std::unique_ptr<zerivo::MvEffectConfig> config =
        zerivo::ParseMvEffectConfig(folder.c_str());
    if (!config) {
        UMB_LOGE(kEditorServiceTag, "mv config file resolve failed");
        // The old template is already cleared here, so the streams must be sent again without it.
        UpdateAllStreams();
        return kEditorPackageUnreadable;
    }
    UMB_LOGD(kEditorServiceTag, "switch mv %s", folder.c_str());
    const int64_t total = totalDuration_.load();
    // Whatever this call added goes again on a failure: no template stays half in force.
    auto fail = [this](int32_t code) {
        ClearMv();
        UpdateAllStreams();
        return code;
    };
    if (total <= 0) {
        UMB_LOGE(kEditorServiceTag, "mv needs a timeline, total duration %lld",
                 static_cast<long long>(total));
        return fail(kEditorWrongState);
    }
    std::vector<std::shared_ptr<MvBlendOption>> blends = BuildMvBlendOptions(*config, folder);
    // Each distinct clip is probed once, however many effects name it.
    std::map<std::string, int64_t> lengths;
    for (const auto& option : blends) {
        if (!MvOptionHasClip(*option)) continue;
        // MvFilePath falls back to folder + "/" + name for a file the reader did not find; this
        // test turns such a clip into an error instead of a failed open.
        if (config->members.count(option->itemName) == 0) {
            UMB_LOGE(kEditorServiceTag, "mv clip %s missing in %s", option->itemName.c_str(),
                     folder.c_str());
            return fail(kEditorMvMediaFailed);
        }
        const std::string& path = option->track.mFilePath;
        // try_emplace reports `fresh` only for the first effect that names the clip. Two effects
        // with one clip share the probed length but still get a track and a stream id each.
        const auto [known, fresh] = lengths.try_emplace(option->itemName, 0);
        if (fresh) known->second = MediaDuration(path, true);
        const int64_t length = known->second;
        FileStreamTrack track;
        // Duration checked before the division; ids take the counter's value, then move it on.
        if (length <= 0 || !LayMvRepeats(track, path, int32_t(nextStreamId_), total, length)) {
            UMB_LOGE(kEditorServiceTag, "mv clip %s has no usable duration (%lld)",
                     option->itemName.c_str(), static_cast<long long>(length));
            return fail(kEditorMvMediaFailed);
        }
        ++nextStreamId_;
        track.mStreamKind = 1;
        track.mFreezeEnd = true;
        // The option and mvVideo_ get equal copies with the same id, which RelayMv needs to find
        // the option again.
        option->track = track;
        mvVideo_.push_back(track);
    }
    if (!config->music.empty()) {
        if (config->members.count(config->music) == 0) {
            UMB_LOGE(kEditorServiceTag, "mv music %s missing in %s", config->music.c_str(),
                     folder.c_str());
            return fail(kEditorMvMediaFailed);
        }
        const std::string path = MvFilePath(*config, folder, config->music);
        // Stored before the music is probed; a failure below empties it again through ClearMv.
        filterState_.mvAudioPath = path;
        const int64_t length = MediaDuration(path, false);
        FileStreamTrack track;
        if (length <= 0 || !LayMvRepeats(track, path, int32_t(nextStreamId_), total, length)) {
            UMB_LOGD(kEditorServiceTag, "demuxer audio duratioin failed");
            return fail(kEditorMvMediaFailed);
        }
        // Both copies of the id change together, and ClearMv puts both back to 0.
        filterState_.mvAudioStreamId = nextStreamId_;
        mvAudioStreamId_.store(nextStreamId_);
        ++nextStreamId_;
        mvAudio_.push_back(track);
    }
    // The blends come into force only once the clips and the music have all been laid.
    filterState_.mvBlends = std::move(blends);
    int64_t length = 0;
    filterState_.mvAnimations = BuildMvAnimationMap(*config, &length);
    filterState_.mvAnimationLength = length;
    // Time effects re-lay the template with the length they give the timeline.
    SetLengthFollower("mv", [this](int64_t length) { RelayMv(length); });
    // LayOutMv reads mvBlends, mvAnimations and mvAnimationLength, so it has to come after they
    // are set.
    if (LayoutLive()) LayOutMv();
    const int32_t rc = UpdateAllStreams();
    // A stream update that fails also drops the new template, and `fail` then sends the streams
    // again without it.
    if (rc != 0) return fail(rc);
    UpdateSceneLayout(true, false);
    return 0;
}

}  // namespace zerivo::nerbo
