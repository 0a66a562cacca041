/*
 * Declares the project's rotation records: a base that owns the values common to the rotations and
 * three kinds that each add their own. The base converts those values to and from a dictionary and
 * a public action, and the kinds extend the same four overrides, calling the base first. type and
 * toNativeAction are declared in the kinds alone, since the tag and the public class to create
 * differ for each. The setters store what they are given without a range check.
 */
#pragma once
// The rotations. KTPRotateBaseAction holds what the three kinds share and has no tag of its own:
// the start angle ("From"), the direction flag, the centre ("CenterX", "CenterY", the public
// normalizedCenter unchanged) and its coordinate system. KTPRotateToAction ("rotate_to") adds the
// end angle "To", KTPRotateByAction ("rotate_by") the angle turned "Rotate", and
// KTPRotateRepeatAction ("rotate_repeat") "DurationPerCircle" and "Repeat". Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPAction.h"

namespace zanfo {

class KTPRotateBaseAction : public KTPAction {
  public:
    float from() const { return from_; }
    void setFrom(float value) { from_ = value; }
    bool clockwise() const { return clockwise_; }
    void setClockwise(bool value) { clockwise_ = value; }
    // Kept as the bare 64-bit number of the public coordinateSpace; nothing here interprets it.
    uint64_t centerCoordinateSys() const { return centerCoordinateSys_; }
    void setCenterCoordinateSys(uint64_t value) { centerCoordinateSys_ = value; }
    float centerX() const { return centerX_; }
    void setCenterX(float value) { centerX_ = value; }
    float centerY() const { return centerY_; }
    void setCenterY(float value) { centerY_ = value; }
    // Built from the two floats on each call, so it is a copy and changing it does not move the
    // centre.
    ZanfoPoint normalizedCenter() const { return {centerX_, centerY_}; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    // Writes into an object the caller has created, which lets a derived kind make its own public
    // class and still reuse this part.
    void fillNativeAction(ZanfoAction& action) const override;

  private:
    float from_ = 0.0f;
    bool clockwise_ = false;
    uint64_t centerCoordinateSys_ = 0;
    float centerX_ = 0.0f;
    float centerY_ = 0.0f;
};

class KTPRotateToAction : public KTPRotateBaseAction {
  public:
    static constexpr const char* kType = "rotate_to";
    std::string type() const override { return kType; }

    float to() const { return to_; }
    void setTo(float value) { to_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    // Same unit as from_: both pass to and from the degree accessors of the public action
    // unchanged.
    float to_ = 0.0f;
};

class KTPRotateByAction : public KTPRotateBaseAction {
  public:
    static constexpr const char* kType = "rotate_by";
    std::string type() const override { return kType; }

    float rotate() const { return rotate_; }
    void setRotate(float value) { rotate_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    // Degrees turned, exchanged with the public rotateDegree; the direction flag is held apart in
    // clockwise_.
    float rotate_ = 0.0f;
};

class KTPRotateRepeatAction : public KTPRotateBaseAction {
  public:
    static constexpr const char* kType = "rotate_repeat";
    std::string type() const override { return kType; }

    float durationPerCircle() const { return durationPerCircle_; }
    void setDurationPerCircle(float value) { durationPerCircle_ = value; }
    bool repeat() const { return repeat_; }
    void setRepeat(bool value) { repeat_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    // Starts at 0 and is passed on as it stands, without a check for 0.
    float durationPerCircle_ = 0.0f;
    bool repeat_ = false;
};

}  // namespace zanfo
