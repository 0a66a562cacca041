/*
 * Turns styled caption lines into bitmaps and places them as views in the native editor.
 * updateCaptionList only stores the lines; show clears the engine's earlier effects, then lays
 * out, draws and registers each line before it applies them together. A line that fails is skipped
 * and the rest go on, but show then answers false. The display size comes from the weakly held
 * delegate, so showing needs a live delegate as well as a non-zero handle.
 */
#include "api/edit/ZanfoRollCaptionComposer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoPasterDictionary.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "platform/MainScreen.h"
#include "platform/gl/OffscreenView.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr uint32_t kRollCaptionDefaultFill = 0xFF000000u;  // a label without a colour: black

// A display side show lays lines out against: a finite number from 0 to kMaxDisplaySide.
bool RollCaptionSideInRange(double side) {
    return std::isfinite(side) && side >= 0 && side <= ZanfoRollCaptionComposer::kMaxDisplaySide;
}

// The platform's text of a point: "{x, y}", as of a size.
std::string RollCaptionPointText(double x, double y) {
    return ZanfoSizeText(ZanfoSize{x, y});
}

// An absent colour is passed on too, so pemrik_colorToDecimal decides its value; addItem puts its
// own default in place only for the fill.
uint32_t RollCaptionArgb(const std::optional<platform::PlatformColor>& color) {
    return static_cast<uint32_t>(pemrik_colorToDecimal(color));
}

// The device's entropy, or the clock's when the device has none to give.
uint32_t RollCaptionDeviceSeed() {
    // std::random_device may throw when it is made or read; catching that here keeps the
    // composer's constructor from failing over a mere seed.
    try {
        return std::random_device{}();
    } catch (...) {
        return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

}  // namespace

ZanfoRollCaptionComposer::ZanfoRollCaptionComposer() : gapGenerator_(RollCaptionDeviceSeed()) {}

// The engine is untouched until show. Items are shared, not copied, so later edits to one appear
// at the next show. Indices count the kept items: when the second of three has no text, the third
// answers to index 1.
void ZanfoRollCaptionComposer::updateCaptionList(const ItemList& items) {
    if (handle_ == 0) {
        ZANFO_EDITOR_LOGE("handle is nullprt.");
        return;
    }
    ZANFO_EDITOR_LOGI("captionList:%ld", static_cast<long>(items.size()));
    ItemList kept;
    for (const std::shared_ptr<ZanfoRollCaptionItemStyle>& item : items) {
        if (item && item->text() && !item->text()->empty()) kept.push_back(item);
    }
    if (kept.size() != items.size()) {
        ZANFO_EDITOR_LOGW("%zu items without a text left out",
                          static_cast<size_t>(items.size() - kept.size()));
    }
    captionList_ = std::move(kept);
}

bool ZanfoRollCaptionComposer::show() {
    if (handle_ == 0) {
        ZANFO_EDITOR_LOGE("handle is nullprt.");
        return false;
    }
    // Comes before the other checks, so a show that then fails on an empty list or a bad display
    // size has still asked the engine to drop the earlier lines.
    nerbo_clear_rollCaptionEffects(handle_);
    if (captionList_.empty()) {
        ZANFO_EDITOR_LOGE("captionList is empty.");
        return false;
    }
    const ZanfoSize display = displaySize();
    if (display.width == 0 && display.height == 0) {
        ZANFO_EDITOR_LOGE("displaySize is zero.");
        return false;
    }
    // A single side of 0 would place every line at a fraction that is not a number.
    if (!RollCaptionSideInRange(display.width) || !RollCaptionSideInRange(display.height) ||
        display.width == 0 || display.height == 0) {
        ZANFO_EDITOR_LOGE("displaySize %s is out of range: no line is placed",
                          ZanfoSizeText(display).c_str());
        return false;
    }
    const auto screenScale = static_cast<float>(platform::MainScreenNativeScale());
    bool everyLine = true;
    // A copy, because the delegate called below may replace the composer's list while this one is
    // still in use.
    const ItemList items = captionList_;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!addItem(*items[i], display, screenScale)) {
            ZANFO_EDITOR_LOGW("roll-caption line %zu is not shown", i);
            everyLine = false;
        }
    }
    // The delegate gets the whole list, lines that failed included, with the end times addItem
    // filled in, and hears of it before the engine applies anything.
    if (auto delegate = delegate_.lock()) delegate->rollCaptionComposerDidUpdateData(items);
    const int32_t applied = nerbo_apply_rollCaptionEffects(handle_);
    ZANFO_EDITOR_LOGI("applyDisplayRetCode:%d", applied != 0 ? 1 : 0);
    // false does not mean an empty screen: the lines that succeeded were still handed to the
    // engine.
    return applied == 0 && everyLine;
}

bool ZanfoRollCaptionComposer::reset() {
    if (handle_ == 0) {
        ZANFO_EDITOR_LOGE("handle is nullprt.");
        return false;
    }
    // Emptied first, so that the delegate sees the empty list; the result tells only whether the
    // engine cleared its effects.
    captionList_.clear();
    if (auto delegate = delegate_.lock()) delegate->rollCaptionComposerDidUpdateData(captionList_);
    return nerbo_clear_rollCaptionEffects(handle_) == 0;
}

std::shared_ptr<ZanfoRollCaptionItemStyle> ZanfoRollCaptionComposer::captionItemStyle(
    int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= captionList_.size()) return nullptr;
    return captionList_[static_cast<size_t>(index)];
}

ZanfoSize ZanfoRollCaptionComposer::displaySize() const {
    auto delegate = delegate_.lock();
    if (!delegate) {
        ZANFO_EDITOR_LOGW("no delegate: the display size is zero");
        return {};
    }
    return delegate->rollCaptiongetDisplaySize();
}

double ZanfoRollCaptionComposer::strokeColorWidth(double lineHeight) {
    // Grows by 1 for every 15 of line height above 72 and never falls below 2: a height of 72
    // gives 2, one of 102 gives 4.
    return std::max((lineHeight - 42.0) / 15.0, 2.0);
}

// Works in two passes: the text is measured at kBaseFontSize, then the font is scaled so that the
// line fills its room. On failure the fields set so far stay in the result, and addItem reads room
// and fontSize from them for its log.
ZanfoRollCaptionComposer::Layout ZanfoRollCaptionComposer::rectWithTextModel(
    const ZanfoRollCaptionItemStyle& item, ZanfoSize displaySize) {
    Layout out;
    // show turns a zero size away before it gets here, so this fallback to the screen serves other
    // callers.
    if (displaySize.width == 0 && displaySize.height == 0) {
        const platform::ScreenSize screen = platform::MainScreenSize();
        displaySize = {screen.width, screen.height};
    }
    out.display = displaySize;
    // Drawn anew on each call, from 0 to 99, so the same line may get another gap, and with it
    // another font size, at the next show.
    const uint32_t m = gapGenerator_() % 100;
    if (!RollCaptionSideInRange(displaySize.width) || !RollCaptionSideInRange(displaySize.height)) {
        out.status = ZanfoRollCaptionLabel::Status::kBadSize;
        return out;
    }
    const double width = displaySize.width;
    out.margin = static_cast<int32_t>(width / 10);
    const auto a = static_cast<int32_t>(width / 20);
    const auto b = static_cast<int32_t>(width / 5);
    // The gap lies between a twentieth and a fifth of the width. For a width of 400 and m = 50:
    // margin 40, a = 20, b = 80, gap 20 + 60 * 0.5 = 50, which leaves 310 less kRoomInset as room.
    out.gap = static_cast<int32_t>(static_cast<float>(a) +
                                   static_cast<float>(b - a) * static_cast<float>(m) / 100.0f);
    out.room = static_cast<int32_t>(width - out.margin - out.gap - kRoomInset);
    if (out.room <= 0) {
        out.status = ZanfoRollCaptionLabel::Status::kBadSize;
        return out;
    }

    const std::string text = item.text().value_or("");
    const std::string family = ZanfoRollCaptionItemStyle::FontFamilyForName(item.fontName());
    const ZanfoRollCaptionLabel base = ZanfoRollCaptionLabel::Make(text, family, kBaseFontSize);
    out.status = base.status();
    if (out.status != ZanfoRollCaptionLabel::Status::kOk) return out;
    out.neededWidth = base.width();
    // A text that needs 600 at the base size gets half that size in a room of 300. A measured
    // width of 0 keeps the base size and avoids dividing by zero.
    out.fontSize = out.neededWidth > 0 ? out.room / out.neededWidth * kBaseFontSize : kBaseFontSize;
    if (out.fontSize < kMinFontSize) {
        out.status = ZanfoRollCaptionLabel::Status::kTooLarge;
        return out;
    }
    // Measured again at the final size, so the frame rests on the real width and not on a scaled
    // estimate.
    out.label = ZanfoRollCaptionLabel::Make(text, family, out.fontSize);
    out.status = out.label->status();
    if (out.status != ZanfoRollCaptionLabel::Status::kOk) return out;
    out.lineHeight = out.label->lineHeight();
    out.strokeWidth = item.hasOutline() ? strokeColorWidth(out.lineHeight) : 0.0;
    const double fitted = out.label->width();
    // The origin is the line's centre, not a corner: with a margin of 40 and a fitted width of
    // 300, x is 190 and the text starts at the margin. The size is rounded up so that no fraction
    // of a point is cut off.
    out.frame.origin = {out.margin + fitted / 2, displaySize.height / 2};
    out.frame.size = {std::ceil(fitted), std::ceil(out.lineHeight)};
    return out;
}

bool ZanfoRollCaptionComposer::addItem(ZanfoRollCaptionItemStyle& item, ZanfoSize display,
                                       float screenScale) {
    const Layout layout = rectWithTextModel(item, display);
    if (layout.status != ZanfoRollCaptionLabel::Status::kOk) {
        ZANFO_EDITOR_LOGE("the line cannot be laid out in its room of %d points: %s", layout.room,
                          layout.fontSize > 0 && layout.fontSize < kMinFontSize
                              ? "its text is too long"
                              : ZanfoRollCaptionLabel::StatusText(layout.status));
        return false;
    }

    const std::optional<int64_t> start = ZanfoEditor::SecondsToEngineTime(item.startTime());
    // An end of 0 means up to the end of the edit. The value is written into the item, so a later
    // show reuses it even if the edit's length has changed since.
    if (item.endTime() == 0) {
        const int64_t edit = nerbo_editor_get_duration(handle_);
        if (edit < 0) {
            ZANFO_EDITOR_LOGE("the edit's duration is unknown (%lld)",
                              static_cast<long long>(edit));
            return false;
        }
        item.setEndTime(static_cast<double>(edit) / ZanfoEditor::TimeScale());
    }
    const std::optional<int64_t> duration =
        ZanfoEditor::SecondsToEngineTime(item.endTime() - item.startTime());
    int64_t end = 0;
    // The end is the sum of the converted start and duration, so the range given to the view and
    // the one registered for the item agree exactly. A sum beyond 64 bits is refused.
    if (!start || !duration || __builtin_add_overflow(*start, *duration, &end)) {
        ZANFO_EDITOR_LOGE("the line's range %g .. %g s does not convert", item.startTime(),
                          item.endTime());
        return false;
    }

    ZanfoRollCaptionLabel::Bitmap bitmap;
    std::optional<uint32_t> outline;
    if (item.hasOutline()) outline = RollCaptionArgb(item.strokeColor());
    const uint32_t fill =
        item.textColor() ? RollCaptionArgb(item.textColor()) : kRollCaptionDefaultFill;
    const ZanfoRollCaptionLabel::Status drawn = layout.label->Render(
        layout.frame.size, screenScale, fill, outline, layout.strokeWidth, bitmap);
    if (drawn != ZanfoRollCaptionLabel::Status::kOk) {
        ZANFO_EDITOR_LOGE("the line of %gx%g points at scale %g is not drawn: %s",
                          layout.frame.size.width, layout.frame.size.height,
                          static_cast<double>(screenScale),
                          ZanfoRollCaptionLabel::StatusText(drawn));
        return false;
    }

    // The engine gets fractions of the display: x = 190 on a width of 400 becomes 0.475. show has
    // already ruled out a side of 0.
    const auto x = static_cast<float>(layout.frame.origin.x / display.width);
    const auto y = static_cast<float>(layout.frame.origin.y / display.height);
    const auto w = static_cast<float>(layout.frame.size.width / display.width);
    const auto h = static_cast<float>(layout.frame.size.height / display.height);
    const int32_t vid = nerbo_editor_add_img_view(handle_, bitmap.width, bitmap.height,
                                                  bitmap.rowBytes, bitmap.pixels.data(), x, y, w, h,
                                                  0.0f, *start, *duration, true, kViewType);
    // A refused view has no id to register: its negative code would only be refused again.
    if (vid < 0) {
        ZANFO_EDITOR_LOGE("the engine refused the line's view (%d)", vid);
        return false;
    }
    // The engine keeps the item's end.
    const int32_t registered = nerbo_add_rollCaption_itemView(
        handle_, vid, x, y, w, h, 0.0f, static_cast<int32_t>(display.width),
        static_cast<int32_t>(display.height), *start, end);
    if (registered < 0) {
        ZANFO_EDITOR_LOGE("the engine refused roll-caption item %d (%d): its view is removed", vid,
                          registered);
        // Without this the view would stay in the engine with no roll-caption item belonging to
        // it.
        nerbo_editor_delete_view(handle_, vid, kViewType);
        return false;
    }
    ZANFO_EDITOR_LOGI(
        "addItemView,startTime:%lld,duration:%lld,vid:%d,displaysize:%s, "
        "position:%s,size:%s",
        static_cast<long long>(*start), static_cast<long long>(*duration), vid,
        ZanfoSizeText(display).c_str(), RollCaptionPointText(x, y).c_str(),
        ZanfoSizeText(ZanfoSize{w, h}).c_str());
    return true;
}

}  // namespace zanfo
