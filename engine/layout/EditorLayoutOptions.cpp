/*
 * Implements the checked casts of the editor's option classes and reads MV item data out of an
 * option. Each RTTI_CastTo answers for its own class id and passes other ids to its direct base,
 * so an option can also be fetched as one of its base types. MvItemOf builds on such casts to
 * treat three option types alike.
 */
#include "engine/layout/EditorLayoutOptions.h"

#include "engine/layout/OptionCast.h"
#include "renderer/options/MvBlendOption.h"

namespace zerivo::nerbo {

BackgroundDisplayOption::~BackgroundDisplayOption() = default;
void* BackgroundDisplayOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == BackgroundDisplayOption::RTTI_GetClsId()) return this;
    return BackgroundGroupOption::RTTI_CastTo(clsId);
}

AnimationFilterGroupOption::~AnimationFilterGroupOption() = default;
void* AnimationFilterGroupOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AnimationFilterGroupOption::RTTI_GetClsId()) return this;
    return GroupOption::RTTI_CastTo(clsId);
}

AnimationEffectUpdateOption::~AnimationEffectUpdateOption() = default;
void* AnimationEffectUpdateOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AnimationEffectUpdateOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

BlurBackgroundOption::~BlurBackgroundOption() = default;
void* BlurBackgroundOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == BlurBackgroundOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

MvFilterOption::~MvFilterOption() = default;
void* MvFilterOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == MvFilterOption::RTTI_GetClsId()) return this;
    // A request for ShaderFilterOption fails the test above and is settled here; naming a base
    // further up would skip that class.
    return ShaderFilterOption::RTTI_CastTo(clsId);
}

MvAnimationTrackOption::~MvAnimationTrackOption() = default;
void* MvAnimationTrackOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == MvAnimationTrackOption::RTTI_GetClsId()) return this;
    return AlphaTrackOption::RTTI_CastTo(clsId);
}

std::optional<MvItemInfo> MvItemOf(Option* option) {
    if (auto* blend = OptionAs<MvBlendOption>(option)) {
        // This option keeps the fields separately, so they are gathered by position: their order
        // must follow the declaration order in MvItemInfo.
        return MvItemInfo{blend->itemId, blend->itemName, blend->inputIds, blend->blendName,
                          blend->animationName};
    }
    if (auto* filter = OptionAs<MvFilterOption>(option)) return filter->item;
    if (auto* track = OptionAs<MvAnimationTrackOption>(option)) return track->item;
    return std::nullopt;
}

}  // namespace zerivo::nerbo
