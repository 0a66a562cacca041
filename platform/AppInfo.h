#pragma once
// The application-info dictionary: what a mobile application would declare in its information
// property list (identifier, name, versions, framework options). The application fills it at
// start-up; the engine reads it. Process-wide; every function is safe from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Keys that the engine reads.
inline constexpr std::string_view kAppIdentifierKey = "CFBundleIdentifier";
inline constexpr std::string_view kAppDisplayNameKey = "CFBundleDisplayName";
inline constexpr std::string_view kAppNameKey = "CFBundleName";
inline constexpr std::string_view kAppShortVersionKey = "CFBundleShortVersionString";
inline constexpr std::string_view kAppVersionKey = "CFBundleVersion";

class AppInfo {
  public:
    // Sets one entry, replacing an earlier value.
    static void Set(std::string_view key, std::string_view value);
    // Replaces the whole dictionary.
    static void Assign(std::map<std::string, std::string> entries);
    static std::optional<std::string> Get(std::string_view key);
    // Empties the dictionary (tests, or an application that restarts the framework).
    static void Clear();
};

}  // namespace platform
