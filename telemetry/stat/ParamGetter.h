#pragma once
// The common fields of a statistics record for one manager: each field has a numeric id and a
// record key; the owner may rename a key or preset a value, every other value is computed from
// the platform and from the persisted identity and sequence records of the getter's business
// type and cache folder. Custom parameters are evaluated through hooks the application installs.
// With the crash-record switch on, every value handed out is mirrored into the crash record.
//
// Thread contract: any thread may call a getter. Key overrides, presets and the time offset are
// guarded by one mutex (each thread reads a copy it refreshes after a change, so that record
// builds on many threads do not meet on it); the key table is built once in the constructor and
// then only read. A hook may be replaced while other threads build records: callers that already
// hold the old hook finish with it, and it is destroyed with its last user. A hook that throws
// counts as no hook for that call (logged). stat_log_seq, uuid and install_uuid may wait for the
// persisted records' first load; the installation uuid, once known, is kept and read lock-free.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/StatTypes.h"
#include "platform/Mutex.h"

namespace umb_stat {

class ImmutableData;
class MutableData;

// Version of this toolkit's record layout, sent as "stat_log_ver".
inline constexpr const char* kStatLogVersion = "1.0.0";

enum StatParamId : int32_t {
    kParamEventId = 0,
    kParamStm = 1,
    kParamLogId = 2,
    kParamLogSeq = 3,
    kParamLogPrio = 4,
    kParamSid = 5,
    kParamTt = 6,
    kParamDm = 7,
    kParamOs = 8,
    kParamOsv = 9,
    kParamUuid = 10,
    kParamAppId = 11,
    kParamAppName = 12,
    kParamAppVer = 13,
    kParamCpuPro = 14,
    kParamCpuInfo = 15,
    kParamGpuInfo = 16,
    kParamOpenGlVer = 17,
    kParamDb = 18,
    kParamDManu = 19,
    kParamDFeat = 20,
    kParamCpuUsage = 21,
    kParamMemUsage = 22,
    kParamMemTotal = 23,
    kParamEleUsage = 24,
    kParamNt = 25,
    kParamAndroidSdkv = 26,
    kParamInstallUuid = 27,
    kParamStatLogVer = 28,
    kParamTz = 29,
    kParamTarPf = 30,
    kParamProN = 31,
    kParamCpuArch = 32,
    kParamIdCount = 33,
};

class ParamGetter {
  public:
    using StringHook = std::function<std::string(const CustomParam&)>;
    using IntHook = std::function<int32_t(const CustomParam&)>;
    using DoubleHook = std::function<double(const CustomParam&)>;

    // Takes the persisted record pair of (business_type, cache_dir); an empty business type
    // holds none (uuid and install_uuid are then empty and stat_log_seq "0").
    ParamGetter(const std::string& business_type, const std::string& cache_dir);
    virtual ~ParamGetter();
    ParamGetter(const ParamGetter&) = delete;
    ParamGetter& operator=(const ParamGetter&) = delete;

    // A non-empty preset, else the computed value; "unknown" for ids without a source.
    virtual std::string GetParam(int32_t id, int32_t priority);

    // GetParam, mirrored into the crash record while the crash-record switch is on.
    std::string GetParamValue(int32_t id, int32_t priority);
    // A non-empty override, else the default key; "" for an id without one.
    std::string GetParamKey(int32_t id) const;
    void SetParamKey(int32_t id, const std::string& key);
    void SetParamValue(int32_t id, const std::string& value);

    void SetStringParamGetter(StringHook hook);
    void SetIntParamGetter(IntHook hook);
    void SetDoubleParamGetter(DoubleHook hook);

    // Kind 2 "%f" of the double hook (0.000000 without one), kind 1 decimal of the int hook ("0"
    // without one), else the string hook (fallback without one); an empty result gives fallback.
    std::string GetCustomParamValue(const CustomParam& param, const std::string& fallback);
    // GetCustomParamValue of each parameter in order, handed to sink; the hooks are looked up once.
    void ForEachCustomParamValue(const std::vector<CustomParam>& params,
                                 const std::string& fallback,
                                 const std::function<void(const CustomParam&, std::string)>& sink);
    int32_t GetIntCustomParam(const CustomParam& param, int32_t fallback) const;
    double GetDoubleCustomParam(const CustomParam& param, double fallback) const;

    static bool IsMeasuredParam(int32_t id);  // 21, 22, 24
    static bool IsNumericCustomParam(const CustomParam& param);
    bool IsDynamicParam(int32_t id) const;  // 21..25
    // The dynamic ids of the input, in input order, repeats kept.
    std::vector<int32_t> FilterDynamicParams(const std::vector<int32_t>& ids) const;

    void SetNtpTimeOffset(int32_t seconds);
    void SetRecordParamsForCrash(bool on);

    // One random id per process, made on first use.
    static std::string GetProcessSessionId();

  private:
    void InitParamKeys();
    std::string ComputeParam(int32_t id, int32_t priority);
    void AcquireRecords(const std::string& business_type, const std::string& cache_dir);
    void ReleaseRecords();
    uint64_t NextSequence(int32_t priority);
    std::string InstallUuid();

    template <typename Hook>
    std::shared_ptr<const Hook> Load(std::shared_ptr<const Hook> ParamGetter::*slot) const;
    struct Hooks;
    std::string CustomParamValue(const Hooks& hooks, const CustomParam& param,
                                 const std::string& fallback);

    mutable platform::Mutex mHookLock;
    std::shared_ptr<const StringHook> mStringHook GUARDED_BY(mHookLock);
    std::shared_ptr<const IntHook> mIntHook GUARDED_BY(mHookLock);
    std::shared_ptr<const DoubleHook> mDoubleHook GUARDED_BY(mHookLock);
    std::shared_ptr<ImmutableData> mImmutable;
    std::shared_ptr<MutableData> mMutable;

    // Key overrides, presets and the time offset as one thread last read them.
    struct ValueSnapshot {
        uint64_t uid = 0;
        uint64_t version = 0;
        std::map<int32_t, std::string> keyOverrides;
        std::map<int32_t, std::string> presets;
        int32_t timeOffsetSec = 0;
    };
    // This thread's copy, read again only after a change; valid until the thread's next call.
    const ValueSnapshot& Values() const;

    const uint64_t mUid;
    mutable platform::Mutex mValueLock;
    std::map<int32_t, std::string> mKeyOverrides GUARDED_BY(mValueLock);
    std::map<int32_t, std::string> mValuePresets GUARDED_BY(mValueLock);
    int32_t mTimeOffsetSec GUARDED_BY(mValueLock) = 0;
    std::atomic<uint64_t> mValuesVersion{0};  // changed under mValueLock with the three above

    platform::Mutex mKeyTableLock;
    std::atomic<bool> mKeysBuilt{false};
    std::map<int32_t, std::string> mDefaultKeys;
    std::vector<int32_t> mDynamicIds;
    std::atomic<bool> mRecordForCrash{false};
    // The installation uuid once known: it never changes, so later records read it without a
    // lock. Written once under mUuidLock before mUuidKnown is set.
    platform::Mutex mUuidLock;
    std::atomic<bool> mUuidKnown{false};
    std::string mKnownUuid;
};

// The getter a statistics manager uses (the platform subclass, GetParam unchanged).
std::shared_ptr<ParamGetter> CreateParamGetter(const std::string& business_type,
                                               const std::string& cache_dir);

}  // namespace umb_stat
