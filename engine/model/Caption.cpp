/*
 * Holds a caption's text, timing and look, and works out the sizes needed to draw it. The look
 * comes in layers: a base state with the user's choices, an optional bubble state and an optional
 * font-effect state. Setters and template loaders write to the layers, and applyCaptionState and
 * discardCaptionState settle which one supplies the current colour and outlines. For layout,
 * prepareTextGeneratorData sets the font size and text limit, setTextBitmapData takes the
 * resulting bitmap, and prepareRenderData then derives sizes and times from it, so they run in
 * that order.
 */
#include "engine/model/Caption.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "engine/core/log/UmbLog.h"
#include "engine/model/Color.h"
#include "engine/model/FontEffectTemplate.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kCaptionTag = "caption";

#define CAPTION_LOGE(...) \
    UMB_LOG(umb_logger::kLevelError, umb_logger::kModuleFramework, kCaptionTag, __VA_ARGS__)

// A width in public outline units as a distance-field width.
float OutlineUnits(float width) {
    // A width of 32 gives 0.25, and 64 or more is held at 0.5. Negative widths end as 0.
    const float w = width / 128.0f;
    if (!(w > 0)) return 0;  // also NaN
    return std::min(w, 0.5f);
}

// min(viewWidth, viewHeight) truncated to an integer; 0 for sizes that are not positive.
float ShorterSide(float viewWidth, float viewHeight) {
    const float m = std::min(viewWidth, viewHeight);
    // A side below 1 counts as 0, which makes the font size 0 in prepareTextGeneratorData and
    // fails the Positive(s) test in prepareRenderData. 1080.7 x 1920 gives 1080.
    if (!(m >= 1)) return 0;
    if (m > 1e9f) return 1e9f;
    return std::trunc(m);
}

bool Positive(float v) {
    // NaN fails the comparison and infinity fails isfinite, so a value that passes can be used as
    // a divisor.
    return v > 0 && std::isfinite(v);
}

}  // namespace

Caption::Caption() {
    // The base state exists from here on, so the setters write to it without a null test, while
    // the font-effect state has to be tested each time.
    baseState_ = std::make_shared<CaptionState>();
    baseState_->kind = CaptionState::kUser;
    baseState_->color = color_;
    currentState_ = baseState_;
}

Caption::~Caption() {
    UMB_LOG(umb_logger::kLevelDebug, umb_logger::kModuleFramework, kCaptionTag, "caption dealloc");
}

int32_t Caption::getOutlineWidth() const {
    // Turns the stored width back into public units, rounded up: 10.5 is stored as 0.082 and reads
    // back as 11. A width of 100 was clamped to 0.5 and reads back as 64.
    return static_cast<int32_t>(std::ceil(outline1_.width[0] * 128.0f));
}

void Caption::setText(const std::string& text) {
    text_ = text;
    setDirtyFlag(kDirtyText);
    setModifyFlag(kModifiedText);
}

void Caption::setDuration(int64_t duration) {
    duration_ = duration;
    // Marks the duration as the user's, which stops a bubble template from replacing it with its
    // own.
    setModifyFlag(kModifiedDuration);
}

void Caption::setColor(const Color& color) {
    color_ = color;
    // Written to the base and font-effect layers so that the colour outlasts a later switch
    // between them. The bubble layer is left alone: the modified flag makes
    // MergeBubbleColorAndOutline prefer the base colour over it.
    baseState_->color = color;
    if (fontEffectState_) fontEffectState_->color = color;
    setModifyFlag(kModifiedColor);
}

void Caption::setFontStyle(const FontStyle& style) {
    fontStyle_ = style;
    // Only the path is kept in the base state. The font size in `style` lasts until
    // prepareTextGeneratorData computes it again from the ratio.
    baseState_->fontPath = style.fontPath;
    setDirtyFlag(kDirtyFontStyle);
    setModifyFlag(kModifiedFontStyle);
}

void Caption::setOutlineWidth(float width) {
    const float w = OutlineUnits(width);
    // Only the first band changes; the other bands keep their widths. As with the colour, both the
    // base and the font-effect layer take the value.
    outline1_.width[0] = w;
    baseState_->outline1.width[0] = w;
    if (fontEffectState_) fontEffectState_->outline1.width[0] = w;
    setDirtyFlag(kDirtyOutline);
    setModifyFlag(kModifiedOutlineWidth);
}

void Caption::setOutlineColor(const Color& color) {
    outline1_.color[0] = color;
    baseState_->outline1.color[0] = color;
    if (fontEffectState_) fontEffectState_->outline1.color[0] = color;
}

void Caption::setTextAlignment(int32_t alignment) {
    textAlignment_ = alignment;
    setDirtyFlag(kDirtyAlignment);
}

int Caption::setBubbleEffectTemplatePath(const std::string& path) {
    bubbleEffectTemplatePath_ = path;
    return applyBubbleEffectTemplate();
}

int Caption::setFontEffectTemplatePath(const std::string& path) {
    fontEffectTemplatePath_ = path;
    return applyFontEffectTemplate();
}

void Caption::setDirtyFlag(int n) {
    // Bits 0 to 30 are accepted and anything else is ignored, which also keeps the shift within
    // its defined range. n = 3 sets the value 8.
    if (n >= 0 && n <= 30) dirtyFlag_ |= uint64_t{1} << n;
}

bool Caption::isDirty(int n) const {
    // The shift binds tighter than &, so this tests bit n alone.
    return n >= 0 && n <= 30 && (dirtyFlag_ >> n & 1u) != 0;
}

void Caption::setModifyFlag(int n) {
    if (n >= 0 && n <= 30) modifyFlag_ |= uint64_t{1} << n;
}

void Caption::resetModifyFlag(int n) {
    if (n >= 0 && n <= 30) modifyFlag_ &= ~(uint64_t{1} << n);
}

bool Caption::isModified(int n) const {
    return n >= 0 && n <= 30 && (modifyFlag_ >> n & 1u) != 0;
}

void Caption::addFrameAnimation(const FrameAnimationParam& param) {
    frameAnimations_.push_back(param);
    setDirtyFlag(kDirtyFrameAnimation);
}

void Caption::removeFrameAnimation(const FrameAnimationParam& param) {
    // Matches by action id only: the other fields of `param` play no part, and all entries with
    // that id are removed.
    removeFrameAnimation(static_cast<int32_t>(param.actionId()));
}

void Caption::removeFrameAnimation(int32_t id) {
    frameAnimations_.remove_if(
        [id](const FrameAnimationParam& p) { return static_cast<int32_t>(p.actionId()) == id; });
    // Set even when no entry matched, unlike clearFrameAnimation, which leaves the flag alone when
    // the list is already empty.
    setDirtyFlag(kDirtyFrameAnimation);
}

void Caption::clearFrameAnimation() {
    if (frameAnimations_.empty()) return;
    frameAnimations_.clear();
    setDirtyFlag(kDirtyFrameAnimation);
}

void Caption::prepareTextGeneratorData(float viewWidth, float viewHeight) {
    const float m = ShorterSide(viewWidth, viewHeight);
    if (bubbleEffect_) {
        // Template sizes are measured on a canvas whose shorter side is 640. With a shorter side
        // of 1080, a tWidth of 320 becomes 540 pixels.
        textLimitSize_ = {bubbleEffect_->tWidth * m / 640.0f, bubbleEffect_->tHeight * m / 640.0f};
    } else {
        textLimitSize_ = {0, 0};
    }
    // The size follows the view: a ratio of 0.05 with a shorter side of 1080 gives 54.
    fontStyle_.fontSize = fontStyle_.fontSizeRatio * m;
}

void Caption::setTextBitmapData(std::shared_ptr<TextBitmapData> bitmap, float /*scale*/) {
    textBitmapData_ = std::move(bitmap);
    // Reads the member, as the parameter has been moved from. A null bitmap gives size 0, and
    // prepareRenderData then keeps the sizes it had.
    textBitmapSize_ = textBitmapData_ ? tolm::Vec2(textBitmapData_->width, textBitmapData_->height)
                                      : tolm::Vec2(0, 0);
    backgroundPadding_ = {0, 0};
}

void Caption::prepareRenderData(float viewWidth, float viewHeight) {
    if (bubbleEffect_) {
        const PasterConfig& t = *bubbleEffect_;
        const float s = ShorterSide(viewWidth, viewHeight) / 640.0f;
        // Every divisor must be positive, else the previous sizes stay (no NaN or infinity).
        if (Positive(s) && Positive(textBitmapSize_.x) && Positive(textBitmapSize_.y) &&
            Positive(t.tWidth) && Positive(t.tHeight) && Positive(t.w) && Positive(t.h) &&
            Positive(viewWidth) && Positive(viewHeight)) {
            const float tx = textBitmapSize_.x / s;
            const float ty = textBitmapSize_.y / s;
            // The larger ratio wins, so the text fits the template's text box in both directions
            // and keeps its shape. With s = 1.6875, a 675 x 135 bitmap is 400 x 80 in template
            // units; in a 200 x 100 box k is max(2, 0.8) = 2, so the text becomes 200 x 40. In a
            // 400 x 200 bubble textSize_ is then (0.5, 0.2). A k below 1 enlarges the text.
            const float k = std::max(tx / t.tWidth, ty / t.tHeight);
            // Tested again because a quotient of finite values can still overflow to infinity or
            // shrink to 0.
            if (Positive(k)) {
                textSize_ = {tx / k / t.w, ty / k / t.h};
                size_ = {t.w * s / viewWidth, t.h * s / viewHeight};
            }
        }
        textStartTime_ = startTime_ + t.tBegin;
        // Keeps the template's lead-in and tail at their own length and stretches the middle. With
        // start 1000, duration 5000, tBegin 200, du 3000 and tEnd 2800, the text starts at 1200
        // and lasts 4600. It ends at 5800, 200 before the caption does, just as 2800 lies 200
        // before 3000.
        textDuration_ = duration_ - (t.tBegin + t.du) + t.tEnd;
    } else {
        textStartTime_ = startTime_;
        textDuration_ = duration_;
        if (textBitmapSize_.x > 0 && textBitmapSize_.y > 0 && Positive(viewWidth) &&
            Positive(viewHeight)) {
            size_ = {textBitmapSize_.x / viewWidth, textBitmapSize_.y / viewHeight};
        }
    }
    // An x of -1 marks a position not chosen yet. Once the centre is filled in here, a bubble
    // template loaded later no longer supplies its own position.
    if (position_.x == -1.0f) position_ = {0.5f, 0.5f};
}

// Colour and outline are settled separately: a value the user changed wins, then the bubble's if
// it has a visible one, then the base. The second outline is not covered, so callers take it from
// the base state.
void Caption::MergeBubbleColorAndOutline(const CaptionState& bubble) {
    if (isModified(kModifiedColor)) {
        color_ = baseState_->color;
    } else {
        color_ = bubble.color.alpha > 0 ? bubble.color : baseState_->color;
    }
    if (isModified(kModifiedOutlineWidth)) {
        outline1_ = baseState_->outline1;
    } else {
        outline1_ = bubble.outline1.width[0] > 0 ? bubble.outline1 : baseState_->outline1;
    }
}

void Caption::applyCaptionState(const std::shared_ptr<CaptionState>& state) {
    if (!state) return;
    if (state->kind != CaptionState::kBubble) {
        color_ = state->color;
        outline1_ = state->outline1;
        outline2_ = state->outline2;
        currentState_ = state;
        return;
    }
    // An active font effect outranks the bubble: the bubble then supplies only its font path here,
    // although currentState_ still becomes the bubble state.
    if (isModified(kModifiedFontEffect) && fontEffectState_) {
        color_ = fontEffectState_->color;
        outline1_ = fontEffectState_->outline1;
        outline2_ = fontEffectState_->outline2;
    } else {
        MergeBubbleColorAndOutline(*state);
        outline2_ = baseState_->outline2;
    }
    fontStyle_.fontPath = state->fontPath;
    setDirtyFlag(kDirtyFontStyle);
    currentState_ = state;
}

void Caption::discardCaptionState(const std::shared_ptr<CaptionState>& state) {
    // Read before anything else because `state` may be a reference to the very member that is
    // reset below; it must not be used after that reset.
    const int32_t kind = state ? state->kind : CaptionState::kUser;
    if (kind == CaptionState::kFontEffect) {
        // Without the font effect the look falls back to the bubble merged with the user's
        // changes, or to the plain base state when there is no bubble.
        if (bubbleState_) {
            MergeBubbleColorAndOutline(*bubbleState_);
            outline2_ = baseState_->outline2;
            currentState_ = bubbleState_;
        } else {
            currentState_ = baseState_;
            color_ = baseState_->color;
            outline1_ = baseState_->outline1;
            outline2_ = baseState_->outline2;
        }
        fontEffectState_.reset();
        return;
    }
    if (kind == CaptionState::kBubble) {
        // A font effect stays in force when the bubble goes; the base state takes over only when
        // there is none.
        currentState_ = fontEffectState_ ? fontEffectState_ : baseState_;
        if (!isModified(kModifiedFontStyle) && bubbleState_ && !bubbleState_->fontPath.empty()) {
            fontStyle_.fontPath = baseState_->fontPath;
            setDirtyFlag(kDirtyFontStyle);
        }
        color_ = currentState_->color;
        outline1_ = currentState_->outline1;
        outline2_ = currentState_->outline2;
        bubbleState_.reset();
        return;
    }
    // Reached for a user state or a null one. The bubble and font-effect layers are kept, only no
    // longer current.
    currentState_ = baseState_;
    color_ = baseState_->color;
    outline1_ = baseState_->outline1;
    outline2_ = baseState_->outline2;
}

int Caption::applyBubbleEffectTemplate() {
    // An empty path means removal: text placement and timing go back to those of a caption without
    // a bubble. With no bubble loaded there is nothing to undo.
    if (bubbleEffectTemplatePath_.empty()) {
        if (bubbleState_) {
            bubbleEffect_.reset();
            textPosition_ = {0.5f, 0.5f};
            textSize_ = {1, 1};
            textRotate_ = 0;
            textStartTime_ = startTime_;
            textDuration_ = duration_;
            discardCaptionState(bubbleState_);
        }
        return 0;
    }
    // Checked before bubbleEffect_ is replaced, so a missing file leaves the template already
    // loaded in effect.
    if (::access(bubbleEffectTemplatePath_.c_str(), R_OK) != 0) {
        CAPTION_LOGE("bubbleEffectTemplatePath file not exist");
        return kTemplateMissing;
    }
    bubbleEffect_ = ParsePasterConfig(bubbleEffectTemplatePath_.c_str());
    if (!bubbleEffect_) {
        CAPTION_LOGE("parse paster failed");
        return kTemplateUnreadable;
    }
    const PasterConfig& t = *bubbleEffect_;
    if (!bubbleState_) {
        bubbleState_ = std::make_shared<CaptionState>();
        bubbleState_->kind = CaptionState::kBubble;
    }
    bubbleState_->fontPath = t.tFont;
    // The template's sample text only fills an empty caption. It marks the text dirty but not as
    // modified by the user.
    if (text_.empty()) {
        text_ = t.pText;
        setDirtyFlag(kDirtyText);
    }
    // Channels of 0 to 255 become 0 to 1. The alpha of 1 makes the merge pick this colour unless
    // the user has set one.
    bubbleState_->color = Color(ClampColorChannel(t.tR / 255.0f), ClampColorChannel(t.tG / 255.0f),
                                ClampColorChannel(t.tB / 255.0f), 1.0f);
    if (t.strokeR > 0 || t.strokeG > 0 || t.strokeB > 0) {
        bubbleState_->outline1.color[0] =
            Color(ClampColorChannel(t.strokeR / 255.0f), ClampColorChannel(t.strokeG / 255.0f),
                  ClampColorChannel(t.strokeB / 255.0f), 1.0f);
        // Clamped like every other outline width, so a large stroke cannot cover the glyph.
        bubbleState_->outline1.width[0] = OutlineUnits(t.strokeWidth);
    }
    // Assigned directly and not through setDuration, so the modified flag stays clear and the next
    // template can supply its duration too.
    if (!isModified(kModifiedDuration) && t.du > 0) duration_ = t.du;
    if (position_.x == -1.0f) position_ = {t.x / 640.0f, t.y / 640.0f};
    applyCaptionState(bubbleState_);
    // x and y are the bubble's centre, so half its size is taken off to reach the corner from
    // which tLeft and tTop count. With x = 320, w = 400 and tLeft = 200 the result is 0.5.
    textPosition_ = {(t.x + t.tLeft - t.w / 2) / 640.0f, (t.y + t.tTop - t.h / 2) / 640.0f};
    // Degrees to radians with the sign turned round: 90 becomes about -1.571.
    textRotate_ = -t.tAngle * std::numbers::pi_v<float> / 180.0f;
    return 0;
}

int Caption::applyFontEffectTemplate() {
    if (fontEffectTemplatePath_.empty()) {
        if (fontEffectState_) {
            fontTexturePath_.clear();
            // With the flag cleared, a bubble applied later is merged with the user's values again
            // instead of yielding to a font effect.
            resetModifyFlag(kModifiedFontEffect);
            discardCaptionState(fontEffectState_);
        }
        setDirtyFlag(kDirtyOutline);
        return 0;
    }
    if (::access(fontEffectTemplatePath_.c_str(), R_OK) != 0) {
        CAPTION_LOGE("fontEffectTemplatePath file not exist");
        return kTemplateMissing;
    }
    // Read into a local first, so a file that cannot be parsed leaves the current effect
    // untouched.
    FontEffectTemplate t;
    if (ReadFontEffectTemplate(t, fontEffectTemplatePath_) != 0) {
        CAPTION_LOGE("parse font effect failed");
        return kTemplateUnreadable;
    }
    if (!fontEffectState_) {
        fontEffectState_ = std::make_shared<CaptionState>();
        fontEffectState_->kind = CaptionState::kFontEffect;
    }
    fontEffectState_->outline1 = t.outline1;
    fontEffectState_->outline2 = t.outline2;
    // The copies above bring the colours along; this loop then replaces every band's raw width
    // with the clamped distance-field width.
    for (int i = 0; i < Outline::kBands; ++i) {
        fontEffectState_->outline1.width[i] = OutlineUnits(t.outline1.width[i]);
        fontEffectState_->outline2.width[i] = OutlineUnits(t.outline2.width[i]);
    }
    setModifyFlag(kModifiedFontEffect);
    // Replaces any colour setColor put in this layer. The base state still has that one, and
    // discarding the effect brings it back.
    fontEffectState_->color.set(t.color);
    applyCaptionState(fontEffectState_);
    fontTexturePath_ = t.texturePath;
    setDirtyFlag(kDirtyOutline);
    return 0;
}

// A one-line dump of identity, timing, placement, text and font, ending in a newline. Colours,
// outlines and template layers are not part of it.
std::string Caption::toString() const {
    std::ostringstream out;
    out << "id=" << id_ << "&startTime=" << startTime_ << "&duration=" << duration_
        << "&rotate=" << rotate_ << "&scale=" << scale_ << "&text=" << text_ << "&position=("
        << position_.x << "," << position_.y << ")"
        << "&fontSylte=("
        << "fontPath:" << fontStyle_.fontPath << ",fontSize:" << fontStyle_.fontSize
        << ",typeface:" << fontStyle_.typeface << ")"
        << "\n";
    return out.str();
}

}  // namespace zerivo::nerbo

#undef CAPTION_LOGE
