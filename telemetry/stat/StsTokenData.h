#pragma once
// Temporary credentials for the log service: the record, its validity and expiry tests, and the
// text form in which a record travels from the token service and is kept in the token file: the
// compact JSON object {"AccessKeyId","AccessKeySecret","Expiration","SecurityToken"} (members in
// this order), optionally in standard Base64. The numeric expiry is not part of the text; it is
// recomputed from Expiration ("YYYY-MM-DDTHH:MM:SSZ", UTC) when a text is read.
//
// Thread contract: the functions are stateless and safe from any thread; a record itself is a
// plain value that its owner guards.

#include <cstdint>
#include <string>
#include <string_view>

namespace umb_stat {

struct StsTokenData {
    std::string AccessKeyId;
    std::string AccessKeySecret;
    std::string Expiration;   // as the token service writes it; may be empty for preset records
    uint64_t expiration = 0;  // seconds since 1970; 0 = none
    std::string SecurityToken;
};

// Results of StsTokenDataFromText.
enum class StsTokenTextResult : int32_t {
    kOk = 0,
    kNullData = 1,   // nothing to fill (the text was still decoded)
    kBadBase64 = 2,  // the Base64 form decoded to nothing
    kNotJson = 3,    // the (decoded) text is not a JSON object; the record is unchanged
};

// Non-null, the three strings non-empty and expiration not 0.
bool IsStsTokenDataValid(const StsTokenData* data);
// An invalid record is expired (no log line); otherwise now (ms) > expiration * 1000.
bool IsStsTokenDataExpired(const StsTokenData* data, bool log);
// now (ms) > expiration * 1000 - margin_ms, as unsigned 64-bit numbers.
bool IsStsTokenDataExpired(uint64_t expiration, uint64_t margin_ms, bool log);
// Seconds since 1970 of a "YYYY-MM-DDTHH:MM:SSZ" text taken as UTC; 0 below 19 characters. Each
// field is read as decimal digits up to its first non-digit (none counts as 0). Times before 1970
// give 0.
int64_t ParseExpiration(std::string_view text);

// The token text of the four string fields, Base64-encoded when asked; "" for null data.
std::string StsTokenDataToText(const StsTokenData* data, bool base64);
// Reads a token text into the record: each member that is a string, else "", and the numeric
// expiry from Expiration. A text that does not parse leaves the record unchanged and logs a line.
StsTokenTextResult StsTokenDataFromText(StsTokenData* data, std::string_view text, bool base64);

// `length` characters of [0-9A-Za-z] from the system's cryptographic generator; "" below 1.
std::string RandomString(int32_t length);

// The first 4 characters of a key id followed by "***", for log lines; secrets are never logged.
std::string MaskKeyId(std::string_view key_id);

}  // namespace umb_stat
