#pragma once
// The native identity of the component: constants of this build, and the crash capturer made
// with that identity. Version, BuildId and BuildTime are fixed when the build is configured
// (BuildTime from the source commit's time, yymmddHHMMSS), so a rebuild of one commit keeps them.
//
// Crash modules: CreateCrashSDK adds CrashModuleName, the base name of the image that holds the
// toolkit ("zanfo" for libzanfo.so.0; the executable when the toolkit is linked into it) and every
// name given to AddCrashModule before. Safe from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "telemetry/crash/CrashSDKConfig.h"

namespace umb_crash {
class CrashSDK;
}

namespace zerivo::nerbo {

class SdkIdentity {
  public:
    static std::string Version();    // dotted three-part version
    static std::string BuildId();    // eight decimal digits
    static std::string BuildTime();  // twelve decimal digits, yymmddHHMMSS
    static std::string CommitId();   // seven hexadecimal digits of the source commit
    static std::string ComponentName() { return "ugc"; }
    static std::string EditionName() { return "Pelmora"; }
    static std::string CrashModuleName() { return "TesqoSDK_Pelmora"; }
    static int32_t IsReleaseBuild() { return 1; }
    static bool IsUmbMember() { return true; }

    // Base name of the image that holds the toolkit; "" when the loader cannot tell.
    static std::string ImageModuleName();
    // A further module name for the crash capturers made later (an application's own library, or
    // a test's faulting library). Empty names and repeats are ignored.
    static void AddCrashModule(const std::string& name);
    // CrashModuleName, ImageModuleName and the added names, without repeats.
    static std::vector<std::string> CrashModuleNames();

    // A copy of `config` with the component's identity over it (crash app id, versions, build,
    // edition, sdk name), made into a crash capturer that holds CrashModuleNames.
    static std::shared_ptr<umb_crash::CrashSDK> CreateCrashSDK(
        const umb_crash::CrashSDKConfig& config);
};

}  // namespace zerivo::nerbo
