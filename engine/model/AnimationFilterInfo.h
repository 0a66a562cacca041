#pragma once
// AnimationFilterInfo: an animation filter on a source's preview, given as a package folder and
// the application's parameter overrides (a JSON array of params). updateOption always makes a
// new option (a rebuild of the action) and records it:
// - a customized effect package: tag 44 with the package and the parsed overrides;
// - otherwise an older shader-effect package by its type: 1 -> 41, 2 -> 40 (a LutGlitchOption
//   with folder + "/color.png" and folder + "/color2.png"), 3 -> 45, 4 -> 42, 5 -> 43, any other
//   type -> 44 without a package;
// - a folder of neither kind makes no option: the option given is answered unchanged and not
//   recorded, with one warning per folder, and isLinkable() is false so that owners leave the
//   filter out of the chain.
// The shader-effect package is parsed once per folder. Copies keep the action id.
// Thread contract: not locked; used on the update pass's thread.

#include <memory>
#include <string>

#include "engine/model/ActionSource.h"
#include "engine/model/ShaderEffectPackageCache.h"

namespace zerivo::nerbo {

class AnimationFilterInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(AnimationFilterInfo)

    AnimationFilterInfo() = default;
    AnimationFilterInfo(std::string folder, std::string params)
        : folder(std::move(folder)), params(std::move(params)) {}
    AnimationFilterInfo(const AnimationFilterInfo& other);
    AnimationFilterInfo& operator=(const AnimationFilterInfo& other);

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;
    // The folder's older shader-effect package, or none.
    std::shared_ptr<ShaderEffectConfig> parse() const;
    // Whether the folder holds either kind of package.
    bool isLinkable() const;
    bool operator==(const AnimationFilterInfo& other) const {
        return folder == other.folder && params == other.params;
    }

    std::string folder;
    std::string params;

  private:
    mutable ShaderEffectPackageCache cache_;
    std::string warnedFolder_;
};

}  // namespace zerivo::nerbo
