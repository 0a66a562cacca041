#pragma once
// The statistics facade through which producers (event reports, the logger, the crash capture,
// network code) talk to the statistics pipeline, and the process-wide common manager.
//
// StatManager, the facade, creates its implementation (a subclass that overrides every
// operation) on the first Init through the factory that the statistics pipeline installs
// (SetStatManagerImplFactory) and forwards every other operation to it. Without a factory, or
// before Init, a facade answers do-nothing results: no record (0), no cycle id (0), empty texts,
// the default configuration; Init answers true.
//
// PrepareStat and CommitStat are SendStat in two steps, so that several threads may build records
// at once while the records still go out in one order: PrepareStat applies SendStat's filters and
// builds the record but for its order-dependent fields (false: no record); CommitStat numbers it,
// hands it on and answers what SendStat would. Records go out in the order of their CommitStat
// calls. An implementation that keeps the defaults has PrepareStat keep the arguments and
// CommitStat pass them to SendStat.
//
// GetCommonStatManager answers null until the common statistics set-up stores a manager; callers
// then send nothing.
//
// Thread contract: a facade's Init must complete before other threads use it; the implementation
// serialises the rest. The common pointer and the factory may be read and set from any thread.
// Containers and callables are taken by value and moved on.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/StatManagerConfig.h"
#include "engine/base/StatManagerOptions.h"
#include "engine/base/StatTypes.h"

namespace umb_stat {

// A record between PrepareStat and CommitStat (see StatManager).
struct PreparedStat {
    uint32_t event_id = 0;
    // The record built so far, or SendStat's parameters when not built.
    std::map<std::string, std::string> params;
    StatPriority priority = StatPriority::kLow;
    std::vector<uint32_t> common_param_ids;
    std::vector<CustomParam> custom_params;
    bool built = false;
};

class StatManager {
  public:
    StatManager() = default;
    virtual ~StatManager() = default;
    StatManager(const StatManager&) = delete;
    StatManager& operator=(const StatManager&) = delete;

    virtual bool Init(const StatManagerConfig& config);
    // Sequence number of the record made; 0 when none was made.
    virtual uint64_t SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                              StatPriority priority, std::vector<uint32_t> common_param_ids,
                              std::vector<CustomParam> custom_params,
                              std::string* log_id = nullptr);
    virtual void Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                           std::map<std::string, double> metrics, StatPriority priority,
                           uint32_t period_ms, uint32_t count_threshold);
    virtual bool PrepareStat(uint32_t event_id, std::map<std::string, std::string> params,
                             StatPriority priority, std::vector<uint32_t> common_param_ids,
                             std::vector<CustomParam> custom_params, PreparedStat* out);
    virtual uint64_t CommitStat(PreparedStat prepared, std::string* log_id = nullptr);
    virtual void SetPublicParams(std::vector<uint32_t> common_param_ids,
                                 std::vector<CustomParam> custom_params);
    virtual uint32_t AddCycleStat(uint32_t event_id, int32_t execute_interval_ms,
                                  int32_t aggregate_interval_ms, std::vector<uint32_t> extra_ids,
                                  std::vector<uint32_t> sampled_ids,
                                  std::vector<CustomParam> extra_custom,
                                  std::vector<CustomParam> sampled_custom, StatPriority priority);
    virtual void RemoveCycleStat(int32_t id);
    virtual void SetUploadListener(UploadListener listener);
    virtual void SetParamKey(uint32_t param_id, std::string key);
    virtual void SetStringParamGetter(std::function<std::string(const CustomParam&)> getter);
    virtual void SetIntParamGetter(std::function<int32_t(const CustomParam&)> getter);
    virtual void SetDoubleParamGetter(std::function<double(const CustomParam&)> getter);
    virtual void PresetStsTokenData(std::string access_key_id, std::string access_key_secret,
                                    std::string security_token, uint64_t expiration);
    virtual void SetNtpTimeOffset(int32_t offset);
    virtual void SetSampleRate(uint32_t event_id, uint8_t percentage);
    // Without an implementation: a process-wide configuration with the defaults.
    virtual const StatManagerConfig* GetConfig();
    virtual std::string GetInstallUuid();
    virtual std::string GetSessionId();
    virtual bool Init(const StatManagerConfig& config, StatManagerOptions::Handle options);
    virtual void Flush();
    virtual void Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                           std::map<std::string, double> metrics, StatPriority priority,
                           uint32_t period_ms, uint32_t count_threshold, LogicOperator op);

  private:
    std::shared_ptr<StatManager> MakeImpl();
    std::shared_ptr<StatManager> impl_;  // set once by the first Init
};

// Makes the implementation behind a facade (installed by the statistics pipeline).
using StatManagerImplFactory = std::function<std::shared_ptr<StatManager>()>;
void SetStatManagerImplFactory(StatManagerImplFactory factory);

// The process-wide common manager (business type "base"), or null before the common statistics
// set-up stored one. The pointer is not owned here.
StatManager* GetCommonStatManager();
void SetCommonStatManager(StatManager* manager);

// The build switch of the statistics pipeline: true in this build.
bool IsStatEnabled();

// Platform readings for the common parameters: the OS name, and the process's CPU usage since the
// previous reading (the first reading: since the process started) in percent of one processor,
// formatted "%.2f".
std::string GetOsName();
std::string GetProcessCpuUsage();

}  // namespace umb_stat
