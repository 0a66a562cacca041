/*
 * Converts a shader parameter between its JSON object and its fields, and duplicates it with its
 * three values.
 */
#include "api/edit/objects/ZanfoParam.h"

namespace zanfo {
namespace {

std::shared_ptr<ZanfoValue> ParamValueCopy(const std::shared_ptr<ZanfoValue>& value) {
    return value ? value->copy() : nullptr;
}

// Leaves the key out, rather than writing a null, when there is no value object or it yields no
// array.
void ParamPutValues(KTPDictionary& dictionary, const char* key,
                    const std::shared_ptr<ZanfoValue>& value) {
    if (!value) return;
    if (std::optional<KTPValue> array = value->valuesArray()) dictionary.set(key, *array);
}

}  // namespace

std::shared_ptr<ZanfoParam> ZanfoParam::initWithDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto param = std::make_shared<ZanfoParam>();
    param->nodeId_ = stored.pemrik_intValueForKey("nodeId");
    param->name_ = stored.pemrik_stringValueForKey("name");
    param->type_ = stored.pemrik_stringValueForKey("type");
    // The type read just above decides how all three value arrays are read, so these calls must
    // stay after it.
    param->value_ = ZanfoValue::initWithDictionary(stored.find("value"), param->type_);
    param->maxValue_ = ZanfoValue::initWithDictionary(stored.find("maxValue"), param->type_);
    param->minValue_ = ZanfoValue::initWithDictionary(stored.find("minValue"), param->type_);
    return param;
}

std::shared_ptr<ZanfoParam> ZanfoParam::copy() const {
    // The member-wise copy shares the three value objects with this parameter until the next lines
    // replace them; a value that is null stays null.
    auto param = std::make_shared<ZanfoParam>(*this);
    param->value_ = ParamValueCopy(value_);
    param->maxValue_ = ParamValueCopy(maxValue_);
    param->minValue_ = ParamValueCopy(minValue_);
    return param;
}

std::shared_ptr<KTPDictionary> ZanfoParam::toDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    // Set in key order: each one appends.
    ParamPutValues(*dictionary, "maxValue", maxValue_);
    ParamPutValues(*dictionary, "minValue", minValue_);
    if (name_) dictionary->set("name", KTPValue(*name_));
    // A missing "nodeId" was read as 0, so it is written back as 0; a negative id leaves the key
    // out.
    if (nodeId_ >= 0) dictionary->set("nodeId", KTPValue::Int(nodeId_));
    if (type_) dictionary->set("type", KTPValue(*type_));
    ParamPutValues(*dictionary, "value", value_);
    return dictionary;
}

}  // namespace zanfo
