#pragma once
// The one event reporter of a recorder configuration and its recorder, sources and controllers.
// It owns the SDK event reporter (session id = the helper's uuid), adds "_interface" to every
// event and, when the same interface and event id were marked before, "ut": the milliseconds from
// the mark to the send (a mark serves one send). Events 30000 are recorder, configuration and
// clip-manager calls, 30100 source and controller calls. It also keeps the running statistics
// the recorder attaches to its stop events.
//
// A null reporter (event reporting switched off) makes every send a no-op; the statistics still
// work. The first helper of the process sends the device-information event once. No log folder is
// created.
//
// Thread contract: sending, marking, the mark table and dynamicFPS are safe from any thread (the
// mark table is locked); the statistic objects belong to the recorder's main queue. Dropping the
// helper destroys the reporter's native report.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "sdk/public/TesqoEventReporterConfigUGC.h"
#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class TesqoEventReporterUGC;
class ZanfoRecordEncoderStat;
class ZanfoRecordStat;
class ZanfoValueStat;

class ZanfoRecorderMirdleHelper {
    struct Token {};

  public:
    static constexpr int32_t kRecordApiEvent = 30000;
    static constexpr int32_t kRecordSourceApiEvent = 30100;

    // Makes the reporter of every helper made afterwards; null answers mean reporting is off. An
    // empty factory restores TesqoEventReporterUGC::createWithConfig.
    using ReporterFactory =
        std::function<std::shared_ptr<TesqoEventReporterUGC>(const TesqoEventReporterConfigUGC&)>;
    static void setReporterFactoryForTesting(ReporterFactory factory);

    // A new helper for `module` ("multiple_record" for the recorder configuration).
    static std::shared_ptr<ZanfoRecorderMirdleHelper> initWithModule(std::string module);

    ZanfoRecorderMirdleHelper(Token, std::string module);
    ~ZanfoRecorderMirdleHelper();
    ZanfoRecorderMirdleHelper(const ZanfoRecorderMirdleHelper&) = delete;
    ZanfoRecorderMirdleHelper& operator=(const ZanfoRecorderMirdleHelper&) = delete;

    // Sends event `eventId` with `param`, "_interface" = `api` and "ut" when marked (the mark is
    // removed). Logs the event at debug level.
    void sendEvent(int32_t eventId, std::string_view api, const ZanfoParamDict& param = {});
    // Marks now for `api` and `eventId`, replacing an older mark.
    void markEvent(int32_t eventId, std::string_view api);

    void markRecordApiForElapsed(std::string_view api) { markEvent(kRecordApiEvent, api); }
    void markRecordSourceApiForElapsed(std::string_view api) {
        markEvent(kRecordSourceApiEvent, api);
    }
    void sendRecordApi(std::string_view api, const ZanfoParamDict& param = {}) {
        sendEvent(kRecordApiEvent, api, param);
    }
    void sendRecordSourceApi(std::string_view api, const ZanfoParamDict& param = {}) {
        sendEvent(kRecordSourceApiEvent, api, param);
    }

    // The reporter's event report id; 0 without a reporter.
    int64_t reportId() const;

    // The frame-rate statistic, made when missing.
    std::shared_ptr<ZanfoValueStat> dynamicFPS();
    bool hasDynamicFPS() const;
    // Drops the frame-rate statistic; the next read starts a new one.
    void resetDynamicFPS();

    const std::string& moduleName() const { return moduleName_; }
    const std::string& uuid() const { return uuid_; }
    const std::shared_ptr<TesqoEventReporterUGC>& reporter() const { return reporter_; }
    const std::shared_ptr<ZanfoRecordStat>& previewStat() const { return previewStat_; }
    const std::shared_ptr<ZanfoRecordStat>& recordStat() const { return recordStat_; }
    const std::shared_ptr<ZanfoRecordEncoderStat>& encoderStat() const { return encoderStat_; }

    // The mark table: "<interface>_<event id>" → host time of the mark (a copy).
    std::map<std::string, uint64_t> apiCallTimes() const;
    void setApiCallTimes(std::map<std::string, uint64_t> apiCallTimes);

    // The mark key of an interface and event id ("startRecord_30000").
    static std::string markKey(std::string_view api, int32_t eventId);

  private:
    void setUpReporter();

    const std::string moduleName_;
    const std::string uuid_;
    std::shared_ptr<TesqoEventReporterUGC> reporter_;
    const std::shared_ptr<ZanfoRecordStat> previewStat_;
    const std::shared_ptr<ZanfoRecordStat> recordStat_;
    const std::shared_ptr<ZanfoRecordEncoderStat> encoderStat_;

    mutable platform::Mutex mutex_;
    std::map<std::string, uint64_t> apiCallTimes_ GUARDED_BY(mutex_);
    std::shared_ptr<ZanfoValueStat> dynamicFPS_ GUARDED_BY(mutex_);
};

}  // namespace zanfo
