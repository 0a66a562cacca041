#pragma once
// The configuration a product module gives the crash capturer: eleven texts, copied by whoever
// keeps them. A plain value; no thread contract of its own.

#include <string>

namespace umb_crash {

struct CrashSDKConfig {
    std::string crashAppId;    // application id under which the crash service files reports
    std::string sdkVersion;    // version of the reporting SDK
    std::string sdkSubVer;     // sub-version or component name
    std::string sdkBuildId;    // build id
    std::string sdkBuildTime;  // build time text
    std::string sdkType;       // SDK type or edition
    std::string appName;       // application id or name (the bundle identifier wins at set-up)
    std::string appVersion;    // application version (the platform's wins at set-up)
    std::string uid;           // user or device id (the statistics device id wins at set-up)
    std::string sdkName;       // SDK name
    std::string module;        // module that owns the configuration
};

}  // namespace umb_crash
