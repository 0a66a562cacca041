/*
 * Writes a configuration out as text for the decoder reports: an ordered option string with
 * separators of the caller's choice, and a small map of string pairs. Both only read the fields,
 * and the factory combines each with values of its own.
 */
#include "engine/media/decode/video/VideoDecodeConfig.h"

#include <sstream>

#include "engine/media/decode/video/VideoDecoderLog.h"

namespace zerivo::nerbo {

std::string VideoDecodeConfig::ToString(const std::string& sep, const std::string& eq) const {
    using video_detail::AppendKeyValue;
    std::ostringstream out;
    // The stream is still empty here, so this first pair gets no separator: a default
    // configuration written with "&" and "=" starts mWidth=0&mHeight=0&mCodec=1.
    AppendKeyValue(out, sep, eq, "mWidth", mWidth);
    AppendKeyValue(out, sep, eq, "mHeight", mHeight);
    AppendKeyValue(out, sep, eq, "mCodec", mCodec);
    AppendKeyValue(out, sep, eq, "mRotate", mRotate);
    AppendKeyValue(out, sep, eq, "mFrameRate", mFrameRate);
    AppendKeyValue(out, sep, eq, "mDisplayAspectRatio", mDisplayAspectRatio);
    AppendKeyValue(out, sep, eq, "mColorSpace", mColorSpace);
    AppendKeyValue(out, sep, eq, "mColorRange", mColorRange);
    AppendKeyValue(out, sep, eq, "mForceBuffer", mForceBuffer);
    AppendKeyValue(out, sep, eq, "mbIsOutputCacheForBFrame", mbIsOutputCacheForBFrame);
    AppendKeyValue(out, sep, eq, "mCodecType", mCodecType);
    AppendKeyValue(out, sep, eq, "mThreads", mThreads);
    AppendKeyValue(out, sep, eq, "mOutputFormat", mOutputFormat);
    AppendKeyValue(out, sep, eq, "mHFlip", mHFlip);
    AppendKeyValue(out, sep, eq, "mVFlip", mVFlip);
    return out.str();
}

std::map<std::string, std::string> VideoDecodeConfig::toMap() const {
    // The factory merges these pairs with emplace, so a key it has already set, such as biz_type,
    // keeps the factory's value.
    return {
        {"biz_type", "2"},
        {"mCodec", std::to_string(mCodec)},
        {"width", std::to_string(mWidth)},
        {"height", std::to_string(mHeight)},
        {"mCodecType", std::to_string(mCodecType)},
    };
}

}  // namespace zerivo::nerbo
