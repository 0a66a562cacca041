/*
 * Passes frames that already fit straight through and resamples the rest with libswresample.
 * Convert derives the output shape from the input frame, builds a context when the input shape
 * differs from the last converted one, and otherwise reuses it, so samples held back by the
 * resampler come out with a later frame. The stored rates, channels and format describe the
 * current context and are cleared together with it.
 */
#include "engine/audio/AudioFrameConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <vector>

#include "engine/audio/AudioConfTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/SoundFormat.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kFrameConverterTag = "audio_process";

bool ListedRate(int32_t rate) {
    for (uint32_t i = 0; i < kAudioRateCount; ++i) {
        if (static_cast<int32_t>(AudioConfIndexToRate(i)) == rate) return true;
    }
    return false;
}
}  // namespace

void AudioFrameConverter::SwrDeleter::operator()(SwrContext* context) const {
    // swr_free takes the address of a pointer and nulls it; here that is only the local parameter.
    swr_free(&context);
}

AudioFrameConverter::AudioFrameConverter() = default;
AudioFrameConverter::~AudioFrameConverter() = default;

bool AudioFrameConverter::Accepts(const AudioFrame& frame) {
    return frame.format == kSoundFormatS16 && (frame.channels == 1 || frame.channels == 2) &&
           ListedRate(frame.sampleRate);
}

void AudioFrameConverter::Reset() {
    swr_.reset();
    inRate_ = inChannels_ = outRate_ = outChannels_ = 0;
    inFormat_ = -1;
}

std::shared_ptr<AudioFrame> AudioFrameConverter::Convert(const std::shared_ptr<AudioFrame>& frame) {
    if (!frame) return nullptr;
    if (Accepts(*frame)) return frame;
    const int32_t avIn = SoundFormatToAVSampleFormat(frame->format);
    // These checks come before the values reach the resampler and the plane arithmetic below.
    if (avIn < 0 || frame->channels <= 0 || frame->channels > 64 || frame->sampleRate <= 0 ||
        frame->sampleRate > 768000 || frame->sampleDepth <= 0) {
        UMB_LOGE(kFrameConverterTag, "audio frame not convertible: format %d channels %d rate %d",
                 frame->format, frame->channels, frame->sampleRate);
        return nullptr;
    }
    // Six channels at a listed rate become stereo at that rate; at an unlisted rate they become
    // stereo at 44100.
    const int32_t outChannels = frame->channels == 1 ? 1 : 2;
    const int32_t outRate = ListedRate(frame->sampleRate) ? frame->sampleRate : 44100;
    // Only the input shape is compared, because the output rate and channels follow from it.
    if (!swr_ || inRate_ != frame->sampleRate || inChannels_ != frame->channels ||
        inFormat_ != frame->format) {
        AVChannelLayout inLayout;
        AVChannelLayout outLayout;
        av_channel_layout_default(&inLayout, frame->channels);
        av_channel_layout_default(&outLayout, outChannels);
        SwrContext* raw = nullptr;
        int ret =
            swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                static_cast<AVSampleFormat>(avIn), frame->sampleRate, 0, nullptr);
        // Ownership is taken before `ret` is checked, so a context that fails swr_init is still
        // freed.
        swr_.reset(raw);
        if (ret >= 0) ret = swr_init(swr_.get());
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (ret < 0) {
            UMB_LOGE(kFrameConverterTag, "audio converter init failed %d", ret);
            // Clears the context as well, so the next frame of the same shape tries a new set-up
            // instead of using one that failed.
            Reset();
            return nullptr;
        }
        inRate_ = frame->sampleRate;
        inChannels_ = frame->channels;
        inFormat_ = frame->format;
        outRate_ = outRate;
        outChannels_ = outChannels;
    }
    const int inSamples = static_cast<int>(frame->GetSampleCount());
    const bool planar = FindSoundFormat(frame->format).layout == kSoundLayoutPlanar;
    std::vector<const uint8_t*> planes;
    const uint8_t* base = frame->payload();
    if (planar) {
        // Planes lie one after another in the payload, and sampleDepth counts bytes per sample:
        // with 1024 samples of 4 bytes, channel 1 starts at byte 4096.
        const size_t planeBytes = static_cast<size_t>(inSamples) * frame->sampleDepth;
        for (int c = 0; c < frame->channels; ++c) planes.push_back(base + c * planeBytes);
    } else {
        planes.push_back(base);
    }
    // An upper bound that includes samples still buffered from earlier frames, so it can exceed
    // what this frame alone would give.
    const int capacity = swr_get_out_samples(swr_.get(), inSamples);
    if (capacity < 0) return nullptr;
    const uint32_t capBytes = static_cast<uint32_t>(capacity) * outChannels * 2;
    // Two bytes per s16 sample: a capacity of 1000 in stereo needs 4000 bytes. The minimum of 2
    // avoids a zero-sized request.
    MallocBytes out = AllocateMallocBytes(capBytes > 0 ? capBytes : 2);
    if (!out) return nullptr;
    uint8_t* outPlane = out.get();
    const int got = swr_convert(swr_.get(), &outPlane, capacity, planes.data(), inSamples);
    if (got < 0) {
        UMB_LOGE(kFrameConverterTag, "audio converter failed %d", got);
        return nullptr;
    }
    // The size comes from the samples really written, not from the capacity: 940 in stereo make
    // 3760 bytes.
    auto converted = ToShared(AudioFrame::CreateAdopting(
        std::move(out), got * outChannels * 2, outRate, outChannels, kSoundFormatS16, frame->pts));
    if (converted) converted->dts = frame->dts;
    return converted;
}

}  // namespace zerivo::nerbo
