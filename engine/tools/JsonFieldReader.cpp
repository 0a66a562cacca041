/*
 * Turns JSON text into a RapidJSON document and converts its values into typed fields. Each
 * conversion checks the JSON type, then the range where there is one, and assigns the output last,
 * so an absent or refused value leaves the field as it was. A failure does not stop later calls;
 * callers run several conversions and then test ok().
 */
#include "engine/tools/JsonFieldReader.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

#include <cfloat>
#include <cmath>

namespace zerivo::detail {

void ParseJsonText(std::string_view text, rapidjson::Document& document) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    // This wrapper drops the byte order mark; a bare MemoryStream would hand it to the parser as a
    // syntax error.
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
    document.ParseStream<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        input);
}

bool FitsFloat(double value) {
    return std::isfinite(value) && std::fabs(value) <= FLT_MAX;
}

bool FitsInt64(float value) {
    // 2^63 is exactly representable as a float; anything below it in magnitude truncates safely.
    return std::isfinite(value) && value > -9.2233720368547758e18f &&
           value < 9.2233720368547758e18f;
}

void JsonFieldReader::Fail(const char* key, const char* why) {
    // Later failures are dropped. The pointers are stored, not copied, so both texts must outlive
    // the reader, as string literals do.
    if (failed_key_ != nullptr) return;
    failed_key_ = key;
    why_ = why;
}

bool JsonFieldReader::Require(const JsonValue* value, const char* key) {
    if (value != nullptr) return true;
    Fail(key, "missing");
    return false;
}

void JsonFieldReader::Int32(const JsonValue* value, const char* key, int32_t& out) {
    if (value == nullptr) return;
    if (!value->IsInt()) return Fail(key, "not a 32-bit integer");
    out = value->GetInt();
}

void JsonFieldReader::Float(const JsonValue* value, const char* key, float& out) {
    if (value == nullptr) return;
    if (!value->IsNumber()) return Fail(key, "not a number");
    const double d = value->GetDouble();
    if (!FitsFloat(d)) return Fail(key, "out of range");
    out = static_cast<float>(d);
}

void JsonFieldReader::String(const JsonValue* value, const char* key, std::string& out) {
    if (value == nullptr) return;
    if (!value->IsString()) return Fail(key, "not a string");
    out.assign(value->GetString(), value->GetStringLength());
}

void JsonFieldReader::ScaledToInt64(const JsonValue* value, const char* key, float factor1,
                                    float factor2, float divisor, int64_t& out) {
    if (value == nullptr) return;
    if (!value->IsNumber()) return Fail(key, "not a number");
    const double d = value->GetDouble();
    if (!FitsFloat(d)) return Fail(key, "out of range");
    // With factors 1000000 and 1 and divisor 30, a value of 1 becomes 33333.33 and is stored as
    // 33333. A zero divisor gives infinity or NaN, which FitsInt64 refuses.
    float f = static_cast<float>(d) * factor1;
    f = f * factor2;
    f = f / divisor;
    if (!FitsInt64(f)) return Fail(key, "out of range");
    out = static_cast<int64_t>(f);
}

}  // namespace zerivo::detail
