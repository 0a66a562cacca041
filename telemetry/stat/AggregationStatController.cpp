/*
 * Collects measurements into pending tasks and turns each finished task into one statistics
 * record. A call is filtered, reduced to a key and merged into the task under that key, and
 * TryStat then decides whether the task is due. A due task leaves the map before TriggerStat
 * flattens its summaries into parameters, so it is emitted once. A new task that is not yet due
 * gets a delayed check, which covers the case where no further call arrives. The shared Liveness
 * object keeps that check from touching a destroyed controller.
 */
#include "telemetry/stat/AggregationStatController.h"

#include <cmath>
#include <limits>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "engine/base/SystemLog.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/StatUtils.h"

namespace umb_stat {

// Shared with delayed checks: they run only while the controller is alive, and its destructor
// waits for a running one.
struct AggregationStatController::Liveness {
    std::shared_mutex mutex;  // shared by running callbacks, exclusive for the destructor
    bool alive = true;        // guarded by mutex
};

AggregationStatController::AggregationStatController(StatManager* manager, uint32_t instance_id)
    : mInstanceId(instance_id), mStatManager(manager), mLiveness(std::make_shared<Liveness>()) {}

AggregationStatController::~AggregationStatController() {
    {
        // Taking the lock exclusively waits for running checks, and later ones see alive as false.
        // This comes before mLock is taken: a running check holds this mutex while it waits for
        // mLock, so the reverse order could deadlock.
        std::unique_lock<std::shared_mutex> guard(mLiveness->mutex);
        mLiveness->alive = false;
    }
    platform::RecursiveMutexLock guard(mLock);
    if (mDebugLog) AVBASE_SYSLOG("AggregationStatController::~AggregationStatController");
    auto tasks = std::move(mTasks);
    mTasks.clear();
    // Pending tasks are emitted whatever their count or age, so measurements already merged are
    // not lost at shutdown.
    for (auto& [key, task] : tasks) TriggerStat(task);
    mDestroyed = true;
}

namespace {
// Control characters of caller texts cannot start forged lines in the log.
std::string Printable(std::string text) {
    for (char& c : text) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
        // otherwise be negative and be replaced too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}
}  // namespace

void AggregationStatController::SetDebugLog(bool on) {
    mDebugLog = on;
}

void AggregationStatController::NoteRejected(uint32_t event_id, const std::string& name) {
    const uint64_t n = ++mRejected;
    // Logged at 1, 2, 4, 8, ... so a stream of bad values cannot flood the log.
    if ((n & (n - 1)) == 0) {
        AVBASE_SYSLOG(
            "AggregationStatController::Aggregate: event %u value %s is not finite, "
            "dropped (%llu so far)",
            event_id, name.c_str(), static_cast<unsigned long long>(n));
    }
}

void AggregationStatController::Aggregate(uint32_t event_id,
                                          std::map<std::string, std::string> params,
                                          std::map<std::string, double> values,
                                          StatPriority priority, uint32_t period_ms,
                                          uint32_t count_threshold, LogicOperator op) {
    // Cheap early exit without the lock; the test is repeated under the lock because destruction
    // may finish in between.
    if (mDestroyed) return;
    for (auto it = values.begin(); it != values.end();) {
        if (std::isfinite(it->second)) {
            ++it;
        } else {
            NoteRejected(event_id, it->first);
            // erase returns the next element, so the iterator is advanced only for values that are
            // kept.
            it = values.erase(it);
        }
    }
    // Tested after the filter, so a call whose values were all non-finite neither creates a task
    // nor raises a merge count.
    if (params.empty() || values.empty() || period_ms == 0 || count_threshold == 0) return;
    platform::RecursiveMutexLock guard(mLock);
    if (mDestroyed) return;
    const std::string key = MakeHashKey(static_cast<int32_t>(event_id), params);
    Aggregate(key, static_cast<int>(event_id), params, values, priority, period_ms, count_threshold,
              op);
}

std::string AggregationStatController::MakeHashKey(
    int32_t event_id, const std::map<std::string, std::string>& params) {
    // Event 7 with a=1 and b=2 gives "7`a`1`b`2". The map's sorted order makes the key independent
    // of the order in which the caller added the parameters.
    std::string key = std::to_string(event_id);
    for (const auto& [name, value] : params) {
        key += '`';
        key += name;
        key += '`';
        key += value;
    }
    return key;
}

bool AggregationStatController::Aggregate(const std::string& hash_key, int event_id,
                                          const std::map<std::string, std::string>& params,
                                          const std::map<std::string, double>& values,
                                          StatPriority priority, uint32_t period_ms,
                                          uint32_t count_threshold, LogicOperator op) {
    platform::RecursiveMutexLock lock(mLock);
    bool is_new = false;
    std::shared_ptr<AggregationTask> task;
    auto found = mTasks.find(hash_key);
    if (found != mTasks.end()) {
        task = found->second;
        // Counts calls, not values, and stops at the maximum, since wrapping to 0 would make a
        // reached threshold look unmet.
        if (task->mergeCount < std::numeric_limits<uint32_t>::max()) ++task->mergeCount;
    } else {
        task = std::make_shared<AggregationTask>();
        // The first call fixes priority, operator, period and threshold; what later calls with the
        // same key pass for these is ignored.
        task->eventId = static_cast<uint32_t>(event_id);
        task->hashKey = hash_key;
        task->params = params;
        task->priority = priority;
        task->logicOperator = op;
        task->periodMs = period_ms;
        task->countThreshold = count_threshold;
        task->createTimeMs = static_cast<uint64_t>(avbase::util::CurrentTimeMillis(0));
        task->mergeCount = 1;
        mTasks.emplace(hash_key, task);
        is_new = true;
    }
    for (const auto& [name, x] : values) {
        // Checked again because this overload can be called directly, without the filter of the
        // event-id overload.
        if (!std::isfinite(x)) {
            NoteRejected(static_cast<uint32_t>(event_id), name);
            continue;
        }
        auto& summary = task->values[name];
        // A value name may first appear in a later call, so its summary is created on demand.
        if (!summary) summary = std::make_shared<StatSummary>();
        summary->Add(x);
        summary->cur = x;
    }
    if (mDebugLog) {
        std::string text = "[";
        for (const auto& [k, v] : task->params) text += k + "=" + v + " , ";
        text += "], [";
        for (const auto& [name, s] : task->values) {
            text += name + "=" + std::to_string(s->count) + ", " + FormatFixed(s->max, 6) + ", " +
                    FormatFixed(s->min, 6) + ", " + FormatFixed(s->avg, 6) + ", " +
                    FormatFixed(s->cur, 6) + " ; ";
        }
        text += "]";
        AVBASE_SYSLOG("AggregationStatController::Aggregate: hashKey: %s -  %s",
                      Printable(hash_key).c_str(), Printable(text).c_str());
    }
    TryStat(hash_key, is_new);
    return is_new;
}

bool AggregationStatController::TryStat(const std::string& hash_key, bool is_new) {
    if (mDestroyed) return false;
    platform::RecursiveMutexLock lock(mLock);
    if (mDebugLog)
        AVBASE_SYSLOG("AggregationStatController::TryStat: hashKey: %s",
                      Printable(hash_key).c_str());
    auto found = mTasks.find(hash_key);
    if (found == mTasks.end()) return false;
    std::shared_ptr<AggregationTask> task = found->second;
    // The period runs from the task's creation and is not extended by later merges.
    const uint64_t deadline = task->createTimeMs + task->periodMs;
    const uint64_t now = static_cast<uint64_t>(avbase::util::CurrentTimeMillis(0));
    const bool count_met = task->mergeCount >= task->countThreshold;
    const bool time_met = deadline <= now;
    // With threshold 3 and period 1000 ms, kEither emits on the third call or once 1000 ms have
    // passed. Any other operator needs both, so three quick calls wait for the deadline, and a
    // task with two calls at the deadline waits for a third.
    const bool due = task->logicOperator == LogicOperator::kEither ? (count_met || time_met)
                                                                   : (count_met && time_met);
    if (due) {
        // Erased before sending, so the next call with this key starts a fresh task; the local
        // shared_ptr keeps this one alive.
        mTasks.erase(found);
        lock.unlock();
        TriggerStat(task);
        return true;
    }
    // Ordinary merges pass false and so add no further checks. Since time_met is false here,
    // deadline - now is positive. The check looks its task up by key, so it may meet a newer task
    // with the same key and then judges it by that task's own deadline.
    if (is_new && !time_met) {
        // The raw this in the lambda is used only after alive has been read as true under the
        // shared lock, which the destructor cannot pass while the check runs.
        std::weak_ptr<Liveness> weak = mLiveness;
        avbase::async_task::PostDelayedTask(
            [weak, this, hash_key] {
                auto liveness = weak.lock();
                if (!liveness) return;
                std::shared_lock<std::shared_mutex> guard(liveness->mutex);
                // A check that wakes before the deadline (clock rounding) schedules the next one.
                if (liveness->alive) TryStat(hash_key, true);
            },
            static_cast<int64_t>(deadline - now),
            avbase::async_task::TaskTag("Aggregation_TryStat",
                                        "BaseStat-Enhance-" + std::to_string(mInstanceId)));
    }
    return false;
}

bool AggregationStatController::TriggerStat(const std::shared_ptr<AggregationTask>& task) {
    if (mDebugLog) {
        AVBASE_SYSLOG("AggregationStatController::TriggerStat task@%s",
                      task ? Printable(task->hashKey).c_str() : "");
    }
    if (!mStatManager || !task) return true;
    // Moving the parameters out leaves the task good for one emit only.
    std::map<std::string, std::string> params = std::move(task->params);
    for (const auto& [name, s] : task->values) {
        // A value named "rtt" adds rtt_c, rtt_avg, rtt_max, rtt_min and rtt_cur, replacing any
        // text parameter of the same name.
        params[name + "_c"] = std::to_string(s->count);
        params[name + "_avg"] = NumberToString(s->avg);
        params[name + "_max"] = NumberToString(s->max);
        params[name + "_min"] = NumberToString(s->min);
        params[name + "_cur"] = NumberToString(s->cur);
    }
    mStatManager->SendStat(task->eventId, std::move(params), task->priority, {}, {}, nullptr);
    return true;
}

size_t AggregationStatController::PendingCount() const {
    platform::RecursiveMutexLock guard(mLock);
    return mTasks.size();
}

}  // namespace umb_stat
