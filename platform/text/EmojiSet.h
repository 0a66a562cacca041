#pragma once
// EmojiSet: the characters drawn as colour emoji: the coverage of fontconfig's colour "emoji"
// face less " 0123456789#*". Empty when no such face is installed (text then draws with the
// ordinary faces). Built once per process on first use.
// Thread contract: safe from any thread; read-only after the first call.

namespace platform::text {

class EmojiSet {
  public:
    static bool Contains(char32_t cp);
    // The colour emoji font file, empty when none is installed.
    static const char* FontFile();
};

}  // namespace platform::text
