// ZanfoPasterManager with a counting paster render: controllers made from packages (animated
// paster, bubble caption) and texts, their placement, hit tests on overlapping pasters and at
// span ends, the edit cycle's removals and re-adds by kind (counted), deletion and the removal
// of all controllers of one kind with the delegate told, and packages or values that are refused
// without a controller being listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoPasterManager.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "platform/DataRoot.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace paster_manager_test {
namespace {

namespace fs = std::filesystem;
using namespace zanfo;

// The tests drive a real manager between two in-memory recorders: the render logs every request it
// gets and the delegate logs the controllers it is told about. Most checks compare those logs as
// whole ordered lists, so an extra, missing or misplaced request fails the test. The logs only
// grow, so a test clears them before a step whose requests it wants to see alone. Package folders
// are built once for the suite, while manager, render and delegate are new for each test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records each request as "<operation> <kind> <image?>" and answers `answer`.
class CountingPasterRender : public ZanfoIPasterRender {
  public:
    // The paster itself is ignored; only the kind of request is logged. To check which object was
    // passed, a test has to use the removal log.
    int32_t addGifPaster(const std::shared_ptr<ZanfoEffectPaster>&) override {
        return Put("addGif");
    }
    int32_t addSubtitlePaster(const std::shared_ptr<ZanfoEffectSubtitle>&,
                              const std::shared_ptr<const ZanfoTextImage>& image) override {
        // The suffix depends on the pointer alone: a default-constructed picture still counts as
        // an image, and only a null pointer gives the plain name.
        return Put(image ? "addSubtitle image" : "addSubtitle");
    }
    int32_t addCaptionPaster(const std::shared_ptr<ZanfoEffectCaption>&,
                             const std::shared_ptr<const ZanfoTextImage>& image) override {
        return Put(image ? "addCaption image" : "addCaption");
    }
    // Besides the log line, the paster is kept, so a test can compare it with the controller's own
    // effect object.
    int32_t removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& p) override {
        removed.push_back(p);
        return Put("remove");
    }
    // The request is logged before the answer is returned, so a refused request appears in the log
    // just like an accepted one.
    int32_t Put(const std::string& call) {
        calls.push_back(call);
        return answer;
    }
    size_t Count(const std::string& call) const {
        return size_t(std::count(calls.begin(), calls.end(), call));
    }
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<ZanfoEffectPasterBase>> removed;
    // Returned for every request, whatever its kind. 0 stands for success; a negative value makes
    // the render refuse all that follows until it is changed.
    int32_t answer = 0;
};

class RecordingManagerDelegate : public ZanfoPasterManagerDelegate {
  public:
    void pasterManagerWillDeletePasterController(
        const std::shared_ptr<ZanfoPasterController>& c) override {
        // Repeats are kept on purpose: telling the delegate twice about one controller gives two
        // entries, which the deletion test counts.
        told.push_back(c);
    }
    std::vector<std::shared_ptr<ZanfoPasterController>> told;
};

class PasterManagerTest : public ::testing::Test {
  protected:
    // Makes two packages: "six", an animated paster, and "bubble", a copy of its files with the
    // config replaced. The copy keeps the numbered pictures, so the new config can go on naming
    // them by "a" and a picture number.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("paster_manager");
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(dir_->File("six")));
        fs::copy(dir_->File("six"), dir_->File("bubble"));
        // The "pText" key is what makes this package a caption instead of an animated paster. Its
        // text runs from 0.25 s to 1.25 s within a package lasting 1.5 s, the values the first
        // test reads back.
        ASSERT_TRUE(testkit::WriteFileText(
            dir_->File("bubble/config.json"),
            R"({"pText":"Hi","x":80,"y":80,"w":160,"h":160,"du":1.5,"n":"a","tLeft":80,)"
            R"("tTop":80,"tWidth":120,"tHeight":40,"tBegin":0.25,"tEnd":1.25,)"
            R"("frameArry":[{"time":0,"pic":1},{"time":0.5,"pic":2}],)"
            R"("timeArry":[{"beginTime":0,"endTime":1.5}]})"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The fixture keeps its own shared pointers to the render and the delegate, so tests can read
    // the logs and change the answer after handing both to the manager. The display size has to be
    // set before a controller is added, since new ones are placed in the middle of it.
    void SetUp() override {
        render_ = std::make_shared<CountingPasterRender>();
        delegate_ = std::make_shared<RecordingManagerDelegate>();
        manager_ = ZanfoPasterManager::init();
        manager_->setPasterRender(render_);
        manager_->setDelegate(delegate_);
        manager_->setDisplaySize({640, 360});
        // Deliberately different from the display size, so that a controller mixing up the two
        // would fail the size checks.
        manager_->setOutputSize({1280, 720});
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<CountingPasterRender> render_;
    std::shared_ptr<RecordingManagerDelegate> delegate_;
    std::shared_ptr<ZanfoPasterManager> manager_;
};
std::unique_ptr<testkit::TempDir> PasterManagerTest::dir_;

TEST_F(PasterManagerTest, ControllersFromPackagesAndTexts) {
    // The two numbers are a start and a duration, not a start and an end: 0.5 plus 2.0 gives the
    // end time 2.5 expected below.
    auto gif = manager_->addPaster(dir_->File("six"), 0.5, 2.0);
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->pasterType(), ZanfoPasterController::kTypePaster);
    EXPECT_EQ(gif->pasterStartTime(), 0.5);
    EXPECT_EQ(gif->pasterEndTime(), 2.5);
    // The position is the paster's centre, here half of 640x360, not its top left corner.
    EXPECT_EQ(gif->pasterPosition(), (ZanfoPoint{320, 180}));
    EXPECT_EQ(gif->pasterSize(), (ZanfoSize{160, 160}));
    EXPECT_EQ(gif->displaySize(), (ZanfoSize{640, 360}));
    EXPECT_EQ(gif->outputSize(), (ZanfoSize{1280, 720}));
    EXPECT_EQ(gif->effectPaster()->path(), dir_->File("six"));
    // This is the package's own length, which stays 1.5 s although 2 s were asked for.
    EXPECT_EQ(gif->originDuration(), 1.5);

    // Despite its name, this call also lists the controller, as the list check further down shows.
    auto caption = manager_->createPasterControllerWithPath(dir_->File("bubble"), 0, 3);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->pasterType(), ZanfoPasterController::kTypeCaption);
    EXPECT_EQ(caption->subtitle(), "Hi");
    EXPECT_EQ(caption->pasterPosition(), (ZanfoPoint{320, 180}));
    EXPECT_DOUBLE_EQ(caption->originTextBeginTime(), 0.25);
    // The duration is the difference of the package's text times: 1.25 - 0.25 = 1.0.
    EXPECT_DOUBLE_EQ(caption->originTextDuration(), 1.0);

    // The bounds' origin is not used: the subtitle sits in the middle all the same.
    auto subtitle = manager_->addSubtitle("Words", {{50, 50}, {200, 40}}, 1, 1);
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->pasterType(), ZanfoPasterController::kTypeSubtitle);
    // Centring gives the corner: (640 - 200) / 2 = 220 and (360 - 40) / 2 = 160.
    EXPECT_EQ(subtitle->pasterFrame(), (ZanfoRect{{220, 160}, {200, 40}}));
    EXPECT_EQ(subtitle->subtitle(), "Words");

    // The list keeps the order in which controllers were added, whatever their kind.
    EXPECT_EQ(manager_->getAllPasterControllers(),
              (ZanfoPasterManager::ControllerList{gif, caption, subtitle}));
    EXPECT_EQ(manager_->getPasterControllerByObj(caption), caption);
    // A controller built directly, not through the manager, is not in the list, so the lookup
    // returns null.
    EXPECT_FALSE(manager_->getPasterControllerByObj(
        ZanfoPasterController::initWithEffect(std::make_shared<ZanfoEffectPaster>())));
    EXPECT_TRUE(render_->calls.empty());  // nothing reaches the engine yet
}

TEST_F(PasterManagerTest, HitTestFindsTheTopmostInItsSpan) {
    // Both subtitles are centred on the same point, so they overlap, and the one added later
    // counts as the topmost. The lower one spans 0 to 4 s and the upper one only 1 to 2 s.
    auto below = manager_->addSubtitle("below", {{0, 0}, {200, 100}}, 0, 4);
    auto above = manager_->addSubtitle("above", {{0, 0}, {100, 50}}, 1, 1);
    ASSERT_TRUE(below && above);
    // above: x 270..370, y 155..205; below: x 220..420, y 130..230.
    struct Case {
        double x, y, time;
        std::shared_ptr<ZanfoPasterController> found;
    };
    // A point must lie in both the box and the time span. At (320, 180) the upper subtitle wins up
    // to 2.0 s inclusive, and just after that the lower one is found. Near edges belong to the
    // box, so (270, 155) hits the upper one; far edges do not, so x 370 falls through to the lower
    // one and x 420 hits nothing. A NaN coordinate or time finds nothing.
    const Case cases[] = {
        {320, 180, 1.5, above},    {320, 180, 2.0, above},  // end included
        {320, 180, 2.0001, below}, {320, 180, 0.999, below},  {270, 155, 1.5, above},
        {370, 180, 1.5, below},  // far edge outside
        {220, 130, 4.0, below},    {420, 180, 1.0, nullptr},  {320, 180, 4.01, nullptr},
        {kNaN, 180, 1.5, nullptr}, {320, 180, kNaN, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager_->touchPoint({c.x, c.y}, c.time), c.found)
            << c.x << "," << c.y << " at " << c.time;
    }
    // The same half-open rule on a unit square: x 0 is inside and x 1 is outside.
    EXPECT_TRUE(ZanfoPasterManager::pointContainInRect({0, 0}, {{0, 0}, {1, 1}}));
    EXPECT_FALSE(ZanfoPasterManager::pointContainInRect({1, 0.5}, {{0, 0}, {1, 1}}));
}

// The edit cycle takes each kind out of the engine when it begins and adds it back by its kind.
TEST_F(PasterManagerTest, EditCycleRemovesAndAddsBackByKind) {
    auto gif = manager_->addPaster(dir_->File("six"), 0, 2);
    auto caption = manager_->addPaster(dir_->File("bubble"), 0, 2);
    auto subtitle = manager_->addSubtitle("s", {{0, 0}, {10, 10}}, 0, 2);
    struct Case {
        std::shared_ptr<ZanfoPasterController> controller;
        std::string add;
        std::string addWithImage;  // "" : not added on that road
    };
    const Case cases[] = {
        {gif, "addGif", ""},
        {caption, "addCaption", "addCaption image"},
        {subtitle, "addSubtitle", "addSubtitle image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.add);
        // All three controllers share one render, so the previous case's requests must be dropped
        // before whole lists are compared.
        render_->calls.clear();
        // The removal is sent at this first step, before the edit has started. Comparing the whole
        // list also proves that nothing else was sent.
        c.controller->editWillStart();
        EXPECT_EQ(render_->calls, std::vector<std::string>{"remove"});
        EXPECT_EQ(render_->removed.back(), c.controller->effectPaster());
        c.controller->editDidStart();
        // The manager holds the controller as the current one only between the start of the edit
        // and its completion, by either road.
        EXPECT_EQ(manager_->getCurrentEditPasterController(), c.controller);
        c.controller->editCompleted();
        EXPECT_FALSE(manager_->getCurrentEditPasterController());
        EXPECT_EQ(render_->calls, (std::vector<std::string>{"remove", c.add}));

        render_->calls.clear();
        c.controller->editWillStart();
        c.controller->editDidStart();
        // The picture is empty but not null, so the render logs the request with the image suffix.
        c.controller->editCompletedWithImage(std::make_shared<ZanfoTextImage>());
        EXPECT_FALSE(manager_->getCurrentEditPasterController());
        std::vector<std::string> expected{"remove"};
        // An animated paster completed with an image is not added back, so its removal stays the
        // only request.
        if (!c.addWithImage.empty()) expected.push_back(c.addWithImage);
        EXPECT_EQ(render_->calls, expected);
    }
    // A refused re-add is logged; the controller stays listed.
    render_->answer = -3;
    // The capture has to exist before the call whose log line it should see.
    testkit::UmbLogCapture log;
    gif->editCompleted();
    EXPECT_TRUE(log.Contains("not added again"));
    // The refusal leaves all three controllers listed, including the one that is now out of the
    // engine.
    EXPECT_EQ(manager_->getAllPasterControllers().size(), 3u);
}

TEST_F(PasterManagerTest, DeletionAndRemovalByKind) {
    auto gif = manager_->addPaster(dir_->File("six"), 0, 2);
    auto caption = manager_->addPaster(dir_->File("bubble"), 0, 2);
    auto subtitle = manager_->addSubtitle("s", {{0, 0}, {10, 10}}, 0, 2);
    auto gif2 = manager_->addPaster(dir_->File("six"), 2, 2);
    // The controllers need views here because the test closes one by gesture and checks whether
    // others are still in their superview. A 1x1 offscreen view is enough for both.
    for (const auto& c : {gif, caption, subtitle, gif2}) {
        c->setPasterView(
            ZanfoPasterBaseView::init(std::make_shared<platform::OffscreenView>(1, 1)));
    }

    // Delete: the delegate is told (listed or not); engine and view untouched.
    EXPECT_TRUE(manager_->deletePasterController(subtitle));
    // A second deletion returns false because the controller is already off the list, yet the
    // delegate is told again, hence the two entries.
    EXPECT_FALSE(manager_->deletePasterController(subtitle));
    EXPECT_EQ(delegate_->told.size(), 2u);
    EXPECT_TRUE(render_->calls.empty());
    EXPECT_TRUE(subtitle->pasterView()->inSuperview());

    // Closing a view removes its controller from the list and its paster from the engine.
    ASSERT_EQ(caption->pasterView()->handleGesture(
                  ZanfoPasterGesture::Of(ZanfoPasterGesture::Kind::kClose)),
              0);
    // The log was empty up to here, so this single removal comes from the close gesture. The
    // subtitle was deleted earlier, which leaves only the two animated pasters listed.
    EXPECT_EQ(render_->calls, std::vector<std::string>{"remove"});
    EXPECT_EQ(manager_->getAllPasterControllers(), (ZanfoPasterManager::ControllerList{gif, gif2}));

    // Only the animated pasters go; each leaves the engine and its superview, the delegate told.
    auto again = manager_->addPaster(dir_->File("bubble"), 0, 1);
    // The earlier deletions left entries behind; without clearing, the exact lists below could not
    // match.
    delegate_->told.clear();
    render_->calls.clear();
    manager_->removeAllNormalPasterControllers();
    EXPECT_EQ(render_->calls, (std::vector<std::string>{"remove", "remove"}));
    EXPECT_EQ(delegate_->told, (ZanfoPasterManager::ControllerList{gif, gif2}));
    EXPECT_FALSE(gif->pasterView()->inSuperview());
    EXPECT_EQ(manager_->getAllPasterControllers(), (ZanfoPasterManager::ControllerList{again}));
    // The only subtitle was deleted above, so this removes nothing and the caption stays.
    manager_->removeAllSubtitlePasterControllers();
    EXPECT_EQ(manager_->getAllPasterControllers().size(), 1u);
    manager_->removeAllCaptionPasterControllers();
    EXPECT_TRUE(manager_->getAllPasterControllers().empty());

    // Without a render the lists still change (logged).
    manager_->addSubtitle("t", {{0, 0}, {1, 1}}, 0, 1);
    manager_->setPasterRender({});
    testkit::UmbLogCapture log;
    manager_->removeAllPasterControllers();
    EXPECT_TRUE(manager_->getAllPasterControllers().empty());
    EXPECT_TRUE(log.Contains("no render"));
}

// A relative package folder is read under the data root's home (the parent of Documents), not
// under the process's working folder.
TEST_F(PasterManagerTest, RelativePackageFolderJoinsTheDataRoot) {
    testkit::TempDir root("paster_manager_root");
    platform::SetDataRoot(root.path());
    const fs::path home = fs::path(platform::DocumentsDir()).parent_path();
    fs::create_directories(home / "packages");
    fs::copy(dir_->File("six"), home / "packages" / "six", fs::copy_options::recursive);
    auto controller = manager_->addPaster("packages/six", 0, 1);
    // This stands ahead of the ASSERT lines because a failed one returns from the test at once and
    // would skip it. The checks after it also show that the controller holds full paths, fixed
    // when it was added.
    platform::SetDataRoot("");
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->effectPaster()->path(), (home / "packages" / "six").string());
    ASSERT_TRUE(controller->frames());
    // A picture's path is the full package folder, the package's name "a", the picture number 1
    // and ".png".
    EXPECT_EQ(controller->frames()->front().picPath,
              (home / "packages" / "six" / "a1.png").string());
}

// Packages the factory refuses and values that are not usable: nothing listed, a log line.
TEST_F(PasterManagerTest, BadPackagesAndValuesListNothing) {
    const std::string picture = dir_->File("six/a1.png");
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config.json
    };
    // Two cases use a name with ".." that leads out of the package folder, once for an animated
    // paster and once for a caption, since both kinds have to refuse it.
    const Case packages[] = {
        {"missing", nullptr},
        {"not an object", "[1, 2, 3]"},
        {"not json", "{\"n\": \"a\""},
        {"escaping name", R"({"n": "../six/a", "frameArry": [{"time": 0, "pic": 1}]})"},
        {"escaping caption",
         R"({"pText": "x", "n": "../a", "frameArry": [{"time": 0, "pic": 1}]})"},
    };
    for (const Case& c : packages) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_->File(std::string("bad/") + c.name);
        fs::create_directories(folder);
        if (c.config) ASSERT_TRUE(testkit::WriteFileText(folder + "/config.json", c.config));
        testkit::UmbLogCapture log;
        EXPECT_FALSE(manager_->addPaster(folder, 0, 1));
        EXPECT_FALSE(log.Lines().empty());
    }
    {
        // A config.json above the package reader's limit.
        const std::string folder = dir_->File("bad/huge");
        fs::create_directories(folder);
        // The text is well-formed JSON with a name of 64 << 20 = 67,108,864 characters, so it is
        // the size and not the syntax that is put to the test.
        ASSERT_TRUE(testkit::WriteFileText(folder + "/config.json",
                                           "{\"n\":\"" + std::string(64 << 20, 'a') + "\"}"));
        testkit::UmbLogCapture log;
        EXPECT_FALSE(manager_->addPaster(folder, 0, 1));
        EXPECT_FALSE(log.Lines().empty());
    }
    const double inf = std::numeric_limits<double>::infinity();
    // In the last pair each value is finite, but their sum, 2e308, is beyond the largest double
    // (about 1.8e308), so the end time would be infinite.
    const std::pair<double, double> times[] = {
        {kNaN, 1}, {0, kNaN}, {inf, 1}, {1, -1}, {1e308, 1e308}};
    for (const auto& [start, duration] : times) {
        // A new capture for each pair makes sure every pair logs something; it does not tell which
        // of the two calls did.
        testkit::UmbLogCapture log;
        EXPECT_FALSE(manager_->addPaster(dir_->File("six"), start, duration)) << start;
        EXPECT_FALSE(manager_->addSubtitle("x", {{0, 0}, {1, 1}}, start, duration)) << start;
        EXPECT_FALSE(log.Lines().empty());
    }
    EXPECT_FALSE(manager_->addSubtitle("x", {{0, 0}, {kNaN, 1}}, 0, 1));
    EXPECT_FALSE(manager_->addSubtitle("x", {{0, 0}, {-1, 1}}, 0, 1));
    // One check at the end covers every refusal above, as nothing in this test was added
    // successfully.
    EXPECT_TRUE(manager_->getAllPasterControllers().empty());
}

// Packages that read but lie about themselves: listed, with what could be read.
TEST_F(PasterManagerTest, LyingPackagesReadWhatTheyCan) {
    struct Case {
        const char* name;
        const char* config;
    };
    // Unlike the refused packages, these give a controller, and the unreadable values are left
    // out. The last case also has a name leading out of the folder, but it lists no frames: the
    // caption is made and merely has no kernel picture.
    const Case cases[] = {
        {"wrong kinds",
         R"({"x": "a", "w": [], "du": {}, "frameArry": 5, "timeArry": "t", "n": 3})"},
        {"negative picture", R"({"n": "a", "frameArry": [{"time": 0, "pic": -4}]})"},
        {"extend names nothing",
         R"({"n": "a", "extendSection": 9, "timeArry": [{"beginTime": 0, "endTime": 1}]})"},
        {"caption of wrong kinds", R"({"pText": 5, "tLeft": "x", "tBegin": [], "fontId": "7"})"},
        {"kernel picture outside", R"({"pText": "x", "n": "../../six/a", "kerneframe": 1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_->File(std::string("lying/") + c.name);
        fs::create_directories(folder);
        ASSERT_TRUE(testkit::WriteFileText(folder + "/config.json", c.config));
        auto controller = manager_->addPaster(folder, 0, 1);
        ASSERT_TRUE(controller);
        // The dereference in the message runs only if the expectation fails, which is when there
        // is a value to print.
        EXPECT_FALSE(controller->kernelImage()) << *controller->kernelImage();
        // No case gives a usable width and height: the first has an array as "w" and the others
        // leave both out, so the size stays zero.
        EXPECT_EQ(controller->pasterSize(), (ZanfoSize{0, 0}));
    }
}

}  // namespace
}  // namespace paster_manager_test
