// ZanfoVideoSDKInfo: registration, identity and the process-wide settings. The log settings are in
// ZanfoVideoSDKInfoLog.cpp.
//
// registerSDK from several threads at once: one caller initialises and answers its outcome; a
// caller that finds the initialisation under way on another thread returns at once with no error,
// as after a success, and does not wait for it.

#include "sdk/public/ZanfoVideoSDKInfo.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "engine/base/FileUtils.h"
#include "engine/base/UMBUtilsPosix.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/AppInfo.h"
#include "platform/DataRoot.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "platform/ResourceDir.h"
#include "platform/SystemLog.h"
#include "sdk/native/NerboSDK.h"
#include "sdk/native/NerboSDKInfo.h"
#include "sdk/native/SdkIdentity.h"
#include "sdk/public/TesqoEventReporterConfigUGC.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/TesqoMirdleInfoUtilsUGC.h"

namespace zanfo {
namespace {

constexpr const char* kSdkInfoRootFolder = "com.zanfo.nerbo";
constexpr const char* kSdkInfoBundleName = "ZanfoVideoSDKPro.bundle";
constexpr int32_t kSdkInfoInitEvent = 11001;

// The mutex covers the two strings. The flag is atomic, and reporter relies on reporterOnce
// instead of the mutex, so read it only after passing through the call_once in reportForInit.
struct SdkInfoState {
    platform::Mutex mutex;
    std::string userId GUARDED_BY(mutex);
    // Empty optional means no path was set, which differs from a path set to "": that one is
    // returned as it is and stops the search in sdkBundlePath.
    std::optional<std::string> bundlePath GUARDED_BY(mutex);
    std::atomic<bool> deviceInfoUploaded{false};
    std::once_flag reporterOnce;
    std::shared_ptr<TesqoEventReporterUGC> reporter;  // written once, under reporterOnce
};

SdkInfoState& SdkInfoShared() {
    // A function-local static is built on first use, and the language makes concurrent first calls
    // wait for that one construction.
    static platform::NoDestructor<SdkInfoState> state;
    return *state;
}

// "1.2.3" -> 10203; parts past 99 are cut to 99.
int64_t SdkInfoVersionCode(const std::string& version) {
    int64_t code = 0;
    size_t start = 0;
    for (int part = 0; part < 3; ++part) {
        int64_t value = 0;
        size_t pos = start;
        while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9') {
            // Clamping at each digit, not after the loop, keeps a long run of digits from
            // overflowing: "123" goes 1, 12, 99, and further digits stay at 99.
            value = std::min<int64_t>(value * 10 + (version[pos] - '0'), 99);
            ++pos;
        }
        code = code * 100 + value;
        // Steps over one character, whatever it is, as the separator. At the end of the text the
        // remaining parts count as 0, so "1.2" gives 10200.
        start = pos < version.size() ? pos + 1 : pos;
    }
    return code;
}

}  // namespace

// Fills in the native identity first, then obtains the reporter, because its report id is an
// argument of the native initialisation. The identity is written again on every call, so a retry
// picks up a user id set since the last attempt.
std::optional<ZanfoError> ZanfoVideoSDKInfo::registerSDK() {
    using zerivo::nerbo::NerboSDKInfo;
    NerboSDKInfo& info = NerboSDKInfo::GetInstance();
    info.SetModule(module());
    info.SetVersion(version());
    info.SetBundleId(platform::AppInfo::Get(platform::kAppIdentifierKey).value_or(""));
    std::string uid = userId();
    // The generated id goes to the native info alone. It is not stored in the shared state, so
    // userId() stays empty and the next call without a user id generates again.
    if (uid.empty()) uid = TesqoMirdleInfoUtilsUGC::generateUUID();
    info.SetUserId(uid);
    std::optional<std::string> appVersion = platform::AppInfo::Get(platform::kAppShortVersionKey);
    if (!appVersion) appVersion = platform::AppInfo::Get(platform::kAppVersionKey);
    if (appVersion) info.SetAppVersion(*appVersion);

    const std::shared_ptr<TesqoEventReporterUGC> reporter = reportForInit();
    // -1 stands for having no reporter; initialisation still goes ahead without one.
    const int64_t reportId = reporter ? reporter->getEventReportId() : -1;
    const zerivo::nerbo::NerboInitResult result = nerbo_TesqoInit(rootPath(), true, reportId);
    // A folder failure is the one result reported as an error; every other result, including a run
    // under way elsewhere, answers none.
    if (result != zerivo::nerbo::NerboInitResult::kFolderNotReady) return std::nullopt;
    zerivo::nerbo::NerboSDK& sdk = zerivo::nerbo::NerboSDK::GetInstance();
    return ZanfoError{kZanfoNerboErrorDomain, kZanfoRegisterFolderError,
                      "folder not ready: " + sdk.FailedPath() + " (" + sdk.FailedReason() + ")"};
}

std::shared_ptr<TesqoEventReporterUGC> ZanfoVideoSDKInfo::reportForInit() {
    SdkInfoState& state = SdkInfoShared();
    // Callers arriving during the first run wait for it, and completing call_once makes the
    // written pointer visible to them without the mutex. The flag is spent even when creation
    // gives null, so later calls then return null without trying again.
    std::call_once(state.reporterOnce, [&state] {
        TesqoEventReporterConfigUGC config;
        config.businessType = 1;
        config.useExternalAuth = false;
        std::shared_ptr<TesqoEventReporterUGC> reporter =
            TesqoEventReporterUGC::createWithConfig(config);
        if (!reporter) return;
        // The order is build, tesqo, media core, video SDK. Empty ids keep their separators, so
        // four empty ones give "+++".
        reporter->setBuildIdCommitIdString(videoSDKBuildId() + "+" + tesqoCommitId() + "+" +
                                           mediaCoreCommitId() + "+" + videoSDKCommitId());
        reporter->setSDKVersion(version());
        reporter->setModuleName("sdk");
        // Takes the user id as it stands at the first call; a later setUserId changes the shared
        // state but not this reporter. Without a user id this passes "", not the id generated in
        // registerSDK.
        reporter->updateUserId(userId());
        state.reporter = reporter;
        // Posted after the setters above, so the event goes out with the identity in place. The
        // task holds its own shared_ptr, which keeps the reporter alive until it has run.
        avbase::async_task::PostTask([reporter] { reporter->sendEvent(kSdkInfoInitEvent, {}); },
                                     {"SdkInit-11001", "ZanfoVideoSDKInfo"});
    });
    return state.reporter;
}

std::string ZanfoVideoSDKInfo::rootPath() {
    return platform::CachesDir() + "/" + kSdkInfoRootFolder;
}

void ZanfoVideoSDKInfo::printSDKInfo() {
    const std::string rule = "-----Zanfo Video SDK info-----\n";
    platform::WriteSystemLog(rule);
    platform::WriteSystemLog("version:            " + version() + "\n");
    platform::WriteSystemLog("module:             " + module() + "\n");
    platform::WriteSystemLog("tesqoCommitId:      " + tesqoCommitId() + "\n");
    platform::WriteSystemLog("mediaCoreCommitId:  " + mediaCoreCommitId() + "\n");
    platform::WriteSystemLog("videoSDKCommitId:   " + videoSDKCommitId() + "\n");
    platform::WriteSystemLog("videoSDKBuildId:    " + videoSDKBuildId() + "\n");
    platform::WriteSystemLog(rule);
}

std::string ZanfoVideoSDKInfo::version() {
    return zerivo::nerbo::SdkIdentity::Version();
}

std::string ZanfoVideoSDKInfo::module() {
    return "nerbo_pro";
}

int64_t ZanfoVideoSDKInfo::versionCode() {
    return SdkInfoVersionCode(version());
}

std::string ZanfoVideoSDKInfo::tesqoCommitId() {
    return {};
}

std::string ZanfoVideoSDKInfo::mediaCoreCommitId() {
    return {};
}

std::string ZanfoVideoSDKInfo::videoSDKCommitId() {
    return {};
}

std::string ZanfoVideoSDKInfo::videoSDKBuildId() {
    return {};
}

void ZanfoVideoSDKInfo::setUserId(const std::string& userId) {
    SdkInfoState& state = SdkInfoShared();
    platform::MutexLock lock(state.mutex);
    state.userId = userId;
}

std::string ZanfoVideoSDKInfo::userId() {
    SdkInfoState& state = SdkInfoShared();
    platform::MutexLock lock(state.mutex);
    return state.userId;
}

void ZanfoVideoSDKInfo::setSDKBundlePath(const std::string& path) {
    SdkInfoState& state = SdkInfoShared();
    platform::MutexLock lock(state.mutex);
    state.bundlePath = path;
}

std::string ZanfoVideoSDKInfo::sdkBundlePath() {
    {
        SdkInfoState& state = SdkInfoShared();
        platform::MutexLock lock(state.mutex);
        // Copied out under the lock. The scope closes before the search below, so the file system
        // is not queried with the mutex held.
        if (state.bundlePath) return *state.bundlePath;
    }
    // Beside the toolkit's image, or in the installed resource folder.
    const std::string imageDir = avbase::util::UMBUtilsPosix::bundlePath();
    const std::string resourceDir = platform::ResourceDir();
    // The image's folder comes first and wins when both hold the bundle. The result is not stored,
    // so each call without a set path looks again.
    for (const std::string& folder : {imageDir, resourceDir}) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + kSdkInfoBundleName;
        if (avbase::util::IsDirectory(candidate)) return candidate;
    }
    return {};
}

void ZanfoVideoSDKInfo::setDeviceInfoUpload(bool uploaded) {
    SdkInfoShared().deviceInfoUploaded.store(uploaded);
}

bool ZanfoVideoSDKInfo::deviceInfoUpload() {
    return SdkInfoShared().deviceInfoUploaded.load();
}

}  // namespace zanfo
