#pragma once
// ZanfoICanvasView: the paint canvas, a view laid over the preview on which the user draws
// freehand strokes with one finger. Each stroke is drawn live as a smoothed curve (a cubic every
// three moves through the midpoint of the last two, a straight segment at the lift) on a
// ZanfoShapeLayer of its own, and recorded as a ZanfoICanvasLineData: its points divided by the
// view's size, its width by the view's smaller side, with the pen's colours and shadow. The canvas
// keeps undo and redo histories and a snapshot (taken by `complete`) to return to, renders what it
// shows into an image, and redraws lines read back from data at its current size (`setLines`),
// also by itself whenever its size stops matching that of its first line.
//
// The view stands on a platform::OffscreenView of its bounds at the main screen's native scale:
// `complete` renders the shown strokes there (premultiplied RGBA, transparent elsewhere), presents
// the frame into it and answers the same pixels as an image at that scale.
//
// Touches: a stroke starts only from an event holding exactly one touch, which becomes the tracked
// touch; moves of that touch add to the stroke (outside the bounds only with enableCrossBorder);
// its end or cancel ends the stroke. An end or cancel while no stroke is under way (a touch
// sequence that began with two fingers, a second lift) changes nothing; an event of two or more
// touches is also passed to the superview's touchesMoved. Points that are not finite are ignored
// with a log line; so are frames that are not finite or negative, or too large for an image.
//
// Not thread-safe: the main queue only, like the platform's views. Held by std::shared_ptr; the
// delegate and the superview are held weakly.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/edit/ZanfoICanvasViewDelegate.h"
#include "api/edit/ZanfoIPaint.h"
#include "api/edit/ZanfoShapeLayer.h"
#include "api/edit/ZanfoTouch.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoICanvasLineData.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/RgbaImage.h"
#include "platform/raster/StrokePath.h"
#include "platform/raster/StrokeRasterizer.h"

namespace zanfo {

class ZanfoICanvasView : public ZanfoTouchResponder {
    struct PrivateTag {};

  public:
    using LineList = std::vector<std::shared_ptr<ZanfoICanvasLineData>>;
    using LayerList = std::vector<std::shared_ptr<ZanfoShapeLayer>>;

    ZanfoICanvasView(PrivateTag, const ZanfoRect& frame, std::shared_ptr<ZanfoIPaint> paint);
    // A zero frame, a default pen, crossing disabled, empty lists.
    static std::shared_ptr<ZanfoICanvasView> init();
    static std::shared_ptr<ZanfoICanvasView> initWithFrame(const ZanfoRect& frame);
    // The defaults, then the pen given (a default one for none).
    static std::shared_ptr<ZanfoICanvasView> initWithFrame(const ZanfoRect& frame,
                                                           std::shared_ptr<ZanfoIPaint> paint);

    // ---- View ----
    const ZanfoRect& frame() const { return frame_; }
    // Refused (logged, nothing changes) when not finite, negative, or wider or taller than an
    // image can be at the view's scale. Then follows the size (see above).
    void setFrame(const ZanfoRect& frame);
    ZanfoSize boundsSize() const { return frame_.size; }
    // A layout pass: follows the size.
    void layoutSubviews();
    const std::shared_ptr<platform::OffscreenView>& view() const { return view_; }
    void setSuperview(std::weak_ptr<ZanfoTouchResponder> superview) {
        superview_ = std::move(superview);
    }
    // The layers on the view, bottom first.
    const LayerList& sublayers() const { return sublayers_; }

    // ---- Pen and settings ----
    const std::shared_ptr<ZanfoIPaint>& paint() const { return paint_; }
    // None keeps the current pen (logged).
    void setPaint(std::shared_ptr<ZanfoIPaint> paint);
    void changePaint(std::shared_ptr<ZanfoIPaint> paint) { setPaint(std::move(paint)); }
    std::shared_ptr<ZanfoICanvasViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZanfoICanvasViewDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    bool enableCrossBorder() const { return enableCrossBorder_; }
    void setEnableCrossBorder(bool enable) { enableCrossBorder_ = enable; }

    // ---- Lines and history ----
    // A copy of the shown lines' list (the same line objects).
    LineList lines() const { return lineData_; }
    // Removes what is shown, then shows the given lines, each moved to the view's size (its
    // display size is set) and drawn with its colour, width and shadow, which the pen keeps
    // afterwards (the last drawn line's). A line without points is kept but gets no layer. Empty
    // elements and lines that cannot be drawn (ZanfoICanvasLineData::invalidReason) are left
    // out with a log line: -2, the rest shown. 0 otherwise.
    int32_t setLines(const LineList& lines);
    void undo();
    void redo();
    // Clears what is shown and the redo history; nothing when nothing is shown. The snapshot
    // stays.
    void remove();
    // Back to the snapshot: an empty canvas before any complete.
    void undoAllChanges();
    // The shown strokes as an image of the bounds at the view's scale, and the snapshot taken;
    // none (and no snapshot) for bounds without area or without a whole pixel.
    platform::RgbaImageRef complete();
    // The image scaled (bilinear) to exactly `size` pixels, at scale 1, premultiplied; none for
    // no image or a side that is not finite, below 1 or beyond RgbaImage::kMaxSide.
    static platform::RgbaImageRef reSizeImage(const platform::RgbaImageRef& image, ZanfoSize size);

    // Lists, bottom (first drawn) first.
    const LayerList& displaylines() const { return displaylines_; }
    const LayerList& undoLines() const { return undoLines_; }
    const LayerList& snapshotDisplayLines() const { return snapshotDisplayLines_; }
    const LineList& undoLineData() const { return undoLineData_; }
    const LineList& snapshotLineData() const { return snapshotLineData_; }
    // A live stroke began and has not ended.
    bool strokeUnderway() const { return strokeUnderway_; }

    // ---- Touches ----
    void touchesBegan(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event) override;
    void touchesMoved(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event) override;
    void touchesEnded(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event) override;
    void touchesCancelled(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event) override;

    // ---- Drawing steps (view points; `isRestoring` while redrawing lines from data) ----
    void beginWithPoint(ZanfoPoint point, bool isRestoring);
    void moveWithPoint(ZanfoPoint point, bool isRestoring);
    void endWithPoint(ZanfoPoint point, bool isRestoring);

  private:
    void followSize();
    void endTrackedStroke(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event);
    void takeOffView(const std::shared_ptr<ZanfoShapeLayer>& layer);

    ZanfoRect frame_;
    std::shared_ptr<platform::OffscreenView> view_;
    std::weak_ptr<ZanfoTouchResponder> superview_;
    LayerList sublayers_;
    std::shared_ptr<ZanfoIPaint> paint_;
    std::weak_ptr<ZanfoICanvasViewDelegate> delegate_;
    bool enableCrossBorder_ = false;

    LayerList displaylines_;
    LineList lineData_;
    LayerList undoLines_;
    LineList undoLineData_;
    LayerList snapshotDisplayLines_;
    LineList snapshotLineData_;

    // The stroke under way.
    std::shared_ptr<platform::raster::StrokePath> bezierPath_;
    std::shared_ptr<ZanfoShapeLayer> shapeLayer_;
    std::shared_ptr<ZanfoTouch> trackedTouch_;
    ZanfoPoint window_[5];
    int counter_ = 0;
    bool strokeUnderway_ = false;

    platform::raster::StrokeRasterizer rasterizer_;
};

}  // namespace zanfo
