// MultiAudioSourcePlugin: the query loop, silence, the frames that arrive and where they go.

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/recorder/MultiAudioSourceLinkConfig.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"

namespace zerivo::nerbo {
namespace multi_audio_feed_detail {

// Keeps the audio timeline of each source filled up to or a little ahead of the played time. While
// playing, queryLoop passes over the sources, and QueryAudioFrame either asks the audio pool for
// the next stretch of a track or sends silence. Pool answers and pushed frames come in through
// OnData, which matches an answer to the open request, cuts it to the wanted stretch and stamps
// it. Silence and sound then share one path: the frame is stamped with decodedTime, sent by
// sendSourceData, and only after a successful send does advance move decodedTime. So decodedTime
// is the end of what has been sent and the pts of the next frame.
constexpr const char* kTag = "MultiAudioSourcePlugin";
// Far more frames than a lead of 100 ms can take: a guard against a loop that cannot advance.
constexpr int kMaxFillsPerQuery = 4096;

// Samples in 10 ms, as single precision and truncated (441 at 44100 Hz, 220 at 22050 Hz).
int32_t TenMsSamples(int32_t sampleRate) {
    const auto n = static_cast<int32_t>(static_cast<float>(sampleRate) * 0.01f);
    // A rate below 100 Hz truncates to 0 samples; one sample is the least that still moves the
    // timeline.
    return n > 0 ? n : 1;
}

// The positive checks come first because the product is a divisor. sampleDepth counts bytes here:
// with 2 bytes and 2 channels a payload of 4096 passes and 4098 fails. An empty payload passes.
bool WholeSampleFrames(const AudioFrame& f) {
    if (f.sampleRate <= 0 || f.channels <= 0 || f.sampleDepth <= 0) return false;
    return f.payloadSize() % static_cast<uint32_t>(f.sampleDepth * f.channels) == 0;
}

bool IsUnsigned(int32_t format) {
    return format == kSoundFormatU8 || format == kSoundFormatU8Planar;
}

}  // namespace multi_audio_feed_detail

namespace masf = multi_audio_feed_detail;

// A source with an open request is skipped until OnData clears it or the wait runs out, so
// requests of one source do not pile up.
void MultiAudioSourcePlugin::queryLoop() {
    if (state() != kStatePlaying || mPlayedTime < 0) return;
    const int64_t now = NowUs();
    for (auto& [id, source] : mSources) {
        if (source.requesting) {
            const int64_t waited = now - source.requestedAt;
            // A timeout of 0 or less waits for the answer without limit.
            if (mSettings.poolAnswerTimeoutUs <= 0 || waited < mSettings.poolAnswerTimeoutUs)
                continue;
            UMB_LOGW(masf::kTag,
                     "QueryFrame: request of source %u at %lld unanswered for %lld us, asked again",
                     id, static_cast<long long>(source.requestedPts),
                     static_cast<long long>(waited));
            ++source.poolTimeouts;
            // With the request closed, an answer that comes before the next request is counted as
            // stale by OnData instead of being placed on the timeline.
            source.requesting = false;
            source.requestedPts = -1;
            source.answerLost = true;
        }
        // A running buffer source is left out because its frames are pushed in through OnData.
        // Once stopped it is queried too, so that silence carries its timeline on.
        if (source.entry.stopped != 0 || source.entry.kind != AudioSourceEntry::kKindBuffer)
            QueryAudioFrame(mPlayedTime, id, source);
    }
}

// Works forward from decodedTime until it reaches the played time plus the lead, or until a pool
// request goes out, as the answer decides where the next one starts. Unforced silence reaches only
// the played time, since fillQuiteFrame refuses beyond it; the lead is filled by pool audio and by
// forced silence.
void MultiAudioSourcePlugin::QueryAudioFrame(int64_t playedTime, uint32_t id, Source& source) {
    UMB_LOGD(masf::kTag,
             "QueryAudioFrame: id=%d, timelinePts=%lli, playedTime=%lli, maxDuration=%lli",
             static_cast<int32_t>(id), static_cast<long long>(source.decodedTime),
             static_cast<long long>(playedTime), static_cast<long long>(mMaxDuration));
    if (source.answerLost) {
        // What the lost answer should have covered is silence, up to the recording time.
        source.answerLost = false;
        // With decodedTime at 200000, a played time of 505000 and 10 ms frames at normal speed, 31
        // frames are sent and decodedTime ends at 510000. The next request then asks for current
        // audio, not for the time already missed.
        for (int i = 0; i < masf::kMaxFillsPerQuery && source.decodedTime < playedTime; ++i) {
            if (fillQuiteFrame(id, source, playedTime, false) != 0) break;
        }
    }
    const int64_t target = playedTime + kLeadUs;
    for (int i = 0; i < masf::kMaxFillsPerQuery && source.decodedTime < target; ++i) {
        const int64_t before = source.decodedTime;
        // A limit below 1 means no limit. Past it silence is forced, so the source still keeps its
        // lead without asking the pool.
        if (mMaxDuration >= 1 && source.decodedTime > mMaxDuration) {
            UMB_LOGD(masf::kTag,
                     "QueryFrame: timeline pts bigger then maxDuration, try to fill quited data");
            if (fillQuiteFrame(id, source, playedTime, true) != 0) return;
        } else if (source.entry.stopped == 1) {
            UMB_LOGD(masf::kTag, "QueryFrame: stop state, try to fill quited data");
            if (fillQuiteFrame(id, source, playedTime, false) != 0) return;
        } else {
            // decodedTime counts on the recording's timeline; adding mSeekTime gives the time on
            // the track, which the track maps to a stream time, or to -1 when there is nothing to
            // ask for.
            const int64_t t = source.decodedTime + mSeekTime;
            const int64_t pts = source.entry.track ? source.entry.track->MapToStreamTime(t) : -1;
            UMB_LOGD(masf::kTag, "QueryFrame: playedTime=%lli, timeStamp=%lli , pts=%lli",
                     static_cast<long long>(playedTime), static_cast<long long>(t),
                     static_cast<long long>(pts));
            if (pts == -1 || !mAudioPool) {
                UMB_LOGD(masf::kTag, "QueryFrame: pts is -1, try to fill quited data");
                if (fillQuiteFrame(id, source, playedTime, false) != 0) return;
            } else {
                auto request = std::make_shared<AudioPoolPluginGetAudioFrameMsg>(
                    this->id(), static_cast<int32_t>(id),
                    source.entry.track->GetTrackPartIndexAt(t), pts, 1);
                const int32_t rc = mPrivateCore->SendMsg(kPoolPluginId, request);
                if (rc == 0) {
                    source.requesting = true;
                    // The pool names its answer in file time.
                    source.requestedPts = pts + source.entry.track->mStreamAbsStartPts;
                    // Must come from the same clock as the one queryLoop subtracts it from.
                    source.requestedAt = NowUs();
                    UMB_LOGD(masf::kTag, "QueryFrame: wait requesting back");
                    return;
                }
                UMB_LOGW(masf::kTag, "QueryFrame: get audio frame failed, ret %d", rc);
                // A refused request leaves no answer to wait for, so silence takes its place and
                // the loop goes on from the new decodedTime.
                if (fillQuiteFrame(id, source, playedTime, false) != 0) return;
            }
        }
        if (source.decodedTime == before) return;  // nothing moved: try again next pass
    }
}

// Sends one silent frame of about 10 ms at decodedTime and moves the timeline past it. Returns 0
// when sent, -1 when the source already reaches the played time and byForce is false, else the
// error. Callers stop filling on any nonzero value; after a refused send decodedTime is unchanged,
// so a later pass starts from the same time.
int32_t MultiAudioSourcePlugin::fillQuiteFrame(uint32_t id, Source& source, int64_t playedTime,
                                               bool byForce) {
    UMB_LOGD(
        masf::kTag,
        "fillQuiteFrame: try to fill quited data, playedTime=%lli, timelinePts=%lli,byForce=%d",
        static_cast<long long>(playedTime), static_cast<long long>(source.decodedTime),
        byForce ? 1 : 0);
    if (!byForce && playedTime <= source.decodedTime) {
        // The usual end of every pass for a stopped source: not worth a warning each 10 ms.
        UMB_LOGD(masf::kTag, "fillQuiteFrame: enough decoded data");
        return -1;
    }
    const AudioSourceEntry& e = source.entry;
    RefPtr<AudioFrame> frame = AudioFrame::CreateWithSamples(
        e.sampleRate, e.channels, e.format, masf::TenMsSamples(e.sampleRate), source.decodedTime);
    if (!frame || frame->payloadSize() == 0) {
        UMB_LOGE(masf::kTag, "fillQuiteFrame: sendQuiteFrame failed %d", kErrBadArgument);
        return kErrBadArgument;
    }
    // Unsigned 8-bit samples rest at 0x80; zero bytes would be the lowest level, not silence.
    if (masf::IsUnsigned(e.format)) std::memset(frame->payload(), 0x80, frame->payloadSize());
    // Taken before the frame is moved into the data item below, after which this pointer no longer
    // holds it.
    const double d = frameTimelineDuration(source, *frame);
    auto data = std::make_shared<AddAudioFrameData>(std::move(frame), static_cast<int32_t>(id), -1);
    const int32_t rc = sendSourceData(source, data);
    if (rc != 0) {
        UMB_LOGE(masf::kTag, "fillQuiteFrame: sendQuiteFrame failed %d", rc);
        return rc;
    }
    advance(source, d);
    ++source.silentFrames;
    return 0;
}

// Time the frame takes on the recording's timeline, with the part's mParam as a speed factor: 1024
// samples at 48000 Hz take 21333.3 µs, or 10666.7 µs with mParam 2. A missing part, or a factor
// that is not finite and positive, leaves the plain rate. The part is looked up at decodedTime, so
// call this before advance.
double MultiAudioSourcePlugin::frameTimelineDuration(const Source& source,
                                                     const AudioFrame& frame) const {
    if (frame.sampleRate <= 0) return static_cast<double>(frame.GetDuration());
    double rate = frame.sampleRate;
    if (source.entry.track) {
        const TimeEffect part = source.entry.track->GetTrackPartAt(source.decodedTime + mSeekTime);
        if (part.mEndTime >= 0 && std::isfinite(part.mParam) && part.mParam > 0)
            rate *= part.mParam;
    }
    return static_cast<double>(frame.GetSampleCount()) * 1000000.0 / rate;
}

void MultiAudioSourcePlugin::advance(Source& source, double durationUs) {
    // Summed exactly and truncated once, so that 10 ms or 1024-sample frames do not drift from
    // their samples (a per-frame truncation loses up to 1 µs a frame).
    source.decodedExact += durationUs;
    // decodedTime is derived from decodedExact, so a change to one must be made to both. Three
    // frames of 21333.33 µs give 64000, where truncating each would give 63999. The small addend
    // keeps a sum that lands just under a whole number from losing a microsecond.
    source.decodedTime = static_cast<int64_t>(std::floor(source.decodedExact + 1e-6));
}

// Returns the piece of the answer that starts at the asked time and ends with the track part, or
// null when no sample is left; OnData then sends silence instead.
std::shared_ptr<AudioFrame> MultiAudioSourcePlugin::cutPoolAnswer(const Source& source,
                                                                  const AddAudioFrameData& data) {
    const AudioFrame& answer = *data.frame();
    // The pool may still hold its frame: only a view of it is cut and re-timed.
    std::shared_ptr<AudioFrame> frame = ToShared(answer.View());
    if (!frame) return nullptr;
    // The cuts below are byte offsets over whole sample frames, which only fit interleaved data;
    // other layouts pass uncut.
    if (FindSoundFormat(answer.format).layout != kSoundLayoutInterleaved) return frame;
    const auto sampleBytes = static_cast<uint32_t>(answer.sampleDepth * answer.channels);
    const uint32_t samples = frame->GetSampleCount();
    // The answer holds the asked time: drop what comes before it.
    uint32_t skip = 0;
    if (data.point > answer.pts) {
        // Rounded to the nearest sample: an answer starting at 1000000 for a point of 1010000 at
        // 44100 Hz skips 441 samples, or 1764 bytes in 16-bit stereo. An asked time at or past the
        // answer's end leaves nothing.
        const int64_t s = ((data.point - answer.pts) * answer.sampleRate + 500000) / 1000000;
        if (s >= samples) return nullptr;
        skip = static_cast<uint32_t>(s);
        frame->Skip(skip * sampleBytes);
    }
    // Nothing past the end of the part's stretch: the next request starts the next part (a
    // repeat, for a looping track) exactly there.
    const TimeEffect part = source.entry.track
                                ? source.entry.track->GetTrackPartAt(source.decodedTime + mSeekTime)
                                : TimeEffect::NotFound();
    if (part.mEndTime >= 0 && !part.IsReverse() && data.point >= 0) {
        // Both ends are in file time. With 10000 µs left at 48000 Hz, 480 samples are kept of a
        // 1024-sample answer; a rest under half a sample rounds to 0 and yields null.
        const int64_t restUs =
            part.mStreamRelativelyEndPts + source.entry.track->mStreamAbsStartPts - data.point;
        if (restUs > 0) {
            const int64_t keep = (restUs * answer.sampleRate + 500000) / 1000000;
            if (keep <= 0) return nullptr;
            // The subtraction cannot wrap, because a skip of all samples or more has already
            // returned.
            if (keep < samples - skip) {
                RefPtr<AudioFrame> head = frame->Split(static_cast<uint32_t>(keep) * sampleBytes);
                if (!head) return nullptr;
                frame = ToShared(std::move(head));
            }
        }
    }
    return frame;
}

// Takes three kinds of frame: those on an AudioSourceLinkConfig link, answers from the pool, and
// pushed frames of buffer sources. The order of the checks matters: the link kind is settled
// first, then the sender, then the open request, and only then whether the source is running.
// Stale frames are dropped with 0, so the sender sees no error.
int32_t MultiAudioSourcePlugin::OnData(const std::shared_ptr<PluginData>& data,
                                       const std::shared_ptr<PluginLinkInfo>& link) {
    if (mReleased) {
        UMB_LOGW(masf::kTag, "DataProcess failed, released");
        return kErrWrongState;
    }
    if (state() != kStatePlaying) {
        UMB_LOGW(masf::kTag, "DataProcess failed, wrong state");
        return kErrWrongState;
    }
    auto frameData = PluginDataCast<AddAudioFrameData>(data);
    if (!frameData || !frameData->frame()) {
        UMB_LOGW(masf::kTag, "DataProcess failed, AddAudioFrameData is null");
        return kErrBadArgument;
    }
    const auto sid = static_cast<uint32_t>(frameData->vid);
    auto it = mSources.find(sid);
    if (it == mSources.end()) {
        UMB_LOGW(masf::kTag, "DataProcess failed, not find AudioSourceInfo");
        return kErrBadArgument;
    }
    Source& source = it->second;
    AudioFrame& frame = *frameData->frame();
    // These go to the outputs as they are, even for a stopped source. The path below would stamp
    // them anew and advance the source's timeline for them.
    if (link && link->config() && link->config()->type_id() == AudioSourceLinkConfig::TypeId()) {
        UMB_LOGD(masf::kTag, "DataProcess preProcessData, vid=%d, pts=%lld, duration=%lld",
                 frameData->vid, static_cast<long long>(frame.pts),
                 static_cast<long long>(frame.GetDuration()));
        sendDestLinkPlugins(frameData);
        return 0;
    }
    if (!masf::WholeSampleFrames(frame)) {
        UMB_LOGW(masf::kTag,
                 "DataProcess failed, bad audio frame: vid=%d rate %d channels %d format %d "
                 "bytes %u",
                 frameData->vid, frame.sampleRate, frame.channels, frame.format,
                 frame.payloadSize());
        return kErrBadArgument;
    }
    // A frame without a link counts as pushed; a link whose source is gone is a different case and
    // is dropped.
    const std::shared_ptr<PluginInterface> sender = link ? link->source() : nullptr;
    if (link && !sender) {
        // Sent by a plugin of an earlier configuration that is gone since.
        ++source.staleAnswers;
        UMB_LOGD(masf::kTag, "DataProcess: frame of source %u from a released plugin, dropped",
                 sid);
        return 0;
    }
    const bool fromPool = sender && mAudioPool && sender.get() == mAudioPool.get();
    if (fromPool) {
        // The point must equal the requested file time exactly. A stream time of 40000 in a file
        // starting at 1000000 is awaited as 1040000, and an answer for any other time is dropped
        // without closing the open request.
        if (!source.requesting || frameData->point != source.requestedPts) {
            ++source.staleAnswers;
            UMB_LOGD(masf::kTag, "DataProcess: answer of source %u at %lld is not awaited, dropped",
                     sid, static_cast<long long>(frameData->point));
            return 0;
        }
        // Cleared before the state is looked at: a stopped source must not keep a request open.
        source.requesting = false;
        source.requestedPts = -1;
    }
    if (source.entry.stopped != 0) {
        UMB_LOGW(masf::kTag, "DataProcess failed, not START state");
        return kErrBadArgument;
    }
    std::shared_ptr<AddAudioFrameData> out = frameData;
    if (fromPool) {
        std::shared_ptr<AudioFrame> cut = cutPoolAnswer(source, *frameData);
        if (!cut || cut->payloadSize() == 0) {
            // Nothing decoded there (yet): one silent frame stands for it and the next request
            // goes on from its end. Filling up to the recording time would drop what the file
            // holds a little later, its start among it.
            UMB_LOGW(masf::kTag,
                     "DataProcess: answer of source %u at %lld holds nothing from there", sid,
                     static_cast<long long>(frameData->point));
            // Forced, because decodedTime may already be ahead of the played time; an unforced
            // fill would then send nothing and the same empty spot would be asked for again.
            fillQuiteFrame(sid, source, mPlayedTime, true);
            return 0;
        }
        cut->pts = source.decodedTime;
        out =
            std::make_shared<AddAudioFrameData>(std::move(cut), frameData->vid, source.decodedTime);
    } else if (source.entry.kind != AudioSourceEntry::kKindBuffer) {
        // A file source takes audio from the pool only; a pushed frame would shift everything
        // decoded after it.
        UMB_LOGW(masf::kTag, "DataProcess failed, pushed frame for file source %u", sid);
        return kErrBadArgument;
    } else {
        // Pushed frames are laid end to end: the pts they arrive with is overwritten in the
        // caller's frame, and any gap between them is not kept.
        frame.pts = source.decodedTime;
    }
    const AudioFrame& sent = *out->frame();
    UMB_LOGD(masf::kTag, "DataProcess sourceData, vid=%d, pts=%lld, duration=%lld", out->vid,
             static_cast<long long>(sent.pts), static_cast<long long>(sent.GetDuration()));
    const double d = frameTimelineDuration(source, sent);
    // On a refusal decodedTime stays, so a file source asks for the same stretch again on a later
    // pass, while a pushed frame is not sent again. The sender still gets 0.
    if (sendSourceData(source, out) != 0) return 0;
    advance(source, d);
    UMB_LOGD(masf::kTag, "DataProcess success, playTime=%lli, decodedTime=%lli, duration=%lli",
             static_cast<long long>(mPlayedTime), static_cast<long long>(source.decodedTime),
             static_cast<long long>(d));
    return 0;
}

// The first receiver to refuse ends the send: those after it and the outputs do not get the frame,
// and the callers leave the timeline where it was. The outputs are fed from here only with
// mixDirect set.
int32_t MultiAudioSourcePlugin::sendSourceData(Source& source,
                                               const std::shared_ptr<AddAudioFrameData>& data) {
    for (const auto& receiver : source.receivers) {
        const int32_t rc = mPrivateCore->SendData(receiver, data);
        if (rc != 0) {
            UMB_LOGW(masf::kTag, "sendSourceData: %s refused, ret %d",
                     receiver->Description().c_str(), rc);
            return rc;
        }
    }
    if (source.mixDirect) sendDestLinkPlugins(data);
    return 0;
}

// Results are only logged, so an output that refuses a frame holds back neither the other outputs
// nor the source's timeline. Without a core nothing is sent.
void MultiAudioSourcePlugin::sendDestLinkPlugins(const std::shared_ptr<PluginData>& data) {
    MicroCoreHandler* core = GetMicroCore();
    if (!core) return;
    for (const auto& [destId, plugin] : mOutputPlugins) {
        const int32_t rc = core->SendData(plugin, data);
        UMB_LOGD(masf::kTag, "sendDestLinkPlugins：plugin=%s, ret=%d",
                 plugin->Description().c_str(), rc);
    }
}

}  // namespace zerivo::nerbo
