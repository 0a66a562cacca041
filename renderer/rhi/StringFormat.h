#pragma once
// printf-style formatting into std::string for the render foundation. Stateless; any thread.
//
// StringFormat: empty for a null format; otherwise at most 2047 characters (longer results are
// cut), empty when formatting fails. StringFormatGrow: the whole formatted text, any length;
// empty for a null format or when formatting fails.

#include <string>

namespace tolm {

std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringFormatGrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolm
