/*
 * Turns a shader-effect folder into a shader filter option. updateOption gets the parsed package
 * through parse and the cache, then copies its texts and image paths into the option. The cache is
 * copied along with the info, so a copy starts from what is already parsed.
 */
#include "engine/model/EffectFilterInfo.h"

#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo {

EffectFilterInfo::EffectFilterInfo(const EffectFilterInfo& other)
    : ActionSource(), folder(other.folder), cache_(other.cache_) {
    setActionId(other.getActionId());
}

EffectFilterInfo& EffectFilterInfo::operator=(const EffectFilterInfo& other) {
    setActionId(other.getActionId());
    folder = other.folder;
    cache_ = other.cache_;
    return *this;
}

void* EffectFilterInfo::RTTI_CastTo(uint64_t clsId) {
    if (clsId == EffectFilterInfo::RTTI_GetClsId()) return this;
    return ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<ShaderEffectConfig> EffectFilterInfo::parse() const {
    // The folder is a public field that may change between calls, so it is passed along each time.
    return cache_.get(folder);
}

std::shared_ptr<Option> EffectFilterInfo::updateOption(const std::shared_ptr<Option>& option,
                                                       uint32_t width, uint32_t height,
                                                       ActionUpdateResult* result) {
    std::shared_ptr<Option> out = option;
    const uint64_t cls = ShaderFilterOption::RTTI_GetClsId();
    if (!out || out->tag != kTagOfShaderFilter || !out->RTTI_CastTo(cls))
        out = std::make_shared<ShaderFilterOption>();
    auto* filter = static_cast<ShaderFilterOption*>(out->RTTI_CastTo(cls));
    filter->width = width;
    filter->height = height;
    std::shared_ptr<ShaderEffectConfig> package = parse();
    // By now the size is already written, and a reused option still holds its earlier texts and
    // images.
    if (!package) return out;
    filter->vertexText = package->vertex;
    filter->fragmentText = package->fragment;
    // A reused option still lists the previous images; without this the new ones would be added
    // behind them.
    filter->lookupPaths.clear();
    // An empty entry reads as the folder itself ("folder/"): no image.
    for (const std::string& image : package->images)
        if (!image.empty() && image.back() != '/') filter->lookupPaths.push_back(image);
    if (result) result->addOption(out, getActionId());
    return out;
}

}  // namespace zerivo::nerbo
