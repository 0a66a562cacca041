#pragma once
// What a project store does with its file: load it from a path and save it to a path, each
// answering whether it succeeded. Same thread contract as the store.

#include <string>

namespace zanfo {

class KTPStoreProtocol {
  public:
    virtual ~KTPStoreProtocol() = default;
    virtual bool load(const std::string& path) = 0;
    virtual bool save(const std::string& path) = 0;
};

}  // namespace zanfo
