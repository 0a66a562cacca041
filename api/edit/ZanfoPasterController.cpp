/*
 * Puts one interface over the different overlay effects and keeps an optional view in step with
 * the effect. The effect is the authority: geometry is stored there in pixels, while callers and
 * the view work in points, so getters divide by Scale() and setters multiply. A gesture changes
 * the view, the view calls an event method here, that method writes to the effect, and placeView
 * copies the effect's figures back to the view. Text and package accessors choose by the effect's
 * dynamic type and fall back to an empty value. The edit methods update the view and then tell the
 * weakly held delegate.
 */
#include "api/edit/ZanfoPasterController.h"

#include <cmath>
#include <filesystem>

#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "platform/gl/OffscreenView.h"

namespace zanfo {
namespace {

bool PasterControllerFinitePoint(const ZanfoPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Zero is accepted as a side; negative, infinite and NaN sides are not.
bool PasterControllerGoodSize(const ZanfoSize& s) {
    return std::isfinite(s.width) && std::isfinite(s.height) && s.width >= 0 && s.height >= 0;
}

// Callers pass Scale() to turn points into pixels and 1.0 / Scale() for the way back. With a scale
// of 2, the point (100, 50) is the pixel (200, 100).
ZanfoPoint PasterControllerTimes(const ZanfoPoint& p, double k) {
    return {p.x * k, p.y * k};
}

ZanfoSize PasterControllerTimes(const ZanfoSize& s, double k) {
    return {s.width * k, s.height * k};
}

ZanfoRect PasterControllerTimes(const ZanfoRect& r, double k) {
    return {PasterControllerTimes(r.origin, k), PasterControllerTimes(r.size, k)};
}

}  // namespace

// The one place where a null effect is caught. The other methods use effect_ without testing it,
// so a controller made directly through the constructor needs an effect too.
std::shared_ptr<ZanfoPasterController> ZanfoPasterController::initWithEffect(
    std::shared_ptr<ZanfoEffectPasterBase> effect) {
    if (!effect) {
        ZANFO_EDITOR_LOGE("paster controller: no effect");
        return nullptr;
    }
    return std::make_shared<ZanfoPasterController>(std::move(effect));
}

// The type is settled once, as the effect is not exchanged afterwards by any method here. An
// effect that is neither a caption nor a subtitle keeps the initial value of type_.
ZanfoPasterController::ZanfoPasterController(std::shared_ptr<ZanfoEffectPasterBase> effect)
    : effect_(std::move(effect)) {
    if (dynamic_cast<ZanfoEffectCaption*>(effect_.get())) {
        type_ = kTypeCaption;
    } else if (dynamic_cast<ZanfoEffectSubtitle*>(effect_.get())) {
        type_ = kTypeSubtitle;
    }
}

// Null when the effect is of another type, which is how the accessors below choose a branch. The
// raw pointer is borrowed from effect_ and must not outlive it.
ZanfoEffectCaption* ZanfoPasterController::caption() const {
    return dynamic_cast<ZanfoEffectCaption*>(effect_.get());
}

ZanfoEffectSubtitle* ZanfoPasterController::subtitleEffect() const {
    return dynamic_cast<ZanfoEffectSubtitle*>(effect_.get());
}

ZanfoEffectPaster* ZanfoPasterController::paster() const {
    return dynamic_cast<ZanfoEffectPaster*>(effect_.get());
}

// The result is above zero and finite, so 1.0 / Scale() never divides by zero. An unusable screen
// scale counts as 1, making points and pixels the same.
double ZanfoPasterController::Scale() {
    const double scale = platform::MainScreenNativeScale();
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// A null view just detaches the current one. The receiver is set through weak_from_this, so the
// controller must already be owned by a std::shared_ptr, or the view's events reach nobody.
// Mirroring is passed on separately because place does not carry it.
void ZanfoPasterController::setPasterView(std::shared_ptr<ZanfoPasterBaseView> view) {
    view_ = std::move(view);
    if (!view_) return;
    view_->setEventReceiver(weak_from_this());
    view_->setMirror(mirror());
    placeView();
}

// Reads each figure back from the effect instead of trusting the view. After a setter has refused
// a value, this returns the view to the last accepted state.
void ZanfoPasterController::placeView() {
    if (view_) view_->place(pasterPosition(), pasterSize(), pasterRotate(), subtitleFrame());
}

// ---- Geometry ----

double ZanfoPasterController::pasterRotate() const {
    return effect_->rotate();
}

// A refused value leaves the effect as it was, and the caller learns of it only from the log. The
// other checked setters behave the same way.
void ZanfoPasterController::setPasterRotate(double rotate) {
    if (!std::isfinite(rotate)) {
        ZANFO_EDITOR_LOGE("paster %d: rotation %f refused", eid(), rotate);
        return;
    }
    effect_->setRotate(rotate);
}

ZanfoPoint ZanfoPasterController::pasterPosition() const {
    return PasterControllerTimes(effect_->position(), 1.0 / Scale());
}

// The check is made on the scaled value, so a finite position that overflows in pixels is refused
// too. With a scale of 2 and a stored size of 80 x 40 pixels, position (100, 50) becomes the
// centre (200, 100) and the frame origin (160, 80).
void ZanfoPasterController::setPasterPosition(const ZanfoPoint& position) {
    const ZanfoPoint pixels = PasterControllerTimes(position, Scale());
    if (!PasterControllerFinitePoint(pixels)) {
        ZANFO_EDITOR_LOGE("paster %d: position (%f, %f) refused", eid(), position.x, position.y);
        return;
    }
    // The stored frame moves with the centre, so that a later resize keeps it.
    const ZanfoSize size = effect_->size();
    effect_->setFrame({{pixels.x - size.width / 2, pixels.y - size.height / 2}, size});
}

ZanfoSize ZanfoPasterController::pasterSize() const {
    return PasterControllerTimes(effect_->size(), 1.0 / Scale());
}

// With a scale of 2 and a centre at pixel (200, 100), a size of 60 x 30 points becomes 120 x 60
// pixels and the frame origin (140, 70).
void ZanfoPasterController::setPasterSize(const ZanfoSize& size) {
    const ZanfoSize pixels = PasterControllerTimes(size, Scale());
    if (!PasterControllerGoodSize(pixels)) {
        ZANFO_EDITOR_LOGE("paster %d: size %f x %f refused", eid(), size.width, size.height);
        return;
    }
    // The box grows about the overlay's centre as it is now (moved or not).
    const ZanfoPoint center = effect_->position();
    effect_->setFrame({{center.x - pixels.width / 2, center.y - pixels.height / 2}, pixels});
}

// Built from the centre and the size rather than read from the effect's frame. In points, a centre
// of (100, 50) and a size of 60 x 30 give the origin (70, 35).
ZanfoRect ZanfoPasterController::pasterFrame() const {
    const ZanfoSize size = pasterSize();
    const ZanfoPoint center = pasterPosition();
    return {{center.x - size.width / 2, center.y - size.height / 2}, size};
}

// Sets position and size in one step, so neither is derived from the value stored before.
void ZanfoPasterController::setPasterFrame(const ZanfoRect& frame) {
    const ZanfoRect pixels = PasterControllerTimes(frame, Scale());
    if (!PasterControllerFinitePoint(pixels.origin) || !PasterControllerGoodSize(pixels.size)) {
        ZANFO_EDITOR_LOGE("paster %d: frame refused", eid());
        return;
    }
    effect_->setFrame(pixels);
}

ZanfoSize ZanfoPasterController::displaySize() const {
    return PasterControllerTimes(effect_->displaySize(), 1.0 / Scale());
}

void ZanfoPasterController::setDisplaySize(const ZanfoSize& size) {
    const ZanfoSize pixels = PasterControllerTimes(size, Scale());
    if (!PasterControllerGoodSize(pixels)) {
        ZANFO_EDITOR_LOGE("paster %d: display size %f x %f refused", eid(), size.width,
                          size.height);
        return;
    }
    effect_->setDisplaySize(pixels);
}

// Unlike the display size, the output size passes through both accessors unscaled and unchecked.
ZanfoSize ZanfoPasterController::outputSize() const {
    return effect_->outputSize();
}

void ZanfoPasterController::setOutputSize(const ZanfoSize& size) {
    effect_->setOutputSize(size);
}

// A subtitle always reads as not mirrored, and setMirror ignores it, so its effect is never asked
// or changed.
bool ZanfoPasterController::mirror() const {
    return type_ != kTypeSubtitle && effect_->mirror();
}

void ZanfoPasterController::setMirror(bool mirror) {
    if (type_ != kTypeSubtitle) effect_->setMirror(mirror);
}

// ---- Times ----

double ZanfoPasterController::pasterStartTime() const {
    return effect_->startTime();
}

// Times are handed to the effect as they come; no range or order between start and end is checked
// here.
void ZanfoPasterController::setPasterStartTime(double seconds) {
    effect_->setStartTime(seconds);
}

double ZanfoPasterController::pasterEndTime() const {
    return effect_->endTime();
}

void ZanfoPasterController::setPasterEndTime(double seconds) {
    effect_->setEndTime(seconds);
}

double ZanfoPasterController::pasterMinDuration() const {
    return effect_->minDuration();
}

// ---- Text settings ----

std::optional<std::string> ZanfoPasterController::subtitle() const {
    // Caption first, then subtitle, then nothing: the text accessors below follow this order.
    // Their setters do nothing, and log nothing, when the effect is neither.
    if (auto* c = caption()) return c->text();
    if (auto* s = subtitleEffect()) return s->text();
    return std::nullopt;
}

void ZanfoPasterController::setSubtitle(std::optional<std::string> text) {
    if (auto* c = caption())
        c->setText(std::move(text));
    else if (auto* s = subtitleEffect())
        s->setText(std::move(text));
}

// A caption has a text box of its own. A subtitle's text fills the whole overlay, so its box
// starts at (0, 0) and takes the overlay's size. Other effects answer a default rectangle.
ZanfoRect ZanfoPasterController::subtitleFrame() const {
    if (auto* c = caption()) return PasterControllerTimes(c->textFrame(), 1.0 / Scale());
    if (subtitleEffect()) return {{0, 0}, PasterControllerTimes(effect_->size(), 1.0 / Scale())};
    return {};
}

// Only a caption stores a text box. For other effects the call is ignored without a log line, and
// the placeView that follows a text gesture puts the view's box back.
void ZanfoPasterController::setSubtitleFrame(const ZanfoRect& frame) {
    auto* c = caption();
    if (!c) return;
    const ZanfoRect pixels = PasterControllerTimes(frame, Scale());
    if (!PasterControllerFinitePoint(pixels.origin) || !PasterControllerGoodSize(pixels.size)) {
        ZANFO_EDITOR_LOGE("paster %d: text frame refused", eid());
        return;
    }
    c->setTextFrame(pixels);
}

// This font name and the id below exist for captions only; subtitleFontName also serves subtitles.
std::optional<std::string> ZanfoPasterController::subtitleConfigFontName() const {
    if (auto* c = caption()) return c->captionFontName();
    return std::nullopt;
}

int64_t ZanfoPasterController::subtitleConfigFontId() const {
    if (auto* c = caption()) return c->captionFontId();
    return 0;
}

bool ZanfoPasterController::subtitleStroke() const {
    if (auto* c = caption()) return c->textStroke();
    if (auto* s = subtitleEffect()) return s->isStroke();
    return false;
}

void ZanfoPasterController::setSubtitleStroke(bool stroke) {
    if (auto* c = caption())
        c->setTextStroke(stroke);
    else if (auto* s = subtitleEffect())
        s->setIsStroke(stroke);
}

std::optional<platform::PlatformColor> ZanfoPasterController::subtitleColor() const {
    if (auto* c = caption()) return c->textColor();
    if (auto* s = subtitleEffect()) return s->textColor();
    return std::nullopt;
}

void ZanfoPasterController::setSubtitleColor(std::optional<platform::PlatformColor> color) {
    if (auto* c = caption())
        c->setTextColor(std::move(color));
    else if (auto* s = subtitleEffect())
        s->setTextColor(std::move(color));
}

std::optional<platform::PlatformColor> ZanfoPasterController::subtitleStrokeColor() const {
    if (auto* c = caption()) return c->textStrokeColor();
    if (auto* s = subtitleEffect()) return s->strokeColor();
    return std::nullopt;
}

void ZanfoPasterController::setSubtitleStrokeColor(std::optional<platform::PlatformColor> color) {
    if (auto* c = caption())
        c->setTextStrokeColor(std::move(color));
    else if (auto* s = subtitleEffect())
        s->setStrokeColor(std::move(color));
}

std::optional<platform::PlatformColor> ZanfoPasterController::subtitleBackgroundColor() const {
    // The background colour is kept under the name textLabelColor in both kinds of effect.
    if (auto* c = caption()) return c->textLabelColor();
    if (auto* s = subtitleEffect()) return s->textLabelColor();
    return std::nullopt;
}

void ZanfoPasterController::setSubtitleBackgroundColor(
    std::optional<platform::PlatformColor> color) {
    if (auto* c = caption())
        c->setTextLabelColor(std::move(color));
    else if (auto* s = subtitleEffect())
        s->setTextLabelColor(std::move(color));
}

std::optional<std::string> ZanfoPasterController::subtitleFontName() const {
    if (auto* c = caption()) return c->fontName();
    if (auto* s = subtitleEffect()) return s->fontName();
    return std::nullopt;
}

void ZanfoPasterController::setSubtitleFontName(std::optional<std::string> name) {
    if (auto* c = caption())
        c->setFontName(std::move(name));
    else if (auto* s = subtitleEffect())
        s->setFontName(std::move(name));
}

// ---- Package facts ----

std::optional<std::string> ZanfoPasterController::kernelImage() const {
    // The package facts come from a caption or a paster. The caption is asked first, and an effect
    // that is neither gives an empty value or zero.
    if (auto* c = caption()) return c->kernelImage();
    if (auto* p = paster()) return p->kernelImage();
    return std::nullopt;
}

int32_t ZanfoPasterController::eid() const {
    return effect_->effectVid();
}

// Only joins the path; whether the icon exists is not checked. An effect at path /a/b gives
// /a/b/icon.png, and one without a path gives none.
std::optional<std::string> ZanfoPasterController::getIconPath() const {
    const std::optional<std::string> path = effect_->path();
    if (!path) return std::nullopt;
    return (std::filesystem::path(*path) / "icon.png").string();
}

std::optional<std::vector<ZanfoEffectPasterFrameItem>> ZanfoPasterController::frames() const {
    if (auto* c = caption()) return c->frameItems();
    if (auto* p = paster()) return p->frameItems();
    return std::nullopt;
}

double ZanfoPasterController::originDuration() const {
    if (auto* c = caption()) return c->originDuration();
    if (auto* p = paster()) return p->originDuration();
    return 0.0;
}

// Text timing is known for captions only; the 0.0 given for other effects does not tell them from
// a caption whose text timing is zero.
double ZanfoPasterController::originTextDuration() const {
    if (auto* c = caption()) return c->originTextDuration();
    return 0.0;
}

double ZanfoPasterController::originTextBeginTime() const {
    if (auto* c = caption()) return c->originTextBeginTime();
    return 0.0;
}

// ---- The edit cycle ----

void ZanfoPasterController::editWillStart() {
    if (view_) view_->setHidden(false);
    if (auto delegate = delegate_.lock()) delegate->onEditWillBegin(shared_from_this());
}

void ZanfoPasterController::editDidStart() {
    if (view_) view_->setHidden(true);
    if (auto delegate = delegate_.lock()) delegate->onEditDidBegin(shared_from_this());
}

// Gives up the view for good and reports a removal. Afterwards placeView and the hiding calls do
// nothing until setPasterView supplies a new view; the old one lives on only if someone else holds
// it.
void ZanfoPasterController::editProcess() {
    if (view_) view_->removeFromSuperview();
    view_.reset();
    if (auto delegate = delegate_.lock()) delegate->onRemove(shared_from_this());
}

void ZanfoPasterController::editCompleted() {
    if (view_) view_->setHidden(true);
    if (auto delegate = delegate_.lock()) delegate->onEditEnd(shared_from_this());
}

// Ends the edit as editCompleted does, but passes the image through the delegate's other overload
// of onEditEnd. The image is forwarded as it is, null included.
void ZanfoPasterController::editCompletedWithImage(
    const std::shared_ptr<const ZanfoTextImage>& image) {
    if (view_) view_->setHidden(true);
    if (auto delegate = delegate_.lock()) delegate->onEditEnd(shared_from_this(), image);
}

// ---- The view's events ----

void ZanfoPasterController::eventBoundsDidChanged(const ZanfoRect& bounds) {
    setPasterSize(bounds.size);
    placeView();
}

// The setter comes before placeView, because placeView overwrites the view's centre, which this
// argument may refer to.
void ZanfoPasterController::eventCenterDidChanged(const ZanfoPoint& center) {
    setPasterPosition(center);
    placeView();
}

void ZanfoPasterController::eventRotateDidChanged(double rotate) {
    setPasterRotate(rotate);
    placeView();
}

// Keeps the origin the effect has and takes only the new size, matching a text pinch, which leaves
// the origin alone.
void ZanfoPasterController::eventTextBoundsDidChanged(const ZanfoRect& bounds) {
    const ZanfoRect current = subtitleFrame();
    setSubtitleFrame({current.origin, bounds.size});
    placeView();
}

// Turns the reported centre back into an origin, the reverse of what the view did. Centre (65, 40)
// with a box of 100 x 40 gives the origin (15, 20). The size comes from the effect, not from the
// view.
void ZanfoPasterController::eventTextCenterDidChanged(const ZanfoPoint& center) {
    const ZanfoRect current = subtitleFrame();
    setSubtitleFrame(
        {{center.x - current.size.width / 2, center.y - current.size.height / 2}, current.size});
    placeView();
}

// No placeView here: the view has already flipped itself, and place does not carry the mirror
// state.
void ZanfoPasterController::eventMirrorChanged(bool mirror) {
    setMirror(mirror);
}

// Acts on the view that was closed, which may be null, and keeps view_ as it is, whereas
// editProcess drops it.
void ZanfoPasterController::eventPasterViewClosed(
    const std::shared_ptr<ZanfoPasterBaseView>& view) {
    if (view) view->removeFromSuperview();
    if (auto delegate = delegate_.lock()) delegate->onRemove(shared_from_this());
}

// Last step of an end-edit gesture: editCompleted tells the delegate through onEditEnd. It hides
// the view as well, which changes nothing the second time.
void ZanfoPasterController::eventEditDidEnd() {
    if (view_) view_->setHidden(true);
    editCompleted();
}

}  // namespace zanfo
