/*
 * Parses text into a dictionary and writes one back through the KTP JSON functions, turning a
 * failure into a null pointer or a fixed marker text.
 */
#include "api/project/tests/support/RecordJSON.h"

#include "api/edit/objects/KTPJSON.h"

namespace zanfo::project_test {

std::shared_ptr<KTPDictionary> ParseObject(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

std::string Text(const std::shared_ptr<KTPDictionary>& dictionary) {
    return KTPJSONString(KTPValue(dictionary), false).value_or("(unwritable)");
}

}  // namespace zanfo::project_test
