#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/TextEncoding.h"
#include "engine/base/tests/support/TestSupport.h"
#include "testing/TestKit.h"

namespace avbase::util {
namespace {

using testkit::RunCommand;
using testkit::ShellQuote;
using zanfo_test::RandomBytes;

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
    EXPECT_EQ(Base64EncodeTo("f", 1, out, true), 5);
    EXPECT_STREQ(out, "Zg==");
    EXPECT_EQ(Base64EncodeTo("fo", 2, out, false), 4);
}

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

TEST(UrlEncoding, QueryStringsAndSpaces) {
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
