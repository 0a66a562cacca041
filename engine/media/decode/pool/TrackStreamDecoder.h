#pragma once
// TrackStreamDecoder: what a track process needs of the decoder of its stream (the audio and the
// video stream decoders own a decoder plugin and carry packets to it and frames back).
// Thread contract: driven from the pool's thread. Ownership: held by shared pointer by its
// track process.

#include <cstdint>
#include <memory>

#include "engine/core/media/Packet.h"
#include "engine/media/container/StreamParam.h"

namespace zerivo::nerbo {

class TrackStreamDecoder {
  public:
    virtual ~TrackStreamDecoder() = default;
    // The demuxer's stream mask: 1 video packets, 2 audio packets.
    virtual uint32_t StreamMask() const = 0;
    // 0 on success.
    virtual int32_t Init(const DemuxStreamParam& param, int32_t streamId) = 0;
    virtual int32_t UnInit() = 0;
    // Hands one demuxed packet to the decoder.
    virtual void AddPacket(const std::shared_ptr<Packet>& packet) = 0;
    // The decoder has enough work queued.
    virtual bool IsBusy() = 0;
    // 0: a drain was started (its end is announced later, or has been reached when the call
    // returns for decoders that drain synchronously); non-zero: nothing to drain.
    virtual int32_t Flush() = 0;
    // Drops everything queued in and behind the decoder.
    virtual void Clear() = 0;
    virtual bool SetWarningSizes(uint32_t low, uint32_t high) = 0;
};

}  // namespace zerivo::nerbo
