/*
 * Holds JSON-like values and their two containers: a variant-backed value, an array, and a
 * dictionary kept as one vector of entries sorted by key. Both containers are held through shared
 * pointers, so copying a value shares its container instead of duplicating it. Writes go through
 * set or assign, which keep keys strictly ascending; find, set and remove depend on that order for
 * their binary search. The typed getters build on find and differ in how they treat strings, wrong
 * types and missing keys. Number conversions and string parsing are handed to the NumberText
 * helpers.
 */
#include "api/edit/objects/KTPDictionary.h"

#include <algorithm>
#include <cmath>

#include "api/edit/objects/NumberText.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {

// A null pointer leaves the value at its default, so a value of kind array always has an array
// behind it. Equality and ShrinkStoredContainer dereference on that basis.
KTPValue::KTPValue(std::shared_ptr<KTPArray> array) {
    if (array) data_ = std::move(array);
}

KTPValue::KTPValue(std::shared_ptr<KTPDictionary> dictionary) {
    if (dictionary) data_ = std::move(dictionary);
}

KTPValue KTPValue::Bool(bool value) {
    return KTPValue(Data(value));
}
KTPValue KTPValue::Int(int64_t value) {
    return KTPValue(Data(value));
}
KTPValue KTPValue::UInt(uint64_t value) {
    return KTPValue(Data(value));
}
// Kept in 32 bits, so a later doubleValue widens the rounded number: 0.1 reads back as about
// 0.10000000149.
KTPValue KTPValue::Float(double value) {
    return KTPValue(Data(static_cast<float>(RoundToSingle(value))));
}
KTPValue KTPValue::Double(double value) {
    return KTPValue(Data(value));
}

// Bool, both integer kinds, float and double all fall to the default and count as kNumber, so a
// class check can't tell a bool from a number.
KTPValueClass KTPValue::valueClass() const {
    switch (kind()) {
        case Kind::kNull:
            return KTPValueClass::kNull;
        case Kind::kString:
            return KTPValueClass::kString;
        case Kind::kArray:
            return KTPValueClass::kArray;
        case Kind::kDictionary:
            return KTPValueClass::kDictionary;
        default:
            return KTPValueClass::kNumber;
    }
}

// Integers beyond 2^53 may lose their low digits here, which is why the integer getters read
// integer kinds directly. Null, strings and containers give 0.0.
double KTPValue::doubleValue() const {
    switch (kind()) {
        case Kind::kBool:
            return std::get<bool>(data_) ? 1.0 : 0.0;
        case Kind::kInt:
            return static_cast<double>(std::get<int64_t>(data_));
        case Kind::kUInt:
            return static_cast<double>(std::get<uint64_t>(data_));
        case Kind::kFloat:
            return std::get<float>(data_);
        case Kind::kDouble:
            return std::get<double>(data_);
        default:
            return 0.0;
    }
}

int64_t KTPValue::int64Value() const {
    switch (kind()) {
        case Kind::kBool:
            return std::get<bool>(data_) ? 1 : 0;
        case Kind::kInt:
            return std::get<int64_t>(data_);
        case Kind::kUInt: {
            const uint64_t u = std::get<uint64_t>(data_);
            // The upper half of the unsigned range has no signed counterpart and is clamped, where
            // a plain cast would turn it negative.
            return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
        }
        default:
            return SaturateToInt64(doubleValue());
    }
}

uint64_t KTPValue::uint64Value() const {
    switch (kind()) {
        case Kind::kBool:
            return std::get<bool>(data_) ? 1 : 0;
        case Kind::kInt:
            // A negative number wraps modulo 2^64 instead of clamping: -1 becomes
            // 18446744073709551615.
            return static_cast<uint64_t>(std::get<int64_t>(data_));
        case Kind::kUInt:
            return std::get<uint64_t>(data_);
        default:
            return SaturateToUInt64(doubleValue());
    }
}

bool KTPValue::boolValue() const {
    switch (kind()) {
        case Kind::kBool:
            return std::get<bool>(data_);
        case Kind::kInt:
            return std::get<int64_t>(data_) != 0;
        case Kind::kUInt:
            return std::get<uint64_t>(data_) != 0;
        default: {
            const double d = doubleValue();
            // NaN compares unequal to 0.0, so without the second test it would read as true.
            return d != 0.0 && !std::isnan(d);
        }
    }
}

std::shared_ptr<KTPArray> KTPValue::array() const {
    const auto* p = std::get_if<std::shared_ptr<KTPArray>>(&data_);
    return p ? *p : nullptr;
}

std::shared_ptr<KTPDictionary> KTPValue::dictionary() const {
    const auto* p = std::get_if<std::shared_ptr<KTPDictionary>>(&data_);
    return p ? *p : nullptr;
}

// Kinds must match before contents are compared, so Int(1) and Double(1.0) are unequal.
bool KTPValue::operator==(const KTPValue& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::kArray: {
            // array() returns a temporary pointer, but the reference stays valid because data_
            // still owns the array. The address test below skips the deep comparison when both
            // values share one container.
            const auto& a = *array();
            const auto& b = *other.array();
            return &a == &b || a.items() == b.items();
        }
        case Kind::kDictionary: {
            const auto& a = *dictionary();
            const auto& b = *other.dictionary();
            return &a == &b || a.entries() == b.entries();
        }
        default:
            return data_ == other.data_;
    }
}

// Turns an absent object into an explicit null value, which pemrik_addObject and pemrik_setObject
// store; they skip an empty optional.
KTPValue OBSDKObjectOrNull(const std::optional<KTPValue>& object) {
    return object ? *object : KTPValue();
}

namespace {

// A container stored into another is taken as built: the slack of its growth is handed back.
void ShrinkStoredContainer(const KTPValue& value) {
    // Only the outer container is trimmed. Nested ones had their turn when they were stored, and
    // one that is filled further afterwards can gain slack again.
    if (value.kind() == KTPValue::Kind::kDictionary) {
        value.dictionary()->shrinkToFit();
    } else if (value.kind() == KTPValue::Kind::kArray) {
        value.array()->shrinkToFit();
    }
}

}  // namespace

void KTPArray::pemrik_addObject(const std::optional<KTPValue>& object) {
    if (!object) return;
    ShrinkStoredContainer(*object);
    items_.push_back(*object);
}

void KTPArray::shrinkToFit() {
    items_.shrink_to_fit();
}

const KTPDictionary& KTPDictionary::OrNothing(const KTPDictionary* dictionary) {
    static const KTPDictionary kNothing{NothingTag{}};
    return dictionary ? *dictionary : kNothing;
}

namespace {

bool KeyBefore(const KTPDictionary::Entry& entry, std::string_view key) {
    return entry.first < key;
}

}  // namespace

void KTPDictionary::shrinkToFit() {
    entries_.shrink_to_fit();
}

// Inserts or replaces. The reserve comes before the search because reallocation would invalidate
// the iterator; it also invalidates pointers handed out earlier by find. Growth runs 0, 4, 8, 12,
// 18, and a full vector grows even if the key turns out to exist.
void KTPDictionary::set(std::string_view key, KTPValue value) {
    ShrinkStoredContainer(value);
    // Dictionaries live as long as their project: they grow by half (at least 4) rather than
    // doubling, so less capacity is left unused.
    if (const size_t size = entries_.size(); size == entries_.capacity())
        entries_.reserve(size + std::max<size_t>(4, size / 2));
    // Keys arriving in ascending order are appended without a search or shifting of entries.
    if (entries_.empty() || entries_.back().first < key) {
        entries_.emplace_back(std::string(key), std::move(value));
        return;
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyBefore);
    if (it != entries_.end() && it->first == key) {
        it->second = std::move(value);
    } else {
        entries_.emplace(it, std::string(key), std::move(value));
    }
}

void KTPDictionary::assign(Entries entries) {
    const auto before = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    // Text this library wrote arrives sorted, without repeats: nothing to do then.
    const bool ordered =
        std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // Equal neighbours also count as out of order, so repeats reach the cleanup below.
            return !(a.first < b.first);
        }) == entries.end();
    if (!ordered) {
        // Stability keeps equal keys in arrival order, which makes the last of a run the latest
        // one given. Keys b, a(1), a(2) sort to a(1), a(2), b; a(1) is skipped, the others move
        // down to slots 0 and 1, and the resize leaves two.
        std::stable_sort(entries.begin(), entries.end(), before);
        // Of each run of equal keys, keep the last.
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
            // The test avoids moving an entry onto itself.
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
        entries.resize(kept);
    }
    // Reallocates only when more than a quarter is unused: with capacity 100, 75 entries stay as
    // they are and 74 are trimmed.
    if (entries.capacity() - entries.size() > entries.capacity() / 4) entries.shrink_to_fit();
    entries_ = std::move(entries);
}

bool KTPDictionary::remove(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyBefore);
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
}

// The pointer refers into entries_, so it holds only until the dictionary is next changed.
const KTPValue* KTPDictionary::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyBefore);
    return it == entries_.end() || it->first != key ? nullptr : &it->second;
}

void KTPDictionary::pemrik_setObject(const std::optional<KTPValue>& object, std::string_view key) {
    if (object) set(key, *object);
}
void KTPDictionary::pemrik_setInt(int32_t value, std::string_view key) {
    set(key, KTPValue::Int(value));
}
void KTPDictionary::pemrik_setLong(int64_t value, std::string_view key) {
    set(key, KTPValue::Int(value));
}
// Infinity and NaN are replaced before storing. The key is logged with an explicit length because
// a string_view need not end in a zero byte.
void KTPDictionary::pemrik_setFloat(double value, std::string_view key) {
    if (!std::isfinite(value)) {
        // Kept fractional, so the text reads back as the same kind of number.
        UMB_LOGW("KTPDictionary", "non-finite value for \"%.*s\" stored as 0.0",
                 static_cast<int>(key.size()), key.data());
        value = 0.0;
    }
    set(key, KTPValue::Float(value));
}
void KTPDictionary::pemrik_setBool(bool value, std::string_view key) {
    set(key, KTPValue::Bool(value));
}

const KTPValue* KTPDictionary::pemrik_fetchDataForKey(std::string_view key) const {
    return find(key);
}

const KTPValue* KTPDictionary::pemrik_fetchDataForKey(std::string_view key,
                                                      KTPValueClass dataClass) const {
    const KTPValue* value = find(key);
    // A stored null counts as missing, even when kNull is the class asked for.
    if (!value || value->isNull() || value->valueClass() != dataClass) return nullptr;
    return value;
}

std::optional<std::string> KTPDictionary::pemrik_stringValueForKey(std::string_view key) const {
    const KTPValue* value = find(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

std::shared_ptr<KTPArray> KTPDictionary::pemrik_arrayValueForKey(std::string_view key) const {
    const KTPValue* value = find(key);
    return value ? value->array() : nullptr;
}

std::shared_ptr<KTPDictionary> KTPDictionary::pemrik_dictionaryValueForKey(
    std::string_view key) const {
    const KTPValue* value = find(key);
    return value ? value->dictionary() : nullptr;
}

// The class must match exactly, with no conversion; a missing key, a null or another class gives
// the fallback.
std::optional<KTPValue> KTPDictionary::pemrik_fetchObjectForKey(
    std::string_view key, KTPValueClass expectedClass,
    const std::optional<KTPValue>& fallback) const {
    if (nothing_) return std::nullopt;
    if (const KTPValue* value = pemrik_fetchDataForKey(key, expectedClass)) return *value;
    return fallback;
}

std::optional<KTPValue> KTPDictionary::pemrik_fetchNumberForKey(
    std::string_view key, const std::optional<KTPValue>& fallback) const {
    if (nothing_) return std::nullopt;
    const KTPValue* value = find(key);
    if (value && value->isNumber()) return *value;
    // Any string is parsed, so one without a number yields the parser's result and not the
    // fallback.
    if (value && value->string()) return KTPValue::Double(LeadingDoubleValue(*value->string()));
    return fallback;
}

std::optional<KTPValue> KTPDictionary::pemrik_numberValueForKey(std::string_view key) const {
    return pemrik_fetchNumberForKey(key, std::nullopt);
}

// One item of another class rejects the whole array, while an empty array passes. The result is
// the stored array itself, so changes to it show in the dictionary.
std::shared_ptr<KTPArray> KTPDictionary::pemrik_arrayValueForKey(std::string_view key,
                                                                 KTPValueClass itemClass) const {
    std::shared_ptr<KTPArray> array = pemrik_arrayValueForKey(key);
    if (!array) return nullptr;
    for (const KTPValue& item : array->items()) {
        if (item.valueClass() != itemClass) return nullptr;
    }
    return array;
}

std::shared_ptr<KTPArray> KTPDictionary::pemrik_stringArrayValueForKey(std::string_view key) const {
    return pemrik_arrayValueForKey(key, KTPValueClass::kString);
}

std::shared_ptr<KTPArray> KTPDictionary::pemrik_dictArrayValueForKey(std::string_view key) const {
    return pemrik_arrayValueForKey(key, KTPValueClass::kDictionary);
}

// Shared filter of the plain getters: nulls and containers are treated like a missing key, and
// strings pass only if the caller can parse them.
const KTPValue* KTPDictionary::scalar(std::string_view key, bool takeStrings) const {
    const KTPValue* value = find(key);
    if (!value) return nullptr;
    if (value->isNumber() || (takeStrings && value->string())) return value;
    return nullptr;
}

// The default covers missing or unusable entries, not unparsable strings. Both paths narrow from
// 64 bits, hence the saturation.
int32_t KTPDictionary::pemrik_intValueForKey(std::string_view key, int32_t defaultValue) const {
    if (nothing_) return 0;
    const KTPValue* value = scalar(key, true);
    if (!value) return defaultValue;
    if (value->string()) return SaturateToInt32(LeadingIntegerValue(*value->string()));
    return SaturateToInt32(value->int64Value());
}

int32_t KTPDictionary::pemrik_intValueForKey(std::string_view key) const {
    return pemrik_intValueForKey(key, 0);
}

int64_t KTPDictionary::pemrik_longLongValueForKey(std::string_view key) const {
    const KTPValue* value = scalar(key, true);
    if (!value) return 0;
    if (value->string()) return LeadingIntegerValue(*value->string());
    return value->int64Value();
}

// Unlike pemrik_longLongValueForKey, this doesn't parse strings: a stored "12" gives 0 here.
int64_t KTPDictionary::pemrik_longValueForKey(std::string_view key) const {
    const KTPValue* value = scalar(key, false);
    return value ? value->int64Value() : 0;
}

// Reads at double precision first and rounds once at the end, so strings and doubles get the same
// single-precision result.
double KTPDictionary::pemrik_floatValueForKey(std::string_view key) const {
    return RoundToSingle(pemrik_doubleValueForKey(key));
}

double KTPDictionary::pemrik_doubleValueForKey(std::string_view key) const {
    const KTPValue* value = scalar(key, true);
    if (!value) return 0.0;
    if (value->string()) return LeadingDoubleValue(*value->string());
    return value->doubleValue();
}

bool KTPDictionary::pemrik_boolValueForKey(std::string_view key) const {
    const KTPValue* value = scalar(key, true);
    if (!value) return false;
    if (value->string()) return LeadingBoolValue(*value->string());
    return value->boolValue();
}

}  // namespace zanfo
