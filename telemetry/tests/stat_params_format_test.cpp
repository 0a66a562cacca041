#include <gtest/gtest.h>

#include <fstream>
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
    values["controls"] = std::string("a\nb\tc\x01\x1f", 7) + std::string(1, '\0') + "z";
    values["utf8"] = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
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

}  // namespace
}  // namespace umb_stat
