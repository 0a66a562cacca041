/*
 * Converts between parameter text, a map and "key=value" args. DecodeEventParams cuts the text
 * with SplitPieces and fills a map, the form that EncodeEventParams and JoinEventArgs write out in
 * key order. EventArgsFromParams goes from text to args directly through a sorted list of views,
 * so its rules for skipped pieces must stay the same as those of DecodeEventParams.
 */
#include "telemetry/event_report/EventParamsText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace avbase::mirdle {
namespace {

// Answers at least one piece, since the rest after the last separator is added even when empty.
// The views point into text.
std::vector<std::string_view> SplitPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(kEventParamPieceSeparator, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + kEventParamPieceSeparator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

std::map<std::string, std::string> DecodeEventParams(std::string_view text) {
    std::map<std::string, std::string> out;
    const std::vector<std::string_view> pieces = SplitPieces(text);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const size_t at = piece.find(kEventParamPairSeparator);
        if (at == std::string_view::npos || at == 0) continue;  // no key
        const std::string_view key = piece.substr(0, at);
        const std::string_view value = piece.substr(at + kEventParamPairSeparator.size());
        const bool last = i + 1 == pieces.size();
        // In "a *  *||* b * " the empty value of a is kept, while b, being last, is left out.
        if (last && value.empty()) continue;
        out[std::string(key)] = std::string(value);
    }
    return out;
}

std::map<std::string, std::string> DecodeEventParams(const char* text) {
    if (!text) return {};
    return DecodeEventParams(std::string_view(text));
}

std::string EncodeEventParams(const std::map<std::string, std::string>& params) {
    std::string out;
    for (const auto& [key, value] : params) {
        if (!out.empty()) out += kEventParamPieceSeparator;
        out += key;
        out += kEventParamPairSeparator;
        out += value;
    }
    return out;
}

std::string JoinEventArgs(const std::map<std::string, std::string>& params) {
    std::string out;
    for (const auto& [key, value] : params) {
        if (!out.empty()) out += '&';
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

// out must not own the characters of text: the entries are views into text, and out is cleared
// before they are read.
void EventArgsFromParams(std::string_view text, std::string* out) {
    using Entry = std::pair<std::string_view, std::string_view>;
    // Reused by each thread, so that a steady sender allocates nothing here.
    thread_local std::vector<Entry> entries;
    // Drops the views left from this thread's last call; the capacity stays.
    entries.clear();
    size_t start = 0;
    for (bool last = false; !last;) {
        size_t end = text.find(kEventParamPieceSeparator, start);
        last = end == std::string_view::npos;
        if (last) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // Moved on before the checks below, because their continue would otherwise read the same
        // piece again.
        start = last ? end : end + kEventParamPieceSeparator.size();
        const size_t at = piece.find(kEventParamPairSeparator);
        if (at == std::string_view::npos || at == 0) continue;  // no key
        const std::string_view value = piece.substr(at + kEventParamPairSeparator.size());
        if (last && value.empty()) continue;
        entries.emplace_back(piece.substr(0, at), value);
    }
    // Key order; of equal keys the last one wins, as in DecodeEventParams.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    out->clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        // Skips to the last of each run of equal keys: "a * 1 *||* b * 2 *||* a * 3" sorts to a 1,
        // a 3, b 2 and gives "a=3&b=2".
        if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
        if (!out->empty()) *out += '&';
        out->append(entries[i].first);
        *out += '=';
        out->append(entries[i].second);
    }
}

}  // namespace avbase::mirdle
