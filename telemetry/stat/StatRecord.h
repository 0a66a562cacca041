#pragma once
// One statistics record as the strategies hold it: its fields in key order, its byte size (sum of
// the lengths of every key and value) and its wall-clock time in milliseconds, both set when the
// record enters a cache. A plain value, copied and moved freely.

#include <cstdint>
#include <map>
#include <string>

#include "engine/base/StatTypes.h"

namespace umb_stat {

struct StatRecord {
    std::map<std::string, std::string> params;
    uint32_t size = 0;
    uint64_t time = 0;
};

// "low" or "high", as priorities appear in log lines and folder names.
inline const char* StatPriorityName(StatPriority priority) {
    return priority == StatPriority::kHigh ? "high" : "low";
}

}  // namespace umb_stat
