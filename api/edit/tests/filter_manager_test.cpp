// The filter manager over a recording render and delegate: intensity clamping and change reports,
// replaced controllers cut off, the edit bracket, the two kinds side by side, refusals of the
// render (add, update, removal) keeping everything as it was. The filter render without a handle
// and its file checks against hostile tables and packages. The editor without an engine: its
// manager records every edit the engine could show, once per edit, and nothing for bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/ZanfoFilterRender.h"
#include "api/edit/objects/ZanfoEffect.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using testkit::ShellQuote;

// Answered when the path is absent or of the wrong sort, such as a folder given as a table or a
// file given as a package. The second code is for a path of the right sort whose content cannot be
// used.
constexpr int32_t kPathMissing = -20011014;
constexpr int32_t kUnreadable = -20011015;

// What the manager asked of its render: the operation, the controller and the intensity its model
// held at that moment (-1 for a shader filter).
struct RenderCall {
    std::string op;
    // Used only to compare identities. Being a raw pointer it does not keep the controller alive,
    // and it may dangle once the controller is gone, so it must not be dereferenced later.
    const ZanfoBaseFilterController* controller;
    float intensity;
};

// The cast gives null for a shader controller and for a null pointer alike, and both read as -1.
// That lies outside the clamped range 0 to 1, so it cannot be confused with a real intensity.
float IntensityOf(const ZanfoBaseFilterController* c) {
    const auto* lut = dynamic_cast<const ZanfoLutFilterController*>(c);
    return lut ? lut->model()->intensity() : -1.0f;
}

// Stands in for the engine: every request is written down and then answered with the value the
// test has chosen for that operation.
class RecordingRender : public ZanfoIFilterRender {
  public:
    int32_t render_addFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        return Put("add", c.get(), addAnswer);
    }
    int32_t render_removeFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        return Put("remove", c.get(), removeAnswer);
    }
    int32_t render_updateFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        return Put("update", c.get(), updateAnswer);
    }
    size_t Count(const std::string& op) const {
        size_t n = 0;
        for (const RenderCall& call : calls) n += call.op == op ? 1 : 0;
        return n;
    }

    std::vector<RenderCall> calls;
    // Zero means accepted. A test that sets another answer must put it back, since it applies to
    // each later call of that operation.
    int32_t addAnswer = 0;
    int32_t removeAnswer = 0;
    int32_t updateAnswer = 0;

  private:
    int32_t Put(const char* op, const ZanfoBaseFilterController* c, int32_t answer) {
        // The call is recorded before the answer is given, so refused requests are counted too.
        // The intensity is copied at this moment; reading it from the model later would show only
        // the last value.
        calls.push_back({op, c, IntensityOf(c)});
        return answer;
    }
};

// Reports share the record type of the render, so a test can check that both were told of the same
// controller with the same intensity.
class RecordingDelegate : public ZanfoFilterManagerDelegate {
  public:
    void onZanfoFilterManagerDidAddFilterController(
        ZanfoFilterManager&, const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        calls.push_back({"didAdd", c.get(), IntensityOf(c.get())});
    }
    void onZanfoFilterManagerWillRemoveFilterController(
        ZanfoFilterManager&, const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        calls.push_back({"willRemove", c.get(), IntensityOf(c.get())});
    }
    void onZanfoFilterManagerWillUpdateFilterController(
        ZanfoFilterManager&, const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        calls.push_back({"willUpdate", c.get(), IntensityOf(c.get())});
    }
    size_t Count(const std::string& op) const {
        size_t n = 0;
        for (const RenderCall& call : calls) n += call.op == op ? 1 : 0;
        return n;
    }
    std::vector<RenderCall> calls;
};

class FilterManagerTest : public ::testing::Test {
  protected:
    // The manager does not own the render, so the fixture's pointer is what keeps it alive;
    // releasing that pointer is how a test takes the render away.
    void SetUp() override {
        manager_->setFilterRender(render_);
        manager_->setInnerDelegate(delegate_);
    }

    std::shared_ptr<ZanfoFilterManager> manager_ = ZanfoFilterManager::init();
    std::shared_ptr<RecordingRender> render_ = std::make_shared<RecordingRender>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(FilterManagerTest, IntensityIsClampedAndOnlyRealChangesAreReported) {
    struct Case {
        float given;
        float reads;
    };
    // Infinity is clamped like any other large value. A plain comparison of the floats is enough,
    // because each expected value is either a limit or the given value passed through unchanged.
    for (const Case& c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.4f, 0.4f},
                          Case{std::numeric_limits<float>::infinity(), 1.0f}}) {
        SCOPED_TRACE(c.given);
        render_->calls.clear();
        auto lut = manager_->applyLutFilterWithPath("/tables/a.png", c.given);
        ASSERT_TRUE(lut);
        EXPECT_EQ(lut->model()->intensity(), c.reads);
        // Adding carries the intensity along, so no separate update follows it.
        ASSERT_EQ(render_->calls.size(), 1u);
        EXPECT_EQ(render_->calls[0].intensity, c.reads) << "the engine got another value";
    }
    // Changes of the current filter: a value that clamps to the stored one reports nothing.
    auto lut = manager_->applyLutFilterWithPath("/tables/a.png", 0.5f);
    // Applying the filter has already produced an add and a report, which would otherwise upset
    // the counts below.
    render_->calls.clear();
    delegate_->calls.clear();
    struct Step {
        float set;
        size_t updates;  // reports so far
    };
    // The counts are cumulative and the comparison is with the clamped value. From 1.0, setting
    // 1.3 clamps to 1.0 and reports nothing; -1.0 then clamps to 0.0, a change, and a further 0.0
    // is none.
    for (const Step& s : {Step{0.5f, 0}, Step{0.7f, 1}, Step{0.7f, 1}, Step{1.0f, 2}, Step{1.3f, 2},
                          Step{-1.0f, 3}, Step{0.0f, 3}}) {
        lut->model()->setIntensity(s.set);
        EXPECT_EQ(render_->Count("update"), s.updates) << s.set;
        EXPECT_EQ(delegate_->Count("willUpdate"), s.updates) << s.set;
    }
    EXPECT_EQ(render_->calls.back().intensity, 0.0f);
}

TEST_F(FilterManagerTest, AReplacedLookUpTableIsCutOff) {
    auto first = manager_->applyLutFilterWithPath("/tables/a.png", 0.5f);
    auto second = manager_->applyLutFilterWithPath("/tables/b.png", 0.5f);
    ASSERT_TRUE(first && second);
    // The engine's slot takes the second in place of the first: nothing is removed.
    EXPECT_EQ(render_->Count("add"), 2u);
    EXPECT_EQ(render_->Count("remove"), 0u);
    EXPECT_EQ(delegate_->Count("didAdd"), 2u);
    const auto list = manager_->getLutFilterControllers();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front(), second);
    // Losing its delegate is what cuts the old controller off: its model still changes, but the
    // change has no way to the manager.
    EXPECT_EQ(first->innerDelegate(), nullptr);
    EXPECT_EQ(second->innerDelegate(), manager_);

    // Snapshots of both logs, so that the block below can show that nothing was added by a plain
    // change, a full edit or a removal through the old controller.
    const size_t renderCalls = render_->calls.size();
    const size_t reports = delegate_->calls.size();
    first->model()->setIntensity(0.9f);
    first->beginEdit();
    first->model()->setIntensity(0.1f);
    first->endEdit();
    // The detached controller still works on its own model, and its edit ended normally.
    EXPECT_EQ(first->model()->intensity(), 0.1f);
    // A controller that is not in the list is refused with -1 before the render is asked, so an
    // old handle cannot remove its successor.
    EXPECT_EQ(manager_->removeFilter(first), -1);
    EXPECT_EQ(render_->calls.size(), renderCalls);
    EXPECT_EQ(delegate_->calls.size(), reports);
    EXPECT_EQ(manager_->getLutFilterControllers()->front(), second);
    // The current one still reaches both.
    second->model()->setIntensity(0.25f);
    EXPECT_EQ(render_->calls.back().controller, second.get());
    EXPECT_EQ(delegate_->calls.back().op, "willUpdate");
}

TEST_F(FilterManagerTest, AnEditReportsOnceWhenItEndsOrIsCancelled) {
    auto lut = manager_->applyLutFilterWithPath("/tables/a.png", 0.5f);
    ASSERT_TRUE(lut);
    render_->calls.clear();
    delegate_->calls.clear();

    // Without an edit open, endEdit and cancelEdit do nothing.
    lut->endEdit();
    lut->cancelEdit();
    EXPECT_TRUE(render_->calls.empty());
    EXPECT_FALSE(lut->isInEditing());

    lut->beginEdit();
    EXPECT_TRUE(lut->isInEditing());
    ASSERT_TRUE(lut->backupModel());
    // The address identifies the copy. If a nested beginEdit replaced it, the copy would hold 0.6
    // instead of 0.5 and a cancel would restore a value from the middle of the edit.
    const auto* backup = lut->backupModel().get();
    lut->model()->setIntensity(0.6f);
    lut->beginEdit();  // no nesting: the first copy stays
    EXPECT_EQ(lut->backupModel().get(), backup);
    lut->model()->setIntensity(0.7f);
    lut->model()->setIntensity(0.8f);
    EXPECT_TRUE(render_->calls.empty()) << "a change reached the render inside the edit";
    lut->endEdit();
    EXPECT_FALSE(lut->isInEditing());
    EXPECT_EQ(lut->backupModel(), nullptr);
    // The three values 0.6, 0.7 and 0.8 become a single update that carries the last one.
    ASSERT_EQ(render_->calls.size(), 1u);
    EXPECT_EQ(render_->calls[0].op, "update");
    EXPECT_EQ(render_->calls[0].intensity, 0.8f);
    EXPECT_EQ(delegate_->Count("willUpdate"), 1u);

    // An edit without a change still reports once.
    lut->beginEdit();
    // Ending an edit does not compare the model with its backup, so a caller cannot take the
    // report as proof of a change.
    lut->endEdit();
    EXPECT_EQ(render_->Count("update"), 2u);

    // Cancelled: the value from before beginEdit, and the render updated with it.
    lut->beginEdit();
    lut->model()->setIntensity(0.1f);
    lut->model()->setIntensity(0.2f);
    // The backup belongs to this edit, not to the first one: the intensity goes 0.8, 0.1, 0.2 and
    // back to 0.8, not to the 0.5 the filter was applied with.
    lut->cancelEdit();
    EXPECT_EQ(lut->model()->intensity(), 0.8f);
    EXPECT_EQ(lut->backupModel(), nullptr);
    ASSERT_EQ(render_->Count("update"), 3u);
    EXPECT_EQ(render_->calls.back().intensity, 0.8f);
    EXPECT_EQ(delegate_->calls.back().intensity, 0.8f);
    EXPECT_EQ(delegate_->Count("willUpdate"), 3u);
}

TEST_F(FilterManagerTest, LookUpTableAndShaderLiveSideBySide) {
    // An absent list and an empty one are different answers: absent before a filter of that kind
    // has been accepted, empty once the last one has been removed.
    EXPECT_FALSE(manager_->getShaderFilterControllers()) << "a list before any shader filter";
    EXPECT_FALSE(manager_->getLutFilterControllers());
    auto lut = manager_->applyLutFilterWithPath("/tables/a.png", 1.0f);
    auto shader = manager_->applyShadeFilterWithPath("/packages/invert");
    ASSERT_TRUE(lut && shader);
    EXPECT_EQ(shader->model()->path(), "/packages/invert");

    // A shader filter has nothing to update: the render answers -1 and nothing is recorded.
    render_->updateAnswer = -1;
    shader->beginEdit();
    shader->endEdit();
    // The render was asked and said no, so the delegate heard nothing. Whatever its name suggests,
    // the update report comes only after the render has accepted.
    EXPECT_EQ(render_->Count("update"), 1u);
    EXPECT_EQ(delegate_->Count("willUpdate"), 0u);
    render_->updateAnswer = 0;

    EXPECT_EQ(manager_->removeFilter(shader), 0);
    EXPECT_EQ(delegate_->calls.back().op, "willRemove");
    EXPECT_EQ(render_->calls.back().op, "remove");
    auto shaders = manager_->getShaderFilterControllers();
    // Asserted before use because the accessor may answer no list at all, which could not be asked
    // whether it is empty.
    ASSERT_TRUE(shaders);
    EXPECT_TRUE(shaders->empty());
    EXPECT_EQ(shader->innerDelegate(), nullptr);
    // Each kind has its own slot, so removing the shader leaves the table listed.
    EXPECT_EQ(manager_->getLutFilterControllers()->front(), lut);
    EXPECT_EQ(manager_->removeFilter(shader), -1) << "removed twice";

    // The table still reaches the render; removed, it leaves an empty list too.
    lut->model()->setIntensity(0.3f);
    // The report arrives, which shows that removing the shader did not detach the manager from the
    // table or from its delegate.
    EXPECT_EQ(delegate_->calls.back().op, "willUpdate");
    EXPECT_EQ(manager_->removeFilter(lut), 0);
    EXPECT_TRUE(manager_->getLutFilterControllers()->empty());
    EXPECT_EQ(manager_->removeFilter(nullptr), -1);
}

TEST_F(FilterManagerTest, WhatTheRenderRefusesChangesNothing) {
    testkit::UmbLogCapture log;
    // Both filters are applied while the render still accepts, so there is something current for
    // the refusals to leave alone.
    auto lut = manager_->applyLutFilterWithPath("/tables/a.png", 0.5f);
    auto shader = manager_->applyShadeFilterWithPath("/packages/a");
    ASSERT_TRUE(lut && shader);
    delegate_->calls.clear();

    // A refused add answers none, lists nothing and reports nothing; the current ones stay.
    render_->addAnswer = kPathMissing;
    EXPECT_EQ(manager_->applyLutFilterWithPath("/tables/missing.png", 1.0f), nullptr);
    EXPECT_EQ(manager_->applyShadeFilterWithPath("/packages/missing"), nullptr);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(manager_->getLutFilterControllers()->front(), lut);
    EXPECT_EQ(manager_->getShaderFilterControllers()->front(), shader);
    // A replacement must not detach the current controller before the render has taken the new
    // one. Otherwise a refusal would leave a listed filter whose changes go nowhere.
    EXPECT_EQ(lut->innerDelegate(), manager_);
    EXPECT_TRUE(log.Contains("the render refused the filter (-20011014); the current one stays"))
        << log.Tail(5);
    // A first filter refused leaves the list absent.
    auto fresh = ZanfoFilterManager::init();
    // A second manager shares the render, whose refusing answer is still set. It has never held a
    // filter, so its list has to stay absent and not become empty.
    fresh->setFilterRender(render_);
    EXPECT_EQ(fresh->applyLutFilterWithPath("/tables/missing.png", 1.0f), nullptr);
    EXPECT_FALSE(fresh->getLutFilterControllers());
    render_->addAnswer = 0;

    // A refused update is not reported.
    render_->updateAnswer = -3;
    lut->model()->setIntensity(0.9f);
    // The request did reach the render; it is the report to the delegate that is held back.
    EXPECT_EQ(render_->calls.back().op, "update");
    EXPECT_TRUE(delegate_->calls.empty());
    render_->updateAnswer = 0;

    // A refused removal is answered and the filter stays current, still attached.
    render_->removeAnswer = -5;
    // The render's own code is passed on unchanged, so a caller can see why the removal failed.
    EXPECT_EQ(manager_->removeFilter(lut), -5);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(manager_->getLutFilterControllers()->front(), lut);
    // The report proves that the delegate link survived the failed removal. The value has to
    // differ from the stored one, or nothing would be sent.
    lut->model()->setIntensity(0.2f);
    EXPECT_EQ(delegate_->calls.back().op, "willUpdate");
}

TEST_F(FilterManagerTest, EmptyPathsAndAMissingRenderAreRefused) {
    testkit::UmbLogCapture log;
    EXPECT_EQ(manager_->applyLutFilterWithPath("", 1.0f), nullptr);
    EXPECT_EQ(manager_->applyShadeFilterWithPath(""), nullptr);
    // An empty path is turned away by the manager itself and never gets as far as the render.
    EXPECT_TRUE(render_->calls.empty());
    EXPECT_FALSE(manager_->getLutFilterControllers());
    EXPECT_TRUE(log.Contains("applyLutFilterWithPath: empty path"));

    auto lut = manager_->applyLutFilterWithPath("/tables/a.png", 1.0f);
    ASSERT_TRUE(lut);
    render_.reset();  // the render is held weakly
    // With the render gone there is nobody to accept the change, so the delegate is not told
    // either, as the count below confirms.
    lut->model()->setIntensity(0.5f);
    EXPECT_EQ(manager_->applyShadeFilterWithPath("/packages/a"), nullptr);
    // Without a render the answer is -4, distinct from the -1 for an unknown controller, and the
    // filter stays listed.
    EXPECT_EQ(manager_->removeFilter(lut), -4);
    EXPECT_EQ(manager_->getLutFilterControllers()->front(), lut);
    EXPECT_EQ(delegate_->Count("willUpdate"), 0u);
    EXPECT_TRUE(log.Contains("no filter render"));
}

// A delegate that removes the filter it is told of being updated.
class RemovingDelegate : public ZanfoFilterManagerDelegate {
  public:
    // Calls back into the manager in the middle of its own update report, so both the manager and
    // the controller must tolerate being changed while the report is under way.
    void onZanfoFilterManagerWillUpdateFilterController(
        ZanfoFilterManager& manager, const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        removed = manager.removeFilter(c);
    }
    // Starts at a value that is neither success nor an error code, so a report that never comes
    // cannot pass for a successful removal.
    int32_t removed = 1;
};

TEST_F(FilterManagerTest, ControllersAndCopiesMayGoAtAnyTime) {
    // A copy of a model has no update delegate; a model outliving its controller tells nobody.
    std::shared_ptr<ZanfoLutFilter> model;
    {
        // The controller's strong references are this local and the one in the manager. Removal
        // drops the second and the end of the block the first, while the model lives on through
        // the outer pointer.
        auto lut = manager_->applyLutFilterWithPath("/tables/a.png", 0.5f);
        ASSERT_TRUE(lut);
        model = lut->model();
        EXPECT_TRUE(model->updateDelegate());
        // An edit keeps a copy of the model as its backup; a copy that still had the delegate
        // would report its own changes as if they were the filter's.
        EXPECT_FALSE(model->copy()->updateDelegate());
        ASSERT_EQ(manager_->removeFilter(lut), 0);
    }
    EXPECT_FALSE(model->updateDelegate());
    model->setIntensity(0.9f);
    EXPECT_EQ(model->intensity(), 0.9f);

    // The report of a change lets the manager drop the last reference to the controller (the
    // application keeps only the model): nothing of it is touched afterwards.
    auto removing = std::make_shared<RemovingDelegate>();
    manager_->setInnerDelegate(removing);
    std::shared_ptr<ZanfoLutFilter> kept =
        manager_->applyLutFilterWithPath("/tables/a.png", 0.5f)->model();
    // The controller returned above was a temporary, so the manager holds the only reference. This
    // call goes through the controller to the manager and the delegate, which removes the filter
    // while the controller's code is still on the stack.
    kept->setIntensity(0.25f);
    EXPECT_EQ(removing->removed, 0);
    EXPECT_TRUE(manager_->getLutFilterControllers()->empty());
    EXPECT_FALSE(kept->updateDelegate());
    // The same through an ended edit.
    auto edited = manager_->applyLutFilterWithPath("/tables/a.png", 0.5f);
    edited->beginEdit();
    edited->model()->setIntensity(0.75f);
    kept = edited->model();
    // The weak pointer observes the controller without keeping it alive, and the raw one allows a
    // call on it after the local reference is dropped. That leaves the manager's reference as the
    // last.
    std::weak_ptr<ZanfoLutFilterController> watch = edited;
    ZanfoLutFilterController* raw = edited.get();
    edited.reset();
    // The controller is destroyed during or right after this call, so the raw pointer must not be
    // used again.
    raw->endEdit();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(kept->intensity(), 0.75f);
}

// A controller of neither kind.
class OtherFilterController : public ZanfoBaseFilterController {
  public:
    // It carries a shader model but derives straight from the base class. The render judges by the
    // class of the controller, so the model does not make it a shader filter.
    OtherFilterController() : ZanfoBaseFilterController(ZanfoShaderFilter::initWithPath("/x")) {}
};

TEST(FilterRenderTest, WithoutAHandleOrOfNeitherKindNothingIsCalled) {
    auto lut = ZanfoLutFilterController::initWithModel(ZanfoLutFilter::initWithPath("/t.png"));
    auto shader =
        ZanfoShaderFilterController::initWithModel(ZanfoShaderFilter::initWithPath("/pkg"));
    std::shared_ptr<ZanfoBaseFilterController> other = std::make_shared<OtherFilterController>();
    // A zero handle is checked before the files: neither path exists, yet adding them answers -1
    // and not the code for a missing path.
    ZanfoFilterRender none(0);
    EXPECT_EQ(ZanfoFilterRender::initWithEditHandle(7)->editHandle(), 7);
    for (const std::shared_ptr<ZanfoBaseFilterController>& c :
         {std::shared_ptr<ZanfoBaseFilterController>(lut),
          std::shared_ptr<ZanfoBaseFilterController>(shader), other,
          std::shared_ptr<ZanfoBaseFilterController>()}) {
        EXPECT_EQ(none.render_addFilter(c), -1);
        EXPECT_EQ(none.render_removeFilter(c), -1);
        EXPECT_EQ(none.render_updateFilter(c), -1);
    }
    // With a handle: neither kind, or an update of a shader filter, still calls nothing.
    ZanfoFilterRender some(1);
    // The handle is no longer zero, so these refusals come from the kind of controller or from the
    // operation.
    EXPECT_EQ(some.render_addFilter(other), -1);
    EXPECT_EQ(some.render_removeFilter(other), -1);
    EXPECT_EQ(some.render_updateFilter(other), -1);
    EXPECT_EQ(some.render_updateFilter(shader), -1);
    EXPECT_EQ(ZanfoFilterRender::kWholeTimelineStart, 0);
    EXPECT_EQ(ZanfoFilterRender::kLutSlot, 1);
}

// Tables and packages as the engine reads them, made once.
class FilterFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // This must come first, since File and Package go through the directory. The editor
        // fixture below derives from this one, so gtest runs this setup for that suite as well and
        // makes the files afresh.
        dir_ = std::make_unique<testkit::TempDir>("zanfo_filter_files");
        // The wide table has the right width and the wrong height, so a check of one side alone
        // would let it through. The test pattern compresses far worse than flat gray, which makes
        // it suitable for cutting short.
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i color=c=gray:s=512x512 -frames:v 1 " + ShellQuote(File("table.png")),
            "-f lavfi -i color=c=gray:s=512x512 -frames:v 1 " + ShellQuote(File("table.jpg")),
            "-f lavfi -i color=c=gray:s=256x256 -frames:v 1 " + ShellQuote(File("small.png")),
            "-f lavfi -i color=c=gray:s=512x300 -frames:v 1 " + ShellQuote(File("wide.png")),
            "-f lavfi -i testsrc2=s=512x512 -frames:v 1 " + ShellQuote(File("busy.png")),
        }));
        // A table cut short: its header still says 512 x 512.
        std::vector<uint8_t> busy = testkit::ReadFileBytes(File("busy.png"));
        // Makes sure that half the file is still much longer than the header, so that the cut
        // falls in the pixel data.
        ASSERT_GT(busy.size(), 4000u);
        busy.resize(busy.size() / 2);
        ASSERT_TRUE(testkit::WriteFileBytes(File("cut.png"), busy));
        ASSERT_TRUE(testkit::WriteFileText(File("text.png"), "not a picture"));
        // A folder with a picture's name: the path exists, so only a check for a regular file can
        // turn it down.
        fs::create_directories(File("folder.png"));

        Package("good", R"({"vertex":"","fragment":"void main(){}","images":[],"type":1})");
        Package("broken", R"({"vertex":"","fragment":)");
        // The picture this leads to does exist one level up, so the refusal is about leaving the
        // package, not about a missing file. The same holds for the absolute path.
        Package("escaping", R"({"fragment":"x","images":["../table.png"],"type":1})");
        Package("absolute", R"({"fragment":"x","images":[")" + File("table.png") + R"("]})");
        // None of the five images exists, but the expected message is about their number, so the
        // count has to be judged before the files are looked for.
        Package("five", R"({"fragment":"x","images":["a","b","c","d","e"]})");
        // Well-formed JSON of a little more than 17 << 20 = 17825792 bytes, so only its size can
        // make it unreadable.
        Package("huge", "{\"fragment\":\"" + std::string(17 << 20, 'x') + "\"}");
        fs::create_directories(File("empty"));
        // A config.json that is a link to one outside the folder.
        fs::create_directories(File("linked"));
        // The target is the valid configuration of another package. Its content would pass, so the
        // refusal can only be due to the link.
        fs::create_symlink(File("good/config.json"), File("linked/config.json"));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string File(const std::string& name) { return dir_->File(name); }
    static void Package(const std::string& name, const std::string& config) {
        fs::create_directories(File(name));
        // A failed ASSERT leaves only this helper, not the setup that called it; the failure is
        // recorded and the remaining packages are still made.
        ASSERT_TRUE(testkit::WriteFileText(File(name + "/config.json"), config));
    }
    // Returns the base type so that tables and packages fit in the same list of cases.
    static std::shared_ptr<ZanfoBaseFilterController> Lut(const std::string& name) {
        return ZanfoLutFilterController::initWithModel(ZanfoLutFilter::initWithPath(File(name)));
    }
    static std::shared_ptr<ZanfoBaseFilterController> Shader(const std::string& name) {
        return ZanfoShaderFilterController::initWithModel(
            ZanfoShaderFilter::initWithPath(File(name)));
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(FilterFilesTest, TablesAndPackagesAreCheckedAsTheEngineReadsThem) {
    struct Case {
        std::shared_ptr<ZanfoBaseFilterController> controller;
        int32_t code;
        // A part of the expected message; empty for the accepted cases, where the log is not
        // looked at.
        const char* logged;
    };
    const Case cases[] = {
        {Lut("table.png"), 0, ""},
        {Lut("table.jpg"), 0, ""},
        {Lut("missing.png"), kPathMissing, "is missing or no regular file"},
        {Lut("folder.png"), kPathMissing, "is missing or no regular file"},
        {Lut("small.png"), kUnreadable, "is 256 x 256, not 512 x 512"},
        {Lut("wide.png"), kUnreadable, "is 512 x 300, not 512 x 512"},
        {Lut("cut.png"), kUnreadable, "does not decode"},
        {Lut("text.png"), kUnreadable, "is no picture"},
        {Shader("good"), 0, ""},
        {Shader("missing"), kPathMissing, "is missing or no folder"},
        {Shader("table.png"), kPathMissing, "is missing or no folder"},
        {Shader("empty"), kUnreadable, "is unreadable"},
        {Shader("broken"), kUnreadable, "is unreadable"},
        {Shader("escaping"), kUnreadable, "image leads outside the package"},
        {Shader("absolute"), kUnreadable, "image leads outside the package"},
        {Shader("five"), kUnreadable, "more than four images"},
        {Shader("huge"), kUnreadable, "is unreadable"},
        {Shader("linked"), kUnreadable, "is unreadable"},
        {nullptr, -1, "no look-up-table or shader filter controller"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that a message from an earlier one cannot satisfy the
        // check; several cases share the same text.
        testkit::UmbLogCapture log;
        const auto* lut = dynamic_cast<const ZanfoLutFilterController*>(c.controller.get());
        const auto* shader = dynamic_cast<const ZanfoShaderFilterController*>(c.controller.get());
        SCOPED_TRACE(lut ? *lut->model()->path() : shader ? *shader->model()->path() : "none");
        EXPECT_EQ(ZanfoFilterRender::CheckFilter(c.controller), c.code);
        if (*c.logged) EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(5);
        // The render refuses before any engine call (its handle names no editor, which would
        // answer -4).
        ZanfoFilterRender render(1);
        // The code shows how far the call came: a bad file gives the same code as the check alone,
        // and only a good one gets to the handle and its -4. Without that order a bad file would
        // answer -4 as well.
        EXPECT_EQ(render.render_addFilter(c.controller), c.code == 0 ? -4 : c.code);
    }
}

// The editor without an engine: what its filter manager does is recorded when an engine could
// show it.
class EditorFilterManagerTest : public FilterFilesTest {
  protected:
    void SetUp() override {
        editor_api_test::UseHostDrainedMainQueue();
        editor_api_test::InstallRecordingReporter();
        tasks_ = std::make_unique<testkit::TempDir>("zanfo_editor_filter");
        task_ = tasks_->File("task");
        // A saved project has to be on disk before the editor opens the task path.
        auto manager = KTPManager::initWithTaskPath(task_, false);
        ASSERT_TRUE(manager && manager->saveWithoutChange());
        editor_ = ZanfoEditor::initWithPath(task_, nullptr);
        ASSERT_TRUE(editor_);
        // A zero handle confirms that there is no engine, so the writes seen in these tests do not
        // depend on one having accepted the filter.
        ASSERT_EQ(editor_->editorHandle(), 0);
        project_ = KTPFileSystem::ProjectFilePath(task_);
    }
    void TearDown() override {
        // The editor goes first, while the directory with its project file still exists.
        editor_.reset();
        tasks_.reset();
    }
    // The recorded filter tracks of a type ("lut_filter", "filter") as "path@intensity" lines.
    std::string Recorded(const std::string& type) const {
        auto out = testkit::RunCommand("jq -r '.. | objects | select(.Type? == \"" + type +
                                       "\") | \"\\(.Source.Path)@\\(.Intensity // \"-\")\"' " +
                                       ShellQuote(project_))
                       .output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::unique_ptr<testkit::TempDir> tasks_;
    std::string task_;
    std::string project_;
    std::shared_ptr<ZanfoEditor> editor_;
};

TEST_F(EditorFilterManagerTest, EditsWithoutAnEngineAreRecordedOncePerEdit) {
    // Each Take answers the number of writes since the one before, so the calls below must stay in
    // step with the edits they count.
    editor_api_test::ProjectWrites writes(task_);
    ASSERT_TRUE(writes.ok());
    const std::shared_ptr<ZanfoFilterManager> manager = editor_->getFilterManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(editor_->getFilterManager(), manager);
    // The editor is its own filter render. The cast picks out that base, whose address may differ
    // from that of the whole object, before the pointers are compared.
    EXPECT_EQ(manager->filterRender().get(), static_cast<ZanfoIFilterRender*>(editor_.get()));

    auto lut = manager->applyLutFilterWithPath(File("table.png"), 0.6f);
    ASSERT_TRUE(lut);
    EXPECT_EQ(writes.Take(), 1);
    // The nearest float to 0.6 is about 0.60000002, but the project holds the short form, which is
    // what the text comparison relies on.
    EXPECT_EQ(Recorded("lut_filter"), File("table.png") + "@0.6");

    lut->beginEdit();
    // Three changes inside the edit cause no write; only the last, 0.3, reaches the file when the
    // edit ends.
    for (float v : {0.1f, 0.2f, 0.3f}) lut->model()->setIntensity(v);
    EXPECT_EQ(writes.Take(), 0);
    lut->endEdit();
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("lut_filter"), File("table.png") + "@0.3");

    lut->beginEdit();
    lut->model()->setIntensity(0.9f);
    lut->cancelEdit();
    // A cancel writes once too, although the value it restores is the one already recorded.
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("lut_filter"), File("table.png") + "@0.3");

    // The shader filter through the editor's own operations.
    auto shader = ZanfoEffect::initWithFile<ZanfoEffectFilter>(File("good"));
    // The effect object goes through the editor instead of the manager, yet lands in the same
    // project beside the table.
    EXPECT_EQ(editor_->applyFilter(shader), 0);
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("filter"), File("good") + "@-");
    EXPECT_EQ(editor_->removeFilter(), 0);
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("filter"), "");
    EXPECT_EQ(editor_->removeFilter(), -1) << "no shader filter left";
    EXPECT_EQ(Recorded("lut_filter"), File("table.png") + "@0.3");

    EXPECT_EQ(manager->removeFilter(lut), 0);
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("lut_filter"), "");

    // Ending the edit drops the manager; one the application still holds reaches nothing.
    auto last = manager->applyLutFilterWithPath(File("table.png"), 0.5f);
    ASSERT_TRUE(last);
    // Discards the write made by applying the filter, so that the count further down covers only
    // what happens after stopEdit.
    writes.Take();
    ASSERT_EQ(editor_->stopEdit(), 0);
    EXPECT_FALSE(editor_->filterRender());
    // Asking again after the edit has ended gives another manager, so a pointer kept from before
    // must not be taken for the current one.
    EXPECT_NE(editor_->getFilterManager(), manager);
    EXPECT_EQ(manager->filterRender(), nullptr);
    EXPECT_EQ(manager->innerDelegate(), nullptr);
    // The filter is still listed in the old manager, but without render or delegate its change
    // goes nowhere.
    last->model()->setIntensity(0.25f);
    EXPECT_EQ(manager->applyShadeFilterWithPath(File("good")), nullptr);
    EXPECT_EQ(writes.Take(), 0);
    EXPECT_EQ(Recorded("filter"), "");

    const auto names = editor_api_test::LastReporter()->Interfaces();
    EXPECT_EQ(std::count(names.begin(), names.end(), "-[ZanfoEditor(Effect) applyFilter:]"), 1);
    // Two, because the removal that answered -1 is reported as well: the interface is logged for
    // the call, not for its success.
    EXPECT_EQ(std::count(names.begin(), names.end(), "-[ZanfoEditor(Effect) removeFilter]"), 2);
}

TEST_F(EditorFilterManagerTest, BadInputLeavesTheProjectAsItWas) {
    const std::shared_ptr<ZanfoFilterManager> manager = editor_->getFilterManager();
    auto lut = manager->applyLutFilterWithPath(File("table.png"), 0.5f);
    ASSERT_TRUE(lut);
    ASSERT_EQ(editor_->applyFilter(ZanfoEffect::initWithFile<ZanfoEffectFilter>(File("good"))), 0);
    // Taken with one filter of each kind recorded, so that damage to either would show. The write
    // counter starts after it and does not see the preparation.
    const std::string before = testkit::ReadFileText(project_);
    editor_api_test::ProjectWrites writes(task_);

    testkit::UmbLogCapture log;
    for (const char* table : {"small.png", "wide.png", "cut.png", "text.png", "missing.png"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(manager->applyLutFilterWithPath(File(table), 1.0f), nullptr);
        // The same controller must remain after every refused table, not merely some controller.
        EXPECT_EQ(manager->getLutFilterControllers()->front(), lut);
    }
    for (const char* package :
         {"broken", "escaping", "absolute", "five", "huge", "linked", "empty", "missing"}) {
        SCOPED_TRACE(package);
        // The editor folds the render's file codes into -1 and keeps -2 for a filter that is null
        // or has no path.
        EXPECT_EQ(editor_->applyFilter(ZanfoEffect::initWithFile<ZanfoEffectFilter>(File(package))),
                  -1);
    }
    EXPECT_EQ(editor_->applyFilter(nullptr), -2);
    auto pathless = ZanfoEffect::initWithFile<ZanfoEffectFilter>("");
    // Here an empty path counts as no path and is refused before any file is looked at.
    EXPECT_EQ(editor_->applyFilter(pathless), -2);
    EXPECT_TRUE(log.Contains("applyFilter: no filter"));
    EXPECT_TRUE(log.Contains("applyFilter: the filter has no path"));
    EXPECT_TRUE(log.Contains("does not decode"));
    EXPECT_EQ(writes.Take(), 0);
    // Comparing the text as well as the write count shows that the content is unchanged, however
    // the file might have been touched.
    EXPECT_EQ(testkit::ReadFileText(project_), before);

    // The table's file goes: a change can no longer be shown and is not recorded.
    fs::copy_file(File("table.png"), tasks_->File("gone.png"));
    // Works on a copy in the test's own directory, because the shared table is still needed by
    // other tests.
    auto gone = manager->applyLutFilterWithPath(tasks_->File("gone.png"), 0.5f);
    ASSERT_TRUE(gone);
    EXPECT_EQ(writes.Take(), 1);
    const std::string withGone = testkit::ReadFileText(project_);
    fs::remove(tasks_->File("gone.png"));
    // The file was good when the filter was applied, so this refusal shows that an update checks
    // the table again and does not rely on the earlier result.
    gone->model()->setIntensity(0.75f);
    EXPECT_EQ(writes.Take(), 0);
    EXPECT_EQ(testkit::ReadFileText(project_), withGone);
    // Applying the copy did change the project, so the comparison just above was not between two
    // states that were equal from the start.
    EXPECT_NE(withGone, before);
}

}  // namespace
}  // namespace zanfo
