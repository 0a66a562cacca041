/*
 * Converts paster values to and from their dictionary form and moves the members common to the
 * pasters in both directions. Sizes travel as text, which a small cursor-based reader takes apart
 * again. Writing stores geometry relative to the display size, so reading has to restore the
 * display size before it can turn the fractions back into points. Bad input is replaced by zero or
 * a fallback instead of stopping the conversion.
 */
#include "api/edit/objects/ZanfoPasterDictionary.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr const char* kPasterDictionaryTag = "ZanfoPasterDictionary";

std::string PasterDictionaryNumber(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Skips white space, then reads one finite number; false when none is there.
bool PasterDictionaryReadNumber(const char*& cursor, double& value) {
    char* end = nullptr;
    value = std::strtod(cursor, &end);
    // An unmoved end means that no number was there. strtod also accepts "inf" and "nan" and
    // returns infinity for a number such as 1e999; the finite test refuses these.
    if (end == cursor || !std::isfinite(value)) return false;
    cursor = end;
    return true;
}

// Skips blanks and consumes one wanted character. The loop stops at the terminating null, so the
// text must be null-terminated. On a mismatch the cursor has already passed the blanks.
bool PasterDictionaryExpect(const char*& cursor, char wanted) {
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    if (*cursor != wanted) return false;
    ++cursor;
    return true;
}

}  // namespace

std::string ZanfoSizeText(const ZanfoSize& size) {
    return "{" + PasterDictionaryNumber(size.width) + ", " + PasterDictionaryNumber(size.height) +
           "}";
}

ZanfoSize ZanfoSizeFromText(const KTPDictionary& dictionary, std::string_view key) {
    const KTPValue* value = dictionary.pemrik_fetchDataForKey(key);
    // A null member counts as a missing key and returns without the log line.
    if (value == nullptr || value->isNull()) return {};
    const std::string* text = value->string();
    double width = 0.0;
    double height = 0.0;
    const char* cursor = text ? text->c_str() : "";
    // Each step moves the cursor for the next, and the first failure ends the chain. For "{720,
    // 1280}" the brace, 720 and the comma are consumed, strtod skips the space before 1280, and
    // the closing brace completes 720 x 1280.
    if (text && PasterDictionaryExpect(cursor, '{') && PasterDictionaryReadNumber(cursor, width) &&
        PasterDictionaryExpect(cursor, ',') && PasterDictionaryReadNumber(cursor, height) &&
        PasterDictionaryExpect(cursor, '}'))
        return {width, height};
    // The key is printed with an explicit length because a string_view need not be
    // null-terminated.
    UMB_LOGW(kPasterDictionaryTag, "\"%.*s\" is no size text: 0 x 0", static_cast<int>(key.size()),
             key.data());
    return {};
}

void ZanfoSetFiniteDouble(KTPDictionary& dictionary, double value, std::string_view key) {
    if (!std::isfinite(value)) {
        UMB_LOGW(kPasterDictionaryTag, "\"%.*s\" is not finite: written as 0",
                 static_cast<int>(key.size()), key.data());
        value = 0.0;
    }
    dictionary.pemrik_setObject(KTPValue::Double(value), key);
}

KTPValue ZanfoPackedColor(const std::optional<platform::PlatformColor>& color) {
    return KTPValue::UInt(pemrik_colorToDecimal(color));
}

platform::PlatformColor ZanfoColorFromPacked(const KTPDictionary& dictionary,
                                             std::string_view key) {
    const KTPValue* value = dictionary.pemrik_fetchDataForKey(key, KTPValueClass::kNumber);
    return pemrik_colorWithDecimal(value ? value->uint64Value() : 0);
}

std::optional<platform::PlatformColor> ZanfoColorFromPacked(
    const KTPDictionary& dictionary, std::string_view key,
    const std::optional<platform::PlatformColor>& fallback) {
    // Tested here because the two-argument form returns the same colour for a missing number and a
    // stored 0. A stored 0 therefore gives transparent black and not the fallback.
    if (!dictionary.pemrik_fetchDataForKey(key, KTPValueClass::kNumber)) return fallback;
    return ZanfoColorFromPacked(dictionary, key);
}

void ZanfoWritePasterCommon(const ZanfoEffectPasterBase& paster, int pasterType, bool mirror,
                            KTPDictionary& dictionary) {
    const PasterPosition ratio = paster.convertToPasterBaseSize();
    ZanfoSetFiniteDouble(dictionary, paster.rotate(), "rotation");
    ZanfoSetFiniteDouble(dictionary, paster.startTime(), "startTime");
    ZanfoSetFiniteDouble(dictionary, paster.endTime(), "endTime");
    dictionary.pemrik_setObject(KTPValue(ZanfoSizeText(paster.displaySize())), "displaySize");
    dictionary.pemrik_setInt(0, "faceId");
    dictionary.pemrik_setInt(pasterType, "pasterType");
    dictionary.pemrik_setBool(mirror, "mirror");
    dictionary.pemrik_setInt(0, "hasTextLabel");
    ZanfoSetFiniteDouble(dictionary, ratio.width, "width");
    ZanfoSetFiniteDouble(dictionary, ratio.height, "height");
    ZanfoSetFiniteDouble(dictionary, ratio.x, "xCoord");
    ZanfoSetFiniteDouble(dictionary, ratio.y, "yCoord");
    dictionary.pemrik_setObject(KTPValue(paster.convertActions()), "actions");
}

void ZanfoReadPasterGeometry(const KTPDictionary& dictionary, bool singleGeometry, bool setFrame,
                             ZanfoEffectPasterBase& paster) {
    // Single precision changes most fractions slightly: a stored 0.1 comes back as about
    // 0.10000000149.
    auto number = [&](const char* key) {
        return singleGeometry ? dictionary.pemrik_floatValueForKey(key)
                              : dictionary.pemrik_doubleValueForKey(key);
    };
    // Must come before convertToDisplaySize, which scales by the paster's own display size.
    paster.setDisplaySize(ZanfoSizeFromText(dictionary, "displaySize"));
    // For a moment the paster holds fractions in its point fields, because convertToDisplaySize
    // takes its input from there. The setters after the conversion replace them with display
    // points.
    paster.setWidth(number("width"));
    paster.setHeight(number("height"));
    paster.setPosition({number("xCoord"), number("yCoord")});
    const PasterPosition display = paster.convertToDisplaySize();
    paster.setWidth(display.width);
    paster.setHeight(display.height);
    paster.setPosition({display.x, display.y});
    paster.setSize({display.width, display.height});
    if (setFrame) {
        // The position is the centre, so the origin lies half a size before it: centre (360, 640)
        // with size 200 x 100 gives origin (260, 590).
        paster.setFrame({{display.x - display.width / 2.0, display.y - display.height / 2.0},
                         {display.width, display.height}});
    }
}

}  // namespace zanfo
