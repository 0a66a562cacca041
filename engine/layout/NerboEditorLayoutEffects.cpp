// NerboEditorLayout: filters, animation effects, blurred backgrounds and render hooks.

#include <inttypes.h>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/OptionCast.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// The result points into the option's own string, so it lives only as long as the option and its
// path list. The callers use it at once, inside a log line. An option of another kind, or one
// without paths, gives an empty text.
const char* FilterPath(const Option* option) {
    auto* filter = OptionAs<ShaderFilterOption>(const_cast<Option*>(option));
    return filter && !filter->lookupPaths.empty() ? filter->lookupPaths.front().c_str() : "";
}

const char* EffectPath(const Option* option) {
    auto* effect = OptionAs<AnimationFilterOption>(const_cast<Option*>(option));
    return effect ? effect->extraText.c_str() : "";
}

}  // namespace

// ApplyFilter and SetFilter share this, each with its own map, so one target can carry a filter in
// both at once. Within a map a target has one action: a second option replaces the first on that
// same action, and the id already handed out stays good. A null option removes the filter and
// leaves `actionId` unwritten.
void NerboEditorLayout::SetTargetFilter(std::map<int32_t, Action*>& filters, uint32_t* actionId,
                                        std::shared_ptr<Option> option, int32_t target) {
    if (!option) {
        TOLM_LOG(tolm::kLogDebug)("delete filter");
        if (auto it = filters.find(target); it != filters.end()) {
            Remove(it->second);
            // The entry must go along with the action. Otherwise the next option for this target
            // would find the old pointer and be set on a removed action.
            filters.erase(it);
        }
        return;
    }
    // The lookup inserts a null entry for a new target, and the reference lets the next line fill
    // that entry in place.
    Action*& filter = filters[target];
    if (!filter) filter = NewAction();
    filter->setOption(std::move(option));
    if (actionId) *actionId = filter->getId();
}

void NerboEditorLayout::ApplyFilter(uint32_t* actionId, std::shared_ptr<Option> option,
                                    int32_t target) {
    // The path has to be logged before the call below, because the move leaves `option` empty.
    if (option) TOLM_LOG(tolm::kLogDebug)("apply filter path:%s", FilterPath(option.get()));
    SetTargetFilter(mFilters, actionId, std::move(option), target);
}

// Changes an existing filter only and never creates one. It searches the map behind ApplyFilter,
// so a target filled only through SetFilter counts as having none and gives false.
bool NerboEditorLayout::UpdateFilter(std::shared_ptr<Option> option, int32_t target) {
    if (!option || option->tag != kTagOfShaderFilter) {
        TOLM_LOG(tolm::kLogWarning)("effect option is invalid");
        return false;
    }
    TOLM_LOG(tolm::kLogDebug)("update filter path:%s", FilterPath(option.get()));
    auto it = mFilters.find(target);
    if (it == mFilters.end() || !it->second) {
        TOLM_LOG(tolm::kLogDebug)("update filter target %d has no filter", target);
        return false;
    }
    it->second->setOption(std::move(option));
    return true;
}

void NerboEditorLayout::SetFilter(int32_t target, std::shared_ptr<Option> option) {
    SetTargetFilter(mTargetFilters, nullptr, std::move(option), target);
}

// Unlike the filters, effects add up: each accepted call appends one more action to the group.
// Tags 40 to 45 are accepted, both ends included. The caller's option object is itself stored and
// has its size overwritten, so the caller should not share one object between effects that need
// different values.
void NerboEditorLayout::ApplyAnimationEffect(uint32_t* actionId, std::shared_ptr<Option> option) {
    if (!option || option->tag < 40 || option->tag > 45) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return;
    }
    // The group exists only while there are effects: the first one creates it here and
    // RemoveAnimationEffect drops it after the last.
    if (!mAnimationFilterGroup) {
        mAnimationFilterGroup = NewGroup(1);
        auto groupOption = std::make_shared<AnimationFilterGroupOption>();
        // Clamped before the cast, since a negative size would wrap to a huge unsigned one: -1
        // would become 4294967295.
        groupOption->width = static_cast<uint32_t>(std::max(mLayoutWidth, 0));
        groupOption->height = static_cast<uint32_t>(std::max(mLayoutHeight, 0));
        mAnimationFilterGroup->setOption(groupOption);
        TOLM_LOG(tolm::kLogInfo)
        ("create AnimationFilterGroup width %d height %d", mLayoutWidth, mLayoutHeight);
    }
    Action* effect = NewAction();
    option->width = static_cast<uint32_t>(std::max(mLayoutWidth, 0));
    option->height = static_cast<uint32_t>(std::max(mLayoutHeight, 0));
    effect->setOption(option);
    TOLM_LOG(tolm::kLogDebug)
    ("apply animation effect path:%s width %d height %d", EffectPath(option.get()), mLayoutWidth,
     mLayoutHeight);
    if (actionId) *actionId = effect->getId();
    mAnimationFilterGroup->addInnerAction(effect);
}

// Edits the stored option of one effect in place, found by its action id among the group's inner
// actions. False means a wrong update option, an unknown id or an effect without an option.
bool NerboEditorLayout::UpdateAnimationEffect(uint32_t actionId, std::shared_ptr<Option> update) {
    if (!update || update->tag != kTagOfAnimationEffectUpdate) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return false;
    }
    if (!mAnimationFilterGroup) {
        TOLM_LOG(tolm::kLogDebug)("update animation effect id %u not found", actionId);
        return false;
    }
    for (Action* effect : mAnimationFilterGroup->getInnerActions()) {
        if (effect->getId() != actionId) continue;
        std::shared_ptr<Option> option = effect->getOption();
        if (!option) return false;
        // -1 means "keep this value". An effect with start 1000 and duration 2000, updated with
        // start 3000 and duration -1, ends up with start 3000 and duration 2000.
        if (update->start != -1) option->start = update->start;
        if (update->duration != -1) option->duration = update->duration;
        TOLM_LOG(tolm::kLogDebug)("update animation effect path:%s", EffectPath(option.get()));
        effect->setOption(option);
        return true;
    }
    TOLM_LOG(tolm::kLogDebug)("update animation effect id %u not found", actionId);
    return false;
}

void NerboEditorLayout::RemoveAnimationEffect(uint32_t actionId) {
    TOLM_LOG(tolm::kLogDebug)("remove animation effect id:%d", actionId);
    if (!mAnimationFilterGroup) return;
    const bool removed = mAnimationFilterGroup->RemoveInnerActionById(actionId);
    TOLM_LOG(tolm::kLogInfo)
    ("animation filter group remove inner action by id(%d) succuess %d", actionId, removed ? 1 : 0);
    if (mAnimationFilterGroup->getInnerActions().empty()) {
        Remove(mAnimationFilterGroup);
        // ApplyAnimationEffect takes a non-null pointer for a usable group, so the pointer must be
        // cleared together with the removal.
        mAnimationFilterGroup = nullptr;
    }
}

// Looks for the main stream's group by the stream id in its background option, not by the map key,
// which is the stream's action id. The returned index is what DeleteBlurBackgroundDisplay expects
// later.
int32_t NerboEditorLayout::AddBlurBackgroundDisplay(std::shared_ptr<Option> request) {
    // Null is refused separately because the warning below reads the request's tag.
    if (!request) return -1;
    auto* blur = OptionAs<BlurBackgroundOption>(request);
    if (!blur) {
        TOLM_LOG(tolm::kLogWarning)("blur request is invalid, tag %d", request->tag);
        return -1;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("AddBlurBackgroundDisplay target id %d startTime %" PRId64 " endTime %" PRId64,
     blur->targetStreamId, blur->start, blur->start + blur->duration);
    for (const auto& [streamActionId, group] : mStreamGroups) {
        auto* option = OptionAs<BackgroundDisplayOption>(group->getOption());
        if (!option || option->streamId != blur->targetStreamId) continue;
        // Counted on from the last range rather than taken from the list size, so it cannot match
        // a range still in the list. With 0, 1, 2 and range 1 deleted, the next index is 3, where
        // the size would give 2 again. Deleting the last range frees its number for the next one.
        const uint32_t index =
            option->blurRanges.empty() ? 0 : option->blurRanges.back().sequence + 1;
        option->blurRanges.push_back(
            BlurRange{blur->start, blur->start + blur->duration, index, blur->blurRadius});
        group->setOption(group->getOption());
        // The blur shows only where the fitted stream leaves its target see-through: the stream
        // keeps its background colour but clears with alpha 0 (the output copies the colour).
        Action* stream = findActionById(streamActionId);
        if (auto* streamOption =
                stream ? OptionAs<VideoStreamOption>(stream->getOption()) : nullptr) {
            // Only alpha changes; red, green and blue stay as they were.
            streamOption->backgroundColor.a = 0;
        }
        return static_cast<int32_t>(index);
    }
    // Not a main stream: no valid index to hand out.
    TOLM_LOG(tolm::kLogWarning)
    ("AddBlurBackgroundDisplay target id %d is not a main stream", blur->targetStreamId);
    return -1;
}

// The index is matched against each range's sequence number, not its position: with ranges 0 and 2
// left, index 2 erases the second entry.
void NerboEditorLayout::DeleteBlurBackgroundDisplay(int32_t index, int32_t targetStreamId) {
    for (const auto& [streamActionId, group] : mStreamGroups) {
        auto* option = OptionAs<BackgroundDisplayOption>(group->getOption());
        if (!option || option->streamId != targetStreamId) continue;
        auto& ranges = option->blurRanges;
        for (auto it = ranges.begin(); it != ranges.end(); ++it) {
            if (static_cast<int32_t>(it->sequence) == index) {
                ranges.erase(it);
                // The erase has invalidated the iterator, so the loop must end here.
                return;
            }
        }
        break;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("DeleteBlurBackgroundDisplay index %d of stream %d not found", index, targetStreamId);
}

// Each install makes a new action, so the id changes even when a hook is merely replaced. The
// caller must store the result over its old pointer, which is no longer usable. On the first
// install `old` is null, so Remove has to accept that.
Action* NerboEditorLayout::InstallHook(Action* old, uint32_t* actionId, InitCallback init,
                                       TextureCallback texture, DestroyCallback destroy) {
    Remove(old);
    auto option = std::make_shared<CustomRenderOption>();
    option->initCallback = std::move(init);
    option->textureCallback = std::move(texture);
    option->destroyCallback = std::move(destroy);
    Action* hook = NewAction();
    hook->setOption(option);
    if (actionId) *actionId = hook->getId();
    return hook;
}

void NerboEditorLayout::SetCustomInterface(uint32_t* actionId, InitCallback init,
                                           TextureCallback texture, DestroyCallback destroy) {
    // The field is both the hook to remove and the place for the new one, so it does not keep the
    // removed pointer.
    mCustomRender = InstallHook(mCustomRender, actionId, std::move(init), std::move(texture),
                                std::move(destroy));
    TOLM_LOG(tolm::kLogInfo)("set custom interface id %u", mCustomRender->getId());
}

void NerboEditorLayout::SetTextureInterface(uint32_t* actionId, InitCallback init,
                                            TextureCallback texture, DestroyCallback destroy) {
    // This hook has a field of its own, so installing it leaves the custom render hook in place.
    mTextureRender = InstallHook(mTextureRender, actionId, std::move(init), std::move(texture),
                                 std::move(destroy));
    TOLM_LOG(tolm::kLogInfo)("set texture interface id %u", mTextureRender->getId());
}

}  // namespace zerivo::nerbo
