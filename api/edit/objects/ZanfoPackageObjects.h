#pragma once
// The objects of an array member of a shader effect package's JSON ("nodeTree", "textures",
// "params"), in order. A member that is missing or null gives none; one that is not an array, and
// elements that are not objects, are skipped with a log line naming the member. Pure functions.

#include <functional>
#include <string_view>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

void ZanfoForEachPackageObject(const KTPDictionary& dictionary, std::string_view key,
                               const std::function<void(const KTPDictionary&)>& visit);

}  // namespace zanfo
