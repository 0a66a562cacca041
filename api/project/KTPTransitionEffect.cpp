/*
 * Carries a clip's transition between the project dictionary, one record class per kind, and the
 * editor's public object. Two factories choose the record class, one from the stored number and
 * one from the public object's class or type, and then call the record's virtual load or update.
 * Overrides with fields of their own run the shared step first, so the overlap is handled in one
 * place. Going back, toTransition takes an object from newTransition and has fillTransition write
 * into it, so a kind's two overrides must agree on the public class.
 */
#include "api/project/KTPTransitionEffect.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kTransitionRecordTag = "KTPTransitionEffect";
constexpr std::string_view kTransitionTypeKey = "TransitionType";

// The object as the public class T; logs a mismatch.
template <typename T>
bool TransitionIs(const std::shared_ptr<ZanfoTransitionEffect>& transition, const char* kind) {
    // A null pointer fails the cast too, so after a true answer the caller may dereference the
    // object and cast it statically to T.
    if (std::dynamic_pointer_cast<T>(transition)) return true;
    UMB_LOGW(kTransitionRecordTag, "%s transition not updated from a transition of another kind",
             kind);
    return false;
}

}  // namespace

std::shared_ptr<KTPEffect> KTPTransitionEffect::effectWithDictionary(
    const KTPDictionary* dictionary) {
    if (!dictionary) return nullptr;
    std::shared_ptr<KTPTransitionEffect> transition;
    // The fallback is -1 rather than 0 because 0 is a real kind: a dictionary without the key must
    // not load as a shuffer. The base class saves -1, so a plain base record is not rebuilt from
    // its own dictionary either.
    const int32_t kind = dictionary->pemrik_intValueForKey(kTransitionTypeKey, -1);
    switch (kind) {
        case 0:
            transition = std::make_shared<KTPTransitionShufferEffect>();
            break;
        case 1:
            transition = std::make_shared<KTPTransitionTranslateEffect>();
            break;
        case 2:
            transition = std::make_shared<KTPTransitionCircleEffect>();
            break;
        case 3:
            transition = std::make_shared<KTPTransitionStarEffect>();
            break;
        case 4:
            transition = std::make_shared<KTPTransitionFadeEffect>();
            break;
        case 5:
            transition = std::make_shared<KTPTransitionCustomEffect>();
            break;
        default:
            UMB_LOGW(kTransitionRecordTag, "transition of unknown kind %d dropped", kind);
            return nullptr;
    }
    // The call is virtual, so the chosen kind reads its own keys as well. With "TransitionType" 1
    // and "Direction" 2, a translate record is built and its direction becomes 2.
    transition->loadFromDictionary(dictionary);
    return transition;
}

std::shared_ptr<KTPTransitionEffect> KTPTransitionEffect::projectTransitionEffect(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    std::shared_ptr<KTPTransitionEffect> record;
    // Class tests come before the type test because the custom kind has no public class of its own
    // and is known only by its type number. A null transition fails every test and reaches the
    // last branch.
    if (std::dynamic_pointer_cast<ZanfoTransitionEffectShuffer>(transition)) {
        record = std::make_shared<KTPTransitionShufferEffect>();
    } else if (std::dynamic_pointer_cast<ZanfoTransitionEffectTranslate>(transition)) {
        record = std::make_shared<KTPTransitionTranslateEffect>();
    } else if (std::dynamic_pointer_cast<ZanfoTransitionEffectPolygon>(transition)) {
        record = std::make_shared<KTPTransitionStarEffect>();
    } else if (std::dynamic_pointer_cast<ZanfoTransitionEffectFade>(transition)) {
        record = std::make_shared<KTPTransitionFadeEffect>();
    } else if (std::dynamic_pointer_cast<ZanfoTransitionEffectCircle>(transition)) {
        record = std::make_shared<KTPTransitionCircleEffect>();
    } else if (transition && transition->type() == ZanfoTransitionEffect::kTypeCustom) {
        record = std::make_shared<KTPTransitionCustomEffect>();
    } else {
        // Null returns nothing silently; only a real object that fits no kind is logged.
        if (transition) UMB_LOGW(kTransitionRecordTag, "custom transition without a package");
        return nullptr;
    }
    // Runs the kind's own override, whose check repeats the test that chose the class and
    // therefore passes.
    record->updateWithTransition(transition);
    return record;
}

std::shared_ptr<KTPDictionary> KTPTransitionEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffect::saveToDictionary();
    // transitionType is virtual, so the kinds need not write their number themselves; a fade
    // record stores 4 through this line.
    dictionary->pemrik_setInt(transitionType(), kTransitionTypeKey);
    dictionary->pemrik_setFloat(overlapDuration_, "OverlapDuration");
    return dictionary;
}

void KTPTransitionEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffect::loadFromDictionary(dictionary);
    // A null dictionary reads like one without the key, so the overlap is reset to 0 and an
    // earlier value is not kept.
    overlapDuration_ = static_cast<float>(
        KTPDictionary::OrNothing(dictionary).pemrik_floatValueForKey("OverlapDuration"));
}

void KTPTransitionEffect::updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) {
    // Forwards through the virtual method so that each kind applies its own check. A null effect
    // fails the cast and ends in the warning below.
    if (auto transition = std::dynamic_pointer_cast<ZanfoTransitionEffect>(effect)) {
        updateWithTransition(transition);
        return;
    }
    UMB_LOGW(kTransitionRecordTag, "transition not updated from an object that is no transition");
}

void KTPTransitionEffect::updateWithTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    if (!transition) {
        UMB_LOGW(kTransitionRecordTag, "transition not updated from nothing");
        return;
    }
    updateCommon(transition);
}

void KTPTransitionEffect::updateCommon(const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    // The call must stay qualified. Unqualified, it would reach this class's override, which calls
    // updateWithTransition and from there comes back here without end.
    KTPEffect::updateWithEffect(transition);
    overlapDuration_ = transition->overlapDuration();
}

void KTPTransitionEffect::fillTransition(ZanfoTransitionEffect& transition) const {
    transition.setOverlapDuration(overlapDuration_);
}

// Each call builds a separate object from the record's fields; the native effect kept by an update
// is neither returned nor changed.
std::shared_ptr<ZanfoTransitionEffect> KTPTransitionEffect::toTransition() const {
    std::shared_ptr<ZanfoTransitionEffect> transition = newTransition();
    fillTransition(*transition);
    return transition;
}

std::shared_ptr<ZanfoTransitionEffect> KTPTransitionEffect::editorEffect() {
    // Null when there is no native effect or when it is not a transition.
    return std::dynamic_pointer_cast<ZanfoTransitionEffect>(nativeEffect());
}

std::shared_ptr<ZanfoTransitionEffect> KTPTransitionEffect::newTransition() const {
    return std::make_shared<ZanfoTransitionEffect>();
}

std::shared_ptr<KTPDictionary> KTPTransitionShufferEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPTransitionEffect::saveToDictionary();
    dictionary->pemrik_setLong(orientation_, "Orientation");
    dictionary->pemrik_setFloat(lineWidth_, "LineWidth");
    return dictionary;
}

void KTPTransitionShufferEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPTransitionEffect::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    orientation_ = stored.pemrik_longLongValueForKey("Orientation");
    lineWidth_ = static_cast<float>(stored.pemrik_floatValueForKey("LineWidth"));
}

void KTPTransitionShufferEffect::updateWithTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    // The check runs before updateCommon, which replaces the native effect. In the other order a
    // mismatch would leave the record holding a foreign object beside its old orientation and
    // width.
    if (!TransitionIs<ZanfoTransitionEffectShuffer>(transition, "shuffer")) return;
    updateCommon(transition);
    const auto& shuffer = static_cast<const ZanfoTransitionEffectShuffer&>(*transition);
    orientation_ = shuffer.orientation();
    lineWidth_ = shuffer.lineWidth();
}

void KTPTransitionShufferEffect::fillTransition(ZanfoTransitionEffect& transition) const {
    KTPTransitionEffect::fillTransition(transition);
    // The caller may pass any public transition, so the class is tested here. An object of another
    // kind receives only the overlap, with no warning.
    if (auto* shuffer = dynamic_cast<ZanfoTransitionEffectShuffer*>(&transition)) {
        shuffer->setOrientation(orientation_);
        shuffer->setLineWidth(lineWidth_);
    }
}

std::shared_ptr<ZanfoTransitionEffect> KTPTransitionShufferEffect::newTransition() const {
    // Has to be the class that fillTransition casts to; with the base's plain object, orientation
    // and line width would be skipped silently.
    return std::make_shared<ZanfoTransitionEffectShuffer>();
}

std::shared_ptr<KTPDictionary> KTPTransitionTranslateEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPTransitionEffect::saveToDictionary();
    dictionary->pemrik_setLong(direction_, "Direction");
    return dictionary;
}

void KTPTransitionTranslateEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPTransitionEffect::loadFromDictionary(dictionary);
    direction_ = KTPDictionary::OrNothing(dictionary).pemrik_longLongValueForKey("Direction");
}

void KTPTransitionTranslateEffect::updateWithTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    // Returning here keeps the old native effect, overlap and direction together.
    if (!TransitionIs<ZanfoTransitionEffectTranslate>(transition, "translate")) return;
    updateCommon(transition);
    direction_ = static_cast<const ZanfoTransitionEffectTranslate&>(*transition).direction();
}

void KTPTransitionTranslateEffect::fillTransition(ZanfoTransitionEffect& transition) const {
    KTPTransitionEffect::fillTransition(transition);
    if (auto* translate = dynamic_cast<ZanfoTransitionEffectTranslate*>(&transition))
        translate->setDirection(direction_);
}

std::shared_ptr<ZanfoTransitionEffect> KTPTransitionTranslateEffect::newTransition() const {
    return std::make_shared<ZanfoTransitionEffectTranslate>();
}

void KTPTransitionCircleEffect::updateWithTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    // A circle has no fields beyond the overlap, so saving and loading are inherited and only this
    // class check is its own.
    if (TransitionIs<ZanfoTransitionEffectCircle>(transition, "circle")) updateCommon(transition);
}

std::shared_ptr<ZanfoTransitionEffect> KTPTransitionCircleEffect::newTransition() const {
    return std::make_shared<ZanfoTransitionEffectCircle>();
}

void KTPTransitionStarEffect::updateWithTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    if (TransitionIs<ZanfoTransitionEffectPolygon>(transition, "star")) updateCommon(transition);
}

void KTPTransitionStarEffect::fillTransition(ZanfoTransitionEffect& transition) const {
    KTPTransitionEffect::fillTransition(transition);
    // The record stores no corner count, so the constant is written on every fill, whatever count
    // the polygon had before.
    if (auto* polygon = dynamic_cast<ZanfoTransitionEffectPolygon*>(&transition))
        polygon->setN(ZanfoTransitionEffectPolygon::kCorners);
}

std::shared_ptr<ZanfoTransitionEffect> KTPTransitionStarEffect::newTransition() const {
    return std::make_shared<ZanfoTransitionEffectPolygon>();
}

void KTPTransitionFadeEffect::updateWithTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    if (TransitionIs<ZanfoTransitionEffectFade>(transition, "fade")) updateCommon(transition);
}

std::shared_ptr<ZanfoTransitionEffect> KTPTransitionFadeEffect::newTransition() const {
    return std::make_shared<ZanfoTransitionEffectFade>();
}

const std::shared_ptr<KTPSource>& KTPTransitionCustomEffect::source() {
    // Creation on demand makes this method non-const, so the const methods below test source_
    // directly. After setSource with null, the next call makes a new empty source.
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeResource);
    return source_;
}

std::optional<std::string> KTPTransitionCustomEffect::sourcePath() const {
    return source_ ? source_->path() : std::nullopt;
}

std::shared_ptr<KTPDictionary> KTPTransitionCustomEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPTransitionEffect::saveToDictionary();
    // Saving cannot create the member, so a temporary source of the same kind supplies the
    // dictionary and "CustomSource" is written in either case.
    const std::shared_ptr<KTPDictionary> source =
        source_ ? source_->saveToDictionary()
                : KTPSource(KTPSource::kTypeResource).saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(source), "CustomSource");
    // Tests for presence, not length: an empty text is still written, which keeps it distinct from
    // none.
    if (paramString_) dictionary->pemrik_setObject(KTPValue(*paramString_), "ParamString");
    return dictionary;
}

void KTPTransitionCustomEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPTransitionEffect::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    const std::shared_ptr<KTPDictionary> source =
        stored.pemrik_dictionaryValueForKey("CustomSource");
    // The this-> is needed because the local variable source hides the method. An existing source
    // object is loaded in place, so others sharing it see the new content; without "CustomSource"
    // it is handed a null dictionary.
    this->source()->loadFromDictionary(source.get());
    // Assigned even when the key is missing, which clears a text left from before.
    paramString_ = stored.pemrik_stringValueForKey("ParamString");
}

void KTPTransitionCustomEffect::updateWithTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    // Tests the type number instead of using TransitionIs, as there is no custom class to cast to;
    // null has to be ruled out first.
    if (!transition || transition->type() != ZanfoTransitionEffect::kTypeCustom) {
        UMB_LOGW(kTransitionRecordTag, "custom transition not updated from one without a package");
        return;
    }
    updateCommon(transition);
    // Changes the path inside the current source object, creating one if needed, rather than
    // replacing the object.
    source()->setPath(transition->path());
    paramString_ = transition->paramString();
}

void KTPTransitionCustomEffect::fillTransition(ZanfoTransitionEffect& transition) const {
    KTPTransitionEffect::fillTransition(transition);
    // Path and parameter text belong to the base public class, so no cast is needed. Both are
    // written even when there is none, so a reused object does not keep its earlier values.
    transition.setPath(sourcePath());
    transition.setParamString(paramString_);
}

}  // namespace zanfo
