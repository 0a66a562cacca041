// The editor's roll captions: its composer, the display size it answers as the composer's
// delegate, and the recording of the list the composer reports.

#include <memory>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorRecordSupport.h"

namespace zanfo {

std::shared_ptr<ZanfoRollCaptionComposer> ZanfoEditor::rollCaptionComposer() {
    if (!rollCaptionComposer_) {
        rollCaptionComposer_ = ZanfoRollCaptionComposer::init();
        rollCaptionComposer_->setDelegate(weak_from_this());
    }
    rollCaptionComposer_->setHandle(editorHandle());
    return rollCaptionComposer_;
}

void ZanfoEditor::releaseRollCaptionComposer() {
    if (!rollCaptionComposer_) return;
    rollCaptionComposer_->setDelegate({});
    rollCaptionComposer_->setHandle(0);
    rollCaptionComposer_.reset();
}

void ZanfoEditor::rollCaptionComposerDidUpdateData(
    const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& captionList) {
    proj_setRollCaptionList(captionList);
}

void ZanfoEditor::proj_setRollCaptionList(
    const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& captionList) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    manager->updateRollCaptionList(captionList);
}

}  // namespace zanfo
