/*
 * Takes decoded frames from a decoder, tames float peaks, and passes each frame to the callback
 * either as it is or converted to the configured channels, rate and format. OnFrame makes that
 * choice, BuildConverter sets up a libswresample context on first need, and ConvertAndDeliver
 * serves both normal frames and the final Drain. The converter lives across frames because
 * resampling holds samples back, so Drain must come before Reset if that tail is wanted.
 * Separately, AudioDecoder keeps a mutex-guarded list that matches packet times to the frames that
 * come out later.
 */
#include "engine/media/decode/audio/AudioDecoder.h"

#include <climits>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "engine/core/media/SoundFormat.h"
#include "engine/media/decode/audio/AudioDecodeLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace detail {

// swr_free clears the pointer it is given; here that is only the local parameter, and a null
// context is accepted.
void SwrContextFree::operator()(SwrContext* context) const {
    swr_free(&context);
}

}  // namespace detail

// A channel count or rate of 0 and a format of -1 mean "unspecified" and match anything. A
// 2-channel 44100 Hz frame therefore does not differ from a target of 0, 0, -1, which is how an
// unset configuration leads to plain pass-through.
bool PcmFormatsDiffer(const PcmFormat& a, const PcmFormat& b) {
    if (a.channels != 0 && b.channels != 0 && a.channels != b.channels) return true;
    if (a.rate != 0 && b.rate != 0 && a.rate != b.rate) return true;
    if (a.format != -1 && b.format != -1 && a.format != b.format) return true;
    return false;
}

// Only stores the owner pointer. The owner is still being constructed at this point, so its
// configuration is not read until a frame arrives.
AudioDecoderOutput::AudioDecoderOutput(const AudioDecoder* owner) : owner_(owner) {}

AudioDecoderOutput::~AudioDecoderOutput() = default;

void AudioDecoderOutput::OnCode(int32_t code) {
    if (callback_) callback_->OnDecodedMsgHandle(code);
}

void AudioDecoderOutput::ScaleFloatPeak(AudioFrame& frame) {
    // Once a sample louder than full scale is seen, every later sample of this decoder is scaled
    // down by the loudest magnitude so far, so float output never leaves [-1, 1].
    const uint32_t count = frame.payloadSize() / sizeof(float);
    // Changes the payload in place. One peak serves all channels, and the loop visits every float,
    // so interleaved and planar data are handled alike.
    auto* samples = reinterpret_cast<float*>(frame.payload());
    if (!samples) return;
    for (uint32_t i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, samples + i, sizeof(v));
        // With a peak of 1 so far, the samples 0.5, 2.0, 1.0 become 0.5, 1.0, 0.5: the peak rises
        // to 2 at the second sample and stays there for later frames too.
        if (v > float_peak_) {
            float_peak_ = v;
        } else if (-v > float_peak_) {
            float_peak_ = -v;
        }
        v /= float_peak_;
        std::memcpy(samples + i, &v, sizeof(v));
    }
}

int32_t AudioDecoderOutput::OnFrame(AudioFrame* frame) {
    if (!callback_ || !frame) return 0;
    RefPtr<AudioFrame> keep(frame);
    // This bound has to hold before any conversion, since the plane pointers below sit in an array
    // of kAudioMaxChannels entries. The code goes both to the callback and back to the caller.
    if (frame->channels > kAudioMaxChannels) {
        ADEC_LOGE(kAudioDecoderTag, "refuse frame of %d channels (at most %d)", frame->channels,
                  kAudioMaxChannels);
        OnCode(kAudioDecTooManyChannels);
        return kAudioDecTooManyChannels;
    }
    // Runs ahead of the format decision, so passed-through and converted frames both carry the
    // scaled samples.
    if (frame->format == kSoundFormatFloat || frame->format == kSoundFormatFloatPlanar) {
        ScaleFloatPeak(*frame);
    }
    const PcmFormat in{frame->channels, frame->sampleRate, frame->format};
    const AudioDecoderPluginInitReq& cfg = owner_->config();
    const PcmFormat target{static_cast<int32_t>(cfg.mOutChannels),
                           static_cast<int32_t>(cfg.mOutSampleRate), cfg.mOutputSoundFormat};
    // A context is tied to one input format. It is dropped before the pass-through test, so that
    // after a switch to a matching format a later Drain does not deliver a tail from the old
    // stream.
    if (converter_ && PcmFormatsDiffer(converter_->in, in)) converter_.reset();
    if (!PcmFormatsDiffer(in, target)) {
        callback_->OnDecoded(frame);
        return 0;
    }
    // The output planes use an array of the same fixed size, so the target needs its own check.
    if (target.channels > kAudioMaxChannels) {
        ADEC_LOGE(kAudioDecoderTag, "refuse conversion to %d channels (at most %d)",
                  target.channels, kAudioMaxChannels);
        OnCode(kAudioDecTooManyChannels);
        return kAudioDecTooManyChannels;
    }
    // If no converter can be built, the frame is delivered in its own format instead of being
    // lost. As converter_ stays empty, the next frame that needs conversion tries again.
    if (!converter_ && !BuildConverter(in, target)) {
        callback_->OnDecoded(frame);
        return 0;
    }
    const uint32_t samples = frame->GetSampleCount();
    const uint8_t* planes[kAudioMaxChannels] = {};
    // Planes lie back to back with equal length. A planar stereo float frame of 1024 samples has
    // 8192 bytes, so the second plane starts at 4096. Interleaved data uses only the first
    // pointer.
    const uint32_t plane_bytes =
        frame->channels > 0 ? frame->payloadSize() / static_cast<uint32_t>(frame->channels) : 0;
    const int32_t plane_count = IsPlanarSoundFormat(frame->format) ? frame->channels : 1;
    for (int32_t c = 0; c < plane_count; ++c) {
        planes[c] = frame->payload() + static_cast<size_t>(c) * plane_bytes;
    }
    ConvertAndDeliver(planes, static_cast<int32_t>(samples), frame->pts, frame->stamp);
    return 0;
}

bool AudioDecoderOutput::BuildConverter(const PcmFormat& in, const PcmFormat& target) {
    ADEC_LOGD(kAudioDecoderTag, "begin sound Conversion. change type %d:%d:%d to %d:%d:%d",
              in.channels, in.rate, in.format, target.channels, target.rate, target.format);
    auto conv = std::make_unique<Converter>();
    conv->in = in;
    // Unspecified target fields are taken from the input: 2 channels at 44100 Hz with a target of
    // 0 channels and 48000 Hz give 2 channels at 48000 Hz.
    conv->out.channels = target.channels != 0 ? target.channels : in.channels;
    conv->out.rate = target.rate != 0 ? target.rate : in.rate;
    conv->out.format = target.format != -1 ? target.format : in.format;
    const int32_t in_fmt = SoundFormatToAVSampleFormat(in.format);
    const int32_t out_fmt = SoundFormatToAVSampleFormat(conv->out.format);
    // Starts as a failure so that an unknown sample format or a missing channel count or rate ends
    // in the error branch without touching libswresample.
    int rc = -1;
    if (in_fmt >= 0 && out_fmt >= 0 && in.channels > 0 && in.rate > 0 && conv->out.rate > 0) {
        AVChannelLayout in_layout;
        AVChannelLayout out_layout;
        av_channel_layout_default(&in_layout, in.channels);
        av_channel_layout_default(&out_layout, conv->out.channels);
        SwrContext* raw = nullptr;
        rc = swr_alloc_set_opts2(&raw, &out_layout, static_cast<AVSampleFormat>(out_fmt),
                                 conv->out.rate, &in_layout, static_cast<AVSampleFormat>(in_fmt),
                                 in.rate, 0, nullptr);
        // Ownership is taken before rc is examined, so the context is freed on every failing path.
        conv->context.reset(raw);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (rc >= 0) rc = swr_init(conv->context.get());
    }
    if (rc != 0) {
        ADEC_LOGE(kAudioDecoderTag, "init sound conversion error %d", rc);
        return false;
    }
    // Published only after swr_init succeeded, so a non-null converter_ is ready for use.
    converter_ = std::move(conv);
    return true;
}

namespace {
// Frames that the tracks decoding on one thread hold at once stay well under this.
constexpr size_t kKeptFrameBlocks = 48;
}  // namespace

// Each thread gets its own recycler, created on its first call. The reference belongs to the
// calling thread and must not be used after that thread ends.
BlockRecycler& DecodedFrameBlocks() {
    thread_local const std::shared_ptr<BlockRecycler> blocks =
        BlockRecycler::Create(kKeptFrameBlocks);
    return *blocks;
}

// A second pool per thread, separate from the one for decoded frames; ConvertAndDeliver takes its
// output blocks here.
BlockRecycler& ConvertedFrameBlocks() {
    thread_local const std::shared_ptr<BlockRecycler> blocks =
        BlockRecycler::Create(kKeptFrameBlocks);
    return *blocks;
}

// A null in_planes means flush: no input is given, and the samples still held by the converter are
// delivered with the time and stamp remembered from the last real frame.
void AudioDecoderOutput::ConvertAndDeliver(const uint8_t* const* in_planes, int32_t in_samples,
                                           int64_t pts, int64_t stamp) {
    Converter& conv = *converter_;
    if (in_planes) {
        // End time of this frame in microseconds, used as the start of a flushed tail. 1024
        // samples at 44100 Hz add 1024 * 1000000 / 44100 = 23219.
        conv.next_pts =
            pts +
            (conv.in.rate > 0 ? static_cast<int64_t>(in_samples) * 1000000 / conv.in.rate : 0);
        conv.stamp = stamp;
    }
    // Room for everything the converter can give now, its held-back samples included, so that
    // nothing piles up inside it over a long stream.
    const int capacity = swr_get_out_samples(conv.context.get(), in_planes ? in_samples : 0);
    if (capacity <= 0) return;
    const int32_t depth = SoundFormatDepth(conv.out.format);
    const bool planar = IsPlanarSoundFormat(conv.out.format);
    const int32_t channels = conv.out.channels;
    // Interleaved output is one plane holding all channels. For a capacity of 1100 and 2-byte
    // stereo samples that is one plane of 4400 bytes, or two of 2200 when planar.
    const size_t plane_bytes =
        static_cast<size_t>(capacity) * static_cast<size_t>(depth) * (planar ? 1 : channels);
    const size_t total = plane_bytes * (planar ? channels : 1);
    // A total above INT32_MAX is never requested; it gives a null block and takes the same exit as
    // a failed allocation.
    RefPtr<MemoryBlock> block =
        total <= INT32_MAX ? ConvertedFrameBlocks().Take(static_cast<uint32_t>(total)) : nullptr;
    if (!block || !block->payload()) {
        ADEC_LOGE(kAudioDecoderTag, "sound conversion out of memory (%zu bytes)", total);
        return;
    }
    uint8_t* const data = block->payload();
    uint8_t* out_planes[kAudioMaxChannels] = {};
    for (int32_t c = 0; c < (planar ? channels : 1); ++c) {
        out_planes[c] = data + static_cast<size_t>(c) * plane_bytes;
    }
    const int written = swr_convert(conv.context.get(), out_planes, capacity,
                                    in_planes ? const_cast<const uint8_t**>(in_planes) : nullptr,
                                    in_planes ? in_samples : 0);
    if (written < 0) {
        ADEC_LOGE(kAudioDecoderTag, "sound conversion failed %d", written);
        return;
    }
    // Zero is not an error: the converter may keep a short input entirely for later calls, and
    // then no frame is delivered.
    if (written == 0) return;
    const size_t written_plane = static_cast<size_t>(written) * static_cast<size_t>(depth);
    if (planar) {
        // Planes lie back to back in the frame: close the gaps left by the unused capacity.
        for (int32_t c = 1; c < channels; ++c) {
            // With capacity 1100, 1000 samples written and 2 bytes each, plane 1 moves from offset
            // 2200 to 2000. Ascending order keeps each move clear of planes not yet moved, and
            // memmove is needed because a plane can overlap its own new place.
            std::memmove(data + static_cast<size_t>(c) * written_plane,
                         data + static_cast<size_t>(c) * plane_bytes, written_plane);
        }
    }
    // The payload size must match the samples really written, because readers such as
    // ScaleFloatPeak derive counts from it. The product is the same for planar and interleaved
    // data.
    block->Shrink(static_cast<uint32_t>(written_plane * static_cast<size_t>(channels)));
    RefPtr<AudioFrame> out =
        AudioFrame::CreateOnBlock(std::move(block), conv.out.rate, channels, conv.out.format,
                                  in_planes ? pts : conv.next_pts);
    if (!out) return;
    out->stamp = in_planes ? stamp : conv.stamp;
    callback_->OnDecoded(out.get());
}

// Gives out the resampler's tail at the end of a stream. Without a converter, frames were passed
// straight through and nothing is held back.
void AudioDecoderOutput::Drain() {
    if (!callback_ || !converter_) return;
    ConvertAndDeliver(nullptr, 0, 0, 0);
}

// Discards the converter with any samples it still holds. The callback and the float peak stay, so
// scaling continues from the loudest sample seen before.
void AudioDecoderOutput::Reset() {
    converter_.reset();
}

AudioDecoder::AudioDecoder() : output_(std::make_unique<AudioDecoderOutput>(this)) {}

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::SetCallback(AudioDecoderCallback* callback) {
    output_->SetCallback(callback);
}

// Forgets pending time records only; the converter inside output_ is not touched.
void AudioDecoder::Clear() {
    ClearTimeRecords();
}

// Appends without looking for duplicates. If two packets share a pts, TakeTimeRecord returns the
// earlier one first.
void AudioDecoder::AddTimeRecord(int64_t pts, int64_t stamp) {
    platform::MutexLock lock(mutex_);
    records_.push_back(TimeRecord{pts, stamp, true});
}

// Finds the first record with exactly this pts and consumes it. With records 0, 20, 40, taking 20
// removes 0 and 20 and leaves 40. When nothing matches, the list is unchanged; a null record
// pointer consumes without copying.
bool AudioDecoder::TakeTimeRecord(int64_t pts, TimeRecord* record) {
    platform::MutexLock lock(mutex_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->pts == pts) {
            if (record) *record = *it;
            // Frames come out in packet order: older records belong to packets that gave no
            // frame and would never be taken.
            records_.erase(records_.begin(), it + 1);
            return true;
        }
    }
    return false;
}

void AudioDecoder::ClearTimeRecords() {
    platform::MutexLock lock(mutex_);
    records_.clear();
}

// A snapshot: other threads may add or take records as soon as the lock is released.
size_t AudioDecoder::TimeRecordCount() const {
    platform::MutexLock lock(mutex_);
    return records_.size();
}

}  // namespace zerivo::nerbo
