#pragma once
// Test hooks of the stream log: lower its thresholds and capture finished lines instead of writing
// them to standard error. For tests only; the product never changes these settings.

#include <cstdint>
#include <functional>
#include <string>

namespace avbase {

// Lines at or above min_severity are built; those at or above output_threshold are handed to
// sink (the whole output text, time prefix included) or, with an empty sink, to standard error.
void SetRtcLogForTesting(int32_t min_severity, int32_t output_threshold,
                         std::function<void(const std::string&)> sink);
// Back to the configured state: both thresholds 6, standard error.
void ResetRtcLogForTesting();

}  // namespace avbase
