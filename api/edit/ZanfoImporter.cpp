/*
 * Creates a project in a task folder, lets clips and video parameters be put into it, and sends
 * usage events along the way. initWithPath is the way in: it corrects the size, makes the
 * KTPManager, builds the reporter and saves, and it hands out an importer only when the project
 * exists and was written. Clip calls go to the ZanfoClipConstructor base first and to
 * reportAddClip afterwards. The reporter is optional, so events are skipped when it is null.
 * Importers share the reporter factory, guarded by a mutex, and the device info flag of
 * ZanfoVideoSDKInfo.
 */
#include "api/edit/ZanfoImporter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "api/edit/ZanfoEditorLog.h"
#include "api/project/KTPManager.h"
#include "engine/media/container/MediaAsset.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/SystemLog.h"
#include "sdk/ZanfoSDKPath.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace zanfo {
namespace {

constexpr const char* kImporterAddClipInterface = "[ZanfoImporter addMediaClip:]";
constexpr const char* kImporterConfigureInterface = "-[ZanfoImporter generateProjectConfigure]";

// The function-local static is built on first use, so the mutex is ready even for a call made
// during static initialisation.
platform::Mutex& ImporterFactoryMutex() {
    static platform::Mutex mutex;
    return mutex;
}

// Read and written only under ImporterFactoryMutex; an empty function means the default reporter.
ZanfoImporter::ReporterFactory& ImporterFactoryHolder() {
    static ZanfoImporter::ReporterFactory factory;
    return factory;
}

// Seconds as whole microseconds for a report; 0 for what is not finite or out of range.
int64_t ImporterMicroseconds(double seconds) {
    const double us = seconds * 1000000.0;
    // The test comes after the scaling, so a product that overflows to infinity is caught too. The
    // bound lies just under the int64_t maximum of about 9.223e18, because casting a double
    // outside that range is undefined. 1.5 seconds gives 1500000.
    if (!std::isfinite(us) || std::fabs(us) >= 9.2e18) return 0;
    return static_cast<int64_t>(us);
}

}  // namespace

// Affects importers set up afterwards; an existing one keeps the reporter it has.
void ZanfoImporter::SetReporterFactoryForTesting(ReporterFactory factory) {
    platform::MutexLock lock(ImporterFactoryMutex());
    ImporterFactoryHolder() = std::move(factory);
}

std::optional<ZanfoSize> ZanfoImporter::CorrectedOutputSize(ZanfoSize size) {
    // Beyond this a side is out of every range; such a size cannot be meant.
    constexpr double kLargestSide = 2147483647.0;
    // Must precede the casts below, which are undefined for NaN and for values that do not fit
    // int64_t.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 0 ||
        size.height < 0 || size.width > kLargestSide || size.height > kLargestSide) {
        ZANFO_EDITOR_LOGE("importer output size %f x %f is refused", size.width, size.height);
        return std::nullopt;
    }
    int64_t width = static_cast<int64_t>(size.width);
    int64_t height = static_cast<int64_t>(size.height);
    // 1081.9 x 720 is truncated to 1081 x 720 and lowered here to 1080 x 720. Truncation alone, as
    // from 1080.5 to 1080, writes no console line.
    if (width % 2 != 0 || height % 2 != 0) {
        width -= width % 2;
        height -= height % 2;
        platform::WriteSystemLog("参数非法:输出分辨率必须是偶数，参数已修正。\n");
    }
    // The cap is itself even, so clamping after the evening step keeps both sides even. 41001
    // becomes 41000 and then 40960, with both console lines written.
    if (width > kMaxOutputSide || height > kMaxOutputSide) {
        width = std::min<int64_t>(width, kMaxOutputSide);
        height = std::min<int64_t>(height, kMaxOutputSide);
        platform::WriteSystemLog("参数非法:输出分辨率超过40K，参数已修正。\n");
    }
    // Tested last, since the evening step can bring a side to zero: 1.9 is truncated to 1 and then
    // lowered to 0.
    if (width < 2 || height < 2) {
        ZANFO_EDITOR_LOGE("importer output size %f x %f is refused: %lld x %lld is too small",
                          size.width, size.height, static_cast<long long>(width),
                          static_cast<long long>(height));
        return std::nullopt;
    }
    return ZanfoSize{double(width), double(height)};
}

std::shared_ptr<ZanfoImporter> ZanfoImporter::initWithPath(const std::string& path,
                                                           ZanfoSize outputSize) {
    // A refused size ends the call before any folder or project is touched.
    const std::optional<ZanfoSize> size = CorrectedOutputSize(outputSize);
    if (!size) return nullptr;
    const std::string taskPath = path.empty() ? pemrik_randomCachesPath() : path;
    auto importer = std::make_shared<ZanfoImporter>(PrivateTag{}, taskPath);
    auto manager = KTPManager::initWithTaskPath(taskPath, false);
    std::error_code error;
    // The error_code overload answers false instead of throwing when the path is missing or cannot
    // be examined.
    if (!manager || !std::filesystem::is_directory(taskPath, error)) {
        ZANFO_EDITOR_LOGE("importer: no task folder at %s", taskPath.c_str());
        return nullptr;
    }
    const auto config = manager->project()->config();
    // The casts fit, as CorrectedOutputSize leaves each side between 2 and 40960.
    config->setOutputWidth(static_cast<int32_t>(size->width));
    config->setOutputHeight(static_cast<int32_t>(size->height));
    // The manager has to be set first, because setupMirdle reads the project id through
    // projectManager().
    importer->setProjectManager(manager);
    importer->setupMirdle();
    // On failure the local importer is released on return, and its destructor destroys the
    // reporter made just above.
    if (!manager->save()) {
        ZANFO_EDITOR_LOGE("importer: the project file of %s cannot be written", taskPath.c_str());
        return nullptr;
    }
    return importer;
}

ZanfoImporter::ZanfoImporter(PrivateTag, std::string taskPath) : taskPath_(std::move(taskPath)) {}

ZanfoImporter::~ZanfoImporter() {
    if (mirdleEvent_) mirdleEvent_->destroy();
}

void ZanfoImporter::setupMirdle() {
    TesqoEventReporterConfigUGC config;
    config.businessType = 1;
    config.useExternalAuth = false;
    ReporterFactory factory;
    {
        // Only the copy is made under the lock. The factory runs outside it, so one that calls
        // SetReporterFactoryForTesting does not deadlock.
        platform::MutexLock lock(ImporterFactoryMutex());
        factory = ImporterFactoryHolder();
    }
    mirdleEvent_ = factory ? factory(config) : TesqoEventReporterUGC::createWithConfig(config);
    if (!mirdleEvent_) return;
    mirdleEvent_->setBuildIdCommitIdString(
        ZanfoVideoSDKInfo::videoSDKBuildId() + "+" + ZanfoVideoSDKInfo::tesqoCommitId() + "+" +
        ZanfoVideoSDKInfo::mediaCoreCommitId() + "+" + ZanfoVideoSDKInfo::videoSDKCommitId());
    mirdleEvent_->setSDKVersion(ZanfoVideoSDKInfo::version());
    mirdleEvent_->setModuleName("import");
    mirdleEvent_->updateUserId(ZanfoVideoSDKInfo::userId());
    const auto& project = projectManager()->project();
    mirdleEvent_->setSessionId(project->projectId() ? *project->projectId() : "");
    // The flag lives outside the importer, so once it is set, later importers skip this event.
    if (!ZanfoVideoSDKInfo::deviceInfoUpload()) {
        mirdleEvent_->sendOnceEvent();
        ZanfoVideoSDKInfo::setDeviceInfoUpload(true);
    }
}

void ZanfoImporter::addMediaClip(const std::shared_ptr<ZanfoClip>& clip) {
    ZanfoClipConstructor::addMediaClip(clip);
    reportAddClip(clip);
}

void ZanfoImporter::addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    ZanfoClipConstructor::addMediaClip(clip, index);
    reportAddClip(clip);
}

void ZanfoImporter::setVideoParam(const ZanfoVideoParam& param) {
    if (projectManager()) projectManager()->project()->config()->updateWithVideoParam(param);
}

bool ZanfoImporter::generateProjectConfigure() {
    if (!projectManager() || !projectManager()->save()) {
        ZANFO_EDITOR_LOGE("importer: the project file of %s was not written", taskPath_.c_str());
        return false;
    }
    if (mirdleEvent_) {
        mirdleEvent_->sendEvent(kEventConfigure, {{"_interface", kImporterConfigureInterface}});
    }
    return true;
}

void ZanfoImporter::reportAddClip(const std::shared_ptr<ZanfoClip>& clip) {
    if (!clip || !mirdleEvent_) return;
    if (clip->mediaType() != ZanfoClip::kVideo) {
        mirdleEvent_->sendEvent(kEventOtherClip, {{"_interface", kImporterAddClipInterface}});
        return;
    }
    const std::string path = clip->src().value_or("");
    const zerivo::nerbo::MediaAsset asset(path);
    std::error_code error;
    // On failure file_size sets the error and returns the largest uintmax_t, which is why the
    // event sends 0 in that case. An empty path is not looked up.
    const uintmax_t bytes = path.empty() ? 0 : std::filesystem::file_size(path, error);
    // Only the duration is narrowed to int32_t microseconds, and it saturates at 2147483647, about
    // 35.8 minutes: a clip of 3600 seconds would be 3600000000 and is sent as that maximum. The
    // other times stay int64_t.
    mirdleEvent_->sendEvent(
        kEventVideoClip,
        {{"width", clip->mediaWidth()},
         {"height", clip->mediaHeight()},
         {"duration", static_cast<int32_t>(std::clamp<int64_t>(
                          ImporterMicroseconds(clip->duration()), INT32_MIN, INT32_MAX))},
         {"bitrate", static_cast<int64_t>(asset.zanfoBitrate())},
         {"size", static_cast<int64_t>(error ? 0 : bytes)},
         {"fps", asset.zanfoFrameRate()},
         {"videoDuration", ImporterMicroseconds(asset.zanfoVideoDuration())},
         {"audioDuration", ImporterMicroseconds(asset.zanfoAudioDuration())},
         {"fadeDuration", ImporterMicroseconds(clip->fadeDuration())},
         {"path", path},
         {"startTime", ImporterMicroseconds(clip->startTime())},
         {"endTime", ImporterMicroseconds(clip->startTime() + clip->duration())},
         {"_interface", kImporterAddClipInterface}});
}

}  // namespace zanfo
