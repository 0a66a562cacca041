#pragma once
// Result codes of the video decoders and the video decoder plugin. Negative codes are failures;
// positive 10004xxx codes are states and warnings that the plugin forwards to the media pool.

#include <cstdint>

namespace zerivo::nerbo {

// Plugin.
inline constexpr int32_t kVdecStateQueueFull = 10004002;
inline constexpr int32_t kVdecStateQueueEmpty = 10004003;
inline constexpr int32_t kVdecErrorCreateDecoder = -10004004;
inline constexpr int32_t kVdecErrorWrongState = -10004005;
// Output stage: a frame could not be converted to the configured output format and was dropped.
inline constexpr int32_t kVdecErrorConvertFrame = -10004010;

// FFmpeg decoder.
inline constexpr int32_t kVdecWarnInvalidData = 10004101;
inline constexpr int32_t kVdecErrorNoCodec = -10004102;
inline constexpr int32_t kVdecErrorNotOpen = -10004103;
inline constexpr int32_t kVdecErrorNoContext = -10004104;
inline constexpr int32_t kVdecErrorOpen = -10004105;
inline constexpr int32_t kVdecErrorDecode = -10004106;
inline constexpr int32_t kVdecErrorUnsupportedFormat = -10004107;
inline constexpr int32_t kVdecErrorPacketType = -10004108;
inline constexpr int32_t kVdecErrorFlush = -10004109;

// Try again: the head packet stays queued.
inline constexpr int32_t kVdecTryAgain = 10004202;
inline constexpr int32_t kVdecFlushNothing = -10004217;

// Hardware decoder.
inline constexpr int32_t kVdecHwBackground = 10004301;
inline constexpr int32_t kVdecHwResignActive = 10004302;
inline constexpr int32_t kVdecHwBecomeActive = 10004303;
inline constexpr int32_t kVdecHwBadData = 10004304;
inline constexpr int32_t kVdecHwBadDataOutput = 10004305;
inline constexpr int32_t kVdecHwErrorUnsupported = -10004301;
inline constexpr int32_t kVdecHwErrorUnknownCodec = -10004304;
inline constexpr int32_t kVdecHwErrorNullPacket = -10004305;
inline constexpr int32_t kVdecHwErrorParse = -10004306;
inline constexpr int32_t kVdecHwErrorSession = -10004309;
inline constexpr int32_t kVdecHwErrorBlockBuffer = -10004310;
inline constexpr int32_t kVdecHwErrorSampleBuffer = -10004311;
inline constexpr int32_t kVdecHwErrorSessionInvalid = -10004312;
inline constexpr int32_t kVdecHwErrorDecode = -10004313;
inline constexpr int32_t kVdecHwErrorOutput = -10004314;
inline constexpr int32_t kVdecHwErrorNoFormat = -10004315;
inline constexpr int32_t kVdecHwErrorSessionWithoutFormat = -10004316;

}  // namespace zerivo::nerbo
