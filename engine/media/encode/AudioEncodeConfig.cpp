/*
 * Prints six of the settings as key and value text; mFlag is left out, so the text never shows it.
 */
#include "engine/media/encode/AudioEncodeConfig.h"

namespace zerivo::nerbo {

std::string AudioEncodeConfig::ToString(const char* sep, const char* eq) const {
    const struct {
        const char* key;
        uint32_t value;
    } pairs[] = {{"mSampleRate", mSampleRate},   {"mChannels", mChannels},
                 {"mBitRate", mBitRate},         {"mBitStreamType", mBitStreamType},
                 {"mAudioFormat", mAudioFormat}, {"mStrategy", mStrategy}};
    std::string out;
    for (const auto& pair : pairs) {
        // out is empty only before the first pair, so no separator leads or trails.
        if (!out.empty()) out += sep;
        out += pair.key;
        out += eq;
        out += std::to_string(pair.value);
    }
    return out;
}

}  // namespace zerivo::nerbo
