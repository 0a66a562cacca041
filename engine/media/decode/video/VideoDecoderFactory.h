#pragma once
// CreateVideoDecoder: makes and initialises the decoder for a video stream: the hardware decoder
// first for H.264 and HEVC unless the configuration asks for FFmpeg, the FFmpeg decoder for every
// other codec, on request, or when the hardware decoder cannot start (unless only hardware was
// asked for). The choice is reported as statistics event 20302 and, with a report id, event
// 10202. A decoder whose Init failed is never returned.
// Thread contract: any thread; the decoder is then used from the caller's thread.
// Ownership: the caller owns the decoder; the callback is not owned and must outlive it.

#include <memory>

#include "engine/media/decode/video/VideoDecodeConfig.h"
#include "engine/media/decode/video/VideoDecoder.h"

namespace zerivo::nerbo {

// Result codes of the choice ("res" and "rv" in the reports).
inline constexpr int32_t kVideoDecoderChoiceHardware = 1;
inline constexpr int32_t kVideoDecoderChoiceFFmpegFallback = 2;
inline constexpr int32_t kVideoDecoderChoiceHardwareOnlyFailed = 3;
inline constexpr int32_t kVideoDecoderChoiceBothFailed = 4;
inline constexpr int32_t kVideoDecoderChoiceFFmpeg = 5;
inline constexpr int32_t kVideoDecoderChoiceFFmpegFailed = 6;

std::unique_ptr<VideoDecoder> CreateVideoDecoder(const VideoDecodeConfig& config,
                                                 VideoDecoderCallback* callback);

}  // namespace zerivo::nerbo
