#pragma once
// Merges repeated measurements into one statistics event. Calls with the same event id and the
// same text parameters join one pending AggregationTask; when enough calls have joined or its
// period has passed (either or both, by the task's operator) the task becomes one SendStat on the
// owning manager whose parameters carry, for every value name n, n_c, n_avg, n_max, n_min, n_cur.
//
// Thread contract: every entry may come from any thread; one recursive lock serialises them. An
// emit from Aggregate calls SendStat with that lock held; an emit from the delayed check
// ("Aggregation_TryStat", group "BaseStat-Enhance-<instance>") calls it after releasing the lock.
// The destructor emits every pending task; a delayed check that fires after destruction does
// nothing, and the destructor waits for a running one, so the owner cancels the group first and
// destroys the controller without holding a lock that its SendStat takes. Non-finite values are
// dropped (logged); calls with empty parameters or values, a zero period or a zero count
// threshold are ignored.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/base/StatManager.h"
#include "engine/base/StatTypes.h"
#include "platform/Mutex.h"
#include "telemetry/stat/StatSummary.h"

namespace umb_stat {

struct AggregationTask {
    uint32_t eventId = 0;
    std::string hashKey;
    std::map<std::string, std::string> params;  // of the first call
    std::map<std::string, std::shared_ptr<StatSummary>> values;
    StatPriority priority = StatPriority::kLow;
    LogicOperator logicOperator = LogicOperator::kEither;
    uint32_t periodMs = 0;
    uint32_t countThreshold = 0;
    uint64_t createTimeMs = 0;
    uint32_t mergeCount = 0;
};

class AggregationStatController {
  public:
    // manager: the owner, not owned; may be null (tasks are then consumed without sending).
    AggregationStatController(StatManager* manager, uint32_t instance_id);
    ~AggregationStatController();
    AggregationStatController(const AggregationStatController&) = delete;
    AggregationStatController& operator=(const AggregationStatController&) = delete;

    void SetDebugLog(bool on);

    // The public entry.
    void Aggregate(uint32_t event_id, std::map<std::string, std::string> params,
                   std::map<std::string, double> values, StatPriority priority, uint32_t period_ms,
                   uint32_t count_threshold, LogicOperator op = LogicOperator::kEither);

    // Merges one call into the task of hash_key; true when it made a new task.
    bool Aggregate(const std::string& hash_key, int event_id,
                   const std::map<std::string, std::string>& params,
                   const std::map<std::string, double>& values, StatPriority priority,
                   uint32_t period_ms, uint32_t count_threshold, LogicOperator op);
    // Emits the task of hash_key when its conditions hold; true when it emitted. With is_new (a new
    // task, or the delayed check itself) a task whose period has not passed schedules a delayed
    // check at its deadline.
    bool TryStat(const std::string& hash_key, bool is_new);
    // Turns a task into one statistics record; always true.
    bool TriggerStat(const std::shared_ptr<AggregationTask>& task);

    // The merge key: event id, then "`key`value" per parameter in key order.
    static std::string MakeHashKey(int32_t event_id,
                                   const std::map<std::string, std::string>& params);
    // Number of pending tasks.
    size_t PendingCount() const;

  private:
    struct Liveness;
    void NoteRejected(uint32_t event_id, const std::string& name);

    std::atomic<bool> mDebugLog{false};
    const uint32_t mInstanceId;
    StatManager* const mStatManager;
    std::map<std::string, std::shared_ptr<AggregationTask>> mTasks GUARDED_BY(mLock);
    // Recursive: the event-id Aggregate holds it while calling the keyed Aggregate, which takes
    // it too.
    mutable platform::RecursiveMutex mLock;
    std::atomic<bool> mDestroyed{false};
    std::atomic<uint64_t> mRejected{0};
    std::shared_ptr<Liveness> mLiveness;  // lets delayed checks outlive the controller safely
};

}  // namespace umb_stat
