/*
 * Keeps the on-screen state of one overlay, turns gestures into changes of that state and makes
 * bitmaps. handleGesture computes a new value, refuses it if it is unusable, stores it and only
 * then tells the receiver, which may answer by calling place with its own figures. The image
 * functions stand apart from this: captureImage reads the layer, while twoPowImage works on the
 * image it is given and lets twoPower choose the canvas sides.
 */
#include "api/edit/ZanfoPasterBaseView.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "api/edit/ZanfoEditorLog.h"
#include "platform/image/RgbaScale.h"

namespace zanfo {
namespace {

bool PasterViewFinitePoint(const ZanfoPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool PasterViewGoodScale(double scale) {
    return std::isfinite(scale) && scale > 0.0;
}

}  // namespace

ZanfoPasterBaseView::ZanfoPasterBaseView(std::shared_ptr<platform::OffscreenView> layer)
    : layer_(std::move(layer)) {}

std::shared_ptr<ZanfoPasterBaseView> ZanfoPasterBaseView::init(
    std::shared_ptr<platform::OffscreenView> layer) {
    return std::make_shared<ZanfoPasterBaseView>(std::move(layer));
}

void ZanfoPasterBaseView::place(const ZanfoPoint& center, const ZanfoSize& size, double rotate,
                                const ZanfoRect& textFrame) {
    center_ = center;
    size_ = size;
    rotate_ = rotate;
    textFrame_ = textFrame;
}

int32_t ZanfoPasterBaseView::handleGesture(const ZanfoPasterGesture& gesture) {
    using Kind = ZanfoPasterGesture::Kind;
    // Locked once, so the receiver stays alive through its event. With no receiver the state still
    // changes and the result is still 0.
    const std::shared_ptr<ZanfoPasterUIEventProtocol> receiver = receiver_.lock();
    switch (gesture.kind) {
        case Kind::kPan:
        case Kind::kTextPan: {
            const ZanfoPoint& t = gesture.translation;
            // Refers to the member this kind of pan moves, so both kinds share the checks. It is
            // written only after the shift and the sum have passed, as two finite numbers can
            // still add up to infinity.
            ZanfoPoint& moved = gesture.kind == Kind::kPan ? center_ : textFrame_.origin;
            const ZanfoPoint next{moved.x + t.x, moved.y + t.y};
            if (!PasterViewFinitePoint(t) || !PasterViewFinitePoint(next)) {
                ZANFO_EDITOR_LOGE("paster view: pan by (%f, %f) refused", t.x, t.y);
                return -2;
            }
            moved = next;
            if (!receiver) return 0;
            if (gesture.kind == Kind::kPan) {
                // The argument refers to center_ itself, which ZanfoPasterController overwrites
                // through placeView before this call returns.
                receiver->eventCenterDidChanged(center_);
            } else {
                // The text box is stored by its origin but reported by its centre. A 100 x 40 box
                // at (10, 20) panned by (5, 0) moves to (15, 20) and reports (65, 40).
                receiver->eventTextCenterDidChanged(
                    {textFrame_.origin.x + textFrame_.size.width / 2,
                     textFrame_.origin.y + textFrame_.size.height / 2});
            }
            return 0;
        }
        case Kind::kPinch:
        case Kind::kTextPinch: {
            ZanfoSize& scaled = gesture.kind == Kind::kPinch ? size_ : textFrame_.size;
            const ZanfoSize next{scaled.width * gesture.scale, scaled.height * gesture.scale};
            // The sides are checked along with the scale, since a finite scale can still overflow
            // a large side.
            if (!PasterViewGoodScale(gesture.scale) || !std::isfinite(next.width) ||
                !std::isfinite(next.height)) {
                ZANFO_EDITOR_LOGE("paster view: pinch by %f refused", gesture.scale);
                return -2;
            }
            scaled = next;
            if (!receiver) return 0;
            if (gesture.kind == Kind::kPinch) {
                // The centre stays put, so the reported origin moves: 100 x 50 centred at (200,
                // 200) and pinched by 2 becomes 200 x 100 with its origin at (100, 150).
                receiver->eventBoundsDidChanged(
                    {{center_.x - size_.width / 2, center_.y - size_.height / 2}, size_});
            } else {
                // Here the origin stays and only the size has changed, so the centre of the text
                // box moves.
                receiver->eventTextBoundsDidChanged(textFrame_);
            }
            return 0;
        }
        case Kind::kRotate: {
            // Angles add up and are not wrapped to a single turn.
            const double next = rotate_ + gesture.angle;
            if (!std::isfinite(next)) {
                ZANFO_EDITOR_LOGE("paster view: rotation by %f refused", gesture.angle);
                return -2;
            }
            rotate_ = next;
            if (receiver) receiver->eventRotateDidChanged(rotate_);
            return 0;
        }
        case Kind::kMirror:
            mirror_ = !mirror_;
            if (receiver) receiver->eventMirrorChanged(mirror_);
            return 0;
        case Kind::kClose:
            // shared_from_this needs the view to be owned by a std::shared_ptr, as init provides.
            // Taking the view out of its superview is left to the receiver.
            if (receiver) receiver->eventPasterViewClosed(shared_from_this());
            return 0;
        case Kind::kEndEdit:
            if (receiver) receiver->eventEditDidEnd();
            return 0;
    }
    // The switch has no default label, so a value outside the enumeration ends up here.
    ZANFO_EDITOR_LOGE("paster view: gesture of unknown kind %d", static_cast<int>(gesture.kind));
    return -2;
}

platform::RgbaImageRef ZanfoPasterBaseView::captureImage() {
    const double boundsWidth = layer_ ? layer_->BoundsWidth() : 0.0;
    const double boundsHeight = layer_ ? layer_->BoundsHeight() : 0.0;
    // The comparisons are negated so that NaN is refused as well. A null layer counts as zero
    // bounds and stops here, which is why layer_ is used untested below. 100.7 x 50.2 passes and
    // gives 100 x 50 pixels.
    if (!(boundsWidth >= 1.0) || !(boundsHeight >= 1.0) ||
        boundsWidth > platform::RgbaImage::kMaxSide ||
        boundsHeight > platform::RgbaImage::kMaxSide) {
        ZANFO_EDITOR_LOGE("captureImage: bounds %f x %f give no bitmap", boundsWidth, boundsHeight);
        return nullptr;
    }
    const bool wasHidden = hidden_;
    hidden_ = false;
    const int width = static_cast<int>(boundsWidth);
    const int height = static_cast<int>(boundsHeight);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
    const platform::OffscreenView::Frame frame = layer_->LastFrame();
    // Without a frame the buffer keeps its zeros, so the result is a fully transparent bitmap
    // rather than null.
    if (frame.width > 0 && frame.height > 0) {
        platform::ScaleRgbaBilinear(frame.rgba.data(), frame.width * 4, int(frame.width),
                                    int(frame.height), pixels.data(), size_t(width) * 4, width,
                                    height);
    }
    hidden_ = wasHidden;
    return platform::RgbaImage::Create(uint32_t(width), uint32_t(height), std::move(pixels),
                                       platform::ImageAlphaInfo::kPremultipliedLast);
}

platform::RgbaImageRef ZanfoPasterBaseView::twoPowImage(const platform::RgbaImageRef& image) {
    if (!image) {
        ZANFO_EDITOR_LOGE("twoPowImage: no image");
        return nullptr;
    }
    const platform::RgbaImageRef source =
        image->ConvertedTo(platform::ImageAlphaInfo::kPremultipliedLast);
    if (!source) return nullptr;
    const int32_t canvasWidth = twoPower(int32_t(source->width()));
    const int32_t canvasHeight = twoPower(int32_t(source->height()));
    // twoPower answers 0 for a side it cannot cover, and that must stop here before the canvas is
    // sized.
    if (canvasWidth < 1 || canvasHeight < 1) return nullptr;
    // Halving rounds down, so an odd margin leaves its extra pixel on the right or at the bottom.
    // A 100 x 61 image on a 128 x 64 canvas gets left 14 and top 1, with 2 empty rows below.
    const size_t left = size_t(canvasWidth - int32_t(source->width())) / 2;
    const size_t top = size_t(canvasHeight - int32_t(source->height())) / 2;
    const size_t canvasRow = size_t(canvasWidth) * 4;
    std::vector<uint8_t> canvas(canvasRow * size_t(canvasHeight), 0);
    for (uint32_t row = 0; row < source->height(); ++row) {
        // In that example a canvas row has 512 bytes, so the first source row lands at byte 1 *
        // 512 + 14 * 4 = 568.
        std::memcpy(canvas.data() + (top + row) * canvasRow + left * 4,
                    source->pixels().data() + size_t(row) * source->bytesPerRow(),
                    source->bytesPerRow());
    }
    return platform::RgbaImage::Create(uint32_t(canvasWidth), uint32_t(canvasHeight),
                                       std::move(canvas),
                                       platform::ImageAlphaInfo::kPremultipliedLast);
}

int32_t ZanfoPasterBaseView::twoPower(int32_t value) {
    // This bound keeps the doubling below from overflowing, as the loop then ends at 2^30 at the
    // latest.
    if (value > (int32_t(1) << 30)) {
        ZANFO_EDITOR_LOGE("twoPower: no int32 power of two is at least %d", value);
        return 0;
    }
    // 5 gives 8 and 8 stays 8; zero and negative values never enter the loop.
    int32_t power = 1;
    while (power < value) power *= 2;
    return power;
}

}  // namespace zanfo
