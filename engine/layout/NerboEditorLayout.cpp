/*
 * Holds the actions of an editor timeline and wires them into a scene on request. Adding a stream
 * builds a small fixed tree under one stream layer, while filters, picture-in-picture layers,
 * views and outputs are kept in separate members and linked only by Request. Each Request clears
 * the links it made before and chains the stages anew, so edits between requests need no rewiring.
 * Most members are plain pointers to actions the layout's factory owns, which is why removal has
 * to clear them as well. A valid size has to be set before the first stream is added.
 */
#include "engine/layout/NerboEditorLayout.h"

#include <inttypes.h>
#include <algorithm>

#include "engine/base/SaturatingMath.h"
#include "engine/layout/OptionCast.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

NerboEditorLayout::~NerboEditorLayout() {
    // The MV filter items may point into the factory: drop them first.
    ResetLinks();
    mMvOwned.clear();
}

// Takes the id of an action that already exists, so size() includes it. With 10 live actions, the
// list is pruned once it holds more than 84 ids (2 * 10 + 64); the constant keeps short lists from
// being pruned again and again. Pruning keeps the order of the remaining ids.
void NerboEditorLayout::NoteCreated(uint32_t id) {
    // Drop the ids of removed actions once they are the majority, so a long edit session does
    // not grow the list without bound.
    if (mCreated.size() > 2 * size() + 64) {
        std::vector<uint32_t> live;
        live.reserve(size());
        for (uint32_t each : mCreated) {
            if (findActionById(each)) live.push_back(each);
        }
        mCreated = std::move(live);
    }
    mCreated.push_back(id);
}

// Actions should be made through this or NewGroup rather than createAction directly: OnChange and
// ActionsInCreationOrder reach factory actions only through the ids noted here.
Action* NerboEditorLayout::NewAction() {
    Action* action = createAction();
    NoteCreated(action->getId());
    return action;
}

ActionGroup* NerboEditorLayout::NewGroup(uint32_t kind) {
    ActionGroup* group = createActionGroup(kind);
    NoteCreated(group->getId());
    return group;
}

// The id stays in mCreated until the next pruning, and walkers of that list skip ids that no
// longer resolve. The caller has to clear its own pointer to the action.
void NerboEditorLayout::Remove(Action* action) {
    if (action) removeAction(action);
}

std::vector<Action*> NerboEditorLayout::ActionsInCreationOrder() const {
    std::vector<Action*> out;
    for (uint32_t id : mCreated) {
        if (Action* action = findActionById(id)) out.push_back(action);
    }
    // The separately owned MV actions have no entry in mCreated, so they follow as a block after
    // the factory's actions, whatever the time of their creation.
    for (const auto& owned : mMvOwned) out.push_back(owned.get());
    return out;
}

int32_t NerboEditorLayout::Init(int32_t width, int32_t height) {
    TOLM_LOG(tolm::kLogDebug)("layout init [width:%d, height:%d]", width, height);
    if (width < 1 || height < 1) {
        TOLM_LOG(tolm::kLogError)
        ("editorlayout init size error:[width:%d,height:%d]", width, height);
        return kErrorSize;
    }
    mLayoutWidth = width;
    mLayoutHeight = height;
    return 0;
}

// Unlike Init, this also writes the new size into the options of the live actions noted in
// mCreated. A refused size leaves both the stored size and the options as they were.
int32_t NerboEditorLayout::OnChange(int32_t width, int32_t height) {
    TOLM_LOG(tolm::kLogDebug)
    ("layout size %d changed [width:%d, height:%d]", static_cast<int>(size()), width, height);
    if (width < 1 || height < 1) {
        TOLM_LOG(tolm::kLogError)
        ("editorlayout onchange size error:[width:%d, height:%d]", width, height);
        return kErrorSize;
    }
    mLayoutWidth = width;
    mLayoutHeight = height;
    for (uint32_t id : mCreated) {
        Action* action = findActionById(id);
        if (!action || !action->getOption()) continue;
        action->getOption()->width = static_cast<uint32_t>(width);
        action->getOption()->height = static_cast<uint32_t>(height);
        TOLM_LOG(tolm::kLogDebug)
        ("OnChange action id %d w %d h %d", action->getId(), width, height);
    }
    return 0;
}

// The size is only checked, not stored. At most one stream layer exists at a time, so further
// calls change nothing until it is gone.
void NerboEditorLayout::AddStreamLayer(int32_t width, int32_t height) {
    TOLM_LOG(tolm::kLogDebug)("add streamlayer width:%d height:%d", width, height);
    if (width < 1 || height < 1) {
        TOLM_LOG(tolm::kLogError)("stream layer size error:[width:%d, height:%d]", width, height);
        return;
    }
    if (mStreamGroup) return;
    mStreamGroup = NewGroup(3);
    mStreamGroup->setOption(std::make_shared<Option>(kTagOfPlain));
}

// Builds the chain stream, augmentation, background group, stream layer: the augmentation takes
// the stream in slot 0, the background group holds the augmentation, and the stream layer holds
// the group. A refused option or a missing stream layer returns before an action for the stream is
// made and leaves the out id untouched.
void NerboEditorLayout::AddStream(uint32_t* streamActionId,
                                  std::shared_ptr<VideoStreamOption> option) {
    if (!option || option->tag != kTagOfVideoStream) {
        TOLM_LOG(tolm::kLogWarning)("stream option is invalid");
        return;
    }
    const FileStreamTrack& track = option->track;
    TOLM_LOG(tolm::kLogDebug)
    ("stream option outputfps:%d stream id:%d startPlayTime:%" PRId64 " endPlayTime:%" PRId64
     "  streamAbsStart%" PRId64 " streamAbsEnd:%" PRId64,
     option->outputFps, track.mid, track.mStartTime, track.mEndTime, track.mStreamAbsStartPts,
     track.mStreamAbsEndPts);
    AddStreamLayer(mLayoutWidth, mLayoutHeight);
    if (!mStreamGroup) {
        // Without a valid size there is no stream layer to join.
        TOLM_LOG(tolm::kLogError)
        ("stream %d refused: no stream layer (layout size %dx%d)", track.mid, mLayoutWidth,
         mLayoutHeight);
        return;
    }
    Action* stream = NewAction();
    // These lines write into the caller's own option object. The duration is end minus start, so a
    // track from 2000 to 5000 lasts 3000; the saturating subtraction keeps extreme times from
    // overflowing.
    option->start = track.mStartTime;
    option->duration = avbase::util::SaturatingSub(track.mEndTime, track.mStartTime);
    option->backgroundColor = mBackgroundColor;
    stream->setOption(option);
    if (streamActionId) {
        *streamActionId = stream->getId();
        TOLM_LOG(tolm::kLogDebug)("RenderRequestAnimationReq addStream id %u", stream->getId());
    }
    Action* augmentation = NewAction();
    auto augmentationOption = std::make_shared<AugmentationOption>();
    augmentationOption->streamId = track.mid;
    augmentation->setOption(augmentationOption);
    augmentation->setInput(stream, 0);

    ActionGroup* background = NewGroup(4);
    auto backgroundOption = std::make_shared<BackgroundDisplayOption>();
    backgroundOption->streamId = track.mid;
    backgroundOption->start = track.mStartTime;
    // With mFreezeEnd set, the background keeps the duration its option was constructed with
    // instead of ending with the track.
    if (!track.mFreezeEnd) {
        backgroundOption->duration = avbase::util::SaturatingSub(track.mEndTime, track.mStartTime);
    }
    background->setOption(backgroundOption);
    background->addInnerAction(augmentation);
    // The key is the id of the stream action, not track.mid. AddTransition, GetStreamGroupOption
    // and SetBackgroundColor rely on this.
    mStreamGroups.emplace(stream->getId(), background);
    mStreamGroup->addInnerAction(background);
}

// Takes the stream action ids that AddStream handed out. All checks come before NewAction, so a
// refused call adds nothing and leaves transitionId alone. The order of the two streams matters:
// the first fills slot 0, the second slot 1.
void NerboEditorLayout::AddTransition(uint32_t* transitionId, uint32_t firstStream,
                                      uint32_t secondStream, std::shared_ptr<Option> option) {
    auto first = mStreamGroups.find(firstStream);
    auto second = mStreamGroups.find(secondStream);
    if (first == mStreamGroups.end() || second == mStreamGroups.end()) {
        TOLM_LOG(tolm::kLogWarning)
        ("AddTransition stream id1 %u or id2 %u not found", firstStream, secondStream);
        return;
    }
    if (!option) {
        TOLM_LOG(tolm::kLogWarning)("transition option is invalid");
        return;
    }
    if (first == second) {
        // One picture cannot fill both slots: the transition would lack its second input.
        TOLM_LOG(tolm::kLogWarning)("AddTransition stream id1 %u equals id2", firstStream);
        return;
    }
    Action* transition = NewAction();
    if (transitionId) *transitionId = transition->getId();
    transition->setInput(first->second, 0);
    transition->setInput(second->second, 1);
    transition->setOption(option);
    // The stream layer exists at this point, because AddStream enters a stream into mStreamGroups
    // only after making sure of it.
    mStreamGroup->addInnerAction(transition);
    TOLM_LOG(tolm::kLogDebug)
    ("AddTransition stream id1 %u or id2 %u transition type %d", firstStream, secondStream,
     option->tag);
}

// Unpacks red, green and blue from the top down: 0x336699 gives 51, 102, 153. The colour is kept
// for streams added later and also passed to those already present.
void NerboEditorLayout::SetBackgroundColor(uint32_t rgb) {
    mBackgroundColor =
        tolm::Color4B(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                      static_cast<uint8_t>(rgb), 255);
    TOLM_LOG(tolm::kLogInfo)
    ("set background color %d-%d-%d-%d", mBackgroundColor.r, mBackgroundColor.g, mBackgroundColor.b,
     mBackgroundColor.a);
    if (!mStreamGroup) return;
    for (const auto& [streamActionId, group] : mStreamGroups) {
        Action* stream = findActionById(streamActionId);
        if (auto* option = stream ? OptionAs<VideoStreamOption>(stream->getOption()) : nullptr) {
            option->backgroundColor =
                tolm::Color4B(mBackgroundColor.r, mBackgroundColor.g, mBackgroundColor.b, 0);
        }
    }
}

// A null option deletes the output and leaves actionId unwritten. Otherwise the existing action is
// reused, so its id stays the same when only the option changes.
void NerboEditorLayout::SetDisplayOutput(uint32_t* actionId, std::shared_ptr<Option> option) {
    if (!option) {
        if (mDisplayOutput) {
            Remove(mDisplayOutput);
            mDisplayOutput = nullptr;
            TOLM_LOG(tolm::kLogInfo)("remove display output");
        }
        return;
    }
    if (!mDisplayOutput) mDisplayOutput = NewAction();
    mDisplayOutput->setOption(option);
    auto* display = OptionAs<DisplayOutputOption>(option);
    TOLM_LOG(tolm::kLogInfo)
    ("add display output layer(%p) width %d height %d policy %d",
     display ? static_cast<void*>(display->window.lock().get()) : nullptr, option->width,
     option->height, option->fillMode);
    if (actionId) *actionId = mDisplayOutput->getId();
}

// Works like SetDisplayOutput. An option of another type is still set; it merely goes unlogged
// here, and Request then attaches the picture instead of binding it as an input.
void NerboEditorLayout::SetBufferOutput(uint32_t* actionId, std::shared_ptr<Option> option) {
    if (!option) {
        if (mBufferOutput) {
            Remove(mBufferOutput);
            mBufferOutput = nullptr;
            TOLM_LOG(tolm::kLogInfo)("remove buffer output");
        }
        return;
    }
    if (auto* buffer = OptionAs<BufferOutputOption>(option)) {
        TOLM_LOG(tolm::kLogDebug)
        ("apply buffer output strideWide:%d strideHigh:%d pixelFormat:%d "
         "usePixelBuffer:%d policy:%d",
         option->width, option->height, buffer->pixelFormat, buffer->pixelBuffer, option->fillMode);
    }
    if (!mBufferOutput) mBufferOutput = NewAction();
    mBufferOutput->setOption(option);
    if (actionId) *actionId = mBufferOutput->getId();
}

std::shared_ptr<Option> NerboEditorLayout::GetActionOption(uint32_t actionId) const {
    Action* action = findActionById(actionId);
    return action ? action->getOption() : nullptr;
}

Action* NerboEditorLayout::FindAction(uint32_t actionId) const {
    return findActionById(actionId);
}

// Looks up by stream action id and answers with the option of the background group around that
// stream. For an unknown id the result is null and groupId keeps its value.
std::shared_ptr<Option> NerboEditorLayout::GetStreamGroupOption(int32_t streamActionId,
                                                                uint32_t* groupId) const {
    auto it = mStreamGroups.find(static_cast<uint32_t>(streamActionId));
    if (it == mStreamGroups.end()) return nullptr;
    if (groupId) *groupId = it->second->getId();
    return it->second->getOption();
}

// AddStream puts the augmentation first in each background group, so the front inner action is the
// one whose option gets placed. Groups lacking an input, a layout option or a live stream action
// are passed over.
void NerboEditorLayout::UpdateStreamTransform() {
    for (const auto& [streamActionId, group] : mStreamGroups) {
        if (group->getInnerActions().empty()) continue;
        Action* first = group->getInnerActions().front();
        if (first->getInputs().empty()) continue;
        auto* layoutOption = OptionAs<VideoLayoutOption>(first->getOption());
        if (!layoutOption) continue;
        Action* stream = findActionById(streamActionId);
        auto* streamOption = stream ? OptionAs<VideoStreamOption>(stream->getOption()) : nullptr;
        if (!streamOption) continue;
        TOLM_LOG(tolm::kLogDebug)("UpdateStreamTransform stream id %u", streamActionId);
        PlaceLayout(*layoutOption, *streamOption);
    }
}

// Clears just the links that Request makes anew. Links made when something was added, such as a
// stream into its augmentation or two groups into a transition, are not rebuilt there and must
// survive. An action member that Request starts to link has to be added here too, or its old
// inputs would carry over into the next scene.
void NerboEditorLayout::ResetLinks() {
    auto clearLinks = [](Action* action) {
        if (!action) return;
        action->clearInputs();
        action->clearAttachments();
    };
    clearLinks(mStreamGroup);
    clearLinks(mDisplayOutput);
    for (auto& [target, action] : mFilters) clearLinks(action);
    for (auto& [target, action] : mTargetFilters) clearLinks(action);
    clearLinks(mBufferOutput);
    clearLinks(mGraffiti);
    clearLinks(mTailer);
    clearLinks(mCustomRender);
    clearLinks(mAnimationFilterGroup);
    clearLinks(mTextureRender);
    for (auto& [id, action] : mMVItems) clearLinks(action);
    for (auto& [id, action] : mPipLayoutActions) clearLinks(action);
    for (auto& [id, action] : mPipBorderActions) clearLinks(action);
}

// The main picture runs through the MV chain, custom render, main filters and animation group.
// Pips, views and graffiti are then attached on top, and the tailer and texture render take the
// combined result. Example: with only a main filter F and a tailer T set, the stream layer feeds
// F, F feeds T, and the outputs take T. Without a stream layer the answer is null, though the
// links are already cleared.
std::shared_ptr<RenderScene> NerboEditorLayout::Request() {
    ResetLinks();
    if (!mStreamGroup) return nullptr;
    auto scene = std::make_shared<RenderScene>(mLayoutWidth, mLayoutHeight);
    scene->reportId = -1;
    scene->outputFps = 25.0;
    scene->driveFps = 25.0;
    scene->driveMode = 0;
    UpdateStreamTransform();

    Action* root = BuildMVChain(mStreamGroup);
    // A stage that is absent or refuses the input is skipped, and the chain goes on from the
    // previous root.
    auto consume = [&root](Action* next) {
        if (next && next->setInput(root, 0)) root = next;
    };
    consume(mCustomRender);
    if (auto it = mFilters.find(kMainTarget); it != mFilters.end()) consume(it->second);
    if (auto it = mTargetFilters.find(kMainTarget); it != mTargetFilters.end()) {
        consume(it->second);
    }
    consume(mAnimationFilterGroup);

    for (const auto& [streamId, augmentation] : mPips) {
        TOLM_LOG(tolm::kLogDebug)("NerboEditorLayout::Request pip stream id = %d", streamId);
        // Each pip runs through its own filters, border and layout before it joins the main
        // picture. Empty inputs mean "not yet linked in this request", which holds only because
        // ResetLinks ran at the start.
        if (!augmentation) continue;
        Action* x = augmentation;
        // A filter already linked in this request (a pip whose stream id is the main target 1)
        // is not taken twice: it would get a second input in slot 0.
        auto through = [&x, id = streamId](const std::map<int32_t, Action*>& table) {
            auto it = table.find(id);
            if (it == table.end() || !it->second || !it->second->getInputs().empty()) return;
            if (it->second->setInput(x, 0)) x = it->second;
        };
        through(mFilters);
        through(mTargetFilters);
        through(mPipBorderActions);
        auto layoutIt = mPipLayoutActions.find(streamId);
        if (layoutIt != mPipLayoutActions.end() && layoutIt->second) {
            Action* layoutAction = layoutIt->second;
            auto* layoutOption = OptionAs<VideoLayoutOption>(layoutAction->getOption());
            if (!layoutOption) continue;  // not a layout: the pip stays out of this scene
            const VideoStreamOption* streamOption = nullptr;
            for (const auto& [input, slot] : augmentation->getInputs()) {
                // The first input that carries a video stream option supplies the size information
                // for the layout. If none does, the layout action is still linked, but its option
                // is not placed anew.
                if ((streamOption = OptionAs<VideoStreamOption>(input->getOption()))) break;
            }
            if (streamOption) PlaceLayout(*layoutOption, *streamOption);
            if (layoutAction->setInput(x, 0)) x = layoutAction;
        }
        // Attached after the main filters were chained, so those filters do not act on the pip. A
        // pip without a layout action is attached as it stands.
        root->attach(x);
    }
    for (Action* view : mViews) root->attach(view);
    if (mGraffiti) root->attach(mGraffiti);
    consume(mTailer);
    consume(mTextureRender);
    if (mDisplayOutput) {
        mDisplayOutput->attach(root);
        scene->addRootAction(mDisplayOutput);
    }
    if (mBufferOutput) {
        auto* buffer = OptionAs<BufferOutputOption>(mBufferOutput->getOption());
        // A nonzero pixelBuffer makes the output consume the picture as input 0; otherwise the
        // picture is drawn into it as an attachment.
        if (buffer && buffer->pixelBuffer != 0) {
            mBufferOutput->setInput(root, 0);
        } else {
            mBufferOutput->attach(root);
        }
        scene->addRootAction(mBufferOutput);
    }
    return scene;
}

// Links are cut first, while every action they mention still exists. The MV actions go before the
// factory empties itself, and afterwards the members are nulled or cleared because their pointers
// would dangle. A new member that holds an action needs a line here. The layout size and
// background colour stay, so streams can be added again without another Init.
void NerboEditorLayout::RemoveAllActions() {
    ResetLinks();
    for (auto& [id, action] : mMVItems) DeleteMvAction(action);
    mMVItems.clear();
    mMvOwned.clear();
    deleteAll();
    mCreated.clear();
    mStreamGroup = nullptr;
    mDisplayOutput = nullptr;
    mBufferOutput = nullptr;
    mGraffiti = nullptr;
    mTailer = nullptr;
    mCustomRender = nullptr;
    mAnimationFilterGroup = nullptr;
    mTextureRender = nullptr;
    mFilters.clear();
    mTargetFilters.clear();
    mPipLayoutActions.clear();
    mPipBorderActions.clear();
    mPips.clear();
    mViews.clear();
    mStreamGroups.clear();
    mPipLayouts.clear();
}

// Goes further than RemoveAllActions by dropping the MV animation map as well, which a plain
// removal of the actions leaves in place.
void NerboEditorLayout::Reset() {
    RemoveAllActions();
    if (mMVAnimationMap) mMVAnimationMap->clear();
    mMVAnimationMap.reset();
}

}  // namespace zerivo::nerbo
