/*
 * Stores an object's geometry and timing and reports what changed. A setter refuses non-finite or
 * nearly equal values, opens a change group, stores, sends the fine-grained report, runs its
 * follow-up steps and closes the group. The follow-ups are setters themselves, so their groups
 * nest and their bits collect in changeTypes_ until the outermost endChange sends them together. A
 * new display size runs the longest chain: size and centre are laid out again, then both
 * normalised values are derived.
 */
#include "api/edit/objects/ZanfoRenderModel.h"

#include <cmath>

#include "api/edit/objects/ZanfoRenderModelDelegate.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kRenderModelTag = "ZanfoRenderModel";
constexpr double kRenderModelTolerance = 1e-6;

bool RenderNearlyEqual(double a, double b) {
    // The comparison is with the held value, which does not move when a change is ignored, so
    // small steps still add up: from 0, a value of 0.0000006 is ignored, but 0.0000012 after it is
    // stored.
    return std::fabs(a - b) < kRenderModelTolerance;
}
bool RenderNearlyEqual(ZanfoSize a, ZanfoSize b) {
    return RenderNearlyEqual(a.width, b.width) && RenderNearlyEqual(a.height, b.height);
}
bool RenderNearlyEqual(ZanfoPoint a, ZanfoPoint b) {
    return RenderNearlyEqual(a.x, b.x) && RenderNearlyEqual(a.y, b.y);
}

bool RenderFinite(const char* what, double a, double b = 0.0) {
    if (std::isfinite(a) && std::isfinite(b)) return true;
    UMB_LOGW(kRenderModelTag, "%s refused: not a finite value (%g, %g)", what, a, b);
    return false;
}

// One axis of the autoresizing rule: the new length and centre of a span of `length` centred at
// `center` when the display's side goes from `oldSide` to `newSide`.
struct RenderAxis {
    double length;
    double center;
};
// Take length 20 and centre 30 on a side growing from 100 to 200. With only the low margin
// flexible the result is length 20, centre 130; with only the high margin, 20 and 30; with both
// margins, 20 and 60; with no flexible margin, 120 and 80. With a flexible length and a flexible
// high margin it is 40 and 40. oldSide must not be 0, which updateDisplaySize checks before
// calling.
RenderAxis RelayAxis(double length, double center, double oldSide, double newSide, bool lowMargin,
                     bool flexibleLength, bool highMargin) {
    RenderAxis out{length, center};
    // With both margins fixed the length takes up the whole difference, whatever flexibleLength
    // says.
    if (!lowMargin && !highMargin)
        out.length = length + (newSide - oldSide);
    else if (flexibleLength)
        out.length = length * newSide / oldSide;
    if (!lowMargin) {
        // The low edge stays where it was, and the centre follows from the new length.
        out.center = (center - length / 2.0) + out.length / 2.0;
    } else if (highMargin) {
        out.center = center * newSide / oldSide;
    } else {
        // The gap to the high edge is kept: 100 - (30 + 10) is 60, so the centre becomes (200 -
        // 60) - 10 = 130.
        const double highGap = oldSide - (center + length / 2.0);
        out.center = (newSide - highGap) - out.length / 2.0;
    }
    return out;
}

}  // namespace

ZanfoRenderModel::ZanfoRenderModel(uint64_t renderMode, uint64_t autoresizing)
    : autoresizingMask_(autoresizing), renderMode_(renderMode) {}

std::shared_ptr<ZanfoRenderModel> ZanfoRenderModel::initWithRenderMode(uint64_t renderMode,
                                                                       uint64_t autoresizing) {
    return std::make_shared<ZanfoRenderModel>(renderMode, autoresizing);
}

void ZanfoRenderModel::setSize(ZanfoSize size) {
    if (!RenderFinite("size", size.width, size.height) || RenderNearlyEqual(size, size_)) return;
    beginChange();
    const ZanfoSize old = size_;
    size_ = size;
    // The delegate hears of the new size before the normalised size follows, so during this call
    // normalizedSize() still gives the earlier value.
    notifyChangeType(ZanfoRenderModelChangeTypeSize, old, size_);
    // Runs inside the open group: when the normalised size changes too, the merged report carries
    // 1 | 128 = 129 instead of two separate reports.
    updateNormalizedSize();
    endChange(ZanfoRenderModelChangeTypeSize);
}

void ZanfoRenderModel::setCenter(ZanfoPoint center) {
    if (!RenderFinite("center", center.x, center.y) || RenderNearlyEqual(center, center_)) return;
    beginChange();
    const ZanfoPoint old = center_;
    center_ = center;
    notifyChangeType(ZanfoRenderModelChangeTypeCenter, old, center_);
    updateNormalizedCenter();
    endChange(ZanfoRenderModelChangeTypeCenter);
}

void ZanfoRenderModel::setRotation(double rotation) {
    if (!RenderFinite("rotation", rotation) || RenderNearlyEqual(rotation, rotation_)) return;
    beginChange();
    const double old = rotation_;
    rotation_ = rotation;
    notifyChangeType(ZanfoRenderModelChangeTypeRotation, old, rotation_);
    endChange(ZanfoRenderModelChangeTypeRotation);
}

void ZanfoRenderModel::setIsMirror(bool isMirror) {
    if (isMirror == isMirror_) return;
    beginChange();
    isMirror_ = isMirror;
    // The equality check above has passed, so the old value must be !isMirror.
    notifyChangeType(ZanfoRenderModelChangeTypeMirror, !isMirror, isMirror);
    endChange(ZanfoRenderModelChangeTypeMirror);
}

void ZanfoRenderModel::setStartTime(double startTime) {
    if (!RenderFinite("startTime", startTime) || RenderNearlyEqual(startTime, startTime_)) return;
    beginChange();
    const double old = startTime_;
    startTime_ = startTime;
    notifyChangeType(ZanfoRenderModelChangeTypeStartTime, old, startTime_);
    endChange(ZanfoRenderModelChangeTypeStartTime);
}

void ZanfoRenderModel::setDuration(double duration) {
    if (!RenderFinite("duration", duration) || RenderNearlyEqual(duration, duration_)) return;
    beginChange();
    const double old = duration_;
    duration_ = duration;
    notifyChangeType(ZanfoRenderModelChangeTypeDuration, old, duration_);
    endChange(ZanfoRenderModelChangeTypeDuration);
}

void ZanfoRenderModel::setDisplaySize(ZanfoSize displaySize) {
    if (!RenderFinite("displaySize", displaySize.width, displaySize.height) ||
        RenderNearlyEqual(displaySize, displaySize_))
        return;
    beginChange();
    const ZanfoSize old = displaySize_;
    displaySize_ = displaySize;
    notifyChangeType(ZanfoRenderModelChangeTypeDisplaySize, old, displaySize_);
    // Needs both sizes: the new one is already in displaySize_, and the old one is passed along
    // because nothing else keeps it.
    updateDisplaySize(old);
    endChange(ZanfoRenderModelChangeTypeDisplaySize);
}

void ZanfoRenderModel::setNormalizedSize(ZanfoSize normalizedSize) {
    if (!RenderFinite("normalizedSize", normalizedSize.width, normalizedSize.height) ||
        RenderNearlyEqual(normalizedSize, normalizedSize_))
        return;
    beginChange();
    const ZanfoSize old = normalizedSize_;
    // size_ is not derived back from this value, so the step from size to normalised size runs one
    // way and cannot loop.
    normalizedSize_ = normalizedSize;
    notifyChangeType(ZanfoRenderModelChangeTypeNormalizedSize, old, normalizedSize_);
    endChange(ZanfoRenderModelChangeTypeNormalizedSize);
}

void ZanfoRenderModel::setNormalizedCenter(ZanfoPoint normalizedCenter) {
    if (!RenderFinite("normalizedCenter", normalizedCenter.x, normalizedCenter.y) ||
        RenderNearlyEqual(normalizedCenter, normalizedCenter_))
        return;
    beginChange();
    const ZanfoPoint old = normalizedCenter_;
    normalizedCenter_ = normalizedCenter;
    notifyChangeType(ZanfoRenderModelChangeTypeNormalizedCenter, old, normalizedCenter_);
    endChange(ZanfoRenderModelChangeTypeNormalizedCenter);
}

void ZanfoRenderModel::setAutoresizingMask(uint64_t mask) {
    if (mask == autoresizingMask_) return;
    beginChange();
    const uint64_t old = autoresizingMask_;
    // Nothing is laid out here; the new mask takes effect at the next change between two known
    // display sizes.
    autoresizingMask_ = mask;
    notifyChangeType(ZanfoRenderModelChangeTypeAutoresizingMask, old, mask);
    endChange(ZanfoRenderModelChangeTypeAutoresizingMask);
}

void ZanfoRenderModel::setRenderMode(uint64_t renderMode) {
    if (renderMode == renderMode_) return;
    beginChange();
    const uint64_t old = renderMode_;
    renderMode_ = renderMode;
    notifyChangeType(ZanfoRenderModelChangeTypeRenderMode, old, renderMode);
    endChange(ZanfoRenderModelChangeTypeRenderMode);
}

void ZanfoRenderModel::cloneFrom(const ZanfoRenderModel& other) {
    if (&other == this) return;
    // Each setter below closes its own group, so a clone sends one merged report per changed
    // property unless the caller opens a group around it.
    setDisplaySize(other.displaySize_);
    setSize(other.size_);
    setCenter(other.center_);
    setRotation(other.rotation_);
    setIsMirror(other.isMirror_);
    setStartTime(other.startTime_);
    setDuration(other.duration_);
    // Comes after size and centre, whose setters may derive normalised values of their own.
    // Without a known display size nothing is derived, and this call alone brings the value over.
    setNormalizedSize(other.normalizedSize_);
    setNormalizedCenter(other.normalizedCenter_);
    setAutoresizingMask(other.autoresizingMask_);
    setRenderMode(other.renderMode_);
}

std::shared_ptr<ZanfoRenderModel> ZanfoRenderModel::copy() const {
    auto model = std::make_shared<ZanfoRenderModel>();
    // The new model has no delegate yet, so the reports of these setters reach nobody.
    model->cloneFrom(*this);
    return model;
}

std::shared_ptr<ZanfoRenderModelDelegate> ZanfoRenderModel::renderParamDelegate() const {
    return renderParamDelegate_.lock();
}

void ZanfoRenderModel::setRenderParamDelegate(std::weak_ptr<ZanfoRenderModelDelegate> delegate) {
    renderParamDelegate_ = std::move(delegate);
}

void ZanfoRenderModel::beginChange() {
    ++mergeChangeNotify_;
}

void ZanfoRenderModel::endChange(uint64_t changeTypes) {
    if (mergeChangeNotify_ <= 0) {
        UMB_LOGW(kRenderModelTag, "endChange(%llu) without beginChange",
                 static_cast<unsigned long long>(changeTypes));
        if (changeTypes != 0) notifyChangeTypes(changeTypes);
        return;
    }
    changeTypes_ |= changeTypes;
    // An inner close just leaves its bits behind. For example, beginChange, setRotation,
    // setStartTime and endChange(0) send a single report of 4 | 16 = 20, if both values changed.
    if (--mergeChangeNotify_ > 0 || changeTypes_ == 0) return;
    const uint64_t merged = changeTypes_;
    // Cleared before the report, so a setter that the delegate calls in response starts an empty
    // group and does not send these bits again.
    changeTypes_ = 0;
    notifyChangeTypes(merged);
}

void ZanfoRenderModel::notifyChangeType(uint64_t changeType, const ZanfoRenderValue& from,
                                        const ZanfoRenderValue& to) {
    if (std::shared_ptr<ZanfoRenderModelDelegate> delegate = renderParamDelegate_.lock())
        delegate->onZanfoRenderModel(*this, changeType, from, to);
    // The setters here call this with their group open, so this branch serves calls made outside
    // any group.
    if (mergeChangeNotify_ == 0 && changeType != 0) notifyChangeTypes(changeType);
}

void ZanfoRenderModel::notifyChangeTypes(uint64_t changeTypes) {
    if (std::shared_ptr<ZanfoRenderModelDelegate> delegate = renderParamDelegate_.lock())
        delegate->onZanfoRenderModel(*this, changeTypes);
}

bool ZanfoRenderModel::pointInside(ZanfoPoint point, double time) const {
    if (!std::isfinite(time) || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    // duration() is virtual, so a subclass's own length counts here. With a length of 0 only the
    // start time itself passes.
    if (time < startTime_ || time > startTime_ + duration()) return false;
    const double c = std::cos(rotation_);
    const double s = std::sin(rotation_);
    const double dx = point.x - center_.x;
    const double dy = point.y - center_.y;
    // The point is turned instead of the rectangle, which leaves a plain comparison with upright
    // edges. With centre (100, 100), size 40 x 20 and a rotation of pi / 2, the point (100, 115)
    // lands at about (85, 100), inside 80..120 by 90..110.
    const double x = dx * c - dy * s + center_.x;
    const double y = dx * s + dy * c + center_.y;
    // A negative size spans the same rectangle as its magnitude.
    const double width = std::fabs(size_.width);
    const double height = std::fabs(size_.height);
    const double left = center_.x - width / 2.0;
    const double top = center_.y - height / 2.0;
    // With half-open edges a size of 0 on either axis contains no point.
    return x >= left && x < left + width && y >= top && y < top + height;
}

void ZanfoRenderModel::updateNormalizedSize() {
    // Guards the division; without a known display size the last normalised value stays.
    if (!hasDisplaySize()) return;
    setNormalizedSize({size_.width / displaySize_.width, size_.height / displaySize_.height});
}

void ZanfoRenderModel::updateNormalizedCenter() {
    if (!hasDisplaySize()) return;
    setNormalizedCenter({center_.x / displaySize_.width, center_.y / displaySize_.height});
}

void ZanfoRenderModel::updateDisplaySize(ZanfoSize oldDisplaySize) {
    const bool oldKnown = oldDisplaySize.width > 0.0 && oldDisplaySize.height > 0.0;
    if (oldKnown && hasDisplaySize()) {
        uint64_t mask = autoresizingMask_;
        const uint64_t horizontal = ZanfoAutoresizingFlexibleLeftMargin |
                                    ZanfoAutoresizingFlexibleWidth |
                                    ZanfoAutoresizingFlexibleRightMargin;
        const uint64_t vertical = ZanfoAutoresizingFlexibleTopMargin |
                                  ZanfoAutoresizingFlexibleHeight |
                                  ZanfoAutoresizingFlexibleBottomMargin;
        // An axis without any bit counts as having a flexible far margin, so mask 0 keeps the
        // length and the distance to the left and top edges. It also means that RelayAxis meets
        // two fixed margins only when the length bit is set.
        if (!(mask & horizontal)) mask |= ZanfoAutoresizingFlexibleRightMargin;
        if (!(mask & vertical)) mask |= ZanfoAutoresizingFlexibleBottomMargin;
        const RenderAxis x = RelayAxis(
            size_.width, center_.x, oldDisplaySize.width, displaySize_.width,
            mask & ZanfoAutoresizingFlexibleLeftMargin, mask & ZanfoAutoresizingFlexibleWidth,
            mask & ZanfoAutoresizingFlexibleRightMargin);
        const RenderAxis y = RelayAxis(
            size_.height, center_.y, oldDisplaySize.height, displaySize_.height,
            mask & ZanfoAutoresizingFlexibleTopMargin, mask & ZanfoAutoresizingFlexibleHeight,
            mask & ZanfoAutoresizingFlexibleBottomMargin);
        setSize({x.length, y.length});
        setCenter({x.center, y.center});
    }
    // Needed even after setSize and setCenter: when the new layout leaves them unchanged, those
    // setters return early, yet the normalised values must follow the new display. A width of 50
    // goes from 0.5 on a display 100 wide to 0.25 on one 200 wide.
    updateNormalizedSize();
    updateNormalizedCenter();
}

}  // namespace zanfo
