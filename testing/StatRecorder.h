#pragma once
// A statistics manager that records every event it is sent (SendStat and Aggregate), installed as
// the process's common manager while it lives. Its install and session ids are fixed texts, so
// that what producers copy from them can be checked. The recording methods and the readers are
// safe from any thread; construct and destroy it on the test thread, one at a time.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/StatManager.h"
#include "platform/Mutex.h"

namespace testkit {

class StatRecorder : public umb_stat::StatManager {
  public:
    static constexpr const char* kInstallUuid = "install-1";
    static constexpr const char* kSessionId = "stat-session-1";

    struct Event {
        uint32_t id = 0;
        std::map<std::string, std::string> fields;  // SendStat's parameters, Aggregate's dimensions
        std::map<std::string, double> metrics;      // Aggregate only
        umb_stat::StatPriority priority = umb_stat::StatPriority::kLow;
        bool aggregated = false;  // sent through Aggregate
        uint32_t period_ms = 0;
        uint32_t count_limit = 0;
    };

    StatRecorder();
    ~StatRecorder() override;

    using umb_stat::StatManager::Aggregate;
    uint64_t SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority priority, std::vector<uint32_t> common_param_ids,
                      std::vector<umb_stat::CustomParam> custom_params,
                      std::string* log_id = nullptr) override;
    void Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                   std::map<std::string, double> metrics, umb_stat::StatPriority priority,
                   uint32_t period_ms, uint32_t count_threshold) override;
    std::string GetInstallUuid() override { return kInstallUuid; }
    std::string GetSessionId() override { return kSessionId; }

    // Every event in arrival order; or those of one id.
    std::vector<Event> Events() const;
    std::vector<Event> Events(uint32_t id) const;
    void Clear();

  private:
    mutable platform::Mutex mutex_;
    std::vector<Event> events_ GUARDED_BY(mutex_);
};

}  // namespace testkit
