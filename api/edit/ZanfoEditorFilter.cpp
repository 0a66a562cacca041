// The editor's whole-timeline filters: its filter manager and filter render, the render requests
// it answers for the manager, the manager's reports it records, and the shader filter operations.

#include <memory>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"

namespace zanfo {

// Shader filter changes go from the editor to a manager created on first use, and the editor hands
// itself to that manager as both render and delegate. It passes weak references, so owning the
// manager makes no reference cycle, and it must already be held by a shared_ptr for them to work.
// Render requests reach filterRender_ while it exists and are otherwise just checked; delegate
// reports go on to the project record.
std::shared_ptr<ZanfoFilterManager> ZanfoEditor::getFilterManager() {
    if (!filterManager_) {
        filterManager_ = ZanfoFilterManager::init();
        filterManager_->setFilterRender(weak_from_this());
        filterManager_->setInnerDelegate(weak_from_this());
    }
    return filterManager_;
}

// An existing render is kept, so after a change of engine handle destoryFilterRender has to run
// first or the render stays with the handle it was created with.
void ZanfoEditor::setupFilterRender() {
    if (!filterRender_) filterRender_ = ZanfoFilterRender::initWithEditHandle(editorHandle());
}

void ZanfoEditor::destoryFilterRender() {
    filterRender_.reset();
}

void ZanfoEditor::releaseFilterManager() {
    if (!filterManager_) return;
    // Both links are cleared before the reference is dropped, because a caller of getFilterManager
    // may still hold this manager and would otherwise keep reaching the editor through it.
    filterManager_->setFilterRender({});
    filterManager_->setInnerDelegate({});
    filterManager_.reset();
}

int32_t ZanfoEditor::applyFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Effect) applyFilter:]");
    const std::string path = filter ? filter->path().value_or("") : "";
    if (path.empty()) {
        ZANFO_EDITOR_LOGE("applyFilter: %s", filter ? "the filter has no path" : "no filter");
        return -2;
    }
    return getFilterManager()->applyShadeFilterWithPath(path) ? 0 : -1;
}

int32_t ZanfoEditor::removeFilter() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Effect) removeFilter]");
    const std::shared_ptr<ZanfoFilterManager> manager = getFilterManager();
    const auto shaders = manager->getShaderFilterControllers();
    // Just the first shader filter is removed per call; with none in the list the manager gets
    // null and its answer is the result.
    return manager->removeFilter(shaders && !shaders->empty() ? shaders->front() : nullptr);
}

int32_t ZanfoEditor::render_addFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) {
    // Without a render nothing is drawn, and the result tells whether the controller itself is
    // acceptable.
    if (filterRender_) return filterRender_->render_addFilter(c);
    return ZanfoFilterRender::CheckFilter(c);
}

int32_t ZanfoEditor::render_removeFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) {
    if (filterRender_) return filterRender_->render_removeFilter(c);
    // A null controller fails both casts and so gives -1, like one of an unknown kind.
    const bool known = std::dynamic_pointer_cast<ZanfoLutFilterController>(c) ||
                       std::dynamic_pointer_cast<ZanfoShaderFilterController>(c);
    return known ? 0 : -1;
}

int32_t ZanfoEditor::render_updateFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) {
    if (filterRender_) return filterRender_->render_updateFilter(c);
    // As the render: only a look-up table has settings to change.
    if (!std::dynamic_pointer_cast<ZanfoLutFilterController>(c)) return -1;
    return ZanfoFilterRender::CheckFilter(c);
}

void ZanfoEditor::onZanfoFilterManagerDidAddFilterController(
    ZanfoFilterManager&, const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    proj_addFilterWithController(controller);
}

void ZanfoEditor::onZanfoFilterManagerWillRemoveFilterController(
    ZanfoFilterManager&, const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    proj_removeFilterWithController(controller);
}

void ZanfoEditor::onZanfoFilterManagerWillUpdateFilterController(
    ZanfoFilterManager&, const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    proj_updateFilterWithController(controller);
}

}  // namespace zanfo
