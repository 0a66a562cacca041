/*
 * Writes JSON texts to a config file, parses them, and checks either the resulting record or the
 * null and log line of a refusal. The accepted texts pin down conversions, such as frame numbers
 * turned into microseconds by the fps, as well as the defaults and the order of effects, in which
 * an effect follows its inputs. The rejected ones show that a single bad value refuses the whole
 * template. The last test covers the limit on the number of effects.
 */
#include "engine/tools/MvEffectConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo {
namespace {

class MvEffectConfigTest : public ::testing::Test {
  protected:
    // Each call overwrites the same file, so a test can parse several texts in turn. A failed
    // write is recorded as a test failure but does not stop the call.
    std::unique_ptr<MvEffectConfig> Parse(const std::string& json) {
        EXPECT_TRUE(testkit::WriteFileText(dir_.File("config.json"), json));
        return ParseMvEffectConfig(dir_.path().c_str());
    }
    // Lists the ids in the order the parser left the effects, which is what the ordering tests
    // compare.
    static std::vector<int32_t> Eids(const MvEffectConfig& c) {
        std::vector<int32_t> eids;
        for (const auto& e : c.effects) eids.push_back(e->eid);
        return eids;
    }
    testkit::TempDir dir_{"mv_config"};
};

TEST_F(MvEffectConfigTest, FullTemplateParsesToRecord) {
    auto c = Parse(R"({"music":"m.mp3","sound":"s.aac","fps":25,
        "filter_effects":[{"name":"blur","start":50,"duration":25}],
        "animations":[{"name":"in","duration":20,"frames":[
            {"track":"t1","alpha":"80","a":1.5,"fw":1,"fh":2,"x":3,"y":4,"w":5,"h":6,"cx":7,
             "cy":8,"t":15},
            {"track":"t2","alpha":80.0},{"track":"t3","alpha":80},{"track":"t4","alpha":"abc"}]}],
        "filters":[{"images":["a.png","b.png"],"fragment":"f.glsl","name":"glow"},
                   {"fragment":"g","name":"n","vertex":"v"}],
        "effects":[{"eid":1,"video":"clip.mp4","info":{"animation":"in","freeze":"1"}}],
        "time":[0.5,2,3.25]})");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->music, "m.mp3");
    EXPECT_EQ(c->sound, "s.aac");
    EXPECT_EQ(c->fps, 25);
    ASSERT_EQ(c->filterEffects.size(), 1u);
    EXPECT_EQ(c->filterEffects[0]->name, "blur");
    // Start and duration are given in frames: 50 at 25 fps is 2 s and 25 is 1 s, both stored in
    // microseconds.
    EXPECT_EQ(c->filterEffects[0]->start, 2000000);
    EXPECT_EQ(c->filterEffects[0]->duration, 1000000);

    ASSERT_EQ(c->animations.size(), 1u);
    const MvAnimation& an = c->animations[0];
    EXPECT_EQ(an.name, "in");
    EXPECT_EQ(an.duration, 20);
    EXPECT_TRUE(an.values.empty());
    ASSERT_EQ(an.frames.size(), 4u);
    const MvAnimationFrame& f = an.frames[0];
    EXPECT_EQ(f.track, "t1");
    // Text is taken as a percentage, so "80" becomes 0.8. The expected value is divided in double
    // and then narrowed, because the comparison is exact.
    EXPECT_EQ(f.alpha, static_cast<float>(80.0 / 100.0));
    EXPECT_EQ(f.a, 1.5f);
    EXPECT_EQ(f.reserved, 0);
    EXPECT_EQ(f.fw, 1.0f);
    EXPECT_EQ(f.fh, 2.0f);
    EXPECT_EQ(f.x, 3.0f);
    EXPECT_EQ(f.y, 4.0f);
    EXPECT_EQ(f.w, 5.0f);
    EXPECT_EQ(f.h, 6.0f);
    EXPECT_EQ(f.cx, 7.0f);
    EXPECT_EQ(f.cy, 8.0f);
    EXPECT_EQ(f.t, 600000);                         // 15 frames at 25 fps
    EXPECT_EQ(an.frames[1].alpha, 80.0f / 100.0f);  // a decimal number
    // The value stays at the default of 1; had the integer been read, it would be 0.8 as in the
    // frame before.
    EXPECT_EQ(an.frames[2].alpha, 1.0f);            // a JSON integer is ignored
    EXPECT_EQ(an.frames[3].alpha, 0.0f);            // non-numeric text reads 0

    ASSERT_EQ(c->filters.size(), 2u);
    EXPECT_EQ(c->filters[0]->images, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(c->filters[0]->fragment, "f.glsl");
    EXPECT_EQ(c->filters[0]->name, "glow");
    EXPECT_EQ(c->filters[0]->vertex, "");
    EXPECT_EQ(c->filters[1]->vertex, "v");

    ASSERT_EQ(c->effects.size(), 1u);
    ASSERT_NE(c->effects[0]->info, nullptr);
    EXPECT_EQ(c->effects[0]->info->animation, "in");
    EXPECT_EQ(c->effects[0]->info->freeze, "1");
    // Whole numbers are accepted among the decimals, and unlike frame numbers these values are not
    // scaled by the fps.
    EXPECT_EQ(c->times, (std::vector<float>{0.5f, 2.0f, 3.25f}));
}

TEST_F(MvEffectConfigTest, DefaultsAndPartialAnimations) {
    auto c = Parse(R"({"animations":[{"name":"a","frames":[{"track":"x","t":15}]},
        {"name":"b"},{"name":"c","frames":[]}],
        "filters":[{"fragment":"f","name":"n"}],"effects":[{"eid":3}],"time":[]})");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fps, 30);
    // The third animation does have a frames list, though an empty one, but it is never reached.
    ASSERT_EQ(c->animations.size(), 1u);  // reading stops at the one without frames
    // No duration was given, and 15 matches the frame number of the only frame. The duration stays
    // in frames, while the frame's own time is converted with the default 30 fps: 15 / 30 is 0.5
    // s.
    EXPECT_EQ(c->animations[0].duration, 15);
    EXPECT_EQ(c->animations[0].frames[0].t, 500000);
    EXPECT_EQ(c->animations[0].frames[0].alpha, 1.0f);
    EXPECT_EQ(c->filters.size(), 1u);
    EXPECT_EQ(c->effects.size(), 1u);
    // Without an info object the pointer stays null, so users of an effect must test it first.
    EXPECT_EQ(c->effects[0]->info, nullptr);
    EXPECT_TRUE(c->times.empty());
    EXPECT_TRUE(c->music.empty());
}

TEST_F(MvEffectConfigTest, EffectsComeOutInDependencyOrder) {
    auto c = Parse(R"({"effects":[{"eid":2,"src":"1"},{"eid":1,"video":"clip.mp4"}]})");
    ASSERT_NE(c, nullptr);
    // Effect 2 is written first but needs effect 1, so it has to wait for it.
    EXPECT_EQ(Eids(*c), (std::vector<int32_t>{1, 2}));
    // The clip belongs to effect 1; effect 2 lists it because it takes effect 1 as input.
    EXPECT_EQ(c->effects[1]->videos, std::vector<std::string>{"clip.mp4"});

    // A longer chain given backwards, with two inputs, one of them not an mp4; each effect
    // lists each input's video once even after being put back several times.
    c = Parse(R"({"effects":[{"eid":4,"src":"3,2"},{"eid":3,"src":"2, 1","video":"c.mov"},
        {"eid":2,"src":"1","video":"b.mp4"},{"eid":1,"video":"a.mp4"},{"eid":5}]})");
    ASSERT_NE(c, nullptr);
    // Taking effects in turn and putting back those whose inputs are not out yet gives this order:
    // 4, 3 and 2 wait, 1 and 5 come out, 4 and 3 wait again, 2 comes out, then 3 and 4. Effect 5
    // has no input, so it overtakes 2 although it was written last.
    EXPECT_EQ(Eids(*c), (std::vector<int32_t>{1, 5, 2, 3, 4}));
    EXPECT_EQ(c->effects[2]->videos, std::vector<std::string>{"a.mp4"});
    // The videos follow the order of the inputs, here 2 before 1, and the blank after the comma
    // does no harm.
    EXPECT_EQ(c->effects[3]->videos, (std::vector<std::string>{"b.mp4", "a.mp4"}));
    // Input 3 has a .mov, which is left out, so only the clip of input 2 remains. Inputs of inputs
    // are not followed, or a.mp4 would be listed too.
    EXPECT_EQ(c->effects[4]->videos, std::vector<std::string>{"b.mp4"});

    c = Parse(R"({"effects":[{"eid":1,"video":"a.mov"},{"eid":2,"src":"1"}]})");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->effects[1]->videos.empty());
}

TEST_F(MvEffectConfigTest, BadInputIsRefusedWithALogLine) {
    // Pairs of a name for the failure message and a text to refuse. Some fail only after being
    // read: the input "x" counts as 0, and no effect has that id; "1,9" names one effect that
    // exists and one that does not; "a/../../b.mp4" goes down one directory but up two, so it
    // leaves the template's own. The numeric cases lie outside the range or type of the field that
    // would hold them.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"root array", "[]"},
        {"root string", R"("x")"},
        {"truncated", R"({"effects":[{"eid":1})"},
        {"cycle", R"({"effects":[{"eid":1,"src":"2"},{"eid":2,"src":"1"}]})"},
        {"self input", R"({"effects":[{"eid":1,"src":"1"}]})"},
        {"missing input", R"({"effects":[{"eid":1},{"eid":2,"src":"1,9"}]})"},
        {"non-numeric input reads 0", R"({"effects":[{"eid":1,"src":"x"}]})"},
        {"input out of range", R"({"effects":[{"eid":1},{"eid":2,"src":"99999999999"}]})"},
        {"fps zero", R"({"fps":0})"},
        {"fps negative", R"({"fps":-5})"},
        {"fps decimal", R"({"fps":29.97})"},
        {"fps huge", R"({"fps":1e300})"},
        {"start beyond int64", R"({"fps":1,"filter_effects":[{"name":"a","start":1e30}]})"},
        {"alpha beyond float", R"({"animations":[{"name":"a","frames":[{"track":"t",
            "alpha":1e300}]}]})"},
        {"alpha text beyond float", R"({"animations":[{"name":"a","frames":[{"track":"t",
            "alpha":"1e400"}]}]})"},
        {"alpha nan text", R"({"animations":[{"name":"a","frames":[{"track":"t",
            "alpha":"nan"}]}]})"},
        {"negative duration", R"({"animations":[{"name":"a","duration":-1,"frames":[]}]})"},
        {"filter effect without name", R"({"filter_effects":[{"start":1}]})"},
        {"animation name number", R"({"animations":[{"name":1,"frames":[]}]})"},
        {"frame without track", R"({"animations":[{"name":"a","frames":[{"t":1}]}]})"},
        {"filter without fragment", R"({"filters":[{"name":"a"}]})"},
        {"filter image number", R"({"filters":[{"name":"a","fragment":"f","images":[1]}]})"},
        {"filter image climbs out", R"({"filters":[{"name":"a","fragment":"f",
            "images":["../x.png"]}]})"},
        {"video climbs out", R"({"effects":[{"eid":1,"video":"a/../../b.mp4"}]})"},
        {"music absolute", R"({"music":"/etc/passwd"})"},
        {"music number", R"({"music":1})"},
        {"effects object", R"({"effects":{}})"},
        {"effect not object", R"({"effects":[1]})"},
        {"eid string", R"({"effects":[{"eid":"1"}]})"},
        {"info string", R"({"effects":[{"eid":1,"info":"x"}]})"},
        {"time string", R"({"time":["1"]})"},
        {"time beyond float", R"({"time":[1e300]})"},
        {"filters string", R"({"filters":"x"})"},
    };
    for (const auto& [name, json] : cases) {
        // A fresh capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        testkit::UmbLogCapture log;
        EXPECT_EQ(Parse(json), nullptr) << name;
        EXPECT_TRUE(log.Contains("config.json", "ObCore-RCE-Dev")) << name;
    }
    testkit::UmbLogCapture log;
    // A null directory and a directory that does not exist fail with different messages, which is
    // why one capture can serve both checks.
    EXPECT_EQ(ParseMvEffectConfig(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("config dir nullptr"));
    EXPECT_EQ(ParseMvEffectConfig((dir_.path() + "/none").c_str()), nullptr);
    EXPECT_TRUE(log.Contains("open failed"));
}

TEST_F(MvEffectConfigTest, TooManyEffectsAndLargeChainsStayBounded) {
    // The longest chain allowed, given backwards: every pass resolves one effect.
    std::string json = R"({"effects":[)";
    // Counts down from the largest id and stops at 1, so the unsigned index never wraps. For a
    // limit of 3 the list would be 3 with input 2, 2 with input 1, then 1 without an input or a
    // trailing comma.
    for (size_t i = kMaxMvEffects; i >= 1; --i) {
        json += R"({"eid":)" + std::to_string(i);
        if (i > 1) json += R"(,"src":")" + std::to_string(i - 1) + "\"";
        json += i > 1 ? "}," : "}";
    }
    json += "]}";
    auto c = Parse(json);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->effects.size(), kMaxMvEffects);
    // The chain was written last to first, so its front and back show that it was fully reversed.
    EXPECT_EQ(c->effects.front()->eid, 1);
    EXPECT_EQ(c->effects.back()->eid, static_cast<int32_t>(kMaxMvEffects));

    json = R"({"effects":[)";
    // The loop includes the limit itself and so writes one effect more than is allowed.
    for (size_t i = 0; i <= kMaxMvEffects; ++i) json += std::string(i ? "," : "") + "{}";
    EXPECT_EQ(Parse(json + "]}"), nullptr);
    // A byte order mark is skipped.
    EXPECT_NE(Parse("\xEF\xBB\xBF{}"), nullptr);
}

}  // namespace
}  // namespace zerivo
