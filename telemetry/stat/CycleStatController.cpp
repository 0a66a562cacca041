/*
 * Turns periodic readings of parameters into running summaries and sends them as statistics
 * records. Adding a task puts it in the shared table and then arms its one-shot timers. The
 * aggregation body reads values with no lock held, folds them into the task's summaries under the
 * task's lock and arms itself again; the execute body copies those summaries into a parameter map,
 * passes it to the manager and arms itself again. Both bodies look the task up in the table first,
 * so erasing its id ends both chains, and both run under a shared liveness lock that the
 * destructor takes exclusively.
 */
#include "telemetry/stat/CycleStatController.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <shared_mutex>
#include <string>
#include <utility>

#include "engine/base/SystemLog.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/StatUtils.h"

namespace umb_stat {
namespace {

// Samples pass through single precision; finite values beyond its range saturate, NaN is refused.
bool ToSample(double value, float* out) {
    // NaN has to be caught first: it compares false with both bounds and would pass the clamps
    // below unchanged.
    if (std::isnan(value)) return false;
    constexpr double kMax = std::numeric_limits<float>::max();
    // Casting a double outside the range of float is undefined, so 1e300 becomes about 3.4e38
    // before the cast. Infinities are clamped the same way.
    if (value > kMax) value = kMax;
    if (value < -kMax) value = -kMax;
    *out = static_cast<float>(value);
    return true;
}

// The number at the start of a text (leading blanks and one "+" allowed), read the same way in
// every locale; 0 when the text does not start with one.
double LeadingNumber(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
    if (p != end && *p == '+') ++p;
    double value = 0;
    // Parsing stops at the first character that does not fit: "12.5ms" gives 12.5, while "abc" and
    // the out-of-range "1e999" give 0. The text "nan" parses as NaN and is left for ToSample to
    // refuse.
    if (std::from_chars(p, end, value).ec != std::errc()) return 0;
    return value;
}

// Fills a map slot on its first sample, so a parameter that was never sampled has no summary and
// OnExecuteTimer leaves its fields out. Call it with the task's lock held, because the reference
// points into the task's map.
std::shared_ptr<StatSummary>& SummaryOf(std::shared_ptr<StatSummary>& slot) {
    if (!slot) slot = std::make_shared<StatSummary>();
    return slot;
}

// Samples 2, 4 and 9 of "n" give n_c 3, n_avg 5, n_min 2 and n_max 9. Fields already in the map
// under the same name are overwritten.
void PutSummary(std::map<std::string, std::string>& params, const std::string& name,
                const StatSummary& s) {
    params[name + "_c"] = std::to_string(s.count);
    params[name + "_avg"] = NumberToString(s.avg);
    params[name + "_min"] = NumberToString(s.min);
    params[name + "_max"] = NumberToString(s.max);
}

}  // namespace

// Shared with the timers: they run only while the controller is alive, and its destructor waits
// for a running one.
struct CycleStatController::Liveness {
    std::shared_mutex mutex;  // shared by running callbacks, exclusive for the destructor
    bool alive = true;        // guarded by mutex
};

CycleStatController::CycleStatController(StatManager* manager, uint32_t instance_id,
                                         std::shared_ptr<ParamGetter> param_getter)
    : mInstanceId(instance_id),
      mStatManager(manager),
      mParamGetter(std::move(param_getter)),
      mLiveness(std::make_shared<Liveness>()) {}

// The exclusive lock is granted once no timer body holds the shared one. A callback that locks the
// mutex later reads alive as false; one that starts after mLiveness is gone fails to lock its weak
// pointer. Never destroy the controller from inside a timer body: that thread would wait for
// itself.
CycleStatController::~CycleStatController() {
    std::unique_lock<std::shared_mutex> guard(mLiveness->mutex);
    mLiveness->alive = false;
}

std::string CycleStatController::TaskGroup() const {
    return "BaseStat-Enhance-" + std::to_string(mInstanceId);
}

uint32_t CycleStatController::AddCycleStat(uint32_t event_id, int32_t execute_interval_ms,
                                           int32_t aggregation_interval_ms,
                                           std::vector<uint32_t> extra_param_ids,
                                           std::vector<uint32_t> sampled_param_ids,
                                           std::vector<CustomParam> extra_custom_params,
                                           std::vector<CustomParam> sampled_custom_params,
                                           StatPriority priority) {
    // Intervals 1/0 pass and 1000/1000 are refused. A zero or negative aggregation interval is
    // accepted and means that no sampling timer is armed.
    if (execute_interval_ms < 1 || aggregation_interval_ms >= execute_interval_ms) {
        AVBASE_SYSLOG("CycleStatController::AddCycleStat: event %u refused, intervals %d/%d",
                      event_id, execute_interval_ms, aggregation_interval_ms);
        return kInvalidTaskId;
    }
    auto task = std::make_shared<CycleStatTask>();
    task->eventId = event_id;
    task->executeIntervalMs = execute_interval_ms;
    task->aggregationIntervalMs = aggregation_interval_ms;
    task->extraParamIds = std::move(extra_param_ids);
    task->sampledParamIds = std::move(sampled_param_ids);
    task->extraCustomParams = std::move(extra_custom_params);
    task->sampledCustomParams = std::move(sampled_custom_params);
    task->priority = priority;
    uint32_t id = 0;
    {
        platform::MutexLock guard(mLock);
        id = mNextTaskId++;
        if (id == kInvalidTaskId) id = mNextTaskId++;  // the refusal value is never an id
        // Ids above 0x7FFFFFFF become negative keys here. Callers that pass the returned id to
        // RemoveCycleStat or HasCycleStat go through the same conversion and reach the same entry.
        task->id = static_cast<int32_t>(id);
        mTasks[task->id] = task;
    }
    // The timers are armed only after the task is in the table, because a body that does not find
    // its id there ends its chain.
    PrepareNextAggregationTimer(task);
    PrepareNextExecuteTimer(task);
    return id;
}

// Only the table entry goes. An armed timer keeps the task alive through its own shared pointer,
// and an execute body already past its table check still sends its record.
void CycleStatController::RemoveCycleStat(int32_t id) {
    platform::MutexLock guard(mLock);
    mTasks.erase(id);
}

bool CycleStatController::HasCycleStat(int32_t id) const {
    platform::MutexLock guard(mLock);
    return mTasks.count(id) != 0;
}

void CycleStatController::PostWhileAlive(std::function<void(CycleStatController&)> body,
                                         int64_t delay_ms, const char* name) {
    std::weak_ptr<Liveness> weak = mLiveness;
    avbase::async_task::PostDelayedTask(
        [weak, this, body = std::move(body)] {
            auto liveness = weak.lock();
            // The local shared pointer is declared before the guard and so destroyed after it,
            // which keeps the mutex in existence until it is unlocked.
            if (!liveness) return;
            std::shared_lock<std::shared_mutex> guard(liveness->mutex);
            if (liveness->alive) body(*this);
        },
        delay_ms, avbase::async_task::TaskTag(name, TaskGroup()));
}

void CycleStatController::PrepareNextAggregationTimer(const std::shared_ptr<CycleStatTask>& task) {
    if (!task || task->aggregationIntervalMs <= 0) return;
    // A task that samples nothing gets no aggregation chain; its records carry only the extra
    // parameters.
    if (task->sampledParamIds.empty() && task->sampledCustomParams.empty()) return;
    PostWhileAlive([task](CycleStatController& self) { self.OnAggregationTimer(task); },
                   task->aggregationIntervalMs, "Cycle_PrepareNextAggregationTimer");
}

void CycleStatController::PrepareNextExecuteTimer(const std::shared_ptr<CycleStatTask>& task) {
    if (!task) return;
    PostWhileAlive([task](CycleStatController& self) { self.OnExecuteTimer(task); },
                   task->executeIntervalMs, "Cycle_PrepareNextExecuteTimer");
}

void CycleStatController::OnAggregationTimer(const std::shared_ptr<CycleStatTask>& task) {
    if (!task || !HasCycleStat(task->id)) return;
    const int32_t priority = static_cast<int32_t>(task->priority);
    // Read the values first, then take the task's lock only to fold them in.
    std::vector<std::pair<uint32_t, float>> param_samples;
    std::vector<std::pair<std::string, float>> custom_samples;
    if (mParamGetter) {
        for (uint32_t id : task->sampledParamIds) {
            if (!ParamGetter::IsMeasuredParam(static_cast<int32_t>(id))) continue;
            const std::string text =
                mParamGetter->GetParamValue(static_cast<int32_t>(id), priority);
            float sample = 0;
            // A text without a leading number still counts, as a sample of 0.
            if (ToSample(LeadingNumber(text), &sample)) {
                param_samples.emplace_back(id, sample);
            }
        }
        for (const CustomParam& param : task->sampledCustomParams) {
            if (!ParamGetter::IsNumericCustomParam(param)) continue;
            const double value = param.kind == CustomParamKind::kInt
                                     ? mParamGetter->GetIntCustomParam(param, 0)
                                     : mParamGetter->GetDoubleCustomParam(param, 0.0);
            float sample = 0;
            if (ToSample(value, &sample)) {
                custom_samples.emplace_back(param.name, sample);
            } else {
                AVBASE_SYSLOG(
                    "CycleStatController::OnAggregationTimer: %s is not a number, "
                    "sample skipped",
                    param.name.c_str());
            }
        }
    }
    {
        platform::MutexLock guard(task->lock);
        // An id listed twice in sampledParamIds is read twice and adds two samples each round.
        for (const auto& [id, sample] : param_samples) {
            UpdateStatSummary(SummaryOf(task->paramSummaries[id]), sample);
        }
        for (const auto& [name, sample] : custom_samples) {
            UpdateStatSummary(SummaryOf(task->customSummaries[name]), sample);
        }
    }
    // Arming comes last, so one chain never overlaps itself, and its real period is the interval
    // plus the time the body took.
    PrepareNextAggregationTimer(task);
}

void CycleStatController::OnExecuteTimer(const std::shared_ptr<CycleStatTask>& task) {
    if (!task || !HasCycleStat(task->id)) return;
    std::map<std::string, std::string> params;
    {
        platform::MutexLock guard(task->lock);
        // Summaries are read but not reset, so the count grows from record to record. Parameters
        // are written after the custom ones and win if the names collide.
        for (const CustomParam& param : task->sampledCustomParams) {
            auto found = task->customSummaries.find(param.name);
            if (found != task->customSummaries.end() && found->second) {
                PutSummary(params, param.name, *found->second);
            }
        }
        for (uint32_t id : task->sampledParamIds) {
            auto found = task->paramSummaries.find(id);
            if (found == task->paramSummaries.end() || !found->second) continue;
            const std::string key =
                mParamGetter ? mParamGetter->GetParamKey(static_cast<int32_t>(id)) : "";
            PutSummary(params, key, *found->second);
        }
    }
    if (mStatManager) {
        // The task's lock is already released here. The record goes out even if nothing has been
        // sampled yet.
        mStatManager->SendStat(task->eventId, std::move(params), task->priority,
                               task->extraParamIds, task->extraCustomParams, nullptr);
    }
    PrepareNextExecuteTimer(task);
}

void CycleStatController::UpdateStatSummary(const std::shared_ptr<StatSummary>& summary,
                                            double value) {
    if (summary) summary->Add(value);
}

}  // namespace umb_stat
