// Event reporting of the editor: the reporter's identity, the interface events of every public
// operation (suppressed while replay runs) and the sending helpers.

#include <mutex>
#include <utility>

#include "api/edit/ZanfoEditor.h"
#include "platform/Mutex.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace zanfo {
namespace {

// Builds the editor's event reporter and funnels its events through two mirdle_sendEvent
// overloads. The helpers that take an interface name end in the three-argument overload, which
// drops the event while commands are being loaded and otherwise stamps the name into the
// parameters. The two-argument overload hands the event straight to the reporter, loading or not.
// Without a reporter, sending does nothing. The reporter factory and the device information flag
// are shared by the editors of the process, so each has its own mutex.
platform::Mutex& ReporterFactoryMutex() {
    static platform::Mutex mutex;
    return mutex;
}

ZanfoEditor::ReporterFactory& ReporterFactoryHolder() {
    // Hands out a reference to shared state, so callers hold ReporterFactoryMutex for as long as
    // they use it.
    static ZanfoEditor::ReporterFactory factory;
    return factory;
}

// Guards the once-per-process device information event across editors on different threads.
std::mutex& DeviceInfoMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void ZanfoEditor::SetReporterFactoryForTesting(ReporterFactory factory) {
    // Takes effect at the next setupMirdle; reporters already built stay as they are. An empty
    // factory brings back the default reporter.
    std::lock_guard<platform::Mutex> lock(ReporterFactoryMutex());
    ReporterFactoryHolder() = std::move(factory);
}

void ZanfoEditor::setupMirdle() {
    TesqoEventReporterConfigUGC config;
    config.businessType = 1;
    config.useExternalAuth = false;
    ReporterFactory factory;
    {
        // The factory is copied under the lock and called after its release, so a factory that
        // itself calls SetReporterFactoryForTesting can't deadlock.
        std::lock_guard<platform::Mutex> lock(ReporterFactoryMutex());
        factory = ReporterFactoryHolder();
    }
    mirdleEvent_ = factory ? factory(config) : TesqoEventReporterUGC::createWithConfig(config);
    if (!mirdleEvent_) return;
    mirdleEvent_->setBuildIdCommitIdString(
        ZanfoVideoSDKInfo::videoSDKBuildId() + "+" + ZanfoVideoSDKInfo::tesqoCommitId() + "+" +
        ZanfoVideoSDKInfo::mediaCoreCommitId() + "+" + ZanfoVideoSDKInfo::videoSDKCommitId());
    mirdleEvent_->setSDKVersion(ZanfoVideoSDKInfo::version());
    mirdleEvent_->setModuleName("edit");
    mirdleEvent_->updateUserId(ZanfoVideoSDKInfo::userId());
    const auto project = getEditorProject();
    mirdleEvent_->setSessionId(project && project->projectId() ? *project->projectId() : "");
    // The lock spans the test, the sending and the setting of the flag; otherwise two editors
    // being set up at once could both find it unset and send twice.
    std::lock_guard<std::mutex> lock(DeviceInfoMutex());
    if (!ZanfoVideoSDKInfo::deviceInfoUpload()) {
        mirdleEvent_->sendOnceEvent();
        ZanfoVideoSDKInfo::setDeviceInfoUpload(true);
    }
}

void ZanfoEditor::destoryMirdle() {
    if (mirdleEvent_) mirdleEvent_->destroy();
}

int64_t ZanfoEditor::mirdleReportId() const {
    return mirdleEvent_ ? mirdleEvent_->getEventReportId() : 0;
}

void ZanfoEditor::mirdle_sendEvent(uint32_t eventId, const ZanfoParamDict& params) {
    if (mirdleEvent_) mirdleEvent_->sendEvent(static_cast<int32_t>(eventId), params);
}

void ZanfoEditor::mirdle_sendEvent(uint32_t eventId, const char* interfaceName,
                                   const ZanfoParamDict& params) {
    if (isLoadingCommands()) return;
    ZanfoParamDict payload = params;
    bool replaced = false;
    // An "_interface" entry given by the caller is overwritten rather than doubled. For example,
    // {time: 2} sent for "-[A b:]" leaves as {time: 2, _interface: "-[A b:]"}.
    for (auto& [key, value] : payload) {
        if (key == "_interface") {
            value = ZanfoParamValue(interfaceName ? interfaceName : "");
            replaced = true;
        }
    }
    if (!replaced) payload.emplace_back("_interface", interfaceName ? interfaceName : "");
    mirdle_sendEvent(eventId, payload);
}

void ZanfoEditor::mirdle_sendEventErrCode(uint32_t eventId, const char* interfaceName,
                                          int32_t errorCode) {
    mirdle_sendEvent(eventId, interfaceName, {{"errorCode", errorCode}});
}

void ZanfoEditor::mirdle_sendEventTime(uint32_t eventId, const char* interfaceName, float time) {
    mirdle_sendEvent(eventId, interfaceName, {{"time", time}});
}

void ZanfoEditor::mirdle_sendCommonInterface(const char* interfaceName) {
    mirdle_sendEvent(kEventInterface, interfaceName);
}

void ZanfoEditor::mirdle_sendCommonInterfaceTime(const char* interfaceName, float time) {
    mirdle_sendEventTime(kEventInterface, interfaceName, time);
}

void ZanfoEditor::mirdle_sendCommonInterfaceParams(const char* interfaceName,
                                                   const ZanfoParamDict& params) {
    mirdle_sendEvent(kEventInterface, interfaceName, params);
}

}  // namespace zanfo
