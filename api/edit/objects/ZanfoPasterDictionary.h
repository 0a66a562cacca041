#pragma once
// Values shared by the dictionary forms of the older pasters (subtitle, animated paster, bubble
// caption, still picture): a size in the platform's text form ("{720, 1280}"), colours packed as
// their 0xAARRGGBB value sign-extended to 64 bits and written unsigned (0 for none), and the
// members every paster writes.
//
// The geometry is written as fractions of displaySize (convertToPasterBaseSize: an axis whose
// display side is 0 reads 0, with a log line, never a non-finite number). Reading puts the
// fractions into width, height and position, converts them back with convertToDisplaySize and
// sets size; a missing or unreadable "displaySize" gives 0 x 0 and so zero geometry. Pure
// functions over the objects they are given.

#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoEffectPasterBase.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "platform/PlatformColor.h"

namespace zanfo {

// "{w, h}" with the shortest text that reads back to each double.
std::string ZanfoSizeText(const ZanfoSize& size);
// The size of a "{w, h}" text; anything else (a missing key, no string, other text) gives 0 x 0,
// with a log line unless the key is missing.
ZanfoSize ZanfoSizeFromText(const KTPDictionary& dictionary, std::string_view key);

// Stores the number as a double; one that is not finite is stored as 0, with a log line.
void ZanfoSetFiniteDouble(KTPDictionary& dictionary, double value, std::string_view key);

KTPValue ZanfoPackedColor(const std::optional<platform::PlatformColor>& color);
// The colour of the number's low 32 bits; a missing value or one that is no number reads as 0,
// the fully transparent black.
platform::PlatformColor ZanfoColorFromPacked(const KTPDictionary& dictionary, std::string_view key);
// As ZanfoColorFromPacked when the key holds a number; otherwise (missing, null, another kind)
// the fallback.
std::optional<platform::PlatformColor> ZanfoColorFromPacked(
    const KTPDictionary& dictionary, std::string_view key,
    const std::optional<platform::PlatformColor>& fallback);

// "rotation", "startTime", "endTime" (doubles; every double through ZanfoSetFiniteDouble),
// "displaySize", "faceId" 0, "pasterType",
// "mirror", "hasTextLabel" 0, the four fractions and "actions".
void ZanfoWritePasterCommon(const ZanfoEffectPasterBase& paster, int pasterType, bool mirror,
                            KTPDictionary& dictionary);
// "displaySize", the fractions (in single precision when `singleGeometry`) converted back to
// display points, size and, when `setFrame`, the frame centred on the position with that size.
void ZanfoReadPasterGeometry(const KTPDictionary& dictionary, bool singleGeometry, bool setFrame,
                             ZanfoEffectPasterBase& paster);

}  // namespace zanfo
