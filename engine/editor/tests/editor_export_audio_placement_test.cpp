// Audio of an export does not depend on thread timing: the same two-clip edit (A from 1 s for 5 s,
// then B from 2 s for 5 s with a 1 s fade) exported twice gives the same decoded samples, and
// each clip's audio sits at its edit time. The clips carry seeded pink noise, whose lag against
// the source is unambiguous (a tone's repeats every period).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/ExportAudioChecks.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

constexpr int kRate = 48000;

// The lag in samples (within +-maxLag) at which out[outFrom + lag ...] best matches
// src[srcFrom ...] over `count` samples, by normalised correlation; `peak` gets that value.
int BestLag(const std::vector<int16_t>& out, size_t outFrom, const std::vector<int16_t>& src,
            size_t srcFrom, size_t count, int maxLag, double* peak) {
    int best = 0;
    *peak = -2;
    if (srcFrom + count > src.size() || outFrom < size_t(maxLag) ||
        outFrom + count + size_t(maxLag) > out.size())
        return INT32_MAX;
    double srcEnergy = 0;
    for (size_t i = 0; i < count; ++i) srcEnergy += double(src[srcFrom + i]) * src[srcFrom + i];
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double dot = 0, energy = 0;
        const size_t at = size_t(int64_t(outFrom) + lag);
        for (size_t i = 0; i < count; ++i) {
            dot += double(out[at + i]) * src[srcFrom + i];
            energy += double(out[at + i]) * out[at + i];
        }
        const double c = dot / std::sqrt(energy * srcEnergy + 1e-9);
        if (c > *peak) {
            *peak = c;
            best = lag;
        }
    }
    return best;
}

class EditorExportAudioPlacementTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        const char* seeds[] = {"7", "11"};
        const char* names[] = {"a.mp4", "b.mp4"};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(testkit::Ffmpeg(
                std::string("-f lavfi -i testsrc2=s=640x360:r=30:d=10 -f lavfi -i "
                            "anoisesrc=d=10:c=pink:r=44100:a=0.3:s=") +
                seeds[i] + " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
                testkit::ShellQuote(dir_->File(names[i]))));
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // One export of the edit on a fresh service: 640x360, 48 kHz mono, the hardware path.
    void Export(const std::string& out) {
        auto core = std::make_shared<zerivo::MicroCoreHandler>();
        std::shared_ptr<EditorService> service;
        EditorEventLog log;
        log.Attach(*core);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core, 640, 360, service));
        AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 5'000'000, {}, 640, 360};
        AddVideoArgs b{dir_->File("b.mp4"), 2'000'000, 5'000'000, {}, 640, 360};
        b.transition.type = 4;
        b.transition.overlapDuration = 1'000'000;
        EXPECT_EQ(service->RunTask("AddVideo", a), 1);
        EXPECT_EQ(service->RunTask("AddVideo", b), 2);
        EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, kRate, 1, 1, 1};
        PrepareExport(*service, params, out);
        EXPECT_EQ(service->RunTask("Play"), 0);
        EXPECT_TRUE(log.WaitForEndOrError(std::chrono::seconds(90)));
        EXPECT_EQ(log.Count(kEditorEventEnd), 1u);
        EXPECT_EQ(log.Count(kEditorEventError), 0u);
        StopEditorService(*service, *core);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> EditorExportAudioPlacementTest::dir_;

TEST_F(EditorExportAudioPlacementTest, SameEditGivesTheSameAudioAtItsEditTimes) {
    const std::string first = dir_->File("first.mp4"), second = dir_->File("second.mp4");
    ASSERT_NO_FATAL_FAILURE(Export(first));
    ASSERT_NO_FATAL_FAILURE(Export(second));
    const auto one = Pcm(first), two = Pcm(second);
    ASSERT_GT(one.size(), size_t(8 * kRate));
    EXPECT_TRUE(one == two) << "decoded audio differs between two exports of one edit";

    // Each clip's noise at its edit time: a late or early answer of the pool shifts it. Spans
    // clear of the fade; the lag allowed is a fraction of a millisecond (resampling and AAC).
    const auto a = Pcm(dir_->File("a.mp4"), 1.0), b = Pcm(dir_->File("b.mp4"), 2.0);
    struct Span {
        const char* name;
        const std::vector<int16_t>* source;
        double editS;    // where the span is on the timeline
        double sourceS;  // and in the clip's audio from its start point
    };
    const Span spans[] = {{"A at 1 s", &a, 1.0, 1.0},
                          {"A at 3.5 s", &a, 3.5, 3.5},
                          {"B at 5.5 s", &b, 5.5, 1.5},
                          {"B at 8 s", &b, 8.0, 4.0}};
    constexpr int kMaxLag = kRate / 100;  // one 10 ms block either way
    for (const auto* pcm : {&one, &two}) {
        for (const Span& span : spans) {
            SCOPED_TRACE(std::string(span.name) + (pcm == &one ? ", first" : ", second"));
            double peak = 0;
            const int lag = BestLag(*pcm, size_t(span.editS * kRate), *span.source,
                                    size_t(span.sourceS * kRate), kRate / 4, kMaxLag, &peak);
            std::printf("%s, %s: lag %d samples, peak %.4f\n", span.name,
                        pcm == &one ? "first" : "second", lag, peak);
            // Both sides are AAC-coded full-band noise: along the clip the same audio scores
            // 0.89-0.96, a span of the other clip or of another time about 0.
            EXPECT_GT(peak, 0.85);
            EXPECT_LE(std::abs(lag), kRate / 2000) << "lag " << lag << " samples";
        }
    }
}

}  // namespace
}  // namespace editor_test
