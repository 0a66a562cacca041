/*
 * Builds statistics records from events and hands them to one flush strategy, backed by a retry
 * strategy for failed batches. An event passes the switch, priority and sampling checks, is built
 * into a key/value map with the common, public and custom parameters, then gets its log id and
 * sequence on commit. Init must run first, since it creates the parameter getter, controllers,
 * token manager and strategies; until then events are refused. One lock guards the public
 * parameters and their tag flags, another the sample rates, and builders without tags read a
 * per-thread copy instead.
 */
#include "telemetry/stat/StatManagerImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "engine/base/EnvManager.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/SystemLog.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/AggregationStatController.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/stat/CycleStatController.h"
#include "telemetry/stat/ParamGetter.h"
#include "telemetry/stat/RetryStatStrategy.h"
#include "telemetry/stat/StatArgsFormat.h"
#include "telemetry/stat/StatStrategy.h"
#include "telemetry/stat/StsTokenManager.h"

namespace umb_stat {
namespace {

constexpr int64_t kCancelWaitMs = 5000;

// Counts managers across the process; the number becomes index_, which ends the task group names
// and tells the thread-local snapshots of different managers apart.
std::atomic<uint32_t> g_instance_counter{0};
// Shared by all managers, so two of them with the same session id still produce different log ids.
std::atomic<uint64_t> g_record_counter{0};

const char* Flag(bool on) {
    return on ? "T" : "N";
}

const char* PriorityName(StatPriority priority) {
    return priority == StatPriority::kHigh ? "high" : "low";
}

int32_t Prio(StatPriority priority) {
    return static_cast<int32_t>(priority);
}

// Initialises index_, so the looper exists before the manager has any part that could post to it.
uint32_t NextIndex() {
    StatManagerImpl::StatLooper();  // the first manager makes the "BaseStat"
                                    // looper
    return g_instance_counter.fetch_add(1);
}

}  // namespace

// One looper serves all managers. The handle is allocated once and not deleted, so it stays valid
// for managers destroyed during static destruction.
const avbase::async_task::TaskLooperHandle& StatManagerImpl::StatLooper() {
    static const avbase::async_task::TaskLooperHandle* handle =
        new avbase::async_task::TaskLooperHandle(
            avbase::async_task::CreateTaskLooper("BaseStat", 1, 0));
    return *handle;
}

StatManagerImpl::StatManagerImpl()
    : index_(NextIndex()),
      options_(StatManagerOptions::Create()),
      sampler_(std::random_device{}()) {}

// Teardown order matters: callbacks are cleared and tasks cancelled before the parts go, and the
// getter goes last because building the final aggregated records still reads it.
StatManagerImpl::~StatManagerImpl() {
    if (config_.debugLog) {
        AVBASE_SYSLOG("StatManagerImpl dtor begin [this: %p, biz: %s]", static_cast<void*>(this),
                      config_.businessType.c_str());
    }
    if (retry_strategy_) retry_strategy_->ClearUploaderReadyCallback();
    for (auto& entry : strategies_) {
        if (entry.second) entry.second->ClearUploaderReadyCallback();
    }
    CancelGroups();
    aggregation_controller_.reset();  // sends what it still holds through this manager
    // The aggregation controller's last records pass through the flush strategy and may queue new
    // tasks, so the groups are cancelled a second time before the strategies are released.
    CancelGroups();
    cycle_controller_.reset();
    token_manager_.reset();
    retry_strategy_.reset();
    strategies_.clear();
    param_getter_.reset();
    if (config_.debugLog) {
        AVBASE_SYSLOG("StatManagerImpl dtor end [this: %p, biz: %s]", static_cast<void*>(this),
                      config_.businessType.c_str());
    }
}

// The index in the group name limits the cancel to this manager's tasks; other managers share the
// looper and keep theirs. Each of the two cancels gets its own wait limit.
void StatManagerImpl::CancelGroups() {
    const std::string suffix = std::to_string(index_);
    avbase::async_task::CancelTask("BaseStat-Enhance-" + suffix, kCancelWaitMs);
    StatLooper().cancel("BaseStat-Flush-" + suffix, kCancelWaitMs);
}

bool StatManagerImpl::Init(const StatManagerConfig& config, StatManagerOptions::Handle options) {
    // Options must be in place before Init(config), which reads the destination choice, the scales
    // and the limits from them. A null handle keeps the options made by the constructor.
    if (options) options_ = std::move(options);
    return Init(config);
}

// Replaces the configured endpoint, project and log store with those the environment holds for the
// business type. It runs before the strategies are created, because they receive config_ at that
// point.
void StatManagerImpl::ApplyDestination() {
    if (options_->keepConfiguredDestination()) return;
    auto& env = avbase::EnvManager::GetInstance();
    std::shared_ptr<const avbase::BusinessLogConfig> record;
    if (config_.businessType == "base") {
        record = env.GetBaseLogConfig();
    } else if (config_.businessType == "Nerbo") {
        record = env.GetNerboLogConfig();
    } else if (config_.businessType == "logger") {
        record = env.GetLoggerLogConfig();
    } else if (config_.businessType == "Varek") {
        record = env.GetVarekLogConfig();
    }
    // An unknown business type, or one without a record in the environment, keeps the configured
    // destination. The names are compared exactly, including case.
    if (!record) return;
    config_.grxEndPoint = record->GetEndpoint();
    config_.grxProject = record->GetProject();
    config_.grxLogStore = record->GetLogstore();
}

// Works on a copy of the configuration: the first log shows what the caller passed, the second
// what is in effect after the destination and cache path were adjusted.
bool StatManagerImpl::Init(const StatManagerConfig& config) {
    config_ = config;
    ApplyDestination();
    auto log_config = [this](const StatManagerConfig& c, const char* name) {
        if (!config_.debugLog) return;
        // Endpoints, projects and folders only: the configuration holds no secret.
        AVBASE_SYSLOG(
            "StatManagerImpl::Init %s[businessType: %s, grxEndPoint: %s, "
            "grxProject: %s, "
            "grxLogStore: %s, cachePath: %s]",
            name, c.businessType.c_str(), c.grxEndPoint.c_str(), c.grxProject.c_str(),
            c.grxLogStore.c_str(), c.cachePath.c_str());
        AVBASE_SYSLOG(
            "StatManagerImpl::Init %s[useGrxTagsSendPublicParam: %s, "
            "useHttpsProtocol: "
            "%s, enableStsTokenApi: %s, ntpTimeOffset: %d, autoInsertEventId: %s, "
            "saveRecordWhenLeave: %s]",
            name, Flag(c.useGrxTagsSendPublicParam), Flag(c.useHttpsProtocol),
            Flag(c.enableStsTokenApi), c.ntpTimeOffset, Flag(c.autoInsertEventId),
            Flag(c.saveRecordWhenLeave));
    };
    log_config(config, "");
    // "/data/c" becomes "/data/c/umb_stat". An empty path must stay empty, because that is what
    // turns the retry strategy's file work off; adding the suffix would give "/umb_stat" at the
    // root.
    config_.cachePath = config.cachePath.empty() ? std::string() : config.cachePath + "/umb_stat";
    log_config(config_, "mStatConfig ");
    // Created before SetupParts, which hands the getter to the cycle controller and both
    // strategies and reads the uuid through it.
    param_getter_ = CreateParamGetter(config_.businessType, config_.cachePath);
    param_getter_->SetRecordParamsForCrash(options_->recordParamsForCrash());
    SetupParts();
    return true;
}

// Creates the parts in dependency order: controllers, uuid, token manager, retry strategy, then
// the flush strategy that refers to it.
void StatManagerImpl::SetupParts() {
    cycle_controller_ = std::make_shared<CycleStatController>(this, index_, param_getter_);
    aggregation_controller_ = std::make_shared<AggregationStatController>(this, index_);
    aggregation_controller_->SetDebugLog(config_.debugLog);
    // Afterwards config_ and the getter hold the same uuid, whichever side supplied it. This has
    // to be settled before the token manager is created with config_.uuid.
    if (!config_.uuid.empty()) {
        param_getter_->SetParamValue(kParamUuid, config_.uuid);
    } else {
        config_.uuid = param_getter_->GetParamValue(kParamUuid, Prio(StatPriority::kLow));
    }
    const std::string common_install_uuid = GetCommonInstallUuid(this);
    // An empty common value leaves the install uuid the getter already has.
    if (!common_install_uuid.empty()) {
        param_getter_->SetParamValue(kParamInstallUuid, common_install_uuid);
    }
    token_manager_ = CreateStsTokenManager(config_.enableStsTokenApi, config_.businessType,
                                           config_.uuid, config_.cachePath);
    token_manager_->SetDebugLog(config_.debugLog);
    token_manager_->SetEnableStsTokenApi(config_.enableStsTokenApi);
    token_manager_->SetTrustAllFallback(config_.uploadFlag);

    // Counts and byte limits grow with a, intervals with b. With a = 2 and b = 1 a batch is
    // limited to 120 records or 122880 bytes, and a retry save starts above 240 waiting records.
    const uint32_t a = options_->countScale();
    const uint32_t b = options_->intervalScale();
    StatStrategyConfig retry_config;
    retry_config.priority = StatPriority::kLow;
    retry_config.maxCacheCount = 60 * a;
    retry_config.maxCacheBytes = 61440 * a;
    retry_config.flushIntervalMs = 30000 * b;
    retry_config.maxBufferCount = 120 * a;
    retry_config.saveRecordWhenLeave = config_.saveRecordWhenLeave;
    retry_config.uploadFlag = config_.uploadFlag;
    retry_config.uploadSpeedLimit = options_->uploadSpeedLimit();
    retry_config.maxMemoryRetryCount = options_->maxMemoryRetryCount();
    retry_config.retryFolderMaxBytes = options_->retryFolderMaxBytes();
    retry_strategy_ = RetryStatStrategy::Create(config_, token_manager_, retry_config,
                                                param_getter_, config_.cachePath, index_);
    retry_strategy_->SetTaskExecutor(StatLooper());

    // The flush strategy shares all limits with the retry strategy and differs only in its
    // interval: 10 seconds instead of 30 when b is 1.
    StatStrategyConfig flush_config = retry_config;
    flush_config.flushIntervalMs = 10000 * b;
    auto flush = StatStrategy::Create(config_, token_manager_, flush_config, param_getter_, index_);
    // One strategy under key 0 takes records of both priorities; the lookups in the other methods
    // rely on that key.
    strategies_[0] = flush;
    flush->SetRetryStatStrategy(retry_strategy_);
    flush->SetTaskExecutor(StatLooper());
    {
        platform::MutexLock lock(mutex_);
        tags_sent_[StatPriority::kLow] = false;
        tags_sent_[StatPriority::kHigh] = false;
    }
    // Has to follow the creation of the strategies, since it passes the offset on to them and to
    // the getter.
    SetNtpTimeOffset(config_.ntpTimeOffset);
    // Set last, so that PrepareStat, CommitStat and Aggregate refuse work while parts are still
    // missing.
    initialised_ = true;
}

bool StatManagerImpl::PassesSwitch() const {
    return options_->ignoreEnvStatSwitch() || avbase::EnvManager::GetInstance().IsStatEnabled();
}

bool StatManagerImpl::Sampled(uint32_t event_id) {
    // Skips the lock as long as no rate was ever set, which keeps the common case cheap for
    // threads that send at once.
    if (!sampling_.load(std::memory_order_acquire)) return true;
    platform::MutexLock lock(sample_mutex_);
    auto it = sample_rates_.find(event_id);
    if (it == sample_rates_.end()) return true;
    // One generator per manager, seeded once: draws within a second are
    // independent.
    const uint32_t r = static_cast<uint32_t>(sampler_() % 100) + 1;
    // r runs from 1 to 100, so a rate of 30 accepts 1 to 30, about 30 events in 100.
    return r <= it->second;
}

// Prepares and commits in one step. An event refused by a check returns 0 and leaves log_id
// untouched.
uint64_t StatManagerImpl::SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                                   StatPriority priority, std::vector<uint32_t> common_param_ids,
                                   std::vector<CustomParam> custom_params, std::string* log_id) {
    PreparedStat prepared;
    if (!PrepareStat(event_id, std::move(params), priority, std::move(common_param_ids),
                     std::move(custom_params), &prepared)) {
        return 0;
    }
    return CommitStat(std::move(prepared), log_id);
}

// Runs the checks before the costly build, so a refused event reads no parameters. On false, out
// is unchanged and its built flag keeps CommitStat from sending it. No log id is used up here.
bool StatManagerImpl::PrepareStat(uint32_t event_id, std::map<std::string, std::string> params,
                                  StatPriority priority, std::vector<uint32_t> common_param_ids,
                                  std::vector<CustomParam> custom_params, PreparedStat* out) {
    if (!initialised_) return false;
    if (!PassesSwitch()) return false;
    if (config_.minPriority > static_cast<int32_t>(priority)) return false;
    // Drawn last, so events already refused by the switch or the priority do not take part in
    // sampling.
    if (!Sampled(event_id)) return false;
    out->event_id = event_id;
    out->priority = priority;
    out->params = BuildRecord(event_id, std::move(params), priority, std::move(common_param_ids),
                              std::move(custom_params));
    out->built = true;
    return true;
}

// Completes a prepared record with its log id and sequence and passes it to the flush strategy.
// Both are set at commit, so they reflect when a record is sent rather than when it was built.
uint64_t StatManagerImpl::CommitStat(PreparedStat prepared, std::string* log_id) {
    if (!initialised_ || !prepared.built) return 0;
    ParamGetter& g = *param_getter_;
    const StatPriority priority = prepared.priority;
    const int32_t p = Prio(priority);
    std::map<std::string, std::string>& record = prepared.params;
    // With session id "abc" and the counter at 41 this gives "abc-41". Relaxed order is enough,
    // because the number only has to be unique.
    std::string id = g.GetParamValue(kParamSid, p) + "-" +
                     std::to_string(g_record_counter.fetch_add(1, std::memory_order_relaxed));
    if (log_id) *log_id = id;
    // Overwrites a caller's parameter that uses the same key, so the record carries the id
    // reported through log_id.
    record.insert_or_assign(g.GetParamKey(kParamLogId), std::move(id));
    std::string seq_text = g.GetParamValue(kParamLogSeq, p);
    // The text is read as a signed 32-bit number and then widened: "17" gives 17, "-1" gives
    // 18446744073709551615, and text without a number gives 0. The record keeps the text itself.
    const uint64_t seq = static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<int32_t>(std::strtol(seq_text.c_str(), nullptr, 10))));
    record.insert_or_assign(g.GetParamKey(kParamLogSeq), std::move(seq_text));
    // Must come before AddStatRecord, which receives the record by move.
    if (config_.debugLog) DebugOutput(priority, record);
    auto it = strategies_.find(0);
    if (it != strategies_.end() && it->second) it->second->AddStatRecord(std::move(record), seq);
    avbase::util::IncrementUsageCounter(0);
    return seq;
}

// Collects the fixed fields in record and everything else in params, then joins the two. Within
// params a common parameter replaces a caller's value with the same key, and a custom parameter
// replaces both.
std::map<std::string, std::string> StatManagerImpl::BuildRecord(
    uint32_t event_id, std::map<std::string, std::string> params, StatPriority priority,
    std::vector<uint32_t> ids, std::vector<CustomParam> custom) {
    ParamGetter& g = *param_getter_;
    const int32_t p = Prio(priority);
    std::map<std::string, std::string> record;
    if (config_.autoInsertEventId) {
        // Written as a signed number, so ids above 2147483647 come out negative: 3000000000
        // becomes "-1294967296".
        record[g.GetParamKey(kParamEventId)] = std::to_string(static_cast<int32_t>(event_id));
    }
    record[g.GetParamKey(kParamStatLogVer)] = g.GetParamValue(kParamStatLogVer, p);
    record[g.GetParamKey(kParamStm)] = g.GetParamValue(kParamStm, p);
    record[g.GetParamKey(kParamLogPrio)] = g.GetParamValue(kParamLogPrio, p);
    if (config_.useGrxTagsSendPublicParam) {
        // In tag mode the other public parameters travel as tags, but dynamic ones would go stale
        // there and are read again for each record. The ids are copied so that the getter runs
        // without the lock.
        std::vector<int32_t> public_ids;
        {
            platform::MutexLock lock(mutex_);
            public_ids.assign(public_param_ids_.begin(), public_param_ids_.end());
        }
        for (int32_t id : g.FilterDynamicParams(public_ids)) {
            record[g.GetParamKey(id)] = g.GetParamValue(id, p);
        }
    }
    // Extends both lists in place, so it has to run before the loops below read them.
    MergePublicParams(ids, custom);
    for (uint32_t id : ids) {
        const int32_t sid = static_cast<int32_t>(id);
        std::string value = g.GetParamValue(sid, p);
        params.insert_or_assign(g.GetParamKey(sid), std::move(value));
    }
    g.ForEachCustomParamValue(custom, std::string(),
                              [&params](const CustomParam& param, std::string value) {
                                  params.insert_or_assign(param.name, std::move(value));
                              });
    if (!config_.argsKey.empty()) {
        // With an arguments key all parameters share one field, as JSON for format 1 and as a
        // query string for any other value. They cannot collide with the fixed fields there.
        record[config_.argsKey] = config_.argsFormat == 1 ? MapToJson(params) : MapToQuery(params);
    } else {
        // Moves the nodes over; a key the record already has keeps the record's value.
        record.merge(params);
    }
    return record;
}

// Returns this thread's copy of the public parameters, renewed when their version changed. There
// is one copy per thread, not per manager, so a thread that alternates between managers copies at
// each switch. The reference holds until the next call on the same thread.
const StatManagerImpl::PublicParamsSnapshot& StatManagerImpl::PublicParams() {
    thread_local PublicParamsSnapshot cached;
    if (cached.index != index_ ||
        cached.version != public_version_.load(std::memory_order_acquire)) {
        platform::MutexLock lock(mutex_);
        cached.index = index_;
        // Version and lists are read under the lock that SetPublicParams holds while changing
        // them, so they belong together.
        cached.version = public_version_.load(std::memory_order_relaxed);
        cached.ids = public_param_ids_;
        cached.custom = custom_params_;
    }
    return cached;
}

// Adds the public parameters to the lists of one event, or sends them as tags in tag mode, and
// makes sure the install uuid is present one way or the other.
void StatManagerImpl::MergePublicParams(std::vector<uint32_t>& ids,
                                        std::vector<CustomParam>& custom) {
    if (config_.useGrxTagsSendPublicParam) {
        // The tags go out once per change of the public parameters: under the lock.
        platform::MutexLock lock(mutex_);
        // SetPublicParams always leaves ids in the list, so both lists are empty only before its
        // first call; each record then carries the install uuid itself.
        if (public_param_ids_.empty() && custom_params_.empty()) {
            ids.push_back(kParamInstallUuid);
        } else {
            const bool need_install_uuid =
                std::find(public_param_ids_.begin(), public_param_ids_.end(),
                          static_cast<uint32_t>(kParamInstallUuid)) == public_param_ids_.end() &&
                std::find(ids.begin(), ids.end(), static_cast<uint32_t>(kParamInstallUuid)) ==
                    ids.end();
            auto flush = strategies_.find(0);
            // The flag is set only after a strategy took the tags, so without one the next record
            // tries again.
            if (!tags_sent_[StatPriority::kLow] && flush != strategies_.end() && flush->second) {
                SendPublicParamsAsTags(*flush->second, StatPriority::kLow);
                tags_sent_[StatPriority::kLow] = true;
            }
            // The retry strategy uploads on its own and needs the tags too; its separate flag lets
            // either strategy receive them independently.
            if (!retry_tags_sent_ && retry_strategy_) {
                SendPublicParamsAsTags(*retry_strategy_, StatPriority::kLow);
                retry_tags_sent_ = true;
            }
            if (need_install_uuid) ids.push_back(kParamInstallUuid);
        }
    } else {
        // Records are built on many threads at once: each reads its own copy, no lock.
        const PublicParamsSnapshot& pub = PublicParams();
        if (pub.ids.empty() && pub.custom.empty()) {
            ids.push_back(kParamInstallUuid);
        } else {
            const bool need_install_uuid =
                std::find(pub.ids.begin(), pub.ids.end(),
                          static_cast<uint32_t>(kParamInstallUuid)) == pub.ids.end() &&
                std::find(ids.begin(), ids.end(), static_cast<uint32_t>(kParamInstallUuid)) ==
                    ids.end();
            // Without tags the whole public set goes into each record, next to what the caller
            // asked for.
            ids.insert(ids.end(), pub.ids.begin(), pub.ids.end());
            custom.insert(custom.end(), pub.custom.begin(), pub.custom.end());
            if (need_install_uuid) ids.push_back(kParamInstallUuid);
        }
    }
    std::sort(ids.begin(), ids.end());
    // unique removes only neighbours, hence the sort: {7, 3, 7} becomes {3, 7}, and a parameter
    // requested twice is read once.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The caller must hold mutex_, because both public lists are read here.
void StatManagerImpl::SendPublicParamsAsTags(StatStrategy& strategy, StatPriority priority) {
    ParamGetter& g = *param_getter_;
    std::map<std::string, std::string> tags;
    for (uint32_t id : public_param_ids_) {
        const int32_t sid = static_cast<int32_t>(id);
        // Tags are sent once per change of the public parameters, so a changing value would be
        // frozen at its first reading; BuildRecord adds these to each record instead.
        if (g.IsDynamicParam(sid)) continue;
        tags[g.GetParamKey(sid)] = g.GetParamValue(sid, Prio(priority));
    }
    for (const CustomParam& param : custom_params_) {
        // Custom values are read once here and stay as they are until SetPublicParams is called
        // again.
        tags[param.name] = g.GetCustomParamValue(param, std::string());
    }
    strategy.SetGrxTags(std::move(tags));
}

// Replaces the whole public set rather than adding to it.
void StatManagerImpl::SetPublicParams(std::vector<uint32_t> common_param_ids,
                                      std::vector<CustomParam> custom_params) {
    platform::MutexLock lock(mutex_);
    public_param_ids_ = std::move(common_param_ids);
    custom_params_ = std::move(custom_params);
    // These two ids are part of the set whatever the caller passes; the sort and unique below drop
    // them if they were already listed.
    public_param_ids_.push_back(kParamInstallUuid);
    public_param_ids_.push_back(kParamTarPf);
    std::sort(public_param_ids_.begin(), public_param_ids_.end());
    public_param_ids_.erase(std::unique(public_param_ids_.begin(), public_param_ids_.end()),
                            public_param_ids_.end());
    // Clearing the flags makes the next record built in tag mode send the new tags to both
    // strategies.
    tags_sent_[StatPriority::kLow] = false;
    tags_sent_[StatPriority::kHigh] = false;
    retry_tags_sent_ = false;
    // Raised while the lock is held, after the lists are complete, so that a thread seeing the new
    // version copies the new lists.
    public_version_.fetch_add(1, std::memory_order_release);
}

std::vector<uint32_t> StatManagerImpl::GetPublicParamIds() {
    platform::MutexLock lock(mutex_);
    return public_param_ids_;
}

void StatManagerImpl::SetSampleRate(uint32_t event_id, uint8_t percentage) {
    // Only 1 to 99 is stored. Other values are ignored and leave an earlier rate for the event in
    // place.
    if (percentage == 0 || percentage >= 100) return;
    platform::MutexLock lock(sample_mutex_);
    sample_rates_[event_id] = percentage;
    // Stays on from the first stored rate; from then on Sampled takes the lock for each event.
    sampling_.store(true, std::memory_order_release);
}

std::map<uint32_t, uint8_t> StatManagerImpl::GetSampleRates() {
    platform::MutexLock lock(sample_mutex_);
    return sample_rates_;
}

// Keeps the configuration, both strategies and the getter on the same offset. The null checks
// allow a call before Init, though Init then applies the offset of its own configuration.
void StatManagerImpl::SetNtpTimeOffset(int32_t offset) {
    config_.ntpTimeOffset = offset;
    auto flush = strategies_.find(0);
    if (flush != strategies_.end() && flush->second) {
        // The cast keeps the bits of a negative offset: -1500 is passed as 4294965796.
        flush->second->SetNtpTimeOffset(static_cast<uint32_t>(offset));
    }
    if (retry_strategy_) retry_strategy_->SetNtpTimeOffset(static_cast<uint32_t>(offset));
    if (param_getter_) param_getter_->SetNtpTimeOffset(offset);
}

void StatManagerImpl::Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                                std::map<std::string, double> metrics, StatPriority priority,
                                uint32_t period_ms, uint32_t count_threshold) {
    Aggregate(event_id, std::move(dimensions), std::move(metrics), priority, period_ms,
              count_threshold, LogicOperator::kEither);
}

// Checks only the switch here; neither the minimum priority nor the sample rate is applied to
// single contributions.
void StatManagerImpl::Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                                std::map<std::string, double> metrics, StatPriority priority,
                                uint32_t period_ms, uint32_t count_threshold, LogicOperator op) {
    if (!initialised_ || !PassesSwitch() || !aggregation_controller_) return;
    aggregation_controller_->Aggregate(event_id, std::move(dimensions), std::move(metrics),
                                       priority, period_ms, count_threshold, op);
}

uint32_t StatManagerImpl::AddCycleStat(uint32_t event_id, int32_t execute_interval_ms,
                                       int32_t aggregate_interval_ms,
                                       std::vector<uint32_t> extra_ids,
                                       std::vector<uint32_t> sampled_ids,
                                       std::vector<CustomParam> extra_custom,
                                       std::vector<CustomParam> sampled_custom,
                                       StatPriority priority) {
    // 0 means nothing was registered, as happens before Init.
    if (!cycle_controller_) return 0;
    return cycle_controller_->AddCycleStat(
        event_id, execute_interval_ms, aggregate_interval_ms, std::move(extra_ids),
        std::move(sampled_ids), std::move(extra_custom), std::move(sampled_custom), priority);
}

void StatManagerImpl::RemoveCycleStat(int32_t id) {
    if (cycle_controller_) cycle_controller_->RemoveCycleStat(id);
}

void StatManagerImpl::SetUploadListener(UploadListener listener) {
    auto flush = strategies_.find(0);
    // The flush strategy gets a copy first, because the listener is moved into the retry strategy
    // afterwards. Before Init neither exists and the listener is lost.
    if (flush != strategies_.end() && flush->second) flush->second->SetUploadListener(listener);
    if (retry_strategy_) retry_strategy_->SetUploadListener(std::move(listener));
}

void StatManagerImpl::SetParamKey(uint32_t param_id, std::string key) {
    if (param_getter_) param_getter_->SetParamKey(static_cast<int32_t>(param_id), key);
}

// Like the other parameter setters, this has no effect before Init, which creates the getter;
// callers have to register afterwards.
void StatManagerImpl::SetStringParamGetter(std::function<std::string(const CustomParam&)> getter) {
    if (param_getter_) param_getter_->SetStringParamGetter(std::move(getter));
}

void StatManagerImpl::SetIntParamGetter(std::function<int32_t(const CustomParam&)> getter) {
    if (param_getter_) param_getter_->SetIntParamGetter(std::move(getter));
}

void StatManagerImpl::SetDoubleParamGetter(std::function<double(const CustomParam&)> getter) {
    if (param_getter_) param_getter_->SetDoubleParamGetter(std::move(getter));
}

void StatManagerImpl::PresetStsTokenData(std::string access_key_id, std::string access_key_secret,
                                         std::string security_token, uint64_t expiration) {
    // Credentials passed before Init are dropped, because the token manager does not exist yet.
    if (token_manager_) {
        token_manager_->PresetStsTokenData(std::move(access_key_id), std::move(access_key_secret),
                                           std::move(security_token), expiration);
    }
}

// Points at the live configuration, including the adjusted destination and cache path. It is valid
// as long as the manager and changes with Init and SetNtpTimeOffset.
const StatManagerConfig* StatManagerImpl::GetConfig() {
    return &config_;
}

std::string StatManagerImpl::GetInstallUuid() {
    return param_getter_ ? param_getter_->GetParamValue(kParamInstallUuid, 0) : std::string();
}

std::string StatManagerImpl::GetSessionId() {
    return param_getter_ ? param_getter_->GetParamValue(kParamSid, 0) : std::string();
}

// Reaches the flush strategy only; stored retry files are resent after a batch was delivered.
void StatManagerImpl::Flush() {
    auto flush = strategies_.find(0);
    if (flush != strategies_.end() && flush->second) flush->second->TryFlush(false, true);
}

// Builds and returns the text even when debug logging is off; the setting only decides whether it
// is logged. A low priority record with a=1 and b=2 gives "[low]-[a = 1 , b = 2 , ]".
std::string StatManagerImpl::DebugOutput(StatPriority priority,
                                         const std::map<std::string, std::string>& record) {
    std::string text = "[";
    text += PriorityName(priority);
    text += "]-[";
    for (const auto& [key, value] : record) {
        text += key;
        text += " = ";
        text += value;
        text += " , ";
    }
    text += "]";
    if (config_.debugLog) AVBASE_SYSLOG("StatManager DebugOutput: %s", text.c_str());
    return text;
}

}  // namespace umb_stat
