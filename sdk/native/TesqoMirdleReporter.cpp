/*
 * Sends events to a report object known only by its integer id. Both the formatted Report and the
 * static SendEventById reject a negative id, look the object up, and pass it finished text.
 */
#include "sdk/native/TesqoMirdleReporter.h"

#include <cstdarg>
#include <cstdio>

#include "engine/core/log/UmbLog.h"
#include "telemetry/event_report/TesqoEventReport.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kLogFile = "tesqo_mirdle_reporter";
constexpr const char* kLogTag = "TesqoMirdleReporter";

umb_stat::StatPriority PriorityOf(int priority) {
    // Keeps the low 8 bits: 257 becomes 1, and -1 becomes 255.
    return static_cast<umb_stat::StatPriority>(static_cast<uint8_t>(priority & 0xff));
}

}  // namespace

std::unique_ptr<TesqoMirdleReporter> TesqoMirdleReporter::Create(int64_t report_id) {
    return std::make_unique<TesqoMirdleReporter>(report_id);
}

TesqoMirdleReporter::~TesqoMirdleReporter() {
    report_id_ = -1;
}

int32_t TesqoMirdleReporter::Report(uint32_t event_id, int priority, const char* format, ...) {
    if (report_id_ < 0) {
        UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kLogFile, kLogTag,
                   "Invalid reportId %lli", static_cast<long long>(report_id_));
        return 0;
    }
    auto report = avbase::mirdle::TesqoEventReport::FindEventReport(report_id_);
    if (!report) {
        UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kLogFile, kLogTag,
                   "GetEventReportById failed! reportId %lli", static_cast<long long>(report_id_));
        return 0;
    }
    if (!format) return 0;
    char text[kTextBytes];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Negative means a formatting error, and nothing is sent. A result of 4096 or more means the
    // text was cut, and the cut text is still sent.
    if (n < 0) return 0;
    // Passed as an argument, so percent signs in the finished text are not read as conversions.
    report->SendEvent(event_id, PriorityOf(priority), "%s", text);
    return 0;
}

int32_t TesqoMirdleReporter::SendEventById(int64_t report_id, uint32_t event_id, const char* text,
                                           int priority) {
    if (report_id < 0) return -1;
    auto report = avbase::mirdle::TesqoEventReport::FindEventReport(report_id);
    if (!report) return 0;
    // A null text is sent as an empty one, since "%s" needs a valid string.
    report->SendEvent(event_id, PriorityOf(priority), "%s", text ? text : "");
    return 0;
}

}  // namespace zerivo::nerbo
