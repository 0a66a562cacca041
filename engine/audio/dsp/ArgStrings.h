#pragma once
// Small string functions for command-line style arguments (argc strings in argv) and file names.
// Results go to std::string outputs, so no copy can outrun its destination. A null output, key or
// source is refused with one log line (result 0, or -1 for the index functions).
// Thread contract: none shared; any thread.

#include <string>

namespace zanfo_aem {

// Finds the first argv[i] equal to key: 0 when there is none (dst unchanged). When key is the
// last argument dst = " "; otherwise dst = argv[i + 1] with every "=" replaced by a space,
// followed by one space. Returns 1 when found.
int getcmd(std::string* dst, const char* key, int argc, const char* const argv[]);
// 1 when key is among the arguments, else 0.
int havecmd(const char* key, int argc, const char* const argv[]);

// dst = src with every ":" and space replaced by "_" (rm_spacecolondot: and every "."); returns
// the length.
int rm_spacecolon(std::string* dst, const char* src);
int rm_spacecolondot(std::string* dst, const char* src);

// dst = the part of src before its first "." (the search covers at most 500 characters); returns
// the dot's index, or -1 without a dot (dst = the searched part). getbeforefstcharvalue does the
// same for `ch`; getbeforefstdot_strcat appends suffix to dst.
int getbeforefstdot(std::string* dst, const char* src);
int getbeforefstcharvalue(std::string* dst, const char* src, char ch);
int getbeforefstdot_strcat(std::string* dst, const char* src, const char* suffix);
// dst = the part before the last "." and its index; without a dot the whole string and its length.
int getBeforeLastDot(std::string* dst, const char* src);

// Returns 0 and has no effect.
int system_silent(const char* cmd, int flag);

}  // namespace zanfo_aem
