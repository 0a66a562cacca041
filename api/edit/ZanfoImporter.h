#pragma once
// ZanfoImporter: builds a new project in a task folder without an editor. The application adds
// clips (the clip constructor's operations over the folder's project manager) and sets the video
// parameters; generateProjectConfigure writes the project file that an editor later opens. Each
// video clip added is reported as event 9001 with the file's figures (MediaAsset and its size on
// disk), any other clip as 9002; the written configuration as 9003, under the module "import".
//
// The output size is corrected, not refused: each side is truncated, made even toward zero and
// capped at 40960, with the console lines "参数非法:输出分辨率必须是偶数，参数已修正。" and
// "参数非法:输出分辨率超过40K，参数已修正。". A side that is not finite, negative, or below 2 after
// the correction makes no importer (logged).
//
// Thread contract: the library's main queue, like the editor; not thread-safe. Held by
// std::shared_ptr; the release destroys the reporter.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/ZanfoClipConstructor.h"
#include "api/project/ZanfoVideoParam.h"
#include "sdk/public/TesqoEventReporterConfigUGC.h"
#include "sdk/public/TesqoEventReporterUGC.h"

namespace zanfo {

class ZanfoImporter : public ZanfoClipConstructor {
    struct PrivateTag {};

  public:
    static constexpr uint32_t kEventVideoClip = 9001;
    static constexpr uint32_t kEventOtherClip = 9002;
    static constexpr uint32_t kEventConfigure = 9003;
    static constexpr int32_t kMaxOutputSide = 40960;

    // Makes the importers' event reporters; tests replace it. Empty restores
    // TesqoEventReporterUGC::createWithConfig.
    using ReporterFactory =
        std::function<std::shared_ptr<TesqoEventReporterUGC>(const TesqoEventReporterConfigUGC&)>;
    static void SetReporterFactoryForTesting(ReporterFactory factory);

    // The corrected output size (see above); none for a size that cannot be corrected. Each
    // correction writes its console line.
    static std::optional<ZanfoSize> CorrectedOutputSize(ZanfoSize size);

    // A new, empty project in `path` (an empty path: a new folder under the caches folder) with
    // the corrected output size, written at once. None, logged, for a refused size or a folder
    // whose project cannot be made or written.
    static std::shared_ptr<ZanfoImporter> initWithPath(const std::string& path,
                                                       ZanfoSize outputSize);
    ZanfoImporter(PrivateTag, std::string taskPath);
    ~ZanfoImporter() override;
    ZanfoImporter(const ZanfoImporter&) = delete;
    ZanfoImporter& operator=(const ZanfoImporter&) = delete;

    const std::string& taskPath() const { return taskPath_; }
    const std::shared_ptr<TesqoEventReporterUGC>& mirdleEvent() const { return mirdleEvent_; }

    // The clip constructor's operation, then reportAddClip.
    void addMediaClip(const std::shared_ptr<ZanfoClip>& clip) override;
    void addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) override;
    // Into the project's configuration; written by generateProjectConfigure.
    void setVideoParam(const ZanfoVideoParam& param);
    // Writes the project file, then sends event 9003; false (nothing sent) when the write failed.
    bool generateProjectConfigure();
    // Event 9001 for a video clip, 9002 for any other; nothing for no clip.
    void reportAddClip(const std::shared_ptr<ZanfoClip>& clip);

  private:
    void setupMirdle();

    const std::string taskPath_;
    std::shared_ptr<TesqoEventReporterUGC> mirdleEvent_;
};

}  // namespace zanfo
