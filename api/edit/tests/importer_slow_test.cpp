// An editor opened on the importer's task folder exports the clips the importer added: two
// 1 s pieces of a 640x360 testsrc2 clip, end to end, at the importer's output size and video
// parameters (ffprobe), each piece's frames against ffmpeg's trim of the source.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoImporter.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/ZanfoClip.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace importer_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

TEST(ImporterSlowTest, AnEditorOnItsFolderExportsItsClips) {
    UseHostDrainedMainQueue();
    InstallRecordingReporter();
    testkit::TempDir dir("importer_slow");
    ASSERT_TRUE(MakeClip(dir.File("clip.mp4"), {640, 360, 3, 440}));

    auto importer = ZanfoImporter::initWithPath(dir.File("task"), {640, 360});
    ASSERT_TRUE(importer);
    importer->addMediaClip(ZanfoClip::initWithVideoPath(dir.File("clip.mp4"), 0.0, 1.0, 0.0));
    importer->addMediaClip(ZanfoClip::initWithVideoPath(dir.File("clip.mp4"), 2.0, 1.0, 0.0));
    ZanfoVideoParam param;
    param.setFps(30);
    param.setGop(30);
    param.setBitrate(4'000'000);
    param.setCodecType(3);  // OpenH264, as the other editor exports
    importer->setVideoParam(param);
    ASSERT_TRUE(importer->generateProjectConfigure());
    importer.reset();

    auto editor = ZanfoEditor::initWithPath(dir.File("task"), nullptr);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->getMediaClips().size(), 2u);
    ASSERT_TRUE(ExportWithEditor(*editor, dir.File("out.mp4")));
    EXPECT_EQ(testkit::RunCommand("ffprobe -v error -select_streams v:0 -count_frames "
                                  "-show_entries stream=width,height,nb_read_frames -of csv=p=0 " +
                                  ShellQuote(dir.File("out.mp4")))
                  .output,
              "640,360,60\n");
    const auto psnr = editor_test::PsnrAverages(
        dir.File("out.mp4"), dir.File("clip.mp4"),
        {{"trim=end_frame=30,setpts=PTS-STARTPTS", "trim=end_frame=30,setpts=PTS-STARTPTS"},
         {"trim=start_frame=30,setpts=PTS-STARTPTS",
          "trim=start_frame=60:end_frame=90,setpts=PTS-STARTPTS"}});
    std::printf("importer's clips: first %.2f dB, second %.2f dB\n", psnr[0], psnr[1]);
    EXPECT_GE(psnr[0], 30.0);
    EXPECT_GE(psnr[1], 30.0);
}

}  // namespace
}  // namespace importer_slow_test
