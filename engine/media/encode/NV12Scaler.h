#pragma once
// NV12Scaler: scales a two-plane 4:2:0 picture into another of a different size, as ffmpeg's
// scale filter does: area averaging when neither side grows, bicubic otherwise (the filter's
// default). The scaling context is kept for the last geometry and remade only when it changes,
// so steady input allocates nothing per picture.
// Thread contract: not thread-safe; one owner thread.

#include <cstdint>
#include <memory>

struct SwsContext;

namespace zerivo::nerbo {

class NV12Scaler {
  public:
    NV12Scaler();
    ~NV12Scaler();
    NV12Scaler(const NV12Scaler&) = delete;
    NV12Scaler& operator=(const NV12Scaler&) = delete;

    // False (nothing written) for a null plane, a size below 2, a stride below its row (the UV
    // row is the width rounded up to even) or a context libswscale refuses.
    bool Scale(const uint8_t* srcY, int srcStrideY, const uint8_t* srcUV, int srcStrideUV,
               int srcWidth, int srcHeight, uint8_t* dstY, int dstStrideY, uint8_t* dstUV,
               int dstStrideUV, int dstWidth, int dstHeight);

    // The libswscale flags Scale uses for a geometry.
    static int FlagsFor(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

  private:
    struct ContextDeleter {
        void operator()(SwsContext* context) const;
    };
    std::unique_ptr<SwsContext, ContextDeleter> context_;
    int srcWidth_ = 0;
    int srcHeight_ = 0;
    int dstWidth_ = 0;
    int dstHeight_ = 0;
};

}  // namespace zerivo::nerbo
