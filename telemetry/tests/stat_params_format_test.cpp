/*
 * Checks how a string map becomes text, either as a plain key=value query or as a one-line JSON
 * object. The query form is compared with literal strings. The JSON form also goes through two
 * independent readers: a Python script run on a temporary file, and RapidJSON on 3000 generated
 * maps. Bytes that are not valid UTF-8 must come out replaced, so the output still parses.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fstream>
#include <random>
#include <string>

#include "telemetry/stat/StatArgsFormat.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

using Map = std::map<std::string, std::string>;

TEST(MapToQueryTest, KeyOrderWithoutEscaping) {
    EXPECT_EQ(MapToQuery({}), "");
    Map values;
    values["b"] = "x y";
    values["a"] = "1&2=3";
    values[""] = "";
    // The empty key sorts first and leaves a bare "=". The "&" and "=" inside a's value stay as
    // they are, so such a query cannot be split back reliably.
    EXPECT_EQ(MapToQuery(values), "=&a=1&2=3&b=x y");
}

TEST(MapToJsonTest, CompactObjectInKeyOrder) {
    EXPECT_EQ(MapToJson({}), "{}");
    Map values;
    values["b"] = "x y";
    values["a"] = "1";
    EXPECT_EQ(MapToJson(values), R"({"a":"1","b":"x y"})");
}

// Python's strict JSON reader is the reference: every text must parse back to the expected
// members, whatever bytes the values held.
TEST(MapToJsonTest, AnyBytesGiveJsonThatParsesBack) {
    Map values;
    values["quote"] = "say \"hi\" \\ /";
    // The explicit length 7 covers the two control bytes, and the NUL is appended separately
    // because a plain literal would end there.
    values["controls"] = std::string("a\nb\tc\x01\x1f", 7) + std::string(1, '\0') + "z";
    values["utf8"] = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // The literal is split so that "b" and "c", which are hex digits, are not read as part of the
    // escape before them. The reader expects one U+FFFD per bad byte: 1 + 1 + 3 + 3 = 8.
    values["bad"] =
        "a\xFF"
        "b\xC3"
        "\xE0\x80\x80"
        "\xED\xA0\x80"
        "c";
    values["k\xFE"] = "v";
    const std::string json = MapToJson(values);
    EXPECT_EQ(json.find('\n'), std::string::npos);

    testkit::TempDir dir;
    const std::string path = dir.File("args.json");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(path, std::ios::binary) << json;
    const std::string script =
        "import json,sys\n"
        "d=json.loads(open(sys.argv[1],'rb').read().decode('utf-8','strict'))\n"
        "r='\\ufffd'\n"
        "want={'quote':'say \"hi\" \\\\ /','controls':'a\\nb\\tc\\x01\\x1f\\x00z',\n"
        "      'utf8':'\\u00e9\\u20ac\\U0001F600','bad':'a'+r+'b'+r+r*3+r*3+'c','k'+r:'v'}\n"
        "assert d==want,(d,want)\n"
        "print('ok')\n";
    const std::string script_path = dir.File("check.py");
    std::ofstream(script_path) << script;
    const auto result = testkit::RunCommand(
        "python3 " + testkit::ShellQuote(script_path) + " " + testkit::ShellQuote(path), true);
    EXPECT_TRUE(result.ok()) << result.output << "\n" << json;
    EXPECT_EQ(result.output, "ok\n");
}

// Any bytes make a JSON object that a validating reader accepts, with every key; valid UTF-8
// comes back unchanged.
TEST(MapToJsonTest, RandomBytesAlwaysParse) {
    // A fixed seed repeats the same maps on each run, so a failure can be reproduced.
    std::mt19937 random(5);
    const std::string alphabet[] = {"a",
                                    "\"",
                                    "\\",
                                    "\n",
                                    std::string(1, '\0'),
                                    "\x7f",
                                    "\xC3\xA9",
                                    "\xE2\x82\xAC",
                                    "\xF0\x9F\x98\x80",
                                    "\xFF",
                                    "\xC3",
                                    "\xED\xA0\x80",
                                    "\x01",
                                    "/",
                                    "&="};
    for (int i = 0; i < 3000; ++i) {
        Map values;
        bool valid = true;
        const size_t entries = random() % 4;
        for (size_t e = 0; e < entries; ++e) {
            std::string key, value;
            for (size_t k = random() % 6; k > 0; --k) key += alphabet[random() % 15];
            for (size_t k = random() % 8; k > 0; --k) value += alphabet[random() % 15];
            // Equal keys overwrite each other, so later checks use values.size() and not entries.
            values[key] = value;
        }
        for (const auto& [key, value] : values) {
            for (const std::string* text : {&key, &value}) {
                if (text->find('\xFF') != std::string::npos ||
                    text->find("\xED\xA0") != std::string::npos) {
                    valid = false;
                }
                // A lone lead byte is valid only when a continuation happens to follow.
                for (size_t p = 0; p < text->size(); ++p) {
                    // For example, "\xC3" followed by "\xC3\xA9" is invalid: the second byte masks
                    // to 0xC0, not 0x80.
                    if ((*text)[p] == '\xC3' &&
                        (p + 1 == text->size() || ((*text)[p + 1] & 0xC0) != 0x80)) {
                        valid = false;
                    }
                }
            }
        }
        const std::string json = MapToJson(values);
        rapidjson::Document doc;
        // Without this flag RapidJSON would accept malformed UTF-8 inside strings.
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
        ASSERT_FALSE(doc.HasParseError()) << json;
        ASSERT_TRUE(doc.IsObject());
        // RapidJSON keeps duplicate names, so the keys "\xFF" and "\xC3" still count as two
        // members after both turn into U+FFFD.
        EXPECT_EQ(doc.MemberCount(), values.size());
        // Replaced bytes no longer match the original key or value, so only valid maps are
        // compared member by member.
        if (!valid) continue;
        for (const auto& [key, value] : values) {
            auto member = doc.FindMember(rapidjson::Value(key.data(), key.size()));
            ASSERT_NE(member, doc.MemberEnd()) << json;
            // The explicit length keeps text after an embedded NUL in the comparison.
            EXPECT_EQ(std::string(member->value.GetString(), member->value.GetStringLength()),
                      value);
        }
    }
}

}  // namespace
}  // namespace umb_stat
