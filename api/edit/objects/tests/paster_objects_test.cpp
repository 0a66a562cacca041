// The older paster objects: an animated package of ffmpeg-made pictures read from its folder and
// from its dictionary (frames, sections, minDuration, kernel picture, pictures kept inside the
// folder), the geometry conversions, the action notices, and the doodle's line data.
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoActionNotifications.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoICanvasLineData.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "platform/MainScreen.h"
#include "platform/NotificationCenter.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// The returned pointer owns the dictionary, so callers that pass .get() on must keep it alive for
// the call. Text that does not parse gives null.
std::shared_ptr<KTPDictionary> PasterParse(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

// Three 16x16 PNG frames p0.png, p1.png, p2.png made by ffmpeg, and copies of p1 and p2 without
// the extension (the kernel picture's names).
class PasterPackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // The image writer numbers from 1 unless told otherwise, and -start_number 0 gives p0 to
        // p2, the numbers that "pic" refers to in the config.
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=size=16x16:rate=4 -frames:v 3 "
                            "-start_number 0 " +
                            testkit::ShellQuote(dir_.File("p%d.png"))));
        // Checking the files here stops the test at the real cause, since a missing picture would
        // otherwise show up later as a paster that failed to load.
        for (const char* pic : {"p0.png", "p1.png", "p2.png"})
            ASSERT_TRUE(fs::is_regular_file(dir_.File(pic))) << pic;
        fs::copy_file(dir_.File("p1.png"), dir_.File("p1"));
        fs::copy_file(dir_.File("p2.png"), dir_.File("p2"));
    }

    // A package config with the given "extendSection" member text (or none).
    static std::string Config(const std::string& extra, const std::string& prefix = "p") {
        // Both arguments are pasted into the JSON text unescaped. The prefix lands inside the
        // quotes of "n", and extra follows a closed array, so it must be empty or start with a
        // comma. A frame's picture is the prefix, its "pic" number and ".png": "p" with 2 gives
        // p2.png. The same picture 1 serves two frames, so frame index and picture number differ.
        return R"({"type": 1, "x": 200, "y": 300, "w": 120, "h": 80, "a": 90, "du": 2.0, "n": ")" +
               prefix + R"(", "frameArry": [{"time": 0, "pic": 0}, {"time": 0.5, "pic": 1},
               {"time": 1.25, "pic": 2}, {"time": 1.5, "pic": 1}],
               "timeArry": [{"beginTime": 0, "endTime": 0.5, "minTime": 0.1, "maxTime": 0.9},
                            {"beginTime": 0.5, "endTime": 1.25, "shrink": 1},
                            {"beginTime": 1.25, "endTime": 2.0}])" +
               extra + "}";
    }

    std::string Picture(const std::string& name) const {
        // The paster is expected to hold resolved paths, so the expectation is resolved too, in
        // case the temporary folder is itself reached through a link. The call throws if the file
        // does not exist.
        return fs::canonical(dir_.File(name)).string();
    }

    testkit::TempDir dir_{"paster_objects"};
};

TEST_F(PasterPackageTest, FolderGivesFramesSectionsAndMinDuration) {
    struct Case {
        std::string extendSection;
        // The three section lengths add up to 2.0, and the section that may be stretched is taken
        // off: section 1 gives 2.0 - 0.75 = 1.25. Index 7 matches no section, so the whole 2.0
        // stays.
        double minDuration;
    };
    // Lengths 0.5, 0.75 and 0.75: none leaves out section 0, -1 leaves out none.
    const std::vector<Case> cases = {{"", 1.5},
                                     {R"(, "extendSection": -1)", 2.0},
                                     {R"(, "extendSection": 1)", 1.25},
                                     {R"(, "extendSection": 7)", 2.0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(testkit::WriteFileText(dir_.File("config.json"), Config(c.extendSection)));
        auto paster = ZanfoEffectPaster::initWithFile(dir_.path());
        ASSERT_NE(paster, nullptr) << c.extendSection;
        EXPECT_NEAR(paster->minDuration(), c.minDuration, 1e-6) << c.extendSection;
    }

    // Reads the config left by the last pass of the loop. The values checked from here on are the
    // same in all the cases, so the order of the cases does not matter to them.
    auto paster = ZanfoEffectPaster::initWithFile(dir_.path());
    ASSERT_NE(paster, nullptr);
    EXPECT_EQ(paster->path(), dir_.path());
    EXPECT_EQ(paster->icon(), dir_.File("icon.png"));
    EXPECT_EQ(paster->type(), 1);
    EXPECT_NEAR(paster->originDuration(), 2.0, 1e-6);
    // "x" and "y" are the centre, while the frame starts at its corner: 200 - 120 / 2 = 140 and
    // 300 - 80 / 2 = 260.
    EXPECT_EQ(paster->frame(), (ZanfoRect{{140, 260}, {120, 80}}));
    EXPECT_EQ(paster->position(), (ZanfoPoint{200, 300}));
    EXPECT_EQ(paster->size(), (ZanfoSize{120, 80}));
    EXPECT_EQ(paster->width(), 120);
    EXPECT_EQ(paster->height(), 80);
    EXPECT_EQ(paster->rotate(), 0.0) << "the folder path does not read \"a\"";
    EXPECT_FALSE(paster->kernelImage());

    // The second member is the picture number and not the position in the list, so the last frame
    // carries 1 again. These times have exact binary values, which lets the whole list be compared
    // without a tolerance.
    const std::vector<ZanfoEffectPasterFrameItem> frames = {{0.0, 0, Picture("p0.png")},
                                                            {0.5, 1, Picture("p1.png")},
                                                            {1.25, 2, Picture("p2.png")},
                                                            {1.5, 1, Picture("p1.png")}};
    EXPECT_EQ(paster->frameItems(), frames);
    // Members left out of a section read as zero or false: the second and third have no "minTime"
    // or "maxTime", and only the second sets "shrink".
    const std::vector<ZanfoEffectPasterTimeItem> sections = {
        {0.0, 0.5, false, 0.1, 0.9}, {0.5, 1.25, true, 0.0, 0.0}, {1.25, 2.0, false, 0.0, 0.0}};
    // Stops here on a wrong count, because the loop indexes the paster's list by the expected
    // size.
    ASSERT_EQ(paster->timeItems().size(), sections.size());
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& got = paster->timeItems()[i];
        EXPECT_NEAR(got.beginTime, sections[i].beginTime, 1e-6) << i;
        EXPECT_NEAR(got.endTime, sections[i].endTime, 1e-6) << i;
        EXPECT_EQ(got.shrink, sections[i].shrink) << i;
        EXPECT_NEAR(got.minTime, sections[i].minTime, 1e-6) << i;
        EXPECT_NEAR(got.maxTime, sections[i].maxTime, 1e-6) << i;
    }
}

TEST_F(PasterPackageTest, DictionaryKeepsRadiansSetsMinDurationAndChoosesTheKernel) {
    struct Case {
        std::string extra;
        double minDuration;
        std::string kernel;  // empty: none
    };
    // For section 2 the start is 1.25, where the frame with picture 2 begins, so p2 is chosen even
    // though "kerneframe" is 0, which counts as not given. With neither member, minDuration still
    // leaves out section 0, but no kernel picture is expected although a frame begins at 0.
    const std::vector<Case> cases = {
        // "kerneframe" names the picture itself, without an extension.
        {R"(, "kerneframe": 2)", 1.5, "p2"},
        // Else the frame starting where the extendable section begins.
        {R"(, "extendSection": 1)", 1.25, "p1"},
        {R"(, "extendSection": 2, "kerneframe": 0)", 1.25, "p2"},
        // A section nobody names, or no frame at its start: nothing chosen.
        {R"(, "extendSection": 5)", 2.0, ""},
        {"", 1.5, ""},
    };
    for (const Case& c : cases) {
        auto dictionary = PasterParse(Config(c.extra));
        ASSERT_NE(dictionary, nullptr) << c.extra;
        // The config text does not say where its pictures lie. The folder has to be added before
        // initWithDict, which gives no paster without it.
        dictionary->set("path", dir_.path());
        auto paster = ZanfoEffectPaster::initWithDict(dictionary.get());
        ASSERT_NE(paster, nullptr) << c.extra;
        // The config's 90 is in degrees and this path turns it into radians, 90 * pi / 180, unlike
        // the folder path, which leaves the rotation at 0.
        EXPECT_NEAR(paster->rotate(), std::numbers::pi / 2.0, 1e-6) << c.extra;
        EXPECT_NEAR(paster->minDuration(), c.minDuration, 1e-6) << c.extra;
        EXPECT_EQ(paster->kernelImage(),
                  c.kernel.empty() ? std::nullopt : std::optional<std::string>(Picture(c.kernel)))
            << c.extra;
        EXPECT_EQ(paster->path(), dir_.path());
        EXPECT_EQ(paster->position(), (ZanfoPoint{200, 300}));
        EXPECT_EQ(paster->frame(), (ZanfoRect{{140, 260}, {120, 80}}));
        ASSERT_EQ(paster->frameItems().size(), 4u);
        EXPECT_EQ(paster->frameItems()[2].picPath, Picture("p2.png"));
        EXPECT_EQ(paster->timeItems().size(), 3u);
    }
}

TEST_F(PasterPackageTest, PicturesOutsideTheFolderMakeNoPaster) {
    const fs::path outside = fs::path(dir_.path()) / "outside";
    const fs::path package = fs::path(dir_.path()) / "package";
    fs::create_directories(outside);
    fs::create_directories(package);
    // A real picture at the outer path shows that being found is not enough: "../outside/q" with
    // picture 0 names this existing file and must still be refused.
    fs::copy_file(dir_.File("p0.png"), outside / "q0.png");
    fs::copy_file(dir_.File("p1.png"), package / "p1.png");
    fs::copy_file(dir_.File("p2.png"), package / "p2.png");
    // p0.png of the package is a link that leads out of it.
    fs::create_symlink(outside / "q0.png", package / "p0.png");

    testkit::UmbLogCapture log;
    // Four ways out of the package: a relative step up, an absolute path, a step up hidden behind
    // a subfolder, and a plain name that is a link. The third reads as p0.png in the fixture's own
    // folder, which exists. In the fourth p1.png and p2.png are proper files, so one bad picture
    // is enough to refuse the whole paster.
    for (const std::string& prefix : {std::string("../outside/q"), std::string("/etc/p"),
                                      std::string("sub/../../p"), std::string("p")}) {
        const std::string config = Config("", prefix);
        ASSERT_TRUE(testkit::WriteFileText((package / "config.json").string(), config));
        EXPECT_EQ(ZanfoEffectPaster::initWithFile(package.string()), nullptr) << prefix;

        auto dictionary = PasterParse(config);
        dictionary->set("path", package.string());
        // Drops what the folder path logged, so that the check below can be met only by the
        // dictionary path's own message.
        log.Clear();
        EXPECT_EQ(ZanfoEffectPaster::initWithDict(dictionary.get()), nullptr) << prefix;
        EXPECT_TRUE(log.Contains("outside", "ZanfoEffectPaster")) << prefix;
    }

    // No config, a config that is no object, a dictionary without its folder.
    EXPECT_EQ(ZanfoEffectPaster::initWithFile(outside.string()), nullptr);
    // Valid JSON with an array at the top, so this tests the kind of value and not the parser.
    ASSERT_TRUE(testkit::WriteFileText((package / "config.json").string(), "[1, 2]"));
    EXPECT_EQ(ZanfoEffectPaster::initWithFile(package.string()), nullptr);
    EXPECT_EQ(ZanfoEffectPaster::initWithDict(PasterParse(Config("")).get()), nullptr);
    EXPECT_EQ(ZanfoEffectPaster::initWithDict(nullptr), nullptr);
}

TEST_F(PasterPackageTest, CopyAnotherTakesPlacementAndPackageOnly) {
    ASSERT_TRUE(testkit::WriteFileText(dir_.File("config.json"), Config("")));
    auto paster = ZanfoEffectPaster::initWithFile(dir_.path());
    ASSERT_NE(paster, nullptr);
    // These values differ from the defaults, so each check on the copy below would fail if the
    // value were carried over.
    paster->setStartTime(1.0);
    paster->setEndTime(4.0);
    paster->setRotate(0.5);
    paster->setMirror(true);
    paster->actions().push_back(std::make_shared<ZanfoAlphaAction>());

    auto copy = paster->copyAnother();
    EXPECT_NE(copy->vid(), paster->vid());
    EXPECT_EQ(copy->type(), 1);
    EXPECT_EQ(copy->path(), paster->path());
    EXPECT_EQ(copy->name(), paster->name());
    EXPECT_EQ(copy->frame(), paster->frame());
    EXPECT_EQ(copy->width(), 120);
    EXPECT_EQ(copy->startTime(), 0.0);
    EXPECT_EQ(copy->rotate(), 0.0);
    EXPECT_FALSE(copy->mirror());
    EXPECT_EQ(copy->allActions(), nullptr);
    // The copy keeps the package's path but not what was read from it, so its frame list is empty
    // and its shortest duration is 0.
    EXPECT_TRUE(copy->frameItems().empty());
    EXPECT_EQ(copy->minDuration(), 0.0);
}

// Every post of the two action names on the default centre, with its object.
class PasterNotices {
  public:
    PasterNotices() {
        const auto& center = platform::NotificationCenter::Default();
        for (std::string_view name : {kNotificationAddAction, kNotificationRemoveAction}) {
            // The callback holds this, so the object must stay where it is while the observers are
            // registered; copying or moving it would leave them writing to the first one.
            tokens_.push_back(center->AddObserver(
                std::string(name), [this](std::string_view posted, const std::any& object) {
                    // The pointer form of any_cast gives null on another type instead of throwing.
                    // The match is exact: a post holding a shared_ptr to a derived action would be
                    // recorded as nullptr and fail the comparison.
                    const auto* action = std::any_cast<std::shared_ptr<ZanfoAction>>(&object);
                    // The name arrives as a view, so it is copied into a string that outlives the
                    // callback.
                    posts.push_back({std::string(posted), action ? *action : nullptr});
                }));
        }
    }
    std::vector<std::pair<std::string, std::shared_ptr<ZanfoAction>>> posts;

  private:
    // Declared after posts and therefore destroyed before it, so the list the callbacks write to
    // outlives the tokens.
    std::vector<platform::NotificationCenter::Token> tokens_;
};

TEST(PasterBaseTest, RunActionListsOnceAndPostsEachTime) {
    // Must exist before the first runAction, since posts made earlier would not be recorded.
    PasterNotices notices;
    ZanfoEffectStaticImage image;
    image.setEffectVid(321);
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    auto scale = std::make_shared<ZanfoScaleAction>();

    image.runAction(alpha);
    image.runAction(alpha);
    ASSERT_NE(image.allActions(), nullptr);
    EXPECT_EQ(*image.allActions(), ZanfoEffectPasterBase::ActionList{alpha});
    // Running an action stamps it with the effect's id, which ties the action to its target.
    EXPECT_EQ(alpha->targetID(), 321);
    EXPECT_EQ(image.getNodeID(), 321);
    EXPECT_FALSE(image.isVideoStream());

    image.stopAction(scale);  // never ran: still announced
    image.runAction(scale);
    // Announces the removal of each listed action in list order, alpha before scale, and leaves
    // the list empty.
    image.stopAllActions();
    EXPECT_TRUE(image.actions().empty());

    using Post = std::pair<std::string, std::shared_ptr<ZanfoAction>>;
    const std::vector<Post> want = {
        {"kNotificationAddAction", alpha},    {"kNotificationAddAction", alpha},
        {"kNotificationRemoveAction", scale}, {"kNotificationAddAction", scale},
        {"kNotificationRemoveAction", alpha}, {"kNotificationRemoveAction", scale}};
    // Actions compare by pointer here, so this checks the order of the posts and that they carry
    // the very same objects.
    EXPECT_EQ(notices.posts, want);
}

TEST(PasterBaseTest, GeometryConversionsAndTheActionList) {
    ZanfoEffectStaticImage paster;
    // With no actions allActions gives null, not an empty list, so callers must test it before
    // following it; actions() gives the list itself.
    EXPECT_EQ(paster.allActions(), nullptr);
    paster.setDisplaySize({720, 1280});
    paster.setWidth(0.5);
    paster.setHeight(0.125);
    paster.setFrame({{270, 480}, {180, 320}});
    // The centre comes from corner plus half the size: 270 + 90 = 360 and 480 + 160 = 640.
    EXPECT_EQ(paster.position(), (ZanfoPoint{360, 640}));
    EXPECT_EQ(paster.size(), (ZanfoSize{180, 320}));
    EXPECT_EQ(paster.width(), 0.5) << "the frame leaves the second size pair alone";
    // Each value is divided by its side of the display: 360 / 720 and 640 / 1280 give 0.5, 180 /
    // 720 and 320 / 1280 give 0.25.
    EXPECT_EQ(paster.convertToRatioPasterSize(), (PasterPosition{0.5, 0.5, 0.25, 0.25}));
    EXPECT_EQ(paster.convertToPasterBaseSize(), (PasterPosition{0.5, 0.5, 0.25, 0.25}));
    // Back from fractions: position and the width/height pair times the display.
    paster.setPosition({0.25, 0.75});
    // The size comes from the width and height set above and not from the frame: 0.25 * 720 = 180,
    // 0.75 * 1280 = 960, 0.5 * 720 = 360 and 0.125 * 1280 = 160.
    EXPECT_EQ(paster.convertToDisplaySize(), (PasterPosition{180, 960, 360, 160}));

    testkit::UmbLogCapture log;
    // Only the width is zero. The values across it become 0 instead of being divided by zero,
    // while y is still divided by 1280.
    paster.setDisplaySize({0, 1280});
    const PasterPosition ratio = paster.convertToRatioPasterSize();
    EXPECT_EQ(ratio.x, 0.0);
    EXPECT_EQ(ratio.width, 0.0);
    EXPECT_DOUBLE_EQ(ratio.y, 0.75 / 1280);
    EXPECT_TRUE(log.Contains("no area", "ZanfoEffectPasterBase"));

    // Restored actions: known kinds in order; no type, another type or no object skipped.
    auto array = PasterParse(R"({"a": [{"type": "alpha", "fromAlpha": 0.5}, {}, {"type": "zoom"},
                                        3, {"type": "scale", "toScale": 2}]})")
                     ->pemrik_arrayValueForKey("a");
    paster.convertFromJsonActions(array.get());
    ASSERT_EQ(paster.actions().size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<ZanfoAlphaAction>(paster.actions()[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<ZanfoScaleAction>(paster.actions()[1]), nullptr);
    const auto written = paster.convertActions();
    ASSERT_EQ(written->size(), 2u);
    EXPECT_EQ(written->items()[0].dictionary()->pemrik_stringValueForKey("type"), "alpha");

    // An action already in the list is not added a second time, and null is ignored, so the count
    // stays at 2.
    paster.addAction(paster.actions()[0]);
    paster.addAction(nullptr);
    EXPECT_EQ(paster.actions().size(), 2u);
    paster.resetActions({});
    EXPECT_TRUE(paster.actions().empty());
}

// The path is kept as given, and two effects made from the same path are told apart by their ids.
TEST(PasterBaseTest, ImageEffectFromAFileHasANewIdAndNoName) {
    auto first = ZanfoEffectImage::initWithFile("/data/mark.png");
    auto second = ZanfoEffectImage::initWithFile("/data/mark.png");
    EXPECT_EQ(first->path(), "/data/mark.png");
    EXPECT_FALSE(first->icon());
    EXPECT_FALSE(first->name());
    EXPECT_NE(first->vid(), second->vid());
    EXPECT_EQ(first->minDuration(), 0.0);
}

// Sets the main screen for one test and puts the default back.
class CanvasScreenGuard {
  public:
    explicit CanvasScreenGuard(platform::ScreenSize size) { platform::SetMainScreenSize(size); }
    // Restores the default and not the size found at construction, so a nested guard would not
    // bring back the outer one's size. As a destructor it also runs when an assertion leaves the
    // test early.
    ~CanvasScreenGuard() { platform::SetMainScreenSize(platform::kDefaultMainScreenSize); }
};

TEST(CanvasLineDataTest, NewLinesTakeTheMainScreenAndFollowTheirDisplay) {
    EXPECT_EQ(ZanfoICanvasLineData().displaySize(), (ZanfoSize{360, 640}));
    // The guard needs a name: an unnamed one would be destroyed at the end of this statement and
    // the default screen would be back before the line is made.
    CanvasScreenGuard screen({300, 600});
    ZanfoICanvasLineData line;
    EXPECT_EQ(line.displaySize(), (ZanfoSize{300, 600}));
    line.setLineWidth(15);
    line.addPoint({150, 300});
    line.addPoint({300, 60});
    // Width and points are stored as fractions of the display in force when they are set. The
    // width is measured against the display's width, 15 / 300 = 0.05; the second point becomes 300
    // / 300 = 1.0 and 60 / 600 = 0.1.
    EXPECT_EQ(line.normalizedLineWidth(), 0.05);
    EXPECT_EQ(line.normalizedPoints(), (std::vector<ZanfoPoint>{{0.5, 0.5}, {1.0, 0.1}}));

    // Redrawn on a 600 x 600 view: x doubles, y stays, the width doubles.
    line.setDisplaySize({600, 600});
    // The stored fractions do not change with the display and are scaled on reading: 1.0 * 600 =
    // 600 and 0.1 * 600 = 60, and below 0.05 * 600 = 30 for the width.
    EXPECT_EQ(line.points(), (std::vector<ZanfoPoint>{{300, 300}, {600, 60}}));
    EXPECT_DOUBLE_EQ(line.lineWidth(), 30);

    // A display without area records nothing and reads width 0; the width is stored as given.
    line.setDisplaySize({0, 600});
    line.addPoint({1, 1});
    EXPECT_EQ(line.normalizedPoints().size(), 2u);
    EXPECT_EQ(line.lineWidth(), 0.0);
    line.setLineWidth(4);
    EXPECT_EQ(line.normalizedLineWidth(), 4.0);
    // A point given as fractions needs no display and is not clamped to the range 0 to 1, so it is
    // kept even now.
    line.addNormalizedPoint({2, -1});
    EXPECT_EQ(line.normalizedPoints().back(), (ZanfoPoint{2, -1}));

    platform::SetMainScreenSize({-1, 5});  // refused
    // The refused size leaves the guard's 300 x 600 in force and does not fall back to the
    // default.
    EXPECT_EQ(ZanfoICanvasLineData().displaySize(), (ZanfoSize{300, 600}));
}

}  // namespace
}  // namespace zanfo
