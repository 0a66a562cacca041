/*
 * Mixes the audio of several timeline tracks into one output, 10 ms at a time. A frame enters
 * through OnData, is clipped, converted and queued in its stream's Info, then cut into 10 ms
 * records for that stream's decoder port. Once the expected ports exist, ProcessAudioFrame runs
 * the conference's heartbeat, and mixed records return through EncoderCallback and leave by the
 * output links. In query mode 1 OnProcess also asks the input links for what follows each stream's
 * receive time. DoCreate has to come first, since frames are refused without a conference.
 */
#include "engine/audio/AudioProcessPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kAudioProcessPluginTag = "audio_process";
constexpr int64_t kEndGraceUs = 400000;    // silence fed to an ended stream
// One 10 ms step less than kEndGraceUs, so a port is closed while InWindow still holds for its
// stream. For a track ending at 1000000 the port is closed from t = 1390000 on and the window ends
// at 1400000.
constexpr int64_t kCloseAfterUs = 390000;  // its port is closed this long after its end
// Up to this bound a double holds each whole microsecond exactly, which receiveExact needs, and
// adding durations or grace times stays far from the int64 limit.
constexpr int64_t kMaxPts = int64_t{1} << 52;
// Audio asked of the pool per request (joined frames), and the most a stream's list holds
// before it asks again: one answer per several decoded frames, not one each.
constexpr int64_t kAnswerSpanUs = 200000;
constexpr int64_t kMaxQueuedUs = 500000;

// Bytes of one 10 ms step in the frame's format, whole samples.
uint32_t StepBytes(const AudioFrame& frame) {
    // sampleDepth is in bytes. 48000 Hz stereo with 2 bytes gives 1920; 22050 Hz mono gives 441,
    // which is cut to 440 so that no step ends in the middle of a sample.
    const int64_t frameBytes = int64_t{frame.channels} * frame.sampleDepth;
    const int64_t bytes =
        int64_t{frame.sampleRate} * frameBytes * AudioProcessPlugin::kStepUs / 1000000;
    return static_cast<uint32_t>(frameBytes > 0 ? bytes - bytes % frameBytes : bytes);
}

int64_t QueuedUs(const std::list<std::shared_ptr<AudioFrame>>& frames) {
    int64_t us = 0;
    // A null entry stands for one step of silence and counts as such, so silence fills the list's
    // time budget like audio does.
    for (const auto& f : frames) us += f ? f->GetDuration() : AudioProcessPlugin::kStepUs;
    return us;
}

// Compares the exact type id, so a message of a derived class with its own id would not match. The
// message must not be null, and the result points into it, so it is good only while the caller
// holds the message.
template <typename M>
const M* As(const std::shared_ptr<PluginMsg>& msg) {
    return msg->type_id() == M::s_type_id ? static_cast<const M*>(msg.get()) : nullptr;
}
}  // namespace

AudioProcessPlugin::AudioProcessPlugin(MicroCoreHandler* core)
    : TesqoPlugin(core, lease.id(), "audio_process_plugin", "audio_process_p", 1) {
    if (!lease.valid()) UMB_LOGE(kAudioProcessPluginTag, "audio process id pool exhausted");
}

AudioProcessPlugin::~AudioProcessPlugin() {
    infos_.clear();
    outputLinks_.clear();
    inputLinks_.clear();
    options_.clear();
}

// The plugin's own life-cycle hook, not to be confused with Init(mode), which creates the
// conference. Run mode 2 is what lets OnProcess drive the mixing.
int32_t AudioProcessPlugin::Init() {
    SetRunMode(2);  // OnProcess whenever the queue is idle
    return TesqoPlugin::Init();
}

int64_t AudioProcessPlugin::PlayedTime() const {
    auto clock = GetClock();
    // Without a clock the time stays 0, so a track that starts later than 0 does not enter its
    // window.
    return clock ? clock->GetPlayedTime() : 0;
}

// ---- synchronous operations ----

int32_t AudioProcessPlugin::Init(uint32_t mode) {
    // Like the calls below, this hands its body to ReceiveSyncTask and returns the body's result.
    // Several of these bodies capture arguments or locals by reference, which holds only because
    // the call does not return before the body has run.
    return ReceiveSyncTask([this, mode] { return DoCreate(mode); });
}
int32_t AudioProcessPlugin::UnInit() {
    return ReceiveSyncTask([this] { return DoDestroy(); });
}
int32_t AudioProcessPlugin::SetFileStreamList(const FileStreamList& list) {
    FileStreamList copy = list;
    return ReceiveSyncTask([this, &copy] { return DoSetFileStreamList(copy); });
}
int32_t AudioProcessPlugin::SetAudioOptionList(const AudioProcessOptionList& list) {
    return ReceiveSyncTask([this, &list] { return DoSetOptionList(list); });
}
int32_t AudioProcessPlugin::SetControlCmd(uint32_t type, int32_t value) {
    return ReceiveSyncTask([this, type, value] { return DoControl(type, value); });
}
int32_t AudioProcessPlugin::SetQueryFrameMode(uint32_t mode) {
    return ReceiveSyncTask([this, mode] {
        // 1 asks the input links for audio and 0 mixes what is pushed; with another value
        // OnProcess mixes nothing. Streams, queues and ports are left as they are on a change.
        queryFrameMode_ = mode;
        return 0;
    });
}
int32_t AudioProcessPlugin::RemoveFileStream(uint32_t id) {
    return ReceiveSyncTask([this, id] {
        DoRemoveFileStream(id);
        return 0;
    });
}
int32_t AudioProcessPlugin::Seek(int64_t refTime) {
    return ReceiveSyncTask([this, refTime] { return DoSeek(refTime); });
}
int32_t AudioProcessPlugin::SetDispatchStreamId(int32_t id) {
    // Negative values are kept out because OnMixed reads a negative id as not set and then uses
    // the encoder's port number. The id is atomic and so needs no task; steps already collected in
    // mixed_ keep the id they were given.
    if (id < 0) return -2;
    dispatchStreamId_.store(id);
    return 0;
}

std::vector<AudioProcessPlugin::StreamState> AudioProcessPlugin::Streams() {
    std::vector<StreamState> out;
    ReceiveSyncTask([this, &out] {
        for (const auto& [id, info] : infos_) {
            // The conference is consulted only for a live port. A stream without one, or any
            // stream while no conference exists, reports retired as false.
            const AudioDecoderPort* port =
                PortLive(info.decoderPort)
                    ? AudioConfDecoder(conference_.get(), static_cast<uint32_t>(info.decoderPort))
                    : nullptr;
            out.push_back({id, info.decoderPort, info.receiveTime, info.frames.size(),
                           info.requesting, port && port->retired()});
        }
        return 0;
    });
    return out;
}
AudioProcessOptionList AudioProcessPlugin::Options() {
    AudioProcessOptionList out;
    ReceiveSyncTask([this, &out] {
        out = options_;
        return 0;
    });
    return out;
}
int64_t AudioProcessPlugin::OutputPts() {
    int64_t out = 0;
    ReceiveSyncTask([this, &out] {
        out = outputPts_;
        return 0;
    });
    return out;
}
uint32_t AudioProcessPlugin::OutputChannels() {
    uint32_t out = 0;
    ReceiveSyncTask([this, &out] {
        out = outChannels_;
        return 0;
    });
    return out;
}
uint32_t AudioProcessPlugin::OutputSampleRate() {
    uint32_t out = 0;
    ReceiveSyncTask([this, &out] {
        out = outRate_;
        return 0;
    });
    return out;
}

// ---- links and messages ----

int32_t AudioProcessPlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    auto dest = link ? link->destination() : nullptr;
    if (!dest) return -1;
    outputLinks_.emplace(dest->id(), link);  // a second link to the same plugin is ignored
    return 0;
}
int32_t AudioProcessPlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    auto dest = link ? link->destination() : nullptr;
    // Links are keyed by plugin id, so removal goes by the destination and not by the link object.
    // A link that has lost its destination removes nothing.
    if (dest) outputLinks_.erase(dest->id());
    return 0;
}
int32_t AudioProcessPlugin::AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    auto src = link ? link->source() : nullptr;
    if (!src) return -1;
    inputLinks_.emplace(src->id(), link);
    return 0;
}
int32_t AudioProcessPlugin::RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    auto src = link ? link->source() : nullptr;
    if (src) inputLinks_.erase(src->id());
    return 0;
}

void AudioProcessPlugin::NotifyReferenceTime(int64_t time_us) {
    // Mixing only waits for the reference while it runs too far ahead: other reference times
    // would wake the queue for nothing.
    int64_t above = wakeAboveReference_.load();
    // While nothing waits the threshold is INT64_MAX, so this return is the usual case and costs
    // one atomic load.
    if (time_us <= above) return;
    // Swapping the threshold back lets one notifier pass the wake on for each arming. If the swap
    // fails, either another notifier took it or the mix has armed again, and then WaitForReference
    // reads the new reference itself.
    if (!wakeAboveReference_.compare_exchange_strong(above, INT64_MAX)) return;
    TesqoPlugin::NotifyReferenceTime(time_us);
}

// Returns true when the mix has to wait, with the wake armed, and false when the reference already
// allows another step, with the wake disarmed. Both sides test the same thing, a reference greater
// than played - kAheadUs. If the lead were 200000 and played 1000000, a reference of 800000 would
// still wait and 800001 would go on.
bool AudioProcessPlugin::WaitForReference(const Clock& clock, int64_t played) {
    // The clock stores the reference before telling it, so one of the two sides sees the other.
    wakeAboveReference_.store(played - kAheadUs);
    if (played < clock.GetReferencePlayedtime() + kAheadUs) {
        wakeAboveReference_.store(INT64_MAX);
        return false;
    }
    return true;
}

// Calls the Do methods directly, so a message and the synchronous call of the same name give the
// same result and the same error codes. A null message gives -1, and a type not listed here is
// left to the base class.
int32_t AudioProcessPlugin::OnOtherMsg(const std::shared_ptr<PluginMsg>& msg) {
    if (!msg) return -1;
    if (auto* m = As<AudioProcessCreateReq>(msg)) return DoCreate(m->mode);
    if (As<AudioProcessDestroyReq>(msg)) return DoDestroy();
    if (auto* m = As<AudioProcessFileStreamListReq>(msg)) return DoSetFileStreamList(m->list);
    if (auto* m = As<AudioProcessOptionListReq>(msg)) return DoSetOptionList(m->list);
    if (auto* m = As<AudioProcessControlReq>(msg)) return DoControl(m->type, m->value);
    if (auto* m = As<AudioProcessSeekReq>(msg)) return DoSeek(m->refTime);
    if (auto* m = As<AudioProcessQueryFrameModeReq>(msg)) {
        UMB_LOGI(kAudioProcessPluginTag, "AudioProcessQueryFrameModeReq mode %u", m->mode);
        queryFrameMode_ = m->mode;
        return 0;
    }
    return TesqoPlugin::OnOtherMsg(msg);
}

int32_t AudioProcessPlugin::OnData(const std::shared_ptr<PluginData>& data,
                                   const std::shared_ptr<PluginLinkInfo>& link) {
    // The link is not used for audio: a frame finds its stream by the vid it carries, so one input
    // link can serve many streams.
    if (auto audio = PluginDataCast<AddAudioFrameData>(data)) return ReceiveFrame(audio);
    return TesqoPlugin::OnData(data, link);
}

// ---- create / destroy ----

int32_t AudioProcessPlugin::DoCreate(uint32_t mode) {
    if (created_) {
        UMB_LOGE(kAudioProcessPluginTag, "AudioProcessCreate ERR have already created");
        return kAudioProcessAlreadyCreated;
    }
    const int ret = AudioConfInit(mode, &conference_);
    if (ret != 0 || !conference_) {
        UMB_LOGE(kAudioProcessPluginTag, "AudioProcessCreate failed!state[%d]", ret);
        // A half-made conference is dropped and created_ stays false, so a later create can try
        // again.
        conference_.reset();
        return kAudioProcessCreateFailed;
    }
    UMB_LOGI(kAudioProcessPluginTag, "AudioProcessCreate have created,mod %u", mode);
    // Has to be set before CreateEncoder, which without it only stores the format and opens no
    // port.
    created_ = true;
    CreateEncoder(outChannels_, outRate_);
    return 0;
}

int32_t AudioProcessPlugin::DoDestroy() {
    // Runs even when nothing is created. A ProcessRemainAudioFrame posted earlier is a data task,
    // so it is dropped along with waiting frames.
    GetTaskQueue()->ClearDataTasks();
    if (!created_) {
        UMB_LOGW(kAudioProcessPluginTag, "AudioProcessDestroy have destroyed ");
        return 0;
    }
    UMB_LOGI(kAudioProcessPluginTag, "AudioProcessDestroy.");
    // Cleared first, which makes PortLive false for each stream. The ports are then only forgotten
    // rather than destroyed one by one, since the conference that holds them is ended below. The
    // streams keep their tracks and receive times for a later create.
    created_ = false;
    encoderPort_ = -1;
    for (auto& [id, info] : infos_) {
        info.decoderPort = -1;
        info.frames.clear();
        info.owned.reset();
        info.requesting = false;
        info.converter->Reset();
    }
    const int ret = AudioConfDeinit(conference_.get());
    conference_.reset();
    if (ret != 0) {
        UMB_LOGE(kAudioProcessPluginTag, "AudioProcessDestroy destroy failed.");
        return kAudioProcessDestroyFailed;
    }
    return 0;
}

// Without a conference only the wanted format is kept, and DoCreate opens the encoder with it.
// With one, the same format changes nothing and another format replaces the encoder. On failure
// outChannels_ and outRate_ keep their old values, and encoderPort_ stays -1.
void AudioProcessPlugin::CreateEncoder(uint32_t channels, uint32_t rate) {
    if (!created_) {
        outChannels_ = channels;
        outRate_ = rate;
        UMB_LOGW(kAudioProcessPluginTag, "createEncoder failed: AudioProcessService need init");
        return;
    }
    if (encoderPort_ >= 0) {
        if (channels == outChannels_ && rate == outRate_) {
            UMB_LOGW(kAudioProcessPluginTag, "createEncoder failed: create repeatedly");
            return;
        }
        UMB_LOGI(kAudioProcessPluginTag, "reset encoder");
        // The port is given back only after its encoder is gone. If the destroy fails the port
        // stays taken, and the new encoder gets another one.
        if (AudioConfDestroyEncoder(conference_.get(), static_cast<uint32_t>(encoderPort_)) == 0)
            AudioConfFreePort(conference_.get(), static_cast<uint32_t>(encoderPort_));
        encoderPort_ = -1;
    }
    const int port = AudioConfRequestPort(conference_.get());
    if (port < 0) {
        UMB_LOGE(kAudioProcessPluginTag, "createEncoder failed: no free port");
        return;
    }
    AudioEncoderConfig config;
    config.rateIndex = AudioConfRateToIndex(rate);
    config.channels = channels;
    config.portId = static_cast<uint32_t>(port);
    config.callback = &AudioProcessPlugin::EncoderCallback;
    // EncoderCallback casts this pointer straight back to AudioProcessPlugin, so it has to be
    // exactly this object, and the encoder must not outlive it.
    config.context = this;
    if (AudioConfCreateEncoder(conference_.get(), config) != 0) {
        UMB_LOGE(kAudioProcessPluginTag, "createEncoder failed on port %d", port);
        AudioConfFreePort(conference_.get(), static_cast<uint32_t>(port));
        return;
    }
    encoderPort_ = port;
    outChannels_ = channels;
    outRate_ = rate;
    UMB_LOGI(kAudioProcessPluginTag, "createEncoder success");
}

// ---- streams ----

int32_t AudioProcessPlugin::DoSetFileStreamList(const FileStreamList& list) {
    UMB_LOGI(kAudioProcessPluginTag, "FileStreamList %zd", list.mStreamList.size());
    // Refused before anything is touched, so the current streams play on.
    if (list.mStreamList.empty()) return kAudioProcessEmptyList;
    std::vector<uint32_t> ids;
    const int64_t played = PlayedTime();
    for (const FileStreamTrack& track : list.mStreamList) {
        track.Dump();
        const auto id = static_cast<uint32_t>(track.mid);
        ids.push_back(id);
        auto it = infos_.find(id);
        if (it != infos_.end()) {
            // A known stream gets only its track replaced: its port, queued frames and receive
            // time stay, so playback goes on without a gap. When an id appears twice in the list,
            // the later track wins.
            it->second.track = track;
            continue;
        }
        Info& info = infos_[id];
        info.id = id;
        info.track = track;
        // A stream added during playback starts at the present position instead of its beginning.
        // With played at 3000000, a track starting at 1000000 begins at 2000000, and one starting
        // at 5000000 begins at 0.
        info.receiveTime = played > track.mStartTime ? played - track.mStartTime : 0;
        info.receiveExact = static_cast<double>(info.receiveTime);
    }
    for (auto it = infos_.begin(); it != infos_.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
            // Closing comes before the erase, because the port number lives in the entry and the
            // port could not be given back afterwards.
            CloseDecAndClearLst(it->second);
            it = infos_.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

void AudioProcessPlugin::DoRemoveFileStream(uint32_t id) {
    auto it = infos_.find(id);
    if (it == infos_.end()) return;
    CloseDecAndClearLst(it->second);
    infos_.erase(it);
}

bool AudioProcessPlugin::PortLive(int32_t port) const {
    // created_ is tested first, so conference_ is not used after DoDestroy. The port number alone
    // proves nothing: the conference has to confirm that a decoder sits on it.
    return created_ && port >= 0 && AudioConfIsDecoderPort(conference_.get(), port);
}

// The port must be live, as its number is cast to unsigned without a check. It is set to -1 only
// after the decoder is gone; on failure the stream keeps the number, so PortLive still answers for
// it.
int32_t AudioProcessPlugin::DestroyDecoder(int32_t* port) {
    UMB_LOGI(kAudioProcessPluginTag, "apDestroyDecoder port is %d", *port);
    const int ret = AudioConfDestroyDecoder(conference_.get(), static_cast<uint32_t>(*port));
    if (ret != 0) {
        UMB_LOGE(kAudioProcessPluginTag, "apDestroyDecoder failed.ret is %d", ret);
        return ret;
    }
    AudioConfFreePort(conference_.get(), static_cast<uint32_t>(*port));
    *port = -1;
    return 0;
}

// Gives up the port, the queued audio and the converter's state, so nothing of the old position is
// heard later. The receive time and the request mark are left alone; a caller that moves the
// stream, as DoSeek does, sets them itself.
void AudioProcessPlugin::CloseDecAndClearLst(Info& info) {
    UMB_LOGD(kAudioProcessPluginTag, "CloseDecAndClearLst");
    if (PortLive(info.decoderPort)) {
        UMB_LOGI(kAudioProcessPluginTag, "audio Destroy Decoder: vid %u ", info.id);
        DestroyDecoder(&info.decoderPort);
    }
    info.frames.clear();
    info.owned.reset();
    info.converter->Reset();
}

// Moves every stream and the played time to refTime. A time out of range is refused before
// anything changes. outputPts_ is not touched, so the output's timestamps run on evenly across a
// seek.
int32_t AudioProcessPlugin::DoSeek(int64_t refTime) {
    UMB_LOGI(kAudioProcessPluginTag, "AudioProcessSeekReq ref=%lli",
             static_cast<long long>(refTime));
    if (refTime < 0 || refTime > kMaxPts) {
        UMB_LOGE(kAudioProcessPluginTag, "AudioProcess seek time error.  ref=%lli",
                 static_cast<long long>(refTime));
        return kAudioProcessBadSeek;
    }
    UMB_LOGI(kAudioProcessPluginTag, "seek audio process :refTime  %lli",
             static_cast<long long>(refTime));
    for (auto& [id, info] : infos_) {
        CloseDecAndClearLst(info);
        // Receive times count from the track's start: a seek to 2000000 gives 1500000 for a track
        // starting at 500000, and 0 for one starting at 3000000.
        info.receiveTime = std::max<int64_t>(refTime - info.track.mStartTime, 0);
        info.receiveExact = static_cast<double>(info.receiveTime);
        // Without this QueryFrame would take the request for the old position as still open and
        // not ask for the new one.
        info.requesting = false;
    }
    if (auto clock = GetClock()) clock->UpdatePlayedTime(refTime);
    // The marks tell that an option's range was already entered or left. After a jump the range
    // may be passed again, so each option has to be able to act once more.
    for (auto& option : options_) option.applied = option.resetDone = 0;
    return 0;
}

// ---- frames in ----

int32_t AudioProcessPlugin::ReceiveFrame(const std::shared_ptr<AddAudioFrameData>& data) {
    if (!created_) {
        UMB_LOGE(kAudioProcessPluginTag, "add data failed, AudioProcess not inited");
        return kAudioProcessNotCreated;
    }
    std::shared_ptr<AudioFrame> frame = data->frame();
    if (!frame) {
        UMB_LOGE(kAudioProcessPluginTag, "add video frame request failed, frame is null.");
        return kAudioProcessBadFrame;
    }
    // The tests for zero come first because the remainder below divides by the sample size. A
    // 16-bit stereo payload of 1922 bytes leaves 2 over and is refused, as it would shift the
    // channels against each other.
    if (frame->sampleRate <= 0 || frame->channels <= 0 || frame->sampleDepth <= 0 ||
        frame->payloadSize() % static_cast<uint32_t>(frame->sampleDepth * frame->channels) != 0 ||
        frame->pts < 0 || frame->pts > kMaxPts) {
        UMB_LOGE(kAudioProcessPluginTag,
                 "bad audio frame: vid=%d rate %d channels %d depth %d bytes %u pts %lld",
                 data->vid, frame->sampleRate, frame->channels, frame->sampleDepth,
                 frame->payloadSize(), static_cast<long long>(frame->pts));
        return kAudioProcessBadFrame;
    }
    const int64_t duration = frame->GetDuration();
    UMB_LOGD(kAudioProcessPluginTag, "AddAudioFrameData: [%d] vid=%d, pts=%lld, duration=%lld",
             dispatchStreamId_.load(), data->vid, static_cast<long long>(frame->pts),
             static_cast<long long>(duration));
    auto it = infos_.find(static_cast<uint32_t>(data->vid));
    const int64_t point = data->point;
    if (queryFrameMode_ == 1) {
        // In query mode only an awaited frame is taken. One that comes after a seek or destroy has
        // cleared the request would otherwise be queued at the wrong position.
        if (it == infos_.end() || !it->second.requesting) {
            UMB_LOGW(kAudioProcessPluginTag,
                     "Got audio frame but is not requesting, so ignore. vid :%d, point:%lld, "
                     "pts:%lld, duration:%lld",
                     data->vid, static_cast<long long>(point), static_cast<long long>(frame->pts),
                     static_cast<long long>(duration));
            return kAudioProcessBadFrame;
        }
        UMB_LOGD(kAudioProcessPluginTag,
                 "QueryFrame Get Data vid :%d, point:%lld, pts:%lld, duration:%lld", data->vid,
                 static_cast<long long>(point), static_cast<long long>(frame->pts),
                 static_cast<long long>(duration));
        if (frame->pts < point) {
            if (frame->pts + duration <= point) {
                UMB_LOGW(kAudioProcessPluginTag,
                         "send frame pts is not allowed, expect startPts %lld, but ptr pts %lld, "
                         "duration %lld",
                         static_cast<long long>(point), static_cast<long long>(frame->pts),
                         static_cast<long long>(duration));
            } else {
                // Clip a view: the sender may still hold the frame.
                RefPtr<AudioFrame> view = frame->View();
                // Rounded to the nearest sample. With point 1005000, pts 1000000 and 44100 Hz,
                // 5000 us are 220.5 samples, so 221 are skipped, or 884 bytes in 16-bit stereo.
                const int64_t samples =
                    ((point - frame->pts) * frame->sampleRate + 500000) / 1000000;
                const auto bytes =
                    static_cast<uint32_t>(samples * frame->sampleDepth * frame->channels);
                if (view && bytes > 0) view->Skip(bytes);
                if (view) frame = ToShared(std::move(view));
                UMB_LOGD(kAudioProcessPluginTag,
                         "QueryFrame Get Data vid :%d, clip to pts %lld, duration:%lld", data->vid,
                         static_cast<long long>(frame->pts),
                         static_cast<long long>(frame->GetDuration()));
            }
        }
    }
    if (it == infos_.end()) {
        UMB_LOGW(kAudioProcessPluginTag,
                 "AddAudioFrameData for a stream not in the list, vid=%d, dropped", data->vid);
        return kAudioProcessBadFrame;
    }
    Info& info = it->second;
    // Read before PushFrameInLst moves the receive time, because the correction after the push
    // counts from where this frame was asked.
    const int64_t requested = info.receiveTime;
    const int64_t partRest = queryFrameMode_ == 1 ? CutAtPartEnd(info, frame) : -1;
    if (frame->payloadSize() > 0) {
        // Measured before the conversion, as the converter may change the number of samples while
        // the receive time has to follow the source's audio. Kept as a double: 1024 samples at
        // 44100 Hz last 23219.95 us.
        const double inputDuration =
            static_cast<double>(frame->GetSampleCount()) * 1000000.0 / frame->sampleRate;
        std::shared_ptr<AudioFrame> converted = info.converter->Convert(frame);
        if (!converted) {
            // The receive time has not moved, so clearing the mark lets the same position be asked
            // again instead of leaving the stream waiting.
            if (queryFrameMode_ == 1) info.requesting = false;
            return kAudioProcessBadFrame;
        }
        PushFrameInLst(info, converted, inputDuration);
    }
    if (partRest >= 0) {
        // Cut at the part's end: the stream is exactly there, whatever the samples' rounding.
        info.receiveTime = requested + partRest;
        info.receiveExact = static_cast<double>(info.receiveTime);
    }
    SendFrameToDec(info, PlayedTime());
    if (queryFrameMode_ == 1) info.requesting = false;
    return 0;
}

// Returns the timeline time left in the part when the frame was cut there or silence fills the
// rest, and the caller then sets the receive time exactly to the part's end. -1 means that the
// receive time advances by the queued audio as usual. It may replace frame, and does so with a new
// object.
int64_t AudioProcessPlugin::CutAtPartEnd(const Info& info, std::shared_ptr<AudioFrame>& frame) {
    const FileStreamTrack& track = info.track;
    const int64_t at = track.mStartTime + info.receiveTime;
    // A frozen track past its end has no further part end to cut at.
    if (track.mFreezeEnd && at >= track.mEndTime) return -1;
    const TimeEffect part = track.GetTrackPartAt(at);
    // A reversed part is not heard; a part that is not found has no end to cut at.
    if (part.mEndTime < 0 || part.IsReverse()) return -1;
    // The loop and freeze mapping brings the position back into the track first, so that it can be
    // compared with the part's end even in a later round of a loop.
    const int64_t rest = part.mEndTime - track.ApplyLoopAndFreeze(at);
    int64_t end = 0;
    if (rest <= 0 ||
        __builtin_add_overflow(track.mStreamAbsStartPts, part.mStreamRelativelyEndPts, &end))
        return -1;
    // The stream's own end is a limit only when it lies after the stream's start; otherwise it is
    // taken as not set.
    if (track.mStreamAbsEndPts > track.mStreamAbsStartPts)
        end = std::min(end, track.mStreamAbsEndPts);
    // The cut shortens the payload at its tail, which removes whole samples only when the channels
    // are interleaved. A frame that ends before the part does needs no cut.
    if (FindSoundFormat(frame->format).layout != kSoundLayoutInterleaved ||
        end >= frame->pts + frame->GetDuration())
        return -1;
    // With end 1010000, a frame at 1000000 and 48000 Hz, keep below becomes 480; a frame of 1024
    // samples then loses its last 544.
    const int64_t samples = frame->GetSampleCount();
    // Whole samples, rounded as the front of the frame is clipped.
    const int64_t keep =
        end <= frame->pts ? 0 : ((end - frame->pts) * frame->sampleRate + 500000) / 1000000;
    if (keep >= samples) return -1;
    if (keep == 0) {
        // Nothing of the frame belongs to the part: what is left of the part is silent, so that
        // the parts after it keep their times (a frame's length at a time: the rest is asked
        // again).
        const double speed = part.mParam > 0.0f ? part.mParam : 1.0;
        // Silence is counted in source samples, so the part's speed multiplies it. With 20000 us
        // left at speed 2 and 48000 Hz that is 1920 samples. A frame of 1024 samples cannot hold
        // them, so 1024 are made now and -1 lets the remainder be asked again.
        const double silence =
            std::round(static_cast<double>(rest) * speed * frame->sampleRate / 1000000.0);
        const bool whole = silence <= static_cast<double>(samples);
        if (silence >= 1.0) {
            UMB_LOGW(kAudioProcessPluginTag,
                     "vid %u: no audio before its part's end %lld (frame at %lld): silence",
                     info.id, static_cast<long long>(end), static_cast<long long>(frame->pts));
        }
        RefPtr<AudioFrame> gap = AudioFrame::CreateWithSamples(
            frame->sampleRate, frame->channels, frame->format,
            static_cast<int32_t>(whole ? silence : static_cast<double>(samples)), end);
        if (!gap) return -1;
        frame = ToShared(std::move(gap));
        return whole ? rest : -1;
    }
    RefPtr<AudioFrame> cut = frame->View();
    if (!cut) return -1;
    // Shrinking the view moves only its own end; the sender's frame keeps its full length.
    cut->block().Shrink(static_cast<uint32_t>(keep * frame->channels * frame->sampleDepth));
    UMB_LOGD(kAudioProcessPluginTag,
             "vid %u: frame at pts %lld cut to %lld of %lld samples at its part's end %lld",
             info.id, static_cast<long long>(frame->pts), static_cast<long long>(keep),
             static_cast<long long>(samples), static_cast<long long>(end));
    frame = ToShared(std::move(cut));
    return rest;
}

// Queues a frame, or null for one step of silence, and moves the receive time by the timeline time
// it covers. That time is what QueryFrame asks from next, so a push and its advance belong
// together. If no part is found at the position, the frame is queued but the time stands still.
void AudioProcessPlugin::PushFrameInLst(Info& info, std::shared_ptr<AudioFrame> frame,
                                        double inputDurationUs) {
    double advance = 10000;
    if (!frame) {
        UMB_LOGD(kAudioProcessPluginTag, "PushFrameInLst ptr is null ");
        info.frames.push_back(nullptr);
    } else {
        // Queued as received: the sender's frame is cut through a view (Own), never changed.
        info.sampleRate = static_cast<uint32_t>(frame->sampleRate);
        info.channels = static_cast<uint32_t>(frame->channels);
        info.frames.push_back(frame);
        advance = inputDurationUs;
    }
    const TimeEffect part = info.track.GetTrackPartAt(info.track.mStartTime + info.receiveTime);
    if (part.mEndTime < 0) return;
    const double speed = part.mParam > 0.0f ? part.mParam : 1.0;
    // At speed 2, 20000 us of source audio fill only 10000 us of the timeline. Silence is already
    // timeline time and is not divided.
    if (frame) advance /= speed;
    // The part's end is a timeline time; the receive time counts from the track's start. The
    // exact sum is kept so that frame durations that are no whole microseconds do not drift.
    const int64_t cap = part.mEndTime - info.track.mStartTime;
    // The larger of the two keeps the receive time from moving backwards when it already lies past
    // the part's end.
    const double limit = static_cast<double>(std::max(cap, info.receiveTime));
    info.receiveExact = std::min(info.receiveExact + advance, limit);
    // Two frames of 23219.95 us give 46439, where adding truncated values would give 46438. The
    // small addend makes a sum such as 9999.9999999 count as 10000.
    info.receiveTime = static_cast<int64_t>(std::floor(info.receiveExact + 1e-6));
}

// A missing port counts as not full, so that the first frame gets through and opens one.
bool AudioProcessPlugin::DecoderFull(int32_t port) const {
    if (!PortLive(port)) return false;
    const int queued = AudioDecoderPort::kInputRecords -
                       AudioConfDecoderFreeSlots(conference_.get(), static_cast<uint32_t>(port));
    if (queued >= kDecoderLead) return true;
    // Keep about one step converted or queued, so that an option set now reaches the audio of
    // the next step rather than audio converted long before.
    const AudioDecoderPort* decoder =
        AudioConfDecoder(conference_.get(), static_cast<uint32_t>(port));
    const size_t prepared = decoder ? decoder->PreparedSamples() : 0;
    // Prepared samples and queued records are added up in samples, so one queued record, or one
    // prepared step, already makes the port full. With no record queued and half a step prepared,
    // one more record is let in.
    return prepared + static_cast<size_t>(queued) * kAudioFrameSamples >=
           static_cast<size_t>(kAudioFrameSamples);
}

// Builds one step from a short head and the start of next, and copies only that step where Merge
// would join both frames whole. next has to be private to the caller, because its start and times
// are changed here. On false neither frame has been changed, and the caller falls back to Merge.
bool AudioProcessPlugin::StepAcross(Info& info, AudioFrame& head, AudioFrame& next, int64_t t) {
    if (head.sampleRate <= 0 || head.channels <= 0 || head.sampleDepth <= 0 ||
        next.sampleRate != head.sampleRate || next.channels != head.channels ||
        next.format != head.format || next.sampleDepth != head.sampleDepth) {
        return false;
    }
    const uint32_t have = head.payloadSize();
    if (have == 0) {
        // An emptied head: the next frame goes on in its place, with the head's timing.
        next.pts = head.pts;
        next.dts = head.dts;
        next.stamp = head.stamp;
        return true;
    }
    const uint32_t frameBytes = static_cast<uint32_t>(head.channels * head.sampleDepth);
    const uint32_t bytes = StepBytes(head);
    // 48000 Hz 16-bit stereo has steps of 1920 bytes, so a head of 800 bytes needs 1120 more from
    // next. If next is shorter than that, one step cannot be completed from these two frames.
    if (have % frameBytes != 0 || have > bytes || next.payloadSize() < bytes - have) return false;
    RefPtr<AudioFrame> piece = AudioFrame::CreateWithSize(
        static_cast<int32_t>(bytes), head.sampleRate, head.channels, head.format, head.pts);
    if (piece->payloadSize() != bytes) return false;  // no memory; logged by the block
    std::memcpy(piece->payload(), head.payload(), have);
    if (bytes > have) std::memcpy(piece->payload() + have, next.payload(), bytes - have);
    piece->dts = head.dts;
    piece->stamp = head.stamp;
    // What is left of next carries on the step's timing, as if the two had been joined.
    next.block().Advance(bytes - have);
    // Times go on from the head and not from next's own pts: with the head at 1000000 the rest of
    // next starts at 1010000, which hides small gaps between source frames.
    const int64_t advance = head.DurationOfBytes(bytes);
    next.pts = head.pts + advance;
    next.dts = head.dts + advance;
    next.stamp = head.stamp;
    AddAudioFrameReq(piece.get(), bytes, info, t);
    return true;
}

// Gives a frame this plugin may cut: the one already owned, or a new view that becomes the owned
// one. Only the latest is remembered, which is enough because just the frame at the front of the
// list is cut. Null means that no usable view could be made, and the caller must not cut the
// original instead.
std::shared_ptr<AudioFrame> AudioProcessPlugin::Own(Info& info, std::shared_ptr<AudioFrame> frame) {
    if (!frame || frame == info.owned) return frame;
    RefPtr<AudioFrame> view = frame->View();
    if (!view || view->payloadSize() != frame->payloadSize()) return nullptr;
    info.owned = ToShared(std::move(view));
    return info.owned;
}

// Moves queued audio into the stream's port, at most one step a round, until the port is full or
// less than a step is left. Returns 0 when there was nothing to send or the port was full on
// entry, and 1 otherwise. AddEmptyData and FeedSilence stop on 0, so the difference matters.
int32_t AudioProcessPlugin::SendFrameToDec(Info& info, int64_t t) {
    if (info.frames.empty()) return 0;
    if (DecoderFull(info.decoderPort)) {
        UMB_LOGD(kAudioProcessPluginTag, "Want SendFrameToDec but buff is full. [%d]",
                 dispatchStreamId_.load());
        return 0;
    }
    for (;;) {
        if (DecoderFull(info.decoderPort)) return 1;
        std::shared_ptr<AudioFrame> frame = info.frames.front();
        info.frames.pop_front();
        if (!frame) {
            AddAudioFrameReq(nullptr, 0, info, t);
            return 1;
        }
        bool stepped = false;  // a step was taken across frame and next; next goes on
        while (frame && frame->GetDuration() < kStepUs) {
            if (info.frames.empty()) {
                // Less than one step and nothing behind it: the short piece goes back to the front
                // and waits for the next frame, so no gap is heard between frames.
                info.frames.push_front(frame);
                return 1;
            }
            std::shared_ptr<AudioFrame> next = info.frames.front();
            info.frames.pop_front();
            if (!next) {
                // Silence follows, so nothing will complete this short piece and it is sent as it
                // is. Leaving the loop with a null frame puts the silence entry back at the front
                // for the next round.
                if (frame->payloadSize() > 0)
                    AddAudioFrameReq(frame.get(), frame->payloadSize(), info, t);
                frame = nullptr;
                break;
            }
            std::shared_ptr<AudioFrame> own = Own(info, next);
            if (own && StepAcross(info, *frame, *own, t)) {
                // The step was taken across the two frames, or the head was empty and next simply
                // takes its place. In both cases next goes back to the front uncut, and the port
                // is checked again before more is taken from it.
                frame = std::move(own);
                stepped = true;
                break;
            }
            RefPtr<AudioFrame> merged = frame->Merge(*next);
            if (!merged) {
                frame = next;  // cannot join: the short head is dropped (logged by Merge)
                continue;
            }
            frame = ToShared(std::move(merged));
            info.owned = frame;  // made here: no one else holds it
        }
        if (!stepped && frame && frame->GetDuration() >= kStepUs) {
            std::shared_ptr<AudioFrame> own = Own(info, frame);
            if (!own) {
                // No memory for a private copy: the frame is dropped rather than changed.
                UMB_LOGE(kAudioProcessPluginTag, "no memory to cut a frame of stream %u, dropped",
                         info.id);
                if (info.frames.empty()) return 1;
                continue;
            }
            frame = std::move(own);
            // The step goes straight from the frame into the port's record; the frame then
            // skips it.
            const uint32_t step = StepBytes(*frame);
            AddAudioFrameReq(frame.get(), step, info, t);
            frame->Skip(step);
        }
        // What is left of the frame stays at the front, even when it is empty: its pts then times
        // the first samples of the frame behind it, which StepAcross takes over.
        info.frames.push_front(frame);
        if (info.frames.empty()) return 1;
    }
}

// Puts one record into the stream's port, from the first bytes of frame or as silence when frame
// is null. The frame is only read; the caller skips what was sent.
int32_t AudioProcessPlugin::AddAudioFrameReq(const AudioFrame* frame, uint32_t bytes, Info& info,
                                             int64_t t) {
    if (!created_) {
        UMB_LOGE(kAudioProcessPluginTag, "AudioProcess uninited.");
        return kAudioProcessNotCreated;
    }
    // The port is opened by the first real audio, whose rate and channels configure it. Silence
    // does not open one, so a stream that never had audio takes no port.
    if (frame && !PortLive(info.decoderPort)) {
        UMB_LOGI(kAudioProcessPluginTag, "apCreateDecoder sampleRate is %d", frame->sampleRate);
        UMB_LOGI(kAudioProcessPluginTag, "apCreateDecoder channel is %d", frame->channels);
        const int port = AudioConfRequestPort(conference_.get());
        UMB_LOGI(kAudioProcessPluginTag, "apCreateDecoder port is %d", port);
        if (port >= 0) {
            AudioDecoderConfig config;
            config.rateIndex = AudioConfRateToIndex(static_cast<uint32_t>(frame->sampleRate));
            config.channels = static_cast<uint32_t>(frame->channels);
            config.portId = static_cast<uint32_t>(port);
            if (AudioConfCreateDecoder(conference_.get(), config) == 0) {
                info.decoderPort = port;
            } else {
                AudioConfFreePort(conference_.get(), static_cast<uint32_t>(port));
            }
        }
        // ProcessAudioFrame applies options only after a step, so a new port needs them here,
        // before its first audio is mixed.
        ApplyOptions(t);
    }
    if (!PortLive(info.decoderPort)) {
        UMB_LOGD(kAudioProcessPluginTag, "AddAudioFrameReq fail apGetDecState error [%d]",
                 dispatchStreamId_.load());
        return 0;
    }
    AudioInputRecord& rec = *record_;
    rec.rateIndex = AudioConfRateToIndex(info.sampleRate);
    rec.channels = info.channels;
    if (!frame) {
        // Whole samples: 22050 Hz mono gives 220 samples, not 441 bytes (a record with half a
        // sample is refused, which would stall the mix at the stream's end).
        const uint32_t silence = info.sampleRate / 100 * info.channels * 2;
        std::memset(rec.samples, 0, silence);
        rec.payloadLength = static_cast<uint16_t>(silence);
        rec.timestamp = 0;
    } else {
        const uint32_t maxBytes = AudioMaxRecordSamples(rec.rateIndex) * info.channels * 2;
        // Three separate limits: what the frame holds, what the rate allows in one 10 ms record,
        // and the size of the record's buffer. A record over any of them is refused before the
        // copy.
        if (bytes > frame->payloadSize() || bytes > maxBytes || bytes > kMaxRecordBytes) {
            UMB_LOGE(kAudioProcessPluginTag,
                     "AddAudioFrameReq record of %u bytes is over 10 ms, refused", bytes);
            return kAudioProcessBadFrame;
        }
        std::memcpy(rec.samples, frame->payload(), bytes);
        rec.payloadLength = static_cast<uint16_t>(bytes);
        // From microseconds to milliseconds, so 1010000 becomes 1010; the value wraps after 2^32
        // ms, about 49 days.
        rec.timestamp = static_cast<uint32_t>(frame->pts / 1000);
    }
    if (AudioConfPutDecoderData(conference_.get(), static_cast<uint32_t>(info.decoderPort), &rec) !=
        0) {
        UMB_LOGW(kAudioProcessPluginTag, "AddAudioFrameReq put is full !!!!!! streamId %u ",
                 info.id);
        return kAudioProcessPortFull;
    }
    UMB_LOGD(kAudioProcessPluginTag, "AddAudioFrameReq success [%d], streamId %u",
             dispatchStreamId_.load(), info.id);
    return 0;
}

// ---- requests ----

int32_t AudioProcessPlugin::QueryFrames() {
    if (queryFrameMode_ != 1) return 0;
    if (state() != kStatePlaying) return -4;
    auto clock = GetClock();
    const int64_t played = PlayedTime();
    if (clock && played >= clock->GetReferencePlayedtime() + kAheadUs)
        return kAudioProcessTooFarAhead;
    for (auto& [id, info] : infos_) {
        // Limited by count and by time, since many short frames and a few long ones fill the list
        // differently.
        if (info.frames.size() < static_cast<size_t>(kMaxQueued) &&
            QueuedUs(info.frames) < kMaxQueuedUs)
            QueryFrame(info, played);
    }
    return 0;
}

// Asks for the audio at the stream's receive time, which is where the queued audio ends and not
// where playback is. A stream whose start lies ahead of the played time is not asked yet.
void AudioProcessPlugin::QueryFrame(Info& info, int64_t t) {
    const int64_t at = info.track.mStartTime + info.receiveTime;
    const int64_t pts = info.track.MapToStreamTime(at);
    if (info.track.mStartTime > t) return;
    if (info.track.mEndTime <= t && pts >= t) return;
    // -1 means the track has no audio at this position. An open request bars another, so the same
    // audio is not asked twice.
    if (pts == -1 || info.requesting) return;
    UMB_LOGD(kAudioProcessPluginTag,
             "QueryFrame Begin vid : %u ,  pts: %lld, playerTime: %lld receiveTime: %lld", info.id,
             static_cast<long long>(pts), static_cast<long long>(t),
             static_cast<long long>(info.receiveTime));
    if (inputLinks_.empty()) {
        // No pool to ask (gone or not linked yet): nothing is marked pending, so a pool linked
        // later is asked at once.
        UMB_LOGW(kAudioProcessPluginTag, "QueryFrame no input link, vid : %u", info.id);
        return;
    }
    const int32_t part = info.track.GetTrackPartIndexAt(at);
    // Joined answers only within a plain part (stream time runs with the timeline) and never
    // past the part's or the track's end, so the frames are those single requests would get.
    int64_t span = 0;
    if (part >= 0 && static_cast<size_t>(part) < info.track.mTimeEffectList.size()) {
        const TimeEffect& effect = info.track.mTimeEffectList[static_cast<size_t>(part)];
        if (effect.mType == TimeEffect::kTypePlain) {
            const int64_t m = info.track.ApplyLoopAndFreeze(at);
            // With the part ending 50000 us ahead the span is 50000, and far from either end it is
            // kAnswerSpanUs. The lower limit of 0 covers a position already past an end. Other
            // kinds of part keep 0, as their stream time does not run evenly with the timeline.
            span = std::max<int64_t>(
                0, std::min({kAnswerSpanUs, effect.mEndTime - m, info.track.mEndTime - m}));
        }
    }
    for (const auto& [srcId, link] : inputLinks_) {
        auto msg = std::make_shared<AudioPoolPluginGetAudioFrameMsg>(
            id(), static_cast<int32_t>(info.id), part, pts, 0, span);
        MicroCoreHandler* core = GetMicroCore();
        const int32_t ret = core ? core->SendMsg(srcId, msg) : -1;
        if (ret != 0) {
            UMB_LOGE(kAudioProcessPluginTag,
                     "Send AudioPoolPluginGetAudioFrameMsg Error : %d, Not Found Plugin", srcId);
        }
    }
    // Stays set until ReceiveFrame has handled the answer, or a seek or destroy drops the request.
    // The time and the cleared flag let NoteIdle report a late answer once for this request.
    info.requesting = true;
    info.requestedAtMs = avbase::TimeMillis();
    info.requestToldLate = false;
}

// ---- mixing ----

bool AudioProcessPlugin::Ended(const Info& info, int64_t t) const {
    return info.track.mEndTime <= t ||
           info.track.MapToStreamTime(info.track.mStartTime + info.receiveTime) == -1;
}

bool AudioProcessPlugin::InWindow(const Info& info, int64_t t) const {
    // Half open: a track from 1000000 to 2000000 is in its window from 1000000 up to, but not
    // including, 2400000. The added time lets audio still in the port play out, followed by
    // silence.
    return info.track.mStartTime <= t && t < info.track.mEndTime + kEndGraceUs;
}

bool AudioProcessPlugin::StartPending(int64_t t) const {
    for (const auto& [id, info] : infos_) {
        if (InWindow(info, t) && !Ended(info, t) && !PortLive(info.decoderPort)) return true;
    }
    return false;
}

// Counts the streams that should have a port now and mixes only when the conference has just as
// many decoders. With two streams playing and one still without audio, the count is 2 against 1
// and the mix waits, so both stay aligned. The result says when to come again: 0 at once, a
// positive value after that many milliseconds, -1 on the next message.
int32_t AudioProcessPlugin::OnProcess() {
    if (!created_) return -1;
    const int64_t t = PlayedTime();
    if (queryFrameMode_ == 1) {
        uint32_t count = 0;
        for (auto& [id, info] : infos_) {
            if (!InWindow(info, t)) {
                // A looping or frozen stream keeps its port past its window: fed silence, it
                // must not hold the mix back.
                if (PortLive(info.decoderPort)) {
                    ++count;
                    FeedSilence(info, t);
                }
                continue;
            }
            if (Ended(info, t)) {
                // An ended stream without a port has nothing left to play and must not hold back
                // the others, so it is not counted.
                if (!PortLive(info.decoderPort)) continue;
                ++count;
                AddEmptyData(info, t);
            } else {
                ++count;
            }
        }
        if (count == AudioConfDecoderCount(conference_.get())) ProcessAudioFrame(t);
        // Asking comes after the mixing, when the pass has drained the lists and moved the played
        // time, so that the requests reflect what is really missing.
        if (QueryFrames() != kAudioProcessTooFarAhead) return NoteIdle();
        auto clock = GetClock();
        // Arms the wake before going idle. If the reference has moved on meanwhile, 0 brings the
        // queue straight back.
        return clock && !WaitForReference(*clock, PlayedTime()) ? 0 : 10;
    }
    if (queryFrameMode_ == 0 && infos_.size() == AudioConfDecoderCount(conference_.get()))
        ProcessAudioFrame(t);
    return -1;
}

int32_t AudioProcessPlugin::NoteIdle() {
    // Waiting for an answer of the pool is the usual idle. The wait is looked at again every
    // kLateAnswerMs so that an answer that never comes is told; it is told once per request.
    const int64_t now = avbase::TimeMillis();
    bool asked = false;
    for (auto& [id, info] : infos_) {
        if (!info.requesting) continue;
        asked = true;
        if (info.requestToldLate || now - info.requestedAtMs < kLateAnswerMs) continue;
        info.requestToldLate = true;
        UMB_LOGW(kAudioProcessPluginTag,
                 "no answer for %lld ms to the request of stream %u at %lld: frames %zu port %d "
                 "mix at %lld",
                 static_cast<long long>(now - info.requestedAtMs), id,
                 static_cast<long long>(info.receiveTime), info.frames.size(), info.decoderPort,
                 static_cast<long long>(PlayedTime()));
    }
    if (asked) return kLateAnswerMs;
    // Otherwise only a message wakes the mix: the streams' state is told once for each mix time
    // it stops at.
    const int64_t t = PlayedTime();
    if (t == idleNotedAt_) return -1;
    idleNotedAt_ = t;
    for (const auto& [id, info] : infos_) {
        UMB_LOGI(kAudioProcessPluginTag,
                 "mix idle at %lld with nothing asked: stream %u window %d ended %d port %d "
                 "frames %zu queued %lld us received %lld state %u",
                 static_cast<long long>(t), id, InWindow(info, t) ? 1 : 0, Ended(info, t) ? 1 : 0,
                 info.decoderPort, info.frames.size(),
                 static_cast<long long>(QueuedUs(info.frames)),
                 static_cast<long long>(info.receiveTime), state());
    }
    return -1;
}

void AudioProcessPlugin::AddEmptyData(Info& info, int64_t t) {
    // Only silence follows: the port may give back its buffers once it has played out.
    if (PortLive(info.decoderPort))
        AudioConfEndDecoderInput(conference_.get(), static_cast<uint32_t>(info.decoderPort));
    // The loop variable only limits the number of silent steps; it is not a position. Starting at
    // the track's end that is at most 41, for 0 to 400000 in steps of 10000, but SendFrameToDec
    // usually ends it sooner by reporting a full port.
    for (int64_t at = t; at <= info.track.mEndTime + kEndGraceUs; at += kStepUs) {
        UMB_LOGD(kAudioProcessPluginTag, "audio add empty data: vid %u playedTime%lli recTime %lli",
                 info.id, static_cast<long long>(t), static_cast<long long>(info.receiveTime));
        PushFrameInLst(info, nullptr, kStepUs);
        if (SendFrameToDec(info, t) == 0) break;
    }
}

void AudioProcessPlugin::FeedSilence(Info& info, int64_t t) {
    for (int i = 0; i < kDecoderLead; ++i) {
        // Checked before the push, so that repeated calls for a looping or frozen stream do not
        // pile up silence in its list.
        if (DecoderFull(info.decoderPort)) break;
        PushFrameInLst(info, nullptr, static_cast<double>(kStepUs));
        if (SendFrameToDec(info, t) == 0) break;
    }
}

// Runs as many 10 ms steps as the queued audio and the reference clock allow. Each step makes sure
// that the ports have data, mixes, advances the clock, applies options, closes finished streams
// and refills the ports. t is counted along locally, so the stepping also works without a clock.
void AudioProcessPlugin::ProcessAudioFrame(int64_t t) {
    if (state() != kStatePlaying) return;
    for (auto& [id, info] : infos_) SendFrameToDec(info, t);
    auto clock = GetClock();
    AudioConference* conf = conference_.get();
    inPass_ = true;  // the steps of this pass go out together (one wake of the receiver)
    // Leave this loop only by break: a return would keep inPass_ set and the collected steps
    // unsent.
    while (AudioConfDecoderCount(conf) > 0) {
        // Never run more than the lead ahead of the reference clock when asking the pool; pushed
        // frames (mode 0) are paced by their sender, which may tell no reference at all.
        if (queryFrameMode_ == 1 && clock &&
            PlayedTime() >= clock->GetReferencePlayedtime() + kAheadUs) {
            // The reference's wake is armed before the pass leaves; a reference that moved on
            // meanwhile is seen by the arming itself, and the pass goes on. Leaving unarmed, a
            // move between this look and the caller's would leave the mix waiting for nothing.
            if (!WaitForReference(*clock, PlayedTime())) continue;
            break;
        }
        // A stream whose window has begun but whose first audio has not come yet holds the mix
        // (as in OnProcess): the others' queued audio must not carry the mix past its start.
        if (queryFrameMode_ == 1 && StartPending(t)) break;
        bool ready = AudioConfPrepare(conf);
        // One refill may not be enough, since a port can take several records before a full step
        // is ready. After four the streams are taken to be out of data, and the pass ends.
        for (int refill = 0; !ready && refill < 4; ++refill) {
            for (auto& [id, info] : infos_) SendFrameToDec(info, t);
            ready = AudioConfPrepare(conf);
        }
        if (!ready || AudioConfHeartbeat(conf) != 0) break;
        // Only a heartbeat that succeeded moves the clock, so a step that was not mixed is not
        // counted as played.
        if (clock) clock->UpdateIncrementPlayedTime(kStepUs);
        ApplyOptions(t + kStepUs);
        for (auto& [id, info] : infos_) {
            // t is still the time before this step. Looping and frozen streams keep their port
            // past the end, as OnProcess goes on feeding them silence.
            if (!info.track.mSelfLoop && !info.track.mFreezeEnd &&
                info.track.mEndTime + kCloseAfterUs <= t)
                CloseDecAndClearLst(info);
        }
        t += kStepUs;
        // Refill the ports that the step drained.
        for (auto& [id, info] : infos_) SendFrameToDec(info, t);
    }
    inPass_ = false;
    FlushMixed();
    if (queryFrameMode_ != 1 || AudioConfDecoderCount(conf) == 0) return;
    // Stays true when each stream that is still playing has a step in hand: two entries, one
    // silence entry, or one frame of at least 10 ms. A single stream short of that ends the work
    // here until its next frame comes.
    bool remain = true;
    for (const auto& [id, info] : infos_) {
        if (!InWindow(info, t) || Ended(info, t)) continue;
        const bool enough =
            info.frames.size() >= 2 ||
            (info.frames.size() == 1 &&
             (!info.frames.front() || info.frames.front()->GetDuration() >= kStepUs));
        if (!enough) remain = false;
    }
    if (remain && !(clock && PlayedTime() >= clock->GetReferencePlayedtime() + kAheadUs)) {
        UMB_LOGD(kAudioProcessPluginTag,
                 "ProcessAudioFrame playedTime:%lli has remain data, request next process success",
                 static_cast<long long>(t));
        // The task may run after the plugin is gone, so it holds only a weak reference. Posting
        // instead of looping on gives messages already queued their turn between two passes.
        std::weak_ptr<AudioProcessPlugin> weak =
            std::static_pointer_cast<AudioProcessPlugin>(shared_from_this());
        auto task = avbase::CoreTask::create(AVBASE_FROM_HERE, "ProcessAudioFrame",
                                             avbase::kTaskTypeData, [weak] {
                                                 if (auto self = weak.lock())
                                                     self->ProcessRemainAudioFrame();
                                             });
        GetTaskQueue()->PostTask(task);
    } else {
        UMB_LOGD(kAudioProcessPluginTag, "ProcessAudioFrame playedTime:%lli has no remain data",
                 static_cast<long long>(t));
    }
}

void AudioProcessPlugin::ProcessRemainAudioFrame() {
    // A destroy may have run between the posting of this task and now.
    if (!created_) return;
    const int64_t t = PlayedTime();
    UMB_LOGD(kAudioProcessPluginTag,
             "ProcessAudioFrame ProcessRemainAudioFrame:%lli has remain data",
             static_cast<long long>(t));
    for (auto& [id, info] : infos_) {
        // The same silence that OnProcess feeds to ended and looping streams. This path bypasses
        // OnProcess, and without it such a port would run dry and stop the whole mix.
        if (InWindow(info, t) && Ended(info, t)) AddEmptyData(info, t);
        if (!InWindow(info, t) && PortLive(info.decoderPort)) FeedSilence(info, t);
    }
    ProcessAudioFrame(t);
}

int AudioProcessPlugin::EncoderCallback(void* context, const AudioOutputRecord* record) {
    if (!record) {
        UMB_LOGE(kAudioProcessPluginTag, "enc bit frame buffer is Null");
        return -1;
    }
    if (!context) {
        UMB_LOGE(kAudioProcessPluginTag, "audioProcessServicePtr is Null");
        return -1;
    }
    // Runs inside the heartbeat for the encoder set up in CreateEncoder, whose context is this
    // plugin.
    return static_cast<AudioProcessPlugin*>(context)->OnMixed(*record);
}

int32_t AudioProcessPlugin::OnMixed(const AudioOutputRecord& record) {
    if (record.portId >= kAudioMaxPorts) {
        UMB_LOGE(kAudioProcessPluginTag, "encoder port id is erro %u ", record.portId);
        return -1;
    }
    if (!AudioConfIsEncoderPort(conference_.get(), record.portId)) {
        UMB_LOGE(kAudioProcessPluginTag, "encoder is not create with id %u ", record.portId);
        return -1;
    }
    if (record.payloadLength == 0 || record.payloadLength > sizeof(record.samples)) {
        UMB_LOGE(kAudioProcessPluginTag, "data length %u ", record.payloadLength);
        return -1;
    }
    // The samples are copied because the frame outlives this callback: it may wait in mixed_ until
    // the pass ends, and the receivers may hold it longer.
    RefPtr<MemoryBlock> block = mixed_blocks_->Take(record.payloadLength);
    if (!block->payload()) return -1;
    std::memcpy(block->payload(), record.samples, record.payloadLength);
    auto frame = ToShared(AudioFrame::CreateOnBlock(
        std::move(block), static_cast<int32_t>(AudioConfIndexToRate(record.rateIndex)),
        static_cast<int32_t>(record.channels), kSoundFormatS16, outputPts_));
    if (!frame) return -1;
    frame->dts = outputPts_;
    // Output time grows by the length of what was really mixed, so successive frames join without
    // gaps whatever the played clock does. 480 samples at 48000 Hz add 10000.
    outputPts_ += frame->GetDuration();
    const int32_t dispatch = dispatchStreamId_.load();
    const int32_t streamId = dispatch >= 0 ? dispatch : static_cast<int32_t>(record.portId);
    if (inPass_) {
        mixed_.emplace_back(std::move(frame), streamId);
        return 0;
    }
    const int32_t ret = DispatchAudioFrame(frame, streamId);
    if (ret != 0) UMB_LOGD(kAudioProcessPluginTag, " without sink ret[%d]", ret);
    // A failed dispatch is only logged: an output without a receiver is no reason to report the
    // step as failed.
    return 0;
}

// Sends the steps of the pass in the order they were mixed. A step that a receiver refuses is not
// kept for another try.
void AudioProcessPlugin::FlushMixed() {
    for (const auto& [frame, streamId] : mixed_) {
        const int32_t ret = DispatchAudioFrame(frame, streamId);
        if (ret != 0) UMB_LOGD(kAudioProcessPluginTag, " without sink ret[%d]", ret);
    }
    mixed_.clear();
}

int32_t AudioProcessPlugin::DispatchAudioFrame(const std::shared_ptr<AudioFrame>& frame,
                                               int32_t streamId) {
    if (outputLinks_.empty()) {
        UMB_LOGE(kAudioProcessPluginTag, "dispatch audio frame failed! out link is null");
        return -1;
    }
    UMB_LOGD(kAudioProcessPluginTag, "DispatchAudioFrame: [%d] vid=%d, pts=%lld, duration=%lld",
             dispatchStreamId_.load(), streamId, static_cast<long long>(frame->pts),
             static_cast<long long>(frame->GetDuration()));
    auto data = std::make_shared<AddAudioFrameData>(frame, streamId, -1);
    int32_t result = 0;
    // Each link gets the same data object, so receivers share one frame and must not alter it. A
    // failing link does not keep the others from getting theirs; it only turns the result into -1.
    for (const auto& [destId, link] : outputLinks_) {
        const int32_t ret = link->SendData(data);
        if (ret != 0) {
            UMB_LOGE(kAudioProcessPluginTag,
                     "DispatchAudioFrame: sendData to plugin[%d] failed[%d]", destId, ret);
            result = -1;
        }
    }
    return result;
}

// ---- life cycle ----

int32_t AudioProcessPlugin::OnPlay(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(kAudioProcessPluginTag, "OnPlay.");
    QueryFrames();
    return TesqoPlugin::OnPlay(msg);
}
int32_t AudioProcessPlugin::OnPause(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(kAudioProcessPluginTag, "OnPause.");
    return TesqoPlugin::OnPause(msg);
}
int32_t AudioProcessPlugin::OnStop(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(kAudioProcessPluginTag, "OnStop.");
    // Rewinds the streams and the clock and closes the ports. outputPts_ is cleared separately
    // because DoSeek leaves it, and the next play has to begin its output at 0.
    DoSeek(0);
    outputPts_ = 0;
    return TesqoPlugin::OnStop(msg);
}
int32_t AudioProcessPlugin::OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(kAudioProcessPluginTag, "OnUnPrepare.");
    // The same rewind as in OnStop, so that unpreparing without a stop before it also leaves
    // everything at 0.
    DoSeek(0);
    outputPts_ = 0;
    return TesqoPlugin::OnUnPrepare(msg);
}

}  // namespace zerivo::nerbo
