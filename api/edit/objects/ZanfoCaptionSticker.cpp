/*
 * Presents an engine caption as an editable sticker. Text, font, colour and scale setters write
 * into that caption, from which the getters read back, and then report the change; centre,
 * rotation and times belong to the base model and reach the caption through notifyChangeType. The
 * engine keeps position, size and corner radius as fractions of the display, so converting them
 * needs a display size to be set first. Actions are held twice, as objects in the list and as
 * engine animations found by action id. toDictionary writes the stored form, and initWithRestore
 * replays it through the same setters.
 */
#include "api/edit/objects/ZanfoCaptionSticker.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "api/edit/objects/NumberText.h"
#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"
#include "api/edit/objects/ZanfoRestoreValue.h"
#include "engine/core/log/UmbLog.h"
#include "engine/model/Caption.h"

namespace zanfo {
namespace {

constexpr const char* kCaptionStickerTag = "ZanfoCaptionSticker";

// Grey with two components spreads its white over red, green and blue, so {0.5, 1} becomes (0.5,
// 0.5, 0.5, 1). A colour of another space or component count comes back as a default-constructed
// engine colour.
zerivo::nerbo::Color CaptionNativeColor(const platform::PlatformColor& color) {
    const std::vector<double>& c = color.components();
    zerivo::nerbo::Color native;
    if (color.space() == platform::PlatformColor::Space::kGrey && c.size() == 2) {
        const auto white = static_cast<float>(c[0]);
        native.set(white, white, white, static_cast<float>(c[1]));
    } else if (color.space() == platform::PlatformColor::Space::kRGB && c.size() == 4) {
        native.set(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                   static_cast<float>(c[3]));
    }
    return native;
}

platform::PlatformColor CaptionPlatformColor(const zerivo::nerbo::Color& native) {
    return platform::PlatformColor::RGBA(native.red, native.green, native.blue, native.alpha);
}

// ((a * 256 + r) * 256 + g) * 256 + b of the truncated bytes, sign-extended to 64 bits.
uint64_t CaptionPackColor(const platform::PlatformColor& color) {
    const zerivo::nerbo::Color c = CaptionNativeColor(color);
    // The cast drops the fraction instead of rounding: 0.5 gives 127.5 and is stored as 127. A
    // stored colour therefore keeps only 8 bits per channel.
    auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f) & 0xffu; };
    const uint32_t packed =
        byte(c.alpha) << 24 | byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
    // With an alpha byte of 128 or more the top bit is set, so the upper half fills with ones:
    // opaque red 0xFFFF0000 becomes 0xFFFFFFFFFFFF0000. CaptionUnpackColor must accept that form.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(packed)));
}

// Reads just the low 32 bits, so the sign extension made by CaptionPackColor has no effect here. A
// byte of 127 comes back as about 0.498, and the value 0 as transparent black.
platform::PlatformColor CaptionUnpackColor(uint64_t value) {
    auto channel = [value](int shift) {
        return static_cast<double>(value >> shift & 0xffu) / 255.0;
    };
    return platform::PlatformColor::RGBA(channel(16), channel(8), channel(0), channel(24));
}

// std::to_chars writes the shortest text that reads back as the same double, whatever the locale:
// 12.0 gives "12". It adds no terminating zero, so the string is built up to result.ptr; 32 bytes
// hold the longest such text.
std::string CaptionNumberText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// "{a, b}" as the platform writes a point, size or offset.
std::string CaptionPairText(double a, double b) {
    return "{" + CaptionNumberText(a) + ", " + CaptionNumberText(b) + "}";
}

// The two numbers of "{a, b}"; zeros for text of another shape.
std::pair<double, double> CaptionPairFromText(const std::optional<std::string>& text) {
    if (!text) return {0.0, 0.0};
    const char* p = std::strchr(text->c_str(), '{');
    if (!p) return {0.0, 0.0};
    char* end = nullptr;
    const double a = std::strtod(p + 1, &end);
    // strtod leaves end at its starting point when it finds no number, which is how "{, 5}" is
    // told from a real zero.
    if (end == p + 1) return {0.0, 0.0};
    p = std::strchr(end, ',');
    if (!p) return {0.0, 0.0};
    const char* second = p + 1;
    const double b = std::strtod(second, &end);
    if (end == second) return {0.0, 0.0};
    // strtod also accepts "inf" and "nan"; neither may get into a size or a position. Text after
    // the second number is not examined, so "{1, 2" still gives 1 and 2.
    if (!std::isfinite(a) || !std::isfinite(b)) return {0.0, 0.0};
    return {a, b};
}

void CaptionSetColorKey(KTPDictionary& d, const platform::PlatformColor& color, const char* key) {
    d.pemrik_setObject(KTPValue::UInt(CaptionPackColor(color)), key);
}

platform::PlatformColor CaptionColorKey(const KTPDictionary& d, const char* key) {
    const std::optional<KTPValue> number = d.pemrik_numberValueForKey(key);
    // A missing number turns into 0, hence transparent black, so a caller that wants to keep a
    // default has to test for the key beforehand, as initWithRestore does.
    return CaptionUnpackColor(number ? number->uint64Value() : 0);
}

// Logs each key of the stored form that holds a value of another kind than its reader takes
// (null counts as missing); such a key keeps the new caption's default.
void CaptionLogWrongKinds(const KTPDictionary& d) {
    enum class Want { kText, kNumber, kColour, kList };
    // These names have to match the keys that toDictionary writes and initWithRestore reads, odd
    // spellings included. A new stored key needs a row here to have its kind checked.
    static constexpr std::pair<const char*, Want> kKeys[] = {
        {"text", Want::kText},           {"fontName", Want::kText},
        {"resourePath", Want::kText},    {"fontEffectTemplatePath", Want::kText},
        {"displaySize", Want::kText},    {"shadowOffset", Want::kText},
        {"center", Want::kText},         {"fontSizeRadio", Want::kNumber},
        {"faceType", Want::kNumber},     {"textAlignment", Want::kNumber},
        {"scale", Want::kNumber},        {"rotation", Want::kNumber},
        {"startTime", Want::kNumber},    {"duration", Want::kNumber},
        {"outlineWidth", Want::kNumber}, {"cornerRadius", Want::kNumber},
        {"color", Want::kColour},        {"outlineColor", Want::kColour},
        {"shadowColor", Want::kColour},  {"backgroundColor", Want::kColour},
        {"actions", Want::kList},
    };
    for (const auto& [key, want] : kKeys) {
        const KTPValue* value = d.pemrik_fetchDataForKey(key);
        if (!value || value->isNull()) continue;
        bool fits = false;
        switch (want) {
            case Want::kText:
                fits = value->string() != nullptr;
                break;
            case Want::kNumber:
                // The same helper decides in initWithRestore whether a number is taken, so the
                // warning and the restore agree.
                fits = ZanfoRestoreHasNumber(d, key);
                break;
            case Want::kColour:
                fits = value->isNumber();
                break;
            case Want::kList:
                fits = value->array() != nullptr;
                break;
        }
        if (!fits) {
            UMB_LOGW(kCaptionStickerTag, "restore: \"%s\" holds a value of the wrong kind: kept",
                     key);
        }
    }
}

// The last caption action id handed out; wraps past the 32-bit range as an unsigned count.
std::atomic<uint32_t> gCaptionActionId{1000};

}  // namespace

// Leaves the engine caption at its own defaults; init then applies the ones a new sticker starts
// with.
ZanfoCaptionSticker::ZanfoCaptionSticker(Key)
    : ZanfoSticker(kCaption, std::string()), caption_(std::make_shared<zerivo::nerbo::Caption>()) {}

// The starting point of both copy and initWithRestore: what is set here is what a restored caption
// keeps for a missing key.
std::shared_ptr<ZanfoCaptionSticker> ZanfoCaptionSticker::init() {
    auto sticker = std::make_shared<ZanfoCaptionSticker>(Key());
    sticker->setFontSizeRadio(0.07);
    sticker->setTextAlignment(1);
    sticker->setColor(platform::PlatformColor::RGBA(1.0, 1.0, 1.0, 1.0));
    sticker->setScale(1.0f);
    return sticker;
}

std::string ZanfoCaptionSticker::text() const {
    return caption_->getText();
}

void ZanfoCaptionSticker::setText(const std::optional<std::string>& text) {
    // No text means no change here, whereas setFontName and the two path setters take a missing
    // value as empty. Equal text returns early so that no report goes out for nothing.
    if (!text || *text == caption_->getText()) return;
    caption_->setText(*text);
    reportOwnChange();
}

std::string ZanfoCaptionSticker::fontName() const {
    return caption_->getFontStyle().fontPath;
}

void ZanfoCaptionSticker::setFontName(const std::optional<std::string>& fontName) {
    const std::string name = fontName.value_or(std::string());
    if (name == caption_->getFontStyle().fontPath) return;
    // The style is copied, changed in one field and set back whole, so size and typeface survive a
    // change of font. The size and typeface setters work the same way.
    zerivo::nerbo::FontStyle style = caption_->getFontStyle();
    style.fontPath = name;
    caption_->setFontStyle(style);
    reportOwnChange();
}

double ZanfoCaptionSticker::fontSizeRadio() const {
    return caption_->getFontStyle().fontSizeRatio;
}

void ZanfoCaptionSticker::setFontSizeRadio(double fontSizeRadio) {
    // Narrowed before the comparison: the double 0.07 differs from the float 0.07, so comparing
    // the raw argument would make a repeated call look like a change.
    const auto ratio = static_cast<float>(fontSizeRadio);
    if (ratio == caption_->getFontStyle().fontSizeRatio) return;
    zerivo::nerbo::FontStyle style = caption_->getFontStyle();
    style.fontSizeRatio = ratio;
    caption_->setFontStyle(style);
    reportOwnChange();
}

uint64_t ZanfoCaptionSticker::faceType() const {
    // Going through 32 unsigned bits keeps a negative typeface from spreading over 64 bits: -1
    // reads as 4294967295, which setFaceType turns back into -1.
    return static_cast<uint32_t>(caption_->getFontStyle().typeface);
}

void ZanfoCaptionSticker::setFaceType(uint64_t faceType) {
    const auto typeface = static_cast<int32_t>(faceType);
    if (typeface == caption_->getFontStyle().typeface) return;
    zerivo::nerbo::FontStyle style = caption_->getFontStyle();
    style.typeface = typeface;
    caption_->setFontStyle(style);
    reportOwnChange();
}

void ZanfoCaptionSticker::setTextAlignment(uint64_t textAlignment) {
    if (textAlignment == textAlignment_) return;
    // The full 64-bit value stays in the sticker; the engine receives it cut to 32 bits.
    textAlignment_ = textAlignment;
    caption_->setTextAlignment(static_cast<int32_t>(textAlignment));
    reportOwnChange();
}

ZanfoCaptionSticker::Color ZanfoCaptionSticker::color() const {
    return CaptionPlatformColor(caption_->getColor());
}

void ZanfoCaptionSticker::setColor(const std::optional<Color>& color) {
    if (!color) return;
    const zerivo::nerbo::Color native = CaptionNativeColor(*color);
    // Compared in engine form, so grey {1, 1} set over RGB white {1, 1, 1, 1} counts as no change
    // and sends no report. The other colour setters compare likewise.
    if (native == caption_->getColor()) return;
    caption_->setColor(native);
    reportOwnChange();
}

ZanfoCaptionSticker::Color ZanfoCaptionSticker::outlineColor() const {
    return CaptionPlatformColor(caption_->getOutlineColor());
}

void ZanfoCaptionSticker::setOutlineColor(const std::optional<Color>& color) {
    if (!color) return;
    const zerivo::nerbo::Color native = CaptionNativeColor(*color);
    if (native == caption_->getOutlineColor()) return;
    caption_->setOutlineColor(native);
    reportOwnChange();
}

float ZanfoCaptionSticker::outlineWidth() const {
    return static_cast<float>(caption_->getOutlineWidth());
}

void ZanfoCaptionSticker::setOutlineWidth(float outlineWidth) {
    // The parameter hides the getter of the same name, so this-> is needed to reach the current
    // width.
    if (outlineWidth == this->outlineWidth()) return;
    caption_->setOutlineWidth(outlineWidth);
    reportOwnChange();
}

ZanfoCaptionSticker::Color ZanfoCaptionSticker::shadowColor() const {
    return CaptionPlatformColor(caption_->getShadowColor());
}

void ZanfoCaptionSticker::setShadowColor(const std::optional<Color>& color) {
    if (!color) return;
    const zerivo::nerbo::Color native = CaptionNativeColor(*color);
    if (native == caption_->getShadowColor()) return;
    caption_->setShadowColor(native);
    reportOwnChange();
}

ZanfoOffset ZanfoCaptionSticker::shadowOffset() const {
    const tolm::Vec2 offset = caption_->getShadowOffset();
    return {offset.x, offset.y};
}

void ZanfoCaptionSticker::setShadowOffset(ZanfoOffset offset) {
    if (offset == shadowOffset()) return;
    caption_->setShadowOffset(static_cast<float>(offset.horizontal),
                              static_cast<float>(offset.vertical));
    reportOwnChange();
}

ZanfoCaptionSticker::Color ZanfoCaptionSticker::backgroundColor() const {
    return CaptionPlatformColor(caption_->getBackgroundColor());
}

void ZanfoCaptionSticker::setBackgroundColor(const std::optional<Color>& color) {
    // Unlike the other colours, a missing background is a value of its own: it clears the
    // background to fully transparent.
    const zerivo::nerbo::Color native =
        color ? CaptionNativeColor(*color) : zerivo::nerbo::Color(0, 0, 0, 0);
    if (native == caption_->getBackgroundColor()) return;
    caption_->setBackgroundColor(native);
    reportOwnChange();
}

float ZanfoCaptionSticker::cornerRadius() const {
    // The engine holds the radius as a fraction of the display width, so 0.02 on a width of 1000
    // reads as 20. The same fraction reads differently once the display width changes.
    return static_cast<float>(caption_->getBackgroundCornerRadius() * displaySize().width);
}

void ZanfoCaptionSticker::setCornerRadius(float cornerRadius) {
    if (cornerRadius == this->cornerRadius()) return;
    const double width = displaySize().width;
    // Written as a negated comparison so that a NaN width is refused along with zero and negative
    // ones. Without a display width the division below would have no usable result, so the old
    // radius stays.
    if (!(width > 0.0) || !std::isfinite(cornerRadius)) {
        UMB_LOGW(kCaptionStickerTag, "corner radius %g over display width %g: kept", cornerRadius,
                 width);
        return;
    }
    caption_->setBackgroundCornerRadius(static_cast<float>(cornerRadius / width));
    reportOwnChange();
}

// The reference leads into the engine caption, so copy the string if the old path is still needed
// after setResourePath.
const std::string& ZanfoCaptionSticker::resourePath() const {
    return caption_->getBubbleEffectTemplatePath();
}

void ZanfoCaptionSticker::setResourePath(const std::optional<std::string>& path) {
    const std::string folder = path.value_or(std::string());
    if (folder == caption_->getBubbleEffectTemplatePath()) return;
    caption_->setBubbleEffectTemplatePath(folder);
    reportOwnChange();
}

const std::string& ZanfoCaptionSticker::fontEffectTemplatePath() const {
    return caption_->getFontEffectTemplatePath();
}

void ZanfoCaptionSticker::setFontEffectTemplatePath(const std::optional<std::string>& path) {
    const std::string folder = path.value_or(std::string());
    if (folder == caption_->getFontEffectTemplatePath()) return;
    caption_->setFontEffectTemplatePath(folder);
    reportOwnChange();
}

float ZanfoCaptionSticker::scale() const {
    return caption_->getScale();
}

void ZanfoCaptionSticker::setScale(float scale) {
    if (scale == caption_->getScale()) return;
    // NaN is unequal to everything, so it gets past the comparison above and has to be stopped
    // here, before it spreads into the size.
    if (!std::isfinite(scale)) {
        UMB_LOGW(kCaptionStickerTag, "scale is not finite: kept");
        return;
    }
    caption_->setScale(scale);
    // The size is derived from the scale, so it is refreshed before the report and listeners read
    // matching values.
    refreshNativeSize();
    reportOwnChange();
}

// Changes only the scale, so the caption keeps its proportions and fits inside the requested box.
// On a 1000 by 1000 display, an engine size of 0.2 by 0.1 at scale 1 is 200 by 100; asking for 400
// by 150 gives min(2, 1.5), so scale 1.5 and 300 by 150.
void ZanfoCaptionSticker::setSize(ZanfoSize size) {
    const tolm::Vec2 native = caption_->getSize();
    const double scale = caption_->getScale();
    const ZanfoSize current{displaySize().width * native.x * scale,
                            displaySize().height * native.y * scale};
    // With no display size or an unmeasured caption there is nothing to divide by, and the request
    // is dropped without a report.
    if (!(current.width > 0.0) || !(current.height > 0.0)) return;
    const double factor = std::min(size.width / current.width, size.height / current.height);
    setScale(static_cast<float>(scale * factor));
}

void ZanfoCaptionSticker::refreshNativeSize() {
    const tolm::Vec2 native = caption_->getSize();
    const double scale = caption_->getScale();
    const ZanfoSize normalized{native.x * scale, native.y * scale};
    if (hasDisplaySize()) {
        // The base setter is named explicitly: the sticker's own setSize would go to setScale,
        // which calls this method again. An engine size of 0.2 by 0.1 at scale 1.5 on a 1000 by
        // 500 display stores 300 by 75.
        ZanfoRenderModel::setSize(
            {displaySize().width * normalized.width, displaySize().height * normalized.height});
    }
    // Set even without a display size, since the fraction depends on the engine size and the scale
    // alone.
    setNormalizedSize(normalized);
}

void ZanfoCaptionSticker::takeEngineLayout() {
    // While this flag is up, notifyChangeType returns before the base model's part, so taking over
    // the engine's measured size is not announced as a user's change.
    takingEngineLayout_ = true;
    refreshNativeSize();
    takingEngineLayout_ = false;
}

// The size before scaling: it uses the same product as setSize, with the scale left out.
ZanfoSize ZanfoCaptionSticker::originSize() const {
    const tolm::Vec2 native = caption_->getSize();
    return {native.x * displaySize().width, native.y * displaySize().height};
}

std::vector<std::shared_ptr<ZanfoAction>> ZanfoCaptionSticker::getAllActionList() const {
    std::vector<std::shared_ptr<ZanfoAction>> whole;
    for (const std::shared_ptr<ZanfoAction>& action : actions()) {
        // Only actions of scope 0 are listed; the others stay in actions() and keep their engine
        // animations.
        if (action && action->scope() == 0) whole.push_back(action);
    }
    return whole;
}

// Returns -2 for no action, -1 for one already held and 0 once added. Held means the same object:
// a separate action with equal settings is accepted.
int32_t ZanfoCaptionSticker::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) return -2;
    if (std::find(actions().begin(), actions().end(), action) != actions().end()) return -1;
    if (hasDisplaySize())
        ZanfoNativeAnimationUtil::updateActionDisplaySizeIfNeed(action, displaySize());
    // Target, id and display size are all filled in before attachNativeAnimation builds the engine
    // animation from the action. The id matters later, because removeFrameAnimation finds the
    // engine's animation by it.
    action->setTargetID(nodeId());
    fillActionId(*action);
    ZanfoSticker::addFrameAnimation(action);
    attachNativeAnimation(action);
    reportOwnChange();
    return 0;
}

void ZanfoCaptionSticker::attachNativeAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const std::shared_ptr<zerivo::nerbo::FrameAnimationParam> native =
        ZanfoNativeAnimationUtil::nativeFrameParamfromAction(action);
    // The action stays in the list even when the engine gets nothing for it, and addFrameAnimation
    // still returns 0; the log line is the only sign.
    if (!native) {
        UMB_LOGW(kCaptionStickerTag, "action %d of kind %lld makes no engine animation",
                 action->actionID(), static_cast<long long>(action->animationType()));
        return;
    }
    caption_->addFrameAnimation(*native);
}

int32_t ZanfoCaptionSticker::nodeId() const {
    return caption_->getId();
}

void ZanfoCaptionSticker::setNodeId(int32_t nodeId) {
    caption_->setId(nodeId);
}

int32_t ZanfoCaptionSticker::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const int32_t result = ZanfoSticker::removeFrameAnimation(action);
    // A non-zero result of the base is handed on unchanged, and the engine animation is removed
    // only after the list has let the action go.
    if (result != 0) return result;
    caption_->removeFrameAnimation(action->actionID());
    reportOwnChange();
    return 0;
}

void ZanfoCaptionSticker::fillActionId(ZanfoAction& action) {
    // fetch_add returns the count before the step, so the 1 is added again: the first id is 1001.
    // Relaxed order is enough because only the uniqueness of the number matters, not the order of
    // other memory.
    const uint32_t id = gCaptionActionId.fetch_add(1, std::memory_order_relaxed) + 1;
    action.setActionID(static_cast<int32_t>(id));
}

int64_t ZanfoCaptionSticker::nativeCaption() const {
    // A plain address that holds no share of the caption, so it must not be used after the sticker
    // and other owners have let the caption go.
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(caption_.get()));
}

bool ZanfoCaptionSticker::nativeNeedRebuild() const {
    return caption_->needRebuild();
}

void ZanfoCaptionSticker::reportOwnChange() {
    // Sent after the caption already holds the new value. Type 0 with empty values says only that
    // something changed, so a listener has to read the getters.
    notifyChangeType(0, {}, {});
}

void ZanfoCaptionSticker::notifyChangeType(uint64_t changeType, const ZanfoRenderValue& from,
                                           const ZanfoRenderValue& to) {
    // Base model properties are mirrored into the caption here, before listeners hear of them. A
    // centre of (250, 100) on a 1000 by 500 display goes in as (0.25, 0.2), and a start time of
    // 1.5 as 1500000.
    switch (changeType) {
        case ZanfoRenderModelChangeTypeCenter:
            // Without a display size the centre cannot be made a fraction, and the caption keeps
            // its former position.
            if (hasDisplaySize()) {
                caption_->setPosition(static_cast<float>(center().x / displaySize().width),
                                      static_cast<float>(center().y / displaySize().height));
            }
            break;
        case ZanfoRenderModelChangeTypeRotation:
            caption_->setRotate(static_cast<float>(rotation()));
            break;
        case ZanfoRenderModelChangeTypeStartTime:
            caption_->setStartTime(SaturateToInt64(startTime() * 1e6));
            break;
        case ZanfoRenderModelChangeTypeDuration:
            caption_->setDuration(SaturateToInt64(duration() * 1e6));
            break;
        default:
            break;
    }
    // Placed after the switch so that the caption is kept in step even while reports are held back
    // by takeEngineLayout.
    if (takingEngineLayout_) return;
    ZanfoRenderModel::notifyChangeType(changeType, from, to);
}

void ZanfoCaptionSticker::updateDisplaySize(ZanfoSize) {
    // The caption stays where it is relative to the display.
    const tolm::Vec2 position = caption_->getPosition();
    // displaySize() must already return the new size at this point. A position of (0.25, 0.5)
    // gives (250, 250) on 1000 by 500 and (500, 500) on 2000 by 1000; a negative coordinate leaves
    // the centre as it is.
    if (hasDisplaySize() && position.x >= 0.0f && position.y >= 0.0f) {
        ZanfoRenderModel::setCenter(
            {position.x * displaySize().width, position.y * displaySize().height});
    }
    refreshNativeSize();
    updateNormalizedCenter();
}

void ZanfoCaptionSticker::cloneFrom(const ZanfoRenderModel& other) {
    // Cloning onto itself would only clear and rebuild the engine animations.
    if (&other == this) return;
    ZanfoSticker::cloneFrom(other);
    const auto* source = dynamic_cast<const ZanfoCaptionSticker*>(&other);
    // A model of another class has given its shared part by now; the caption's own settings stay.
    if (!source) return;
    // The setters report one by one, so a clone can send many reports, though none for values that
    // are already equal.
    setResourePath(source->resourePath());
    setFontEffectTemplatePath(source->fontEffectTemplatePath());
    setText(source->text());
    setFontName(source->fontName());
    setFontSizeRadio(source->fontSizeRadio());
    setFaceType(source->faceType());
    setTextAlignment(source->textAlignment());
    setScale(source->scale());
    setColor(source->color());
    setBackgroundColor(source->backgroundColor());
    // Read against the source's display width and divided by this sticker's own, so the stored
    // fraction matches the source's when the two widths are equal.
    setCornerRadius(source->cornerRadius());
    setOutlineColor(source->outlineColor());
    setOutlineWidth(source->outlineWidth());
    setShadowColor(source->shadowColor());
    setShadowOffset(source->shadowOffset());
    // Copies pointers, not actions: both stickers then hold the same action objects, ids included,
    // and a change to one is seen by both.
    actions() = source->actions();
    // Cleared first, or animations of the replaced actions would go on running beside the new
    // ones.
    caption_->clearFrameAnimation();
    for (const std::shared_ptr<ZanfoAction>& action : actions()) {
        if (action) attachNativeAnimation(action);
    }
}

std::shared_ptr<ZanfoRenderModel> ZanfoCaptionSticker::copy() const {
    std::shared_ptr<ZanfoCaptionSticker> sticker = init();
    sticker->cloneFrom(*this);
    return sticker;
}

// Applied on restore to the two folder paths; fontName is taken as it was stored.
std::optional<std::string> ZanfoCaptionSticker::verifyFilePathWithOldPath(
    const std::optional<std::string>& path) {
    return ZanfoCurrentContainerPath(path);
}

// Numbers are stored as numbers, colours packed into one integer, and points, sizes and offsets as
// "{a, b}" text. The node id is not written, and stickerType is written for other readers, as
// initWithRestore does not look at it.
std::shared_ptr<KTPDictionary> ZanfoCaptionSticker::toDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setObject(KTPValue::UInt(stickerType()), "stickerType");
    d->pemrik_setObject(KTPValue(text()), "text");
    d->pemrik_setObject(KTPValue::Double(fontSizeRadio()), "fontSizeRadio");
    d->pemrik_setObject(KTPValue::UInt(faceType()), "faceType");
    d->pemrik_setObject(KTPValue(fontName()), "fontName");
    d->pemrik_setObject(KTPValue::UInt(textAlignment()), "textAlignment");
    d->pemrik_setObject(KTPValue::Float(scale()), "scale");
    d->pemrik_setObject(KTPValue::Double(rotation()), "rotation");
    d->pemrik_setObject(KTPValue::Double(startTime()), "startTime");
    d->pemrik_setObject(KTPValue::Double(duration()), "duration");
    CaptionSetColorKey(*d, color(), "color");
    CaptionSetColorKey(*d, outlineColor(), "outlineColor");
    d->pemrik_setObject(KTPValue::Float(outlineWidth()), "outlineWidth");
    CaptionSetColorKey(*d, shadowColor(), "shadowColor");
    d->pemrik_setObject(
        KTPValue(CaptionPairText(shadowOffset().horizontal, shadowOffset().vertical)),
        "shadowOffset");
    d->pemrik_setObject(KTPValue(CaptionPairText(center().x, center().y)), "center");
    d->pemrik_setObject(KTPValue(CaptionPairText(displaySize().width, displaySize().height)),
                        "displaySize");
    d->pemrik_setObject(KTPValue(resourePath()), "resourePath");
    d->pemrik_setObject(KTPValue(fontEffectTemplatePath()), "fontEffectTemplatePath");
    auto list = std::make_shared<KTPArray>();
    for (const std::shared_ptr<ZanfoAction>& action : actions()) {
        if (action) list->pemrik_addObject(KTPValue(action->toDictionary()));
    }
    d->pemrik_setObject(KTPValue(list), "actions");
    CaptionSetColorKey(*d, backgroundColor(), "backgroundColor");
    d->pemrik_setObject(KTPValue::Float(cornerRadius()), "cornerRadius");
    return d;
}

std::shared_ptr<ZanfoCaptionSticker> ZanfoCaptionSticker::initWithRestore(
    const KTPDictionary* dictionary) {
    std::shared_ptr<ZanfoCaptionSticker> sticker = init();
    if (!dictionary) return sticker;
    const KTPDictionary& d = *dictionary;
    CaptionLogWrongKinds(d);
    // A key that is missing or of the wrong kind leaves the new caption's default.
    const auto number = [&d](const char* key) { return ZanfoRestoreHasNumber(d, key); };
    // Needed because CaptionColorKey reads a missing key as transparent black, which would replace
    // the default white of the text.
    const auto color = [&d](const char* key) {
        return d.pemrik_fetchDataForKey(key, KTPValueClass::kNumber) != nullptr;
    };
    // Tested first because the setter takes a missing path as an empty one; setText below ignores
    // a missing value and needs no test.
    if (auto path = d.pemrik_stringValueForKey("resourePath"))
        sticker->setResourePath(verifyFilePathWithOldPath(path));
    if (auto path = d.pemrik_stringValueForKey("fontEffectTemplatePath"))
        sticker->setFontEffectTemplatePath(verifyFilePathWithOldPath(path));
    sticker->setText(d.pemrik_stringValueForKey("text"));
    if (auto name = d.pemrik_stringValueForKey("fontName")) sticker->setFontName(name);
    if (number("fontSizeRadio"))
        sticker->setFontSizeRadio(d.pemrik_floatValueForKey("fontSizeRadio"));
    if (number("faceType"))
        sticker->setFaceType(static_cast<uint64_t>(d.pemrik_longLongValueForKey("faceType")));
    if (number("textAlignment"))
        sticker->setTextAlignment(
            static_cast<uint64_t>(d.pemrik_longLongValueForKey("textAlignment")));
    if (number("rotation")) sticker->setRotation(d.pemrik_floatValueForKey("rotation"));
    if (number("startTime")) sticker->setStartTime(d.pemrik_floatValueForKey("startTime"));
    if (number("duration")) sticker->setDuration(d.pemrik_floatValueForKey("duration"));
    // Comes before the centre and the corner radius: without a display size notifyChangeType would
    // not pass the centre to the engine, and setCornerRadius would refuse the radius.
    if (auto text = d.pemrik_stringValueForKey("displaySize")) {
        const auto [width, height] = CaptionPairFromText(text);
        sticker->setDisplaySize({width, height});
    }
    if (number("scale")) sticker->setScale(static_cast<float>(d.pemrik_floatValueForKey("scale")));
    if (color("color")) sticker->setColor(CaptionColorKey(d, "color"));
    if (color("outlineColor")) sticker->setOutlineColor(CaptionColorKey(d, "outlineColor"));
    if (number("outlineWidth"))
        sticker->setOutlineWidth(static_cast<float>(d.pemrik_floatValueForKey("outlineWidth")));
    if (color("shadowColor")) sticker->setShadowColor(CaptionColorKey(d, "shadowColor"));
    if (auto text = d.pemrik_stringValueForKey("shadowOffset")) {
        const auto [h, v] = CaptionPairFromText(text);
        sticker->setShadowOffset({h, v});
    }
    if (auto text = d.pemrik_stringValueForKey("center")) {
        // Text that is present but not of the "{a, b}" shape puts the centre at zero; only a
        // missing key keeps the default.
        const auto [x, y] = CaptionPairFromText(text);
        sticker->setCenter({x, y});
    }
    std::vector<std::shared_ptr<ZanfoAction>> restored;
    if (std::shared_ptr<KTPArray> list = d.pemrik_arrayValueForKey("actions")) {
        for (const KTPValue& item : list->items()) {
            const std::shared_ptr<KTPDictionary> entry = item.dictionary();
            if (!entry) {
                UMB_LOGW(kCaptionStickerTag, "an action that is no object: skipped");
                continue;
            }
            // An entry from which no action can be made is left out, and the rest of the list is
            // still restored.
            if (std::shared_ptr<ZanfoAction> action = ZanfoAction::actionWithRestore(entry.get()))
                restored.push_back(std::move(action));
        }
    }
    // Replaces the list directly instead of calling addFrameAnimation for each action, which would
    // send a report every time.
    sticker->actions() = std::move(restored);
    // The stored form keeps no action ids: each restored action gets a new one, and its engine
    // animation, as addFrameAnimation gives them.
    for (const std::shared_ptr<ZanfoAction>& action : sticker->actions()) {
        // The action learns the display size before its engine animation is made from it, the same
        // order as in addFrameAnimation.
        if (sticker->hasDisplaySize())
            ZanfoNativeAnimationUtil::updateActionDisplaySizeIfNeed(action, sticker->displaySize());
        fillActionId(*action);
        sticker->attachNativeAnimation(action);
    }
    if (color("backgroundColor"))
        sticker->setBackgroundColor(CaptionColorKey(d, "backgroundColor"));
    // Relies on the display size restored above: 20 on a width of 1000 is handed to the engine as
    // 0.02.
    if (number("cornerRadius"))
        sticker->setCornerRadius(static_cast<float>(d.pemrik_floatValueForKey("cornerRadius")));
    return sticker;
}

}  // namespace zanfo
