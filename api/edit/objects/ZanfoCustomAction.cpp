/*
 * Restores, copies and writes out a shader action, adding its own fields to what the base action
 * handles. The stored dictionary form and the property table are two separate routes to the
 * fields, so a new field has to be considered in both.
 */
#include "api/edit/objects/ZanfoCustomAction.h"

namespace zanfo {

std::shared_ptr<ZanfoCustomAction> ZanfoCustomAction::initWithRestore(
    const KTPDictionary* dictionary) {
    // Stands in for a null dictionary, so the reads below need no check of their own.
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto action = std::make_shared<ZanfoCustomAction>();
    action->restoreTiming(read);
    action->fragmentShader_ = read.pemrik_stringValueForKey("fragmentShader");
    action->customUniformsMapper_ = read.pemrik_dictionaryValueForKey("customUniformsMapper");
    return action;
}

void ZanfoCustomAction::cloneFrom(const ZanfoJSONModel* source) {
    // The base fields are taken first and whatever the source's kind; a source that is not a
    // custom action, or is null, leaves the shader fields as they were.
    ZanfoAction::cloneFrom(source);
    const auto* custom = dynamic_cast<const ZanfoCustomAction*>(source);
    if (!custom) return;
    fragmentShader_ = custom->fragmentShader_;
    // A separate dictionary object, so setting a key in one action's uniforms leaves the other's
    // alone.
    customUniformsMapper_ = custom->customUniformsMapper_
                                ? std::make_shared<KTPDictionary>(*custom->customUniformsMapper_)
                                : nullptr;
}

std::shared_ptr<ZanfoAction> ZanfoCustomAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoCustomAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoCustomAction::actionDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = kindDictionary("custom");
    // With no shader the key is left out, which keeps none distinct from an empty source.
    if (fragmentShader_) dictionary->set("fragmentShader", KTPValue(*fragmentShader_));
    if (customUniformsMapper_)
        dictionary->set("customUniformsMapper", KTPValue(customUniformsMapper_));
    return dictionary;
}

namespace {

// The uniforms take a dictionary raw; anything else clears them.
ZanfoJSONProperty CustomUniformsProperty() {
    ZanfoJSONProperty property;
    property.name = "customUniformsMapper";
    property.type = ZanfoJSONProperty::Type::kDictionary;
    property.get = [](const ZanfoJSONModel& model) -> std::optional<KTPValue> {
        // The unchecked cast holds because this property sits only in this class's table, so it
        // must not be added to another model's.
        const auto& mapper = static_cast<const ZanfoCustomAction&>(model).customUniformsMapper();
        if (!mapper) return std::nullopt;
        return KTPValue(mapper);
    };
    property.set = [](ZanfoJSONModel& model, const KTPValue& value) {
        static_cast<ZanfoCustomAction&>(model).setCustomUniformsMapper(value.dictionary());
    };
    return property;
}

}  // namespace

const ZanfoJSONPropertyTable& ZanfoCustomAction::PropertyTable() {
    using C = ZanfoCustomAction;
    // The first entry links the base action's table, so its properties need not be repeated here.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoAction::PropertyTable(),
        {MakeJSONProperty("vertexShader", &C::vertexShader, &C::setVertexShader),
         MakeJSONProperty("fragmentShader", &C::fragmentShader, &C::setFragmentShader),
         CustomUniformsProperty()}};
    return kTable;
}

}  // namespace zanfo
