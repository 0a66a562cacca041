/*
 * Walks one array member of a JSON object and hands its object elements to the caller's visitor
 * during the call, counting the rest.
 */
#include "api/edit/objects/ZanfoPackageObjects.h"

#include <string>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kPackageObjectsLogTag = "ZanfoEffectConfig";

}  // namespace

void ZanfoForEachPackageObject(const KTPDictionary& dictionary, std::string_view key,
                               const std::function<void(const KTPDictionary&)>& visit) {
    const KTPValue* member = dictionary.find(key);
    if (!member || member->isNull()) return;
    const std::shared_ptr<KTPArray> array = member->array();
    // Copied because a string_view need not end in a null character, which the %s in both log
    // lines requires.
    const std::string name(key);
    if (!array) {
        UMB_LOGW(kPackageObjectsLogTag, "\"%s\" is not an array; read as none", name.c_str());
        return;
    }
    // Counted here and logged once after the loop: [{}, 3, "a"] gives one visit and one line
    // reporting 2 elements.
    size_t skipped = 0;
    for (const KTPValue& item : array->items()) {
        if (const std::shared_ptr<KTPDictionary> object = item.dictionary()) {
            visit(*object);
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) {
        UMB_LOGW(kPackageObjectsLogTag, "%zu elements of \"%s\" are not objects; skipped", skipped,
                 name.c_str());
    }
}

}  // namespace zanfo
