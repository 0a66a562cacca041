#pragma once
// The file-system interface on POSIX: the executable's directory comes from the process's own
// executable path. Thread contract and ownership as FileSystem.

#include <string>

#include "engine/base/FileSystem.h"

namespace avbase::util {

class PosixFileSystem : public FileSystem {
  public:
    PosixFileSystem() = default;
    // The directory of the running executable (the text before its last "/").
    std::string GetExecutableDir() override;
};

}  // namespace avbase::util
