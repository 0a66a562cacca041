/*
 * Remembers the last parsed shader-effect package, so repeated requests for one folder skip
 * parsing.
 */
#include "engine/model/ShaderEffectPackageCache.h"

namespace zerivo::nerbo {

std::shared_ptr<ShaderEffectConfig> ShaderEffectPackageCache::get(const std::string& folder) {
    if (package_ && parsedPath_ == folder) return package_;
    auto package = std::make_shared<ShaderEffectConfig>();
    if (!ParseShaderEffectConfig(folder.c_str(), *package)) {
        // With package_ null the test at the top fails, so the same folder is parsed afresh next
        // time.
        package_.reset();
        return nullptr;
    }
    package_ = std::move(package);
    parsedPath_ = folder;
    return package_;
}

void ShaderEffectPackageCache::clear() {
    parsedPath_.clear();
    package_.reset();
}

}  // namespace zerivo::nerbo
