/*
 * Turns the timing of looper tasks into statistics events: a blocked run becomes an event of its
 * own, while run costs are handed over for aggregation. Both functions look up the common manager
 * on each call and return quietly when there is none.
 */
#include "engine/core/async/LooperStats.h"

#include <map>

#include "engine/base/StatManager.h"
#include "engine/core/async/TaskTime.h"

namespace avbase::async_task::detail {

void ReportBlockEvent(const std::string& looper_name, const std::string& group,
                      const std::string& name, int64_t planned_ms, int64_t start_ms,
                      int64_t cost_ms) {
    umb_stat::StatManager* stats = umb_stat::GetCommonStatManager();
    if (!stats) return;
    // Unlike the two begin times, cost_time stays in milliseconds.
    std::map<std::string, std::string> fields{
        {"module", "async_task"},
        {"looper_name", looper_name},
        {"task_group", group},
        {"task_name", name},
        {"task_begin_time", std::to_string(ToWallClockUs(planned_ms))},
        {"begin_time", std::to_string(ToWallClockUs(start_ms))},
        {"cost_time", std::to_string(cost_ms)},
    };
    stats->SendStat(20001, std::move(fields), umb_stat::StatPriority::kHigh, {}, {});
}

void ReportCostEvent(const std::string& looper_name, const std::string& group,
                     const std::string& name, int64_t planned_ms, int64_t start_ms, int64_t end_ms,
                     int32_t period_minutes) {
    umb_stat::StatManager* stats = umb_stat::GetCommonStatManager();
    // A period of zero or less turns the aggregate off.
    if (!stats || period_minutes <= 0) return;
    std::map<std::string, std::string> dimensions{
        {"module", "async_task"},
        {"looper_name", looper_name},
        {"task_group", group},
        {"task_name", name},
    };
    // err_time is how late the run began: planned 1000, start 1012 and end 1050 give 12, and a
    // cost of 38.
    std::map<std::string, double> metrics{
        {"err_time", static_cast<double>(start_ms - planned_ms)},
        {"cost_time", static_cast<double>(end_ms - start_ms)},
    };
    // The period is converted from minutes to milliseconds: 5 becomes 300000.
    stats->Aggregate(20002, std::move(dimensions), std::move(metrics), umb_stat::StatPriority::kLow,
                     static_cast<uint32_t>(period_minutes) * 60000u, 0xFFFFFFFFu);
}

}  // namespace avbase::async_task::detail
