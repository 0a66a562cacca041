/*
 * Turns edits of the clip list into calls on the project manager and caches nothing, so a read
 * returns what the manager reports at that moment. Replacing the list or one clip is a delete
 * followed by adds inside a beginUpdate/commitUpdate pair. updateMediaClip and mediaClipAtIndex
 * check their index here, while addMediaClip and deleteMediaClipAtIndex pass it on as given.
 */
#include "api/project/ZanfoClipConstructor.h"

namespace zanfo {

void ZanfoClipConstructor::addMediaClip(const std::shared_ptr<ZanfoClip>& clip) {
    if (projectManager_) projectManager_->addVideoClip(clip);
}

void ZanfoClipConstructor::addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    if (projectManager_) projectManager_->addVideoClip(clip, index);
}

void ZanfoClipConstructor::setMediaClips(const std::vector<std::shared_ptr<ZanfoClip>>& clips) {
    if (!projectManager_) return;
    projectManager_->beginUpdate();
    // The old clips go first, so the new ones follow in vector order from an empty track; an empty
    // vector leaves it empty.
    projectManager_->deleteAllVideoClips();
    for (const std::shared_ptr<ZanfoClip>& clip : clips) projectManager_->addVideoClip(clip);
    projectManager_->commitUpdate();
}

void ZanfoClipConstructor::updateMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    // Tested before the batch opens, so a bad index deletes nothing: with 3 clips, 0 to 2 pass and
    // 3 is refused.
    if (!projectManager_ || index < 0 || index >= projectManager_->videoClipCount()) return;
    projectManager_->beginUpdate();
    projectManager_->deleteVideoClipAtIndex(index);
    // The delete shortened the list by one, so the old index is the gap: replacing index 2 of 3
    // inserts at the end of the remaining 2.
    projectManager_->addVideoClip(clip, index);
    projectManager_->commitUpdate();
}

void ZanfoClipConstructor::deleteMediaClipAtIndex(int64_t index) {
    if (projectManager_) projectManager_->deleteVideoClipAtIndex(index);
}

void ZanfoClipConstructor::deleteAllMediaClips() {
    if (projectManager_) projectManager_->deleteAllVideoClips();
}

void ZanfoClipConstructor::deleteLastMediaClip() {
    if (!projectManager_) return;
    const int64_t count = projectManager_->videoClipCount();
    // An empty track would otherwise ask for index -1.
    if (count > 0) deleteMediaClipAtIndex(count - 1);
}

std::vector<std::shared_ptr<ZanfoClip>> ZanfoClipConstructor::mediaClips() const {
    return projectManager_ ? projectManager_->videoClips()
                           : std::vector<std::shared_ptr<ZanfoClip>>();
}

std::shared_ptr<ZanfoClip> ZanfoClipConstructor::mediaClipAtIndex(int64_t index) const {
    std::vector<std::shared_ptr<ZanfoClip>> clips = mediaClips();
    if (index < 0 || static_cast<uint64_t>(index) >= clips.size()) return nullptr;
    return clips[static_cast<size_t>(index)];
}

std::optional<std::string> ZanfoClipConstructor::addImage(const ZanfoTextImage& image,
                                                          double duration, double animDuration) {
    if (!projectManager_) return std::nullopt;
    return addPhotoClip(image, projectManager_->photoDir(), duration, animDuration);
}

}  // namespace zanfo
