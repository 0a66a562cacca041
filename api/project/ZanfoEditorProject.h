#pragma once
// A project with its content built: ZanfoEditorBaseProject whose "Timeline" is a KTPTimeline,
// loaded from the stored object and written back from it, and whose "Duration" is the
// timeline's. The timeline is made on first use and shares the project's KTPConfig (its output
// size reaches the track loaders), so the configuration must be loaded before the timeline, as
// loadFromDictionary does.
//
// Resources: the timeline's, then the cover (module 1) and the template (module 19), both with
// the project as their node. The project manager owns one project and saves it after each change.
//
// Thread contract and ownership as ZanfoEditorBaseProject: one thread at a time, held by
// std::shared_ptr.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/project/KTPTimeline.h"
#include "api/project/ZanfoEditorBaseProject.h"
#include "api/project/ZanfoResourceModel.h"

namespace zanfo {

class ZanfoEditorProject : public ZanfoEditorBaseProject {
  public:
    ZanfoEditorProject() = default;

    // Made on first read with the project's configuration.
    const std::shared_ptr<KTPTimeline>& timeline() const;
    // Keeps the caller's timeline; one without a configuration gets the project's.
    void setTimeline(std::shared_ptr<KTPTimeline> timeline);
    // The timeline gets the new configuration too.
    void setConfig(std::shared_ptr<KTPConfig> config) override;

    // The timeline's saveToDictionary, made anew on each read.
    std::shared_ptr<KTPDictionary> timelineData() const override;
    // Loads the timeline from the dictionary (none empties it); the dictionary is not kept.
    void setTimelineData(const KTPDictionary* timelineData) override;
    // The timeline's duration; 0 before there is a timeline.
    double duration() const override;
    // KiB: the sum of the sizes of the sources of the timeline's resources; 0 without a timeline.
    uint64_t resourceSizeInTimeline() const override;

    std::vector<std::shared_ptr<KTPResourceModel>> allResources() const;
    // The timeline's removeNodeWithResource.
    bool removeNodeWithResource(const KTPResourceModel& resource);

  private:
    mutable std::shared_ptr<KTPTimeline> timeline_;
};

}  // namespace zanfo
