/*
 * Holds the settings of one video source and turns them into effect actions and a stream option.
 * Setters store values under a recursive lock, and changes to an effect or to the layout's pixel
 * size or render mode raise a modify bit. updateAction consumes the effect bits and the ids of
 * replaced effects; updateOption consumes the layout bit. Border and main mirror are stored
 * without a bit and read through their getters.
 */
#include "engine/model/media_source/VideoSourceController.h"

#include "engine/core/log/UmbLog.h"
#include "engine/model/ActionSourceExtension.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/ActionWrapperUpdater.h"
#include "engine/model/StickerManager.h"
#include "platform/MutexLock.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo::media_source {
namespace {

constexpr const char* kVideoSourceControllerTag = "VideoSourceController";

using Lock = platform::RecursiveMutexLock;

}  // namespace

VideoSourceController::VideoSourceController(std::shared_ptr<protocol::IVideoInfo> info)
    : info_(std::move(info)) {}

VideoSourceController::~VideoSourceController() = default;

std::shared_ptr<ActionSource> VideoSourceController::Create(
    std::shared_ptr<protocol::IVideoInfo> info) {
    return std::make_shared<VideoSourceController>(std::move(info));
}

std::shared_ptr<StickerManager> VideoSourceController::CreateForRecorder(
    std::shared_ptr<protocol::IVideoInfo> info) {
    return std::make_shared<StickerManager>(Create(std::move(info)), 6);
}

void* VideoSourceController::RTTI_Cast(uint64_t clsId) {
    if (clsId == VideoSourceController::RTTI_GetClsId()) return this;
    // Converted to the base before it becomes void*, since bases of one object can lie at
    // different addresses and the caller casts the pointer straight back to the type it asked for.
    if (clsId == MediaControllerBase::RTTI_GetClsId())
        return static_cast<MediaControllerBase*>(this);
    if (clsId == ActionSource::RTTI_GetClsId()) return static_cast<ActionSource*>(this);
    return nullptr;
}

// Asks the source itself first, then the origin of an extension; the origin is asked once and not
// searched further. The raw pointer is borrowed and keeps nothing alive.
VideoSourceController* VideoSourceController::GetVideoController(ActionSource* source) {
    if (!source) return nullptr;
    if (void* self = source->RTTI_CastTo(VideoSourceController::RTTI_GetClsId()))
        return static_cast<VideoSourceController*>(self);
    void* ext = source->RTTI_CastTo(ActionSourceExtension::RTTI_GetClsId());
    if (!ext) return nullptr;
    ActionSource* origin = static_cast<ActionSourceExtension*>(ext)->getOrigin().get();
    if (!origin) return nullptr;
    return static_cast<VideoSourceController*>(
        origin->RTTI_CastTo(VideoSourceController::RTTI_GetClsId()));
}

std::shared_ptr<VideoSourceController> VideoSourceController::GetVideoController(
    const std::shared_ptr<ActionSource>& source) {
    if (!source) return nullptr;
    // Aliasing constructor: the result points to the controller but shares the reference count of
    // source, so holding it keeps the object alive.
    if (void* self = source->RTTI_CastTo(VideoSourceController::RTTI_GetClsId()))
        return std::shared_ptr<VideoSourceController>(source,
                                                      static_cast<VideoSourceController*>(self));
    void* ext = source->RTTI_CastTo(ActionSourceExtension::RTTI_GetClsId());
    if (!ext) return nullptr;
    const std::shared_ptr<ActionSource>& origin =
        static_cast<ActionSourceExtension*>(ext)->getOrigin();
    if (!origin) return nullptr;
    void* found = origin->RTTI_CastTo(VideoSourceController::RTTI_GetClsId());
    if (!found) return nullptr;
    // Shares ownership with the origin, not with the extension that led to it, so the result stays
    // valid if the extension goes first.
    return std::shared_ptr<VideoSourceController>(origin,
                                                  static_cast<VideoSourceController*>(found));
}

void* VideoSourceController::getDisplayWindow() const {
    Lock lock(mutex_);
    return displayWindow_;
}
void VideoSourceController::setDisplayWindow(void* window) {
    Lock lock(mutex_);
    displayWindow_ = window;
}
VideoGravity VideoSourceController::getDisplayMode() const {
    Lock lock(mutex_);
    return displayMode_;
}
void VideoSourceController::setDisplayMode(VideoGravity mode) {
    Lock lock(mutex_);
    displayMode_ = mode;
}
uint32_t VideoSourceController::getDisplayWidth() const {
    Lock lock(mutex_);
    return displayWidth_;
}
uint32_t VideoSourceController::getDisplayHeight() const {
    Lock lock(mutex_);
    return displayHeight_;
}
void VideoSourceController::setDisplayResolution(uint32_t width, uint32_t height) {
    Lock lock(mutex_);
    // A resolution counts only as a pair: 1280 x 0 is stored as 0 x 0.
    const bool both = width != 0 && height != 0;
    displayWidth_ = both ? width : 0;
    displayHeight_ = both ? height : 0;
}

VideoLayoutInfo VideoSourceController::getLayoutInfo() const {
    Lock lock(mutex_);
    return layout_;
}
Optional<PureColorBorderInfo> VideoSourceController::getBorderInfo() const {
    Lock lock(mutex_);
    return border_;
}
Optional<VideoMirrorInfo> VideoSourceController::getMirrorInfo() const {
    Lock lock(mutex_);
    return mirror_;
}
Optional<VideoMirrorInfo> VideoSourceController::getDisplayMirrorInfo() const {
    Lock lock(mutex_);
    return displayMirror_;
}
Optional<VideoBeautifyInfo> VideoSourceController::getBeautifyInfo() const {
    Lock lock(mutex_);
    return beautify_;
}
Optional<EffectFilterInfo> VideoSourceController::getFilterInfo() const {
    Lock lock(mutex_);
    return filter_;
}
Optional<AnimationFilterInfo> VideoSourceController::getAnimationFilterInfo() const {
    Lock lock(mutex_);
    return animationFilter_;
}
Optional<CustomRenderInfo> VideoSourceController::getCustomRenderInfo() const {
    Lock lock(mutex_);
    return customRender_;
}

void VideoSourceController::setLayoutInfo(const VideoLayoutInfo& layout) {
    Lock lock(mutex_);
    if (layout == layout_) return;
    // Compared in whole pixels: at display width 1080, sizes 0.5 and 0.5005 both give 540 and
    // raise no bit. A new centre or z position is likewise stored without one.
    const bool sameSize = layout.renderMode == layout_.renderMode &&
                          layout.layoutWidth() == layout_.layoutWidth() &&
                          layout.layoutHeight() == layout_.layoutHeight();
    layout_ = layout;
    if (!sameSize) setModifyFlag(kLayoutBit, true);
    // Must follow the assignment, because the border takes its box from layout_.
    updateLayoutForBorder();
}

// Takes no lock itself; callers hold mutex_.
void VideoSourceController::updateLayoutForBorder() {
    if (!border_) return;
    border_->layoutWidth = layout_.layoutWidth();
    border_->layoutHeight = layout_.layoutHeight();
}

void VideoSourceController::updateLayout() {
    Lock lock(mutex_);
    updateLayoutForBorder();
}

void VideoSourceController::setBorderInfo(const Optional<PureColorBorderInfo>& border) {
    Lock lock(mutex_);
    if (border == border_) return;
    border_ = border;
    // Overwrites the box that came with the caller's border, so the stored one matches the current
    // layout.
    updateLayoutForBorder();
}

void VideoSourceController::setMirrorInfo(const Optional<VideoMirrorInfo>& mirror) {
    Lock lock(mutex_);
    mirror_ = mirror;
}

// Replaces an effect while tracking the action it already has. With id 7 stored, a changed info
// that also carries 7 updates it in place; an absent info, or one with another id such as 0, puts
// 7 into removedIds_ for the next updateAction and empties the slot first.
template <class T>
void VideoSourceController::setEffectInfo(Optional<T> VideoSourceController::*field,
                                          const Optional<T>& next, uint64_t bit) {
    Lock lock(mutex_);
    Optional<T>& stored = this->*field;
    if (next == stored) return;
    const uint64_t held = stored ? stored->getActionId() : 0;
    if (held != 0 && (!next || next->getActionId() != held)) {
        removedIds_.insert(held);
        stored = Optional<T>();
    }
    if (next) {
        // Read after the possible reset above: a slot that is still filled keeps its own id, even
        // when that is 0 and the new info carries another.
        const bool keepId = stored.hasValue();
        stored.value = next.value;
        if (keepId) stored.value.setActionId(held);
        stored.present = true;
    } else {
        stored = next;
    }
    // Raised for a removal too; updateAction then finds the effect absent and only clears the bit,
    // while the old id travels through removedIds_.
    setModifyFlag(bit, true);
}

void VideoSourceController::setDisplayMirrorInfo(const Optional<VideoMirrorInfo>& info) {
    setEffectInfo(&VideoSourceController::displayMirror_, info, kDisplayMirrorBit);
}
void VideoSourceController::setBeautifyInfo(const Optional<VideoBeautifyInfo>& info) {
    setEffectInfo(&VideoSourceController::beautify_, info, kBeautifyBit);
}
void VideoSourceController::setFilterInfo(const Optional<EffectFilterInfo>& info) {
    setEffectInfo(&VideoSourceController::filter_, info, kFilterBit);
}
void VideoSourceController::setAnimationFilterInfo(const Optional<AnimationFilterInfo>& info) {
    setEffectInfo(&VideoSourceController::animationFilter_, info, kAnimationFilterBit);
}
void VideoSourceController::setCustomRenderInfo(const Optional<CustomRenderInfo>& info) {
    setEffectInfo(&VideoSourceController::customRender_, info, kCustomRenderBit);
}

std::set<uint64_t> VideoSourceController::takeRemovedActionIds() {
    Lock lock(mutex_);
    std::set<uint64_t> out;
    out.swap(removedIds_);
    return out;
}

std::shared_ptr<ActionUpdateResult> VideoSourceController::updateAction(ActionWrapper* wrapper,
                                                                        uint32_t, uint32_t) {
    Lock lock(mutex_);
    // Locks mutex_ a second time, which the recursive mutex allows. The swap inside empties the
    // set, so a queued id is handed out once.
    std::set<uint64_t> removed = takeRemovedActionIds();
    // An animation filter without a package stays out of the chain (with its old action).
    bool linkAnimation = true;
    if (animationFilter_ && hasModifyFlag(kAnimationFilterBit) && !animationFilter_->isLinkable()) {
        UMB_LOGW(kVideoSourceControllerTag,
                 "animation filter folder is no effect package, not linked path:%s ",
                 animationFilter_->folder.c_str());
        if (animationFilter_->getActionId() != 0) removed.insert(animationFilter_->getActionId());
        // With the id back at 0, a later setEffectInfo does not queue the same action for removal
        // again.
        animationFilter_->setActionId(0);
        linkAnimation = false;
    }
    // Built once removed is complete, since the animation check above may still add an id.
    ActionWrapperUpdater updater(*this, wrapper, removed, layout_.layoutWidth(),
                                 layout_.layoutHeight());
    const uint32_t kind = ActionWrapper::kDecorator;
    // mutex_ stays held across these calls, so none of the setters above can raise a bit between a
    // handler and its clearing, which would lose the change. A bit is cleared even when its effect
    // is absent or not linked. The number given to update is fixed per effect and does not follow
    // the call order: the display mirror is handled last and passes 1.
    handleModifyFlag(kCustomRenderBit, [&](uint64_t) REQUIRES(mutex_) {
        if (customRender_) updater.update(kind, *customRender_, 2);
    });
    handleModifyFlag(kBeautifyBit, [&](uint64_t) REQUIRES(mutex_) {
        if (beautify_) updater.update(kind, *beautify_, 3);
    });
    handleModifyFlag(kFilterBit, [&](uint64_t) REQUIRES(mutex_) {
        if (filter_) updater.update(kind, *filter_, 4);
    });
    handleModifyFlag(kAnimationFilterBit, [&](uint64_t) REQUIRES(mutex_) {
        if (animationFilter_ && linkAnimation) updater.update(kind, *animationFilter_, 5);
    });
    handleModifyFlag(kDisplayMirrorBit, [&](uint64_t) REQUIRES(mutex_) {
        if (displayMirror_) updater.update(kind, *displayMirror_, 1);
    });
    return updater.result();
}

std::shared_ptr<Option> VideoSourceController::updateOption(const std::shared_ptr<Option>& option,
                                                            uint32_t, uint32_t,
                                                            ActionUpdateResult* result) {
    Lock lock(mutex_);
    std::shared_ptr<Option> out = option;
    const uint64_t cls = VideoStreamOption::RTTI_GetClsId();
    // Tag and cast must both match before the option is reused, as the next cast is dereferenced
    // without a check. An option of another kind is left untouched and a new one takes its place.
    if (!out || out->tag != kTagOfVideoStream || !out->RTTI_CastTo(cls))
        out = std::make_shared<VideoStreamOption>();
    auto* stream = static_cast<VideoStreamOption*>(out->RTTI_CastTo(cls));
    // Size comes from the layout in pixels; the width and height arguments are ignored.
    stream->width = layout_.layoutWidth();
    stream->height = layout_.layoutHeight();
    // Render mode 0 gives fill mode 2, 1 gives 1, and any other, such as the initial 2, gives 0.
    stream->fillMode = layout_.renderMode == 0 ? 2 : layout_.renderMode == 1 ? 1 : 0;
    stream->clear = 1;
    // Keeps the low 32 bits of the source id: 0x100000005 gives 5.
    stream->track.mid = static_cast<int32_t>(static_cast<uint32_t>(getSourceId()));
    // The option is refilled on every call but reported only while the layout bit is set. The bit
    // is cleared even when result is null.
    if (hasModifyFlag(kLayoutBit)) {
        if (result) result->addOption(out, getActionId());
        setModifyFlag(kLayoutBit, false);
    }
    return out;
}

}  // namespace zerivo::nerbo::media_source
