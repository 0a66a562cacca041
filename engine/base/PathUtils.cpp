/*
 * Cuts and joins path texts without touching the file system. GetParentDir and GetFileName
 * normalise their input first, as JoinPath does when neither side is empty, while
 * GetLastComponent, GetExtension and PathAfterPrefix cut the bytes exactly as given.
 */
#include "engine/base/PathUtils.h"

namespace avbase::util {

std::string NormalizePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        // Tested against the output, after the backslash was converted, so a mixed run such as
        // "a\/b" also becomes "a/b".
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() >= 2 && out.back() == '/') out.pop_back();
    return out;
}

std::string GetParentDir(std::string_view path) {
    const std::string n = NormalizePath(path);
    const size_t slash = n.rfind('/');
    if (slash == std::string::npos) return {};
    return n.substr(0, slash);
}

std::string GetFileName(std::string_view path) {
    std::string n = NormalizePath(path);
    const size_t slash = n.rfind('/');
    return slash == std::string::npos ? n : n.substr(slash + 1);
}

std::string GetLastComponent(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string GetExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

std::string JoinPath(std::string_view first, std::string_view second) {
    if (first.empty()) return std::string(second);
    if (second.empty()) return std::string(first);
    const std::string a = NormalizePath(first);
    const std::string b = NormalizePath(second);
    const bool a_slash = !a.empty() && a.back() == '/';
    const bool b_slash = !b.empty() && b.front() == '/';
    // A normalised side ends in "/" only when it is "/" itself, so "/" and "/x" give "/x".
    if (a_slash && b_slash) return a + b.substr(1);
    if (a_slash || b_slash) return a + b;
    return a + "/" + b;
}

std::optional<std::string> PathAfterPrefix(std::string_view path, std::string_view prefix) {
    if (prefix.empty() || path.substr(0, prefix.size()) != prefix) return std::nullopt;
    // Needs its own case: in "/a" the byte after the prefix is "a", which the component test below
    // would refuse.
    if (prefix == "/") return std::string(path);
    if (path.size() == prefix.size() || path[prefix.size()] == '/')
        return std::string(path.substr(prefix.size()));
    return std::nullopt;
}

}  // namespace avbase::util
