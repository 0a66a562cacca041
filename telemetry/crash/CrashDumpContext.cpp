/*
 * Holds what a crash report needs to know about the process: its identity, the set of wanted
 * modules, the app state and the crash count and owner. Setup fills an identity once and publishes
 * it through an atomic pointer; before that, readers get a built-in initial one. The module set
 * lives in two copies: readers count themselves into the active one, while a writer fills the
 * other and then switches the index, so readers take no mutex. At a crash, BeginCrashHandling
 * counts it and lets one crash type go on.
 */
#include "telemetry/crash/CrashDumpContext.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "engine/base/PlatformUtils.h"
#include "platform/MutexLock.h"
#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

// Crash types are int32_t, so no type can equal this 64-bit value.
constexpr int64_t kDumpContextUnclaimed = INT64_MIN;

// "" or one or more ".<digits>" groups.
bool DumpContextIsVersionTail(std::string_view tail) {
    // Each pass takes one group: ".1.2" passes after two, while "." and ".1a" fail.
    while (!tail.empty()) {
        if (tail.front() != '.') return false;
        tail.remove_prefix(1);
        size_t digits = 0;
        while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
        if (digits == 0) return false;
        tail.remove_prefix(digits);
    }
    return true;
}

bool DumpContextListHas(const CrashDumpContext::ModuleList& list, std::string_view name) {
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.Name(i) == name) return true;
    }
    return false;
}

// Copies just the rows in use; rows past count in the target keep their old bytes and must not be
// read.
void DumpContextCopyList(const CrashDumpContext::ModuleList& from,
                         CrashDumpContext::ModuleList* to) {
    to->count = from.count;
    for (uint32_t i = 0; i < from.count; ++i) to->names[i] = from.names[i];
}

// Inserts a name that fits and is not in the list, keeping byte-wise order.
void DumpContextInsert(CrashDumpContext::ModuleList* list, std::string_view name) {
    // The caller must make sure that the list has a free row and that the name is shorter than a
    // row.
    uint32_t at = 0;
    while (at < list->count && list->Name(at) < name) ++at;
    // Moves rows from the top down, so none is overwritten before it has been copied.
    for (uint32_t i = list->count; i > at; --i) list->names[i] = list->names[i - 1];
    // Clears what a longer name may have left in the row, so the new name ends in a zero.
    list->names[at].fill('\0');
    std::memcpy(list->names[at].data(), name.data(), name.size());
    ++list->count;
}

}  // namespace

// Reduces a path or library name to the form the module list stores: "/x/libfoo.so.1.2" becomes
// "foo". Adding and looking up both go through here, so "foo" and "libfoo.so" mean the same
// module. The result views the argument and lives no longer than it.
std::string_view ModuleBaseName(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string_view base = name;
    if (base.starts_with("lib")) base.remove_prefix(3);
    // Goes on past a ".so" that is not the suffix: in "foo.sound.so" the first is followed by
    // "und.so" and is skipped, the second ends the name, leaving "foo.sound".
    for (size_t pos = base.find(".so"); pos != std::string_view::npos;
         pos = base.find(".so", pos + 1)) {
        if (DumpContextIsVersionTail(base.substr(pos + 3))) {
            base = base.substr(0, pos);
            break;
        }
    }
    // "lib.so" would be stripped to nothing, so the file name is kept whole. The result is empty
    // only when nothing follows the last slash.
    return base.empty() ? name : base;
}

bool CrashDumpContext::ModuleList::Contains(std::string_view name) const {
    return DumpContextListHas(*this, ModuleBaseName(name));
}

CrashDumpContext& CrashDumpContext::GetInstance() {
    static platform::NoDestructor<CrashDumpContext> instance;
    return *instance;
}

// The initial identity stands in until Setup. Reset then points identity_ at it and seeds the
// module list with the process's own image.
CrashDumpContext::CrashDumpContext() {
    initial_.config.sdkSubVer = "release";
    initial_.pid = avbase::util::GetProcessId();
    Reset(avbase::util::GetModuleName());
}

bool CrashDumpContext::Setup(CrashSDKConfig config, const std::string& deviceId,
                             const std::string& sessionId,
                             const LaunchRecordsWriter& launchRecords) {
    int32_t expected = 0;
    // state_ goes 0, -1 while filling, then 1. A second call fails both during and after the
    // first, and IsSetUp stays false at -1.
    if (!state_.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) return false;

    // A value found on the device wins over the caller's; config's own is the fallback. The
    // application name and version below follow the same rule.
    if (!deviceId.empty()) {
        config.uid = deviceId;
    } else {
        CRASH_LOG(kCrashLogNotice, "Can not get deviceId, use custom value: %s",
                  config.uid.c_str());
    }
    const std::string bundleId = avbase::util::GetBundleId();
    if (!bundleId.empty()) {
        config.appName = bundleId;
    } else {
        CRASH_LOG(kCrashLogNotice, "Can not get appid from util, use custom value: %s",
                  config.appName.c_str());
    }
    const std::string appVersion = avbase::util::GetAppVersion();
    if (!appVersion.empty()) {
        config.appVersion = appVersion;
    } else {
        CRASH_LOG(kCrashLogNotice, "Can not get app version from util, use custom value: %s",
                  config.appVersion.c_str());
    }

    // Filled in private and published whole, so no reader sees it half done.
    auto identity = std::make_unique<Identity>();
    // Version "1.2" with type "beta" gives "1.2-beta"; an empty type adds no dash.
    identity->fullVersion =
        config.sdkType.empty() ? config.sdkVersion : config.sdkVersion + "-" + config.sdkType;
    identity->sessionId = sessionId;
    identity->deviceModel = avbase::util::GetHardwareModel();
    identity->osVersion = avbase::util::GetOsVersion();
    identity->pid = avbase::util::GetProcessId();
    identity->config = std::move(config);
    const CrashSDKConfig& c = identity->config;
    CRASH_LOG(kCrashLogInfo,
              "setupCrashInfo: crashAppId=%s uid=%s session=%s model=%s os=%s sdkName=%s "
              "sdkType=%s sdkVersion=%s sdkSubVer=%s sdkBuildId=%s sdkBuildTime=%s appName=%s "
              "appVersion=%s module=%s",
              c.crashAppId.c_str(), c.uid.c_str(), identity->sessionId.c_str(),
              identity->deviceModel.c_str(), identity->osVersion.c_str(), c.sdkName.c_str(),
              c.sdkType.c_str(), c.sdkVersion.c_str(), c.sdkSubVer.c_str(), c.sdkBuildId.c_str(),
              c.sdkBuildTime.c_str(), c.appName.c_str(), c.appVersion.c_str(), c.module.c_str());
    // Taken now because identity is null after the move below.
    const int32_t pid = identity->pid;
    stored_ = std::move(identity);
    // stored_ owns the object, identity_ is what readers load. The release store makes all fields
    // written above visible to a reader that acquires the pointer.
    identity_.store(stored_.get(), std::memory_order_release);

    if (!launch_records_written_.exchange(true, std::memory_order_acq_rel) && launchRecords) {
        launchRecords(pid, static_cast<int64_t>(GetLaunchTimeMs() / 1000));
    }
    // Last step: whoever sees IsSetUp true also finds the new identity.
    state_.store(1, std::memory_order_release);
    return true;
}

bool CrashDumpContext::IsSetUp() const {
    return state_.load(std::memory_order_acquire) >= 1;
}

const CrashDumpContext::Identity& CrashDumpContext::GetIdentity() const {
    return *identity_.load(std::memory_order_acquire);
}

// Counts the caller in as a reader of the active copy and returns its index. Each call needs a
// ReleaseModules with that same index, or a later PublishModules waits forever for that copy.
uint32_t CrashDumpContext::AcquireModules() const {
    for (;;) {
        const uint32_t index = active_.load(std::memory_order_acquire);
        // The switch may happen between the two loads. The reader then holds the older copy, which
        // is still whole and cannot be rewritten until it is released.
        int64_t count = readers_[index].load(std::memory_order_acquire);
        // A negative count marks a copy being rewritten: read the active index again.
        while (count >= 0) {
            if (readers_[index].compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                                      std::memory_order_acquire)) {
                return index;
            }
        }
    }
}

void CrashDumpContext::ReleaseModules(uint32_t index) const {
    // Release pairs with the writer's acquire when it claims the copy, so the reads are finished
    // before the rewrite starts.
    readers_[index].fetch_sub(1, std::memory_order_release);
}

// Needs writer_mutex_ held. Claims the inactive copy by taking its reader count from 0 to -1,
// fills it, then makes it active.
void CrashDumpContext::PublishModules(const ModuleList& next) {
    // Only writers change active_, and they hold writer_mutex_.
    const uint32_t inactive = 1 - active_.load(std::memory_order_relaxed);
    for (;;) {
        // Set anew on each pass, since a failed exchange overwrites it with the count found. A
        // value of -1 means the copy is already closed, as Reset leaves copy 1 before the first
        // publish.
        int64_t expected = 0;
        if (readers_[inactive].compare_exchange_weak(expected, -1, std::memory_order_acquire,
                                                     std::memory_order_relaxed) ||
            expected == -1) {
            break;
        }
        std::this_thread::yield();  // readers of the old copy are still copying
    }
    DumpContextCopyList(next, &modules_[inactive]);
    // Opened before the index points to it; in the other order, readers sent here would spin on
    // the negative count.
    readers_[inactive].store(0, std::memory_order_release);
    active_.store(inactive, std::memory_order_release);
}

std::set<std::string> CrashDumpContext::GetModules() const {
    std::set<std::string> names;
    const uint32_t index = AcquireModules();
    for (uint32_t i = 0; i < modules_[index].count; ++i) {
        names.emplace(modules_[index].Name(i));
    }
    ReleaseModules(index);
    return names;
}

// Gives a snapshot that later AddModules calls do not touch.
void CrashDumpContext::CopyModules(ModuleList* out) const {
    if (out == nullptr) return;
    const uint32_t index = AcquireModules();
    DumpContextCopyList(modules_[index], out);
    ReleaseModules(index);
}

bool CrashDumpContext::ContainsModule(std::string_view name) const {
    const uint32_t index = AcquireModules();
    const bool found = modules_[index].Contains(name);
    ReleaseModules(index);
    return found;
}

// Copies the current list, edits the copy and publishes it. The mutex spans all three steps, as
// two writers starting from the same list would lose each other's names. One refused name does not
// stop the rest; it just makes the result false.
bool CrashDumpContext::AddModules(const std::set<std::string>& names) {
    platform::MutexLock lock(writer_mutex_);
    auto next = std::make_unique<ModuleList>();
    CopyModules(next.get());
    bool allAdded = true;
    for (const std::string& name : names) {
        const std::string_view base = ModuleBaseName(name);
        // A name as long as a row is refused too, to leave room for its terminating zero.
        if (base.empty() || base.size() >= kMaxModuleNameBytes ||
            base.find('\0') != std::string_view::npos) {
            CRASH_LOG(kCrashLogError, "AddModules: refused module name of %zu bytes", name.size());
            allAdded = false;
            continue;
        }
        // Tested before the full check, so a name already present counts as added even when the
        // list is full.
        if (DumpContextListHas(*next, base)) continue;
        if (next->count == kMaxModules) {
            CRASH_LOG(kCrashLogError, "AddModules: module set full (%zu), %s not added",
                      kMaxModules, std::string(base).c_str());
            allAdded = false;
            continue;
        }
        DumpContextInsert(next.get(), base);
    }
    PublishModules(*next);
    return allAdded;
}

int32_t CrashDumpContext::GetAppState() const {
    return app_state_.load(std::memory_order_acquire);
}

void CrashDumpContext::SetAppState(int32_t state) {
    app_state_.store(state, std::memory_order_release);
}

uint64_t CrashDumpContext::GetCrashCount() const {
    return crash_count_.load(std::memory_order_acquire);
}

uint64_t CrashDumpContext::GetFirstCrashTimeMs() const {
    return first_crash_time_ms_.load(std::memory_order_acquire);
}

void CrashDumpContext::IncrementCrashCount() {
    // fetch_add returns the old count, so just the first crash sets the time. A reader in between
    // may see a count of 1 with time 0.
    if (crash_count_.fetch_add(1, std::memory_order_acq_rel) == 0) {
        first_crash_time_ms_.store(NowMs(), std::memory_order_release);
    }
}

// The first crash type to arrive becomes the owner and turns the crash log off. If type 2 holds
// the claim, another 2 gets true and a 3 gets false.
bool CrashDumpContext::ClaimCrash(int32_t crashType) {
    int64_t owner = kDumpContextUnclaimed;
    if (crash_owner_.compare_exchange_strong(owner, crashType, std::memory_order_acq_rel)) {
        SetCrashLogDisabled(true);
        return true;
    }
    // The failed exchange has put the current owner's type into owner.
    return owner == crashType;
}

// Fills the caller's array with views and allocates nothing. The values point into the current
// identity, so they must not be used after a Reset. Entries beyond capacity are dropped without
// notice, and a null out gives 0.
size_t CrashDumpContext::GetCrashCommonParamViews(ParamView* out, size_t capacity) const {
    size_t count = 0;
    auto add = [&](std::string_view key, std::string_view value) {
        if (out != nullptr && count < capacity) out[count++] = {key, value};
    };
    add("crash_sdk_version", kCrashSdkVersion);
    if (IsSetUp()) {
        const Identity& identity = GetIdentity();
        const CrashSDKConfig& c = identity.config;
        add("sdk_name", c.sdkName);
        add("sdk_version", c.sdkVersion);
        add("sdk_build_id", c.sdkBuildId);
        add("sdk_build_time", c.sdkBuildTime);
        add("dravik_id", c.crashAppId);
        add("sdk_type", c.sdkType);
        add("app_pkg_name", c.appName);
        add("app_version", c.appVersion);
        add("crash_user_id", c.uid);
        add("crash_session_id", identity.sessionId);
    }
    const int32_t appState = GetAppState();
    // 1 is foreground and any higher state background; at 0 or below the key is left out.
    if (appState > 0) add("app_status", appState == 1 ? "foreground" : "background");
    return count;
}

// Copies the views into strings the map owns, so the result outlives the identity.
std::map<std::string, std::string> CrashDumpContext::GetCrashCommonParams() const {
    ParamView views[kMaxCommonParams];
    const size_t count = GetCrashCommonParamViews(views, kMaxCommonParams);
    std::map<std::string, std::string> params;
    for (size_t i = 0; i < count; ++i) params.emplace(views[i].key, views[i].value);
    return params;
}

// Gives all four keys even when a value is empty, whereas GetCrashCommonParams leaves them out
// until set-up is done.
std::map<std::string, std::string> CrashDumpContext::GetSdkInfoParams() const {
    const CrashSDKConfig& c = GetConfig();
    return {{"sdk_name", c.sdkName},
            {"sdk_version", c.sdkVersion},
            {"sdk_build_id", c.sdkBuildId},
            {"sdk_build_time", c.sdkBuildTime}};
}

void CrashDumpContext::ResetForTesting(std::string_view imageName) {
    Reset(imageName);
    SetCrashLogDisabled(false);  // the claim that silenced it is undone
}

// Needs that no reader is running: both lists are rewritten without waiting for their counts, and
// references from GetIdentity to a stored identity end with stored_.
void CrashDumpContext::Reset(std::string_view imageName) {
    platform::MutexLock lock(writer_mutex_);
    state_.store(0);
    identity_.store(&initial_);
    stored_.reset();
    modules_[0].count = 0;
    modules_[1].count = 0;
    const std::string_view base = ModuleBaseName(imageName);
    // An empty or too long image name leaves the module list empty.
    if (!base.empty() && base.size() < kMaxModuleNameBytes) DumpContextInsert(&modules_[0], base);
    readers_[0].store(0);
    // Copy 1 starts closed to readers; the first PublishModules fills and opens it.
    readers_[1].store(-1);
    active_.store(0);
    app_state_.store(0);
    crash_count_.store(0);
    first_crash_time_ms_.store(0);
    crash_owner_.store(kDumpContextUnclaimed);
    launch_records_written_.store(false);
}

bool setupCrashInfo(const CrashSDKConfig& config, const std::string& deviceId,
                    const std::string& sessionId, const LaunchRecordsWriter& launchRecords) {
    if (CrashDumpContext::GetInstance().Setup(config, deviceId, sessionId, launchRecords)) {
        return true;
    }
    CRASH_LOG(kCrashLogError, "CAN NOT SETUP MULTI TIMES!!");
    return false;
}

// The count rises for each crash, also for one whose claim is refused. True means the caller's
// crash type holds the claim.
bool BeginCrashHandling(int32_t crashType) {
    CrashDumpContext& context = CrashDumpContext::GetInstance();
    context.IncrementCrashCount();
    return context.ClaimCrash(crashType);
}

std::map<std::string, std::string> GetCrashCommonParams() {
    return CrashDumpContext::GetInstance().GetCrashCommonParams();
}

std::map<std::string, std::string> GetSdkInfoParams() {
    return CrashDumpContext::GetInstance().GetSdkInfoParams();
}

}  // namespace umb_crash
