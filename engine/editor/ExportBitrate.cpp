/*
 * Picks an export's rate in whole kbit/s; the division truncates, so 1999 gives 1.
 */
#include "engine/editor/ExportBitrate.h"

namespace zerivo::nerbo {

int32_t ExportBitrateKbps(int32_t bitrate, int32_t quality, int64_t width, int64_t height) {
    if (bitrate < 1000) return CalcBitrateByQuality(quality, width, height);
    return bitrate / 1000;
}

}  // namespace zerivo::nerbo
