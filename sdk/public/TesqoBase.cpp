/*
 * Gives static access to the build identity and the environment object, and keeps one process-wide
 * text. The setter and the getter reach that text through the same function-local object and copy
 * it while holding its mutex.
 */
#include "sdk/public/TesqoBase.h"

#include "engine/base/TesqoEnv.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "sdk/native/SdkIdentity.h"

namespace zanfo {
namespace {

struct TesqoBaseIntegration {
    platform::Mutex mutex;
    std::string way GUARDED_BY(mutex);
};

TesqoBaseIntegration& TesqoBaseWay() {
    static platform::NoDestructor<TesqoBaseIntegration> integration;
    return *integration;
}

}  // namespace

std::shared_ptr<TesqoBase> TesqoBase::sharedInstance() {
    // The constructor of TesqoBase is private, which make_shared cannot use; a struct local to a
    // member function may, and its own constructor is public.
    struct Made : TesqoBase {};
    static const std::shared_ptr<TesqoBase> instance = std::make_shared<Made>();
    return instance;
}

std::string TesqoBase::SDKVersion() {
    return zerivo::nerbo::SdkIdentity::Version();
}

std::string TesqoBase::SDKBuildId() {
    return zerivo::nerbo::SdkIdentity::BuildId();
}

std::string TesqoBase::SDKBuildTime() {
    return zerivo::nerbo::SdkIdentity::BuildTime();
}

std::shared_ptr<avbase::TesqoEnv> TesqoBase::EnvironmentManager() {
    return avbase::TesqoEnv::getInstance();
}

std::string TesqoBase::IntegrationWay() {
    TesqoBaseIntegration& integration = TesqoBaseWay();
    platform::MutexLock lock(integration.mutex);
    return integration.way;
}

void TesqoBase::setIntegrationWay(const char* way) {
    TesqoBaseIntegration& integration = TesqoBaseWay();
    platform::MutexLock lock(integration.mutex);
    // A std::string must not be assigned from a null pointer, so null is replaced first.
    integration.way = way != nullptr ? way : "";
}

}  // namespace zanfo
