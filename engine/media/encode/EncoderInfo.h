#pragma once
// EncoderInfo: the question and answer record of VideoEncoder::Query. Kind 4: 1 for a hardware
// encoder, 0 for software; kind 5: the implementation name; kind 6: the required alignment of
// the input width. Other kinds leave the record unchanged. Belongs to the caller.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

enum EncoderQueryKind : int32_t {
    kQueryIsHardware = 4,
    kQueryImplementationName = 5,
    kQueryInputAlignment = 6,
};

struct EncoderInfo {
    int32_t kind = 0;
    int32_t intValue = 0;
    std::string textValue;
};

}  // namespace zerivo::nerbo
