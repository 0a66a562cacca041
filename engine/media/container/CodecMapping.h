#pragma once
// The engine's codec codes and FFmpeg's codec ids, in one table each: what the demuxer reports,
// what the muxer writes and what the decoders open. Pure functions, safe from any thread.

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace zerivo::nerbo {

// AV_CODEC_ID_NONE for a code the engine does not know.
AVCodecID VideoCodecToAVCodecId(int32_t code);
// PCM codes need the sound format (interleaved or planar, 16 or 32 bits) to pick FFmpeg's id.
AVCodecID AudioCodecToAVCodecId(int32_t code, int32_t sound_format);
// The engine code of an FFmpeg codec (kVideoCodecUnknown / kAudioCodecUnknown when it has none),
// and its short name ("h264", "aac", "pcm", ...; "unknow" for an unknown codec) when asked for.
int32_t VideoCodecFromAVCodecId(AVCodecID id, const char** name = nullptr);
int32_t AudioCodecFromAVCodecId(AVCodecID id, const char** name = nullptr);

}  // namespace zerivo::nerbo
