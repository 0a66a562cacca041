#pragma once
// The mix's video bit rate and encoder features. A configured bit rate above 999 or below -999
// bit/s is taken as it is (kbit/s, truncated toward zero); otherwise the rate follows the video
// quality and the output's pixel count (CalcBitrateByQuality). Quality 0 asks for feature 0x10,
// any other quality 0x1010.

#include <cstdint>

namespace zerivo::nerbo {

int32_t MixBitrateKbps(int32_t bitrate, int32_t quality, int32_t width, int32_t height);
uint32_t MixEncoderFeature(int32_t quality);

}  // namespace zerivo::nerbo
