#pragma once
// A main-track clip's transition in the project file: a clip effect (KTPEffect.h) tagged
// "transition", one class per kind, each mirroring its public transition
// (api/edit/objects/ZanfoTransitionEffect.h).
//
// Dictionary form: "Type" "transition", "TransitionType" (transitionType: 0 shuffer, 1 translate,
// 2 circle, 3 star, 4 fade, 5 custom; -1 the base), "OverlapDuration" (seconds, single
// precision), then shuffer "Orientation" and "LineWidth", translate "Direction", custom
// "CustomSource" (its package folder as a KTPSource, kind 6) and "ParamString" (left out when
// none). Loading reads the same keys; a missing one reads as 0 or nothing.
//
// updateWithTransition (and updateWithEffect with a transition) keeps the caller's object as the
// native effect and copies its fields, unless the object is of another kind: then nothing changes
// (a warning is logged). The custom kind takes any public transition whose type is 5.
// fillTransition writes this record's fields into a public transition; toTransition builds a new
// one of the kind's public class (the star: a polygon of 5 corners; the base and the custom kind:
// a plain ZanfoTransitionEffect).
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPSource.h"

namespace zanfo {

class KTPTransitionEffect : public KTPEffect {
  public:
    static constexpr std::string_view kEffectType = "transition";

    // The kind "TransitionType" names, loaded from the dictionary; nothing (logged) when the
    // number is missing or outside 0..5, and for no dictionary. "Type" is not checked.
    static std::shared_ptr<KTPEffect> effectWithDictionary(const KTPDictionary* dictionary);
    // A new record of the public transition's kind, updated from it: the first of shuffer,
    // translate, polygon (the star), fade and circle the object is, else the custom kind when its
    // type is 5; nothing for any other object.
    static std::shared_ptr<KTPTransitionEffect> projectTransitionEffect(
        const std::shared_ptr<ZanfoTransitionEffect>& transition);

    std::string type() const override { return std::string(kEffectType); }
    virtual int32_t transitionType() const { return -1; }

    float overlapDuration() const { return overlapDuration_; }
    void setOverlapDuration(float seconds) { overlapDuration_ = seconds; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // A public transition goes to updateWithTransition; any other object changes nothing.
    void updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) override;
    virtual void updateWithTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition);
    virtual void fillTransition(ZanfoTransitionEffect& transition) const;
    std::shared_ptr<ZanfoTransitionEffect> toTransition() const;
    std::shared_ptr<ZanfoJSONModel> toNativeEffect() const override { return toTransition(); }
    // The native effect as a public transition.
    std::shared_ptr<ZanfoTransitionEffect> editorEffect();

  protected:
    // An empty public transition of the kind's class.
    virtual std::shared_ptr<ZanfoTransitionEffect> newTransition() const;
    // The common part of updateWithTransition: keeps the object and takes its overlap.
    void updateCommon(const std::shared_ptr<ZanfoTransitionEffect>& transition);

  private:
    float overlapDuration_ = 0.0f;
};

class KTPTransitionShufferEffect : public KTPTransitionEffect {
  public:
    int32_t transitionType() const override { return 0; }

    int64_t orientation() const { return orientation_; }
    void setOrientation(int64_t orientation) { orientation_ = orientation; }
    float lineWidth() const { return lineWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition) override;
    void fillTransition(ZanfoTransitionEffect& transition) const override;

  protected:
    std::shared_ptr<ZanfoTransitionEffect> newTransition() const override;

  private:
    int64_t orientation_ = 0;
    float lineWidth_ = 0.0f;
};

class KTPTransitionTranslateEffect : public KTPTransitionEffect {
  public:
    int32_t transitionType() const override { return 1; }

    int64_t direction() const { return direction_; }
    void setDirection(int64_t direction) { direction_ = direction; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition) override;
    void fillTransition(ZanfoTransitionEffect& transition) const override;

  protected:
    std::shared_ptr<ZanfoTransitionEffect> newTransition() const override;

  private:
    int64_t direction_ = 0;
};

class KTPTransitionCircleEffect : public KTPTransitionEffect {
  public:
    int32_t transitionType() const override { return 2; }
    void updateWithTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition) override;

  protected:
    std::shared_ptr<ZanfoTransitionEffect> newTransition() const override;
};

// The five-pointed star, public as a polygon.
class KTPTransitionStarEffect : public KTPTransitionEffect {
  public:
    int32_t transitionType() const override { return 3; }
    void updateWithTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition) override;
    void fillTransition(ZanfoTransitionEffect& transition) const override;

  protected:
    std::shared_ptr<ZanfoTransitionEffect> newTransition() const override;
};

class KTPTransitionFadeEffect : public KTPTransitionEffect {
  public:
    int32_t transitionType() const override { return 4; }
    void updateWithTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition) override;

  protected:
    std::shared_ptr<ZanfoTransitionEffect> newTransition() const override;
};

// A transition from a resource package.
class KTPTransitionCustomEffect : public KTPTransitionEffect {
  public:
    int32_t transitionType() const override { return 5; }

    // The package folder; created (kind 6, empty) on first demand.
    const std::shared_ptr<KTPSource>& source();
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    const std::optional<std::string>& paramString() const { return paramString_; }
    void setParamString(std::optional<std::string> text) { paramString_ = std::move(text); }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    // Takes the package folder and the stored parameter text of a public transition of type 5.
    void updateWithTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition) override;
    void fillTransition(ZanfoTransitionEffect& transition) const override;

  private:
    // The source's path; none while no source was made.
    std::optional<std::string> sourcePath() const;

    std::shared_ptr<KTPSource> source_;
    std::optional<std::string> paramString_;
};

}  // namespace zanfo
