/*
 * Adds, deletes and edits the overlay views of a layout. Each view lives twice: as an action in
 * the layout, and as a plain pointer in the list its display has in the layout's view slots. The
 * add calls check the option's tag and then share one helper that makes the action and appends it
 * to the list. The removal calls keep both places in step, because a pointer left in a list after
 * its action is deleted would dangle. The edit calls change an option in place and create no
 * action.
 */
#include "engine/layout/Image.h"

#include <algorithm>

#include "engine/layout/OptionCast.h"
#include "engine/layout/ViewOptionEdits.h"
#include "engine/model/StickerOptions.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// The callers have already checked the option. A display's list comes into being with its first
// view, and appending makes the adding order the list order.
void AddView(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
             int32_t displayId) {
    Action* action = layout.createAction();
    action->setOption(std::move(option));
    layout.slots().views[displayId].push_back(action);
    if (outId) *outId = action->getId();
    TOLM_LOG(tolm::kLogDebug)("add gif id %u", action->getId());
}

// The pointer borrows from the shared option, so callers read through it only before they move the
// option on. A null option or another tag gives null.
template <class T>
T* Tagged(const std::shared_ptr<Option>& option, int32_t tag) {
    return option && option->tag == tag ? OptionAs<T>(option) : nullptr;
}

}  // namespace

void Image::addGif(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                   int32_t displayId) {
    const auto* gif = Tagged<GifOption>(option, kTagOfGifSticker);
    if (!gif) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("add gif index 0 png path:%s", gif->framePaths.empty() ? "" : gif->framePaths.front().c_str());
    AddView(layout, outId, std::move(option), displayId);
}

void Image::addText(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                    int32_t displayId) {
    const auto* image = Tagged<ImageBufferOption>(option, kTagOfImageBuffer);
    if (!image) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("add text x:%f y:%f width:%f height:%f isText:%d", image->centerX, image->centerY,
     image->stickerWidth, image->stickerHeight, image->pixelFlag == 0 ? 1 : 0);
    AddView(layout, outId, std::move(option), displayId);
}

bool Image::addImage(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                     int32_t displayId) {
    const auto* image = Tagged<ImageFileOption>(option, kTagOfImageFile);
    if (!image) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return false;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("add image filePath:%s x:%f y:%f width:%f height:%f rotate:%f", image->path.c_str(),
     image->centerX, image->centerY, image->stickerWidth, image->stickerHeight, image->rotation);
    AddView(layout, outId, std::move(option), displayId);
    return true;
}

void Image::removeView(BaseLayout& layout, uint32_t viewId, int32_t displayId) {
    auto views = layout.slots().views.find(displayId);
    if (views == layout.slots().views.end()) return;
    auto& list = views->second;
    auto removed = std::remove_if(list.begin(), list.end(),
                                  [viewId](const Action* view) { return view->getId() == viewId; });
    if (removed == list.end()) return;
    // The pointer leaves the list before the action is deleted, since the search above reads the
    // id through it. A list that becomes empty stays under its display.
    list.erase(removed, list.end());
    layout.removeActionById(viewId);
}

void Image::removeAllViews(BaseLayout& layout, int32_t displayId) {
    auto views = layout.slots().views.find(displayId);
    if (views == layout.slots().views.end()) return;
    for (Action* view : views->second) {
        view->clear();
        layout.removeAction(view);
    }
    // The entry goes only after the loop, which walks the list stored inside it.
    layout.slots().views.erase(views);
}

// Searches the lists of all displays, as the caller gives only a view id. The first match ends the
// search, whether or not its option takes the rotation.
std::shared_ptr<Option> Image::setViewRotation(BaseLayout& layout, uint32_t viewId, float degrees) {
    for (const auto& [displayId, list] : layout.slots().views) {
        for (Action* view : list) {
            if (view->getId() != viewId) continue;
            std::shared_ptr<Option> option = view->getOption();
            if (!RotateViewOption(option.get(), degrees)) {
                TOLM_LOG(tolm::kLogWarning)
                ("view %u of tag %d takes no rotation", viewId, option ? option->tag : -1);
                return nullptr;
            }
            return option;
        }
    }
    return nullptr;
}

bool Image::setViewRenderSize(const std::shared_ptr<Option>& option, float width, float height) {
    return SetViewRenderSize(option.get(), width, height);
}

}  // namespace zerivo::nerbo
