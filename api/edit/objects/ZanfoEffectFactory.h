#pragma once
// Makes the older paster a package folder stands for. createEffect: no folder (or "") gives a new
// text-only ZanfoEffectSubtitle; a relative folder is taken under the home folder (the data root,
// platform/DataRoot.h: the parent of DocumentsDir), an absolute one as it is. The folder's
// "config.json" (read through the package file checks) with the folder added as "path" then gives
// a ZanfoEffectCaption when it has "pText", else a ZanfoEffectPaster whose path is the folder.
// A folder without a readable "config.json", or whose JSON is no object or names pictures outside
// the folder, gives nothing with a log line. Synchronous; safe from any thread.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoEffectPasterBase.h"

namespace zanfo {

class ZanfoEffectFactory {
  public:
    static std::shared_ptr<ZanfoEffectPasterBase> createEffect(
        const std::optional<std::string>& folder);
};

}  // namespace zanfo
