#pragma once
// The statistics events of the task loopers: the block report (event 20001) and the optional
// per-task cost aggregate (event 20002), both with module "async_task". Nothing is sent while the
// common statistics manager does not exist. Safe from any thread.

#include <cstdint>
#include <string>

namespace avbase::async_task::detail {

// Times are NowMs() values; begin times are sent as wall-clock microseconds.
void ReportBlockEvent(const std::string& looper_name, const std::string& group,
                      const std::string& name, int64_t planned_ms, int64_t start_ms,
                      int64_t cost_ms);
void ReportCostEvent(const std::string& looper_name, const std::string& group,
                     const std::string& name, int64_t planned_ms, int64_t start_ms, int64_t end_ms,
                     int32_t period_minutes);

}  // namespace avbase::async_task::detail
