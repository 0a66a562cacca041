#pragma once
// Three facts that applications may ask of the framework: its cache folder, the folder holding the
// framework's own image, and the MD5 digest of a text. Safe from any thread.

#include <optional>
#include <string>

namespace avbase::util {

class UMBUtilsPosix {
  public:
    // The data root's Caches folder.
    static std::optional<std::string> RootCacheDirt();
    // Folder of the image (shared library or executable) that contains the framework.
    static std::string bundlePath();
    // MD5 of the text's bytes up to its first NUL, as 32 lower-case hex digits; "" for no text.
    static std::string MD5String(const char* text);
};

}  // namespace avbase::util
