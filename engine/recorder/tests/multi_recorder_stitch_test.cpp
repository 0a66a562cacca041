// MultiRecorderService::StitchPart over part files made with ffmpeg: a stitch writes the joined
// file over an existing output; stitches that must be refused or fail (an output that is a part,
// a part of another picture size, a part the stitcher cannot copy, an output folder that is a
// file, the part being recorded) answer their code and log line, keep the old output and leave
// no file behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/container/VideoStitcher.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/multi_recorder_service_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace multi_recorder_stitch_test {

using multi_recorder_service_rig::MultiServiceRig;
using recording_probe::ProbeRecording;
using namespace zerivo::nerbo;

// The names in `folder`, sorted.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ffmpeg arguments for a 1 s H.264 part of `size`, with a sine tone unless `silent`.
std::string PartArgs(const std::string& size, bool silent, const std::string& path) {
    std::string args = "-f lavfi -i testsrc2=size=" + size + ":rate=30:duration=1 ";
    if (!silent) args += "-f lavfi -i sine=duration=1 -c:a aac -shortest ";
    return args + "-c:v libx264 -pix_fmt yuv420p " + testkit::ShellQuote(path);
}

int32_t Stitch(MultiServiceRig& rig, const std::vector<std::string>& parts,
               const std::string& output) {
    std::vector<const char*> paths;
    for (const std::string& part : parts) paths.push_back(part.c_str());
    return rig.service().StitchPart(paths.data(), static_cast<int32_t>(paths.size()),
                                    output.c_str());
}

TEST(MultiRecorderStitchTest, RefusedOrFailedStitchesKeepTheOutputAndLeaveNothing) {
    testkit::TempDir dir;
    const std::string a = dir.File("a.mp4");
    const std::string b = dir.File("b.mp4");
    const std::string wide = dir.File("wide.mp4");
    const std::string mute = dir.File("mute.mp4");
    ASSERT_TRUE(
        testkit::FfmpegAll({PartArgs("176x320", false, a), PartArgs("176x320", false, b),
                            PartArgs("320x240", false, wide), PartArgs("176x320", true, mute)}));
    ASSERT_TRUE(testkit::WriteFileText(dir.File("plain"), "x"));
    const std::string out = dir.File("out.mp4");
    ASSERT_TRUE(testkit::WriteFileText(out, "earlier output"));
    MultiServiceRig rig;
    rig.Preview();

    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::string output;
        int32_t code;
        const char* logLine;
    };
    const Case cases[] = {
        {"output is a part", {a, b}, b, kStitchErrorInput, "RecorderStitchReq failed, output"},
        {"another picture size",
         {a, wide},
         out,
         kStitchErrorSize,
         "RecorderStitchReq failed, part 1"},
        // Opens with a picture like the others, but the stitcher needs sound in the first part.
        {"stitcher fails",
         {mute, a},
         out,
         kStitchErrorCopyOrOpen,
         "RecorderStitchReq failed ret -2"},
        {"output folder is a file",
         {a},
         dir.File("plain/out.mp4"),
         kRecorderErrNoResource,
         "RecorderStitchReq failed, no file in"},
    };
    const std::vector<std::string> listing = Listing(dir.path());
    const std::vector<std::string> files = {a, b, wide, mute};
    std::vector<std::string> bytes;
    for (const std::string& file : files) bytes.push_back(testkit::ReadFileText(file));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        EXPECT_EQ(Stitch(rig, c.parts, c.output), c.code);
        EXPECT_EQ(log.Count("RecorderService", c.logLine), 1u) << log.Tail(10);
        EXPECT_EQ(Listing(dir.path()), listing);
        EXPECT_EQ(testkit::ReadFileText(out), "earlier output");
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(testkit::ReadFileText(files[i]), bytes[i]) << files[i];
        }
    }

    // The same output is replaced once a stitch succeeds.
    ASSERT_EQ(Stitch(rig, {a, b}, out), 0);
    const auto facts = ProbeRecording(out);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.width, 176);
    EXPECT_EQ(facts.height, 320);
    EXPECT_NEAR(facts.videoDurationS, 2.0, 0.1);
    EXPECT_EQ(Listing(dir.path()), listing);
}

TEST(MultiRecorderStitchTest, ThePartBeingRecordedIsNeitherStitchedNorWrittenOver) {
    testkit::TempDir dir;
    const std::string done = dir.File("done.mp4");
    ASSERT_TRUE(testkit::Ffmpeg(PartArgs("176x320", false, done)));
    MultiServiceRig rig;
    rig.Preview();
    const std::string running = dir.File("running.mp4");
    ASSERT_EQ(rig.service().Start({running, -1}), 0);
    rig.Feed(300'000);

    testkit::UmbLogCapture log;
    const std::string both = dir.File("both.mp4");
    EXPECT_EQ(Stitch(rig, {done, running}, both), kRecorderErrWrongState);
    EXPECT_EQ(Stitch(rig, {done}, running), kRecorderErrWrongState);
    EXPECT_EQ(log.Count("RecorderService", "is being recorded"), 2u);
    EXPECT_FALSE(std::filesystem::exists(both));
    EXPECT_EQ(Stitch(rig, {done}, dir.File("finished.mp4")), 0);
    ASSERT_EQ(rig.service().Cancel(), 0);
}

}  // namespace multi_recorder_stitch_test
