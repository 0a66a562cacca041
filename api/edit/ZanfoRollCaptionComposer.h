#pragma once
// ZanfoRollCaptionComposer: shows roll captions, lines of text each over its own time range that
// the engine animates together. show draws each line once into a picture (ZanfoRollCaptionLabel),
// adds the picture as a text image view (nerbo_editor_add_img_view, view type 4), registers that
// view as a roll-caption item with its placement and range (nerbo_add_rollCaption_itemView) and
// then applies the roll-caption animation to all items (nerbo_apply_rollCaptionEffects); what the
// engine held before is cleared first, so it never holds two generations of lines.
//
// Layout of one line on a display of W x H points (rectWithTextModel): left margin L = W / 10, a
// right gap G drawn between W / 20 and W / 5 (m = the gap generator's next value modulo 100,
// G = a + (b - a) x m / 100), room R = W - L - G - 12 (each truncated). The text at 16 points
// needs F points; the font size becomes R / F x 16 so that the line fills its room. The frame's
// origin holds the line's centre (L + w / 2, H / 2), its size the fitted size rounded up. An item
// with an outline colour is drawn outlined only, strokeColorWidth(line height) percent of the
// font size wide.
//
// The gap generator is the composer's own, seeded from the device unless seeded
// (seedGapGenerator): the same seed gives the same gaps.
//
// Results and failures: every operation without a handle logs "handle is nullprt." and does
// nothing (show and reset answer false). show answers true only when every listed line reached the
// engine and the engine applied the animation: a line that cannot be laid out or drawn (no font,
// a text too long for its room, a picture too large), a time that does not convert, and a view or
// registration the engine refuses skip that line (logged) and make the answer false; the other
// lines are still shown. A display side that is not a finite number from 0 to kMaxDisplaySide,
// or a single side of 0, stops show with false before any line reaches the engine (both sides 0:
// "displaySize is zero.").
//
// Thread contract: the main queue, like the editor that owns it; each engine call waits for the
// native editor. Ownership: held by std::shared_ptr; the delegate is held weakly, the items are
// shared with the caller (show writes the end of an item whose end was 0).

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "api/edit/ZanfoRollCaptionComposerDelegate.h"
#include "api/edit/ZanfoRollCaptionLabel.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"

namespace zanfo {

class ZanfoRollCaptionComposer {
  public:
    using ItemList = std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>;

    static constexpr double kBaseFontSize = 16.0;
    // Points between the room and the gap.
    static constexpr double kRoomInset = 12.0;
    // The engine's view type of a roll-caption line.
    static constexpr int32_t kViewType = 4;
    // Display sides beyond this are refused (the engine's largest display).
    static constexpr double kMaxDisplaySide = 16384.0;
    // Lines that would need a smaller font (a text too long for its room) are skipped.
    static constexpr double kMinFontSize = 1.0;

    // One line laid out (rectWithTextModel).
    struct Layout {
        ZanfoRollCaptionLabel::Status status = ZanfoRollCaptionLabel::Status::kEmptyText;
        ZanfoSize display;       // W x H the line was laid out against
        int32_t margin = 0;      // L
        int32_t gap = 0;         // G
        int32_t room = 0;        // R
        double neededWidth = 0;  // F: points the text needs at kBaseFontSize
        double fontSize = 0;
        double lineHeight = 0;   // at fontSize
        double strokeWidth = 0;  // percent of the font size; 0 without an outline
        ZanfoRect frame;         // origin: the line's centre; size: the fitted size rounded up
        std::optional<ZanfoRollCaptionLabel> label;  // at fontSize, when laid out
    };

    ZanfoRollCaptionComposer();
    static std::shared_ptr<ZanfoRollCaptionComposer> init() {
        return std::make_shared<ZanfoRollCaptionComposer>();
    }
    ZanfoRollCaptionComposer(const ZanfoRollCaptionComposer&) = delete;
    ZanfoRollCaptionComposer& operator=(const ZanfoRollCaptionComposer&) = delete;

    int64_t handle() const { return handle_; }
    void setHandle(int64_t handle) { handle_ = handle; }
    std::shared_ptr<ZanfoRollCaptionComposerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZanfoRollCaptionComposerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const ItemList& captionList() const { return captionList_; }

    // Keeps the items that exist and have a text, in order ("captionList:%ld" with the count
    // given). Nothing reaches the engine.
    void updateCaptionList(const ItemList& items);
    bool show();
    // Empties the list, tells the delegate, clears the engine's roll captions: true when the
    // clearing answered 0.
    bool reset();
    // The item at `index`; none outside the list.
    std::shared_ptr<ZanfoRollCaptionItemStyle> captionItemStyle(int32_t index) const;
    // What the delegate answers; zero without one.
    ZanfoSize displaySize() const;

    void seedGapGenerator(uint32_t seed) { gapGenerator_.seed(seed); }
    // Lays one line out against `displaySize` (both sides 0: the main screen's bounds), drawing
    // the next gap.
    Layout rectWithTextModel(const ZanfoRollCaptionItemStyle& item, ZanfoSize displaySize);
    // The outline width for a line height: max((height - 42) / 15, 2).
    static double strokeColorWidth(double lineHeight);

  private:
    // Adds one laid-out item to the engine; false when it was skipped.
    bool addItem(ZanfoRollCaptionItemStyle& item, ZanfoSize displaySize, float screenScale);

    int64_t handle_ = 0;
    std::weak_ptr<ZanfoRollCaptionComposerDelegate> delegate_;
    ItemList captionList_;
    std::mt19937 gapGenerator_;
};

}  // namespace zanfo
