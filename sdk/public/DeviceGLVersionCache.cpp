/*
 * Returns a short version text from a file while that file is fresh and well formed; otherwise it
 * asks the caller's probe and tries to store the answer. Nothing is kept in memory, so each call
 * judges the file anew by type, age and content.
 */
#include "sdk/public/DeviceGLVersionCache.h"

#include <sys/stat.h>

#include <ctime>

#include "engine/base/FileUtils.h"
#include "engine/core/log/UmbLog.h"
#include "platform/DataRoot.h"

namespace zanfo {
namespace {

constexpr const char* kTag = "DeviceGLVersionCache";
constexpr std::time_t kKeepSeconds = 30 * 24 * 3600;

bool ValidVersion(const std::string& text) {
    return text == "0" || text == "2" || text == "3";
}

}  // namespace

std::string DeviceGLVersionCachePath() {
    return platform::CachesDir() + "/device/gl_version";
}

std::string DeviceGLVersionCached(const std::string& cachePath,
                                  const std::function<std::string()>& probe) {
    if (!cachePath.empty()) {
        struct stat st {};
        const std::time_t now = std::time(nullptr);
        // A modification time in the future is rejected, so a clock set back cannot stretch the
        // limit; at exactly 2592000 seconds of age the file is already stale.
        if (avbase::util::StatPath(cachePath, &st) && S_ISREG(st.st_mode) && st.st_mtime <= now &&
            now - st.st_mtime < kKeepSeconds) {
            const auto read = avbase::util::ReadFile(cachePath, 16);
            if (read.status == avbase::util::CappedRead::Status::kOk && ValidVersion(read.text)) {
                return read.text;
            }
        }
    }
    std::string version = probe();
    // Any other answer goes back to the caller but is not stored, so the file cannot serve it
    // later.
    if (!cachePath.empty() && ValidVersion(version)) {
        const auto slash = cachePath.rfind('/');
        if (slash != std::string::npos) avbase::util::MakeDirs(cachePath.substr(0, slash));
        if (!avbase::util::WriteFile(cachePath, version.data(), version.size(), false)) {
            UMB_LOGW(kTag, "gl version cache not written: %s", cachePath.c_str());
        }
    }
    return version;
}

}  // namespace zanfo
