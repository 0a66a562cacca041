#include "platform/ResourceDir.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

// The data folder relative to the library's folder; the install rules define it from the
// configured install folders.
#ifndef ZANFO_RESOURCE_DIR_FROM_LIBDIR
#define ZANFO_RESOURCE_DIR_FROM_LIBDIR "../share/zanfo"
#endif

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string ResourceDir() {
    if (const char* given = std::getenv("ZANFO_RESOURCE_DIR"); given && *given) {
        return WithoutTrailingSlash(given);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ResourceDir), &info) == 0 || !info.dli_fname) return {};
    std::error_code error;
    // The main program's name is its argv[0], which may have been found on PATH.
    std::string image = info.dli_fname;
    if (image.find('/') == std::string::npos) image = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::string folder = image.substr(0, image.rfind('/'));
    const fs::path dir = fs::canonical(folder + "/" ZANFO_RESOURCE_DIR_FROM_LIBDIR, error);
    if (error || !fs::is_directory(dir, error)) return {};
    return dir.string();
}

}  // namespace platform
