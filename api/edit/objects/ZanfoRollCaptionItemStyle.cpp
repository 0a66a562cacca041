/*
 * Turns a caption line into a dictionary of strings and back, and picks the font file for its
 * name. Writing goes through helpers that pack a colour into one 32-bit number and print times
 * with six decimals; reading undoes each with its counterpart. The same packing decides whether
 * there is an outline, so that test sees the alpha a saved file would hold. No step depends on the
 * process locale for its number format.
 */
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "api/edit/objects/NumberText.h"
#include "engine/core/log/UmbLog.h"
#include "platform/text/FontCatalog.h"

namespace zanfo {
namespace {

constexpr const char* kRollCaptionStyleTag = "ZanfoRollCaptionItemStyle";
// The platform's text for a missing object.
constexpr const char* kRollCaptionNoName = "(null)";

uint32_t RollCaptionByte(double component) {
    const double scaled = component * 255.0;
    if (!(scaled > 0.0)) return 0;  // NaN too
    return scaled >= 255.0 ? 255u : static_cast<uint32_t>(scaled);
}

// 0xAARRGGBB; two components are (white, alpha), a count other than two or four opaque white.
uint32_t RollCaptionARGB(const platform::PlatformColor& color) {
    const std::vector<double>& c = color.components();
    if (c.size() == 2) {
        const uint32_t white = RollCaptionByte(c[0]);
        return RollCaptionByte(c[1]) << 24 | white << 16 | white << 8 | white;
    }
    if (c.size() == 4) {
        return RollCaptionByte(c[3]) << 24 | RollCaptionByte(c[0]) << 16 |
               RollCaptionByte(c[1]) << 8 | RollCaptionByte(c[2]);
    }
    // Also reached with no components at all, so the indexing above never runs past the end.
    return 0xFFFFFFFFu;
}

// The colour's decimal as "%lu" prints it: the 32-bit value sign-extended to 64 bits.
std::string RollCaptionColorText(const std::optional<platform::PlatformColor>& color) {
    if (!color) return "0";
    // Going through int32_t copies the top alpha bit into the upper 32 bits. Opaque white
    // 0xFFFFFFFF becomes -1 and prints as 18446744073709551615, while 0x7F000000, with alpha below
    // 128, stays 2130706432.
    const auto packed = static_cast<int32_t>(RollCaptionARGB(*color));
    return std::to_string(static_cast<uint64_t>(static_cast<int64_t>(packed)));
}

// The shifts and the mask reach only the low 32 bits, so the sign-extended upper half drops out:
// 18446744073709551615 gives four bytes of 255, each 1.0.
platform::PlatformColor RollCaptionColorFromText(const std::string& text) {
    const uint64_t value = std::strtoull(text.c_str(), nullptr, 0);
    const auto byte = [value](int shift) {
        return static_cast<double>((value >> shift) & 0xFF) / 255.0;
    };
    return platform::PlatformColor::RGBA(byte(16), byte(8), byte(0), byte(24));
}

// "%f" in the C locale; a value that is not finite is written as 0.
std::string RollCaptionTimeText(double seconds, const char* key) {
    if (!std::isfinite(seconds)) {
        UMB_LOGW(kRollCaptionStyleTag, "\"%s\" is not finite: written as 0", key);
        seconds = 0.0;
    }
    // With a sign, the point and six decimals the longest result is 317 characters, so the
    // conversion cannot run out of room and its error code is not checked.
    char buffer[400];  // the largest double takes 309 digits before the point
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 6);
    // std::to_chars writes no terminating zero, so the string is built from the end pointer.
    return std::string(buffer, written.ptr);
}

double RollCaptionTimeFromText(const std::string& text, const char* key) {
    // The value stays a double but carries only single precision: "0.1" is held as about
    // 0.100000001, which still writes back as "0.100000".
    const double seconds = RoundToSingle(LeadingDoubleValue(text));
    if (std::isfinite(seconds)) return seconds;
    UMB_LOGW(kRollCaptionStyleTag, "\"%s\" is not a finite number: 0", key);
    return 0.0;
}

// Compares without regard to ASCII case and needs the whole name to match: "HELVETICA" counts as
// the default, "Helvetica Neue" already fails on its length.
bool RollCaptionIsDefaultName(std::string_view name) {
    const std::string_view standard = ZanfoRollCaptionItemStyle::kDefaultFontName;
    if (name.size() != standard.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(name[i]) != lower(standard[i])) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<ZanfoRollCaptionItemStyle> ZanfoRollCaptionItemStyle::initWithText(
    std::optional<std::string> text, double startTime) {
    auto style = std::make_shared<ZanfoRollCaptionItemStyle>();
    style->text_ = std::move(text);
    style->startTime_ = startTime;
    style->textColor_ = platform::PlatformColor::Grey(1.0, 1.0);
    style->fontName_ = kDefaultFontName;
    return style;
}

std::shared_ptr<ZanfoRollCaptionItemStyle> ZanfoRollCaptionItemStyle::itemWithDict(
    const KTPDictionary* dictionary) {
    // Starts without colours, so a key that is absent leaves none, unlike the white text that
    // initWithText sets. A stored "0" does give a colour, a fully transparent black.
    auto style = std::make_shared<ZanfoRollCaptionItemStyle>();
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    if (auto text = read.pemrik_stringValueForKey("text")) style->text_ = std::move(text);
    if (auto start = read.pemrik_stringValueForKey("startTime"))
        style->startTime_ = RollCaptionTimeFromText(*start, "startTime");
    if (auto end = read.pemrik_stringValueForKey("endTime"))
        style->endTime_ = RollCaptionTimeFromText(*end, "endTime");
    if (auto color = read.pemrik_stringValueForKey("textColor"))
        style->textColor_ = RollCaptionColorFromText(*color);
    if (auto color = read.pemrik_stringValueForKey("strokeColor"))
        style->strokeColor_ = RollCaptionColorFromText(*color);
    if (auto name = read.pemrik_stringValueForKey("fontName")) style->fontName_ = std::move(name);
    if (!style->fontName_) style->fontName_ = kDefaultFontName;
    return style;
}

std::shared_ptr<KTPDictionary> ZanfoRollCaptionItemStyle::toDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    // Guards the dereference below. An empty but present text still writes all six keys.
    if (!text_) return dictionary;
    dictionary->set("text", KTPValue(*text_));
    dictionary->set("startTime", KTPValue(RollCaptionTimeText(startTime_, "startTime")));
    dictionary->set("endTime", KTPValue(RollCaptionTimeText(endTime_, "endTime")));
    dictionary->set("textColor", KTPValue(RollCaptionColorText(textColor_)));
    dictionary->set("strokeColor", KTPValue(RollCaptionColorText(strokeColor_)));
    dictionary->set("fontName", KTPValue(fontName_.value_or(kRollCaptionNoName)));
    return dictionary;
}

// Tests the packed alpha byte, not the component: an alpha of 0.003 scales to 0.765, packs as 0
// and counts as no outline.
bool ZanfoRollCaptionItemStyle::hasOutline() const {
    return strokeColor_ && (RollCaptionARGB(*strokeColor_) >> 24) != 0;
}

std::string ZanfoRollCaptionItemStyle::FontFamilyForName(
    const std::optional<std::string>& fontName) {
    if (!fontName || fontName->empty() || RollCaptionIsDefaultName(*fontName)) return "sans-serif";
    return *fontName;
}

std::string ZanfoRollCaptionItemStyle::fontFile() const {
    // Resolved again on each call, so a change of the font name takes effect at once.
    return platform::text::FontCatalog::MatchFile(FontFamilyForName(fontName_));
}

}  // namespace zanfo
