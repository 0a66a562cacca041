/*
 * Turns a filter folder into a render option. The customized package loader is tried first, then
 * the cached older parse, whose type picks the tag. isLinkable makes the same two lookups, so
 * owners can ask beforehand whether updateOption would find a package.
 */
#include "engine/model/AnimationFilterInfo.h"

#include "engine/core/log/UmbLog.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/OptionTable.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kAnimationFilterTag = "AnimationFilterInfo";

int32_t TagOfType(int32_t type) {
    switch (type) {
        case 1:
            return kTagOfSoul;
        case 2:
            return kTagOfLutGlitch;
        case 3:
            return kTagOfDissolve;
        case 4:
            return kTagOfShake;
        case 5:
            return kTagOfBlurFilter;
        default:
            return kTagOfCustomizedEffect;
    }
}

}  // namespace

// The base is default-constructed, so the action id has to be copied by hand. warnedFolder_ is not
// copied, so a copy logs its own warning.
AnimationFilterInfo::AnimationFilterInfo(const AnimationFilterInfo& other)
    : ActionSource(), folder(other.folder), params(other.params), cache_(other.cache_) {
    setActionId(other.getActionId());
}

AnimationFilterInfo& AnimationFilterInfo::operator=(const AnimationFilterInfo& other) {
    setActionId(other.getActionId());
    folder = other.folder;
    params = other.params;
    cache_ = other.cache_;
    return *this;
}

void* AnimationFilterInfo::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AnimationFilterInfo::RTTI_GetClsId()) return this;
    return ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<ShaderEffectConfig> AnimationFilterInfo::parse() const {
    return cache_.get(folder);
}

bool AnimationFilterInfo::isLinkable() const {
    int code = 0;
    // Only the presence of a config counts; the code is not read.
    if (tolm::CustomizedEffectBuilder::LoadConfig(folder, code)) return true;
    return parse() != nullptr;
}

std::shared_ptr<Option> AnimationFilterInfo::updateOption(const std::shared_ptr<Option>& option,
                                                          uint32_t width, uint32_t height,
                                                          ActionUpdateResult* result) {
    int code = 0;
    std::shared_ptr<AnimationFilterOption> out;
    if (auto package = tolm::CustomizedEffectBuilder::LoadConfig(folder, code)) {
        out = std::make_shared<AnimationFilterOption>(kTagOfCustomizedEffect);
        out->package = std::move(package);
        // The overrides are parsed for this kind of package only; the older kinds below do not use
        // params.
        out->params = tolm::CustomizedEffectBuilder::ParseConfig(params);
    } else if (auto older = parse()) {
        const int32_t tag = TagOfType(older->type);
        // This kind alone needs the two image paths, which the derived option carries.
        if (tag == kTagOfLutGlitch) {
            auto lut = std::make_shared<LutGlitchOption>();
            lut->lutPath = older->lutPath;
            lut->noisePath = older->noisePath;
            out = std::move(lut);
        } else {
            out = std::make_shared<AnimationFilterOption>(tag);
        }
    } else {
        // Remembers the last folder warned about, so repeated passes over the same folder log
        // once.
        if (warnedFolder_ != folder) {
            UMB_LOGW(kAnimationFilterTag,
                     "animation filter folder is no effect package, not linked path:%s ",
                     folder.c_str());
            warnedFolder_ = folder;
        }
        // Leaves before addOption, so the pass records nothing for this filter.
        return option;
    }
    out->width = width;
    out->height = height;
    // addOption ignores id 0, so a filter without an action still gets its option answered, but
    // not recorded.
    if (result) result->addOption(out, getActionId());
    return out;
}

}  // namespace zerivo::nerbo
