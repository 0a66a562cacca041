// SingleRecorderService's beauty, filter and animation filter: packages that invert the colours
// on a real GL preview (360x640 OffscreenView) against ffmpeg's negate, the option kind of each
// shader package type, the usage events, and the answers to broken packages and a missing layout.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/recorder/tests/support/picture_rig.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace single_recorder_effects_test {

using namespace zerivo::nerbo;
using picture_rig::PictureRig;
using picture_rig::Rgba;
using single_recorder_rig::ServiceRig;

// Answer to a package that cannot be parsed. ApplyFilter also gives it for a path that does not
// exist, where ApplyAnimationFilter answers kRecorderErrNoResource instead.
constexpr int32_t kBadEffectPackage = -20003012;
// The comparisons cover the full picture, so an effect that reached only a part of it would lower
// the PSNR.
const picture_rig::Box kWhole{0, 0, picture_rig::kWidth, picture_rig::kHeight};

// Each test starts from a running preview that is known to match the camera picture, with negated_
// as the reference for an inverted one. Tests then send a request and call Psnr, which feeds the
// frames that make the change visible.
class SingleRecorderEffectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reference comes from the same camera frame the rig feeds, but through ffmpeg,
        // independently of the shader being tested. Converting to rgba first makes negate invert
        // the colour channels rather than luma and chroma.
        negated_ = picture_rig::FfmpegPicture(rig_.cameraNv12(), "", "[0:v]format=rgba,negate");
        ASSERT_FALSE(negated_.empty());
        rig_.Feed(2);
        // The untouched preview has to match the camera first, otherwise the later values would
        // say nothing about the effects. A fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_GE(Psnr(rig_.camera()), 35.0);
        // The two references lie far apart: a filter that did nothing would not pass.
        ASSERT_LT(picture_rig::RegionPsnr(rig_.camera(), negated_, kWhole), 15.0);
    }
    // PSNR of the preview after two more frames against `reference`.
    double Psnr(const Rgba& reference) {
        // The picture is read only after new frames have gone through, so that it shows the latest
        // request and not a frame drawn before it.
        rig_.Feed(2);
        return picture_rig::RegionPsnr(rig_.Shown(), reference, kWhole);
    }

    // The order of these members matters: rig_ is built from dir_'s path, so dir_ must come first.
    // It is also destroyed last, which keeps the directory in place while the rig shuts down.
    testkit::TempDir dir_;
    PictureRig rig_{dir_.path()};
    Rgba negated_;
};

TEST_F(SingleRecorderEffectsTest, AShaderFilterInvertsThePreviewUntilRemoved) {
    ASSERT_TRUE(picture_rig::WriteInvertingFilter(dir_.File("invert")));
    ASSERT_EQ(rig_.service().ApplyFilter({dir_.File("invert")}), 0);
    const double inverted = Psnr(negated_);
    std::printf("shader filter: %.1f dB against ffmpeg's negate\n", inverted);
    // Doing nothing would score below 15 dB, as SetUp has checked, so 30 can be reached only by a
    // real inversion.
    EXPECT_GE(inverted, 30.0);
    // An empty path changes nothing.
    testkit::UmbLogCapture log;
    EXPECT_EQ(rig_.service().ApplyFilter({""}), 0);
    // The request answers 0 although it is not carried out. The log line and the still inverted
    // picture are what tell it from a successful one.
    EXPECT_TRUE(log.Contains("RecorderFilterReq failed", "RecorderService"));
    EXPECT_GE(Psnr(negated_), 30.0);
    // Removal is judged by the same 35 dB as the untouched preview in SetUp, so no trace of the
    // filter may stay. It also has to come before the beauty check, which compares with the camera
    // picture.
    ASSERT_EQ(rig_.service().RemoveFilter(), 0);
    EXPECT_GE(Psnr(rig_.camera()), 35.0);
    // Beauty on a smooth picture keeps it close to the camera's.
    ASSERT_EQ(rig_.service().SetBeautyLevel({5}), 0);
    // The bound is 30 rather than 35 because beauty is allowed to change the picture a little.
    EXPECT_GE(Psnr(rig_.camera()), 30.0);
}

TEST_F(SingleRecorderEffectsTest, AnAnimationFilterTakesItsParametersAndGoesWhenRemoved) {
    ASSERT_TRUE(picture_rig::WriteInvertingEffect(dir_.File("effect")));
    // The two parameter texts differ only in the value of "mix": 1.0 gives the full inversion, 0.0
    // the camera picture. Any change between them on the preview therefore comes from the update.
    const std::string full = R"([{"nodeId": 1, "name": "mix", "type": "float", "value": [1.0]}])";
    const std::string none = R"([{"nodeId": 1, "name": "mix", "type": "float", "value": [0.0]}])";
    // Its own parameters first: "mix" 0 shows the camera picture.
    const int32_t id = rig_.service().ApplyAnimationFilter({dir_.File("effect"), ""});
    // A positive answer is the filter's id, which UpdateAnimationFilter needs, so one return value
    // carries both the id and a failure.
    ASSERT_GT(id, 0);
    EXPECT_GE(Psnr(rig_.camera()), 35.0);
    ASSERT_EQ(rig_.service().UpdateAnimationFilter({id, full}), 0);
    const double inverted = Psnr(negated_);
    std::printf("animation filter at mix 1: %.1f dB against ffmpeg's negate\n", inverted);
    EXPECT_GE(inverted, 30.0);
    // Another id names no animation filter: nothing changes.
    testkit::UmbLogCapture log;
    // The parameters sent are `none` on purpose: had they reached the running filter, the preview
    // would return to the camera picture and the check against negated_ below would fail.
    EXPECT_EQ(rig_.service().UpdateAnimationFilter({id + 1000, none}), 0);
    EXPECT_TRUE(log.Contains("RecorderUpdateAnimationFilterReq id", "RecorderService"));
    EXPECT_GE(Psnr(negated_), 30.0);
    // The same parameters under the right id do take effect, which shows that the id alone made
    // the difference above.
    ASSERT_EQ(rig_.service().UpdateAnimationFilter({id, none}), 0);
    EXPECT_GE(Psnr(rig_.camera()), 35.0);

    // A new one replaces it under a new id, with the parameters given to it.
    const int32_t second = rig_.service().ApplyAnimationFilter({dir_.File("effect"), full});
    // The first filter stands at mix 0 by now, so an inverted picture can come only from the
    // parameters handed over with this request.
    ASSERT_GT(second, 0);
    EXPECT_NE(second, id);
    EXPECT_GE(Psnr(negated_), 30.0);
    // Removal takes no id: it applies to whichever animation filter is current, here the second
    // one.
    ASSERT_EQ(rig_.service().RemoveAnimationFilter(), 0);
    EXPECT_GE(Psnr(rig_.camera()), 35.0);
}

// --- requests and their answers --------------------------------------------------------------

// Writes a shader effect package of `type` into `folder`.
bool WriteShaderPackage(const std::string& folder, int type) {
    // Shaders and images are left empty, so packages differ only in their type, written as a bare
    // JSON number. A failed mkdir skips the write and returns false. Quoting keeps folders with
    // spaces in one piece for the shell.
    return testkit::RunCommand("mkdir -p " + testkit::ShellQuote(folder)).ok() &&
           testkit::WriteFileText(
               folder + "/config.json",
               R"({"vertex":"","fragment":"","images":[],"type":)" + std::to_string(type) + "}");
}

TEST(SingleRecorderEffectsRequestTest, ShaderPackagesMakeTheAnimationFilterOfTheirType) {
    testkit::TempDir dir;
    ServiceRig rig;
    // Pairs the type in config.json with the option kind expected in the log.
    struct Case {
        int type;
        int kind;
    };
    // Types 1 to 5 each have a kind of their own, not in numeric order: type 3, for example, must
    // log kind 45. Types 0 and 7 lie on either side of that range and both end at 44.
    const Case cases[] = {{1, 41}, {2, 40}, {3, 45}, {4, 42}, {5, 43}, {0, 44}, {7, 44}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string folder = dir.File("type" + std::to_string(c.type));
        ASSERT_TRUE(WriteShaderPackage(folder, c.type));
        // A new capture for each case keeps lines logged by an earlier package from satisfying the
        // checks of this one.
        testkit::UmbLogCapture log;
        const int32_t id = rig.service().ApplyAnimationFilter({folder, ""});
        // The package of type 2 holds no color.png or color2.png, and it still has to be answered
        // with an id.
        ASSERT_GT(id, 0);
        EXPECT_TRUE(log.Contains("RecorderAnimationFilterReq kind " + std::to_string(c.kind) +
                                     " id " + std::to_string(id),
                                 "RecorderService"))
            << log.Tail(3);
        // Type 2 reads its two colour tables from the package.
        EXPECT_EQ(log.Contains("RecorderAnimationFilterReq tables " + folder + "/color.png " +
                                   folder + "/color2.png",
                               "RecorderService"),
                  c.type == 2);
    }
}

TEST(SingleRecorderEffectsRequestTest, BrokenPackagesAreRefusedWithTheirCodes) {
    testkit::TempDir dir;
    ServiceRig rig;
    SingleRecorderService& s = rig.service();
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir.File("empty"))).ok());
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir.File("text"))).ok());
    // The JSON breaks off after a comma, so the file can be read but not parsed.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("text/config.json"), "{\"type\": 1, "));
    // This path exists but is no folder. It gets past the check for a missing path and fails at
    // parsing, so the last case expects kBadEffectPackage and not kRecorderErrNoResource.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("plain.txt"), "not a package"));
    // The request is stored as a function and runs only inside the loop, after the log capture of
    // its case has been set up.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        const char* line;
    };
    const Case cases[] = {
        {"filter missing", [&] { return s.ApplyFilter({dir.File("none")}); }, kBadEffectPackage,
         "RecorderFilterReq parse effect fail"},
        {"filter without configuration", [&] { return s.ApplyFilter({dir.File("empty")}); },
         kBadEffectPackage, "RecorderFilterReq parse effect fail"},
        {"filter configuration not JSON", [&] { return s.ApplyFilter({dir.File("text")}); },
         kBadEffectPackage, "RecorderFilterReq parse effect fail"},
        {"animation filter missing",
         [&] {
             return s.ApplyAnimationFilter({dir.File("none"), ""});
         },
         kRecorderErrNoResource, "RecorderAnimationFilterReq path not found"},
        {"animation filter empty path",
         [&] {
             return s.ApplyAnimationFilter({"", ""});
         },
         kRecorderErrNoResource, "RecorderAnimationFilterReq path not found"},
        {"animation filter without configuration",
         [&] {
             return s.ApplyAnimationFilter({dir.File("empty"), ""});
         },
         kBadEffectPackage, "RecorderAnimationFilterReq parse effect fail"},
        {"animation filter configuration not JSON",
         [&] {
             return s.ApplyAnimationFilter({dir.File("text"), ""});
         },
         kBadEffectPackage, "RecorderAnimationFilterReq parse effect fail"},
        {"animation filter of a plain file",
         [&] {
             return s.ApplyAnimationFilter({dir.File("plain.txt"), ""});
         },
         kBadEffectPackage, "RecorderAnimationFilterReq parse effect fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        // Several cases share one code, so the log line is checked as well to tell which request
        // refused and at which step.
        EXPECT_EQ(c.call(), c.code);
        EXPECT_TRUE(log.Contains(c.line, "RecorderService")) << log.Tail(3);
    }
}

TEST(SingleRecorderEffectsRequestTest, EventsCarryTheLevelAndThePackagesBaseName) {
    testkit::TempDir dir;
    // The space in the folder name shows that the event carries the name as it is, without
    // escaping.
    ASSERT_TRUE(picture_rig::WriteInvertingFilter(dir.File("warm tone")));
    single_recorder_rig::EventSink events;
    ServiceRig rig(events.reportId());
    // Level 0 is reported like any other level.
    for (const int32_t level : {3, 0}) ASSERT_EQ(rig.service().SetBeautyLevel({level}), 0);
    ASSERT_EQ(rig.service().ApplyFilter({dir.File("warm tone")}), 0);
    // With a trailing slash the base name must still be "warm tone", not the empty text after the
    // last slash. Applying the same package again also sends a second event.
    ASSERT_EQ(rig.service().ApplyFilter({dir.File("warm tone") + "/"}), 0);
    // Refused requests send nothing.
    ASSERT_EQ(rig.service().ApplyFilter({dir.File("none")}), kBadEffectPackage);
    // The empty path is answered with 0 but sends no event, so an answer of 0 does not by itself
    // mean that something was reported.
    ASSERT_EQ(rig.service().ApplyFilter({""}), 0);
    // Comparing whole vectors fixes the number and the order of the events, so one extra from a
    // refused request would fail too.
    EXPECT_EQ(events.TextsOf(2011), (std::vector<std::string>{"beauty_level=3", "beauty_level=0"}));
    EXPECT_EQ(events.TextsOf(2009), (std::vector<std::string>{"path=warm tone", "path=warm tone"}));
}

TEST(SingleRecorderEffectsRequestTest, WithoutALayoutEveryEffectRequestAnswersWrongState) {
    testkit::TempDir dir;
    // The package is a valid one, so a refusal can come only from the state of the service and not
    // from the files.
    ASSERT_TRUE(picture_rig::WriteInvertingFilter(dir.File("invert")));
    const std::string folder = dir.File("invert");
    // Each entry takes the service as a parameter because every pass of the loop below builds a
    // new rig.
    const std::pair<const char*, std::function<int32_t(SingleRecorderService&)>> calls[] = {
        {"SetBeautyLevel", [](SingleRecorderService& s) { return s.SetBeautyLevel({3}); }},
        {"ApplyFilter", [&](SingleRecorderService& s) { return s.ApplyFilter({folder}); }},
        {"RemoveFilter", [](SingleRecorderService& s) { return s.RemoveFilter(); }},
        {"ApplyAnimationFilter",
         [&](SingleRecorderService& s) {
             return s.ApplyAnimationFilter({folder, ""});
         }},
        {"UpdateAnimationFilter",
         [](SingleRecorderService& s) {
             return s.UpdateAnimationFilter({1, "[]"});
         }},
        {"RemoveAnimationFilter",
         [](SingleRecorderService& s) { return s.RemoveAnimationFilter(); }},
    };
    // The layout is absent at both ends of the service's life: before Init, and again after
    // UnInit. Both must give the same answer.
    for (const bool released : {false, true}) {
        ServiceRig rig(-1, released);
        if (released) ASSERT_EQ(rig.service().UnInit(), 0);
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + (released ? " after UnInit" : " before Init"));
            testkit::UmbLogCapture log;
            // ApplyAnimationFilter is held to the same code as the others, although on success it
            // returns an id and not 0.
            EXPECT_EQ(call(rig.service()), kRecorderErrWrongState);
            EXPECT_TRUE(log.Contains("video layout not init", "RecorderService"));
        }
    }
}

}  // namespace single_recorder_effects_test
