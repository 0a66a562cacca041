#pragma once
// The component's identity as native values, its service environment and the integration way:
// a text the application sets to say how it embeds the toolkit. The integration way starts empty
// and is read and written under its own lock. Safe from any thread.

#include <memory>
#include <string>

namespace avbase {
class TesqoEnv;
}

namespace zanfo {

class TesqoBase {
  public:
    // The one instance, made on the first call.
    static std::shared_ptr<TesqoBase> sharedInstance();

    static std::string SDKVersion();    // SdkIdentity::Version
    static std::string SDKBuildId();    // SdkIdentity::BuildId
    static std::string SDKBuildTime();  // SdkIdentity::BuildTime
    static std::shared_ptr<avbase::TesqoEnv> EnvironmentManager();

    static std::string IntegrationWay();
    // Null stores the empty text.
    static void setIntegrationWay(const char* way);

  private:
    TesqoBase() = default;
};

}  // namespace zanfo
