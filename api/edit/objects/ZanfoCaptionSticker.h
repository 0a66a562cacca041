#pragma once
// A caption sticker (kind 2): styled text over the video whose state lives in a native caption
// (engine/model/Caption.h), made here and shared with the engine once the caption is added.
//
// Each setter compares with the current value (strings and numbers exactly, colours against the
// colour rebuilt from the native components) and does nothing when equal; otherwise it writes the
// native caption and reports change 0 to the delegate. No text or colour is ignored; no font name
// or folder is the empty string; no background colour is clear. The font style is written whole.
// Colours go in as RGB components (grey as its white, other spaces as transparent black).
// outlineWidth is kept as width / 128 within [0, 0.5] and reads ceil(kept * 128). cornerRadius
// is kept as radius / display width: without a display width the value is kept and logged.
// rotation, start time, duration and centre go through the render model too; the native position
// is centre / display size and is written only while both display sides are above 0. A new
// display size does not re-lay the caption out: the centre follows the native position. size is
// display size x native size x scale (the native size is 0 until the engine lays the caption
// out; refreshNativeSize takes it again); setSize only scales, keeping the proportions.
//
// nodeId is the native caption's id, which the engine gives it when the caption is added.
//
// Frame animations: addFrameAnimation brings a move action's display size in line with the
// caption's, aims the action at nodeId, gives it the next caption action id (one process-wide
// atomic counter from 1000, so the first is 1001), appends it and appends its native animation
// (ZanfoNativeAnimationUtil.h) to the native caption when the engine builds one; the engine takes
// the list at its next add or update. removeFrameAnimation drops the action and every native
// animation of its id. getAllActionList lists the scope-0 actions.
// The older project file's form: toDictionary writes 22 keys, initWithRestore reads 21 (not
// "stickerType") in a fixed order, colours packed as unsigned 64-bit (sign-extended ARGB); a key
// that is missing keeps the new caption's default (scale 1, white, ...), and so does one of the
// wrong kind, with a log line. Restored actions get new action ids and their native animations,
// so that a restored caption draws as the stored one did; a copy's native caption takes the
// native animations of the actions it shares.
//
// Not thread-safe: main thread only, like the editor. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoOffset.h"
#include "api/edit/objects/ZanfoPartAction.h"
#include "api/edit/objects/ZanfoSticker.h"
#include "platform/PlatformColor.h"

namespace zerivo::nerbo {
class Caption;
}

namespace zanfo {

class ZanfoCaptionSticker : public ZanfoSticker {
  public:
    using Color = platform::PlatformColor;

    // Font size ratio 0.07, alignment 1, white text, scale 1, display size (0, 0).
    static std::shared_ptr<ZanfoCaptionSticker> init();
    // A caption from the older project file's form; no dictionary gives a new caption.
    static std::shared_ptr<ZanfoCaptionSticker> initWithRestore(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const override;
    // A new caption given cloneFrom this one: its own native caption, no part actions.
    std::shared_ptr<ZanfoRenderModel> copy() const override;
    void cloneFrom(const ZanfoRenderModel& other) override;
    // A stored path moved into the current application container by whole path components
    // (ZanfoContainerPath.h); other paths and none unchanged.
    static std::optional<std::string> verifyFilePathWithOldPath(
        const std::optional<std::string>& path);

    std::string text() const;
    void setText(const std::optional<std::string>& text);
    std::string fontName() const;
    void setFontName(const std::optional<std::string>& fontName);
    double fontSizeRadio() const;
    void setFontSizeRadio(double fontSizeRadio);
    uint64_t faceType() const;
    void setFaceType(uint64_t faceType);
    uint64_t textAlignment() const { return textAlignment_; }
    void setTextAlignment(uint64_t textAlignment);
    Color color() const;
    void setColor(const std::optional<Color>& color);
    Color outlineColor() const;
    void setOutlineColor(const std::optional<Color>& color);
    float outlineWidth() const;
    void setOutlineWidth(float outlineWidth);
    Color shadowColor() const;
    void setShadowColor(const std::optional<Color>& color);
    ZanfoOffset shadowOffset() const;
    void setShadowOffset(ZanfoOffset offset);
    Color backgroundColor() const;
    void setBackgroundColor(const std::optional<Color>& color);
    float cornerRadius() const;
    void setCornerRadius(float cornerRadius);
    // The native bubble template folder (the sticker's resource).
    const std::string& resourePath() const;
    void setResourePath(const std::optional<std::string>& path);
    const std::string& fontEffectTemplatePath() const;
    void setFontEffectTemplatePath(const std::optional<std::string>& path);
    float scale() const;
    void setScale(float scale);

    void setSize(ZanfoSize size) override;
    // The size the engine laid the caption out at, times scale, taken into size and
    // normalizedSize.
    void refreshNativeSize();
    // The same without a fine-grained report: for the render, once the engine has laid the
    // caption out (the engine needs no update for it).
    void takeEngineLayout();
    // The native size times display size, without scale.
    ZanfoSize originSize() const;

    std::vector<std::shared_ptr<ZanfoPartAction>>& partActionList() { return partActionList_; }
    std::vector<std::shared_ptr<ZanfoPartAction>> getPartActionList() const {
        return partActionList_;
    }
    // The scope-0 actions, in order.
    std::vector<std::shared_ptr<ZanfoAction>> getAllActionList() const;
    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    // The next caption action id.
    static void fillActionId(ZanfoAction& action);

    int32_t nodeId() const override;
    // Writes the native caption's id: only for a caption the engine does not hold.
    void setNodeId(int32_t nodeId) override;

    const std::shared_ptr<zerivo::nerbo::Caption>& shareCaption() const { return caption_; }
    int64_t nativeCaption() const;
    bool nativeNeedRebuild() const;

  protected:
    void notifyChangeType(uint64_t changeType, const ZanfoRenderValue& from,
                          const ZanfoRenderValue& to) override;
    void updateDisplaySize(ZanfoSize oldDisplaySize) override;

  private:
    struct Key {
        explicit Key() = default;
    };
    void reportOwnChange();
    // Appends the engine's animation of `action` to the native caption, when it builds one.
    void attachNativeAnimation(const std::shared_ptr<ZanfoAction>& action);

  public:
    // For the factories only (Key is private).
    explicit ZanfoCaptionSticker(Key);

  private:
    std::shared_ptr<zerivo::nerbo::Caption> caption_;
    uint64_t textAlignment_ = 0;
    std::vector<std::shared_ptr<ZanfoPartAction>> partActionList_;
    // Set while takeEngineLayout runs: geometry reports do not reach the delegate.
    bool takingEngineLayout_ = false;
};

}  // namespace zanfo
