#pragma once
// Packet, VideoPacket, AudioPacket: encoded media (an access unit, an AAC frame, or a codec
// configuration) as demuxers and encoders make them and decoders and the muxer take them. The
// payload is the bitstream in the frame's block, usually shared with the encoder's or demuxer's
// output without a copy; pts, dts and duration are the MediaFrame fields.
//
// `flags` is the packet type: bit 1 video, bit 2 audio, bit 4 key frame, bit 8 configuration
// (1 video picture, 5 video key picture, 9 video configuration, 2 audio, 6 audio key frame,
// 10 audio configuration). The encoders leave configuration packets out of their statistics;
// the muxer writes key packets as such and drops discardable ones.
// Ownership: heap-only, held through RefPtr or shared pointers (RefCounted.h); link data carries
// packets in RcPluginData<VideoPacket> / RcPluginData<AudioPacket>, or as the packet's own
// plugin-data face (data types 10 and 1).
// Thread contract: as MediaFrame: filled by the producer, then only read.

#include <cstdint>

#include "engine/core/media/MediaFrame.h"
#include "engine/core/media/UgcPluginData.h"

namespace zerivo::nerbo {

inline constexpr uint32_t kPacketFlagVideo = 1;
inline constexpr uint32_t kPacketFlagAudio = 2;
inline constexpr uint32_t kPacketFlagKey = 4;
inline constexpr uint32_t kPacketFlagConfig = 8;

// Bitstream formats of video packets.
inline constexpr uint32_t kBitstreamAnnexB = 1;
inline constexpr uint32_t kBitstreamLengthPrefixed = 2;

class Packet : public MediaFrame {
  public:
    AVBASE_RTTI_CLASS_ID(Packet)

    // Over `block`, shared (an empty block for null). Flags 2, not discarded, timing 0.
    explicit Packet(RefPtr<MemoryBlock> block);

    void* RTTI_CastTo(uint64_t clsId) override;

    bool IsKeyFrame() const { return (flags & kPacketFlagKey) != 0; }
    bool IsConfig() const { return (flags & kPacketFlagConfig) != 0; }
    // The muxer's rule: marked discardable, or before the start of the stream.
    bool IsDiscardable() const { return discard != 0 || pts < 0; }

    uint32_t flags = kPacketFlagAudio;
    uint8_t discard = 0;  // decode but show nothing; the muxer writes it as discardable

  protected:
    ~Packet() override;
};

class VideoPacket : public Packet, public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(VideoPacket)
    static constexpr uint32_t kDataType = 10;

    // `codec`: the engine's video codec code (1 H.264, 4 HEVC).
    VideoPacket(RefPtr<MemoryBlock> block, uint32_t codec);

    void* RTTI_CastTo(uint64_t clsId) override;

    // Carried for producers, never interpreted by the engine's own readers.
    uint64_t opaque = 0;
    uint32_t opaqueWord = 0;
    uint32_t codec = 0;
    uint32_t bitstreamFormat = kBitstreamLengthPrefixed;

  protected:
    ~VideoPacket() override;
};

class AudioPacket : public Packet, public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(AudioPacket)
    static constexpr uint32_t kDataType = 1;

    // `codec`: the engine's audio codec id (1001 AAC).
    AudioPacket(RefPtr<MemoryBlock> block, uint32_t codec);

    void* RTTI_CastTo(uint64_t clsId) override;

    // Carried for producers, never interpreted by the engine's own readers.
    uint64_t opaque = 0;
    uint32_t opaqueWord = 0xFFFFFFFFu;
    uint32_t codec = 0;
    // Samples of this packet's decoded audio that are not part of the stream: the encoder's
    // delay at the front (skipped) and its padding at the end (discarded), as the container
    // states them. Decoders trim them.
    uint32_t skipSamples = 0;
    uint32_t discardPadding = 0;

  protected:
    ~AudioPacket() override;
};

}  // namespace zerivo::nerbo
