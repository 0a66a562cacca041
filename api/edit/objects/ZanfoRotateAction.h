#pragma once
// Rotations, angles in radians. ZanfoRotateAction holds what the three kinds share: the start
// angle, a direction flag the engine does not read (it turns from the start angle to the end
// angle), the centre (normalized, 0 to 1 from the top left, (0.5, 0.5) in a new one) and its
// coordinate system; by itself it cannot be added to the editor (animationType -1).
// ZanfoRotateByAction (4) turns by rotateDegree, ZanfoRotateToAction (5) to toDegree and
// ZanfoRotateRepeatAction (3) turns at durationPerCircle seconds a turn (0: one turn over the
// whole duration), limited to one turn when isRepeat is false (true in a new one). Dictionary forms
// are tagged "rotate", "rotateBy", "rotateTo" and "rotateRepeat" and hold neither the centre nor
// isRepeat. Not thread-safe.

#include <memory>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoRotateAction : public ZanfoAction {
  public:
    // From "targetID", "isStream", "startTime", "duration", "clockwise", "fromDegree"; the
    // restored rotation starts from all zero, its centre included.
    static std::shared_ptr<ZanfoRotateAction> initWithRestore(const KTPDictionary* dictionary);

    bool clockwise() const { return clockwise_; }
    void setClockwise(bool value) { clockwise_ = value; }
    float fromDegree() const { return fromDegree_; }
    void setFromDegree(float value) { fromDegree_ = value; }
    ZanfoPoint normalizedCenter() const { return normalizedCenter_; }
    void setNormalizedCenter(ZanfoPoint value) { normalizedCenter_ = value; }
    uint64_t coordinateSpace() const { return coordinateSpace_; }
    void setCoordinateSpace(uint64_t value) { coordinateSpace_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;
    // The rotate keys under the given tag.
    std::shared_ptr<KTPDictionary> rotateDictionary(const char* type) const;
    // Reads the timing and "clockwise", "fromDegree".
    void restoreRotation(const KTPDictionary& dictionary);

  private:
    bool clockwise_ = false;
    float fromDegree_ = 0.0f;
    ZanfoPoint normalizedCenter_{0.5, 0.5};
    uint64_t coordinateSpace_ = 0;
};

class ZanfoRotateByAction : public ZanfoRotateAction {
  public:
    static constexpr int64_t kAnimationType = 4;
    int64_t animationType() const override { return kAnimationType; }
    // The rotate keys and "rotateDegree"; the centre stays (0.5, 0.5).
    static std::shared_ptr<ZanfoRotateByAction> initWithRestore(const KTPDictionary* dictionary);

    float rotateDegree() const { return rotateDegree_; }
    void setRotateDegree(float value) { rotateDegree_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    float rotateDegree_ = 0.0f;
};

class ZanfoRotateToAction : public ZanfoRotateAction {
  public:
    static constexpr int64_t kAnimationType = 5;
    int64_t animationType() const override { return kAnimationType; }
    // The rotate keys and "toDegree"; the centre stays (0.5, 0.5).
    static std::shared_ptr<ZanfoRotateToAction> initWithRestore(const KTPDictionary* dictionary);

    float toDegree() const { return toDegree_; }
    void setToDegree(float value) { toDegree_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    float toDegree_ = 0.0f;
};

class ZanfoRotateRepeatAction : public ZanfoRotateAction {
  public:
    static constexpr int64_t kAnimationType = 3;
    int64_t animationType() const override { return kAnimationType; }
    // The rotate keys and "durationPerCircle"; isRepeat comes back true.
    static std::shared_ptr<ZanfoRotateRepeatAction> initWithRestore(
        const KTPDictionary* dictionary);

    float durationPerCircle() const { return durationPerCircle_; }
    void setDurationPerCircle(float value) { durationPerCircle_ = value; }
    bool isRepeat() const { return isRepeat_; }
    void setIsRepeat(bool value) { isRepeat_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    float durationPerCircle_ = 0.0f;
    bool isRepeat_ = true;
};

}  // namespace zanfo
