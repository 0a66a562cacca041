#pragma once
// An action in the project file: a keyframe animation of its holder (a clip, a sticker or caption
// track, a watermark), one element of the holder's "Actions" list tagged by "Type" ("alpha",
// "scale", "translate", "rotate_to", "rotate_by", "rotate_repeat", "wipe", "custom",
// "action_set"). Positions are kept centre-origin normalised (-1 left or bottom, +1 right or top),
// so a project does not depend on the preview size an action was made on.
//
// Every action mirrors one public action (ZanfoAction.h): updateWithNativeAction keeps the
// caller's object itself and copies its fields; fillNativeAction copies the stored fields into a
// public object (only the common ones into an object of another kind); nativeAction answers the
// held object, building it with toNativeAction on first read and keeping it. The p_ fields keep
// -1 for "not set"; the plain names read 0 for it. actionId is the editor's, never saved.
//
// actionWithDictionary answers the kind that "Type" names, or nothing; holders load their lists
// with actionsWithArray, which keeps an object of a tag nobody knows as a KTPRawAction (written
// back unchanged, with a warning) and skips an element that is no object alone. Sets nested deeper
// than kMaxSetDepth are refused with a log line, when read and when made from public sets.
// Integers are written with pemrik_setInt (low 32 bits), fractions in single precision.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/project/KTPDataProtocol.h"

namespace zanfo {

class KTPAction : public KTPDataProtocol {
  public:
    // Deepest nesting of sets read or converted, as for public sets; a deeper set is refused.
    static constexpr int kMaxSetDepth = ZanfoSetAction::kMaxNestingDepth;

    ~KTPAction() override = default;

    // The kind "Type" names, loaded from the dictionary (moves and sets: from a copy holding the
    // output size as "OutputWidth" and "OutputHeight"); nothing for a missing, non-string or
    // unknown tag, and for a set nested too deep. The caller's dictionary is not changed.
    static std::shared_ptr<KTPAction> actionWithDictionary(const KTPDictionary* dictionary,
                                                           ZanfoSize outputSize);
    // As actionWithDictionary, but an object of a tag no kind knows comes back as a KTPRawAction
    // (with a warning). Nothing for no dictionary and for a refused set.
    static std::shared_ptr<KTPAction> actionOrRawWithDictionary(
        const std::shared_ptr<KTPDictionary>& dictionary, ZanfoSize outputSize);
    // The kind of the public object's class (a move gives a translate), holding that object;
    // nothing for the rotation base, another class, no object or a set nested too deep.
    static std::shared_ptr<KTPAction> actionWithNativeAction(
        const std::shared_ptr<ZanfoAction>& action);

    // A holder's list: each object through actionOrRawWithDictionary; other elements are skipped
    // with a warning, as are refused sets.
    static std::vector<std::shared_ptr<KTPAction>> actionsWithArray(const KTPArray* array,
                                                                    ZanfoSize outputSize);
    // Each action's saveToDictionary, in order.
    static std::shared_ptr<KTPArray> saveActions(
        const std::vector<std::shared_ptr<KTPAction>>& actions);

    // A new action of the kind, then loadFromDictionary.
    template <typename T>
    static std::shared_ptr<T> initWithDictionary(const KTPDictionary* dictionary) {
        auto action = std::make_shared<T>();
        action->loadFromDictionary(dictionary);
        return action;
    }
    // A new action of the kind, then updateWithNativeAction.
    template <typename T>
    static std::shared_ptr<T> initWithNativeAction(const std::shared_ptr<ZanfoAction>& native) {
        auto action = std::make_shared<T>();
        action->updateWithNativeAction(native);
        return action;
    }

    // The tag written as "Type".
    virtual std::string type() const = 0;

    // A new dictionary holding "Type" and the common keys; kinds add theirs.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // The common keys ("Type" is not looked at); kinds read theirs.
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Holds the object and copies its fields (only the common ones from another kind).
    virtual void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action);
    // Copies the stored fields into the object (only the common ones into another kind).
    virtual void fillNativeAction(ZanfoAction& action) const;
    // A new public object of the kind's class filled by fillNativeAction; nothing for a raw one.
    virtual std::shared_ptr<ZanfoAction> toNativeAction() const = 0;
    // The held public object; built by toNativeAction on first read and kept.
    const std::shared_ptr<ZanfoAction>& nativeAction();
    const std::shared_ptr<ZanfoAction>& editorAction() { return nativeAction(); }
    void setNativeAction(std::shared_ptr<ZanfoAction> action) { nativeAction_ = std::move(action); }

    int32_t actionId() const { return actionId_; }
    // Sets actionId only; the public object keeps its actionID.
    void updateActionId(int32_t actionId) { actionId_ = actionId; }
    // Aims the public object (built on first read) at the holder's new id: its targetID.
    void updateTargetId(int32_t targetId);

    double p_timelineIn() const { return p_timelineIn_; }
    void setP_timelineIn(double value) { p_timelineIn_ = value; }
    double p_timelineOut() const { return p_timelineOut_; }
    void setP_timelineOut(double value) { p_timelineOut_ = value; }
    double p_timelineInOffset() const { return p_timelineInOffset_; }
    void setP_timelineInOffset(double value) { p_timelineInOffset_ = value; }
    double timelineIn() const { return p_timelineIn_ == -1.0 ? 0.0 : p_timelineIn_; }
    double timelineOut() const { return p_timelineOut_ == -1.0 ? 0.0 : p_timelineOut_; }
    double timelineInOffset() const {
        return p_timelineInOffset_ == -1.0 ? 0.0 : p_timelineInOffset_;
    }
    int32_t p_fillBefore() const { return p_fillBefore_; }
    void setP_fillBefore(int32_t value) { p_fillBefore_ = value; }
    int32_t p_fillAfter() const { return p_fillAfter_; }
    void setP_fillAfter(int32_t value) { p_fillAfter_ = value; }
    bool fillBefore() const { return p_fillBefore_ != -1 && p_fillBefore_ != 0; }
    bool fillAfter() const { return p_fillAfter_ != -1 && p_fillAfter_ != 0; }
    int64_t p_repeatMode() const { return p_repeatMode_; }
    void setP_repeatMode(int64_t value) { p_repeatMode_ = value; }
    int64_t repeatMode() const { return p_repeatMode_ == -1 ? 0 : p_repeatMode_; }
    int32_t repeatCount() const { return repeatCount_; }
    void setRepeatCount(int32_t value) { repeatCount_ = value; }
    int64_t actionInterpolator() const { return actionInterpolator_; }
    void setActionInterpolator(int64_t value) { actionInterpolator_ = value; }
    // 1: the action runs on the parts of its target.
    int64_t scope() const { return scope_; }
    void setScope(int64_t value) { scope_ = value; }
    // {"partMode", "partOverlayRadio"}, or nothing.
    const std::shared_ptr<KTPDictionary>& partParam() const { return partParam_; }
    void setPartParam(std::shared_ptr<KTPDictionary> value) { partParam_ = std::move(value); }
    const std::optional<std::string>& animationConfig() const { return animationConfig_; }
    void setAnimationConfig(std::optional<std::string> value) {
        animationConfig_ = std::move(value);
    }
    const std::optional<std::string>& sourceId() const { return sourceId_; }
    void setSourceId(std::optional<std::string> value) { sourceId_ = std::move(value); }

  protected:
    // actionOrRawWithDictionary for an action read `level` sets deep (1 at the top).
    static std::shared_ptr<KTPAction> loadActionOrRaw(
        const std::shared_ptr<KTPDictionary>& dictionary, ZanfoSize outputSize, int level);
    // actionWithDictionary for an action read `level` sets deep.
    static std::shared_ptr<KTPAction> loadAction(const KTPDictionary* dictionary,
                                                 ZanfoSize outputSize, int level);

  private:
    int32_t actionId_ = 0;
    double p_timelineIn_ = 0.0;
    double p_timelineOut_ = 0.0;
    double p_timelineInOffset_ = 0.0;
    int32_t p_fillBefore_ = 0;
    int32_t p_fillAfter_ = 0;
    int64_t p_repeatMode_ = 0;
    int32_t repeatCount_ = 0;
    int64_t actionInterpolator_ = 0;
    int64_t scope_ = 0;
    std::shared_ptr<KTPDictionary> partParam_;
    std::optional<std::string> animationConfig_;
    std::optional<std::string> sourceId_;
    std::shared_ptr<ZanfoAction> nativeAction_;
};

// An action whose tag this build does not know: its dictionary, kept and written back as read.
// It has no public object.
class KTPRawAction final : public KTPAction {
  public:
    explicit KTPRawAction(std::shared_ptr<KTPDictionary> dictionary);

    // The stored "Type" when it is a string, else empty.
    std::string type() const override;
    // A copy of the dictionary as read.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // Replaces the kept dictionary by a copy of this one.
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override { return nullptr; }

    const KTPDictionary& dictionary() const { return *dictionary_; }

  private:
    std::shared_ptr<KTPDictionary> dictionary_;
};

}  // namespace zanfo
