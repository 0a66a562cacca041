#include <memory>

#include "engine/base/EnvManager.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/stat/StatPipeline.h"

namespace umb_stat {

// The common set-up lives apart from the rest of the context so that users of
// the context (the crash record, the common parameters) do not pull the whole
// pipeline in.
void CommonStat::Setup(const std::string& name, const std::string& endpoint) {
    platform::MutexLock setup_lock(setup_mutex_);
    if (set_up_) return;
    set_up_ = true;
    InstallStatPipeline();
    name_ = name;
    StatManagerConfig config;
    config.businessType = "base";
    auto base = avbase::EnvManager::GetInstance().GetBaseLogConfig();
    if (base) {
        config.grxEndPoint = base->GetEndpoint();
        config.grxProject = base->GetProject();
    }
    if (!endpoint.empty()) config.grxEndPoint = endpoint;
    config.grxLogStore = "common";
    config.cachePath = GetCacheDir(false);
    // The destination is chosen here (log store "common"), so the manager keeps
    // it.
    auto options = StatManagerOptions::Create();
    StatManagerOptions::SetKeepConfiguredDestination(options, true);
    StatManagerOptions::SetRecordParamsForCrash(options, true);
    manager_ = std::make_unique<StatManager>();
    manager_->Init(config, options);
    manager_->SetStringParamGetter([](const CustomParam& param) {
        return CommonStat::GetInstance().GetCommonTag(param.name);
    });
    manager_->SetUploadListener([](StatPriority priority, uint64_t seq, bool from_retry) {
        CommonStat::GetInstance().DispatchUpload(priority, seq, from_retry);
    });
    SetCommonStatManager(manager_.get());
    PushCommonParams();
}

}  // namespace umb_stat
