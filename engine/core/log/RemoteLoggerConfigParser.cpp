/*
 * Turns the service's texts into upload orders in three steps whose results the caller carries
 * along. ParseConfigAnswer takes the enciphered texts out of the answer; once they are deciphered,
 * ParseDecryptedConfig fills a RemoteLoggerContent through ParseUuidList and ParseBizSample;
 * BuildWhiteOrders then picks what applies to one installation. Both list parsers share the
 * splitting, hour and decimal helpers. Bad items are dropped one by one, while a bad JSON frame
 * fails the whole step.
 */
#include "engine/core/log/RemoteLoggerConfigParser.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogTypes.h"

namespace umb_logger {
namespace {

constexpr int64_t kSecondsPerHour = 3600;

// With a positive b the difference can only overflow downwards, with a negative b only upwards, so
// the sign of b picks the limit.
int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return out;
}

// Two hours give 7200 seconds. The factor is positive, so an overflow has the sign of `hours`.
int64_t SaturatingHours(int64_t hours) {
    int64_t out = 0;
    if (__builtin_mul_overflow(hours, kSecondsPerHour, &out)) {
        return hours > 0 ? std::numeric_limits<int64_t>::max()
                         : std::numeric_limits<int64_t>::min();
    }
    return out;
}

// The end of a ten-digit hour "YYYYMMDDHH"; false for any other text.
bool ReadHour(const std::string& text, int64_t* end) {
    if (text.size() != 10) return false;
    for (char c : text) {
        // std::isdigit is undefined for negative values, which a plain char above 127 may have;
        // hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    *end = avbase::util::ParseDateTime(text + "0000");
    // A time of 0 or less counts as unreadable. *end has been written by then, so callers use it
    // only after true.
    return *end > 0;
}

// The module of a configuration name ("common" for 0); -1 when unknown.
int32_t ModuleByName(const std::string& name) {
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        if (name == ModuleName(m)) return static_cast<int32_t>(m);
    }
    return -1;
}

// `object` must be a JSON object, since FindMember requires one; the callers check IsObject first.
// The explicit length keeps text after an embedded zero byte.
std::string MemberText(const rapidjson::Value& object, const std::string& name) {
    auto it = object.FindMember(name.c_str());
    if (it == object.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        // A separator in last place is kept as text, so "a|b|c|d|2024010203|" gives five fields
        // and not six with an empty one; ParseUuidList therefore drops such an item.
        if (text[i] == separator && i + 1 < text.size()) {
            pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value; clearing it gives the next piece a
            // defined start.
            piece.clear();
        } else {
            piece += text[i];
        }
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

int64_t ReadDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // Each digit is added with the sign already applied: "-12" goes 0, -1, -12. This way the
    // smallest 64-bit value is reached without passing through a positive number that does not
    // exist.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
            return negative ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
        }
    }
    return value;
}

std::vector<WhiteFilterEntry> ParseUuidList(const std::string& text) {
    std::vector<WhiteFilterEntry> entries;
    for (const std::string& item : SplitText(text, ',')) {
        const std::vector<std::string> fields = SplitText(item, '|');
        // Only whole items count; a dropped one does not affect its neighbours.
        if (fields.size() != 6) continue;
        WhiteFilterEntry entry;
        if (!ReadHour(fields[4], &entry.end)) continue;
        entry.install_id = fields[0];
        entry.trace_id = fields[1];
        entry.process_session_id = fields[2];
        entry.business_session_id = fields[3];
        // With "2" in the last field the window starts 7200 seconds before its end. A comma ending
        // the whole list stays in this field, and ReadDecimal stops in front of it, so "24," still
        // reads as 24.
        entry.begin = SaturatingSub(entry.end, SaturatingHours(ReadDecimal(fields[5])));
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool ParseBizSample(const std::string& text, BizSample* sample) {
    // Cleared before any check, so a failed parse leaves no modules, and BuildWhiteOrders then
    // makes no sample orders whatever rate and window remain from before.
    sample->modules.clear();
    if (text.empty()) return true;
    const std::vector<std::string> fields = SplitText(text, '|');
    if (fields.size() != 4) return false;
    // Read into a local first, so a malformed hour leaves the window of *sample as it was.
    int64_t end = 0;
    if (!ReadHour(fields[2], &end)) return false;
    for (const std::string& name : SplitText(fields[0], ',')) {
        const int32_t m = ModuleByName(name);
        if (m >= 0) sample->modules.push_back(static_cast<uint32_t>(m));
    }
    const int64_t rate = ReadDecimal(fields[1]);
    // A negative rate becomes 0, which switches sampling off, instead of wrapping to a huge
    // unsigned number.
    sample->rate =
        static_cast<uint32_t>(std::clamp<int64_t>(rate, 0, std::numeric_limits<uint32_t>::max()));
    sample->end = end;
    sample->begin = SaturatingSub(end, SaturatingHours(ReadDecimal(fields[3])));
    return true;
}

bool ParseConfigAnswer(const std::string& body, std::string* config, std::string* nonce,
                       std::string* reason) {
    rapidjson::Document doc;
    doc.Parse(body.c_str(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        *reason = "answer is not a JSON object";
        return false;
    }
    auto code = doc.FindMember("code");
    // The order of the tests matters: the member must exist before its value is read, and be an
    // integer before GetInt64.
    if (code == doc.MemberEnd() || !code->value.IsInt64() || code->value.GetInt64() != 0) {
        *reason = "answer code missing, not an integer or not 0";
        return false;
    }
    *config = MemberText(doc, "config");
    *nonce = MemberText(doc, "nonce");
    // True says only that the code was 0; either text may still be empty.
    return true;
}

bool ParseDecryptedConfig(const std::string& text, RemoteLoggerContent* content,
                          std::string* reason) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        *reason = "configuration is not a JSON object";
        return false;
    }
    auto sdk = doc.FindMember("sdk_config");
    if (sdk == doc.MemberEnd() || !sdk->value.IsObject()) {
        *reason = "configuration has no \"sdk_config\" object";
        return false;
    }
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        // Each module's list is assigned, not merged, so a list absent from the new configuration
        // empties the one held before.
        content->white_lists[static_cast<int32_t>(m)] =
            ParseUuidList(MemberText(sdk->value, std::string(ModuleName(m)) + "_uuid_list"));
    }
    // The result is ignored on purpose: an unusable sample ends up without modules, and the white
    // lists just read stay valid.
    ParseBizSample(MemberText(sdk->value, "biz_sample"), &content->sample);
    return true;
}

std::vector<WhiteUploadOrder> BuildWhiteOrders(const RemoteLoggerContent& content,
                                               const std::string& uuid, bool sampled) {
    std::vector<WhiteUploadOrder> orders;
    for (const auto& [module, entries] : content.white_lists) {
        WhiteUploadOrder order;
        order.module = static_cast<uint32_t>(module);
        for (const WhiteFilterEntry& e : entries) {
            if (!uuid.empty() && !e.install_id.empty() && e.install_id != uuid) continue;
            // The first match sets the window outright, because the default begin of 0 would win
            // every std::min against a later time. Entries 100 to 200 and 150 to 300 give 100 to
            // 300.
            if (order.entries.empty()) {
                order.begin = e.begin;
                order.end = e.end;
            } else {
                order.begin = std::min(order.begin, e.begin);
                order.end = std::max(order.end, e.end);
            }
            order.entries.push_back(e);
        }
        if (!order.entries.empty()) orders.push_back(std::move(order));
    }
    const BizSample& s = content.sample;
    if (sampled && !uuid.empty() && !s.modules.empty() && s.rate != 0) {
        for (uint32_t module : s.modules) {
            // The entry carries only the window; its ids stay empty. A module named twice in the
            // sample gets two orders.
            WhiteFilterEntry entry;
            entry.begin = s.begin;
            entry.end = s.end;
            orders.push_back(WhiteUploadOrder{module, {entry}, s.begin, s.end});
        }
    }
    return orders;
}

uint64_t HashText64(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    // Reading bytes as unsigned char gives the same hash whether plain char is signed or not. The
    // multiplication wraps modulo 2^64, as FNV-1a expects.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace umb_logger
