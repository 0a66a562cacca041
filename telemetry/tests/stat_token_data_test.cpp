// Token records, their text form and the token request's parameters, checked against Python's
// calendar, json, base64 and hashlib.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/EnvManager.h"
#include "engine/base/TimeUtils.h"
#include "telemetry/stat/StsTokenApi.h"
#include "telemetry/stat/StsTokenData.h"
#include "telemetry/stat/StsTokenManager.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

// Runs a script through python3 with arg as sys.argv[1]. Both strings are shell-quoted, so the
// quotes, backslashes and newlines in the test data arrive unchanged. The result is the raw
// output, so a script either prints with end='' or the expected text ends in a newline.
std::string Python(const std::string& code, const std::string& arg) {
    return testkit::RunCommand("python3 -c " + testkit::ShellQuote(code) + " " +
                               testkit::ShellQuote(arg))
        .output;
}

// Fills only the numeric expiration. The text member Expiration keeps its default, so a test that
// needs it sets it separately.
StsTokenData Record(std::string id, std::string secret, std::string token, uint64_t expiration) {
    StsTokenData d;
    d.AccessKeyId = std::move(id);
    d.AccessKeySecret = std::move(secret);
    d.SecurityToken = std::move(token);
    d.expiration = expiration;
    return d;
}

// The table pins down the shortest accepted length: 19 characters pass without the trailing Z, 18
// give 0. In "2026-1x-14" the month reads as 1, so the result is 14 January 2026, 15:00 UTC.
TEST(StatTokenDataTest, ParseExpirationReadsUtcFields) {
    const std::pair<const char*, int64_t> cases[] = {
        // Reference values: calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ")).
        {"2026-12-14T15:00:00Z", 1797260400},
        {"2024-02-29T12:34:56Z", 1709210096},
        {"2030-02-28T23:59:59Z", 1898553599},
        {"9999-12-31T23:59:59Z", 253402300799},
        {"2026/12/14 15:00:00", 1797260400},   // separators are not looked at
        {"2026-1x-14T15:00:00Z", 1768402800},  // a field stops at its first non-digit
        {"2026-12-14T15:00:0", 0},             // 18 characters
        {"", 0},
        {"abcd-ef-ghTij:kl:mnZ", 0},  // no digits: before 1970, no expiry
        {"1970-01-01T00:00:00Z", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseExpiration(text), expected) << text;
}

TEST(StatTokenDataTest, ValidityAndExpiry) {
    const uint64_t now = static_cast<uint64_t>(avbase::util::CurrentTimeSeconds(0));
    // Two seconds of slack keep this record unexpired if the clock ticks between this reading and
    // the checks below.
    const StsTokenData good = Record("id", "secret", "token", now + 2);
    EXPECT_TRUE(IsStsTokenDataValid(&good));
    EXPECT_FALSE(IsStsTokenDataValid(nullptr));
    // Each record breaks one condition: an empty id, secret or token, or a zero expiry. The first
    // three expire 100 seconds from now, so for them the answer "expired" comes from being
    // invalid, not from the time.
    for (const StsTokenData& bad :
         {Record("", "s", "t", now + 100), Record("i", "", "t", now + 100),
          Record("i", "s", "", now + 100), Record("i", "s", "t", 0)}) {
        EXPECT_FALSE(IsStsTokenDataValid(&bad));
        EXPECT_TRUE(IsStsTokenDataExpired(&bad, false));
    }
    EXPECT_FALSE(IsStsTokenDataExpired(&good, false));
    EXPECT_FALSE(IsStsTokenDataExpired(now + 2, 0, false));
    // With no margin this expiry still lies ahead; the margin of 3000 reaches past the two seconds
    // left, so it already counts as expired.
    EXPECT_TRUE(IsStsTokenDataExpired(now + 2, 3000, false));
    const StsTokenData past = Record("id", "secret", "token", now - 1);
    EXPECT_TRUE(IsStsTokenDataExpired(&past, false));
    // Neither a margin beyond the expiry nor a far expiry wraps around.
    EXPECT_TRUE(IsStsTokenDataExpired(1, 5000, false));
    // Multiplying this value by 1000, as a conversion from seconds to milliseconds would,
    // overflows 64 bits and could make a far expiry look past.
    const StsTokenData far = Record("id", "secret", "token", UINT64_MAX / 10);
    EXPECT_FALSE(IsStsTokenDataExpired(&far, false));
}

TEST(StatTokenDataTest, TokenHostComesFromTheDestinationElseTheDefault) {
    auto& env = avbase::EnvManager::GetInstance();
    const int32_t current = env.GetGlobalEnv();
    ASSERT_TRUE(env.SetDefaultTokenEndpoint(current, "https://sts.default.test:9443"));
    // The scheme is dropped and the port is kept.
    EXPECT_EQ(env.GetDefaultStsHost(), "sts.default.test:9443");
    EXPECT_EQ(GetStsTokenHost("Nerbo"), "sts.default.test:9443");
    EXPECT_EQ(GetStsTokenHost("unknown"), "sts.default.test:9443");
    EXPECT_EQ(GetStsTokenHost("nerbo"), "sts.default.test:9443");  // names are case-sensitive
    EXPECT_FALSE(env.GetBusinessLogConfig("nerbo"));

    // The environment manager is shared by the whole process, so the entry is kept here and put
    // back at the end. An entry for Nerbo already exists, yet its host was the default above:
    // having an entry is not enough, it must also name a token host.
    const auto before = env.GetBusinessLogConfig("Nerbo");
    ASSERT_TRUE(before);
    ASSERT_TRUE(env.SetBusinessLogConfig(
        current, "Nerbo",
        avbase::BusinessLogConfig("p", "store", "log.test", "https://sts.nerbo.test")));
    EXPECT_EQ(GetStsTokenHost("Nerbo"), "sts.nerbo.test");
    // Giving Nerbo its own host leaves the other names on the default.
    EXPECT_EQ(GetStsTokenHost("base"), "sts.default.test:9443");
    EXPECT_EQ(env.GetNerboLogConfig()->GetEndpoint(), "log.test");
    EXPECT_FALSE(env.SetBusinessLogConfig(current, "Other", avbase::BusinessLogConfig()));
    EXPECT_FALSE(env.SetDefaultTokenEndpoint(9, "x"));
    ASSERT_TRUE(env.SetBusinessLogConfig(current, "Nerbo", *before));
}

TEST(StatTokenDataTest, TextFormIsCompactJsonInOrderAndItsBase64) {
    StsTokenData d = Record("i\"d", "se\\cret", "tok\nen", 5);
    // The number 5 and this text disagree on purpose. The JSON carries only the text, so after the
    // round trip below the number is 1898553599, not 5.
    d.Expiration = "2030-02-28T23:59:59Z";
    const std::string json = StsTokenDataToText(&d, false);
    EXPECT_EQ(json, R"({"AccessKeyId":"i\"d","AccessKeySecret":"se\\cret",)"
                    R"("Expiration":"2030-02-28T23:59:59Z","SecurityToken":"tok\nen"})");
    // Python reads the same object back, members in this order.
    EXPECT_EQ(Python("import json,sys; d=json.loads(sys.argv[1]); print(list(d.items()))", json),
              "[('AccessKeyId', 'i\"d'), ('AccessKeySecret', 'se\\\\cret'), ('Expiration', "
              "'2030-02-28T23:59:59Z'), ('SecurityToken', 'tok\\nen')]\n");
    const std::string b64 = StsTokenDataToText(&d, true);
    EXPECT_EQ(b64,
              Python("import base64,sys; print(base64.b64encode(sys.argv[1].encode()).decode(), "
                     "end='')",
                     json));
    EXPECT_EQ(StsTokenDataToText(nullptr, true), "");

    StsTokenData back;
    EXPECT_EQ(StsTokenDataFromText(&back, b64, true), StsTokenTextResult::kOk);
    EXPECT_EQ(back.AccessKeyId, d.AccessKeyId);
    EXPECT_EQ(back.AccessKeySecret, d.AccessKeySecret);
    EXPECT_EQ(back.SecurityToken, d.SecurityToken);
    EXPECT_EQ(back.Expiration, d.Expiration);
    EXPECT_EQ(back.expiration, 1898553599u);  // recomputed from the text
}

// "[1,2,3]" is well-formed JSON but still gives kNotJson, because the top level must be an object.
// Bad base64 has its own result, while base64 that decodes to something else is judged by the
// decoded text.
TEST(StatTokenDataTest, FromTextKeepsTheRecordOnBadInput) {
    const StsTokenData before = Record("keep-id", "keep-secret", "keep-token", 77);
    const struct {
        std::string text;
        bool base64;
        StsTokenTextResult result;
    } bad[] = {
        {"not json", false, StsTokenTextResult::kNotJson},
        {"[1,2,3]", false, StsTokenTextResult::kNotJson},
        {"{\"AccessKeyId\":", false, StsTokenTextResult::kNotJson},
        {"%%%%", true, StsTokenTextResult::kBadBase64},
        {"bm90IGpzb24=", true, StsTokenTextResult::kNotJson},  // "not json"
        {"", false, StsTokenTextResult::kNotJson},
    };
    for (const auto& c : bad) {
        // A fresh copy for each case, so a change made by one cannot hide or cause a failure in
        // the next.
        StsTokenData d = before;
        EXPECT_EQ(StsTokenDataFromText(&d, c.text, c.base64), c.result) << c.text;
        EXPECT_EQ(d.AccessKeyId, before.AccessKeyId);
        EXPECT_EQ(d.expiration, before.expiration);
    }
    EXPECT_EQ(StsTokenDataFromText(nullptr, "{}", false), StsTokenTextResult::kNullData);

    // Members missing or not strings become empty: the record is then invalid.
    StsTokenData d = before;
    // Parsing succeeds here, so the old values must not survive: the secret is a number, the token
    // and Expiration are absent, and "keep-secret", "keep-token" and 77 all give way to empty or
    // 0.
    EXPECT_EQ(
        StsTokenDataFromText(&d, R"({"AccessKeyId":"a","AccessKeySecret":1,"Extra":[]})", false),
        StsTokenTextResult::kOk);
    EXPECT_EQ(d.AccessKeyId, "a");
    EXPECT_EQ(d.AccessKeySecret, "");
    EXPECT_EQ(d.SecurityToken, "");
    EXPECT_EQ(d.expiration, 0u);
    EXPECT_FALSE(IsStsTokenDataValid(&d));
}

TEST(StatTokenDataTest, RandomStringsUseTheAlphabetAndDiffer) {
    EXPECT_EQ(RandomString(0), "");
    EXPECT_EQ(RandomString(-5), "");
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        const std::string s = RandomString(64);
        ASSERT_EQ(s.size(), 64u);
        for (char c : s) {
            // The cast matters because isalnum is undefined for negative char values other than
            // EOF.
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
            characters.insert(c);
        }
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);  // within one second, every nonce differs
    // 26 upper-case letters, 26 lower-case letters and 10 digits. The 12800 characters drawn give
    // each about 206 chances under an even choice, so a missing one points to the generator rather
    // than to luck.
    EXPECT_EQ(characters.size(), 62u);
}

TEST(StatTokenDataTest, MaskKeyIdKeepsFourCharacters) {
    // Eight characters are hidden behind three stars, so the mask does not show the length of the
    // id. Ids shorter than four characters are kept whole before the stars.
    EXPECT_EQ(MaskKeyId("LTAI5tAbCdEf"), "LTAI***");
    EXPECT_EQ(MaskKeyId("ab"), "ab***");
    EXPECT_EQ(MaskKeyId(""), "***");
}

TEST(StatTokenDataTest, RequestParametersAndUrl) {
    auto& env = avbase::EnvManager::GetInstance();
    // The key must be set before BuildParams, since it goes into the AuthInfo digest.
    env.SetStsClientKey("0123456789abcdef");
    StsTokenApi api("sts.example:8443", "client-7", "Nerbo", "phone", "x86_64", false);
    // There is no URL until BuildParams has run.
    EXPECT_EQ(api.BuildUrl(), "");
    api.BuildParams();
    // This is a copy, so it still holds the first set of parameters when the second BuildParams
    // call below replaces the nonce.
    const auto params = api.params();
    ASSERT_EQ(params.size(), 14u);
    EXPECT_EQ(params.at("Action"), "AssumeGrxRoleV2");
    EXPECT_EQ(params.at("Version"), "2017-03-14");
    EXPECT_EQ(params.at("SignatureMethod"), "HMAC-SHA1");
    EXPECT_EQ(params.at("TerminalType"), "phone");
    EXPECT_EQ(params.at("DeviceModel"), "x86_64");
    // The digest is the MD5 hex of client id, key and timestamp joined by "|". The timestamp is
    // taken from the parameters themselves because it is not known beforehand.
    EXPECT_EQ(params.at("AuthInfo"),
              Python("import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest(), "
                     "end='')",
                     "client-7|0123456789abcdef|" + params.at("AuthTimestamp")));
    const std::string url = api.BuildUrl();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(
        url.rfind("https://sts.example:8443/?Action=AssumeGrxRoleV2&AppVersion=1.0&AuthInfo=", 0),
        0u)
        << url;
    // Python's parse_qsl reads the keys back in byte order, values decoded.
    const std::string query = url.substr(url.find('?') + 1);
    // By default parse_qsl drops pairs with blank values, so a count of 14 also shows that no
    // parameter is empty.
    EXPECT_EQ(Python("import sys,urllib.parse as u; k=[a for a,b in u.parse_qsl(sys.argv[1])]; "
                     "print(k==sorted(k, key=lambda x: x.encode()), len(k), "
                     "dict(u.parse_qsl(sys.argv[1]))['Timestamp'])",
                     query),
              "True 14 " + params.at("Timestamp") + "\n");
    // The first 13 characters run up to the hour, as in 2030-02-28T23, and the colon after them
    // must be percent-encoded.
    EXPECT_NE(query.find("Timestamp=" + params.at("Timestamp").substr(0, 13) + "%3A"),
              std::string::npos);
    api.BuildParams();
    EXPECT_NE(api.params().at("SignatureNonce"), params.at("SignatureNonce"));
    // Removes the test key from the shared environment manager.
    env.SetStsClientKey("");
}

}  // namespace
}  // namespace umb_stat
