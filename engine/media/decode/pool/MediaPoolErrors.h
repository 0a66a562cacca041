#pragma once
// Result codes of the media pools, reported to a pool's event address in MediaPoolStateReq, and
// the small codes of their frame requests.

#include <cstdint>

namespace zerivo::nerbo {

// A pool call in a wrong state: a second Init, a request for a stream the pool does not hold.
inline constexpr int32_t kPoolErrorCheck = -10008001;
// The decode tasks of a track could not be planned (its key frames could not be read).
inline constexpr int32_t kPoolErrorDecodeTask = -10008004;
// A video stream without a decodable codec.
inline constexpr int32_t kPoolErrorNoVideoDecoder = -10008008;

// Answers of the frame-request handlers.
inline constexpr int32_t kPoolAnswerUnknownStream = -2;
inline constexpr int32_t kPoolAnswerWrongState = -4;

// Media types of the pools and their caches.
inline constexpr uint32_t kMediaTypeVideo = 1;
inline constexpr uint32_t kMediaTypeAudio = 2;
inline constexpr uint32_t kMediaTypeImage = 3;

}  // namespace zerivo::nerbo
