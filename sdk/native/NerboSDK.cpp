/*
 * Brings the toolkit up once per process: Init claims an atomic state, prepares the folders,
 * stores the report id, then sets up event reporting, the log module and, if asked, crash capture.
 * The order counts, because the crash set-up sends events under the stored report id and logs
 * through the log module. Events take one path, sendReportEvent, which passes them to
 * TesqoMirdleReporter. One mutex guards the capturer and the last failure; the state and the
 * report id are atomics.
 */
#include "sdk/native/NerboSDK.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/base/FileUtils.h"
#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "platform/SystemLog.h"
#include "sdk/native/NativeEventReporting.h"
#include "sdk/native/NerboLogAdapter.h"
#include "sdk/native/NerboSDKInfo.h"
#include "sdk/native/SdkIdentity.h"
#include "sdk/native/TesqoMirdleReporter.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/CrashSDKConfig.h"
#include "telemetry/crash/PosixCrashCapture.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kNerboSdkTag = "NerboSDK";
// The crash app id of the record built here; SdkIdentity::CreateCrashSDK replaces it.
constexpr const char* kNerboSdkRecordAppId = "nerbosdk-linux";

constexpr uint8_t kNerboStateIdle = 0;
constexpr uint8_t kNerboStateRunning = 1;
// IsInitialised in the header compares with a literal 2, so this value must change together with
// it.
constexpr uint8_t kNerboStateDone = 2;

constexpr uint32_t kNerboEventCrashStart = 11101;
// Base of four consecutive ids, 11102 to 11105, which ReportCrashEvent reaches by adding offsets.
constexpr uint32_t kNerboEventCrashHandled = 11102;

// Makes `dir` and its missing parents (0755) and tests it for writing. False with the system's
// reason when it cannot be made or written.
bool NerboPrepareFolder(const std::string& dir, std::string* reason) {
    avbase::util::CreateDirectoryTree(dir, 0755);
    // The result of the tree creation is not looked at: this test decides, so a folder that
    // already exists passes. errno must be read straight after it, before another call can
    // overwrite it.
    if (access(dir.c_str(), W_OK) == 0) return true;
    *reason = std::error_code(errno, std::generic_category()).message();
    return false;
}

// Carries the crash code's own lines into the product log module: its error level stays an error,
// every other level becomes debug.
void NerboCrashLogSink(int32_t level, const char* location, const char* message) {
    if (level == umb_crash::kCrashLogError) {
        UMB_LOG_AS(umb_logger::kLevelError, kNerboLogModule, kNerboSdkTag, kNerboSdkTag, "%s: %s",
                   location, message);
    } else {
        UMB_LOG_AS(umb_logger::kLevelDebug, kNerboLogModule, kNerboSdkTag, kNerboSdkTag, "%s:%s",
                   location, message);
    }
}

}  // namespace

NerboSDK& NerboSDK::GetInstance() {
    static platform::NoDestructor<NerboSDK> sdk;
    return *sdk;
}

NerboInitResult NerboSDK::Init(const std::string& rootPath, bool enableCrash, int64_t reportId) {
    uint8_t state = kNerboStateIdle;
    // Only one caller can move idle to running. On failure the exchange writes the state it found
    // into the local variable, which then tells a finished initialisation from one still under
    // way.
    if (!state_.compare_exchange_strong(state, kNerboStateRunning)) {
        return state == kNerboStateDone ? NerboInitResult::kAlreadyDone
                                        : NerboInitResult::kUnderWay;
    }
    const auto fail = [this](const std::string& path, const std::string& reason) {
        PLATFORM_LOG(kError, kNerboSdkTag, "Init: folder %s not ready: %s", path.c_str(),
                     reason.c_str());
        {
            platform::MutexLock lock(mutex_);
            failed_path_ = path;
            failed_reason_ = reason;
        }
        // Goes back to idle only after path and reason are stored, so a retry on another thread
        // cannot have its own failure overwritten by this one.
        state_.store(kNerboStateIdle);
        return NerboInitResult::kFolderNotReady;
    };
    // Without this check an empty root would turn into "/crash/" and "/umb_stat/" at the top of
    // the file system.
    if (rootPath.empty()) return fail(rootPath, "empty root path");
    std::string reason;
    const std::string crashDir = rootPath + "/crash/";
    if (enableCrash && !NerboPrepareFolder(crashDir, &reason)) return fail(crashDir, reason);
    const std::string statDir = rootPath + "/umb_stat/";
    if (!NerboPrepareFolder(statDir, &reason)) return fail(statDir, reason);

    // Must precede InitCrash: with the initial -1 still in place, SendEventById would refuse the
    // crash events.
    report_id_.store(reportId);
    SetupNativeEventReporting(statDir);
    NerboLogAdapter::Start();
    if (enableCrash) InitCrash();
    // Set last, so IsInitialised answers true only once every step above has run.
    state_.store(kNerboStateDone);
    return NerboInitResult::kInitialised;
}

std::string NerboSDK::FailedPath() const {
    platform::MutexLock lock(mutex_);
    return failed_path_;
}

std::string NerboSDK::FailedReason() const {
    platform::MutexLock lock(mutex_);
    return failed_reason_;
}

// Hands out a shared reference, so a caller's capturer stays alive even if this object drops its
// own. Null before the crash set-up, without crash capture, or after a failed start.
std::shared_ptr<umb_crash::CrashSDK> NerboSDK::GetCrashSDK() const {
    platform::MutexLock lock(mutex_);
    return crash_sdk_;
}

// Fills the capturer's configuration from NerboSDKInfo as it stands at this moment, so values set
// there later do not reach it. CreateCrashSDK overwrites the build identity; the application name
// and version, uid and module come through from here.
void NerboSDK::InitCrash() {
    const NerboSDKInfo& info = NerboSDKInfo::GetInstance();
    umb_crash::CrashSDKConfig config;
    config.crashAppId = kNerboSdkRecordAppId;
    config.sdkVersion = SdkIdentity::Version();
    config.sdkSubVer = SdkIdentity::ComponentName();
    config.sdkBuildId = SdkIdentity::BuildId();
    config.sdkBuildTime = SdkIdentity::BuildTime();
    config.sdkType = SdkIdentity::EditionName();
    config.appName = info.GetBundleId();
    config.appVersion = info.GetAppVersion();
    config.uid = info.GetUserId();
    config.sdkName = config.sdkType;
    config.module = SdkIdentity::ComponentName();

    // Before the set-up, so that its lines reach the log module too.
    umb_crash::SetCrashLogSink(NerboCrashLogSink);
    umb_crash::InstallPosixCrashCapture();
    std::shared_ptr<umb_crash::CrashSDK> sdk = SdkIdentity::CreateCrashSDK(config);
    {
        // Only the assignment is locked. The local reference serves for the calls below, so none
        // of them runs while mutex_ is held.
        platform::MutexLock lock(mutex_);
        crash_sdk_ = sdk;
    }
    sdk->AddModule(SdkIdentity::CrashModuleName());  // already there: refused
    // The callback keeps a bare pointer to this object, which must therefore outlive the capturer.
    sdk->SetCrashCallback(
        [this](const umb_crash::CrashDescInfo& crash) { ReportCrashEvent(true, crash); });

    // The previous run's crash, read before this run's capture starts; an invalid record sends no
    // event.
    const umb_crash::CrashDescInfo last = sdk->GetLastCrashInfo();
    if (last.IsValid()) ReportCrashEvent(false, last);

    UMB_LOG_AS(umb_logger::kLevelInfo, kNerboLogModule, kNerboSdkTag, kNerboSdkTag,
               "InitCrash: crashAppId %s", config.crashAppId.c_str());
    const bool started = sdk->Start();
    sendReportEvent(kNerboEventCrashStart,
                    std::string("result=") + (started ? "1" : "0") +
                        "&umb=1&module=" + SdkIdentity::EditionName(),
                    0);
    // A failed start does not fail Init: it shows as result=0 in event 11101 and as a null
    // GetCrashSDK.
    if (!started) {
        sdk->Stop();
        platform::MutexLock lock(mutex_);
        crash_sdk_.reset();
    }
}

void NerboSDK::ReportCrashEvent(bool afterCapture, const umb_crash::CrashDescInfo& info) {
    const std::string text =
        "type=" + std::to_string(info.crashType) + "&crashModule=" + info.crashModule +
        "&crashId=" + info.crashId + "&stackId=" + info.stackId +
        "&matchExactly=" + (info.appFirstIndex == info.moduleFirstIndex ? "1" : "0") +
        "&umb=1&module=" + SdkIdentity::EditionName();
    // Adds 2 for a crash of the previous run and 1 for a non-zero capture result: a previous crash
    // with result 0 gives 11102 + 2 = 11104, a fresh one with result 5 gives 11102 + 1 = 11103.
    const uint32_t eventId =
        kNerboEventCrashHandled + (afterCapture ? 0 : 2) + (info.captureResult != 0 ? 1 : 0);
    sendReportEvent(eventId, text, afterCapture ? 1 : 0);
}

// Answers what SendEventById answers: -1 for a negative report id, otherwise 0, even when no
// report object is found under the id. The outcome is logged either way.
int32_t NerboSDK::sendReportEvent(uint32_t eventId, const std::string& text, int priority) {
    const int32_t result =
        TesqoMirdleReporter::SendEventById(report_id_.load(), eventId, text.c_str(), priority);
    UMB_LOG_AS(umb_logger::kLevelDebug, kNerboLogModule, kNerboSdkTag, kNerboSdkTag,
               "sendReportEvent: eventId=%d, data{%s}, ret=%d", static_cast<int>(eventId),
               text.c_str(), result);
    return result;
}

void NerboSDK::ResetForTesting() {
    std::shared_ptr<umb_crash::CrashSDK> sdk;
    {
        platform::MutexLock lock(mutex_);
        // Taken out under the lock but stopped after it is released, so Stop does not run with
        // mutex_ held.
        sdk = std::move(crash_sdk_);
        crash_sdk_.reset();
        failed_path_.clear();
        failed_reason_.clear();
    }
    if (sdk) sdk->Stop();
    report_id_.store(-1);
    // Reopened last, so a new Init cannot begin while the old capturer and report id are still
    // being cleared.
    state_.store(kNerboStateIdle);
}

}  // namespace zerivo::nerbo

zerivo::nerbo::NerboInitResult nerbo_TesqoInit(const std::string& rootPath, bool enableCrash,
                                               int64_t reportId) {
    return zerivo::nerbo::NerboSDK::GetInstance().Init(rootPath, enableCrash, reportId);
}
