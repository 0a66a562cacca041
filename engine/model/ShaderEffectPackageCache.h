#pragma once
// ShaderEffectPackageCache: the parsed shader-effect package of one folder. get(folder) answers
// the cached package while the folder is the one last parsed; otherwise it parses the folder:
// a package that parses replaces the cache, a failure drops it (the parsed path stays) and
// answers none. Copies share the parsed package.
// Thread contract: not locked; used on the thread of the update pass.

#include <memory>
#include <string>

#include "engine/tools/ShaderEffectConfig.h"

namespace zerivo::nerbo {

class ShaderEffectPackageCache {
  public:
    std::shared_ptr<ShaderEffectConfig> get(const std::string& folder);
    void clear();

  private:
    std::string parsedPath_;
    std::shared_ptr<ShaderEffectConfig> package_;
};

}  // namespace zerivo::nerbo
