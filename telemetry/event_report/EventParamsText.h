#pragma once
// The parameter text that carries a dictionary from the public layer to a report object: pieces
// of key, " * " and value, joined by " *||* ". Nothing is escaped.
//
// DecodeEventParams: every piece but the last is entered when its key is non-empty (an empty
// value is kept); the last piece only when key and value are both non-empty; a later piece with
// the same key replaces the earlier value. A null text decodes to nothing.
// JoinEventArgs: the entries in key order as key=value joined by "&", unescaped.
// EventArgsFromParams: JoinEventArgs(DecodeEventParams(text)) without the map, into *out
// (replaced; its capacity is reused).
// Pure functions, safe from any thread.

#include <map>
#include <string>
#include <string_view>

namespace avbase::mirdle {

inline constexpr std::string_view kEventParamPairSeparator = " * ";
inline constexpr std::string_view kEventParamPieceSeparator = " *||* ";

std::map<std::string, std::string> DecodeEventParams(std::string_view text);
std::map<std::string, std::string> DecodeEventParams(const char* text);
std::string EncodeEventParams(const std::map<std::string, std::string>& params);
std::string JoinEventArgs(const std::map<std::string, std::string>& params);
void EventArgsFromParams(std::string_view text, std::string* out);

}  // namespace avbase::mirdle
