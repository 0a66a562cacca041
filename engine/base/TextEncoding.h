#pragma once
// Text encodings: Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks), lower-case
// hexadecimal, percent-encoding for URLs and query strings. Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace avbase::util {

std::string Base64Encode(const void* data, size_t length);
// Writes 4 characters per started group of 3 bytes, then a NUL when `nul` is set (counted in the
// result). `out` holds at least ((length + 2) / 3) * 4 + 1 bytes.
int32_t Base64EncodeTo(const void* data, size_t length, char* out, bool nul);
// Decodes the leading run of alphabet characters; the first byte outside the alphabet ("=", NUL,
// white space, "-", "_", ...) ends it. A final group of 1 character gives nothing.
std::string Base64Decode(const char* text);

std::string BytesToHex(const void* data, size_t length);  // two lower-case digits per byte

// Keeps A-Z a-z 0-9 and ! ' ( ) * - . _ ~; every other byte becomes "%" and two upper-case digits.
std::string UrlEncode(std::string_view text);
// "+" becomes a space; "%" and the next two bytes become one byte (read as strtol base 16 reads
// them); a "%" with fewer than two bytes after it is copied.
std::string UrlDecode(std::string_view text);
// Appends "?" (or "&" when the URL holds a "?") and key=UrlEncode(value) pairs joined by "&", in
// key order. An empty map leaves the URL unchanged. Keys are not encoded.
std::string AppendQueryString(std::string_view url,
                              const std::map<std::string, std::string>& params);
// Every space becomes "%20"; nothing else changes.
std::string EscapeSpaces(std::string_view text);

}  // namespace avbase::util
