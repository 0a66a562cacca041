/*
 * Supplies the keys and values that go into statistics records. A built-in parameter comes from
 * its preset if there is one, else from the platform, the session or the stored records; a custom
 * parameter comes from an installed hook or a default. Setters change the shared maps under
 * mValueLock and raise a version, and readers work on a per-thread copy that is renewed when the
 * version differs. Hooks have their own lock and run outside it. The constructor acquires the
 * persistent records behind the sequence numbers and the installation uuid, and the destructor
 * gives them back.
 */
#include "telemetry/stat/ParamGetter.h"

#include <utility>

#include "engine/base/NetworkTypeTracker.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/SystemLog.h"
#include "engine/base/TimeUtils.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/stat/CrashRecord.h"
#include "telemetry/stat/PersistentDataRegistry.h"
#include "telemetry/stat/RecordTime.h"
#include "telemetry/stat/StatUtils.h"

namespace umb_stat {
namespace {

constexpr const char* kUnknown = "unknown";

// The position in this table is the parameter id, so the order must follow the ids. An id without
// an entry would leave a null pointer, from which InitParamKeys cannot build a string.
const char* const kDefaultKeys[kParamIdCount] = {
    "event_id",  "stm",    "stat_log_id",  "stat_log_seq", "stat_log_prio", "sid",
    "tt",        "dm",     "os",           "osv",          "uuid",          "appid",
    "appname",   "appver", "cpu_pro",      "cpu_info",     "gpu_info",      "opengl_ver",
    "db",        "d_manu", "d_feat",       "cpu_usage",    "mem_usage",     "mem_total",
    "ele_usage", "nt",     "android_sdkv", "install_uuid", "stat_log_ver",  "tz",
    "tar_pf",    "pro_n",  "cpu_arch",
};

std::string FixedSix(double value) {
    return FormatFixed(value, 6);
}

// Kilobytes as mebibytes through single precision; an unknown reading (all bits set) reads as -1.
std::string KbToMb(uint64_t kb) {
    // 1536 KB gives 1.5, and the all-bits-set reading becomes -1 KB, about -0.000977. Single
    // precision holds whole kilobytes exactly up to 16777216 (16 GiB); larger counts are rounded.
    const float value = static_cast<float>(static_cast<int64_t>(kb));
    return FixedSix(static_cast<double>(value * 0.0009765625f));
}

// Decided when the binary is built, so a translated process reports its own architecture and not
// that of the machine.
std::string CompiledArch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return kUnknown;
#endif
}

// Shared by the getters of the whole process, which therefore report one session id.
platform::Mutex gSessionLock;
std::atomic<bool> gSessionMade{false};
// Written once under gSessionLock before gSessionMade is set; never destroyed, so threads still
// sending at exit read it whole.
std::string& SessionId() {
    static ::platform::NoDestructor<std::string> id;
    return id.get();
}

// Starts at 1 and does not reuse a number, so a copy cached for a destroyed getter cannot pass for
// that of a new getter at the same address.
uint64_t NextGetterUid() {
    static std::atomic<uint64_t> uids{0};
    return uids.fetch_add(1) + 1;
}

}  // namespace

ParamGetter::ParamGetter(const std::string& business_type, const std::string& cache_dir)
    : mUid(NextGetterUid()) {
    InitParamKeys();
    AcquireRecords(business_type, cache_dir);
}

ParamGetter::~ParamGetter() {
    ReleaseRecords();
}

// Runs in the constructor, and the tables stay unchanged afterwards; that is why GetParamKey and
// IsDynamicParam can read them without a lock.
void ParamGetter::InitParamKeys() {
    platform::MutexLock guard(mKeyTableLock);
    if (mKeysBuilt) return;
    for (int32_t id = 0; id < kParamIdCount; ++id) mDefaultKeys[id] = kDefaultKeys[id];
    mDynamicIds = {kParamCpuUsage, kParamMemUsage, kParamMemTotal, kParamEleUsage, kParamNt};
    mKeysBuilt = true;
}

// Each thread has one copy for all getters, so switching between two getters on a thread copies
// the maps again. The returned reference is good until the next Values() call on the same thread,
// which may refill it.
const ParamGetter::ValueSnapshot& ParamGetter::Values() const {
    thread_local ValueSnapshot cached;
    if (cached.uid != mUid || cached.version != mValuesVersion.load(std::memory_order_acquire)) {
        platform::MutexLock guard(mValueLock);
        cached.uid = mUid;
        // Read again under the lock that the setters hold while raising it, so the version and the
        // copied maps belong together.
        cached.version = mValuesVersion.load(std::memory_order_relaxed);
        cached.keyOverrides = mKeyOverrides;
        cached.presets = mValuePresets;
        cached.timeOffsetSec = mTimeOffsetSec;
    }
    return cached;
}

// An empty preset counts as none. The scope ends the use of the snapshot before ComputeParam,
// which may call Values() again.
std::string ParamGetter::GetParam(int32_t id, int32_t priority) {
    {
        const ValueSnapshot& values = Values();
        auto found = values.presets.find(id);
        if (found != values.presets.end() && !found->second.empty()) return found->second;
    }
    return ComputeParam(id, priority);
}

std::string ParamGetter::ComputeParam(int32_t id, int32_t priority) {
    namespace util = avbase::util;
    switch (id) {
        case kParamStm: {
            // Held in 64 bits, so the multiplication cannot overflow: an offset of -5 takes 5000
            // ms off the record time.
            const int64_t offset = Values().timeOffsetSec;
            return std::to_string(static_cast<uint64_t>(RecordTimeMillis() + offset * 1000));
        }
        case kParamLogId:
            return util::CreateUuid();
        case kParamLogSeq:
            // Reading this parameter uses up a sequence number, so it should be read once per
            // record. A non-empty preset bypasses the counter.
            return std::to_string(NextSequence(priority));
        case kParamLogPrio:
            return std::to_string(priority);
        case kParamSid:
            return GetProcessSessionId();
        case kParamTt:
            return util::GetDeviceType();
        case kParamDm:
            return util::GetHardwareModel();
        case kParamOs:
        case kParamTarPf:
            return GetOsName();
        case kParamOsv:
            return util::GetOsVersion();
        case kParamUuid:
        case kParamInstallUuid:
            // Both ids report the same stored value.
            return InstallUuid();
        case kParamAppId:
            return util::GetBundleId();
        case kParamAppName:
            return util::GetAppName();
        case kParamAppVer:
            return util::GetAppVersion();
        case kParamCpuPro:
            return util::GetCpuCoreCount();
        case kParamCpuInfo:
            return util::GetCpuArch();
        case kParamGpuInfo:
            return "";
        case kParamOpenGlVer:
            return util::GetGlVersion();
        case kParamDb:
            return util::GetDeviceModel();
        case kParamDManu:
            return util::GetDeviceManufacturer();
        case kParamCpuUsage:
            return GetProcessCpuUsage();
        case kParamMemUsage:
            return KbToMb(util::GetMemoryFootprintKb());
        case kParamMemTotal:
            return KbToMb(util::GetPhysicalMemoryKb());
        case kParamEleUsage:
            return FixedSix(util::GetBatteryLevel());
        case kParamNt:
            return util::GetNetworkTypeName();
        case kParamAndroidSdkv:
            return util::GetPlatformSdkVersion(0);
        case kParamStatLogVer:
            return kStatLogVersion;
        case kParamTz:
            return std::to_string(static_cast<int>(util::GetTimezoneOffsetHours()));
        case kParamProN:
            return util::GetProcessName();
        case kParamCpuArch:
            return CompiledArch();
        default:
            return kUnknown;  // event_id, d_feat and ids without a source
    }
}

// The value is obtained once and used for both the crash record and the caller; a second lookup
// could yield another log id or sequence number. Negative ids are not recorded, since the cast
// would turn them into huge indexes.
std::string ParamGetter::GetParamValue(int32_t id, int32_t priority) {
    std::string value = GetParam(id, priority);
    if (mRecordForCrash && id >= 0) {
        CrashRecord::GetInstance().SetParamValue(static_cast<uint32_t>(id), GetParamKey(id), value);
    }
    return value;
}

// An empty override falls back to the default key, and an id without either gives an empty string.
std::string ParamGetter::GetParamKey(int32_t id) const {
    {
        const ValueSnapshot& values = Values();
        auto found = values.keyOverrides.find(id);
        if (found != values.keyOverrides.end() && !found->second.empty()) return found->second;
    }
    auto found = mDefaultKeys.find(id);
    return found == mDefaultKeys.end() ? std::string() : found->second;
}

void ParamGetter::SetParamKey(int32_t id, const std::string& key) {
    platform::MutexLock guard(mValueLock);
    mKeyOverrides[id] = key;
    // Raised while the lock is held, after the map has changed, so a thread that sees the new
    // version finds the new key.
    mValuesVersion.fetch_add(1, std::memory_order_release);
}

// Setting an empty value removes the effect of an earlier preset, and GetParam computes the value
// again.
void ParamGetter::SetParamValue(int32_t id, const std::string& value) {
    platform::MutexLock guard(mValueLock);
    mValuePresets[id] = value;
    mValuesVersion.fetch_add(1, std::memory_order_release);
}

// Returns a counted reference taken under the lock. The caller can run the hook unlocked, and the
// hook stays alive even if a setter replaces it meanwhile.
template <typename Hook>
std::shared_ptr<const Hook> ParamGetter::Load(
    std::shared_ptr<const Hook> ParamGetter::*slot) const {
    platform::MutexLock guard(mHookLock);
    return this->*slot;
}

namespace {
// An empty callable counts as no hook.
template <typename Hook>
std::shared_ptr<const Hook> Share(Hook hook) {
    return hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
}
}  // namespace

void ParamGetter::SetStringParamGetter(StringHook hook) {
    // Declared before the guard and swapped with the old hook, so the old one is let go after the
    // lock is released; destroying what it captured may run foreign code.
    auto shared = Share(std::move(hook));
    platform::MutexLock guard(mHookLock);
    mStringHook.swap(shared);
}

void ParamGetter::SetIntParamGetter(IntHook hook) {
    auto shared = Share(std::move(hook));
    platform::MutexLock guard(mHookLock);
    mIntHook.swap(shared);
}

void ParamGetter::SetDoubleParamGetter(DoubleHook hook) {
    auto shared = Share(std::move(hook));
    platform::MutexLock guard(mHookLock);
    mDoubleHook.swap(shared);
}

namespace {
// Calls an installed hook; a hook that throws counts as no hook for that call.
template <typename Hook>
bool CallHook(const std::shared_ptr<const Hook>& hook, const CustomParam& param,
              decltype((*hook)(param))* out) {
    if (!hook) return false;
    try {
        *out = (*hook)(param);
        return true;
    } catch (...) {
        // The name is cut to 64 bytes and its control characters are replaced, so "a\nb" is logged
        // as "a?b" on one line.
        std::string name = param.name.substr(0, 64);
        for (char& c : name) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would turn into question marks.
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        AVBASE_SYSLOG("umb_stat custom parameter %s: its hook threw, default used", name.c_str());
        return false;
    }
}
}  // namespace

// The hooks one lookup or one batch works with. Holding them here keeps a setter from changing the
// hooks halfway through a batch.
struct ParamGetter::Hooks {
    std::shared_ptr<const StringHook> string_hook;
    std::shared_ptr<const IntHook> int_hook;
    std::shared_ptr<const DoubleHook> double_hook;
};

// Numbers do not use the text fallback: without a working hook a double is formatted from 0.0 and
// an int gives "0". The fallback applies to strings, both when the hook fails and when it returns
// an empty text.
std::string ParamGetter::CustomParamValue(const Hooks& hooks, const CustomParam& param,
                                          const std::string& fallback) {
    std::string value;
    if (param.kind == CustomParamKind::kDouble) {
        double number = 0.0;
        CallHook(hooks.double_hook, param, &number);
        value = FixedSix(number);
    } else if (param.kind == CustomParamKind::kInt) {
        int32_t number = 0;
        CallHook(hooks.int_hook, param, &number);
        value = std::to_string(number);
    } else if (!CallHook(hooks.string_hook, param, &value)) {
        value = fallback;
    }
    if (value.empty()) value = fallback;
    if (mRecordForCrash) CrashRecord::GetInstance().SetCustomValue(param.name, value);
    return value;
}

std::string ParamGetter::GetCustomParamValue(const CustomParam& param,
                                             const std::string& fallback) {
    // Loads just the hook this kind needs; the other two stay null and are not looked at.
    Hooks hooks;
    if (param.kind == CustomParamKind::kDouble) {
        hooks.double_hook = Load(&ParamGetter::mDoubleHook);
    } else if (param.kind == CustomParamKind::kInt) {
        hooks.int_hook = Load(&ParamGetter::mIntHook);
    } else {
        hooks.string_hook = Load(&ParamGetter::mStringHook);
    }
    return CustomParamValue(hooks, param, fallback);
}

// Takes the lock once for the whole batch. Hooks and sink run without it, so they may install
// other hooks, which then count from the next batch on. The sink gets the values in the order of
// params.
void ParamGetter::ForEachCustomParamValue(
    const std::vector<CustomParam>& params, const std::string& fallback,
    const std::function<void(const CustomParam&, std::string)>& sink) {
    if (params.empty()) return;
    Hooks hooks;
    {
        platform::MutexLock guard(mHookLock);
        hooks.string_hook = mStringHook;
        hooks.int_hook = mIntHook;
        hooks.double_hook = mDoubleHook;
    }
    for (const CustomParam& param : params) sink(param, CustomParamValue(hooks, param, fallback));
}

// Unlike CustomParamValue, a missing or throwing hook yields the caller's number and not 0,
// param.kind is not checked, and nothing goes to the crash record.
int32_t ParamGetter::GetIntCustomParam(const CustomParam& param, int32_t fallback) const {
    int32_t value = fallback;
    return CallHook(Load(&ParamGetter::mIntHook), param, &value) ? value : fallback;
}

double ParamGetter::GetDoubleCustomParam(const CustomParam& param, double fallback) const {
    double value = fallback;
    return CallHook(Load(&ParamGetter::mDoubleHook), param, &value) ? value : fallback;
}

// Narrower than IsDynamicParam: total memory and network type are dynamic but do not count as
// measured.
bool ParamGetter::IsMeasuredParam(int32_t id) {
    return id == kParamCpuUsage || id == kParamMemUsage || id == kParamEleUsage;
}

bool ParamGetter::IsNumericCustomParam(const CustomParam& param) {
    return param.kind == CustomParamKind::kInt || param.kind == CustomParamKind::kDouble;
}

bool ParamGetter::IsDynamicParam(int32_t id) const {
    for (int32_t dynamic : mDynamicIds) {
        if (dynamic == id) return true;
    }
    return false;
}

// Keeps the order of ids and any duplicates.
std::vector<int32_t> ParamGetter::FilterDynamicParams(const std::vector<int32_t>& ids) const {
    std::vector<int32_t> out;
    for (int32_t id : ids) {
        if (IsDynamicParam(id)) out.push_back(id);
    }
    return out;
}

// The offset is in seconds, may be negative, and affects the stm values computed after the threads
// renew their snapshots.
void ParamGetter::SetNtpTimeOffset(int32_t seconds) {
    platform::MutexLock guard(mValueLock);
    mTimeOffsetSec = seconds;
    mValuesVersion.fetch_add(1, std::memory_order_release);
}

void ParamGetter::SetRecordParamsForCrash(bool on) {
    mRecordForCrash = on;
}

// The first check avoids the lock once the id exists; the second stops a thread that waited for
// the lock from replacing an id made meanwhile.
std::string ParamGetter::GetProcessSessionId() {
    if (gSessionMade.load(std::memory_order_acquire)) return SessionId();
    platform::MutexLock guard(gSessionLock);
    if (gSessionMade.load(std::memory_order_relaxed)) return SessionId();
    std::string id = avbase::util::CreateUuid();
    // An empty id is not stored, so the next call tries again.
    if (id.empty()) return id;
    SessionId() = id;
    // Set after the string is complete: the release store pairs with the acquire load above, so an
    // unlocked reader sees the whole id.
    gSessionMade.store(true, std::memory_order_release);
    AVBASE_SYSLOG("umb_stat generate process sessionId: %s", id.c_str());
    return id;
}

namespace {
// The platform's getter: the base lookup unchanged.
class PlatformParamGetter final : public ParamGetter {
  public:
    using ParamGetter::ParamGetter;
    std::string GetParam(int32_t id, int32_t priority) override {
        return ParamGetter::GetParam(id, priority);
    }
};
}  // namespace

std::shared_ptr<ParamGetter> CreateParamGetter(const std::string& business_type,
                                               const std::string& cache_dir) {
    return std::make_shared<PlatformParamGetter>(business_type, cache_dir);
}

}  // namespace umb_stat

namespace umb_stat {

void ParamGetter::AcquireRecords(const std::string& business_type, const std::string& cache_dir) {
    PersistentDataRegistry::Acquire(business_type, cache_dir, &mImmutable, &mMutable);
}

void ParamGetter::ReleaseRecords() {
    if (mMutable) {
        // The registry needs the type and folder held by mMutable, so this comes before the reset.
        // A repeated call finds mMutable null and releases nothing twice.
        PersistentDataRegistry::Release(mMutable->GetBusinessType(), mMutable->GetCacheDir());
    }
    mMutable.reset();
    mImmutable.reset();
}

uint64_t ParamGetter::NextSequence(int32_t priority) {
    // 0 means there is no record, or the priority is neither 0 nor 1; issued numbers start at 1.
    return mMutable ? mMutable->NextSequence(priority) : 0;
}

// The stored installation uuid, made on first use; concurrent first calls agree on one value.
std::string ParamGetter::InstallUuid() {
    // mKnownUuid is written once, before the flag is set, so it can be read here without the lock.
    // Empty results are not remembered and the next call tries again.
    if (mUuidKnown.load(std::memory_order_acquire)) return mKnownUuid;
    if (!mImmutable) return "";
    std::string uuid = mImmutable->GetUuid();
    if (uuid.empty()) {
        const std::string made = avbase::util::CreateUuid();
        if (made.empty()) return "";
        // Goes on with the returned value and not with made, because another thread may have
        // stored its own uuid first.
        uuid = mImmutable->SetUuidIfEmpty(made);
        if (uuid.empty()) return uuid;
    }
    platform::MutexLock guard(mUuidLock);
    if (!mUuidKnown.load(std::memory_order_relaxed)) {
        mKnownUuid = uuid;
        mUuidKnown.store(true, std::memory_order_release);
    }
    return mKnownUuid;
}

}  // namespace umb_stat
