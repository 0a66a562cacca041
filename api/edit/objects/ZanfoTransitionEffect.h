#pragma once
// The public transition into a main-track clip: for overlapDuration seconds the end of the clip
// before and the start of this one are drawn together. The base class is the custom transition (a
// shader effect package folder at `path`) and the base of the five built-in kinds below. A
// reflective model (ZanfoJSONModel.h).
//
// `type` follows `path`: setPath makes it 5 with a path and 0 without. kind() is the constant of
// the class (0 shuffer, 1 translate, 2 circle, 3 polygon, 4 fade, 5 custom), written as "type"
// whatever `type` holds.
//
// toDictionary writes "overlapDuration", "customShader", "transitionParam" and "type", then the
// kind's own keys: shuffer "orientation" and "lineWidth", translate "direction", polygon "n",
// custom "path" and "paramString". A missing string or dictionary is written as null.
// initWithRestore reads the common keys and the kind's own (never "path" or "paramString"); a
// null, missing or wrong-typed value reads as 0 or nothing. The generic restore
// (ZanfoJSONModel::initWithDictionary) sets every member that names a property, then makes `type`
// follow `path` again; transitionWithDictionary first picks the class by "type". Moving a stored
// path into the current installation is left to the owner, which knows the containers.
//
// effectConfig and getFliterParamString read and answer the package exactly as the animated
// filter's do (ZanfoEffectFilter.h); setPath keeps a configuration already read.
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoEffectConfig.h"
#include "api/edit/objects/ZanfoJSONModel.h"

namespace zanfo {

enum class ZanfoTransitionKind : uint64_t {
    kShuffer = 0,
    kTranslate = 1,
    kCircle = 2,
    kPolygon = 3,
    kFade = 4,
    kCustom = 5,
};

class ZanfoTransitionEffect : public ZanfoJSONModel {
  public:
    static constexpr uint64_t kTypeCustom = 5;

    ZanfoTransitionEffect() = default;
    // overlapDuration 1.0, then setPath(path).
    static std::shared_ptr<ZanfoTransitionEffect> initWithPath(std::optional<std::string> path);
    // A custom transition with the common keys of the dictionary (none: the defaults).
    static std::shared_ptr<ZanfoTransitionEffect> initWithRestore(const KTPDictionary* dictionary);
    // The class that "type" names (read as a signed 32-bit integer, missing 0; outside 0..5 the
    // fade) through the generic restore. None only for no dictionary.
    static std::shared_ptr<ZanfoTransitionEffect> transitionWithDictionary(
        const KTPDictionary* dictionary);

    virtual ZanfoTransitionKind kind() const { return ZanfoTransitionKind::kCustom; }

    float overlapDuration() const { return overlapDuration_; }
    void setOverlapDuration(float seconds) { overlapDuration_ = seconds; }
    std::optional<std::string> customShader() const { return customShader_; }
    void setCustomShader(std::optional<std::string> shader) { customShader_ = std::move(shader); }
    std::shared_ptr<KTPDictionary> transitionParam() const { return transitionParam_; }
    void setTransitionParam(std::shared_ptr<KTPDictionary> param) {
        transitionParam_ = std::move(param);
    }
    uint64_t type() const { return type_; }
    void setType(uint64_t type) { type_ = type; }
    std::optional<std::string> path() const { return path_; }
    // Stores the package folder; type becomes 5 with a path, 0 without.
    void setPath(std::optional<std::string> path);
    std::optional<std::string> paramString() const { return paramString_; }
    void setParamString(std::optional<std::string> text) { paramString_ = std::move(text); }

    // The package, read on first use with paramString applied; none without a readable one.
    std::shared_ptr<ZanfoEffectConfig> effectConfig();
    void setEffectConfig(std::shared_ptr<ZanfoEffectConfig> config) {
        effectConfig_ = std::move(config);
    }
    // paramString set to the package's parameter JSON, and answered.
    std::optional<std::string> getFliterParamString();

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    // A new T with the common keys and T's own read from the dictionary.
    template <typename T>
    static std::shared_ptr<T> Restore(const KTPDictionary* dictionary) {
        auto transition = std::make_shared<T>();
        const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
        ZanfoTransitionEffect& base = *transition;
        base.restoreCommon(stored);
        base.restoreOwn(stored);
        return transition;
    }
    // The kind's own keys, for initWithRestore and toDictionary.
    virtual void restoreOwn(const KTPDictionary&) {}
    virtual void writeOwn(KTPDictionary& dictionary) const;

    bool customInit(const KTPDictionary* dictionary) override;
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    void restoreCommon(const KTPDictionary& dictionary);

    float overlapDuration_ = 0.0f;
    std::optional<std::string> customShader_;
    std::shared_ptr<KTPDictionary> transitionParam_;
    uint64_t type_ = 0;
    std::optional<std::string> path_;
    std::optional<std::string> paramString_;
    std::shared_ptr<ZanfoEffectConfig> effectConfig_;
};

// Blinds: the clip after shows through slats.
class ZanfoTransitionEffectShuffer : public ZanfoTransitionEffect {
  public:
    static std::shared_ptr<ZanfoTransitionEffectShuffer> initWithRestore(
        const KTPDictionary* dictionary);
    ZanfoTransitionKind kind() const override { return ZanfoTransitionKind::kShuffer; }

    // 0: the slats repeat along the picture's horizontal axis, 1: along its vertical axis.
    int64_t orientation() const { return orientation_; }
    void setOrientation(int64_t orientation) { orientation_ = orientation; }
    // The slat period as a fraction of the picture (texture coordinates 0 to 1).
    float lineWidth() const { return lineWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    void restoreOwn(const KTPDictionary& dictionary) override;
    void writeOwn(KTPDictionary& dictionary) const override;

  private:
    int64_t orientation_ = 0;
    float lineWidth_ = 0.0f;
};

// The clips slide.
class ZanfoTransitionEffectTranslate : public ZanfoTransitionEffect {
  public:
    enum Direction : int64_t { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

    static std::shared_ptr<ZanfoTransitionEffectTranslate> initWithRestore(
        const KTPDictionary* dictionary);
    ZanfoTransitionKind kind() const override { return ZanfoTransitionKind::kTranslate; }

    int64_t direction() const { return direction_; }
    void setDirection(int64_t direction) { direction_ = direction; }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    void restoreOwn(const KTPDictionary& dictionary) override;
    void writeOwn(KTPDictionary& dictionary) const override;

  private:
    int64_t direction_ = kLeft;
};

class ZanfoTransitionEffectCircle : public ZanfoTransitionEffect {
  public:
    static std::shared_ptr<ZanfoTransitionEffectCircle> initWithRestore(
        const KTPDictionary* dictionary);
    ZanfoTransitionKind kind() const override { return ZanfoTransitionKind::kCircle; }
};

// The five-pointed star: n always answers 5 and setN changes nothing that is read.
class ZanfoTransitionEffectPolygon : public ZanfoTransitionEffect {
  public:
    static constexpr int32_t kCorners = 5;

    static std::shared_ptr<ZanfoTransitionEffectPolygon> initWithRestore(
        const KTPDictionary* dictionary);
    ZanfoTransitionKind kind() const override { return ZanfoTransitionKind::kPolygon; }

    int32_t n() const { return kCorners; }
    void setN(int32_t) {}

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    void restoreOwn(const KTPDictionary& dictionary) override;
    void writeOwn(KTPDictionary& dictionary) const override;
};

class ZanfoTransitionEffectFade : public ZanfoTransitionEffect {
  public:
    static std::shared_ptr<ZanfoTransitionEffectFade> initWithRestore(
        const KTPDictionary* dictionary);
    ZanfoTransitionKind kind() const override { return ZanfoTransitionKind::kFade; }
};

}  // namespace zanfo
