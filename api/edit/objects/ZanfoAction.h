#pragma once
// A frame animation of one object on the edit (a sticker, a caption, a clip's stream): the base of
// the nine kinds, with their timing, repetition and easing settings. A reflective model
// (ZanfoJSONModel.h); a new action holds 0, false or nothing in every field.
//
// The p_ fields keep -1 for "not set", which the engine replaces by its own default; the plain
// names read 0 (or false) for -1 and write the p_ field. toDictionary writes the action's own
// dictionary form (not the reflective one): the base's twelve keys with each kind's keys merged
// over them; the set and the wipe write an empty dictionary. Each kind reads it back with its
// initWithRestore, which takes only the kind's keys plus the target, start and duration.
// cloneFrom copies what each level knows from an action of the same or a derived kind, never the
// target, the engine id, the placing editor, animationConfig or sourceId; mutableCopy is a new
// action of the receiver's own kind given cloneFrom the receiver.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoActionPartParam.h"
#include "api/edit/objects/ZanfoJSONModel.h"

namespace zanfo {

class ZanfoAction : public ZanfoJSONModel {
  public:
    // animationType of the base and of the rotation base: cannot be added to the editor.
    static constexpr int64_t kAnimationTypeNone = -1;

    // The kind of animation; fixed per class.
    virtual int64_t animationType() const { return kAnimationTypeNone; }

    // The action of the kind "type" names ("move", "scale", "rotate", "rotateTo", "rotateBy",
    // "rotateRepeat", "custom", "alpha"), restored from its dictionary form; nothing for any other
    // or no dictionary.
    static std::shared_ptr<ZanfoAction> actionWithRestore(const KTPDictionary* dictionary);

    float p_startTime() const { return p_startTime_; }
    void setP_startTime(float value) { p_startTime_ = value; }
    float p_duration() const { return p_duration_; }
    void setP_duration(float value) { p_duration_ = value; }
    float p_startOffset() const { return p_startOffset_; }
    void setP_startOffset(float value) { p_startOffset_ = value; }
    int32_t p_fillBefore() const { return p_fillBefore_; }
    void setP_fillBefore(int32_t value) { p_fillBefore_ = value; }
    int32_t p_fillAfter() const { return p_fillAfter_; }
    void setP_fillAfter(int32_t value) { p_fillAfter_ = value; }
    int64_t p_repeatMode() const { return p_repeatMode_; }
    void setP_repeatMode(int64_t value) { p_repeatMode_ = value; }

    // Over the p_ fields: -1 reads as 0 or false.
    float startTime() const { return p_startTime_ == -1.0f ? 0.0f : p_startTime_; }
    void setStartTime(float value) { p_startTime_ = value; }
    float duration() const { return p_duration_ == -1.0f ? 0.0f : p_duration_; }
    void setDuration(float value) { p_duration_ = value; }
    float startOffset() const { return p_startOffset_ == -1.0f ? 0.0f : p_startOffset_; }
    void setStartOffset(float value) { p_startOffset_ = value; }
    bool fillBefore() const { return p_fillBefore_ != -1 && p_fillBefore_ != 0; }
    void setFillBefore(bool value) { p_fillBefore_ = value ? 1 : 0; }
    bool fillAfter() const { return p_fillAfter_ != -1 && p_fillAfter_ != 0; }
    void setFillAfter(bool value) { p_fillAfter_ = value ? 1 : 0; }
    int64_t repeatMode() const { return p_repeatMode_ == -1 ? 0 : p_repeatMode_; }
    void setRepeatMode(int64_t value) { p_repeatMode_ = value; }

    int32_t repeatCount() const { return repeatCount_; }
    void setRepeatCount(int32_t value) { repeatCount_ = value; }
    int64_t actionInterpolator() const { return actionInterpolator_; }
    void setActionInterpolator(int64_t value) { actionInterpolator_ = value; }
    int64_t scope() const { return scope_; }
    void setScope(int64_t value) { scope_ = value; }
    const std::shared_ptr<ZanfoActionPartParam>& partParam() const { return partParam_; }
    void setPartParam(std::shared_ptr<ZanfoActionPartParam> value) {
        partParam_ = std::move(value);
    }
    // Keyframe text handed to the engine unchanged.
    std::optional<std::string> animationConfig() const { return animationConfig_; }
    void setAnimationConfig(std::optional<std::string> value) {
        animationConfig_ = std::move(value);
    }
    std::optional<std::string> sourceId() const { return sourceId_; }
    void setSourceId(std::optional<std::string> value) { sourceId_ = std::move(value); }
    int32_t targetID() const { return targetID_; }
    void setTargetID(int32_t value) { targetID_ = value; }
    bool isStream() const { return isStream_; }
    void setIsStream(bool value) { isStream_ = value; }
    int32_t actionID() const { return actionID_; }
    void setActionID(int32_t value) { actionID_ = value; }
    // The native editor (its handle) that placed the action's target and runs the action: the
    // only editor that acts on the action's notifications (ZanfoActionNotifications.h). 0 while
    // no editor placed it. In neither dictionary form.
    int64_t placingEditor() const { return placingEditor_; }
    void setPlacingEditor(int64_t handle) { placingEditor_ = handle; }

    // Takes the fields each level knows from an action of its kind; other sources are ignored.
    virtual void cloneFrom(const ZanfoJSONModel* source);
    // A new action of the receiver's kind, given cloneFrom the receiver.
    virtual std::shared_ptr<ZanfoAction> mutableCopy() const = 0;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    // The dictionary form: the base's keys, each kind merging its own over its base's.
    virtual std::shared_ptr<KTPDictionary> actionDictionary() const;
    // Writes "type", "targetID", "isStream", and "startTime" and "duration" from the read side:
    // what every kind adds over the base keys.
    std::shared_ptr<KTPDictionary> kindDictionary(const char* type) const;
    // Reads "targetID", "isStream", "startTime" and "duration" (through the plain setters).
    void restoreTiming(const KTPDictionary& dictionary);

    // The reflective form is replaced by the dictionary form. Reading converts "partParam".
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;
    bool customInit(const KTPDictionary* dictionary) override;

  private:
    float p_startTime_ = 0.0f;
    float p_duration_ = 0.0f;
    float p_startOffset_ = 0.0f;
    int32_t p_fillBefore_ = 0;
    int32_t p_fillAfter_ = 0;
    int64_t p_repeatMode_ = 0;
    int32_t repeatCount_ = 0;
    int64_t actionInterpolator_ = 0;
    int64_t scope_ = 0;
    std::shared_ptr<ZanfoActionPartParam> partParam_;
    std::optional<std::string> animationConfig_;
    std::optional<std::string> sourceId_;
    int32_t targetID_ = 0;
    bool isStream_ = false;
    int32_t actionID_ = 0;
    int64_t placingEditor_ = 0;
};

}  // namespace zanfo
