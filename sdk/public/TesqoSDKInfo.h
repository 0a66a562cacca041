#pragma once
// The constant identity of this component within its maker's SDK family. Values of the build;
// nothing inside the toolkit calls these. Safe from any thread.

#include <string>

namespace zanfo {

class TesqoSDKInfo {
  public:
    static std::string version();        // dotted three-part version (SdkIdentity::Version)
    static std::string buildId();        // eight decimal digits (SdkIdentity::BuildId)
    static std::string commitId();       // "umb:" + 7 hex digits + "|core:" + 7 hex digits
    static std::string componentName();  // "ugc"
    static std::string componentId();    // six decimal digits
};

}  // namespace zanfo
