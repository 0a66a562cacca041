/*
 * Turns an event's argument map into the text of one record field, as a JSON object or as a query
 * string. The JSON path passes each key and value through a UTF-8 repair first, while the query
 * path copies the bytes as they are.
 */
#include "telemetry/stat/StatArgsFormat.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace umb_stat {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // After E0 a lower second byte would be an overlong form, and after ED a higher one a
        // surrogate; the F0 and F4 limits below keep the result within U+10000 to U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Checked before the later bytes are read, so a sequence cut off at the end of the text counts
    // as invalid.
    if (i + len > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return len;
}

// The text with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skips a single byte, so valid text after a broken byte survives: C3 41 becomes
            // U+FFFD followed by "A".
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace

std::string MapToJson(const std::map<std::string, std::string>& values) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& [key, value] : values) {
        const std::string k = ValidUtf8(key);
        const std::string v = ValidUtf8(value);
        // Explicit lengths keep zero bytes inside a key or value, which a plain C string would end
        // at.
        writer.String(k.data(), static_cast<rapidjson::SizeType>(k.size()));
        writer.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string MapToQuery(const std::map<std::string, std::string>& values) {
    std::string out;
    bool first = true;
    for (const auto& [key, value] : values) {
        if (!first) out += '&';
        first = false;
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

}  // namespace umb_stat
