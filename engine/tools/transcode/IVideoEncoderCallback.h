#pragma once
// IVideoEncoderCallback: what the user of TesqoH264Encoder receives: each encoded packet and each
// message of the encoder plugin (queue pressure 10003002 / 10003001, -10003007 for a bad picture,
// -10013003 for an encoder error, or the failure code of an encode or a flush).
// Thread contract: called on the encoder plugin's queue thread (inside flush() on the caller's
// thread's behalf), one call at a time under the proxy's callback mutex.
// Ownership: the wrapper keeps a plain pointer and never deletes it; the implementer outlives it.

#include <cstdint>

#include "engine/core/media/Packet.h"

namespace zerivo::nerbo {

class IVideoEncoderCallback {
  public:
    virtual ~IVideoEncoderCallback() = default;
    // One encoded packet, alive for the call; the callee takes its own reference to keep it.
    virtual int32_t OnEncoded(VideoPacket* packet) = 0;
    virtual int32_t OnEncoderMsg(int32_t code) = 0;
};

}  // namespace zerivo::nerbo
