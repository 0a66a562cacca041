// Fuzzes the video decoders with hostile packets: the hardware decoder (parameter sets into a
// format description, session creation, length-prefix splitting, picture order counts and the
// reorder cache) and the FFmpeg decoder (opening from information packets, frame copies).
// Input: one mode byte (bit 0 HEVC, bit 1 length-prefixed, bit 2 no reorder cache, bit 3 forced
// memory frames, bit 4 the FFmpeg decoder instead of the hardware one), then packets of [kind
// byte][16-bit big-endian size][payload]; the kind's low bits pick the type (frame, key frame,
// information), bit 4 marks it discarded.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/media/codec/VirtualDecompressionSession.h"
#include "engine/media/decode/video/FFmpegVideoDecoder.h"
#include "engine/media/decode/video/TesqoHardDecoder.h"

namespace {

using namespace zerivo::nerbo;

// Each decoder open costs more than its packets: one decoder and a short run per input keep the
// rate up under the sanitizers.
constexpr size_t kMaxPackets = 12;
constexpr size_t kMaxInputBytes = 16 * 1024;
constexpr uint32_t kTypes[] = {1, 5, 9};

// Takes every frame and code and keeps nothing.
class NullCallback : public VideoDecoderCallback {
  public:
    int32_t OnDecoded(const RefPtr<VideoFrame>&) override { return 0; }
    int32_t OnDecodedMsgHandle(int32_t) override { return 0; }
};

std::vector<std::shared_ptr<VideoPacket>> Packets(const uint8_t* data, size_t size, uint32_t codec,
                                                  uint32_t format) {
    std::vector<std::shared_ptr<VideoPacket>> packets;
    size_t pos = 0;
    while (pos + 3 <= size && packets.size() < kMaxPackets) {
        const uint8_t kind = data[pos];
        const size_t length =
            std::min<size_t>((size_t(data[pos + 1]) << 8) | data[pos + 2], size - pos - 3);
        pos += 3;
        // An exact-size copy, so that a read past the end is caught.
        auto packet = ToShared(MakeRefPtr<VideoPacket>(
            MemoryBlock::Copy(data + pos, static_cast<uint32_t>(length)), codec));
        pos += length;
        packet->flags = kTypes[(kind & 0x0F) % 3];
        packet->discard = (kind & 0x10) ? 1 : 0;
        packet->bitstreamFormat = format;
        packet->pts = int64_t(packets.size()) * 40000;
        packet->dts = packet->pts;
        packet->duration = 40000;
        packets.push_back(std::move(packet));
    }
    return packets;
}

void DecodeAll(std::unique_ptr<VideoDecoder> decoder, const VideoDecodeConfig& config,
               const std::vector<std::shared_ptr<VideoPacket>>& packets) {
    NullCallback callback;
    decoder->SetCallback(&callback);
    if (decoder->Init(config) != 0) return;
    for (const auto& p : packets) decoder->Decode(p.get());
    decoder->flushCache(false);
    decoder->Uninit();
    decoder.reset();  // before the callback it may still hold goes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        // One decoding thread: no thread start-ups per input in the codec.
        VirtualDecompressionSession::SetCodecThreads(1);
        return true;
    }();
    (void)quiet;
    if (size < 1 || size > kMaxInputBytes) return 0;
    const uint8_t mode = data[0];
    const uint32_t codec = (mode & 1) ? 4 : 1;
    const uint32_t format = (mode & 2) ? kBitstreamLengthPrefixed : kBitstreamAnnexB;
    const auto packets = Packets(data + 1, size - 1, codec, format);

    VideoDecodeConfig config;
    config.mCodec = codec;
    config.mbIsOutputCacheForBFrame = (mode & 4) == 0;
    config.mForceBuffer = (mode & 8) != 0;
    config.mThreads = 1;
    if (mode & 0x10) {
        DecodeAll(std::make_unique<FFmpegVideoDecoder>(), config, packets);
    } else {
        DecodeAll(std::make_unique<TesqoHardDecoder>(), config, packets);
    }
    return 0;
}
