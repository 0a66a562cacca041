/*
 * Keeps one stamp per thread, 0 meaning none, that stands in for the wall clock while a scope
 * lives.
 */
#include "telemetry/stat/RecordTime.h"

#include "engine/base/TimeUtils.h"

namespace umb_stat {
namespace {

thread_local int64_t t_record_time = 0;

}  // namespace

ScopedRecordTime::ScopedRecordTime(int64_t millis) : previous_(t_record_time) {
    // A 0 also hides the stamp of an outer scope.
    t_record_time = millis > 0 ? millis : 0;
}

ScopedRecordTime::~ScopedRecordTime() {
    t_record_time = previous_;
}

int64_t RecordTimeMillis() {
    return t_record_time > 0 ? t_record_time : avbase::util::CurrentTimeMillis(0);
}

}  // namespace umb_stat
