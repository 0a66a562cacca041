/*
 * Converts the text of a package parameter into the bytes a shader uniform takes, and supplies the
 * fallback vertex shader. A type code fixes how many comma-separated parts are read and whether
 * they become 32-bit integers or floats. GetValueData does the work once and caches bytes and
 * size, so value and type have to be final before its first call.
 */
#include "renderer/nodes/CustomizedEffectConfig.h"

#include <cstdlib>
#include <cstring>

namespace tolm {
namespace {

// The text's comma-separated parts; at least one (the whole text).
std::vector<std::string> SplitParts(const std::string& text) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (true) {
        const size_t comma = text.find(',', begin);
        if (comma == std::string::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, comma - begin));
        // Empty parts are kept: "1,,2" gives "1", "" and "2", and a trailing comma adds an empty
        // last part.
        begin = comma + 1;
    }
}

int32_t LeadingInt(const std::string& part) {
    const long long value = std::strtoll(part.c_str(), nullptr, 10);
    // Out-of-range numbers stick at the limit: "4294967295" becomes 2147483647. Text without a
    // leading number gives 0.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

float LeadingFloat(const std::string& part) {
    return std::strtof(part.c_str(), nullptr);
}

}  // namespace

void CustomizedParam::SetValueType(uint8_t code) {
    // 9 becomes 17 and 16 becomes 24, so the switch in PartsOfType needs no cases for 9 to 16.
    valueType_ = (code >= 9 && code <= 16) ? uint8_t(code + 8) : code;
}

uint32_t CustomizedParam::PartsOfType(uint8_t code) {
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 17:
        case 21:
            return 1;
        case 18:
        case 22:
            return 2;
        case 19:
        case 23:
            return 3;
        case 20:
        case 24:
            return 4;
        case 25:
            return 9;
        case 26:
            return 16;
        default:
            return 0;
    }
}

uint32_t CustomizedParam::BytesOfType(uint8_t code) {
    // Each part takes four bytes, even for the small integer codes 1 to 4; code 25 with nine parts
    // takes 36.
    return PartsOfType(code) * 4;
}

bool CustomizedParam::IsIntegerType(uint8_t code) {
    return (code >= 1 && code <= 6) || (code >= 17 && code <= 20);
}

const void* CustomizedParam::GetValueData() const {
    if (!converted_) {
        // Set even for a type without parts, so a later call does not try again.
        converted_ = true;
        const uint32_t parts = PartsOfType(valueType_);
        if (parts > 0) {
            // Single values read the leading number of the whole text.
            std::vector<std::string> texts =
                parts == 1 ? std::vector<std::string>{value} : SplitParts(value);
            // Pads missing parts with empty text, which converts to 0, and drops extra ones: "1,2"
            // read as three parts gives 1, 2, 0.
            texts.resize(parts);
            bytes_.resize(size_t(parts) * 4);
            for (uint32_t i = 0; i < parts; ++i) {
                if (IsIntegerType(valueType_)) {
                    const int32_t v = LeadingInt(texts[i]);
                    std::memcpy(bytes_.data() + i * 4, &v, 4);
                } else {
                    const float v = LeadingFloat(texts[i]);
                    std::memcpy(bytes_.data() + i * 4, &v, 4);
                }
            }
            size_ = uint32_t(bytes_.size());
        }
    }
    return bytes_.empty() ? nullptr : bytes_.data();
}

const char* CustomizedBuiltinVertexSource() {
    return "attribute vec4 position;\n"
           "attribute vec4 inputTextureCoordinate;\n"
           "varying vec2 textureCoordinate;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = position;\n"
           "    textureCoordinate = inputTextureCoordinate.xy;\n"
           "}\n";
}

}  // namespace tolm
