#pragma once
// The XML property list whose root is an array of strings, as text: an own UTF-8 writer and a
// strict reader. Files are the caller's (written atomically, read whole).
//
// Written form: the XML declaration (version 1.0, UTF-8), "<!DOCTYPE plist>", '<plist
// version="1.0">', "<array>" with one "<string>" per element ("<array/>" when there is none),
// "</plist>"; lines end with "\n" and elements are indented by a tab. '&', '<' and '>' are written
// as entities, a carriage return as "&#13;" (it would otherwise read back as a line feed).
// Strings must be valid UTF-8 of XML characters: a string holding another control character or
// an invalid sequence is refused.
//
// Read form: exactly that structure, with whitespace between the markup, an optional XML
// declaration (version 1.0, encoding UTF-8 if named), an optional "plist" DOCTYPE without an
// internal subset, "plist" with at most a version "1.0", "<array/>" or "<string/>" for empty
// ones, the five standard entities and numeric character references of XML characters. Anything
// else (comments, other elements, attributes, CDATA, invalid UTF-8, text outside the strings) is
// refused with a reason. Linear in the input. Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The text of the list; none, with the reason in `reason` (when given), for a refused string.
std::optional<std::string> WriteStringArrayPropertyList(const std::vector<std::string>& strings,
                                                        std::string* reason = nullptr);

// The strings in document order; none, with the reason in `reason` (when given), for any text
// that is not of the read form.
std::optional<std::vector<std::string>> ReadStringArrayPropertyList(std::string_view text,
                                                                    std::string* reason = nullptr);

}  // namespace platform
