#pragma once
// The complete lines of a stored log file's text. A file holds lines, each ended by "\n", from
// its start and zero bytes after the last one. The text counts up to its first zero byte; a last
// piece without its "\n" (a line torn by a killed process) is not a line and is left out, as is
// everything after the first zero byte. Stateless; safe from any thread.

#include <string_view>
#include <vector>

namespace umb_logger {

// The lines without their "\n", in order; they point into `file_text`.
std::vector<std::string_view> SplitStoredLogLines(std::string_view file_text);

}  // namespace umb_logger
