#pragma once
// VideoDecodeConfig: what a video decoder is told about its stream and how its output frames
// are to be marked. A plain record copied by value: the decoder plugin keeps every field, a
// decoder keeps its own copy. ToString gives the option-string text of the decoding fields;
// toMap the fields that statistics events carry.

#include <cstdint>
#include <map>
#include <string>

namespace zerivo::nerbo {

// Decoder choice settings (mCodecType).
inline constexpr uint32_t kVideoCodecTypeHardwareFirst = 0;
inline constexpr uint32_t kVideoCodecTypeHardwareOnly = 1;
inline constexpr uint32_t kVideoCodecTypeFFmpeg = 2;

struct VideoDecodeConfig {
    uint32_t mWidth = 0;   // coded width
    uint32_t mHeight = 0;  // coded height
    // 1 H.264, 2 MPEG-4 part 2, 3 PNG, 4 HEVC, 5 GIF, 6 H.263, 7 Motion JPEG.
    uint32_t mCodec = 1;
    uint32_t mRotate = 0;              // degrees, copied onto every output frame
    float mFrameRate = 0;              // informational
    float mDisplayAspectRatio = 1.0f;  // copied onto every output frame
    uint32_t mColorSpace = 0;          // 0 unknown, 1 BT.709, 2 BT.601, 6 BT.2020; copied
    uint32_t mColorRange = 0;          // 0 unknown, 1 full, 2 video; copied
    bool mForceBuffer = false;         // hardware: copy pixels instead of wrapping pixel buffers
    bool mbIsOutputCacheForBFrame = true;  // hardware: reorder output by picture order count
    // 0 hardware first with FFmpeg fallback, 1 hardware only (H.264, HEVC), 2+ FFmpeg only.
    uint32_t mCodecType = kVideoCodecTypeHardwareFirst;
    // Decoding threads: the FFmpeg decoder's; the most the hardware session may use (0: the
    // session's own count).
    uint32_t mThreads = 4;
    int32_t mOutputFormat = -1;    // pixel-format id output frames are converted to; -1 keeps
    bool mHFlip = false;           // copied onto every output frame
    bool mVFlip = false;           // copied onto every output frame
    uint32_t mTrackId = 0;         // set by the media pool; not read by the decoders
    int64_t mReportId = -1;        // event-report object for events 10201/10202; negative: none
    uint32_t mLogId = 0;           // the number in the plugin's "video_decoder_%d" lines
    int64_t mSecondReportId = -1;  // set by the media pool; not read here
    int64_t mReserved = 0;
    // Bytes of free output-picture memory the decoder keeps for reuse (the media pool passes its
    // byte budget); 0 selects the decoder's default. Pictures still held are not counted.
    int64_t mOutputPoolBytes = 0;

    // The decoding fields from mWidth to mVFlip as key, eq, value pairs joined by sep.
    std::string ToString(const std::string& sep, const std::string& eq) const;
    // "biz_type" = "2", "mCodec", "width", "height", "mCodecType", values in decimal.
    std::map<std::string, std::string> toMap() const;
};

}  // namespace zerivo::nerbo
