#pragma once
// Cyclic statistics of one manager: each registered task samples numbers every aggregation
// interval (measured common parameters 21, 22, 24 and numeric custom parameters) and sends one
// record every execute interval with n_c, n_avg, n_min and n_max of all samples since the task was
// added. Two self-renewing one-shot timers per task run on the default executor in the group
// "BaseStat-Enhance-<instance>"; a chain ends at its first firing after the task was removed.
//
// Thread contract: AddCycleStat, RemoveCycleStat and HasCycleStat may come from any thread. The
// two timer bodies of one task may run at once on different threads; each holds the task's own
// lock while it reads or writes the task's summaries, never while it reads a parameter or calls
// SendStat. Timers that fire after the controller is destroyed do nothing; the destructor waits
// for a running timer body, so the owner cancels the group first and destroys the controller
// without holding a lock that its SendStat takes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/base/StatTypes.h"
#include "platform/Mutex.h"
#include "telemetry/stat/ParamGetter.h"
#include "telemetry/stat/StatSummary.h"

namespace umb_stat {

struct CycleStatTask {
    int32_t id = 0;
    uint32_t eventId = 0;
    int32_t executeIntervalMs = 0;
    int32_t aggregationIntervalMs = 0;
    std::vector<uint32_t> extraParamIds;
    std::vector<uint32_t> sampledParamIds;
    std::map<uint32_t, std::shared_ptr<StatSummary>> paramSummaries GUARDED_BY(lock);
    std::vector<CustomParam> extraCustomParams;
    std::vector<CustomParam> sampledCustomParams;
    std::map<std::string, std::shared_ptr<StatSummary>> customSummaries GUARDED_BY(lock);
    StatPriority priority = StatPriority::kLow;
    platform::Mutex lock;
};

class CycleStatController {
  public:
    static constexpr uint32_t kInvalidTaskId = 0xFFFFFFFF;

    // manager: the owner, not owned (records go through it; null sends nothing).
    CycleStatController(StatManager* manager, uint32_t instance_id,
                        std::shared_ptr<ParamGetter> param_getter);
    ~CycleStatController();
    CycleStatController(const CycleStatController&) = delete;
    CycleStatController& operator=(const CycleStatController&) = delete;

    // Registers a task and arms its timers; kInvalidTaskId unless 1 <= execute_interval_ms and
    // aggregation_interval_ms < execute_interval_ms.
    uint32_t AddCycleStat(uint32_t event_id, int32_t execute_interval_ms,
                          int32_t aggregation_interval_ms, std::vector<uint32_t> extra_param_ids,
                          std::vector<uint32_t> sampled_param_ids,
                          std::vector<CustomParam> extra_custom_params,
                          std::vector<CustomParam> sampled_custom_params, StatPriority priority);
    void RemoveCycleStat(int32_t id);
    bool HasCycleStat(int32_t id) const;

    void PrepareNextAggregationTimer(const std::shared_ptr<CycleStatTask>& task);
    void PrepareNextExecuteTimer(const std::shared_ptr<CycleStatTask>& task);
    // Runs `body` after `delay_ms` on the controller's task group, unless the controller is gone.
    void PostWhileAlive(std::function<void(CycleStatController&)> body, int64_t delay_ms,
                        const char* name);
    void OnAggregationTimer(const std::shared_ptr<CycleStatTask>& task);
    void OnExecuteTimer(const std::shared_ptr<CycleStatTask>& task);

    // Count, mean, min, max update (cur untouched); a null summary is ignored.
    static void UpdateStatSummary(const std::shared_ptr<StatSummary>& summary, double value);

  private:
    struct Liveness;
    std::string TaskGroup() const;

    const uint32_t mInstanceId;
    StatManager* const mStatManager;
    const std::shared_ptr<ParamGetter> mParamGetter;
    std::map<int32_t, std::shared_ptr<CycleStatTask>> mTasks GUARDED_BY(mLock);
    mutable platform::Mutex mLock;
    std::atomic<uint32_t> mNextTaskId{0};
    std::shared_ptr<Liveness> mLiveness;
};

}  // namespace umb_stat
