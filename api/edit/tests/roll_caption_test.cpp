// Roll captions through the editor's composer: the layout of one line (margins on a 375x667
// display, the room filled at R / F x 16 points, F against hb-shape's advances of DejaVu Sans at
// 16 px, outline widths), the composer's own seedable gap generator, what show hands the engine on
// an edit of one 12.5 s clip at 160x90 (views, registered items, an end of 0 becoming 12.5, one
// generation only) and records (jq over the saved project file), the faults mended (a refused
// view is skipped and show answers false; a display side of 0 never reaches the engine), bad
// input (long texts, missing fonts, items of the wrong kinds), and the two unsupported stubs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoPlimsaFaceMap.h"
#include "api/edit/ZanfoRollCaptionComposer.h"
#include "api/edit/ZanfoVodPublishManager.h"
#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoPasterDictionary.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "platform/text/FontCatalog.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace roll_caption_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using ItemList = ZanfoRollCaptionComposer::ItemList;
using Status = ZanfoRollCaptionLabel::Status;

constexpr ZanfoSize kPhone{375, 667};
// The saved project's roll-caption items, as jq prints them.
constexpr const char* kRecorded =
    "[.Timeline.PasterTracks[]|select(.Type==\"roll_captions\")|[.Items[]|[.Text,.TimelineIn,"
    ".TimelineOut]]]";

// A delegate answering a fixed display size and keeping what it is told.
class FixedDisplay : public ZanfoRollCaptionComposerDelegate {
  public:
    explicit FixedDisplay(ZanfoSize size) : size_(size) {}
    ZanfoSize rollCaptiongetDisplaySize() override { return size_; }
    void rollCaptionComposerDidUpdateData(const ItemList& list) override { told.push_back(list); }
    std::vector<ItemList> told;

  private:
    ZanfoSize size_;
};

std::shared_ptr<ZanfoRollCaptionItemStyle> Item(const std::string& text, double start, double end) {
    auto item = ZanfoRollCaptionItemStyle::initWithText(text, start);
    item->setEndTime(end);
    return item;
}

std::string DejaVuFile() {
    return platform::text::FontCatalog::MatchFile("sans-serif");
}

// hb-shape's advances of `text` in DejaVu Sans at 16 px, to 1/64 px.
double HbShapeWidth(const std::string& text) {
    const auto run = testkit::RunCommand("hb-shape --font-size=1024 --output-format=json " +
                                         testkit::ShellQuote(DejaVuFile()) + " " +
                                         testkit::ShellQuote(text) + " | jq '[.[].ax]|add'");
    return std::atof(run.output.c_str()) / 64.0;
}

std::shared_ptr<KTPDictionary> Parse(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

// The engine's registered roll-caption items of a native editor.
std::vector<std::shared_ptr<zerivo::nerbo::RollCaptionItemView>> EngineItems(int64_t handle) {
    auto editor = zerivo::nerbo::NerboEditorForTesting(handle);
    return editor ? editor->RollCaptionItems()
                  : std::vector<std::shared_ptr<zerivo::nerbo::RollCaptionItemView>>{};
}

TEST(RollCaptionLayoutTest, LinesFillTheirRoomMeasuredAsHbShapeDoes) {
    const std::string font = DejaVuFile();
    ASSERT_NE(font.find("DejaVuSans.ttf"), std::string::npos) << font;
    struct Case {
        const char* text;
        bool grows;  // a short line's font grows above 16, a long one's shrinks below
    };
    const Case cases[] = {
        {"Hi", true},
        {"Roll on", true},
        {"A much longer caption line that cannot fit its room at sixteen points", false},
        {"Kerning and marks: AVATAR WAVE, Tȧ ŝ ĉ, LTA VAT YA Wo To", false},
    };
    ZanfoRollCaptionComposer composer;
    composer.seedGapGenerator(20260101);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto item = Item(c.text, 0, 1);
        const ZanfoRollCaptionComposer::Layout layout = composer.rectWithTextModel(*item, kPhone);
        ASSERT_EQ(layout.status, Status::kOk);
        EXPECT_EQ(layout.margin, 37);
        EXPECT_GE(layout.gap, 18);
        EXPECT_LE(layout.gap, 74);
        EXPECT_EQ(layout.room, 375 - 37 - layout.gap - 12);
        EXPECT_GE(layout.room, 252);
        EXPECT_LE(layout.room, 308);

        const double hb = HbShapeWidth(c.text);
        ASSERT_GT(hb, 0);
        EXPECT_NEAR(layout.neededWidth, hb, 1.0);
        EXPECT_DOUBLE_EQ(layout.fontSize, layout.room / layout.neededWidth * 16);
        EXPECT_NEAR(layout.fontSize, layout.room / hb * 16, 0.1);
        EXPECT_EQ(layout.fontSize > 16, c.grows);
        // Scaled, the line spans its room.
        ASSERT_TRUE(layout.label);
        EXPECT_NEAR(layout.label->width(), layout.room, 1.0);
        EXPECT_EQ(layout.frame.size.width, std::ceil(layout.label->width()));
        EXPECT_EQ(layout.frame.size.height, std::ceil(layout.lineHeight));
        EXPECT_NEAR(layout.frame.size.height, layout.fontSize * 1.164, 1.0);  // DejaVu's 2384/2048
        EXPECT_DOUBLE_EQ(layout.frame.origin.x, 37 + layout.label->width() / 2);
        EXPECT_DOUBLE_EQ(layout.frame.origin.y, 667 / 2.0);
        EXPECT_EQ(layout.strokeWidth, 0);
    }

    // The room on a display of 0 x 0 is the main screen's (360 wide): L 36, G 18 .. 72.
    const ZanfoRollCaptionComposer::Layout screen =
        composer.rectWithTextModel(*Item("Hi", 0, 1), {0, 0});
    EXPECT_EQ(screen.display, (ZanfoSize{360, 640}));
    EXPECT_EQ(screen.margin, 36);
    EXPECT_EQ(screen.room, 360 - 36 - screen.gap - 12);
}

TEST(RollCaptionLayoutTest, OutlineWidthFollowsTheLineHeight) {
    const struct {
        double lineHeight;
        double width;
    } cases[] = {{0, 2}, {30, 2}, {72, 2}, {87, 3}, {102, 4}, {1000, 958.0 / 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineHeight);
        EXPECT_DOUBLE_EQ(ZanfoRollCaptionComposer::strokeColorWidth(c.lineHeight), c.width);
    }
    // An item with a visible outline colour takes it; a restored transparent one ("0") none.
    ZanfoRollCaptionComposer composer;
    composer.seedGapGenerator(1);
    auto outlined = Item("Outlined", 0, 1);
    outlined->setStrokeColor(platform::PlatformColor::RGBA(0, 0, 0, 1));
    const auto layout = composer.rectWithTextModel(*outlined, kPhone);
    ASSERT_EQ(layout.status, Status::kOk);
    EXPECT_EQ(layout.strokeWidth, ZanfoRollCaptionComposer::strokeColorWidth(layout.lineHeight));
    auto restored = Item("Outlined", 0, 1);
    restored->setStrokeColor(platform::PlatformColor::RGBA(0, 0, 0, 0));
    EXPECT_EQ(composer.rectWithTextModel(*restored, kPhone).strokeWidth, 0);
}

TEST(RollCaptionLayoutTest, OutlinedLinesAreDrawnAsOutlinesOnly) {
    // At 200 points the outline (2 % of the size, 4 px) leaves the inside of an "O" empty while
    // the fill covers its stroke.
    const auto label = ZanfoRollCaptionLabel::Make("O", "sans-serif", 200);
    ASSERT_EQ(label.status(), Status::kOk);
    const ZanfoSize bounds{std::ceil(label.width()), std::ceil(label.lineHeight())};
    ZanfoRollCaptionLabel::Bitmap filled, outlined;
    ASSERT_EQ(label.Render(bounds, 1.0, 0xFFFFFFFF, std::nullopt, 0, filled), Status::kOk);
    ASSERT_EQ(label.Render(bounds, 1.0, 0xFFFFFFFF, 0xFFFF0000, 2, outlined), Status::kOk);
    ASSERT_EQ(filled.pixels.size(), outlined.pixels.size());
    EXPECT_EQ(filled.width, int32_t(bounds.width));
    EXPECT_EQ(filled.rowBytes, filled.width * 4);
    size_t filledInk = 0, outlineInk = 0, redOnly = 0;
    for (size_t i = 0; i < filled.pixels.size(); i += 4) {
        filledInk += filled.pixels[i + 3] > 128;
        outlineInk += outlined.pixels[i + 3] > 128;
        // Premultiplied red: no green or blue anywhere.
        redOnly += outlined.pixels[i + 1] == 0 && outlined.pixels[i + 2] == 0;
    }
    EXPECT_GT(filledInk, 0u);
    EXPECT_GT(outlineInk, 0u);
    EXPECT_LT(outlineInk * 2, filledInk) << "an outline covers less than the fill";
    EXPECT_EQ(redOnly, filled.pixels.size() / 4);
    // Twice the scale, twice the sides.
    ZanfoRollCaptionLabel::Bitmap twice;
    ASSERT_EQ(label.Render(bounds, 2.0, 0xFFFFFFFF, std::nullopt, 0, twice), Status::kOk);
    EXPECT_EQ(twice.width, int32_t(bounds.width * 2));
    EXPECT_EQ(twice.height, int32_t(bounds.height * 2));
}

TEST(RollCaptionLayoutTest, TheComposerOwnsItsSeedableGapGenerator) {
    const auto item = Item("Gap", 0, 1);
    // The gaps of `draws` lines from a composer seeded with `seed`, the process generator seeded
    // with `processSeed` meanwhile.
    const auto gaps = [&](uint32_t seed, unsigned processSeed, int draws) {
        srandom(processSeed);
        ZanfoRollCaptionComposer composer;
        composer.seedGapGenerator(seed);
        std::vector<int32_t> out;
        for (int i = 0; i < draws; ++i)
            out.push_back(composer.rectWithTextModel(*item, kPhone).gap);
        return out;
    };
    const std::vector<int32_t> a = gaps(7, 1, 200);
    EXPECT_EQ(gaps(7, 2, 200), a);  // the process generator plays no part
    EXPECT_NE(gaps(8, 1, 200), a);
    const std::set<int32_t> distinct(a.begin(), a.end());
    EXPECT_GE(*distinct.begin(), 18);
    EXPECT_LE(*distinct.rbegin(), 74);
    EXPECT_GT(distinct.size(), 30u);
    // Reseeding starts the sequence again.
    ZanfoRollCaptionComposer composer;
    composer.seedGapGenerator(7);
    EXPECT_EQ(composer.rectWithTextModel(*item, kPhone).gap, a[0]);
    composer.seedGapGenerator(7);
    EXPECT_EQ(composer.rectWithTextModel(*item, kPhone).gap, a[0]);
}

TEST(RollCaptionStubTest, AnswersAsATable) {
    {
        testkit::UmbLogCapture log;
        EXPECT_FALSE(ZanfoVodPublishManager::init());
        EXPECT_TRUE(log.Contains("Not supported now"));
    }
    auto map = ZanfoPlimsaFaceMap::initWithOutputWidth(720, 1280);
    ASSERT_TRUE(map);
    EXPECT_TRUE(ZanfoPlimsaFaceMap::initWithOutputWidth(-1, 0));
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const struct {
        const char* call;
        int32_t answer;
        int32_t expected;
    } cases[] = {
        {"addGif", map->addGif(1, "/no/such/gif", 1000000), -1},
        {"addGif null path", map->addGif(-5, nullptr, -1), -1},
        {"render", map->render(3), -1},
        {"render after the rest",
         (map->setTransforamMatrix(matrix, 0.5f), map->setTransforamMatrix(nullptr, NAN),
          map->deleteGif(1), map->setFace(0, matrix, 16), map->setFace(0, nullptr, -1),
          map->destory(), map->render(0)),
         -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected) << c.call;
}

class RollCaptionEditorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("roll_caption_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {160, 90, 13, 440}));
        ASSERT_TRUE(testkit::WriteFileText(media_->File("broken.ttf"), "not a font at all"));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }

    // An editor on a new task holding 12.5 s of the clip, with a native editor made for export
    // when `engine`.
    std::shared_ptr<ZanfoEditor> Open(bool engine) {
        const std::string task = dir_.File("task" + std::to_string(++tasks_));
        ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        shape.aStart = 0.0;
        shape.length = 12.5;
        shape.fade = 0;
        return OpenOneClipEditor(task, media_->File("a.mp4"), shape, engine);
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"roll_caption"};
    int tasks_ = 0;
};

TEST_F(RollCaptionEditorTest, ShowHandsEachLineToTheEngineAndTheEditorRecordsTheList) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    const int64_t handle = editor->editorHandle();
    auto composer = editor->rollCaptionComposer();
    ASSERT_TRUE(composer);
    EXPECT_EQ(editor->rollCaptionComposer(), composer);
    EXPECT_EQ(composer->handle(), handle);
    EXPECT_EQ(composer->delegate().get(),
              static_cast<ZanfoRollCaptionComposerDelegate*>(editor.get()));
    EXPECT_EQ(composer->displaySize(), (ZanfoSize{160, 90}));

    auto first = Item("First line", 1, 3);
    first->setStrokeColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
    auto untexted = ZanfoRollCaptionItemStyle::initWithText(std::nullopt, 2);
    auto last = Item("Last", 4, 0);  // to the end of the edit
    composer->updateCaptionList({first, untexted, nullptr, last});
    ASSERT_EQ(composer->captionList(), (ItemList{first, last}));
    EXPECT_EQ(composer->captionItemStyle(1), last);
    EXPECT_FALSE(composer->captionItemStyle(2));
    EXPECT_FALSE(composer->captionItemStyle(-1));
    EXPECT_EQ(ProjectJq(*editor, kRecorded), "[]");  // nothing recorded before a show

    sticker_test::ServiceTasks tasks(handle);
    composer->seedGapGenerator(99);
    ASSERT_TRUE(composer->show());
    EXPECT_DOUBLE_EQ(last->endTime(), 12.5);

    // What each line's view carried: the placement a composer with the same seed lays out.
    ZanfoRollCaptionComposer twin;
    twin.seedGapGenerator(99);
    const auto views = tasks.Records<zerivo::nerbo::ImageDataViewArgs>("AddImageViewWithData");
    ASSERT_EQ(views.size(), 2u);
    const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>> shown = {first, last};
    const int64_t ranges[2][2] = {{1'000'000, 2'000'000}, {4'000'000, 8'500'000}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto layout = twin.rectWithTextModel(*shown[i], {160, 90});
        ASSERT_EQ(layout.status, Status::kOk);
        const auto& view = views[i];
        EXPECT_EQ(view.dataWidth, int32_t(layout.frame.size.width));
        EXPECT_EQ(view.dataHeight, int32_t(layout.frame.size.height));
        EXPECT_EQ(view.stride, view.dataWidth * 4);
        EXPECT_FLOAT_EQ(view.x, float(layout.frame.origin.x / 160));
        EXPECT_FLOAT_EQ(view.y, 0.5f);
        EXPECT_FLOAT_EQ(view.width, float(layout.frame.size.width / 160));
        EXPECT_FLOAT_EQ(view.height, float(layout.frame.size.height / 90));
        EXPECT_EQ(view.rotation, 0);
        EXPECT_EQ(view.start, ranges[i][0]);
        EXPECT_EQ(view.duration, ranges[i][1]);
        EXPECT_TRUE(view.isText);
        EXPECT_EQ(view.viewType, 4);
    }
    // The engine keeps each item's start and end.
    const auto items = EngineItems(handle);
    ASSERT_EQ(items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GE(items[i]->getId(), 0);
        EXPECT_EQ(items[i]->getStartTime(), ranges[i][0]);
        EXPECT_EQ(items[i]->getEndTime(), ranges[i][0] + ranges[i][1]);
    }
    EXPECT_EQ(ProjectJq(*editor, kRecorded), "[[[\"First line\",1,3],[\"Last\",4,12.5]]]");

    // A second show replaces the first generation; reset clears the engine and records no item.
    ASSERT_TRUE(composer->show());
    EXPECT_EQ(EngineItems(handle).size(), 2u);
    EXPECT_EQ(ProjectJq(*editor, kRecorded), "[[[\"First line\",1,3],[\"Last\",4,12.5]]]");
    EXPECT_TRUE(composer->reset());
    EXPECT_TRUE(composer->captionList().empty());
    EXPECT_TRUE(EngineItems(handle).empty());
    EXPECT_EQ(ProjectJq(*editor, kRecorded), "[[]]");
}

TEST_F(RollCaptionEditorTest, ARefusedViewIsSkippedAndShowAnswersNo) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    const int64_t handle = editor->editorHandle();
    auto composer = editor->rollCaptionComposer();
    // The engine takes no view past a day.
    composer->updateCaptionList(
        {Item("Before", 0, 2), Item("Past a day", 90000, 90001), Item("After", 3, 5)});
    testkit::UmbLogCapture log;
    EXPECT_FALSE(composer->show());
    EXPECT_TRUE(log.Contains("refused the line's view")) << log.Tail(5);
    EXPECT_FALSE(log.Contains("AddRollCaptionItemView message send failed")) << log.Tail(5);
    const auto items = EngineItems(handle);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->getStartTime(), 0);
    EXPECT_EQ(items[1]->getStartTime(), 3'000'000);
    // The list is recorded as the application gave it.
    EXPECT_EQ(ProjectJq(*editor, kRecorded + std::string("|.[0]|length")), "3");
}

TEST_F(RollCaptionEditorTest, ADisplaySideOfZeroNeverReachesTheEngine) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        ZanfoSize display;
        const char* logged;
    } cases[] = {
        {{0, 0}, "displaySize is zero."}, {{0, 667}, "out of range"},
        {{375, 0}, "out of range"},       {{-375, 667}, "out of range"},
        {{NAN, 667}, "out of range"},     {{375, inf}, "out of range"},
        {{1e12, 667}, "out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ZanfoSizeText(c.display));
        auto display = std::make_shared<FixedDisplay>(c.display);
        ZanfoRollCaptionComposer composer;
        composer.setHandle(editor->editorHandle());
        composer.setDelegate(display);
        composer.updateCaptionList({Item("Line", 0, 1)});
        sticker_test::ServiceTasks tasks(editor->editorHandle());
        testkit::UmbLogCapture log;
        EXPECT_FALSE(composer.show());
        EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(3);
        EXPECT_EQ(tasks.Count("AddImageViewWithData"), 0u);
        EXPECT_TRUE(EngineItems(editor->editorHandle()).empty());
        EXPECT_TRUE(display->told.empty());
    }
}

TEST_F(RollCaptionEditorTest, WithoutAHandleNothingHappens) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    auto composer = editor->rollCaptionComposer();
    EXPECT_EQ(composer->handle(), 0);
    testkit::UmbLogCapture log;
    composer->updateCaptionList({Item("Line", 0, 1)});
    EXPECT_TRUE(composer->captionList().empty());
    EXPECT_FALSE(composer->show());
    EXPECT_FALSE(composer->reset());
    size_t lines = 0;
    for (const std::string& body : log.Bodies())
        lines += body.find("handle is nullprt.") != body.npos;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(ProjectJq(*editor, kRecorded), "[]");

    // Setup hands the held composer the new handle; stopEdit cuts it off.
    ASSERT_EQ(editor->startEditForExport(), 0);
    EXPECT_EQ(composer->handle(), editor->editorHandle());
    composer->updateCaptionList({Item("Line", 0, 1)});
    EXPECT_TRUE(composer->show());
    ASSERT_EQ(editor->stopEdit(), 0);
    EXPECT_EQ(composer->handle(), 0);
    EXPECT_FALSE(composer->delegate());
    EXPECT_FALSE(composer->show());
    EXPECT_NE(editor->rollCaptionComposer(), composer);
}

TEST_F(RollCaptionEditorTest, BadInputGivesCodesAndLogLinesWithoutACrash) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    auto composer = editor->rollCaptionComposer();
    const std::string longText(10000, 'x');
    auto wrongKinds =
        Parse(R"({"text":7,"startTime":1.5,"endTime":["2"],"textColor":{},"fontName":false})");
    ASSERT_TRUE(wrongKinds);
    auto numberTimes = Parse(R"({"text":"Numbers","startTime":2})");
    ASSERT_TRUE(numberTimes);
    auto nanStart = Item("Not a time", 0, 1);
    nanStart->setStartTime(NAN);
    auto missingFont = Item("No such font", 0, 1);
    missingFont->setFontName("No Such Font Family");
    auto brokenFont = Item("Broken font", 0, 1);
    brokenFont->setFontName(media_->File("broken.ttf"));
    auto hugeEnd = Item("Huge end", 0, 1e300);

    const struct {
        const char* name;
        ItemList items;
        size_t listed;
        bool shown;
        const char* logged;
    } cases[] = {
        {"no items", {}, 0, false, "captionList is empty."},
        {"only missing items", {nullptr, nullptr}, 0, false, "captionList is empty."},
        {"a 10,000-character text", {Item(longText, 0, 1)}, 1, false, "too long"},
        {"a font that is missing", {missingFont}, 1, true, "addItemView"},
        {"a font file that is no font", {brokenFont}, 1, true, "addItemView"},
        {"a start that is not a number", {nanStart}, 1, false, "does not convert"},
        {"an end beyond the engine's times", {hugeEnd}, 1, false, "does not convert"},
        {"a dictionary of the wrong kinds",
         {ZanfoRollCaptionItemStyle::itemWithDict(wrongKinds.get())},
         0,
         false,
         "captionList is empty."},
        {"a start given as a number",
         {ZanfoRollCaptionItemStyle::itemWithDict(numberTimes.get())},
         1,
         true,
         "addItemView,startTime:0,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        composer->updateCaptionList(c.items);
        EXPECT_EQ(composer->captionList().size(), c.listed);
        EXPECT_EQ(composer->show(), c.shown) << log.Tail(5);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(5);
    }

    // A missing font and a broken font file take the default face: the same room is filled at
    // the same size as with it.
    ZanfoRollCaptionComposer a, b;
    a.seedGapGenerator(3);
    b.seedGapGenerator(3);
    auto standard = Item("No such font", 0, 1);
    EXPECT_DOUBLE_EQ(a.rectWithTextModel(*missingFont, kPhone).fontSize,
                     b.rectWithTextModel(*standard, kPhone).fontSize);
}

}  // namespace
}  // namespace roll_caption_test
