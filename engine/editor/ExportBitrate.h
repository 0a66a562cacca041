#pragma once
// Video bitrates of an export, in kbit/s. CalcBitrateByQuality: a default for a quality level and
// a picture size, a base by pixel count (50, 120, 240, 500, 800, 1200, 1500 up to 27648, 76800,
// 172800, 259680, 518400, 921600 pixels and above, each limit inclusive) times
// |quality - 5| x 0.5 + 1, truncated. ExportBitrateKbps: the service's bitrate (bits per second)
// divided by 1000, or the quality default when it is below 1000 (negative values included: they
// would wrap to a huge unsigned rate). Pure functions; any thread.

#include <cstdint>

namespace zerivo::nerbo {

int32_t CalcBitrateByQuality(int32_t quality, int64_t width, int64_t height);
int32_t ExportBitrateKbps(int32_t bitrate, int32_t quality, int64_t width, int64_t height);

}  // namespace zerivo::nerbo
