/*
 * Translates the public settings of one video source into engine controller calls. Settings such
 * as layout, border, mirror, beauty and filters are stored here first and then sent, while output,
 * render and preview window settings are read straight from the engine. Settings that depend on
 * each other share an update method that rebuilds the engine value from the stored fields, so they
 * can be set in either order. Several setters return early when nothing changed, which makes the
 * stored fields the reference for what the engine was last given.
 */
#include "api/record/TesqoNativeVideoSourceController.h"

#include <algorithm>

#include "api/record/ZanfoEffectFilterNative.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/layout/ViewHandles.h"

namespace zanfo {

using zerivo::nerbo::media_source::VideoGravity;
using zerivo::nerbo::media_source::VideoMirrorInfo;

std::shared_ptr<TesqoNativeVideoSourceController>
TesqoNativeVideoSourceController::initWithVideoController(
    std::shared_ptr<NativeController> controller) {
    // The constructor calls into the controller at once, so null has to be refused before it runs.
    if (!controller) {
        ZANFO_RECORD_LOGE("no engine video controller to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeVideoSourceController>(Token{}, std::move(controller));
}

std::shared_ptr<TesqoNativeVideoSourceController> TesqoNativeVideoSourceController::init() {
    ZANFO_RECORD_ASSERT_FAILURE("please use initWithVideoController:");
    return nullptr;
}

TesqoNativeVideoSourceController::TesqoNativeVideoSourceController(
    Token, std::shared_ptr<NativeController> controller)
    : nativeVideoController_(std::move(controller)) {
    // The engine hands out a general info object; the checked cast gives null for another kind,
    // and info() then stays null while the controller remains usable.
    auto video = avbase::RTTI::DynamicPointerCast<TesqoNativeVideoSourceInfo::NativeInfo>(
        nativeVideoController_->getVideoInfo());
    if (video)
        info_ = TesqoNativeVideoSourceInfo::initWithVideoInfo(std::move(video));
    else
        ZANFO_RECORD_LOGW("the engine controller's video info is not a VideoSourceInfo; no info");
    // Turns output on for each new wrapper, whatever the engine controller had before. A virtual
    // call in a constructor runs this class's version, so an override in a derived class is not
    // reached here.
    setNeedOutput(true);
}

TesqoNativeVideoSourceController::~TesqoNativeVideoSourceController() = default;

bool TesqoNativeVideoSourceController::needOutput() const {
    return nativeVideoController_->getNeedOutput();
}

void TesqoNativeVideoSourceController::setNeedOutput(bool needOutput) {
    nativeVideoController_->setNeedOutput(needOutput);
}

bool TesqoNativeVideoSourceController::needRender() const {
    return nativeVideoController_->getNeedRender();
}

void TesqoNativeVideoSourceController::setNeedRender(bool needRender) {
    nativeVideoController_->setNeedRender(needRender);
}

std::shared_ptr<platform::OffscreenView> TesqoNativeVideoSourceController::layer() const {
    // The engine stores only a handle, so the view is looked up on each call, and lock() gives
    // null once the view is gone.
    return zerivo::nerbo::LookupViewHandle(nativeVideoController_->getDisplayWindow()).lock();
}

void TesqoNativeVideoSourceController::setLayer(
    const std::shared_ptr<platform::OffscreenView>& layer) {
    nativeVideoController_->setDisplayWindow(zerivo::nerbo::RegisterViewHandle(layer));
}

uint64_t TesqoNativeVideoSourceController::previewRenderMode() const {
    switch (static_cast<uint32_t>(nativeVideoController_->getDisplayMode())) {
        case 0:
            return 2;
        case 1:
            return 1;
        default:
            return 0;
    }
}

void TesqoNativeVideoSourceController::setPreviewRenderMode(uint64_t mode) {
    // Inverse of previewRenderMode. Public 2 is sent as 0 and reads back as 2; an unknown 7 is
    // sent as 2 and reads back as 0.
    const uint32_t engine = mode == 1 ? 1 : mode == 2 ? 0 : 2;
    nativeVideoController_->setDisplayMode(static_cast<VideoGravity>(engine));
}

ZanfoSize TesqoNativeVideoSourceController::previewResolution() const {
    return {static_cast<double>(nativeVideoController_->getDisplayWidth()),
            static_cast<double>(nativeVideoController_->getDisplayHeight())};
}

void TesqoNativeVideoSourceController::setPreviewResolution(ZanfoSize size) {
    uint32_t width = 0;
    uint32_t height = 0;
    // Both sides must pass before the engine is touched, so a bad height does not leave a new
    // width applied.
    if (!TesqoNativeVideoSide("setPreviewResolution", size.width, &width) ||
        !TesqoNativeVideoSide("setPreviewResolution", size.height, &height))
        return;
    nativeVideoController_->setDisplayResolution(width, height);
}

void TesqoNativeVideoSourceController::setLayout(
    const std::shared_ptr<const ZanfoVideoRecordLayoutParam>& layout) {
    // Keeps a copy, so later edits to the caller's object have no effect until it is set again.
    layout_ = layout ? layout->copyWithZone() : nullptr;
    zerivo::nerbo::media_source::VideoLayoutInfo native;
    if (layout_) {
        native = layout_->native_model();
    } else {
        native.renderMode = 0;  // all zero
    }
    nativeVideoController_->setLayoutInfo(native);
    // The engine border is computed from the layout's display size, so a new layout needs it
    // rebuilt even when the border info is the same.
    updateBorder();
}

void TesqoNativeVideoSourceController::setBorderInfo(
    const std::shared_ptr<const ZanfoVideoRecordBorderInfo>& borderInfo) {
    borderInfo_ = borderInfo ? borderInfo->copyWithZone() : nullptr;
    updateBorder();
}

void TesqoNativeVideoSourceController::updateBorder() {
    // Whichever of the two is set first sends an empty border; setting the second sends the real
    // one.
    if (borderInfo_ && layout_)
        nativeVideoController_->setBorderInfo(borderInfo_->native_model(layout_->displaySize()));
    else
        nativeVideoController_->setBorderInfo({});
}

void TesqoNativeVideoSourceController::setBeautifyStatus(bool on) {
    // The field starts true, so turning the status on for a new wrapper returns here and sends
    // nothing.
    if (beautifyStatus_ == on) return;
    beautifyStatus_ = on;
    updateBeauty();
}

// Stores the value as given, and the getter returns it unclamped. A value set while the status is
// off is kept and reaches the engine when the status is turned on.
void TesqoNativeVideoSourceController::setBeautifyValue(int32_t value) {
    if (beautifyValue_ == value) return;
    beautifyValue_ = value;
    updateBeauty();
}

void TesqoNativeVideoSourceController::updateBeauty() {
    if (!beautifyStatus_) {
        nativeVideoController_->setBeautifyInfo({});
        return;
    }
    // The engine takes levels 0 to 100.
    const int32_t level = std::clamp(beautifyValue_, 0, 100);
    // With 150 the stored value stays 150, the log names both numbers and the engine gets 100.
    if (level != beautifyValue_)
        ZANFO_RECORD_LOGW("beautify value %d outside 0..100; the engine takes %d", beautifyValue_,
                          level);
    nativeVideoController_->setBeautifyInfo(
        zerivo::nerbo::VideoBeautifyInfo(static_cast<uint32_t>(level)));
}

void TesqoNativeVideoSourceController::setIsMirror(bool mirror) {
    if (isMirror_ == mirror) return;
    isMirror_ = mirror;
    updateMirror();
}

void TesqoNativeVideoSourceController::setIsHorizeontalMirror(bool horizontal) {
    if (isHorizeontalMirror_ == horizontal) return;
    isHorizeontalMirror_ = horizontal;
    updateMirror();
}

// Both mirror setters end here. A direction chosen while mirroring is off is only remembered, and
// the engine keeps getting an empty mirror info until isMirror_ is true.
void TesqoNativeVideoSourceController::updateMirror() {
    if (!isMirror_) {
        nativeVideoController_->setMirrorInfo({});
        return;
    }
    // Direction 0 swaps left and right, 1 top and bottom.
    nativeVideoController_->setMirrorInfo(VideoMirrorInfo(isHorizeontalMirror_ ? 0 : 1));
}

// Independent of updateMirror: it sets the engine's display mirror, so the output mirror and its
// direction do not affect it.
void TesqoNativeVideoSourceController::setIsPreviewMirror(bool mirror) {
    if (isPreviewMirror_ == mirror) return;
    isPreviewMirror_ = mirror;
    if (mirror)
        nativeVideoController_->setDisplayMirrorInfo(VideoMirrorInfo(0));
    else
        nativeVideoController_->setDisplayMirrorInfo({});
}

void TesqoNativeVideoSourceController::setFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    // Snapshots path and parameters because the caller may edit the same filter object in place,
    // which a pointer comparison alone would miss.
    const FilterKey key = filter ? FilterKey{filter->path(), filter->paramString()} : FilterKey{};
    // Returns only when object and contents both match, so a different object with equal contents
    // is still installed. A null filter has an empty key, so clearing twice reaches the engine
    // once at most.
    if (filter == filter_ && key == filterKey_) return;
    filter_ = filter;
    filterKey_ = key;
    if (filter)
        nativeVideoController_->setFilterInfo(native_filter_model(*filter));
    else
        nativeVideoController_->setFilterInfo({});
}

void TesqoNativeVideoSourceController::setAnimationFilter(
    const std::shared_ptr<ZanfoEffectFilter>& filter) {
    // The parameter string the engine would get: edits through the filter's configuration show
    // in it, not in the stored string.
    FilterKey key;
    if (filter) {
        key.path = filter->path();
        key.params =
            native_path_exist(*filter) ? filter->getFliterParamString() : filter->paramString();
    }
    // Same test as in setFilter, but with the key built above, so a configuration edit that
    // changes the generated string causes a new install.
    if (filter == animationFilter_ && key == animationFilterKey_) return;
    animationFilter_ = filter;
    animationFilterKey_ = key;
    if (filter)
        nativeVideoController_->setAnimationFilterInfo(native_animation_filter_model(*filter));
    else
        nativeVideoController_->setAnimationFilterInfo({});
}

}  // namespace zanfo
