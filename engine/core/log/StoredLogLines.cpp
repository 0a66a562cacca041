/*
 * Cuts a stored log text into views of its finished lines without copying, so the text must
 * outlive the result.
 */
#include "engine/core/log/StoredLogLines.h"

namespace umb_logger {

std::vector<std::string_view> SplitStoredLogLines(std::string_view file_text) {
    const size_t zero = file_text.find('\0');
    if (zero != std::string_view::npos) file_text = file_text.substr(0, zero);
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end = file_text.find('\n'); end != std::string_view::npos;
         end = file_text.find('\n', start)) {
        // Two line breaks in a row give an empty line, which is kept.
        lines.push_back(file_text.substr(start, end - start));
        start = end + 1;
    }
    return lines;  // a piece after the last "\n" is torn
}

}  // namespace umb_logger
