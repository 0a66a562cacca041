// MixService: construction, Init and UnInit, tracks and streams, the output configuration and
// the background setters. Every operation runs as a task on the service's queue.

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/tools/media_utils/MediaPathChecks.h"
#include "engine/tools/mix_composer/MixAudioDemuxService.h"
#include "engine/tools/mix_composer/MixCallback.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "engine/tools/mix_composer/MixService.h"
#include "engine/tools/mix_composer/MixServiceLog.h"
#include "engine/tools/mix_composer/TrackRegistry.h"
#include "platform/MutexLock.h"
#include "renderer/options/BufferOutputOption.h"

namespace zerivo::nerbo {
namespace {
constexpr int32_t kMixVideoEncoderType = 3;
constexpr int32_t kMixAudioEncoderType = 5;
constexpr int32_t kMixVideoPoolType = 15;
constexpr int32_t kMixMuxerType = 1;
// Output sides the encoder and the render target take.
constexpr int32_t kMixMaxSide = 8192;

// Infinity and NaN fail the first test; zero passes, so a zero width or radius is accepted.
bool MixFiniteNonNegative(float v) {
    return std::isfinite(v) && v >= 0.0f;
}

// The probed facts of one file: its stream parameters and durations; false when it does not open.
struct MixProbe {
    DemuxStreamParam param;
    // Both durations stay at -1 when the file does not open, which callers treat like an unknown
    // length because they test for values above zero.
    int64_t audioDuration = -1;
    int64_t videoDuration = -1;
    bool opened = false;
};

// Opens the file only long enough to copy its facts. The demuxer is taken down on the failure path
// too, and param then keeps its defaults.
MixProbe MixProbeFile(const std::string& path) {
    MixProbe probe;
    FFmpegDemuxer demuxer;
    probe.opened = demuxer.Init(path) == 0;
    if (probe.opened) {
        probe.param = demuxer.GetStreamParam();
        probe.audioDuration = demuxer.GetAudioDuration();
        probe.videoDuration = demuxer.GetVideoDuration();
    }
    demuxer.UnInit();
    return probe;
}
}  // namespace

MixService::MixService(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "mix_plugin", "mix_p", 1), layout_(std::make_unique<MixLayout>()) {
    // These values hold until DoConfigOutputParam probes the mix track's file and replaces the
    // whole struct.
    mixFileParam_.audio.codecId = 1000;
    mixFileParam_.audio.sampleFormat = -1;
}

// Defined here rather than in the header because the std::unique_ptr members need the complete
// types of MixLayout, TrackRegistry and MixAudioDemuxService to delete them.
MixService::~MixService() = default;

// Reads the registry without going through the queue, so it must not overlap a task that changes
// the tracks. Null before Init and after UnInit.
const Track* MixService::FindTrackForTesting(uint32_t trackId) const {
    return tracks_ ? tracks_->Find(trackId) : nullptr;
}

int32_t MixService::Init(bool isForMixRecorder, int64_t reportId) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "Init", false);
    // Capturing by reference works here and in the other operations because ReceiveSyncTask
    // returns only after the task has run.
    return ReceiveSyncTask([&] { return DoInit(isForMixRecorder, reportId); });
}

// Builds the components that do not depend on the output settings, links encoder to muxer and ties
// the clocks together. The state moves to initialised last, so a failure on the way leaves the
// service ready for another Init.
int32_t MixService::DoInit(bool isForMixRecorder, int64_t reportId) {
    UMB_LOGD(kMixServiceTag, "RecordInit isForMixRecorder %d reportId %lld", isForMixRecorder,
             static_cast<long long>(reportId));
    reportId_ = reportId;
    isForMixRecorder_ = isForMixRecorder;
    if (mixState_.load() != kMixCreated) {
        UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
        return kMixErrorWrongState;
    }
    MicroCoreHandler* core = GetMicroCore();
    SetClock(std::make_shared<Clock>());

    videoEncoder_ = std::make_shared<VideoEncoderPlugin>(core, kMixVideoEncoderType);
    // Component events are addressed by plugin id; this routes the encoder's events to this
    // service, as is done below for the audio encoder and the muxer.
    videoEncoder_->SetEventAddr(id());
    videoEncoder_->CommonInit();

    audioEncoder_ = std::make_shared<AudioEncoderPlugin>(core, kMixAudioEncoderType);
    audioEncoder_->SetEventAddr(id());
    audioEncoder_->CommonInit();

    videoPool_ = std::make_shared<VideoPoolPlugin>(core, kMixVideoPoolType);
    videoPool_->SetClock(std::make_shared<Clock>());
    videoPool_->SetExportDecoding(true);
    videoPool_->CommonInit();

    muxer_ = std::make_shared<MuxerPlugin>(core, kMixMuxerType);
    muxer_->SetEventAddr(id());
    muxer_->SetClock(std::make_shared<Clock>());
    muxer_->CommonInit();
    UMB_LOGD(kMixServiceTag, "mMuxerPlugin CommonInit");

    // The video compositor (CPU or GL) joins the pool and the encoder at StartMix.
    core->LinkSourceDest(videoEncoder_, muxer_, nullptr);
    // The muxer's clock notifies both the service and the pool. All three clocks have to be set
    // before this point, which is why SetClock is called on each of them above.
    const auto clock = muxer_->GetClock();
    clock->SubscribePlayedTimeNotify(GetClock());
    clock->SubscribePlayedTimeNotify(videoPool_->GetClock());

    // Checked while tracks_ is still null and the state is still created, so the failure path has
    // only components to take down.
    if (const int32_t fault = initFault_.load(); fault != 0) {
        UMB_LOGE(kMixServiceTag, "Init failed! ErrorCode[%d]", fault);
        // The service stays in state 1 without components: nothing is left to leak.
        UnInitAllComponent(false);
        return fault;
    }

    // Made before the state changes: operations that check for the initialised state dereference
    // tracks_ without a null test.
    tracks_ = std::make_unique<TrackRegistry>();
    mixState_.store(kMixInitialised);
    return 0;
}

int32_t MixService::UnInit() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "UnInit", false);
    return ReceiveSyncTask([this] { return DoUnInit(); });
}

int32_t MixService::CommonUninit() {
    // Set before the base call so that DoUnInit, when it runs again as part of that call, can tell
    // the repeat from a misplaced UnInit.
    commonUninit_.store(true);
    return TesqoPlugin::CommonUninit();
}

int32_t MixService::DoUnInit() {
    const int32_t state = mixState_.load();
    // CommonUninit runs this hook once more after the facade's UnInit: nothing is left to do.
    if (state == kMixCreated && commonUninit_.load() && !tracks_) return 0;
    // A running or paused mix is refused as well; it has to end through completion, failure,
    // StopMix or CancelMix first.
    if (state != kMixInitialised && state != kMixConfigured) {
        UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", state);
        return kMixErrorWrongState;
    }
    UnInitAllComponent(false);
    // A configured output that no mix finished is an empty file of the muxer's.
    if (state == kMixConfigured) RemoveOutputFile();
    // The layout is not reset here. It is made in the constructor, and the background setters use
    // it without checking the state.
    tracks_.reset();
    bufferOutput_.reset();
    streamActions_.clear();
    {
        // callback_ is guarded by this mutex, even though the teardown itself already runs on the
        // queue.
        platform::MutexLock lock(callbackMutex_);
        callback_.reset();
    }
    mixState_.store(kMixCreated);
    return 0;
}

int32_t MixService::CreateTrack(LayoutParam& param, bool sameClip) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "CreateTrack", false);
    return ReceiveSyncTask([&]() -> int32_t {
        // Tests the registry and not the state, so what matters is that Init has run. Streams can
        // be added to the new track only while the service is in the initialised state.
        if (!tracks_) {
            UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
            return kMixErrorWrongState;
        }
        if (!MixFiniteNonNegative(param.centerX) || !MixFiniteNonNegative(param.centerY) ||
            !MixFiniteNonNegative(param.width) || !MixFiniteNonNegative(param.height)) {
            UMB_LOGE(kMixServiceTag, "invalid track rectangle [%f, %f, %f, %f]",
                     double(param.centerX), double(param.centerY), double(param.width),
                     double(param.height));
            return kMixErrorBadArgument;
        }
        // An id is used up only once the rectangle has passed. Numbering starts at 1, so a
        // positive result is a track id and a negative one an error code.
        const uint32_t trackId = nextTrackId_++;
        tracks_->Insert(trackId, Track(trackId, param, sameClip));
        return int32_t(trackId);
    });
}

int32_t MixService::ConfigTrackBorder(uint32_t trackId, const PureColorBorderParam& border) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "ConfigTrackBorder", false);
    return ReceiveSyncTask([&]() -> int32_t {
        // Has to come before the lookup: the initialised state is what guarantees that tracks_
        // exists.
        if (mixState_.load() != kMixInitialised) {
            UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
            return kMixErrorWrongState;
        }
        Track* track = tracks_->Find(trackId);
        if (!track) {
            UMB_LOGE(kMixServiceTag, "Not find track by id %d", int(trackId));
            return kMixErrorNoTrack;
        }
        if (!MixFiniteNonNegative(border.width) || !MixFiniteNonNegative(border.cornerRadius)) {
            UMB_LOGE(kMixServiceTag, "invalid border width %f radius %f", double(border.width),
                     double(border.cornerRadius));
            return kMixErrorBadArgument;
        }
        track->SetBorder(border);
        return 0;
    });
}

int32_t MixService::AddStream(MixStreamInfo& info) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "AddStream", false);
    return ReceiveSyncTask([&] { return DoAddStream(info); });
}

// Checks the arguments first and opens the file only when they pass, since probing is the costly
// step. On success the stream either extends the track's last one or is added with the picture
// size and rotation found in the file.
int32_t MixService::DoAddStream(MixStreamInfo& info) {
    if (mixState_.load() != kMixInitialised) {
        UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
        return kMixErrorWrongState;
    }
    // The id is signed here but unsigned in the registry; a negative value would turn into a large
    // id, so it is refused before the cast.
    Track* track = info.trackId > 0 ? tracks_->Find(uint32_t(info.trackId)) : nullptr;
    if (!track) {
        UMB_LOGE(kMixServiceTag, "Not find track by id %d", info.trackId);
        return kMixErrorNoTrack;
    }
    // A null path becomes an empty string, which the next check refuses.
    const std::string path = info.path ? info.path : "";
    if (path.empty() || RefuseNonRegularInput(kMixServiceTag, path)) {
        UMB_LOGE(kMixServiceTag, "Demuxer init failed, filepath[%s]", path.c_str());
        return kMixErrorGeneric;
    }
    if (info.startTime < 0 || info.endTime < 0) {
        UMB_LOGE(kMixServiceTag, "invalid stream span [%lld, %lld]",
                 static_cast<long long>(info.startTime), static_cast<long long>(info.endTime));
        return kMixErrorBadArgument;
    }
    const MixProbe probe = MixProbeFile(path);
    // The mix draws pictures: a file without video has nothing to show.
    if (!probe.opened || probe.param.video.width <= 0 || probe.param.video.height <= 0) {
        UMB_LOGE(kMixServiceTag, "Demuxer init failed, filepath[%s]", path.c_str());
        return kMixErrorGeneric;
    }
    // The video length sets the limit; the audio length stands in only when the file gives no
    // positive video length.
    int64_t fileDuration = probe.videoDuration;
    if (fileDuration <= 0 && probe.audioDuration > 0) fileDuration = probe.audioDuration;
    // For a file of length 8000, the spans [2000, 0], [2000, 2000] and [2000, 9000] all end at
    // 8000, while [2000, 5000] is kept. An end of 0 therefore means the rest of the file.
    if (info.endTime == 0 || info.endTime == info.startTime || info.endTime > fileDuration) {
        info.endTime = fileDuration;
    }
    // Tested after the end was adjusted: a start of 9000 in a file of 8000 fails here, as does a
    // file without a known length. The caller's endTime may already be rewritten when this
    // returns.
    if (info.startTime >= info.endTime) {
        UMB_LOGE(kMixServiceTag, "stream start %lld is not before its end %lld",
                 static_cast<long long>(info.startTime), static_cast<long long>(info.endTime));
        return kMixErrorBadArgument;
    }
    // On a same-clip track a span that continues the last stream is merged into it, so no new
    // stream id is taken and no entry is added. JoinLastStream is tried only when the track
    // already has some length.
    if (track->IsSameClip() && track->GetDuration() > 0 &&
        track->JoinLastStream(path, info.startTime, info.endTime)) {
        return 0;
    }
    // One counter serves all tracks, so a stream id is not repeated between them.
    const FileStreamTrack stream =
        track->MakeStream(path, nextStreamId_++, info.startTime, info.endTime);
    // Keeps the probed picture size and rotation next to the stream.
    MixStreamEntry entry;
    entry.displayMode = info.displayMode;
    entry.width = probe.param.video.width;
    entry.height = probe.param.video.height;
    entry.rotation = probe.param.video.rotation;
    track->AddStream(stream, entry);
    return 0;
}

int32_t MixService::RemoveStream(uint32_t trackId, int32_t streamId) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "RemoveStream", false);
    return ReceiveSyncTask([&] { return DoRemoveStream(trackId, streamId); });
}

int32_t MixService::DoRemoveStream(uint32_t trackId, int32_t streamId) {
    if (mixState_.load() != kMixInitialised) {
        UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
        return kMixErrorWrongState;
    }
    Track* track = tracks_->Find(trackId);
    if (!track) {
        UMB_LOGE(kMixServiceTag, "Not find track width trackId %d", int(trackId));
        // An unknown track, an unknown stream and a wrong state share one code here; the log line
        // tells them apart.
        return kMixErrorWrongState;
    }
    if (!track->RemoveStream(streamId)) {
        UMB_LOGE(kMixServiceTag, "Not find file stream with streamId %d in track %d", streamId,
                 int(trackId));
        return kMixErrorWrongState;
    }
    return 0;
}

// Collects each stream's main path and its file list, in track order and without removing
// duplicates. Needs tracks_, so it may be called only after Init.
std::vector<std::string> MixService::InputFiles() const {
    std::vector<std::string> files;
    for (const auto& [id, track] : tracks_->All()) {
        for (const auto& stream : track.GetStreams()) {
            files.push_back(stream.mFilePath);
            files.insert(files.end(), stream.mFileList.begin(), stream.mFileList.end());
        }
    }
    return files;
}

int32_t MixService::ConfigOutputParam(OutputParam& param) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "ConfigOutputParam", false);
    return ReceiveSyncTask([&] { return DoConfigOutputParam(param); });
}

// Validates everything before storing anything, then derives the duration, the audio tracks and
// the audio type, and finally sets up the muxer from them. The order matters, as each step reads
// members the previous ones filled. If the muxer refuses, the state stays initialised and the call
// can be repeated.
int32_t MixService::DoConfigOutputParam(OutputParam& param) {
    if (mixState_.load() != kMixInitialised) {
        UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
        return kMixErrorWrongState;
    }
    if (param.width < 1 || param.height < 1 || param.width > kMixMaxSide ||
        param.height > kMixMaxSide) {
        UMB_LOGE(kMixServiceTag, "invalid output size %dx%d", param.width, param.height);
        return kMixErrorBadSize;
    }
    // Zero asks for the default. It is replaced before the range check, which would refuse it, and
    // the caller sees the 25 in its own struct.
    if (param.fps == 0) param.fps = 25;
    if (param.fps < 1 || param.fps > 240 || param.gop < 0) {
        UMB_LOGE(kMixServiceTag, "invalid output rate %d or group %d", param.fps, param.gop);
        return kMixErrorBadArgument;
    }
    for (const auto& entry : param.audioTracks) {
        // A weight of zero is allowed.
        if (!std::isfinite(entry.weight) || entry.weight < 0.0f) {
            UMB_LOGE(kMixServiceTag, "invalid weight %f of track %d", double(entry.weight),
                     entry.trackId);
            return kMixErrorBadArgument;
        }
    }
    // The comparison covers the streams present now. AddStream is refused once the output is
    // configured, so no input can join later without being compared.
    if (param.path.empty() || RefuseOutputOverInput(kMixServiceTag, param.path, InputFiles())) {
        UMB_LOGE(kMixServiceTag, "output path [%s] refused", param.path.c_str());
        return kMixErrorOutputIsInput;
    }
    output_ = param;
    // Gives the layout the output size, which it needs to place the tracks.
    layout_->OnChange(output_.width, output_.height);

    // The longest track sets the length unless a reference track is named: tracks of 4000 and 9000
    // give 9000, or 4000 with the first as reference. A reference id that is not found is logged
    // and the longest track still counts.
    mixDuration_ = 0;
    for (const auto& [id, track] : tracks_->All())
        mixDuration_ = std::max(mixDuration_, track.GetDuration());
    if (output_.durationRefTrackId > 0) {
        if (const Track* ref = tracks_->Find(uint32_t(output_.durationRefTrackId))) {
            mixDuration_ = ref->GetDuration();
        } else {
            UMB_LOGE(kMixServiceTag, "Not find track with track id %d", output_.durationRefTrackId);
        }
    }

    // Cleared first so that ChooseAudioInput cannot take the facts of an earlier configuration for
    // this one.
    mixFileProbed_ = false;
    if (Track* mix =
            output_.mixTrackId > 0 ? tracks_->Find(uint32_t(output_.mixTrackId)) : nullptr) {
        if (const FileStreamTrack* first = mix->NextStream()) {
            // Only the track's first file is probed; it stands for the format of the whole track.
            const MixProbe probe = MixProbeFile(first->mFilePath);
            mixAudioDuration_ = probe.audioDuration;
            mixVideoDuration_ = probe.videoDuration;
            mixFileParam_ = probe.param;
            mixFileProbed_ = true;
        }
        // Undoes the NextStream call above, so that a later walk over the track begins at its
        // first stream.
        mix->ResetCursor();
    }

    // A separate copy, so that output_.audioTracks stays as the caller gave it and listed() keeps
    // testing the original entries.
    workingAudioTracks_ = output_.audioTracks;
    const auto listed = [this](int32_t trackId) {
        for (const auto& entry : output_.audioTracks)
            if (entry.trackId == trackId) return true;
        return false;
    };
    // Adds the far track of an echo pair when its partner is mixed but it is not listed itself.
    // With track 1 listed and the pair 1 and 3, the working list becomes 1 and 3, which makes
    // ChooseAudioInput choose mixing over copying.
    for (const auto& pair : output_.echoPairs) {
        if (listed(pair.trackId) && !listed(pair.farTrackId))
            workingAudioTracks_.push_back({pair.farTrackId, 10.0f});
    }

    MuxerInitParam muxer;
    muxer.output = output_.path;
    muxer.duration = mixDuration_;
    muxer.bHasVideo = true;
    muxer.vCodecId = 1;
    muxer.width = output_.width;
    muxer.height = output_.height;
    muxer.rotate = 0;
    muxer.faststart = true;
    // Must run after the working list and the mix file's probe are ready and before the muxer's
    // Init, because it also fills copiedAudio_, which is read below.
    const int32_t type = ChooseAudioInput();
    if (type != 0) {
        muxer.bHasAudio = true;
        // Mixed audio has a fixed output format of two channels at 44100 Hz; copied audio keeps
        // the channels, rate and sample format of its source.
        if (type == 2) {
            muxer.aCodecId = kAudioCodecAac;
            muxer.channels = 2;
            muxer.sampleRate = 44100;
            muxer.audioformat = 1;
        } else {
            muxer.aCodecId = kAudioCodecAac;
            muxer.channels = copiedAudio_.channels;
            muxer.sampleRate = copiedAudio_.sampleRate;
            muxer.audioformat = copiedAudio_.sampleFormat;
        }
    } else {
        muxer.aCodecId = 0;
        muxer.audioformat = -1;
    }
    // From here on an output file may exist, which is why DoUnInit removes it when it leaves the
    // configured state.
    const int32_t rc = muxer_->Init(muxer);
    UMB_LOGD(kMixServiceTag, "mMuxerPlugin Init");
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "Init muxer failed!ErrorCode[%d]", rc);
        return rc;
    }
    mixState_.store(kMixConfigured);
    return 0;
}

// Audio input type from the working audio track list; for one copied track, its format in
// copiedAudio_. Copied audio always reaches the muxer as AAC (other codecs are transcoded).
int32_t MixService::ChooseAudioInput() {
    // 0 is no audio, 1 one copied track, 2 mixed audio. Two or more working tracks are always
    // mixed; a single track is mixed only if it has several streams.
    int32_t type = 0;
    if (workingAudioTracks_.size() >= 2) {
        type = 2;
    } else if (workingAudioTracks_.size() == 1) {
        const int32_t trackId = workingAudioTracks_.front().trackId;
        Track* track = trackId > 0 ? tracks_->Find(uint32_t(trackId)) : nullptr;
        // Several streams have to be joined into one, which copying a single file cannot do.
        if (track && track->GetStreams().size() >= 2) {
            type = 2;
        } else if (trackId == output_.mixTrackId && mixFileProbed_) {
            // Reuses the probe made for the mix track instead of opening its file again.
            copiedAudio_ = mixFileParam_.audio;
            // Without a positive channel count and sample rate there is nothing to copy, so the
            // mix goes on without audio.
            type = copiedAudio_.channels > 0 && copiedAudio_.sampleRate > 0 ? 1 : 0;
        } else if (track && !track->GetStreams().empty()) {
            // The track has exactly one stream at this point, so its first file gives the format.
            // If that file does not open, the default parameters go through the same check below.
            copiedAudio_ = MixProbeFile(track->GetStreams().front().mFilePath).param.audio;
            track->ResetCursor();
            type = copiedAudio_.channels > 0 && copiedAudio_.sampleRate > 0 ? 1 : 0;
        }
    }
    if (type == 2) UMB_LOGD(kMixServiceTag, "AudioProcessInputType Change to Many");
    // Stored atomically because AudioInputType() reads it without going through the queue.
    audioInputType_.store(type);
    return type;
}

int32_t MixService::SetBackgroundColor(int64_t colour) {
    return ReceiveSyncTask([&] {
        // Keeps the low 24 bits and drops anything above them: 0xFF112233 becomes 0x112233.
        layout_->SetBackgroundColor(colour & 0xFFFFFF);
        return 0;
    });
}

int32_t MixService::SetBackgroundDisplayMode(int32_t mode) {
    return ReceiveSyncTask([&] {
        // The mode is passed on unchecked by the service; like the other background setters this
        // works before Init.
        layout_->SetBackgroundDisplayMode(mode);
        return 0;
    });
}

int32_t MixService::SetBackgroundData(void* pixels, int32_t width, int32_t height,
                                      int32_t bytesPerRow) {
    // The result is the layout's own code. The service adds no check of the size or the pointer.
    return ReceiveSyncTask(
        [&] { return layout_->SetBackgroundData(pixels, width, height, bytesPerRow); });
}

}  // namespace zerivo::nerbo
