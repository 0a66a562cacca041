/*
 * Keeps a source's placement, border and mirror as decorators around its content and turns changes
 * to them into sub-wrapper updates. The info setters store the new value and raise a modify bit;
 * updateAction later passes on the collected removed ids and the infos whose bit is raised, then
 * lowers the bits. setContent works differently: it relinks the wrapper at once.
 */
#include "engine/layout/VideoSourceOutputLayout.h"

#include "engine/model/ActionWrapperUpdater.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

VideoSourceOutputLayout::VideoSourceOutputLayout(
    std::shared_ptr<ActionWrapper> content, const media_source::VideoSourceController& controller)
    : content_(std::move(content)) {
    // Going through the setters raises the bits for the first pass wherever an info differs from
    // its default. A border or mirror found here comes in with its controller's id, since nothing
    // is stored yet.
    setLayoutInfo(controller.getLayoutInfo());
    setBorderInfo(controller.getBorderInfo());
    setMirrorInfo(controller.getMirrorInfo());
}

VideoSourceOutputLayout::~VideoSourceOutputLayout() = default;

void* VideoSourceOutputLayout::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

void VideoSourceOutputLayout::setLayoutInfo(const media_source::VideoLayoutInfo& layout) {
    if (layout == layout_) return;
    // The own id is saved across the assignment, so layout_ goes on under it whatever id `layout`
    // carries.
    const uint64_t ownId = layout_.getActionId();
    layout_ = layout;
    layout_.setActionId(ownId);
    setModifyFlag(kLayoutBit, true);
}

template <class T>
void VideoSourceOutputLayout::replaceInfo(Optional<T>& stored, const Optional<T>& next,
                                          uint64_t bit) {
    if (stored.hasValue() == next.hasValue() && (!stored.hasValue() || *stored == *next)) return;
    const uint64_t ownId = stored.hasValue() ? stored->getActionId() : 0;
    // A present info replaced by none, or by one that carries another id, leaves: its sub-wrapper
    // goes at the next pass and a new one is made for the replacement. A replacement without an
    // id of its own takes over the stored one's.
    const bool leaves = ownId != 0 && (!next.hasValue() ||
                                       (next->getActionId() != 0 && next->getActionId() != ownId));
    if (leaves) {
        removedIds_.insert(ownId);
        stored = Optional<T>();
    }
    // Read after the block above: an info that left was emptied there, so the replacement brings
    // its own id. With a stored id of 7, a next id of 9 queues 7 for removal and stores 9, while a
    // next id of 0 stores the new values under 7.
    const bool keepId = stored.hasValue() && next.hasValue();
    const uint64_t keptId = keepId ? stored->getActionId() : 0;
    stored = next;
    if (keepId) stored->setActionId(keptId);
    setModifyFlag(bit, true);
}

void VideoSourceOutputLayout::setBorderInfo(
    const Optional<media_source::PureColorBorderInfo>& border) {
    replaceInfo(border_, border, kBorderBit);
}

void VideoSourceOutputLayout::setMirrorInfo(const Optional<media_source::VideoMirrorInfo>& mirror) {
    replaceInfo(mirror_, mirror, kMirrorBit);
}

bool VideoSourceOutputLayout::setContent(std::shared_ptr<ActionWrapper> content) {
    if (content == content_) return false;
    // Must come before the move below, while content_ still gives the id of the old attachment.
    if (wrapper_ && content_) wrapper_->removeWithId(content_->getActionId());
    content_ = std::move(content);
    if (wrapper_ && content_) wrapper_->add(ActionWrapper::kAttachment, content_, 0);
    return true;
}

std::shared_ptr<Option> VideoSourceOutputLayout::updateOption(const std::shared_ptr<Option>& option,
                                                              uint32_t width, uint32_t height,
                                                              ActionUpdateResult*) {
    std::shared_ptr<Option> out =
        option && option->tag == kTagOfPlain ? option : std::make_shared<Option>(kTagOfPlain);
    out->width = width;
    out->height = height;
    return out;
}

std::shared_ptr<ActionUpdateResult> VideoSourceOutputLayout::updateAction(ActionWrapper* wrapper,
                                                                          uint32_t width,
                                                                          uint32_t height) {
    // The swap empties removedIds_, so an id is handed to one pass per removal.
    std::set<uint64_t> removed;
    removed.swap(removedIds_);
    ActionWrapperUpdater updater(*this, wrapper, removed, width, height);
    if (hasModifyFlag(kLayoutBit)) {
        updater.update(ActionWrapper::kDecorator, layout_, kLayoutId);
        setModifyFlag(kLayoutBit, false);
    }
    // An absent border has nothing to update; its id, if it had one, went in with `removed`. The
    // bit is lowered either way.
    if (hasModifyFlag(kBorderBit)) {
        if (border_) updater.update(ActionWrapper::kDecorator, *border_, kBorderId);
        setModifyFlag(kBorderBit, false);
    }
    if (hasModifyFlag(kMirrorBit)) {
        if (mirror_) updater.update(ActionWrapper::kDecorator, *mirror_, kMirrorId);
        setModifyFlag(kMirrorBit, false);
    }
    // The content has no modify bit and goes to the updater on every pass.
    if (content_) updater.update(ActionWrapper::kAttachment, content_, 0);
    return updater.result();
}

}  // namespace zerivo::nerbo
