#pragma once
// CreateAudioDecoder: makes and initialises the AudioDecoder for a stream. The only decoder kind is
// FFmpegAudioDecoder; a configuration whose strategy (compared unsigned) is below 2 gets a second
// attempt with a fresh decoder when the first Init fails. Logs the choice as
// "create AudioDec rv=<code>&<configuration>" (rv 1 first attempt, 2 second after a failed
// first, 5 single attempt, 4 or 6 both or the single attempt failed).
// Thread contract: any thread; the decoder is then driven by one thread at a time.
// Ownership: the caller owns the decoder; the callback must outlive it.

#include <memory>

#include "engine/media/decode/audio/AudioDecoder.h"

namespace zerivo::nerbo {

// The decoder kind CreateAudioDecoder makes; replaceable by tests that need a failing attempt.
using AudioDecoderMaker = std::unique_ptr<AudioDecoder> (*)();

// An initialised decoder with `callback` set, or null.
std::unique_ptr<AudioDecoder> CreateAudioDecoder(const AudioDecoderPluginInitReq& config,
                                                 AudioDecoderCallback* callback);
// The same with another maker of decoders (the default makes FFmpegAudioDecoder).
std::unique_ptr<AudioDecoder> CreateAudioDecoder(const AudioDecoderPluginInitReq& config,
                                                 AudioDecoderCallback* callback,
                                                 AudioDecoderMaker maker);

}  // namespace zerivo::nerbo
