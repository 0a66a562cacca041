/*
 * Works out the two data folders from an explicit root or, without one, from the XDG variables and
 * the home folder. Nothing is cached, so a new root or changed environment shows in the next call.
 */
#include "platform/DataRoot.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include "platform/MutexLock.h"

namespace platform {
namespace {
platform::Mutex g_mutex;
std::string g_root GUARDED_BY(g_mutex);

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable set to empty text counts as unset.
    return (v && *v) ? std::string(v) : fallback;
}

std::string Home() {
    return EnvOr("HOME", "/tmp");
}

std::string ExplicitRoot() {
    {
        platform::MutexLock lock(g_mutex);
        if (!g_root.empty()) return g_root;
    }
    return EnvOr("ZANFO_DATA_ROOT", "");
}

std::string StripSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // "/data//" becomes "/data", while a lone "/" is kept.
    return p;
}
}  // namespace

void SetDataRoot(std::string_view dir) {
    platform::MutexLock lock(g_mutex);
    // Empty text stays empty, which ExplicitRoot() takes as no root set.
    g_root = StripSlash(std::string(dir));
}

std::string DocumentsDir() {
    const std::string root = ExplicitRoot();
    if (!root.empty()) return StripSlash(root) + "/Documents";
    return EnvOr("XDG_DATA_HOME", Home() + "/.local/share") + "/zanfo/Documents";
}

std::string CachesDir() {
    const std::string root = ExplicitRoot();
    if (!root.empty()) return StripSlash(root) + "/Caches";
    return EnvOr("XDG_CACHE_HOME", Home() + "/.cache") + "/zanfo/Caches";
}

bool EnsureDataFolders() {
    std::error_code ec;
    for (const std::string& dir : {DocumentsDir(), CachesDir()}) {
        std::filesystem::create_directories(dir, ec);
        // Judged by what exists afterwards: a folder already there counts, a plain file in its
        // place does not.
        if (!std::filesystem::is_directory(dir, ec)) return false;
    }
    return true;
}

}  // namespace platform
