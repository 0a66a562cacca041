/*
 * Decodes one audio stream and answers requests from its cache of decoded frames.
 * AudioTrackStreamDecoder wraps a decoder plugin: packets go in through AddPacket, and decoded
 * frames come back over a micro core link to the track process, where OnFrameData rewraps them for
 * OnReceiveFrame and the base class. InitProcess creates that wrapper, which points back to the
 * process only weakly. The longest frame duration seen so far is kept in longest_ and shifts the
 * first retry in OnMatchFailed. For a request with a span, JoinFollowing copies the following
 * cached frames into one block.
 */
#include "engine/media/decode/pool/AudioTrackProcess.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "engine/media/decode/pool/StreamIdLinkConfig.h"

namespace zerivo::nerbo {
namespace {

// Added to the stream id to form the decoder plugin's id: stream 12 gets 10012.
constexpr int32_t kDecoderIdOffset = 10000;

}  // namespace

AudioTrackStreamDecoder::AudioTrackStreamDecoder(MicroCoreHandler* core,
                                                 std::weak_ptr<MediaTrackProcess> owner,
                                                 std::shared_ptr<TrackThreadGroup> threads)
    : core_(core), owner_(std::move(owner)), threads_(std::move(threads)) {}

// Covers a decoder dropped without UnInit; after UnInit no plugin is left to shut down.
AudioTrackStreamDecoder::~AudioTrackStreamDecoder() {
    ReleasePlugin();
}

// The plugin runs on the leased thread, so it is shut down and dropped before the lease goes back.
// The other way round, the thread could be given to another track while this decoder still used
// it.
void AudioTrackStreamDecoder::ReleasePlugin() {
    if (plugin_) {
        plugin_->UnInit();
        plugin_->CommonUninit();
        plugin_.reset();
    }
    lease_.Reset();
}

int32_t AudioTrackStreamDecoder::Init(const DemuxStreamParam& param, int32_t streamId) {
    // Locked for the whole call: the event address and the link below need the owner alive.
    std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
    if (!owner) return -1;
    // A repeated Init gives the old plugin and its thread back before taking a new lease, so one
    // decoder does not hold two threads.
    ReleasePlugin();
    if (threads_) lease_ = threads_->Acquire();
    plugin_ =
        std::make_shared<AudioDecoderPlugin>(core_, streamId + kDecoderIdOffset, lease_.thread());
    plugin_->CommonInit();
    // Decoder events go to the track process, whose OnDecoderState forwards them to the pool.
    plugin_->SetEventAddr(owner->id());
    AudioDecoderPluginInitReq config;
    config.mSampleRate = static_cast<uint32_t>(param.audio.sampleRate);
    config.mChannels = static_cast<uint32_t>(param.audio.channels);
    config.mSoundFormat = param.audio.sampleFormat;
    config.mOutSampleRate = 0;
    config.mOutChannels = 0;
    config.mOutputSoundFormat = 1;
    config.mCodec = param.audio.codecId;
    config.mStrategy = 0;
    config.mReserved = 0;
    config.mStreamId = streamId;
    const int32_t rc = plugin_->Init(config);
    if (rc != 0) {
        // A decoder that cannot decode would answer nothing: the track fails its init instead.
        ReleasePlugin();
        return rc;
    }
    // Linked only once the plugin has initialised, so the failure path above has no link to undo.
    core_->LinkSourceDest(plugin_, owner,
                          std::make_shared<StreamIdLinkConfig>(static_cast<uint32_t>(streamId)));
    has_packet_ = false;
    return 0;
}

// The same teardown as ReleasePlugin, but it hands back CommonUninit's result; 0 when there is no
// plugin.
int32_t AudioTrackStreamDecoder::UnInit() {
    int32_t rc = 0;
    if (plugin_) {
        plugin_->UnInit();
        rc = plugin_->CommonUninit();
        plugin_.reset();
    }
    lease_.Reset();
    has_packet_ = false;
    return rc;
}

void AudioTrackStreamDecoder::AddPacket(const std::shared_ptr<Packet>& packet) {
    if (auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet); audio && plugin_) {
        core_->SendData(plugin_, std::shared_ptr<zerivo::PluginData>(audio));
    }
    // Arms Flush and Clear. Both lower it again, so a second Flush in a row returns 1 without
    // touching the plugin.
    has_packet_ = true;
}

// Looks at both ends of the decoder: tasks waiting at the plugin and decoded frames waiting at the
// owner. Either backlog alone is enough. A count equal to kBusyThreshold + 4 is not busy yet, and
// a missing owner or plugin counts as 0.
bool AudioTrackStreamDecoder::IsBusy() {
    const std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
    const int32_t limit = kBusyThreshold + 4;
    const int32_t own = owner ? owner->GetTaskQueue()->GetDataTaskCount() : 0;
    const int32_t dec = plugin_ ? plugin_->GetTaskQueue()->GetDataTaskCount() : 0;
    return own > limit || dec > limit;
}

int32_t AudioTrackStreamDecoder::Flush() {
    if (!has_packet_ || !plugin_) return 1;
    plugin_->Flush();
    has_packet_ = false;
    return 0;
}

void AudioTrackStreamDecoder::Clear() {
    if (!has_packet_ || !plugin_) {
        POOL_LOGI(kMediaPoolTag, "tp2 id0 no packet, no need to clear");
        return;
    }
    POOL_LOGI(kMediaPoolTag, "tp2 id0 clear has packet");
    // Follows the path of the data: the decoder's queue, the decoder, then the owner's queue, so
    // that frames the decoder sent before its own clear are still caught at the owner.
    plugin_->GetTaskQueue()->Flush(false, true);
    plugin_->Clear();
    if (std::shared_ptr<MediaTrackProcess> owner = owner_.lock()) {
        owner->GetTaskQueue()->Flush(false, true);
    }
    has_packet_ = false;
}

std::shared_ptr<AudioTrackProcess> AudioTrackProcess::Create(
    const FileStreamTrack& track, uint32_t maxCacheBytes, MicroCoreHandler* core,
    std::shared_ptr<TrackThreadGroup> threads, std::shared_ptr<BlockRecycler> joinBlocks) {
    // Leased before construction because the base class needs the id; the lease then moves into
    // the process and lives as long as it does.
    PluginIdLease lease(PluginIdPool::AudioTracks());
    if (!lease.valid()) {
        POOL_LOGE(kMediaPoolTag, "no plugin id left for audio track %d", track.mid);
        return nullptr;
    }
    return std::make_shared<AudioTrackProcess>(std::move(lease), track, maxCacheBytes, core,
                                               std::move(threads), std::move(joinBlocks));
}

// The base class is initialised before the members, so lease.id() is read before the lease is
// moved into lease_. Without a shared recycler the process makes its own, and JoinFollowing can
// use join_blocks_ unchecked.
AudioTrackProcess::AudioTrackProcess(PluginIdLease&& lease, const FileStreamTrack& track,
                                     uint32_t maxCacheBytes, MicroCoreHandler* core,
                                     std::shared_ptr<TrackThreadGroup> threads,
                                     std::shared_ptr<BlockRecycler> joinBlocks)
    : MediaTrackProcess(track, maxCacheBytes, core, lease.id(), "audio_track_process", "a_trk_p",
                        2),
      lease_(std::move(lease)),
      threads_(std::move(threads)),
      join_blocks_(joinBlocks ? std::move(joinBlocks) : BlockRecycler::Create(kKeptJoinBlocks)) {
    mMediaType = kMediaTypeAudio;
    mCacheManager.SetMediaType(kMediaTypeAudio);
    SetHandler(PluginMsgHandlerOf<AudioTrackProcess>::Create([](auto& table) {
        table.template AddMsg<AudioDecoderStateRsp>(&AudioTrackProcess::OnDecoderState);
        table.AddData(RcPluginData<AudioFrame>::kDataType, &AudioTrackProcess::OnFrameData);
    }));
}

AudioTrackProcess::~AudioTrackProcess() = default;

// Reaches the pool's OnTrackState, which passes the code on.
void AudioTrackProcess::SendPoolState(int32_t code) {
    SendEventMsg(std::make_shared<audio_pool::MediaPoolStateReq>(code));
}

int32_t AudioTrackProcess::InitProcess() {
    // Made here and not in the constructor, because shared_from_this needs a shared_ptr that
    // already owns the object.
    mDecoder = std::make_shared<AudioTrackStreamDecoder>(
        GetMicroCore(),
        std::static_pointer_cast<MediaTrackProcess>(
            std::static_pointer_cast<TesqoPlugin>(shared_from_this())),
        threads_);
    // Reset before frames of the new run arrive; an old, longer value would shift OnMatchFailed's
    // first try too far back.
    longest_.store(0);
    const int32_t rc = MediaTrackProcess::InitProcess();
    if (rc != 0) {
        // Undoes the partial init; the caller still gets the init's code, not the teardown's.
        UnInitProcess();
        return rc;
    }
    return 0;
}

void AudioTrackProcess::OnReceiveFrame(const MediaFrameHolder& frame) {
    MediaTrackProcess::OnReceiveFrame(frame);
    if (!frame || !frame->frame()) return;
    const int64_t duration = frame->frame()->GetDuration();
    int64_t seen = longest_.load();
    // Raises longest_ without a lock, capped at kMaxFrameTolerance. A failed exchange reloads
    // seen: going from 21333 to 23219, if another thread stores 24000 meanwhile, seen becomes
    // 24000 and the loop ends with the larger value kept.
    const int64_t next = std::min(std::max(seen, duration), kMaxFrameTolerance);
    while (next > seen && !longest_.compare_exchange_weak(seen, next)) {
    }
}

// A frame that starts before the requested pts may still cover it, so the first try goes back by
// the longest duration seen: with longest_ at 21333, a request at 50000 is tried at 28667, then at
// 50000 again.
bool AudioTrackProcess::OnMatchFailed(const FrameRequest& request) {
    FrameRequest earlier = request;
    earlier.pts -= longest_.load();
    if (Match(earlier)) return true;
    return Match(request);
}

void AudioTrackProcess::EnableJoining() {
    // The exchange lets only the first call through; later requests with a span return here.
    if (joining_.exchange(true)) return;
    // Only ever raises the limit: a larger one already set stays.
    if (mMaxCacheFrames.load() < kJoinCacheFrames) mMaxCacheFrames.store(kJoinCacheFrames);
}

MediaFrameHolder AudioTrackProcess::JoinFollowing(const MediaFrameHolder& frame,
                                                  const FrameRequest& request) {
    if (request.spanUs <= 0 || !frame || !frame->frame()) return frame;
    auto first = avbase::RTTI::DynamicPointerCast<AudioFrame>(frame->frame());
    // Payloads can be laid end to end only when samples are interleaved; with planar audio each
    // part's channels would land in the wrong place. The rate check also guards the division for
    // half_sample.
    if (!first || first->sampleRate <= 0 || first->channels <= 0 || first->sampleDepth <= 0 ||
        FindSoundFormat(first->format).layout != kSoundLayoutInterleaved) {
        return frame;
    }
    // The earlier of the span's end and the stream's end, itself excluded. A request at 100000
    // with a span of 60000, if the tolerance allows it, gives 160000, or 140000 when the stream
    // ends there.
    const int64_t limit =
        std::min(request.pts + std::min<int64_t>(request.spanUs, kMaxFrameTolerance),
                 mTrack.mStreamAbsEndPts);
    // A frame overlapping the end by less than half a sample still follows on, as the
    // requester's own trim (rounded to whole samples) would keep all of it.
    const int64_t half_sample = 500000 / first->sampleRate;
    std::vector<std::shared_ptr<AudioFrame>> parts{first};
    // Leaves out the first frame: it is the fallback answer and was not taken by this loop.
    std::vector<MediaFrameHolder> taken;
    uint64_t bytes = first->payloadSize();
    // At 48000 Hz half_sample is 10, so with end at 121333 a frame at 121323 still follows on and
    // one at 121322 does not.
    int64_t end = first->pts + first->GetDuration();
    for (;;) {
        MediaFrameHolder next =
            mCacheManager.TakeNextIf(request.partIndex, request.pts, [&](const MediaFrame& f) {
                auto* a = static_cast<const AudioFrame*>(
                    const_cast<MediaFrame&>(f).RTTI_CastTo(AudioFrame::RTTI_GetClsId()));
                // The joined frame has a single format, channel count and rate, so each part must
                // share the first one's. A refused frame stays in the cache and ends the joining.
                return a && a->format == first->format && a->channels == first->channels &&
                       a->sampleRate == first->sampleRate && f.pts >= end - half_sample &&
                       f.pts < limit && bytes + a->payloadSize() <= kMaxJoinBytes;
            });
        if (!next) break;
        auto audio = avbase::RTTI::DynamicPointerCast<AudioFrame>(next->frame());
        if (!audio) break;
        bytes += audio->payloadSize();
        end = audio->pts + audio->GetDuration();
        parts.push_back(std::move(audio));
        taken.push_back(std::move(next));
    }
    if (parts.size() == 1) return frame;
    RefPtr<AudioFrame> joined =
        AudioFrame::CreateOnBlock(join_blocks_->Take(static_cast<uint32_t>(bytes)),
                                  first->sampleRate, first->channels, first->format, first->pts);
    // The copy below writes exactly this many bytes, so a block of another size would be overrun
    // or keep a stale tail.
    if (!joined || joined->payloadSize() != bytes) {
        // No memory: the frames taken go back, in order, and the first answers alone.
        POOL_LOGE(kMediaPoolTag, "tp2 id%d cannot join %zu frames (%llu bytes)", mTrack.mid,
                  parts.size(), static_cast<unsigned long long>(bytes));
        for (const MediaFrameHolder& back : taken)
            mCacheManager.PutBack(request.partIndex, request.pts, back);
        return frame;
    }
    uint8_t* out = joined->payload();
    for (const auto& part : parts) {
        // An empty part may have a null payload, which memcpy must not be given even for zero
        // bytes.
        if (part->payloadSize() > 0) std::memcpy(out, part->payload(), part->payloadSize());
        out += part->payloadSize();
    }
    // CreateOnBlock takes only the pts, so the other times are copied from the first frame.
    joined->dts = first->dts;
    joined->stamp = first->stamp;
    POOL_LOGD(kMediaPoolTag, "tp2 id%d joined %zu frames from pts:%lld, %lld us", mTrack.mid,
              parts.size(), static_cast<long long>(first->pts),
              static_cast<long long>(joined->GetDuration()));
    return std::make_shared<RcPluginData<MediaFrame>>(
        std::shared_ptr<MediaFrame>(ToShared(std::move(joined))));
}

int32_t AudioTrackProcess::OnDecoderState(const std::shared_ptr<AudioDecoderStateRsp>& msg) {
    POOL_LOGI(kMediaPoolTag, "AudioDecoder send msg ,id %x, file %s",
              static_cast<unsigned>(msg->code), mTrack.mFilePath.c_str());
    // Forwards the same message; the pool sorts the codes into states, warnings and errors.
    SendEventMsg(msg);
    return 0;
}

// Decoder output enters the track here. Data of another type or without a frame is ignored with 0;
// otherwise the new holder shares the frame, and no samples are copied.
int32_t AudioTrackProcess::OnFrameData(const std::shared_ptr<zerivo::PluginData>& data) {
    auto audio = PluginDataCast<RcPluginData<AudioFrame>>(data);
    if (!audio || !audio->frame()) return 0;
    OnReceiveFrame(
        std::make_shared<RcPluginData<MediaFrame>>(std::shared_ptr<MediaFrame>(audio->frame())));
    return 0;
}

}  // namespace zerivo::nerbo
