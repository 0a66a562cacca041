/*
 * Turns records into text lines and back. Writing builds the whole text in memory and hands it to
 * the stream in one write; reading takes one line at a time through ParseLine, which undoes the
 * value encoding. Stream errors are not reported here, so the stream's state is left to the
 * caller.
 */
#include "telemetry/stat/StatRecordFile.h"

#include <string>
#include <string_view>

#include "engine/base/TextEncoding.h"

namespace umb_stat {

namespace {

constexpr char kFieldSeparator = '`';

// Fields of one line; a piece "k=v=w" gives k -> v, a piece without "=" gives nothing.
void ParseLine(std::string_view line, std::map<std::string, std::string>* out) {
    size_t start = 0;
    // The "<=" gives a trailing separator its empty last piece. For a=1 plus a separator (size 4),
    // start runs 0, 4, 5 and stops there.
    while (start <= line.size()) {
        size_t end = line.find(kFieldSeparator, start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view piece = line.substr(start, end - start);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            std::string_view value = piece.substr(eq + 1);
            // Cut before decoding, so an "=" that was percent-encoded inside the value survives.
            size_t eq2 = value.find('=');
            if (eq2 != std::string_view::npos) value = value.substr(0, eq2);
            (*out)[std::string(piece.substr(0, eq))] = avbase::util::UrlDecode(value);
        }
        start = end + 1;
    }
}

}  // namespace

void AppendStatRecords(std::string* out, const std::vector<StatRecord>& records,
                       bool finalLineFeed) {
    for (size_t i = 0; i < records.size(); ++i) {
        bool first = true;
        for (const auto& [key, value] : records[i].params) {
            if (!first) out->push_back(kFieldSeparator);
            first = false;
            out->append(key);
            out->push_back('=');
            out->append(avbase::util::UrlEncode(value));
        }
        if (finalLineFeed || i + 1 < records.size()) out->push_back('\n');
    }
}

void WriteStatRecords(std::ostream& out, const std::vector<StatRecord>& records,
                      bool finalLineFeed) {
    std::string text;
    AppendStatRecords(&text, records, finalLineFeed);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<StatRecord> ReadStatRecords(std::istream& in) {
    std::vector<StatRecord> records;
    std::string line;
    while (std::getline(in, line)) {
        StatRecord record;
        ParseLine(line, &record.params);
        if (!record.params.empty()) records.push_back(std::move(record));
    }
    return records;
}

}  // namespace umb_stat
