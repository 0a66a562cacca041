#pragma once
// The dictionaries that public objects hand to reports and tracking: keys with string, integer,
// floating or boolean values, kept in the order they were added (the order their texts are
// written in). A value is kept as its text, the way the value describes itself: strings as they
// are, integers in decimal, booleans "1" and "0", floating values in their shortest round-trip
// form ("1.5", "0.1", "2"). Plain values; not thread-safe.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanfo {

class ZanfoParamValue {
  public:
    ZanfoParamValue(std::string text) : text_(std::move(text)) {}
    ZanfoParamValue(std::string_view text) : text_(text) {}
    ZanfoParamValue(const char* text) : text_(text ? text : "") {}
    ZanfoParamValue(bool value) : text_(value ? "1" : "0") {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) ZanfoParamValue(T value)
        : text_(std::to_string(value)) {}
    ZanfoParamValue(double value);
    ZanfoParamValue(float value) : ZanfoParamValue(static_cast<double>(value)) {}

    const std::string& text() const { return text_; }
    bool operator==(const ZanfoParamValue&) const = default;

  private:
    std::string text_;
};

using ZanfoParamDict = std::vector<std::pair<std::string, ZanfoParamValue>>;

}  // namespace zanfo
