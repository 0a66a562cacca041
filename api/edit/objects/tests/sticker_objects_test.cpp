// Stickers: identities across copy and clone, the frame-animation list, an image sticker's size
// against ffprobe, animated-sticker templates read through the paster reader (geometry, sections,
// kernel picture) and refused when hostile, and the controller's service calls and notices.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoGifStickerController.h"
#include "api/edit/objects/ZanfoImageStickerController.h"
#include "api/edit/objects/ZanfoStickerIDGenerator.h"
#include "platform/NotificationCenter.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// A template folder holding config.json with `config` as its text.
std::string StickerTemplate(const testkit::TempDir& dir, const std::string& name,
                            const std::string& config) {
    // The folder name must differ between templates in one test, as a second config.json under the
    // same name would replace the first.
    const std::string folder = dir.path() + "/" + name;
    fs::create_directories(folder);
    // EXPECT is needed here: the fatal ASSERT macros return without a value and do not compile in
    // a function that returns a string.
    EXPECT_TRUE(testkit::WriteFileText(folder + "/config.json", config));
    return folder;
}

// A template with three sections of lengths 1, 2 and 3 seconds and `extra` members.
std::string SectionsConfig(const std::string& extra) {
    // The extra text lands between the closing bracket of timeArry and the final brace, so it must
    // be empty or start with a comma. The value of "n" is the prefix of the picture names: "a" and
    // pic 3 make a3.png.
    return R"({"n":"a","x":320,"y":320,"w":160,"h":80,"du":6,)"
           R"("frameArry":[{"time":0,"pic":1},{"time":1,"pic":3},{"time":3,"pic":5}],)"
           R"("timeArry":[{"beginTime":0,"endTime":1},{"beginTime":1,"endTime":3},)"
           R"({"beginTime":3,"endTime":6}])" +
           extra + "}";
}

TEST(StickerObjects, IdentityCopyAndClone) {
    // The counter is shared by the whole process, so the test reads its current value and expects
    // the next one. A fixed number would depend on which tests ran earlier.
    const uint64_t before = ZanfoStickerIDGenerator::CurrentId();
    auto sticker = ZanfoImageSticker::initWithPath("/m/a.png", {40.0, 20.0});
    EXPECT_EQ(static_cast<uint64_t>(sticker->stickerId()), before + 1);
    EXPECT_EQ(sticker->stickerType(), ZanfoSticker::kImage);
    EXPECT_EQ(sticker->renderMode(), 0u);
    EXPECT_EQ(sticker->autoresizingMask(), 63u);
    // The size passed in is taken as given; the display size stays zero until it is set.
    EXPECT_EQ(sticker->size(), (ZanfoSize{40.0, 20.0}));
    EXPECT_EQ(sticker->displaySize(), (ZanfoSize{}));
    sticker->setNodeId(9);
    // Set to a value other than 0 so that the copy below can show that it does not take this field
    // over, while nodeId does carry over.
    sticker->setApiVersion(3);
    auto action = std::make_shared<ZanfoAlphaAction>();
    ASSERT_EQ(sticker->addFrameAnimation(action), 0);

    // copy() hands back a base pointer; the cast also proves that the copy kept the concrete type.
    auto copied = std::dynamic_pointer_cast<ZanfoImageSticker>(sticker->copy());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->stickerId(), sticker->stickerId());
    EXPECT_EQ(copied->imagePath(), "/m/a.png");
    EXPECT_EQ(copied->nodeId(), 9);
    EXPECT_EQ(copied->apiVersion(), 0);
    ASSERT_EQ(copied->actions().size(), 1u);
    // The copy is shallow: both lists point to the same action object, so changing that action
    // shows in both stickers. Only the list itself is separate, as clearing it shows.
    EXPECT_EQ(copied->actions()[0], action);
    copied->actions().clear();
    EXPECT_EQ(sticker->actions().size(), 1u);  // a list of its own

    auto other = ZanfoImageSticker::initWithPath("/m/b.png", {1.0, 1.0});
    const int32_t ownId = other->stickerId();
    // Cloning overwrites path and size in an existing sticker but leaves its id alone, so whatever
    // refers to the target by id still finds it.
    other->cloneFrom(*sticker);
    EXPECT_EQ(other->stickerId(), ownId);
    EXPECT_EQ(other->resourePath(), "/m/a.png");
    EXPECT_EQ(other->originSize(), (ZanfoSize{40.0, 20.0}));
    // An id can also be set outright, without drawing from the counter.
    other->refreshStickerId(7);
    EXPECT_EQ(other->stickerId(), 7);
}

TEST(StickerObjects, FrameAnimationResults) {
    auto sticker = ZanfoImageSticker::initWithPath("/m/a.png", {});
    auto action = std::make_shared<ZanfoAlphaAction>();
    // The results are 0 for done, -2 for a null action and -1 for a call that does not fit the
    // list: adding an action already there, or removing one that is not.
    EXPECT_EQ(sticker->addFrameAnimation(nullptr), -2);
    EXPECT_EQ(sticker->addFrameAnimation(action), 0);
    EXPECT_EQ(sticker->addFrameAnimation(action), -1);
    EXPECT_EQ(sticker->getAllActionList().size(), 1u);
    // Actions are matched by identity. A new action with the same default values is not the one in
    // the list, so nothing is removed.
    EXPECT_EQ(sticker->removeFrameAnimation(std::make_shared<ZanfoAlphaAction>()), -1);
    EXPECT_EQ(sticker->removeFrameAnimation(nullptr), -2);
    EXPECT_EQ(sticker->removeFrameAnimation(action), 0);
    EXPECT_TRUE(sticker->actions().empty());
}

TEST(StickerObjects, ImageStickerTakesTheFileSize) {
    testkit::TempDir dir;
    const std::string png = dir.path() + "/cat.png";
    // Ffmpeg draws one red frame of 400x300, so no picture has to be stored with the test. The
    // path is quoted because the arguments form one shell command.
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=red:s=400x300 -frames:v 1 " +
                                testkit::ShellQuote(png)));
    const rapidjson::Document probe = testkit::FfprobeJson("-show_streams", png);
    // The type check must come first, since rapidjson allows HasMember only on an object.
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams"));
    const double width = probe["streams"][0]["width"].GetInt();
    const double height = probe["streams"][0]["height"].GetInt();

    auto sticker = ZanfoImageSticker::initWithImagePath(png);
    // The size is checked twice: against what ffprobe reads from the file and against the numbers
    // given to ffmpeg.
    EXPECT_EQ(sticker->originSize(), (ZanfoSize{width, height}));
    EXPECT_EQ(sticker->size(), (ZanfoSize{400.0, 300.0}));
    EXPECT_EQ(sticker->imagePath(), png);

    testkit::UmbLogCapture log;
    // A missing picture still gives a sticker, with zero size and a log message. A template that
    // cannot be read gives a null pointer instead.
    auto missing = ZanfoImageSticker::initWithImagePath(dir.path() + "/none.png");
    EXPECT_EQ(missing->originSize(), (ZanfoSize{}));
    EXPECT_TRUE(log.Contains("unreadable", "ZanfoImageSticker"));
}

TEST(StickerObjects, GifTemplateGeometryAndFrames) {
    testkit::TempDir dir;
    const std::string folder = StickerTemplate(dir, "face", SectionsConfig(R"(,"type":1)"));
    auto sticker = ZanfoGifSticker::initWithTemplateDirectory(folder);
    ASSERT_TRUE(sticker);
    EXPECT_EQ(sticker->stickerType(), ZanfoSticker::kGif);
    EXPECT_EQ(sticker->gifType(), 1u);
    EXPECT_EQ(sticker->templateDirectory(), folder);
    // x and y are the centre of the sticker, not its corner.
    EXPECT_EQ(sticker->center(), (ZanfoPoint{320.0, 320.0}));
    EXPECT_EQ(sticker->size(), (ZanfoSize{160.0, 80.0}));
    EXPECT_EQ(sticker->originSize(), (ZanfoSize{160.0, 80.0}));
    EXPECT_EQ(sticker->displaySize(), (ZanfoSize{640.0, 640.0}));
    // Normalized values are fractions of the 640x640 display size: 320/640 = 0.5 for the centre,
    // and 160/640 = 0.25 by 80/640 = 0.125 for the size.
    EXPECT_EQ(sticker->normalizedCenter(), (ZanfoPoint{0.5, 0.5}));
    EXPECT_EQ(sticker->normalizedSize(), (ZanfoSize{0.25, 0.125}));
    EXPECT_DOUBLE_EQ(sticker->originDuration(), 6.0);
    ASSERT_EQ(sticker->frameItems().size(), 3u);
    EXPECT_DOUBLE_EQ(sticker->frameItems()[1].time, 1.0);
    EXPECT_EQ(sticker->frameItems()[1].pic, 3);
    // The path is the folder, the prefix "a", the picture number and ".png". The number comes from
    // pic, not from the position in the list, which is 1 here.
    EXPECT_EQ(sticker->frameItems()[1].picPath, folder + "/a3.png");
    ASSERT_EQ(sticker->timeItems().size(), 3u);
    EXPECT_DOUBLE_EQ(sticker->timeItems()[2].endTime, 6.0);

    auto plain = ZanfoGifSticker::initWithTemplateDirectory(
        StickerTemplate(dir, "plain", SectionsConfig(R"(,"type":2)")));
    ASSERT_TRUE(plain);
    // Type 2 in the config does not pass through as it stands; it reads as gifType 0.
    EXPECT_EQ(plain->gifType(), 0u);

    auto copied = std::dynamic_pointer_cast<ZanfoGifSticker>(sticker->copy());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->stickerId(), sticker->stickerId());
    EXPECT_EQ(copied->frameItems().size(), 3u);
}

TEST(StickerObjects, GifMinDurationAndKernelPicture) {
    struct Case {
        const char* name;
        std::string extra;
        double minDuration;
        std::string kernel;  // name in the folder; empty for none
    };
    // The minimum is the duration of 6 less the length of the extendable section. Section 1 runs
    // from 1 to 3, so 6 - 2 = 4. Without the member section 0 counts, so 6 - 1 = 5, and -1 takes
    // nothing off. The kernel picture is the one named by kerneframe, even 7, which no frame uses;
    // otherwise it needs an explicit section, whose start at 1 matches the frame with pic 3.
    const std::vector<Case> cases = {
        {"extend1", R"(,"extendSection":1)", 4.0, "a3"},  // frame at section 1's start
        {"noextend", "", 5.0, ""},
        {"extendneg", R"(,"extendSection":-1)", 6.0, ""},
        {"kerne", R"(,"extendSection":1,"kerneframe":3)", 4.0, "a3"},
        {"kerne7", R"(,"kerneframe":7)", 5.0, "a7"},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = StickerTemplate(dir, c.name, SectionsConfig(c.extra));
        auto sticker = ZanfoGifSticker::initWithTemplateDirectory(folder);
        ASSERT_TRUE(sticker);
        EXPECT_DOUBLE_EQ(sticker->minDuration(), c.minDuration);
        // Unlike the frame paths, this one has no ".png". The folder holds only config.json, so
        // the path is given without the picture being there.
        EXPECT_EQ(sticker->kernelImagePath(), c.kernel.empty() ? "" : folder + "/" + c.kernel);
    }
}

TEST(StickerObjects, HostileTemplatesGiveNoSticker) {
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::string config;  // empty: no config.json
    };
    // In "escape" the character at index 6 is the "a" of {"n":"a", so the prefix turns into
    // "../../a" and picture paths would leave the folder. "huge" is well-formed JSON with
    // 52,428,800 bytes of padding. "array" and "text" are valid JSON too, but not objects.
    const std::vector<Case> cases = {
        {"noconfig", ""},
        {"array", "[1,2,3]"},
        {"text", "\"config\""},
        {"broken", "{\"n\":"},
        {"escape", SectionsConfig("").replace(6, 1, "../../a")},
        {"huge", "{\"n\":\"a\",\"pad\":\"" + std::string(50u << 20, 'x') + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.path() + "/" + c.name;
        fs::create_directories(folder);
        // The folder is made in each case, so "noconfig" tests a missing file and not a missing
        // folder.
        if (!c.config.empty())
            ASSERT_TRUE(testkit::WriteFileText(folder + "/config.json", c.config));
        // A fresh capture for each case keeps the message of an earlier one from satisfying the
        // check.
        testkit::UmbLogCapture log;
        EXPECT_FALSE(ZanfoGifSticker::initWithTemplateDirectory(folder));
        EXPECT_TRUE(log.Contains("does not read", "ZanfoGifSticker"));
    }
}

// A service that records its calls as text.
class RecordingStickerRender : public ZanfoIStickerRender {
  public:
    int32_t addSticker(const std::shared_ptr<ZanfoSticker>& s) override { return log(s, "add"); }
    int32_t removeSticker(const std::shared_ptr<ZanfoSticker>& s) override {
        return log(s, "remove");
    }
    int32_t updateSticker(const std::shared_ptr<ZanfoSticker>& s) override {
        return log(s, "update");
    }
    std::vector<std::string> calls;
    std::vector<double> rotations;  // of each call

  private:
    // The rotation is copied at the time of the call. The sticker is shared and changes later, so
    // reading it after the edit would not show what the renderer was given.
    int32_t log(const std::shared_ptr<ZanfoSticker>& sticker, const char* what) {
        calls.emplace_back(what);
        rotations.push_back(sticker->rotation());
        return 0;
    }
};

TEST(StickerObjects, ControllerEditBracketAndUpdateMask) {
    auto sticker = ZanfoImageSticker::initWithPath("/m/a.png", {10.0, 10.0});
    auto controller = ZanfoImageStickerController::initWithImage(sticker);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->image(), sticker);
    EXPECT_EQ(controller->sticker(), sticker);
    auto render = std::make_shared<RecordingStickerRender>();
    controller->setService(render);

    // Without a beginEdit there is nothing to close, so no call may reach the service.
    controller->endEdit();  // idle: nothing
    EXPECT_TRUE(render->calls.empty());
    // Idle, the sticker's own merged report reaches the renderer; a size alone does not.
    sticker->setSize({20.0, 20.0});
    EXPECT_TRUE(render->calls.empty());
    // Setting the rotation is enough to cause one update; the test does not call the controller
    // itself.
    sticker->setRotation(0.5);
    EXPECT_EQ(render->calls, (std::vector<std::string>{"update"}));
    render->calls.clear();
    render->rotations.clear();
    // The backup taken here holds rotation 0.5, the value cancelEdit has to bring back.
    controller->beginEdit();
    controller->beginEdit();  // the first backup stands
    sticker->setRotation(1.5);
    controller->onUpdateTypes(4);  // ignored while editing
    controller->cancelEdit();
    EXPECT_DOUBLE_EQ(sticker->rotation(), 0.5);
    // The restored sticker is pushed once, as a whole, then shown again.
    EXPECT_EQ(render->calls, (std::vector<std::string>{"remove", "update", "add"}));
    // None of the three calls saw the 1.5 set during the edit, so the abandoned value never
    // reached the renderer.
    EXPECT_EQ(render->rotations, (std::vector<double>{0.5, 0.5, 0.5}));

    render->calls.clear();
    // These bits alone cause no call. The six in the next loop cause one update each; together
    // they form the mask 444 (0x1BC).
    for (uint64_t bits : {1u, 2u, 64u, 512u, 1024u}) controller->onUpdateTypes(bits);
    EXPECT_TRUE(render->calls.empty());
    for (uint64_t bits : {4u, 8u, 16u, 32u, 128u, 256u}) controller->onUpdateTypes(bits);
    EXPECT_EQ(render->calls.size(), 6u);

    render->calls.clear();
    // A kept edit makes the same three calls as a cancelled one; the difference is that the new
    // rotation stays.
    controller->beginEdit();
    sticker->setRotation(2.0);
    controller->endEdit();
    EXPECT_EQ(render->calls, (std::vector<std::string>{"remove", "update", "add"}));
    EXPECT_DOUBLE_EQ(sticker->rotation(), 2.0);

    render.reset();  // held weakly: a gone service is skipped
    controller->onUpdateTypes(4);
    EXPECT_FALSE(ZanfoImageStickerController::initWithImage(nullptr));
}

TEST(StickerObjects, ControllerAnnouncesFrameAnimations) {
    testkit::TempDir dir;
    auto gif =
        ZanfoGifSticker::initWithTemplateDirectory(StickerTemplate(dir, "t", SectionsConfig("")));
    ASSERT_TRUE(gif);
    // The node id is set before any action is added, because addFrameAnimation copies it into the
    // action's targetID, checked below as 41.
    gif->setNodeId(41);
    auto controller = ZanfoGifStickerController::initWithGif(gif);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->gif(), gif);
    // Each post with the action it carries.
    using Post = std::pair<std::string, std::shared_ptr<ZanfoAction>>;
    std::vector<Post> posts;
    // Declared after posts, so the tokens are destroyed before the vector that the observers write
    // to by reference.
    std::vector<platform::NotificationCenter::Token> tokens;
    for (std::string_view name : {ZanfoStickerController::kNotificationAddAction,
                                  ZanfoStickerController::kNotificationRemoveAction}) {
        tokens.push_back(platform::NotificationCenter::Default()->AddObserver(
            std::string(name), [&](std::string_view posted, const std::any& object) {
                // The pointer form of any_cast gives null on another type instead of throwing. The
                // match is exact: a post holding a pointer to the derived action type would be
                // recorded as null and fail the comparison at the end.
                const auto* action = std::any_cast<std::shared_ptr<ZanfoAction>>(&object);
                posts.push_back({std::string(posted), action ? *action : nullptr});
            }));
    }

    auto action = std::make_shared<ZanfoAlphaAction>();
    EXPECT_EQ(controller->addFrameAnimation(action), 0);
    EXPECT_EQ(action->targetID(), 41);
    // The controller passes on the sticker's own result codes. This call and the next two are
    // refused, so five calls leave only two posts.
    EXPECT_EQ(controller->addFrameAnimation(action), -1);
    EXPECT_EQ(controller->addFrameAnimation(nullptr), -2);
    EXPECT_EQ(controller->removeFrameAnimation(std::make_shared<ZanfoAlphaAction>()), -1);
    EXPECT_EQ(controller->removeFrameAnimation(action), 0);
    // Only the calls the sticker took are announced, each with its action as the object.
    EXPECT_EQ(posts, (std::vector<Post>{{"kNotificationAddAction", action},
                                        {"kNotificationRemoveAction", action}}));
    EXPECT_TRUE(gif->actions().empty());
}

}  // namespace
}  // namespace zanfo
