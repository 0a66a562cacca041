/*
 * Maintains a two-level action tree for the encoder: this layout's buffer output above an inner
 * group to which the background, the source outputs and the stickers are attached. setUp comes
 * first, since it makes the inner wrapper that the other calls attach to; before it they link
 * nothing. The resize, source, background and sticker calls answer a result that is marked for a
 * rebuild when links changed and otherwise carries updated options. setRecording and setConfig go
 * through refresh, which drops the results.
 */
#include "engine/layout/VideoOutputLayout.h"

#include <algorithm>

#include "engine/model/ActionWrapperUpdater.h"
#include "engine/model/StickerManager.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// The attachment id of a source output: above the background (0), below the stickers.
uint64_t SourceSlot(int32_t zPosition) {
    // Added in 64 bits so that an extreme z-position cannot overflow, then clamped between the
    // neighbours. A z of 3 gives 0x10000003; a z of -0x10000000 would give 0, the background's id,
    // and becomes 1; a z of 0x10000000 becomes 0x1FFFFFFF, just below the stickers.
    const int64_t slot = static_cast<int64_t>(VideoOutputLayout::kSourceBase) + zPosition;
    return static_cast<uint64_t>(
        std::clamp<int64_t>(slot, 1, static_cast<int64_t>(VideoOutputLayout::kStickerBase) - 1));
}

}  // namespace

VideoOutputLayout::~VideoOutputLayout() = default;

void* VideoOutputLayout::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

void VideoOutputLayout::setUp(std::shared_ptr<ActionWrapper> wrapper) {
    wrapper_ = std::move(wrapper);
    if (!wrapper_) return;
    innerSource_ = std::make_shared<VideoOutputInnerSource>();
    // The inner wrapper must exist before refresh, because updateAction links it under this
    // layout's own wrapper.
    innerWrapper_ = wrapper_->create(*innerSource_);
    refresh();
}

void VideoOutputLayout::refresh() {
    if (innerSource_ && innerWrapper_)
        innerSource_->updateAction(innerWrapper_.get(), config_.width, config_.height);
    if (wrapper_) updateAction(wrapper_.get(), config_.width, config_.height);
}

void VideoOutputLayout::setRecording(bool on) {
    if (on == recording_) return;
    recording_ = on;
    refresh();
}

void VideoOutputLayout::setConfig(const VideoOutputConfig& config) {
    if (config == config_) return;
    config_ = config;
    refresh();
}

std::shared_ptr<ActionUpdateResult> VideoOutputLayout::updateAction(ActionWrapper* wrapper,
                                                                    uint32_t width,
                                                                    uint32_t height) {
    ActionWrapperUpdater updater(*this, wrapper, width, height);
    if (innerWrapper_ && wrapper) {
        const uint32_t type = recording_ ? ActionWrapper::kDependency : ActionWrapper::kAttachment;
        const uint64_t innerId = innerWrapper_->getActionId();
        // The link type is part of the test. When recording_ flips, the inner group is still
        // linked under the other type, so it is removed by id and added under the new one, and the
        // tree needs a rebuild. With the type unchanged nothing is relinked.
        if (!wrapper->checkIsSubAction(innerId, type)) {
            wrapper->removeWithId(innerId);
            wrapper->add(type, innerWrapper_, 0);
            updater.markRebuild();
        }
    }
    return updater.result();
}

std::shared_ptr<Option> VideoOutputLayout::updateOption(const std::shared_ptr<Option>& option,
                                                        uint32_t width, uint32_t height,
                                                        ActionUpdateResult* result) {
    std::shared_ptr<Option> out = option;
    auto* buffer = out ? static_cast<BufferOutputOption*>(
                             out->RTTI_CastTo(BufferOutputOption::RTTI_GetClsId()))
                       : nullptr;
    // A missing option or one of another class is replaced. `buffer` stays valid after the move
    // because `out` then owns the same object.
    if (!buffer) {
        auto made = std::make_shared<BufferOutputOption>();
        buffer = made.get();
        out = std::move(made);
    }
    buffer->width = width;
    buffer->height = height;
    buffer->holdPts = 1;
    buffer->pixelFormat = config_.pixelFormat;
    buffer->visible = recording_ ? 1 : 0;
    buffer->fps = static_cast<double>(config_.frameRate);
    buffer->fillMode = 2;
    buffer->pixelBuffer = config_.pixelBuffer;
    if (result) result->addOption(out, getActionId());
    return out;
}

std::shared_ptr<ActionUpdateResult> VideoOutputLayout::resize(uint32_t width, uint32_t height) {
    auto result = std::make_shared<ActionUpdateResult>();
    // Raised to 1 before the comparison, so asking for 0x0 on a 1x1 output counts as unchanged.
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    if (width == config_.width && height == config_.height) return result;
    config_.width = width;
    config_.height = height;
    // config_ already holds the new size here, so the source outputs, the inner group and this
    // output all end the call at the same size.
    for (const auto& [id, output] : sourceOutputs_) {
        result->merge(*output->updateAction(output->getWrapper().get(), width, height));
    }
    // The inner group draws at the output size too.
    if (innerSource_ && innerWrapper_)
        result->merge(*innerSource_->updateAction(innerWrapper_.get(), width, height));
    if (wrapper_) result->merge(*updateAction(wrapper_.get(), width, height));
    return result;
}

std::shared_ptr<ActionUpdateResult> VideoOutputLayout::updateSourceOutput(
    uint64_t id, const media_source::VideoSourceController& controller,
    std::shared_ptr<ActionWrapper> content) {
    auto result = std::make_shared<ActionUpdateResult>();
    if (!innerWrapper_) return result;
    auto found = sourceOutputs_.find(id);
    std::shared_ptr<VideoSourceOutputLayout> output;
    if (found != sourceOutputs_.end()) {
        output = found->second;
        // New content changes the tree under this output, while layout, border and mirror values
        // are only stored for the update pass below.
        if (output->setContent(content)) result->markRebuild();
        output->setLayoutInfo(controller.getLayoutInfo());
        output->setBorderInfo(controller.getBorderInfo());
        output->setMirrorInfo(controller.getMirrorInfo());
    } else {
        result->markRebuild();
        output = std::make_shared<VideoSourceOutputLayout>(content, controller);
        // The wrapper must be set before the code below, which attaches it and passes it to
        // updateAction.
        output->setWrapper(innerWrapper_->create(*output));
        sourceOutputs_[id] = output;
    }
    // A new output, or one whose z-position moved it, changes the drawing order.
    if (innerWrapper_->add(ActionWrapper::kAttachment, output->getWrapper(),
                           SourceSlot(output->getLayoutInfo().zPosition))) {
        result->markRebuild();
    }
    result->merge(*output->updateAction(output->getWrapper().get(), config_.width, config_.height));
    return result;
}

bool VideoOutputLayout::removeSourceOutput(uint64_t id) {
    auto found = sourceOutputs_.find(id);
    if (found == sourceOutputs_.end()) return false;
    // Unlinked before the erase, since the action id is read from the output that the map may be
    // the last to hold.
    if (innerWrapper_)
        innerWrapper_->removeWithId(ActionWrapper::kAttachment, found->second->getActionId());
    sourceOutputs_.erase(found);
    return true;
}

std::shared_ptr<ActionUpdateResult> VideoOutputLayout::setBackground(
    const Optional<media_source::BackgroundInfo>& background) {
    auto result = std::make_shared<ActionUpdateResult>();
    const bool nextOn = background.hasValue() && background->enabled();
    // Going from shown to hidden: the attachment is removed by the old background's id, and the
    // stored value is emptied so that its id is not carried over below.
    if (background_.hasValue() && background_->enabled() && !nextOn) {
        if (innerWrapper_ &&
            innerWrapper_->removeWithId(ActionWrapper::kAttachment, background_->getActionId()))
            result->markRebuild();
        background_ = Optional<media_source::BackgroundInfo>();
    }
    const bool keepId = background_.hasValue() && background.hasValue();
    const uint64_t ownId = keepId ? background_->getActionId() : 0;
    background_ = background;
    // The new value takes over the old action id, so the inner group can match it to the
    // attachment already there. Replacing one enabled background by another then updates options
    // instead of adding a second attachment.
    if (keepId) background_->setActionId(ownId);
    if (nextOn && innerWrapper_) {
        bool added = false;
        auto sub = innerWrapper_->add(ActionWrapper::kAttachment, *background_, 0, &added);
        if (added) result->markRebuild();
        if (sub)
            result->merge(*background_->updateAction(sub.get(), config_.width, config_.height));
    }
    return result;
}

std::shared_ptr<ActionUpdateResult> VideoOutputLayout::updateGlobalStickers(
    StickerManager& stickers) {
    if (!innerSource_ || !innerWrapper_) return std::make_shared<ActionUpdateResult>();
    // Source slots end at 0x1FFFFFFF, so stickers placed from this base upward cannot share an id
    // with a source output.
    stickers.setBasePosition(kStickerBase);
    stickers.setOrigin(innerSource_);
    return stickers.updateAction(innerWrapper_.get(), config_.width, config_.height);
}

}  // namespace zerivo::nerbo
