#pragma once
// The positioned effect of the older paster interface, base of the animated paster, the still
// picture and the image effect: a box on the display with rotation and mirroring, a time range on
// the timeline and the frame animations that run on it.
//
// Geometry is in display points: setFrame sets size and position (the box's centre) with it;
// width and height are a second size pair that only the package readers fill, and the conversion
// back from fractions multiplies them. The conversion to fractions gives 0 on an axis whose display
// side is 0 or less (or not finite) and logs, never a non-finite fraction.
//
// runAction aims the action at the effect (targetID = effectVid), lists it once and posts
// kNotificationAddAction (ZanfoActionNotifications.h) with the action as the post's object on
// the default notification centre; stopAction unlists it and posts kNotificationRemoveAction,
// also for an action it never held. Posts are synchronous on the caller's thread.
//
// Not thread-safe: one thread at a time per object. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoActionProtocol.h"
#include "api/edit/objects/ZanfoEffect.h"
#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

// A box as x, y (its centre), width and height: in fractions or in display points.
struct PasterPosition {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool operator==(const PasterPosition&) const = default;
};

class ZanfoEffectPasterBase : public ZanfoEffect, public ZanfoActionProtocol {
  public:
    using ActionList = std::vector<std::shared_ptr<ZanfoAction>>;

    ZanfoEffectPasterBase() = default;
    explicit ZanfoEffectPasterBase(Plain plain) : ZanfoEffect(plain) {}

    // A new effect of the class read from a package dictionary: "w", "h", "x", "y" (numbers) give
    // size, position (the centre) and frame; "a" (degrees, single precision) gives rotate in
    // radians; "path" (string) the path as given. width and height stay 0. No dictionary reads
    // every value as 0 or none.
    template <typename T>
    static std::shared_ptr<T> initWithDict(const KTPDictionary* dictionary) {
        static_assert(std::is_base_of_v<ZanfoEffectPasterBase, T>);
        auto effect = std::make_shared<T>();
        effect->readBaseDict(KTPDictionary::OrNothing(dictionary));
        return effect;
    }

    const ZanfoRect& frame() const { return frame_; }
    // Stores the box; size becomes its size and position its centre.
    void setFrame(const ZanfoRect& frame);
    const ZanfoPoint& position() const { return position_; }
    void setPosition(const ZanfoPoint& position) { position_ = position; }
    const ZanfoSize& size() const { return size_; }
    void setSize(const ZanfoSize& size) { size_ = size; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    double height() const { return height_; }
    void setHeight(double height) { height_ = height; }
    // Radians.
    double rotate() const { return rotate_; }
    void setRotate(double rotate) { rotate_ = rotate; }
    bool mirror() const { return mirror_; }
    void setMirror(bool mirror) { mirror_ = mirror; }
    const ZanfoSize& displaySize() const { return displaySize_; }
    void setDisplaySize(const ZanfoSize& size) { displaySize_ = size; }
    const ZanfoSize& outputSize() const { return outputSize_; }
    void setOutputSize(const ZanfoSize& size) { outputSize_ = size; }
    double startTime() const { return startTime_; }
    void setStartTime(double seconds) { startTime_ = seconds; }
    double endTime() const { return endTime_; }
    void setEndTime(double seconds) { endTime_ = seconds; }
    // The shortest duration the effect may be given; 0 unless a kind says otherwise.
    virtual double minDuration() const { return 0.0; }

    // The list, made empty on first read.
    ActionList& actions();
    // The list as held: nothing while it was never made.
    const ActionList* allActions() const { return actions_ ? &*actions_ : nullptr; }
    void setActions(ActionList actions) { actions_ = std::move(actions); }
    void resetActions(const ActionList& actions) { actions_ = actions; }
    // Appends the action unless the list holds that object already; nothing is refused with a log
    // line.
    void addAction(const std::shared_ptr<ZanfoAction>& action);
    void removeAction(const std::shared_ptr<ZanfoAction>& action);
    void runAction(const std::shared_ptr<ZanfoAction>& action);
    void stopAction(const std::shared_ptr<ZanfoAction>& action);
    // Posts kNotificationRemoveAction for each action in list order, then empties the list.
    void stopAllActions();
    int32_t getNodeID() const override { return effectVid(); }
    bool isVideoStream() const override { return false; }

    // (position.x / display width, position.y / display height, size / display size).
    PasterPosition convertToRatioPasterSize() const;
    PasterPosition convertToPasterBaseSize() const { return convertToRatioPasterSize(); }
    // (position times the display size, width and height times the display size): the reading of
    // fractions held in position, width and height.
    PasterPosition convertToRatioDisplaySize() const;
    PasterPosition convertToDisplaySize() const { return convertToRatioDisplaySize(); }
    // Each action's toDictionary, in list order.
    std::shared_ptr<KTPArray> convertActions() const;
    // Appends the action each object names by its "type" (ZanfoAction::actionWithRestore), in
    // order; elements of another type, no type or that are no object are skipped.
    void convertFromJsonActions(const KTPArray* array);

  protected:
    void readBaseDict(const KTPDictionary& dictionary);

  private:
    ZanfoRect frame_;
    ZanfoPoint position_;
    ZanfoSize size_;
    double width_ = 0.0;
    double height_ = 0.0;
    double rotate_ = 0.0;
    bool mirror_ = false;
    ZanfoSize displaySize_;
    ZanfoSize outputSize_;
    double startTime_ = 0.0;
    double endTime_ = 0.0;
    std::optional<ActionList> actions_;
};

}  // namespace zanfo
