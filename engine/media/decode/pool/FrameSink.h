#pragma once
// FrameSink: the face through which a track process hands the answer to a frame request to its
// pool. Called on the pool's thread for answers from the cache and on a decoder plugin's thread
// for parked requests answered when their frame arrives; implementations must be safe on both.

#include "engine/media/decode/pool/FrameRequest.h"
#include "engine/media/decode/pool/MemMediaCache.h"

namespace zerivo::nerbo {

class MediaTrackProcess;

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // `frame` may be empty: there is no new frame for this request (for audio, a silence frame
    // stands for it instead).
    virtual void OnReceiveFrame(const MediaFrameHolder& frame, MediaTrackProcess* track,
                                const FrameRequest& request) = 0;
    // The track's decoder returned a picture, so it has room for another packet: a pool may run
    // a cycle now rather than wait for its timer, so that the decoder's pipeline stays filled.
    // Called on the decoder plugin's thread, without the track's locks. The base does nothing.
    virtual void OnDecoderReturned(MediaTrackProcess* track) { (void)track; }
};

}  // namespace zerivo::nerbo
