#pragma once
// ZanfoPcmConverter: converts pushed PCM of one layout (ZanfoRecordPcmFormat) into the recorder's
// inner layout, signed 16-bit interleaved at the same rate and channel count, through
// libswresample (no resampling: frame counts are equal on both sides). Float samples are scaled
// by 32768, rounded and clipped as libswresample does; 32-bit integers keep their top 16 bits.
// Converting writes straight into the caller's buffer: no allocation per call.
// Thread contract: one caller at a time (the owner serialises). Owns its resampler (RAII).

#include <cstdint>
#include <memory>

struct SwrContext;

namespace zanfo {

class ZanfoPcmConverter {
    struct Token {
        explicit Token() = default;
    };

  public:
    // A converter from `layout` with `channels` channels at `sampleRate`; null, with a log line,
    // for an unknown layout, channels outside 1 to 64 or a rate below 1, or when libswresample
    // refuses the pair.
    static std::unique_ptr<ZanfoPcmConverter> Create(int64_t layout, int32_t channels,
                                                     int32_t sampleRate);
    ZanfoPcmConverter(Token, int64_t layout, int32_t channels, SwrContext* context);
    ~ZanfoPcmConverter();
    ZanfoPcmConverter(const ZanfoPcmConverter&) = delete;
    ZanfoPcmConverter& operator=(const ZanfoPcmConverter&) = delete;

    // Converts `frames` frames. `planes` holds one pointer per channel for a planar layout, one
    // pointer otherwise, each with at least frames x its frame bytes; `out` takes
    // frames x channels x 2 bytes. False, with a log line, when libswresample fails or answers
    // another frame count.
    bool Convert(const uint8_t* const* planes, uint32_t frames, uint8_t* out);

    int64_t layout() const { return layout_; }
    int32_t channels() const { return channels_; }

  private:
    struct SwrDeleter {
        void operator()(SwrContext* context) const;
    };
    const int64_t layout_;
    const int32_t channels_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
};

}  // namespace zanfo
