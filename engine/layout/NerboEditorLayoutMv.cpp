// NerboEditorLayout: the MV composition (items keyed by item id, linked to each other and to the
// main composition at each request).

#include <set>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/OptionCast.h"
#include "engine/model/ActionId.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// Every setter that takes an MV option passes through this check first. The incoming option must
// carry the blend tag even for a freeze or a filter; those setters then build an option of their
// own kind from it.
bool ValidMvOption(const std::shared_ptr<MvBlendOption>& option) {
    if (option && option->tag == kTagOfMvBlend) return true;
    TOLM_LOG(tolm::kLogWarning)("option is invalid");
    return false;
}

// Blend type -> option tag.
constexpr int32_t kBlendTags[] = {kTagOfScreenBlend, kTagOfMaskedOverlay, kTagOfAddBlend,
                                  kTagOfMaskMultiply, kTagOfMaskedMix};

// This decides the casts to ActionGroup in DeleteMvAction and BuildMVChain, so a group type
// reporting another class name would be handled as a plain action.
bool IsGroup(const Action* action) {
    return action->getClassName() == "ActionGroup";
}

}  // namespace

// Call this before SetMVAnimation, which looks its tracks up in this map. The end time is replaced
// here, not raised, so a later call also overrides what the video streams contributed.
void NerboEditorLayout::SetMVAnimationMap(std::shared_ptr<MvAnimationMap> animations,
                                          int64_t endTime) {
    mMVAnimationMap = std::move(animations);
    mMVEndTime = endTime;
}

void NerboEditorLayout::SetMVVideoStream(std::shared_ptr<MvBlendOption> option) {
    if (!ValidMvOption(option)) return;
    Action* action = NewAction();
    option->width = static_cast<uint32_t>(std::max(mLayoutWidth, 0));
    option->height = static_cast<uint32_t>(std::max(mLayoutHeight, 0));
    action->setOption(option);
    TOLM_LOG(tolm::kLogDebug)
    ("set mv video stream filePath:%s id:%d", option->track.mFilePath.c_str(), option->itemId);
    if (!mMVItems.emplace(option->itemId, action).second) {
        // The first item under an id stays; the newcomer is not kept.
        Remove(action);
    }
    // The end time can only grow here: at 8000, a stream ending at 12000 raises it to 12000, while
    // one ending at 5000 changes nothing.
    mMVEndTime = std::max(mMVEndTime, option->track.mStreamAbsEndPts);
}

// Stores a new option with only the fields a blend needs, so the caller's object is left
// unchanged. The type picks the tag by position in kBlendTags: type 2 gives kTagOfAddBlend.
void NerboEditorLayout::SetMVBlend(std::shared_ptr<MvBlendOption> option, int32_t blendType) {
    if (!ValidMvOption(option)) return;
    TOLM_LOG(tolm::kLogDebug)("option filterName:%s type:%d", option->blendName.c_str(), blendType);
    // The type indexes a table of five entries, so this check must stay ahead of the lookup and
    // grow with the table.
    if (blendType < 0 || blendType > 4) {
        TOLM_LOG(tolm::kLogError)
        ("SetMVBlend filterName:%s undefined type:%d", option->blendName.c_str(), blendType);
        return;
    }
    // Checked before an action is made, so a duplicate id leaves nothing behind to remove.
    if (mMVItems.count(option->itemId)) return;
    auto blend = std::make_shared<MvBlendOption>();
    blend->tag = kBlendTags[blendType];
    blend->itemId = option->itemId;
    blend->itemName = option->itemName;
    blend->inputIds = option->inputIds;
    blend->blendName = option->blendName;
    Action* action = NewAction();
    action->setOption(blend);
    mMVItems.emplace(option->itemId, action);
}

// Turns one named animation into a group with one inner action per track. The group carries the
// item's option, through which BuildMVChain finds its inputs; the inner actions carry the tracks.
void NerboEditorLayout::SetMVAnimation(std::shared_ptr<MvBlendOption> option) {
    if (!ValidMvOption(option)) return;
    if (!mMVAnimationMap || mMVAnimationMap->empty()) {
        TOLM_LOG(tolm::kLogWarning)("option is mMVAnimationMap is null or size <= 0");
        return;
    }
    auto found = mMVAnimationMap->find(option->animationName);
    if (found == mMVAnimationMap->end() || !found->second) {
        TOLM_LOG(tolm::kLogWarning)
        ("SetMVAnimation animation %s not found", option->animationName.c_str());
        return;
    }
    if (mMVItems.count(option->itemId)) return;
    ActionGroup* group = NewGroup(2);
    option->width = static_cast<uint32_t>(std::max(mLayoutWidth, 0));
    option->height = static_cast<uint32_t>(std::max(mLayoutHeight, 0));
    group->setOption(option);
    for (const auto& [name, track] : found->second->tracks) {
        auto trackOption = std::make_shared<MvAnimationTrackOption>();
        trackOption->item = MvItemInfo{option->itemId, option->itemName, option->inputIds,
                                       option->blendName, option->animationName};
        trackOption->record = track;
        trackOption->track = track;
        // This is the end time known so far. A video stream added later may raise it, so
        // BuildMVChain writes both values again.
        trackOption->mvEndTime = mMVEndTime;
        trackOption->period = mMVEndTime;
        Action* action = NewAction();
        action->setOption(trackOption);
        group->addInnerAction(action);
    }
    mMVItems.emplace(option->itemId, group);
}

void NerboEditorLayout::SetMVFreeze(std::shared_ptr<MvBlendOption> option) {
    if (!ValidMvOption(option)) return;
    if (mMVItems.count(option->itemId)) return;
    auto freeze = std::make_shared<MvBlendOption>();
    freeze->tag = kTagOfMvFreeze;
    freeze->itemId = option->itemId;
    freeze->blendName = option->blendName;
    freeze->inputIds = option->inputIds;
    Action* action = NewAction();
    action->setOption(freeze);
    mMVItems.emplace(option->itemId, action);
}

void NerboEditorLayout::SetMVFilter(std::shared_ptr<MvBlendOption> option) {
    if (!ValidMvOption(option)) return;
    TOLM_LOG(tolm::kLogDebug)("set mv filter name:%s", option->blendName.c_str());
    // An id already taken keeps its first item; nothing is made for the newcomer.
    if (mMVItems.count(option->itemId)) return;
    auto filter = std::make_shared<MvFilterOption>();
    filter->item.itemId = option->itemId;
    filter->item.blendName = option->blendName;
    filter->item.inputIds = option->inputIds;
    filter->vertexText = option->filterText1;
    // An empty second text leaves the fragment text that MvFilterOption starts with.
    if (!option->filterText2.empty()) filter->fragmentText = option->filterText2;
    filter->lookupPaths = option->filterPaths;
    auto action = std::make_unique<Action>(nextActionId());
    action->setOption(filter);
    // The map holds a bare pointer. It stays valid when the owner moves into mMvOwned or that
    // vector grows, because only the unique_ptr moves, not the action.
    mMVItems.emplace(option->itemId, action.get());
    mMvOwned.push_back(std::move(action));
}

// Handles both kinds of ownership: an action found in mMvOwned is unlinked and destroyed here, and
// any other goes back through Remove. The caller must drop its own pointer, as ClearMV does by
// emptying the item map.
void NerboEditorLayout::DeleteMvAction(Action* action) {
    if (!action) return;
    if (IsGroup(action)) {
        auto* group = static_cast<ActionGroup*>(action);
        // Copied first, because clearing the group empties the list that the loop needs.
        std::vector<Action*> inner = group->getInnerActions();
        group->clearInnerActions();
        for (Action* each : inner) Remove(each);
    }
    for (auto it = mMvOwned.begin(); it != mMvOwned.end(); ++it) {
        if (it->get() != action) continue;
        // Not in the factory: drop the links that factory actions hold to it.
        for (uint32_t id : mCreated) {
            // mCreated still lists the ids of removed actions, hence the null check.
            if (Action* other = findActionById(id)) other->unlink(action);
        }
        for (auto& owned : mMvOwned) owned->unlink(action);
        // This destroys the action, so it must follow both unlink passes; a link left over would
        // dangle.
        mMvOwned.erase(it);
        return;
    }
    Remove(action);
}

bool NerboEditorLayout::ClearMV() {
    for (auto& [id, action] : mMVItems) {
        // All items lose their links in a pass of their own before any is deleted, so no remaining
        // item still has a deleted one as input.
        action->clearInputs();
        action->clearAttachments();
    }
    for (auto& [id, action] : mMVItems) DeleteMvAction(action);
    mMVItems.clear();
    // Empties the map object itself, which the caller of SetMVAnimationMap may still share, and
    // not just this reference to it.
    if (mMVAnimationMap) mMVAnimationMap->clear();
    mMVAnimationMap.reset();
    return true;
}

// Links the items and returns the action the next layer should read. Say item 1 is named "main"
// without a blend name, item 2 has input 1, and item 3 has inputs 2 and 1. Items 1 and 2 are
// referenced, so the chain is 2, then 3. Item 2 reads `main`; item 3 reads item 2 in slot 0 and
// `main` in slot 1, and is returned.
Action* NerboEditorLayout::BuildMVChain(Action* main) {
    if (mMVItems.empty()) return main;
    std::set<int32_t> referenced;
    for (const auto& [id, action] : mMVItems) {
        if (auto item = MvItemOf(action->getOption().get())) {
            referenced.insert(item->inputIds.begin(), item->inputIds.end());
        }
    }
    std::vector<Action*> chain;
    Action* output = nullptr;
    for (const auto& [id, action] : mMVItems) {
        auto item = MvItemOf(action->getOption().get());
        // Items without a blend name are plain sources: others may read them, but they get no
        // inputs and cannot become the output.
        if (!item || item->blendName.empty()) continue;
        if (referenced.count(id)) {
            chain.push_back(action);
        } else {
            // An item that no other reads is an end of the chain. The map runs in ascending id
            // order, so among several the highest id wins.
            output = action;
        }
    }
    if (output) chain.push_back(output);
    for (Action* x : chain) {
        auto item = MvItemOf(x->getOption().get());
        for (size_t i = 0; i < item->inputIds.size(); ++i) {
            auto found = mMVItems.find(item->inputIds[i]);
            // An unknown id leaves its slot unset and the later ones do not move up: with inputs
            // 4, 9, 5 and no item 9, slots 0 and 2 are set.
            if (found == mMVItems.end()) continue;
            auto input = MvItemOf(found->second->getOption().get());
            // Each input takes its own slot, "main" included.
            Action* source = input && input->itemName == "main" ? main : found->second;
            x->setInput(source, static_cast<uint32_t>(i));
        }
        if (IsGroup(x)) {
            for (Action* inner : static_cast<ActionGroup*>(x)->getInnerActions()) {
                if (auto* track = OptionAs<MvAnimationTrackOption>(inner->getOption())) {
                    track->mvEndTime = mMVEndTime;
                    track->period = mMVEndTime;
                }
            }
        }
    }
    // Without any blending item the main picture passes through unchanged.
    return chain.empty() ? main : chain.back();
}

}  // namespace zerivo::nerbo
