/*
 * Keeps the displays' parameters, level order and actions between calls, and rebuilds the links
 * between those actions for each scene. Setters only store options or create and delete actions;
 * nothing is linked until Request, which first clears the old links and then walks the displays in
 * order. For each display it builds one chain: stream layer, MV effects, other effects, views,
 * then mirror and placement for the buffer output. Actions are reused from one Request to the
 * next, so their ids stay the same while their slot lives.
 */
#include "engine/layout/BaseLayout.h"

#include <algorithm>

#include "engine/layout/AnimationEffect.h"
#include "engine/layout/MvEffect.h"
#include "engine/layout/OptionCast.h"
#include "engine/layout/ViewOptionEdits.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/RenderCachesOption.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// Reads a map without inserting: a missing key gives a value-initialised result, which is null for
// the pointer maps. operator[] would add an entry and cannot be used in the const getters.
template <class Map>
auto FindOr(const Map& map, int32_t key) -> typename Map::mapped_type {
    auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

// Takes null, so callers can pass slots that were never filled. Only the links go; the action and
// its option stay for the next Request.
void Unlink(Action* action) {
    if (!action) return;
    action->clearInputs();
    action->clearAttachments();
}

std::shared_ptr<Option> SizedPlain(int32_t width, int32_t height) {
    auto option = std::make_shared<Option>(kTagOfPlain);
    option->width = static_cast<uint32_t>(width);
    option->height = static_cast<uint32_t>(height);
    return option;
}

}  // namespace

BaseLayout::BaseLayout(uint32_t streamGroupKindFlag)
    : streamGroupKind_(streamGroupKindFlag ? 3u : 0u) {}

BaseLayout::~BaseLayout() {
    // Links are cleared before anything is deleted, so the linked actions do not keep pointers to
    // neighbours that deleteAll has already freed.
    Reset();
    deleteAll();
}

Action* BaseLayout::getStreamAction(int32_t displayId) const {
    return FindOr(streams_, displayId);
}

ActionGroup* BaseLayout::getStreamLayer(int32_t displayId) const {
    return FindOr(streamLayers_, displayId);
}

Action* BaseLayout::getPlacementAction(int32_t displayId) const {
    return FindOr(placements_, displayId);
}

bool BaseLayout::HasLayout(int32_t displayId) const {
    return params_.count(displayId) > 0;
}

// Inserts before the first display of a strictly higher level, so equal levels keep the order of
// insertion: a new level 1 among levels 0, 1, 1, 2 goes just before the 2. Each id already in
// order_ must have its entry in params_, as at() throws otherwise; the callers change both
// together. The display itself must not be in the list yet, or it would appear twice.
void BaseLayout::insertOrdered(int32_t displayId, int32_t level) {
    auto at = std::find_if(order_.begin(), order_.end(),
                           [&](int32_t id) { return params_.at(id).level > level; });
    order_.insert(at, displayId);
}

int32_t BaseLayout::CreateLayout(const DisplayLayoutParam& param) {
    // The first display that is not main gets 1, the next 2. The counter never goes back, so the
    // id of a removed display is not given out again. Only a second main display, asking for 0
    // while it exists, can normally meet the check below.
    const int32_t id = param.main ? 0 : counter_ + 1;
    if (!param.main) ++counter_;
    if (params_.count(id)) {
        TOLM_LOG(tolm::kLogDebug)("CreateLayout displayId: %d failed, id already existed", id);
        return -1;
    }
    TOLM_LOG(tolm::kLogDebug)("CreateLayout displayId:%d", id);
    params_[id] = param;
    insertOrdered(id, param.level);
    // Only display 0 gets this node; Request routes that display's chain through it when there is
    // a buffer output.
    if (id == 0 && !root_) {
        root_ = createAction();
        root_->setOption(std::make_shared<RenderCachesOption>());
    }
    return id;
}

// An entry may hold null, because operator[] creates it before the action exists; it is erased all
// the same. The action is cleared before deletion so that it lets go of its links first.
template <class Map>
void BaseLayout::eraseSlot(Map& slots, int32_t displayId) {
    auto it = slots.find(displayId);
    if (it == slots.end()) return;
    if (it->second) {
        it->second->clear();
        removeAction(it->second);
    }
    slots.erase(it);
}

int32_t BaseLayout::RemoveLayout(int32_t displayId) {
    if (!params_.count(displayId)) {
        TOLM_LOG(tolm::kLogDebug)("RemoveLayout displayId: %d failed, id not existed", displayId);
        return -1;
    }
    TOLM_LOG(tolm::kLogDebug)("RemoveLayout displayId:%d", displayId);
    // The order list and the parameters are dropped together, which keeps the rule insertOrdered
    // relies on.
    order_.remove(displayId);
    params_.erase(displayId);
    eraseSlot(streams_, displayId);
    eraseSlot(streamLayers_, displayId);
    eraseSlot(placements_, displayId);
    // The id must leave this set too, or a later SetRotation would make a new mirror for a display
    // that is gone.
    slots_.mirroredDisplays.erase(displayId);
    eraseSlot(slots_.mirrors, displayId);
    MvEffect::removeAll(*this, displayId);
    eraseSlot(slots_.borders, displayId);
    // This slot holds a list of actions for each display, so eraseSlot, which expects a single
    // pointer, does not fit.
    if (auto views = slots_.views.find(displayId); views != slots_.views.end()) {
        for (Action* view : views->second) removeAction(view);
        slots_.views.erase(views);
    }
    AnimationEffect::removeAll(*this, displayId);
    eraseSlot(slots_.filters, displayId);
    eraseSlot(slots_.customRenders, displayId);
    eraseSlot(slots_.beauties, displayId);
    if (displayId == 0 && root_) {
        // The node may still carry display 0's chain from the last Request, so it is unlinked
        // before deletion. A new main display then makes a fresh one, since the pointer is null
        // again.
        Unlink(root_);
        removeAction(root_);
        root_ = nullptr;
    }
    return 0;
}

int32_t BaseLayout::UpdateLayout(int32_t displayId, const DisplayLayoutParam& param) {
    if (!params_.count(displayId)) {
        TOLM_LOG(tolm::kLogDebug)("UpdateLayout displayId: %d failed, id not existed", displayId);
        return -1;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("UpdateLayout displayId:%d , w:%f , h:%f", displayId, param.width, param.height);
    params_[displayId] = param;
    // The display is taken out and inserted again even when its level is unchanged, which moves it
    // behind others of the same level: with 1 and 2 both at level 0, updating 1 gives the order 2,
    // 1.
    order_.remove(displayId);
    insertOrdered(displayId, param.level);
    return 0;
}

void BaseLayout::UpdateStreamOption(const std::shared_ptr<Option>& option, int32_t displayId) {
    // The tag is compared before the cast, so null and options of another kind both end in the
    // warning without touching the slot.
    auto* stream =
        option && option->tag == kTagOfVideoStream ? OptionAs<VideoStreamOption>(option) : nullptr;
    if (!stream) {
        TOLM_LOG(tolm::kLogWarning)("stream option is invalid");
        return;
    }
    const FileStreamTrack& track = stream->track;
    TOLM_LOG(tolm::kLogDebug)
    ("stream option outputfps:%d stream id:%d startPlayTime:%lld endPlayTime:%lld  "
     "streamAbsStart%lld streamAbsEnd:%lld",
     static_cast<int>(stream->outputFps), track.mid, static_cast<long long>(track.mStartTime),
     static_cast<long long>(track.mEndTime), static_cast<long long>(track.mStreamAbsStartPts),
     static_cast<long long>(track.mStreamAbsEndPts));
    // Later options go to the same action, so its id does not change. The display need not exist
    // yet: Request only looks up streams for ids in order_.
    Action*& action = streams_[displayId];
    if (!action) action = createAction();
    // The times are written into the caller's own option object. A track from 1000 to 4000 gives
    // start 1000 and duration 3000.
    stream->start = track.mStartTime;
    // An empty or reversed span has no end: the stream stays for the default duration.
    if (track.mEndTime > track.mStartTime) stream->duration = track.mEndTime - track.mStartTime;
    stream->clear = 1;
    stream->backgroundColor = tolm::Color4B{0, 0, 0, 255};
    action->setOption(option);
}

ActionGroup* BaseLayout::AddStreamLayer(int32_t displayId, int32_t width, int32_t height) {
    TOLM_LOG(tolm::kLogDebug)
    ("add streamlayer displayId:%d width:%d height:%d", displayId, width, height);
    if (width < 1 || height < 1) {
        TOLM_LOG(tolm::kLogError)
        ("stream layer size error:[displayId:%d, width:%d, height:%d]", displayId, width, height);
        return nullptr;
    }
    // The size was checked first, so a refused call leaves no null entry here. Request calls this
    // for each display every time, so an existing group only gets the new size and keeps its id.
    ActionGroup*& group = streamLayers_[displayId];
    if (group) {
        group->getOption()->width = static_cast<uint32_t>(width);
        group->getOption()->height = static_cast<uint32_t>(height);
        return group;
    }
    group = createActionGroup(streamGroupKind_);
    TOLM_LOG(tolm::kLogDebug)
    ("add streamlayer displayId:%d streamGroup Child:%d", displayId,
     static_cast<int>(group->getInnerActions().size()));
    group->setOption(SizedPlain(width, height));
    return group;
}

void BaseLayout::Reset() {
    TOLM_LOG(tolm::kLogDebug)("Reset");
    // The casts give the braced list one element type, Action*, which the loop needs. Outputs and
    // groups that do not exist are null here, and Unlink skips them.
    for (Action* action : {root_, static_cast<Action*>(outputStreamGroup_),
                           static_cast<Action*>(displayStreamGroup_), displayOutput_, bufferOutput_,
                           slots_.background}) {
        Unlink(action);
    }
    // Streams and views have no loop here: Request attaches them to other actions but sets no
    // input or attachment on them itself.
    for (const auto& [id, group] : streamLayers_) Unlink(group);
    for (const auto& [id, action] : placements_) Unlink(action);
    for (const auto& [id, action] : slots_.borders) Unlink(action);
    for (const auto& [id, action] : slots_.mirrors) Unlink(action);
    for (const auto& [id, action] : slots_.filters) Unlink(action);
    for (const auto& [id, group] : slots_.animationFilterGroups) Unlink(group);
    for (const auto& [id, action] : slots_.beauties) Unlink(action);
    for (const auto& [id, action] : slots_.customRenders) Unlink(action);
    for (const auto& [id, graph] : slots_.mvGraphs) {
        for (const auto& [itemId, action] : graph) Unlink(action);
    }
}

// Sets where the finished chain lands in the output picture and attaches it to the output group.
// Request must have made that group and cleared its old attachments before. Displays are attached
// in the order of the calls, which is the level order.
void BaseLayout::placeDisplay(int32_t displayId, const DisplayLayoutParam& param, Action* chain,
                              int32_t pixelWidth, int32_t pixelHeight) {
    Action* placement = nullptr;
    // A border takes over the placing, so the display's own placement action is not used while one
    // exists. It is only kept, unlinked, and serves again once the border is removed.
    if (Action* border = FindOr(slots_.borders, displayId)) {
        placement = border;
        if (auto* option = OptionAs<PureColorBorderOption>(border->getOption())) {
            // The border node gets the size of the whole output and finds the display through its
            // rectangle, while the placement node below gets the display's own pixel size.
            option->width = static_cast<uint32_t>(outputWidth_);
            option->height = static_cast<uint32_t>(outputHeight_);
            option->rect = {param.centerX, param.centerY, param.width, param.height};
        }
    } else {
        Action*& own = placements_[displayId];
        if (!own) {
            own = createAction();
            own->setOption(std::make_shared<VideoLayoutOption>());
        }
        placement = own;
        if (auto* option = OptionAs<VideoLayoutOption>(own->getOption())) {
            // These fields are written again on each call, so an UpdateLayout or a new output size
            // takes effect at the next Request.
            option->width = static_cast<uint32_t>(pixelWidth);
            option->height = static_cast<uint32_t>(pixelHeight);
            option->size = {param.width, param.height};
            option->position = {param.centerX, param.centerY};
            option->scale = 1.0f;
            option->rotation = 0.0f;
            option->alpha = 1.0f;
        }
    }
    placement->setInput(chain, 0);
    outputStreamGroup_->attach(placement);
}

std::shared_ptr<RenderScene> BaseLayout::Request() {
    // The actions live on from the last call, so without this each Request would attach the same
    // streams, views and displays once more. It also runs when there is no display, so a null
    // answer leaves no links behind.
    Reset();
    if (params_.empty()) return nullptr;

    if (!outputStreamGroup_) {
        outputStreamGroup_ = createActionGroup(0);
        outputStreamGroup_->setOption(SizedPlain(outputWidth_, outputHeight_));
    } else {
        outputStreamGroup_->getOption()->width = static_cast<uint32_t>(outputWidth_);
        outputStreamGroup_->getOption()->height = static_cast<uint32_t>(outputHeight_);
    }
    // The background is attached before the displays to lie under them. It belongs to the buffer
    // output alone; without that output, or while it is not visible, it stays out of the scene.
    if (bufferOutput_ && slots_.background && slots_.background->getOption() &&
        slots_.background->getOption()->visible) {
        outputStreamGroup_->attach(slots_.background);
    }
    if (!displayStreamGroup_) {
        displayStreamGroup_ = createActionGroup(0);
        displayStreamGroup_->setOption(SizedPlain(outputWidth_, outputHeight_));
    } else {
        displayStreamGroup_->getOption()->width = static_cast<uint32_t>(outputWidth_);
        displayStreamGroup_->getOption()->height = static_cast<uint32_t>(outputHeight_);
    }

    TOLM_LOG(tolm::kLogDebug)
    ("Request mOutputStreamGroup:%p", static_cast<void*>(outputStreamGroup_));
    auto scene = std::make_shared<RenderScene>(outputWidth_, outputHeight_);
    scene->driveMode = 0;

    for (int32_t id : order_) {
        TOLM_LOG(tolm::kLogDebug)
        ("Request displayId:%d width:%d height:%d", id, outputWidth_, outputHeight_);
        auto paramIt = params_.find(id);
        if (paramIt == params_.end()) continue;
        const DisplayLayoutParam& param = paramIt->second;
        // Parameters are fractions of the output and the result is cut, not rounded: 1080 times
        // 0.333 is 359.64 and gives 359.
        const auto pixelWidth =
            static_cast<int32_t>(static_cast<float>(outputWidth_) * param.width);
        const auto pixelHeight =
            static_cast<int32_t>(static_cast<float>(outputHeight_) * param.height);
        TOLM_LOG(tolm::kLogDebug)("Request displayId:%d AddStreamLayer", id);
        // The layer has the size of the whole output, not of the display. It is null while the
        // output size is still 0, as before SetOutputSize or a sized buffer option; the displays
        // are then skipped and the scene holds just the outputs.
        ActionGroup* layer = AddStreamLayer(id, outputWidth_, outputHeight_);
        if (!layer) {
            TOLM_LOG(tolm::kLogDebug)("Request displayId:%d streamRoot = null", id);
            continue;
        }
        if (Action* stream = FindOr(streams_, id)) {
            if (stream->getOption() && stream->getOption()->tag == kTagOfVideoStream) {
                // A negative size becomes 0 before the unsigned cast. Only the stream itself is
                // set to the display's pixel size.
                stream->getOption()->width = static_cast<uint32_t>(std::max(pixelWidth, 0));
                stream->getOption()->height = static_cast<uint32_t>(std::max(pixelHeight, 0));
            }
            layer->attach(stream);
        }

        // From here chain is the last node so far, and each step takes it as input and replaces
        // it.
        Action* chain = MvEffect::link(*this, layer, id);
        // The list order is the processing order: custom render, beauty, filter, animation.
        // Missing ones are skipped, so with only beauty and filter set, beauty reads the MV result
        // and filter reads beauty.
        for (Action* effect : {FindOr(slots_.customRenders, id), FindOr(slots_.beauties, id),
                               FindOr(slots_.filters, id),
                               static_cast<Action*>(FindOr(slots_.animationFilterGroups, id))}) {
            if (!effect) continue;
            effect->setInput(chain, 0);
            chain = effect;
        }
        // Views hang on the node after the last effect, so the effects do not take them as input.
        // The mirror comes later and reads this node, so it flips the views together with the
        // picture.
        if (auto views = slots_.views.find(id); views != slots_.views.end()) {
            for (Action* view : views->second) {
                SetViewRenderSize(view->getOption().get(), static_cast<float>(pixelWidth),
                                  static_cast<float>(pixelHeight));
                chain->attach(view);
            }
        }
        if (id == 0) {
            // With a buffer output, display 0's chain goes through root_, and that one node then
            // feeds both the display output and the mirror or placement.
            if (bufferOutput_ && displayStreamGroup_ && root_) {
                root_->attach(chain);
                chain = root_;
            }
            // This comes before the mirror and the placement, so the display output gets display 0
            // unmirrored and not fitted into its rectangle.
            if (displayOutput_) displayStreamGroup_->attach(chain);
        }
        if (bufferOutput_) {
            // Without a buffer output neither mirror nor placement is linked, even when the
            // display has them.
            if (Action* mirror = FindOr(slots_.mirrors, id)) {
                mirror->setInput(chain, 0);
                chain = mirror;
            }
            placeDisplay(id, param, chain, pixelWidth, pixelHeight);
        }
    }

    if (displayOutput_) {
        displayOutput_->setInput(displayStreamGroup_, 0);
        scene->addRootAction(displayOutput_);
    }
    if (bufferOutput_) {
        // Views stored under -1 are attached after all displays and therefore lie on top; they are
        // sized against the whole output.
        if (auto views = slots_.views.find(-1); views != slots_.views.end()) {
            for (Action* view : views->second) {
                SetViewRenderSize(view->getOption().get(), static_cast<float>(outputWidth_),
                                  static_cast<float>(outputHeight_));
                outputStreamGroup_->attach(view);
            }
        }
        const auto* buffer = OptionAs<BufferOutputOption>(bufferOutput_->getOption());
        // The pixelBuffer flag decides how the picture reaches the output node: as its input 0
        // when set, as an attachment otherwise.
        if (buffer && buffer->pixelBuffer) {
            bufferOutput_->setInput(outputStreamGroup_, 0);
        } else {
            bufferOutput_->attach(outputStreamGroup_);
        }
        scene->addRootAction(bufferOutput_);
    }
    TOLM_LOG(tolm::kLogDebug)("Request return scene");
    return scene;
}

void BaseLayout::ApplyDisplayOutput(uint32_t* outId, std::shared_ptr<Option> option) {
    if (!option) {
        // Removing clears the slot but leaves outId as it was; removing twice does no harm.
        if (displayOutput_) {
            removeAction(displayOutput_);
            displayOutput_ = nullptr;
        }
        TOLM_LOG(tolm::kLogInfo)("remove display output");
        return;
    }
    if (!displayOutput_) displayOutput_ = createAction();
    // This pointer is read for the log before the option is moved into the action. The window is
    // held weakly, so a closed one is logged as null.
    const auto* display = OptionAs<DisplayOutputOption>(option);
    TOLM_LOG(tolm::kLogInfo)
    ("add display output layer(%p) width %d height %d policy %d",
     display ? static_cast<void*>(display->window.lock().get()) : nullptr,
     static_cast<int>(option->width), static_cast<int>(option->height), option->fillMode);
    displayOutput_->setOption(std::move(option));
    if (outId) *outId = displayOutput_->getId();
}

void BaseLayout::ApplyBufferOutput(uint32_t* outId, std::shared_ptr<Option> option) {
    if (!option) {
        // The output size survives the removal, so displays still have a size for the display
        // output.
        if (bufferOutput_) {
            removeAction(bufferOutput_);
            bufferOutput_ = nullptr;
        }
        TOLM_LOG(tolm::kLogInfo)("remove buffer output");
        return;
    }
    if (const auto* buffer = OptionAs<BufferOutputOption>(option)) {
        TOLM_LOG(tolm::kLogDebug)
        ("apply buffer output strideWide:%d strideHigh:%d pixelFormat:%d usePixelBuffer:%d "
         "policy:%d",
         static_cast<int>(buffer->width), static_cast<int>(buffer->height),
         static_cast<int>(buffer->pixelFormat), buffer->pixelBuffer, buffer->fillMode);
    }
    if (!bufferOutput_) bufferOutput_ = createAction();
    // A side of 0 means "the input's size" to the node; the layout keeps its own size then.
    if (option->width >= 1 && option->height >= 1) {
        // The size is copied before the option is moved away. It sets the same fields as
        // SetOutputSize, so the later of the two calls wins.
        outputWidth_ = static_cast<int32_t>(option->width);
        outputHeight_ = static_cast<int32_t>(option->height);
    }
    bufferOutput_->setOption(std::move(option));
    if (outId) *outId = bufferOutput_->getId();
}

int32_t BaseLayout::SetOutputSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        TOLM_LOG(tolm::kLogError)("output size %dx%d below 1", width, height);
        return -1;
    }
    // Nothing is resized here; the groups, placements and views take the new size at the next
    // Request.
    outputWidth_ = width;
    outputHeight_ = height;
    return 0;
}

// The view is searched only in the list of the given display, so a valid id with the wrong display
// gives null. The option is changed in place and the same object is answered, not a copy.
std::shared_ptr<Option> BaseLayout::updateViewSize(int32_t displayId, uint32_t viewId, float width,
                                                   float height) {
    auto views = slots_.views.find(displayId);
    if (views == slots_.views.end()) return nullptr;
    for (Action* view : views->second) {
        if (view->getId() != viewId) continue;
        ResizeViewOption(view->getOption().get(), width, height);
        return view->getOption();
    }
    return nullptr;
}

std::shared_ptr<Option> BaseLayout::updateViewPosition(int32_t displayId, uint32_t viewId, float x,
                                                       float y) {
    auto views = slots_.views.find(displayId);
    if (views == slots_.views.end()) return nullptr;
    for (Action* view : views->second) {
        if (view->getId() != viewId) continue;
        MoveViewOption(view->getOption().get(), x, y);
        return view->getOption();
    }
    return nullptr;
}

void BaseLayout::applyMirror(int32_t displayId) {
    Action*& mirror = slots_.mirrors[displayId];
    if (!mirror) mirror = createAction();
    auto option = std::make_shared<MirrorOption>();
    // At 0 or 180 degrees the x axis is flipped, scale -1, 1, 1; at 90 or 270 the y axis, scale 1,
    // -1, 1. The option is made anew each time, so a repeated call replaces the old scale instead
    // of flipping it back.
    const bool upright = slots_.rotation % 180 == 0;
    option->scale = {upright ? -1.0f : 1.0f, upright ? 1.0f : -1.0f, 1.0f};
    mirror->setOption(std::move(option));
}

void BaseLayout::SetMirror(int32_t displayId, bool enable) {
    if (enable) {
        applyMirror(displayId);
        slots_.mirroredDisplays.insert(displayId);
        return;
    }
    slots_.mirroredDisplays.erase(displayId);
    eraseSlot(slots_.mirrors, displayId);
}

void BaseLayout::SetRotation(uint32_t degrees) {
    const bool wasUpright = slots_.rotation % 180 == 0;
    // The new value is stored before the loop because applyMirror reads it. Going from 0 to 180
    // keeps the axis and returns early; going from 0 to 90 rewrites the mirrors of all displays in
    // the set. applyMirror does not change that set, so the loop over it stays valid.
    slots_.rotation = degrees;
    if ((degrees % 180 == 0) == wasUpright) return;
    for (int32_t id : slots_.mirroredDisplays) applyMirror(id);
}

}  // namespace zerivo::nerbo
