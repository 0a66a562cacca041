// Caption sticker over its native caption: change reports only for real changes, geometry kept
// relative to the display, outline and corner radius units, the older file's form (packed
// colours, missing keys), actions and copies; its controller's pushes, edit brackets, action
// retargeting and part animations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/edit/objects/ZanfoActionPartParam.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoCaptionStickerController.h"
#include "engine/model/Caption.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using Color = platform::PlatformColor;

// Counts pushes and recorded animations.
class CaptionObjectsService : public ZanfoCaptionStickerService {
  public:
    // Keeps only the number of calls and ignores the sticker passed in. What a push contained has
    // to be checked on the caption itself.
    int32_t updateSticker(const std::shared_ptr<ZanfoSticker>&) override {
        ++updates;
        return 0;
    }
    // Keeps the pointer itself, in call order, so a test can check that exactly this action object
    // was reported and how often.
    void proj_addAction(const std::shared_ptr<ZanfoAction>& action) override {
        added.push_back(action);
    }
    void proj_deleteAction(const std::shared_ptr<ZanfoAction>& action) override {
        deleted.push_back(action);
    }
    int updates = 0;
    std::vector<std::shared_ptr<ZanfoAction>> added;
    std::vector<std::shared_ptr<ZanfoAction>> deleted;
};

struct CaptionObjectsRig {
    CaptionObjectsRig()
        : caption(ZanfoCaptionSticker::init()),
          controller(ZanfoCaptionStickerController::initWithModel(caption)),
          service(std::make_shared<CaptionObjectsService>()) {
        // From here on, a change to the caption reaches the counting service through the
        // controller. Tests that do not look at pushes use a caption without this rig.
        controller->connect(service);
    }
    // Members are initialised in the order they are declared, and the controller is built from the
    // caption, so the caption has to stay first.
    std::shared_ptr<ZanfoCaptionSticker> caption;
    std::shared_ptr<ZanfoCaptionStickerController> controller;
    std::shared_ptr<CaptionObjectsService> service;
};

TEST(CaptionStickerObjects, NewCaptionDefaultsLiveInTheNativeCaption) {
    auto caption = ZanfoCaptionSticker::init();
    EXPECT_EQ(caption->stickerType(), ZanfoSticker::kCaption);
    // The reference points into the object the caption holds, so it is good only as long as the
    // caption lives.
    const zerivo::nerbo::Caption& native = *caption->shareCaption();
    EXPECT_FLOAT_EQ(native.getFontStyle().fontSizeRatio, 0.07f);
    EXPECT_EQ(native.getTextAlignment(), 1);
    EXPECT_EQ(native.getColor(), zerivo::nerbo::Color(1, 1, 1, 1));
    EXPECT_EQ(caption->textAlignment(), 1u);
    EXPECT_EQ(caption->scale(), 1.0f);
    EXPECT_EQ(caption->fontName(), "");
    EXPECT_EQ(caption->displaySize(), (ZanfoSize{0, 0}));
    EXPECT_TRUE(caption->partActionList().empty());
    // The handle is the address of the same native caption as an integer. It does not keep the
    // object alive, so it must not outlast the caption.
    EXPECT_EQ(caption->nativeCaption(), reinterpret_cast<intptr_t>(caption->shareCaption().get()));
}

TEST(CaptionStickerObjects, SettersReportOnlyRealChanges) {
    CaptionObjectsRig rig;
    auto& c = *rig.caption;
    struct Step {
        const char* name;
        std::function<void()> set;
    };
    // Each value must differ from what the caption holds at that moment, or the first call would
    // count as no change. That is why the scale is 2 and not 1, the alignment 2 and not 1, and the
    // colour red and not white.
    const std::vector<Step> steps = {
        {"text", [&] { c.setText(std::string("Hello")); }},
        {"font", [&] { c.setFontName(std::string("DejaVu Sans")); }},
        {"size ratio", [&] { c.setFontSizeRadio(0.1); }},
        {"face", [&] { c.setFaceType(3); }},
        {"alignment", [&] { c.setTextAlignment(2); }},
        {"colour", [&] { c.setColor(Color::RGBA(1, 0, 0, 1)); }},
        {"outline colour", [&] { c.setOutlineColor(Color::RGBA(0, 0, 1, 1)); }},
        {"outline width", [&] { c.setOutlineWidth(10); }},
        {"shadow",
         [&] {
             c.setShadowOffset({2, 3});
         }},
        {"background", [&] { c.setBackgroundColor(Color::RGBA(0, 0, 0, 0.5)); }},
        {"scale", [&] { c.setScale(2.0f); }},
        {"rotation", [&] { c.setRotation(0.5); }},
        {"start", [&] { c.setStartTime(1.5); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = rig.service->updates;
        // The first call must add exactly one push, and the same value again must add none. This
        // fails both for a setter that reports twice and for one whose stored value no longer
        // compares equal to what was passed in.
        step.set();
        EXPECT_EQ(rig.service->updates, before + 1);
        step.set();
        EXPECT_EQ(rig.service->updates, before + 1);
    }
    // No text and no colour are ignored; no font name is the empty string.
    const int before = rig.service->updates;
    c.setText(std::nullopt);
    c.setColor(std::nullopt);
    EXPECT_EQ(rig.service->updates, before);
    EXPECT_EQ(c.text(), "Hello");
    // Clearing the font name is a change from "DejaVu Sans", so it comes after the push count has
    // been compared.
    c.setFontName(std::nullopt);
    EXPECT_EQ(c.fontName(), "");
    // Start times are given in seconds and kept in microseconds: 1.5 becomes 1500000. The rotation
    // on the next line is passed on without conversion.
    EXPECT_EQ(c.shareCaption()->getStartTime(), 1500000);
    EXPECT_FLOAT_EQ(c.shareCaption()->getRotate(), 0.5f);
}

TEST(CaptionStickerObjects, GeometryStaysRelativeToTheDisplay) {
    auto caption = ZanfoCaptionSticker::init();
    caption->setCenter({100, 100});  // no display yet: the native position stays unset
    // -1 is the native caption's mark for a position that was never set; without a display size
    // there is nothing to divide the centre by.
    EXPECT_EQ(caption->shareCaption()->getPosition().x, -1.0f);
    caption->setDisplaySize({720, 1280});
    // The native position is a fraction of the display: 360 / 720 and 640 / 1280 both give 0.5.
    caption->setCenter({360, 640});
    EXPECT_FLOAT_EQ(caption->shareCaption()->getPosition().x, 0.5f);
    EXPECT_FLOAT_EQ(caption->shareCaption()->getPosition().y, 0.5f);
    EXPECT_EQ(caption->center(), (ZanfoPoint{360, 640}));
    caption->setDisplaySize({1080, 1920});
    // Only the fraction is kept, so the centre moves with the display: 0.5 of 1080 is 540 and 0.5
    // of 1920 is 960.
    EXPECT_EQ(caption->center(), (ZanfoPoint{540, 960}));
    EXPECT_FLOAT_EQ(caption->normalizedCenter().x, 0.5);

    // A caption the engine has not laid out does not scale; one of 200 x 100 asked for 300 x 300
    // scales by 1.5.
    caption->setSize({300, 300});
    EXPECT_EQ(caption->scale(), 1.0f);
    // The display goes back to 720 x 1280 so that the fractions set next stand for 200 x 100.
    caption->setDisplaySize({720, 1280});
    // Takes the place of the engine's layout, which would otherwise supply the native size; that
    // size is also a fraction of the display.
    caption->shareCaption()->setSize(200.0f / 720.0f, 100.0f / 1280.0f);
    caption->refreshNativeSize();
    EXPECT_NEAR(caption->size().width, 200.0, 1e-3);
    // The width asks for 300 / 200 = 1.5 and the height for 300 / 100 = 3. The width's factor is
    // used for both, so the caption keeps its shape and ends up 150 high, not 300.
    caption->setSize({300, 300});
    EXPECT_NEAR(caption->scale(), 1.5f, 1e-6);
    EXPECT_NEAR(caption->size().height, 150.0, 1e-3);
    // The normalised size includes the scale: 200 x 1.5 = 300, divided by the display width of
    // 720.
    EXPECT_NEAR(caption->normalizedSize().width, 300.0 / 720.0, 1e-6);
}

TEST(CaptionStickerObjects, OutlineAndCornerRadiusUnits) {
    auto caption = ZanfoCaptionSticker::init();
    caption->setOutlineWidth(100);
    // The native width stops at 0.5, which reads back as 64, so the 100 asked for is not kept. The
    // 10 set next lies below that limit and reads back unchanged.
    EXPECT_FLOAT_EQ(caption->shareCaption()->getOutline1().width[0], 0.5f);
    EXPECT_EQ(caption->outlineWidth(), 64.0f);
    caption->setOutlineWidth(10);
    EXPECT_EQ(caption->outlineWidth(), 10.0f);

    {
        // The inner block limits the capture to this one call, so the radius set later with a
        // known display is not part of the count.
        testkit::UmbLogCapture log;
        caption->setCornerRadius(36);  // no display width: kept, never infinite
        EXPECT_EQ(caption->shareCaption()->getBackgroundCornerRadius(), 0.0f);
        EXPECT_EQ(log.Count("ZanfoCaptionSticker", "corner radius"), 1u);
    }
    caption->setDisplaySize({720, 1280});
    caption->setCornerRadius(36);
    // The radius is kept as a fraction of the display width, 36 / 720 = 0.05. On the display twice
    // as wide below, the same fraction reads as 0.05 x 1440 = 72.
    EXPECT_FLOAT_EQ(caption->shareCaption()->getBackgroundCornerRadius(), 0.05f);
    caption->setDisplaySize({1440, 2560});
    EXPECT_FLOAT_EQ(caption->cornerRadius(), 72.0f);
}

TEST(CaptionStickerObjects, OlderFileFormPacksColoursAndRestores) {
    auto caption = ZanfoCaptionSticker::init();
    caption->setText(std::string("Hi"));
    caption->setFontName(std::string("DejaVu Serif"));
    // The display size has to come before the centre and the corner radius, since both are stored
    // as fractions of it and cannot be converted without it.
    caption->setDisplaySize({720, 1280});
    caption->setCenter({180, 320});
    caption->setOutlineColor(Color::RGBA(1, 0, 0, 0.25));
    caption->setOutlineWidth(6);
    caption->setShadowOffset({1.5, -2});
    caption->setCornerRadius(36);
    caption->setScale(1.25f);
    caption->setDuration(3.0);
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setToAlpha(1.0f);
    ASSERT_EQ(caption->addFrameAnimation(alpha), 0);

    const std::shared_ptr<KTPDictionary> d = caption->toDictionary();
    // The count fixes the whole set of keys, so adding or dropping one in the form has to be
    // matched here.
    EXPECT_EQ(d->entries().size(), 22u);
    // Opaque white has all 32 colour bits set. Taken as a signed number that is -1, and widened to
    // 64 bits it reads as 2^64 - 1.
    EXPECT_EQ(d->pemrik_numberValueForKey("color")->uint64Value(), 18446744073709551615ull);
    // In hexadecimal this is 3FFF0000: alpha 3F, red FF, green and blue 00. The alpha 0.25 x 255 =
    // 63.75 is cut to 63, and with the top bit clear the number stays positive.
    EXPECT_EQ(d->pemrik_numberValueForKey("outlineColor")->uint64Value(), 1073676288u);
    // The centre is written in display units, not as the fraction the native caption holds.
    EXPECT_EQ(d->pemrik_stringValueForKey("center"), "{180, 320}");
    EXPECT_EQ(d->pemrik_stringValueForKey("shadowOffset"), "{1.5, -2}");

    auto restored = ZanfoCaptionSticker::initWithRestore(d.get());
    // A restored caption gets an id of its own, so it can live beside the caption it was written
    // from.
    EXPECT_NE(restored->stickerId(), caption->stickerId());
    EXPECT_EQ(restored->text(), "Hi");
    EXPECT_EQ(restored->fontName(), "DejaVu Serif");
    EXPECT_EQ(restored->color(), Color::RGBA(1, 1, 1, 1));
    // The alpha comes back as 63 / 255, about 0.247, because the packed form has only eight bits
    // for it. A comparison with the original 0.25 would fail.
    EXPECT_EQ(restored->shareCaption()->getOutlineColor(),
              zerivo::nerbo::Color(1, 0, 0, 63.0f / 255.0f));
    EXPECT_EQ(restored->outlineWidth(), 6.0f);
    EXPECT_EQ(restored->shadowOffset(), (ZanfoOffset{1.5, -2}));
    EXPECT_EQ(restored->center(), (ZanfoPoint{180, 320}));
    EXPECT_FLOAT_EQ(restored->cornerRadius(), 36.0f);
    EXPECT_EQ(restored->scale(), 1.25f);
    EXPECT_EQ(restored->duration(), 3.0);
    // The size is asserted first because the next line indexes the list and casts without a check.
    ASSERT_EQ(restored->actions().size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<ZanfoAlphaAction>(restored->actions()[0])->toAlpha(), 1.0f);

    // Missing keys and keys of the wrong kind keep the new caption's defaults (scale 1, white
    // text, the ratio 0.07); no display keeps the centre off the native caption; "stickerType" is
    // not read.
    const std::shared_ptr<KTPDictionary> bare = std::make_shared<KTPDictionary>();
    bare->pemrik_setInt(0, "stickerType");
    bare->pemrik_setObject(KTPValue("{10, 20}"), "center");
    bare->pemrik_setObject(KTPValue("white"), "color");
    bare->pemrik_setObject(KTPValue(), "fontSizeRadio");
    auto sparse = ZanfoCaptionSticker::initWithRestore(bare.get());
    EXPECT_EQ(sparse->stickerType(), ZanfoSticker::kCaption);
    EXPECT_EQ(sparse->scale(), 1.0f);
    EXPECT_EQ(sparse->color(), Color::RGBA(1, 1, 1, 1));
    EXPECT_FLOAT_EQ(sparse->fontSizeRadio(), 0.07);
    EXPECT_EQ(sparse->textAlignment(), 1u);
    EXPECT_EQ(sparse->shareCaption()->getPosition().x, -1.0f);
    EXPECT_TRUE(sparse->actions().empty());
}

TEST(CaptionStickerObjects, ActionIdsWholeCaptionListAndCopies) {
    auto first = ZanfoCaptionSticker::init();
    auto second = ZanfoCaptionSticker::init();
    // The node id is set before the action is added, because adding copies it into the action as
    // its target.
    first->setNodeId(77);
    auto a = std::make_shared<ZanfoAlphaAction>();
    auto b = std::make_shared<ZanfoAlphaAction>();
    auto part = std::make_shared<ZanfoAlphaAction>();
    // Scope 1 marks an action for parts of the caption. It is stored with the others, but the
    // whole-caption list below leaves it out.
    part->setScope(1);
    // Adding answers 0 when the action was taken, -1 when the caption already holds it and -2 for
    // null.
    EXPECT_EQ(first->addFrameAnimation(nullptr), -2);
    ASSERT_EQ(first->addFrameAnimation(a), 0);
    ASSERT_EQ(second->addFrameAnimation(b), 0);
    // Other tests add actions from the same counter, so the exact number depends on what ran
    // before; only the lower bound and the step of one between two adds are fixed.
    EXPECT_GT(a->actionID(), 1000);
    EXPECT_EQ(b->actionID(), a->actionID() + 1);  // one counter for every caption
    EXPECT_EQ(a->targetID(), 77);
    EXPECT_EQ(first->addFrameAnimation(a), -1);
    ASSERT_EQ(first->addFrameAnimation(part), 0);
    EXPECT_EQ(first->getAllActionList(), (std::vector<std::shared_ptr<ZanfoAction>>{a}));

    first->setText(std::string("Copy me"));
    first->setFontName(std::string("DejaVu Sans Mono"));
    first->setFaceType(2);
    first->setBackgroundColor(Color::RGBA(0, 1, 0, 1));
    // The list is returned by reference, so this changes the caption directly and does not go
    // through a controller.
    first->partActionList().push_back(ZanfoPartAction::initWithAction(part));
    auto copy = std::static_pointer_cast<ZanfoCaptionSticker>(first->copy());
    // The copy has its own native caption, so later edits to one do not change the other. The
    // actions are still the same objects in both, and the list of part actions starts empty.
    EXPECT_NE(copy->shareCaption(), first->shareCaption());
    EXPECT_EQ(copy->text(), "Copy me");
    EXPECT_EQ(copy->fontName(), "DejaVu Sans Mono");
    EXPECT_EQ(copy->faceType(), 2u);
    EXPECT_EQ(copy->backgroundColor(), Color::RGBA(0, 1, 0, 1));
    EXPECT_EQ(copy->actions(), first->actions());
    EXPECT_TRUE(copy->partActionList().empty());

    // This action belongs to the second caption; removing one the caption does not hold answers -1
    // and changes nothing.
    EXPECT_EQ(first->removeFrameAnimation(b), -1);
    EXPECT_EQ(first->removeFrameAnimation(a), 0);
    // What is left is the part action, which the whole-caption list does not show.
    EXPECT_EQ(first->actions().size(), 1u);
}

TEST(CaptionStickerControllerTest, EditBracketGathersPushes) {
    CaptionObjectsRig rig;
    rig.caption->setText(std::string("one"));
    rig.caption->setColor(Color::RGBA(0, 1, 0, 1));
    // Outside a bracket each change is pushed at once, so two changes make two pushes.
    EXPECT_EQ(rig.service->updates, 2);

    rig.controller->beginEdit();
    rig.caption->setText(std::string("two"));
    rig.caption->setScale(3.0f);
    EXPECT_EQ(rig.service->updates, 2);
    EXPECT_EQ(rig.caption->shareCaption()->getText(), "two");  // the native caption takes it now
    // The two changes made since beginEdit go out as one push, which takes the count from 2 to 3.
    rig.controller->endEdit();
    EXPECT_EQ(rig.service->updates, 3);

    rig.controller->beginEdit();
    rig.caption->setText(std::string("three"));
    // Cancelling goes back to the state at the last beginEdit: the text is "two" again, and the
    // scale of 3 from the earlier, finished bracket stays.
    rig.controller->cancelEdit();
    EXPECT_EQ(rig.caption->text(), "two");
    EXPECT_EQ(rig.caption->scale(), 3.0f);
    // The restored state has to reach the service too, but the number of pushes this takes is left
    // open, so only an increase is checked.
    EXPECT_GT(rig.service->updates, 3);

    rig.controller->disconnect();
    rig.caption->setText(std::string("four"));  // no service: nothing pushed, nothing breaks
    // A controller cannot exist without a caption, so a null model gives null.
    EXPECT_FALSE(ZanfoCaptionStickerController::initWithModel(nullptr));
}

TEST(CaptionStickerControllerTest, TextChangesRetargetActionsColourChangesDoNot) {
    CaptionObjectsRig rig;
    auto action = std::make_shared<ZanfoAlphaAction>();
    ASSERT_EQ(rig.controller->addFrameAnimation(action), 0);
    // Clears the change marks left by the setup, so the checks below depend only on the colour
    // change and then on the text change.
    rig.caption->shareCaption()->resetDirtyFlag();
    // The id changes after the action was added, so the action still targets 0. Neither this call
    // nor the colour change updates it; the text change brings it to 42.
    rig.caption->setNodeId(42);
    rig.caption->setColor(Color::RGBA(0, 0, 1, 1));
    EXPECT_EQ(action->targetID(), 0);
    rig.caption->setText(std::string("redraw"));
    EXPECT_EQ(action->targetID(), 42);
}

TEST(CaptionStickerControllerTest, FrameAndPartAnimationsAreRecorded) {
    CaptionObjectsRig rig;
    auto whole = std::make_shared<ZanfoAlphaAction>();
    EXPECT_EQ(rig.controller->addFrameAnimation(whole), 0);
    EXPECT_EQ(rig.controller->addFrameAnimation(whole), -1);
    EXPECT_EQ(rig.controller->addFrameAnimation(nullptr), -2);
    // The service hears only of the add that succeeded, not of the repeated or the null one.
    EXPECT_EQ(rig.service->added.size(), 1u);

    auto partAction = std::make_shared<ZanfoAlphaAction>();
    auto part = ZanfoPartAction::initWithAction(partAction);
    auto param = std::make_shared<ZanfoActionPartParam>();
    param->setPartMode(1);
    part->setPartParam(param);
    rig.controller->addPartFrameAnimation(part);
    rig.controller->addPartFrameAnimation(nullptr);
    // The controller itself sets the scope to 1; the test never does. Without it the part action
    // would appear in the whole-caption list checked below.
    EXPECT_EQ(partAction->scope(), 1);
    // Both actions are in the common list, while the part list holds only the wrapper. The null
    // part added above left no trace in either.
    EXPECT_EQ(rig.caption->actions().size(), 2u);
    EXPECT_EQ(rig.caption->getPartActionList().size(), 1u);
    EXPECT_EQ(rig.caption->getAllActionList(), (std::vector<std::shared_ptr<ZanfoAction>>{whole}));
    EXPECT_EQ(rig.service->added.size(), 2u);

    // A part action whose action the caption already holds is still listed.
    rig.controller->addPartFrameAnimation(ZanfoPartAction::initWithAction(partAction));
    // The second wrapper is listed, but its action was already held, so the service is not told of
    // it again.
    EXPECT_EQ(rig.caption->getPartActionList().size(), 2u);
    EXPECT_EQ(rig.service->added.size(), 2u);

    rig.controller->removePartFrameAnimation(part);
    // Removal takes out the given wrapper only; the second one, around the same action, stays
    // listed.
    EXPECT_EQ(rig.caption->getPartActionList().size(), 1u);
    // The action itself leaves the common list, so only the whole-caption action remains, and the
    // service is told of the deletion once.
    EXPECT_EQ(rig.caption->actions().size(), 1u);
    EXPECT_EQ(rig.service->deleted, (std::vector<std::shared_ptr<ZanfoAction>>{partAction}));
}

}  // namespace
}  // namespace zanfo
