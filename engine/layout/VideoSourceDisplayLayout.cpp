/*
 * Turns a window, a display mode and a size into a DisplayOutputOption, with one content action as
 * its dependency. The setters store state; updateAction then hands the content to an updater, and
 * updateOption builds a fresh option from the stored values. A window or mode change raises a flag
 * that stays up until the next updateOption, so several changes between two updates are reported
 * once.
 */
#include "engine/layout/VideoSourceDisplayLayout.h"

#include "engine/layout/ViewHandles.h"
#include "engine/model/ActionWrapperUpdater.h"
#include "renderer/options/DisplayOutputOption.h"

namespace zerivo::nerbo {

VideoSourceDisplayLayout::VideoSourceDisplayLayout(std::shared_ptr<ActionWrapper> content,
                                                   void* window)
    : content_(std::move(content)) {
    setWindow(window);
}

VideoSourceDisplayLayout::~VideoSourceDisplayLayout() = default;

void* VideoSourceDisplayLayout::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

bool VideoSourceDisplayLayout::setContent(std::shared_ptr<ActionWrapper> content) {
    if (content == content_) return false;
    // The old content is removed by its own id, so this has to come before content_ is replaced.
    if (wrapper_ && content_) wrapper_->removeWithId(content_->getActionId());
    content_ = std::move(content);
    if (wrapper_ && content_) wrapper_->add(ActionWrapper::kDependency, content_, 0);
    return true;
}

void VideoSourceDisplayLayout::setWindow(void* window) {
    if (window == window_) return;
    window_ = window;
    windowChanged_ = true;
}

void VideoSourceDisplayLayout::setDisplayMode(uint32_t mode) {
    if (mode == displayMode_) return;
    displayMode_ = mode;
    modeChanged_ = true;
}

void VideoSourceDisplayLayout::setSize(uint32_t width, uint32_t height) {
    // Half a size counts as none: 1280 x 0 is stored as 0 x 0, and updateOption then falls back to
    // the size passed to it.
    const bool both = width != 0 && height != 0;
    width_ = both ? width : 0;
    height_ = both ? height : 0;
}

std::shared_ptr<ActionUpdateResult> VideoSourceDisplayLayout::updateAction(ActionWrapper* wrapper,
                                                                           uint32_t width,
                                                                           uint32_t height) {
    ActionWrapperUpdater updater(*this, wrapper, width, height);
    if (content_) updater.update(ActionWrapper::kDependency, content_, 0);
    return updater.result();
}

std::shared_ptr<Option> VideoSourceDisplayLayout::updateOption(const std::shared_ptr<Option>&,
                                                               uint32_t width, uint32_t height,
                                                               ActionUpdateResult* result) {
    auto option = std::make_shared<DisplayOutputOption>(kTagOfDisplayOutput2);
    const bool ownSize = width_ != 0 && height_ != 0;
    option->width = ownSize ? width_ : width;
    option->height = ownSize ? height_ : height;
    option->visible = window_ != nullptr ? 1 : 0;
    option->window = LookupViewHandle(window_);
    // Mode 1 alone gives fill mode 1; a mode of 2 gives 0, as mode 0 does.
    option->fillMode = displayMode_ == 1 ? 1 : 0;
    // The caller gets the option on every call, but the result receives it only after a window or
    // mode change.
    if (windowChanged_ || modeChanged_) {
        if (result) result->addOption(option, getActionId());
        windowChanged_ = false;
        modeChanged_ = false;
    }
    return option;
}

}  // namespace zerivo::nerbo
