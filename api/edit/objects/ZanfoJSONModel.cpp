/*
 * Moves values between a JSON dictionary and an object by walking the property tables its class
 * provides. Reading goes through applyDictionary, where Apply climbs to the root table, converts
 * or checks each matching member and calls its setter, and customInit then has the last word.
 * Writing goes through toDictionary, which calls the getters of one table and lets
 * customToDictionary finish the result.
 */
#include "api/edit/objects/ZanfoJSONModel.h"

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/NumberText.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kModelTag = "ZanfoJSONModel";
using Type = ZanfoJSONProperty::Type;

bool IsNumberType(Type type) {
    return type == Type::kInt32 || type == Type::kInt64 || type == Type::kUInt64 ||
           type == Type::kFloat || type == Type::kDouble || type == Type::kBool;
}

// A number in the property's type; nothing when the value does not convert.
std::optional<KTPValue> ConvertNumber(Type type, const KTPValue& value) {
    // Stays empty for null and containers, which Apply takes as a reason to leave the property
    // alone. Text is parsed first and then takes the same path as a number: "12.7" for a kInt32
    // property becomes 12.7 and then 12.
    std::optional<KTPValue> number;
    if (value.isNumber()) {
        number = value;
    } else if (const std::string* text = value.string()) {
        number = type == Type::kBool ? KTPValue::Bool(LeadingBoolValue(*text))
                                     : KTPValue::Double(LeadingDoubleValue(*text));
    }
    if (!number) return std::nullopt;
    switch (type) {
        case Type::kBool:
            return KTPValue::Bool(number->boolValue());
        case Type::kInt32:
            // Goes through 64 bits so that a large value saturates instead of wrapping: 3000000000
            // becomes 2147483647.
            return KTPValue::Int(SaturateToInt32(number->int64Value()));
        case Type::kInt64:
            return KTPValue::Int(number->int64Value());
        case Type::kUInt64:
            return KTPValue::UInt(number->uint64Value());
        case Type::kFloat:
            return KTPValue::Float(number->doubleValue());
        case Type::kDouble:
            return KTPValue::Double(number->doubleValue());
        default:
            return std::nullopt;
    }
}

// Null does not depend on this check, since Apply lets it through beforehand. Types that fall to
// the default take no raw value other than null.
bool TakesRaw(Type type, const KTPValue& value) {
    switch (type) {
        case Type::kString:
            return value.string() != nullptr;
        case Type::kArray:
            return value.array() != nullptr;
        case Type::kDictionary:
            return value.dictionary() != nullptr;
        case Type::kObject:
            return value.array() != nullptr || value.dictionary() != nullptr;
        default:
            return false;
    }
}

void Apply(const ZanfoJSONPropertyTable& table, const KTPDictionary& dictionary,
           ZanfoJSONModel& model) {
    if (table.base) Apply(*table.base, dictionary, model);
    for (const ZanfoJSONProperty& property : table.own) {
        // The ownership check further down compares addresses, not names. It works because tables
        // link to their base by pointer, so find reaches the very objects this loop runs over; a
        // copied table would make each of its properties look overridden.
        const KTPValue* value = dictionary.find(property.name);
        if (!value || !property.set) continue;
        // A subclass that declares the name again owns it; its own table applies it.
        if (model.propertyTable().find(property.name) != &property) continue;
        if (IsNumberType(property.type)) {
            if (std::optional<KTPValue> number = ConvertNumber(property.type, *value)) {
                property.set(model, *number);
            } else {
                UMB_LOGW(kModelTag, "member \"%s\" is no number; kept", property.name.c_str());
            }
        } else if (value->isNull() || TakesRaw(property.type, *value)) {
            property.set(model, *value);
        } else {
            UMB_LOGW(kModelTag, "member \"%s\" is of another kind; skipped", property.name.c_str());
        }
    }
}

}  // namespace

// Starts at the most derived table, so a redeclared name hides the ancestor's. Within one table
// the first entry of a name wins, and Apply then skips a later duplicate.
const ZanfoJSONProperty* ZanfoJSONPropertyTable::find(std::string_view name) const {
    for (const ZanfoJSONPropertyTable* table = this; table; table = table->base) {
        for (const ZanfoJSONProperty& property : table->own) {
            if (property.name == name) return &property;
        }
    }
    return nullptr;
}

// Without a dictionary the properties keep their values, but customInit still runs and may refuse
// the object.
bool ZanfoJSONModel::applyDictionary(const KTPDictionary* dictionary) {
    if (dictionary) Apply(propertyTable(), *dictionary, *this);
    return customInit(dictionary);
}

std::shared_ptr<KTPDictionary> ZanfoJSONModel::toDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    for (const ZanfoJSONProperty& property : propertyTable().own) {
        if (property.type == Type::kStruct || property.type == Type::kClass || !property.get)
            continue;
        // A getter without a value leaves the key out altogether; no null is written for it.
        if (std::optional<KTPValue> value = property.get(*this))
            dictionary->set(property.name, std::move(*value));
    }
    return customToDictionary(std::move(dictionary));
}

bool ZanfoJSONModel::jsonToFile(const std::string& path) const {
    return KTPJSONWriteFile(KTPValue(toDictionary()), path);
}

bool ZanfoJSONModel::customInit(const KTPDictionary*) {
    return true;
}

std::shared_ptr<KTPDictionary> ZanfoJSONModel::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    return dictionary;
}

std::shared_ptr<KTPDictionary> ZanfoJSONModel::ReadFileDictionary(const std::string& path) {
    return KTPJSONReadDictionaryFile(path);
}

}  // namespace zanfo
