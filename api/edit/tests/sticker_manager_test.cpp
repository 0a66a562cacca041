// The sticker manager with ZanfoStickerRender over a native editor of 640x360 (one testsrc2
// clip), watched through the tasks the editor's service receives and a recording delegate: sizes
// and placements of image and template stickers, hit tests, display sizes, the render's view
// replacement and node ids, edit brackets, captions pushed once per edit and re-targeted on a
// text change, native records, and what is refused (by the engine, or as bad input) without
// being listed, told or half-added.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/ZanfoStickerRender.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/model/Caption.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/ImageStickerInfo.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using sticker_test::FlatEditor;
using sticker_test::RecordingStickerDelegate;
using sticker_test::ServiceTasks;
using zerivo::nerbo::DeleteViewArgs;
using zerivo::nerbo::GifViewArgs;
using zerivo::nerbo::ImageViewArgs;

using Strings = std::vector<std::string>;

// Editor, recorder, render, delegate and manager are built anew for each test, so list sizes and
// task counts start from a known state. The clip, pictures and template are made once and shared
// by the suite, so a test that needs a damaged or missing one works on a copy under another name.
class StickerManagerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("sticker_manager");
        ASSERT_TRUE(sticker_test::MakeClip(dir_->File("clip.mp4"), 1));
        // PNGs with alpha of the origin sizes of the tables.
        std::vector<std::string> pictures;
        for (const char* size : {"200x100", "320x160"}) {
            pictures.push_back("-f lavfi -i testsrc2=s=" + std::string(size) +
                               ",format=rgba,geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='X' "
                               "-frames:v 1 " +
                               testkit::ShellQuote(dir_->File(std::string(size) + ".png")));
        }
        ASSERT_TRUE(testkit::FfmpegAll(pictures));
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(dir_->File("six")));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The task recorder is attached before the render and manager exist, so that whatever they
    // send is seen. The display size is set before a test adds anything because sticker sizes
    // derive from it: on 640x360 the scale is 360/640 = 0.5625, so the 320x160 picture becomes
    // 180x90, the box many tests below reckon with.
    void SetUp() override {
        editor_ = std::make_unique<FlatEditor>(dir_->File("clip.mp4"), 1);
        ASSERT_TRUE(editor_->ok());
        tasks_ = std::make_unique<ServiceTasks>(editor_->handle());
        render_ = ZanfoStickerRender::initWithEditHandle(editor_->handle());
        delegate_ = std::make_shared<RecordingStickerDelegate>();
        manager_ = ZanfoStickerManager::init();
        manager_->setPasterRender(render_);
        manager_->setDelegate(delegate_);
        manager_->setDisplaySize({640, 360});
    }
    // Release runs from user to used: the manager before the render it draws through, then the
    // recorder, and last the editor whose handle both were made with.
    void TearDown() override {
        manager_.reset();
        render_.reset();
        tasks_.reset();
        editor_.reset();
    }

    // A copy of the six-frame template whose config.json is `config`.
    static std::string TemplateCopy(const std::string& name, const std::string& config) {
        const std::string folder = dir_->File(name);
        // A folder left by an earlier call with the same name has to go first, since copy_file
        // without options fails on a file that is already there.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int i = 1; i <= 6; ++i) {
            // The names a1.png to a6.png match the "n":"a" that SixConfig writes, with the frame's
            // "pic" number after it.
            const std::string file = "/a" + std::to_string(i) + ".png";
            fs::copy_file(dir_->File("six") + file, folder + file);
        }
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // so cannot stand in a function that returns a string.
        EXPECT_TRUE(testkit::WriteFileText(folder + "/config.json", config));
        return folder;
    }
    // The six-frame template's config with `extra` members.
    static std::string SixConfig(const std::string& extra, const std::string& frames = "") {
        // `extra` goes in just before "frameArry", so it must be empty or end with its own comma.
        // An empty `frames` means the two default frames; to get a frame array with nothing in it,
        // pass a blank, " ", as the "no frames" case does.
        return R"({"x":320,"y":320,"w":160,"h":160,"du":1.5,"n":"a",)" + extra +
               R"("frameArry":[)" +
               (frames.empty() ? R"({"time":0,"pic":1},{"time":0.5,"pic":2})" : frames) +
               R"(],"timeArry":[{"beginTime":0,"endTime":0.5},{"beginTime":0.5,"endTime":1.5}]})";
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::unique_ptr<FlatEditor> editor_;
    std::unique_ptr<ServiceTasks> tasks_;
    std::shared_ptr<ZanfoStickerRender> render_;
    std::shared_ptr<RecordingStickerDelegate> delegate_;
    std::shared_ptr<ZanfoStickerManager> manager_;
};
std::unique_ptr<testkit::TempDir> StickerManagerTest::dir_;

// `text` with the first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first match changes: in SixConfig "160" first occurs as the value of "w", so "h"
    // stays a number. If `from` is not found the text comes back as it was, and a case meant to be
    // broken would then run with a good config.
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The cast is static and checks nothing at run time, so it may be used only on controllers whose
// model is a ZanfoSticker, such as those addImage and addGif return here.
std::shared_ptr<ZanfoSticker> StickerOf(const std::shared_ptr<ZanfoRenderBaseController>& c) {
    return std::static_pointer_cast<ZanfoSticker>(c->model());
}

// Image and template stickers take the display's shorter side over 640 as their scale, and reach
// the engine normalised to the display.
TEST_F(StickerManagerTest, SizesPlacementsAndEngineRecords) {
    // A single picture wider than it is high, for a display that is higher than wide. The 320
    // given for both x and y comes out as the middle of the display, as the six-frame template's
    // does: {360, 640} on 720x1280, {320, 180} on 640x360.
    const std::string wide = TemplateCopy(
        "wide", R"({"x":320,"y":320,"w":640,"h":360,"du":1.0,"n":"a","frameArry":[{"time":0,)"
                R"("pic":1}],"timeArry":[{"beginTime":0,"endTime":1}]})");
    struct Case {
        const char* name;
        ZanfoSize display;
        std::string resource;
        bool gif;
        ZanfoSize size;
        ZanfoPoint center;
    };
    // The scale is 720/640 = 1.125 in the first and last case and 360/640 = 0.5625 in the others.
    // So 200x100 gives 225x112.5, 320x160 gives 180x90, 160x160 gives 90x90 and 640x360 gives
    // 720x405. Images start with their centre at {0, 0}, while templates bring a place of their
    // own.
    const std::vector<Case> cases = {
        {"image 200x100 on 1280x720",
         {1280, 720},
         dir_->File("200x100.png"),
         false,
         {225, 112.5},
         {0, 0}},
        {"image 320x160 on 640x360",
         {640, 360},
         dir_->File("320x160.png"),
         false,
         {180, 90},
         {0, 0}},
        {"template 160x160 on 640x360", {640, 360}, dir_->File("six"), true, {90, 90}, {320, 180}},
        {"template 640x360 on 720x1280", {720, 1280}, wide, true, {720, 405}, {360, 640}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before the display is resized, not after: stickers of earlier cases are still
        // listed, so the one-record checks below also fail if resizing adds a view of the same
        // kind again for one of them.
        tasks_->Clear();
        manager_->setDisplaySize(c.display);
        // The two calls return different controller types, so one arm is converted to the base
        // pointer by hand to give the conditional a common type.
        std::shared_ptr<ZanfoRenderBaseController> controller =
            c.gif ? std::shared_ptr<ZanfoRenderBaseController>(
                        manager_->addGif(c.resource, 0.25, 0.5))
                  : manager_->addImage(c.resource, 0.25, 0.5);
        ASSERT_TRUE(controller);
        const std::shared_ptr<ZanfoSticker> sticker = StickerOf(controller);
        EXPECT_EQ(sticker->displaySize(), c.display);
        EXPECT_DOUBLE_EQ(sticker->size().width, c.size.width);
        EXPECT_DOUBLE_EQ(sticker->size().height, c.size.height);
        EXPECT_DOUBLE_EQ(sticker->center().x, c.center.x);
        EXPECT_DOUBLE_EQ(sticker->center().y, c.center.y);
        // Each side is divided by its own display side, not by the shorter one: 225x112.5 on
        // 1280x720 becomes 0.17578125 by 0.15625.
        const ZanfoSize n{c.size.width / c.display.width, c.size.height / c.display.height};
        EXPECT_GT(sticker->nodeId(), 0);
        if (c.gif) {
            const auto records = tasks_->Records<GifViewArgs>("AddGifView");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].path, c.resource);
            EXPECT_FLOAT_EQ(records[0].width, float(n.width));
            EXPECT_FLOAT_EQ(records[0].height, float(n.height));
            EXPECT_FLOAT_EQ(records[0].x, float(c.center.x / c.display.width));
            EXPECT_FLOAT_EQ(records[0].y, float(c.center.y / c.display.height));
            // Times are seconds in the manager's calls and whole microseconds in the engine's
            // records, so 0.25 s is 250'000 and 0.5 s is 500'000.
            EXPECT_EQ(records[0].start, 250'000);
            EXPECT_EQ(records[0].duration, 500'000);
            EXPECT_EQ(records[0].flip, 0);
        } else {
            const auto records = tasks_->Records<ImageViewArgs>("AddImageView");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].path, c.resource);
            EXPECT_FLOAT_EQ(records[0].width, float(n.width));
            EXPECT_FLOAT_EQ(records[0].height, float(n.height));
            EXPECT_EQ(records[0].x, 0.0f);
            EXPECT_EQ(records[0].y, 0.0f);
            EXPECT_EQ(records[0].start, 250'000);
            EXPECT_EQ(records[0].duration, 500'000);
            EXPECT_EQ(records[0].viewType, 1);
        }
    }

    // A caption starts in the middle of the display.
    manager_->setDisplaySize({720, 1280});
    auto caption = manager_->addCaptionText(std::string("Hi"), std::nullopt, 0, 1);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->model()->center(), (ZanfoPoint{360, 640}));
    EXPECT_EQ(caption->captionModel()->shareCaption()->getPosition().x, 0.5f);
    // Nothing was removed on the way, so the list holds one controller for each of the four cases
    // and the caption.
    EXPECT_EQ(manager_->getAllController().size(), cases.size() + 1);
}

TEST_F(StickerManagerTest, HitTestsFindTheNewestStickerInItsSpan) {
    EXPECT_FALSE(manager_->findControllerAtPoint({320, 180}, 0.5));
    // Both boxes are 180x90. With the centres set below, the first covers x 210 to 390 for 0 to 1
    // s and the second x 250 to 430 for 0.5 to 0.75 s, both y 135 to 225. Hence x 320 lies in
    // both, 215 only in the first, 420 only in the second, and y 300 in neither.
    auto first = manager_->addImage(dir_->File("320x160.png"), 0.0, 1.0);
    auto second = manager_->addImage(dir_->File("320x160.png"), 0.5, 0.25);
    ASSERT_TRUE(first && second);
    first->image()->setCenter({300, 180});
    second->image()->setCenter({340, 180});
    struct Case {
        ZanfoPoint point;
        double time;
        std::shared_ptr<ZanfoRenderBaseController> hit;
    };
    const std::vector<Case> cases = {
        {{320, 180}, 0.6, second},          // inside both: the newer
        {{320, 180}, 0.75, second},         // the end belongs to the span
        {{320, 180}, 0.75 + 1e-6, first},   // one microsecond past it
        {{320, 180}, 0.25, first},          // before the newer one starts
        {{215, 180}, 0.6, first},           // inside the first only
        {{420, 180}, 0.6, second},          // inside the second only
        {{320, 300}, 0.6, nullptr},         // below both
        {{320, 180}, 1.0 + 1e-6, nullptr},  // past both
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(manager_->findControllerAtPoint(cases[i].point, cases[i].time), cases[i].hit);
    }
    // Turned a quarter, the 180x90 box stands 90 wide and 180 tall.
    manager_->remove(second);
    first->image()->setCenter({320, 180});
    first->image()->setRotation(std::numbers::pi / 2);
    // The point is 80 below the centre, inside the turned box's half height of 90 but outside the
    // 45 of the unturned one. The next point is 80 to the side, where it is the other way round,
    // so a hit test that ignored the rotation would fail both checks.
    EXPECT_EQ(manager_->findControllerAtPoint({320, 260}, 0.5), first);
    EXPECT_FALSE(manager_->findControllerAtPoint({400, 180}, 0.5));

    // A caption's box is the one the engine laid its text out in.
    auto caption = manager_->addCaptionText(std::string("Hello"), std::nullopt, 0, 1);
    ASSERT_TRUE(caption);
    const ZanfoSize box = caption->model()->size();
    EXPECT_GT(box.width, 10.0);
    EXPECT_GT(box.height, 5.0);
    // One unit inside the right edge must hit the caption, which is newer than the image still
    // standing at the same centre. One unit outside is compared with the caption only, not with
    // null, because the image's turned box reaches to x 365 and may be the hit there.
    EXPECT_EQ(manager_->findControllerAtPoint({320 + box.width / 2 - 1, 180}, 0.5), caption);
    EXPECT_NE(manager_->findControllerAtPoint({320 + box.width / 2 + 1, 180}, 0.5), caption);
}

TEST_F(StickerManagerTest, DisplaySizeReachesListedModelsOnlyWhenItChanges) {
    auto image = manager_->addImage(dir_->File("320x160.png"), 0, 1);
    auto caption = manager_->addCaptionText(std::string("Hello"), std::nullopt, 0, 1);
    ASSERT_TRUE(image && caption);
    tasks_->Clear();
    manager_->setDisplaySize({1280, 720});
    EXPECT_EQ(image->model()->displaySize(), (ZanfoSize{1280, 720}));
    EXPECT_EQ(caption->model()->displaySize(), (ZanfoSize{1280, 720}));
    // The caption stays in the middle, and the image at its place relative to the display.
    EXPECT_EQ(caption->model()->center(), (ZanfoPoint{640, 360}));
    // The scale doubles with the shorter side, from 360/640 to 720/640, so 180x90 becomes 360x180.
    EXPECT_EQ(image->model()->size(), (ZanfoSize{360, 180}));
    // The count after the real change is the baseline: setting the same size again, and the
    // refused sizes further down, must leave it as it is.
    const size_t pushed = tasks_->Names().size();
    EXPECT_GT(tasks_->Count("UpdateCaption"), 0u);
    manager_->setDisplaySize({1280, 720});
    EXPECT_EQ(tasks_->Names().size(), pushed);
    // A refused size changes nothing.
    testkit::UmbLogCapture log;
    // NaN compares unequal to everything, itself included, so a mere check for a changed size
    // would let it through; it has to be refused as a value, like the negative side.
    manager_->setDisplaySize({NAN, 720});
    manager_->setDisplaySize({-1, 720});
    EXPECT_EQ(manager_->displaySize(), (ZanfoSize{1280, 720}));
    EXPECT_TRUE(log.Contains("refused"));
    EXPECT_EQ(tasks_->Names().size(), pushed);
}

// Fault mended: a sticker the engine refuses is not listed, not told to the delegate (which
// records it) and keeps nodeId 0; the render's code is kept.
TEST_F(StickerManagerTest, StickerTheEngineRefusesIsNotListed) {
    // One good sticker comes first, so that the checks at the end show the refusals left an
    // existing list and delegate log untouched, not merely that both are empty.
    auto accepted = manager_->addImage(dir_->File("320x160.png"), 0, 1);
    ASSERT_TRUE(accepted);
    const std::string accepted_call = "add " + std::to_string(accepted->sticker()->stickerId());
    EXPECT_EQ(delegate_->calls, Strings{accepted_call});

    const std::string gone = dir_->File("gone");
    fs::copy(dir_->File("six"), gone);
    // The folder must still be there at this point, since the model reads the template when it is
    // made. It is deleted only afterwards, so that the add to the engine is the step that fails.
    auto vanishing = ZanfoGifSticker::initWithTemplateDirectory(gone);
    ASSERT_TRUE(vanishing);
    fs::remove_all(gone);
    auto late = ZanfoImageSticker::initWithImagePath(dir_->File("320x160.png"));
    late->setStartTime(1e6);  // beyond the engine's 24 hours
    late->setDuration(1);
    struct Case {
        const char* name;
        std::shared_ptr<ZanfoSticker> sticker;
        int32_t code;
    };
    // The missing image is made with an explicit size, which yields a model although there is no
    // file to measure. The expected codes differ by cause, so lastAddResult has to hand on what
    // the render returned and not one general failure value.
    const std::vector<Case> cases = {
        {"missing image", ZanfoImageSticker::initWithPath(dir_->File("none.png"), {100, 100}),
         -20011014},
        {"template folder gone", vanishing, -20011014},
        {"start out of range", late, -2},
        {"caption without text", ZanfoCaptionSticker::init(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        EXPECT_FALSE(manager_->addStickerInDefaultDisplaySize(c.sticker));
        EXPECT_EQ(manager_->lastAddResult(), c.code);
        // A refusal code is negative and must not end up as the node id; 0 is the value that means
        // the sticker has no view.
        EXPECT_EQ(c.sticker->nodeId(), 0);
        EXPECT_TRUE(log.Contains("not listed"));
    }
    EXPECT_EQ(manager_->pasterList().size(), 1u);
    EXPECT_EQ(delegate_->calls, Strings{accepted_call});
}

// Bad templates and pictures: nil, a log line, nothing sent to the engine, listed or told.
TEST_F(StickerManagerTest, BadResourcesGiveNoStickerAndALogLine) {
    const std::string png = dir_->File("320x160.png");
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(png);
    // The damage below needs this length: one copy is cut after 120 bytes, the other is altered
    // from byte 100 on.
    ASSERT_GT(bytes.size(), 200u);
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& content) {
        EXPECT_TRUE(testkit::WriteFileBytes(dir_->File(name), content));
        return dir_->File(name);
    };
    // The header and the first bytes of the pixels only.
    const std::string cut =
        write("cut.png", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 120));
    std::vector<uint8_t> flipped = bytes;
    // A PNG's signature and IHDR chunk take the first 33 bytes, so starting at 100 leaves them
    // whole. The picture's size can still be read and only its pixels fail, which is why this case
    // expects "does not decode", while the plain text file is "unreadable".
    for (size_t i = 100; i < flipped.size(); i += 7) flipped[i] ^= 0x5a;
    const std::string scrambled = write("scrambled.png", flipped);
    const std::string text = write("text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});

    const std::string corruptFrames = TemplateCopy("corrupt_frames", SixConfig(""));
    // TemplateCopy has already put a good a2.png there, hence the overwrite option. Picture 2 is
    // one that the default frames show, so the damage lies in a picture the template uses.
    fs::copy_file(cut, corruptFrames + "/a2.png", fs::copy_options::overwrite_existing);
    const std::string noFolder = dir_->File("no_such_template");
    const std::string noConfig = TemplateCopy("no_config", "");
    fs::remove(noConfig + "/config.json");
    struct Case {
        const char* name;
        std::string resource;
        bool gif;
        const char* logged;
    };
    // The logged words tell the stage that refused: the config does not read, the frames or
    // sections make no sense, or a picture does not decode. The huge config holds a 17 MiB string
    // in otherwise good JSON, 2147483647 is the largest 32-bit int, and section 5 does not exist
    // because SixConfig lists only two.
    const std::vector<Case> cases = {
        {"missing image", dir_->File("none.png"), false, "unreadable"},
        {"cut png", cut, false, "does not decode"},
        {"scrambled png", scrambled, false, "does not decode"},
        {"text named png", text, false, "unreadable"},
        {"missing folder", noFolder, true, "does not read"},
        {"no config", noConfig, true, "does not read"},
        {"config array", TemplateCopy("array", "[1,2]"), true, "does not read"},
        {"config text", TemplateCopy("text", "\"config\""), true, "does not read"},
        {"config cut", TemplateCopy("cutconfig", SixConfig("").substr(0, 40)), true,
         "does not read"},
        {"huge config",
         TemplateCopy("huge", SixConfig("\"pad\":\"" + std::string(17u << 20, 'x') + "\",")), true,
         "does not read"},
        {"frames not an array",
         TemplateCopy("lying1", R"({"n":"a","frameArry":"x","timeArry":[]})"), true,
         "does not read"},
        {"width of the wrong type", TemplateCopy("lying2", Replaced(SixConfig(""), "160", "[1]")),
         true, "does not read"},
        {"name leaving the folder",
         TemplateCopy("escape", Replaced(SixConfig(""), R"("n":"a")", R"("n":"../a")")), true,
         "does not read"},
        {"negative picture", TemplateCopy("negative", SixConfig("", R"({"time":0,"pic":-3})")),
         true, "does not read"},
        {"huge picture number",
         TemplateCopy("bigpic", SixConfig("", R"({"time":0,"pic":2147483647})")), true,
         "does not decode"},
        {"picture beyond the package",
         TemplateCopy("absent", SixConfig("", R"({"time":0,"pic":1},{"time":0.5,"pic":9})")), true,
         "does not decode"},
        {"no frames", TemplateCopy("noframes", SixConfig("", " ")), true, "no frames"},
        {"extendSection names no section",
         TemplateCopy("extend", SixConfig(R"("extendSection":5,)")), true, "names none"},
        {"corrupt frame picture", corruptFrames, true, "does not decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tasks_->Clear();
        // A new capture for each case, so that a line logged by an earlier one cannot satisfy this
        // case's check.
        testkit::UmbLogCapture log;
        const bool added = c.gif ? manager_->addGif(c.resource, 0, 1) != nullptr
                                 : manager_->addImage(c.resource, 0, 1) != nullptr;
        EXPECT_FALSE(added);
        EXPECT_EQ(manager_->lastAddResult(), ZanfoStickerManager::kBadInput);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(4);
        EXPECT_EQ(tasks_->Names(), Strings{});
    }
    // Checked before the good template below is added, while the list and the delegate's log must
    // still be empty.
    EXPECT_TRUE(manager_->pasterList().empty());
    EXPECT_TRUE(delegate_->calls.empty());

    // A negative "extendSection" is the documented "none": the template is taken.
    EXPECT_TRUE(
        manager_->addGif(TemplateCopy("noextend", SixConfig(R"("extendSection":-1,)")), 0, 1));
}

TEST_F(StickerManagerTest, NilForeignAndMismatchedInputsAreRefused) {
    testkit::UmbLogCapture log;
    EXPECT_FALSE(manager_->addSticker(nullptr));
    EXPECT_EQ(manager_->lastAddResult(), ZanfoStickerManager::kBadInput);
    EXPECT_EQ(manager_->remove(nullptr), ZanfoStickerManager::kBadInput);

    // A controller of another manager is not this manager's to remove: nothing is told.
    auto other = ZanfoStickerManager::init();
    // The other manager shares the render, so its sticker has a real view in the same editor. A
    // removal that skipped the check of the list would show as a DeleteView task and a cleared
    // node id.
    other->setPasterRender(render_);
    other->setDisplaySize({640, 360});
    auto foreign = other->addImage(dir_->File("320x160.png"), 0, 1);
    ASSERT_TRUE(foreign);
    tasks_->Clear();
    EXPECT_EQ(manager_->remove(foreign), ZanfoStickerManager::kNotListed);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(tasks_->Names(), Strings{});
    EXPECT_GT(foreign->sticker()->nodeId(), 0);

    // The render: no sticker, a kind the class does not have, an unknown kind.
    EXPECT_EQ(render_->addSticker(nullptr), -1);
    EXPECT_EQ(render_->updateSticker(nullptr), -1);
    // Removing no image returns 0, whereas adding or updating no sticker is an error, -1.
    EXPECT_EQ(render_->removeImage(nullptr), 0);
    EXPECT_EQ(render_->addCaption(nullptr), -1);
    auto posing = ZanfoImageSticker::initWithPath(dir_->File("320x160.png"), {10, 10});
    // cloneFrom takes over the sticker type but cannot change the object's class: this is still a
    // ZanfoImageSticker that now says kGif. The render must compare kind and class before it
    // treats the object as a template sticker, or it would read members the object does not have.
    posing->cloneFrom(*ZanfoGifSticker::initWithTemplateDirectory(dir_->File("six")));
    EXPECT_EQ(posing->stickerType(), ZanfoSticker::kGif);
    EXPECT_EQ(render_->addSticker(posing), -1);
    EXPECT_TRUE(log.Contains("not of its kind's class"));
    EXPECT_EQ(tasks_->Names(), Strings{});

    // Without a handle nothing reaches the engine; a model keeps its node id.
    const int32_t node = foreign->sticker()->nodeId();
    // From here on the render has no editor handle. The sticker's node id must survive the refused
    // calls, because its view was not deleted and the id is the only name for it.
    render_->destory();
    log.Clear();
    EXPECT_EQ(render_->removeSticker(foreign->sticker()), -1);
    EXPECT_EQ(render_->updateSticker(foreign->sticker()), -1);
    EXPECT_EQ(render_->addSticker(foreign->sticker()), -1);
    EXPECT_EQ(ZanfoStickerRender::initWithEditHandle(0)->addCaption(ZanfoCaptionSticker::init()),
              -1);
    EXPECT_TRUE(log.Contains("handler should not be nil"));
    EXPECT_EQ(foreign->sticker()->nodeId(), node);
    EXPECT_EQ(tasks_->Names(), Strings{});
    // The manager still lists a sticker added while the service takes everything (none left).
    manager_->setPasterRender({});
    EXPECT_TRUE(manager_->addImage(dir_->File("320x160.png"), 0, 1));
}

TEST_F(StickerManagerTest, UpdatesReplaceViewsAndRemovalsClearNodeIds) {
    auto image = manager_->addImage(dir_->File("320x160.png"), 0, 1);
    ASSERT_TRUE(image);
    const int32_t first = image->sticker()->nodeId();
    ASSERT_GT(first, 0);
    tasks_->Clear();
    // Moving a shown sticker deletes its view and adds another, so the node id changes with the
    // edit. Code that keeps a node id across a change would name a view that is gone; read it
    // again from the sticker.
    image->sticker()->setCenter({320, 180});
    // A new view in place of the old one.
    EXPECT_EQ(tasks_->Names(), (Strings{"DeleteView", "AddImageView"}));
    ASSERT_EQ(tasks_->Records<DeleteViewArgs>("DeleteView").size(), 1u);
    EXPECT_EQ(tasks_->Records<DeleteViewArgs>("DeleteView")[0].viewId, first);
    EXPECT_EQ(tasks_->Records<DeleteViewArgs>("DeleteView")[0].viewType, 3);
    const int32_t second = image->sticker()->nodeId();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // 320 of 640 across is 0.5.
    EXPECT_FLOAT_EQ(tasks_->Records<ImageViewArgs>("AddImageView")[0].x, 0.5f);
    // A size or centre alone does not reach the engine; the normalised values do.
    tasks_->Clear();
    image->sticker()->setDuration(2);
    EXPECT_EQ(tasks_->Count("AddImageView"), 1u);

    // A re-add the engine refuses leaves no node (fault mended: not the negative code).
    tasks_->Clear();
    // The old view is deleted before the new one is tried, so when the engine refuses the start
    // time there is no view left to fall back on, and the node id has to be 0.
    image->sticker()->setStartTime(1e6);
    EXPECT_EQ(tasks_->Count("DeleteView"), 1u);
    EXPECT_EQ(image->sticker()->nodeId(), 0);
    // Without a node an update calls nothing.
    tasks_->Clear();
    // Having no view is not an error for an update: it returns 0 and sends nothing. The setters
    // that follow rely on this, as they change the model alone.
    EXPECT_EQ(render_->updateSticker(image->sticker()), 0);
    image->sticker()->setRotation(1);
    EXPECT_EQ(tasks_->Names(), Strings{});
    image->sticker()->setStartTime(0);
    EXPECT_EQ(image->sticker()->nodeId(), 0);  // still none: updates only replace views

    // Removal: the delegate is told first, while the controller is listed; the node is cleared.
    auto gif = manager_->addGif(dir_->File("six"), 0, 1);
    ASSERT_TRUE(gif);
    EXPECT_GT(gif->sticker()->nodeId(), 0);
    tasks_->Clear();
    // Drops the two add entries, so that the removal is the only call compared below.
    delegate_->calls.clear();
    EXPECT_EQ(manager_->remove(gif), 0);
    EXPECT_EQ(delegate_->calls, Strings{"remove " + std::to_string(gif->sticker()->stickerId())});
    EXPECT_EQ(delegate_->listedAtRemoval, std::vector<bool>{true});
    EXPECT_EQ(tasks_->Names(), Strings{"DeleteView"});
    EXPECT_EQ(gif->sticker()->nodeId(), 0);
    // The image is still listed although it lost its view above: being listed and having a node
    // are separate states.
    EXPECT_EQ(manager_->pasterList().size(), 1u);
    // Disconnected: its changes reach nothing.
    tasks_->Clear();
    gif->sticker()->setRotation(2);
    EXPECT_EQ(tasks_->Names(), Strings{});
}

// The sticker leaves the engine for the edit and comes back once; a cancelled edit names no node
// the engine no longer has (fault mended).
TEST_F(StickerManagerTest, EditBracketsShowTheStickerOnceMore) {
    auto image = manager_->addImage(dir_->File("320x160.png"), 0, 1);
    ASSERT_TRUE(image);
    image->sticker()->setCenter({100, 100});
    // Read after setCenter, which has already replaced the view and with it the id.
    const int32_t shown = image->sticker()->nodeId();
    tasks_->Clear();
    // beginEdit deletes the view and clears the node id, so the setters inside the bracket have
    // nothing to replace and send no task. cancelEdit first puts the old centre and rotation back
    // and then adds one view, at x 100/640 = 0.15625.
    image->beginEdit();
    image->sticker()->setCenter({200, 200});
    image->sticker()->setRotation(0.5);
    EXPECT_EQ(tasks_->Names(), Strings{"DeleteView"});
    EXPECT_EQ(image->sticker()->nodeId(), 0);
    image->cancelEdit();
    EXPECT_EQ(tasks_->Names(), (Strings{"DeleteView", "AddImageView"}));
    EXPECT_EQ(tasks_->Records<DeleteViewArgs>("DeleteView")[0].viewId, shown);
    EXPECT_EQ(image->sticker()->center(), (ZanfoPoint{100, 100}));
    EXPECT_EQ(image->sticker()->rotation(), 0.0);
    const auto added = tasks_->Records<ImageViewArgs>("AddImageView");
    EXPECT_FLOAT_EQ(added[0].x, 100.0f / 640);
    EXPECT_GT(image->sticker()->nodeId(), 0);

    tasks_->Clear();
    image->beginEdit();
    image->sticker()->setRotation(0.25);
    image->endEdit();
    EXPECT_EQ(tasks_->Names(), (Strings{"DeleteView", "AddImageView"}));
    EXPECT_FLOAT_EQ(tasks_->Records<ImageViewArgs>("AddImageView")[0].rotation, 0.25f);
}

TEST_F(StickerManagerTest, CaptionUpdatesOncePerEditAndRetargetsOnTextChanges) {
    auto controller = manager_->addCaptionText(std::string("Hello"), std::nullopt, 0, 1);
    ASSERT_TRUE(controller);
    const auto caption = controller->captionModel();
    EXPECT_GT(caption->nodeId(), 0);
    // A caption has no id of its own making on this side: its node id is the native caption's.
    EXPECT_EQ(caption->nodeId(), caption->shareCaption()->getId());
    tasks_->Clear();
    caption->setFontName(std::string("DejaVu Sans"));
    caption->setColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
    // Outside an edit bracket each setter pushes the caption by itself, two setters giving two
    // updates. Inside one, the text and the scale together give a single update at endEdit.
    EXPECT_EQ(tasks_->Count("UpdateCaption"), 2u);
    tasks_->Clear();
    controller->beginEdit();
    caption->setText(std::string("Hello there"));
    caption->setScale(1.5f);
    EXPECT_EQ(tasks_->Count("UpdateCaption"), 0u);
    controller->endEdit();
    EXPECT_EQ(tasks_->Count("UpdateCaption"), 1u);

    // Actions restored with the node of another session are aimed at this one by a text change,
    // not by a colour change.
    auto action = std::make_shared<ZanfoAlphaAction>();
    action->setToAlpha(1);
    action->setDuration(0.5f);
    ASSERT_EQ(controller->addFrameAnimation(action), 0);
    std::shared_ptr<KTPDictionary> stored = caption->toDictionary();
    // Writes into the stored form in place, so that the caption restored from it carries target
    // 999, a node this editor did not hand out.
    stored->pemrik_arrayValueForKey("actions")->items()[0].dictionary()->pemrik_setInt(999,
                                                                                       "targetID");
    auto restored = ZanfoCaptionSticker::initWithRestore(stored.get());
    ASSERT_EQ(restored->actions().size(), 1u);
    EXPECT_EQ(restored->actions()[0]->targetID(), 999);
    // The native caption has its animation from the restore already, before the manager adds it to
    // the engine.
    EXPECT_EQ(restored->shareCaption()->getFrameAnimationList().size(), 1u);
    auto again =
        std::dynamic_pointer_cast<ZanfoCaptionStickerController>(manager_->addSticker(restored));
    ASSERT_TRUE(again);
    ASSERT_GT(restored->nodeId(), 0);
    // This pushes the caption as well, but the target stays 999. Only the text change below walks
    // the actions and aims them at the present node.
    restored->setColor(platform::PlatformColor::RGBA(0, 0, 1, 1));
    EXPECT_EQ(restored->actions()[0]->targetID(), 999);
    restored->setText(std::string("Bye"));
    EXPECT_EQ(restored->actions()[0]->targetID(), restored->nodeId());
    // The engine holds the restored animation after the update.
    EXPECT_FALSE(restored->shareCaption()->getFrameAnimationList().empty());
}

TEST_F(StickerManagerTest, NativeRecordsFollowTheModel) {
    auto image = manager_->addImage(dir_->File("320x160.png"), 0.5, 1.25);
    auto gif = manager_->addGif(dir_->File("six"), 1.0, 2.5);
    ASSERT_TRUE(image && gif);
    image->sticker()->setCenter({160, 90});
    image->sticker()->setRotation(0.75);
    const auto record = image->image()->nativeModel();
    // The values are fractions of the 640x360 display: the centre 160/640 and 90/360 are both
    // 0.25, and the 180x90 box is 0.28125 by 0.25. For the 90x90 template below, the width is
    // 90/640 = 0.140625.
    EXPECT_EQ(record->stickerId, uint64_t(image->sticker()->stickerId()));
    EXPECT_EQ(record->resourcePath, dir_->File("320x160.png"));
    EXPECT_FLOAT_EQ(record->centerX, 0.25f);
    EXPECT_FLOAT_EQ(record->centerY, 0.25f);
    EXPECT_FLOAT_EQ(record->width, 0.28125f);
    EXPECT_FLOAT_EQ(record->height, 0.25f);
    EXPECT_FLOAT_EQ(record->rotation, 0.75f);
    // The same record, refreshed; its identity is the first request's.
    image->sticker()->refreshStickerId(7);
    image->sticker()->setRotation(0.5);
    // The second request hands back the same object with its values brought up to date, so a
    // holder of the earlier pointer sees the new rotation. The sticker id is left out of the
    // refresh and does not become 7.
    EXPECT_EQ(image->image()->nativeModel(), record);
    EXPECT_FLOAT_EQ(record->rotation, 0.5f);
    EXPECT_NE(record->stickerId, 7u);

    gif->sticker()->setIsMirror(true);
    const auto animated = gif->gif()->nativeModel();
    EXPECT_EQ(animated->resourcePath, dir_->File("six"));
    EXPECT_TRUE(animated->mirror);
    EXPECT_FALSE(animated->faceSticker);
    EXPECT_EQ(animated->startTime, 1'000'000);
    EXPECT_EQ(animated->duration, 2'500'000);
    EXPECT_FLOAT_EQ(animated->width, 0.140625f);
    EXPECT_FLOAT_EQ(animated->centerY, 0.5f);
}

// A display side of 0 leaves size and place at 0; values past the float range go as 0 with a log
// line: no NaN or infinity reaches the engine.
TEST_F(StickerManagerTest, NoNonFiniteValueReachesTheEngine) {
    testkit::UmbLogCapture log;
    // With a side of 0 the scale is 0, and dividing by the display's width would be 0/0, which is
    // NaN. The sticker is still accepted, with its size at 0.
    manager_->setDisplaySize({0, 360});
    auto flat = manager_->addImage(dir_->File("320x160.png"), 0, 1);
    ASSERT_TRUE(flat);
    EXPECT_TRUE(log.Contains("has a zero side"));
    auto tiny = ZanfoImageSticker::initWithImagePath(dir_->File("320x160.png"));
    // On a 1x1 display the normalised values equal the raw ones. 1e300 is finite as a double but
    // far beyond the largest float, about 3.4e38, so the conversion is where it would turn
    // infinite.
    tiny->setDisplaySize({1, 1});
    tiny->setSize({1e300, 1e300});
    tiny->setCenter({1e300, 1e300});
    manager_->addSticker(tiny);
    EXPECT_TRUE(log.Contains("is not a finite float"));
    for (const ImageViewArgs& view : tasks_->Records<ImageViewArgs>("AddImageView")) {
        for (float value : {view.x, view.y, view.width, view.height, view.rotation})
            EXPECT_TRUE(std::isfinite(value));
        EXPECT_EQ(view.width, 0.0f);
    }
    // Two adds are required because the loop above would pass without checking anything if no
    // record had arrived.
    EXPECT_EQ(tasks_->Count("AddImageView"), 2u);
    // The native record is filled apart from the view's arguments, so the same replacement by 0 is
    // checked there too.
    const auto record = tiny->nativeModel();
    EXPECT_EQ(record->width, 0.0f);
    EXPECT_EQ(record->centerX, 0.0f);
}

}  // namespace
}  // namespace zanfo
