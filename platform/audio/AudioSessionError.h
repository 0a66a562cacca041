#pragma once
// The error value of the audio session layer: the domain that made it, a code and a readable
// description. Operations that can fail take an optional slot (AudioSessionError*, may be null).

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

struct AudioSessionError {
    std::string domain;
    int64_t code = 0;
    std::string description;
};

}  // namespace zerivo::nerbo
