#pragma once
// The clip list of a project (ZanfoIClipConstructor.h) over its project manager: every operation
// forwards to the manager's main track, which writes the project file as each of its edits does.
// setMediaClips and updateMediaClip combine edits in one batch, so each writes the file once.
// Without a project manager every operation does nothing and the lists are empty.
//
// addImage writes the RGBA picture as a JPEG (quality 0.8) into the task's "photo" folder as
// "<n>.jpg": n is the number of entries the folder holds, raised past any name already taken, so
// a photo never replaces another file. A picture that cannot be encoded or written adds nothing
// (logged).
//
// Not thread-safe: one caller at a time. Held by std::shared_ptr.

#include <memory>

#include "api/project/KTPManager.h"
#include "api/project/ZanfoIClipConstructor.h"

namespace zanfo {

class ZanfoClipConstructor : public ZanfoIClipConstructor {
  public:
    ZanfoClipConstructor() = default;
    explicit ZanfoClipConstructor(std::shared_ptr<KTPManager> projectManager)
        : projectManager_(std::move(projectManager)) {}

    const std::shared_ptr<KTPManager>& projectManager() const { return projectManager_; }
    void setProjectManager(std::shared_ptr<KTPManager> manager) {
        projectManager_ = std::move(manager);
    }

    void addMediaClip(const std::shared_ptr<ZanfoClip>& clip) override;
    void addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) override;
    void setMediaClips(const std::vector<std::shared_ptr<ZanfoClip>>& clips) override;
    void updateMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) override;
    void deleteMediaClipAtIndex(int64_t index) override;
    void deleteAllMediaClips() override;
    void deleteLastMediaClip() override;
    std::vector<std::shared_ptr<ZanfoClip>> mediaClips() const override;
    std::shared_ptr<ZanfoClip> mediaClipAtIndex(int64_t index) const override;

    std::optional<std::string> addImage(const ZanfoTextImage& image, double duration,
                                        double animDuration) override;

  private:
    std::shared_ptr<KTPManager> projectManager_;
};

}  // namespace zanfo
