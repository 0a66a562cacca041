#pragma once
// The record file format of retry files and the crash record: one record per line (lines split by
// 0x0A), fields in key order joined by "`", each field the key as it is, "=", and the value
// percent-encoded (avbase::util::UrlEncode), so a value never holds "`", "=" or a line feed. An
// empty record writes an empty line. Reading skips lines that give no field and ignores pieces
// without "="; a later equal key replaces an earlier one. Stateless; safe from any thread.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "telemetry/stat/StatRecord.h"

namespace umb_stat {

// Writes the records; a line feed follows the last record only when finalLineFeed is set.
void WriteStatRecords(std::ostream& out, const std::vector<StatRecord>& records,
                      bool finalLineFeed);
// The same text, appended to *out.
void AppendStatRecords(std::string* out, const std::vector<StatRecord>& records,
                       bool finalLineFeed);
// Every record the stream holds (size and time 0), until the stream ends or fails.
std::vector<StatRecord> ReadStatRecords(std::istream& in);

}  // namespace umb_stat
