/*
 * Turns a time in microseconds into local date and time text through a per-thread cache with two
 * levels. The same millisecond copies the stored text, another millisecond of the same second
 * rewrites just the last three digits, and a different second goes through localtime_r.
 */
#include "engine/core/log/LogTimeText.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace umb_logger {
namespace {

// Rounds toward minus infinity, so times before 1970 keep a millisecond part of 0 to 999: for -1
// microsecond the millisecond is -1, the second is -1 and the part is -1 + 1000 = 999.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct TimeCache {
    bool valid = false;
    int64_t second = 0;
    int64_t millisecond = 0;
    size_t length = 0;  // of text, the millisecond digits included
    char text[kLogTimeTextCapacity];
};

}  // namespace

size_t FormatLogTime(int64_t micros, char* out) {
    thread_local TimeCache cache;  // trivially destructible: usable until the thread is gone
    const int64_t millisecond = FloorDiv(micros, 1000);
    if (!cache.valid || millisecond != cache.millisecond) {
        const int64_t second = FloorDiv(millisecond, 1000);
        if (!cache.valid || second != cache.second) {
            const time_t secs = static_cast<time_t>(second);
            struct tm local {};
            localtime_r(&secs, &local);
            const int n =
                std::snprintf(cache.text, sizeof(cache.text) - 3, "%04d-%02d-%02d %02d:%02d:%02d.",
                              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec);
            // snprintf returns the length it wanted, not what it stored, so n is capped at 28;
            // with the three digits that is at most 31 of the 32 bytes. A four-digit year gives 20
            // + 3 = 23.
            const size_t room = sizeof(cache.text) - 4;  // what snprintf could store
            cache.length = (n < 0                        ? 0
                            : n > static_cast<int>(room) ? room
                                                         : static_cast<size_t>(n)) +
                           3;
            cache.second = second;
        }
        const int ms = static_cast<int>(millisecond - second * 1000);
        char* digits = cache.text + cache.length - 3;
        digits[0] = static_cast<char>('0' + ms / 100);
        digits[1] = static_cast<char>('0' + ms / 10 % 10);
        digits[2] = static_cast<char>('0' + ms % 10);
        cache.millisecond = millisecond;
        cache.valid = true;
    }
    std::memcpy(out, cache.text, sizeof(cache.text));  // fixed size: no call; out has the room
    return cache.length;
}

}  // namespace umb_logger
