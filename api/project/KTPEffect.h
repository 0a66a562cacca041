#pragma once
// A clip effect in the project file: one element of its owner's "Effects" list, tagged by "Type".
//
// Every effect mirrors one public effect object (its native effect). updateWithEffect keeps the
// caller's object itself and copies its fields; toNativeEffect builds a new public object from the
// stored fields; nativeEffect answers the held object, building it on first read and keeping it.
// effectId comes from KTPIDGenerator and is never saved.
//
// effectWithDictionary answers the kind that "Type" names, or nothing. Owners load their lists
// with effectOrRawWithDictionary, which keeps an object of a tag nobody knows as a KTPRawEffect,
// written back unchanged, so a newer writer's effects survive a load and save.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoJSONModel.h"
#include "api/project/KTPDataProtocol.h"

namespace zanfo {

class KTPEffect : public KTPDataProtocol {
  public:
    KTPEffect();
    ~KTPEffect() override = default;

    // The effect of the kind "Type" names, loaded from the dictionary; nothing for a missing,
    // non-string or unknown tag (and for a transition of unknown kind).
    static std::shared_ptr<KTPEffect> effectWithDictionary(const KTPDictionary* dictionary);
    // As effectWithDictionary, but an object no factory knows comes back as a KTPRawEffect
    // (with a warning). Nothing only for no dictionary.
    static std::shared_ptr<KTPEffect> effectOrRawWithDictionary(
        const std::shared_ptr<KTPDictionary>& dictionary);

    // An owner's "Effects" list: each object through effectOrRawWithDictionary; any other element
    // is skipped alone with a warning. No array gives no effects.
    static std::vector<std::shared_ptr<KTPEffect>> effectsWithArray(const KTPArray* array);
    // Each effect's saveToDictionary, in order.
    static std::shared_ptr<KTPArray> saveEffects(
        const std::vector<std::shared_ptr<KTPEffect>>& effects);
    // The first effect of the kind in an owner's list, or nothing.
    template <typename T>
    static std::shared_ptr<T> firstEffectOfKind(
        const std::vector<std::shared_ptr<KTPEffect>>& effects) {
        for (const std::shared_ptr<KTPEffect>& effect : effects)
            if (auto kind = std::dynamic_pointer_cast<T>(effect)) return kind;
        return nullptr;
    }

    // The type tag written as "Type".
    virtual std::string type() const = 0;

    int32_t effectId() const { return effectId_; }
    void setEffectId(int32_t effectId) { effectId_ = effectId; }
    // The editor's name for setEffectId after it applied the effect again.
    void updateEffectId(int32_t effectId) { setEffectId(effectId); }

    // A new dictionary holding "Type"; kinds add their keys.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // The base reads nothing.
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Keeps the object itself as the native effect; kinds then copy their fields from it.
    virtual void updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect);
    // A new public object from the stored fields; nothing when the kind has none.
    virtual std::shared_ptr<ZanfoJSONModel> toNativeEffect() const = 0;
    // The held public object; built by toNativeEffect on first read and kept.
    const std::shared_ptr<ZanfoJSONModel>& nativeEffect();
    void setNativeEffect(std::shared_ptr<ZanfoJSONModel> effect) {
        nativeEffect_ = std::move(effect);
    }

  protected:
    // The held object without building one.
    const std::shared_ptr<ZanfoJSONModel>& heldNativeEffect() const { return nativeEffect_; }

  private:
    int32_t effectId_;
    std::shared_ptr<ZanfoJSONModel> nativeEffect_;
};

// An effect whose tag this build does not know: its dictionary, kept and written back as read.
class KTPRawEffect final : public KTPEffect {
  public:
    explicit KTPRawEffect(std::shared_ptr<KTPDictionary> dictionary);

    // The stored "Type" when it is a string, else empty.
    std::string type() const override;
    // A copy of the dictionary as read.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // Replaces the kept dictionary by a copy of this one.
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    std::shared_ptr<ZanfoJSONModel> toNativeEffect() const override { return nullptr; }

    const KTPDictionary& dictionary() const { return *dictionary_; }

  private:
    std::shared_ptr<KTPDictionary> dictionary_;
};

}  // namespace zanfo
