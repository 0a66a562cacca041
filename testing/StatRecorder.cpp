/*
 * Both recording calls append to one vector, so events_ keeps the order in which calls took
 * mutex_, whichever thread made them. The readers copy under the same lock, so a result stays
 * valid while other threads go on recording.
 */
#include "testing/StatRecorder.h"

#include <utility>
#include "platform/MutexLock.h"

namespace testkit {

// The destructor passes null, not whichever manager was installed before this one.
StatRecorder::StatRecorder() {
    umb_stat::SetCommonStatManager(this);
}

StatRecorder::~StatRecorder() {
    umb_stat::SetCommonStatManager(nullptr);
}

// The unnamed arguments are dropped, and the string behind the last one is left unwritten.
uint64_t StatRecorder::SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                                umb_stat::StatPriority priority, std::vector<uint32_t>,
                                std::vector<umb_stat::CustomParam>, std::string*) {
    platform::MutexLock lock(mutex_);
    events_.push_back(Event{event_id, std::move(params), {}, priority, false, 0, 0});
    // The number is the count of events held, Aggregate's included: an Aggregate and then a
    // SendStat return 2, and after Clear the next SendStat returns 1.
    return events_.size();
}

void StatRecorder::Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                             std::map<std::string, double> metrics, umb_stat::StatPriority priority,
                             uint32_t period_ms, uint32_t count_threshold) {
    platform::MutexLock lock(mutex_);
    events_.push_back(Event{event_id, std::move(dimensions), std::move(metrics), priority, true,
                            period_ms, count_threshold});
}

std::vector<StatRecorder::Event> StatRecorder::Events() const {
    platform::MutexLock lock(mutex_);
    return events_;
}

std::vector<StatRecorder::Event> StatRecorder::Events(uint32_t id) const {
    platform::MutexLock lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_) {
        if (e.id == id) out.push_back(e);
    }
    return out;
}

void StatRecorder::Clear() {
    platform::MutexLock lock(mutex_);
    events_.clear();
}

}  // namespace testkit
