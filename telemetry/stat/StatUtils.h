#pragma once
// Small text helpers of the statistics pipeline. Pure functions, safe from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/stat/StatRecord.h"

namespace umb_stat {

// The text of a summary value. A number within 1e-9 below a whole number c prints as c: as a
// signed 32-bit decimal inside that range and as the exact integral decimal outside it
// (3e9 gives "3000000000"). Other numbers take six decimals with the trailing zeros cut, the
// point kept (2.5 gives "2.5", 3.0000001 gives "3."). NaN gives "nan", infinities "inf" and
// "-inf".
std::string NumberToString(double value);

// Fixed notation with `decimals` digits after the point, as "%.*f" gives it in the C locale,
// whatever locale the process has set ("nan", "inf" and "-inf" for non-finite values).
std::string FormatFixed(double value, int decimals);

// Splits text at any of the delimiter characters. Pieces may be empty; an empty text gives one
// empty piece. With max_count below UINT32_MAX at most max_count pieces (at least one) are made
// and the rest of the text is dropped. on_piece, when set, sees every piece as it is made.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters,
                                     uint32_t max_count,
                                     const std::function<void(const std::string&)>& on_piece);

// Sum of the byte lengths of all keys and values of the record's params, saturating at the
// largest uint32; 0 for no fields.
uint32_t GetRecordBytes(const StatRecord& record);

}  // namespace umb_stat
