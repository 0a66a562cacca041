/*
 * Passes environment reads, changes and options on to EnvManager, turning environment numbers
 * outside 1 to 3 into 0 in both directions.
 */
#include "engine/base/TesqoEnv.h"

#include "engine/base/EnvManager.h"

namespace avbase {

std::shared_ptr<TesqoEnv> TesqoEnv::getInstance() {
    static const std::shared_ptr<TesqoEnv> instance(new TesqoEnv());
    return instance;
}

int32_t TesqoEnv::globalEnvironment() const {
    const int32_t env = avbase::EnvManager::GetInstance().GetGlobalEnv();
    return (env >= 1 && env <= 3) ? env : 0;
}

bool TesqoEnv::setGlobalEnvironment(int32_t env, Error* error) {
    auto& manager = avbase::EnvManager::GetInstance();
    const int32_t code = manager.SetGlobalEnv((env >= 1 && env <= 3) ? env : 0);
    // Success is judged by reading the environment back, not by the result code, and against the
    // number asked for: 7 is applied as 0 but still compared as 7.
    const bool applied = manager.GetGlobalEnv() == env;
    if (!applied && error) {
        *error = Error{kErrorDomain, code, avbase::EnvManager::GetResultName(code)};
    }
    return applied;
}

bool TesqoEnv::setOption(const std::string& key, const std::string& value) {
    return avbase::EnvManager::GetInstance().SetOption(key, value);
}

}  // namespace avbase
