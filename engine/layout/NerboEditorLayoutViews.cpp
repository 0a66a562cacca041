// NerboEditorLayout: views, captions, tailer and graffiti.

#include <inttypes.h>
#include <algorithm>
#include <set>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/OptionCast.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// A negative tag accepts any kind of option and leaves just the null check, as the text views use
// it. Call it before reading the option or calling AddView, which does no checking.
bool ValidView(const std::shared_ptr<Option>& option, int32_t tag) {
    if (option && (tag < 0 || option->tag == tag)) return true;
    TOLM_LOG(tolm::kLogWarning)("option is invalid");
    return false;
}

}  // namespace

// Gives each item an action of its own, attached to the group in list order. A null item does not
// stop the rest: three items with a null in the middle give two attachments.
void NerboEditorLayout::AttachItems(Action* group,
                                    const std::vector<std::shared_ptr<Option>>& items) {
    for (const auto& item : items) {
        if (!item) {
            TOLM_LOG(tolm::kLogWarning)("caption item option is invalid, skipped");
            continue;
        }
        Action* itemAction = NewAction();
        itemAction->setOption(item);
        group->attach(itemAction);
    }
}

// Last step of the view methods above a plain option. It appends to mViews, which is why its
// callers can log mViews.back() as the view just added. `id` may be null.
void NerboEditorLayout::AddView(uint32_t* id, std::shared_ptr<Option> option) {
    Action* view = NewAction();
    view->setOption(std::move(option));
    mViews.push_back(view);
    if (id) *id = view->getId();
}

void NerboEditorLayout::AddGifView(uint32_t* id, std::shared_ptr<Option> option) {
    if (!ValidView(option, kTagOfGifSticker)) return;
    auto* gif = OptionAs<GifOption>(option);
    TOLM_LOG(tolm::kLogDebug)
    ("add gif index 0 png path:%s",
     gif && !gif->framePaths.empty() ? gif->framePaths[0].c_str() : "");
    AddView(id, option);
    TOLM_LOG(tolm::kLogDebug)("add gif id %d", mViews.back()->getId());
}

void NerboEditorLayout::AddImageDataView(uint32_t* id, std::shared_ptr<Option> option) {
    if (!ValidView(option, kTagOfImageBuffer)) return;
    if (auto* image = OptionAs<ImageStickerOption>(option)) {
        TOLM_LOG(tolm::kLogDebug)
        ("add text x:%f y:%f width:%f height:%f isText:%d", image->centerX, image->centerY,
         image->stickerWidth, image->stickerHeight, image->pixelFlag);
    }
    AddView(id, option);
    TOLM_LOG(tolm::kLogDebug)("add gif id %d", mViews.back()->getId());
}

// Reports the outcome, unlike its neighbours: false means that no view was made and *id was not
// written.
bool NerboEditorLayout::AddImageView(uint32_t* id, std::shared_ptr<Option> option) {
    if (!ValidView(option, kTagOfImageFile)) return false;
    if (auto* image = OptionAs<ImageFileOption>(option)) {
        TOLM_LOG(tolm::kLogDebug)
        ("add image filePath:%s x:%f y:%f width:%f height:%f rotate:%f", image->path.c_str(),
         image->centerX, image->centerY, image->stickerWidth, image->stickerHeight,
         image->rotation);
    }
    AddView(id, option);
    TOLM_LOG(tolm::kLogDebug)("add gif id %d", mViews.back()->getId());
    return true;
}

void NerboEditorLayout::AddTextView(uint32_t* id, std::shared_ptr<Option> option) {
    if (!ValidView(option, -1)) return;
    // Read before the option is moved into AddView: the pointer is null after the move, and the
    // log line could not reach these values.
    const int64_t start = option->start;
    const int64_t duration = option->duration;
    AddView(id, std::move(option));
    TOLM_LOG(tolm::kLogDebug)
    ("add gif CustomText id %d start %" PRId64 " duration %" PRId64, mViews.back()->getId(), start,
     duration);
}

void NerboEditorLayout::AddGifTextView(uint32_t* id, std::shared_ptr<Option> option) {
    if (!ValidView(option, -1)) return;
    AddView(id, std::move(option));
    TOLM_LOG(tolm::kLogDebug)("add gif text id %d", mViews.back()->getId());
}

// Builds a tree of three levels: the caption, the text group attached to it, and the items
// attached to the group. Only the caption enters mViews and only its id is returned, so deleting
// that id takes the whole tree along. Both options are checked before the first action is made, so
// a refusal leaves nothing half built.
void NerboEditorLayout::AddCompoundTextGroup(uint32_t* captionId, std::shared_ptr<Option> caption,
                                             std::shared_ptr<Option> group,
                                             const std::vector<std::shared_ptr<Option>>& items) {
    if (!caption || !group) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return;
    }
    Action* captionAction = NewAction();
    captionAction->setOption(std::move(caption));
    mViews.push_back(captionAction);
    if (captionId) *captionId = captionAction->getId();
    Action* groupAction = NewAction();
    groupAction->setOption(std::move(group));
    captionAction->attach(groupAction);
    AttachItems(groupAction, items);
    TOLM_LOG(tolm::kLogDebug)("add Image Group %d", captionAction->getId());
}

// Replaces all items of a text group while the group action and its own option stay, so the
// caller's pointer to the group remains usable.
void NerboEditorLayout::UpdateCompoundTextGroup(Action* group,
                                                const std::vector<std::shared_ptr<Option>>& items) {
    // Only a text group attached to one of our captions is accepted (compared by address, so a
    // stale pointer is never followed).
    bool known = false;
    for (Action* view : mViews) {
        const auto& attached = view->getAttachments();
        if (group && std::find(attached.begin(), attached.end(), group) != attached.end()) {
            known = true;
            break;
        }
    }
    if (!known) {
        TOLM_LOG(tolm::kLogWarning)("UpdateCompoundTextGroup unknown text group");
        return;
    }
    // A copy, because clearAttachments empties the group's own list. Detaching before removing
    // means the group never points to an action that is already gone.
    std::vector<Action*> old = group->getAttachments();
    group->clearAttachments();
    for (Action* each : old) Remove(each);
    AttachItems(group, items);
    TOLM_LOG(tolm::kLogDebug)("UpdateCompoundTextGroup Image Group ");
}

// Only ids listed in mViews match. The id of an attached group or item, of the tailer or of the
// graffiti is logged as not found and nothing is deleted.
void NerboEditorLayout::DeleteView(uint32_t id) {
    // Gather every tree first (attachments, then inputs, depth first), then delete each action
    // once by id.
    std::vector<uint32_t> doomed;
    // An action reached by two paths, such as an input shared by two attachments, is gathered
    // once; this also ends the recursion if the links form a loop.
    std::set<const Action*> seen;
    auto gather = [&](auto&& self, Action* action) -> void {
        if (!action || !seen.insert(action).second) return;
        std::vector<Action*> children = action->getAttachments();
        for (const auto& [input, slot] : action->getInputs()) children.push_back(input);
        for (Action* child : children) self(self, child);
        // Added after its children: a caption C whose group G holds items A and B gives A, B, G,
        // C, so the view itself is removed last.
        doomed.push_back(action->getId());
    };
    for (Action* view : mViews) {
        if (view->getId() == id) gather(gather, view);
    }
    if (doomed.empty()) {
        TOLM_LOG(tolm::kLogDebug)("DeleteView id %u not found", id);
        return;
    }
    // Has to come before the removal: the predicate calls getId on the listed views, which must
    // still exist at that point.
    mViews.erase(std::remove_if(mViews.begin(), mViews.end(),
                                [id](const Action* view) { return view->getId() == id; }),
                 mViews.end());
    for (uint32_t each : doomed) removeActionById(each);
}

// Creates, updates or removes the single tailer, which is held in mTailer and not in mViews.
// Updates reuse the action, so its id stays the same until a null option removes it; in that case
// *id is not written.
void NerboEditorLayout::ApplyTailer(uint32_t* id, std::shared_ptr<Option> option) {
    if (!option) {
        Remove(mTailer);
        mTailer = nullptr;
        return;
    }
    // The cast serves the log alone; an option of another kind is applied too.
    if (auto* image = OptionAs<ImageFileOption>(option)) {
        TOLM_LOG(tolm::kLogDebug)
        ("apply tailer filePath:%s x:%f y:%f width:%f, height:%f, "
         "rotate:%f",
         image->path.c_str(), image->centerX, image->centerY, image->stickerWidth,
         image->stickerHeight, image->rotation);
    } else {
        TOLM_LOG(tolm::kLogDebug)("apply tailer tag %d", option->tag);
    }
    if (!mTailer) mTailer = NewAction();
    mTailer->setOption(std::move(option));
    if (id) *id = mTailer->getId();
}

// Handles the one graffiti action as ApplyTailer handles the tailer. Clearing mGraffiti after the
// removal makes a second null option do nothing and lets the next real option start a new action
// with its own id.
void NerboEditorLayout::ApplyGraffiti(uint32_t* id, std::shared_ptr<Option> option) {
    if (!option) {
        if (mGraffiti) {
            Remove(mGraffiti);
            mGraffiti = nullptr;
            TOLM_LOG(tolm::kLogInfo)("remove graffiti");
        }
        return;
    }
    if (auto* image = OptionAs<ImageStickerOption>(option)) {
        TOLM_LOG(tolm::kLogDebug)
        ("apply graffiti x:%f y:%f width:%f height:%f rotation:%f", image->centerX, image->centerY,
         image->stickerWidth, image->stickerHeight, image->rotation);
    } else {
        TOLM_LOG(tolm::kLogDebug)("apply graffiti tag %d", option->tag);
    }
    if (!mGraffiti) mGraffiti = NewAction();
    mGraffiti->setOption(std::move(option));
    if (id) *id = mGraffiti->getId();
}

}  // namespace zerivo::nerbo
