#pragma once
// FontEffectTemplate: a font effect folder's text colour, two outlines and optional fill texture,
// read from the folder's "config.json" by ReadFontEffectTemplate.
//
// The file is a JSON object with optional keys "version" (integer), "color" (colour text, see
// ParseHexColor), "texture" (file name relative to the folder), "outline1" and "outline2"
// (objects whose "data" array lists up to four bands {"color", "width"}, nearest the glyph
// first; widths in public outline units). Keys of the wrong JSON type are skipped (logged), as are
// band members of the wrong type and a texture name that is absolute, holds a ".." segment, leads
// out of the folder through a link or names something other than a regular file.
// Thread contract: the reader keeps no state and may run on several threads at once.

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

#include "engine/model/Outline.h"

namespace zerivo::nerbo {

struct FontEffectTemplate {
    int32_t version = 1;
    uint32_t color = 0;  // 0xAARRGGBB
    // The texture's resolved path, or folder + "/" + its name when missing; empty without one.
    std::string texturePath;
    Outline outline1;  // widths as in the file
    Outline outline2;
};

// Reads `folder` + "/config.json" into `out`. 0 on success; -1 when the file cannot be opened,
// leads out of the folder through a link, is not a regular file of at most 16 MiB, does not parse
// or its top-level value is not an object. On -1 `out` keeps what it had.
int ReadFontEffectTemplate(FontEffectTemplate& out, const std::string& folder);

// Fills colour and width of bands 0..min(n, 4) - 1 from an array value of n band objects; does
// nothing when `value` is not an array. A band member of the wrong type leaves that field as it
// was.
void ReadOutlineData(const rapidjson::Value& value, Outline& out);

}  // namespace zerivo::nerbo
