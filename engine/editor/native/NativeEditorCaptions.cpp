// NativeEditor captions and roll captions: caption layout with distance-field glyphs, the caption
// list, and the roll-caption items with their scheduler.

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/CaptionLayout.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NativeEditorSupport.h"
#include "engine/editor/native/RollCaptionEditorAdapter.h"
#include "engine/model/Caption.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {
// Keeps the editor's captions and roll-caption items in step with the service that shows them. A
// caption is laid out first, then put in captions_ and handed to the service as a named task;
// updates and removals look it up in that list by pointer. Roll items are merely collected until
// ApplyRollCaptionEffects copies them out for the scheduler, and ClearRollCaptionEffects empties
// the list and deletes their views. mutex_ guards both lists and is released before layout,
// service tasks or the scheduler run, so those may call back into the editor.
constexpr int32_t kCaptionViewType = 5;
}  // namespace

// Runs three gates in order, live editor, non-null caption and not yet listed, then layout, and
// leaves the listing and sending to SendAddCaption.
int32_t NativeEditor::AddCaption(const std::shared_ptr<Caption>& caption) {
    UMB_LOGD(kNativeEditorTag, "native editor AddCaption [%s]",
             caption ? CaptionLayout::Describe(*caption).c_str() : "null");
    if (!Live("AddCaption")) return kNativeEditorNotReady;
    if (!caption) {
        UMB_LOGE(kNativeEditorTag, "editor caption is invalid");
        return kNativeEditorBadArgument;
    }
    // A second add would give the caption a second layer whose first one nothing could remove.
    bool listed = false;
    {
        platform::MutexLock lock(mutex_);
        // Captions are matched by pointer, so two separate objects with the same text both count
        // as new.
        for (const auto& c : captions_) listed = listed || c == caption;
    }
    if (listed) {
        UMB_LOGE(kNativeEditorTag, "editor caption is already added");
        return kNativeEditorBadArgument;
    }
    // A caption whose text cannot be laid out is refused: neither listed nor sent, no event.
    if (const int32_t layout = GenerateCaptionLayout(*caption); layout != 0) {
        UMB_LOGE(kNativeEditorTag, "AddCaption layout failed. ret[%d]", layout);
        return layout;
    }
    const int32_t rc = SendAddCaption(caption);
    // A negative code is the failure here; zero and positive answers go back to the caller without
    // a log line.
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "AddCaption message send failed. ret[%d]", rc);
    // The reporter's text variant takes encoded parameter pairs, which would drop the description.
    Report(3053, "%s", CaptionLayout::Describe(*caption).c_str());
    return rc;
}

// Lists the laid-out caption and hands it to the service.
int32_t NativeEditor::SendAddCaption(const std::shared_ptr<Caption>& caption) {
    // The service is fetched again because the editor may have stopped being live while the layout
    // ran. In that case the caption is not listed.
    auto service = Live("AddCaption");
    if (!service) return kNativeEditorNotReady;
    {
        platform::MutexLock lock(mutex_);
        // The entry is listed before the task runs, so Captions and FindCaptions can already
        // return it while the service is still handling the add.
        captions_.push_back(caption);
    }
    const int32_t rc = RunTask(service, "AddCaption", caption);
    caption->resetDirtyFlag();
    return rc;
}

// Accepts a caption that AddCaption has listed, does the cheapest layout its dirty flags call for,
// then sends it on. With neither flag set no layout is done, but the caption is still sent.
int32_t NativeEditor::UpdateCaption(const Caption* caption) {
    UMB_LOGD(kNativeEditorTag, "native editor UpdateCaption [%s]",
             caption ? CaptionLayout::Describe(*caption).c_str() : "null");
    auto service = Live("UpdateCaption");
    if (!service) return kNativeEditorNotReady;
    // This shared pointer keeps the caption alive through layout and sending even if RemoveCaption
    // drops it from the list meanwhile.
    std::shared_ptr<Caption> listed;
    {
        platform::MutexLock lock(mutex_);
        for (const auto& c : captions_)
            if (caption && c.get() == caption) listed = c;
    }
    if (!listed) {
        UMB_LOGE(kNativeEditorTag, "editor caption is invalid");
        return kNativeEditorNotReady;
    }
    int32_t layout = 0;
    // A rebuild is tested first because full generation also positions the glyphs; with both flags
    // set a relayout alone would not be enough.
    if (listed->needRebuild())
        layout = GenerateCaptionLayout(*listed);
    else if (listed->needRelayout())
        layout = RelayoutCaption(*listed);
    // A text that can no longer be laid out is not sent: the service keeps the last good one and
    // the dirty flags stay for a later update.
    if (layout != 0) {
        UMB_LOGE(kNativeEditorTag, "update caption layout failed. ret[%d]", layout);
        return layout;
    }
    // This follows the layout check, so a failed layout leaves the render data as it was. The
    // current display size is read on every update.
    listed->prepareRenderData(static_cast<float>(DisplayWidth()),
                              static_cast<float>(DisplayHeight()));
    const int32_t rc = RunTask(service, "UpdateCaption", listed);
    // The flags survive a failed send, so the next UpdateCaption lays the text out and sends it
    // again.
    if (rc == 0) listed->resetDirtyFlag();
    Report(3054, "%s", CaptionLayout::Describe(*listed).c_str());
    return rc;
}

// Works in two locked steps with the view deletion between them, since DeleteView must not run
// under mutex_.
int32_t NativeEditor::RemoveCaption(const Caption* caption) {
    if (!Live("RemoveCaption")) return kNativeEditorNotReady;
    int32_t id = 0;
    bool found = false;
    {
        platform::MutexLock lock(mutex_);
        for (const auto& c : captions_)
            if (caption && c.get() == caption) found = true;
        // The id is read under the lock, while the list still holds a reference; after it, another
        // thread could remove the caption and free it.
        if (found) id = caption->getId();
    }
    if (!found) {
        UMB_LOGE(kNativeEditorTag, "editor caption is invalid");
        return kNativeEditorNotReady;
    }
    const int32_t rc = DeleteView(id, kCaptionViewType, 1);
    platform::MutexLock lock(mutex_);
    // Erases by pointer instead of a remembered position, because the list may have changed while
    // the lock was released. If the entry is already gone, nothing happens.
    captions_.erase(std::remove_if(captions_.begin(), captions_.end(),
                                   [caption](const auto& c) { return c.get() == caption; }),
                    captions_.end());
    return rc;
}

// Matches are appended to out without clearing it, so entries the caller already had stay in
// front.
int32_t NativeEditor::FindCaptions(int64_t time, std::vector<std::shared_ptr<Caption>>* out) {
    if (!Live("FindCaptions")) return kNativeEditorNotReady;
    if (!out || time < 0) {
        UMB_LOGE(kNativeEditorTag, "find captions: bad argument, time %lld",
                 static_cast<long long>(time));
        return kNativeEditorBadArgument;
    }
    // The listed captions whose span [start, start + duration) holds the time, in list order.
    platform::MutexLock lock(mutex_);
    for (const auto& c : captions_) {
        const int64_t start = c->getStartTime();
        // Comparing time - start avoids forming start + duration, which could overflow. With start
        // 1000 and duration 500, time 1499 gives 499 and matches, while 1500 gives 500 and does
        // not. A zero duration matches no time.
        if (time >= start && c->getDuration() > 0 && time - start < c->getDuration())
            out->push_back(c);
    }
    return 0;
}

int32_t NativeEditor::AddRollCaptionItemView(int32_t id, int32_t unused1, int32_t unused2,
                                             int64_t start, int64_t end, float x, float y,
                                             float width, float height, float rotation) {
    (void)unused1, (void)unused2;
    platform::MutexLock lock(mutex_);
    // The list is created on the first call, even if the item is then refused. Its existence is
    // what ApplyRollCaptionEffects and ClearRollCaptionEffects test, so after this they no longer
    // answer not ready for a missing list.
    if (!rollItems_) rollItems_ = std::make_unique<RollCaptionItemViewList>();
    // A negative id is taken as an error code and passed back unchanged.
    if (id < 0) {
        UMB_LOGE(kNativeEditorTag, "AddRollCaptionItemView message send failed. ret[%d]", id);
        return id;
    }
    const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) &&
                        std::isfinite(height) && std::isfinite(rotation);
    // An end equal to the start is accepted; just an end before the start is refused.
    if (!finite || start < 0 || end < start) {
        UMB_LOGE(kNativeEditorTag,
                 "AddRollCaptionItemView bad argument, id[%d] start[%lld] end[%lld]", id,
                 static_cast<long long>(start), static_cast<long long>(end));
        return kNativeEditorBadArgument;
    }
    rollItems_->add(rollItems_->size(), RollCaptionItemView::FromEditorRect(
                                            id, start, end, x, y, width, height, rotation));
    return id;
}

int32_t NativeEditor::ApplyRollCaptionEffects() {
    if (!Live("ApplyRollCaptionEffects")) return kNativeEditorNotReady;
    // A local list, so the scheduler can walk the items while other threads add to rollItems_.
    RollCaptionItemViewList items;
    {
        platform::MutexLock lock(mutex_);
        // Checked before the layout request, so nothing is sent to the service when no roll item
        // list exists.
        if (!rollItems_) return kNativeEditorNotReady;
    }
    // The answer is not used: RequestLayout logs its own failure and the effects are applied
    // regardless.
    RequestLayout(1);
    {
        platform::MutexLock lock(mutex_);
        // This sorts the editor's own list, not the copy, so RollCaptionItems returns start-time
        // order afterwards too.
        rollItems_->sortByStartTime();
        for (const auto& item : rollItems_->items()) items.add(items.size(), item);
    }
    // The scheduler calls back into the editor: no lock of the editor is held meanwhile.
    RollCaptionEditorAdapter adapter(this, DisplayWidth(), DisplayHeight());
    return rollScheduler_.applyRollCaption(&adapter, &items);
}

int32_t NativeEditor::ClearRollCaptionEffects() {
    if (!Live("ClearRollCaptionEffects")) return kNativeEditorNotReady;
    RollCaptionItemViewList items;
    {
        platform::MutexLock lock(mutex_);
        if (!rollItems_) return kNativeEditorNotReady;
        // Copying and clearing under one lock means an item added later belongs to the next round
        // and is not lost. The views are then deleted from the copy, without the lock.
        for (const auto& item : rollItems_->items()) items.add(items.size(), item);
        rollItems_->clear();
    }
    for (const auto& item : items.items())
        if (item) DeleteView(item->getId(), static_cast<int32_t>(item->getViewType()), 0);
    // One request after the loop covers all the deleted views.
    RequestLayout(1);
    return 0;
}

std::vector<std::shared_ptr<Caption>> NativeEditor::Captions() {
    // The vector is copied under the lock, so callers can iterate freely, but the captions in it
    // are the editor's own objects.
    platform::MutexLock lock(mutex_);
    return captions_;
}

std::vector<std::shared_ptr<RollCaptionItemView>> NativeEditor::RollCaptionItems() {
    platform::MutexLock lock(mutex_);
    if (!rollItems_) return {};
    return rollItems_->items();
}

// The glyph border: 12 when the render side has fragment depth, else 0.
int32_t NativeEditor::GenerateCaptionLayout(Caption& caption) {
    auto service = Live("GenerateCaptionLayout");
    if (!service) return kNativeEditorNotReady;
    // Any nonzero answer, a failed task included, means no border, so the layout goes on without
    // it.
    const float border =
        RunTask(service, "CheckFragDepthCallback") == 0 ? CaptionLayout::kBorder : 0.0f;
    return CaptionLayout::Generate(caption, sdf_, border, DisplayWidth(), DisplayHeight());
}

// Repositions the glyphs the caption already has. The editor's sdf_ is not passed, so no glyph
// fields are fetched unless the fallback to GenerateCaptionLayout is taken.
int32_t NativeEditor::RelayoutCaption(Caption& caption) {
    auto service = Live("RelayoutCaption");
    if (!service) return kNativeEditorNotReady;
    const float border =
        RunTask(service, "CheckFragDepthCallback") == 0 ? CaptionLayout::kBorder : 0.0f;
    const int32_t rc = CaptionLayout::Relayout(caption, border);
    // Another glyph count: the boxes cannot be matched to the fields, so lay out in full.
    if (rc == CaptionLayout::kGlyphCountChanged) return GenerateCaptionLayout(caption);
    return rc;
}

void NativeEditor::ScaleGlyphLayout(TextBitmapData& layout, float margin, float border,
                                    float scale) {
    CaptionLayout::ScaleGlyphLayout(layout, margin, border, scale);
}

// Forwards to CaptionLayout with the editor's own sdf_ as the glyph source.
void NativeEditor::FetchGlyphSdfs(const TextGeneratorParam& request, TextBitmapData& layout,
                                  float margin, float border, float scale) {
    CaptionLayout::FetchGlyphSdfs(sdf_, request, layout, margin, border, scale);
}

int32_t NativeEditor::RequestLayout(int32_t value) {
    auto service = Live("RequestLayout");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "RequestLayout", value);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send requestLayout req failed. ret[%d]", rc);
    return rc;
}

}  // namespace zerivo::nerbo
