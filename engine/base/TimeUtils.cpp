/*
 * Reads the system clock, formats and parses date-times, and makes random UUIDs. The clock
 * functions all start from one microsecond reading and cut it down to the unit asked for; the
 * local formatter works on a given time, so that its "now" variant only adds the offset and
 * delegates. The reentrant gmtime_r and localtime_r fill a struct on the caller's stack, which
 * keeps concurrent calls apart.
 */
#include "engine/base/TimeUtils.h"

#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace avbase::util {
namespace {

int64_t NowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Rounds toward minus infinity where C++ division rounds toward zero. For -1 and 1000000 the
// quotient is 0 with a remainder and unlike signs, so the result is -1.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

int64_t CurrentTimeMillis(int64_t offset_ms) {
    return NowMicros() / 1000 + offset_ms;
}

int64_t CurrentTimeSeconds(int64_t offset_ms) {
    // Clock and offset are cut separately, so their fractions never add up to a further second: an
    // offset of 1500 adds exactly 1.
    return NowMicros() / 1000000 + offset_ms / 1000;
}

int8_t GetTimezoneOffsetHours() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return static_cast<int8_t>(static_cast<float>(local.tm_gmtoff) / 3600.0f);
}

std::string FormatUtcTime(int64_t offset_ms, bool separators) {
    const time_t t = static_cast<time_t>(CurrentTimeSeconds(offset_ms));
    struct tm utc {};
    gmtime_r(&t, &utc);
    char buf[64];
    std::snprintf(buf, sizeof(buf),
                  separators ? "%04d-%02d-%02dT%02d:%02d:%02dZ" : "%04d%02d%02dT%02d%02d%02dZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return buf;
}

std::string FormatLocalTimeAt(int64_t micros, bool separators, bool iso, bool millis) {
    const time_t secs = static_cast<time_t>(FloorDiv(micros, 1000000));
    // Floored seconds keep this within 0 to 999 for times before 1970 as well: -1 microsecond is
    // second -1 and millisecond 999.
    const int ms = static_cast<int>((micros - static_cast<int64_t>(secs) * 1000000) / 1000);
    struct tm local {};
    localtime_r(&secs, &local);
    const char* dash = separators ? "-" : "";
    const char* colon = separators ? ":" : "";
    char buf[96];
    int n = std::snprintf(buf, sizeof(buf), "%04d%s%02d%s%02d%s%02d%s%02d%s%02d",
                          local.tm_year + 1900, dash, local.tm_mon + 1, dash, local.tm_mday,
                          iso ? "T" : " ", local.tm_hour, colon, local.tm_min, colon, local.tm_sec);
    std::string out(buf, static_cast<size_t>(n));
    if (millis) {
        std::snprintf(buf, sizeof(buf), "%s%03d", separators ? "." : "", ms);
        out += buf;
    }
    if (iso) out += "Z";
    return out;
}

std::string FormatLocalTime(int64_t offset_ms, bool separators, bool iso, bool millis) {
    return FormatLocalTimeAt(NowMicros() + offset_ms * 1000, separators, iso, millis);
}

int64_t ParseDateTime(const std::string& text) {
    if (text.size() < 14) return 0;
    // Copying out the field stops strtol at its end; otherwise it would read on into the digits
    // that follow.
    auto field = [&](size_t pos, size_t len) {
        return static_cast<int>(std::strtol(text.substr(pos, len).c_str(), nullptr, 10));
    };
    struct tm fields {};
    fields.tm_year = field(0, 4) - 1900;
    fields.tm_mon = field(4, 2) - 1;
    fields.tm_mday = field(6, 2);
    fields.tm_hour = field(8, 2);
    fields.tm_min = field(10, 2);
    fields.tm_sec = field(12, 2);
    fields.tm_isdst = 0;
    const time_t local = mktime(&fields);
    const time_t now = time(nullptr);
    struct tm now_local {};
    localtime_r(&now, &now_local);
    // mktime took the fields as local time, and adding the zone's offset undoes that. At a
    // constant UTC+2, "19700101020000" gives 0 from mktime and 7200 here.
    return static_cast<int64_t>(local) + now_local.tm_gmtoff;
}

std::string CreateUuid() {
    unsigned char b[16];
    // A short count is treated like an error, and the fallback then refills all 16 bytes.
    if (getrandom(b, sizeof(b), 0) != static_cast<ssize_t>(sizeof(b))) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 digits, 4 hyphens and the NUL.
    char buf[37];
    std::snprintf(buf, sizeof(buf),
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

}  // namespace avbase::util
