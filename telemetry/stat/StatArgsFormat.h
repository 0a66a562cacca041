#pragma once
// The two text forms in which a record builder puts an event's argument map into one field.
// Pure functions, safe from any thread.

#include <map>
#include <string>

namespace umb_stat {

// A compact JSON object with one string member per entry, in key order, standard escapes. Bytes
// that are not valid UTF-8 become U+FFFD so the text always parses. An empty map gives "{}".
std::string MapToJson(const std::map<std::string, std::string>& values);

// key=value pairs in key order joined by "&"; nothing is escaped. An empty map gives "".
std::string MapToQuery(const std::map<std::string, std::string>& values);

}  // namespace umb_stat
