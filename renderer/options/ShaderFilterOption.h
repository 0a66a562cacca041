#pragma once
// ShaderFilterOption (tag 9; the layouts' filter options of tags 36 and 37 take the same record):
// the vertex and fragment texts of a filter program (an empty text leaves the node's text
// unchanged) and the lookup image paths bound after the input. Ownership and thread contract as
// Option.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfShaderFilter = 9;
inline constexpr int32_t kTagOfLayoutFilter = 36;
inline constexpr int32_t kTagOfLayoutFilter2 = 37;

class ShaderFilterOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(ShaderFilterOption)

    explicit ShaderFilterOption(int32_t tag = kTagOfShaderFilter) : Option(tag) {}
    ~ShaderFilterOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint64_t value0 = 0;
    uint64_t value1 = 0;
    uint8_t flag = 0;
    std::string vertexText;
    std::string fragmentText;
    std::vector<std::string> lookupPaths;
};

}  // namespace zerivo::nerbo
