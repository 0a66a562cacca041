/*
 * Registers one process-wide factory that makes a new StatManagerImpl on each call; std::call_once
 * holds concurrent first callers until it is set.
 */
#include "telemetry/stat/StatPipeline.h"

#include <memory>
#include <mutex>

#include "engine/base/StatManager.h"
#include "telemetry/stat/StatManagerImpl.h"

namespace umb_stat {

void InstallStatPipeline() {
    static std::once_flag once;
    std::call_once(once, [] {
        SetStatManagerImplFactory(
            []() -> std::shared_ptr<StatManager> { return std::make_shared<StatManagerImpl>(); });
    });
}

}  // namespace umb_stat
