#pragma once
// EffectFilterInfo: a shader filter on a source's preview, given as a shader-effect package
// folder. updateOption reuses the action's ShaderFilterOption (tag 9) in place or makes a new
// one and sets the size; with a package it copies the texts and the non-empty images and records
// the option, without one the option is answered unchanged and not recorded. The package is
// parsed once per folder. Copies keep the action id and share the parsed package.
// Thread contract: not locked; used on the update pass's thread.

#include <memory>
#include <string>

#include "engine/model/ActionSource.h"
#include "engine/model/ShaderEffectPackageCache.h"

namespace zerivo::nerbo {

class EffectFilterInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(EffectFilterInfo)

    EffectFilterInfo() = default;
    explicit EffectFilterInfo(std::string folder) : folder(std::move(folder)) {}
    EffectFilterInfo(const EffectFilterInfo& other);
    EffectFilterInfo& operator=(const EffectFilterInfo& other);

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;
    // The folder's package, or none when it does not parse.
    std::shared_ptr<ShaderEffectConfig> parse() const;
    bool operator==(const EffectFilterInfo& other) const { return folder == other.folder; }

    std::string folder;

  private:
    mutable ShaderEffectPackageCache cache_;
};

}  // namespace zerivo::nerbo
