#pragma once
// How every class of the project model turns itself into a dictionary and fills itself from one.
// saveToDictionary answers a new dictionary, every persistent property under its key and children
// as their own dictionaries. loadFromDictionary sets every persistent property through the typed
// readers (api/edit/objects/KTPDictionary.h): a missing or wrong-typed key gives the reader's
// fallback, which overwrites the property unless the class says the key is read only when present.
// Loading from no dictionary reads every value as 0, false or nothing. Neither fails. Objects are
// used from one thread at a time.

#include <memory>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

class KTPDataProtocol {
  public:
    virtual ~KTPDataProtocol() = default;
    virtual std::shared_ptr<KTPDictionary> saveToDictionary() const = 0;
    virtual void loadFromDictionary(const KTPDictionary* dictionary) = 0;
};

}  // namespace zanfo
