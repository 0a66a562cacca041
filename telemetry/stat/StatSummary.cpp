#include "telemetry/stat/StatSummary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace umb_stat {

void StatSummary::Add(double x) {
    if (count == 0) {
        avg = max = min = x;
        count = 1;
        return;
    }
    const double n = count;
    double mean = (n * avg + x) / (n + 1.0);
    if (!std::isfinite(mean) && std::isfinite(avg) && std::isfinite(x)) {
        // The mean lies between avg and x; keep it there whatever the rounding.
        mean = avg + (x / (n + 1.0) - avg / (n + 1.0));
        mean = std::clamp(mean, std::min(avg, x), std::max(avg, x));
    }
    avg = mean;
    max = std::max(x, max);
    min = std::min(min, x);
    if (count < std::numeric_limits<uint32_t>::max()) ++count;
}

}  // namespace umb_stat
