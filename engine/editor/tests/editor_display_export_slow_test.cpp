// Exports through the editor service's display tasks, each checked frame by frame against
// ffmpeg's rendering of the same edit: a still image shown for its duration (alone and before a
// clip), a wide clip filled
// into a square output by crop and by fit, and a mirrored clip.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorDisplayArgs.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/ProbeEntries.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// Runs a table of edits one after another. For each row a newly started service takes the edit as
// tasks and exports it, while ffmpeg renders the same media into a reference file; size, frame
// count and the worst frame's luma PSNR must then agree. The media folder is shared by the suite,
// while core, service and event log belong to one row at a time. The filter prefix below renumbers
// both inputs by frame index on a 1/30 time base, so frame n meets frame n whatever timestamps the
// two containers carry; a two-input filter must be appended to it.
const std::string kByIndex = "[0:v]settb=1/30,setpts=N[o];[1:v]settb=1/30,setpts=N[r];[o][r]";

class EditorDisplayExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc2=s=640x360:r=30:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
                testkit::ShellQuote(dir_->File("wide.mp4")),
            // Without fine detail, so a scaled picture does not depend on how it was filtered.
            "-f lavfi -i testsrc2=s=640x360:r=30:d=2 -vf gblur=sigma=4 -c:v libx264 -preset "
            "ultrafast -g 30 -pix_fmt yuv420p " +
                testkit::ShellQuote(dir_->File("smooth.mp4")),
            "-f lavfi -i testsrc2=s=320x240:r=1:d=1 -frames:v 1 " +
                testkit::ShellQuote(dir_->File("still.png")),
            "-f lavfi -i testsrc=s=640x360:r=1:d=1 -frames:v 1 " +
                testkit::ShellQuote(dir_->File("still640.png")),
        }));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Also called by hand between rows, so it has to rebuild everything a finished run leaves
    // behind. The log is cleared because the end event of the previous row would otherwise satisfy
    // the next wait at once, and it is attached again because the core is new.
    void SetUp() override {
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
        log_.Clear();
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    // Exports at 30 fps; the output size is the display size (encoder values 0 x 0).
    void Export(const std::string& out) {
        EncodeParams params{30.0, 30, 4'000'000, 23, 0, 0, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, out));
        ASSERT_EQ(service_->RunTask("Play"), 0);
        // Returns on an error as well as on the end, so success is decided by the error count
        // below. The pause before that count lets an error reported shortly after the end still be
        // seen.
        ASSERT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(90)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(log_.Count(kEditorEventError), 0u);
    }

    // The lowest per-frame PSNR (Y) of `out` against `reference`; `frames` gets how many frames
    // were compared.
    static double WorstPsnr(const std::string& out, const std::string& reference, int* frames) {
        // With stats_file=- the filter prints one line per compared frame to stdout, which is what
        // gets parsed; ffmpeg's own messages go to stderr and are dropped.
        const auto run =
            testkit::RunCommand("ffmpeg -nostdin -i " + testkit::ShellQuote(out) + " -i " +
                                    testkit::ShellQuote(reference) + " -lavfi '" + kByIndex +
                                    "psnr=stats_file=-' -f null - 2>/dev/null",
                                false);
        // Stays at 1e9 when ffmpeg prints no frame lines, which would pass any lower limit, so
        // callers must check the frame count too.
        double worst = 1e9;
        *frames = 0;
        const std::regex frame("psnr_y:([0-9.inf]+)");
        for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), frame);
             it != std::sregex_iterator(); ++it) {
            const std::string v = (*it)[1].str();
            ++*frames;
            // Identical frames are printed as "inf"; they count as 99 dB so that the result stays
            // an ordinary number.
            worst = std::min(worst, v == "inf" ? 99.0 : std::atof(v.c_str()));
        }
        return worst;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<EditorService> service_;
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorDisplayExportTest::dir_;

struct DisplayCase {
    const char* name;
    // Adds the edit and sets the display through the tasks.
    std::function<void(EditorService&)> edit;
    // ffmpeg input and filter of the reference rendering.
    std::string input;
    std::string filter;
    // Has to match the probe's text exactly, final newline included. Its last line is also the
    // number of frames the PSNR comparison must cover.
    std::string size;  // width\nheight\nframes\n of the export
};

TEST_F(EditorDisplayExportTest, ExportsMatchFfmpegRendering) {
    const std::string wide = dir_->File("wide.mp4");
    const std::string still = dir_->File("still.png");
    const std::string smooth = dir_->File("smooth.mp4");
    const auto clip = [wide](EditorService& s) {
        ASSERT_EQ(s.RunTask("AddVideo", AddVideoArgs{wide, 0, 2'000'000, {}, 640, 360}), 1);
    };
    const std::vector<DisplayCase> cases = {
        {"still image for 1.5 s",
         [still](EditorService& s) {
             // The service starts at 640x360; taking the still's own size avoids scaling in both
             // renderings. 1,500,000 us at 30 fps gives the 45 frames expected.
             ASSERT_EQ(s.RunTask("SetDisplaySize", DisplaySizeArgs{320, 240}), 0);
             ASSERT_EQ(s.RunTask("AddImage", AddImageArgs{still, 1'500'000, {}, 0, 1.0f}), 1);
         },
         "-loop 1 -framerate 30 -t 1.5 -i " + testkit::ShellQuote(still), "format=yuv420p",
         "320\n240\n45\n"},
        {"still image, then a clip",
         [still640 = dir_->File("still640.png")](EditorService& s) {
             ASSERT_EQ(s.RunTask("AddImage", AddImageArgs{still640, 1'000'000, {}, 0, 1.0f}), 1);
             // Images and clips draw ids from one sequence, hence 2 here. The first second of the
             // clip matches trim=0:1 in the reference, and 30 + 30 frames make 60. The reference
             // sets setsar=1 on both parts because concat rejects inputs whose sample aspect
             // ratios differ.
             ASSERT_EQ(s.RunTask("AddVideo",
                                 AddVideoArgs{dir_->File("wide.mp4"), 0, 1'000'000, {}, 640, 360}),
                       2);
         },
         "-loop 1 -framerate 30 -t 1 -i " + testkit::ShellQuote(dir_->File("still640.png")) +
             " -i " + testkit::ShellQuote(wide),
         "[0:v]format=yuv420p,setsar=1[a];[1:v]trim=0:1,setpts=PTS-STARTPTS,setsar=1[b];[a][b]"
         "concat=n=2:v=1:a=0,format=yuv420p",
         "640\n360\n60\n"},
        {"crop to fill",
         [clip](EditorService& s) {
             clip(s);
             // Filling 360x360 from 640x360 needs a scale of 1, so 140 columns go from each side
             // and nothing is resampled; the detailed clip can be used.
             ASSERT_EQ(s.RunTask("SetDisplaySize", DisplaySizeArgs{360, 360}), 0);
             ASSERT_EQ(s.RunTask("SetDisplayMode", int32_t(0)), 0);
         },
         "-i " + testkit::ShellQuote(wide), "crop=360:360,format=yuv420p", "360\n360\n60\n"},
        {"fit",
         [smooth](EditorService& s) {
             ASSERT_EQ(s.RunTask("AddVideo", AddVideoArgs{smooth, 0, 2'000'000, {}, 640, 360}), 1);
             // Fitting scales by 360/640 to 360x202.5. The reference takes 202 rows with 79 black
             // ones above and below (79 + 202 + 79 = 360), and pads in yuv444p because 4:2:0
             // chroma cannot start at an odd row.
             ASSERT_EQ(s.RunTask("SetDisplaySize", DisplaySizeArgs{360, 360}), 0);
             ASSERT_EQ(s.RunTask("SetDisplayMode", int32_t(1)), 0);
         },
         "-i " + testkit::ShellQuote(smooth),
         "scale=360:202:flags=bilinear,format=yuv444p,pad=360:360:0:79:black,format=yuv420p",
         "360\n360\n60\n"},
        {"horizontal flip",
         [clip](EditorService& s) {
             clip(s);
             // The high half holds 1, the id the clip was given, and the low half the setting. The
             // cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
             const uint64_t key = (uint64_t(1) << 32) | kCommonConfigHorizontalFlip;
             ASSERT_EQ(s.RunTask("SetCommonConfig", CommonConfigArgs{key, 1}), 0);
         },
         "-i " + testkit::ShellQuote(wide), "hflip,format=yuv420p", "640\n360\n60\n"},
    };
    int n = 0;
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp and TearDown only once around the whole test, so later rows
        // restart the service here. Ids then begin at 1 again, as the edits expect.
        if (n > 0) {
            TearDown();
            SetUp();
        }
        const std::string out = dir_->File("out" + std::to_string(n) + ".mp4");
        const std::string reference = dir_->File("ref" + std::to_string(n) + ".nut");
        ++n;
        c.edit(*service_);
        // A semicolon means several filter chains, which -vf cannot take when there are two
        // inputs; such rows go through -filter_complex.
        const bool graph = c.filter.find(';') != std::string::npos;
        // FFV1 is lossless, so the reference adds no coding error of its own to the comparison.
        ASSERT_TRUE(testkit::Ffmpeg(c.input + (graph ? " -filter_complex '" : " -vf '") + c.filter +
                                    "' -an -c:v ffv1 " + testkit::ShellQuote(reference)));
        Export(out);
        EXPECT_EQ(ProbeEntries(out, "v:0", "stream=width,height,nb_read_frames"), c.size);
        int frames = 0;
        const double worst = WorstPsnr(out, reference, &frames);
        // Searching from size - 2 skips the final newline: in "320\n240\n45\n" it finds the one
        // before 45 and leaves "45\n".
        EXPECT_EQ(std::to_string(frames) + "\n",
                  c.size.substr(c.size.rfind('\n', c.size.size() - 2) + 1));
        // Applied to the worst frame, not the average, so one wrong or shifted frame is enough to
        // fail. 35 dB is an RMS error of about 4.5 luma levels out of 255.
        EXPECT_GE(worst, 35.0);
        // The variable is a path prefix, not a folder, and n has already been advanced: with
        // /tmp/x, out0.mp4 is kept as /tmp/x1.mp4.
        if (const char* keep = std::getenv("ZANFO_KEEP_EXPORT")) {
            testkit::RunCommand(
                "cp " + testkit::ShellQuote(out) + " " +
                testkit::ShellQuote(std::string(keep) + std::to_string(n) + ".mp4"));
        }
    }
}

}  // namespace
}  // namespace editor_test
