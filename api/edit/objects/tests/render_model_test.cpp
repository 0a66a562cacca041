// The render model: the 1e-6 change threshold, normalised geometry that follows size, centre and
// display only while both display sides are known, the autoresizing re-layout on a display change,
// fine-grained and merged change reports, the rotated hit test, and the controller's edit bracket.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "api/edit/objects/ZanfoRenderBaseController.h"
#include "api/edit/objects/ZanfoRenderModel.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Records each change the model announces, in order.
class RecordingModel : public ZanfoRenderModel {
  public:
    using ZanfoRenderModel::ZanfoRenderModel;
    struct Change {
        uint64_t type;
        ZanfoRenderValue from;
        ZanfoRenderValue to;
    };
    std::vector<Change> changes;
    std::vector<uint64_t> types() const {
        std::vector<uint64_t> out;
        for (const Change& c : changes) out.push_back(c.type);
        return out;
    }

  protected:
    void notifyChangeType(uint64_t type, const ZanfoRenderValue& from,
                          const ZanfoRenderValue& to) override {
        changes.push_back({type, from, to});
    }
};

TEST(RenderModel, ChangesBelowOneMillionthStoreNothing) {
    RecordingModel model;
    model.setRotation(0.0000005);
    model.setStartTime(-0.0000009);
    model.setDuration(0.0000009);
    model.setSize({0.0000005, 0.0});
    model.setCenter({0.0, 0.0000009});
    EXPECT_EQ(model.rotation(), 0.0);
    EXPECT_EQ(model.startTime(), 0.0);
    EXPECT_EQ(model.duration(), 0.0);
    EXPECT_EQ(model.size(), ZanfoSize{});
    EXPECT_EQ(model.center(), ZanfoPoint{});
    EXPECT_TRUE(model.changes.empty());

    model.setRotation(0.000002);
    ASSERT_EQ(model.changes.size(), 1u);
    EXPECT_EQ(model.changes[0].type, ZanfoRenderModelChangeTypeRotation);
    EXPECT_EQ(std::get<double>(model.changes[0].from), 0.0);
    EXPECT_EQ(std::get<double>(model.changes[0].to), 0.000002);
    EXPECT_EQ(model.rotation(), 0.000002);

    // One component moving enough stores the whole value.
    model.setCenter({0.0000001, 5.0});
    EXPECT_EQ(model.center(), (ZanfoPoint{0.0000001, 5.0}));
    model.setIsMirror(false);
    model.setIsMirror(true);
    EXPECT_EQ(model.types(), (std::vector<uint64_t>{ZanfoRenderModelChangeTypeRotation,
                                                    ZanfoRenderModelChangeTypeCenter,
                                                    ZanfoRenderModelChangeTypeMirror}));
}

TEST(RenderModel, NormalisedValuesFollowOnlyAKnownDisplay) {
    testkit::UmbLogCapture log;
    RecordingModel model;
    // No display: the absolute values are stored, the normalised ones stay, no NaN.
    model.setSize({100.0, 50.0});
    model.setCenter({50.0, 25.0});
    EXPECT_EQ(model.normalizedSize(), ZanfoSize{});
    EXPECT_EQ(model.normalizedCenter(), ZanfoPoint{});
    EXPECT_EQ(model.types(), (std::vector<uint64_t>{ZanfoRenderModelChangeTypeSize,
                                                    ZanfoRenderModelChangeTypeCenter}));

    // One side 0 is still no display.
    model.setDisplaySize({720.0, 0.0});
    EXPECT_EQ(model.normalizedSize(), ZanfoSize{});
    EXPECT_EQ(model.normalizedCenter(), ZanfoPoint{});

    model.changes.clear();
    model.setDisplaySize({200.0, 100.0});
    EXPECT_EQ(model.size(), (ZanfoSize{100.0, 50.0})) << "no re-layout from an unknown display";
    EXPECT_EQ(model.normalizedSize(), (ZanfoSize{0.5, 0.5}));
    EXPECT_EQ(model.normalizedCenter(), (ZanfoPoint{0.25, 0.25}));
    EXPECT_EQ(model.types(), (std::vector<uint64_t>{ZanfoRenderModelChangeTypeDisplaySize,
                                                    ZanfoRenderModelChangeTypeNormalizedSize,
                                                    ZanfoRenderModelChangeTypeNormalizedCenter}));

    model.changes.clear();
    model.setSize({20.0, 10.0});
    model.setCenter({100.0, 100.0});
    EXPECT_EQ(model.normalizedSize(), (ZanfoSize{0.1, 0.1}));
    EXPECT_EQ(model.normalizedCenter(), (ZanfoPoint{0.5, 1.0}));
    EXPECT_EQ(model.types(),
              (std::vector<uint64_t>{
                  ZanfoRenderModelChangeTypeSize, ZanfoRenderModelChangeTypeNormalizedSize,
                  ZanfoRenderModelChangeTypeCenter, ZanfoRenderModelChangeTypeNormalizedCenter}));

    // Back to no display: the normalised values keep their last finite value.
    model.setDisplaySize({0.0, 0.0});
    model.setSize({40.0, 40.0});
    EXPECT_EQ(model.normalizedSize(), (ZanfoSize{0.1, 0.1}));
    EXPECT_FALSE(std::isnan(model.normalizedCenter().x));

    // Non-finite values are refused with a log line.
    model.changes.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    model.setRotation(nan);
    model.setCenter({inf, 0.0});
    model.setDisplaySize({nan, 100.0});
    model.setStartTime(-inf);
    EXPECT_TRUE(model.changes.empty());
    EXPECT_EQ(model.rotation(), 0.0);
    EXPECT_EQ(model.displaySize(), ZanfoSize{});
    EXPECT_EQ(log.Count("ZanfoRenderModel", "not a finite value"), 4u);
}

TEST(RenderModel, DisplayChangeReLaysByTheAutoresizingMask) {
    struct Case {
        uint64_t mask;
        ZanfoSize size;
        ZanfoPoint center;
        ZanfoSize from;
        ZanfoSize to;
        ZanfoSize wantSize;
        ZanfoPoint wantCenter;
    };
    const Case cases[] = {
        // Mask 0: flexible right and bottom margins, so nothing moves.
        {0, {20, 10}, {30, 40}, {100, 100}, {200, 200}, {20, 10}, {30, 40}},
        // All six bits: everything scales.
        {63, {20, 10}, {30, 40}, {100, 100}, {200, 200}, {40, 20}, {60, 80}},
        // Flexible left margin alone keeps the right margin (10) and the width.
        {1, {20, 10}, {80, 40}, {100, 100}, {200, 100}, {20, 10}, {180, 40}},
        // Neither margin flexible: the length takes the whole change, the left edge stays.
        {2 | 16, {20, 10}, {30, 40}, {100, 100}, {150, 120}, {70, 30}, {55, 50}},
        // Both margins, fixed length: the centre moves proportionally.
        {1 | 4 | 8 | 32, {20, 10}, {30, 40}, {100, 100}, {200, 50}, {20, 10}, {60, 20}},
        // Flexible width and left margin: width scales, the right margin stays (10).
        {1 | 2, {20, 10}, {80, 40}, {100, 100}, {200, 100}, {40, 10}, {170, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask);
        ZanfoRenderModel model(0, c.mask);
        model.setDisplaySize(c.from);
        model.setSize(c.size);
        model.setCenter(c.center);
        model.setDisplaySize(c.to);
        EXPECT_NEAR(model.size().width, c.wantSize.width, 1e-9);
        EXPECT_NEAR(model.size().height, c.wantSize.height, 1e-9);
        EXPECT_NEAR(model.center().x, c.wantCenter.x, 1e-9);
        EXPECT_NEAR(model.center().y, c.wantCenter.y, 1e-9);
        EXPECT_NEAR(model.normalizedSize().width, c.wantSize.width / c.to.width, 1e-12);
        EXPECT_NEAR(model.normalizedCenter().y, c.wantCenter.y / c.to.height, 1e-12);
    }
}

TEST(RenderModel, CopiesTakeEveryValue) {
    const auto model = ZanfoRenderModel::initWithRenderMode(1, 63);
    model->setDisplaySize({100.0, 200.0});
    model->setSize({10.0, 20.0});
    model->setCenter({50.0, 50.0});
    model->setRotation(0.5);
    model->setIsMirror(true);
    model->setStartTime(2.0);
    model->setDuration(3.0);
    // A target already shown elsewhere: the display comes first and its re-layout is overwritten.
    RecordingModel target(0, 0);
    target.setDisplaySize({400.0, 400.0});
    target.setSize({80.0, 80.0});
    target.cloneFrom(*model);
    const auto copy = model->copy();
    for (const ZanfoRenderModel* m : {static_cast<const ZanfoRenderModel*>(&target),
                                      static_cast<const ZanfoRenderModel*>(copy.get())}) {
        EXPECT_EQ(m->displaySize(), (ZanfoSize{100.0, 200.0}));
        EXPECT_EQ(m->size(), (ZanfoSize{10.0, 20.0}));
        EXPECT_EQ(m->center(), (ZanfoPoint{50.0, 50.0}));
        EXPECT_EQ(m->normalizedSize(), (ZanfoSize{0.1, 0.1}));
        EXPECT_EQ(m->normalizedCenter(), (ZanfoPoint{0.5, 0.25}));
        EXPECT_EQ(m->rotation(), 0.5);
        EXPECT_TRUE(m->isMirror());
        EXPECT_EQ(m->startTime(), 2.0);
        EXPECT_EQ(m->duration(), 3.0);
        EXPECT_EQ(m->autoresizingMask(), 63u);
        EXPECT_EQ(m->renderMode(), 1u);
    }
    EXPECT_NE(copy, model);
}

TEST(RenderModel, DefaultsAndTheController) {
    testkit::UmbLogCapture log;
    const auto plain = std::make_shared<ZanfoRenderModel>();
    EXPECT_EQ(plain->renderMode(), 0u);
    EXPECT_EQ(plain->autoresizingMask(), 0u);
    const auto model = ZanfoRenderModel::initWithRenderMode(2, 63);
    EXPECT_EQ(model->renderMode(), 2u);
    EXPECT_EQ(model->autoresizingMask(), 63u);
    EXPECT_EQ(model->displaySize(), ZanfoSize{});

    const auto controller = ZanfoRenderBaseController::initWithModel(model);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->model(), model);
    EXPECT_EQ(ZanfoRenderBaseController::initWithModel(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("no model", "ZanfoRenderBaseController"));
}

// A delegate that records both kinds of report, in order.
class RenderReportDelegate : public ZanfoRenderModelDelegate {
  public:
    struct Fine {
        uint64_t type;
        ZanfoRenderValue from;
        ZanfoRenderValue to;
    };
    std::vector<Fine> fine;
    std::vector<uint64_t> merged;
    std::vector<uint64_t> fineTypes() const {
        std::vector<uint64_t> out;
        for (const Fine& f : fine) out.push_back(f.type);
        return out;
    }
    void clear() {
        fine.clear();
        merged.clear();
    }
    void onZanfoRenderModel(ZanfoRenderModel&, uint64_t type, const ZanfoRenderValue& from,
                            const ZanfoRenderValue& to) override {
        fine.push_back({type, from, to});
    }
    void onZanfoRenderModel(ZanfoRenderModel&, uint64_t types) override { merged.push_back(types); }
};

// A model whose subclass-only report step is reachable, as a subclass's own setter uses it.
class RenderReportingModel : public ZanfoRenderModel {
  public:
    using ZanfoRenderModel::notifyChangeType;
};

TEST(RenderModelReports, OneFineReportPerChangeAndOneMergedPerGroup) {
    const auto delegate = std::make_shared<RenderReportDelegate>();
    RenderReportingModel model;
    model.setRenderParamDelegate(delegate);
    EXPECT_EQ(model.renderParamDelegate(), delegate);

    // Below 1e-6 nothing is stored or reported; 2e-6 is, fine-grained and merged.
    model.setRotation(0.0000005);
    EXPECT_EQ(model.rotation(), 0.0);
    EXPECT_TRUE(delegate->fine.empty());
    EXPECT_TRUE(delegate->merged.empty());
    model.setRotation(0.000002);
    ASSERT_EQ(delegate->fine.size(), 1u);
    EXPECT_EQ(delegate->fine[0].type, 4u);
    EXPECT_EQ(std::get<double>(delegate->fine[0].from), 0.0);
    EXPECT_EQ(std::get<double>(delegate->fine[0].to), 0.000002);
    EXPECT_EQ(delegate->merged, std::vector<uint64_t>{4});

    // A size without a display is bit 1 alone; with one, its normalised follow-up merges in.
    struct SizeCase {
        ZanfoSize display;
        std::vector<uint64_t> fine;
        uint64_t merged;
    };
    const SizeCase sizeCases[] = {
        {{0.0, 0.0}, {1}, 1},
        {{200.0, 100.0}, {1, 128}, 129},
    };
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(testing::Message() << "display " << c.display.width);
        RenderReportingModel sized;
        sized.setDisplaySize(c.display);
        sized.setRenderParamDelegate(delegate);
        delegate->clear();
        sized.setSize({20.0, 10.0});
        EXPECT_EQ(delegate->fineTypes(), c.fine);
        EXPECT_EQ(delegate->merged, std::vector<uint64_t>{c.merged});
        EXPECT_EQ(std::get<ZanfoSize>(delegate->fine[0].to), (ZanfoSize{20.0, 10.0}));
    }

    // Setters inside nested groups: one fine report each, one merged report at the outer end.
    delegate->clear();
    model.beginChange();
    model.setIsMirror(true);
    model.beginChange();
    model.setStartTime(1.0);
    model.endChange(2048);  // a subclass's own bit joins the set
    model.setDuration(2.0);
    EXPECT_TRUE(delegate->merged.empty()) << "nothing merged before the outer group closes";
    model.endChange(0);
    EXPECT_EQ(delegate->fineTypes(), (std::vector<uint64_t>{8, 16, 32}));
    EXPECT_EQ(delegate->merged, std::vector<uint64_t>{8 | 16 | 32 | 2048});

    // A group that changed nothing reports nothing.
    delegate->clear();
    model.beginChange();
    model.setDuration(2.0);
    model.endChange(0);
    EXPECT_TRUE(delegate->fine.empty());
    EXPECT_TRUE(delegate->merged.empty());

    // A subclass's report outside any group is merged at once; inside one, at the group's end.
    model.notifyChangeType(4096, 1.0, 2.0);
    EXPECT_EQ(delegate->merged, std::vector<uint64_t>{4096});
    model.beginChange();
    model.notifyChangeType(4096, 2.0, 3.0);
    model.endChange(4096);
    EXPECT_EQ(delegate->merged, (std::vector<uint64_t>{4096, 4096}));

    // An unbalanced endChange is logged and reported alone; the next group still merges.
    testkit::UmbLogCapture log;
    delegate->clear();
    model.endChange(16);
    EXPECT_EQ(delegate->merged, std::vector<uint64_t>{16});
    EXPECT_TRUE(log.Contains("without beginChange", "ZanfoRenderModel"));
    model.setRotation(1.0);
    EXPECT_EQ(delegate->merged, (std::vector<uint64_t>{16, 4}));

    // Copies do not take the delegate, and it is held weakly.
    EXPECT_FALSE(model.copy()->renderParamDelegate());
    auto passing = std::make_shared<RenderReportDelegate>();
    model.setRenderParamDelegate(passing);
    passing.reset();
    EXPECT_FALSE(model.renderParamDelegate());
    model.setRotation(2.0);
    EXPECT_EQ(model.rotation(), 2.0);
}

TEST(RenderModelReports, DisplayChangeReportsItsReLayoutAsOneSet) {
    // Size 20 x 10 centred at (80, 40) in 100 x 100; the display becomes 200 x 200.
    struct Case {
        uint64_t mask;
        ZanfoSize wantSize;
        ZanfoPoint wantCenter;
        ZanfoSize wantNormalizedSize;
        ZanfoPoint wantNormalizedCenter;
        uint64_t merged;
    };
    const Case cases[] = {
        // Nothing moves; the normalised values halve.
        {0, {20, 10}, {80, 40}, {0.1, 0.05}, {0.4, 0.2}, 64 | 128 | 256},
        // The right margin (10) stays: only the centre moves, x alone.
        {1, {20, 10}, {180, 40}, {0.1, 0.05}, {0.9, 0.2}, 64 | 2 | 128 | 256},
        // Everything scales; the normalised values stay.
        {63, {40, 20}, {160, 80}, {0.2, 0.1}, {0.8, 0.4}, 64 | 1 | 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask);
        const auto delegate = std::make_shared<RenderReportDelegate>();
        ZanfoRenderModel model(0, c.mask);
        model.setDisplaySize({100.0, 100.0});
        model.setSize({20.0, 10.0});
        model.setCenter({80.0, 40.0});
        model.setRenderParamDelegate(delegate);
        model.setDisplaySize({200.0, 200.0});
        EXPECT_EQ(model.size(), c.wantSize);
        EXPECT_EQ(model.center(), c.wantCenter);
        EXPECT_NEAR(model.normalizedSize().width, c.wantNormalizedSize.width, 1e-12);
        EXPECT_NEAR(model.normalizedSize().height, c.wantNormalizedSize.height, 1e-12);
        EXPECT_NEAR(model.normalizedCenter().x, c.wantNormalizedCenter.x, 1e-12);
        EXPECT_NEAR(model.normalizedCenter().y, c.wantNormalizedCenter.y, 1e-12);
        ASSERT_FALSE(delegate->fine.empty());
        EXPECT_EQ(delegate->fine[0].type, 64u) << "the display itself first";
        uint64_t fineBits = 0;
        for (const RenderReportDelegate::Fine& f : delegate->fine) fineBits |= f.type;
        EXPECT_EQ(fineBits, c.merged);
        EXPECT_EQ(delegate->merged, std::vector<uint64_t>{c.merged});
    }
}

TEST(RenderModelReports, RotatedHitTestWithBothEndsOfTimeInside) {
    // 40 x 20 centred at (100, 100), shown from 1 s for 2 s.
    ZanfoRenderModel model;
    model.setSize({40.0, 20.0});
    model.setCenter({100.0, 100.0});
    model.setStartTime(1.0);
    model.setDuration(2.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double rotation;
        ZanfoPoint point;
        double time;
        bool inside;
    };
    const double quarter = std::numbers::pi / 2.0;
    const Case cases[] = {
        {0.0, {100, 100}, 1.0, true},  // start belongs to the object
        {0.0, {100, 100}, 3.0, true},  // so does the end
        {0.0, {100, 100}, 0.999999, false},
        {0.0, {100, 100}, 3.000001, false},
        {0.0, {100, 100}, nan, false},
        {0.0, {80, 90}, 2.0, true},     // top-left corner in
        {0.0, {120, 100}, 2.0, false},  // right edge out
        {0.0, {100, 110}, 2.0, false},  // bottom edge out
        {0.0, {115, 100}, 2.0, true},
        {0.0, {100, 115}, 2.0, false},
        // A quarter turn: the 40 x 20 box now stands 20 wide and 40 tall.
        {quarter, {100, 115}, 2.0, true},
        {quarter, {115, 100}, 2.0, false},
        {quarter, {81, 91}, 2.0, false},  // a corner of the unrotated box
        {quarter, {109, 81}, 2.0, true},
        {-quarter, {100, 85}, 2.0, true},
        {quarter, {nan, 100}, 2.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "r " << c.rotation << " (" << c.point.x << ", "
                                        << c.point.y << ") at " << c.time);
        model.setRotation(c.rotation);
        EXPECT_EQ(model.pointInside(c.point, c.time), c.inside);
    }
}

// A controller that records what reaches its hooks, and in which state.
class RenderEditController : public ZanfoRenderBaseController {
  public:
    using ZanfoRenderBaseController::ZanfoRenderBaseController;
    std::vector<uint64_t> types;
    std::vector<double> updateRotations;  // the model's rotation at each onUpdate
    bool editingSeenByHook = false;
    void onUpdate() override {
        updateRotations.push_back(model()->rotation());
        editingSeenByHook |= isInEditing();
    }
    void onUpdateTypes(uint64_t bits) override {
        types.push_back(bits);
        editingSeenByHook |= isInEditing();
    }
};

TEST(RenderModelReports, ControllerBracketsEdits) {
    const auto model = ZanfoRenderModel::initWithRenderMode(0, 0);
    const auto controller = std::make_shared<RenderEditController>(model);
    EXPECT_EQ(model->renderParamDelegate().get(),
              static_cast<ZanfoRenderModelDelegate*>(controller.get()));

    // Idle: merged reports reach onUpdateTypes; endEdit and cancelEdit alone do nothing.
    model->setRotation(0.5);
    EXPECT_EQ(controller->types, std::vector<uint64_t>{4});
    controller->endEdit();
    controller->cancelEdit();
    EXPECT_TRUE(controller->updateRotations.empty());
    EXPECT_FALSE(controller->isInEditing());
    EXPECT_FALSE(controller->backupModel());

    // beginEdit twice, then cancelEdit: the state of the first beginEdit comes back.
    controller->types.clear();
    controller->beginEdit();
    ASSERT_TRUE(controller->backupModel());
    EXPECT_NE(controller->backupModel(), model);
    model->setRotation(1.0);
    controller->beginEdit();
    model->setRotation(2.0);
    model->setStartTime(4.0);
    EXPECT_TRUE(controller->types.empty()) << "merged reports are ignored while editing";
    controller->cancelEdit();
    EXPECT_EQ(model->rotation(), 0.5);
    EXPECT_EQ(model->startTime(), 0.0);
    // The restore reports reach onUpdateTypes (already idle), then one onUpdate.
    EXPECT_EQ(controller->types, (std::vector<uint64_t>{4, 16}));
    EXPECT_EQ(controller->updateRotations, std::vector<double>{0.5});
    EXPECT_FALSE(controller->editingSeenByHook);
    EXPECT_FALSE(controller->isInEditing());
    EXPECT_FALSE(controller->backupModel());

    // endEdit keeps the edit and pushes it once.
    controller->types.clear();
    controller->updateRotations.clear();
    controller->beginEdit();
    model->setRotation(3.0);
    model->setDuration(5.0);
    controller->endEdit();
    EXPECT_EQ(model->rotation(), 3.0);
    EXPECT_TRUE(controller->types.empty());
    EXPECT_EQ(controller->updateRotations, std::vector<double>{3.0});
    EXPECT_FALSE(controller->backupModel());

    // The service is held weakly.
    auto service = std::make_shared<int>(7);
    controller->connect(service);
    EXPECT_EQ(controller->service(), service);
    service.reset();
    EXPECT_FALSE(controller->service());
    controller->connect(std::make_shared<int>(8));
    controller->disconnect();
    EXPECT_FALSE(controller->service());
}

TEST(RenderModelReports, ModelOutlivesItsController) {
    const auto model = std::make_shared<ZanfoRenderModel>();
    auto controller = ZanfoRenderBaseController::initWithModel(model);
    ASSERT_TRUE(model->renderParamDelegate());
    controller.reset();
    EXPECT_FALSE(model->renderParamDelegate());
    model->setRotation(1.0);  // reports to no one
    EXPECT_EQ(model->rotation(), 1.0);

    // A second controller of the same model takes the reports over.
    const auto first = std::make_shared<RenderEditController>(model);
    const auto second = std::make_shared<RenderEditController>(model);
    model->setRotation(2.0);
    EXPECT_TRUE(first->types.empty());
    EXPECT_EQ(second->types, std::vector<uint64_t>{4});
}

}  // namespace
}  // namespace zanfo
