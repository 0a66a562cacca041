/*
 * Keeps sent events in memory for tests: sendEvent turns each parameter to text and appends the
 * event under a mutex, the readers return copies, and the scoped object installs a factory that
 * hands out one shared reporter.
 */
#include "api/record/tests/support/RecordingEventReporter.h"

namespace zanfo::record_test {

int32_t RecordingEventReporter::sendEvent(int32_t eventId, const ZanfoParamDict& params) {
    RecordedEvent event;
    event.id = eventId;
    for (const auto& [key, value] : params) {
        event.params[key] = value.text();
        event.keys.push_back(key);
        if (key == "_interface") event.api = value.text();
    }
    // The event is built before the lock is taken, so the mutex covers only the append.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return 0;
}

std::vector<RecordedEvent> RecordingEventReporter::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingEventReporter::eventsNamed(const std::string& api) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> named;
    for (const auto& event : events_) {
        if (event.api == api) named.push_back(event);
    }
    return named;
}

ScopedRecordingReporters::ScopedRecordingReporters() {
    // Capturing a local shared_ptr rather than this keeps the reporter alive in helpers that
    // outlast the scope.
    auto reporter = reporter_;
    ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(
        [reporter](const TesqoEventReporterConfigUGC&) -> std::shared_ptr<TesqoEventReporterUGC> {
            return reporter;
        });
}

ScopedRecordingReporters::~ScopedRecordingReporters() {
    ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(nullptr);
}

}  // namespace zanfo::record_test
