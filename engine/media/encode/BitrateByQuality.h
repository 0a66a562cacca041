#pragma once
// CalcBitrateByQuality: the default video bit rate in kbit/s for a quality level and a picture
// size: a base by pixel count (50, 120, 240, 500, 800, 1200, 1500 up to 27648, 76800, 172800,
// 259680, 518400, 921600 pixels and above, each limit inclusive) times |quality - 5| x 0.5 + 1,
// truncated and capped at INT32_MAX. Pure function; any thread.

#include <cstdint>

namespace zerivo::nerbo {

int32_t CalcBitrateByQuality(int32_t quality, int64_t width, int64_t height);

}  // namespace zerivo::nerbo
