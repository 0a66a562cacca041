#pragma once
// The identity registration hands to the native side: module, version, the application's bundle
// identifier and version, and the user id ("none" until set). registerSDK fills it; the crash
// capturer's configuration reads it. Process-wide record, made on first use; every accessor is
// safe from any thread and copies under the record's lock.

#include <string>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

class NerboSDKInfo {
  public:
    static NerboSDKInfo& GetInstance();

    std::string GetModule() const;
    std::string GetVersion() const;
    std::string GetBundleId() const;
    std::string GetAppVersion() const;
    std::string GetUserId() const;

    void SetModule(const std::string& module);
    void SetVersion(const std::string& version);
    void SetBundleId(const std::string& bundleId);
    void SetAppVersion(const std::string& appVersion);
    void SetUserId(const std::string& userId);

  private:
    NerboSDKInfo() = default;

    mutable platform::Mutex mutex_;
    std::string module_ GUARDED_BY(mutex_);
    std::string version_ GUARDED_BY(mutex_);
    std::string bundle_id_ GUARDED_BY(mutex_);
    std::string app_version_ GUARDED_BY(mutex_);
    std::string user_id_ GUARDED_BY(mutex_) = "none";
};

}  // namespace zerivo::nerbo
