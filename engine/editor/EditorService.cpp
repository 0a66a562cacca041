/*
 * Builds and drives a graph of pool, render and audio plugins for an edited timeline. InitService
 * creates and links them on the service's own core, RunTask brings named tasks onto its queue, and
 * the base class calls the On... hooks, which pass each step to the plugins in records_. That list
 * is walked forward for prepare, play and unprepare and backward for pause and stop. Changes go
 * out at once, or are marked in deferred_ while a batch is open. Clip times are copied under a
 * mutex after each handler, for the timeline queries.
 */
#include "engine/editor/EditorService.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/base/SaturatingMath.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/core/task/TaskErrors.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

// The first failure of a run of steps; later ones are only logged.
void KeepFirst(int32_t& first, int32_t code) {
    if (first == 0) first = code;
}
}  // namespace

EditorService::EditorService(MicroCoreHandler* creatorCore, int32_t id)
    : TesqoPlugin(creatorCore, id, "editor_service", "editor_ser", 1),
      core_(std::make_shared<MicroCoreHandler>()) {}

EditorService::~EditorService() {
    core_->UnInit();
}

int32_t EditorService::Init() {
    // shared_from_this needs a shared_ptr that already owns the service, so this cannot be done in
    // the constructor.
    return core_->AddPlugin(shared_from_this());
}

int32_t EditorService::UnInit() {
    ReleaseService();
    core_->RemovePlugin(shared_from_this());
    return 0;
}

// Looks the handler up by name and runs it on the service's queue, waiting for its result. An
// unknown name is answered here without entering the queue.
int32_t EditorService::RunTask(const std::string& name, const std::any& args) {
    if (hooks_.onTask) hooks_.onTask(name, args);
    const auto& table = Handlers();
    const auto it = table.find(name);
    if (it == table.end()) {
        UMB_LOGE(kEditorServiceTag, "unknown task %s", name.c_str());
        return kEditorUnknownTask;
    }
    // Tells a task the queue refused from a handler that ran and returned an error, which the
    // return code alone would not show.
    bool ran = false;
    const int32_t rc = ReceiveSyncTask([&] {
        ran = true;
        const int32_t result = it->second(*this, args);
        // Runs after failed handlers too, since one may have changed mainVideo_ before it gave up.
        PublishClipTimes();
        return result;
    });
    if (!ran) {
        UMB_LOGE(kEditorServiceTag, "task %s refused by the queue", name.c_str());
        return kEditorTaskRefused;
    }
    return rc;
}

// The new list is built before the lock is taken, and the old one is freed after it is released,
// so readers wait only for the swap. mainVideo_ itself is read without the lock and so belongs to
// the queue.
void EditorService::PublishClipTimes() {
    std::vector<std::pair<int64_t, int64_t>> times;
    times.reserve(mainVideo_.size());
    for (const FileStreamTrack& track : mainVideo_)
        times.emplace_back(track.mStartTime, track.mEndTime);
    platform::MutexLock lock(clipTimesMutex_);
    clipTimes_.swap(times);
}

int64_t EditorService::StreamDuration() const {
    platform::MutexLock lock(clipTimesMutex_);
    // The end of the last clip in list order, or 0 for an empty timeline.
    return clipTimes_.empty() ? 0 : clipTimes_.back().second;
}

int64_t EditorService::ClipStartAt(int32_t index) const {
    platform::MutexLock lock(clipTimesMutex_);
    // An index outside the list answers 0, the same as a clip that starts at 0.
    return index >= 0 && size_t(index) < clipTimes_.size() ? clipTimes_[size_t(index)].first : 0;
}

int64_t EditorService::StreamPlayTime() const {
    // Read before the mutex is taken, so the lock is not held during that call. With clips at 0-5
    // s and 4-9 s, a played time of 4.5 s gives 0.5 s into the second clip.
    const int64_t played = PlayTime();
    platform::MutexLock lock(clipTimesMutex_);
    // The last clip that has started: with overlaps the later clip holds the time.
    for (auto it = clipTimes_.rbegin(); it != clipTimes_.rend(); ++it) {
        if (played >= it->first) return played - it->first;
    }
    return played;
}

void EditorService::Notify(int64_t event, int64_t p1, int64_t p2) {
    // Without a core the event is dropped.
    if (MicroCoreHandler* core = GetMicroCore()) {
        core->SendExternMsg(std::make_shared<EditorNotifyMsg>(event, p1, p2));
    }
}

// Creates the four fixed plugins, links each pool to its consumer and records them in the order in
// which they are later prepared and played. A second call is refused until ReleaseService has run.
// A failed render start is tolerated, while a failed audio process takes everything down again.
int32_t EditorService::InitService(const EditorInitParams& params) {
    UMB_LOGD(kEditorServiceTag, "EditorService init");
    if (initialised_) return kEditorWrongState;
    displayWidth_ = params.width;
    displayHeight_ = params.height;
    outputWidth_ = params.width;
    outputHeight_ = params.height;
    sceneDelay_ = params.sceneDelay;
    renderFlags_ = params.renderFlags;
    packetOutput_ = params.packetOutput != 0;
    eventReportId_ = params.eventReportId;
    records_.clear();
    // The layout gets at least 1 by 1, even when the caller passes a zero size.
    layout_.Init(int32_t(std::max(1u, displayWidth_)), int32_t(std::max(1u, displayHeight_)));

    videoPool_ = std::make_shared<VideoPoolPlugin>(core_.get(), kVideoPoolId);
    videoPool_->SetEventAddr(id());
    videoPool_->SetClock(std::make_shared<Clock>());
    videoPool_->CommonInit();
    records_.push_back({uint32_t(kVideoPoolId), 0, 0});

    audioPool_ = std::make_shared<AudioPoolPlugin>(core_.get(), kAudioPoolId);
    audioPool_->SetEventAddr(id());
    audioPool_->SetClock(std::make_shared<Clock>());
    audioPool_->CommonInit();
    records_.push_back({uint32_t(kAudioPoolId), 0, 0});

    render_ = std::make_shared<VideoRenderPlugin>(core_.get(), kRenderPluginId);
    render_->SetClock(std::make_shared<Clock>());
    render_->SetEventAddr(id());
    render_->CommonInit();
    int32_t rc = hooks_.renderInit ? hooks_.renderInit() : 0;
    if (rc == 0) rc = render_->RenderInit(-1);
    // A render plugin that did not start stays unlinked and out of records_, so it gets no control
    // messages and SendScene answers 0 without it.
    renderLinked_ = rc == 0;
    if (renderLinked_) {
        core_->LinkSourceDest(videoPool_, render_, nullptr);
        records_.push_back({uint32_t(kRenderPluginId), 0, 0});
    } else {
        UMB_LOGE(kEditorServiceTag, "RenderInitReq failed");
    }

    audioProcess_ = std::make_shared<AudioProcessPlugin>(core_.get());
    audioProcess_->SetClock(std::make_shared<Clock>());
    audioProcess_->CommonInit();
    audioProcessBase_ = audioProcess_;
    core_->LinkSourceDest(audioPool_, audioProcess_, nullptr);
    rc = hooks_.audioProcessCreate ? hooks_.audioProcessCreate() : 0;
    if (rc == 0)
        rc = core_->SendMsg(audioProcess_->id(), std::make_shared<AudioProcessCreateReq>(1));
    records_.push_back({uint32_t(audioProcess_->id()), 0, 0});
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "AudioProcessCreateReq create failed");
        // initialised_ is still false here, so after this teardown InitService can be called again
        // from the beginning.
        core_->SendMsg(audioProcess_->id(), std::make_shared<AudioProcessDestroyReq>());
        videoPool_->CommonUninit();
        audioPool_->CommonUninit();
        render_->CommonUninit();
        audioProcess_->CommonUninit();
        videoPool_.reset();
        audioPool_.reset();
        render_.reset();
        audioProcess_.reset();
        audioProcessBase_.reset();
        return rc;
    }
    audioProcess_->GetClock()->SubscribePlayedTimeNotify(audioPool_->GetClock());
    render_->GetClock()->SubscribePlayedTimeNotify(videoPool_->GetClock());
    SetClock(std::make_shared<Clock>());
    initialised_ = true;
    return 0;
}

// Undoes InitService and empties the edit. The guard makes a second call do nothing, so UnInit can
// follow an explicit release.
void EditorService::ReleaseService() {
    if (!initialised_) return;
    RemoveModePlugins();
    RemovePreviewPlugins();
    if (audioProcess_) audioProcess_->UnInit();
    if (videoPool_) videoPool_->UnInit();
    if (audioPool_) audioPool_->UnInit();
    if (render_) render_->RenderReleaseTexture();
    // All four are uninitialised before the first pointer is dropped, because they are linked to
    // one another.
    for (auto* plugin :
         {static_cast<TesqoPlugin*>(audioProcess_.get()), static_cast<TesqoPlugin*>(render_.get()),
          static_cast<TesqoPlugin*>(videoPool_.get()),
          static_cast<TesqoPlugin*>(audioPool_.get())}) {
        if (plugin) plugin->CommonUninit();
    }
    videoPool_.reset();
    audioPool_.reset();
    audioProcess_.reset();
    audioProcessBase_.reset();
    render_.reset();
    poolsInitialised_ = false;
    mainVideo_.clear();
    mainAudio_.clear();
    pipVideo_.clear();
    pips_.clear();
    ClearTimeEffects();
    ClearMusic();
    ClearMv();
    filterState_ = EditorFilterState{};
    views_.Clear();
    audioOptions_.clear();
    audioEffects_.clear();
    transitions_.clear();
    transitionIds_.clear();
    streamActions_.clear();
    layout_.Reset();
    totalDuration_.store(0);
    // The render plugin that called it is gone: a later init hands the callback over again.
    callback_ = nullptr;
    initialised_ = false;
}

// Posts one control message to a driven plugin; the post's code.
int32_t EditorService::SendControl(PluginRecord& record, uint32_t step) {
    // requestedStep is written before the post and completedStep only after it succeeds, so the
    // two differ when a step failed. OnStop relies on completedStep to skip plugins that are
    // already stopped.
    record.requestedStep = step;
    int32_t rc = hooks_.beforeControl ? hooks_.beforeControl(record.pluginId, step) : 0;
    if (rc == 0) {
        std::shared_ptr<PluginMsg> msg;
        switch (step) {
            case kStepPrepare:
                msg = std::make_shared<PluginPrepareMsg>();
                break;
            case kStepPlay:
                msg = std::make_shared<PluginPlayMsg>();
                break;
            case kStepPause:
                msg = std::make_shared<PluginPauseMsg>();
                break;
            case kStepStop:
                msg = std::make_shared<PluginStopMsg>();
                break;
            default:
                // Any step not listed above is sent as an unprepare.
                msg = std::make_shared<PluginUnPrepareMsg>();
                break;
        }
        rc = core_->SendMsg(int32_t(record.pluginId), msg);
    }
    if (rc == 0) record.completedStep = step;
    return rc;
}

// Runs the base transition for `step` on this queue and answers the hook's result.
int32_t EditorService::Transition(uint32_t step) {
    // Allows prepare from initialised, play from prepared, stop from prepared or playing, and
    // unprepare from prepared only. Any other pairing is refused before the base class sees a
    // message.
    const uint32_t s = state();
    std::shared_ptr<PluginMsg> msg;
    bool allowed = false;
    switch (step) {
        case kStepPrepare:
            allowed = s == kStateInitialised;
            msg = std::make_shared<PluginPrepareMsg>();
            break;
        case kStepPlay:
            allowed = s == kStatePrepared;
            msg = std::make_shared<PluginPlayMsg>();
            break;
        case kStepStop:
            allowed = s == kStatePrepared || s == kStatePlaying;
            msg = std::make_shared<PluginStopMsg>();
            break;
        case kStepUnPrepare:
            allowed = s == kStatePrepared;
            msg = std::make_shared<PluginUnPrepareMsg>();
            break;
        default:
            return kEditorBadArgument;
    }
    if (!allowed) {
        UMB_LOGE(kEditorServiceTag, "editor state[%d] error", int(s));
        return kEditorWrongState;
    }
    // Cleared first because the play, stop and unprepare hooks leave their result here; an old
    // failure would otherwise be read as the new step's.
    lastHookResult_ = 0;
    const int32_t rc = TesqoPlugin::OnMsg(msg);
    // OnPrepare hands its code back through OnMsg and does not write lastHookResult_, so OnMsg's
    // return value is the answer.
    if (step == kStepPrepare) return rc;
    if (step == kStepPlay && lastHookResult_ != 0 && state() == kStatePlaying) {
        // A play that failed leaves the service prepared.
        TesqoPlugin::OnMsg(std::make_shared<PluginPauseMsg>());
    }
    return lastHookResult_;
}

// Checks the clips, starts both pools, gives the audio process its streams and options, then
// builds the layout and gives the render plugin the file list. It stops at the first failure and
// leaves the cleanup to PrepareGraph.
int32_t EditorService::PrepareConsumers() {
    poolsNeedInit_ = false;
    // Every clip must open and hold a picture before the pools take them: a clip that cannot
    // be read would otherwise only stall the graph. Each distinct file is probed once.
    std::unordered_map<std::string, int32_t> probed;
    for (const FileStreamTrack& track : FullVideoList()) {
        auto [at, fresh] = probed.try_emplace(track.mFilePath, 0);
        if (fresh) {
            FFmpegDemuxer demuxer;
            at->second = demuxer.Init(track.mFilePath);
            // A file that opens but has no video stream counts as unusable too.
            if (at->second == 0 && demuxer.GetVideoStreamIndex() < 0)
                at->second = kEditorBadArgument;
            demuxer.UnInit();
        }
        const int32_t rc = at->second;
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag, "clip %s cannot be used: %d", track.mFilePath.c_str(), rc);
            return rc;
        }
    }
    // Set before FullVideoList is read for the pool. Only main clips that reach the end of the
    // timeline get the flag; with a total of 9 s, a clip ending at 5 s does not.
    for (auto& track : mainVideo_) track.mFreezeEnd = track.mEndTime >= totalDuration_.load();
    MediaPoolInitReq video;
    video.streams.mStreamList = FullVideoList();
    video.maxCacheSize = cacheSize_;
    video.reportId = eventReportId_;
    int32_t rc = videoPool_->Init(video);
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "VideoPool send init msg is failed %d", rc);
        return rc;
    }
    MediaPoolInitReq audio;
    audio.streams.mStreamList = FullAudioList();
    audio.maxCacheSize = cacheSize_;
    rc = audioPool_->Init(audio);
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "AudioPool send init msg is failed %d", rc);
        return rc;
    }
    rc = SendAudioStreamList();
    if (rc != 0) return rc;
    if (!audioOptions_.empty()) UpdateAudioOptionList();
    // From here on SendAudioStreamList also posts its list to the audio pool.
    poolsInitialised_ = true;
    RebuildLayout();
    if (render_ && renderLinked_) {
        FileStreamList list;
        list.mStreamList = FullVideoList();
        render_->RenderFileStreamList(list);
    }
    return 0;
}

// The full audio stream list to the audio process plugin (waiting), then posted to the audio
// pool; the code of the last step.
int32_t EditorService::SendAudioStreamList() {
    int32_t rc = hooks_.streamList ? hooks_.streamList() : 0;
    FileStreamList list;
    list.mStreamList = FullAudioList();
    if (rc == 0) rc = audioProcess_->SetFileStreamList(list);
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "send update stream list to audio_process failed %d", rc);
        return rc;
    }
    if (!poolsInitialised_) return 0;  // the pool's Init has just taken the streams
    rc = core_->SendMsg(audioPool_->id(), std::make_shared<AudioPoolPluginFileStreamListMsg>(list));
    if (rc != 0) UMB_LOGE(kEditorServiceTag, "send update stream list to audio_pool failed %d", rc);
    return rc;
}

// Sends an unprepare to each recorded plugin, whether or not its prepare succeeded. Failures are
// only logged, so the caller returns the code that made it give up.
int32_t EditorService::UndoPrepare() {
    for (auto& record : records_) {
        const int32_t rc = SendControl(record, kStepUnPrepare);
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag,
                     "Post prepare failed unprepare request msg to service[id:%d] failed[%d]",
                     int(record.pluginId), rc);
        }
    }
    return 0;
}

int32_t EditorService::OnPrepare(const std::shared_ptr<PluginMsg>&) {
    UMB_LOGD(kEditorServiceTag, "on prepare");
    if (!initialised_) return kEditorWrongState;
    // Export builds its graph here again and answers that build's code; any other mode has
    // nothing to drive a play after a refused switch took its plugins down.
    if (modeRefused_ && mode_.load() != kEditorModeExport) {
        UMB_LOGE(kEditorServiceTag, "prepare refused: the last mode switch failed");
        return kEditorWrongState;
    }
    if (mode_.load() == kEditorModeExport) {
        // Each export runs on encoders and a muxer (and a file) of its own.
        if (!graphComplete_ || exportSpent_) {
            const int32_t rc = BuildExport();
            if (rc != 0) return rc;
        }
        // Marked before PrepareGraph runs, so an export whose prepare fails also gets a newly
        // built graph next time.
        exportSpent_ = true;
        // Opens the export for reporting again: OnStop and OnUnPrepare leave endSent_ and
        // exportFinished_ set, and OnPlay refuses to run while exportFinished_ is true.
        endSent_ = false;
        encoderFull_ = false;
        videoInputDone_ = false;
        exportFinished_ = false;
        lastProgress_ = -1;
    }
    const int32_t rc = PrepareGraph();
    // A failed prepare leaves no export file behind; the next prepare builds the graph anew.
    if (rc != 0 && mode_.load() == kEditorModeExport) DiscardExportFile();
    return rc;
}

// Starts the pools if they need it, sends the scene, then posts a prepare to each recorded plugin.
// An empty timeline is refused before any of this.
int32_t EditorService::PrepareGraph() {
    if (mainVideo_.empty()) {
        UMB_LOGE(kEditorServiceTag, "prepare with an empty timeline");
        return kEditorBadArgument;
    }
    // An export pulls frames as fast as the encoder takes them: the video pool decodes just
    // ahead of it instead of playback's decode-ahead (the track processes are built by this
    // prepare).
    if (videoPool_) videoPool_->SetExportDecoding(mode_.load() == kEditorModeExport);
    if (poolsNeedInit_) {
        const int32_t rc = PrepareConsumers();
        if (rc != 0) {
            // A stream list refused after the pools took theirs: unprepare everything.
            UndoPrepare();
            return rc;
        }
        UpdateSceneLayout(false, true);
    }
    const int32_t sceneRc = SendScene(true);
    // No plugin has been sent a prepare at this point, so UndoPrepare is not needed.
    if (sceneRc != 0) return sceneRc;
    int32_t first = 0;
    // The loop goes on after a failure so that each plugin's error is logged; any failure then
    // unprepares them all and the first code is returned.
    for (auto& record : records_) {
        UMB_LOGI(kEditorServiceTag, "service %d prepare begin", int(record.pluginId));
        int32_t rc = SendControl(record, kStepPrepare);
        // The audio render plugin must also start its output. If that fails, its completed step is
        // cleared although the prepare message itself went through.
        if (rc == 0 && audioRender_ && int32_t(record.pluginId) == audioRender_->id()) {
            rc = audioRender_->StartRender();
            if (rc != 0) record.completedStep = 0;
        }
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag, "Post prepare request msg to service[id:%d] failed[%d]",
                     int(record.pluginId), rc);
            KeepFirst(first, rc);
        }
    }
    if (first != 0) UndoPrepare();
    return first;
}

int32_t EditorService::OnPlay(const std::shared_ptr<PluginMsg>&) {
    UMB_LOGD(kEditorServiceTag, "OnPlay");
    if (mode_.load() == kEditorModeExport && exportFinished_) {
        // The export ended, failed or was stopped: its file is closed. A new one needs a prepare.
        UMB_LOGE(kEditorServiceTag, "export already ended, prepare a new one");
        lastHookResult_ = kEditorPlayFailed;
        return lastHookResult_;
    }
    // Play starts from zero after a stop, or when the last time has reached the end: with a total
    // of 8 s and a last time of 8 s it seeks to 0.
    if (seekBeforePlay_ || lastReferenceTime_.load() >= totalDuration_.load()) {
        lastReferenceTime_.store(0);
        SeekTo(0);
        seekBeforePlay_ = false;
    }
    if (muxer_)
        core_->SendMsg(muxer_->id(), std::make_shared<MuxerUpdateReq>(totalDuration_.load()));
    if (mode_.load() == kEditorModeExport) {
        SendMvBitrate();
        // The scene sent next is built from the current layout, so it covers any change that was
        // waiting.
        scenePending_ = false;
        if (SendScene(false) != 0) {
            UMB_LOGW(kEditorServiceTag, "video layout not init");
            lastHookResult_ = kEditorPlayFailed;
            return lastHookResult_;
        }
    }
    int32_t first = 0;
    for (auto& record : records_) {
        // While the encoder's queue is full the render plugin waits for its room.
        if (encoderFull_ && record.pluginId == uint32_t(kRenderPluginId)) continue;
        const int32_t rc = SendControl(record, kStepPlay);
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag, "Send start request msg to service[id:%d] failed[%d]",
                     int(record.pluginId), rc);
            KeepFirst(first, rc);
        }
    }
    // A pause muted the speaker; playing gives it the service's own mute byte again.
    if (const int32_t rc = SendPreviewMute(mute_); rc != 0) {
        UMB_LOGE(kEditorServiceTag, "Send audioRenderMuteReq msg failed[%d]", rc);
        KeepFirst(first, rc);
    }
    // The single codes are only logged; the caller gets kEditorPlayFailed. Transition reads this
    // value and puts the service back to prepared.
    lastHookResult_ = first != 0 ? kEditorPlayFailed : 0;
    return lastHookResult_;
}

// Not a hook: it pauses the plugins itself and then moves the base state. The state moves even
// when a plugin refused, and the refusal is reported in the result.
int32_t EditorService::Pause() {
    if (state() != kStatePlaying) {
        UMB_LOGE(kEditorServiceTag, "pause failed state error");
        return kEditorWrongState;
    }
    int32_t first = 0;
    // Backward, so the audio process and render plugins are paused before the pools that feed
    // them.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        const int32_t rc = SendControl(*it, kStepPause);
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag, "send pause request msg to service[id:%d] failed[%d]",
                     int(it->pluginId), rc);
            KeepFirst(first, rc);
        }
    }
    // Mutes without changing mute_, so the user's own setting is still there for the next play.
    if (const int32_t rc = SendPreviewMute(1); rc != 0) {
        UMB_LOGE(kEditorServiceTag, "Send audioRenderMuteReq msg failed[%d]", rc);
        KeepFirst(first, rc);
    }
    TesqoPlugin::OnMsg(std::make_shared<PluginPauseMsg>());
    return first != 0 ? kEditorPauseFailed : 0;
}

int32_t EditorService::OnStop(const std::shared_ptr<PluginMsg>&) {
    UMB_LOGD(kEditorServiceTag, "onstop");
    if (mode_.load() == kEditorModeExport && !exportFinished_) {
        // An export stopped before its end: no event follows, and its file goes.
        exportFinished_ = true;
        // Makes OnPoolState ignore pool errors that arrive after the stop.
        endSent_ = true;
        DiscardExportFile();
    }
    int32_t first = 0;
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        // An export stops its plugins at its end; the application's stop after it finds them so.
        if (it->completedStep == kStepStop) continue;
        if (audioRender_ && int32_t(it->pluginId) == audioRender_->id()) audioRender_->StopRender();
        const int32_t rc = SendControl(*it, kStepStop);
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag, "send stop request msg to service[id:%d] failed[%d]",
                     int(it->pluginId), rc);
            KeepFirst(first, rc);
        }
    }
    // Together these make the next OnPlay seek to the beginning.
    lastReferenceTime_.store(0);
    seekBeforePlay_ = true;
    lastHookResult_ = first != 0 ? kEditorStopFailed : 0;
    return lastHookResult_;
}

int32_t EditorService::OnUnPrepare(const std::shared_ptr<PluginMsg>&) {
    // An export that ended or was stopped already has exportFinished_ set, so its file is not
    // discarded by the unprepare that follows.
    if (mode_.load() == kEditorModeExport && !exportFinished_) {
        // An export given up before it played: its file goes.
        exportFinished_ = true;
        endSent_ = true;
        DiscardExportFile();
    }
    int32_t first = 0;
    for (auto& record : records_) {
        const int32_t rc = SendControl(record, kStepUnPrepare);
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag, "Post unprepare request msg to service[id:%d] failed[%d]",
                     int(record.pluginId), rc);
            KeepFirst(first, rc);
        }
    }
    lastHookResult_ = first != 0 ? kEditorUnPrepareFailed : 0;
    return lastHookResult_;
}

// The scene with the current frame rate to the render plugin.
int32_t EditorService::SendScene(bool byParam) {
    // Without a working render plugin there is nothing to send, and 0 lets the callers carry on
    // with sound alone.
    if (!render_ || !renderLinked_) return 0;
    const int32_t width = int32_t(CanvasWidth());
    const int32_t height = int32_t(CanvasHeight());
    // Sizes and outputs are put into the layout before Request builds the scene from it.
    if (mode_.load() != kEditorModeNone && width > 0 && height > 0) layout_.OnChange(width, height);
    PlaceBufferOutput();
    PlaceDisplayOutput();
    auto scene = layout_.Request();
    if (!scene) {
        UMB_LOGE(kEditorServiceTag, "video layout not init");
        return kEditorNoScene;
    }
    scene->driveFps = fps_;
    scene->outputFps = fps_;
    scene->reportId = eventReportId_;
    // Microseconds per frame: 25 frames per second give 40000. UpdateSceneParam keeps the divisor
    // above zero.
    frameInterval_ = avbase::util::SaturatingFromDouble(1000000.0 / fps_);
    // This path returns without ResendFrameAnimations, which follows only a successful
    // RenderReqScene.
    if (byParam) return render_->RenderReqSceneByParam(scene, 0);
    const int32_t rc = render_->RenderReqScene(scene);
    // A new scene may give the animated views and streams new actions.
    if (rc == 0) ResendFrameAnimations();
    return rc;
}

// Sends the scene now or notes it for later. An open batch marks it in deferred_; an export with
// deferInExport only sets scenePending_. `force` skips both, which PrepareGraph uses to get the
// scene out during the prepare. A failed send is only logged.
void EditorService::UpdateSceneLayout(bool deferInExport, bool force) {
    if (batch_ && !force) {
        deferred_ |= kDeferScene;
        if (mode_.load() == kEditorModeExport && deferInExport) scenePending_ = true;
        return;
    }
    if (mode_.load() == kEditorModeExport && !force) {
        if (deferInExport) {
            scenePending_ = true;
            return;
        }
        scenePending_ = false;
    }
    if (!render_ || !renderLinked_) return;
    if (SendScene(false) != 0) UMB_LOGW(kEditorServiceTag, "video layout not init");
}

void EditorService::RequestRefreshForce() {
    if (batch_) {
        deferred_ |= kDeferRefresh;
        return;
    }
    // A refresh matters only for a preview that is at least prepared; otherwise the request is
    // dropped.
    if (state() >= kStatePrepared && mode_.load() == kEditorModePreview && render_) {
        core_->SendMsg(render_->id(), std::make_shared<RenderRequestRefreshForceReq>());
    }
}

int32_t EditorService::UpdateSceneParam(double fps) {
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(fps > 0.0)) return kEditorBadArgument;
    fps_ = fps;
    return SendScene(true);
}

// Opens or closes a batch; setting the flag it already has is refused.
int32_t EditorService::SetBatch(int32_t flag) {
    if (flag == batch_) return kEditorWrongState;
    batch_ = flag;
    // batch_ is already 0 here, so the updates below are carried out instead of being deferred
    // once more.
    if (batch_ == 0) FlushBatch();
    return 0;
}

void EditorService::FlushBatch() {
    // Taken and cleared before the work starts. However many changes were made in the batch, each
    // kind of update runs once: streams first, then audio options, the scene and the refresh.
    const uint32_t work = deferred_;
    deferred_ = 0;
    if (work & kDeferStreams) UpdateAllStreams();
    if (work & kDeferOptions) UpdateAudioOptionList();
    if (work & kDeferScene) UpdateSceneLayout(true, false);
    if (work & kDeferRefresh) RequestRefreshForce();
}

int32_t EditorService::SendAudioFormat() {
    if (!audioProcess_) return kEditorWrongState;
    int32_t rc = core_->SendMsg(audioProcess_->id(),
                                std::make_shared<AudioProcessControlReq>(15, encode_.sampleRate));
    if (rc != 0)
        UMB_LOGE(kEditorServiceTag, "AudioProcessCreateReq set sample rate failed rate : %d", rc);
    const int32_t channels = core_->SendMsg(
        audioProcess_->id(), std::make_shared<AudioProcessControlReq>(14, encode_.channels));
    if (channels != 0)
        UMB_LOGE(kEditorServiceTag, "AudioProcessCreateReq set channel failed: %d ", channels);
    ReapplyPlayVolume();  // a new format re-creates the mix output, at its default volume
    // The channel count is sent even when the sample rate failed; the sample rate's error is the
    // one returned.
    return rc != 0 ? rc : channels;
}

// A negative code is a failure of the pool or one of its tracks.
void EditorService::OnPoolState(int32_t code) {
    // Codes of zero or above are ordinary states and are ignored here, as are failures outside
    // playing or after endSent_ is set.
    if (code < 0 && state() == kStatePlaying && !endSent_) {
        UMB_LOGE(kEditorServiceTag, "media pool failed %d", code);
        FailExport(code);
    }
}

// HandleExportMsg sees each message first, and what it takes goes no further. Each pool has a
// MediaPoolStateReq type of its own, so both are tested although they end in the same method. Null
// and unknown messages are ignored with 0.
int32_t EditorService::OnOtherMsg(const std::shared_ptr<PluginMsg>& msg) {
    if (!msg || HandleExportMsg(msg)) return 0;
    if (msg->type_id() == MuxerCompleteMsg::s_type_id) {
        OnMuxerComplete();
    } else if (msg->type_id() == MuxerErrorMsg::s_type_id) {
        OnMuxerError(static_cast<const MuxerErrorMsg&>(*msg).code);
    } else if (msg->type_id() == video_pool::MediaPoolStateReq::s_type_id) {
        OnPoolState(static_cast<const video_pool::MediaPoolStateReq&>(*msg).code);
    } else if (msg->type_id() == audio_pool::MediaPoolStateReq::s_type_id) {
        OnPoolState(static_cast<const audio_pool::MediaPoolStateReq&>(*msg).code);
    }
    return 0;
}

}  // namespace zerivo::nerbo
