/*
 * Sends a recorder's API events to the SDK event reporter, with the time since an earlier mark.
 * Construction makes the reporter, through the installed factory or the SDK default, and gives it
 * its identity. markEvent then stores a host time per interface and event id, and sendEvent takes
 * that entry out, adds its fields, logs and sends. One mutex guards the mark table and the lazily
 * made frame-rate statistic; the reporter pointer is set only during construction, so it is read
 * without it.
 */
#include "api/record/ZanfoRecorderMirdleHelper.h"

#include <utility>

#include "api/record/ZanfoHostTime.h"
#include "api/record/ZanfoRecordEncoderStat.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecordStat.h"
#include "api/record/ZanfoValueStat.h"
#include "platform/MutexLock.h"
#include "sdk/ZanfoNerboUtils.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace zanfo {
namespace mirdle_helper_detail {

platform::Mutex& FactoryMutex() {
    static platform::Mutex mutex;
    return mutex;
}

ZanfoRecorderMirdleHelper::ReporterFactory& Factory() {
    static ZanfoRecorderMirdleHelper::ReporterFactory factory;
    return factory;
}

// Makes the check and the setting of the once-per-process device information event one step.
platform::Mutex& DeviceInfoMutex() {
    static platform::Mutex mutex;
    return mutex;
}

// Overwrites the first entry with this key in its place, or appends a new one, so a caller's own
// "_interface" or "ut" is replaced rather than sent twice.
void SetOrAppend(ZanfoParamDict& params, const char* key, ZanfoParamValue value) {
    for (auto& [name, existing] : params) {
        if (name == key) {
            existing = std::move(value);
            return;
        }
    }
    params.emplace_back(key, std::move(value));
}

// "{key = value; key = value}", for the log line.
std::string Describe(const ZanfoParamDict& params) {
    std::string text = "{";
    for (size_t i = 0; i < params.size(); ++i) {
        // The separator precedes every entry but the first, so an empty dictionary gives "{}".
        if (i > 0) text += "; ";
        text += params[i].first;
        text += " = ";
        text += params[i].second.text();
    }
    text += "}";
    return text;
}

}  // namespace mirdle_helper_detail

void ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(ReporterFactory factory) {
    platform::MutexLock lock(mirdle_helper_detail::FactoryMutex());
    mirdle_helper_detail::Factory() = std::move(factory);
}

std::shared_ptr<ZanfoRecorderMirdleHelper> ZanfoRecorderMirdleHelper::initWithModule(
    std::string module) {
    return std::make_shared<ZanfoRecorderMirdleHelper>(Token{}, std::move(module));
}

ZanfoRecorderMirdleHelper::ZanfoRecorderMirdleHelper(Token, std::string module)
    : moduleName_(std::move(module)),
      uuid_(ZanfoNerboUtils::generateUUID()),
      previewStat_(std::make_shared<ZanfoRecordStat>()),
      recordStat_(std::make_shared<ZanfoRecordStat>()),
      encoderStat_(std::make_shared<ZanfoRecordEncoderStat>()) {
    setUpReporter();
}

ZanfoRecorderMirdleHelper::~ZanfoRecorderMirdleHelper() {
    // reporter() hands out shared references, so letting go of this one need not end the reporter;
    // hence the explicit call.
    if (reporter_) reporter_->destroy();
}

void ZanfoRecorderMirdleHelper::setUpReporter() {
    TesqoEventReporterConfigUGC config;
    config.businessType = 1;
    config.useExternalAuth = false;
    ReporterFactory factory;
    {
        platform::MutexLock lock(mirdle_helper_detail::FactoryMutex());
        // Copied under the lock and called after its release, so the factory's own code does not
        // run with the mutex held.
        factory = mirdle_helper_detail::Factory();
    }
    reporter_ = factory ? factory(config) : TesqoEventReporterUGC::createWithConfig(config);
    // Returning here leaves the device information flag unset, so a later helper that has a
    // reporter can still send the event.
    if (!reporter_) return;
    reporter_->setSessionId(uuid_);
    reporter_->setBuildIdCommitIdString(
        ZanfoVideoSDKInfo::videoSDKBuildId() + "+" + ZanfoVideoSDKInfo::tesqoCommitId() + "+" +
        ZanfoVideoSDKInfo::mediaCoreCommitId() + "+" + ZanfoVideoSDKInfo::videoSDKCommitId());
    reporter_->setSDKVersion(ZanfoVideoSDKInfo::version());
    reporter_->setModuleName(moduleName_);
    reporter_->updateUserId(ZanfoVideoSDKInfo::userId());
    // Held from the check to the flag, so two helpers made at once cannot both send. The identity
    // above is set before this first event.
    platform::MutexLock lock(mirdle_helper_detail::DeviceInfoMutex());
    if (!ZanfoVideoSDKInfo::deviceInfoUpload()) {
        reporter_->sendOnceEvent();
        ZanfoVideoSDKInfo::setDeviceInfoUpload(true);
    }
}

std::string ZanfoRecorderMirdleHelper::markKey(std::string_view api, int32_t eventId) {
    std::string key(api);
    key += '_';
    key += std::to_string(eventId);
    return key;
}

void ZanfoRecorderMirdleHelper::markEvent(int32_t eventId, std::string_view api) {
    // Read before locking, so a wait for the mutex does not shorten the measured time.
    const uint64_t now = ZanfoHostTime::now();
    platform::MutexLock lock(mutex_);
    apiCallTimes_[markKey(api, eventId)] = now;
}

void ZanfoRecorderMirdleHelper::sendEvent(int32_t eventId, std::string_view api,
                                          const ZanfoParamDict& param) {
    ZanfoParamDict params = param;
    mirdle_helper_detail::SetOrAppend(params, "_interface", ZanfoParamValue(api));
    bool marked = false;
    uint64_t markTime = 0;
    {
        platform::MutexLock lock(mutex_);
        // Found and erased under one lock, so two concurrent sends cannot use the same mark. The
        // event id is part of the key: a mark for "seek" under 30100 is stored as "seek_30100",
        // while a send under 30000 looks for "seek_30000", adds no "ut" and leaves that mark in
        // place.
        const auto found = apiCallTimes_.find(markKey(api, eventId));
        if (found != apiCallTimes_.end()) {
            marked = true;
            markTime = found->second;
            apiCallTimes_.erase(found);
        }
    }
    if (marked) {
        mirdle_helper_detail::SetOrAppend(
            params, "ut", ZanfoParamValue(ZanfoHostTime::millisecondsSince(markTime)));
    }
    const std::string apiText(api);
    ZANFO_RECORD_LOGD("sendEvent : %d, %s, %s", eventId, apiText.c_str(),
                      mirdle_helper_detail::Describe(params).c_str());
    if (reporter_) reporter_->sendEvent(eventId, params);
}

int64_t ZanfoRecorderMirdleHelper::reportId() const {
    return reporter_ ? reporter_->getEventReportId() : 0;
}

std::shared_ptr<ZanfoValueStat> ZanfoRecorderMirdleHelper::dynamicFPS() {
    platform::MutexLock lock(mutex_);
    // Made under the lock, so simultaneous first readers share one object. A caller's reference
    // keeps the old statistic alive after resetDynamicFPS.
    if (!dynamicFPS_) dynamicFPS_ = std::make_shared<ZanfoValueStat>();
    return dynamicFPS_;
}

bool ZanfoRecorderMirdleHelper::hasDynamicFPS() const {
    platform::MutexLock lock(mutex_);
    return dynamicFPS_ != nullptr;
}

void ZanfoRecorderMirdleHelper::resetDynamicFPS() {
    platform::MutexLock lock(mutex_);
    dynamicFPS_.reset();
}

std::map<std::string, uint64_t> ZanfoRecorderMirdleHelper::apiCallTimes() const {
    platform::MutexLock lock(mutex_);
    return apiCallTimes_;
}

void ZanfoRecorderMirdleHelper::setApiCallTimes(std::map<std::string, uint64_t> apiCallTimes) {
    platform::MutexLock lock(mutex_);
    // Replaces the whole table: marks missing from the new map are lost.
    apiCallTimes_ = std::move(apiCallTimes);
}

}  // namespace zanfo
