/*
 * Keeps the registered identity strings in one record, built on the first GetInstance call, with
 * each field's locked getter and setter generated from a single macro.
 */
#include "sdk/native/NerboSDKInfo.h"

#include "platform/MutexLock.h"

namespace zerivo::nerbo {

NerboSDKInfo& NerboSDKInfo::GetInstance() {
    static NerboSDKInfo info;
    return info;
}

// The lock covers one field per call, so two getters in a row may straddle a change made by
// another thread.
#define NERBO_SDK_INFO_FIELD(Name, member)                   \
    std::string NerboSDKInfo::Get##Name() const {            \
        platform::MutexLock lock(mutex_);                    \
        return member;                                       \
    }                                                        \
    void NerboSDKInfo::Set##Name(const std::string& value) { \
        platform::MutexLock lock(mutex_);                    \
        member = value;                                      \
    }

NERBO_SDK_INFO_FIELD(Module, module_)
NERBO_SDK_INFO_FIELD(Version, version_)
NERBO_SDK_INFO_FIELD(BundleId, bundle_id_)
NERBO_SDK_INFO_FIELD(AppVersion, app_version_)
NERBO_SDK_INFO_FIELD(UserId, user_id_)

#undef NERBO_SDK_INFO_FIELD

}  // namespace zerivo::nerbo
