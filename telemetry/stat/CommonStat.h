#pragma once
// The process-wide context behind the common statistics manager (business type "base", log store
// "common"): its cache folder and the common tags every record of the common manager carries.
//
// Setup(name, endpoint) runs once per process (later calls do nothing): it installs the
// statistics pipeline, creates the common manager, pushes the common parameters (19 fixed ids and
// the tags as custom parameters) and registers the manager as the common one. `name` (may be
// empty) names the cache folder "<app support>/umb_stat_<name>"; a non-empty `endpoint` replaces
// the environment's destination endpoint of business type "base".
//
// GetCommonInstallUuid answers the common manager's install uuid for any other business type, so
// that every manager of the process reports the same one.
//
// Thread contract: any thread; Setup must finish before other threads use the common manager.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/StatManager.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_stat {

class CommonStat {
  public:
    static CommonStat& GetInstance();

    void Setup(const std::string& name, const std::string& endpoint);
    // Unless keep_current, recomputes the folder from the application-support folder.
    std::string GetCacheDir(bool keep_current);
    std::string GetCommonTag(const std::string& key);
    void AddCommonTags(const std::map<std::string, std::string>& tags);
    void PushCommonParams();

    // Upload listeners of the common manager: Setup installs one listener on it that calls every
    // listener added here (in key order, without a lock held). Add replaces the one under `key`.
    void AddUploadListener(const std::string& key, UploadListener listener);
    void RemoveUploadListener(const std::string& key);

    // The common manager made by Setup, or null before it.
    StatManager* GetManager();

    // The fixed common parameter ids that the common manager carries and the crash record mirrors.
    static const std::vector<uint32_t>& CommonParamIds();

  private:
    friend class platform::NoDestructor<CommonStat>;
    CommonStat() = default;
    std::vector<std::string> GetCommonTagKeys();

    platform::Mutex mutex_;
    std::map<std::string, std::string> tags_ GUARDED_BY(mutex_);
    platform::Mutex setup_mutex_;
    bool set_up_ GUARDED_BY(setup_mutex_) = false;
    std::string name_;
    std::string cache_dir_;
    std::unique_ptr<StatManager> manager_;  // the common manager, alive for the process
    platform::Mutex listener_mutex_;
    std::map<std::string, UploadListener> listeners_ GUARDED_BY(listener_mutex_);
    void DispatchUpload(StatPriority priority, uint64_t seq, bool from_retry);
};

std::string GetCommonInstallUuid(StatManager* manager);

}  // namespace umb_stat
