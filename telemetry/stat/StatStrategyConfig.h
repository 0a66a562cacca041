#pragma once
// Settings of one flush or retry strategy, copied into the strategy at creation. A plain value.

#include <cstdint>

#include "engine/base/StatTypes.h"

namespace umb_stat {

struct StatStrategyConfig {
    StatPriority priority = StatPriority::kLow;  // the priority the strategy serves
    uint32_t maxCacheCount = 30;                 // cached records at which a flush is due
    uint32_t maxCacheBytes = 2097152;            // cached bytes at which a flush is due
    uint32_t flushIntervalMs = 30000;  // age of the oldest cached record at which a flush is due
    uint32_t maxBufferCount = 120;     // most records in one batch; a batch this large is "full"
    bool saveRecordWhenLeave = true;   // the destructor hands what is cached to the retry side
    bool uploadFlag = false;           // kept for the uploader; certificates are always verified
    uint32_t uploadSpeedLimit = 0;     // bytes per second for each post; 0: none
    uint32_t maxMemoryRetryCount = 0;  // times a dropped, not full batch goes back to the cache
    uint32_t saveTimeBudgetMs = 51;    // retry side: time after which a save leaves the rest for
                                       // the next one (never at teardown)
    uint64_t retryFolderMaxBytes = 64ull << 20;  // retry side: most bytes of retry files; past
                                                 // it the oldest files go first; 0: no cap
    uint32_t reserved = 0;
};

}  // namespace umb_stat
