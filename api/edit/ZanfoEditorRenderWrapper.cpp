/*
 * Computes where the preview's GL view sits and converts points, rectangles and sizes through that
 * position. Changes of mode or views end in updateContentViewConstraints, which asks LayoutFrame
 * for a frame and sets it on the view. The measuring and converting methods read the frame back
 * from the view instead of a stored copy, so they follow the last frame set by anyone. Views and
 * delegate are weak and are locked on each use.
 */
#include "api/edit/ZanfoEditorRenderWrapper.h"

#include <algorithm>

#include "api/edit/ZanfoEditorLog.h"

namespace zanfo {

ZanfoRect ZanfoEditorRenderWrapper::LayoutFrame(ZanfoSize outputSize, ZanfoSize bounds,
                                                uint32_t mode) {
    ZanfoRect frame{{0.0, 0.0}, bounds};
    // Filling and any empty size return the whole bounds; the size test also keeps the divisions
    // below from a zero divisor.
    if (mode != kRenderModeAspectFit || outputSize.width <= 0 || outputSize.height <= 0 ||
        bounds.width <= 0 || bounds.height <= 0) {
        return frame;
    }
    // The largest size of the output's aspect ratio that fits, centred.
    const double aspect = outputSize.width / outputSize.height;
    // Full width is tried first: 1280 x 720 in 400 x 400 gives 400 x 225, which fits and is
    // centred at y 87.5. Only a result that is too tall switches to full height.
    double width = bounds.width;
    double height = width / aspect;
    if (height > bounds.height) {
        height = bounds.height;
        width = height * aspect;
    }
    frame.size = {width, height};
    frame.origin = {(bounds.width - width) / 2.0, (bounds.height - height) / 2.0};
    return frame;
}

int32_t ZanfoEditorRenderWrapper::setRenderMode(uint32_t mode) {
    if (mode != kRenderModeFill && mode != kRenderModeAspectFit) {
        ZANFO_EDITOR_LOGE("only support two render mode (asked for %u)", mode);
        return -2;
    }
    // The same mode again succeeds without a new layout.
    if (mode == renderMode_) return 0;
    renderMode_ = mode;
    updateContentViewConstraints();
    return 0;
}

void ZanfoEditorRenderWrapper::setContentView(
    const std::shared_ptr<ZanfoNewGLView>& view,
    const std::shared_ptr<platform::OffscreenView>& superview) {
    // An expired view compares equal to null, so clearing after the views are gone does nothing.
    if (view == contentView_.lock() && superview == superview_.lock()) return;
    contentView_ = view;
    // A superview is never kept without a content view.
    superview_ = view ? superview : nullptr;
    updateContentViewConstraints();
}

void ZanfoEditorRenderWrapper::updateContentViewConstraints() {
    const auto view = contentView_.lock();
    if (!view) return;
    const auto superview = superview_.lock();
    ZanfoRect frame{{0.0, 0.0}, outputSize_};
    if (superview) {
        frame = LayoutFrame(outputSize_, {superview->BoundsWidth(), superview->BoundsHeight()},
                            renderMode_);
    }
    view->setFrame({{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}});
    // The frame must be set first, as this layout works from it.
    view->layoutSubviews();
}

void ZanfoEditorRenderWrapper::onFrameUpdate() {
    if (auto delegate = delegate_.lock()) {
        delegate->onZanfoEditorRenderWrapperFrameDidChange(*this, frame());
    }
}

ZanfoRect ZanfoEditorRenderWrapper::frame() const {
    const auto view = contentView_.lock();
    if (!view) return {};
    const platform::Rect f = view->frame();
    return {{f.origin.x, f.origin.y}, {f.size.width, f.size.height}};
}

ZanfoSize ZanfoEditorRenderWrapper::renderSize() const {
    const auto view = contentView_.lock();
    if (!view) return {};
    const double scale = platform::MainScreenNativeScale();
    const platform::Rect f = view->frame();
    return {f.size.width * scale, f.size.height * scale};
}

ZanfoPoint ZanfoEditorRenderWrapper::convertPointToSuperview(ZanfoPoint point) const {
    const ZanfoRect f = frame();
    return {point.x + f.origin.x, point.y + f.origin.y};
}

ZanfoPoint ZanfoEditorRenderWrapper::convertPointFromSuperview(ZanfoPoint point) const {
    const ZanfoRect f = frame();
    return {point.x - f.origin.x, point.y - f.origin.y};
}

ZanfoRect ZanfoEditorRenderWrapper::convertRectToSuperview(ZanfoRect rect) const {
    return {convertPointToSuperview(rect.origin), rect.size};
}

ZanfoRect ZanfoEditorRenderWrapper::convertRectFromSuperview(ZanfoRect rect) const {
    return {convertPointFromSuperview(rect.origin), rect.size};
}

}  // namespace zanfo
