#pragma once
// The configuration of an audio decoder (AudioDecoderPluginInitReq), the callback through which a
// decoder hands back frames and codes (AudioDecoderCallback), the result codes of the audio
// decoders, and the mapping between the engine's sound formats and FFmpeg's sample formats.
// Thread contract: plain values and pure functions.

#include <cstdint>
#include <string>

#include "engine/core/media/SoundFormat.h"

namespace zerivo::nerbo {

class AudioFrame;

// Result codes of the audio decoders and their plugin. Negative codes are failures; the
// positive 10006xxx codes are states and warnings.
inline constexpr int32_t kAudioDecCreateFailed = -10006001;  // no decoder could be made
inline constexpr int32_t kAudioDecNoDecoder = -10006002;     // a packet before Init or after UnInit
inline constexpr int32_t kAudioDecBadPacket = -10006003;     // null packet or no codec context
inline constexpr int32_t kAudioDecOpenFailed = -10006005;    // the codec cannot be opened
inline constexpr int32_t kAudioDecCodecNotFound = -10006006;  // no FFmpeg decoder for the codec
inline constexpr int32_t kAudioDecDecodeFailed = -10006007;   // the codec failed on a packet
inline constexpr int32_t kAudioDecAllocFailed = -10006008;    // codec context allocation failed
inline constexpr int32_t kAudioDecPluginInitTwice = -10006009;
// A frame or stream of more channels than the conversion's 8 planes.
inline constexpr int32_t kAudioDecTooManyChannels = -10006010;
inline constexpr int32_t kAudioDecInitTwice = -10006011;
inline constexpr int32_t kAudioDecStateEmpty = 10006002;   // queue drained to its low mark
inline constexpr int32_t kAudioDecStateFull = 10006003;    // queue above its high mark
inline constexpr int32_t kAudioDecInvalidData = 10006004;  // a packet's data was invalid

// The most channels a frame may have: FFmpeg's number of data pointers.
inline constexpr int32_t kAudioMaxChannels = 8;

struct AudioDecoderPluginInitReq {
    uint32_t mSampleRate = 44100;     // of the stream, Hz
    uint32_t mChannels = 1;           // of the stream
    int32_t mSoundFormat = -1;        // of the stream (SoundFormat)
    uint32_t mOutSampleRate = 0;      // wanted output rate; 0 keeps the decoded rate
    uint32_t mOutChannels = 0;        // wanted output channels; 0 keeps the decoded count
    int32_t mOutputSoundFormat = -1;  // wanted output format; -1 keeps the decoded format
    int32_t mCodec = 1000;            // engine audio codec id (1000 none)
    int32_t mStrategy = 0;            // compared unsigned: below 2 allows two attempts
    int32_t mReserved = 0;            // carried, not used
    int32_t mStreamId = 0;            // put into the decoder plugin's state messages

    // The first eight fields as key/value pairs, e.g.
    // "mSampleRate=44100&mChannels=1&...&mStrategy=0" for ("&", "=").
    std::string ToString(const char* pairSeparator = "&",
                         const char* keyValueSeparator = "=") const;
};

// Implemented by the users of a decoder; called on the decoding thread.
class AudioDecoderCallback {
  public:
    virtual ~AudioDecoderCallback() = default;
    // A decoded frame; the callee takes its own reference when it keeps the frame.
    virtual int32_t OnDecoded(AudioFrame* frame) = 0;
    // A code from the decoder.
    virtual int32_t OnDecodedMsgHandle(int32_t code) = 0;
};

// Whether the sound format keeps one block per channel.
bool IsPlanarSoundFormat(int32_t soundFormat);

}  // namespace zerivo::nerbo
