// Streams and clips of the main track: placement with overlaps, updates, and the hand-over of
// the streams to the pools, the audio process plugin and the layout.

#include <algorithm>

#include "engine/base/SaturatingMath.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {

using avbase::util::SaturatingAdd;
using avbase::util::SaturatingSub;
namespace {

// Keeps the main track as two parallel lists, mainVideo_ and mainAudio_, that hold the same clips
// under the same ids and must be changed together. Adding puts a clip at the end, pulled back by
// the overlaps gathered so far; updating reshapes one clip and shifts those behind it. Either way
// the total duration is stored first, then the time effect is applied again and music and mv are
// laid out to the new length. UpdateAllStreams rebuilds the layout and passes the lists on. A
// clip's single time effect part copies its start and end, so it has to be made again after each
// change of those times.
void SinglePart(FileStreamTrack& track) {
    const int64_t span = track.mStreamAbsEndPts - track.mStreamAbsStartPts;
    track.mTimeEffectList = {
        TimeEffect(0, TimeEffect::kTypePlain, track.mStartTime, track.mEndTime, 0, span)};
}

// A type outside 0 to 4, negative ones included, gives 53, so an unknown type still yields a
// transition option.
int32_t TransitionTag(int32_t type) {
    switch (type) {
        case 0:
            return kTagOfTransitionShutter;
        case 1:
            return kTagOfTransitionTranslate;
        case 2:
            return kTagOfTransitionCircle;
        case 3:
            return kTagOfTransitionFivePointStar;
        case 4:
            return kTagOfTransitionFade;
        default:
            return 53;
    }
}
}  // namespace

int32_t EditorService::AddVideo(const AddVideoArgs& args) {
    UMB_LOGD(kEditorServiceTag, "add video path is %s", args.path.c_str());
    // The start is a position in the source file, not on the timeline: a new clip always goes
    // behind the last one.
    if (args.path.empty() || args.start < 0 || args.duration <= 0) {
        UMB_LOGE(kEditorServiceTag, "input param invalid, startTime is %lld, duration is %lld",
                 static_cast<long long>(args.start), static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    FileStreamTrack track;
    const int32_t id = int32_t(nextStreamId_);
    // Times saturate: callers bound them, a hostile sum sticks at the end of the range.
    track.Setup(args.path, id, timelineEnd_, SaturatingAdd(timelineEnd_, args.duration), args.start,
                SaturatingAdd(args.start, args.duration), 1);
    track.mWidth = args.width;
    track.mHeight = args.height;
    // The overlap may not exceed the new clip nor what the previous clip has left after its own
    // overlap. A previous clip of 4000 that overlaps by 1000 leaves 3000; a new clip of 2500
    // asking for 5000 therefore gets 2500. The first clip has no predecessor and gets 0.
    const int64_t limit =
        lastClipDuration_ == 0
            ? 0
            : std::min<int64_t>(args.duration, SaturatingSub(lastClipDuration_, lastClipOverlap_));
    // A negative request counts as no overlap.
    const int64_t overlap = std::max<int64_t>(0, std::min(args.transition.overlapDuration, limit));
    track.mOverlapDuration = overlap;
    // The record holds the overlap granted, not the one asked for. Every clip gets an entry, the
    // first one too, because RebuildLayout logs an error for a clip without one.
    TransitionInfo info = args.transition;
    info.overlapDuration = overlap;
    transitions_[id] = info;
    ++nextStreamId_;
    SinglePart(track);
    mainVideo_.push_back(track);
    mainAudio_.push_back(track);
    if (mainVideo_.size() >= 2) totalOverlap_ = SaturatingAdd(totalOverlap_, overlap);
    // Clips of 4000, 3000 and 2000 with overlaps of 0, 1000 and 500 would start at 0, 4000 and
    // 7000 end to end. Less the running overlap they lie at 0 to 4000, 3000 to 6000 and 5500 to
    // 7500.
    for (auto* list : {&mainVideo_, &mainAudio_}) {
        FileStreamTrack& last = list->back();
        last.mStartTime = SaturatingSub(last.mOriginStartTime, totalOverlap_);
        last.mEndTime = SaturatingSub(last.mOriginEndTime, totalOverlap_);
        SinglePart(last);
    }
    // Grows by the full duration, without the overlap: totalOverlap_ already carries that, and it
    // would otherwise be taken off twice for the next clip.
    timelineEnd_ = SaturatingAdd(timelineEnd_, args.duration);
    lastClipDuration_ = args.duration;
    lastClipOverlap_ = overlap;
    totalDuration_.store(mainVideo_.back().mEndTime);
    // The total is loaded afresh after this call, so music and mv follow whatever length the time
    // effect leaves.
    ReapplyTimeEffect();
    RelayMusic(totalDuration_.load());
    RelayMv(totalDuration_.load());
    // While this is set UpdateAllStreams stops after the layout, so the pools are not sent a list
    // they have yet to be initialised with.
    poolsNeedInit_ = true;
    // Copies of the recorded voice effects and fades go with the list again. (A new clip plays
    // at the decoder's full volume by default: no volume option is added for it.)
    if (!audioEffects_.empty()) {
        AppendRecordedAudioOptions();
        const int32_t rc = UpdateAudioOptionList();
        if (rc != 0) return rc;
    }
    return id;
}

int32_t EditorService::UpdateStream(const UpdateStreamArgs& args) {
    if (args.start < 0 || args.duration <= 0) return kEditorBadArgument;
    const auto found =
        std::find_if(mainVideo_.begin(), mainVideo_.end(),
                     [&](const FileStreamTrack& t) { return t.mid == args.streamId; });
    if (found == mainVideo_.end()) {
        UMB_LOGE(kEditorServiceTag, "UpdateStream unknown stream %d", args.streamId);
        return kEditorUnknownStream;
    }
    for (auto* list : {&mainVideo_, &mainAudio_}) {
        int64_t shift = 0;
        bool after = false;
        for (FileStreamTrack& track : *list) {
            if (after) {
                track.mStartTime = SaturatingAdd(track.mStartTime, shift);
                track.mEndTime = SaturatingAdd(track.mEndTime, shift);
                SinglePart(track);
            } else if (track.mid == args.streamId) {
                // Has to be worked out before Setup overwrites the old file stretch. A clip cut
                // from 4000 to 3000 gives -1000, and a later clip at 3500 to 6000 moves to 2500 to
                // 5000; clips before it stay put.
                shift = SaturatingSub(
                    args.duration, SaturatingSub(track.mStreamAbsEndPts, track.mStreamAbsStartPts));
                const int32_t kind = track.mStreamKind;  // a clip keeps its kind
                // Setup takes neither the size nor the overlap, so they are saved here and put
                // back after it.
                const int32_t width = track.mWidth, height = track.mHeight;
                const int64_t overlap = track.mOverlapDuration;
                const int64_t start = track.mStartTime;
                track.Setup(track.mFilePath, track.mid, start, SaturatingAdd(start, args.duration),
                            args.start, SaturatingAdd(args.start, args.duration), kind);
                track.mWidth = width;
                track.mHeight = height;
                track.mOverlapDuration = overlap;
                SinglePart(track);
                after = true;
            }
        }
    }
    totalDuration_.store(mainVideo_.back().mEndTime);
    ReapplyTimeEffect();
    RelayMusic(totalDuration_.load());
    RelayMv(totalDuration_.load());
    timelineEnd_ = mainVideo_.back().mOriginEndTime;
    // The scene is sent even when the hand-over fails; the caller still gets the failure code.
    const int32_t rc = UpdateAllStreams();
    UpdateSceneLayout(true, false);
    return rc;
}

// The stream lists to the pools, the render plugin and the audio process plugin (once the pools
// were initialised; before, the next prepare hands them over), and the layout rebuilt; deferred
// while a batch is open.
int32_t EditorService::UpdateAllStreams() {
    if (batch_) {
        // A bit is set rather than a count raised, so many calls within one batch leave a single
        // pending mark. The caller gets 0 although nothing has been rebuilt or sent yet.
        deferred_ |= 1;
        return 0;
    }
    // Comes before the pool check, so the layout follows the clips even while the pools are not
    // ready.
    RebuildLayout();
    if (poolsNeedInit_ || !poolsInitialised_) return 0;
    FileStreamList video;
    video.mStreamList = FullVideoList();
    // Set for each track that reaches the end of the timeline: with a total of 10000, a clip
    // ending at 10000 gets it and one ending at 8000 does not. It is worked out on every hand-over
    // because the total moves with each edit.
    for (auto& track : video.mStreamList)
        track.mFreezeEnd = track.mEndTime >= totalDuration_.load();
    // The pools come first, and a failure ends the hand-over there, so the render plugin and the
    // audio process are not given a list the pools refused.
    int32_t rc = videoPool_->UpdateFileStreamList(video);
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "send update stream list to video_pool failed %d", rc);
        return rc;
    }
    // Without a linked render plugin this step is skipped and the audio process still gets its
    // list.
    if (render_ && renderLinked_) {
        rc = render_->RenderFileStreamList(video);
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag, "send update stream list to render_engine failed %d", rc);
            return rc;
        }
    }
    return SendAudioStreamList();
}

// The transitions' spans on the plain main track, by the stream they lead into: the source spans
// that rate effects retime (none while no rate effect is in force).
std::map<int32_t, RetimedSpan> EditorService::PlainTransitionSpans() const {
    std::map<int32_t, RetimedSpan> spans;
    if (timeEffectType_.load() != kTimeEffectRate || rateEffects_.empty()) return spans;
    int64_t previousEnd = 0;
    bool hasPrevious = false;
    for (const FileStreamTrack& track : mainVideo_) {
        // Walks the plain clips, not those in force, as the spans must be in source time. A
        // previous end of 4000 and an overlap of 1000 give a span from 3000 with length 1000. The
        // count test also guards at(), which throws for a missing key.
        if (hasPrevious && track.mOverlapDuration > 0 && transitions_.count(track.mid) != 0) {
            spans[track.mid] = RetimedSpan::Given(
                TransitionTag(transitions_.at(track.mid).type),
                SaturatingSub(previousEnd, track.mOverlapDuration), track.mOverlapDuration);
        }
        previousEnd = track.mEndTime;
        hasPrevious = true;
    }
    return spans;
}

void EditorService::RebuildLayout() {
    // Builds everything anew, so the ids from the old layout mean nothing afterwards and both id
    // maps are emptied with it.
    layout_.Reset();
    streamActions_.clear();
    transitionIds_.clear();
    const int32_t width = int32_t(CanvasWidth());
    const int32_t height = int32_t(CanvasHeight());
    layout_.Init(std::max(width, 1), std::max(height, 1));
    int64_t previousEnd = 0;
    uint32_t previousAction = 0;
    bool hasPrevious = false;
    const std::map<int32_t, RetimedSpan> plainTransitions = PlainTransitionSpans();
    // Under a time effect the clips play their effect parts; a transition spans the overlap of
    // the clip it leads into as the effect left it.
    for (const FileStreamTrack& track : MainVideoInForce()) {
        auto option = std::make_shared<VideoStreamOption>();
        option->track = track;
        option->width = std::max(width, 1);
        option->height = std::max(height, 1);
        option->fillMode = scalePolicy_;
        option->outputFps = uint32_t(fps_);
        option->duration = SaturatingSub(track.mEndTime, track.mStartTime);
        uint32_t action = 0;
        layout_.AddStream(&action, option);
        const auto info = transitions_.find(track.mid);
        // A clip without a transition record stays in the layout and simply joins without a
        // transition.
        if (info == transitions_.end()) {
            UMB_LOGE(kEditorServiceTag, "can not find transition effect");
        } else if (hasPrevious && track.mOverlapDuration > 0) {
            auto transition =
                std::make_shared<TransitionDeprecatedOption>(TransitionTag(info->second.type));
            // Begins where the clip starts to cover the tail of the one before, counted back from
            // that clip's end.
            transition->start = SaturatingSub(previousEnd, track.mOverlapDuration);
            transition->duration = track.mOverlapDuration;
            // Under rate effects the option also says how the rates map its source time.
            if (const auto plain = plainTransitions.find(track.mid);
                plain != plainTransitions.end()) {
                // A copy, since the retiming writes its result into the span and the entries are
                // read from it right after.
                RetimedSpan span = plain->second;
                EditorRetiming::RetimeTransitions({&span}, {&track}, rateEffects_);
                transition->timeMap = span.entries;
            }
            uint32_t transitionId = 0;
            // Needs the ids of both clips, which is why a transition is added only after the
            // second clip's AddStream.
            layout_.AddTransition(&transitionId, previousAction, action, transition);
            UMB_LOGI(kEditorServiceTag,
                     "AddTransition s1 %d s2 %d transition start %lli duration %lli",
                     int(previousAction), int(action), static_cast<long long>(transition->start),
                     static_cast<long long>(transition->duration));
            transitionIds_[track.mid] = transitionId;
        }
        streamActions_[track.mid] = action;
        // Carried on even when no transition was made, so the next clip is always measured against
        // its direct neighbour.
        previousEnd = track.mEndTime;
        previousAction = action;
        hasPrevious = true;
    }
    for (const FileStreamTrack& track : pipVideo_) {
        // A track with no stored clip, or a null one, is passed over and does not appear in the
        // layout.
        if (const auto pip = pips_.find(track.mid); pip != pips_.end() && pip->second) {
            AddPipToLayout(track, *pip->second);
        }
    }
    // One sort after all clips are in, instead of one per clip.
    if (!pipVideo_.empty()) layout_.SortPip();
    // These settings and the hooks go back in last, once the streams and clips are in the layout
    // again.
    ReapplyDisplayArea();
    ReapplyFilterArea();
    ReapplyViewArea();
    InstallRenderHooks();
}

}  // namespace zerivo::nerbo
