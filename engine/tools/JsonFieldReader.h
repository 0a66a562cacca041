#pragma once
// Typed reads of JSON members for the package readers. A reader collects the members it knows in
// one walk over an object (CollectMembers), then converts each with JsonFieldReader, which keeps
// the first failure (wrong JSON type, value out of the field's range) instead of casting blindly;
// an absent member (null pointer) leaves the field's default. Thread contract: an object belongs to
// one thread.

#include <rapidjson/document.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zerivo::detail {

using JsonValue = rapidjson::Value;

// The members of `object` named in `keys`, in the keys' order (null where absent); one walk over
// the object, the first of repeated names wins. `object` must be an object.
template <size_t N>
std::array<const JsonValue*, N> CollectMembers(const JsonValue& object,
                                               const std::array<std::string_view, N>& keys) {
    std::array<const JsonValue*, N> found{};
    for (const auto& member : object.GetObject()) {
        const std::string_view name(member.name.GetString(), member.name.GetStringLength());
        for (size_t i = 0; i < N; ++i) {
            if (found[i] == nullptr && keys[i] == name) {
                found[i] = &member.value;
                break;
            }
        }
    }
    return found;
}

class JsonFieldReader {
  public:
    // A JSON integer within 32 bits.
    void Int32(const JsonValue* value, const char* key, int32_t& out);
    // A JSON number within the float range, rounded to a float.
    void Float(const JsonValue* value, const char* key, float& out);
    // A JSON string (may hold NUL bytes).
    void String(const JsonValue* value, const char* key, std::string& out);
    // A JSON number rounded to a float, times the factors and divided by the divisor as floats in
    // turn, truncated towards zero; refused when the result does not fit in 64 bits.
    void ScaledToInt64(const JsonValue* value, const char* key, float factor1, float factor2,
                       float divisor, int64_t& out);
    // A required member: absent counts as a failure.
    bool Require(const JsonValue* value, const char* key);
    // Records a failure found by the caller.
    void Fail(const char* key, const char* why);

    bool ok() const { return failed_key_ == nullptr; }
    const char* failed_key() const { return failed_key_ ? failed_key_ : ""; }
    const char* why() const { return why_ ? why_ : ""; }

  private:
    const char* failed_key_ = nullptr;
    const char* why_ = nullptr;
};

// Parses the whole text into `document`: a UTF-8 byte order mark is skipped and nesting is handled
// without recursion, so deep input cannot exhaust the stack. The document's HasParseError tells the
// outcome.
void ParseJsonText(std::string_view text, rapidjson::Document& document);

// Whether a double rounds to a finite float (and so may be cast).
bool FitsFloat(double value);
// Whether a float may be truncated to int64 without overflow.
bool FitsInt64(float value);

}  // namespace zerivo::detail
