/*
 * Passes statistics calls from a facade to the implementation that the installed factory made for
 * it, with fixed fallback answers while there is none. The factory has to be in place before Init:
 * without one, Init still answers true but leaves the facade empty, and a later Init asks for a
 * factory again. The factory and the common manager pointer are shared by the whole process, while
 * impl_ belongs to one facade. The CPU usage reading at the end stands apart and keeps its own
 * state between calls.
 */
#include "engine/base/StatManager.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_stat {
namespace {

// With false here, Init would make no implementation yet still answer true, so producers would run
// on with the fallback answers.
constexpr bool kStatBuildSwitch = true;

// The release store and acquire load pair up: a thread that reads the pointer also sees the set-up
// done before it was stored. Replacing it does not wait for readers, so the old manager must
// outlive callers that still hold it.
std::atomic<StatManager*> g_common_manager{nullptr};

// The factory an application set (none until then); never destroyed.
struct FactoryStore {
    platform::Mutex mutex;
    StatManagerImplFactory factory GUARDED_BY(mutex);
};

// Built on first use, so a factory can be installed during static initialisation, whatever order
// the source files are initialised in.
FactoryStore& Factory() {
    static ::platform::NoDestructor<FactoryStore> store;
    return *store;
}

int64_t ClockNanos(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    // Widened to 64 bits before multiplying; in 32 bits the product would overflow from 3 seconds
    // on.
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// When the process started, on the boot clock (from /proc/self/stat); -1 when unknown.
int64_t ProcessStartBootNanos() {
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    // strrchr and sscanf need a terminated text, hence the byte held back from fread. An empty
    // read ends as -1 below, since no ')' is found.
    buf[n] = '\0';
    // Fields after the command name (which may hold spaces) start behind the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    // Suppressed conversions do not count in sscanf's result, so 1 means that the start time
    // itself was read.
    unsigned long long start_ticks = 0;
    // State is field 3; the start time is field 22.
    if (std::sscanf(p + 2,
                    "%*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                    "%*s %*s %llu",
                    &start_ticks) != 1)
        return -1;
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return -1;
    // Nanoseconds per tick come first, which keeps the product small and is exact when the tick
    // rate divides a billion: at 100 ticks a second, 250 ticks give 250 * 10000000 = 2500000000
    // ns.
    return static_cast<int64_t>(start_ticks) * (1000000000 / hz);
}

}  // namespace

// Null when no factory is set. The factory runs under the store's lock, so it cannot be replaced
// in mid-call; it should not itself install a factory or initialise another facade, as both take
// this lock.
std::shared_ptr<StatManager> StatManager::MakeImpl() {
    FactoryStore& store = Factory();
    platform::MutexLock lock(store.mutex);
    return store.factory ? store.factory() : nullptr;
}

// The configuration counts only in the call that creates the implementation; later calls answer
// true and change nothing.
bool StatManager::Init(const StatManagerConfig& config) {
    if (!IsStatEnabled()) return true;
    if (impl_) return true;
    impl_ = MakeImpl();
    return impl_ ? impl_->Init(config) : true;
}

// Shares impl_ with the other overload, so whichever creates the implementation decides whether it
// receives an options block.
bool StatManager::Init(const StatManagerConfig& config, StatManagerOptions::Handle options) {
    if (!IsStatEnabled()) return true;
    if (impl_) return true;
    impl_ = MakeImpl();
    return impl_ ? impl_->Init(config, std::move(options)) : true;
}

// Every other operation forwards to the implementation when there is one.
#define STAT_FORWARD(call, fallback)                 \
    if (!IsStatEnabled() || !impl_) return fallback; \
    return impl_->call

// The macro tests first and evaluates the arguments, with their moves, only when it forwards. It
// expands to two statements, so it has to be the whole body: an if in front would guard only the
// test.
uint64_t StatManager::SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                               StatPriority priority, std::vector<uint32_t> common_param_ids,
                               std::vector<CustomParam> custom_params, std::string* log_id) {
    STAT_FORWARD(SendStat(event_id, std::move(params), priority, std::move(common_param_ids),
                          std::move(custom_params), log_id),
                 0);
}

// Without impl_, `out` must not be null, and the answer is true even for an empty facade; the
// missing record shows only when CommitStat answers 0.
bool StatManager::PrepareStat(uint32_t event_id, std::map<std::string, std::string> params,
                              StatPriority priority, std::vector<uint32_t> common_param_ids,
                              std::vector<CustomParam> custom_params, PreparedStat* out) {
    if (impl_) {
        return impl_->PrepareStat(event_id, std::move(params), priority,
                                  std::move(common_param_ids), std::move(custom_params), out);
    }
    // A subclass that only sends: the arguments wait for CommitStat.
    *out = PreparedStat{event_id,
                        std::move(params),
                        priority,
                        std::move(common_param_ids),
                        std::move(custom_params),
                        false};
    return true;
}

uint64_t StatManager::CommitStat(PreparedStat prepared, std::string* log_id) {
    if (impl_) return impl_->CommitStat(std::move(prepared), log_id);
    // A built record no longer holds SendStat's raw parameters, so it cannot be sent from here and
    // is dropped.
    if (prepared.built) return 0;
    // SendStat is virtual: in a subclass that only sends, its override takes the kept arguments;
    // in an empty facade the fallback 0 comes back.
    return SendStat(prepared.event_id, std::move(prepared.params), prepared.priority,
                    std::move(prepared.common_param_ids), std::move(prepared.custom_params),
                    log_id);
}

void StatManager::Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                            std::map<std::string, double> metrics, StatPriority priority,
                            uint32_t period_ms, uint32_t count_threshold) {
    // The empty last argument turns the fallback into a plain return; returning the
    // implementation's void call is valid in a void function.
    STAT_FORWARD(Aggregate(event_id, std::move(dimensions), std::move(metrics), priority, period_ms,
                           count_threshold), );
}

// Settings made while there is no implementation are dropped, not kept for later, so this call and
// the setters below must follow Init.
void StatManager::SetPublicParams(std::vector<uint32_t> common_param_ids,
                                  std::vector<CustomParam> custom_params) {
    STAT_FORWARD(SetPublicParams(std::move(common_param_ids), std::move(custom_params)), );
}

uint32_t StatManager::AddCycleStat(uint32_t event_id, int32_t execute_interval_ms,
                                   int32_t aggregate_interval_ms, std::vector<uint32_t> extra_ids,
                                   std::vector<uint32_t> sampled_ids,
                                   std::vector<CustomParam> extra_custom,
                                   std::vector<CustomParam> sampled_custom, StatPriority priority) {
    STAT_FORWARD(AddCycleStat(event_id, execute_interval_ms, aggregate_interval_ms,
                              std::move(extra_ids), std::move(sampled_ids), std::move(extra_custom),
                              std::move(sampled_custom), priority),
                 0);
}

void StatManager::RemoveCycleStat(int32_t id) {
    STAT_FORWARD(RemoveCycleStat(id), );
}

void StatManager::SetUploadListener(UploadListener listener) {
    STAT_FORWARD(SetUploadListener(std::move(listener)), );
}

void StatManager::SetParamKey(uint32_t param_id, std::string key) {
    STAT_FORWARD(SetParamKey(param_id, std::move(key)), );
}

void StatManager::SetStringParamGetter(std::function<std::string(const CustomParam&)> getter) {
    STAT_FORWARD(SetStringParamGetter(std::move(getter)), );
}

void StatManager::SetIntParamGetter(std::function<int32_t(const CustomParam&)> getter) {
    STAT_FORWARD(SetIntParamGetter(std::move(getter)), );
}

void StatManager::SetDoubleParamGetter(std::function<double(const CustomParam&)> getter) {
    STAT_FORWARD(SetDoubleParamGetter(std::move(getter)), );
}

void StatManager::PresetStsTokenData(std::string access_key_id, std::string access_key_secret,
                                     std::string security_token, uint64_t expiration) {
    STAT_FORWARD(PresetStsTokenData(std::move(access_key_id), std::move(access_key_secret),
                                    std::move(security_token), expiration), );
}

void StatManager::SetNtpTimeOffset(int32_t offset) {
    STAT_FORWARD(SetNtpTimeOffset(offset), );
}

void StatManager::SetSampleRate(uint32_t event_id, uint8_t percentage) {
    STAT_FORWARD(SetSampleRate(event_id, percentage), );
}

// The fallback is never null and stays valid for the life of the process. A pointer fetched before
// Init keeps showing the defaults, so callers have to ask again afterwards.
const StatManagerConfig* StatManager::GetConfig() {
    static ::platform::NoDestructor<StatManagerConfig> defaults;
    STAT_FORWARD(GetConfig(), &*defaults);
}

std::string StatManager::GetInstallUuid() {
    STAT_FORWARD(GetInstallUuid(), {});
}

std::string StatManager::GetSessionId() {
    STAT_FORWARD(GetSessionId(), {});
}

void StatManager::Flush() {
    STAT_FORWARD(Flush(), );
}

void StatManager::Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                            std::map<std::string, double> metrics, StatPriority priority,
                            uint32_t period_ms, uint32_t count_threshold, LogicOperator op) {
    STAT_FORWARD(Aggregate(event_id, std::move(dimensions), std::move(metrics), priority, period_ms,
                           count_threshold, op), );
}

#undef STAT_FORWARD

// Affects only facades that have no implementation yet; the others keep theirs. An empty function
// removes the factory.
void SetStatManagerImplFactory(StatManagerImplFactory factory) {
    FactoryStore& store = Factory();
    platform::MutexLock lock(store.mutex);
    store.factory = std::move(factory);
}

StatManager* GetCommonStatManager() {
    return g_common_manager.load(std::memory_order_acquire);
}

void SetCommonStatManager(StatManager* manager) {
    g_common_manager.store(manager, std::memory_order_release);
}

bool IsStatEnabled() {
    return kStatBuildSwitch;
}

std::string GetOsName() {
    return "Linux";
}

// Divides the CPU time used since the previous call by the boot-clock time passed: 0.5 s of CPU in
// 2 s gives "25.00", and two fully busy processors give "200.00". The baseline is shared by the
// process, so each caller shortens the interval that the next one measures.
std::string GetProcessCpuUsage() {
    static platform::Mutex mutex;
    static int64_t last_cpu = 0;
    static int64_t last_wall = -1;  // boot-clock time of the previous reading
    const int64_t cpu = ClockNanos(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t wall = ClockNanos(CLOCK_BOOTTIME);
    double percent = 0.0;
    {
        platform::MutexLock lock(mutex);
        // Only a first reading gets here with -1. The start time is on the same boot clock as
        // `wall`, and last_cpu is still 0, so the result covers the whole life of the process. If
        // the start is unknown, this call answers "0.00" and just sets the baseline.
        if (last_wall < 0) last_wall = ProcessStartBootNanos();
        const int64_t elapsed = wall - last_wall;
        // Both clocks are read before the lock, so a thread may enter second with the older
        // reading; a zero or negative interval then leaves 0.
        if (last_wall >= 0 && elapsed > 0) {
            percent = 100.0 * static_cast<double>(cpu - last_cpu) / static_cast<double>(elapsed);
        }
        last_cpu = cpu;
        last_wall = wall;
    }
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2f", percent);
    return buf;
}

}  // namespace umb_stat
