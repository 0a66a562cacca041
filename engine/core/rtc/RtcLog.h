#pragma once
// The stream-style diagnostic log of the real-time base, used by the task framework and the plugin
// layer. One process-wide minimum severity filters lines (6 "NONE" as configured, so nothing is
// printed); callers test it first so that a filtered line costs one comparison:
//     RTC_LOG(avbase::kRtcLsError) << "queue " << name << " refused";
// A line reads "[<severity>] (<file name>:<line>): <text>" and goes to standard error, prefixed
// with the local time "[YYYY-MM-DD hh:mm:ss.mmm] ", when its severity reaches the output threshold
// (also 6). Thread contract: lines may be built on any thread; each is local to its caller and is
// written with one call.

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

namespace avbase {

enum RtcLogSeverity : int32_t {
    kRtcLsSensitive = 0,
    kRtcLsVerbose = 1,
    kRtcLsDebug = 2,
    kRtcLsInfo = 3,
    kRtcLsWarning = 4,
    kRtcLsError = 5,
    kRtcLsNone = 6,
};

// "SENSITIVE", "V", "D", "I", "W", "E", "NONE"; "" for other values.
const char* RtcLogSeverityText(int32_t severity);

namespace detail {
inline std::atomic<int32_t> g_rtc_log_min_severity{kRtcLsNone};
}  // namespace detail

inline int32_t RtcLogMinSeverity() {
    return detail::g_rtc_log_min_severity.load(std::memory_order_relaxed);
}
inline bool RtcLogIsOn(int32_t severity) {
    return severity >= RtcLogMinSeverity();
}

class RtcLogMessage {
  public:
    // file may be null; only its part after the last "/" or "\" is shown.
    RtcLogMessage(const char* file, int line, int32_t severity);
    ~RtcLogMessage();  // outputs the line
    RtcLogMessage(const RtcLogMessage&) = delete;
    RtcLogMessage& operator=(const RtcLogMessage&) = delete;

    std::ostream& stream() { return message_; }

  private:
    std::ostringstream message_;
    std::string header_;
    int32_t severity_;
};

// printf-style line at severity 3, 4 or 5 (others are ignored). The text is cut to 4089
// characters and ends with exactly one line feed.
void RtcLogPrintf(int32_t severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace detail {
// Turns the stream expression of RTC_LOG into void so that it fits the conditional.
struct RtcLogVoidify {
    void operator&(std::ostream&) {}
};
}  // namespace detail

}  // namespace avbase

#define RTC_LOG(severity)                     \
    !::avbase::RtcLogIsOn(severity)           \
        ? (void)0                             \
        : ::avbase::detail::RtcLogVoidify() & \
              ::avbase::RtcLogMessage(__FILE__, __LINE__, (severity)).stream()
