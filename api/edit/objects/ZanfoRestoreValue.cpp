/*
 * Reads one value at a time for an object being restored, handing back the caller's own value when
 * the key holds nothing usable. The numeric readers share one test of the stored kind and then
 * leave the conversion to the dictionary's matching reader. The string reader does its own lookup,
 * because null has a meaning there.
 */
#include "api/edit/objects/ZanfoRestoreValue.h"

namespace zanfo {

// Any string passes, even one without digits: "abc" goes on to the dictionary's numeric reader and
// does not give the fallback.
bool ZanfoRestoreHasNumber(const KTPDictionary& dictionary, std::string_view key) {
    const KTPValue* value = dictionary.pemrik_fetchDataForKey(key);
    return value != nullptr && (value->isNumber() || value->string() != nullptr);
}

float ZanfoRestoreFloat(const KTPDictionary& dictionary, std::string_view key, float fallback) {
    if (!ZanfoRestoreHasNumber(dictionary, key)) return fallback;
    return static_cast<float>(dictionary.pemrik_floatValueForKey(key));
}

double ZanfoRestoreDouble(const KTPDictionary& dictionary, std::string_view key, double fallback) {
    if (!ZanfoRestoreHasNumber(dictionary, key)) return fallback;
    return dictionary.pemrik_doubleValueForKey(key);
}

int32_t ZanfoRestoreInt(const KTPDictionary& dictionary, std::string_view key, int32_t fallback) {
    if (!ZanfoRestoreHasNumber(dictionary, key)) return fallback;
    return dictionary.pemrik_intValueForKey(key);
}

int64_t ZanfoRestoreLong(const KTPDictionary& dictionary, std::string_view key, int64_t fallback) {
    if (!ZanfoRestoreHasNumber(dictionary, key)) return fallback;
    return dictionary.pemrik_longLongValueForKey(key);
}

bool ZanfoRestoreBool(const KTPDictionary& dictionary, std::string_view key, bool fallback) {
    if (!ZanfoRestoreHasNumber(dictionary, key)) return fallback;
    return dictionary.pemrik_boolValueForKey(key);
}

std::optional<std::string> ZanfoRestoreString(const KTPDictionary& dictionary, std::string_view key,
                                              const std::optional<std::string>& fallback) {
    const KTPValue* value = dictionary.pemrik_fetchDataForKey(key);
    if (value == nullptr) return fallback;
    // Null has to be told apart from a missing key: it clears the value, while a missing key or a
    // number keeps the fallback.
    if (value->isNull()) return std::nullopt;
    if (const std::string* text = value->string()) return *text;
    return fallback;
}

}  // namespace zanfo
