// The typed readers and writers of the dictionary tree: what each reader answers for a missing
// key, null, numbers, strings and containers, and how the writers store values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {
namespace {

// Builds one entry for each kind of value the readers have to tell apart. A key names its content,
// not its kind: "12.7" holds a string, while "1e300" holds a double and "true" a bool.
std::shared_ptr<KTPDictionary> Sample() {
    auto d = std::make_shared<KTPDictionary>();
    d->set("null", KTPValue());
    d->set("int", KTPValue::Int(7));
    d->set("12.7", "12.7");
    d->set("true", KTPValue::Bool(true));
    // The prefix keeps these string entries apart from the keys above, such as the bool under
    // "true"; the empty text ends up under the key "s:".
    for (const char* text : {"yes", "T", "3", "no", "0", ""})
        d->set(std::string("s:") + text, text);
    d->set("padded", "  -0042abc");
    // Twenty digits, about 1e20, are more than a 64-bit integer holds (about 9.22e18), so the
    // integer readers have to clamp.
    d->set("hugeText", "99999999999999999999");
    d->set("1e300", KTPValue::Double(1e300));
    d->set("-1e300", KTPValue::Double(-1e300));
    d->set("nan", KTPValue::Double(std::nan("")));
    d->set("array", std::make_shared<KTPArray>());
    d->set("dict", std::make_shared<KTPDictionary>());
    return d;
}

// NaN is not equal to itself, so a plain comparison would fail the "nan" row even when the reader
// answers NaN as expected.
bool SameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(DictionaryReaders, ScalarReadersFollowTheTable) {
    constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
    constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
    constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
    constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
    const double nan = std::nan("");
    // One row gives a key and the answer of each reader for it. The float column is held as a
    // double so that the reader's float is compared exactly after widening, as with double(12.7f).
    struct Row {
        const char* key;
        int32_t intValue;
        int32_t intWithDefault2;
        int64_t longLong;
        int64_t longValue;
        double floatValue;
        double doubleValue;
        bool boolValue;
    };
    // The default 2 shows up just for a missing key, null and containers; text without a number,
    // such as "yes", gives 0 instead. Text is read up to the first character that does not fit, so
    // "  -0042abc" gives -42. The longValue column answers 0 for strings, where longLong parses
    // them. Numbers out of range stop at the limits of the type, and NaN gives 0 and false.
    const Row rows[] = {
        {"missing", 0, 2, 0, 0, 0, 0, false},
        {"null", 0, 2, 0, 0, 0, 0, false},
        {"int", 7, 7, 7, 7, 7, 7, true},
        {"12.7", 12, 12, 12, 0, double(12.7f), 12.7, true},
        {"true", 1, 1, 1, 1, 1, 1, true},
        {"s:yes", 0, 0, 0, 0, 0, 0, true},
        {"s:T", 0, 0, 0, 0, 0, 0, true},
        {"s:3", 3, 3, 3, 0, 3, 3, true},
        {"s:no", 0, 0, 0, 0, 0, 0, false},
        {"s:0", 0, 0, 0, 0, 0, 0, false},
        {"s:", 0, 0, 0, 0, 0, 0, false},
        {"padded", -42, -42, -42, 0, -42, -42, true},
        {"hugeText", kI32Max, kI32Max, kI64Max, 0, 1e20f, 1e20, true},
        {"1e300", kI32Max, kI32Max, kI64Max, kI64Max, FLT_MAX, 1e300, true},
        {"-1e300", kI32Min, kI32Min, kI64Min, kI64Min, -FLT_MAX, -1e300, true},
        {"nan", 0, 0, 0, 0, nan, nan, false},
        {"array", 0, 2, 0, 0, 0, 0, false},
        {"dict", 0, 2, 0, 0, 0, 0, false},
    };
    const auto d = Sample();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(d->pemrik_intValueForKey(row.key), row.intValue);
        EXPECT_EQ(d->pemrik_intValueForKey(row.key, 2), row.intWithDefault2);
        EXPECT_EQ(d->pemrik_longLongValueForKey(row.key), row.longLong);
        EXPECT_EQ(d->pemrik_longValueForKey(row.key), row.longValue);
        EXPECT_PRED2(SameNumber, d->pemrik_floatValueForKey(row.key), row.floatValue);
        EXPECT_PRED2(SameNumber, d->pemrik_doubleValueForKey(row.key), row.doubleValue);
        EXPECT_EQ(d->pemrik_boolValueForKey(row.key), row.boolValue);
    }
}

// A reader for one class answers nothing when the entry is of another class, rather than
// converting it. The number fetcher further down differs: it parses text.
TEST(DictionaryReaders, ClassReadersAnswerOnlyTheirKind) {
    const auto d = Sample();
    // A missing key is nothing, a null entry is the null value.
    EXPECT_EQ(d->pemrik_fetchDataForKey("missing"), nullptr);
    // Asserted, not just expected, because the next line follows the pointer.
    ASSERT_NE(d->pemrik_fetchDataForKey("null"), nullptr);
    EXPECT_TRUE(d->pemrik_fetchDataForKey("null")->isNull());
    // Asking for the null class finds nothing even though a null is stored, so a stored null can
    // be seen only through the fetch without a class.
    EXPECT_EQ(d->pemrik_fetchDataForKey("null", KTPValueClass::kNull), nullptr);
    // A bool counts as a number here.
    EXPECT_NE(d->pemrik_fetchDataForKey("true", KTPValueClass::kNumber), nullptr);
    EXPECT_EQ(d->pemrik_fetchDataForKey("int", KTPValueClass::kString), nullptr);

    EXPECT_EQ(d->pemrik_stringValueForKey("12.7"), "12.7");
    EXPECT_EQ(d->pemrik_stringValueForKey("int"), std::nullopt);
    EXPECT_EQ(d->pemrik_arrayValueForKey("dict"), nullptr);
    EXPECT_EQ(d->pemrik_dictionaryValueForKey("array"), nullptr);
    // Containers come back as the stored objects themselves.
    EXPECT_EQ(d->pemrik_dictionaryValueForKey("dict"), d->find("dict")->dictionary());

    // A stored null is not a string, so the fallback is answered; in the next check the stored
    // string wins and no fallback is needed.
    EXPECT_EQ(d->pemrik_fetchObjectForKey("null", KTPValueClass::kString, KTPValue("fallback")),
              KTPValue("fallback"));
    EXPECT_EQ(d->pemrik_fetchObjectForKey("12.7", KTPValueClass::kString, std::nullopt),
              KTPValue("12.7"));
    // Text holding a number is turned into one, "12.7" into the double 12.7. An array cannot be,
    // so the following line gets its fallback 5.
    EXPECT_EQ(d->pemrik_fetchNumberForKey("12.7", std::nullopt), KTPValue::Double(12.7));
    EXPECT_EQ(d->pemrik_fetchNumberForKey("array", KTPValue::Int(5)), KTPValue::Int(5));
    EXPECT_EQ(d->pemrik_numberValueForKey("null"), std::nullopt);
}

// One element of another class makes a typed array reader refuse the whole array; it does not
// filter the elements.
TEST(DictionaryReaders, TypedArraysNeedEveryElementOfTheClass) {
    auto d = std::make_shared<KTPDictionary>();
    auto mixed = std::make_shared<KTPArray>();
    // A dictionary first and a string second, so the array suits neither the dictionary reader nor
    // the string reader. Adding nothing leaves the size at 2.
    mixed->pemrik_addObject(KTPValue(std::make_shared<KTPDictionary>()));
    mixed->pemrik_addObject(KTPValue("text"));
    mixed->pemrik_addObject(std::nullopt);  // ignored
    auto empty = std::make_shared<KTPArray>();
    auto strings = std::make_shared<KTPArray>(std::vector<KTPValue>{"a", "b"});
    d->set("mixed", mixed);
    d->set("empty", empty);
    d->set("strings", strings);

    EXPECT_EQ(mixed->size(), 2u);
    EXPECT_EQ(d->pemrik_dictArrayValueForKey("mixed"), nullptr);
    // An empty array has no element of the wrong class, so it passes, and the stored array itself
    // is answered.
    EXPECT_EQ(d->pemrik_dictArrayValueForKey("empty"), empty);
    EXPECT_EQ(d->pemrik_stringArrayValueForKey("strings"), strings);
    EXPECT_EQ(d->pemrik_stringArrayValueForKey("mixed"), nullptr);
    EXPECT_EQ(d->pemrik_arrayValueForKey("mixed"), mixed);
}

TEST(DictionaryReaders, AMissingDictionaryAnswersNothingNotTheDefaults) {
    // A null dictionary ignores the caller's default: 0 comes back, not 2. An existing but empty
    // dictionary does use it, as the last check shows, so the two cases must not be merged.
    const KTPDictionary& nothing = KTPDictionary::OrNothing(nullptr);
    EXPECT_EQ(nothing.pemrik_intValueForKey("GOP", 2), 0);
    EXPECT_EQ(nothing.pemrik_fetchObjectForKey("k", KTPValueClass::kString, KTPValue("x")),
              std::nullopt);
    EXPECT_EQ(nothing.pemrik_fetchNumberForKey("k", KTPValue::Int(1)), std::nullopt);
    const KTPDictionary empty;
    EXPECT_EQ(KTPDictionary::OrNothing(&empty).pemrik_intValueForKey("GOP", 2), 2);
}

// Setting nothing is not a removal: "name" keeps its earlier value and "absent" gets no entry. To
// store a null it has to be wrapped with OBSDKObjectOrNull first.
TEST(DictionaryWriters, StoreTheirKindsAndIgnoreMissingObjects) {
    KTPDictionary d;
    d.pemrik_setObject(KTPValue("kept"), "name");
    d.pemrik_setObject(std::nullopt, "name");
    d.pemrik_setObject(std::nullopt, "absent");
    EXPECT_EQ(d.pemrik_stringValueForKey("name"), "kept");
    EXPECT_EQ(d.find("absent"), nullptr);

    // A missing value in a fixed key list is written as null and reads as the "null" column.
    d.pemrik_setObject(OBSDKObjectOrNull(std::nullopt), "cover");
    ASSERT_NE(d.find("cover"), nullptr);
    EXPECT_TRUE(d.find("cover")->isNull());
    EXPECT_EQ(d.pemrik_intValueForKey("cover", 2), 2);
    EXPECT_EQ(OBSDKObjectOrNull(KTPValue::Int(3)), KTPValue::Int(3));

    // Keys set out of order are found and replaced.
    d.pemrik_setInt(1, "zz");
    // "aa" sorts before "zz" but is set after it, and "zz" is then set again. Reading 3 shows that
    // the second write replaced the first instead of being hidden behind it.
    d.pemrik_setInt(2, "aa");
    d.pemrik_setInt(3, "zz");
    EXPECT_EQ(d.pemrik_intValueForKey("zz"), 3);
    EXPECT_EQ(d.pemrik_intValueForKey("aa"), 2);
    // The first removal finds the key and the second does not, so the result tells whether
    // something was removed.
    EXPECT_TRUE(d.remove("aa"));
    EXPECT_FALSE(d.remove("aa"));

    d.pemrik_setInt(-5, "int");
    d.pemrik_setLong(-16777216, "long");
    d.pemrik_setFloat(0.1, "time");
    d.pemrik_setBool(true, "flag");
    // Int and long share one stored kind, while float and bool each have their own.
    EXPECT_EQ(d.find("int")->kind(), KTPValue::Kind::kInt);
    EXPECT_EQ(d.find("long")->kind(), KTPValue::Kind::kInt);
    EXPECT_EQ(d.find("time")->kind(), KTPValue::Kind::kFloat);
    EXPECT_EQ(d.find("flag")->kind(), KTPValue::Kind::kBool);
    EXPECT_EQ(d.pemrik_longValueForKey("long"), -16777216);
    // A time is kept in single precision: 0.1 reads back as the float nearest to it.
    EXPECT_EQ(d.pemrik_doubleValueForKey("time"), double(0.1f));
    // The float nearest to 0.1 is about 0.10000000149, so widening it does not give the double 0.1
    // back.
    EXPECT_NE(d.pemrik_doubleValueForKey("time"), 0.1);
    // Values beyond the single-precision range are held at its largest finite value.
    d.pemrik_setFloat(1e300, "big");
    // 1e300 is far above the largest float, about 3.4e38; it is clamped to that value and does not
    // become infinity.
    EXPECT_EQ(d.pemrik_doubleValueForKey("big"), FLT_MAX);
}

}  // namespace
}  // namespace zanfo
