// ZanfoVideoSDKInfo's log settings, over the native log adapter.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "sdk/native/NerboLogAdapter.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace zanfo {
namespace {

constexpr int64_t kLogUploadSecondsPerDay = 86400;
constexpr int64_t kLogUploadLead = 100;  // seconds past now that an upload still covers

std::atomic<int64_t> gPublicLogLevel{5};

// Local midnight at the start of the day holding `now`.
int64_t LogUploadLocalMidnight(time_t now) {
    struct tm day {};
    localtime_r(&now, &day);
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&day));
}

}  // namespace

int64_t ZanfoVideoSDKInfo::logLevel() {
    return gPublicLogLevel.load();
}

void ZanfoVideoSDKInfo::setLogLevel(int64_t level) {
    if (level == 1) level = 7;
    gPublicLogLevel.store(level);
    // A value beyond 32 bits must not wrap onto a valid level: it goes as a level of none.
    const int64_t narrow = std::clamp<int64_t>(level, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max());
    nerbo_TesqoLogSetLevel(static_cast<int32_t>(narrow));
}

void ZanfoVideoSDKInfo::setDebugLogLevel(int64_t) {}

std::string ZanfoVideoSDKInfo::logPath() {
    return nerbo_TesqoLogPath();
}

std::string ZanfoVideoSDKInfo::logUUID() {
    return nerbo_TesqoLogUUID();
}

void ZanfoVideoSDKInfo::uploadLog(int32_t days) {
    const int64_t n = days > 0 ? days : 1;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // n × 86400 fits in 64 bits for any 32-bit n; a start before 1970 is clamped to it.
    const int64_t start = std::max<int64_t>(
        0, LogUploadLocalMidnight(static_cast<time_t>(now)) - n * kLogUploadSecondsPerDay);
    const int64_t end = std::max<int64_t>(0, now + kLogUploadLead);
    nerbo_TesqoUploadLog(static_cast<uint64_t>(start) * 1000, static_cast<uint64_t>(end) * 1000);
}

}  // namespace zanfo
