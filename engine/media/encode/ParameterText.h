#pragma once
// The parameter text that both encoders accept through SetParameters: items separated by ":",
// each split at its first "=" into key and value ("a=1:b=x=y" gives (a, 1), (b, x=y)); items
// without "=" are skipped. Pure functions; safe from any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zerivo::nerbo {

using ParameterList = std::vector<std::pair<std::string, std::string>>;

// The pairs of `text` in text order (repeated keys stay repeated).
ParameterList ParseParameterText(std::string_view text);

}  // namespace zerivo::nerbo
