#pragma once
// The service environment the engine talks to (0 default, 1 "CN", 2 "SEA", 3 "OVERSEA"), the
// destination records of the four environments, and the process-wide switches of statistics,
// logger upload and crash reporting.
//
// The start environment comes from the application-info key "TesqoEnv". It can be changed until
// some part of the engine first reads an environment record; from then on it is fixed for the
// process (SetGlobalEnv answers -2). Reading a switch that is off reads no record. The switches
// stay changeable for the whole process.
//
// Thread contract: every operation may be called from any thread. Set and get of the environment
// are serialised by a lock; switches and the changeable flag are atomic, so a change made at the
// same moment as the first record read may still succeed.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace avbase {

// One log destination: project, log store, endpoint, and a token-service endpoint (empty when the
// environment's default applies).
class BusinessLogConfig {
  public:
    BusinessLogConfig() = default;
    BusinessLogConfig(std::string project, std::string logstore, std::string endpoint,
                      std::string token_endpoint)
        : project_(std::move(project)),
          logstore_(std::move(logstore)),
          endpoint_(std::move(endpoint)),
          token_endpoint_(std::move(token_endpoint)) {}
    std::string GetProject() const { return project_; }
    std::string GetLogstore() const { return logstore_; }
    std::string GetEndpoint() const { return endpoint_; }
    std::string GetTokenEndpoint() const { return token_endpoint_; }
    // The token endpoint without its scheme ("https://"); empty when the default applies.
    std::string GetStsHost() const;

  private:
    std::string project_;
    std::string logstore_;
    std::string endpoint_;
    std::string token_endpoint_;
};

// The record of one environment.
struct EnvConfig {
    // Entries of `business`: 0 base services, 1 this product, 2 and 3 sibling products, 4 the
    // beauty-effects product, 5 a sibling product, 6 the logger, 7 a sibling product.
    static constexpr int kBusinessCount = 8;
    std::string default_token_endpoint;
    bool stat_allowed = true;
    bool logger_allowed = true;
    std::shared_ptr<const BusinessLogConfig> business[kBusinessCount];
    std::string crash_upload_host;
    bool crash_allowed = true;
};

class EnvManager {
  public:
    enum Env : int32_t { kEnvDefault = 0, kEnvCn = 1, kEnvSea = 2, kEnvOversea = 3 };
    enum Result : int32_t {
        kSuccess = 0,
        kErrorEnvNoChanged = -1,
        kErrorEnvChangedNotAllow = -2,
        kErrorCallbackExist = -3,
        kErrorCallbackNull = -4,
        kErrorNoThisCallback = -5,
    };

    static EnvManager& GetInstance();

    // 0 when set or already at `env`; -2 once the environment is fixed.
    int32_t SetGlobalEnv(int32_t env);
    int32_t GetGlobalEnv();

    static std::string GetEnvName(int32_t env);            // "" for 0 and unknown ids
    static int32_t GetEnvByName(const std::string& name);  // exact, case-sensitive; else 0
    static bool IsOverseaEnv(int32_t env) { return env >= 2; }

    // The process-wide switch AND the current record's allowed flag.
    bool IsStatEnabled();
    bool IsLoggerEnabled();
    bool IsCrashEnabled();

    std::string GetDefaultTokenEndpoint();
    // The default token endpoint without its scheme: what the token request puts after "https://".
    std::string GetDefaultStsHost();
    std::string GetCrashUploadHost();
    // Entries 0, 1, 4 and 6 of the current record. The manager keeps the records for the life of
    // the process; the handles do not own them.
    std::shared_ptr<const BusinessLogConfig> GetBaseLogConfig();
    std::shared_ptr<const BusinessLogConfig> GetNerboLogConfig();
    std::shared_ptr<const BusinessLogConfig> GetVarekLogConfig();
    std::shared_ptr<const BusinessLogConfig> GetLoggerLogConfig();
    // The record of a business type by its exact name ("base", "Nerbo", "Varek", "logger");
    // empty for any other name.
    std::shared_ptr<const BusinessLogConfig> GetBusinessLogConfig(const std::string& business_type);

    // Settings (deployments and tests). Replace the destination of a business type (names as
    // above) or the default token endpoint ("https://host[:port][/path]" or a bare host) in
    // environment `env` (0 to 3); false for an unknown name or environment. Handles given out
    // earlier keep the old record.
    bool SetBusinessLogConfig(int32_t env, const std::string& business_type,
                              BusinessLogConfig config);
    bool SetDefaultTokenEndpoint(int32_t env, std::string endpoint);
    // The key the token request mixes into its AuthInfo digest. No key is built in: empty until
    // set, and a token request without a key is not sent. Never logged.
    void SetStsClientKey(std::string key);
    std::string GetStsClientKey();

    // "umb_logger_switch", "umb_stat_switch", "umb_crash_switch" (any case): the switch is on
    // unless the value is "false" (any case). False for any other key.
    bool SetOption(const std::string& key, const std::string& value);

    static std::string GetResultName(int32_t code);

    // Returns the process-wide manager to its start: environment from the application-info
    // dictionary, switches on, changeable; the settings (destinations, token endpoint, client key)
    // stay. For tests; not while other threads use the manager.
    static void ResetForTesting();

  private:
    EnvManager();
    friend class ::platform::NoDestructor<EnvManager>;
    void Reset();
    // Clears the changeable flag for good and returns the current record.
    const EnvConfig& ReadRecord();
    std::shared_ptr<const BusinessLogConfig> Business(int index);

    platform::Mutex lock_;
    int32_t env_ GUARDED_BY(lock_) = 0;
    // The records' texts and destination handles may be replaced by the settings, so they are
    // read and written under records_lock_.
    platform::Mutex records_lock_;
    std::map<int32_t, EnvConfig> records_;
    std::string sts_client_key_ GUARDED_BY(records_lock_);
    std::atomic<bool> stat_switch_{true};
    std::atomic<bool> logger_switch_{true};
    std::atomic<bool> crash_switch_{true};
    std::atomic<bool> changeable_{true};
};

}  // namespace avbase
