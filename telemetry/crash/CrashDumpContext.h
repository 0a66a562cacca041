#pragma once
// The process-wide record a crash report and a crash event read: the crash configuration with the
// set-up's substitutions, session, device model, system version, application state, crash count
// and first crash time, and the set of module names whose frames count as the framework's own.
// It also decides which fault handler owns a crash (BeginCrashHandling).
//
// Module names compare in their base form (ModuleBaseName): "libzanfo.so.0" and "zanfo" are one
// module. The set starts with the base form of the framework's image name and only grows.
//
// Thread contract: every operation from any thread. Fault handlers may call, without lock or
// allocation: GetConfig, GetIdentity, IsSetUp, CopyModules, ContainsModule, GetAppState,
// GetCrashCount, GetFirstCrashTimeMs, IncrementCrashCount, BeginCrashHandling and
// GetCrashCommonParamViews. Everything they read sits in memory reserved before the crash: the
// identity is built whole by the set-up and published by one pointer; the module set is a
// double-buffered table of fixed size read lock-free (a copy is always one published state,
// old or new, never a mixture); writers take a mutex and wait only for readers of the copy
// they rewrite.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashSDKConfig.h"

namespace umb_crash {

// The crash capturer's own version ("crash_sdk_version", the report's "k_crash_ver").
inline constexpr const char* kCrashSdkVersion = "1.0.3";

// The name a loaded image or a registered module compares by: the text after the last "/", without
// a leading "lib" (exact case) and without a ".so" suffix and the version numbers after it
// ("libzanfo.so.0" -> "zanfo", "LibFoo" stays). A name that would become empty stays whole.
std::string_view ModuleBaseName(std::string_view name);

// Writes the launch records (process id, launch time in seconds); run once per process.
using LaunchRecordsWriter = std::function<void(int32_t pid, int64_t launchSeconds)>;

class CrashDumpContext {
  public:
    static constexpr size_t kMaxModules = 64;
    static constexpr size_t kMaxModuleNameBytes = 128;  // with the terminating zero

    // A fixed-size copy of the module set: names sorted byte-wise, each zero-terminated. Big
    // (8 KiB): fault handlers keep one in static storage, not on a signal stack.
    struct ModuleList {
        uint32_t count = 0;
        std::array<std::array<char, kMaxModuleNameBytes>, kMaxModules> names{};

        std::string_view Name(size_t index) const { return names[index].data(); }
        // Whether the base form of `name` is in the list.
        bool Contains(std::string_view name) const;
    };

    // What the set-up stores; read-only once published.
    struct Identity {
        CrashSDKConfig config;
        std::string fullVersion;  // sdkVersion, then "-" and sdkType when sdkType is not empty
        std::string sessionId;
        std::string deviceModel;
        std::string osVersion;
        int32_t pid = 0;
    };

    // A key and value of the crash common parameters, viewing memory of the context.
    struct ParamView {
        std::string_view key;
        std::string_view value;
    };
    static constexpr size_t kMaxCommonParams = 12;

    static CrashDumpContext& GetInstance();

    // Once per process: false (state kept) when a set-up ran or runs. A non-empty deviceId
    // replaces uid, the platform's bundle identifier and application version replace appName and
    // appVersion when not empty. `launchRecords` runs once per process with the pid and the launch
    // time in seconds.
    bool Setup(CrashSDKConfig config, const std::string& deviceId, const std::string& sessionId,
               const LaunchRecordsWriter& launchRecords);
    bool IsSetUp() const;
    // Before the set-up: empty fields (sdkSubVer "release"), the current pid. References stay valid
    // for the process.
    const Identity& GetIdentity() const;
    const CrashSDKConfig& GetConfig() const { return GetIdentity().config; }

    std::set<std::string> GetModules() const;
    void CopyModules(ModuleList* out) const;
    bool ContainsModule(std::string_view name) const;
    // Adds the base forms of the names. False, with a log line, when a name was refused (empty, 128
    // bytes or longer, or the set is full); the others are added.
    bool AddModules(const std::set<std::string>& names);

    int32_t GetAppState() const;  // 0 unknown, 1 foreground, 2 background
    void SetAppState(int32_t state);
    uint64_t GetCrashCount() const;
    uint64_t GetFirstCrashTimeMs() const;
    void IncrementCrashCount();
    // Claims the process's crash for `crashType`: true for the first claimant and later claims of
    // the same type, false for another type. The first claim silences the crash log.
    bool ClaimCrash(int32_t crashType);

    // "crash_sdk_version"; once set up the SDK information and identities; "app_status" when the
    // state is known. The views form writes at most kMaxCommonParams entries and returns how many.
    std::map<std::string, std::string> GetCrashCommonParams() const;
    size_t GetCrashCommonParamViews(ParamView* out, size_t capacity) const;
    // "sdk_name", "sdk_version", "sdk_build_id", "sdk_build_time" (empty before the set-up).
    std::map<std::string, std::string> GetSdkInfoParams() const;

    // Back to the first-use state with `imageName` as the framework's image; the crash claim and
    // count too. Tests only, with no other thread using the context.
    void ResetForTesting(std::string_view imageName);

  private:
    friend class platform::NoDestructor<CrashDumpContext>;
    CrashDumpContext();

    void Reset(std::string_view imageName);
    uint32_t AcquireModules() const;  // index of a published copy, its reader count raised
    void ReleaseModules(uint32_t index) const;
    void PublishModules(const ModuleList& next);

    std::atomic<int32_t> state_{0};  // 0 not set up, -1 set-up under way, 1 set up
    Identity initial_;
    std::unique_ptr<const Identity> stored_;
    std::atomic<const Identity*> identity_{&initial_};

    ModuleList modules_[2];
    mutable std::atomic<int64_t> readers_[2];  // -1: being rewritten
    std::atomic<uint32_t> active_{0};
    platform::Mutex writer_mutex_;  // serialises the writers of the module set

    std::atomic<int32_t> app_state_{0};
    std::atomic<uint64_t> crash_count_{0};
    std::atomic<uint64_t> first_crash_time_ms_{0};
    std::atomic<int64_t> crash_owner_;
    std::atomic<bool> launch_records_written_{false};
};

// The operations under their design names, on the process-wide context.
// Logs "CAN NOT SETUP MULTI TIMES!!" (level 4) when it refuses.
bool setupCrashInfo(const CrashSDKConfig& config, const std::string& deviceId,
                    const std::string& sessionId, const LaunchRecordsWriter& launchRecords = {});
// Counts the crash, then claims it (CrashDumpContext::ClaimCrash).
bool BeginCrashHandling(int32_t crashType);
std::map<std::string, std::string> GetCrashCommonParams();
std::map<std::string, std::string> GetSdkInfoParams();

}  // namespace umb_crash
