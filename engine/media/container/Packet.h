#pragma once
// Packet type codes and constructors of the engine's packet records (engine/core/media) as the
// demuxer and the muxer use them: payloads are private copies followed by 32 zero bytes that
// decoders may read. Packets are handed out by shared pointer and owned by their receiver.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/media/Packet.h"

namespace zerivo::nerbo {

// Packet type codes (the `flags` of a packet); bit 8 marks an information packet.
inline constexpr uint32_t kPacketVideo = 1;
inline constexpr uint32_t kPacketVideoKey = 5;
inline constexpr uint32_t kPacketVideoInfo = 9;
inline constexpr uint32_t kPacketAudio = 2;
inline constexpr uint32_t kPacketAudioKey = 6;
inline constexpr uint32_t kPacketAudioInfo = 10;

inline constexpr uint32_t kPacketPadding = 32;

inline bool IsVideoPacketType(uint32_t type) {
    return type == kPacketVideo || type == kPacketVideoKey;
}
inline bool IsAudioPacketType(uint32_t type) {
    return type == kPacketAudio || type == kPacketAudioKey;
}

// A packet holding a copy of `size` bytes (zeroes for null data).
inline std::shared_ptr<VideoPacket> NewVideoPacket(const uint8_t* data, size_t size,
                                                   uint32_t codec) {
    return ToShared(MakeRefPtr<VideoPacket>(
        MemoryBlock::Copy(data, static_cast<uint32_t>(size), kPacketPadding), codec));
}
inline std::shared_ptr<AudioPacket> NewAudioPacket(const uint8_t* data, size_t size,
                                                   uint32_t codec) {
    return ToShared(MakeRefPtr<AudioPacket>(
        MemoryBlock::Copy(data, static_cast<uint32_t>(size), kPacketPadding), codec));
}
// A packet over a buffer from array new holding `size` bytes and the padding, taken over.
inline std::shared_ptr<VideoPacket> AdoptVideoPacket(std::unique_ptr<uint8_t[]> padded, size_t size,
                                                     uint32_t codec) {
    return ToShared(MakeRefPtr<VideoPacket>(
        MemoryBlock::Adopt(std::move(padded), static_cast<uint32_t>(size)), codec));
}

}  // namespace zerivo::nerbo
