#pragma once
// The public objects' event reporter. createWithConfig always makes the concrete reporter
// (TesqoEventReportSubUGC), which owns one report object of the native registry from creation
// until destroy(); this base class only answers neutral values (0, -1 where noted, empty). The
// report object's id (getEventReportId) is what engine services report into.
//
// Dictionaries go to the report object as the registry's parameter text: each pair as
// "<key> * <value>", pairs joined by " *||* ", in the dictionary's order; a key or value holding
// the separator " *||* " has it blanked (and a warning logged), so it cannot add pairs.
//
// After destroy(), or when the report object could not be made: sends answer -1, setters do
// nothing, getEventReportId answers 0, refreshSessionId answers "". Dropping the last reference
// releases the report object as destroy() does.
//
// Thread contract: every operation from any thread; the report object serialises its own work.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/public/TesqoEventReporterConfigUGC.h"
#include "sdk/public/TesqoEventReporterDelegateUGC.h"
#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class TesqoEventReporterUGC : public std::enable_shared_from_this<TesqoEventReporterUGC> {
  public:
    // A new concrete reporter with its report object, parameters and callback set up.
    static std::shared_ptr<TesqoEventReporterUGC> createWithConfig(
        const TesqoEventReporterConfigUGC& config);

    virtual ~TesqoEventReporterUGC() = default;
    TesqoEventReporterUGC(const TesqoEventReporterUGC&) = delete;
    TesqoEventReporterUGC& operator=(const TesqoEventReporterUGC&) = delete;

    std::shared_ptr<TesqoEventReporterDelegateUGC> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TesqoEventReporterDelegateUGC>& delegate) {
        delegate_ = delegate;
    }

    virtual int64_t getEventReportId() { return 0; }
    virtual void destroy() {}

    // Event `eventId` with the dictionary at low priority; the report object's result.
    virtual int32_t sendEvent(int32_t eventId, const ZanfoParamDict& params) {
        (void)eventId;
        (void)params;
        return 0;
    }
    virtual int32_t sendOnceEvent() { return 0; }     // 6001, device capabilities (+ "bcid")
    virtual int32_t sendCyclistEvent() { return 0; }  // 6002, cpu, mem, ele
    virtual int32_t resetAcessTokenInfoWithAccessKey(const std::string& accessKey,
                                                     const std::string& secretKey,
                                                     const std::string& securityToken,
                                                     const std::string& expireTime) {
        (void)accessKey;
        (void)secretKey;
        (void)securityToken;
        (void)expireTime;
        return 0;
    }

    // Public parameters of every later event: "av", "md", "ri", "ti", "uid", "rid", "vu", "vt",
    // "se" ("1".."3" for 1..3, else ""), "zul_app_id", "role", or any key.
    virtual void setSDKVersion(const std::string& version) { (void)version; }
    virtual void setModuleName(const std::string& name) { (void)name; }
    virtual void setSessionId(const std::string& sessionId) { (void)sessionId; }
    // A new 32-hex id set as "ri" and answered.
    virtual std::string refreshSessionId() { return {}; }
    virtual void updateTraceId(const std::string& traceId) { (void)traceId; }
    virtual void updateUserId(const std::string& userId) { (void)userId; }
    virtual void updateRoomId(const std::string& roomId) { (void)roomId; }
    virtual void updateVideoUrl(const std::string& videoUrl) { (void)videoUrl; }
    virtual void updateVideoType(const std::string& videoType) { (void)videoType; }
    virtual void updateServerType(int64_t serverType) { (void)serverType; }
    virtual void updateZanfoAppId(const std::string& appId) { (void)appId; }
    virtual void updateRole(const std::string& role) { (void)role; }
    virtual void updatePublicParam(const std::string& key, const std::string& value) {
        (void)key;
        (void)value;
    }
    // Build and commit identification, sent as "bcid" with the once event.
    virtual void setBuildIdCommitIdString(const std::string& text) { (void)text; }

    virtual std::string generateUUID() { return {}; }
    // Percent-escaped UTF-8, "!*'();:@&=+$,/?%#[]" escaped too.
    virtual std::string urlEncodeWithString(const std::string& text) {
        (void)text;
        return {};
    }

  protected:
    TesqoEventReporterUGC() = default;

  private:
    std::weak_ptr<TesqoEventReporterDelegateUGC> delegate_;
};

}  // namespace zanfo
