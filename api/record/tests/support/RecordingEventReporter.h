#pragma once
// RecordingEventReporter: an event reporter that keeps what the recording layer sends, and
// ScopedRecordingReporters, which makes every event helper created in its lifetime use one shared
// RecordingEventReporter (the factory is restored on destruction). Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "sdk/public/TesqoEventReporterUGC.h"

namespace zanfo::record_test {

struct RecordedEvent {
    int32_t id = 0;
    std::string api;  // the "_interface" entry
    std::map<std::string, std::string> params;
    std::vector<std::string> keys;  // in order
};

class RecordingEventReporter final : public TesqoEventReporterUGC {
  public:
    int32_t sendEvent(int32_t eventId, const ZanfoParamDict& params) override;

    std::vector<RecordedEvent> events() const;
    // Events whose "_interface" is `api`.
    std::vector<RecordedEvent> eventsNamed(const std::string& api) const;

  private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

class ScopedRecordingReporters {
  public:
    ScopedRecordingReporters();
    ~ScopedRecordingReporters();
    ScopedRecordingReporters(const ScopedRecordingReporters&) = delete;
    ScopedRecordingReporters& operator=(const ScopedRecordingReporters&) = delete;

    const std::shared_ptr<RecordingEventReporter>& reporter() const { return reporter_; }

  private:
    std::shared_ptr<RecordingEventReporter> reporter_ = std::make_shared<RecordingEventReporter>();
};

}  // namespace zanfo::record_test
