// The fade between two clips under rate effects: the transition's render option carries the
// time-map entry of the rate that holds it (source time inside the transition mapped onto the
// effect timeline), and loses it when the rate effect is deleted.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTimeEffect.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/layout/OptionCast.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

class EditorTransitionTimeMapTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=160x90:r=25:d=3 -f lavfi -i sine=f=440:d=3 -c:v libx264 "
            "-preset ultrafast -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("a.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // A over [0, 3 s), B fading in over A's last second: the fade lies at [2 s, 3 s).
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
        AddVideoArgs a{dir_->File("a.mp4"), 0, 3'000'000, {}, 160, 90};
        AddVideoArgs b{dir_->File("a.mp4"), 0, 3'000'000, {}, 160, 90};
        b.transition.type = 4;
        b.transition.overlapDuration = 1'000'000;
        ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
        ASSERT_EQ(service_->RunTask("AddVideo", b), 2);
        // The export graph prepared: the layout is built from the streams.
        EncodeParams params{25.0, 25, 1'000'000, 23, 640, 360, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, dir_->File("out.mp4")));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    // The fade's option in the layout (read while the service's queue is idle).
    std::shared_ptr<Option> Fade() {
        for (Action* action : service_->Layout().ActionsInCreationOrder()) {
            if (OptionAs<TransitionDeprecatedOption>(action->getOption())) {
                return action->getOption();
            }
        }
        return nullptr;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorTransitionTimeMapTest::dir_;

TEST_F(EditorTransitionTimeMapTest, RateEffectsMapTheFadeTime) {
    {
        const auto fade = Fade();
        ASSERT_NE(fade, nullptr);
        EXPECT_EQ(fade->start, 2'000'000);
        EXPECT_EQ(fade->duration, 1'000'000);
        EXPECT_TRUE(fade->timeMap.empty());
    }
    struct Case {
        const char* name;
        int64_t start, duration;  // of the rate 2.0 effect
        bool entry;
        int64_t sourceLength;  // of the entry
        bool checkTarget;      // the entry's target is the source span as placed
    };
    const Case cases[] = {
        // Inside the stretch: the fade's whole source second, as placed.
        {"covering", 0, 5'000'000, true, 1'000'000, true},
        // The stretch ends 0.5 s into the fade: the entry covers that half second.
        {"ending inside", 1'000'000, 1'500'000, true, 500'000, false},
        // After the fade: nothing maps inside it.
        {"after it", 3'500'000, 1'000'000, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id =
            service_->RunTask("Rate", RateArgs{2.0f, c.start, c.duration, uint8_t(0)});
        ASSERT_GT(id, 0);
        auto fade = Fade();
        ASSERT_NE(fade, nullptr);
        ASSERT_EQ(fade->timeMap.size(), c.entry ? 1u : 0u);
        if (c.entry) {
            const OptionTimeMapEntry& e = fade->timeMap[0];
            EXPECT_EQ(e.kind, 1);
            EXPECT_EQ(e.period, 0);
            EXPECT_EQ(e.sourceStart, fade->start);
            EXPECT_EQ(e.targetStart, fade->start);
            EXPECT_EQ(e.sourceEnd - e.sourceStart, c.sourceLength);
            if (c.checkTarget) EXPECT_EQ(e.targetEnd, e.sourceEnd);
        }
        // Without the rate the fade is back where it was, with no entry.
        ASSERT_EQ(service_->RunTask("DeleteTimeEffect", id), 0);
        fade = Fade();
        ASSERT_NE(fade, nullptr);
        EXPECT_EQ(fade->start, 2'000'000);
        EXPECT_EQ(fade->duration, 1'000'000);
        EXPECT_TRUE(fade->timeMap.empty());
    }
}

}  // namespace
}  // namespace editor_test
