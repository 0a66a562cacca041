/*
 * Turns an overlay effect into calls on the native editor and, for an add, writes the returned
 * view id back to the effect, where removals and size or position changes find it. Each add takes
 * the same path: handle check, null check, conversion of box and span, engine call, result check.
 * All conversions finish before the engine is called, so a bad number leaves both the engine and
 * the effect as they were. The file-local converters report failure as an empty optional that they
 * have already logged, and the methods turn that into -2.
 */
#include "api/edit/ZanfoPasterRender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

// A value of the engine's single-precision geometry; none (logged) when it is not finite or does
// not fit a finite float.
std::optional<float> PasterEngineFloat(double value, const char* operation, const char* what) {
    // The range test has to precede the cast, because converting a double outside float's finite
    // range is undefined behaviour. 1e39 is a finite double but exceeds float's limit of about
    // 3.4e38, so it is refused here.
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max())) {
        ZANFO_EDITOR_LOGE("%s: %s %f is not a finite number; nothing added", operation, what,
                          value);
        return std::nullopt;
    }
    return static_cast<float>(value);
}

// value / side as the engine's fraction: 0 (logged) for a side that is not above 0; none for a
// value or a quotient that is not finite.
std::optional<float> PasterFraction(double value, double side, const char* operation,
                                    const char* what) {
    // The value is tested before the side, so a NaN position on a display of width 0 fails instead
    // of turning into the fraction 0.
    if (!std::isfinite(value)) return PasterEngineFloat(value, operation, what);
    // Written as a negated comparison so that a NaN side is caught too; NaN > 0 is false.
    if (!(side > 0.0) || !std::isfinite(side)) {
        ZANFO_EDITOR_LOGW("%s: display side %f for %s; the fraction is 0", operation, side, what);
        return 0.0f;
    }
    // 180 on a side of 720 gives 0.25. The quotient is checked again because two finite numbers
    // can still overflow a float: 1e30 / 1e-10 is 1e40.
    return PasterEngineFloat(value / side, operation, what);
}

// Seconds to the engine's microseconds, truncated toward zero; none (logged) when not finite or
// beyond int64.
std::optional<int64_t> PasterMicroseconds(double seconds, const char* operation, const char* what) {
    // 1.2345678 s becomes 1234567 and -0.0000015 s becomes -1. If the multiplication overflows,
    // the result is infinite and the next test refuses it.
    const double us = std::trunc(seconds * 1000000.0);
    // The limit is in microseconds and sits just below int64's maximum of about 9.223e18, which
    // keeps the cast below within range.
    if (!std::isfinite(us) || us >= 9.2e18 || us <= -9.2e18) {
        ZANFO_EDITOR_LOGE("%s: %s %f s is out of the engine's range; nothing added", operation,
                          what, seconds);
        return std::nullopt;
    }
    return static_cast<int64_t>(us);
}

// The box of an effect in display fractions with its rotation and span.
struct PasterPlacement {
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
    int64_t start = 0, duration = 0;
};

// Converts all seven values before testing any, so one call logs each bad value and not just the
// first. The duration is the difference of the two truncated times, so start plus duration lands
// exactly on the truncated end: 0.0000019 s to 0.0000031 s gives start 1, end 3 and duration 2,
// where truncating the difference would give 1.
std::optional<PasterPlacement> PlacementOf(const ZanfoEffectPasterBase& effect,
                                           const char* operation) {
    const ZanfoSize& display = effect.displaySize();
    const auto x = PasterFraction(effect.position().x, display.width, operation, "x");
    const auto y = PasterFraction(effect.position().y, display.height, operation, "y");
    const auto width = PasterFraction(effect.size().width, display.width, operation, "width");
    const auto height = PasterFraction(effect.size().height, display.height, operation, "height");
    const auto rotation = PasterEngineFloat(effect.rotate(), operation, "rotation");
    const auto start = PasterMicroseconds(effect.startTime(), operation, "start");
    const auto end = PasterMicroseconds(effect.endTime(), operation, "end");
    if (!x || !y || !width || !height || !rotation || !start || !end) return std::nullopt;
    return PasterPlacement{*x, *y, *width, *height, *rotation, *start, *end - *start};
}

// The pointer borrows the string's buffer and is good only while the argument lives. In
// addSubtitlePaster even a temporary argument lasts until the engine call returns.
const char* TextOrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

std::shared_ptr<ZanfoPasterRender> ZanfoPasterRender::initWithEditHandle(int64_t editHandle) {
    return std::make_shared<ZanfoPasterRender>(editHandle);
}

// The methods call this before they look at their argument, so with neither a handle nor a paster
// the answer is -1, not -2.
bool ZanfoPasterRender::hasHandle(const char* operation) const {
    if (editHandle_ != 0) return true;
    ZANFO_EDITOR_LOGE("%s: handler should not be nil", operation);
    return false;
}

int32_t ZanfoPasterRender::addGifPaster(const std::shared_ptr<ZanfoEffectPaster>& paster) {
    if (!hasHandle("addGifPaster")) return -1;
    if (!paster) {
        ZANFO_EDITOR_LOGE("addGifPaster: no paster");
        return -2;
    }
    const auto place = PlacementOf(*paster, "addGifPaster");
    if (!place) return -2;
    // The local copy keeps the characters alive for the engine call and for the log line after it.
    // A missing path is sent as an empty string, not as null.
    const std::string path = paster->path().value_or("");
    const int32_t result = nerbo_editor_add_gif_view(
        editHandle_, path.c_str(), place->x, place->y, place->width, place->height, place->rotation,
        paster->mirror(), place->start, place->duration, false);
    // Any result from 0 up is a view id, 0 included, so only a negative one counts as a refusal.
    if (result < 0) {
        ZANFO_EDITOR_LOGE("addGifPaster: %s refused by the engine (%d)", path.c_str(), result);
        return result;
    }
    paster->setEffectVid(result);
    return 0;
}

// An absent text reaches the engine as null here, while addCaptionPaster sends an empty string.
int32_t ZanfoPasterRender::addSubtitlePaster(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle,
                                             const std::shared_ptr<const ZanfoTextImage>&) {
    if (!hasHandle("addSubtitlePaster")) return -1;
    if (!subtitle) {
        ZANFO_EDITOR_LOGE("addSubtitlePaster: no subtitle");
        return -2;
    }
    const auto place = PlacementOf(*subtitle, "addSubtitlePaster");
    if (!place) return -2;
    // The engine's text view takes the centre first, then the size and rotation.
    const int32_t result = nerbo_editor_add_text(
        editHandle_, TextOrNull(subtitle->text()), TextOrNull(subtitle->fontName()),
        subtitle->isStroke(), color(subtitle->textColor()), color(subtitle->strokeColor()),
        color(subtitle->textLabelColor()), place->x, place->y, place->width, place->height,
        place->rotation, place->start, place->duration, 0);
    if (result < 0) {
        ZANFO_EDITOR_LOGE("addSubtitlePaster: refused by the engine (%d)", result);
        return result;
    }
    subtitle->setEffectVid(result);
    return 0;
}

int32_t ZanfoPasterRender::addCaptionPaster(const std::shared_ptr<ZanfoEffectCaption>& caption,
                                            const std::shared_ptr<const ZanfoTextImage>&) {
    static constexpr const char* kOperation = "addCaptionPaster";
    if (!hasHandle(kOperation)) return -1;
    if (!caption) {
        ZANFO_EDITOR_LOGE("addCaptionPaster: no caption");
        return -2;
    }
    const auto place = PlacementOf(*caption, kOperation);
    if (!place) return -2;

    // The text box's centre: textCenter relative to the caption's centre, turned with it.
    const ZanfoSize& display = caption->displaySize();
    const double r = caption->rotate();
    // textCenter is measured from the corner of the unrotated box, so subtracting half the size
    // gives the offset from the box's centre: 150 in a box 200 wide is +50.
    const double dx = caption->textCenter().x - caption->size().width / 2;
    const double dy = caption->textCenter().y - caption->size().height / 2;
    // Example: position (360, 640), offset (50, 0) and a rotation of pi/2 give the centre (360,
    // 590). On a display 1280 high the text's y fraction is then 590 / 1280, about 0.461.
    const double cx = caption->position().x + dx * std::cos(r) + dy * std::sin(r);
    const double cy = caption->position().y - dx * std::sin(r) + dy * std::cos(r);
    const auto textX = PasterFraction(cx, display.width, kOperation, "text x");
    const auto textY = PasterFraction(cy, display.height, kOperation, "text y");
    // Only the size of textFrame is used; its origin plays no part, since the centre comes from
    // textCenter.
    const auto textWidth =
        PasterFraction(caption->textFrame().size.width, display.width, kOperation, "text width");
    const auto textHeight =
        PasterFraction(caption->textFrame().size.height, display.height, kOperation, "text height");

    // The text's span, held within the caption's.
    const double start = caption->startTime();
    const double end = caption->endTime();
    // For a caption from 2 to 8 s with offsets 1 and 2, the text runs from 3 to 6 s.
    double textStart = start + caption->textRelativeToBeginTime();
    double textEnd = end - caption->textRelativeToEndTime();
    // With offsets 1 and 6 on the same caption the text would run from 3 back to 2, so its end
    // becomes 8.
    if (textStart > textEnd) textEnd = end;
    // The finite and end >= start tests guard std::clamp, whose behaviour is undefined when the
    // lower bound exceeds the upper. Times that are not finite skip this block and are refused by
    // PasterMicroseconds below.
    if (std::isfinite(textStart) && std::isfinite(textEnd) && end >= start &&
        (textStart < start || textEnd > end || textStart > textEnd)) {
        ZANFO_EDITOR_LOGW("addCaptionPaster: text span %f..%f held within the caption's %f..%f",
                          textStart, textEnd, start, end);
        textStart = std::clamp(textStart, start, end);
        // The lower bound is the start just clamped, so the order of these two lines matters. A
        // begin offset of 7 on a caption from 2 to 8 s gives a start of 9, held to 8, and the end
        // is then 8 as well: an empty span, not a negative one.
        textEnd = std::clamp(textEnd, textStart, end);
    }
    const auto textStartUs = PasterMicroseconds(textStart, kOperation, "text start");
    const auto textEndUs = PasterMicroseconds(textEnd, kOperation, "text end");
    const auto offsetUs =
        PasterMicroseconds(caption->textRelativeToBeginTime(), kOperation, "text offset");
    if (!textX || !textY || !textWidth || !textHeight || !textStartUs || !textEndUs || !offsetUs)
        return -2;

    const std::string path = caption->path().value_or("");
    const std::string text = caption->text().value_or("");
    const std::string font = caption->fontName();
    // The rotation is passed twice, once for the bubble and once for its text, so both turn by the
    // same angle that already moved the text's centre.
    const int32_t result = nerbo_add_gif_text_view(
        editHandle_, path.c_str(), place->x, place->y, place->width, place->height, place->rotation,
        caption->mirror(), place->start, place->duration, true, text.c_str(), font.c_str(),
        caption->textStroke(), color(caption->textColor()), color(caption->textStrokeColor()),
        color(caption->textLabelColor()), *textX, *textY, *textWidth, *textHeight, place->rotation,
        *textStartUs, *textEndUs - *textStartUs, *offsetUs);
    if (result < 0) {
        ZANFO_EDITOR_LOGE("addCaptionPaster: %s refused by the engine (%d)", path.c_str(), result);
        return result;
    }
    caption->setEffectVid(result);
    return 0;
}

int32_t ZanfoPasterRender::removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    if (!hasHandle("removePaster")) return -1;
    if (!paster) {
        ZANFO_EDITOR_LOGE("removePaster: no paster");
        return -2;
    }
    // The cast gives null for a plain paster or a subtitle, which go straight to the deletion of
    // their own view.
    if (const auto caption = std::dynamic_pointer_cast<ZanfoEffectCaption>(paster)) {
        if (caption->effectSubtitle()) {
            const int32_t text = nerbo_editor_delete_view(
                editHandle_, caption->getEffectSubtitleId(), kCaptionTextViewType);
            if (text != 0) {
                ZANFO_EDITOR_LOGE("removePaster: the text of caption %d stays (%d)",
                                  caption->effectVid(), text);
                return text;
            }
        }
    }
    // The engine's answer is handed back as it is. For a deletion 0 means success, unlike the
    // adds, where 0 can be a view id.
    return nerbo_editor_delete_view(editHandle_, paster->effectVid(), kPasterViewType);
}

// Shared body of showGifPaster and showSubtitlePaster; the operation name serves only the log
// lines.
int32_t ZanfoPasterRender::show(const char* operation,
                                const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    if (!hasHandle(operation)) return -1;
    if (!paster) {
        ZANFO_EDITOR_LOGE("%s: no paster", operation);
        return -2;
    }
    const auto width = PasterEngineFloat(paster->size().width, operation, "width");
    const auto height = PasterEngineFloat(paster->size().height, operation, "height");
    const auto x = PasterEngineFloat(paster->position().x, operation, "x");
    const auto y = PasterEngineFloat(paster->position().y, operation, "y");
    if (!width || !height || !x || !y) return -2;
    const int32_t sized =
        nerbo_editor_set_view_size(editHandle_, paster->effectVid(), *width, *height);
    // A refused size ends the call with the engine's code, and the position is not sent.
    if (sized != 0) return sized;
    return nerbo_editor_set_view_pos(editHandle_, paster->effectVid(), *x, *y);
}

int32_t ZanfoPasterRender::showGifPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    return show("showGifPaster", paster);
}

int32_t ZanfoPasterRender::showSubtitlePaster(
    const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    return show("showSubtitlePaster", paster);
}

// Neither the handle nor the argument is looked at, so the answer is 0 even after destory or for a
// null paster.
int32_t ZanfoPasterRender::hidePaster(const std::shared_ptr<ZanfoEffectPasterBase>&) {
    return 0;
}

uint64_t ZanfoPasterRender::color(const std::optional<platform::PlatformColor>& color) {
    return pemrik_colorToDecimal(color);
}

std::vector<uint8_t> ZanfoPasterRender::dataFromImage(const platform::RgbaImageRef& image) {
    // The bytes are returned by value, so they stay valid after the image is released.
    return image ? image->pixels() : std::vector<uint8_t>();
}

}  // namespace zanfo
