// The reflective model: members applied through the property table in declaration order, numbers
// converted to the property's type, own properties only written, and files read and written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// A subclass with a string, a structure and setters that record their order.
class LabelledFade : public ZanfoAudioFade {
  public:
    std::optional<std::string> label() const { return label_; }
    // Each setter appends its letter, so order() shows both the sequence and the number of calls.
    // A JSON null reaches this setter as an empty optional, which is why the order test expects an
    // "L" for it.
    void setLabel(std::optional<std::string> label) {
        label_ = std::move(label);
        order_ += "L";
    }
    bool loud() const { return loud_; }
    void setLoud(bool loud) {
        loud_ = loud;
        order_ += "B";
    }
    const std::string& order() const { return order_; }

    // The table starts with the address of the parent's table, which is how inherited members are
    // found, and then lists this class's own in the order they are applied. The function-local
    // static is built on first use and lives until exit, so the returned reference stays valid.
    // "frame" has a getter but a null setter, so a value read for it has nowhere to go.
    static const ZanfoJSONPropertyTable& PropertyTable() {
        static const ZanfoJSONPropertyTable kTable{
            &ZanfoAudioFade::PropertyTable(),
            {MakeJSONProperty("label", &LabelledFade::label, &LabelledFade::setLabel),
             MakeJSONProperty("loud", &LabelledFade::loud, &LabelledFade::setLoud),
             {"frame", ZanfoJSONProperty::Type::kStruct,
              [](const ZanfoJSONModel&) { return std::optional<KTPValue>(KTPValue::Int(1)); },
              nullptr}}};
        return kTable;
    }
    // The static function serves subclasses that chain to this table. This override lets
    // base-class code reach the table of the object's real type.
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  private:
    std::optional<std::string> label_;
    bool loud_ = false;
    std::string order_;
};

// Null stands for text that does not parse. Callers hand on the raw pointer, so the shared pointer
// has to live through that call.
std::shared_ptr<KTPDictionary> Parse(const std::string& text) {
    auto value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

TEST(JSONModel, MembersConvertToThePropertyType) {
    testkit::UmbLogCapture log;
    constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* json;
        int64_t type;
        int32_t weight;
    };
    // Fractions are cut towards zero: 2.7 gives 2 and -2.7 gives -2. Strings give their leading
    // number, so "3xyz" is 3. Signed targets saturate instead of wrapping: 4294967296 is 2^32,
    // whose low 32 bits are zero, yet the weight becomes the int32 maximum.
    const Case cases[] = {
        {R"({"type": 2.7, "weight": -2.7})", 2, -2},
        {R"({"type": true, "weight": false})", 1, 0},
        {R"({"type": "3xyz", "weight": " 12.9"})", 3, 12},
        {R"({"type": 1e300, "weight": 1e300})", std::numeric_limits<int64_t>::max(), kI32Max},
        {R"({"type": -1e300, "weight": 4294967296})", std::numeric_limits<int64_t>::min(), kI32Max},
        // Null and containers keep the default; unknown and read-only names are ignored.
        {R"({"type": null, "weight": [1], "hash": 9, "description": "x"})", 0, 0},
        {R"({"hash": 1, "weight": 5})", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto d = Parse(c.json);
        ASSERT_NE(d, nullptr);
        const auto effect = ZanfoJSONModel::initWithDictionary<ZanfoAudioEffect>(d.get());
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->type(), c.type);
        EXPECT_EQ(effect->weight(), c.weight);
    }
    // The capture is not cleared between cases, so one matching line from any of them is enough
    // here.
    EXPECT_TRUE(log.Contains("\"weight\"", "ZanfoJSONModel"));

    // The parsed dictionary is a temporary that lives until the end of this full expression, long
    // enough for the call that reads it.
    const auto fade = ZanfoJSONModel::initWithDictionary<ZanfoAudioFade>(
        Parse(R"({"shape": -1, "duration": 0.1})").get());
    // Unsigned targets take a negative integer modulo 2^64, so -1 becomes 2^64 - 1, unlike the
    // clamping seen for the signed members.
    EXPECT_EQ(fade->shape(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(fade->duration(), 0.1f);
}

TEST(JSONModel, ReadsInDeclarationOrderAndWritesOwnPropertiesOnly) {
    // The text names "loud" before "label", the reverse of the property table, so that an "LB"
    // order can only come from the table.
    const auto d = Parse(R"({"loud": 1, "label": null, "shape": 4, "duration": 1.5, "frame": 3})");
    const auto fade = ZanfoJSONModel::initWithDictionary<LabelledFade>(d.get());
    ASSERT_NE(fade, nullptr);
    // Inherited members apply too, and the own ones in declaration order whatever the text's.
    EXPECT_EQ(fade->shape(), 4u);
    EXPECT_EQ(fade->duration(), 1.5f);
    EXPECT_EQ(fade->order(), "LB");
    EXPECT_EQ(fade->label(), std::nullopt);

    // Own properties only; a structure and a getter that answers nothing are left out.
    auto written = fade->toDictionary();
    EXPECT_EQ(written->size(), 1u);
    // The input was the number 1, but the member is written as a boolean, because the property's
    // type decides the written kind.
    EXPECT_EQ(*written->find("loud"), KTPValue::Bool(true));
    fade->setLabel("intro");
    EXPECT_EQ(fade->toDictionary()->pemrik_stringValueForKey("label"), "intro");
}

TEST(JSONModel, FilesRoundTripAndUnreadableFilesGiveTheDefaults) {
    testkit::UmbLogCapture log;
    testkit::TempDir dir;
    ZanfoAudioEffect effect;
    effect.setType(3);
    effect.setWeight(-80);
    ASSERT_TRUE(effect.jsonToFile(dir.File("effect.json")));
    // Python calls parse_constant for NaN and the infinities, and the division by zero then makes
    // the command fail. Comparing whole dictionaries also catches an additional or missing member.
    const testkit::CommandResult python = testkit::RunCommand(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1]), parse_constant=lambda c: "
        "1/0); "
        "assert d == {\"type\": 3, \"weight\": -80}, d' " +
            testkit::ShellQuote(dir.File("effect.json")),
        true);
    EXPECT_TRUE(python.ok()) << python.output;
    const auto back = ZanfoJSONModel::initWithFile<ZanfoAudioEffect>(dir.File("effect.json"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type(), 3);
    EXPECT_EQ(back->weight(), -80);
    // The original changes after the copy is taken, so a copy that shared its state would show 0
    // instead of 3.
    const auto copy = back->copy();
    back->setType(0);
    EXPECT_EQ(copy->type(), 3);

    ASSERT_TRUE(testkit::WriteFileText(dir.File("empty.json"), ""));
    ASSERT_TRUE(testkit::WriteFileText(dir.File("array.json"), "[{\"type\": 3}]"));
    for (const std::string name : {"missing.json", "empty.json", "array.json", ""}) {
        SCOPED_TRACE(name);
        // Without clearing, a line logged for the previous name would satisfy the check for this
        // one.
        log.Clear();
        const auto read = ZanfoJSONModel::initWithFile<ZanfoAudioEffect>(dir.File(name));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->type(), 0);
        EXPECT_TRUE(log.Contains("", "KTPJSON"));
    }

    // A failed write answers false, logs and leaves the former file.
    EXPECT_FALSE(effect.jsonToFile(dir.File("no/folder/effect.json")));
    // The target here is the directory itself, so the write fails although the path exists.
    EXPECT_FALSE(effect.jsonToFile(dir.path()));
    EXPECT_TRUE(log.Contains("not written", "KTPJSON"));

    // A non-finite value is written as 0 with a log line.
    ZanfoAudioFade fade;
    // The setter takes the infinity, and the replacement happens when the text is written. That
    // write still answers true, so the log line is the sign that a value was changed.
    fade.setDuration(std::numeric_limits<float>::infinity());
    ASSERT_TRUE(fade.jsonToFile(dir.File("fade.json")));
    EXPECT_EQ(ZanfoJSONModel::initWithFile<ZanfoAudioFade>(dir.File("fade.json"))->duration(),
              0.0f);
    EXPECT_TRUE(log.Contains("non-finite", "KTPJSON"));
}

}  // namespace
}  // namespace zanfo
