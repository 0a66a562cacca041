/*
 * Turns a type name and an array of numbers into a type number and a component list, then reads or
 * rewrites that list. One static table drives the name lookup, the component counts and the
 * integer flag. Components arriving as an array or vector pass through fillValuesByArr, while the
 * typed updates build theirs from plain numbers once updatable agrees. The type and the list are
 * stored independently, so a value may hold more or fewer components than its type's count.
 */
#include "api/edit/objects/ZanfoValue.h"

#include <array>
#include <cctype>

#include "api/edit/objects/NumberText.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kValueLogTag = "ZanfoValue";

// Rows must keep the order of ZanfoValue::Type, because typeOf returns the row index as the type:
// "VEC2I" is found at index 3, which is kVEC2I.
struct ValueTypeRow {
    const char* name;
    size_t count;
    bool integer;
};

// Indexed by type number.
constexpr std::array<ValueTypeRow, 20> kValueTypeRows = {{
    {"INT", 1, true},    {"FLOAT", 1, false}, {"VEC1I", 1, true},  {"VEC2I", 2, true},
    {"VEC3I", 3, true},  {"VEC4I", 4, true},  {"VEC1F", 1, false}, {"VEC2F", 2, false},
    {"VEC3F", 3, false}, {"VEC4F", 4, false}, {"SCA1I", 1, true},  {"SCA2I", 2, true},
    {"SCA3I", 3, true},  {"SCA4I", 4, true},  {"SCA1F", 1, false}, {"SCA2F", 2, false},
    {"SCA3F", 3, false}, {"SCA4F", 4, false}, {"MAT3F", 3, false}, {"MAT4F", 4, false},
}};

// Only name is folded, so upper must already be in capitals. Both must end together: "vec2f"
// matches "VEC2F", but "VEC2" does not.
bool ValueSameName(std::string_view name, const char* upper) {
    size_t i = 0;
    for (; i < name.size() && upper[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != upper[i]) return false;
    }
    return i == name.size() && upper[i] == '\0';
}

}  // namespace

std::shared_ptr<ZanfoValue> ZanfoValue::initWithDictionary(
    const KTPValue* components, const std::optional<std::string>& typeName) {
    auto value = std::make_shared<ZanfoValue>();
    value->type_ = typeName ? typeOf(*typeName) : kINT;
    value->values_ = fillValuesByArr(components);
    return value;
}

std::vector<KTPValue> ZanfoValue::fillValuesByArr(const KTPValue* object) {
    const std::shared_ptr<KTPArray> array = object ? object->array() : nullptr;
    if (!array || array->size() == 0) return {};
    // A single non-number discards the whole array, not just that element: [1, "a", 3] gives no
    // components.
    for (const KTPValue& item : array->items()) {
        if (!item.isNumber()) {
            UMB_LOGW(kValueLogTag,
                     "a value array holds something other than numbers; read as none");
            return {};
        }
    }
    return array->items();
}

int64_t ZanfoValue::typeOf(std::string_view name) {
    for (size_t i = 0; i < kValueTypeRows.size(); ++i) {
        if (ValueSameName(name, kValueTypeRows[i].name)) return static_cast<int64_t>(i);
    }
    return kINT;
}

size_t ZanfoValue::ComponentCount(int64_t type) {
    if (type < 0 || type >= static_cast<int64_t>(kValueTypeRows.size())) return 0;
    return kValueTypeRows[static_cast<size_t>(type)].count;
}

bool ZanfoValue::IntegerComponents(int64_t type) {
    if (type < 0 || type >= static_cast<int64_t>(kValueTypeRows.size())) return false;
    return kValueTypeRows[static_cast<size_t>(type)].integer;
}

// Wrapping the vector applies the same check as a restore; the old components are replaced even
// when the result is empty.
void ZanfoValue::setValues(std::vector<KTPValue> values) {
    KTPValue array(std::make_shared<KTPArray>(std::move(values)));
    values_ = fillValuesByArr(&array);
}

std::optional<KTPValue> ZanfoValue::valuesArray() const {
    if (values_.empty()) return std::nullopt;
    return KTPValue(std::make_shared<KTPArray>(values_));
}

int32_t ZanfoValue::getINT() const {
    // Either condition is enough to pass: a kINT value holding three components answers its first,
    // a kVEC2I holding two answers -1. A stored -1 looks the same as this refusal.
    if (values_.size() != 1 && type_ != kINT) return -1;
    if (values_.empty()) return 0;
    const KTPValue& first = values_.front();
    if (first.kind() == KTPValue::Kind::kFloat || first.kind() == KTPValue::Kind::kDouble) {
        return SaturateToInt32(first.doubleValue());
    }
    return SaturateToInt32(first.int64Value());
}

float ZanfoValue::getFLOAT() const {
    if (values_.size() != 1 && type_ != kFLOAT) return -1.0f;
    if (values_.empty()) return 0.0f;
    return static_cast<float>(RoundToSingle(values_.front().doubleValue()));
}

// An empty kVEC3F value accepts updateVEC3F through its type but refuses updateVEC2F, as neither
// its size nor its type fits.
bool ZanfoValue::updatable(int64_t type, size_t count) const {
    return values_.size() == count || type_ == type;
}

void ZanfoValue::updateIntegers(int64_t type, std::initializer_list<int32_t> components) {
    if (!updatable(type, components.size())) return;
    values_.clear();
    for (int32_t component : components) values_.push_back(KTPValue::Int(component));
}

void ZanfoValue::updateFloats(int64_t type, std::initializer_list<float> components) {
    if (!updatable(type, components.size())) return;
    values_.clear();
    for (float component : components) values_.push_back(KTPValue::Float(component));
}

}  // namespace zanfo
