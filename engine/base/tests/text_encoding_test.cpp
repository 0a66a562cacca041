/*
 * Checks the base64, hex and URL text conversions against fixed examples, and against the openssl
 * tool and Python's urllib on random bytes. The fixed cases pin down edge behaviour such as
 * padding and malformed escapes. The tests that use outside tools write their input to a temporary
 * folder and need those tools to run.
 */
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/TextEncoding.h"
#include "engine/base/tests/support/TestSupport.h"
#include "testing/TestKit.h"

namespace avbase::util {
namespace {

using testkit::RunCommand;
using testkit::ShellQuote;
using zanfo_test::RandomBytes;

// One leftover byte gives two padding signs, two give one: "f" is 0x66, whose bits 011001 become Z
// and whose last bits 10, filled up with zeros, become g.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(plain, std::strlen(plain)), encoded);
        EXPECT_EQ(Base64Decode(encoded), plain);
    }
    char out[8];
    // With the last argument true the returned count includes the terminating zero: four
    // characters plus one is 5. With false it is 4.
    EXPECT_EQ(Base64EncodeTo("f", 1, out, true), 5);
    EXPECT_STREQ(out, "Zg==");
    EXPECT_EQ(Base64EncodeTo("fo", 2, out, false), 4);
}

// The URL-safe characters - and _ are outside this alphabet too, so they end the decoding just as
// a line break does.
TEST(Base64, DecodingStopsAtTheFirstByteOutsideTheAlphabet) {
    EXPECT_EQ(Base64Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(Base64Decode("-Zm9v"), "");
    EXPECT_EQ(Base64Decode("Zm8="), "fo");
    EXPECT_EQ(Base64Decode("Zm9v_Zm9v"), "foo");
    EXPECT_EQ(Base64Decode("Z"), "");  // one character of a group gives nothing
    EXPECT_EQ(Base64Decode(nullptr), "");
}

TEST(Base64, MatchesTheOpensslToolOnRandomInputs) {
    testkit::TempDir dir;
    for (size_t size : {1, 2, 3, 100, 3001}) {
        const std::string data = RandomBytes(size);
        testkit::WriteFileText(dir.File("data"), data);
        // -A keeps the output on one line; line breaks would differ from Base64Encode and stop
        // Base64Decode early.
        auto r = RunCommand("openssl base64 -A -in " + ShellQuote(dir.File("data")));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(Base64Encode(data.data(), data.size()), r.output) << size;
        EXPECT_EQ(Base64Decode(r.output.c_str()), data) << size;
    }
}

TEST(TextEncoding, HexIsLowerCaseHighNibbleFirst) {
    EXPECT_EQ(BytesToHex("\x00\x7f\xa5\xff", 4), "007fa5ff");
    EXPECT_EQ(BytesToHex("", 0), "");
}

TEST(UrlEncoding, EncodeAndDecode) {
    EXPECT_EQ(UrlEncode("AZaz09!'()*-._~"), "AZaz09!'()*-._~");
    EXPECT_EQ(UrlEncode("a b/c+d=e&f\xe4"), "a%20b%2Fc%2Bd%3De%26f%E4");
    EXPECT_EQ(UrlEncode(std::string("\0", 1)), "%00");

    // A % with fewer than two characters after it stays as it is. Otherwise two characters are
    // consumed, with the results strtol gives in base 16: "zz" is 0, "4z" is 4, " 5" is 5, and
    // "-1" is 0xff as a byte.
    const std::pair<std::string, std::string> decode[] = {
        {"a+b", "a b"},  {"%41%42", "AB"},  {"%e4", "\xe4"},
        {"50%", "50%"},  {"50%4", "50%4"},  {"%zz", std::string(1, '\0')},
        {"%4z", "\x04"}, {"% 5x", "\x05x"}, {"%-1", "\xff"},
    };
    for (const auto& [in, out] : decode) EXPECT_EQ(UrlDecode(in), out) << in;

    for (int i = 0; i < 20; ++i) {
        const std::string data = RandomBytes(64);
        EXPECT_EQ(UrlDecode(UrlEncode(data)), data);
    }
}

TEST(UrlEncoding, MatchesPythonsQuotingOnRandomInputs) {
    // Python's quote with the same kept characters, and its quote_plus (spaces as "+"), one line
    // each per file.
    testkit::TempDir dir;
    std::vector<std::string> inputs;
    std::string files;
    for (size_t size : {1, 64, 1000}) {
        inputs.push_back(RandomBytes(size));
        const std::string file = dir.File("data" + std::to_string(size));
        testkit::WriteFileText(file, inputs.back());
        files += " " + ShellQuote(file);
    }
    // The script stands in single quotes for the shell, so the apostrophe among the kept
    // characters is written as \x27.
    const auto r =
        RunCommand(zanfo_test::Python() +
                   " -c 'import sys, urllib.parse as u\n"
                   "for f in sys.argv[1:]:\n"
                   "    d = open(f, \"rb\").read(); print(u.quote(d, safe=\"!()*\\x27\")); "
                   "print(u.quote_plus(d))'" +
                   files);
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = r.output.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        lines.push_back(r.output.substr(pos, nl - pos));
    }
    ASSERT_EQ(lines.size(), 2 * inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(UrlEncode(inputs[i]), lines[2 * i]) << inputs[i].size();
        EXPECT_EQ(UrlDecode(lines[2 * i + 1]), inputs[i]) << inputs[i].size();
    }
}

TEST(UrlEncoding, QueryStringsAndSpaces) {
    // The map sorts its keys, so a comes before b. A ? already in the URL makes the joiner &, even
    // with nothing after it.
    const std::map<std::string, std::string> two = {{"b", "2 3"}, {"a", "1"}};
    EXPECT_EQ(AppendQueryString("https://h/p", two), "https://h/p?a=1&b=2%203");
    EXPECT_EQ(AppendQueryString("https://h/p?x=0", {{"a", "1"}}), "https://h/p?x=0&a=1");
    EXPECT_EQ(AppendQueryString("https://h/p?", {{"a", "1"}}), "https://h/p?&a=1");
    EXPECT_EQ(AppendQueryString("https://h/p", {}), "https://h/p");
    EXPECT_EQ(AppendQueryString("u", {{"k y", "v&w"}}), "u?k y=v%26w");  // keys stay as given
    EXPECT_EQ(EscapeSpaces(" a b+c "), "%20a%20b+c%20");
}

}  // namespace
}  // namespace avbase::util
