/*
 * Builds every stroke from the same three steps, begin, move and end, whether its points come from
 * touches or from recorded lines. Live steps also write the record, while setLines replays records
 * with isRestoring set, which leaves the records alone. Layers stand in displaylines_ and their
 * data in lineData_; undo and redo shift entries at the tails of these lists, and sublayers_ holds
 * what complete renders. Moves and ends need a begin before them, since bezierPath_, window_ and
 * counter_ carry the stroke between calls. A new size makes followSize rebuild the layers by such
 * a replay.
 */
#include "api/edit/ZanfoICanvasView.h"

#include <algorithm>
#include <cmath>

#include "api/edit/ZanfoEditorLog.h"
#include "platform/image/RgbaScale.h"

namespace zanfo {
namespace {

// The drawing steps check this before a point can reach the path or the record; one NaN or
// infinite coordinate is enough to refuse it.
bool Finite(ZanfoPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

platform::Point ToPlatform(ZanfoPoint p) {
    return {p.x, p.y};
}

ZanfoPoint Midpoint(ZanfoPoint a, ZanfoPoint b) {
    return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
}

// Compares pointers, so it looks for the same touch object, not for one at the same place. A null
// touch is never held, which covers the time before the first stroke.
bool Holds(const ZanfoTouchSet& touches, const std::shared_ptr<ZanfoTouch>& touch) {
    return touch && std::find(touches.begin(), touches.end(), touch) != touches.end();
}

}  // namespace

ZanfoICanvasView::ZanfoICanvasView(PrivateTag, const ZanfoRect& frame,
                                   std::shared_ptr<ZanfoIPaint> paint)
    : view_(std::make_shared<platform::OffscreenView>(0.0, 0.0)),
      paint_(paint ? std::move(paint) : ZanfoIPaint::init()) {
    // Needs view_ to exist already, because setFrame reads its scale. A refused frame leaves the
    // new canvas with its 0 by 0 view.
    setFrame(frame);
}

std::shared_ptr<ZanfoICanvasView> ZanfoICanvasView::init() {
    return initWithFrame(ZanfoRect{}, nullptr);
}

std::shared_ptr<ZanfoICanvasView> ZanfoICanvasView::initWithFrame(const ZanfoRect& frame) {
    return initWithFrame(frame, nullptr);
}

std::shared_ptr<ZanfoICanvasView> ZanfoICanvasView::initWithFrame(
    const ZanfoRect& frame, std::shared_ptr<ZanfoIPaint> paint) {
    return std::make_shared<ZanfoICanvasView>(PrivateTag{}, frame, std::move(paint));
}

// ---- View ----

void ZanfoICanvasView::setFrame(const ZanfoRect& frame) {
    const double scale = view_->Scale();
    // Pixels are points times scale, so the limit in points shrinks as the scale grows: at scale 2
    // a side may be half of kMaxSide.
    const double maxSide = platform::RgbaImage::kMaxSide / scale;
    if (!Finite(frame.origin) || !std::isfinite(frame.size.width) ||
        !std::isfinite(frame.size.height) || frame.size.width < 0.0 || frame.size.height < 0.0 ||
        frame.size.width > maxSide || frame.size.height > maxSide) {
        ZANFO_EDITOR_LOGW("canvas frame (%g, %g, %g, %g) refused", frame.origin.x, frame.origin.y,
                          frame.size.width, frame.size.height);
        return;
    }
    // The size is stored before followSize runs, which compares it with the size the lines were
    // laid out for.
    frame_ = frame;
    view_->SetBounds(frame.size.width, frame.size.height);
    followSize();
}

void ZanfoICanvasView::layoutSubviews() {
    followSize();
}

void ZanfoICanvasView::followSize() {
    // The first line can speak for the others: setLines gives the lines it keeps one size, and a
    // new stroke takes the current one.
    if (lineData_.empty() || !lineData_.front()) return;
    // A frame that only moves stops here, so its layers and undo history survive.
    if (lineData_.front()->displaySize() == boundsSize()) return;
    // Passes a copy, since setLines begins with remove(), which clears lineData_ and would empty
    // the argument before it is read. With strokes on show, the redo history goes too.
    setLines(LineList(lineData_));
}

void ZanfoICanvasView::setPaint(std::shared_ptr<ZanfoIPaint> paint) {
    if (!paint) {
        ZANFO_EDITOR_LOGW("no pen: the canvas keeps its pen");
        return;
    }
    paint_ = std::move(paint);
}

void ZanfoICanvasView::takeOffView(const std::shared_ptr<ZanfoShapeLayer>& layer) {
    sublayers_.erase(std::remove(sublayers_.begin(), sublayers_.end(), layer), sublayers_.end());
}

// ---- Lines and history ----

int32_t ZanfoICanvasView::setLines(const LineList& lines) {
    remove();
    int32_t result = 0;
    LineList kept;
    kept.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const char* fault = lines[i] ? lines[i]->invalidReason() : "no line";
        // A bad entry costs only itself: of a good line, a null and another good line, two are
        // kept and the result is -2.
        if (fault) {
            ZANFO_EDITOR_LOGW("setLines: line %zu left out: %s", i, fault);
            result = -2;
            continue;
        }
        kept.push_back(lines[i]);
    }
    lineData_ = kept;
    for (const std::shared_ptr<ZanfoICanvasLineData>& line : kept) {
        // Set before the width and points are read: both are stored relative to the view and come
        // out in points of this size.
        line->setDisplaySize(boundsSize());
        // beginWithPoint copies the pen into the new layer, so the pen must carry the line's look
        // before the first step.
        paint_->setLineColor(line->lineColor());
        paint_->setLineWidth(line->lineWidth());
        paint_->setShadowWidth(line->shadowWidth());
        paint_->setShadowColor(line->shadowColor());
        const std::vector<ZanfoPoint> points = line->points();
        if (points.empty()) continue;
        // Repeats the steps of a live stroke: five points make one begin, three moves and one end.
        // A single point serves as both begin and end, giving a segment of no length.
        beginWithPoint(points.front(), true);
        for (size_t i = 1; i + 1 < points.size(); ++i) moveWithPoint(points[i], true);
        endWithPoint(points.back(), true);
    }
    return result;
}

void ZanfoICanvasView::undo() {
    if (displaylines_.empty()) return;
    std::shared_ptr<ZanfoShapeLayer> layer = displaylines_.back();
    displaylines_.pop_back();
    // The layer object itself is kept, so redo can show it again without replaying its points.
    undoLines_.push_back(layer);
    takeOffView(layer);
    if (!lineData_.empty()) {
        undoLineData_.push_back(lineData_.back());
        lineData_.pop_back();
    }
}

void ZanfoICanvasView::redo() {
    if (undoLines_.empty()) return;
    std::shared_ptr<ZanfoShapeLayer> layer = undoLines_.back();
    undoLines_.pop_back();
    displaylines_.push_back(layer);
    // The top is the layer's old place: undo takes strokes from the top, and a new stroke empties
    // undoLines_.
    sublayers_.push_back(layer);
    if (!undoLineData_.empty()) {
        lineData_.push_back(undoLineData_.back());
        undoLineData_.pop_back();
    }
}

void ZanfoICanvasView::remove() {
    if (displaylines_.empty()) return;
    for (const std::shared_ptr<ZanfoShapeLayer>& layer : displaylines_) takeOffView(layer);
    displaylines_.clear();
    lineData_.clear();
    undoLines_.clear();
    undoLineData_.clear();
}

void ZanfoICanvasView::undoAllChanges() {
    for (const std::shared_ptr<ZanfoShapeLayer>& layer : displaylines_) takeOffView(layer);
    displaylines_ = snapshotDisplayLines_;
    lineData_ = snapshotLineData_;
    undoLines_.clear();
    undoLineData_.clear();
    for (const std::shared_ptr<ZanfoShapeLayer>& layer : displaylines_) {
        // Taking the layer off first keeps it from standing on the view twice. With A and B in the
        // snapshot, then B undone and C drawn, A and C come off above and A and B go back in
        // order.
        takeOffView(layer);
        sublayers_.push_back(layer);
    }
}

platform::RgbaImageRef ZanfoICanvasView::complete() {
    const ZanfoSize size = boundsSize();
    if (!(size.width > 0.0) || !(size.height > 0.0)) return nullptr;
    const int32_t width = view_->PixelWidth();
    const int32_t height = view_->PixelHeight();
    if (width < 1 || height < 1) {
        ZANFO_EDITOR_LOGW("complete: bounds %g x %g hold no whole pixel", size.width, size.height);
        return nullptr;
    }
    // Zero bytes are transparent pixels, and the cast makes the product size_t before it can
    // overflow an int. For 200 by 100 pixels this is 80000 bytes, 800 a row.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
    const platform::raster::PremultipliedTarget target{pixels.data(), width, height,
                                                       static_cast<size_t>(width) * 4};
    for (const std::shared_ptr<ZanfoShapeLayer>& layer : sublayers_)
        layer->renderInContext(rasterizer_, target, view_->Scale());
    // Must come before the image is created, as that moves the buffer out of pixels.
    view_->Present(static_cast<size_t>(width), static_cast<size_t>(height), pixels);
    platform::RgbaImageRef image = platform::RgbaImage::Create(
        static_cast<uint32_t>(width), static_cast<uint32_t>(height), std::move(pixels),
        platform::ImageAlphaInfo::kPremultipliedLast, view_->Scale());
    if (!image) return nullptr;
    // Reached only with a finished image, so a failure keeps the previous snapshot. The lists are
    // copied, but they share their layers and lines with the canvas.
    snapshotDisplayLines_ = displaylines_;
    snapshotLineData_ = lineData_;
    return image;
}

platform::RgbaImageRef ZanfoICanvasView::reSizeImage(const platform::RgbaImageRef& image,
                                                     ZanfoSize size) {
    if (!image) return nullptr;
    const double limit = platform::RgbaImage::kMaxSide;
    // NaN fails every comparison, so the negated tests refuse it as well. Fractions are cut off
    // below: a width of 10.7 gives 10 pixels.
    if (!(size.width >= 1.0) || !(size.height >= 1.0) || !(size.width <= limit) ||
        !(size.height <= limit)) {
        ZANFO_EDITOR_LOGW("reSizeImage: size %g x %g refused", size.width, size.height);
        return nullptr;
    }
    // Blending premultiplied pixels keeps the colour of transparent neighbours from bleeding into
    // the edges.
    platform::RgbaImageRef source =
        image->alphaInfo() == platform::ImageAlphaInfo::kPremultipliedLast
            ? image
            : image->ConvertedTo(platform::ImageAlphaInfo::kPremultipliedLast);
    if (!source) return nullptr;
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    if (!platform::ScaleRgbaBilinear(source->pixels().data(), source->bytesPerRow(),
                                     static_cast<int>(source->width()),
                                     static_cast<int>(source->height()), pixels.data(),
                                     static_cast<size_t>(width) * 4, width, height))
        return nullptr;
    return platform::RgbaImage::Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                       std::move(pixels),
                                       platform::ImageAlphaInfo::kPremultipliedLast, 1.0);
}

// ---- Touches ----

void ZanfoICanvasView::touchesBegan(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event) {
    // A second finger landing during a stroke is ignored here, and the tracked touch stays the
    // same.
    if (event.allTouches.size() != 1) return;
    std::shared_ptr<ZanfoTouch> touch = !touches.empty() ? touches.front() : event.allTouches[0];
    if (!touch) return;
    trackedTouch_ = touch;
    beginWithPoint(touch->locationInView(), false);
}

void ZanfoICanvasView::touchesMoved(const ZanfoTouchSet& touches, const ZanfoTouchEvent&) {
    if (!Holds(touches, trackedTouch_)) return;
    // A move of a touch whose stroke ended (or never began) would add to the last line.
    if (!strokeUnderway_) return;
    const ZanfoPoint location = trackedTouch_->locationInView();
    const ZanfoSize size = boundsSize();
    const bool inside = location.x >= 0.0 && location.y >= 0.0 && location.x <= size.width &&
                        location.y <= size.height;
    // The edges count as inside. Skipped points leave the window untouched, so a finger that
    // returns goes on from the last accepted point.
    if (!inside && !enableCrossBorder_) return;
    moveWithPoint(location, false);
}

void ZanfoICanvasView::touchesEnded(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event) {
    endTrackedStroke(touches, event);
}

void ZanfoICanvasView::touchesCancelled(const ZanfoTouchSet& touches,
                                        const ZanfoTouchEvent& event) {
    endTrackedStroke(touches, event);
}

void ZanfoICanvasView::endTrackedStroke(const ZanfoTouchSet& touches,
                                        const ZanfoTouchEvent& event) {
    if (event.allTouches.size() >= 2) {
        if (std::shared_ptr<ZanfoTouchResponder> superview = superview_.lock())
            superview->touchesMoved(touches, event);
    }
    // Only a stroke under way ends: the end of a touch sequence that started none would append
    // its point and a segment to the previous stroke.
    if (!strokeUnderway_ || !trackedTouch_) return;
    endWithPoint(trackedTouch_->locationInView(), false);
}

// ---- Drawing steps ----

void ZanfoICanvasView::beginWithPoint(ZanfoPoint point, bool isRestoring) {
    if (!Finite(point)) {
        ZANFO_EDITOR_LOGW("a stroke cannot begin at (%g, %g)", point.x, point.y);
        return;
    }
    // Each stroke needs a path of its own: layers share theirs, so reusing one would add to the
    // strokes already drawn.
    bezierPath_ = std::make_shared<platform::raster::StrokePath>();
    bezierPath_->MoveTo(ToPlatform(point));

    auto layer = std::make_shared<ZanfoShapeLayer>();
    layer->setPath(bezierPath_);
    layer->setStrokeColor(paint_->lineColor());
    layer->setShadowColor(paint_->shadowColor());
    layer->setShadowRadius(paint_->shadowWidth());
    // With no offset and full opacity the shadow lies evenly around the line, and the pen's radius
    // sets its spread.
    layer->setShadowOffset({0.0, 0.0});
    layer->setShadowOpacity(1.0);
    layer->setLineWidth(paint_->lineWidth());
    layer->setMiterLimit(1.0);
    sublayers_.push_back(layer);
    shapeLayer_ = layer;
    undoLines_.clear();
    displaylines_.push_back(layer);

    if (!isRestoring) {
        auto line = std::make_shared<ZanfoICanvasLineData>();
        line->setDisplaySize(boundsSize());
        line->setLineColor(paint_->lineColor());
        line->setLineWidth(paint_->lineWidth());
        line->setShadowColor(paint_->shadowColor());
        line->setShadowWidth(paint_->shadowWidth());
        line->addPoint(point);
        undoLineData_.clear();
        lineData_.push_back(line);
        strokeUnderway_ = true;
        if (auto delegate = delegate_.lock()) delegate->startDrawingWithCurrentPoint(point);
    }
    counter_ = 0;
    window_[0] = point;
}

void ZanfoICanvasView::moveWithPoint(ZanfoPoint point, bool isRestoring) {
    if (!bezierPath_) return;
    if (!Finite(point)) {
        ZANFO_EDITOR_LOGW("a stroke cannot move to (%g, %g)", point.x, point.y);
        return;
    }
    // Stays within the five slots: counter_ is at most 3 on entry, because reaching 4 resets it to
    // 1 below.
    window_[++counter_] = point;
    if (!isRestoring && !lineData_.empty()) lineData_.back()->addPoint(point);
    if (counter_ == 4) {
        // Example: window points (0,0), (10,0), (20,0), (30,8), (40,10). The fourth is replaced by
        // the midpoint (30,5) of its neighbours, and the cubic runs from (0,0) to there with
        // (10,0) and (20,0) as controls.
        window_[3] = Midpoint(window_[2], window_[4]);
        bezierPath_->MoveTo(ToPlatform(window_[0]));
        bezierPath_->CubicTo(ToPlatform(window_[1]), ToPlatform(window_[2]),
                             ToPlatform(window_[3]));
        // The next cubic starts at that midpoint with the newest point as its first control. Both
        // lie on the line from the last control, so the curves join without a corner. Two slots
        // are filled already, so later curves need three moves where the first took four.
        window_[0] = window_[3];
        window_[1] = window_[4];
        counter_ = 1;
    }
    // The layer shares the path, so it shows the path as it now stands.
    if (shapeLayer_) shapeLayer_->setPath(bezierPath_);
}

void ZanfoICanvasView::endWithPoint(ZanfoPoint point, bool isRestoring) {
    // Cleared ahead of the checks, so that a refused point still ends the stroke.
    counter_ = 0;
    if (!isRestoring) strokeUnderway_ = false;
    if (!bezierPath_) return;
    if (!Finite(point)) {
        ZANFO_EDITOR_LOGW("a stroke cannot end at (%g, %g); it ends where it was", point.x,
                          point.y);
        return;
    }
    // Runs straight from the end of the last cubic. Moves still waiting in the window are not
    // drawn, though the record holds them: a stroke of two moves shows as one segment from begin
    // to end, live and replayed alike.
    bezierPath_->LineTo(ToPlatform(point));
    if (shapeLayer_) shapeLayer_->setPath(bezierPath_);
    if (!isRestoring) {
        if (!lineData_.empty()) lineData_.back()->addPoint(point);
        if (auto delegate = delegate_.lock()) delegate->endDrawingWithCurrentPoint(point);
    }
}

}  // namespace zanfo
