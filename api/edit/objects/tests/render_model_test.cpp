// The render model: the 1e-6 change threshold, normalised geometry that follows size, centre and
// display only while both display sides are known, the autoresizing re-layout on a display change,
// and the controller's model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

}  // namespace
}  // namespace zanfo
