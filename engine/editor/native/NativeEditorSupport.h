#pragma once
// Log tag and small helpers shared by the native editor's sources.

#include <cstdint>
#include <cstring>
#include <string>

namespace zerivo::nerbo {

inline constexpr const char* kNativeEditorTag = "native_editor";

inline long long LL(int64_t v) {
    return static_cast<long long>(v);
}

// The file name without its folders, so usage events never carry a full path.
inline std::string BaseName(const char* path) {
    if (!path) return {};
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}
inline std::string BaseName(const std::string& path) {
    return BaseName(path.c_str());
}

inline bool Empty(const char* text) {
    return !text || !*text;
}

}  // namespace zerivo::nerbo
