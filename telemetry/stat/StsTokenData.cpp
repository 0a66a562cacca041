/*
 * Converts token records to and from their JSON text, judges whether they are valid or expired,
 * and makes random strings. Reading a text fills the string fields and then derives the numeric
 * expiration through ParseExpiration; the validity and expiry tests look at that number, not at
 * the Expiration text. Both expiry tests work in unsigned milliseconds and saturate instead of
 * wrapping, since a wrapped value could turn an expired token into a fresh one or the reverse.
 */
#include "telemetry/stat/StsTokenData.h"

#include <openssl/rand.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <ctime>
#include <limits>

#include "engine/base/CryptoLibrary.h"
#include "engine/base/SystemLog.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/TimeUtils.h"

namespace umb_stat {
namespace {

// 62 characters; the rejection limit and the modulus in RandomString depend on this count.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

uint64_t NowMillis() {
    return static_cast<uint64_t>(avbase::util::CurrentTimeMillis(0));
}

// Written with the caller's signature and line.
void LogExpired(const char* signature, int line, const char* what, uint64_t expiration_ms,
                uint64_t now_ms, bool expired) {
    avbase::detail::SystemLog(signature, line,
                              "%s  [expirationMillis: %llu, nowMillis: %llu, ret: %d]", what,
                              static_cast<unsigned long long>(expiration_ms),
                              static_cast<unsigned long long>(now_ms), expired ? 1 : 0);
}

// Seconds to milliseconds, saturating instead of wrapping.
uint64_t ToMillis(uint64_t seconds) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Compared by division before multiplying, because the product itself could already have
    // wrapped.
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

// Decimal digits of text[from, from + count) up to the first non-digit.
int ReadField(std::string_view text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count && i < text.size(); ++i) {
        const char c = text[i];
        // Stops quietly instead of failing: "07" gives 7, "1x" gives 1 and "x1" gives 0.
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An absent member and one of another type both give "". The document must be an object, as
// FindMember requires; the caller checks that first.
std::string StringMember(const rapidjson::Document& doc, const char* name) {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

void WriteString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& s) {
    // The explicit length keeps a string with an embedded NUL whole.
    writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

}  // namespace

bool IsStsTokenDataValid(const StsTokenData* data) {
    return data && !data->AccessKeyId.empty() && !data->AccessKeySecret.empty() &&
           !data->SecurityToken.empty() && data->expiration != 0;
}

bool IsStsTokenDataExpired(const StsTokenData* data, bool log) {
    if (!IsStsTokenDataValid(data)) return true;
    const uint64_t expiration_ms = ToMillis(data->expiration);
    const uint64_t now = NowMillis();
    // Strictly greater, so a token still counts as good in the very millisecond of its expiry.
    const bool expired = now > expiration_ms;
    if (log) {
        LogExpired(__PRETTY_FUNCTION__, __LINE__, "IsStsTokenDataExpired with data", expiration_ms,
                   now, expired);
    }
    return expired;
}

bool IsStsTokenDataExpired(uint64_t expiration, uint64_t margin_ms, bool log) {
    // A margin beyond the expiry means expired (the difference must not wrap around).
    const uint64_t full_ms = ToMillis(expiration);
    // With expiration 100 and a margin of 30000 the limit is 70000 ms, and 70001 is the first
    // expired moment. An expiration of 0 gives the limit 0, so it needs no separate validity test.
    const uint64_t expiration_ms = full_ms > margin_ms ? full_ms - margin_ms : 0;
    const uint64_t now = NowMillis();
    const bool expired = now > expiration_ms;
    if (log) {
        LogExpired(__PRETTY_FUNCTION__, __LINE__, "IsStsTokenDataExpired with expiration",
                   expiration_ms, now, expired);
    }
    return expired;
}

int64_t ParseExpiration(std::string_view text) {
    // 19 characters reach to the end of the seconds. The separators and whatever follows the
    // seconds are not examined.
    if (text.size() < 19) return 0;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: year 2030 is stored as 130 and month 07 as
    // 6.
    tm.tm_year = ReadField(text, 0, 4) - 1900;
    tm.tm_mon = ReadField(text, 5, 2) - 1;
    tm.tm_mday = ReadField(text, 8, 2);
    tm.tm_hour = ReadField(text, 11, 2);
    tm.tm_min = ReadField(text, 14, 2);
    tm.tm_sec = ReadField(text, 17, 2);
    // timegm takes the fields as UTC; mktime would shift the expiry by the device's time zone.
    const time_t seconds = timegm(&tm);
    // Before 1970 (a text without digits reads as year 0) is no expiry: as an unsigned number it
    // would never expire.
    return seconds <= 0 ? 0 : static_cast<int64_t>(seconds);
}

std::string StsTokenDataToText(const StsTokenData* data, bool base64) {
    if (!data) return {};
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("AccessKeyId");
    WriteString(writer, data->AccessKeyId);
    writer.Key("AccessKeySecret");
    WriteString(writer, data->AccessKeySecret);
    writer.Key("Expiration");
    WriteString(writer, data->Expiration);
    writer.Key("SecurityToken");
    WriteString(writer, data->SecurityToken);
    writer.EndObject();
    if (!base64) return std::string(buffer.GetString(), buffer.GetSize());
    return avbase::util::Base64Encode(buffer.GetString(), buffer.GetSize());
}

StsTokenTextResult StsTokenDataFromText(StsTokenData* data, std::string_view text, bool base64) {
    std::string json(text);
    if (base64) {
        json = avbase::util::Base64Decode(json.c_str());
        // An empty result from a non-empty text is taken as a decoding failure. An empty text
        // passes on and ends as kNotJson, or as kNullData without a record.
        if (json.empty() && !text.empty()) {
            if (data) AVBASE_SYSLOG("StsTokenDataFromText: token text is not Base64");
            return data ? StsTokenTextResult::kBadBase64 : StsTokenTextResult::kNullData;
        }
    }
    if (!data) return StsTokenTextResult::kNullData;
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        AVBASE_SYSLOG("StsTokenDataFromText: token text is not a JSON object (%zu bytes)",
                      json.size());
        return StsTokenTextResult::kNotJson;
    }
    // From here on all fields are overwritten, so a missing member clears the old value. kOk
    // therefore says only that the text was a JSON object; callers test IsStsTokenDataValid for a
    // usable token.
    data->AccessKeyId = StringMember(doc, "AccessKeyId");
    data->AccessKeySecret = StringMember(doc, "AccessKeySecret");
    data->Expiration = StringMember(doc, "Expiration");
    data->SecurityToken = StringMember(doc, "SecurityToken");
    // Recomputed in the same step so that the number cannot stay behind from the previous token.
    data->expiration = static_cast<uint64_t>(ParseExpiration(data->Expiration));
    return StsTokenTextResult::kOk;
}

std::string RandomString(int32_t length) {
    if (length < 1) return {};
    avbase::util::InitCryptoLibrary();
    std::string out(static_cast<size_t>(length), '0');
    // Bytes of 248 or more are redrawn so that every character is equally likely.
    unsigned char pool[64];
    // Counts accepted characters, not drawn bytes. On average 2 of the 64 bytes in a pool are
    // rejected, so a length of 64 often needs a second draw.
    size_t filled = 0;
    while (filled < out.size()) {
        // A generator failure gives up the whole string, so a result still partly filled with the
        // initial '0' characters is not returned.
        if (RAND_bytes(pool, sizeof(pool)) != 1) return {};
        for (unsigned char b : pool) {
            // 248 is 4 × 62, so the bytes 0 to 247 hit each index four times; accepting 250 would
            // give index 2 an extra chance.
            if (b >= 248) continue;
            // Byte 75 gives index 13, the letter D.
            out[filled++] = kAlphabet[b % 62];
            if (filled == out.size()) break;
        }
    }
    return out;
}

std::string MaskKeyId(std::string_view key_id) {
    // substr stops at the end of a shorter id, so "AB" gives "AB***".
    return std::string(key_id.substr(0, 4)) + "***";
}

}  // namespace umb_stat
