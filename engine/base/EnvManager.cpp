/*
 * Builds one destination record per environment at construction and answers queries from the
 * record of the current environment. Queries for endpoints, destinations and switched-on features
 * pass through ReadRecord, which fixes the environment as a side effect, so SetGlobalEnv has to
 * come before them. One lock guards the environment id and another the replaceable parts of the
 * records; the two are never held together, so they need no locking order. Setters edit records in
 * place and can be used before or after the environment is fixed.
 */
#include "engine/base/EnvManager.h"

#include <array>
#include <utility>

#include "engine/base/PlatformUtils.h"
#include "platform/AppInfo.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase {
namespace {

constexpr const char* kEnvKey = "TesqoEnv";

// Looked up in this order.
constexpr std::array<std::pair<int32_t, const char*>, 3> kEnvNames = {{
    {EnvManager::kEnvSea, "SEA"},
    {EnvManager::kEnvCn, "CN"},
    {EnvManager::kEnvOversea, "OVERSEA"},
}};

// One record per region; the hosts are this deployment's service endpoints.
EnvConfig BuildRecord(const std::string& region) {
    // The position in this list is the index into EnvConfig::business, which BusinessIndex and the
    // named getters repeat as plain numbers. Reordering it means changing those too.
    static constexpr const char* kBusiness[EnvConfig::kBusinessCount] = {
        "base", "nerbo", "sibling-a", "sibling-b", "varek", "sibling-c", "logger", "sibling-d"};
    EnvConfig c;
    c.default_token_endpoint = "https://token-" + region + ".zanfo.example/sts";
    c.stat_allowed = true;
    c.logger_allowed = true;
    for (int i = 0; i < EnvConfig::kBusinessCount; ++i) {
        c.business[i] = std::make_shared<const BusinessLogConfig>(
            "zanfo-" + region, kBusiness[i], "log-" + region + ".zanfo.example", "");
    }
    c.crash_upload_host = "crash-" + region + ".zanfo.example";
    c.crash_allowed = true;
    return c;
}

EnvConfig BuildDefaultRecord() {
    return BuildRecord("global");
}
EnvConfig BuildCnRecord() {
    return BuildRecord("cn");
}
EnvConfig BuildOverseaRecord() {
    return BuildRecord("intl");
}

// Anything but "false" turns a switch on, so "0", "off" and an empty value all mean on.
bool SwitchValue(const std::string& value) {
    return !util::EqualsIgnoreCase(value, "false");
}

std::string WithoutScheme(const std::string& endpoint) {
    const size_t at = endpoint.find("://");
    return at == std::string::npos ? endpoint : endpoint.substr(at + 3);
}

// Business type names of the entries that have a getter.
int BusinessIndex(const std::string& business_type) {
    // Matching is exact, so "varek" finds nothing although it is the log store name at index 4.
    // Indices 2, 3, 5 and 7 have no name here and therefore cannot be replaced through
    // SetBusinessLogConfig.
    static constexpr std::pair<const char*, int> kNames[] = {
        {"base", 0}, {"Nerbo", 1}, {"Varek", 4}, {"logger", 6}};
    for (const auto& [name, index] : kNames) {
        if (business_type == name) return index;
    }
    return -1;
}

}  // namespace

EnvManager& EnvManager::GetInstance() {
    static ::platform::NoDestructor<EnvManager> instance;  // lives until the process ends
    return *instance;
}

EnvManager::EnvManager() {
    records_[kEnvDefault] = BuildDefaultRecord();
    records_[kEnvCn] = BuildCnRecord();
    records_[kEnvSea] = BuildOverseaRecord();
    // Starts with the same contents as the SEA record but is a separate copy, so a setting made
    // for one does not reach the other.
    records_[kEnvOversea] = BuildOverseaRecord();
    Reset();
}

// Leaves records_ and the client key alone, which is why settings survive a reset. A start name
// that is not in kEnvNames gives the default environment.
void EnvManager::Reset() {
    const std::string start = platform::AppInfo::Get(kEnvKey).value_or("");
    {
        platform::MutexLock lock(lock_);
        env_ = start.empty() ? kEnvDefault : GetEnvByName(start);
    }
    stat_switch_ = true;
    logger_switch_ = true;
    crash_switch_ = true;
    changeable_ = true;
}

void EnvManager::ResetForTesting() {
    GetInstance().Reset();
}

int32_t EnvManager::SetGlobalEnv(int32_t env) {
    platform::MutexLock lock(lock_);
    // Tested before the changeable flag, so asking for the environment already in force succeeds
    // even after it is fixed.
    if (env == env_) return kSuccess;
    if (!changeable_.load()) return kErrorEnvChangedNotAllow;
    env_ = env;
    return kSuccess;
}

int32_t EnvManager::GetGlobalEnv() {
    platform::MutexLock lock(lock_);
    return env_;
}

std::string EnvManager::GetEnvName(int32_t env) {
    for (const auto& [id, name] : kEnvNames) {
        if (id == env) return name;
    }
    return {};
}

int32_t EnvManager::GetEnvByName(const std::string& name) {
    for (const auto& [id, text] : kEnvNames) {
        if (name == text) return id;
    }
    return kEnvDefault;
}

// The reference stays valid because entries are added to records_ only in the constructor; the
// setters change existing ones. That also lets the lookup run without records_lock_. Callers take
// that lock before touching texts or handles.
const EnvConfig& EnvManager::ReadRecord() {
    // Cleared before the id is read. SetGlobalEnv checks the flag and stores the id under one
    // lock, so a change either lands before the read below or sees the cleared flag and is
    // refused. In the reverse order the id could change after a record was chosen.
    changeable_.store(false);
    const int32_t env = GetGlobalEnv();
    auto it = records_.find(env);
    // Only ids 0 to 3 have records; any other id reads the default record.
    return it != records_.end() ? it->second : records_.at(kEnvDefault);
}

bool EnvManager::IsStatEnabled() {
    // The switch comes first so that a disabled feature leaves the environment changeable. The
    // allowed flags need no lock, as no setter writes them.
    return stat_switch_.load() && ReadRecord().stat_allowed;
}

bool EnvManager::IsLoggerEnabled() {
    return logger_switch_.load() && ReadRecord().logger_allowed;
}

bool EnvManager::IsCrashEnabled() {
    return crash_switch_.load() && ReadRecord().crash_allowed;
}

std::string EnvManager::GetDefaultTokenEndpoint() {
    const EnvConfig& record = ReadRecord();
    // Taken after ReadRecord has released the environment lock, and held while the text is copied,
    // since SetDefaultTokenEndpoint may replace it.
    platform::MutexLock lock(records_lock_);
    return record.default_token_endpoint;
}

std::string EnvManager::GetDefaultStsHost() {
    return WithoutScheme(GetDefaultTokenEndpoint());
}

std::string EnvManager::GetCrashUploadHost() {
    const EnvConfig& record = ReadRecord();
    platform::MutexLock lock(records_lock_);
    return record.crash_upload_host;
}

std::shared_ptr<const BusinessLogConfig> EnvManager::Business(int index) {
    const EnvConfig& record = ReadRecord();
    platform::MutexLock lock(records_lock_);
    // Copies the handle under the lock; the caller then keeps its configuration alive even if a
    // setter swaps the entry.
    return record.business[index];
}

std::shared_ptr<const BusinessLogConfig> EnvManager::GetBusinessLogConfig(
    const std::string& business_type) {
    const int index = BusinessIndex(business_type);
    return index < 0 ? nullptr : Business(index);
}

bool EnvManager::SetBusinessLogConfig(int32_t env, const std::string& business_type,
                                      BusinessLogConfig config) {
    const int index = BusinessIndex(business_type);
    platform::MutexLock lock(records_lock_);
    auto it = records_.find(env);
    if (index < 0 || it == records_.end()) return false;
    // Swaps in a new object instead of editing the shared one, so readers holding the old handle
    // never see a half-changed configuration.
    it->second.business[index] = std::make_shared<const BusinessLogConfig>(std::move(config));
    return true;
}

bool EnvManager::SetDefaultTokenEndpoint(int32_t env, std::string endpoint) {
    platform::MutexLock lock(records_lock_);
    auto it = records_.find(env);
    if (it == records_.end()) return false;
    it->second.default_token_endpoint = std::move(endpoint);
    return true;
}

void EnvManager::SetStsClientKey(std::string key) {
    platform::MutexLock lock(records_lock_);
    sts_client_key_ = std::move(key);
}

// Reads no record, so fetching the key does not fix the environment.
std::string EnvManager::GetStsClientKey() {
    platform::MutexLock lock(records_lock_);
    return sts_client_key_;
}

std::string BusinessLogConfig::GetStsHost() const {
    return WithoutScheme(token_endpoint_);
}

std::shared_ptr<const BusinessLogConfig> EnvManager::GetBaseLogConfig() {
    return Business(0);
}
std::shared_ptr<const BusinessLogConfig> EnvManager::GetNerboLogConfig() {
    return Business(1);
}
std::shared_ptr<const BusinessLogConfig> EnvManager::GetVarekLogConfig() {
    return Business(4);
}
std::shared_ptr<const BusinessLogConfig> EnvManager::GetLoggerLogConfig() {
    return Business(6);
}

bool EnvManager::SetOption(const std::string& key, const std::string& value) {
    if (util::EqualsIgnoreCase(key, "umb_logger_switch")) {
        logger_switch_ = SwitchValue(value);
    } else if (util::EqualsIgnoreCase(key, "umb_stat_switch")) {
        stat_switch_ = SwitchValue(value);
    } else if (util::EqualsIgnoreCase(key, "umb_crash_switch")) {
        crash_switch_ = SwitchValue(value);
    } else {
        return false;
    }
    return true;
}

std::string EnvManager::GetResultName(int32_t code) {
    switch (code) {
        case kErrorEnvNoChanged:
            return "ERROR_ENV_NO_CHANGED";
        case kErrorEnvChangedNotAllow:
            return "ERROR_ENV_CHANGED_NOT_ALLOW";
        case kErrorCallbackExist:
            return "ERROR_CALLBACK_EXIST";
        case kErrorCallbackNull:
            return "ERROR_CALLBACK_NULL";
        case kErrorNoThisCallback:
            return "ERROR_NO_THIS_CALLBACK";
        // Success and every code not listed above share this answer.
        default:
            return "SUCCESS";
    }
}

}  // namespace avbase
