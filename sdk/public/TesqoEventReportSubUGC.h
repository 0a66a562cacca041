#pragma once
// The concrete public event reporter (what TesqoEventReporterUGC::createWithConfig makes). At
// creation it makes one report object of the native registry from the configuration, hands it a
// callback that forwards to the delegate, and sets the common parameters on it; it releases the
// report object at destroy(), or when its last reference goes. The callback holds the reporter
// weakly, so a reporter that is never destroyed still goes (and releases its report object) with
// its last reference.
//
// Dictionaries travel as the registry's parameter text (encodeParams): "<key> * <value>" pieces
// joined by " *||* ". A key or value that could form a separator in that text has it blanked
// (spaces in place of its stars and bars; a warning is logged), so a dictionary never adds or
// splits parameters; empty keys are left out (logged). The report object decodes the text back
// pair for pair, except that a last pair with an empty value is dropped by its rules.
//
// Thread contract: any operation from any thread. destroy() may race with the other calls: those
// that began before it finish against the report object (destroy() waits for them), later ones
// answer as after destroy().

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Mutex.h"
#include "sdk/public/TesqoEventReporterUGC.h"

namespace avbase::mirdle {
class TesqoEventReport;
}

namespace zanfo {

class TesqoEventReportCallbackUGC;

class TesqoEventReportSubUGC final : public TesqoEventReporterUGC {
    struct PrivateTag {
        explicit PrivateTag() = default;
    };

  public:
    static std::shared_ptr<TesqoEventReportSubUGC> create(
        const TesqoEventReporterConfigUGC& config);
    // Use create(): the report object needs the reporter's shared reference for its callback.
    TesqoEventReportSubUGC(PrivateTag, const TesqoEventReporterConfigUGC& config);
    ~TesqoEventReportSubUGC() override;

    // The dictionary as the registry's parameter text; empty for an empty dictionary.
    static std::string encodeParams(const ZanfoParamDict& params);

    const TesqoEventReporterConfigUGC& config() const { return config_; }

    int64_t getEventReportId() override;
    void destroy() override;
    int32_t sendEvent(int32_t eventId, const ZanfoParamDict& params) override;
    int32_t sendOnceEvent() override;
    int32_t sendCyclistEvent() override;
    int32_t resetAcessTokenInfoWithAccessKey(const std::string& accessKey,
                                             const std::string& secretKey,
                                             const std::string& securityToken,
                                             const std::string& expireTime) override;

    void setSDKVersion(const std::string& version) override;
    void setModuleName(const std::string& name) override;
    void setSessionId(const std::string& sessionId) override;
    std::string refreshSessionId() override;
    void updateTraceId(const std::string& traceId) override;
    void updateUserId(const std::string& userId) override;
    void updateRoomId(const std::string& roomId) override;
    void updateVideoUrl(const std::string& videoUrl) override;
    void updateVideoType(const std::string& videoType) override;
    void updateServerType(int64_t serverType) override;
    void updateZanfoAppId(const std::string& appId) override;
    void updateRole(const std::string& role) override;
    void updatePublicParam(const std::string& key, const std::string& value) override;
    void setBuildIdCommitIdString(const std::string& text) override;

    std::string generateUUID() override;
    std::string urlEncodeWithString(const std::string& text) override;

  private:
    // A call's hold on the report object: empty once destroy() has begun; while one is held,
    // destroy() waits before it releases the report object. Sends stay lock-free this way.
    class ReportUse;

    void setupNativeReport();
    // Takes the callback back from the report object and releases both.
    void releaseNative();
    void setPublicParam(const char* key, const std::string& value);

    const TesqoEventReporterConfigUGC config_;
    std::atomic<avbase::mirdle::TesqoEventReport*> live_report_{nullptr};
    mutable std::atomic<uint32_t> report_users_{0};
    mutable platform::Mutex mutex_;
    // Owners of what live_report_ points at; set at creation, taken by releaseNative().
    std::shared_ptr<avbase::mirdle::TesqoEventReport> native_report_ GUARDED_BY(mutex_);
    std::unique_ptr<TesqoEventReportCallbackUGC> native_callback_ GUARDED_BY(mutex_);
    std::optional<std::string> build_commit_id_ GUARDED_BY(mutex_);
};

}  // namespace zanfo
