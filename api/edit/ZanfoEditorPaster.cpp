// The editor's older pasters: its paster manager and paster render, and the render requests it
// answers for the manager (or the application) with their records.

#include <memory>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"

namespace zanfo {
namespace {

// The request of a paster operation: no effect is -2; without an engine 0 (recorded as it is);
// with one, the render's answer.
template <typename Effect, typename Request>
int32_t EditorPasterRequest(const char* operation, const std::shared_ptr<Effect>& effect,
                            const std::shared_ptr<ZanfoPasterRender>& render, int64_t handle,
                            Request request) {
    // Tested before the engine, so a missing effect is refused even when there is nothing to
    // render with.
    if (!effect) {
        ZANFO_EDITOR_LOGE("%s: no paster", operation);
        return -2;
    }
    // The 0 counts as success for the callers, which is how pasters get recorded while no render
    // exists.
    if (!render || handle == 0) return 0;
    // Called before this function returns, so the callers' lambdas may capture their arguments by
    // reference.
    return request(*render);
}

}  // namespace

// The manager is made on the first call and kept. The three sizes are handed over only at that
// moment here; a later call returns the same manager without passing them again.
std::shared_ptr<ZanfoPasterManager> ZanfoEditor::getPasterManager() {
    if (!pasterManager_) {
        pasterManager_ = ZanfoPasterManager::init();
        // The manager is given the editor, not pasterRender_, so its requests pass through the
        // methods below and are recorded as well as rendered. shared_from_this needs the editor to
        // be owned by a shared_ptr already, so this cannot run in its constructor.
        pasterManager_->setPasterRender(
            std::static_pointer_cast<ZanfoIPasterRender>(shared_from_this()));
        pasterManager_->setDisplaySize(curDisplaySize_);
        pasterManager_->setOutputSize(outputSize_);
        pasterManager_->setPreviewRenderSize(getPreviewRenderSize());
    }
    return pasterManager_;
}

std::shared_ptr<ZanfoIPasterRender> ZanfoEditor::getPasterRender() {
    return std::static_pointer_cast<ZanfoIPasterRender>(shared_from_this());
}

// An existing render is kept with the handle it was made for; to bind one to a new handle, call
// destoryPasterRender first.
void ZanfoEditor::setupPasterRender() {
    if (!pasterRender_) pasterRender_ = ZanfoPasterRender::initWithEditHandle(editorHandle());
}

// A second call does nothing. Afterwards the paster requests answer 0 and are recorded without
// being rendered.
void ZanfoEditor::destoryPasterRender() {
    if (!pasterRender_) return;
    pasterRender_->destory();
    pasterRender_.reset();
}

int32_t ZanfoEditor::addGifPaster(const std::shared_ptr<ZanfoEffectPaster>& paster) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Sticker) addGifPaster:]");
    const int32_t result = EditorPasterRequest(
        "addGifPaster", paster, pasterRender_, editorHandle(),
        [&paster](ZanfoPasterRender& render) { return render.addGifPaster(paster); });
    // A negative answer, be it the -2 for no paster or the render's own failure, leaves the
    // project as it was.
    if (result >= 0) proj_addGif(paster);
    return result;
}

int32_t ZanfoEditor::addSubtitlePaster(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle,
                                       const std::shared_ptr<const ZanfoTextImage>& textImage) {
    // Set before the request, so both the render and the record meet a subtitle that has its
    // image. The image stays set even if the request fails. The null test is needed because the
    // missing paster is refused only further down.
    if (subtitle) subtitle->setRenderImage(textImage);
    mirdle_sendCommonInterface("-[ZanfoEditor(Sticker) addSubtitlePaster:textImage:]");
    const int32_t result = EditorPasterRequest(
        "addSubtitlePaster", subtitle, pasterRender_, editorHandle(),
        [&](ZanfoPasterRender& render) { return render.addSubtitlePaster(subtitle, textImage); });
    if (result >= 0) proj_addSubtitle(subtitle);
    return result;
}

int32_t ZanfoEditor::addCaptionPaster(const std::shared_ptr<ZanfoEffectCaption>& caption,
                                      const std::shared_ptr<const ZanfoTextImage>& textImage) {
    // As with the subtitle, the image is in place before the caption is rendered or recorded.
    if (caption) caption->setRenderImage(textImage);
    mirdle_sendCommonInterface("-[ZanfoEditor(Sticker) addCaptionPaster:textImage:]");
    const int32_t result = EditorPasterRequest(
        "addCaptionPaster", caption, pasterRender_, editorHandle(),
        [&](ZanfoPasterRender& render) { return render.addCaptionPaster(caption, textImage); });
    if (result >= 0) proj_addBubbleCaption(caption);
    return result;
}

// Unlike the adding methods, which record on any answer >= 0, this one drops the record only on
// exactly 0. A null paster has already become -2 by then, so the reads of originVid never meet
// one.
int32_t ZanfoEditor::removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Sticker) removePaster:]");
    const int32_t result = EditorPasterRequest(
        "removePaster", paster, pasterRender_, editorHandle(),
        [&paster](ZanfoPasterRender& render) { return render.removePaster(paster); });
    // A paster that never reached the project (its first edit) has no track to remove.
    if (result == 0 && projectManager_ && projectManager_->findStickerWithId(paster->originVid()))
        proj_removeSticker(paster->originVid());
    return result;
}

}  // namespace zanfo
