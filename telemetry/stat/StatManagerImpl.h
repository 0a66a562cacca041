#pragma once
// The working statistics manager behind a StatManager facade, for one business type. Init looks
// up the business type's destination in the current environment, moves the cache folder to
// <cachePath>/umb_stat and wires the pipeline: common parameters, token manager, cyclic and
// aggregation controllers, one retry strategy and one flush strategy, whose tasks run on the
// process-wide "BaseStat" looper (group "BaseStat-Flush-<index>") and on the default looper
// (group "BaseStat-Enhance-<index>").
//
// SendStat filters (environment switch, minimum priority, sampling with the manager's own random
// generator), builds the record with the common fields and public parameters, hands it to the
// flush strategy and answers its sequence number (0 when no record was made). PrepareStat does
// all but the log id and the sequence number, which CommitStat adds before it hands the record on.
//
// Thread contract: Init first, on one thread; then SendStat, Aggregate and the getters from any
// thread. SetSampleRate is safe from any thread. Records built on several threads at once share
// no lock: each thread reads the public parameters from its own copy, refreshed after a change
// (with grx tags on, the tag flags are still read under the lock). Destruction cancels the
// manager's task groups (waiting up to 5000 ms for a running task) before it releases what the
// tasks use.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/base/StatManager.h"
#include "platform/Mutex.h"

namespace avbase::async_task {
struct TaskLooperHandle;
}

namespace umb_stat {

class ParamGetter;
class StsTokenManager;
class CycleStatController;
class AggregationStatController;
class StatStrategy;
class RetryStatStrategy;

class StatManagerImpl : public StatManager {
  public:
    StatManagerImpl();
    ~StatManagerImpl() override;

    bool Init(const StatManagerConfig& config) override;
    uint64_t SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                      StatPriority priority, std::vector<uint32_t> common_param_ids,
                      std::vector<CustomParam> custom_params,
                      std::string* log_id = nullptr) override;
    bool PrepareStat(uint32_t event_id, std::map<std::string, std::string> params,
                     StatPriority priority, std::vector<uint32_t> common_param_ids,
                     std::vector<CustomParam> custom_params, PreparedStat* out) override;
    uint64_t CommitStat(PreparedStat prepared, std::string* log_id = nullptr) override;
    void Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                   std::map<std::string, double> metrics, StatPriority priority, uint32_t period_ms,
                   uint32_t count_threshold) override;
    void SetPublicParams(std::vector<uint32_t> common_param_ids,
                         std::vector<CustomParam> custom_params) override;
    uint32_t AddCycleStat(uint32_t event_id, int32_t execute_interval_ms,
                          int32_t aggregate_interval_ms, std::vector<uint32_t> extra_ids,
                          std::vector<uint32_t> sampled_ids, std::vector<CustomParam> extra_custom,
                          std::vector<CustomParam> sampled_custom, StatPriority priority) override;
    void RemoveCycleStat(int32_t id) override;
    void SetUploadListener(UploadListener listener) override;
    void SetParamKey(uint32_t param_id, std::string key) override;
    void SetStringParamGetter(std::function<std::string(const CustomParam&)> getter) override;
    void SetIntParamGetter(std::function<int32_t(const CustomParam&)> getter) override;
    void SetDoubleParamGetter(std::function<double(const CustomParam&)> getter) override;
    void PresetStsTokenData(std::string access_key_id, std::string access_key_secret,
                            std::string security_token, uint64_t expiration) override;
    void SetNtpTimeOffset(int32_t offset) override;
    void SetSampleRate(uint32_t event_id, uint8_t percentage) override;
    const StatManagerConfig* GetConfig() override;
    std::string GetInstallUuid() override;
    std::string GetSessionId() override;
    bool Init(const StatManagerConfig& config, StatManagerOptions::Handle options) override;
    void Flush() override;
    void Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                   std::map<std::string, double> metrics, StatPriority priority, uint32_t period_ms,
                   uint32_t count_threshold, LogicOperator op) override;

    // The manager's own log line of one record (only with debugLog); also the text it writes.
    std::string DebugOutput(StatPriority priority,
                            const std::map<std::string, std::string>& record);

    uint32_t index() const { return index_; }
    // The public parameter ids (ascending, no repeats) and the sampling table.
    std::vector<uint32_t> GetPublicParamIds();
    std::map<uint32_t, uint8_t> GetSampleRates();
    std::shared_ptr<ParamGetter> GetParamGetter() const { return param_getter_; }

    // The "BaseStat" looper shared by every manager's strategies; made on first use.
    static const avbase::async_task::TaskLooperHandle& StatLooper();

  private:
    std::map<std::string, std::string> BuildRecord(uint32_t event_id,
                                                   std::map<std::string, std::string> params,
                                                   StatPriority priority, std::vector<uint32_t> ids,
                                                   std::vector<CustomParam> custom);
    void MergePublicParams(std::vector<uint32_t>& ids, std::vector<CustomParam>& custom);
    void SendPublicParamsAsTags(StatStrategy& strategy, StatPriority priority) REQUIRES(mutex_);
    void ApplyDestination();
    void SetupParts();
    bool PassesSwitch() const;
    bool Sampled(uint32_t event_id);
    void CancelGroups();

    const uint32_t index_;
    StatManagerConfig config_;
    StatManagerOptions::Handle options_;

    // The public parameters as one thread last read them (see PublicParams()).
    struct PublicParamsSnapshot {
        uint32_t index = UINT32_MAX;
        uint64_t version = 0;
        std::vector<uint32_t> ids;
        std::vector<CustomParam> custom;
    };
    // This thread's copy, read again only after SetPublicParams; valid until its next call.
    const PublicParamsSnapshot& PublicParams();

    platform::Mutex mutex_;  // public parameters and tag flags
    std::vector<uint32_t> public_param_ids_ GUARDED_BY(mutex_);
    std::vector<CustomParam> custom_params_ GUARDED_BY(mutex_);
    std::atomic<uint64_t> public_version_{1};  // changed under mutex_ with the two above
    std::map<StatPriority, bool> tags_sent_ GUARDED_BY(mutex_);
    bool retry_tags_sent_ GUARDED_BY(mutex_) = false;

    platform::Mutex sample_mutex_;  // sampling table and the manager's generator
    std::map<uint32_t, uint8_t> sample_rates_ GUARDED_BY(sample_mutex_);
    std::atomic<bool> sampling_{false};  // set once the table has a rate
    std::mt19937 sampler_ GUARDED_BY(sample_mutex_);

    bool initialised_ = false;
    std::shared_ptr<ParamGetter> param_getter_;
    std::shared_ptr<StsTokenManager> token_manager_;
    std::shared_ptr<CycleStatController> cycle_controller_;
    std::shared_ptr<AggregationStatController> aggregation_controller_;
    std::map<int32_t, std::shared_ptr<StatStrategy>> strategies_;
    std::shared_ptr<RetryStatStrategy> retry_strategy_;
};

}  // namespace umb_stat
