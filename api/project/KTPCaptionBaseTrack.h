#pragma once
// The base of every caption track (a sticker track that carries text): the text, its colour and
// background colour, the font as a source (kind KTPSource::kTypeFont, made on first read) and an
// opaque node key held as loaded.
//
// Dictionary form: the keys of KTPStickerBaseTrack and "Text" (always; a missing or non-string
// value reads as ""), "Font" (the font source's dictionary, always; a missing or non-object value
// loads an empty source), "NodeKey" (left out when none), "TextColor" and "TextBgColor" (colour
// integers, left out when none). A colour integer is the colour's 0xAARRGGBB value as a signed
// 32-bit number (opaque colours are negative); on reading only a number gives a colour.
//
// resourceModule is the module of the track's resource records: each concrete kind answers its
// own, the base 0. allResources: the font, owned by this track (no owner when the track is not
// held by a std::shared_ptr). description: "CaptionTrack{T=<text>}", a text of 6 or more UTF-16
// units cut to its first 4 (never inside a surrogate pair) and followed by "...".
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/project/KTPSource.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class KTPCaptionBaseTrack : public KTPStickerBaseTrack {
  public:
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const std::optional<platform::PlatformColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<platform::PlatformColor> c) { textColor_ = std::move(c); }
    const std::optional<platform::PlatformColor>& textBgColor() const { return textBgColor_; }
    void setTextBgColor(std::optional<platform::PlatformColor> c) { textBgColor_ = std::move(c); }
    const std::shared_ptr<KTPSource>& font() const;
    void setFont(std::shared_ptr<KTPSource> font) { font_ = std::move(font); }
    const std::optional<std::string>& nodeKey() const { return nodeKey_; }
    void setNodeKey(std::optional<std::string> key) { nodeKey_ = std::move(key); }
    virtual uint64_t resourceModule() const { return 0; }

    // A record of the source with this track's module, owned by this track.
    std::shared_ptr<KTPResourceModel> resourceModelWithSource(std::shared_ptr<KTPSource> source);
    std::vector<std::shared_ptr<KTPResourceModel>> allResources() override;
    std::string description() const;

  protected:
    // The colour integer under the key; nothing written for no colour.
    static void SetColorForKey(KTPDictionary& dictionary,
                               const std::optional<platform::PlatformColor>& color,
                               std::string_view key);
    // The colour of a number under the key; none for anything else.
    static std::optional<platform::PlatformColor> ColorForKey(const KTPDictionary& dictionary,
                                                              std::string_view key);

  private:
    std::optional<std::string> text_;
    std::optional<platform::PlatformColor> textColor_;
    std::optional<platform::PlatformColor> textBgColor_;
    mutable std::shared_ptr<KTPSource> font_;
    std::optional<std::string> nodeKey_;
};

}  // namespace zanfo
