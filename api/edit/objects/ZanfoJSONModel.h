#pragma once
// The reflective model of the older project scheme: an object reads itself from a JSON object by
// assigning each member to the property of that name, and writes itself by listing the properties
// its own class declares.
//
// Each class provides a ZanfoJSONPropertyTable: its own properties in declaration order, each with
// a type, a getter and (unless read-only) a setter, and a link to its base class's table. Reading
// applies the members that match a property of the class or an ancestor, ancestors' first and each
// class's in declaration order (so setters with side effects see a fixed order); other members are
// ignored. A number or boolean assigned to a number property is converted to its type (integers
// truncate and saturate, NaN gives 0); a string, to its leading numeric value; null or a container
// keeps the property as it was. String, array, dictionary and object properties take a value of
// their kind raw (customInit converts nested objects); null clears them; a value of another kind is
// skipped. Writing lists only the class's own table, skips structures and classes and properties
// whose getter answers nothing.
//
// Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/NumberText.h"

namespace zanfo {

class ZanfoJSONModel;

struct ZanfoJSONProperty {
    enum class Type {
        kInt32,
        kInt64,
        kUInt64,
        kFloat,
        kDouble,
        kBool,
        kString,
        kArray,
        kDictionary,
        kObject,
        kStruct,
        kClass
    };

    std::string name;
    Type type = Type::kObject;
    // The value through the getter; nothing when the getter answers nothing.
    std::function<std::optional<KTPValue>(const ZanfoJSONModel&)> get;
    // Takes a value already converted to the property's type (or null to clear); empty when
    // read-only.
    std::function<void(ZanfoJSONModel&, const KTPValue&)> set;
};

struct ZanfoJSONPropertyTable {
    const ZanfoJSONPropertyTable* base = nullptr;
    std::vector<ZanfoJSONProperty> own;

    // The property of that name in this class or its nearest ancestor that declares it.
    const ZanfoJSONProperty* find(std::string_view name) const;
};

class ZanfoJSONModel {
  public:
    virtual ~ZanfoJSONModel() = default;

    // A new object of the class: its defaults, then the dictionary's members, then customInit.
    // Nothing when customInit refuses the object.
    template <typename T>
    static std::shared_ptr<T> initWithDictionary(const KTPDictionary* dictionary) {
        static_assert(std::is_base_of_v<ZanfoJSONModel, T>);
        auto object = std::make_shared<T>();
        return object->applyDictionary(dictionary) ? object : nullptr;
    }
    // As initWithDictionary with the file's top-level object; a missing, unreadable or non-JSON
    // file, or one whose top level is not an object, reads as no dictionary (with a log line).
    template <typename T>
    static std::shared_ptr<T> initWithFile(const std::string& path) {
        std::shared_ptr<KTPDictionary> dictionary = ReadFileDictionary(path);
        return initWithDictionary<T>(dictionary.get());
    }

    // Applies the members and runs customInit; false when customInit refuses.
    bool applyDictionary(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const;
    // toDictionary as pretty-printed JSON, written atomically; false (logged) when it cannot be
    // serialised or written, the former file then stays.
    bool jsonToFile(const std::string& path) const;

    virtual const ZanfoJSONPropertyTable& propertyTable() const = 0;

  protected:
    // Run after the members are applied (with the same dictionary, or none); converts raw nested
    // values into model objects. False refuses the object. The base accepts.
    virtual bool customInit(const KTPDictionary* dictionary);
    // Run on the property dictionary; replaces nested model objects by their dictionaries.
    virtual std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const;

  private:
    static std::shared_ptr<KTPDictionary> ReadFileDictionary(const std::string& path);
};

namespace detail {

template <typename V>
constexpr ZanfoJSONProperty::Type JSONPropertyType() {
    using T = ZanfoJSONProperty::Type;
    if constexpr (std::is_same_v<V, bool>)
        return T::kBool;
    else if constexpr (std::is_same_v<V, int32_t>)
        return T::kInt32;
    else if constexpr (std::is_same_v<V, int64_t>)
        return T::kInt64;
    else if constexpr (std::is_same_v<V, uint64_t>)
        return T::kUInt64;
    else if constexpr (std::is_same_v<V, float>)
        return T::kFloat;
    else if constexpr (std::is_same_v<V, double>)
        return T::kDouble;
    else if constexpr (std::is_same_v<V, std::optional<std::string>>)
        return T::kString;
    else
        static_assert(!sizeof(V), "no reflective type for this property");
}

template <typename V>
std::optional<KTPValue> ToJSONValue(const V& value) {
    if constexpr (std::is_same_v<V, bool>)
        return KTPValue::Bool(value);
    else if constexpr (std::is_same_v<V, uint64_t>)
        return KTPValue::UInt(value);
    else if constexpr (std::is_integral_v<V>)
        return KTPValue::Int(value);
    else if constexpr (std::is_same_v<V, float>)
        return KTPValue::Float(value);
    else if constexpr (std::is_same_v<V, double>)
        return KTPValue::Double(value);
    else if (value)
        return KTPValue(*value);
    else
        return std::nullopt;
}

template <typename V>
V FromJSONValue(const KTPValue& value) {
    if constexpr (std::is_same_v<V, bool>)
        return value.boolValue();
    else if constexpr (std::is_same_v<V, int32_t>)
        return SaturateToInt32(value.int64Value());
    else if constexpr (std::is_same_v<V, int64_t>)
        return value.int64Value();
    else if constexpr (std::is_same_v<V, uint64_t>)
        return value.uint64Value();
    else if constexpr (std::is_floating_point_v<V>)
        return static_cast<V>(value.doubleValue());
    else if (value.string())
        return *value.string();
    else
        return std::nullopt;
}

}  // namespace detail

// A property over a getter and a setter of the class (a number, a boolean or an optional string).
template <typename C, typename V>
ZanfoJSONProperty MakeJSONProperty(std::string name, V (C::*getter)() const, void (C::*setter)(V)) {
    ZanfoJSONProperty property;
    property.name = std::move(name);
    property.type = detail::JSONPropertyType<V>();
    property.get = [getter](const ZanfoJSONModel& model) {
        return detail::ToJSONValue<V>((static_cast<const C&>(model).*getter)());
    };
    property.set = [setter](ZanfoJSONModel& model, const KTPValue& value) {
        (static_cast<C&>(model).*setter)(detail::FromJSONValue<V>(value));
    };
    return property;
}

}  // namespace zanfo
