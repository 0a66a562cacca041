/*
 * Converts the part timing of an action to and from its two-key dictionary, narrowing the overlay
 * share to float on reading.
 */
#include "api/edit/objects/ZanfoActionPartParam.h"

namespace zanfo {

std::shared_ptr<ZanfoActionPartParam> ZanfoActionPartParam::initWithDictionary(
    const KTPDictionary* dictionary) {
    // An empty dictionary stands in for null, so callers get an object with zeros, never a null
    // pointer.
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto param = std::make_shared<ZanfoActionPartParam>();
    param->partMode_ = read.pemrik_longLongValueForKey("partMode");
    param->partOverlayRadio_ = static_cast<float>(read.pemrik_floatValueForKey("partOverlayRadio"));
    return param;
}

std::shared_ptr<KTPDictionary> ZanfoActionPartParam::toDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    dictionary->set("partMode", KTPValue::Int(partMode_));
    dictionary->pemrik_setFloat(partOverlayRadio_, "partOverlayRadio");
    return dictionary;
}

}  // namespace zanfo
