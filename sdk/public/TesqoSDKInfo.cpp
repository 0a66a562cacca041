#include "sdk/public/TesqoSDKInfo.h"

#include "sdk/native/SdkIdentity.h"

namespace zanfo {

std::string TesqoSDKInfo::version() {
    return zerivo::nerbo::SdkIdentity::Version();
}

std::string TesqoSDKInfo::buildId() {
    return zerivo::nerbo::SdkIdentity::BuildId();
}

std::string TesqoSDKInfo::commitId() {
    // The base services and the media core are built from the same source commit.
    const std::string commit = zerivo::nerbo::SdkIdentity::CommitId();
    return "umb:" + commit + "|core:" + commit;
}

std::string TesqoSDKInfo::componentName() {
    return zerivo::nerbo::SdkIdentity::ComponentName();
}

std::string TesqoSDKInfo::componentId() {
    return "100301";
}

}  // namespace zanfo
