// The editor's caption and roll-caption calls over a live editor service: the caption list, what
// reaches the service, layout failures, relayout fallback, roll-caption items, and the glyph
// cache's workers at destruction (also run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/native/CaptionLayout.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/RollCaptionEditorAdapter.h"
#include "engine/model/Caption.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

constexpr int32_t kViewW = 640;
constexpr int32_t kViewH = 360;
// Caption and item times count microseconds, so one second is a million units.
constexpr int64_t kSecond = 1000000;

// Init takes a callback pointer, and these tests have no interest in progress, end or error
// events, so each handler does nothing.
class QuietCallback : public EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t) override {}
    void OnError(int32_t) override {}
};

// Draws one box per character of the text, 20 x 30 layout units with pixels, so the glyph
// count follows the text.
class BoxDelegate : public TesqoTextDelegate {
  public:
    std::shared_ptr<TextBitmapData> generateTextBitmap(const std::string& text,
                                                       const TextGeneratorParam& param) override {
        // Each call counts as one draw, which lets a test tell a relayout alone from a relayout
        // followed by a full layout.
        ++calls;
        lastLimitWidth = param.limitWidth;
        auto data = std::make_shared<TextBitmapData>();
        // The width follows the byte count: "abc" gives 60 units, with boxes starting at 0, 20 and
        // 40 before shift is added.
        data->width = 20.0f * text.size();
        data->height = 30;
        for (size_t i = 0; i < text.size(); ++i) {
            auto g = std::make_unique<TextGlyph>();
            g->x = 20.0f * i + shift;
            g->width = 20;
            g->height = 30;
            // The cast through unsigned char keeps a byte above 127 from becoming a negative code
            // point. There is one glyph per byte, so the texts used with this delegate stay ASCII
            // for the count to match the characters.
            g->codePoint = static_cast<unsigned char>(text[i]);
            auto pixels = TesqoBitmap::Allocate(20, 30);
            // One byte is set so that the bitmap is not blank.
            pixels[3] = 255;
            g->bitmap = std::make_shared<TesqoBitmap>(20, 30, std::move(pixels));
            data->glyphs.push_back(std::move(g));
        }
        return data;
    }
    std::atomic<int> calls{0};
    std::atomic<int> lastLimitWidth{0};
    // Added to each glyph's x. Changing it between two calls makes the second layout differ from
    // the first in position alone, as a new alignment would.
    float shift = 0;
};

// Builds a caption without handing it to an editor. By default it is shown from 1 s to 3 s. A null
// delegate and a zero or negative font size pass through unchecked, because the failure cases need
// such captions.
std::shared_ptr<Caption> MakeCaption(const std::string& text,
                                     std::shared_ptr<TesqoTextDelegate> delegate,
                                     float fontSize = 72, int64_t start = kSecond,
                                     int64_t duration = 2 * kSecond) {
    auto caption = std::make_shared<Caption>();
    caption->setText(text);
    FontStyle style;
    style.fontPath = "DejaVu Sans";
    // The style stores the size as a share of the view height: 72 px in a 360 px view gives 0.2. A
    // size of 0 or -5 gives a zero or negative ratio.
    style.fontSizeRatio = fontSize / static_cast<float>(kViewH);
    caption->setFontStyle(style);
    caption->setStartTime(start);
    caption->setDuration(duration);
    caption->setTextGeneratorDelegate(std::move(delegate));
    return caption;
}

// Runs a live editor and records the tasks its service receives. The hook appends to sent_ under
// mutex_, and a test drains that list with TakeSent around the call it wants to observe.
class CaptionEditorTest : public testing::Test {
  protected:
    // A task as the service received it: its name and the record's fields that matter here.
    struct Sent {
        std::string name;
        int32_t id = 0;
        int32_t value = 0;
        int32_t kind = 0;
        size_t count = 0;
    };

    void SetUp() override {
        // A failed Init ends SetUp here, and gtest then skips the test body but still runs
        // TearDown.
        ASSERT_EQ(editor_.Init(kViewW, kViewH, 0, 0, &callback_), 0);
        EditorServiceHooks hooks;
        hooks.onTask = [this](const std::string& name, const std::any& args) {
            Sent sent{name};
            // The pointer form of any_cast gives null when the type differs, so at most one of
            // these four branches applies to a task. A task with any other argument type is still
            // recorded, with its name and zeros in the remaining fields. The comma operators keep
            // several assignments under one if.
            if (const auto* d = std::any_cast<DeleteViewArgs>(&args))
                sent.id = d->viewId, sent.value = d->flag, sent.kind = d->viewType;
            if (const auto* l = std::any_cast<FrameAnimationListArgs>(&args))
                sent.id = l->nodeId, sent.count = l->list.size();
            if (const auto* f = std::any_cast<ClearFrameAnimationArgs>(&args))
                sent.id = f->nodeId, sent.value = f->isStream;
            // A bare integer argument lands in value and leaves id at 0; RequestLayout is recorded
            // this way.
            if (const auto* v = std::any_cast<int32_t>(&args)) sent.value = *v;
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back(sent);
        };
        // Hooks go in after Init, so a test's record does not include tasks handled before this
        // point.
        editor_.Service()->SetHooks(std::move(hooks));
    }
    // The hook captures the fixture, and mutex_ and sent_ are declared after editor_, so they are
    // destroyed before it. Releasing here shuts the editor down while both still exist.
    void TearDown() override { editor_.Release(); }

    // Returns the record and leaves it empty in one locked step. Tests call it once to drop
    // earlier tasks and again after the call under test.
    std::vector<Sent> TakeSent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(sent_, {});
    }
    static size_t Count(const std::vector<Sent>& sent, const std::string& name) {
        return size_t(
            std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.name == name; }));
    }

    std::vector<std::shared_ptr<Caption>> Find(int64_t time) {
        std::vector<std::shared_ptr<Caption>> out;
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_EQ(editor_.FindCaptions(time, &out), 0);
        return out;
    }

    // Declared before editor_, so it outlives the editor that was given its address.
    QuietCallback callback_;
    NativeEditor editor_;
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

TEST(CaptionEditorLife, CallsBeforeInitOrAfterReleaseAnswerNotReady) {
    QuietCallback callback;
    NativeEditor editor;
    // One body checks both states. Round 0 runs on a fresh editor and ends by initialising it,
    // adding a caption and releasing it, so round 1 meets an editor that was once live.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before init" : "after release");
        auto caption = MakeCaption("Hi", std::make_shared<BoxDelegate>());
        std::vector<std::shared_ptr<Caption>> out;
        EXPECT_EQ(editor.AddCaption(caption), kNativeEditorNotReady);
        EXPECT_EQ(editor.UpdateCaption(caption.get()), kNativeEditorNotReady);
        EXPECT_EQ(editor.RemoveCaption(caption.get()), kNativeEditorNotReady);
        EXPECT_EQ(editor.FindCaptions(0, &out), kNativeEditorNotReady);
        EXPECT_EQ(editor.ApplyRollCaptionEffects(), kNativeEditorNotReady);
        EXPECT_EQ(editor.ClearRollCaptionEffects(), kNativeEditorNotReady);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(editor.Captions().empty());
        // No layout was stored, so the refused calls left the caption untouched.
        EXPECT_EQ(caption->getTextBitmapData(), nullptr);
        if (round == 0) {
            ASSERT_EQ(editor.Init(kViewW, kViewH, 0, 0, &callback), 0);
            // This caption is left in the list on purpose, so that Release has something to empty.
            ASSERT_EQ(editor.AddCaption(MakeCaption("Yo", std::make_shared<BoxDelegate>())), 0);
            editor.Release();
            EXPECT_TRUE(editor.Captions().empty());  // Release empties the list
        }
    }
}

TEST_F(CaptionEditorTest, AddedCaptionIsLaidOutListedFoundAndRemoved) {
    auto caption = MakeCaption("Hello, World", std::make_shared<FreeTypeTextDelegate>());
    ASSERT_EQ(editor_.AddCaption(caption), 0);
    ASSERT_EQ(editor_.Captions().size(), 1u);
    EXPECT_GT(caption->getId(), 0);  // the service's id: it was sent
    // Kept to show that the refused second add does not give the caption a new id.
    const int32_t id = caption->getId();
    // Adding it again would leave its first layer unreachable: refused, nothing changes.
    EXPECT_EQ(editor_.AddCaption(caption), kNativeEditorBadArgument);
    EXPECT_EQ(editor_.Captions().size(), 1u);
    EXPECT_EQ(caption->getId(), id);
    const auto layout = caption->getTextBitmapData();
    ASSERT_NE(layout, nullptr);
    // "Hello, World" has 12 characters; the comma and the space count as glyphs too, and the loop
    // below expects bitmap data for the space as well.
    ASSERT_EQ(layout->glyphs.size(), 12u);
    for (const auto& g : layout->glyphs) EXPECT_NE(g->bitmap->data, nullptr);
    // "H" advances 54 px at 72 px and its ink is 40 px wide (1140 of 2048 units); its field is
    // the ink padded by 12 pixels on each side, and its box grows by the same 12 only when the
    // render side has fragment depth.
    EXPECT_NEAR(layout->glyphs[0]->bitmap->width, 40 + 24, 2.0);
    // A result of 0 means the render side has fragment depth. The expected box is then 54 + 24 =
    // 78 wide, otherwise 54.
    const bool fragDepth = editor_.Service()->RunTask("CheckFragDepthCallback") == 0;
    EXPECT_NEAR(layout->glyphs[0]->width, 54 + (fragDepth ? 24 : 0), 1.0);

    // Shown from its start up to (not at) its end.
    struct When {
        int64_t time;
        size_t found;
    };
    // The caption starts at 1 s and lasts 2 s, so its interval is half open: 2999999 still finds
    // it and 3000000 does not.
    for (const When w : {When{kSecond - 1, 0}, When{kSecond, 1}, When{2 * kSecond, 1},
                         When{3 * kSecond - 1, 1}, When{3 * kSecond, 0}}) {
        const auto found = Find(w.time);
        EXPECT_EQ(found.size(), w.found) << w.time;
        if (!found.empty()) {
            EXPECT_EQ(found[0], caption);
        }
    }
    std::vector<std::shared_ptr<Caption>> out;
    // A negative time and a null output are argument errors, unlike a time at which no caption is
    // shown, which answers 0 with an empty result.
    EXPECT_EQ(editor_.FindCaptions(-1, &out), kNativeEditorBadArgument);
    EXPECT_EQ(editor_.FindCaptions(0, nullptr), kNativeEditorBadArgument);

    // A text change rebuilds: the glyph count follows the new text.
    caption->setText("Hello");
    // Checks the precondition: setText must raise the rebuild flag, or the update below would not
    // exercise the rebuild. A successful update clears the flag again.
    ASSERT_TRUE(caption->needRebuild());
    EXPECT_EQ(editor_.UpdateCaption(caption.get()), 0);
    EXPECT_EQ(caption->getTextBitmapData()->glyphs.size(), 5u);
    EXPECT_FALSE(caption->needRebuild());

    EXPECT_EQ(editor_.RemoveCaption(caption.get()), 0);
    EXPECT_TRUE(editor_.Captions().empty());
    EXPECT_TRUE(Find(2 * kSecond).empty());
    // The caption object is still valid but no longer listed, so the answer is not ready rather
    // than bad argument.
    EXPECT_EQ(editor_.RemoveCaption(caption.get()), kNativeEditorNotReady);
    EXPECT_EQ(editor_.UpdateCaption(caption.get()), kNativeEditorNotReady);
}

// Each refusal has to leave three things unchanged: the editor's list, the service's record and
// the caption's id. The return code separates a layout that produced nothing from an argument that
// was rejected.
TEST_F(CaptionEditorTest, FailedLayoutIsNeitherListedNorSent) {
    struct Case {
        const char* name;
        std::shared_ptr<Caption> caption;
        int32_t rc;
    };
    const std::vector<Case> cases = {
        {"no delegate", MakeCaption("Hi", nullptr), CaptionLayout::kNoLayout},
        {"delegate draws nothing", MakeCaption("", std::make_shared<FreeTypeTextDelegate>()),
         CaptionLayout::kNoLayout},
        {"font size 0", MakeCaption("Hi", std::make_shared<BoxDelegate>(), 0),
         kNativeEditorBadArgument},
        {"negative font size", MakeCaption("Hi", std::make_shared<BoxDelegate>(), -5),
         kNativeEditorBadArgument},
        {"null caption", nullptr, kNativeEditorBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture logs;
        // Drops what earlier cases left in the record, so the count below belongs to this case.
        TakeSent();
        EXPECT_EQ(editor_.AddCaption(c.caption), c.rc);
        EXPECT_TRUE(editor_.Captions().empty());
        // Counts by name, since tasks other than AddCaption would not break the rule.
        EXPECT_EQ(Count(TakeSent(), "AddCaption"), 0u);
        if (c.caption) {
            EXPECT_EQ(c.caption->getId(), 0);  // the service never saw it
            // A refused caption is treated like one that was never added.
            EXPECT_EQ(editor_.UpdateCaption(c.caption.get()), kNativeEditorNotReady);
        }
    }
}

TEST_F(CaptionEditorTest, RelayoutKeepsFieldsOrFallsBackToAFullLayout) {
    auto delegate = std::make_shared<BoxDelegate>();
    auto caption = MakeCaption("abc", delegate);
    ASSERT_EQ(editor_.AddCaption(caption), 0);
    const auto first = caption->getTextBitmapData();
    // Holds the bitmap object itself, so the comparison after the relayout tests identity: the
    // same pointer means the field was not generated again.
    const auto field = first->glyphs[0]->bitmap;
    // Copied as a number, so the reference position stays put even if the layout object is changed
    // in place.
    const float x0 = first->glyphs[0]->x;

    // Alignment only: positions move, the fields stay.
    delegate->shift = 4;
    caption->setTextAlignment(2);
    // Both flags are checked first: relayout without rebuild is the state that selects the cheaper
    // path.
    ASSERT_TRUE(caption->needRelayout());
    ASSERT_FALSE(caption->needRebuild());
    EXPECT_EQ(editor_.UpdateCaption(caption.get()), 0);
    const auto moved = caption->getTextBitmapData();
    EXPECT_EQ(moved->glyphs[0]->bitmap, field);
    EXPECT_NEAR(moved->glyphs[0]->x, x0 + 4, 1e-3);

    // The text changed behind the flags' back: the relayout draws another glyph count and the
    // editor lays the caption out in full instead of keeping stale boxes.
    const int before = delegate->calls.load();
    caption->setText("abcd");
    // setText raised the rebuild flag and this clears it. The alignment change then raises
    // relayout alone, so the editor starts on the cheap path with three old glyphs and four new
    // characters.
    caption->resetDirtyFlag();
    caption->setTextAlignment(1);
    ASSERT_FALSE(caption->needRebuild());
    EXPECT_EQ(editor_.UpdateCaption(caption.get()), 0);
    EXPECT_EQ(delegate->calls.load(), before + 2);  // relayout, then the full layout
    const auto rebuilt = caption->getTextBitmapData();
    ASSERT_EQ(rebuilt->glyphs.size(), 4u);
    // Each box is 20 px wide and its field is padded by 12 px on both sides, giving 44. All four
    // glyphs must have it, including the three whose characters did not change.
    for (const auto& g : rebuilt->glyphs) EXPECT_EQ(g->bitmap->width, 20 + 24u);
}

// Threads adding, finding and removing captions at once share the glyph cache; every caption
// comes out laid out and the list ends consistent.
TEST_F(CaptionEditorTest, CaptionsFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The number makes each text distinct (thread 3, i = 4 gives "caption 34"), while
                // the shared letters make the threads ask for the same glyphs.
                const std::string text = "caption " + std::to_string(t * 10 + i);
                auto caption = MakeCaption(text, std::make_shared<FreeTypeTextDelegate>());
                if (editor_.AddCaption(caption) != 0) ++failures;
                if (caption->getTextBitmapData()->glyphs.size() != text.size()) ++failures;
                std::vector<std::shared_ptr<Caption>> found;
                // The result cannot be empty: this thread's own caption covers 2 s and has not
                // been removed yet, and other threads remove only their own.
                if (editor_.FindCaptions(2 * kSecond, &found) != 0 || found.empty()) ++failures;
                // Even i are removed, so of 0 to 4 the captions 1 and 3 stay. That is 5 / 2 = 2
                // per thread and 8 in the final list.
                if (i % 2 == 0 && editor_.RemoveCaption(caption.get()) != 0) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(editor_.Captions().size(), size_t(kThreads * (kPerThread / 2)));
}

// Input positions run from 0 to 1 with y downwards; stored ones run from -1 to 1 with y upwards.
// So cx = 2x - 1, cy = 1 - 2y, and sizes double. Item 8 at (1.0, 0.75) lands at (1, -0.5), and its
// 0.5 x 0.25 size becomes 1 x 0.5.
TEST_F(CaptionEditorTest, RollCaptionItemsSitInTheCentredSquare) {
    // Clear before any item: there is no list yet.
    EXPECT_EQ(editor_.ClearRollCaptionEffects(), kNativeEditorNotReady);
    EXPECT_EQ(editor_.ApplyRollCaptionEffects(), kNativeEditorNotReady);

    // rc is the expected return value: the item's id on success, -1 for the refused one. cx and cy
    // are the expected stored position.
    struct Item {
        int32_t id;
        float x, y, w, h;
        int32_t rc;
        float cx, cy;
    };
    const std::vector<Item> items = {
        {-1, 0.5f, 0.5f, 0.2f, 0.1f, -1, 0, 0},
        {0, 0.5f, 0.5f, 0.2f, 0.1f, 0, 0, 0},
        {7, 0.0f, 0.0f, 0.5f, 0.25f, 7, -1, 1},
        {8, 1.0f, 0.75f, 0.5f, 0.25f, 8, 1, -0.5f},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        EXPECT_EQ(
            editor_.AddRollCaptionItemView(it.id, 0, 0, int64_t(i) * kSecond,
                                           int64_t(i + 1) * kSecond, it.x, it.y, it.w, it.h, 0),
            it.rc);
    }
    const auto added = editor_.RollCaptionItems();
    ASSERT_EQ(added.size(), 3u);  // the item with id -1 is not added
    for (size_t i = 0; i < added.size(); ++i) {
        // The table's first entry was refused, so stored item i matches entry i + 1.
        const Item& it = items[i + 1];
        EXPECT_EQ(added[i]->getId(), it.id);
        EXPECT_FLOAT_EQ(added[i]->getX(), it.cx);
        EXPECT_FLOAT_EQ(added[i]->getY(), it.cy);
        EXPECT_FLOAT_EQ(added[i]->getWidth(), 2 * it.w);
        EXPECT_FLOAT_EQ(added[i]->getHeight(), 2 * it.h);
    }
    // A position that is not a number is refused, and so is the next call, whose end (1 s) lies
    // before its start (2 s). Neither joins the list: clearing later deletes three views, not
    // more.
    EXPECT_EQ(editor_.AddRollCaptionItemView(9, 0, 0, 0, kSecond, NAN, 0, 0.1f, 0.1f, 0),
              kNativeEditorBadArgument);
    EXPECT_EQ(editor_.AddRollCaptionItemView(9, 0, 0, 2 * kSecond, kSecond, 0, 0, 0.1f, 0.1f, 0),
              kNativeEditorBadArgument);

    // Applying: one layout request, then each item's animations replace its old ones.
    TakeSent();
    EXPECT_EQ(editor_.ApplyRollCaptionEffects(), 0);
    const auto applied = TakeSent();
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied[0].name, "RequestLayout");
    EXPECT_EQ(applied[0].value, 1);
    for (const int32_t id : {0, 7, 8}) {
        SCOPED_TRACE(id);
        size_t clears = 0, lists = 0;
        for (const Sent& s : applied) {
            // Id 0 also matches records that carry no id, such as RequestLayout, so the name
            // checks below are what keep item 0's counts right.
            if (s.id != id) continue;
            if (s.name == "ClearFrameAnimation") {
                ++clears;
                EXPECT_EQ(s.value, 0);
            }
            if (s.name == "AddFrameAnimationList") {
                ++lists;
                // An empty animation list would clear the old effect without putting a new one in
                // place.
                EXPECT_GT(s.count, 0u);
            }
        }
        EXPECT_EQ(clears, 1u);
        EXPECT_EQ(lists, 1u);
    }

    // Clearing: each item's view goes (kind 4, flag 0), then one layout request.
    EXPECT_EQ(editor_.ClearRollCaptionEffects(), 0);
    const auto cleared = TakeSent();
    // Three DeleteView tasks, one per stored item, plus the closing layout request.
    ASSERT_EQ(cleared.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cleared[i].name, "DeleteView");
        EXPECT_EQ(cleared[i].kind, 4);
        EXPECT_EQ(cleared[i].value, 0);
    }
    EXPECT_EQ(cleared[3].name, "RequestLayout");
    EXPECT_TRUE(editor_.RollCaptionItems().empty());
    EXPECT_EQ(editor_.ClearRollCaptionEffects(), 0);  // the list stays, empty
}

// Every parameter text of every usage event sent.
class StatRecorder : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        // Joins the parameters into one "key=value;" string, so a single search covers both the
        // names and the values of an event.
        std::string text;
        for (const auto& [key, value] : params) text += key + "=" + value + ";";
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.emplace_back(id, text);
        return sent_.size();
    }
    std::vector<std::pair<uint32_t, std::string>> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Empties the list as it returns it, so each call yields only the events since the last
        // one.
        return std::exchange(sent_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::string>> sent_;
};

TEST(CaptionEditorUsage, CaptionEventsCarryNoTextNorFullPathAndNoneForRefusals) {
    std::shared_ptr<StatRecorder> recorder;
    // Must be set before the report is created, since that is when the recorder is expected to
    // come into being. The lambda refers to a local variable, so the factory is reset to null
    // before the test returns.
    umb_stat::SetStatManagerImplFactory([&]() -> std::shared_ptr<umb_stat::StatManager> {
        recorder = std::make_shared<StatRecorder>();
        return recorder;
    });
    testkit::TempDir dir("caption_usage");
    auto* report = avbase::mirdle::TesqoEventReport::CreateEventReport({});
    report->SetCacheDir(dir.File("stat"));
    ASSERT_TRUE(recorder);
    {
        // The inner scope destroys the editor before the report whose id it was given is released.
        QuietCallback callback;
        NativeEditor editor;
        ASSERT_EQ(editor.Init(kViewW, kViewH, 0, report->GetId(), &callback), 0);
        // Events are queued, so they are flushed before being read. This first flush and Take
        // discard whatever Init reported.
        report->FlushQueuedEvents();
        recorder->Take();

        auto caption = MakeCaption("private words", std::make_shared<BoxDelegate>());
        FontStyle style = caption->getFontStyle();
        // The directories stand for private data: the file name may appear in an event, the path
        // leading to it may not.
        style.fontPath = "/home/someone/fonts/Brand.ttf";
        caption->setFontStyle(style);
        ASSERT_EQ(editor.AddCaption(caption), 0);
        caption->setText("other private words");
        ASSERT_EQ(editor.UpdateCaption(caption.get()), 0);
        EXPECT_EQ(editor.AddCaption(MakeCaption("refused", nullptr)), CaptionLayout::kNoLayout);
        report->FlushQueuedEvents();
        const auto sent = recorder->Take();
        // One event for the add and one for the update, in that order. The refused caption adds
        // none, which is why the count is exact.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].first, 3053u);
        EXPECT_EQ(sent[1].first, 3054u);
        for (const auto& [id, text] : sent) {
            EXPECT_EQ(text.find("private"), std::string::npos) << text;
            EXPECT_EQ(text.find("/home"), std::string::npos) << text;
            EXPECT_NE(text.find("fontPath:Brand.ttf"), std::string::npos) << text;
        }
        editor.Release();
    }
    avbase::mirdle::TesqoEventReport::Release(report);
    umb_stat::SetStatManagerImplFactory(nullptr);
}

// The ratio is height divided by width: 360 / 640 = 0.5625. When either side is zero or negative
// the adapter answers 1, which also avoids a division by zero. The null first argument plays no
// part in this result.
TEST(CaptionEditorLife, AdapterAspectRatioIsHeightOverWidth) {
    struct Case {
        int32_t w, h;
        float ratio;
    };
    for (const Case& c : {Case{640, 360, 0.5625f}, Case{360, 640, 640.0f / 360.0f},
                          Case{0, 360, 1.0f}, Case{640, -1, 1.0f}}) {
        RollCaptionEditorAdapter adapter(nullptr, c.w, c.h);
        EXPECT_FLOAT_EQ(adapter.GetAspectRatio(), c.ratio) << c.w << " x " << c.h;
    }
}

// Unlike captions, roll-caption items are accepted before Init: the call returns the item's id and
// the list already holds it.
TEST(CaptionEditorLife, ItemsCanBeAddedBeforeInit) {
    NativeEditor editor;
    EXPECT_EQ(editor.AddRollCaptionItemView(3, 0, 0, 0, kSecond, 0.5f, 0.5f, 0.1f, 0.1f, 0), 3);
    EXPECT_EQ(editor.RollCaptionItems().size(), 1u);
}

// An editor destroyed while distance-field work is queued lets the workers finish it, then
// joins them; the futures handed out are all fulfilled.
TEST(CaptionEditorLife, DestructionRunsQueuedFieldsThenJoins) {
    // Held by pointer so that the test chooses the moment of destruction and can inspect the
    // counter and the futures afterwards.
    auto editor = std::make_unique<NativeEditor>();
    std::atomic<int> computed{0};
    // The 2 ms sleep slows each field down so that work is still queued when the editor is
    // destroyed. The counter is declared outside the editor because workers go on using it during
    // destruction.
    editor->GlyphCache().setGenerationHook([&](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++computed;
    });
    auto glyph = std::make_shared<TesqoBitmap>(8, 8, TesqoBitmap::Allocate(8, 8));
    std::vector<SdfManager::Future> fields;
    for (int i = 0; i < 30; ++i)
        fields.push_back(
            editor->GlyphCache().requestGlyphSdf("k" + std::to_string(i), glyph, true));
    editor.reset();
    // Read straight after the reset with no waiting, so 30 is reached only if destruction itself
    // waited for the workers.
    EXPECT_EQ(computed.load(), 30);
    for (const auto& f : fields) {
        // A zero timeout only polls. A future left unfulfilled fails here, before get() could
        // block on it.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // The 8 px glyph plus 12 px of padding on each side gives 32, and the result stays
        // readable after the cache that made it is gone.
        EXPECT_EQ(f.get()->width, 8 + 24u);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
