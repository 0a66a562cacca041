// Path repair: paths inside an earlier installation's container are moved into the current one by
// whole components, other paths stay; a clip read back from a dictionary finds its media there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/edit/objects/KTPDictionary.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/ZanfoClip.h"
#include "platform/DataRoot.h"
#include "sdk/ZanfoSDKPath.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

TEST(ZanfoSDKPathTest, UpdateAbsolutePathTable) {
    const std::string bundle = "/v/Containers/Bundle/Application/NEWB";
    const std::string data = "/v/Containers/Data/Application/NEWD";
    const struct {
        std::string path, want;
    } cases[] = {
        {"/v/Containers/Data/Application/OLD/Documents/a.mp4", data + "/Documents/a.mp4"},
        {"/v/containers/data/application/OLD/x", "/v/containers/data/application/OLD/x"},
        {"/v/Containers/Bundle/Application/OLD/App.app/f.png", bundle + "/App.app/f.png"},
        {data + "/Documents/a.mp4", data + "/Documents/a.mp4"},
        {"/v/Containers/Data/Application/OLD", data},
        // Whole components only: a sibling whose name extends the folder's is left alone.
        {"/v/Containers/Data/ApplicationX/OLD/Containers/Data/Application/a",
         "/v/Containers/Data/ApplicationX/OLD/Containers/Data/Application/a"},
        {"/elsewhere/Containers/Data/Application/OLD/a",
         "/elsewhere/Containers/Data/Application/OLD/a"},
        {"/plain/path.mp4", "/plain/path.mp4"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pemrik_updateAbsolutePath(c.path, bundle, data), c.want) << c.path;
    // Current folders without a parent below the root change nothing.
    EXPECT_EQ(pemrik_updateAbsolutePath("/Containers/Data/Application/OLD/a", "", "/NEW"),
              "/Containers/Data/Application/OLD/a");
}

TEST(ZanfoSDKPathTest, ClipFindsItsMediaInTheCurrentContainer) {
    testkit::TempDir dir("zanfo_sdk_path");
    const std::string all =
        std::filesystem::canonical(dir.path()).string() + "/Containers/Data/Application";
    const std::string root = all + "/NEW";
    std::filesystem::create_directories(root + "/Documents");
    platform::SetDataRoot(root);
    const std::string video = root + "/Documents/v.mp4";
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 "
                        "-pix_fmt yuv420p " +
                        testkit::ShellQuote(video)));
    KTPDictionary stored;
    stored.set("src", all + "/OLD/Documents/v.mp4");
    stored.set("duration", KTPValue::Double(1.5));
    auto clip = ZanfoJSONModel::initWithDictionary<ZanfoClip>(&stored);
    platform::SetDataRoot("");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->src(), video);
    EXPECT_NEAR(clip->totalDuration(), 2.0, 0.05);
    EXPECT_EQ(clip->mediaWidth(), 160);
    EXPECT_EQ(clip->duration(), 1.5);
}

}  // namespace
}  // namespace zanfo
