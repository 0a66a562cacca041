#pragma once
// The toolkit's entry and public identity. registerSDK is the application's first call: it sets
// the identity, sends the initialisation event 11001 (once per process) and runs the one-time
// native initialisation under rootPath() (crash and statistics folders, the statistics cache, the
// log module, the crash capturer, events 11101 and 11104/11105). It may be called again: a failed
// initialisation is tried again, a successful one is not repeated.
//
// Process-wide state; every function is safe from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/ZanfoError.h"

namespace zanfo {

class TesqoEventReporterUGC;

// registerSDK's error code (domain kZanfoNerboErrorDomain): a folder under rootPath() could not
// be made or written; the description names it and the system's reason.
inline constexpr int64_t kZanfoRegisterFolderError = -20001001;

class ZanfoVideoSDKInfo {
  public:
    // None when the native initialisation is done (now or before), or under way on another
    // thread (this call does not wait for it); the error naming the path when a folder cannot be
    // made or written.
    static std::optional<ZanfoError> registerSDK();
    // The reporter of the initialisation event, made (and 11001 queued) on the first call.
    static std::shared_ptr<TesqoEventReporterUGC> reportForInit();
    // The caches folder with "com.zanfo.nerbo" appended.
    static std::string rootPath();
    // The identity, seven lines to the system log.
    static void printSDKInfo();

    static std::string version();  // dotted three-part version
    static std::string module();   // "nerbo_pro"
    static int64_t versionCode();
    static std::string tesqoCommitId();
    static std::string mediaCoreCommitId();
    static std::string videoSDKCommitId();
    static std::string videoSDKBuildId();

    static void setUserId(const std::string& userId);
    static std::string userId();
    static void setSDKBundlePath(const std::string& path);
    // The set path, else the installed resource folder "ZanfoVideoSDKPro.bundle"; "" when absent.
    static std::string sdkBundlePath();
    static void setDeviceInfoUpload(bool uploaded);
    static bool deviceInfoUpload();

    // Log settings: product levels 2 verbose .. 6 and 7 error, others none; 1 stands for 7.
    static int64_t logLevel();
    static void setLogLevel(int64_t level);
    static void setDebugLogLevel(int64_t level);
    static std::string logPath();
    static std::string logUUID();
    // Uploads the product log from local midnight `days` days ago (0 or less count as 1) to
    // now + 100 s. A start before 1970 is clamped to 1970, so INT32_MAX days covers everything.
    static void uploadLog(int32_t days);
};

}  // namespace zanfo
