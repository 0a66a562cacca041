#pragma once
// Readers of the older dictionary forms that keep an object's default: a key that is missing,
// null or of the wrong kind gives the fallback (the value the new object already holds), never 0.
// A number or boolean counts, and so does a string (its leading numeric value, as the
// KTPDictionary readers take it), since older files may hold numbers as strings. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

// True when the key holds a number, a boolean or a string.
bool ZanfoRestoreHasNumber(const KTPDictionary& dictionary, std::string_view key);

// Rounded to single precision, as pemrik_floatValueForKey reads it.
float ZanfoRestoreFloat(const KTPDictionary& dictionary, std::string_view key, float fallback);
double ZanfoRestoreDouble(const KTPDictionary& dictionary, std::string_view key, double fallback);
int32_t ZanfoRestoreInt(const KTPDictionary& dictionary, std::string_view key, int32_t fallback);
int64_t ZanfoRestoreLong(const KTPDictionary& dictionary, std::string_view key, int64_t fallback);
bool ZanfoRestoreBool(const KTPDictionary& dictionary, std::string_view key, bool fallback);
// The string under the key; null gives nothing (the written form of none); a missing key or a
// value of another kind gives the fallback.
std::optional<std::string> ZanfoRestoreString(const KTPDictionary& dictionary, std::string_view key,
                                              const std::optional<std::string>& fallback);

}  // namespace zanfo
