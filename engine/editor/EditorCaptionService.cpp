// The editor service's captions: a three-level image group per caption (bubble, text box,
// glyphs), kept so that a layout rebuild lays it out again under the same id.

#include <cmath>
#include <type_traits>

#include "engine/base/FileSystem.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorCaptionOptions.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/layout/OptionCast.h"
#include "engine/model/ActionId.h"
#include "engine/model/Caption.h"

namespace zerivo::nerbo {
namespace {

// The text box action of a caption group: its first attachment with a tag-26 option.
Action* TextBox(Action* group) {
    // Accepting null lets callers pass the result of FindAction straight in and test both pointers
    // afterwards.
    if (!group) return nullptr;
    for (Action* each : group->getAttachments()) {
        if (each && each->getOption() && each->getOption()->tag == kTagOfCompositeImage) {
            return each;
        }
    }
    return nullptr;
}

// Place, size, scale and rotation finite and within the view's reach (sizes up to 100 views).
bool SaneGeometry(const Caption& caption) {
    // NaN and infinity are refused along with large values, so the option code gets only finite
    // numbers from these fields.
    auto fine = [](float v) { return std::isfinite(v) && std::fabs(v) <= 100.0f; };
    const tolm::Vec2 vectors[] = {caption.getPosition(),     caption.getSize(),
                                  caption.getTextPosition(), caption.getTextSize(),
                                  caption.getShadowOffset(), caption.getBackgroundPadding()};
    for (const tolm::Vec2& v : vectors) {
        if (!fine(v.x) || !fine(v.y)) return false;
    }
    // Rotations need only be finite, as they are not bound to the view's size. A duration of 0 is
    // accepted, a negative one is not.
    return fine(caption.getScale()) && std::isfinite(caption.getRotate()) &&
           std::isfinite(caption.getTextRotate()) && caption.getDuration() >= 0 &&
           caption.getTextDuration() >= 0;
}

}  // namespace

// Takes the times now in the options as the requested ones, remaps them and writes the result back
// through ApplyCaptionSpans. The options must therefore hold the caption's own times beforehand: a
// second call without refilling them would start from times already remapped.
void EditorService::RetimeCaption(EditorFilterState::CaptionEntry& entry) {
    entry.groupSpan =
        RetimedSpan::Given(entry.group->tag, entry.group->start, entry.group->duration);
    entry.boxSpan = RetimedSpan::Given(entry.box->tag, entry.box->start, entry.box->duration);
    entry.glyphSpans.clear();
    RetimeGroup group{&entry.groupSpan, &entry.boxSpan};
    entry.glyphSpans.reserve(entry.glyphs.size());
    for (const auto& glyph : entry.glyphs) {
        entry.glyphSpans.push_back(RetimedSpan::Given(glyph->tag, glyph->start, glyph->duration));
    }
    // Pointers to the glyph spans are taken only once the vector is complete, because growing it
    // could move the elements and leave earlier pointers dangling.
    for (auto& span : entry.glyphSpans) group.push_back(&span);
    RemapThroughTimeEffect(group, RetimeGroupKind::kCaptions);
    ApplyCaptionSpans(entry);
}

// Writes the spans into copies of the options and, if the caption is laid out, hands these copies
// to its actions. The entry and the layout then share the same option objects.
void EditorService::ApplyCaptionSpans(EditorFilterState::CaptionEntry& entry) {
    auto place = [](auto& option, const RetimedSpan& span) {
        // Copies with the option's concrete type and swaps the pointer, so a reader still holding
        // the previous object never sees its times change.
        option = std::make_shared<std::remove_reference_t<decltype(*option)>>(*option);
        option->start = span.start;
        option->duration = span.duration;
        option->timeMap = span.entries;
    };
    place(entry.group, entry.groupSpan);
    place(entry.box, entry.boxSpan);
    for (size_t i = 0; i < entry.glyphs.size() && i < entry.glyphSpans.size(); ++i) {
        // Glyphs are stored as base options, so the cast is needed to reach the times and to copy
        // the full object. Any other kind keeps its option as it is.
        auto* text = OptionAs<CompoundTextOption>(entry.glyphs[i]);
        if (!text) continue;
        auto copy = std::make_shared<CompoundTextOption>(*text);
        copy->start = entry.glyphSpans[i].start;
        copy->duration = entry.glyphSpans[i].duration;
        copy->timeMap = entry.glyphSpans[i].entries;
        entry.glyphs[i] = copy;
    }
    // With no live layout or no action id, the new options simply wait in the entry, where
    // LayOutCaption picks them up. AddCaption takes this way out, since it retimes before it lays
    // out.
    if (!LayoutLive() || entry.actionId == 0) return;
    Action* group = layout_.FindAction(entry.actionId);
    Action* box = TextBox(group);
    if (!group || !box) return;
    group->setOption(entry.group);
    box->setOption(entry.box);
    const auto& attached = box->getAttachments();
    // Attachments and glyph options are matched by index, so both lists must be in the same order;
    // the double bound covers lists of unequal length.
    for (size_t i = 0; i < attached.size() && i < entry.glyphs.size(); ++i) {
        attached[i]->setOption(entry.glyphs[i]);
    }
}

void EditorService::LayOutCaption(EditorFilterState::CaptionEntry& entry) {
    // Cleared first, so that if no new id is written the entry counts as not laid out and a stale
    // id is not used.
    entry.actionId = 0;
    layout_.AddCompoundTextGroup(&entry.actionId, entry.group, entry.box, entry.glyphs);
}

// Prepares the whole entry locally and stores it only once its options, times and id are settled.
// A refused caption therefore leaves no trace in the state.
int32_t EditorService::AddCaption(const std::shared_ptr<Caption>& caption) {
    if (!caption || !SaneGeometry(*caption)) {
        UMB_LOGE(kEditorServiceTag, "AddCaption without a caption or with a bad rectangle");
        return kEditorBadArgument;
    }
    if (!filterState_.fileSystem)
        filterState_.fileSystem = avbase::util::CreatePlatformFileSystem();
    EditorFilterState::CaptionEntry entry;
    entry.caption = caption;
    entry.group = std::make_shared<GifContainerOption>();
    entry.box = std::make_shared<CompositeImageOption>();
    // The new entry's bubble id is still 0, so a bubble with any other id has its frames copied in
    // here.
    FillCaptionGroupOption(*entry.group, *caption, entry.bubbleId);
    FillTextBoxOption(*entry.box, *caption, displayWidth_, displayHeight_);
    const tolm::Ref<tolm::Image> font =
        DecodeFontTexture(caption->getFontTexturePath(), filterState_.fileSystem);
    entry.glyphs = BuildGlyphOptions(*caption, font);
    RegisterFilterRetiming();
    // Must come after the fill calls, which write the requested times, and before the layout, so
    // that the group goes in with its remapped times.
    RetimeCaption(entry);
    uint32_t id = 0;
    if (LayoutLive()) {
        LayOutCaption(entry);
        id = entry.actionId;
    }
    // The first action id doubles as the public id; without a live layout one is drawn from
    // nextActionId. A later layout may change entry.actionId, but the map key stays, so the two
    // must not be used for each other.
    if (id == 0) id = nextActionId();
    // UpdateCaption finds the entry through this id, so the caller has to keep using the same
    // caption or its id.
    caption->setId(int32_t(id));
    // The entry is moved from here on, which is why the code below uses the local `id`.
    filterState_.captions[id] = std::move(entry);
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    const auto& animations = caption->getFrameAnimationList();
    if (animations.empty()) return 0;
    // A failure is returned to the caller, but the caption stays registered and laid out.
    return SendFrameAnimations(id, false, {animations.begin(), animations.end()},
                               "send addCaption FrameAnimationList failed,ret is %d");
}

int32_t EditorService::UpdateCaption(const std::shared_ptr<Caption>& caption) {
    if (!caption || !SaneGeometry(*caption)) {
        UMB_LOGE(kEditorServiceTag, "UpdateCaption without a caption or with a bad rectangle");
        return kEditorBadArgument;
    }
    auto found = filterState_.captions.find(uint32_t(caption->getId()));
    if (found == filterState_.captions.end()) {
        UMB_LOGE(kEditorServiceTag, "UpdateCaption unknown caption %d", caption->getId());
        return kEditorCaptionUnknown;
    }
    EditorFilterState::CaptionEntry& entry = found->second;
    entry.caption = caption;
    // Fresh options: the render side may still read the ones it holds.
    entry.group = std::make_shared<GifContainerOption>(*entry.group);
    entry.box = std::make_shared<CompositeImageOption>(*entry.box);
    FillCaptionGroupOption(*entry.group, *caption, entry.bubbleId);
    FillTextBoxOption(*entry.box, *caption, displayWidth_, displayHeight_);
    const tolm::Ref<tolm::Image> font =
        DecodeFontTexture(caption->getFontTexturePath(), filterState_.fileSystem);
    // Decides between new glyph options with new pixels and restyled copies of the present ones.
    // Without a rebuild the old bitmaps stay in use.
    const bool rebuild = caption->needRebuild();
    if (rebuild) {
        entry.glyphs = BuildGlyphOptions(*caption, font);
    } else {
        std::vector<std::shared_ptr<Option>> copies;
        for (const auto& glyph : entry.glyphs) {
            auto* text = OptionAs<CompoundTextOption>(glyph);
            // Only text options are copied, because UpdateGlyphOptions changes no others; the rest
            // can go on being shared.
            copies.push_back(text ? std::make_shared<CompoundTextOption>(*text) : glyph);
        }
        UpdateGlyphOptions(copies, *caption, font);
        entry.glyphs = std::move(copies);
    }
    if (LayoutLive()) {
        Action* group = layout_.FindAction(entry.actionId);
        Action* box = TextBox(group);
        if (!group || !box) {
            UMB_LOGE(kEditorServiceTag, "UpdateCaption caption %d not in the layout",
                     caption->getId());
            return kEditorCaptionUnknown;
        }
        group->setOption(entry.group);
        box->setOption(entry.box);
        // The attachments have to correspond to entry.glyphs before RetimeCaption below, which
        // hands options to them by index. A rebuild may change the number of glyphs, so it passes
        // the full list to the layout; otherwise swapping the options is enough.
        if (rebuild) {
            layout_.UpdateCompoundTextGroup(box, entry.glyphs);
        } else {
            const auto& attached = box->getAttachments();
            for (size_t i = 0; i < attached.size() && i < entry.glyphs.size(); ++i) {
                attached[i]->setOption(entry.glyphs[i]);
            }
        }
    }
    // The options carry the requested times again after the refill. This remaps them and, in a
    // live layout, sets the actions' options once more with the final times.
    RetimeCaption(entry);
    int32_t rc = 0;
    if (caption->isDirty(Caption::kDirtyFrameAnimation) && render_) {
        const uint32_t id = uint32_t(caption->getId());
        // The old animations are cleared before the new list is sent, so that the two do not add
        // up. If clearing fails, nothing is sent and that code is returned; an empty new list
        // leaves the caption with none.
        rc = ClearFrameAnimation(ClearFrameAnimationArgs{int32_t(id), 0});
        if (rc != 0) {
            UMB_LOGE(kEditorServiceTag,
                     "send updateCaption Clear FrameAnimationList failed,ret is %d", rc);
        } else if (const auto& animations = caption->getFrameAnimationList(); !animations.empty()) {
            rc = SendFrameAnimations(id, false, {animations.begin(), animations.end()},
                                     "send updateCaption Add FrameAnimationList failed,ret is %d");
        }
    }
    // Reached even when the animation calls failed, so the caption's new look is still shown.
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return rc;
}

// False tells the caller that no caption has this id, and nothing was changed.
bool EditorService::DeleteCaptionView(uint32_t id) {
    auto found = filterState_.captions.find(id);
    if (found == filterState_.captions.end()) return false;
    // The view is deleted by its action id, since the public id may no longer match the layout
    // after a rebuild. This comes before the erase, which invalidates `found`.
    if (LayoutLive() && found->second.actionId != 0) layout_.DeleteView(found->second.actionId);
    filterState_.captions.erase(found);
    UpdateSceneLayout(true, false);
    return true;
}

}  // namespace zerivo::nerbo
