/*
 * Finds the running executable's folder by cutting its path at the last "/", and supplies this
 * implementation to callers as a shared FileSystem.
 */
#include "engine/base/PosixFileSystem.h"

#include "platform/DeviceInfo.h"

namespace avbase::util {

std::string PosixFileSystem::GetExecutableDir() {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(0, slash);
}

std::shared_ptr<FileSystem> CreatePlatformFileSystem() {
    return std::make_shared<PosixFileSystem>();
}

}  // namespace avbase::util
