#pragma once
// Test hooks of the stream log: replace the logger's filter with a fixed minimum severity and
// capture finished lines. For tests only; the product never changes these settings.

#include <cstdint>
#include <functional>
#include <string>

namespace avbase {

// Lines at or above min_severity are built; those at or above output_threshold are handed to
// sink as one text "[<local time>] [<severity>] (<file name>:<line>): <text>\n" or, with an
// empty sink, to the logger.
void SetRtcLogForTesting(int32_t min_severity, int32_t output_threshold,
                         std::function<void(const std::string&)> sink);
// Back to the logger: its rtc module's switches filter the lines and its sinks take them.
void ResetRtcLogForTesting();

}  // namespace avbase
