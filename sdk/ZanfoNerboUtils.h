#pragma once
// Answers of the public layer about the process: new identifiers. Safe from any thread.

#include <string>

namespace zanfo {

class ZanfoNerboUtils {
  public:
    // A new random (version 4) UUID as 36 characters: upper-case hexadecimal digits in groups of
    // 8-4-4-4-12 joined by hyphens (avbase::util::CreateUuid: the kernel's generator, else the
    // system's random device).
    static std::string generateUUID();
};

}  // namespace zanfo
