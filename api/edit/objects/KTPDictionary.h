#pragma once
// The project model's dictionary tree and its typed accessors (the pemrik_ writers and readers).
//
// A KTPValue is a JSON value that keeps integer, single-precision, double-precision and boolean
// numbers apart; a dictionary keeps a missing key apart from one holding null. Arrays and
// dictionaries are shared objects, as the platform's are: storing one stores that object, and a
// reader that answers one answers the stored object itself, not a copy. Keys iterate in byte order.
//
// Readers never fail: a missing key, a null or a value of the wrong kind gives the reader's
// fallback (0, false, nothing or the given default). Numbers convert to integers by truncation
// toward zero, saturating at the bounds (NaN gives 0); strings by their leading numeric text
// (NumberText.h); booleans read as 1 and 0. KTPDictionary::OrNothing stands for a missing
// dictionary: every reader of it answers 0, false or nothing, the defaults included.
//
// Not thread-safe: the model is used from one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zanfo {

class KTPArray;
class KTPDictionary;

// What a value is to the platform: its class for the class-checking readers. Booleans are numbers.
enum class KTPValueClass { kNull, kNumber, kString, kArray, kDictionary };

class KTPValue {
  public:
    enum class Kind { kNull, kBool, kInt, kUInt, kFloat, kDouble, kString, kArray, kDictionary };

    KTPValue() = default;  // null
    KTPValue(std::string text) : data_(std::move(text)) {}
    KTPValue(std::string_view text) : data_(std::string(text)) {}
    KTPValue(const char* text) : data_(std::string(text)) {}
    // A null pointer gives the null value.
    KTPValue(std::shared_ptr<KTPArray> array);
    KTPValue(std::shared_ptr<KTPDictionary> dictionary);

    static KTPValue Bool(bool value);
    static KTPValue Int(int64_t value);
    static KTPValue UInt(uint64_t value);
    static KTPValue Float(double value);  // rounded to single precision (NumberText.h)
    static KTPValue Double(double value);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    KTPValueClass valueClass() const;
    bool isNull() const { return kind() == Kind::kNull; }
    bool isNumber() const { return valueClass() == KTPValueClass::kNumber; }

    // Numbers and booleans; 0 for anything else. Integer forms truncate and saturate.
    double doubleValue() const;
    int64_t int64Value() const;
    uint64_t uint64Value() const;  // negative integers wrap, as the platform's numbers do
    bool boolValue() const;        // non-zero (NaN is false)

    const std::string* string() const { return std::get_if<std::string>(&data_); }
    std::shared_ptr<KTPArray> array() const;            // null unless an array
    std::shared_ptr<KTPDictionary> dictionary() const;  // null unless a dictionary

    // Deep equality: same kinds, equal numbers and text, equal containers.
    bool operator==(const KTPValue& other) const;

  private:
    using Data = std::variant<std::monostate, bool, int64_t, uint64_t, float, double, std::string,
                              std::shared_ptr<KTPArray>, std::shared_ptr<KTPDictionary>>;
    explicit KTPValue(Data data) : data_(std::move(data)) {}

    Data data_;
};

// A missing value as the null value, for dictionaries built from fixed key lists.
KTPValue OBSDKObjectOrNull(const std::optional<KTPValue>& object);

class KTPArray {
  public:
    KTPArray() = default;
    explicit KTPArray(std::vector<KTPValue> items) : items_(std::move(items)) {}

    // Appends the object; a missing object is ignored.
    void pemrik_addObject(const std::optional<KTPValue>& object);

    size_t size() const { return items_.size(); }
    const KTPValue& operator[](size_t index) const { return items_[index]; }
    std::vector<KTPValue>& items() { return items_; }
    const std::vector<KTPValue>& items() const { return items_; }
    // Hands back the capacity beyond the items. Done to a container when it is stored into
    // another, as it is then taken as built.
    void shrinkToFit();

  private:
    std::vector<KTPValue> items_;
};

class KTPDictionary {
  public:
    using Entry = std::pair<std::string, KTPValue>;
    // Sorted by key, keys unique.
    using Entries = std::vector<Entry>;

    KTPDictionary() = default;
    // The receiver to read through when the dictionary may be missing.
    static const KTPDictionary& OrNothing(const KTPDictionary* dictionary);

    // Plain access. Entries iterate in byte order of their keys.
    // Appending keys in order is constant time; other keys move the later entries.
    void set(std::string_view key, KTPValue value);
    // Replaces every entry by these, given in any order; of equal keys the last one stays.
    void assign(Entries entries);
    bool remove(std::string_view key);
    const KTPValue* find(std::string_view key) const;
    size_t size() const { return entries_.size(); }
    const Entries& entries() const { return entries_; }
    // Hands back the capacity beyond the entries. Done to a container when it is stored into
    // another (set, pemrik_setObject, pemrik_addObject), as it is then taken as built.
    void shrinkToFit();

    // Writers. A missing object leaves the key as it was (absent or with its former value).
    void pemrik_setObject(const std::optional<KTPValue>& object, std::string_view key);
    void pemrik_setInt(int32_t value, std::string_view key);
    void pemrik_setLong(int64_t value, std::string_view key);
    // Stored in single precision; a non-finite value as 0.0, with a log line.
    void pemrik_setFloat(double value, std::string_view key);
    void pemrik_setBool(bool value, std::string_view key);

    // Readers: the value as held (null included); nothing for a missing key.
    const KTPValue* pemrik_fetchDataForKey(std::string_view key) const;
    // The value when it is of the class (never for null).
    const KTPValue* pemrik_fetchDataForKey(std::string_view key, KTPValueClass dataClass) const;
    std::optional<std::string> pemrik_stringValueForKey(std::string_view key) const;
    std::shared_ptr<KTPArray> pemrik_arrayValueForKey(std::string_view key) const;
    std::shared_ptr<KTPDictionary> pemrik_dictionaryValueForKey(std::string_view key) const;
    std::optional<KTPValue> pemrik_fetchObjectForKey(std::string_view key,
                                                     KTPValueClass expectedClass,
                                                     const std::optional<KTPValue>& fallback) const;
    // A number; a string gives a double from its leading numeric text; else the fallback.
    std::optional<KTPValue> pemrik_fetchNumberForKey(std::string_view key,
                                                     const std::optional<KTPValue>& fallback) const;
    std::optional<KTPValue> pemrik_numberValueForKey(std::string_view key) const;
    // The array itself when every element is of the class (an empty array qualifies).
    std::shared_ptr<KTPArray> pemrik_arrayValueForKey(std::string_view key,
                                                      KTPValueClass itemClass) const;
    std::shared_ptr<KTPArray> pemrik_stringArrayValueForKey(std::string_view key) const;
    std::shared_ptr<KTPArray> pemrik_dictArrayValueForKey(std::string_view key) const;

    int32_t pemrik_intValueForKey(std::string_view key, int32_t defaultValue) const;
    int32_t pemrik_intValueForKey(std::string_view key) const;
    int64_t pemrik_longLongValueForKey(std::string_view key) const;
    int64_t pemrik_longValueForKey(std::string_view key) const;  // strings give 0
    double pemrik_floatValueForKey(std::string_view key) const;  // rounded to single precision
    double pemrik_doubleValueForKey(std::string_view key) const;
    bool pemrik_boolValueForKey(std::string_view key) const;

  private:
    struct NothingTag {};
    explicit KTPDictionary(NothingTag) : nothing_(true) {}

    // The scalar under the key when it is a number, a boolean or (when taken) a string.
    const KTPValue* scalar(std::string_view key, bool takeStrings) const;

    Entries entries_;
    bool nothing_ = false;
};

}  // namespace zanfo
