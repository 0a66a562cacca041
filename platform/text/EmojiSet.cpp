/*
 * Reads the colour emoji face's character map once into a process-wide set, which both queries
 * then share.
 */
#include "platform/text/EmojiSet.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/text/FontCatalog.h"

namespace platform::text {
namespace {

struct Set {
    std::string file;
    std::unordered_set<char32_t> chars;
};

const Set& Get() {
    static Set set;
    static std::once_flag once;
    std::call_once(once, [] {
        FontCatalog catalog;
        FontFace* face = catalog.Emoji();
        if (!face) return;
        // The catalog and its faces end with this lambda, so the path is copied out.
        set.file = face->path();
        FT_UInt index = 0;
        for (FT_ULong cp = FT_Get_First_Char(face->ft(), &index); index != 0;
             cp = FT_Get_Next_Char(face->ft(), cp, &index))
            set.chars.insert(static_cast<char32_t>(cp));
        // Emoji fonts map these for keycap sequences; left in, ordinary digits and spaces would
        // count as emoji.
        for (char c : std::string(" 0123456789#*")) set.chars.erase(static_cast<char32_t>(c));
    });
    return set;
}

}  // namespace

bool EmojiSet::Contains(char32_t cp) {
    return Get().chars.count(cp) != 0;
}
const char* EmojiSet::FontFile() {
    return Get().file.c_str();
}

}  // namespace platform::text
