#pragma once
// JSON text and files for the dictionary tree (KTPDictionary.h), over RapidJSON.
//
// Reading keeps integers as integers and fractions as doubles; text that is not strict JSON (also
// NaN, comments, invalid UTF-8) or nests deeper than kKTPJSONMaxDepth gives nothing and a log line.
// Writing puts single-precision numbers in their shortest text that reads back as the same single-
// precision value (integral ones with ".0", so they stay fractional); a non-finite number is
// written as 0 with a log line; a string that is not valid UTF-8 or a tree deeper than
// kKTPJSONMaxDepth fails the write. Files are written atomically (avbase::util::WriteFile): a
// failed write answers false, logs, and leaves the old file in place. Safe from any thread for
// distinct trees.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

inline constexpr size_t kKTPJSONMaxDepth = 512;
// Files larger than this are not read.
inline constexpr size_t kKTPJSONMaxFileBytes = size_t{512} << 20;

std::optional<KTPValue> KTPJSONParse(std::string_view text);

// A file parsed as it is read, in chunks: its text is never held whole.
struct KTPJSONFileRead {
    enum class Status { kOk, kNotOpened, kTooLarge, kNotJSON };
    Status status = Status::kNotOpened;
    std::optional<KTPValue> value;  // set when kOk
};
// kNotOpened: not opened, no regular file or a read failed; kTooLarge: more than maxBytes, also
// when it grows past them while read.
KTPJSONFileRead KTPJSONParseFile(const std::string& path, uint64_t maxBytes);
// Pretty output indents by four spaces, one member or element a line.
std::optional<std::string> KTPJSONString(const KTPValue& value, bool pretty);

// The file's top-level object; nothing (with a log line) when the file cannot be read, is not JSON
// or its top level is not an object.
std::shared_ptr<KTPDictionary> KTPJSONReadDictionaryFile(const std::string& path);
bool KTPJSONWriteFile(const KTPValue& value, const std::string& path, bool pretty = true);

// What a limited write did; `bytes` is the text's size once it was counted.
struct KTPJSONWrite {
    enum class Status { kWritten, kNoJSONForm, kTooLarge, kWriteFailed };
    Status status = Status::kNoJSONForm;
    size_t bytes = 0;
};
// As KTPJSONWriteFile, the text streamed into the file as it is made (never held whole) after a
// counting pass; a text above maxBytes is not written. Failures are logged; the old file stays.
KTPJSONWrite KTPJSONWriteFileLimited(const KTPValue& value, const std::string& path, bool pretty,
                                     uint64_t maxBytes);

}  // namespace zanfo
