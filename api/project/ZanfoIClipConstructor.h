#pragma once
// The clip list of an edit as the application and the editor see it: ordered media clip records
// (ZanfoClip) to add, insert, replace, read and remove. The project's clip constructor implements
// it over the project manager; the older project's client implements it too.
//
// Indexes out of range change nothing (reading one answers nothing). Not thread-safe: one caller
// at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoTextImage.h"
#include "api/project/ZanfoClip.h"

namespace zanfo {

class ZanfoIClipConstructor {
  public:
    virtual ~ZanfoIClipConstructor() = default;

    virtual void addMediaClip(const std::shared_ptr<ZanfoClip>& clip) = 0;
    virtual void addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) = 0;
    // Replaces the whole list.
    virtual void setMediaClips(const std::vector<std::shared_ptr<ZanfoClip>>& clips) = 0;
    virtual void updateMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) = 0;
    virtual void deleteMediaClipAtIndex(int64_t index) = 0;
    virtual void deleteAllMediaClips() = 0;
    virtual void deleteLastMediaClip() = 0;
    virtual std::vector<std::shared_ptr<ZanfoClip>> mediaClips() const = 0;
    virtual std::shared_ptr<ZanfoClip> mediaClipAtIndex(int64_t index) const = 0;

    // addMediaClip of a video clip record of the file.
    virtual void addVideoWithPath(const std::string& path, double animDuration);
    virtual void addVideoWithPath(const std::string& path, double startTime, double duration,
                                  double animDuration);
    // The photo's path once written and added; nothing when it could not be written.
    virtual std::optional<std::string> addImage(const ZanfoTextImage& image, double duration,
                                                double animDuration) = 0;

    // JPEG quality of photos added as clips.
    static constexpr double kPhotoQuality = 0.8;

  protected:
    // Writes the RGBA picture as a JPEG at kPhotoQuality to the first "<n>.jpg" of `folder` that
    // is not taken (n from the folder's entry count) and adds an image clip of it; nothing, with a
    // log line, for a picture without its bytes or a failed write.
    std::optional<std::string> addPhotoClip(const ZanfoTextImage& image, const std::string& folder,
                                            double duration, double animDuration);
};

}  // namespace zanfo
