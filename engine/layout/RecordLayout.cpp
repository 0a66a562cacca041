/*
 * Keeps one action pointer per effect or output plus a list of views, and links them into a render
 * tree when a scene is asked for. The apply, set and add calls create or drop actions and swap
 * their options, but touch no links; Request clears the old links through Reset and chains
 * whatever is present afresh. A change of structure therefore reaches the tree with the next
 * Request, while the view edits and animation parameters change option objects in place. The
 * pointers are borrowed from actions_, so a removal has to empty the slot or list entry along with
 * the action.
 */
#include "engine/layout/RecordLayout.h"

#include <algorithm>

#include "engine/layout/ViewOptionEdits.h"
#include "engine/model/StickerOptions.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// Casts by class id instead of by tag, so callers test the answer for null before reading fields
// of the concrete option. An empty option gives null as well.
template <class T>
T* As(const std::shared_ptr<Option>& option) {
    return option ? static_cast<T*>(option->RTTI_CastTo(T::RTTI_GetClsId())) : nullptr;
}

// The id pointer is optional. On the removal paths this is not reached, so a caller's variable
// keeps its old value when an action is removed.
void StoreId(uint32_t* outId, const Action* action) {
    if (outId && action) *outId = action->getId();
}

}  // namespace

// actions_ is declared before stream_ in the class and so is constructed by the time it makes this
// action. The stream is the one slot that is not removed later, which is why Request uses it
// without a null test.
RecordLayout::RecordLayout() : stream_(actions_.createAction()) {}

RecordLayout::~RecordLayout() = default;

// Takes the slot by reference so that the pointer is emptied together with the action; a stale
// pointer would be dereferenced by the next Reset. An empty slot is accepted, so callers need not
// test first.
void RecordLayout::removeSlot(Action*& slot) {
    if (!slot) return;
    actions_.removeAction(slot);
    slot = nullptr;
}

void RecordLayout::applyDisplayOutput(uint32_t* outId, std::shared_ptr<Option> option) {
    if (!option) {
        if (displayOutput_) {
            removeSlot(displayOutput_);
            TOLM_LOG(tolm::kLogInfo)("remove display output");
        }
        return;
    }
    if (!displayOutput_) displayOutput_ = actions_.createAction();
    // Changes the caller's own option object, since it is shared, before the action receives it.
    option->tag = kTagOfDisplayOutput2;
    const auto* display = As<DisplayOutputOption>(option);
    TOLM_LOG(tolm::kLogInfo)
    ("add display output layer(%p) width %d height %d policy %d",
     display ? static_cast<void*>(display->window.lock().get()) : nullptr,
     static_cast<int>(option->width), static_cast<int>(option->height), option->fillMode);
    // The move empties `option`, so the log above, which reads its size and fill mode, has to come
    // first.
    displayOutput_->setOption(std::move(option));
    StoreId(outId, displayOutput_);
}

void RecordLayout::applyBufferOutput(uint32_t* outId, std::shared_ptr<Option> option) {
    if (!option) {
        if (bufferOutput_) {
            removeSlot(bufferOutput_);
            TOLM_LOG(tolm::kLogInfo)("remove buffer output");
        }
        return;
    }
    // The cast serves the log alone: an option of another class is still stored below.
    if (const auto* buffer = As<BufferOutputOption>(option)) {
        TOLM_LOG(tolm::kLogDebug)
        ("apply buffer output strideWide:%d strideHigh:%d pixelFormat:%d usePixelBuffer:%d "
         "policy:%d, flip: %f-%f",
         static_cast<int>(buffer->width), static_cast<int>(buffer->height),
         static_cast<int>(buffer->pixelFormat), buffer->pixelBuffer, buffer->fillMode,
         buffer->flip[0], buffer->flip[1]);
    }
    if (!bufferOutput_) bufferOutput_ = actions_.createAction();
    bufferOutput_->setOption(std::move(option));
    StoreId(outId, bufferOutput_);
}

void RecordLayout::applyFilter(uint32_t* outId, std::shared_ptr<Option> option) {
    if (!option) {
        removeSlot(filter_);
        return;
    }
    // An existing action is reused, so the filter keeps its id while its option changes.
    if (!filter_) filter_ = actions_.createAction();
    filter_->setOption(std::move(option));
    StoreId(outId, filter_);
}

void RecordLayout::applyAnimationFilter(uint32_t* outId, std::shared_ptr<Option> option) {
    // Removal comes before creation because assigning a new action to an occupied slot would lose
    // the pointer needed to remove the old one.
    removeSlot(animationFilter_);
    if (!option) return;
    animationFilter_ = actions_.createAction();
    animationFilter_->setOption(std::move(option));
    StoreId(outId, animationFilter_);
}

void RecordLayout::setAnimationFilterParams(std::shared_ptr<AnimationParams> params) {
    if (!animationFilter_) return;
    // Edits the option object that the action already holds, so the action and its id stay.
    // Without an animation filter, or with an option of another class, the parameters are dropped.
    if (auto* option = As<AnimationFilterOption>(animationFilter_->getOption())) {
        option->params = std::move(params);
    }
}

void RecordLayout::setBeautyLevel(int32_t level) {
    // The clamp must precede the cast to unsigned: -1 would otherwise become 4294967295.
    if (level < 0) {
        TOLM_LOG(tolm::kLogWarning)("beauty level %d below 0, using 0", level);
        level = 0;
    }
    if (!beauty_) beauty_ = actions_.createAction();
    auto option = std::make_shared<BeautyOption>();
    option->level = static_cast<uint32_t>(level);
    beauty_->setOption(std::move(option));
}

void RecordLayout::setCustomRender(RenderCallback callback) {
    if (!callback) {
        removeSlot(customRender_);
        return;
    }
    if (!customRender_) customRender_ = actions_.createAction();
    auto option = std::make_shared<CustomRenderOption>();
    option->textureCallback = std::move(callback);
    customRender_->setOption(std::move(option));
}

void RecordLayout::addView(uint32_t* outId, std::shared_ptr<Option> option) {
    // Tested before the action is created, so a null option leaves no empty action behind in
    // actions_.
    if (!option) return;
    Action* view = actions_.createAction();
    view->setOption(std::move(option));
    views_.push_back(view);
    StoreId(outId, view);
}

void RecordLayout::addImageDataView(uint32_t* outId, std::shared_ptr<Option> option) {
    // Tag and class must both match. The null test runs first, so the tag is not read through an
    // empty pointer.
    const auto* image =
        option && option->tag == kTagOfImageBuffer ? As<ImageBufferOption>(option) : nullptr;
    if (!image) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("add text x:%f y:%f width:%f height:%f isText:%d", image->centerX, image->centerY,
     image->stickerWidth, image->stickerHeight, image->pixelFlag == 0 ? 1 : 0);
    addView(outId, std::move(option));
}

void RecordLayout::addImageView(uint32_t* outId, std::shared_ptr<Option> option) {
    const auto* image =
        option && option->tag == kTagOfImageFile ? As<ImageFileOption>(option) : nullptr;
    if (!image) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("add image filePath:%s x:%f y:%f width:%f height:%f rotate:%f", image->path.c_str(),
     image->centerX, image->centerY, image->stickerWidth, image->stickerHeight, image->rotation);
    addView(outId, std::move(option));
}

void RecordLayout::removeView(uint32_t id) {
    // The list entry is dropped while the action still exists, because the comparison reads its
    // id. An id that belongs to a slot, such as the filter's, is not found in views_ and so leaves
    // actions_ untouched.
    auto removed = std::remove_if(views_.begin(), views_.end(),
                                  [id](const Action* view) { return view->getId() == id; });
    if (removed == views_.end()) return;
    views_.erase(removed, views_.end());
    actions_.removeActionById(id);
}

Action* RecordLayout::findView(uint32_t id) const {
    auto it = std::find_if(views_.begin(), views_.end(),
                           [id](const Action* view) { return view->getId() == id; });
    return it == views_.end() ? nullptr : *it;
}

std::shared_ptr<Option> RecordLayout::updateViewPosition(uint32_t id, float x, float y) {
    Action* view = findView(id);
    if (!view) return nullptr;
    std::shared_ptr<Option> option = view->getOption();
    // The answer is the object the action itself holds, and it is returned whether or not its kind
    // could be moved.
    MoveViewOption(option.get(), x, y);
    return option;
}

std::shared_ptr<Option> RecordLayout::updateViewSize(uint32_t id, float width, float height) {
    Action* view = findView(id);
    if (!view) return nullptr;
    std::shared_ptr<Option> option = view->getOption();
    ResizeViewOption(option.get(), width, height);
    return option;
}

std::shared_ptr<Option> RecordLayout::setViewRotation(uint32_t id, float rotation) {
    Action* view = findView(id);
    if (!view) return nullptr;
    std::shared_ptr<Option> option = view->getOption();
    if (!RotateViewOption(option.get(), rotation)) {
        TOLM_LOG(tolm::kLogWarning)
        ("view %u of tag %d takes no rotation", id, option ? option->tag : -1);
        return nullptr;
    }
    return option;
}

// Only stores the size; the stream option and the scene pick it up at the next Request.
void RecordLayout::setLayoutSize(uint32_t width, uint32_t height) {
    layoutWidth_ = width;
    layoutHeight_ = height;
}

void RecordLayout::Reset() {
    // Without this, links of the previous Request would stay beside the new ones: views attached
    // to the filter would still hang there after an animation filter became the last effect.
    for (Action* action : {stream_, filter_, animationFilter_, displayOutput_, bufferOutput_,
                           beauty_, customRender_}) {
        if (!action) continue;
        action->clearInputs();
        action->clearAttachments();
    }
}

std::shared_ptr<RenderScene> RecordLayout::Request() {
    Reset();
    auto streamOption = std::make_shared<VideoStreamOption>();
    streamOption->width = layoutWidth_;
    streamOption->height = layoutHeight_;
    streamOption->fillMode = 1;
    stream_->setOption(std::move(streamOption));

    auto scene = std::make_shared<RenderScene>(static_cast<int32_t>(layoutWidth_),
                                               static_cast<int32_t>(layoutHeight_));
    scene->driveMode = 1;

    // Absent effects are skipped, so the chain closes over gaps. With just beauty and an animation
    // filter, beauty takes the stream, the animation filter takes beauty, and the views hang on
    // the animation filter. With no effect they hang on the stream.
    Action* previous = stream_;
    for (Action* effect : {customRender_, beauty_, filter_, animationFilter_}) {
        if (!effect) continue;
        effect->setInput(previous, 0);
        previous = effect;
    }
    for (Action* view : views_) previous->attach(view);
    // The buffer output is linked inside this branch, so it becomes part of the scene through the
    // display output and not as a root of its own.
    if (displayOutput_) {
        displayOutput_->setInput(previous, 0);
        scene->addRootAction(displayOutput_);
        if (bufferOutput_) displayOutput_->attach(bufferOutput_);
    }
    return scene;
}

}  // namespace zerivo::nerbo
