/*
 * Supplies the build's identity strings and makes crash capturers stamped with them. The strings
 * come from build macros, with fallbacks when the build defines none. Names given to
 * AddCrashModule collect in a locked process-wide list, which CrashModuleNames merges with the
 * fixed name and the image's name, and CreateCrashSDK registers the result.
 */
#include "sdk/native/SdkIdentity.h"

#include <dlfcn.h>

#include <algorithm>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashSDK.h"

// Set by the build from the project version and the source commit (sdk/CMakeLists.txt).
#ifndef ZANFO_SDK_VERSION
#define ZANFO_SDK_VERSION "0.1.0"
#endif
#ifndef ZANFO_SDK_BUILD_ID
#define ZANFO_SDK_BUILD_ID "20250101"
#endif
#ifndef ZANFO_SDK_BUILD_TIME
#define ZANFO_SDK_BUILD_TIME "250101000000"
#endif
#ifndef ZANFO_SDK_COMMIT
#define ZANFO_SDK_COMMIT "0000000"
#endif

namespace zerivo::nerbo {
namespace {

constexpr const char* kIdentityCrashAppId = "zanfotrel-linux";

struct IdentityExtraModules {
    platform::Mutex mutex;
    std::vector<std::string> names GUARDED_BY(mutex);
};

IdentityExtraModules& IdentityExtras() {
    static platform::NoDestructor<IdentityExtraModules> modules;
    return *modules;
}

}  // namespace

std::string SdkIdentity::Version() {
    return ZANFO_SDK_VERSION;
}

std::string SdkIdentity::BuildId() {
    return ZANFO_SDK_BUILD_ID;
}

std::string SdkIdentity::BuildTime() {
    return ZANFO_SDK_BUILD_TIME;
}

std::string SdkIdentity::CommitId() {
    return ZANFO_SDK_COMMIT;
}

std::string SdkIdentity::ImageModuleName() {
    Dl_info info{};
    // Looks up the image containing this very function, so the answer follows wherever the code
    // was linked. dladdr returns 0 when no image matches.
    if (dladdr(reinterpret_cast<void*>(&SdkIdentity::ImageModuleName), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return std::string(umb_crash::ModuleBaseName(info.dli_fname));
}

void SdkIdentity::AddCrashModule(const std::string& name) {
    if (name.empty()) return;
    IdentityExtraModules& extra = IdentityExtras();
    platform::MutexLock lock(extra.mutex);
    if (std::find(extra.names.begin(), extra.names.end(), name) == extra.names.end()) {
        extra.names.push_back(name);
    }
}

// Order is fixed name, image name, then added names as they came. A name equal to an earlier one
// is dropped, so an added "TesqoSDK_Pelmora" still appears once.
std::vector<std::string> SdkIdentity::CrashModuleNames() {
    std::vector<std::string> names = {CrashModuleName()};
    const auto add = [&names](const std::string& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    };
    add(ImageModuleName());
    IdentityExtraModules& extra = IdentityExtras();
    platform::MutexLock lock(extra.mutex);
    for (const std::string& name : extra.names) add(name);
    return names;
}

std::shared_ptr<umb_crash::CrashSDK> SdkIdentity::CreateCrashSDK(
    const umb_crash::CrashSDKConfig& config) {
    // Works on a copy, so the caller's configuration stays as it was and its fields not
    // overwritten below are kept.
    umb_crash::CrashSDKConfig own = config;
    own.crashAppId = kIdentityCrashAppId;
    own.sdkVersion = Version();
    own.sdkSubVer = ComponentName();
    own.sdkBuildId = BuildId();
    own.sdkBuildTime = BuildTime();
    own.sdkType = EditionName();
    own.sdkName = own.sdkType;
    std::shared_ptr<umb_crash::CrashSDK> sdk = umb_crash::CrashSDK::Create(own);
    // The names are read once here; one added afterwards reaches only capturers created later.
    for (const std::string& name : CrashModuleNames()) sdk->AddModule(name);
    return sdk;
}

}  // namespace zerivo::nerbo
