#pragma once
// FontCatalog: fonts found through fontconfig and opened once per catalog. The primary face is the
// named family (unknown or empty names take "sans-serif") with bold and italic mapped to weight and
// slant; when the matched face lacks them, its synthetic flags are set (emboldening, 15 degree
// shear). A name that is a font file's path (it holds a '/' or ends in .ttf, .otf, .ttc or .otc)
// takes that file's first face, styled synthetically where its style flags lack bold or italic;
// a file that does not open gets a warning and the lookup of an unknown name. The emoji face is
// family "emoji" (null when none is installed, or when a non-colour face is all that matches). A
// character the primary face lacks takes fontconfig's best face covering it, else the primary face.
// Thread contract: one thread per catalog; fontconfig itself is initialised once per process.
// ForThisThread gives each thread one catalog that lives until the thread ends, so repeated
// layouts reuse opened faces and lookups.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/text/FontFace.h"

namespace platform::text {

class FontCatalog {
  public:
    FontCatalog();
    ~FontCatalog();
    FontCatalog(const FontCatalog&) = delete;
    FontCatalog& operator=(const FontCatalog&) = delete;

    static FontCatalog& ForThisThread();

    // Never null while any font is installed (null otherwise, with an error line).
    FontFace* Primary(const std::string& family, bool bold, bool italic);
    FontFace* Emoji();
    FontFace* FallbackFor(char32_t cp, FontFace* primary);
    // The font file fontconfig picks for a family ("" takes "sans-serif").
    static std::string MatchFile(const std::string& family, bool bold = false, bool italic = false);
    // Makes a font file's faces known to fontconfig for the rest of the process, as application
    // fonts: their families can then be named. Lookups a catalog made before keep their answer.
    // False, with an error line, when fontconfig cannot read the file.
    static bool AddFontFile(const std::string& path);

    // Whether Primary takes `family` as a font file's path.
    static bool NamesFontFile(const std::string& family);

  private:
    FontFace* OpenCached(const std::string& path, int index);
    FontFace* FromFile(const std::string& path, bool bold, bool italic, const std::string& key);

    FT_Library library_ = nullptr;
    std::map<std::pair<std::string, int>, std::unique_ptr<FontFace>> faces_;
    std::map<std::string, FontFace*> primaries_;
    std::map<char32_t, FontFace*> fallbacks_;
    bool emojiLooked_ = false;
    FontFace* emoji_ = nullptr;
};

}  // namespace platform::text
