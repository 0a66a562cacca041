#pragma once
// The placement and timing of an object drawn over the video (a sticker, a picture-in-picture
// clip): size and centre in pixels of a display size, the same divided by the display size axis by
// axis (normalizedSize, normalizedCenter), rotation in radians about the centre, mirroring, and a
// start and length on the timeline in seconds.
//
// Setters store a double that differs from the held one by 1e-6 or more (a size or point when
// either component does; booleans and integers exactly) and call notifyChangeType with the old
// and new value; anything else changes nothing. A non-finite value is refused with a log line.
// The normalised values follow size, centre and display size while both display sides are above 0
// and are left as they were otherwise. A display change between two known sizes first re-lays size
// and centre by the autoresizing mask (updateDisplaySize).
//
// Reports go to one delegate, held weakly (ZanfoRenderModelDelegate.h): each stored change at once
// with its bit and values, and each change group once more as the OR of its bits when the
// outermost group closes. A setter is a group of its own, so its follow-up changes (normalised
// values, re-layout) merge into its report; beginChange / endChange let owners merge several.
// A change reported outside any group is merged at once, alone.
//
// Not thread-safe: a model belongs to the thread that edits it. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <variant>

#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoRenderModelDelegate;

// One bit per property of the base model; subclasses take the bits from 2048 upward.
enum ZanfoRenderModelChangeType : uint64_t {
    ZanfoRenderModelChangeTypeSize = 1,
    ZanfoRenderModelChangeTypeCenter = 2,
    ZanfoRenderModelChangeTypeRotation = 4,
    ZanfoRenderModelChangeTypeMirror = 8,
    ZanfoRenderModelChangeTypeStartTime = 16,
    ZanfoRenderModelChangeTypeDuration = 32,
    ZanfoRenderModelChangeTypeDisplaySize = 64,
    ZanfoRenderModelChangeTypeNormalizedSize = 128,
    ZanfoRenderModelChangeTypeNormalizedCenter = 256,
    ZanfoRenderModelChangeTypeAutoresizingMask = 512,
    ZanfoRenderModelChangeTypeRenderMode = 1024,
};

// How the absolute geometry follows a change of display size (the platform's view bits).
enum ZanfoAutoresizingMask : uint64_t {
    ZanfoAutoresizingFlexibleLeftMargin = 1,
    ZanfoAutoresizingFlexibleWidth = 2,
    ZanfoAutoresizingFlexibleRightMargin = 4,
    ZanfoAutoresizingFlexibleTopMargin = 8,
    ZanfoAutoresizingFlexibleHeight = 16,
    ZanfoAutoresizingFlexibleBottomMargin = 32,
    ZanfoAutoresizingAll = 63,
};

// An old or new value of a change: a number, a size or point, or an object (a subclass's border,
// colour adjustments or audio settings).
using ZanfoRenderValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, ZanfoSize,
                                      ZanfoPoint, std::shared_ptr<const void>>;

class ZanfoRenderModel {
  public:
    // Render mode 0, mask 0, every value zero.
    ZanfoRenderModel() = default;
    ZanfoRenderModel(uint64_t renderMode, uint64_t autoresizing);
    virtual ~ZanfoRenderModel() = default;
    // Copies go through copy(), which leaves the delegate and any open group behind.
    ZanfoRenderModel(const ZanfoRenderModel&) = delete;
    ZanfoRenderModel& operator=(const ZanfoRenderModel&) = delete;

    static std::shared_ptr<ZanfoRenderModel> initWithRenderMode(uint64_t renderMode,
                                                                uint64_t autoresizing);

    ZanfoSize size() const { return size_; }
    virtual void setSize(ZanfoSize size);
    ZanfoPoint center() const { return center_; }
    void setCenter(ZanfoPoint center);
    double rotation() const { return rotation_; }
    void setRotation(double rotation);
    bool isMirror() const { return isMirror_; }
    virtual void setIsMirror(bool isMirror);
    double startTime() const { return startTime_; }
    void setStartTime(double startTime);
    virtual double duration() const { return duration_; }
    virtual void setDuration(double duration);
    ZanfoSize displaySize() const { return displaySize_; }
    virtual void setDisplaySize(ZanfoSize displaySize);
    ZanfoSize normalizedSize() const { return normalizedSize_; }
    ZanfoPoint normalizedCenter() const { return normalizedCenter_; }
    uint64_t autoresizingMask() const { return autoresizingMask_; }
    uint64_t renderMode() const { return renderMode_; }

    // The one receiver of reports, held weakly; not copied by copy() or cloneFrom.
    std::shared_ptr<ZanfoRenderModelDelegate> renderParamDelegate() const;
    void setRenderParamDelegate(std::weak_ptr<ZanfoRenderModelDelegate> delegate);

    // Open and close a change group; calls nest and must balance. Closing the outermost group
    // sends one merged report of every bit given to endChange inside it, if any. An endChange
    // without an open group is logged and its bits are reported alone.
    void beginChange();
    void endChange(uint64_t changeTypes);

    // Hit test at a time in seconds: inside [startTime, startTime + duration], ends included, and
    // the point, turned by rotation about the centre, within the unrotated rectangle of size about
    // the centre (left and top edges in, right and bottom edges out).
    bool pointInside(ZanfoPoint point, double time) const;

    // Takes every value of the other model through the setters, display size first (its re-layout
    // is then overwritten), the normalised values as they are. Itself is ignored.
    virtual void cloneFrom(const ZanfoRenderModel& other);
    // A model of the same class holding the same values.
    virtual std::shared_ptr<ZanfoRenderModel> copy() const;

  protected:
    // For the framework and subclasses: the normalised values are derived, mask and mode fixed at
    // creation. Each changes only its own value.
    void setNormalizedSize(ZanfoSize normalizedSize);
    void setNormalizedCenter(ZanfoPoint normalizedCenter);
    void setAutoresizingMask(uint64_t mask);
    void setRenderMode(uint64_t renderMode);

    // Called once a property holds its new value: the fine-grained report to the delegate, then,
    // outside any group, the merged report of this bit alone.
    virtual void notifyChangeType(uint64_t changeType, const ZanfoRenderValue& from,
                                  const ZanfoRenderValue& to);
    // The merged report to the delegate.
    virtual void notifyChangeTypes(uint64_t changeTypes);

    // Follow-up steps of the setters. updateNormalized* derive from the absolute value when both
    // display sides are above 0; updateDisplaySize re-lays size and centre by the autoresizing
    // mask when the old and new display sizes are both known, then derives both normalised values.
    void updateNormalizedSize();
    void updateNormalizedCenter();
    virtual void updateDisplaySize(ZanfoSize oldDisplaySize);

    bool hasDisplaySize() const { return displaySize_.width > 0.0 && displaySize_.height > 0.0; }

  private:
    ZanfoSize size_;
    ZanfoPoint center_;
    double rotation_ = 0.0;
    bool isMirror_ = false;
    double startTime_ = 0.0;
    double duration_ = 0.0;
    ZanfoSize displaySize_;
    ZanfoSize normalizedSize_;
    ZanfoPoint normalizedCenter_;
    uint64_t autoresizingMask_ = 0;
    uint64_t renderMode_ = 0;

    std::weak_ptr<ZanfoRenderModelDelegate> renderParamDelegate_;
    // Bits of the open groups, and how deeply they nest; empty at depth 0.
    uint64_t changeTypes_ = 0;
    int32_t mergeChangeNotify_ = 0;
};

}  // namespace zanfo
