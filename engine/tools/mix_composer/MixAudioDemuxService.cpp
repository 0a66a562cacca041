/*
 * Feeds one track's audio to the mix's muxer from a thread that runs Step over and over. Start
 * probes the file to decide between passing packets through and transcoding; the thread then opens
 * its own demuxer, trims and shifts the packets, and passes them to Send. Send records the time of
 * the last packet, and that one value drives the pacing, the end of the run and the point where
 * silence begins. Once the source is used up, FillSilence takes over until a packet passes the mix
 * duration. The mutex guards the status and that time, while the demuxer and the silence maker
 * belong to the thread until Stop has joined it.
 */
#include "engine/tools/mix_composer/MixAudioDemuxService.h"

#include <chrono>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/EndFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/PluginInterface.h"
#include "engine/media/container/DemuxFileSource.h"
#include "engine/media/container/Packet.h"
#include "engine/tools/transcode/MediaFilterFactory.h"
#include "engine/tools/transcode/MediaFilterParam.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kMixAudioDemuxTag = "TAG_MIX_AUDIO_DEMUX_SERVICE";
// How long the thread waits for output that a worker (transcoder, silence maker) is making.
constexpr auto kMixAudioDemuxIdleWait = std::chrono::milliseconds(2);

}  // namespace

MixAudioDemuxService::MixAudioDemuxService() = default;

MixAudioDemuxService::~MixAudioDemuxService() {
    // Stop joins the thread first, since UnInit destroys the demuxer and transcoder that the
    // thread uses.
    Stop();
    UnInit();
}

int32_t MixAudioDemuxService::Init(const Track& track, zerivo::MicroCoreHandler* handler,
                                   std::shared_ptr<zerivo::PluginInterface> muxer) {
    std::lock_guard<std::mutex> lock(mutex_);
    track_.emplace(track);
    handler_ = handler;
    muxer_ = std::move(muxer);
    return 0;
}

int32_t MixAudioDemuxService::Start(int64_t mixDurationUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread that ended by itself sets the status to idle but stays joinable, so a new Start is
    // refused until Stop has joined it.
    if (status_ != kStatusIdle || thread_.joinable()) {
        UMB_LOGE(kMixAudioDemuxTag, "Start refused, status %d", status_);
        return -4;
    }
    const FileStreamTrack* stream = track_ ? track_->NextStream() : nullptr;
    if (!stream || !handler_ || !muxer_) {
        UMB_LOGE(kMixAudioDemuxTag, "There's no stream to write");
        return kMixAudioErrorNoStream;
    }
    AudioStreamParam audio;
    {
        // This demuxer only reads the stream parameters; the thread opens another one in
        // OpenDemuxer.
        FFmpegDemuxer probe;
        const int32_t r = probe.Init(stream->mFilePath);
        if (r != 0) {
            UMB_LOGE(kMixAudioDemuxTag, "StreamFile[%s] Init failed!ErrorCode[%d]",
                     stream->mFilePath.c_str(), r);
            track_->ResetCursor();
            return r;
        }
        audio = probe.GetStreamParam().audio;
        probe.UnInit();
    }
    // The probe moved the track's cursor with NextStream; without the reset OpenDemuxer would not
    // get the same stream.
    track_->ResetCursor();
    if (audio.channels <= 0 || audio.sampleRate <= 0) {
        UMB_LOGE(kMixAudioDemuxTag, "StreamFile[%s] has no audio", stream->mFilePath.c_str());
        return -1;
    }
    // Kept for FillSilence, so that the silent packets have the same channels and rate as the
    // audio before them.
    channels_ = audio.channels;
    sampleRate_ = audio.sampleRate;
    transcode_ = audio.codecId != kAudioCodecAac;
    if (transcode_) {
        Ob::MediaFilterParam param;
        param.inSampleRate = audio.sampleRate;
        param.inChannels = audio.channels;
        param.inSampleFormat = audio.sampleFormat;
        param.inCodec = audio.codecId;
        param.outSampleRate = audio.sampleRate;
        param.outChannels = audio.channels;
        param.outSampleFormat = 1;
        transcoder_ = Ob::CreateMediaFilter(Ob::kMediaFilterAudioTranscode);
        int32_t r = transcoder_ ? transcoder_->Init(&param) : -1;
        if (r == 0) r = transcoder_->Start();
        if (r != 0) {
            UMB_LOGE(kMixAudioDemuxTag, "AudioFilterTranscode start failed!ErrorCode[%d]", r);
            // The status is still idle and no thread exists here, so with the transcoder dropped
            // Start can be tried again.
            transcoder_.reset();
            transcode_ = false;
            return r;
        }
    }
    // The mutex is held until the return, so the new thread stops at the first lock in Run until
    // all of these values are set.
    status_ = kStatusStarted;
    mixDuration_ = mixDurationUs;
    mCurrentDurationUs = 0;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

int32_t MixAudioDemuxService::Play() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a started or paused service begins to play; a Play that comes during Stop must not
        // undo the stopping status.
        if (status_ == kStatusStarted || status_ == kStatusPaused) status_ = kStatusPlaying;
    }
    cond_.notify_all();
    return 0;
}

int32_t MixAudioDemuxService::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    // No notify is needed, as a pause makes no wait condition of the thread true.
    if (status_ == kStatusPlaying) status_ = kStatusPaused;
    return 0;
}

int32_t MixAudioDemuxService::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // This status also releases a thread that still waits for its first Play.
        if (status_ != kStatusIdle) status_ = kStatusStopping;
    }
    cond_.notify_all();
    // Joined without the mutex, because the thread locks it in each step. The transcoder and the
    // maker are touched only after this, when no one else uses them.
    if (thread_.joinable()) thread_.join();
    if (transcoder_) transcoder_->Stop();
    if (maker_) {
        maker_->Stop();
        maker_.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Needed even after the thread has ended, because a demuxer that did not open leaves the
    // status as it was.
    status_ = kStatusIdle;
    return 0;
}

int32_t MixAudioDemuxService::UnInit() {
    if (demuxer_) {
        demuxer_->UnInit();
        demuxer_.reset();
    }
    if (transcoder_) {
        transcoder_->Uninit();
        transcoder_.reset();
    }
    return 0;
}

void MixAudioDemuxService::SetReferenceTime(int64_t timeUs) {
    referenceTime_.store(timeUs);
    // Taking the mutex orders the store before the thread's next look at it.
    { std::lock_guard<std::mutex> lock(mutex_); }
    cond_.notify_all();
}

int32_t MixAudioDemuxService::status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

int64_t MixAudioDemuxService::currentDurationUs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mCurrentDurationUs;
}

bool MixAudioDemuxService::OpenDemuxer() {
    const FileStreamTrack* stream = track_->NextStream();
    if (!stream) {
        UMB_LOGE(kMixAudioDemuxTag, "There's no stream to write");
        return false;
    }
    std::unique_ptr<FFmpegDemuxer> demuxer;
    int32_t r = 0;
    // A stream made of several parts is read through DemuxFileSource as one source; a single file
    // is opened by its path.
    if (stream->mFileList.empty()) {
        demuxer = std::make_unique<FFmpegDemuxer>();
        r = demuxer->Init(stream->mFilePath);
    } else {
        demuxer = std::make_unique<DemuxFileSource>();
        r = demuxer->Init(stream->mFileList);
    }
    if (r != 0) {
        UMB_LOGE(kMixAudioDemuxTag, "StreamFile[%s] Init failed!ErrorCode[%d]",
                 stream->mFilePath.c_str(), r);
        demuxer->UnInit();
        UMB_LOGE(kMixAudioDemuxTag, "Create Demuxer failed!ErrorCode[%d]", r);
        return false;
    }
    demuxer->SetStreamMask(kMaskAudio);
    // Start and end are in the file's own time, timelineStart_ in the mix's time; ReadSourcePacket
    // converts between them.
    fileStart_ = stream->mStreamAbsStartPts;
    fileEnd_ = stream->mStreamAbsEndPts;
    timelineStart_ = stream->mStartTime;
    if (fileStart_ > 0) demuxer->Seek(fileStart_, false, false);
    demuxer_ = std::move(demuxer);
    return true;
}

void MixAudioDemuxService::Send(const std::shared_ptr<AudioPacket>& packet) {
    // Sent before the mutex is taken, so status calls and Stop are not held up by the muxer.
    handler_->SendData(muxer_, std::make_shared<RcPluginData<AudioPacket>>(packet));
    std::lock_guard<std::mutex> lock(mutex_);
    mCurrentDurationUs = packet->pts;
}

std::shared_ptr<AudioPacket> MixAudioDemuxService::ReadSourcePacket(bool* sourceEnded) {
    for (;;) {
        std::shared_ptr<Packet> read = demuxer_->ReadPacket();
        // The stream mask leaves audio only, so a result that is not an audio packet is taken as
        // the end of the source.
        auto packet = std::dynamic_pointer_cast<AudioPacket>(read);
        if (!packet) {
            *sourceEnded = true;
            return nullptr;
        }
        // Configuration packets skip the trimming and the shift, as they describe the stream and
        // have no place on the timeline.
        if (packet->flags == kPacketAudioInfo) return packet;
        // Only the stream's stretch of its file plays, moved to its place on the timeline.
        if (fileStart_ > 0 && packet->pts + packet->duration <= fileStart_) continue;
        // An end at or before the start, such as 0, sets no limit, and the file is read to its
        // end.
        if (fileEnd_ > fileStart_ && packet->pts >= fileEnd_) {
            *sourceEnded = true;
            return nullptr;
        }
        // With file start 2000000, file end 5000000 and timeline start 500000 the shift is
        // -1500000, so a packet at 2010000 goes out at 510000. One at 1970000 lasting 23219 ends
        // at 1993219 and was dropped above; one at 5000000 ends the source. Both tests use file
        // time, so they must come before the shift.
        const int64_t shift = timelineStart_ - fileStart_;
        if (shift != 0) {
            packet->pts += shift;
            packet->dts += shift;
        }
        return packet;
    }
}

void MixAudioDemuxService::Run() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Play and Stop both end this wait. After a Stop the loop still runs and sends the audio
        // without pacing.
        cond_.wait(lock, [&] { return status_ != kStatusStarted; });
    }
    LoopFlags flags;
    for (;;) {
        const StepResult r = Step(&flags);
        // Leaves the status untouched, unlike the normal end below.
        if (r == StepResult::kEndKeepStatus) return;
        if (r == StepResult::kEnd) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = kStatusIdle;
}

MixAudioDemuxService::StepResult MixAudioDemuxService::Step(LoopFlags* flags) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (status_ != kStatusPlaying && status_ != kStatusPaused && status_ != kStatusStopping) {
            return StepResult::kEnd;
        }
        // With the reference time at 0, a last packet at 92876 is not ahead, while one at 116095
        // is.
        const auto ahead = [&] { return mCurrentDurationUs > referenceTime_.load() + kLeadUs; };
        if (status_ != kStatusStopping && ahead()) {
            cond_.wait_until(
                lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPaceWaitMs),
                [&] {
                    // While paused, a reference time that catches up does not end the wait early;
                    // Play or Stop is needed for that.
                    return status_ == kStatusStopping || (status_ == kStatusPlaying && !ahead());
                });
        }
        // A last packet exactly at the mix duration does not end the run; one later than it does.
        if (mCurrentDurationUs > mixDuration_) return StepResult::kEnd;
    }
    if (!demuxer_ && !OpenDemuxer()) return StepResult::kEndKeepStatus;

    std::shared_ptr<AudioPacket> toSend;
    bool taken = false;
    // Finished output is looked at before new input is read, which makes room in the transcoder.
    if (transcode_ && !transcoder_->IsEmpty()) {
        Ob::MediaItem front = transcoder_->Front();
        // The end mark comes out behind the last encoded packet, so nothing of the source is left
        // in the transcoder after it.
        if (PluginDataCast<EndFrame>(front)) {
            transcoder_->PopFront();
            flags->transcoderFinished = true;
            return StepResult::kGoOn;
        }
        toSend = PluginDataCast<AudioPacket>(front);
        taken = true;
        if (!toSend) transcoder_->PopFront();  // nothing the muxer could take
    }
    if ((!transcode_ || !taken) && !flags->sourceEnded) {
        if (transcode_ && transcoder_->IsFull()) {
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait_for(lock, kMixAudioDemuxIdleWait);
        } else {
            std::shared_ptr<AudioPacket> read = ReadSourcePacket(&flags->sourceEnded);
            if (!transcode_) {
                toSend = std::move(read);
            } else if (read) {
                transcoder_->PushBack(read);
            } else if (!flags->endSent) {
                // Tells the transcoder that no more input comes; without it the end mark tested
                // above would not come out and the silence would not begin.
                transcoder_->PushBack(std::make_shared<EndFrame>());
                flags->endSent = true;
            }
        }
    }
    if (toSend) {
        // With transcoding, toSend can only be the transcoder's front item, which was looked at
        // but not yet removed.
        if (transcode_ && !flags->supplementBegun) transcoder_->PopFront();
        Send(toSend);
        return StepResult::kGoOn;
    }
    // With transcoding, the end of the file is not enough: packets may still be on their way
    // through the transcoder, and silence begun now would overlap them.
    const bool sourceOver = transcode_ ? flags->transcoderFinished : flags->sourceEnded;
    if (!sourceOver) {
        if (transcode_) {
            std::unique_lock<std::mutex> lock(mutex_);
            // A short poll: the transcoder's output does not notify cond_.
            cond_.wait_for(lock, kMixAudioDemuxIdleWait);
        }
        return StepResult::kGoOn;
    }
    return FillSilence(flags);
}

MixAudioDemuxService::StepResult MixAudioDemuxService::FillSilence(LoopFlags* flags) {
    int64_t current = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current = mCurrentDurationUs;
        mDuration = mixDuration_ - current;
    }
    // Zero left still goes on, because the run ends only with a packet later than the mix
    // duration.
    if (mDuration < 0) return StepResult::kEnd;
    if (!maker_) {
        UMB_LOGE(kMixAudioDemuxTag, "Init supplement, mCurrentDurationUs %lli, mDuration %lli",
                 static_cast<long long>(current), static_cast<long long>(mDuration));
        // Made once, starting from the last packet sent, so the first silent packet lands one
        // frame duration after it. With a mix of 1000000, a last packet at 905541 and 23219 per
        // frame, the silence runs from 928760 to 1021636, five packets, and the last one ends the
        // run.
        maker_ = std::make_unique<EmptyAudioPacketMaker>(channels_, sampleRate_, 1, mixDuration_,
                                                         current, true);
        if (maker_->Start() != 0) {
            UMB_LOGE(kMixAudioDemuxTag, "Empty audio is not enough!!!");
            return StepResult::kEnd;
        }
    }
    flags->supplementBegun = true;
    std::shared_ptr<MediaFrame> made = maker_->GetPacket();
    if (!made) {
        // IsFinished also checks that the queue is empty, so a packet queued since the GetPacket
        // call is still fetched in a later step.
        if (maker_->IsFinished()) {
            UMB_LOGE(kMixAudioDemuxTag, "Empty audio is not enough!!!");
            return StepResult::kEnd;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, kMixAudioDemuxIdleWait);
        return StepResult::kGoOn;
    }
    // The maker was created with encoding on, so its queue holds AudioPackets only and the static
    // cast holds.
    auto packet = std::static_pointer_cast<AudioPacket>(made);
    // Once audio has been sent past time 0, the maker's configuration packet is dropped; with
    // nothing sent it goes through, as the muxer needs one.
    if (packet->flags == kPacketAudioInfo && current >= 1) return StepResult::kGoOn;
    Send(packet);
    return StepResult::kGoOn;
}

}  // namespace zerivo::nerbo
