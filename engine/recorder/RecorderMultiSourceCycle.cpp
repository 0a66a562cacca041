// The recording cycle of RecorderMultiSourcePlugin: preview, the start of a part with its
// encoders and muxer (undone in reverse on failure), encoder progress, the stop that waits (for a
// bounded time) until the audio reached the video's stop time, the end and the cancel of a part,
// seeking on the recording's timeline, the encode parameters and the stitching of parts.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioEngineService.h"
#include "engine/audio/AudioSourceLayout.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/layout/MultiSourceLayoutManager.h"
#include "engine/layout/VideoOutputConfig.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/container/VideoStitcher.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/MultiSourceEncodeParams.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/TimelinePlugin.h"

// UndoList logs through this macro from outside the plugin class, so kPluginName and kTag have to
// stay accessible there.
#define RMS_CYCLE_LOG(level, ...)                                                       \
    UMB_LOG_AS(::umb_logger::level, ::umb_logger::kModuleFramework,                     \
               RecorderMultiSourcePlugin::kPluginName, RecorderMultiSourcePlugin::kTag, \
               __VA_ARGS__)

namespace zerivo::nerbo {

namespace recorder_multi_source_cycle_detail {

// Serves as the id of a part (mRecordSid) and not to measure time, since the system clock can be
// set back or forward.
int64_t WallClockMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Source time for a recording time: t x tempo in single precision, truncated toward zero.
int64_t ScaledByTempo(int64_t time, float tempo) {
    // A float holds every whole microsecond only up to 16,777,216; later times are rounded, so
    // 20,000,001 at tempo 1 gives 20,000,000. At tempo 2, 1,500,000 becomes 3,000,000.
    return static_cast<int64_t>(static_cast<float>(time) * tempo);
}

// Any failure of stat counts as absent, not just a missing entry, and a directory counts as
// present.
bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The steps of a start that succeeded, undone in reverse when a later one fails.
class UndoList {
  public:
    // Only the pointer to the step's name is kept, so pass a string literal.
    void Add(const char* step, std::function<void()> undo) {
        undo_.emplace_back(step, std::move(undo));
    }
    // Clearing the list at the end makes a second Run do nothing. The destructor undoes nothing,
    // so a failing path has to call Run itself before it returns.
    void Run() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            RMS_CYCLE_LOG(kLevelDebug, "StartRecord undo step:%s ", it->first);
            it->second();
        }
        undo_.clear();
    }
    // Called once the start can no longer fail; from then on finishRecord is what takes the part
    // down.
    void Drop() { undo_.clear(); }

  private:
    std::vector<std::pair<const char*, std::function<void()>>> undo_;
};

}  // namespace recorder_multi_source_cycle_detail

namespace rmsc = recorder_multi_source_cycle_detail;

// --- public operations -----------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::StartPreview() {
    return ReceiveSyncTask([this] { return doStartPreview(); });
}

int32_t RecorderMultiSourcePlugin::StartRecord(const std::string& outputPath, int64_t maxDuration) {
    // The path is captured by reference, which works only because the call waits for the task's
    // result before it returns.
    return ReceiveSyncTask(
        [this, &outputPath, maxDuration] { return doStartRecord(outputPath, maxDuration); });
}

int32_t RecorderMultiSourcePlugin::StopRecord(bool force) {
    return ReceiveSyncTask([this, force] { return doStopRecord(force); });
}

void RecorderMultiSourcePlugin::CancelRecord() {
    ReceiveSyncTask([this] {
        doCancelRecord();
        return 0;
    });
}

int32_t RecorderMultiSourcePlugin::Seek(int64_t time) {
    return ReceiveSyncTask([this, time] { return doSeek(time); });
}

int32_t RecorderMultiSourcePlugin::SetEncodeParam(int32_t key, int32_t value) {
    return ReceiveSyncTask([this, key, value] { return doSetEncodeParam(key, value); });
}

// Runs on the caller's thread, unlike the operations above, and blocks it for the whole stitch. It
// checks no recording state and uses only a local stitcher and the report id.
int32_t RecorderMultiSourcePlugin::StitchPart(const std::vector<std::string>& parts,
                                              const std::string& outputPath) {
    RMS_CYCLE_LOG(kLevelDebug, "StitchPart");
    if (parts.empty()) return kErrBadArgument;
    VideoStitcher stitcher;
    const int32_t ret =
        stitcher.VideoStitch(parts, static_cast<int32_t>(parts.size()), outputPath, mReportId);
    if (ret != 0) RMS_CYCLE_LOG(kLevelError, "RecorderStitchReq failed ret:%d ", ret);
    return ret;
}

// --- preview and encode parameters -----------------------------------------------------------

int32_t RecorderMultiSourcePlugin::doStartPreview() {
    // Starting the preview again while it runs is accepted and changes nothing. A part can only
    // start from kPreviewing, so this call has to come before StartRecord.
    if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
    RMS_CYCLE_LOG(kLevelDebug, "StartPreview");
    mState = kPreviewing;
    return 0;
}

int32_t RecorderMultiSourcePlugin::doSetEncodeParam(int32_t key, int32_t value) {
    // Refused during a part, because the encoders, the muxer and the video layout take their
    // values from these parameters when the part starts.
    if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
    RMS_CYCLE_LOG(kLevelDebug, "SetEncodeParam key:%d  value:%d ", key, value);
    if (!mEncodeParams) return 0;
    // The caller gets 0 for each of the three outcomes; a refused codec or key shows up in the log
    // alone.
    switch (mEncodeParams->Apply(key, value)) {
        case EncodeParams::KeyResult::kApplied:
            break;
        case EncodeParams::KeyResult::kUnknownCodec:
            RMS_CYCLE_LOG(kLevelError, "setEncodeParam for codecid error unknown codecId: %d",
                          value);
            break;
        case EncodeParams::KeyResult::kUnknownKey:
            RMS_CYCLE_LOG(kLevelError, "setEncodeParam error; unknown keyType(%d) with value(%d)",
                          key, value);
            break;
    }
    return 0;
}

// --- start -----------------------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::initAudioEngine() {
    if (!mAudioLayout || !mAudioEngineService) return kErrNoObject;
    const auto sources = mAudioLayout->GetSourceNodes();
    // doStartRecord calls addVirtualAudioSourceIfNeed before this, so an empty list here means
    // that step left the layout without a source.
    if (sources.empty()) {
        RMS_CYCLE_LOG(kLevelError, "InitAudioEngine error sources is empty!!");
        return kErrBadArgument;
    }
    const auto output = mAudioLayout->GetOutputNode();
    if (!output) {
        RMS_CYCLE_LOG(kLevelError, "InitAudioEngine error output is nullptr!");
        return kErrBadArgument;
    }
    // Copied because Init takes a vector of the general node type.
    const std::vector<std::shared_ptr<IAudioLayoutNode>> nodes(sources.begin(), sources.end());
    const int32_t ret = mAudioEngineService->Init(nodes, output);
    if (ret == 0) {
        RMS_CYCLE_LOG(kLevelDebug,
                      "markSynchronous Audio layout cause AudioEngineService init success");
        // Init has just received the layout's present sources and output, so the changes collected
        // up to here count as passed on. After a failed Init they are kept.
        mAudioLayout->ResetChanges();
    }
    return ret;
}

int32_t RecorderMultiSourcePlugin::initAudioEncoder() {
    if (!mAudioEncoderService || !mAudioLayout) return kErrNoObject;
    // Sample rate, channels and format come from the audio layout's output, and initMuxer reads
    // the same three. Encoder and muxer have to agree on them, so change both together.
    const auto info = mAudioLayout->GetOutputAudioInfo();
    const AudioEncodeConfig config = MakeMultiSourceAudioConfig(
        *mEncodeParams, info->getSampleRate(), info->getChannel(), info->getFormat());
    const int32_t ret = mAudioEncoderService->Init(config);
    if (ret != 0) RMS_CYCLE_LOG(kLevelError, "AudioEncoderService init failed ret:%d ", ret);
    return ret;
}

void RecorderMultiSourcePlugin::uninitAudioEncoder() {
    if (!mAudioEncoderService) return;
    // A failure is logged and goes no further: this runs while a part is being undone or finished,
    // and the remaining steps must still be carried out.
    const int32_t ret = mAudioEncoderService->UnInit(AudioEncoderPluginUnInitReq(true));
    if (ret != 0) RMS_CYCLE_LOG(kLevelWarning, "AudioEncoderPlugin unInit failed ret:%d ", ret);
}

int32_t RecorderMultiSourcePlugin::initVideoEncoder() {
    if (!mVideoEncoderService) return kErrNoObject;
    VideoEncoderPluginConfig config;
    config.encodeConfig = MakeMultiSourceVideoConfig(*mEncodeParams, mReportId);
    config.pluginSettings.eventReportId = mReportId;
    const int32_t ret = mVideoEncoderService->Init(config);
    // The layout is set up only after a successful Init, since pixelBuffer depends on whether the
    // encoder turned out to be a hardware one. The output size, rate and rotation are the encode
    // parameters', so the composed pictures match what the encoder was configured for.
    if (ret == 0 && mVideoLayout) {
        VideoOutputConfig output;
        output.width = mEncodeParams->width;
        output.height = mEncodeParams->height;
        output.frameRate = static_cast<uint16_t>(mEncodeParams->fps);
        output.rotation = static_cast<uint16_t>(mEncodeParams->rotate);
        output.pixelFormat = 9;
        output.pixelBuffer = mVideoEncoderService->IsHardwareEncoder() ? 1 : 0;
        mVideoLayout->setOutputConfig(output);
    }
    return ret;
}

int32_t RecorderMultiSourcePlugin::initMuxer(const std::string& outputPath) {
    if (!mMuxerService || !mAudioLayout) return kErrNoObject;
    const auto info = mAudioLayout->GetOutputAudioInfo();
    const int32_t ret = mMuxerService->Init(MakeMultiSourceMuxerParam(
        outputPath, *mEncodeParams, info->getSampleRate(), info->getChannel(), info->getFormat()));
    if (ret != 0) RMS_CYCLE_LOG(kLevelError, "MuxerPlugin init failed ret:%d ", ret);
    return ret;
}

int32_t RecorderMultiSourcePlugin::playServices() {
    // The order matters: the muxer comes first, then the encoders that feed it, then the engines
    // that feed those, then the media source and last the timeline. Each receiver is thus running
    // before its sender starts to deliver.
    const std::pair<std::shared_ptr<TesqoPlugin>, const char*> services[] = {
        {mMuxerService, "mMuxerService"},
        {mVideoEncoderService, "mVideoEncoderService"},
        {mAudioEncoderService, "mAudioEncoderService"},
        {mVideoEngineService, "mVideoEngineService"},
        {mAudioEngineService, "mAudioEngineService"},
        {mMediaSourceService, "mMediaSourceService"},
        {mTimelineService, "mTimelineService"},
    };
    std::vector<std::shared_ptr<TesqoPlugin>> started;
    for (const auto& [service, name] : services) {
        const int32_t ret = PluginHelper::Play(service, true);
        // Only a negative result is a failure; positive codes count as started.
        if (ret < 0) {
            RMS_CYCLE_LOG(kLevelWarning, "Failed with code(%d); PluginHelper::Play(%s, true)", ret,
                          name);
            // Pauses just the services that did start, in the order they were started. The
            // encoders and the muxer stay initialised here; the caller's undo list takes care of
            // those.
            for (const auto& done : started) PluginHelper::Pause(done, false);
            return ret;
        }
        started.push_back(service);
    }
    return 0;
}

int32_t RecorderMultiSourcePlugin::doStartRecord(const std::string& outputPath,
                                                 int64_t maxDuration) {
    // Builds the part step by step and records an undo for each step that worked. A failure runs
    // the undos backwards and returns the failing step's own code, so the plugin is in kPreviewing
    // again and a new start can be tried. Nothing has been changed yet when the checks below
    // refuse the call.
    if (!inState(kPreviewing)) return kErrWrongState;
    RMS_CYCLE_LOG(kLevelDebug, "StartRecord outputPath:%s  maxDuration:%lld ", outputPath.c_str(),
                  static_cast<long long>(maxDuration));
    // Checked together up front because the steps and the undo functions below use these members
    // without testing them again.
    if (!mEncodeParams || !mAudioLayout || !mVideoLayout || !mMediaSourceService ||
        !mVideoEngineService || !mAudioEngineService || !mVideoEncoderService ||
        !mAudioEncoderService || !mMuxerService || !mTimelineService) {
        RMS_CYCLE_LOG(kLevelError, "StartRecord without its services");
        return kErrNoObject;
    }
    if (outputPath.empty() || !mEncodeParams->Encodable()) {
        RMS_CYCLE_LOG(
            kLevelError, "StartRecord bad output outputPath:%s  width:%u  height:%u  fps:%u ",
            outputPath.c_str(), mEncodeParams->width, mEncodeParams->height, mEncodeParams->fps);
        return kErrBadArgument;
    }
    rmsc::UndoList undo;
    // Returns the code it is given, so a failing step can undo and return in one statement.
    // Whatever happens during the undo does not replace that code.
    auto fail = [&undo](int32_t code, const char* step) {
        RMS_CYCLE_LOG(kLevelWarning, "Failed with code(%d); %s", code, step);
        undo.Run();
        return code;
    };

    // Has no undo: the rate is simply set again by the next start.
    mMediaSourceService->SetFps(static_cast<int32_t>(mEncodeParams->fps));

    // Has to precede initAudioEngine, which refuses a layout without sources.
    int32_t ret = addVirtualAudioSourceIfNeed();
    if (ret < 0) return fail(ret, "addVirtualAudioSourceIfNeed()");
    undo.Add("silentSource", [this] { removeVirtualAudioSource(); });

    ret = initAudioEngine();
    if (ret < 0) return fail(ret, "initAudioEngine()");
    undo.Add("audioEngine", [this] { mAudioEngineService->RemoveAllSources(); });

    ret = initAudioEncoder();
    if (ret < 0) return fail(ret, "initAudioEncoder()");
    undo.Add("audioEncoder", [this] { uninitAudioEncoder(); });

    ret = initVideoEncoder();
    if (ret < 0) return fail(ret, "initVideoEncoder()");
    undo.Add("videoEncoder", [this] { mVideoEncoderService->UnInit(); });

    // A part's file that the muxer made is removed again when the start fails; a file that was
    // there before is left alone.
    const bool existed = rmsc::PathExists(outputPath);
    ret = initMuxer(outputPath);
    if (ret < 0) {
        // The muxer's undo is not registered yet at this point, so a file left by a failed Init is
        // removed here. The test for existence comes before the Init, as afterwards a new file
        // could not be told from an old one.
        if (!existed && rmsc::PathExists(outputPath)) ::unlink(outputPath.c_str());
        return fail(ret, "initMuxer(outputPath)");
    }
    // The path is copied into the function. finishMuxer comes first so that the file is closed
    // before it is unlinked.
    undo.Add("muxer", [this, outputPath, existed] {
        finishMuxer();
        if (!existed) ::unlink(outputPath.c_str());
    });

    // Frames composed for the preview before the start do not open the part.
    if (const auto& queue = mVideoEngineService->GetTaskQueue()) queue->ClearDataTasks();
    mVideoEngineService->Flush();

    mVideoLayout->setRecording(true);
    updateVideoLayout();
    undo.Add("videoLayout", [this] {
        mVideoLayout->setRecording(false);
        updateVideoLayout();
    });

    const uint32_t previousState = mState;
    // The undo sets the state back before it reverts the video layout, so updateVideoLayout runs
    // in the earlier state on the way in and on the way back.
    mState = kRecording;
    updateAudioLayout();
    undo.Add("state", [this, previousState] { mState = previousState; });

    // Any result other than 0 is a failure here, while the other steps fail only below 0.
    ret = mAudioEngineService->Setup();
    if (ret != 0) {
        RMS_CYCLE_LOG(kLevelError, "Start Record fail: AudioEnginService Setup error code:%d ",
                      ret);
        undo.Run();
        return ret;
    }
    // The engine refuses to drop its sources while set up; a pause clears the set-up first.
    undo.Add("audioEngineSetup", [this] { PluginHelper::Pause(mAudioEngineService, true); });

    ret = playServices();
    if (ret < 0) return fail(ret, "playServices()");
    // Every service runs now. From here a part is ended through finishRecord, not through this
    // list.
    undo.Drop();

    // A negative value means no limit; checkStop and doStopRecord apply the maximum only when it
    // is 0 or more.
    mMaxDuration = maxDuration;
    // Names this part in its reports and lets onStopWaitExpired recognise a timer that belongs to
    // an earlier part.
    mRecordSid = rmsc::WallClockMillis();
    // Kept so that a cancel can remove the file; finishRecord clears it.
    mPartPath = outputPath;
    report(2001, "output_path=%s&sid=%lld", outputPath.c_str(), static_cast<long long>(mRecordSid));
    report(2002, "width=%u&height=%u&sid=%lld", mEncodeParams->width, mEncodeParams->height,
           static_cast<long long>(mRecordSid));
    // -1 stands for no progress yet. checkStop sends no duration until the first picture has
    // replaced it.
    mVideoDuration = -1;
    mAudioDuration = -1;
    return 0;
}

// --- progress and the end of a part ----------------------------------------------------------

int32_t RecorderMultiSourcePlugin::onAudioEncodeProgress(
    const std::shared_ptr<AudioEncodeProgressMsg>& msg) {
    if (!msg) return 0;
    RMS_CYCLE_LOG(kLevelDebug,
                  "Audio encode progress audioProgress->isInput:%d  audioProgress->progress:%lld ",
                  msg->isInput ? 1 : 0, static_cast<long long>(msg->progress));
    // Only progress on the encoder's input side counts towards the durations; output progress is
    // logged and dropped.
    if (!msg->isInput) return 0;
    // Taking the maximum keeps the duration from going back when a message carries an earlier
    // time.
    mAudioDuration = std::max(mAudioDuration, msg->progress);
    // While a stop is waiting, this call is what ends the part as soon as the missing audio has
    // arrived.
    checkStop(false);
    return 0;
}

int32_t RecorderMultiSourcePlugin::onVideoEncodeProgress(
    const std::shared_ptr<VideoEncodeProgressMsg>& msg) {
    if (!msg) return 0;
    RMS_CYCLE_LOG(kLevelDebug,
                  "Video encode progress videoProgress->isInput:%d  videoProgress->progress:%lld ",
                  msg->isInput ? 1 : 0, static_cast<long long>(msg->progress));
    if (!msg->isInput) return 0;
    // Same rule as for audio: input progress only, and never backwards.
    mVideoDuration = std::max(mVideoDuration, msg->progress);
    checkStop(false);
    return 0;
}

int32_t RecorderMultiSourcePlugin::checkStop(bool force) {
    // While recording, this only tells the application the duration; while stopping, it decides
    // whether the part can end. In other states it returns kErrNoObject, which the progress
    // handlers ignore, so progress that arrives after the end of a part does no harm.
    if (mState == kRecording) {
        // Audio that arrives before the first picture has no duration to show yet.
        if (mVideoDuration < 0) return 0;
        // Pictures may run past the limit, but the duration shown does not: 5,020,000 with a
        // maximum of 5,000,000 is shown as 5,000,000.
        const int64_t shown =
            mMaxDuration >= 0 ? std::min(mVideoDuration, mMaxDuration) : mVideoDuration;
        sendEvent(kEventDuration, shown);
        return 0;
    }
    if (mState != kStopping) return kErrNoObject;
    // The video counts as there within one output frame of the stop time.
    const int64_t frameUs =
        mEncodeParams && mEncodeParams->fps > 0 ? 1000000 / mEncodeParams->fps : 33333;
    // At 30 fps a frame is 33,333 µs. For a stop time of 2,000,000 the audio must reach 2,000,000,
    // but the video only 1,966,667, as its next frame would fall on the stop time or later. A
    // forced stop skips both conditions.
    if (!force &&
        (mAudioDuration < mStopingDuration || mVideoDuration + frameUs < mStopingDuration)) {
        RMS_CYCLE_LOG(
            kLevelDebug,
            "waiting stop mAudioDuration:%lld  mVideoDuration:%lld  "
            "mStopingDuration:%lld  mMaxDuration:%lld ",
            static_cast<long long>(mAudioDuration), static_cast<long long>(mVideoDuration),
            static_cast<long long>(mStopingDuration), static_cast<long long>(mMaxDuration));
        return 0;
    }
    RMS_CYCLE_LOG(kLevelDebug, "RecorderTaskDoneReq");
    // Both encoders are flushed before finishRecord, which shuts them down and closes the muxer.
    if (mAudioEncoderService) mAudioEncoderService->Flush();
    if (mVideoEncoderService) {
        PluginHelper::SendMsg(mVideoEncoderService, std::make_shared<VideoEncoderPluginFlushMsg>(),
                              false);
        mVideoEncoderService->Flush();
    }
    // The state must still be kStopping during this call, because finishMuxer picks the stop time
    // as the part's end by it. Only afterwards does the plugin return to kPreviewing and accept a
    // new part.
    finishRecord(false);
    mState = kPreviewing;
    return 0;
}

// Sets the end, closes the file and returns the part's length. finishRecord uses the result for
// the totals, while the undo of a failed start ignores it.
int64_t RecorderMultiSourcePlugin::finishMuxer() {
    if (!mMuxerService) return 0;
    // A stopped part ends at its stop time; a part ended otherwise (cancel, teardown) at its
    // last picture.
    const int64_t end =
        mState == kStopping && mStopingDuration > 0 ? mStopingDuration : mVideoDuration;
    // The end has to be set before UnInit below completes the file.
    PluginHelper::SendMsg(mMuxerService, std::make_shared<MuxerUpdateReq>(end), false);
    mMuxerService->Flush();
    MuxerUnInitParam unInit;
    unInit.flag = 1;
    mMuxerService->UnInit(unInit);
    int64_t durations[2] = {0, 0};
    MuxerDurationParam param;
    param.durations = durations;
    mMuxerService->GetDuration(param);
    RMS_CYCLE_LOG(kLevelDebug,
                  "MuxerGetDurationReq from MuxerService mVideoDuration:%lld  mMaxDuration:%lld  "
                  "duration.mVideoStreamDuration:%lld  duration.mAudioStreamDuration:%lld ",
                  static_cast<long long>(mVideoDuration), static_cast<long long>(mMaxDuration),
                  static_cast<long long>(durations[0]), static_cast<long long>(durations[1]));
    // Slot 0 is the video stream and slot 1 the audio stream. A part in which either one is empty
    // counts as 0 long, so it does not move the recording's timeline.
    if (durations[0] < 1 || durations[1] < 1) return 0;
    // The longer stream gives the length: 2,000,000 of video and 2,010,000 of audio make
    // 2,010,000.
    return std::max(durations[0], durations[1]);
}

// Common end of a stopped and a cancelled part. It takes the chain down from the front: the wait
// timer, the running services, the audio sources, the two encoders and last the muxer they write
// to. The caller changes mState afterwards.
int32_t RecorderMultiSourcePlugin::finishRecord(bool cancel) {
    stopStopWait();
    stopServices();
    // Has to follow stopServices, since the engine does not drop its sources while it is set up.
    if (mAudioEngineService) mAudioEngineService->RemoveAllSources();
    uninitAudioEncoder();
    if (mVideoEncoderService) mVideoEncoderService->UnInit();
    // Runs for a cancelled part too, so that the file is closed before it is removed.
    int64_t d = finishMuxer();
    if (cancel) {
        d = 0;
        // A cancelled part leaves no file behind.
        if (!mPartPath.empty() && ::unlink(mPartPath.c_str()) != 0) {
            RMS_CYCLE_LOG(kLevelWarning, "cancelled part not removed path:%s ", mPartPath.c_str());
        }
    } else {
        report(2005,
               "a_duration=%lld&v_duration=%lld&file_duration=%lld&width=%u&height=%u&sid=%lld",
               static_cast<long long>(mAudioDuration), static_cast<long long>(mVideoDuration),
               static_cast<long long>(d), mEncodeParams ? mEncodeParams->width : 0u,
               mEncodeParams ? mEncodeParams->height : 0u, static_cast<long long>(mRecordSid));
    }
    // Without this, the path of a finished part would still be there for a later cancel to delete.
    mPartPath.clear();
    // Replaces the duration shown during recording with the file's real length, or with 0 after a
    // cancel.
    sendEvent(kEventDuration, d);
    sendEvent(kEventExit, d, d);
    // After a cancel d is 0, so both totals end up equal and the next part starts where the
    // cancelled one did.
    mLastTotalDuration = mTotalDuration + d;
    if (!cancel) {
        mTotalDuration = mLastTotalDuration;
        if (mMediaSourceService) {
            // The total is in recording time, the media source works in source time. With
            // 3,000,000 recorded before and a part of 2,000,000, the total is 5,000,000; at tempo
            // 2 the next source time is 10,000,000.
            mMediaSourceService->SetStartTime(rmsc::ScaledByTempo(mTotalDuration, mTempo), 1);
        }
    }
    return 0;
}

// --- stop and cancel -------------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::doStopRecord(bool force) {
    // A second, forced stop cuts short the wait of an earlier one. A second stop without force is
    // refused by the next check.
    if (force && mState == kStopping) {
        checkStop(true);
        return 0;
    }
    if (mState != kRecording) return kErrWrongState;
    RMS_CYCLE_LOG(kLevelDebug, "StopRecord");
    // Set first, so that the checkStop calls below and later progress messages take the stopping
    // branch.
    mState = kStopping;
    if (mVideoLayout) mVideoLayout->setRecording(false);
    updateVideoLayout();
    // The audio reaches its encoder without the render path's delay and may already be further
    // into the part than the video; the muxer cannot take written audio back, so the part ends
    // at the later of the two (within the maximum) and waits for the video up to there.
    int64_t stopAt = mVideoDuration;
    // With video at 4,900,000 and audio at 5,100,000 the part ends at 5,100,000, or at 5,000,000
    // if that is the maximum. Before the first picture the stop time stays at -1 even if audio has
    // arrived; both conditions in checkStop then hold at once and the part ends without a wait.
    if (mVideoDuration >= 0 && mAudioDuration > mVideoDuration) stopAt = mAudioDuration;
    mStopingDuration = mMaxDuration >= 0 && stopAt >= mMaxDuration ? mMaxDuration : stopAt;
    if (mMediaSourceService) mMediaSourceService->SetStopTime(mStopingDuration);
    // The services run on for a while past the stop time (the stop waits for the audio): the file
    // ends at the stop time in both streams. Set before later packets reach the muxer, so that
    // they are cut there.
    if (mMuxerService && mStopingDuration > 0) {
        // A failure is only logged, because finishMuxer sends the same end again before it closes
        // the file.
        const int32_t limited = PluginHelper::SendMsg(
            mMuxerService, std::make_shared<MuxerUpdateReq>(mStopingDuration), true);
        if (limited != 0) {
            RMS_CYCLE_LOG(kLevelWarning, "part end not set in the muxer ret:%d ", limited);
        }
    }
    sendEvent(kEventEncoderInfo, mEncodeParams ? mEncodeParams->codecId : 0, 0, 0, 0, 0);
    report(2003, "sid=%lld", static_cast<long long>(mRecordSid));
    if (force) {
        checkStop(true);
        return 0;
    }
    // The audio may already be there; else the part ends at a later audio progress, or as
    // forced once the wait has run out.
    checkStop(false);
    // checkStop has already moved on to kPreviewing if nothing was missing, and then no timer may
    // be started.
    if (mState == kStopping) startStopWait();
    return 0;
}

void RecorderMultiSourcePlugin::startStopWait() {
    // There is at most one wait timer, so one that is still set is stopped first.
    stopStopWait();
    const int32_t waitMs = mOptions.stopAudioWaitMs;
    // With no wait configured the part ends right here, before the stop call returns.
    if (waitMs <= 0) {
        onStopWaitExpired(mRecordSid);
        return;
    }
    // The timer task holds only a weak pointer: a pending wait does not keep the plugin alive, and
    // one that fires after the plugin is gone does nothing.
    std::weak_ptr<RecorderMultiSourcePlugin> weak =
        std::static_pointer_cast<RecorderMultiSourcePlugin>(shared_from_this());
    // Copied now, because mRecordSid may belong to another part by the time the timer fires.
    const int64_t sid = mRecordSid;
    auto task = avbase::CoreTask::create(AVBASE_FROM_HERE, "stopWaitExpired",
                                         avbase::kTaskTypeCommand, [weak, sid] {
                                             if (auto self = weak.lock()) {
                                                 self->onStopWaitExpired(sid);
                                             }
                                         });
    int32_t error = 0;
    mStopWaitTimer = GetTaskQueue()->StartTimerTask(task, waitMs, nullptr, false, &error);
    if (!mStopWaitTimer) {
        // Without a timer nothing would bound the wait: the part ends now.
        RMS_CYCLE_LOG(kLevelWarning, "stop wait timer not started error:%d ", error);
        onStopWaitExpired(sid);
    }
}

// Harmless when no timer is set, so finishRecord can call it for any kind of end.
void RecorderMultiSourcePlugin::stopStopWait() {
    if (!mStopWaitTimer) return;
    GetTaskQueue()->StopTimerTask(mStopWaitTimer);
    mStopWaitTimer.reset();
}

void RecorderMultiSourcePlugin::onStopWaitExpired(int64_t sid) {
    // Dropped first, because checkStop below leads through finishRecord to stopStopWait, which
    // would otherwise try to stop the very timer whose task is running.
    mStopWaitTimer.reset();
    // The audio may have arrived just before the timer fired, or a new part may have been started
    // since; in both cases the expiry has nothing to end.
    if (mState != kStopping || sid != mRecordSid) return;
    RMS_CYCLE_LOG(kLevelWarning,
                  "stop wait for audio ran out, part ends as forced mAudioDuration:%lld  "
                  "mStopingDuration:%lld  waitMs:%d ",
                  static_cast<long long>(mAudioDuration), static_cast<long long>(mStopingDuration),
                  mOptions.stopAudioWaitMs);
    checkStop(true);
}

void RecorderMultiSourcePlugin::doCancelRecord() {
    // Only a running part can be cancelled. One that is already stopping keeps its file and is
    // finished by checkStop.
    if (mState != kRecording) return;
    RMS_CYCLE_LOG(kLevelDebug, "CancelRecord");
    // The state is still kRecording here, so finishMuxer takes the last picture as the end.
    finishRecord(true);
    report(2013, "sid=%lld", static_cast<long long>(mRecordSid));
    if (mVideoLayout) mVideoLayout->setRecording(false);
    mState = kPreviewing;
}

// A part that is still recording is discarded together with its file, while one whose stop was
// already requested is finished at once and kept. In any other state there is nothing to end.
void RecorderMultiSourcePlugin::endPartOnTeardown() {
    if (mState == kRecording) {
        RMS_CYCLE_LOG(kLevelWarning, "part cancelled by teardown");
        doCancelRecord();
    } else if (mState == kStopping) {
        RMS_CYCLE_LOG(kLevelWarning, "part finished by teardown");
        checkStop(true);
    }
}

// --- seek ------------------------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::doSeek(int64_t time) {
    // Not allowed during a part, since finishRecord adds the part's length to the total that a
    // seek changes.
    if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
    // A seek back to where the last part ended, off by rounding, lands there exactly.
    if (std::llabs(time - mLastTotalDuration) <= 999) time = mLastTotalDuration;
    RMS_CYCLE_LOG(kLevelDebug, "Seek seekTime:%lld  mTempo:%f ", static_cast<long long>(time),
                  static_cast<double>(mTempo));
    // Tested after the rounding step, so with nothing recorded yet -500 becomes 0 and is accepted,
    // while -1000 is refused.
    if (time < 0) {
        RMS_CYCLE_LOG(kLevelError, "Seek refused seekTime:%lld ", static_cast<long long>(time));
        return kErrBadArgument;
    }
    if (time < mLastTotalDuration) {
        // Only noted in the log; the seek goes on and the parts already recorded stay as they are.
        RMS_CYCLE_LOG(kLevelInfo,
                      "no deletion, but the timeline went back seekTime:%lld  "
                      "mLastTotalDuration:%lld ",
                      static_cast<long long>(time), static_cast<long long>(mLastTotalDuration));
    }
    // Only the start of the next part moves. mLastTotalDuration keeps the old end until a part
    // finishes or is cancelled, so a later seek can still land on it: with an end of 5,000,000, a
    // seek to 4,999,400 becomes 5,000,000.
    mTotalDuration = time;
    if (!mMediaSourceService) return kErrNoObject;
    // The seek time is recording time and is converted as in finishRecord: 3,000,000 at tempo 0.5
    // starts the source at 1,500,000.
    return mMediaSourceService->SetStartTime(rmsc::ScaledByTempo(time, mTempo), 0);
}

}  // namespace zerivo::nerbo

#undef RMS_CYCLE_LOG
