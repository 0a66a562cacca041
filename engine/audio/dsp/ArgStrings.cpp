/*
 * Looks up command-line arguments by exact match and derives cleaned or shortened names from C
 * strings. The public functions that write a string check their pointers first, then leave the
 * work to shared helpers that overwrite the output.
 */
#include "engine/audio/dsp/ArgStrings.h"

#include <cstring>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace arg_strings {
namespace {

constexpr const char* kSource = "somebasic";
// How far the first-character searches look.
constexpr size_t kSearchLimit = 500;

bool ValidArgs(const char* function, const void* out, const char* text) {
    if (!out || !text) {
        AEM_LOG(kSource, "%s: null argument\n", function);
        return false;
    }
    return true;
}

// Compares whole strings and skips null entries, so "key=value" does not match "key". A null key
// gives -1 without a log line, which havecmd turns into 0.
int FindArg(const char* key, int argc, const char* const argv[]) {
    if (!key || (!argv && argc > 0)) return -1;
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], key) == 0) return i;
    return -1;
}

int Replace(std::string* dst, const char* src, const char* from) {
    dst->assign(src);
    // strchr would also match a terminating zero, but a string assigned from C text contains none.
    for (char& c : *dst)
        if (std::strchr(from, c)) c = '_';
    return static_cast<int>(dst->size());
}

int BeforeFirst(std::string* dst, const char* src, char ch) {
    // Bounding the length first keeps memchr inside the text. A 600-character source without a hit
    // gives its first 500 characters and -1.
    const size_t searched = strnlen(src, kSearchLimit);
    const void* hit = std::memchr(src, ch, searched);
    const size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - src) : searched;
    dst->assign(src, end);
    return hit ? static_cast<int>(end) : -1;
}

}  // namespace
}  // namespace arg_strings

int getcmd(std::string* dst, const char* key, int argc, const char* const argv[]) {
    if (!arg_strings::ValidArgs("getcmd", dst, key)) return 0;
    const int i = arg_strings::FindArg(key, argc, argv);
    if (i < 0) return 0;
    // The key was found but has no value, so the answer is still 1, with a single space as the
    // text.
    if (i + 1 >= argc || !argv[i + 1]) {
        dst->assign(" ");
        return 1;
    }
    dst->assign(argv[i + 1]);
    // For example, the value "a=b" becomes "a b " with the space added below.
    for (char& c : *dst)
        if (c == '=') c = ' ';
    dst->push_back(' ');
    return 1;
}

int havecmd(const char* key, int argc, const char* const argv[]) {
    return arg_strings::FindArg(key, argc, argv) >= 0 ? 1 : 0;
}

int rm_spacecolon(std::string* dst, const char* src) {
    if (!arg_strings::ValidArgs("rm_spacecolon", dst, src)) return 0;
    return arg_strings::Replace(dst, src, ": ");
}

int rm_spacecolondot(std::string* dst, const char* src) {
    if (!arg_strings::ValidArgs("rm_spacecolondot", dst, src)) return 0;
    return arg_strings::Replace(dst, src, ": .");
}

int getbeforefstdot(std::string* dst, const char* src) {
    if (!arg_strings::ValidArgs("getbeforefstdot", dst, src)) return -1;
    return arg_strings::BeforeFirst(dst, src, '.');
}

int getbeforefstcharvalue(std::string* dst, const char* src, char ch) {
    if (!arg_strings::ValidArgs("getbeforefstcharvalue", dst, src)) return -1;
    return arg_strings::BeforeFirst(dst, src, ch);
}

int getbeforefstdot_strcat(std::string* dst, const char* src, const char* suffix) {
    if (!arg_strings::ValidArgs("getbeforefstdot_strcat", dst, src)) return -1;
    const int dot = arg_strings::BeforeFirst(dst, src, '.');
    // The suffix is added even when no dot was found; a null suffix adds nothing.
    if (suffix) dst->append(suffix);
    return dot;
}

int getBeforeLastDot(std::string* dst, const char* src) {
    if (!arg_strings::ValidArgs("getBeforeLastDot", dst, src)) return -1;
    const char* dot = std::strrchr(src, '.');
    // "a.b.wav" gives "a.b" and 3. Without a dot the length is returned, so the result alone does
    // not tell the two cases apart.
    const size_t end = dot ? static_cast<size_t>(dot - src) : std::strlen(src);
    dst->assign(src, end);
    return static_cast<int>(end);
}

int system_silent(const char* /*cmd*/, int /*flag*/) {
    return 0;
}

}  // namespace zanfo_aem
