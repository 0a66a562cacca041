/*
 * Joins a project to a timeline that is built lazily: the accessor makes it on first need with the
 * project's configuration, and loading, saving and node removal go through that accessor.
 * Duration, size and the resource list read the field directly, so asking for them does not create
 * a timeline. A replaced configuration is passed on to a timeline that already exists.
 */
#include "api/project/ZanfoEditorProject.h"

namespace zanfo {

const std::shared_ptr<KTPTimeline>& ZanfoEditorProject::timeline() const {
    if (!timeline_) {
        timeline_ = std::make_shared<KTPTimeline>();
        timeline_->setConfig(config());
    }
    return timeline_;
}

void ZanfoEditorProject::setTimeline(std::shared_ptr<KTPTimeline> timeline) {
    if (timeline && !timeline->config()) timeline->setConfig(config());
    timeline_ = std::move(timeline);
}

void ZanfoEditorProject::setConfig(std::shared_ptr<KTPConfig> config) {
    ZanfoEditorBaseProject::setConfig(std::move(config));
    // The argument has been moved from and also hides the accessor, so this->config() reads what
    // the base now holds.
    if (timeline_) timeline_->setConfig(this->config());
}

std::shared_ptr<KTPDictionary> ZanfoEditorProject::timelineData() const {
    return timeline()->saveToDictionary();
}

void ZanfoEditorProject::setTimelineData(const KTPDictionary* timelineData) {
    timeline()->loadFromDictionary(timelineData);
}

double ZanfoEditorProject::duration() const {
    return timeline_ ? timeline_->duration() : 0.0;
}

uint64_t ZanfoEditorProject::resourceSizeInTimeline() const {
    if (!timeline_) return 0;
    uint64_t size = 0;
    for (const std::shared_ptr<KTPResourceModel>& resource : timeline_->allResources()) {
        if (resource && resource->source()) size += resource->source()->size();
    }
    return size;
}

std::vector<std::shared_ptr<KTPResourceModel>> ZanfoEditorProject::allResources() const {
    std::vector<std::shared_ptr<KTPResourceModel>> resources;
    if (timeline_) resources = timeline_->allResources();
    // The node is this project, stripped of const; lock() gives null when no shared_ptr owns the
    // project, and both resources then carry a null node.
    const std::shared_ptr<void> node =
        std::const_pointer_cast<ZanfoEditorBaseProject>(weak_from_this().lock());
    resources.push_back(
        std::make_shared<KTPResourceModel>(KTPResourceModel::kResourceModuleCover, node, cover()));
    resources.push_back(std::make_shared<KTPResourceModel>(
        KTPResourceModel::kResourceModuleTemplate, node, templateSource()));
    return resources;
}

bool ZanfoEditorProject::removeNodeWithResource(const KTPResourceModel& resource) {
    return timeline()->removeNodeWithResource(resource);
}

}  // namespace zanfo
