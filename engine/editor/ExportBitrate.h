#pragma once
// ExportBitrateKbps: an export's video bit rate in kbit/s: the service's bitrate (bits per second)
// divided by 1000, or the quality default (CalcBitrateByQuality) when it is below 1000 (negative
// values included: they would wrap to a huge unsigned rate). Pure function; any thread.

#include <cstdint>

#include "engine/media/encode/BitrateByQuality.h"

namespace zerivo::nerbo {

int32_t ExportBitrateKbps(int32_t bitrate, int32_t quality, int64_t width, int64_t height);

}  // namespace zerivo::nerbo
