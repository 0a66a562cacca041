#pragma once
// The stream-style diagnostic log of the real-time base, used by the task framework, the plugin
// layer and the codecs. A thin front over the engine's logger: each line is a line of module rtc
// at its severity (the severities are the logger's levels), filtered by that module's switches;
// callers test it first so that a filtered line costs one check:
//     RTC_LOG(avbase::kRtcLsError) << "queue " << name << " refused";
// The logger shows the line's file name and line ("logging" and a fixed line for RtcLogPrintf).
// Tests may replace the filter and the destination (RtcLogTesting.h). Thread contract: lines may
// be built on any thread; each is local to its caller and is written with one call.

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
// The test override of the minimum severity; kRtcLogFollowLogger when none is set.
inline constexpr int32_t kRtcLogFollowLogger = -1;
inline std::atomic<int32_t> g_rtc_log_min_severity{kRtcLogFollowLogger};
bool RtcLogAdmittedByLogger(int32_t severity);
int32_t RtcLogLoggerMinSeverity();
}  // namespace detail

// The lowest severity written: the rtc module's minimum level, 6 while the module is off.
inline int32_t RtcLogMinSeverity() {
    const int32_t set = detail::g_rtc_log_min_severity.load(std::memory_order_relaxed);
    return set == detail::kRtcLogFollowLogger ? detail::RtcLogLoggerMinSeverity() : set;
}
inline bool RtcLogIsOn(int32_t severity) {
    const int32_t set = detail::g_rtc_log_min_severity.load(std::memory_order_relaxed);
    return set == detail::kRtcLogFollowLogger ? detail::RtcLogAdmittedByLogger(severity)
                                              : severity >= set;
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
    const char* file_;
    int line_;
    int32_t severity_;
};

// printf-style line at severity 3, 4 or 5 (others are ignored). The text is cut to 4089
// characters (the logger keeps 2047 of them) and its final line feeds are dropped.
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
