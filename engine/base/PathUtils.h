#pragma once
// Path texts: normalisation, names and joining. Paths are UTF-8 byte strings with "/" as the only
// separator; nothing here touches the file system. Stateless; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace avbase::util {

// Backslashes become "/", runs of "/" become one, trailing "/" go while the path is longer than
// one character. "." and ".." are kept.
std::string NormalizePath(std::string_view path);
// The normalised path before its last "/"; empty without a "/", for "/name" and for "/".
std::string GetParentDir(std::string_view path);
// The normalised path after its last "/" (the whole normalised path without one).
std::string GetFileName(std::string_view path);
// The text after the last "/" of the path as given (the whole path without one).
std::string GetLastComponent(std::string_view path);
// The text after the last "." (the whole path without one).
std::string GetExtension(std::string_view path);
// Joins with exactly one "/" at the joint; an empty side gives the other side unchanged.
std::string JoinPath(std::string_view first, std::string_view second);
// The rest of `path` after `prefix` ("" or "/...") when the prefix is whole leading components
// ("/x/A" is no prefix of "/x/AB"); none otherwise and for an empty prefix. "/" is a prefix of
// every absolute path, whose rest is the whole path.
std::optional<std::string> PathAfterPrefix(std::string_view path, std::string_view prefix);

}  // namespace avbase::util
