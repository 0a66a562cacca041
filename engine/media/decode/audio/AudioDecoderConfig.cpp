/*
 * Renders a decoder configuration as key/value text and tells whether a sound format stores each
 * channel in its own block.
 */
#include "engine/media/decode/audio/AudioDecoderConfig.h"

#include <sstream>

#include "engine/core/media/SoundFormat.h"

namespace zerivo::nerbo {

std::string AudioDecoderPluginInitReq::ToString(const char* pairSeparator,
                                                const char* keyValueSeparator) const {
    std::ostringstream out;
    bool first = true;
    auto add = [&](const char* key, auto value) {
        // The separator goes in front of each pair but the first, so the text never ends with one.
        if (!first) out << pairSeparator;
        first = false;
        out << key << keyValueSeparator << value;
    };
    add("mSampleRate", mSampleRate);
    add("mChannels", mChannels);
    add("mSoundFormat", mSoundFormat);
    add("mOutSampleRate", mOutSampleRate);
    add("mOutChannels", mOutChannels);
    add("mOutputSoundFormat", mOutputSoundFormat);
    add("mCodec", mCodec);
    add("mStrategy", mStrategy);
    return out.str();
}

bool IsPlanarSoundFormat(int32_t soundFormat) {
    // Values below kSoundFormatU8 answer false before FindSoundFormat is asked.
    return soundFormat >= kSoundFormatU8 &&
           FindSoundFormat(soundFormat).layout == kSoundLayoutPlanar;
}

}  // namespace zerivo::nerbo
