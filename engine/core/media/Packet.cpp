/*
 * Packets pass their block down to MediaFrame and answer casts by trying their own id, then
 * deferring to the next base. VideoPacket and AudioPacket also derive from UgcPluginData, so one
 * object can serve as a media frame and as link data.
 */
#include "engine/core/media/Packet.h"

#include <utility>

namespace zerivo::nerbo {

Packet::Packet(RefPtr<MemoryBlock> block) : MediaFrame(std::move(block)) {}

Packet::~Packet() = default;

void* Packet::RTTI_CastTo(uint64_t clsId) {
    if (clsId == Packet::RTTI_GetClsId()) return static_cast<Packet*>(this);
    return MediaFrame::RTTI_CastTo(clsId);
}

VideoPacket::VideoPacket(RefPtr<MemoryBlock> block, uint32_t codec)
    : Packet(std::move(block)), UgcPluginData(kDataType), codec(codec) {}

VideoPacket::~VideoPacket() = default;

void* VideoPacket::RTTI_CastTo(uint64_t clsId) {
    if (clsId == VideoPacket::RTTI_GetClsId()) return static_cast<VideoPacket*>(this);
    // The cast moves the pointer to the UgcPluginData part; a bare this in a void* would give the
    // caller the wrong address. Packet's chain does not know this base, so it is answered here.
    if (clsId == UgcPluginData::RTTI_GetClsId()) return static_cast<UgcPluginData*>(this);
    return Packet::RTTI_CastTo(clsId);
}

AudioPacket::AudioPacket(RefPtr<MemoryBlock> block, uint32_t codec)
    : Packet(std::move(block)), UgcPluginData(kDataType), codec(codec) {}

AudioPacket::~AudioPacket() = default;

void* AudioPacket::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AudioPacket::RTTI_GetClsId()) return static_cast<AudioPacket*>(this);
    if (clsId == UgcPluginData::RTTI_GetClsId()) return static_cast<UgcPluginData*>(this);
    return Packet::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
