// JSON text of the dictionary tree: single-precision numbers read back exactly and in short text
// (checked by python3 with a strict parser), and malformed or hostile input gives nothing and a
// log line.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/NumberText.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Checks, for every member of the written file, that its text reads as the expected single-
// precision bits and is no longer than the shortest round-trip repr of that float (numpy's form:
// positional with ".0" between 1e-4 and 1e16, else "d.ddde+XX"). NaN and Infinity are refused.
constexpr const char* kCheckFloats = R"PY(
import json, struct, sys

def refuse(name):
    raise ValueError('constant ' + name)

def bits(text):
    try:
        return struct.unpack('<I', struct.pack('<f', float(text)))[0]
    except OverflowError:  # rounds beyond the single-precision range
        return None

def shortest_repr(value):
    if value == 0:
        return '-0.0' if struct.pack('<f', value)[3] & 0x80 else '0.0'
    for p in range(1, 10):
        e = '%.*e' % (p - 1, value)
        if bits(e) == bits(repr(value)):
            break
    mantissa, exponent = e.split('e')
    exponent = int(exponent)
    digits = mantissa.replace('-', '').replace('.', '')
    sign = '-' if value < 0 else ''
    if -4 <= exponent < 16:
        if exponent >= 0:
            whole = digits[:exponent + 1].ljust(exponent + 1, '0')
            frac = digits[exponent + 1:] or '0'
        else:
            whole, frac = '0', '0' * (-exponent - 1) + digits
        return sign + whole + '.' + frac
    head = digits[0] + ('.' + digits[1:] if len(digits) > 1 else '')
    return '%s%se%s%02d' % (sign, head, '+' if exponent >= 0 else '-', abs(exponent))

texts = json.load(open(sys.argv[1]), parse_float=lambda s: s, parse_int=lambda s: s,
                  parse_constant=refuse)
expected = json.load(open(sys.argv[2]), parse_constant=refuse)
bad = 0
for key, want in expected.items():
    text = texts[key]
    got = bits(text)
    if got != want:
        print('%s: %s reads as %08x, want %08x' % (key, text, got, want)); bad += 1
        continue
    value = struct.unpack('<f', struct.pack('<I', want))[0]
    shortest = shortest_repr(value)
    if len(text) > len(shortest):
        print('%s: %s is longer than %s' % (key, text, shortest)); bad += 1
print('checked', len(expected), 'bad', bad)
sys.exit(1 if bad else 0)
)PY";

// Narrows to single precision and copies out the bit pattern, so 1.0 gives 0x3f800000. Comparing
// bits tells -0.0 from 0.0, which == on floats does not, and memcpy reads them without breaking
// the aliasing rules.
uint32_t FloatBits(double value) {
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

TEST(JSONText, RandomDoublesReadBackAsTheirSinglePrecisionValue) {
    testkit::TempDir dir;
    // The fixed seed makes a rerun of the same build draw the same numbers, so a reported key can
    // be looked up again.
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    // The range goes past both ends of single precision, whose smallest positive value is about
    // 1.4e-45 and largest about 3.4e38. Some draws therefore round to zero and others lie beyond
    // the largest finite float.
    std::uniform_int_distribution<int> exponent(-46, 40);
    // The edge values come first: both zeros, 2^24, after which floats skip integers, the smallest
    // subnormal, and a double far above FLT_MAX. 1e16 and 1e-4 sit where the checker's reference
    // form changes between positional and exponent notation.
    std::vector<double> values = {0.0,  -0.0, 0.1,     1.0,   16777216.0,   1e16,
                                  1e-4, 1e-5, FLT_MAX, 1e300, FLT_TRUE_MIN, -FLT_MIN};
    // Twelve fixed values are already in, so this adds 9988 random ones.
    while (values.size() < 10000) {
        const double sign = random() & 1 ? -1.0 : 1.0;
        values.push_back(sign * mantissa(random) * std::pow(10.0, exponent(random)));
    }
    auto written = std::make_shared<KTPDictionary>();
    auto expected = std::make_shared<KTPDictionary>();
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string key = "v" + std::to_string(i);
        written->pemrik_setFloat(values[i], key);
        // The expected bits travel as an integer in a second file, so the check does not depend on
        // the float text it is judging. A 32-bit pattern, at most 4294967295, fits a long member
        // without loss.
        expected->pemrik_setLong(FloatBits(RoundToSingle(values[i])), key);
    }
    ASSERT_TRUE(KTPJSONWriteFile(KTPValue(written), dir.File("floats.json")));
    ASSERT_TRUE(KTPJSONWriteFile(KTPValue(expected), dir.File("bits.json")));
    ASSERT_TRUE(testkit::WriteFileText(dir.File("check.py"), kCheckFloats));
    // The script takes the float file first and the bits file second, and exits with 1 on a
    // mismatch. Its output names the failing keys and is shown with the failure.
    const testkit::CommandResult check =
        testkit::RunCommand("python3 " + testkit::ShellQuote(dir.File("check.py")) + " " +
                                testkit::ShellQuote(dir.File("floats.json")) + " " +
                                testkit::ShellQuote(dir.File("bits.json")),
                            true);
    EXPECT_TRUE(check.ok()) << check.output;

    // The library reads its own text back to the same values.
    const auto read = KTPJSONReadDictionaryFile(dir.File("floats.json"));
    ASSERT_NE(read, nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string key = "v" + std::to_string(i);
        // An assertion stops at the first mismatch instead of reporting up to 10000, and the key
        // gives the index into values.
        ASSERT_EQ(FloatBits(read->pemrik_floatValueForKey(key)),
                  FloatBits(RoundToSingle(values[i])))
            << key;
    }
}

TEST(JSONText, KindsSurviveATextRoundTrip) {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setInt(-7, "int");
    d->pemrik_setLong(INT64_MIN, "long");
    d->set("unsigned", KTPValue::UInt(UINT64_MAX));
    d->pemrik_setFloat(2.0, "float");
    d->set("double", KTPValue::Double(0.1));
    d->pemrik_setBool(false, "bool");
    d->set("null", KTPValue());
    // The length is given because a plain literal would end at the embedded NUL. The nine bytes
    // are a, NUL, quote, backslash, slash, newline and the three UTF-8 bytes of the euro sign.
    d->set("text", std::string("a\0\"\\/\n\xE2\x82\xAC", 9));
    // The same dictionary object sits in this list and under "child", so the writer has to put a
    // shared node out in full at both places.
    auto list =
        std::make_shared<KTPArray>(std::vector<KTPValue>{KTPValue::Int(1), "two", KTPValue(d)});
    auto root = std::make_shared<KTPDictionary>();
    root->set("list", list);
    root->set("child", d);

    for (bool pretty : {true, false}) {
        const auto text = KTPJSONString(KTPValue(root), pretty);
        ASSERT_TRUE(text);
        const auto parsed = KTPJSONParse(*text);
        ASSERT_TRUE(parsed);
        // Integral floats keep a fraction, so they come back fractional (as doubles).
        const auto child = parsed->dictionary()->pemrik_dictionaryValueForKey("child");
        EXPECT_EQ(child->find("float")->kind(), KTPValue::Kind::kDouble);
        // UINT64_MAX is above the signed 64-bit maximum, so reading it as a signed integer would
        // lose the value.
        EXPECT_EQ(child->find("unsigned")->kind(), KTPValue::Kind::kUInt);
        EXPECT_EQ(child->pemrik_longValueForKey("long"), INT64_MIN);
        // Both sides are length-counted strings, so the comparison goes on past the NUL.
        EXPECT_EQ(child->pemrik_stringValueForKey("text"), *d->pemrik_stringValueForKey("text"));
        EXPECT_TRUE(child->find("null")->isNull());
        // A second pass writes the same text, and so does the file writer.
        EXPECT_EQ(KTPJSONString(*parsed, pretty), text);
        testkit::TempDir dir;
        ASSERT_TRUE(KTPJSONWriteFile(KTPValue(root), dir.File("same.json"), pretty));
        EXPECT_EQ(testkit::ReadFileText(dir.File("same.json")), *text);
    }
    // Pretty text puts a first-level member on its own line, four spaces in, with one space after
    // the colon. Compact text has none of this, as the repeated-member check below shows.
    EXPECT_NE(KTPJSONString(KTPValue(root), true)->find("\n    \"child\": {"), std::string::npos);
    // Of repeated members the last stays; members come out in key order.
    const auto repeated = KTPJSONParse(R"({"b": 1, "a": 2, "b": 3})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(KTPJSONString(*repeated, false), R"({"a":2,"b":3})");
}

TEST(JSONText, BadInputGivesNothingAndALogLine) {
    testkit::UmbLogCapture log;
    // With 100000 levels, a parser that recursed without a limit could exhaust the stack. This
    // text is balanced, so its depth is the reason for refusing it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Exactly the permitted depth, to pin the limit as inclusive.
    const std::string fine =
        std::string(kKTPJSONMaxDepth, '[') + std::string(kKTPJSONMaxDepth, ']');
    // The explicit length 11 keeps the NUL and the braces after it: eight bytes of object, one NUL
    // and two more. The surrogate cases cover a low half in a key and a high half in a value, each
    // without its partner. 1e400 is valid JSON grammar but exceeds the range of a double.
    const std::string cases[] = {
        "",
        "{",
        "{\"a\": NaN}",
        "{\"a\": Infinity}",
        "{\"a\": 1} x",
        std::string("{\"a\": 1}\0{}", 11),
        "{\"a\": \"\xFF\"}",
        "// comment\n{}",
        "{'a': 1}",
        "[1e400]",
        "{\"a\\udddd\": 1}",
        "[\"\\ud800\"]",
        deep,
    };
    for (const std::string& text : cases) {
        // Each text has to produce its own log line, not pass on one left by the case before.
        log.Clear();
        // The excerpt keeps a failure message readable, since the deepest case is 200000
        // characters long.
        EXPECT_FALSE(KTPJSONParse(text)) << text.substr(0, 40);
        EXPECT_TRUE(log.Contains("", "KTPJSON")) << text.substr(0, 40);
    }
    EXPECT_TRUE(KTPJSONParse(fine));
    // Numbers convert exactly; a zero mantissa with a large exponent and underflow read as 0.
    const auto numbers = KTPJSONParse("[0e300, -1e-400, 18446744073709551615, 0.1]");
    ASSERT_TRUE(numbers);
    const auto& items = numbers->array()->items();
    EXPECT_EQ(items[0], KTPValue::Double(0.0));
    // Compared as plain doubles, where -0.0 equals 0.0, so the sign left by the negative underflow
    // does not matter.
    EXPECT_EQ(items[1].doubleValue(), 0.0);
    EXPECT_EQ(items[2], KTPValue::UInt(UINT64_MAX));
    EXPECT_EQ(items[3], KTPValue::Double(0.1));
    EXPECT_TRUE(KTPJSONParse("  [1, 2.5, \"x\", null, true]\n"));
    // The two escapes form one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes
    // four bytes in UTF-8. Encoding each half separately would give six.
    const auto pair = KTPJSONParse("[\"\\ud83d\\ude00\"]");
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair->array()->items()[0].string(), "\xF0\x9F\x98\x80");
}

// A file parsed in chunks answers what the text parsed whole answers, across chunk boundaries,
// byte order marks, NUL bytes and trailing text; a file over the cap is refused as too large.
TEST(JSONText, FilesParseInChunksAsTheirTextDoes) {
    testkit::TempDir dir;
    const std::string longText(200000, 'x');
    // The long string, the 70000-digit number and the runs of spaces each carry the text past
    // 65536 bytes. One run ends in a stray x, so the reader has to look beyond the closed root
    // object to the end of the file. The explicit lengths 9 and 11 keep the NUL bytes, one after
    // the object and one inside a string.
    const std::string cases[] = {
        "{\"a\": [1, 2.5, \"x\", null, true]}\n\n",
        "\xEF\xBB\xBF{\"bom\": 1}",
        "{\"s\": \"" + longText + "\", \"n\": " + std::string(70000, '1') + "}",
        "{\"a\": 1}" + std::string(100000, ' ') + "x",
        "{\"a\": 1}" + std::string(65535, ' ') + " ",
        std::string("{\"a\": 1}\0", 9),
        std::string("{\"a\": \"b\0\"}", 11),
        "",
        "{",
    };
    for (const std::string& text : cases) {
        const std::string path = dir.File("chunks.json");
        ASSERT_TRUE(testkit::WriteFileText(path, text));
        // The expected result is taken from the whole-text parser instead of being listed per
        // case, so a change to what that parser accepts moves both sides together.
        const std::optional<KTPValue> whole = KTPJSONParse(text);
        // The cap equals the file's size, which must still be accepted. One byte less is refused
        // further down.
        const KTPJSONFileRead read = KTPJSONParseFile(path, text.size());
        EXPECT_EQ(read.status,
                  whole ? KTPJSONFileRead::Status::kOk : KTPJSONFileRead::Status::kNotJSON)
            << text.substr(0, 40);
        EXPECT_EQ(read.value.has_value(), whole.has_value()) << text.substr(0, 40);
        if (whole && read.value) EXPECT_TRUE(*read.value == *whole) << text.substr(0, 40);
        // An empty text is skipped because size() - 1 would wrap round to the largest size_t and
        // set no cap at all.
        if (!text.empty()) {
            // The size decides before the content does: "{" with a cap of 0 is too large, although
            // with a sufficient cap it is reported as not JSON.
            EXPECT_EQ(KTPJSONParseFile(path, text.size() - 1).status,
                      KTPJSONFileRead::Status::kTooLarge);
        }
    }
    EXPECT_EQ(KTPJSONParseFile(dir.File("missing.json"), 100).status,
              KTPJSONFileRead::Status::kNotOpened);
    // A directory exists but gets the same status as a missing file.
    EXPECT_EQ(KTPJSONParseFile(dir.path(), 100).status, KTPJSONFileRead::Status::kNotOpened);
}

TEST(JSONText, UnwritableTreesFailOrWriteZeroWithALogLine) {
    testkit::UmbLogCapture log;
    auto d = std::make_shared<KTPDictionary>();
    d->set("inf", KTPValue::Double(INFINITY));
    // One value is stored as a double and the other as a float, so both kinds go through the
    // replacement.
    d->set("nan", KTPValue::Float(std::nan("")));
    const auto text = KTPJSONString(KTPValue(d), false);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"inf":0,"nan":0})");
    // One line is expected for each replaced value. Count takes the tag first and the text second,
    // the reverse of Contains.
    EXPECT_EQ(log.Count("KTPJSON", "non-finite"), 2u);

    // Invalid UTF-8 makes the whole conversion fail, where a non-finite number merely becomes 0.
    // The member stays in the dictionary, so the file write below fails for the same reason.
    d->set("bad", "\xC0\x80");  // an overlong NUL
    EXPECT_FALSE(KTPJSONString(KTPValue(d), true));
    EXPECT_TRUE(log.Contains("UTF-8", "KTPJSON"));

    // A failed file write keeps what was there and says so.
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::WriteFileText(dir.File("kept.json"), "{}"));
    EXPECT_FALSE(KTPJSONWriteFile(KTPValue(d), dir.File("kept.json")));
    EXPECT_EQ(testkit::ReadFileText(dir.File("kept.json")), "{}");
    // This tree is valid and empty, so the failure comes from the missing folder and not from the
    // content.
    EXPECT_FALSE(KTPJSONWriteFile(KTPValue(std::make_shared<KTPDictionary>()),
                                  dir.File("no/such/folder.json")));
    EXPECT_TRUE(log.Contains("not written", "KTPJSON"));
}

}  // namespace
}  // namespace zanfo
