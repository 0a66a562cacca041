/*
 * Restores transitions from dictionaries, writes them back and loads the effect package of one
 * made from a path. transitionWithDictionary picks the class from the stored number. Reading and
 * writing share one split: restoreCommon and customToDictionary handle the values all kinds have,
 * restoreOwn and writeOwn those of a single kind. The package config is created on demand from
 * path and parameter string and then kept, and getFliterParamString copies its parameters back
 * into the transition.
 */
#include "api/edit/objects/ZanfoTransitionEffect.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kTransitionLogTag = "ZanfoTransitionEffect";

// Keeps absent and empty apart: no string gives no value, while an empty string still gives a text
// value.
std::optional<KTPValue> TransitionText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return KTPValue(*text);
}

// A null pointer gives no value; an empty dictionary still counts as one.
std::optional<KTPValue> TransitionDictionary(const std::shared_ptr<KTPDictionary>& dictionary) {
    if (!dictionary) return std::nullopt;
    return KTPValue(dictionary);
}

}  // namespace

std::shared_ptr<ZanfoTransitionEffect> ZanfoTransitionEffect::initWithPath(
    std::optional<std::string> path) {
    auto transition = std::make_shared<ZanfoTransitionEffect>();
    transition->overlapDuration_ = 1.0f;
    // Goes through setPath so that the type follows the path; a null path here leaves type 0.
    transition->setPath(std::move(path));
    return transition;
}

// Names the base class outright and does not look at "type" here; transitionWithDictionary is the
// entry that chooses a class by it.
std::shared_ptr<ZanfoTransitionEffect> ZanfoTransitionEffect::initWithRestore(
    const KTPDictionary* dictionary) {
    return Restore<ZanfoTransitionEffect>(dictionary);
}

std::shared_ptr<ZanfoTransitionEffect> ZanfoTransitionEffect::transitionWithDictionary(
    const KTPDictionary* dictionary) {
    if (!dictionary) return nullptr;
    // This is the number customToDictionary writes from kind(), so the enum values are part of the
    // stored format and must not be renumbered.
    const int32_t type = dictionary->pemrik_intValueForKey("type");
    switch (type) {
        case static_cast<int32_t>(ZanfoTransitionKind::kShuffer):
            return initWithDictionary<ZanfoTransitionEffectShuffer>(dictionary);
        case static_cast<int32_t>(ZanfoTransitionKind::kTranslate):
            return initWithDictionary<ZanfoTransitionEffectTranslate>(dictionary);
        case static_cast<int32_t>(ZanfoTransitionKind::kCircle):
            return initWithDictionary<ZanfoTransitionEffectCircle>(dictionary);
        case static_cast<int32_t>(ZanfoTransitionKind::kPolygon):
            return initWithDictionary<ZanfoTransitionEffectPolygon>(dictionary);
        case static_cast<int32_t>(ZanfoTransitionKind::kFade):
            return initWithDictionary<ZanfoTransitionEffectFade>(dictionary);
        // The custom kind has no subclass: the base class itself represents it.
        case static_cast<int32_t>(ZanfoTransitionKind::kCustom):
            return initWithDictionary<ZanfoTransitionEffect>(dictionary);
        default:
            // An unknown number is not treated as a failure. The same dictionary is read as a
            // fade, so the caller still gets its transition from what was stored.
            UMB_LOGW(kTransitionLogTag, "transition type %d unknown; read as a fade", type);
            return initWithDictionary<ZanfoTransitionEffectFade>(dictionary);
    }
}

void ZanfoTransitionEffect::setPath(std::optional<std::string> path) {
    path_ = std::move(path);
    // The type depends on whether a path is present, not on its text: an empty string still
    // selects kTypeCustom, and only an absent path gives 0.
    type_ = path_ ? kTypeCustom : 0;
}

std::shared_ptr<ZanfoEffectConfig> ZanfoTransitionEffect::effectConfig() {
    // A null result is not remembered as a failure, so the next call tries to load the package
    // again.
    if (!effectConfig_) effectConfig_ = ZanfoEffectConfig::initWithPackage(path_, paramString_);
    return effectConfig_;
}

std::optional<std::string> ZanfoTransitionEffect::getFliterParamString() {
    const std::shared_ptr<ZanfoEffectConfig> config = effectConfig();
    // Replaces the stored string as well as answering it; without a config both become absent.
    // writeOwn writes the stored string and does not ask the config, so call this first when the
    // config's parameters have changed.
    paramString_ = config ? config->getParamsJsonString() : std::nullopt;
    return paramString_;
}

// Reads just the values every kind shares; path and paramString are not touched here.
void ZanfoTransitionEffect::restoreCommon(const KTPDictionary& dictionary) {
    overlapDuration_ = static_cast<float>(dictionary.pemrik_floatValueForKey("overlapDuration"));
    customShader_ = dictionary.pemrik_stringValueForKey("customShader");
    transitionParam_ = dictionary.pemrik_dictionaryValueForKey("transitionParam");
}

void ZanfoTransitionEffect::writeOwn(KTPDictionary& dictionary) const {
    // Kinds without keys of their own inherit this; only the custom kind writes the package.
    if (kind() != ZanfoTransitionKind::kCustom) return;
    // An absent text does not skip its key: it is passed through OBSDKObjectOrNull like a present
    // one.
    dictionary.set("path", OBSDKObjectOrNull(TransitionText(path_)));
    dictionary.set("paramString", OBSDKObjectOrNull(TransitionText(paramString_)));
}

bool ZanfoTransitionEffect::customInit(const KTPDictionary*) {
    // Looks like it changes nothing, but it recomputes the type from the path: a type of 3 set
    // earlier with no path becomes 0. setPath takes its argument by value, so moving from that
    // copy does not empty path_ midway.
    setPath(path_);
    return true;
}

std::shared_ptr<KTPDictionary> ZanfoTransitionEffect::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    // The written form is the kind's own, not the reflective one.
    dictionary->assign({});
    dictionary->set("overlapDuration", KTPValue::Float(overlapDuration_));
    dictionary->set("customShader", OBSDKObjectOrNull(TransitionText(customShader_)));
    dictionary->set("transitionParam", OBSDKObjectOrNull(TransitionDictionary(transitionParam_)));
    // Writes kind(), not the type_ field, because setType and setPath can change that field
    // without changing the class.
    dictionary->set("type", KTPValue::UInt(static_cast<uint64_t>(kind())));
    // Runs last, on the cleared dictionary that already holds the shared keys, so a kind's own key
    // must not reuse one of those names or it would replace the shared value.
    writeOwn(*dictionary);
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoTransitionEffect::PropertyTable() {
    using C = ZanfoTransitionEffect;
    // Built once, on the first call. The two lambdas cast the model down without a check, so this
    // table may only be used with a transition or a class derived from it.
    static const ZanfoJSONPropertyTable kTable = [] {
        ZanfoJSONProperty param;
        param.name = "transitionParam";
        param.type = ZanfoJSONProperty::Type::kDictionary;
        param.get = [](const ZanfoJSONModel& model) {
            return TransitionDictionary(static_cast<const C&>(model).transitionParam());
        };
        param.set = [](ZanfoJSONModel& model, const KTPValue& value) {
            static_cast<C&>(model).setTransitionParam(value.dictionary());
        };
        // The null parent ends the chain; the tables of the kinds below point back to this one.
        // Setting "path" through the table also rewrites the type, since it goes through setPath.
        return ZanfoJSONPropertyTable{
            nullptr,
            {MakeJSONProperty("overlapDuration", &C::overlapDuration, &C::setOverlapDuration),
             MakeJSONProperty("customShader", &C::customShader, &C::setCustomShader),
             std::move(param), MakeJSONProperty("type", &C::type, &C::setType),
             MakeJSONProperty("path", &C::path, &C::setPath),
             MakeJSONProperty("paramString", &C::paramString, &C::setParamString)}};
    }();
    return kTable;
}

std::shared_ptr<ZanfoTransitionEffectShuffer> ZanfoTransitionEffectShuffer::initWithRestore(
    const KTPDictionary* dictionary) {
    return Restore<ZanfoTransitionEffectShuffer>(dictionary);
}

// Reads the same two keys that writeOwn stores, so a key renamed in one must be renamed in the
// other.
void ZanfoTransitionEffectShuffer::restoreOwn(const KTPDictionary& dictionary) {
    orientation_ = dictionary.pemrik_longLongValueForKey("orientation");
    lineWidth_ = static_cast<float>(dictionary.pemrik_floatValueForKey("lineWidth"));
}

// Does not call the base version, which writes only for the custom kind and so would add nothing
// here.
void ZanfoTransitionEffectShuffer::writeOwn(KTPDictionary& dictionary) const {
    dictionary.set("orientation", KTPValue::Int(orientation_));
    dictionary.set("lineWidth", KTPValue::Float(lineWidth_));
}

const ZanfoJSONPropertyTable& ZanfoTransitionEffectShuffer::PropertyTable() {
    using C = ZanfoTransitionEffectShuffer;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoTransitionEffect::PropertyTable(),
        {MakeJSONProperty("orientation", &C::orientation, &C::setOrientation),
         MakeJSONProperty("lineWidth", &C::lineWidth, &C::setLineWidth)}};
    return kTable;
}

std::shared_ptr<ZanfoTransitionEffectTranslate> ZanfoTransitionEffectTranslate::initWithRestore(
    const KTPDictionary* dictionary) {
    return Restore<ZanfoTransitionEffectTranslate>(dictionary);
}

// Stored as a signed integer by writeOwn and read back at 64-bit width, without a range check
// here.
void ZanfoTransitionEffectTranslate::restoreOwn(const KTPDictionary& dictionary) {
    direction_ = dictionary.pemrik_longLongValueForKey("direction");
}

void ZanfoTransitionEffectTranslate::writeOwn(KTPDictionary& dictionary) const {
    dictionary.set("direction", KTPValue::Int(direction_));
}

const ZanfoJSONPropertyTable& ZanfoTransitionEffectTranslate::PropertyTable() {
    using C = ZanfoTransitionEffectTranslate;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoTransitionEffect::PropertyTable(),
        {MakeJSONProperty("direction", &C::direction, &C::setDirection)}};
    return kTable;
}

std::shared_ptr<ZanfoTransitionEffectCircle> ZanfoTransitionEffectCircle::initWithRestore(
    const KTPDictionary* dictionary) {
    return Restore<ZanfoTransitionEffectCircle>(dictionary);
}

std::shared_ptr<ZanfoTransitionEffectPolygon> ZanfoTransitionEffectPolygon::initWithRestore(
    const KTPDictionary* dictionary) {
    return Restore<ZanfoTransitionEffectPolygon>(dictionary);
}

void ZanfoTransitionEffectPolygon::restoreOwn(const KTPDictionary& dictionary) {
    // Goes through the setter instead of the field, so a restored value gets the same treatment as
    // one set by a caller.
    setN(dictionary.pemrik_intValueForKey("n"));
}

void ZanfoTransitionEffectPolygon::writeOwn(KTPDictionary& dictionary) const {
    dictionary.set("n", KTPValue::Int(n()));
}

const ZanfoJSONPropertyTable& ZanfoTransitionEffectPolygon::PropertyTable() {
    using C = ZanfoTransitionEffectPolygon;
    // Chained to the shared transition table, so the common properties come with this one and need
    // no second listing.
    static const ZanfoJSONPropertyTable kTable{&ZanfoTransitionEffect::PropertyTable(),
                                               {MakeJSONProperty("n", &C::n, &C::setN)}};
    return kTable;
}

// Restores a fade directly; transitionWithDictionary also ends at this class for type numbers it
// does not know.
std::shared_ptr<ZanfoTransitionEffectFade> ZanfoTransitionEffectFade::initWithRestore(
    const KTPDictionary* dictionary) {
    return Restore<ZanfoTransitionEffectFade>(dictionary);
}

}  // namespace zanfo
