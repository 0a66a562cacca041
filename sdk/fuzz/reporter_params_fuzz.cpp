// The public reporter's parameter text through the report object's decoder. Input: texts split
// at 0xFF bytes, taken as key, value, key, value... Whatever the texts hold, each pair comes out
// as itself alone would (no pair adds, splits or swallows another), with only stars, bars and
// zero bytes turned into spaces, and texts without a separator's star-bar core or zero bytes
// unchanged. The empty key is left out; a last pair with an empty value is dropped by the decoder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/public/TesqoEventReportSubUGC.h"
#include "telemetry/event_report/EventParamsText.h"

namespace {

using ParamMap = std::map<std::string, std::string>;

ParamMap Decoded(const zanfo::ZanfoParamDict& dict) {
    // Zero-terminated, as the report object receives it.
    return avbase::mirdle::DecodeEventParams(
        zanfo::TesqoEventReportSubUGC::encodeParams(dict).c_str());
}

// `out` is `in` with some stars, bars and zero bytes made spaces.
bool BlankedFrom(const std::string& in, const std::string& out) {
    if (in.size() != out.size()) return false;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == out[i]) continue;
        if (out[i] != ' ' || (in[i] != '*' && in[i] != '|' && in[i] != '\0')) return false;
    }
    return true;
}

bool Untouchable(const std::string& text, bool is_key) {
    if (text.find('\0') != std::string::npos) return false;
    return is_key ? text.find('*') == std::string::npos : text.find("*||*") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }
    zanfo::ZanfoParamDict dict;
    for (size_t i = 0; i + 1 < texts.size(); i += 2) dict.emplace_back(texts[i], texts[i + 1]);

    // Each pair alone (with a stand-in value when its own is empty, which alone would be dropped).
    std::vector<std::pair<std::string, std::string>> pieces;
    for (const auto& [key, param] : dict) {
        const std::string& value = param.text();
        if (key.empty()) {
            if (!Decoded({{key, value}}).empty()) std::abort();
            continue;
        }
        const ParamMap alone = Decoded({{key, value.empty() ? std::string("v") : value}});
        if (alone.size() != 1) std::abort();
        const std::string& out_key = alone.begin()->first;
        const std::string out_value = value.empty() ? std::string() : alone.begin()->second;
        if (!BlankedFrom(key, out_key) || (Untouchable(key, true) && out_key != key)) std::abort();
        if (!BlankedFrom(value, out_value) || (Untouchable(value, false) && out_value != value)) {
            std::abort();
        }
        pieces.emplace_back(out_key, out_value);
    }
    // Together: later keys replace earlier ones; the last piece counts only with a value.
    ParamMap expected;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i + 1 == pieces.size() && pieces[i].second.empty()) continue;
        expected[pieces[i].first] = pieces[i].second;
    }
    if (Decoded(dict) != expected) std::abort();
    return 0;
}
