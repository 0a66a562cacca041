/*
 * Builds a libswresample context whose input and output differ only in sample format, then feeds
 * blocks of audio through it. Create checks the numbers, configures and initialises the context
 * and passes it to the new object, whose deleter frees it. Convert then runs one call per block
 * and accepts nothing but a full block. Because rate and channel layout match on both sides, no
 * frames are expected to stay behind between calls.
 */
#include "api/record/ZanfoPcmConverter.h"

#include <climits>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecordPcmFormat.h"

namespace zanfo {

namespace pcm_converter_detail {

// Equal to ZanfoPcmRecordSource::kMaxChannelCount, so a channel count that source accepts also
// passes here.
constexpr int32_t kMaxChannels = 64;

// Returns a std::string so the text outlives the local buffer; callers use c_str() within the same
// statement.
std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}  // namespace pcm_converter_detail

// swr_free wants the address of the pointer in order to null it; here that is just the parameter's
// copy, as unique_ptr drops its own.
void ZanfoPcmConverter::SwrDeleter::operator()(SwrContext* context) const {
    swr_free(&context);
}

std::unique_ptr<ZanfoPcmConverter> ZanfoPcmConverter::Create(int64_t layout, int32_t channels,
                                                             int32_t sampleRate) {
    using namespace pcm_converter_detail;
    if (!ZanfoRecordPcmFormatIsValid(layout) || channels < 1 || channels > kMaxChannels ||
        sampleRate < 1) {
        ZANFO_RECORD_LOGE("pcm converter: unusable input (layout %lld, %d channels, rate %d)",
                          static_cast<long long>(layout), channels, sampleRate);
        return nullptr;
    }
    // One layout serves both sides, so channels are neither mixed nor reordered. For a count
    // without a standard layout, av_channel_layout_default still gives one with that many channels
    // in unspecified order.
    AVChannelLayout channelLayout;
    av_channel_layout_default(&channelLayout, channels);
    SwrContext* context = nullptr;
    int status = swr_alloc_set_opts2(
        &context, &channelLayout, AV_SAMPLE_FMT_S16, sampleRate, &channelLayout,
        static_cast<AVSampleFormat>(ZanfoRecordPcmFormatToAVSampleFormat(layout)), sampleRate, 0,
        nullptr);
    if (status >= 0) {
        // Options take effect only through swr_init, and swr_convert needs an initialised context.
        // It is skipped when allocation failed, so status keeps the first error for the log.
        status = swr_init(context);
    }
    // The context holds its own copy of the layout by now, so this one is released on success and
    // failure alike.
    av_channel_layout_uninit(&channelLayout);
    if (status < 0) {
        // No owner exists yet on this path, so the context is freed by hand; swr_free accepts a
        // null one.
        swr_free(&context);
        ZANFO_RECORD_LOGE("pcm converter: libswresample refused layout %lld: %s",
                          static_cast<long long>(layout), AvErrorText(status).c_str());
        return nullptr;
    }
    return std::make_unique<ZanfoPcmConverter>(Token{}, layout, channels, context);
}

ZanfoPcmConverter::ZanfoPcmConverter(Token, int64_t layout, int32_t channels, SwrContext* context)
    : layout_(layout), channels_(channels), swr_(context) {}

ZanfoPcmConverter::~ZanfoPcmConverter() = default;

bool ZanfoPcmConverter::Convert(const uint8_t* const* planes, uint32_t frames, uint8_t* out) {
    // libswresample counts frames in int, so a larger unsigned count would turn negative in the
    // cast below.
    if (planes == nullptr || out == nullptr || frames > static_cast<uint32_t>(INT_MAX)) {
        ZANFO_RECORD_LOGE("pcm converter: no input, no output or too many frames (%u)", frames);
        return false;
    }
    // Interleaved output is a single plane, whatever the channel count.
    uint8_t* outPlanes[1] = {out};
    const int count = static_cast<int>(frames);
    const int converted =
        swr_convert(swr_.get(), outPlanes, count, const_cast<const uint8_t**>(planes), count);
    // A negative result is an error code, while a short count would leave the end of out
    // unwritten. With 480 frames in, only 480 passes.
    if (converted != count) {
        ZANFO_RECORD_LOGE(
            "pcm converter: %d of %d frames converted%s%s", converted, count,
            converted < 0 ? ": " : "",
            converted < 0 ? pcm_converter_detail::AvErrorText(converted).c_str() : "");
        return false;
    }
    return true;
}

}  // namespace zanfo
