#include "telemetry/event_report/EventParamsText.h"

#include <vector>

namespace avbase::mirdle {
namespace {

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

}  // namespace avbase::mirdle
