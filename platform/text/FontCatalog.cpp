/*
 * Turns a family name, a font file path or a single character into an opened face. Requests go
 * through fontconfig in BestMatch, which yields a file, a face index and the style the face itself
 * has; OpenCached or FontFace::Open then opens it. faces_ owns the faces, while primaries_,
 * fallbacks_ and emoji_ hold plain pointers to them, so a returned pointer lasts as long as the
 * catalog. Failed lookups are remembered too and are not tried again.
 */
#include "platform/text/FontCatalog.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/SystemLog.h"

namespace platform::text {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

void InitFontconfig() {
    static std::once_flag once;
    // FcInit keeps a little state that only FcFini frees; releasing it at exit keeps leak checkers
    // quiet. Text layout must not run during process exit.
    std::call_once(once, [] {
        if (FcInit()) std::atexit([] { FcFini(); });
    });
}

struct Match {
    std::string file;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    bool color = false;
};

// fontconfig's best match for the pattern after default substitution.
bool BestMatch(FcPattern* request, Match& out) {
    InitFontconfig();
    // Both substitutions edit the caller's request, and FcFontMatch expects them done: they apply
    // the configuration's rules and fill in unset properties.
    FcConfigSubstitute(nullptr, request, FcMatchPattern);
    FcDefaultSubstitute(request);
    FcResult result = FcResultNoMatch;
    Pattern found(FcFontMatch(nullptr, request, &result));
    if (!found) return false;
    // The string belongs to the found pattern, so it is copied into `out` before that pattern is
    // destroyed on return. Properties the pattern lacks leave the defaults of Match.
    FcChar8* file = nullptr;
    if (FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return false;
    out.file = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(found.get(), FC_INDEX, 0, &out.index);
    FcPatternGetInteger(found.get(), FC_WEIGHT, 0, &out.weight);
    FcPatternGetInteger(found.get(), FC_SLANT, 0, &out.slant);
    // Configurations that style faces synthetically (fontconfig's 90-synthetic.conf) report a
    // face that lacks the weight or slant asked for as having it, with an embolden flag or a
    // slanting matrix: the face's own style is the one before those edits.
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(found.get(), FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden)
        out.weight = FC_WEIGHT_REGULAR;
    FcMatrix* matrix = nullptr;
    // Only a shear counts: a matrix that merely scales has xy 0 and leaves the slant as reported.
    if (FcPatternGetMatrix(found.get(), FC_MATRIX, 0, &matrix) == FcResultMatch && matrix &&
        matrix->xy != 0)
        out.slant = FC_SLANT_ROMAN;
    FcBool color = FcFalse;
    FcPatternGetBool(found.get(), FC_COLOR, 0, &color);
    out.color = color == FcTrue;
    return true;
}

Pattern FamilyPattern(const std::string& family, bool bold, bool italic) {
    Pattern p(FcPatternCreate());
    FcPatternAddString(
        p.get(), FC_FAMILY,
        reinterpret_cast<const FcChar8*>(family.empty() ? "sans-serif" : family.c_str()));
    FcPatternAddInteger(p.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    return p;
}

}  // namespace

FontCatalog::FontCatalog() {
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        PLATFORM_LOG(kError, nullptr, "text: FreeType did not start");
    }
}

FontCatalog& FontCatalog::ForThisThread() {
    thread_local FontCatalog catalog;
    return catalog;
}

FontCatalog::~FontCatalog() {
    // Faces must go before the library: FT_Done_FreeType destroys the faces still open, and the
    // member map would otherwise free them a second time after this body.
    faces_.clear();
    if (library_) FT_Done_FreeType(library_);
}

// A file that fails to open is stored as null, so later calls return null at once without another
// attempt or log line.
FontFace* FontCatalog::OpenCached(const std::string& path, int index) {
    if (!library_) return nullptr;
    auto key = std::make_pair(path, index);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second.get();
    auto face = FontFace::Open(library_, path, index);
    FontFace* raw = face.get();
    faces_.emplace(std::move(key), std::move(face));
    return raw;
}

std::string FontCatalog::MatchFile(const std::string& family, bool bold, bool italic) {
    Pattern p = FamilyPattern(family, bold, italic);
    Match m;
    return BestMatch(p.get(), m) ? m.file : std::string();
}

bool FontCatalog::AddFontFile(const std::string& path) {
    InitFontconfig();
    if (FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
        return true;
    PLATFORM_LOG(kWarning, nullptr, "text: fontconfig cannot add font file %s", path.c_str());
    return false;
}

// The extension test ignores case and needs no slash: "Mono.TTF" is a path, while "Mono 1.2" gives
// the extension "2" and is a family.
bool FontCatalog::NamesFontFile(const std::string& family) {
    if (family.find('/') != std::string::npos) return true;
    const size_t dot = family.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = family.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc";
}

// Opens the plain face first, since its style flags decide what must be made. If the second,
// styled opening fails, the plain face is returned rather than null.
FontFace* FontCatalog::FromFile(const std::string& path, bool bold, bool italic,
                                const std::string& key) {
    FontFace* face = OpenCached(path, 0);
    if (!face || !(bold || italic)) return face;
    // The file's own style flags say whether the style must be made.
    const bool needBold = bold && !(face->ft()->style_flags & FT_STYLE_FLAG_BOLD);
    const bool needItalic = italic && !(face->ft()->style_flags & FT_STYLE_FLAG_ITALIC);
    if (!needBold && !needItalic) return face;
    auto styled = FontFace::Open(library_, path, 0);
    if (!styled) return face;
    styled->emboldenSynthetic = needBold;
    styled->obliqueSynthetic = needItalic;
    face = styled.get();
    // `face` was taken before the move, which passes ownership and leaves the object in place. The
    // '#' key keeps this copy apart from the plain face, which OpenCached files under the bare
    // path.
    faces_.emplace(std::make_pair(path + "#" + key, 0), std::move(styled));
    return face;
}

FontFace* FontCatalog::Primary(const std::string& family, bool bold, bool italic) {
    // One entry per family and style: "Sans" in bold italic is "Sans|bi", plain it is "Sans|".
    const std::string key = family + (bold ? "|b" : "|") + (italic ? "i" : "");
    auto it = primaries_.find(key);
    if (it != primaries_.end()) return it->second;
    if (NamesFontFile(family)) {
        if (FontFace* face = FromFile(family, bold, italic, key)) {
            primaries_[key] = face;
            return face;
        }
        PLATFORM_LOG(kWarning, nullptr,
                     "text: font file %s does not open; the default face is used instead",
                     family.c_str());
    }
    Pattern p = FamilyPattern(family, bold, italic);
    Match m;
    FontFace* face = nullptr;
    if (BestMatch(p.get(), m)) {
        // A family fontconfig does not know comes back as some other face: that is the sans-serif
        // default by configuration, which is what an unknown name takes.
        face = OpenCached(m.file, m.index);
        if (face && (bold || italic)) {
            // Synthetic styles live on a face of their own so the plain face stays plain.
            const bool needBold = bold && m.weight < FC_WEIGHT_DEMIBOLD;
            // Any slant other than roman will do, so an oblique face is not sheared again;
            // likewise a weight from demibold up passes for bold.
            const bool needItalic = italic && m.slant == FC_SLANT_ROMAN;
            if (needBold || needItalic) {
                auto styled = FontFace::Open(library_, m.file, m.index);
                if (styled) {
                    styled->emboldenSynthetic = needBold;
                    styled->obliqueSynthetic = needItalic;
                    face = styled.get();
                    faces_.emplace(std::make_pair(m.file + "#" + key, m.index), std::move(styled));
                }
            }
        }
    }
    if (!face)
        PLATFORM_LOG(kWarning, nullptr, "text: no font found for family \"%s\"", family.c_str());
    // Null is stored as well, so a missing family is looked up and logged once per catalog and
    // style.
    primaries_[key] = face;
    return face;
}

FontFace* FontCatalog::Emoji() {
    if (emojiLooked_) return emoji_;
    // Set before the search so that a null result also counts as looked up.
    emojiLooked_ = true;
    Pattern p(FcPatternCreate());
    FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("emoji"));
    FcPatternAddBool(p.get(), FC_COLOR, FcTrue);
    Match m;
    // fontconfig returns its nearest face even when none is in colour, hence the check on the face
    // found.
    if (BestMatch(p.get(), m) && m.color) emoji_ = OpenCached(m.file, m.index);
    return emoji_;
}

FontFace* FontCatalog::FallbackFor(char32_t cp, FontFace* primary) {
    auto it = fallbacks_.find(cp);
    if (it != fallbacks_.end()) return it->second;
    FontFace* face = primary;
    Pattern p(FcPatternCreate());
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, cp);
    FcPatternAddCharSet(p.get(), FC_CHARSET, set);
    FcCharSetDestroy(set);
    Match m;
    if (BestMatch(p.get(), m)) {
        FontFace* candidate = OpenCached(m.file, m.index);
        // The best match need not cover the character, so the opened face is asked before it
        // replaces the primary.
        if (candidate && candidate->HasChar(cp)) face = candidate;
    }
    fallbacks_[cp] = face;
    return face;
}

}  // namespace platform::text
